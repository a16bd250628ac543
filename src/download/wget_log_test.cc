/*
 * Checks the log grammar with tables of sample lines and the reader with whole logs built from
 * them. Most tables give the expected value beside each input, with a label or the input itself
 * printed on failure. Outputs are often preset to a marker, so that a parser which writes although
 * it returns false is caught. The helpers storedLine, refusedLines and readWholeLog build logs and
 * drain a reader over them; one test feeds the reader line by line instead. The last tests cover
 * the choice of a message or main reason from a full text, and logs with retries and a quota.
 */
#include "download/wget_log.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <vector>

// The row with a quote and a blank shows why the name is taken from between the outer quotes: its
// URL has "%20" and "%22" where the name has the plain characters. The summary row has a clock
// time but no " URL:" and is refused at the first search.
TEST(WgetLog, StoredLines) {
  const struct {
    const char* label;
    const char* line;
    const char* name;  // nullptr: not a stored tile
  } CASES[] = {
      {"seznam",
       "2026-12-22 04:01:16 URL:http://127.0.0.1:46581/t/16_800000_100000 [225/225] -> "
       "\"16_800000_100000\" [1]",
       "16_800000_100000"},
      {"google",
       "2026-12-22 04:01:16 URL:http://mt1.example/mt/v=t&x=17&y=9&zoom=5 [9/9] -> "
       "\"v=t&x=17&y=9&zoom=5\" [1]",
       "v=t&x=17&y=9&zoom=5"},
      {"no length announced",
       "2026-12-22 04:01:16 URL:http://h/t/1_0000_0000 [17] -> \"1_0000_0000\" [1]", "1_0000_0000"},
      {"quote and blank in the name",
       "2026-12-22 04:03:09 URL:http://h/mt/v=a%20b%22c&x=1&y=2&zoom=3 [242/242] -> "
       "\"v=a b\"c&x=1&y=2&zoom=3\" [1]",
       "v=a b\"c&x=1&y=2&zoom=3"},
      {"short transfer", "2026-12-22 04:01:16 URL:http://h/t/a [100/225] -> \"a\" [1]", nullptr},
      {"refused URL line", "http://127.0.0.1:46581/t/16_803000_100000:", nullptr},
      {"error line", "2026-12-22 04:01:16 ERROR 404: Not Found.", nullptr},
      {"dropped", "No data received.", nullptr},
      {"summary", "FINISHED --2026-12-22 04:01:16--", nullptr},
      {"empty", "", nullptr},
  };
  for (const auto& c : CASES) {
    // The marker must survive every refusal. "short transfer" tests this best: its URL, name and
    // closing count are well formed, and only 100 against 225 turns it away.
    StoredTile tile = {"untouched", "untouched"};
    bool stored = parseStoredLine(c.line, &tile);
    EXPECT_EQ(c.name != nullptr, stored) << c.label;
    EXPECT_EQ(c.name ? c.name : "untouched", tile.name) << c.label;
  }
  // The table looks at names only. Here the URL must keep its "%20" although the name beside it
  // holds a real blank.
  StoredTile tile;
  ASSERT_TRUE(parseStoredLine(
      "2026-12-22 04:03:09 URL:http://h/mt/v=a%20b&x=1 [2/2] -> \"v=a b&x=1\" [1]", &tile));
  EXPECT_EQ("http://h/mt/v=a%20b&x=1", tile.url);
}

// Either test in sameTile is enough. "name escaped, path equal" fails on the name, as the tile's
// is still escaped while the list URL's is decoded, and passes on the path, where both sides
// decode to the same bytes; the hosts "H" and "h" play no part. "another type, same name" has the
// stored name "b" against "a" and the paths "/u/a" against "/t/a", so both tests fail.
TEST(WgetLog, SameTile) {
  const struct {
    const char* label;
    StoredTile tile;
    const char* listUrl;
    bool same;
  } CASES[] = {
      {"same name", {"http://other/t/a", "a"}, "http://h/t/a", true},
      {"escaped blank", {"http://h/mt/v=a%20b&x=1", "v=a b&x=1"}, "http://h/mt/v=a b&x=1", true},
      {"name escaped, path equal",
       {"http://H/mt/v=%C4%8D", "v=%C4%8D"},
       "http://h/mt/v=\xC4\x8D",
       true},
      {"another tile", {"http://h/t/a", "a"}, "http://h/t/b", false},
      {"another type, same name", {"http://h/u/a", "b"}, "http://h/t/a", false},
  };
  for (const auto& c : CASES) EXPECT_EQ(c.same, sameTile(c.tile, c.listUrl)) << c.label;
}

