/*
 * Checks the dealing rules with tables of cases, each row carrying a label that is printed when it
 * fails. The functions under test keep no state, so rows are independent and new ones can go
 * anywhere. Files and servers are checked together, since fetchShares() builds both from the share
 * number.
 */
#include "download/fetch_shares.h"

#include <gtest/gtest.h>

TEST(FetchShares, ShareOfUrl) {
  // clang-format off
  const struct {
    const char* label;
    int64_t index;
    int shares;
    // The expected remainder: with three shares, URLs 0 to 2 and 3 to 5 are two full turns, so URL
    // 7 is the second of the next and goes to share 1.
    int share;
  } CASES[] = {
      {"one share takes all", 0, 1, 0},     {"one share, later URL", 41, 1, 0},
      {"first URL", 0, 4, 0},               {"second URL", 1, 4, 1},
      {"last of a turn", 3, 4, 3},          {"next turn", 4, 4, 0},
      {"three shares", 7, 3, 1},            {"eight shares", 15, 8, 7},
      {"beyond 32 bits", 4294967301LL, 4, 1},
  };
  // clang-format on
  for (const auto& c : CASES) EXPECT_EQ(c.share, shareOfUrl(c.index, c.shares)) << c.label;
}

TEST(FetchShares, Shares) {
  // clang-format off
  const struct {
    const char* label;
    TileApi api;
    int fetchers;
    int share;
    // Numbers repeat after four shares, from 1 for seznam and from 0 for google: share 4 gives
    // seznam 4 mod 4 + 1 = 1, and share 5 gives google 5 mod 4 = 1.
    int server;
    const char* list;
    const char* log;
  } CASES[] = {
      {"seznam alone", TileApi::seznam, 1, 0, SERVER_PER_URL, "list.lst", "log.txt"},
      {"google alone", TileApi::google, 1, 0, SERVER_PER_URL, "list.lst", "log.txt"},
      {"seznam first", TileApi::seznam, 4, 0, 1, "list-1.lst", "log-1.txt"},
      {"seznam fourth", TileApi::seznam, 4, 3, 4, "list-4.lst", "log-4.txt"},
      {"seznam fifth starts over", TileApi::seznam, 8, 4, 1, "list-5.lst", "log-5.txt"},
      {"seznam eighth", TileApi::seznam, 8, 7, 4, "list-8.lst", "log-8.txt"},
      {"google first of two", TileApi::google, 2, 0, 0, "list-1.lst", "log-1.txt"},
      {"google second of two", TileApi::google, 2, 1, 1, "list-2.lst", "log-2.txt"},
      {"google fourth", TileApi::google, 8, 3, 3, "list-4.lst", "log-4.txt"},
      {"google sixth", TileApi::google, 8, 5, 1, "list-6.lst", "log-6.txt"},
  };
  // clang-format on
  for (const auto& c : CASES) {
    const std::vector<FetchShare> shares = fetchShares(c.api, c.fetchers);
    // Has to be fatal: the next line indexes the vector by the row's share.
    ASSERT_EQ(static_cast<size_t>(c.fetchers), shares.size()) << c.label;
    const FetchShare& share = shares[static_cast<size_t>(c.share)];
    EXPECT_EQ(c.server, share.server) << c.label;
    EXPECT_EQ(c.list, share.files.listName) << c.label;
    EXPECT_EQ(c.log, share.files.logName) << c.label;
    // The names must agree whether they come from the share itself, from fetcherFilesOf() or from
    // filesOf().
    EXPECT_EQ(c.list, fetcherFilesOf(c.share, c.fetchers).listName) << c.label;
    EXPECT_EQ(c.log, filesOf(shares)[static_cast<size_t>(c.share)].logName) << c.label;
  }
}

// A zoom listed again is dealt from where its first listing was.
TEST(FetchShares, DealingStarts) {
  const struct {
    const char* label;
    std::vector<int32_t> zooms;
    std::vector<int64_t> counts;
    // Repeats take up room in the count although they are dealt as before: with 15, 15, 14, 14 and
    // counts 16, 16, 4, 4, zoom 14 starts at 16 + 16 = 32, both times.
    std::vector<int64_t> starts;
  } CASES[] = {
      {"no zoom", {}, {}, {}},
      {"one zoom", {16}, {5}, {0}},
      {"zooms one after another", {13, 14, 15}, {1, 4, 16}, {0, 1, 5}},
      {"a zoom listed twice", {14, 14, 15}, {4, 4, 16}, {0, 0, 8}},
      {"listed three times", {14, 14, 14}, {4, 4, 4}, {0, 0, 0}},
      {"two zooms listed twice", {15, 15, 14, 14}, {16, 16, 4, 4}, {0, 0, 32, 32}},
      {"a zoom of no tiles", {10, 11, 11}, {0, 3, 3}, {0, 0, 0}},
      {"beyond 32 bits", {5, 6, 6}, {4294967296LL, 7, 7}, {0, 4294967296LL, 4294967296LL}},
  };
  for (const auto& c : CASES) EXPECT_EQ(c.starts, dealingStarts(c.zooms, c.counts)) << c.label;
}
