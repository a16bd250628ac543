/*
 * Checks the progress texts as exact strings, with no terminal or clock involved: counts and
 * seconds are passed in and the returned bytes compared. The percentage, clock and drawing cases
 * are tables whose labels or inputs are printed on a mismatch. The sentence checks also cover the
 * percentage and clock helpers, since their output is part of each fetch and pack sentence.
 */
#include "console/progress_text.h"

#include <gtest/gtest.h>

// In the last row done is 2^62 - 1 and total 2^63 - 1. Six halvings bring them to 2^56 - 1 and
// 2^57 - 1, whose quotient is just under one half, hence 49.
TEST(ProgressText, Percent) {
  const struct {
    const char* label;
    int64_t done;
    int64_t total;
    int64_t percent;
  } CASES[] = {
      {"none yet", 0, 400, 0},
      {"rounded down", 1, 3, 33},
      {"just below all", 399, 400, 99},
      {"all", 400, 400, 100},
      {"empty total", 0, 0, 100},
      {"past the total", 5, 4, 100},
      {"largest 32-bit total", 2147483646, 2147483647, 99},
      {"beyond 2^56", INT64_MAX / 2, INT64_MAX, 49},
  };
  for (const auto& c : CASES) EXPECT_EQ(c.percent, percentDone(c.done, c.total)) << c.label;
}

TEST(ProgressText, Elapsed) {
  const struct {
    int64_t seconds;
    const char* text;
  } CASES[] = {
      {0, "0:00"},     {7, "0:07"},       {59, "0:59"},      {60, "1:00"},          {754, "12:34"},
      {3599, "59:59"}, {3600, "1:00:00"}, {3723, "1:02:03"}, {360000, "100:00:00"}, {-5, "0:00"},
  };
  for (const auto& c : CASES) EXPECT_EQ(c.text, elapsedText(c.seconds)) << c.seconds;
}

TEST(ProgressText, Lines) {
  EXPECT_EQ("Fetching base: 120 of 400 URLs tried (30%), 118 fetched, 0:05",
            fetchProgressText("base", 120, 400, 118, 5));
  EXPECT_EQ("Fetching t1: 0 of 0 URLs tried (100%), 0 fetched, 1:00:00",
            fetchProgressText("t1", 0, 0, 0, 3600));
  // 50 * 100 / 400 is 12.5, rounded down to 12.
  EXPECT_EQ("Measuring base, zoom 14: 50 of 400 tiles (12%), 0:01",
            packProgressText(PackStep::measuring, "base", 14, 50, 400, 1));
  EXPECT_EQ("Packing t1, zoom 16: 400 of 400 tiles (100%), 2:05",
            packProgressText(PackStep::packing, "t1", 16, 400, 400, 125));
  EXPECT_EQ("Writing the list of type base: 4096 of 1000000 URLs",
            listProgressText("base", 4096, 1000000));
  // 2^33 of 2^40: counts too large for 32 bits must come out whole.
  EXPECT_EQ("Writing the list of type t1: 8589934592 of 1099511627776 URLs",
            listProgressText("t1", 8589934592LL, 1099511627776LL));
}

TEST(ProgressText, DrawAndClear) {
  EXPECT_EQ("abc", fitProgressText("abc", 3));
  EXPECT_EQ("ab", fitProgressText("abc", 2));
  EXPECT_EQ("", fitProgressText("abc", 0));
  // The name gives way to the figures, which go last.
  const std::string LINE = "Packing ophoto, zoom 16: 7184 of 7184 tiles (100%), 0:05";
  EXPECT_EQ(LINE, fitProgressText(LINE, LINE.size()));
  // The part from the last ": " on takes 33 of the 44 bytes, which leaves 11 for the name.
  EXPECT_EQ("Packing oph: 7184 of 7184 tiles (100%), 0:05", fitProgressText(LINE, 44));
  EXPECT_EQ("P: 7184 of 7184 tiles (100%), 0:05", fitProgressText(LINE, 34));
  // 31 bytes cannot hold those 33, so the separator is dropped with the name and the bare figures
  // fit exactly.
  EXPECT_EQ("7184 of 7184 tiles (100%), 0:05", fitProgressText(LINE, 31));
  EXPECT_EQ("7184 of 7184", fitProgressText(LINE, 12));

  const struct {
    const char* label;
    const char* prefix;
    size_t shown;
    const char* text;
    const char* bytes;
  } DRAWS[] = {
      {"first", "", 0, "1 of 4", "\r1 of 4"},
      {"same length", "", 6, "2 of 4", "\r2 of 4"},
      {"shorter: blanks over the rest", "", 8, "4 of 4", "\r4 of 4  "},
      {"longer", "", 6, "10 of 40", "\r10 of 40"},
      {"after output on the line", "Writing into file t/1.map. ", 3, "1 of 4",
       "\rWriting into file t/1.map. 1 of 4"},
  };
  for (const auto& d : DRAWS) {
    EXPECT_EQ(d.bytes, progressDrawBytes(d.prefix, d.shown, d.text)) << d.label;
  }
  EXPECT_EQ("\r      \r", progressClearBytes("", 6));
  // With nothing to blank out, both carriage returns are still sent.
  EXPECT_EQ("\r\r", progressClearBytes("", 0));
  // The prefix ends in a blank of its own, so four blanks stand before the second carriage return,
  // not three.
  EXPECT_EQ("\rZapis do souboru t/1-1.map.    \rZapis do souboru t/1-1.map. ",
            progressClearBytes("Zapis do souboru t/1-1.map. ", 3));
}