// The third URL is cut at its last literal slash and decoded afterwards, so the slash from "%2f"
// stays in the name. The last two hold a "%" without two hex digits behind it, which is kept.
TEST(WgetLog, StoredNameOfUrl) {
  const struct {
    const char* url;
    const char* name;
  } CASES[] = {
      {"http://m1.h/t/14_8a3000_56c000", "14_8a3000_56c000"},
      {"http://h:80/mt/v=t&x=17&y=9&zoom=5", "v=t&x=17&y=9&zoom=5"},
      {"http://h/mt/v=%41%2f&x=1", "v=A/&x=1"},
      {"http://h/t/a%4", "a%4"},
      {"http://h/t/a%zz", "a%zz"},
  };
  for (const auto& c : CASES) EXPECT_EQ(c.name, storedNameOfUrl(c.url)) << c.url;
}

// "[0/0]" must give 0, an announced length, and not the -1 of a missing one. The last two rows
// meet at INT64_MAX by different ways: 9223372036854775807 is computed to its last digit, while
// 9223372036854775808 is stopped by the overflow test before that digit is added.
TEST(WgetLog, LengthAnnouncedOrNot) {
  const struct {
    const char* label;
    const char* line;
    int64_t length;
  } CASES[] = {
      {"with its total", "2026-12-22 04:01:16 URL:http://h/t/a [225/225] -> \"a\" [1]", 225},
      {"empty", "2026-12-22 04:01:16 URL:http://h/t/a [0/0] -> \"a\" [1]", 0},
      {"without a total", "2026-12-22 04:01:16 URL:http://h/t/a [16384] -> \"a\" [1]", -1},
      {"the largest int64",
       "2026-12-22 04:01:16 URL:http://h/t/a [9223372036854775807/9223372036854775807] -> \"a\" "
       "[1]",
       INT64_MAX},
      {"past int64, taken as the largest",
       "2026-12-22 04:01:16 URL:http://h/t/a [9223372036854775808/9223372036854775808] -> \"a\" "
       "[1]",
       INT64_MAX},
  };
  for (const auto& c : CASES) {
    StoredTile tile;
    // 7 is in no row, so the parser has to write length each time; with the default of -1 the row
    // without a total would pass even if nothing were written.
    tile.length = 7;
    ASSERT_TRUE(parseStoredLine(c.line, &tile)) << c.label;
    EXPECT_EQ(c.length, tile.length) << c.label;
  }
}

namespace {

// The byte count is written on both sides of the slash, so the line always passes as stored whole:
// ("a", 5) gives "[5/5]". The name goes into the URL and between the quotes unchanged, so it
// should be one that needs no escaping. The line feed at the end lets lines be joined into a log.
std::string storedLine(const std::string& name, size_t bytes) {
  const std::string n = std::to_string(bytes);
  return "2026-12-22 04:01:16 URL:http://h/t/" + name + " [" + n + "/" + n + "] -> \"" + name +
         "\" [1]\n";
}

// Gives two lines, so a reader sees the URL first and learns the status from the second. name is
// put into the URL as it is and must already be escaped, like "e%20f"; error begins with the
// three-digit status, as in "404: Not Found.".
std::string refusedLines(const std::string& name, const std::string& error) {
  return "http://h/t/" + name + ":\n2026-12-22 04:01:16 ERROR " + error + "\n";
}

struct ReadLog {
  std::vector<LoggedTile> tiles;
  bool finished = false;
  int64_t unnamed = 0;
};

// finished() and unnamedLines() speak only of the lines read so far, so they are asked after
// next() has returned false. Asked at the last tile, they could miss a summary still to be read.
ReadLog readWholeLog(const std::string& text) {
  std::istringstream in(text);
  WgetLogReader reader;
  ReadLog result;
  LoggedTile tile;
  while (reader.next(in, &tile)) result.tiles.push_back(tile);
  result.finished = reader.finished();
  result.unnamed = reader.unnamedLines();
  return result;
}

}  // namespace

