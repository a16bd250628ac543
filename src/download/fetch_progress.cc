#include "download/fetch_progress.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/file_io.h"
#include "download/unfinished_tiles.h"
#include "download/wget_log.h"

namespace {

// URLs after the last named one whose tile files are looked at on each update.
const int LOOK_AHEAD = 16;
const size_t READ_CHUNK = 64 * 1024;

}  // namespace

FetchProgress::FetchProgress(const std::string& directory, const FetcherFiles& files, int64_t total)
    : directory_(directory),
      listPath_(directory + "/" + files.listName),
      logPath_(directory + "/" + files.logName),
      total_(total) {
  struct stat st;
  if (stat(listPath_.c_str(), &st) == 0) {
    haveListTime_ = true;
    listTime_ = st.st_mtim;
  }
}

int64_t FetchProgress::tried() const {
  if (finished_) return total_;
  int64_t tried = named_ > seen_ ? named_ : seen_;
  return tried < total_ ? tried : total_;
}

std::vector<int> FetchProgress::takeAnswers() {
  std::vector<int> taken;
  taken.swap(answers_);
  return taken;
}

void FetchProgress::update(bool lookAheadToo) {
  // Opened at the first update, once the fetcher runs, so that it does not
  // inherit the descriptor.
  if (!listOpened_) {
    listOpened_ = true;
    list_.open(listPath_);
  }
  if (finished_ || !haveListTime_ || !list_.is_open()) return;
  readLog();
  if (lookAheadToo) lookAhead();
}

// The log was written anew: its walk starts from the top of the list again.
void FetchProgress::restart() {
  logOffset_ = 0;
  pending_.clear();
  log_ = WgetLogReader();
  named_ = 0;
  lastNamed_.clear();
  seen_ = 0;
  fetched_ = 0;
  failed_ = 0;
  absent_ = 0;
  bytes_ = 0;
  lastRefused_.clear();
  answers_.clear();
  quotaExceeded_ = false;
  list_.clear();
  list_.seekg(0);
}

void FetchProgress::readLog() {
  struct stat st;
  int fd = openRegularFile(logPath_, Links::follow, &st, nullptr);
  if (fd < 0) return;
  if (!newerOrSame(st.st_mtim, listTime_)) {
    close(fd);
    return;
  }
  if (st.st_size < logOffset_) restart();
  std::vector<char> chunk(READ_CHUNK);
  while (true) {
    ssize_t got = pread(fd, chunk.data(), chunk.size(), static_cast<off_t>(logOffset_));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    logOffset_ += got;
    pending_.append(chunk.data(), static_cast<size_t>(got));
    size_t begin = 0;
    size_t end;
    while ((end = pending_.find('\n', begin)) != std::string::npos) {
      takeLine(pending_.substr(begin, end - begin));
      begin = end + 1;
    }
    pending_.erase(0, begin);
  }
  close(fd);
}

void FetchProgress::takeLine(const std::string& line) {
  if (isQuotaLine(line)) quotaExceeded_ = true;
  log_.addLine(line);
  LoggedTile tile;
  while (log_.takeTile(&tile)) {
    answers_.push_back(tile.status);
    if (tile.status == 200) {
      ++fetched_;
      struct stat st;
      if (lstat((directory_ + "/" + tile.name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        bytes_ += st.st_size;
      }
      // A refused tile stored by the next try did not fail after all.
      if (!lastRefused_.empty() && tile.url == lastRefused_) --(lastAbsent_ ? absent_ : failed_);
      lastRefused_.clear();
    } else {
      // The tries of one tile are one refusal, as its last try answered: 404
      // and 410 say the server has no such tile, which is no failure.
      if (!lastRefused_.empty() && tile.url == lastRefused_) --(lastAbsent_ ? absent_ : failed_);
      lastAbsent_ = tile.status == 404 || tile.status == 410;
      ++(lastAbsent_ ? absent_ : failed_);
      lastRefused_ = tile.url;
    }
    if (followList_) reach(StoredTile{tile.url, tile.name, tile.length});
  }
}

// Moves the position to the list URL the log names. The same URL again is a
// retry; a URL that is not further down the list leaves the position.
void FetchProgress::reach(const StoredTile& tile) {
  if (!lastNamed_.empty() && sameTile(tile, lastNamed_)) return;
  list_.clear();
  std::streampos back = list_.tellg();
  int64_t count = named_;
  std::string url;
  while (std::getline(list_, url)) {
    if (url.empty()) continue;
    ++count;
    if (sameTile(tile, url)) {
      named_ = count;
      lastNamed_ = url;
      return;
    }
  }
  list_.clear();
  list_.seekg(back);
}

void FetchProgress::lookAhead() {
  list_.clear();
  std::streampos back = list_.tellg();
  int64_t count = named_;
  std::string url;
  for (int taken = 0; taken < LOOK_AHEAD && std::getline(list_, url);) {
    if (url.empty()) continue;
    ++taken;
    ++count;
    struct stat st;
    std::string path = directory_ + "/" + storedNameOfUrl(url);
    if (isRegularFile(path, &st, Links::refuse) && newerOrSame(st.st_mtim, listTime_) &&
        newerOrSame(st.st_ctim, listTime_) && count > seen_) {
      seen_ = count;
    }
  }
  list_.clear();
  list_.seekg(back);
}
