// The fetcher's log grammar over any text, line by line: no line crashes a
// reader, and what each reader finds agrees with the line itself and with
// the other readers. Any violation or sanitizer report aborts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "download/wget_log.h"
#include "fuzz_util.h"

namespace {

// Puts one line, without its newline, through the single-line readers and compares their answers
// with the text and with each other. The checks work by rebuilding or finding the parsed parts in
// the line, so no expected values are needed.
void checkLine(const std::string& line) {
  StoredTile stored;
  const bool isStored = parseStoredLine(line, &stored);
  if (isStored) {
    require(!stored.name.empty(), "a stored line names its file");
    // The parsed URL must stand in the line between " URL:" and " [", so a reader that trimmed or
    // altered it would fail here.
    require(line.find(" URL:" + stored.url + " [") != std::string::npos,
            "the stored URL is the logged one");
    require(line.find("-> \"" + stored.name + "\" [") != std::string::npos,
            "the stored name is the quoted one");
    require(stored.url.find(' ') == std::string::npos, "a logged URL holds no blank");
    require(isFetcherLine(line) && namesTile(line),
            "a stored line is the fetcher's and names a tile");
  }
  StoredTile refused;
  if (parseRefusedLine(line, &refused)) {
    require(!isStored, "no line is both stored and refused");
    require(refused.url + ":" == line, "a refused line is its URL and a colon");
    require(refused.name == storedNameOfUrl(refused.url), "a refused name is the URL's");
    require(sameTile(refused, refused.url), "a refused tile is the one of its URL");
    require(namesTile(line), "a refused line names a tile");
  }
  // Starts at a value no parsed status may have, so that a write by a reader that returns false
  // shows, and the check further down can tell whether a status was read.
  int status = -1;
  if (parseErrorLine(line, &status)) {
    require(status >= 0 && status <= 999, "an HTTP status has three digits");
    require(isFetcherLine(line), "an error line is the fetcher's");
  } else {
    require(status == -1, "no status is written for another line");
  }
  time_t time = 0;
  // The check runs one way only: a line that parseTimedLine alone accepts is no violation.
  if (parseLogTime(line.data(), line.size(), &time)) {
    time_t again = 0;
    require(parseTimedLine(line.data(), line.size(), &again) && again == time,
            "a line led by its time is timed by that time");
  }
  if (isRefusedLoginLine(line)) require(isFetcherLine(line), "a refused login is the fetcher's");
  std::string reason;
  if (parseConnectionFailure(line, &reason)) {
    require(!reason.empty() && "failed: " + reason == line, "a failed connection says why");
    require(isFetcherLine(line) && !namesTile(line), "a failed connection names no tile");
  }
  // Passed over while status is still -1. Of the others, 403 must give some failure kind, while
  // 302 and 404 must give none.
  if (status >= 0)
    require((failureKindOfStatus(status) == FailureKind::none) ==
                (status < 400 || status > 599 || status == 404 || status == 410),
            "every error status but 404 and 410 is a failure");
  const std::string decoded = percentDecoded(line);
  require(decoded.size() <= line.size(), "decoding never lengthens");
  if (line.find('%') == std::string::npos) require(decoded == line, "no escape, no change");
  (void)storedNameOfUrl(line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  size_t begin = 0;
  // The comparison is <= so that the text after the last newline is a line too, even when empty:
  // "a\n" gives "a" and "", and empty input gives one empty line.
  while (begin <= text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    checkLine(text.substr(begin, end - begin));
    begin = end + 1;
  }
  // The reader names each stored line once and each refused URL line once,
  // in log order, and counts every other line.
  int64_t storedLines = 0, refusedLines = 0, lines = 0;
  begin = 0;
  WgetLogReader lineReader;
  std::vector<LoggedTile> fed;
  while (begin <= text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(begin, end - begin);
    StoredTile tile;
    // Each reader's bool adds 0 or 1. The tile is scratch space here; only the counts are kept.
    storedLines += parseStoredLine(line, &tile);
    refusedLines += parseRefusedLine(line, &tile);
    ++lines;
    // Tiles are taken after each line and again after endLog, so the totals below hold even if the
    // reader keeps one back for a while.
    lineReader.addLine(line);
    LoggedTile logged;
    while (lineReader.takeTile(&logged)) fed.push_back(logged);
    begin = end + 1;
  }
  lineReader.endLog();
  LoggedTile logged;
  while (lineReader.takeTile(&logged)) fed.push_back(logged);
  int64_t stored = 0;
  for (const LoggedTile& tile : fed) {
    stored += tile.status == 200;
    require(tile.status == 200 ? tile.length >= -1 : tile.length == -1,
            "only a stored tile has a length");
  }
  require(stored == storedLines, "each stored line is one stored tile");
  // Whatever was fed without status 200 must be a refused tile, so the two counts together account
  // for the whole of fed.
  require(static_cast<int64_t>(fed.size()) - stored == refusedLines,
          "each refused URL line is one refused tile");
  // Empty lines count as well: the text "\n" is two lines, neither stored nor refused, so
  // unnamedLines must give 2.
  require(lineReader.unnamedLines() == lines - storedLines - refusedLines,
          "every other line is counted");
  const std::string main = mainFailureReason(text, static_cast<int64_t>(size));
  require(main.find('\n') == std::string::npos, "the main reason is one line");
  require(main.empty() || text.find(main) != std::string::npos, "the main reason is logged");
  const std::string message = fetcherMessage(text, text);
  require(message.find('\n') == std::string::npos, "the fetcher's message is one line");
  return 0;
}