// The log names ten URLs, of which nine come out: h has 2 of 5 bytes and counts as an unnamed
// line. g, i and j get status 0 because the line after each is a connection failure, another URL
// line and the summary. k has no line after it and is freed by the end of the stream.
TEST(WgetLog, ReaderTellsWhatTheLogSaysOfEachUrl) {
  const std::string log =
      storedLine("a", 5) +
      "2026-12-22 04:01:16 URL:http://h/t/b [7] -> \"b\" [1]\n"  // no length announced
      + refusedLines("c", "404: Not Found.") + refusedLines("d", "410: Gone.") +
      refusedLines("e%20f", "500: Internal Server Error.") +
      "http://h/t/g:\n"  // a URL line followed by no error line
      "failed: Connection refused.\n"
      "No data received.\n"
      "2026-12-22 04:01:16 URL:http://h/t/h [2/5] -> \"h\" [1]\n"  // short: not stored
      "http://h/t/i:\n"                                            // one URL line after another
      "http://h/t/j:\n"
      "FINISHED --2026-12-22 04:01:17--\n"
      "Total wall clock time: 1s\n"
      "http://h/t/k:";  // the log ends after it
  const ReadLog parsed = readWholeLog(log);
  const struct {
    const char* url;
    const char* name;
    int status;
    int64_t length;
  } EXPECTED[] = {
      {"http://h/t/a", "a", 200, 5},        {"http://h/t/b", "b", 200, -1},
      {"http://h/t/c", "c", 404, -1},       {"http://h/t/d", "d", 410, -1},
      {"http://h/t/e%20f", "e f", 500, -1}, {"http://h/t/g", "g", 0, -1},
      {"http://h/t/i", "i", 0, -1},         {"http://h/t/j", "j", 0, -1},
      {"http://h/t/k", "k", 0, -1},
  };
  // Must stop the test on a mismatch, because the loop below indexes EXPECTED by the number of
  // tiles read and could run past its end.
  ASSERT_EQ(std::size(EXPECTED), parsed.tiles.size());
  for (size_t i = 0; i < parsed.tiles.size(); ++i) {
    EXPECT_EQ(EXPECTED[i].url, parsed.tiles[i].url) << i;
    EXPECT_EQ(EXPECTED[i].name, parsed.tiles[i].name) << i;
    EXPECT_EQ(EXPECTED[i].status, parsed.tiles[i].status) << i;
    EXPECT_EQ(EXPECTED[i].length, parsed.tiles[i].length) << i;
  }
  // The error lines, the failure, the drop, the short transfer, the summary's two.
  EXPECT_EQ(8, parsed.unnamed);
  // The summary behind j sets the flag and the URL line of k clears it again.
  EXPECT_FALSE(parsed.finished) << "a URL follows the summary";

  // Only a line that names a tile clears the flag. "Downloaded: ..." behind the summary leaves it
  // set, while the URL line of a later run's refused tile resets it, and that run has no summary
  // of its own.
  const struct {
    const char* label;
    std::string log;
    bool finished;
  } SUMMARIES[] = {
      {"no summary", storedLine("a", 5), false},
      {"the summary last", storedLine("a", 5) + "FINISHED --2026-12-22 04:01:17--\n", true},
      {"lines of its own after it",
       storedLine("a", 5) + "FINISHED --2026-12-22 04:01:17--\nDownloaded: 1 files, 5 in 0s\n",
       true},
      {"a later run's lines follow it",
       storedLine("a", 5) + "FINISHED --2026-12-22 04:01:17--\n" + refusedLines("c", "404: x"),
       false},
      {"empty", "", false},
  };
  for (const auto& c : SUMMARIES) EXPECT_EQ(c.finished, readWholeLog(c.log).finished) << c.label;
}

