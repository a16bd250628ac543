/*
 * Checks the parsers and waitSeconds against tables of literal cases; readFetchPolicy and its
 * messages are not exercised. In the parser tests one column holds both the expected result and,
 * through a reserved value, the fact that the text is refused. The out-parameter starts with a
 * value no accepted case produces, so each refused text is also shown to leave it alone. EXPECT
 * lets the loop go on after a failure, and the streamed text names the case.
 */
#include "job/fetch_policy.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FetchPolicy, UsableUserAgent) {
  // clang-format off
  const struct {
    // A std::string, not a const char*, so that the case with a NUL byte keeps all three bytes;
    // cut at the NUL it would be just "a", which is usable.
    std::string text;
    bool usable;
  } CASES[] = {
      {"tessera/1.0 (maps@example.org)", true}, {"a", true},   {"\xc3\xa9t\xc3\xa9", true},
      {"  leading blanks", true},                {"", false},   {"a\tb", false},
      {"a\nb", false},                           {"a\rb", false}, {"a\x7f", false},
      {std::string("a\0b", 3), false},           {"\x1b[31m", false},
  };
  // clang-format on
  for (const auto& c : CASES) EXPECT_EQ(c.usable, usableUserAgent(c.text)) << c.text;
}

// Leading zeros are accepted here ("007"), unlike in parseWholeNumber. The limits are tried from
// both sides: six places give 1 millionth, while a seventh place or a seventh whole digit is
// refused.
TEST(FetchPolicy, ParseRequestsPerSecond) {
  // clang-format off
  const struct {
    const char* text;
    int64_t micro;  // 0: refused
  } CASES[] = {
      {"3", 3000000},           {"0.5", 500000},         {"2.25", 2250000},
      {"0.000001", 1},          {"999999.999999", 999999999999}, {"007", 7000000},
      {"1.0", 1000000},         {"0", 0},                {"0.0", 0},
      {"0.0000001", 0},         {"1000000", 0},          {"", 0},
      {".5", 0},                {"5.", 0},               {"-1", 0},
      {"+1", 0},                {" 1", 0},               {"1 ", 0},
      {"1e3", 0},               {"1,5", 0},              {"1.2.3", 0},
      {"inf", 0},               {"nan", 0},
  };
  // clang-format on
  for (const auto& c : CASES) {
    int64_t micro = -1;
    EXPECT_EQ(c.micro != 0, parseRequestsPerSecond(c.text, &micro)) << c.text;
    // On refusal the expected value is the -1 set above, not the table's 0.
    EXPECT_EQ(c.micro != 0 ? c.micro : -1, micro) << c.text;
  }
}

// -1 can stand for a refusal because text made of digits alone never yields a negative number.
// Eighteen nines are the largest value accepted; the next number has 19 digits and is refused by
// length, although int64_t could hold it.
TEST(FetchPolicy, ParseWholeNumber) {
  // clang-format off
  const struct {
    const char* text;
    int64_t low, high;
    int64_t value;  // -1: refused
  } CASES[] = {
      {"1", 1, 100, 1},          {"100", 1, 100, 100},     {"101", 1, 100, -1},
      {"0", 1, 100, -1},         {"0", 0, 5, 0},           {"00", 0, 5, -1},
      {"05", 0, 5, -1},          {"", 0, 5, -1},           {"-1", 0, 5, -1},
      {"+1", 0, 5, -1},          {"1 ", 0, 5, -1},         {"0x10", 0, 100, -1},
      {"999999999999999999", 0, INT64_MAX, 999999999999999999},
      {"1000000000000000000", 0, INT64_MAX, -1},
      {"99999999999999999999999", 0, INT64_MAX, -1},
  };
  // clang-format on
  for (const auto& c : CASES) {
    int64_t value = -1;
    EXPECT_EQ(c.value != -1, parseWholeNumber(c.text, c.low, c.high, &value)) << c.text;
    EXPECT_EQ(c.value, value) << c.text;
  }
}

// An empty list can mark a refusal since a successful parse holds at least one status. Order and
// repeats are kept, as "400,599,429" and "429,429" show.
TEST(FetchPolicy, ParseStatusList) {
  // clang-format off
  const struct {
    const char* text;
    std::vector<int> statuses;  // empty: refused
  } CASES[] = {
      {"429", {429}},             {"429,503", {429, 503}},  {"400,599,429", {400, 599, 429}},
      {"429,429", {429, 429}},    {"", {}},                 {"399", {}},
      {"600", {}},                {"200", {}},              {"429,", {}},
      {",429", {}},               {"429,,503", {}},         {"429, 503", {}},
      {"429;503", {}},            {"0429", {}},             {"42", {}},
  };
  // clang-format on
  for (const auto& c : CASES) {
    // 1 lies outside 400 to 599, so finding it afterwards proves that nothing was written.
    std::vector<int> statuses = {1};
    bool parsed = parseStatusList(c.text, &statuses);
    EXPECT_EQ(!c.statuses.empty(), parsed) << c.text;
    EXPECT_EQ(c.statuses.empty() ? std::vector<int>{1} : c.statuses, statuses) << c.text;
  }
}

// The 2^50 limit is approached both in plain bytes and in units of 2^30: 1048576g is exactly the
// limit, and one more unit is refused. In "10kb" the last character is no suffix, so the whole
// text fails the digit check.
TEST(FetchPolicy, ParseByteSize) {
  // clang-format off
  const struct {
    const char* text;
    int64_t bytes;  // 0: refused
  } CASES[] = {
      {"1", 1},                   {"100000", 100000},        {"10k", 10240},
      {"10K", 10240},             {"3m", 3145728},           {"2G", 2147483648},
      {"1125899906842624", 1125899906842624},                {"1125899906842625", 0},
      {"1048576g", 1125899906842624},                        {"1048577g", 0},
      {"0", 0},                   {"0k", 0},                 {"", 0},
      {"k", 0},                   {"10kb", 0},               {"10 k", 0},
      {"1.5m", 0},                {"-5", 0},                 {"10t", 0},
      {"010", 0},
  };
  // clang-format on
  for (const auto& c : CASES) {
    int64_t bytes = -1;
    EXPECT_EQ(c.bytes != 0, parseByteSize(c.text, &bytes)) << c.text;
    EXPECT_EQ(c.bytes != 0 ? c.bytes : -1, bytes) << c.text;
  }
}

// The rates 1 and 999999999999 are the lowest and highest that parseRequestsPerSecond yields. The
// cases cover rounding down (0.333333) and up (0.166667), zeros padded in front (0.000008), and
// whole seconds written without a point ("8").
TEST(FetchPolicy, WaitSeconds) {
  // clang-format off
  const struct {
    int64_t micro;
    int fetchers;
    const char* wait;
  } CASES[] = {
      {3000000, 1, "0.333333"},   {3000000, 4, "1.333333"},  {2000000, 1, "0.5"},
      {1000000, 8, "8"},          {500000, 1, "2"},          {4000000, 4, "1"},
      {1, 8, "8000000"},          {999999999999, 1, "0.000001"},
      {999999999999, 8, "0.000008"},                         {6000000, 1, "0.166667"},
  };
  // clang-format on
  for (const auto& c : CASES) {
    // The result is a std::string, so this compares the characters and not the pointer.
    EXPECT_EQ(c.wait, waitSeconds(c.micro, c.fetchers)) << c.micro << " over " << c.fetchers;
  }
}

}  // namespace
