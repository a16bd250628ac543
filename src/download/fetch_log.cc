#include "download/fetch_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <unordered_set>

#include "tiles/tile_image.h"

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

bool regularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Reads the next line that reports a stored tile; false at the end of the log.
bool nextStoredTile(std::ifstream* log, StoredTile* tile) {
  std::string line;
  while (std::getline(*log, line)) {
    if (parseStoredLine(line, tile)) return true;
  }
  return false;
}

std::string percentDecoded(const std::string& text) {
  std::string result;
  for (size_t i = 0; i < text.size(); ++i) {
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

// The part of a URL after its host, "" when there is none.
std::string urlPath(const std::string& url) {
  size_t scheme = url.find("://");
  size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  return slash == std::string::npos ? "" : url.substr(slash);
}

// Reads the clock time "YYYY-MM-DD HH:MM:SS" at the start of text, in this
// machine's time zone, as the fetcher writes it.
bool parseLogTime(const char* text, size_t length, time_t* time) {
  static const char FORM[] = "dddd-dd-dd dd:dd:dd";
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
  clock.tm_isdst = -1;
  *time = mktime(&clock);
  return *time != static_cast<time_t>(-1);
}

// Whether directory/log.txt is the fetcher's log of the list, in the form read
// here: written at or after the list, and either empty (the fetcher was
// stopped before its first line, or every tile stalled) or holding a line of
// a kind it writes: a tile stored, a line led by its clock time, an HTTP
// error ("... ERROR 404: Not Found.", "ERROR: Redirection (301) without
// location."), the closing summary, an empty answer, a refused login, a
// connection that failed ("failed: Connection refused.") or one of its own
// complaints ("wget: unable to resolve host address ...").
// A missing, older or unfamiliar log tells nothing about which tiles are whole.
bool logSpeaksOfList(const std::string& directory, const struct stat& listStat) {
  std::string path = directory + "/log.txt";
  struct stat logStat;
  if (stat(path.c_str(), &logStat) != 0 || !S_ISREG(logStat.st_mode) ||
      !newerOrSame(logStat.st_mtim, listStat.st_mtim)) {
    return false;
  }
  if (logStat.st_size == 0) return true;
  std::ifstream log(path);
  std::string line;
  StoredTile tile;
  time_t time;
  while (std::getline(log, line)) {
    if (parseStoredLine(line, &tile) || parseLogTime(line.data(), line.size(), &time) ||
        line.find(" ERROR ") != std::string::npos || line.compare(0, 7, "ERROR: ") == 0 ||
        line.compare(0, 11, "FINISHED --") == 0 || line == "No data received." ||
        line == "Username/Password Authentication Failed." ||
        line.compare(0, 8, "failed: ") == 0 || line.compare(0, 6, "wget: ") == 0) {
      return true;
    }
  }
  return false;
}

// Whether name can only stand for a file of the directory itself. A list
// edited by hand may name "../x" or "a/b" (escaped as %2f); no such name is a
// tile the fetcher stored here, and none is ever removed.
bool plainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

// Reads the file at path, `size` bytes long when looked at, and tells what
// its bytes say. A file that changed meanwhile, or a large one no tile is,
// tells nothing.
ImageEnd imageEnd(const std::string& path, off_t size) {
  const off_t LIMIT = off_t{64} << 20;
  if (size <= 0 || size > LIMIT) return ImageEnd::unknown;
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return ImageEnd::unknown;
  std::string bytes(static_cast<size_t>(size), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t got = pread(fd, &bytes[done], bytes.size() - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  close(fd);
  return done == bytes.size() ? imageEndOf(bytes) : ImageEnd::unknown;
}

// Whether directory/log.txt was last changed when the fetcher wrote its last
// timed line, by the time that line gives, or, empty, just after the list
// was written. A copy, a restore or a touch gives the log a time of its own;
// then no file time of the folder can be trusted.
bool logKeepsItsOwnTime(const std::string& directory, const struct stat& listStat) {
  const off_t TAIL = 4096;  // far more than the closing summary
  int fd = open((directory + "/log.txt").c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  if (st.st_size == 0) {
    // The fetcher empties its log as it starts, just after the list was
    // written, and writes nothing when every tile was stored already.
    close(fd);
    return st.st_mtim.tv_sec <= listStat.st_mtim.tv_sec + 2;
  }
  const off_t from = st.st_size > TAIL ? st.st_size - TAIL : 0;
  std::string tail(static_cast<size_t>(st.st_size - from), '\0');
  ssize_t read = pread(fd, &tail[0], tail.size(), from);
  tail.resize(read < 0 ? 0 : static_cast<size_t>(read));
  close(fd);
  bool timed = false;
  time_t last = 0;
  for (size_t begin = 0; begin < tail.size();) {
    size_t end = tail.find('\n', begin);
    if (end == std::string::npos) end = tail.size();
    const char* line = tail.data() + begin;
    const size_t length = end - begin;
    time_t time;
    if (parseLogTime(line, length, &time) ||
        (length > 11 && memcmp(line, "FINISHED --", 11) == 0 &&
         parseLogTime(line + 11, length - 11, &time))) {
      timed = true;
      last = time;
    }
    begin = end + 1;
  }
  // The line is timed before it is written, within whole seconds.
  return timed && st.st_mtim.tv_sec >= last - 1 && st.st_mtim.tv_sec <= last + 2;
}

}  // namespace

bool newerOrSame(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
}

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
    if (!allDigits(received) || received != total) return false;
  }
  size_t nameBegin = sizesEnd + 6;
  size_t nameEnd = line.rfind("\" [");
  if (nameEnd == std::string::npos || nameEnd < nameBegin || line.back() != ']') return false;
  if (!allDigits(line.substr(nameEnd + 3, line.size() - nameEnd - 4))) return false;
  if (nameEnd == nameBegin) return false;
  tile->url = line.substr(url + 5, urlEnd - url - 5);
  tile->name = line.substr(nameBegin, nameEnd - nameBegin);
  return true;
}

bool sameTile(const StoredTile& tile, const std::string& listUrl) {
  if (tile.name == storedNameOfUrl(listUrl)) return true;
  std::string path = urlPath(listUrl);
  return !path.empty() && percentDecoded(urlPath(tile.url)) == percentDecoded(path);
}

std::string storedNameOfUrl(const std::string& url) {
  size_t slash = url.rfind('/');
  return percentDecoded(slash == std::string::npos ? url : url.substr(slash + 1));
}

void forEachUnreportedTile(const std::string& directory,
                           const std::function<void(const std::string& name)>& visit) {
  // A FIFO at either name would hold the walk until some writer came.
  const std::string listPath = directory + "/list.lst";
  const std::string logPath = directory + "/log.txt";
  if (!regularFile(listPath)) return;
  std::ifstream list(listPath);
  if (!list) return;
  std::ifstream log;
  if (regularFile(logPath)) log.open(logPath);
  StoredTile reported;
  bool haveReported = log.is_open() && log && nextStoredTile(&log, &reported);
  std::string url;
  while (std::getline(list, url)) {
    if (url.empty()) continue;
    if (haveReported && sameTile(reported, url)) {
      haveReported = nextStoredTile(&log, &reported);
    } else {
      visit(storedNameOfUrl(url));
    }
  }
}

std::vector<std::string> removeUnfinishedTiles(const std::string& directory) {
  std::vector<std::string> removed;
  struct stat listStat;
  if (stat((directory + "/list.lst").c_str(), &listStat) != 0 || !S_ISREG(listStat.st_mode))
    return removed;
  const bool logOfList = logSpeaksOfList(directory, listStat);
  // Stored tiles are judged by their own bytes as well, unless the log is
  // of the list and shows that the folder's times are still the fetcher's.
  // Without any log (the fetcher never ran, or the log was deleted) nothing
  // is judged: every tile would be read, for nothing that says one was cut.
  const bool readBytes = regularFile(directory + "/log.txt") &&
                         !(logOfList && logKeepsItsOwnTime(directory, listStat));
  if (!logOfList && !readBytes) return removed;
  // In list order: each name, and whether its own bytes say it was cut.
  std::vector<std::pair<std::string, bool>> candidates;
  std::unordered_set<std::string> cut;
  std::unordered_set<std::string> unfinished;
  forEachUnreportedTile(directory, [&](const std::string& name) {
    if (!plainFileName(name)) return;
    std::string path = directory + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    // Times say nothing once the folder has been copied, restored or
    // touched: a tile cut short may then look older than the list, and one
    // passed over as stored newer. Nor does a log in an unknown form say
    // which tiles are whole. An image's own end still tells.
    const ImageEnd end = readBytes ? imageEnd(path, st.st_size) : ImageEnd::unknown;
    if (end == ImageEnd::cut) {
      if (cut.insert(name).second) candidates.emplace_back(name, true);
      return;
    }
    if (!logOfList) return;
    // The fetcher gives a tile it stored whole the server's modification
    // time, which may be ahead of this clock; the change time it cannot set.
    // A tile stored before the list is older by at least one of the two.
    if (!newerOrSame(st.st_mtim, listStat.st_mtim) || !newerOrSame(st.st_ctim, listStat.st_mtim))
      return;
    // Not read yet when the times are trusted: only now, for a candidate.
    const ImageEnd judged = readBytes ? end : imageEnd(path, st.st_size);
    if (judged == ImageEnd::whole) return;
    if (unfinished.insert(name).second) candidates.emplace_back(name, false);
  });
  if (!unfinished.empty()) {
    // A zoom listed twice names each of its tiles twice; the fetcher stores
    // and reports a tile once and passes over the repeat, which the walk
    // above finds without a result. A name the log reports stored whole
    // anywhere is whole, unless its own bytes say it was cut.
    std::ifstream log(directory + "/log.txt");
    StoredTile tile;
    while (!unfinished.empty() && nextStoredTile(&log, &tile)) {
      unfinished.erase(tile.name);
      unfinished.erase(storedNameOfUrl(tile.url));
    }
  }
  for (const auto& [name, cutShort] : candidates) {
    if (!cutShort && unfinished.count(name) == 0) continue;
    if (unlink((directory + "/" + name).c_str()) == 0) removed.push_back(name);
  }
  return removed;
}

bool separateListTime(int fd) {
  struct stat before;
  if (fd < 0 || fstat(fd, &before) != 0) return false;
  // One millisecond at a time, for at most three seconds: enough for file
  // systems that keep whole seconds only.
  for (int attempt = 0; attempt < 3000; ++attempt) {
    if (futimens(fd, nullptr) != 0) return false;
    struct stat after;
    if (fstat(fd, &after) != 0) return false;
    if (!newerOrSame(before.st_mtim, after.st_mtim)) return true;
    struct timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
  }
  return false;
}
