/*
 * Checks the dealing of URLs and the per-share server numbers and file names against tables of
 * worked cases; the functions keep no state, so the rows are independent.
 */
#include "download/fetch_shares.h"

#include <gtest/gtest.h>

// The remainder is taken in 64 bits before the cast to int: 4294967301 is 4 * 1073741825 + 1, so
// share 1.
TEST(FetchShares, ShareOfUrl) {
  // clang-format off
  const struct {
    const char* label;
    int64_t index;
    int shares;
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

// Past the fourth share the server number repeats but the file names do not: seznam shares 0 and 4
// both use server 1, with list-1.lst and list-5.lst.
TEST(FetchShares, Shares) {
  // clang-format off
  const struct {
    const char* label;
    TileApi api;
    int share;
    int server;
    const char* list;
    const char* log;
  } CASES[] = {
      {"seznam first", TileApi::seznam, 0, 1, "list-1.lst", "log-1.txt"},
      {"seznam fourth", TileApi::seznam, 3, 4, "list-4.lst", "log-4.txt"},
      {"seznam fifth starts over", TileApi::seznam, 4, 1, "list-5.lst", "log-5.txt"},
      {"seznam eighth", TileApi::seznam, 7, 4, "list-8.lst", "log-8.txt"},
      {"google first", TileApi::google, 0, 0, "list-1.lst", "log-1.txt"},
      {"google fourth", TileApi::google, 3, 3, "list-4.lst", "log-4.txt"},
      {"google sixth", TileApi::google, 5, 1, "list-6.lst", "log-6.txt"},
  };
  // clang-format on
  for (const auto& c : CASES) {
    EXPECT_EQ(c.server, shareServerNumber(c.api, c.share)) << c.label;
    // Compares characters, not pointers, as one side is a std::string.
    EXPECT_EQ(c.list, shareListName(c.share)) << c.label;
    EXPECT_EQ(c.log, shareLogName(c.share)) << c.label;
  }
}