// Lines handed over one at a time, as a log grows, give the URLs the stream
// gives; a refused URL waits for the line after it.
TEST(WgetLog, ReaderTakesLinesAsTheyCome) {
  WgetLogReader reader;
  LoggedTile tile;
  EXPECT_FALSE(reader.takeTile(&tile));
  reader.addLine("http://h/t/c:");
  EXPECT_FALSE(reader.takeTile(&tile)) << "its error line is still to come";
  reader.addLine("2026-12-22 04:01:16 ERROR 404: Not Found.");
  ASSERT_TRUE(reader.takeTile(&tile));
  EXPECT_EQ("c", tile.name);
  EXPECT_EQ(404, tile.status);
  reader.addLine("http://h/t/d:");
  // storedLine ends with a line feed, which addLine does not expect: left on, the line would not
  // end in "]" and would not be read as stored. This one call makes two tiles ready, first d with
  // status 0, since no error line followed it, and then a.
  reader.addLine(storedLine("a", 5).substr(0, storedLine("a", 5).size() - 1));
  ASSERT_TRUE(reader.takeTile(&tile));
  EXPECT_EQ("d", tile.name);
  EXPECT_EQ(0, tile.status);
  ASSERT_TRUE(reader.takeTile(&tile));
  EXPECT_EQ("a", tile.name);
  EXPECT_EQ(200, tile.status);
  EXPECT_FALSE(reader.takeTile(&tile));
  reader.addLine("http://h/t/e:");
  // No line follows e, so without this call it would wait in the reader and takeTile would return
  // false.
  reader.endLog();
  ASSERT_TRUE(reader.takeTile(&tile));
  EXPECT_EQ("e", tile.name);
  EXPECT_EQ(0, tile.status);
  // Only the 404 line counts. The four other lines name a tile, and endLog() takes no line.
  EXPECT_EQ(1, reader.unnamedLines());
}

// Each row goes through both parsers, and no row satisfies both. "untimed" fails for want of a
// clock time, "short status" because the three characters read are "40:", and "no error status"
// because 200 is below 300 although the line is well formed.
TEST(WgetLog, RefusedAndErrorLines) {
  const struct {
    const char* label;
    const char* line;
    const char* refusedName;  // nullptr: no refused-URL line
    int status;               // 0: no error line
  } CASES[] = {
      {"refused URL", "http://127.0.0.1:46581/t/16_803000_100000:", "16_803000_100000", 0},
      {"refused https URL", "https://h/mt/v=a%20b&x=1:", "v=a b&x=1", 0},
      {"URL without its colon", "http://h/t/a", nullptr, 0},
      {"blank in it", "http://h/t/a b:", nullptr, 0},
      {"no scheme", "h/t/a:", nullptr, 0},
      {"404", "2026-12-22 04:01:16 ERROR 404: Not Found.", nullptr, 404},
      {"410", "2026-12-22 04:01:16 ERROR 410: Gone.", nullptr, 410},
      {"500", "2026-12-22 04:01:16 ERROR 500: Internal Server Error.", nullptr, 500},
      {"untimed", "ERROR 404: Not Found.", nullptr, 0},
      {"redirection", "ERROR: Redirection (301) without location.", nullptr, 0},
      {"short status", "2026-12-22 04:01:16 ERROR 40: x", nullptr, 0},
      {"no error status", "2026-12-22 04:01:16 ERROR 200: OK.", nullptr, 0},
      {"stored", "2026-12-22 04:01:16 URL:http://h/t/a [5/5] -> \"a\" [1]", nullptr, 0},
      {"empty", "", nullptr, 0},
  };
  for (const auto& c : CASES) {
    StoredTile tile = {"untouched", "untouched"};
    EXPECT_EQ(c.refusedName != nullptr, parseRefusedLine(c.line, &tile)) << c.label;
    EXPECT_EQ(c.refusedName ? c.refusedName : "untouched", tile.name) << c.label;
    // A refusal leaves status alone, so the preset 0 is also the expected value for rows without
    // an error line.
    int status = 0;
    EXPECT_EQ(c.status != 0, parseErrorLine(c.line, &status)) << c.label;
    EXPECT_EQ(c.status, status) << c.label;
  }
}

