/*
 * Turns the text wget -nv logs into tiles, HTTP statuses and failure reasons. Small parsers each
 * match one shape of line and write their output only once the whole shape has matched, so several
 * can be tried in turn on the same line. WgetLogReader builds on them: it holds a refused URL back
 * until the next line or the end of the log, then queues it, which keeps the tiles in log order.
 * mainFailureReason and fetcherMessage take whole texts instead and walk them line by line,
 * leaving out an unterminated last log line.
 */
#include "download/wget_log.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace {

bool allDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool startsWith(const std::string& text, const char* start) {
  return text.compare(0, std::strlen(start), start) == 0;
}

// The value of a run of decimal digits; one too large for int64 is taken
// as the largest, which no stored file has.
int64_t decimalLength(const std::string& digits) {
  int64_t value = 0;
  for (char c : digits) {
    const int digit = c - '0';
    // Tested before multiplying, as signed overflow is undefined. With value at 922337203685477580
    // a digit 7 still passes and gives INT64_MAX exactly; a digit 8 lowers the bound to
    // 922337203685477579 and is capped.
    if (value > (INT64_MAX - digit) / 10) return INT64_MAX;
    value = value * 10 + digit;
  }
  return value;
}

// The part of a URL after its host, "" when there is none.
std::string urlPath(const std::string& url) {
  size_t scheme = url.find("://");
  size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  return slash == std::string::npos ? "" : url.substr(slash);
}

}  // namespace

bool parseStoredLine(const std::string& line, StoredTile* tile) {
  size_t url = line.find(" URL:");
  if (url == std::string::npos) return false;
  size_t urlEnd = line.find(' ', url + 5);  // the logged URL is escaped: no blanks
  if (urlEnd == std::string::npos || line.compare(urlEnd, 2, " [") != 0) return false;
  size_t sizesEnd = line.find("] -> \"", urlEnd);
  if (sizesEnd == std::string::npos) return false;
  // "[received/total]", or "[received]" when the length was not announced.
  std::string sizes = line.substr(urlEnd + 2, sizesEnd - urlEnd - 2);
  size_t slash = sizes.find('/');
  if (slash == std::string::npos) {
    if (!allDigits(sizes)) return false;
  } else {
    std::string received = sizes.substr(0, slash);
    std::string total = sizes.substr(slash + 1);
    // Compared as text, so counts of any size need no conversion here; "[100/225]" is turned away.
    if (!allDigits(received) || received != total) return false;
  }
  const std::string length = slash == std::string::npos ? std::string() : sizes.substr(slash + 1);
  size_t nameBegin = sizesEnd + 6;
  // Sought from the right because the name is not escaped and may hold a quote itself, as in "v=a
  // b"c&x=1". When only the opening quote is followed by " [", nameEnd lands before nameBegin.
  size_t nameEnd = line.rfind("\" [");
  if (nameEnd == std::string::npos || nameEnd < nameBegin || line.back() != ']') return false;
  // The three characters of the mark and the closing "]" frame the count, hence + 3 and - 4; empty
  // brackets leave "", which allDigits refuses.
  if (!allDigits(line.substr(nameEnd + 3, line.size() - nameEnd - 4))) return false;
  if (nameEnd == nameBegin) return false;
  tile->url = line.substr(url + 5, urlEnd - url - 5);
  tile->name = line.substr(nameBegin, nameEnd - nameBegin);
  tile->length = length.empty() ? -1 : decimalLength(length);
  return true;
}

bool parseRefusedLine(const std::string& line, StoredTile* tile) {
  if (line.size() < 2 || line.back() != ':') return false;
  if (!startsWith(line, "http://") && !startsWith(line, "https://")) return false;
  if (line.find(' ') != std::string::npos) return false;  // logged URLs are escaped
  tile->url = line.substr(0, line.size() - 1);
  tile->name = storedNameOfUrl(tile->url);
  tile->length = -1;
  return true;
}

bool parseErrorLine(const std::string& line, int* status) {
  time_t time;
  if (!parseLogTime(line.data(), line.size(), &time)) return false;
  // "YYYY-MM-DD HH:MM:SS ERROR NNN: reason"
  const size_t at = 19;
  // parseLogTime has proved 19 characters, without which compare() would throw. The status sits at
  // 26 to 28 and its colon at 29, so 30 are needed.
  if (line.compare(at, 7, " ERROR ") != 0 || line.size() < at + 11) return false;
  const std::string digits = line.substr(at + 7, 3);
  if (!allDigits(digits) || line[at + 10] != ':') return false;
  // An answer below 300 is no error; 200 would read as a tile stored whole.
  const int value = std::stoi(digits);
  if (value < 300) return false;
  *status = value;
  return true;
}

