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
  EXPECT_EQ("Measuring base, zoom 14: 50 of 400 tiles (12%), 0:01",
            packProgressText(PackStep::measuring, "base", 14, 50, 400, 1));
  EXPECT_EQ("Packing t1, zoom 16: 400 of 400 tiles (100%), 2:05",
            packProgressText(PackStep::packing, "t1", 16, 400, 400, 125));
  EXPECT_EQ("Writing the list of type base: 4096 of 1000000 URLs",
            listProgressText("base", 4096, 1000000));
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

TEST(ProgressText, FetchLine) {
  // clang-format off
  const struct {
    const char* label;
    FetchFigures f;  // done, toFetch, stored, failed, seconds, window ms, tiles, bytes, job done, job total
    const char* text;
  } CASES[] = {
      {"first draw: no rate yet", {0, 400, 0, 0, 0, 0, 0, 0, 0, 0},
       "Fetching base: 0 of 400 tiles (0%), 0 failed, 0:00"},
      {"window just short of enough", {10, 400, 0, 0, 4, 4999, 10, 2500, 0, 0},
       "Fetching base: 10 of 400 tiles (2%), 0 failed, 0:04"},
      {"window just enough", {10, 400, 0, 1, 5, 5000, 10, 2500, 0, 0},
       "Fetching base: 10 of 400 tiles (2%), 1 failed, 2.0 tiles/s, 500 B/s, about 3 min left, 0:05"},
      {"stored by earlier runs apart", {120, 380, 20, 2, 30, 30000, 123, 1570000, 0, 0},
       "Fetching base: 120 of 380 tiles (31%), 20 already stored, 2 failed, 4.1 tiles/s, "
       "52.3 kB/s, about 1 min left, 0:30"},
      {"404s apart from the failed", {120, 380, 0, 2, 30, 30000, 123, 1570000, 0, 0, 7},
       "Fetching base: 120 of 380 tiles (31%), 2 failed, 7 absent on the server, 4.1 tiles/s, "
       "52.3 kB/s, about 1 min left, 0:30"},
      {"hours left", {1000, 100000, 0, 0, 300, 30000, 600, 6000000, 0, 0},
       "Fetching base: 1000 of 100000 tiles (1%), 0 failed, 20 tiles/s, 200 kB/s, "
       "about 1 h 23 min left, 5:00"},
      {"whole hours", {0, 72000, 0, 0, 60, 30000, 300, 30000000, 0, 0},
       "Fetching base: 0 of 72000 tiles (0%), 0 failed, 10 tiles/s, 1.00 MB/s, about 2 h left, 1:00"},
      {"under half a minute", {390, 400, 0, 0, 60, 30000, 30, 3000, 0, 0},
       "Fetching base: 390 of 400 tiles (97%), 0 failed, 1.0 tiles/s, 100 B/s, "
       "less than a minute left, 1:00"},
      {"stalled: no time left", {5, 400, 0, 0, 90, 30000, 0, 0, 0, 0},
       "Fetching base: 5 of 400 tiles (1%), 0 failed, 0.0 tiles/s, 0 B/s, 1:30"},
      {"all done: no time left", {400, 400, 0, 3, 90, 30000, 40, 4000, 0, 0},
       "Fetching base: 400 of 400 tiles (100%), 3 failed, 1.3 tiles/s, 133 B/s, 1:30"},
      {"everything stored before", {0, 0, 125, 0, 1, 0, 0, 0, 0, 0},
       "Fetching base: 0 of 0 tiles (100%), 125 already stored, 0 failed, 0:01"},
      {"the job's share", {50, 100, 0, 0, 10, 0, 0, 0, 150, 300},
       "Fetching base: 50 of 100 tiles (50%), 0 failed, 0:10, job 50%"},
  };
  // clang-format on
  for (const auto& c : CASES) EXPECT_EQ(c.text, fetchProgressText("base", c.f)) << c.label;
}

