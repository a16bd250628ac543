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
#include "download/unfinished_tiles.h"
#include "download/fetch_progress.h"
#include "download/fetcher.h"
#include "download/wget_log.h"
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
// in blocks of whole lines. The first failure is kept, to be told once; later
// lines are dropped, and a line written only in part is cut off again, so
// that the fetcher never reads a shortened URL, whose host could be another one.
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
    if (fd_ >= 0 && !failed_) (void)separateListTime(fd_);  // best effort; see unfinished_tiles.h
  }
  void close() {
    if (fd_ < 0) return;
    flush();
    if (::close(fd_) != 0) fail(std::strerror(errno));
    fd_ = -1;
  }
  bool failed() const { return failed_; }
  // The system's reason for the first failure, once: true with it in
  // *reason when there is one not taken yet.
  bool takeFailure(std::string* reason) {
    if (!failed_ || taken_) return false;
    taken_ = true;
    *reason = reason_;
    return true;
  }

 private:
  void fail(const std::string& reason) {
    if (failed_) return;
    failed_ = true;
    reason_ = reason;
  }

  std::string type_;
  int fd_ = -1;
  static const size_t BLOCK_BYTES = 64 * 1024;
  std::string pending_;  // whole lines not yet written
  int64_t written_ = 0;  // bytes of the blocks written whole
  int64_t whole_ = 0;    // bytes of the lines written whole
  bool failed_ = false;
  bool taken_ = false;
  std::string reason_;
};

// Prints the list file's failure, when there is one not yet told.
void reportListFailure(const std::string& type, ListFile* list) {
  std::string reason;
  if (list->takeFailure(&reason)) writeOutput(listFailureText(type, reason));
}

int serverNumber(TileApi api) {
  int number = std::rand() % 4;
  return api == TileApi::seznam ? number + 1 : number;
}

// Runs the fetcher for the type; on a terminal the progress line follows it
// through the list a few times a second, and is off the screen on return.
// Elsewhere the wait is the plain one.
ProgramOutcome fetchWithProgress(const std::string& type, int64_t typeTotal, int errorFd) {
  if (!progressEnabled()) return runFetcher(type, WaitHook(), errorFd);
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
  ProgramOutcome fetch = runFetcher(type, hook, errorFd);
  if (fetch.started) {
    progress.update();
    // Its return means every URL has been tried, unless it was stopped.
    if (fetch.signal == 0) progress.finish();
    draw();
  }
  clearProgress();
  return fetch;
}

// How one type ended: whether all went well, and the signal that is to end
// the run, or 0.
struct TypeOutcome {
  bool ok = true;
  int endingSignal = 0;
};

// Makes the type directory and removes what a fetcher stopped outright left
// unfinished there. Prints the directory's failure and the list's "Creating
// file" line; returns whether the directory is there.
bool prepareTypeFolder(const std::string& type) {
  std::string reason;
  bool haveDirectory = makeDirectory(type, &reason);
  if (!haveDirectory) writeOutput(directoryFailureText(type, reason));
  writeOutput(creatingListText(type));
  // A fetcher stopped outright last time left its tile half-written; the
  // previous list and log still tell which one.
  if (haveDirectory) (void)removeUnfinishedTiles(type);
  return haveDirectory;
}

// The file the fetcher's standard error is kept in while it runs: unnamed,
// gone once closed. -1 when none can be made; the fetcher then writes to the
// run's own standard error.
int makeErrorFile() {
  const char* tmp = std::getenv("TMPDIR");
  std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/tessera-wget-XXXXXX";
  int fd = mkostemp(&path[0], O_CLOEXEC);
  if (fd >= 0) (void)unlink(path.c_str());
  return fd;
}