bool isQuotaLine(const std::string& line) {
  const std::string END = " EXCEEDED!";
  // The size test keeps the two fixed parts from sharing a blank: "Download quota of EXCEEDED!"
  // has 27 characters, one short of 18 + 10.
  return startsWith(line, "Download quota of ") && line.size() >= 18 + END.size() &&
         line.compare(line.size() - END.size(), END.size(), END) == 0;
}

bool isRefusedLoginLine(const std::string& line) {
  return line == "Username/Password Authentication Failed.";
}

bool isFetcherLine(const std::string& line) {
  StoredTile tile;
  time_t time;
  return parseStoredLine(line, &tile) || parseLogTime(line.data(), line.size(), &time) ||
         line.find(" ERROR ") != std::string::npos || startsWith(line, "ERROR: ") ||
         startsWith(line, "FINISHED --") || line == "No data received." ||
         isRefusedLoginLine(line) || startsWith(line, "failed: ") || startsWith(line, "wget: ");
}

bool parseLogTime(const char* text, size_t length, time_t* time) {
  static const char FORM[] = "dddd-dd-dd dd:dd:dd";
  // sizeof counts the closing zero, so exactly 19 characters are required and read; text itself
  // needs no terminator.
  if (length < sizeof FORM - 1) return false;
  for (size_t i = 0; i + 1 < sizeof FORM; ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    if (FORM[i] == 'd' ? !digit : text[i] != FORM[i]) return false;
  }
  auto number = [&](size_t at, size_t digits) {
    int value = 0;
    for (size_t i = at; i < at + digits; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  struct tm clock = {};
  clock.tm_year = number(0, 4) - 1900;
  clock.tm_mon = number(5, 2) - 1;
  clock.tm_mday = number(8, 2);
  clock.tm_hour = number(11, 2);
  clock.tm_min = number(14, 2);
  clock.tm_sec = number(17, 2);
  // Lets mktime find out whether daylight saving time applied at that moment.
  clock.tm_isdst = -1;
  const time_t result = mktime(&clock);
  if (result == static_cast<time_t>(-1)) return false;
  *time = result;
  return true;
}

bool parseTimedLine(const char* text, size_t length, time_t* time) {
  return parseLogTime(text, length, time) ||
         (length > 11 && std::memcmp(text, "FINISHED --", 11) == 0 &&
          parseLogTime(text + 11, length - 11, time));
}

bool sameTile(const StoredTile& tile, const std::string& listUrl) {
  if (tile.name == storedNameOfUrl(listUrl)) return true;
  std::string path = urlPath(listUrl);
  return !path.empty() && percentDecoded(urlPath(tile.url)) == percentDecoded(path);
}

std::string storedNameOfUrl(const std::string& url) {
  // Cut before decoding, so an escaped slash stays part of the name: "v=%41%2f&x=1" gives
  // "v=A/&x=1".
  size_t slash = url.rfind('/');
  return percentDecoded(slash == std::string::npos ? url : url.substr(slash + 1));
}

std::string percentDecoded(const std::string& text) {
  std::string result;
  for (size_t i = 0; i < text.size(); ++i) {
    // One pass only, so a decoded "%" starts no new escape: "%2541" gives "%41". The i + 2 test
    // keeps both digit reads inside the text and leaves a final "%4" as it is.
    if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 &&
        hexDigit(text[i + 2]) >= 0) {
      result += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
      i += 2;
    } else {
      result += text[i];
    }
  }
  return result;
}

bool namesTile(const std::string& line) {
  StoredTile tile;
  return parseStoredLine(line, &tile) || parseRefusedLine(line, &tile);
}

FailureKind failureKindOfStatus(int status) {
  if (status < 400 || status > 599 || status == 404 || status == 410) return FailureKind::none;
  if (status == 403) return FailureKind::forbidden;
  if (status == 429) return FailureKind::tooManyRequests;
  if (status >= 500) return FailureKind::serverError;
  return FailureKind::otherHttp;
}

bool parseConnectionFailure(const std::string& line, std::string* reason) {
  // A bare "failed: " is 8 characters long and gives no reason. namesTile is asked because
  // parseStoredLine ignores what stands before " URL:", so a stored line run on behind "failed: "
  // still counts as a tile.
  if (!startsWith(line, "failed: ") || line.size() == 8 || namesTile(line)) return false;
  *reason = line.substr(8);
  return true;
}

std::string mainFailureReason(const std::string& logText, int64_t missing) {
  std::map<std::string, int64_t> counts;
  int64_t total = 0;
  size_t begin = 0;
  while (begin < logText.size()) {
    size_t end = logText.find('\n', begin);
    if (end == std::string::npos) break;  // a line cut off is no reason
    const std::string line = logText.substr(begin, end - begin);
    // Moved on before the line is judged, or each continue below would read the same line again
    // without end.
    begin = end + 1;
    std::string reason;
    int status = 0;
    if (parseConnectionFailure(line, &reason)) {
      // "Connection refused." as wget says it
    } else if (parseErrorLine(line, &status)) {
      if (failureKindOfStatus(status) == FailureKind::none) continue;
      reason = line.substr(20);  // after the clock time: "ERROR 500: ..."
    } else if (line == "No data received." || startsWith(line, "wget: ")) {
      reason = startsWith(line, "wget: ") ? line.substr(6) : line;
    } else {
      continue;
    }
    ++counts[reason];
    ++total;
  }
  // Only one reason can hold more than half of total, so the map's order does not matter. Two 500s
  // and one 403 with 3 missing pass, as 2 * 2 > 3; a lone refusal with 3 missing gives 2 against 3
  // and fails.
  for (const auto& entry : counts)
    if (entry.second * 2 > std::max(total, missing)) return entry.first;
  return "";
}

std::string fetcherMessage(const std::string& errorOutput, const std::string& logText) {
  auto plain = [](std::string line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (startsWith(line, "wget: ")) line.erase(0, 6);
    if (startsWith(line, "ERROR: ")) line.erase(0, 7);
    return line;
  };
  size_t begin = 0;
  while (begin < errorOutput.size()) {
    size_t end = errorOutput.find('\n', begin);
    // An unterminated line is accepted here, unlike in the log below.
    if (end == std::string::npos) end = errorOutput.size();
    std::string line = plain(errorOutput.substr(begin, end - begin));
    if (!line.empty()) return line;
    begin = end + 1;
  }
  std::string found;
  begin = 0;
  while (begin < logText.size()) {
    size_t end = logText.find('\n', begin);
    if (end == std::string::npos) break;  // cut off in the middle: not the whole reason
    const std::string line = logText.substr(begin, end - begin);
    time_t time;
    if (!line.empty() && !namesTile(line) && !parseTimedLine(line.data(), line.size(), &time) &&
        !startsWith(line, "Total wall clock time:") && !startsWith(line, "Downloaded: ")) {
      found = plain(line);
    }
    begin = end + 1;
  }
  return found;
}

// The waiting refused URL is queued first, so log order holds when this line is a stored tile; one
// call can make two tiles ready. The line is then judged for itself, so an error line that
// supplied a status still counts as unnamed.
void WgetLogReader::addLine(const std::string& line) {
  if (haveRefused_) {
    int status = 0;
    (void)parseErrorLine(line, &status);  // 0 for any other line
    refused_.status = status;
    ready_.push_back(refused_);
    haveRefused_ = false;
  }
  StoredTile tile;
  if (parseStoredLine(line, &tile)) {
    ready_.push_back(LoggedTile{tile.url, tile.name, 200, tile.length});
    finished_ = false;
  } else if (parseRefusedLine(line, &tile)) {
    refused_ = LoggedTile{tile.url, tile.name, 0, -1};
    haveRefused_ = true;
    finished_ = false;
  } else {
    ++unnamed_;
    // A tile named later clears this again, as when another run's lines follow in the same log.
    if (startsWith(line, "FINISHED --")) finished_ = true;
  }
}

void WgetLogReader::endLog() {
  if (!haveRefused_) return;
  ready_.push_back(refused_);
  haveRefused_ = false;
}

bool WgetLogReader::takeTile(LoggedTile* tile) {
  if (ready_.empty()) return false;
  *tile = std::move(ready_.front());
  ready_.pop_front();
  return true;
}

// Queued tiles go out before more is read. At the stream's end endLog() may free one last refused
// URL, so the queue is asked once more.
bool WgetLogReader::next(std::istream& log, LoggedTile* tile) {
  std::string line;
  while (!takeTile(tile)) {
    if (!std::getline(log, line)) {
      endLog();
      return takeTile(tile);
    }
    addLine(line);
  }
  return true;
}