// The refused-URL line is the one row where namesTile agrees and isFetcherLine does not; code that
// wants to accept all lines of a log has to ask both. "Saved a to a" and the empty line belong to
// neither.
TEST(WgetLog, LineKinds) {
  const struct {
    const char* line;
    bool fetchers;
    bool namesTile;
  } CASES[] = {
      {"2026-12-22 04:01:16 URL:http://h/t/a [5/5] -> \"a\" [1]", true, true},
      {"http://h/t/a:", false, true},
      {"2026-12-22 04:01:16 ERROR 404: Not Found.", true, false},
      {"ERROR: Redirection (301) without location.", true, false},
      {"FINISHED --2026-12-22 05:29:35--", true, false},
      {"No data received.", true, false},
      {"Username/Password Authentication Failed.", true, false},
      {"failed: Connection refused.", true, false},
      {"wget: unable to resolve host address 'h'", true, false},
      {"Saved a to a", false, false},
      {"", false, false},
  };
  for (const auto& c : CASES) {
    EXPECT_EQ(c.fetchers, isFetcherLine(c.line)) << c.line;
    EXPECT_EQ(c.namesTile, namesTile(c.line)) << c.line;
  }
  EXPECT_TRUE(isQuotaLine("Download quota of 100 EXCEEDED!"));
  EXPECT_TRUE(isQuotaLine("Download quota of 1.0M EXCEEDED!"));
  EXPECT_FALSE(isQuotaLine("Download quota of 100 EXCEEDED"));
  // One blank would have to serve both fixed parts, and the line is a character too short for that
  // to pass.
  EXPECT_FALSE(isQuotaLine("Download quota of EXCEEDED!"));
  EXPECT_TRUE(isRefusedLoginLine("Username/Password Authentication Failed."));
  EXPECT_FALSE(isRefusedLoginLine("Username/Password Authentication Failed"));
}

// "2026-12-22 04:01:1" has 18 characters where 19 are needed, and the "T" stands where a blank
// must be. "FINISHED --" alone is exactly 11 long, so parseTimedLine stops before looking for a
// time.
TEST(WgetLog, ClockTimes) {
  time_t expected;
  {
    // Built with mktime from local fields, as parseLogTime does, so the expected value fits
    // whatever time zone the test runs in. Month 11 is December.
    struct tm clock = {};
    clock.tm_year = 2026 - 1900;
    clock.tm_mon = 11;
    clock.tm_mday = 22;
    clock.tm_hour = 4;
    clock.tm_min = 1;
    clock.tm_sec = 16;
    clock.tm_isdst = -1;
    expected = mktime(&clock);
  }
  const struct {
    const char* text;
    bool timed;  // parseTimedLine
    bool led;    // parseLogTime
  } CASES[] = {
      {"2026-12-22 04:01:16 URL:x", true, true},
      {"2026-12-22 04:01:16", true, true},
      {"FINISHED --2026-12-22 04:01:16--", true, false},
      {"2026-12-22 04:01:1", false, false},
      {"2026-12-22T04:01:16", false, false},
      {"FINISHED --", false, false},
  };
  for (const auto& c : CASES) {
    const std::string text = c.text;
    time_t time = 7;
    EXPECT_EQ(c.led, parseLogTime(text.data(), text.size(), &time)) << c.text;
    EXPECT_EQ(c.led ? expected : 7, time) << c.text;
    // Set back to the marker, or the result of parseLogTime could pass for one of parseTimedLine.
    time = 7;
    EXPECT_EQ(c.timed, parseTimedLine(text.data(), text.size(), &time)) << c.text;
    EXPECT_EQ(c.timed ? expected : 7, time) << c.text;
  }
}

// In "%%41" the first "%" is followed by "%4", which is no pair of hex digits, so it stays and the
// second one starts the escape for "A". "%c4%8D" mixes the cases of the digits and gives two
// separate bytes.
TEST(WgetLog, PercentDecoding) {
  const struct {
    const char* text;
    const char* decoded;
  } CASES[] = {
      {"a%20b", "a b"}, {"%41%2f%2F", "A//"}, {"%", "%"}, {"%4", "%4"},
      {"a%zz", "a%zz"}, {"%%41", "%A"},       {"", ""},   {"%c4%8D", "\xc4\x8d"},
  };
  for (const auto& c : CASES) EXPECT_EQ(c.decoded, percentDecoded(c.text)) << c.text;
}