// On a narrow terminal whole figures give way, the least needed first, so
// that the line keeps its type and the time left and never ends in a
// figure cut in two.
TEST(ProgressText, FetchLineInItsRoom) {
  const FetchFigures f = {120, 380, 20, 2, 30, 30000, 123, 1570000, 45, 100};
  const std::string FULL =
      "Fetching base: 120 of 380 tiles (31%), 20 already stored, 2 failed, 4.1 tiles/s, "
      "52.3 kB/s, about 1 min left, 0:30, job 45%";
  // clang-format off
  const struct {
    size_t room;
    const char* text;
  } CASES[] = {
      {FULL.size(), FULL.c_str()},
      {FULL.size() - 1,
       "Fetching base: 120 of 380 tiles (31%), 20 already stored, 2 failed, 4.1 tiles/s, "
       "about 1 min left, 0:30, job 45%"},
      {97,
       "Fetching base: 120 of 380 tiles (31%), 20 already stored, 2 failed, 4.1 tiles/s, "
       "about 1 min left"},
      {96, "Fetching base: 120 of 380 tiles (31%), 20 already stored, 2 failed, about 1 min left"},
      {83, "Fetching base: 120 of 380 tiles (31%), 2 failed, about 1 min left"},
      {64, "Fetching base: 120 of 380 tiles (31%), about 1 min left"},
      {55, "Fetching base: 120 of 380 tiles (31%), about 1 min left"},
      // Nothing left to give way: the display cuts what is too long.
      {20, "Fetching base: 120 of 380 tiles (31%)"},
  };
  // clang-format on
  for (const auto& c : CASES) EXPECT_EQ(c.text, fetchProgressText("base", f, c.room)) << c.room;
  // The tiles absent on the server give way before the failed ones.
  FetchFigures absent = f;
  absent.absent = 7;
  EXPECT_EQ(
      "Fetching base: 120 of 380 tiles (31%), 2 failed, 7 absent on the server, about 1 min left",
      fetchProgressText("base", absent, 89));
  EXPECT_EQ("Fetching base: 120 of 380 tiles (31%), 2 failed, about 1 min left",
            fetchProgressText("base", absent, 88));
}

TEST(ProgressText, Rates) {
  // clang-format off
  const struct {
    int64_t amount, ms;
    const char* tiles;
    const char* bytes;
  } CASES[] = {
      {0, 30000, "0.0 tiles/s", "0 B/s"},
      {1, 30000, "0.0 tiles/s", "0 B/s"},
      {3, 30000, "0.1 tiles/s", "0 B/s"},
      {299, 30000, "9.9 tiles/s", "9 B/s"},
      {300, 30000, "10 tiles/s", "10 B/s"},
      {29999, 1000, "29999 tiles/s", "29.9 kB/s"},
      {999, 1000, "999 tiles/s", "999 B/s"},
      {1000, 1000, "1000 tiles/s", "1.00 kB/s"},
      {1234, 1000, "1234 tiles/s", "1.23 kB/s"},
      {999999, 1000, "999999 tiles/s", "999 kB/s"},
      {1000000, 1000, "1000000 tiles/s", "1.00 MB/s"},
      {3400000000, 1000, "3400000000 tiles/s", "3.40 GB/s"},
      {100, 0, "100000 tiles/s", "100 kB/s"},
  };
  // clang-format on
  for (const auto& c : CASES) {
    EXPECT_EQ(c.tiles, tileRateText(c.amount, c.ms)) << c.amount << " in " << c.ms;
    EXPECT_EQ(c.bytes, byteRateText(c.amount, c.ms)) << c.amount << " in " << c.ms;
  }
  // Past 2^63 / 1000 bytes in the window the rate is still found.
  EXPECT_EQ("9.22 EB/s", byteRateText(INT64_MAX, 1000));
}

TEST(ProgressText, TimeLeft) {
  // clang-format off
  const struct {
    int64_t seconds;
    const char* text;
  } CASES[] = {
      {0, "less than a minute left"},  {29, "less than a minute left"},
      {30, "about 1 min left"},        {89, "about 1 min left"},
      {90, "about 2 min left"},        {3569, "about 59 min left"},
      {3570, "about 1 h left"},        {3629, "about 1 h left"},
      {3630, "about 1 h 1 min left"},  {4800, "about 1 h 20 min left"},
      {360000, "about 100 h left"},
  };
  // clang-format on
  for (const auto& c : CASES) EXPECT_EQ(c.text, timeLeftText(c.seconds)) << c.seconds;
}

TEST(ProgressText, Interrupted) {
  EXPECT_EQ(
      "Stopped: 1234 of 5000 map tiles of type base are stored; the next run goes on from there.\n",
      interruptedText("base", 1234, 5000));
}