// Reads at most `limit` bytes of the open file fd from offset `from`.
std::string readAt(int fd, off_t from, size_t limit) {
  std::string bytes(limit, '\0');
  size_t done = 0;
  while (done < limit) {
    ssize_t got = pread(fd, &bytes[done], limit - done, from + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

// The last `limit` bytes of the regular file at path; "" when it cannot be read.
std::string readTail(const std::string& path, size_t limit) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return "";
  struct stat st;
  std::string text;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const off_t size = st.st_size;
    const off_t from = size > static_cast<off_t>(limit) ? size - static_cast<off_t>(limit) : 0;
    text = readAt(fd, from, limit);
  }
  close(fd);
  return text;
}

// What the fetcher wrote to its standard error goes on to the run's own, as
// when it wrote there itself; returned as well.
std::string passOnErrors(int errorFd) {
  if (errorFd < 0) return "";
  const std::string text = readAt(errorFd, 0, 64 * 1024);
  size_t done = 0;
  while (done < text.size()) {
    ssize_t put = write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<size_t>(put);
  }
  return text;
}

// Cleans up after the fetcher has returned and tells how it ended: a signal
// that ends the run is handed back, another one is reported, and so are the
// tiles that did not come.
TypeOutcome reportFetchOutcome(const std::string& type, int64_t typeTotal,
                               const ProgramOutcome& fetch, const std::string& errors) {
  TypeOutcome outcome;
  if (!fetch.started) {
    writeOutput(fetcherFailureText(type, fetch.reason));
    outcome.ok = false;
    outcome.endingSignal = fetch.terminationRequest;
    return outcome;
  }
  // Tiles the fetcher gave up on part-way, or was writing when it was stopped.
  (void)removeUnfinishedTiles(type);
  if (fetch.signal == SIGINT || fetch.signal == SIGQUIT) {
    outcome.endingSignal = fetch.signal;
  } else if (fetch.terminationRequest != 0) {
    outcome.endingSignal = fetch.terminationRequest;
  } else if (fetch.signal != 0) {
    // Ended by another signal (a file-size limit, the memory killer, a kill
    // of its own): the URLs after the one it was fetching were never tried.
    writeOutput(fetcherSignalText(type, fetch.signal));
    outcome.ok = false;
  }
  // Ended by a signal, the fetcher tried no URL after the one it was
  // fetching, as said; the list is not walked for that.
  if (fetch.signal != 0 || outcome.endingSignal != 0) return outcome;
  const int64_t missing = tilesNotFetched(type);
  if (missing > 0) {
    // Status 1 to 3: wget refused its options or a wgetrc (2, and 1 for
    // some conflicts of options), or met a file error (3); 5: it could not
    // verify a host's certificate. It says why.
    std::string message;
    if ((fetch.exitStatus >= 1 && fetch.exitStatus <= 3) || fetch.exitStatus == 5)
      message = fetcherMessage(errors, readTail(type + "/log.txt", 64 * 1024));
    writeOutput(notFetchedText(missing, typeTotal, type, message));
    outcome.ok = false;
  }
  return outcome;
}

// Lists, counts and fetches one type. Not ok when its directory, list file
// or fetcher failed (the message is already printed).
TypeOutcome downloadType(const JobSettings& job, const std::string& type) {
  TypeOutcome outcome;
  const bool haveDirectory = prepareTypeFolder(type);
  if (!haveDirectory) outcome.ok = false;

  ListFile list(type);
  // Without this run's list the fetcher is not started: it would fetch the
  // previous job's list, and its log would no longer match the list's time,
  // by which unfinished tiles are told from those stored before.
  bool haveList = haveDirectory && list.open();
  reportListFailure(type, &list);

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
        list.writeLine(
            tileUrl(job.api, job.scheme, job.hostPattern, type, key, serverNumber(job.api)));
        ++zoomCount;
        ++typeTotal;
        if (showListing && typeTotal % 4096 == 0 && listTimer.due(200)) {
          showProgress(listProgressText(type, typeTotal, listTotal));
        }
      }
    }
    // A failed write is told before the count line of its zoom.
    list.flush();
    reportListFailure(type, &list);
    writeOutput(zoomCountText(zoomCount, zoom));
  }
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
    const int errorFd = makeErrorFile();
    ProgramOutcome fetch = fetchWithProgress(type, typeTotal, errorFd);
    const std::string errors = passOnErrors(errorFd);
    if (errorFd >= 0) close(errorFd);
    list.close();
    reportListFailure(type, &list);
    TypeOutcome fetched = reportFetchOutcome(type, typeTotal, fetch, errors);
    if (!fetched.ok) outcome.ok = false;
    outcome.endingSignal = fetched.endingSignal;
    if (outcome.endingSignal != 0) return outcome;
  }
  list.close();
  reportListFailure(type, &list);
  if (list.failed()) outcome.ok = false;
  return outcome;
}

}  // namespace

DownloadResult downloadTiles(const JobSettings& job, ConfParser* conf, bool all) {
  writeOutput(downloadStartText());
  DownloadResult result;
  bool ok = true;
  for (const std::string& type : job.types) {
    TypeOutcome outcome = downloadType(job, type);
    if (!outcome.ok) ok = false;
    if (outcome.endingSignal != 0) {
      // The run ends here, as the fetcher was ended: no closing line, and
      // packed keeps its value.
      result.code = DOWNLOAD_FAILED;
      result.endingSignal = outcome.endingSignal;
      return result;
    }
  }
  writeOutput(downloadCompleteText(all));
  std::fflush(stdout);
  // Whether the key was there is not examined: the phase has no such failure.
  (void)conf->changeValue("packed", "0");
  result.code = ok ? 0 : DOWNLOAD_FAILED;
  return result;
}