// Standard error gives its first non-empty line, so the usage text behind a complaint is ignored
// and the leading empty line of the wgetrc row is skipped. The log gives its last fitting line
// instead, as the two certificate lines show. In "nothing" one line names a tile and the other
// starts with a clock time, so neither qualifies. "Cannot w" lacks its line end and is dropped,
// and in the last row the log is not reached at all.
TEST(WgetLog, FetcherMessage) {
  const struct {
    const char* label;
    const char* errors;
    const char* log;
    const char* message;
  } CASES[] = {
      {"a conflict of options",
       "Can't timestamp and not clobber old files at the same time.\n"
       "Usage: wget [OPTION]... [URL]...\n",
       "", "Can't timestamp and not clobber old files at the same time."},
      {"a wgetrc line", "\nwget: Unknown command 'bogus' in /x/rc at line 1.\n", "",
       "Unknown command 'bogus' in /x/rc at line 1."},
      {"a file error in the log", "",
       "2026-12-22 04:01:16 URL:http://h/t/a [5/5] -> \"a\" [1]\n"
       "Cannot write to 'b' (No space left on device).\n",
       "Cannot write to 'b' (No space left on device)."},
      {"the summary is no reason", "",
       "Cannot write to 'b' (Is a directory).\nFINISHED --2026-12-22 04:01:16--\n"
       "Total wall clock time: 0.1s\nDownloaded: 1 files, 5 in 0s (1 MB/s)\n",
       "Cannot write to 'b' (Is a directory)."},
      {"a certificate refused", "",
       "ERROR: The certificate of '127.0.0.1' is not trusted.\n"
       "ERROR: The certificate of '127.0.0.1' doesn't have a known issuer.\n",
       "The certificate of '127.0.0.1' doesn't have a known issuer."},
      {"nothing", "", "http://h/t/a:\n2026-12-22 04:01:16 ERROR 404: Not Found.\n", ""},
      {"a log cut on a full disk", "",
       "Cannot write to 'a' (No space left on device).\nCannot w",
       "Cannot write to 'a' (No space left on device)."},
      {"the whole reason on standard error", "wget: Cannot write to 'b' (No space left on device).\n",
       "Cannot w", "Cannot write to 'b' (No space left on device)."},
  };
  for (const auto& c : CASES) EXPECT_EQ(c.message, fetcherMessage(c.errors, c.log)) << c.label;
}

// Each line wget -nv writes when a tile does not come, as it writes it.
TEST(WgetLog, FailureLines) {
  const struct {
    const char* line;
    bool connection;
    const char* reason;
  } LINES[] = {
      {"failed: Connection refused.", true, "Connection refused."},
      {"failed: Connection timed out.", true, "Connection timed out."},
      {"failed: No route to host.", true, "No route to host."},
      {"failed: ", false, ""},
      {"No data received.", false, ""},
      {"wget: unable to resolve host address 'h'", false, ""},
      {"2026-12-22 04:01:16 ERROR 500: Internal Server Error.", false, ""},
      {" failed: Connection refused.", false, ""},
      {"failed: 2026-12-22 04:01:16 URL:http://h/t/a [5/5] -> \"a\" [1]", false, ""},
  };
  for (const auto& l : LINES) {
    std::string reason = "kept";
    EXPECT_EQ(l.connection, parseConnectionFailure(l.line, &reason)) << l.line;
    EXPECT_EQ(l.connection ? l.reason : "kept", reason) << l.line;
  }
  // 400, 599 and 600 test the edges of the error range. 404 and 410 lie inside it and still give
  // none, while 401 has no kind of its own and falls to otherHttp.
  const struct {
    int status;
    FailureKind kind;
  } STATUSES[] = {{200, FailureKind::none},      {301, FailureKind::none},
                  {400, FailureKind::otherHttp}, {401, FailureKind::otherHttp},
                  {403, FailureKind::forbidden}, {404, FailureKind::none},
                  {410, FailureKind::none},      {429, FailureKind::tooManyRequests},
                  {500, FailureKind::serverError}, {503, FailureKind::serverError},
                  {599, FailureKind::serverError}, {600, FailureKind::none}};
  for (const auto& s : STATUSES) EXPECT_EQ(s.kind, failureKindOfStatus(s.status)) << s.status;
}

