/*
 * Checks the breaker and its status helpers, mostly through tables of cases. Each breaker row
 * feeds its answers in order, then compares the end state; retry lists and reason phrases are
 * checked by direct calls.
 */
#include "download/refusal_breaker.h"

#include <gtest/gtest.h>

#include <vector>

TEST(RefusalBreaker, CountsRefusalsInARow) {
  // clang-format off
  const struct {
    const char* label;
    int limit;
    std::vector<int> answers;
    bool tripped;
    // Outlives a restart of the count: 429, 429, 200, 429, 429 counts 1, 2, 0, 1, 2, below the
    // limit of 3, yet 429 is still reported.
    int lastRefusal;
  } CASES[] = {
      {"none", 3, {}, false, 0},
      {"one short", 3, {429, 429}, false, 429},
      {"exactly the limit", 3, {429, 503, 403}, true, 403},
      {"a stored tile starts again", 3, {429, 429, 200, 429, 429}, false, 429},
      {"404 and 410 are no refusals", 3, {429, 404, 429, 410, 429}, false, 429},
      {"500 starts again too", 3, {503, 503, 500, 503}, false, 503},
      {"an unknown answer leaves the count", 3, {429, 0, 429, 0, 429}, true, 429},
      {"limit 1", 1, {200, 403}, true, 403},
      {"after tripping nothing changes", 2, {429, 429, 200, 503}, true, 429},
  };
  // clang-format on
  for (const auto& c : CASES) {
    // A breaker has no reset, so each row needs its own.
    RefusalBreaker breaker(c.limit);
    for (int status : c.answers) breaker.take(status);
    EXPECT_EQ(c.tripped, breaker.tripped()) << c.label;
    EXPECT_EQ(c.lastRefusal, breaker.lastRefusal()) << c.label;
  }
}

TEST(RefusalBreaker, RetriedRefusals) {
  // clang-format off
  const struct {
    std::vector<int> retryOn;
    int stands;
  } CASES[] = {
      {{}, 0},
      {{429}, 429},
      {{503, 429}, 503},
      {{429, 503, 403}, 429},
      {{429, 500}, 0},
      {{404}, 0},
  };
  // clang-format on
  for (const auto& c : CASES) {
    // These rows have no label; the list's size and the expected status identify a failing one.
    EXPECT_EQ(c.stands, retriedRefusal(c.retryOn)) << c.retryOn.size() << " " << c.stands;
  }
}

TEST(RefusalBreaker, Reasons) {
  EXPECT_EQ("Forbidden", refusalReason(403));
  EXPECT_EQ("Too Many Requests", refusalReason(429));
  EXPECT_EQ("Service Unavailable", refusalReason(503));
  EXPECT_EQ("", refusalReason(404));
  EXPECT_FALSE(isRefusal(404));
  EXPECT_FALSE(isRefusal(410));
  EXPECT_FALSE(isRefusal(200));
  EXPECT_TRUE(isRefusal(429));
}
