#include "download/fetch_log.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>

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

bool newerOrSame(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
}

// Reads the next line that reports a stored tile; false at the end of the log.
bool nextStoredName(std::ifstream* log, std::string* name) {
  std::string line;
  while (std::getline(*log, line)) {
    if (parseStoredLine(line, name)) return true;
  }
  return false;
}

}  // namespace

bool parseStoredLine(const std::string& line, std::string* name) {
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
  *name = line.substr(nameBegin, nameEnd - nameBegin);
  return !name->empty();
}

std::string storedNameOfUrl(const std::string& url) {
  size_t slash = url.rfind('/');
  std::string segment = slash == std::string::npos ? url : url.substr(slash + 1);
  std::string name;
  for (size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] == '%' && i + 2 < segment.size() && hexDigit(segment[i + 1]) >= 0 &&
        hexDigit(segment[i + 2]) >= 0) {
      name += static_cast<char>(hexDigit(segment[i + 1]) * 16 + hexDigit(segment[i + 2]));
      i += 2;
    } else {
      name += segment[i];
    }
  }
  return name;
}

void forEachUnreportedTile(const std::string& directory,
                           const std::function<void(const std::string& name)>& visit) {
  std::ifstream list(directory + "/list.lst");
  if (!list) return;
  std::ifstream log(directory + "/log.txt");
  std::string reported;
  bool haveReported = log && nextStoredName(&log, &reported);
  std::string url;
  while (std::getline(list, url)) {
    if (url.empty()) continue;
    std::string name = storedNameOfUrl(url);
    if (haveReported && name == reported) {
      haveReported = nextStoredName(&log, &reported);
    } else {
      visit(name);
    }
  }
}

std::vector<std::string> removeUnfinishedTiles(const std::string& directory) {
  std::vector<std::string> removed;
  struct stat listStat;
  if (stat((directory + "/list.lst").c_str(), &listStat) != 0) return removed;
  forEachUnreportedTile(directory, [&](const std::string& name) {
    std::string path = directory + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (!newerOrSame(st.st_mtim, listStat.st_mtim)) return;  // stored before the list
    if (unlink(path.c_str()) == 0) removed.push_back(name);
  });
  return removed;
}

bool separateListTime(std::FILE* list) {
  int fd = fileno(list);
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
