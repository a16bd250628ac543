// The grammar of the fetcher's log, wget -nv with LC_ALL=C, and the one
// reader of it. Pure: works on lines, names and streams given, opens no file.
//
// One line per tile stored whole:
//   2026-12-22 04:01:16 URL:http://host/t/16_800000_100000 [225/225] -> "16_800000_100000" [1]
// ("[225]" alone when the server announced no length). A refused tile gives
// its URL followed by ":" on a line of its own and then an "ERROR 404: ..."
// line. Tiles skipped because they are stored already, connections dropped
// or refused ("failed: Connection refused.") and transfers given up part-way
// get no line naming the tile at all.
#ifndef DOWNLOAD_WGET_LOG_H_
#define DOWNLOAD_WGET_LOG_H_

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <istream>
#include <string>

// A tile the log names: stored whole, or refused.
struct StoredTile {
  std::string url;   // as logged: percent-escaped
  std::string name;  // the stored file name
  // Stored lines only: the length the server announced and the tile was
  // checked against ("[225/225]"); -1 when none was announced ("[225]").
  int64_t length = -1;
};

// Reads one log line reporting a tile stored whole. Returns false, leaving
// *tile untouched, for every other line and for a line whose byte counts differ.
bool parseStoredLine(const std::string& line, StoredTile* tile);

// Reads the URL line wget writes before an "ERROR" line: the URL and a colon.
// Returns false, leaving *tile untouched, for every other line.
bool parseRefusedLine(const std::string& line, StoredTile* tile);

// Reads the HTTP status of an error line ("2026-12-22 04:01:16 ERROR 404:
// Not Found."). Returns false, leaving *status untouched, for every other line.
bool parseErrorLine(const std::string& line, int* status);

// Whether the line is the one wget ends its log with when it stopped at its
// download quota (-Q): "Download quota of 1.0M EXCEEDED!".
bool isQuotaLine(const std::string& line);

// Whether the line is the refused login of a server asking for one.
bool isRefusedLoginLine(const std::string& line);

// Whether the line is of a kind the fetcher writes: a tile stored, a line led
// by its clock time, an HTTP error ("... ERROR 404: Not Found.", "ERROR:
// Redirection (301) without location."), the closing summary, an empty
// answer, a refused login, a connection that failed ("failed: Connection
// refused.") or one of its own complaints ("wget: unable to resolve host ...").
bool isFetcherLine(const std::string& line);

// Reads the clock time "YYYY-MM-DD HH:MM:SS" at the start of text, in this
// machine's time zone, as the fetcher writes it. Returns false, leaving *time
// untouched, when text does not start with one.
bool parseLogTime(const char* text, size_t length, time_t* time);
// The same for a whole line, whose time may also follow the "FINISHED --"
// of the closing summary.
bool parseTimedLine(const char* text, size_t length, time_t* time);

// Whether a logged tile is the one of a list URL: the same stored name, or
// the same path once percent escapes are decoded on both sides.
bool sameTile(const StoredTile& tile, const std::string& listUrl);

// The name the fetcher stores a URL under: the last segment of its path,
// percent escapes decoded.
std::string storedNameOfUrl(const std::string& url);

// text with every "%" and two hex digits replaced by the byte they stand for;
// a "%" not followed by two hex digits stays.
std::string percentDecoded(const std::string& text);

// Whether the line names a tile: a stored line or a refused-URL line.
bool namesTile(const std::string& line);

// One URL the log names, as the reader gives it.
struct LoggedTile {
  std::string url;   // as logged: percent-escaped
  std::string name;  // the stored file name
  // 200 when stored whole; for a refused URL the HTTP status of the error
  // line after it, or 0 when the line after it gives none.
  int status = 0;
  // Stored whole: the length announced, which the tile was checked against;
  // -1 when none was announced (and for a refused URL).
  int64_t length = -1;
};

// Reads the fetcher's log, each URL it names in log order: from a stream
// (next), or from lines handed over as they come (addLine, takeTile). A
// refused URL is told once the line after it has come, its error line or
// any other, or once the log has ended.
class WgetLogReader {
 public:
  // Takes one line of the log, without its line end.
  void addLine(const std::string& line);
  // The log has ended: a refused URL still waiting for the line after it
  // is ready now, with status 0.
  void endLog();
  // The next URL of the lines taken; false when none is ready.
  bool takeTile(LoggedTile* tile);
  // The next URL the stream names, reading lines as needed; false at the
  // stream's end.
  bool next(std::istream& log, LoggedTile* tile);

  // Whether the fetcher's closing summary came after the last URL named so far.
  bool finished() const { return finished_; }
  // Lines taken so far that name no tile (neither a stored line nor a
  // refused URL): errors, dropped connections, the summary.
  int64_t unnamedLines() const { return unnamed_; }

 private:
  std::deque<LoggedTile> ready_;
  LoggedTile refused_;
  bool haveRefused_ = false;  // refused_ waits for the line after it
  bool finished_ = false;
  int64_t unnamed_ = 0;
};

// What kept one tile from being stored, as the job status tells failures apart.
enum class FailureKind : uint8_t {
  none,             // nothing said, or not failed
  connection,       // the connection was refused or timed out, or the host unknown
  forbidden,        // HTTP 403
  tooManyRequests,  // HTTP 429
  serverError,      // HTTP 500 to 599
  otherHttp,        // another HTTP error but 404 and 410 (the server has no such tile)
  cut,              // the transfer was cut or dropped part-way
};
const int FAILURE_KIND_COUNT = 7;

// The kind of failure an HTTP error status gives; none for 404 and 410 and
// for a status that is no error.
FailureKind failureKindOfStatus(int status);

// Reads a line the fetcher writes for a URL whose server it could not reach
// (wget names no URL in it): "failed: Connection refused.", "failed:
// Connection timed out.", "failed: No route to host.". Returns false, leaving
// *reason untouched, for every other line (also one that names a tile);
// else the text after "failed: ".
bool parseConnectionFailure(const std::string& line, std::string* reason);

// The reason that most of the log's failure lines give, as wget logged it:
// "Connection refused.", "ERROR 500: Internal Server Error.", "No data
// received.", "unable to resolve host address 'h'". Failure lines are
// connection failures, HTTP errors but 404 and 410, dropped answers and
// wget's own complaints. A reason counts when it has more than half of
// those lines and more than half of the `missing` tiles (a tile cut
// part-way has no line); "" when none does.
std::string mainFailureReason(const std::string& logText, int64_t missing);

// Why the fetcher refused to run or stopped, in its own words: the first
// non-empty line of its standard error, or, when that is empty, the last
// line of its log that is not about a single tile (a stored or refused line,
// one led by the clock time) nor of its closing summary. A last log line
// without its line end was cut (on a full disk, say) and is not taken. A
// leading "wget: " or "ERROR: " is dropped. "" when there is none.
std::string fetcherMessage(const std::string& errorOutput, const std::string& logText);

#endif  // DOWNLOAD_WGET_LOG_H_
