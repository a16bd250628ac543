#include "download/download.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "config/conf_parser.h"
#include "download/download_text.h"
#include "download/fetch_log.h"
#include "download/fetch_progress.h"
#include "download/fetcher.h"
#include "job/exit_codes.h"
#include "job/job_settings.h"
#include "console/progress_line.h"
#include "console/progress_text.h"
#include "tiles/tile_grid.h"
#include "tiles/tile_names.h"

namespace {

// Creates the type directory; an existing directory counts as success, any
// other name standing there does not.
bool makeDirectory(const std::string& path, std::string* reason) {
  if (mkdir(path.c_str(), 0777) == 0) return true;
  int error = errno;
  struct stat st;
  if (error == EEXIST) {
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    error = ENOTDIR;
  }
  *reason = std::strerror(error);
  return false;
}

// The list file of one type, one URL per line, the lines written to the file
// in blocks of whole lines. The first failure is printed once; later lines are dropped,
// and a line written only in part is cut off again, so that the fetcher never
// reads a shortened URL, whose host could be another one.
class ListFile {
 public:
  explicit ListFile(const std::string& type) : type_(type) {}
  ~ListFile() { close(); }
  ListFile(const ListFile&) = delete;
  ListFile& operator=(const ListFile&) = delete;

  // Only a regular file is written: a link is not followed (the list would
  // land in the file it names), a FIFO or device is not opened (it would be
  // waited on). The open itself blocks as usual, for instance until another
  // program's lease on the file is given up.
  bool open() {
    const std::string path = type_ + "/list.lst";
    struct stat existing;
    if (lstat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode) &&
        !S_ISDIR(existing.st_mode) && !S_ISLNK(existing.st_mode)) {
      fail("Not a regular file");
      return false;
    }
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ < 0) {
      fail(std::strerror(errno));
      return false;
    }
    struct stat st;
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd_);
      fd_ = -1;
      fail("Not a regular file");
      return false;
    }
    return true;
  }
  // Lines are gathered and written in blocks of whole lines.
  void writeLine(const std::string& url) {
    if (fd_ < 0 || failed_) return;
    if (pending_.size() + url.size() + 1 > BLOCK_BYTES && !pending_.empty()) flush();
    if (failed_) return;
    pending_.append(url);
    pending_.push_back('\n');
  }
  // Writes the lines gathered so far. On a failure the file is cut back to
  // its last whole line.
  void flush() {
    if (fd_ < 0 || failed_ || pending_.empty()) return;
    size_t done = 0;
    while (done < pending_.size()) {
      ssize_t put = write(fd_, pending_.data() + done, pending_.size() - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        int error = put < 0 ? errno : EIO;
        (void)ftruncate(fd_, static_cast<off_t>(whole_));
        pending_.clear();
        fail(std::strerror(error));
        return;
      }
      // A block written in part still ends its last whole line where it did.
      const char* start = pending_.data() + done;
      done += static_cast<size_t>(put);
      const void* lineEnd = memrchr(start, '\n', static_cast<size_t>(put));
      if (lineEnd) {
        size_t lineBytes = static_cast<size_t>(static_cast<const char*>(lineEnd) - pending_.data());
        whole_ = written_ + static_cast<int64_t>(lineBytes) + 1;
      }
    }
    written_ += static_cast<int64_t>(pending_.size());
    pending_.clear();
  }
  // Called once every line is written, just before the fetcher starts.
  void markWritten() {
    flush();
    if (fd_ >= 0 && !failed_) (void)separateListTime(fd_);  // best effort; see fetch_log.h
  }
  void close() {
    if (fd_ < 0) return;
    flush();
    if (::close(fd_) != 0) fail(std::strerror(errno));
    fd_ = -1;
  }
  bool failed() const { return failed_; }

 private:
  void fail(const std::string& reason) {
    if (failed_) return;
    failed_ = true;
    writeOutput(listFailureText(type_, reason));
  }

  std::string type_;
  int fd_ = -1;
  static const size_t BLOCK_BYTES = 64 * 1024;
  std::string pending_;  // whole lines not yet written
  int64_t written_ = 0;  // bytes of the blocks written whole
  int64_t whole_ = 0;    // bytes of the lines written whole
  bool failed_ = false;
};

int serverNumber(TileApi api) {
  int number = std::rand() % 4;
  return api == TileApi::seznam ? number + 1 : number;
}

// Ends the run as interrupted by `signal`, the way the fetcher was ended.
void reraise(int signal) {
  std::fflush(stdout);
  struct sigaction fallback;
  std::memset(&fallback, 0, sizeof fallback);
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(signal);
}

