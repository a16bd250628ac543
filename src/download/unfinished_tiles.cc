#include "download/unfinished_tiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <memory>
#include <unordered_set>

#include "base/file_io.h"
#include "download/wget_log.h"
#include "job/job_settings.h"
#include "tiles/tile_image.h"

namespace {

// List URLs past the last one the log names, beyond the bound its other
// lines give, that are still looked at after an interruption.
const int64_t REACH_MARGIN = 64;

// Reads the next URL the log reports stored whole; false at its end.
bool nextStoredTile(std::istream* log, WgetLogReader* reader, LoggedTile* tile) {
  while (reader->next(*log, tile)) {
    if (tile->status == 200) return true;
  }
  return false;
}

// Reads the next URL the log reports refused that names another tile than
// `last` (a retry names the same); false at the end of the log.
bool nextRefusedTile(std::istream* log, WgetLogReader* reader, LoggedTile* tile,
                     const std::string& last) {
  while (reader->next(*log, tile)) {
    if (tile->status != 200 && tile->name != last) return true;
  }
  return false;
}

// Whether a logged tile is the one of a list URL (see sameTile).
bool sameLoggedTile(const LoggedTile& tile, const std::string& listUrl) {
  return sameTile(StoredTile{tile.url, tile.name, tile.length}, listUrl);
}

// Opens the list or log at path when a regular file stands at the name
// itself: a link there is not followed out of the folder, nor a FIFO waited
// on. Otherwise `in` stays closed, which reads as an empty file.
void openText(const std::string& path, std::ifstream* in) {
  if (isRegularFile(path, nullptr, Links::refuse)) in->open(path);
}

// Whether the file at path is the tile a log line reports stored whole with
// `length` (-1: none announced): a regular file of that length.
bool storedWhole(const std::string& path, int64_t length) {
  struct stat st;
  if (!isRegularFile(path, &st, Links::refuse)) return false;
  return length < 0 || static_cast<int64_t>(st.st_size) == length;
}

// Whether the log of `files` is the fetcher's log of its list, in the form read
// here: written at or after the list, and either empty (the fetcher was
// stopped before its first line, or every tile stalled) or holding a line of
// a kind it writes (isFetcherLine). A missing, older or unfamiliar log tells
// nothing about which tiles are whole.
bool logSpeaksOfList(const std::string& directory, const FetcherFiles& files,
                     const struct stat& listStat) {
  std::string path = directory + "/" + files.logName;
  struct stat logStat;
  if (!isRegularFile(path, &logStat, Links::refuse) ||
      !newerOrSame(logStat.st_mtim, listStat.st_mtim)) {
    return false;
  }
  if (logStat.st_size == 0) return true;
  std::ifstream log(path);
  std::string line;
  while (std::getline(log, line)) {
    if (isFetcherLine(line)) return true;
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
  int fd = openRegularFile(path, Links::refuse, nullptr, nullptr);
  if (fd < 0) return ImageEnd::unknown;
  std::string bytes;
  const bool read = readRange(fd, 0, size, &bytes, nullptr);
  close(fd);
  return read && bytes.size() == static_cast<size_t>(size) ? imageEndOf(bytes) : ImageEnd::unknown;
}

// Whether the log of `files` was last changed when the fetcher wrote its last
// timed line, by the time that line gives, or, empty, just after the list
// was written. A copy, a restore or a touch gives the log a time of its own;
// then no file time of the folder can be trusted.
bool logKeepsItsOwnTime(const std::string& directory, const FetcherFiles& files,
                        const struct stat& listStat) {
  const off_t TAIL = 4096;  // far more than the closing summary
  struct stat st;
  int fd = openRegularFile(directory + "/" + files.logName, Links::refuse, &st, nullptr);
  if (fd < 0) return false;
  if (st.st_size == 0) {
    // The fetcher empties its log as it starts, just after the list was
    // written, and writes nothing when every tile was stored already.
    close(fd);
    return st.st_mtim.tv_sec <= listStat.st_mtim.tv_sec + 2;
  }
  const off_t from = st.st_size > TAIL ? st.st_size - TAIL : 0;
  std::string tail;
  // A failed read leaves the bytes read before it, which are used as they are.
  (void)readRange(fd, from, st.st_size - from, &tail, nullptr);
  close(fd);
  bool timed = false;
  time_t last = 0;
  for (size_t begin = 0; begin < tail.size();) {
    size_t end = tail.find('\n', begin);
    if (end == std::string::npos) end = tail.size();
    time_t time;
    if (parseTimedLine(tail.data() + begin, end - begin, &time)) {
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

FolderTrust folderTrust(const std::string& directory, const FetcherFiles& files,
                        const struct stat& listStat) {
  // Without any log nothing is judged: every tile would be read, for nothing
  // that says one was cut.
  if (!isRegularFile(directory + "/" + files.logName, nullptr, Links::refuse)) {
    return FolderTrust::nothing;
  }
  if (!logSpeaksOfList(directory, files, listStat)) return FolderTrust::bytesOnly;
  return logKeepsItsOwnTime(directory, files, listStat) ? FolderTrust::logAndTimes
                                                        : FolderTrust::logAndBytes;
}

void walkListedTiles(const std::string& directory, const FetcherFiles& files, bool reachedOnly,
                     const std::function<void(const ListedTile& tile)>& visit) {
  // A FIFO at either name would hold the walk until some writer came.
  const std::string listPath = directory + "/" + files.listName;
  const std::string logPath = directory + "/" + files.logName;
  if (!isRegularFile(listPath, nullptr, Links::refuse)) return;
  std::ifstream list(listPath);
  if (!list) return;
  std::ifstream log;
  std::ifstream refusals;
  if (isRegularFile(logPath, nullptr, Links::refuse)) {
    log.open(logPath);
    refusals.open(logPath);
  }
  // Every URL the fetcher tried and did not store leaves at least one line
  // that names no tile, unless its file is there (a transfer given up
  // part-way); so past the last URL the log names, no more URLs without a
  // file than such lines, and the one it was fetching, can have been tried.
  // A log ending with the closing summary is of a fetcher that tried every URL.
  int64_t missingAllowed = -1;  // -1: no bound
  if (reachedOnly && log.is_open()) {
    std::ifstream whole(logPath);
    WgetLogReader reader;
    LoggedTile tile;
    while (reader.next(whole, &tile)) {
    }
    if (!reader.finished()) missingAllowed = reader.unnamedLines() + REACH_MARGIN;
  }
  WgetLogReader storedReader;
  LoggedTile reported;
  bool haveReported = log.is_open() && log && nextStoredTile(&log, &storedReader, &reported);
  WgetLogReader refusedReader;
  LoggedTile refused;
  std::string lastRefused;
  bool haveRefused =
      refusals.is_open() && refusals && nextRefusedTile(&refusals, &refusedReader, &refused, "");
  int64_t missing = 0;
  std::string url;
  while (std::getline(list, url)) {
    if (url.empty()) continue;
    if (haveRefused && sameLoggedTile(refused, url)) {
      lastRefused = refused.name;
      haveRefused = nextRefusedTile(&refusals, &refusedReader, &refused, lastRefused);
    }
    if (haveReported && sameLoggedTile(reported, url)) {
      const int64_t length = reported.length;
      haveReported = nextStoredTile(&log, &storedReader, &reported);
      visit(ListedTile{url, storedNameOfUrl(url),
                       length >= 0 ? LogReport::stored : LogReport::storedWithoutLength, length});
      continue;
    }
    const std::string name = storedNameOfUrl(url);
    if (missingAllowed >= 0 && !haveReported && !haveRefused) {
      struct stat st;
      if (lstat((directory + "/" + name).c_str(), &st) != 0 && ++missing > missingAllowed) return;
    }
    visit(ListedTile{url, name, LogReport::none, -1});
  }
}

std::vector<std::string> unfinishedTiles(const std::string& directory,
                                         const std::vector<FetcherFiles>& fetchers,
                                         const FileLook& look) {
  std::vector<std::string> names;
  // In list order, fetcher by fetcher: each name, and whether its own bytes
  // say it was cut.
  std::vector<std::pair<std::string, bool>> candidates;
  std::unordered_set<std::string> cut;
  std::unordered_set<std::string> unfinished;
  // Most listed names of a large folder have no file yet; one read of the
  // folder spares a look at each of them, unless the caller has looked. It
  // is read once a list is to be walked: a folder without one is not read.
  std::unique_ptr<FolderNames> present;
  for (const FetcherFiles& files : fetchers) {
    struct stat listStat;
    if (!isRegularFile(directory + "/" + files.listName, &listStat, Links::refuse)) continue;
    const FolderTrust trust = folderTrust(directory, files, listStat);
    if (trust == FolderTrust::nothing) continue;
    if (!present) present = std::make_unique<FolderNames>(look ? std::string() : directory);
    const bool logOfList = trust != FolderTrust::bytesOnly;
    // Stored tiles are judged by their own bytes as well, unless the log is
    // of the list and shows that the folder's times are still the fetcher's.
    const bool readBytes = trust != FolderTrust::logAndTimes;
    auto judge = [&](const ListedTile& tile) {
      const std::string& name = tile.name;
      const LogReport report = tile.report;
      const int64_t length = tile.length;
      if (!plainFileName(name) || !present->mayHold(name)) return;
      std::string path = directory + "/" + name;
      struct stat st;
      const int known = look ? look(name, &st) : -1;
      if (known == 0 || (known < 0 && !isRegularFile(path, &st, Links::refuse))) return;
      if (report == LogReport::stored) {
        // Stored whole with this length; a file of another length is no
        // longer what the fetcher stored (a copy cut short, say), whatever
        // another log reports.
        if (static_cast<int64_t>(st.st_size) != length && cut.insert(name).second)
          candidates.emplace_back(name, true);
        return;
      }
      if (report == LogReport::storedWithoutLength) {
        // Stored without a length announced, the fetcher took whatever came
        // before the connection closed as the whole tile: only its own bytes
        // tell, whatever the times. A format not walked here is kept.
        if (imageEnd(path, st.st_size) == ImageEnd::cut && cut.insert(name).second)
          candidates.emplace_back(name, true);
        return;
      }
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
      // Cut by its own bytes, it goes whatever another log reports: two
      // fetchers at once may both write a tile listed twice.
      if (judged == ImageEnd::cut) {
        if (cut.insert(name).second) candidates.emplace_back(name, true);
        return;
      }
      if (unfinished.insert(name).second) candidates.emplace_back(name, false);
    };
    walkListedTiles(directory, files, true, judge);
  }
  // A zoom listed twice names each of its tiles twice, in one list or in two
  // fetchers' lists; the fetcher that stores a tile reports it once, and the
  // repeat is passed over as stored, which the walk above finds without a
  // result. A name any log reports stored whole is whole, unless its own
  // bytes say it was cut or its length is not the one logged.
  for (const FetcherFiles& files : fetchers) {
    if (unfinished.empty()) break;
    std::ifstream log;
    openText(directory + "/" + files.logName, &log);
    WgetLogReader reader;
    LoggedTile tile;
    while (!unfinished.empty() && nextStoredTile(&log, &reader, &tile)) {
      for (const std::string& name : {tile.name, storedNameOfUrl(tile.url)}) {
        if (unfinished.count(name) != 0 && storedWhole(directory + "/" + name, tile.length))
          unfinished.erase(name);
      }
    }
  }
  for (const auto& [name, cutShort] : candidates) {
    if (!cutShort && unfinished.count(name) == 0) continue;
    names.push_back(name);
  }
  return names;
}

std::vector<RejectedTile> nonImageTiles(const std::string& directory,
                                        const std::vector<FetcherFiles>& fetchers) {
  std::vector<RejectedTile> rejected;
  std::unordered_set<std::string> seen;
  for (const FetcherFiles& files : fetchers) {
    struct stat listStat;
    if (!isRegularFile(directory + "/" + files.listName, &listStat, Links::refuse)) continue;
    // With times that tell, the tiles this run stored are those its log
    // reports; otherwise every stored tile of the list is looked at.
    const bool everyTile = folderTrust(directory, files, listStat) != FolderTrust::logAndTimes;
    walkListedTiles(directory, files, false, [&](const ListedTile& tile) {
      if (!everyTile && tile.report == LogReport::none) return;
      if (!plainFileName(tile.name) || tile.name == REJECTED_FOLDER || tile.name == REJECTED_LIST ||
          !seen.insert(tile.name).second)
        return;
      struct stat st;
      int fd = openRegularFile(directory + "/" + tile.name, Links::refuse, &st, nullptr);
      if (fd < 0) return;
      std::string head;
      const bool read = st.st_size > 0 &&
                        readRange(fd, 0, static_cast<int64_t>(REJECTED_HEAD_BYTES), &head, nullptr);
      close(fd);
      // An empty file stands for a tile that does not exist; a file that
      // cannot be read is left as it is.
      if (!read || isTileImage(head)) return;
      rejected.push_back(RejectedTile{tile.url, tile.name, static_cast<int64_t>(st.st_size), head});
    });
  }
  return rejected;
}

std::string rejectedLine(const RejectedTile& tile) {
  static const char HEX[] = "0123456789abcdef";
  std::string shown;
  for (char c : tile.head.substr(0, REJECTED_HEAD_BYTES)) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      shown += "\\x";
      shown += HEX[byte >> 4];
      shown += HEX[byte & 15];
    } else if (c == '\\') {
      shown += "\\\\";
    } else {
      shown += c;
    }
  }
  return tile.url + " " + std::to_string(tile.sizeBytes) + " " + shown + "\n";
}

namespace {

// Keeps the `keep` files of the folder set aside last (the newest
// modification times, which the setting aside gives them, then names),
// removing the others.
void keepNewestBodies(const std::string& folder, size_t keep) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  std::vector<std::pair<struct timespec, std::string>> bodies;
  while (struct dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    struct stat st;
    if (name == "." || name == ".." ||
        fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
      continue;
    bodies.emplace_back(st.st_mtim, name);
  }
  closedir(dir);
  if (bodies.size() <= keep) return;
  std::sort(bodies.begin(), bodies.end(), [](const auto& a, const auto& b) {
    if (a.first.tv_sec != b.first.tv_sec) return a.first.tv_sec > b.first.tv_sec;
    if (a.first.tv_nsec != b.first.tv_nsec) return a.first.tv_nsec > b.first.tv_nsec;
    return a.second < b.second;
  });
  for (size_t i = keep; i < bodies.size(); ++i)
    (void)unlink((folder + "/" + bodies[i].second).c_str());
}

}  // namespace

int64_t setAsideTiles(const std::string& directory, const std::vector<RejectedTile>& tiles) {
  if (tiles.empty()) return 0;
  const std::string folder = directory + "/" + REJECTED_FOLDER;
  struct stat st;
  // A link standing there is not followed out of the type directory.
  const bool haveFolder = (mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST) &&
                          lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  int64_t freed = 0;
  std::string lines;
  // Of a long run of rejections only the last bodies would stay: the
  // others are removed at once rather than moved and pruned.
  const size_t firstKept = tiles.size() > static_cast<size_t>(REJECTED_BODIES_KEPT)
                               ? tiles.size() - REJECTED_BODIES_KEPT
                               : 0;
  for (size_t i = 0; i < tiles.size(); ++i) {
    const RejectedTile& tile = tiles[i];
    const std::string path = directory + "/" + tile.name;
    const std::string body = folder + "/" + tile.name;
    bool gone = false;
    if (haveFolder && i >= firstKept && rename(path.c_str(), body.c_str()) == 0) {
      gone = true;
      // Its time becomes that of the setting aside, by which the newest stay.
      (void)utimensat(AT_FDCWD, body.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
    } else {
      gone = unlink(path.c_str()) == 0;
    }
    if (!gone) continue;
    ++freed;
    lines += rejectedLine(tile);
  }
  if (haveFolder) keepNewestBodies(folder, REJECTED_BODIES_KEPT);
  // Best effort: the bodies and the freed names matter more than the lines.
  int fd = open((directory + "/" + REJECTED_LIST).c_str(),
                O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd >= 0) {
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) (void)writeAll(fd, lines, nullptr);
    close(fd);
  }
  return freed;
}

std::vector<std::string> removeTiles(const std::string& directory,
                                     const std::vector<std::string>& names) {
  std::vector<std::string> removed;
  for (const std::string& name : names) {
    if (unlink((directory + "/" + name).c_str()) == 0) removed.push_back(name);
  }
  return removed;
}

std::vector<std::string> removeUnfinishedTiles(const std::string& directory,
                                               const std::vector<FetcherFiles>& fetchers) {
  return removeTiles(directory, unfinishedTiles(directory, fetchers));
}

std::vector<FetcherFiles> fetcherFilesPresent(const std::string& directory) {
  std::vector<FetcherFiles> present;
  auto take = [&](const FetcherFiles& files) {
    struct stat st;
    if (lstat((directory + "/" + files.listName).c_str(), &st) == 0 ||
        lstat((directory + "/" + files.logName).c_str(), &st) == 0)
      present.push_back(files);
  };
  take(fetcherFilesOf(0, 1));
  for (int share = 0; share < MAX_FETCHERS; ++share) take(fetcherFilesOf(share, MAX_FETCHERS));
  return present;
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

int64_t tilesNotFetched(const std::string& directory, const std::vector<FetcherFiles>& fetchers) {
  std::unordered_set<std::string> absent;  // names the server said it has not
  for (const FetcherFiles& files : fetchers) {
    std::ifstream log;
    openText(directory + "/" + files.logName, &log);
    WgetLogReader reader;
    LoggedTile tile;
    while (reader.next(log, &tile)) {
      if (tile.status == 404 || tile.status == 410) absent.insert(tile.name);
    }
  }
  int64_t count = 0;
  for (const FetcherFiles& files : fetchers) {
    std::ifstream list;
    openText(directory + "/" + files.listName, &list);
    std::string url;
    while (std::getline(list, url)) {
      if (url.empty()) continue;
      const std::string name = storedNameOfUrl(url);
      if (absent.count(name) != 0) continue;
      if (!plainFileName(name) || !isRegularFile(directory + "/" + name, nullptr, Links::refuse))
        ++count;
    }
  }
  return count;
}