// A reason wins when twice its count exceeds the larger of the failure lines and the missing
// tiles. One refusal with 3 missing gives 2 against 3 and loses; one 500 and one refusal give 2
// against 2 each, a tie that also loses. With a drop retried, 2 lines outnumber the 1 missing
// tile, and 4 against 2 wins. The 404s are not counted, so two 500s among them make up the whole
// total.
TEST(WgetLog, MainFailureReason) {
  // Each piece ends with a line feed, so the pieces can be joined in any order without one being
  // taken for a cut line.
  const std::string R500 = "http://h/t/a:\n2026-12-22 04:01:16 ERROR 500: Internal Server Error.\n";
  const std::string R404 = "http://h/t/b:\n2026-12-22 04:01:16 ERROR 404: Not Found.\n";
  const std::string STORED = "2026-12-22 04:01:16 URL:http://h/t/c [5/5] -> \"c\" [1]\n";
  const std::string REFUSED = "failed: Connection refused.\n";
  const struct {
    const char* label;
    std::string log;
    int64_t missing;
    const char* reason;
  } CASES[] = {
      {"every tile refused", REFUSED + REFUSED + REFUSED, 3, "Connection refused."},
      {"one refused, two cut without a line", REFUSED, 3, ""},
      {"a drop retried: a line a try", "No data received.\nNo data received.\n", 1,
       "No data received."},
      {"server errors, 404s left out", R500 + R404 + R404 + R500 + STORED, 2,
       "ERROR 500: Internal Server Error."},
      {"most", R500 + R500 + "http://h/t/d:\n2026-12-22 04:01:16 ERROR 403: Forbidden.\n", 3,
       "ERROR 500: Internal Server Error."},
      {"half is no majority", R500 + REFUSED, 2, ""},
      {"dropped", "No data received.\nNo data received.\n" + STORED, 2, "No data received."},
      {"an unknown host", "wget: unable to resolve host address 'h'\n", 1,
       "unable to resolve host address 'h'"},
      {"only 404s", R404, 0, ""},
      {"a cut line is none", REFUSED + REFUSED + "failed: Connection ref", 2, "Connection refused."},
      {"nothing", STORED, 0, ""},
  };
  for (const auto& c : CASES) EXPECT_EQ(c.reason, mainFailureReason(c.log, c.missing)) << c.label;
}

// What wget -nv writes with --tries and --retry-on-http-error: a URL line for
// each try answered with a status retried, no error line after them, then
// the stored line of the try that passed; tries used up leave URL lines
// alone. A quota reached ends the log after the summary.
TEST(WgetLog, RetriesAndQuota) {
  const std::string log =
      "http://127.0.0.1:1/t/a:\n"
      "http://127.0.0.1:1/t/a:\n"
      "2027-01-03 13:53:52 URL:http://127.0.0.1:1/t/a [1247/1247] -> \"a\" [3]\n"
      "http://127.0.0.1:1/t/b:\n"
      "http://127.0.0.1:1/t/b:\n"
      "2027-01-03 13:54:05 URL:http://127.0.0.1:1/t/c [1334/1334] -> \"c\" [1]\n"
      "FINISHED --2027-01-03 13:54:05--\n"
      "Total wall clock time: 1.0s\n"
      "Downloaded: 2 files, 2.5K in 0s (270 MB/s)\n"
      "Download quota of 100 EXCEEDED!\n";
  // The reader does not merge tries: a comes out three times, with 0, 0 and then 200, so whoever
  // wants the outcome of a URL must look at its last entry. The second b gets 0 because the stored
  // line of c follows it.
  const ReadLog parsed = readWholeLog(log);
  const struct {
    const char* name;
    int status;
  } EXPECTED[] = {{"a", 0}, {"a", 0}, {"a", 200}, {"b", 0}, {"b", 0}, {"c", 200}};
  ASSERT_EQ(std::size(EXPECTED), parsed.tiles.size());
  for (size_t i = 0; i < parsed.tiles.size(); ++i) {
    EXPECT_EQ(EXPECTED[i].name, parsed.tiles[i].name) << i;
    EXPECT_EQ(EXPECTED[i].status, parsed.tiles[i].status) << i;
  }
  // The three lines behind the summary, the quota line among them, name no tile and so leave the
  // flag set.
  EXPECT_TRUE(parsed.finished);
}