// Runs the fetcher for the type; on a terminal the progress line follows it
// through the list a few times a second, and is off the screen on return.
// Elsewhere the wait is the plain one.
ProgramOutcome fetchWithProgress(const std::string& type, int64_t typeTotal) {
  if (!progressEnabled()) return runFetcher(type);
  FetchProgress progress(type, typeTotal);
  ProgressTimer timer;
  auto draw = [&]() {
    showProgress(fetchProgressText(type, progress.tried(), progress.total(), progress.fetched(),
                                   timer.elapsedSeconds()));
  };
  WaitHook hook;
  hook.tick = [&]() {
    progress.update();
    draw();
  };
  hook.intervalMs = 250;
  ProgramOutcome fetch = runFetcher(type, hook);
  if (fetch.started) {
    progress.update();
    // Its return means every URL has been tried, unless it was stopped.
    if (fetch.signal == 0) progress.finish();
    draw();
  }
  clearProgress();
  return fetch;
}

// Lists, counts and fetches one type. Returns false when its directory, list
// file or fetcher failed (the message is already printed).
bool downloadType(const JobSettings& job, const std::string& type) {
  bool ok = true;
  std::string reason;
  bool haveDirectory = makeDirectory(type, &reason);
  if (!haveDirectory) {
    writeOutput(directoryFailureText(type, reason));
    ok = false;
  }
  writeOutput(creatingListText(type));
  // A fetcher stopped outright last time left its tile half-written; the
  // previous list and log still tell which one.
  if (haveDirectory) (void)removeUnfinishedTiles(type);

  ListFile list(type);
  // Without this run's list the fetcher is not started: it would fetch the
  // previous job's list, and its log would no longer match the list's time,
  // by which unfinished tiles are told from those stored before.
  bool haveList = haveDirectory && list.open();
  if (haveDirectory && !haveList) ok = false;

  int64_t typeTotal = 0;
  const std::vector<TileRect> rects = zoomRects(job.api, job.rect, job.zooms);
  // On a terminal the list's progress shows how large the type is, now and then.
  const bool showListing = progressEnabled();
  int64_t listTotal = 0;
  for (size_t index = 0; showListing && index < job.zooms.size(); ++index) {
    TileGrid grid = tileGrid(job.api, rects[index], job.zooms[index]);
    if (grid.rows > 0 && grid.columns > 0) listTotal += int64_t{grid.rows} * grid.columns;
  }
  ProgressTimer listTimer;
  for (size_t index = 0; index < job.zooms.size(); ++index) {
    int32_t zoom = job.zooms[index];
    int64_t zoomCount = 0;
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    TileGrid grid = tileGrid(job.api, rects[index], zoom);
    for (int32_t row = 0; row < grid.rows; ++row) {
      for (int32_t column = 0; column < grid.columns; ++column) {
        TileKey key = downloadTileKey(job.api, rects[index], zoom, row, column);
        list.writeLine(tileUrl(job.api, job.hostPattern, type, key, serverNumber(job.api)));
        ++zoomCount;
        ++typeTotal;
        if (showListing && typeTotal % 4096 == 0 && listTimer.due(200)) {
          showProgress(listProgressText(type, typeTotal, listTotal));
        }
      }
    }
    // A failed write is told before the count line of its zoom.
    list.flush();
    writeOutput(zoomCountText(zoomCount, zoom));
  }
  if (list.failed()) ok = false;
  writeOutput(fetchNoticeText(typeTotal, type));

  if (haveList) {
    // The fetcher's log is opened by the fetcher, which would write through
    // a link there or wait on a FIFO; such a name is removed first.
    std::string logPath = type + "/log.txt";
    struct stat logStat;
    if (lstat(logPath.c_str(), &logStat) == 0 && !S_ISREG(logStat.st_mode) &&
        !S_ISDIR(logStat.st_mode)) {
      (void)unlink(logPath.c_str());
    }
    list.markWritten();
    std::fflush(stdout);
    ProgramOutcome fetch = fetchWithProgress(type, typeTotal);
    list.close();
    if (!fetch.started) {
      writeOutput(fetcherFailureText(type, fetch.reason));
      ok = false;
      if (fetch.terminationRequest != 0) reraise(fetch.terminationRequest);
    } else {
      // Tiles the fetcher gave up on part-way, or was writing when it was stopped.
      (void)removeUnfinishedTiles(type);
      if (fetch.signal == SIGINT || fetch.signal == SIGQUIT) reraise(fetch.signal);
      if (fetch.terminationRequest != 0) reraise(fetch.terminationRequest);
      // Ended by another signal (a file-size limit, the memory killer, a kill
      // of its own): the URLs after the one it was fetching were never tried.
      if (fetch.signal != 0) {
        writeOutput(fetcherSignalText(type, fetch.signal));
        ok = false;
      }
    }
  }
  list.close();
  if (list.failed()) ok = false;
  return ok;
}

}  // namespace

int downloadTiles(const JobSettings& job, ConfParser* conf, bool all) {
  writeOutput(downloadStartText());
  bool ok = true;
  for (const std::string& type : job.types) {
    if (!downloadType(job, type)) ok = false;
  }
  writeOutput(downloadCompleteText(all));
  std::fflush(stdout);
  // Whether the key was there is not examined: the phase has no such failure.
  (void)conf->changeValue("packed", "0");
  return ok ? 0 : DOWNLOAD_FAILED;
}
