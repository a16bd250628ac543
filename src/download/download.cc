#include "download/download.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#if defined(__linux__)
#include <sys/inotify.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <ctime>
#include <memory>
#include <unordered_set>
#include <vector>

#include "base/file_io.h"
#include "config/conf_parser.h"
#include "download/download_text.h"
#include "download/unfinished_tiles.h"
#include "download/fetch_progress.h"
#include "download/fetch_shares.h"
#include "download/fetcher.h"
#include "download/refusal_breaker.h"
#include "download/tile_count.h"
#include "download/wget_log.h"
#include "job/exit_codes.h"
#include "job/job_settings.h"
#include "job/zoom_list.h"
#include "console/progress_line.h"
#include "console/progress_text.h"
#include "console/rate_window.h"
#include "tiles/tile_grid.h"
#include "tiles/tile_names.h"

namespace {

// The list file of one type, one URL per line, the lines written to the file
// in blocks of whole lines. The first failure is kept, to be told once; later
// lines are dropped, and a line written only in part is cut off again, so
// that the fetcher never reads a shortened URL, whose host could be another one.
class ListFile {
 public:
  ListFile(const std::string& type, const std::string& listName)
      : type_(type), listName_(listName) {}
  ~ListFile() { close(); }
  ListFile(const ListFile&) = delete;
  ListFile& operator=(const ListFile&) = delete;

  // Only a regular file is written: a link is not followed (the list would
  // land in the file it names), a FIFO or device is not opened (it would be
  // waited on). The open itself blocks as usual, for instance until another
  // program's lease on the file is given up.
  bool open() {
    const std::string path = type_ + "/" + listName_;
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
  const std::string& listName() const { return listName_; }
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
  std::string listName_;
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
  if (list->takeFailure(&reason)) writeOutput(listFailureText(type, list->listName(), reason));
}

int serverNumber(TileApi api) {
  int number = std::rand() % 4;
  return api == TileApi::seznam ? number + 1 : number;
}

// What the progress line of a type starts from: counted before its lists
// were written, on a terminal only.
struct TypeStart {
  int64_t stored = 0;     // tiles stored by earlier runs
  int64_t toFetch = 0;    // tiles this run must fetch
  int64_t jobBefore = 0;  // tiles of the job's earlier types
  int64_t jobTotal = 0;   // tiles of the job; 0 with one type
};

// What the watch of a type's fetchers saw in their logs.
struct FetchWatch {
  std::vector<ProgramOutcome> outcomes;
  int64_t fetched = 0;          // tiles the logs report stored
  int64_t bytes = 0;            // their bytes
  bool quotaExceeded = false;   // a fetcher stopped at its share of max_bytes
  bool breakerTripped = false;  // stopped for refusals in a row
  int refusal = 0;              // the status of the last refusal counted
};

// A descriptor that becomes readable whenever a file in the type directory
// is written to (a fetcher's log line, say), so that the logs are read at
// once; -1 where there is none, and the logs are read a few times a second.
int watchDirectory(const std::string& type) {
#if defined(__linux__)
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return -1;
  if (inotify_add_watch(fd, type.c_str(), IN_MODIFY) < 0) {
    close(fd);
    return -1;
  }
  return fd;
#else
  (void)type;
  return -1;
#endif
}

// Reads every event waiting on the watch, so that it is no longer readable;
// true when one of them is of a file named in `logs`.
bool drainWatch(int fd, const std::vector<FetcherFiles>& logs) {
  bool logWritten = false;
#if defined(__linux__)
  if (fd < 0) return false;
  alignas(struct inotify_event) char events[4096];
  ssize_t got;
  while ((got = read(fd, events, sizeof events)) > 0) {
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= got;) {
      const struct inotify_event* event = reinterpret_cast<const struct inotify_event*>(events + at);
      if (event->len > 0) {
        const std::string name(event->name, strnlen(event->name, event->len));
        for (const FetcherFiles& files : logs) logWritten = logWritten || name == files.logName;
      }
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
    }
  }
#else
  (void)fd;
  (void)logs;
#endif
  return logWritten;
}

// Runs the type's fetchers, one per list of `fetchers`, all at once, and
// follows their logs: the answers feed the breaker, which ends them all
// once it trips. On a terminal one progress line follows them through their
// lists a few times a second, summed over the lists, and is off the screen
// on return. totals[i] is the number of URLs in list i.
FetchWatch fetchAndWatch(const std::string& type, const std::vector<FetcherFiles>& fetchers,
                         const std::vector<int64_t>& totals, const std::vector<int>& errorFds,
                         const FetcherOptions& options, int stopAfterRefusals,
                         const TypeStart& start) {
  FetchWatch watch;
  const bool drawing = progressEnabled();
  std::vector<std::unique_ptr<FetchProgress>> progress;
  for (size_t i = 0; i < fetchers.size(); ++i) {
    progress.push_back(std::make_unique<FetchProgress>(type, fetchers[i], totals[i]));
    // Off a terminal nothing asks how far down its list a fetcher is.
    progress.back()->followList(drawing);
  }
  RefusalBreaker breaker(stopAfterRefusals);
  const int retried = retriedRefusal(options.retryOn);
  ProgressTimer timer;
  RateWindow window(RATE_WINDOW_MS);
  bool allFinished = false;
  auto gather = [&]() {
    watch.fetched = 0;
    watch.bytes = 0;
    for (const auto& share : progress) {
      watch.fetched += share->fetched();
      watch.bytes += share->bytes();
      if (share->quotaExceeded()) watch.quotaExceeded = true;
    }
  };
  auto draw = [&]() {
    gather();
    FetchFigures figures;
    for (const auto& share : progress) {
      figures.failed += share->failed();
      figures.absent += share->absent();
    }
    figures.toFetch = start.toFetch;
    figures.done = allFinished ? start.toFetch
                               : std::min(watch.fetched + figures.failed + figures.absent,
                                          start.toFetch);
    figures.stored = start.stored;
    figures.seconds = timer.elapsedSeconds();
    window.add(timer.elapsedMs(), figures.done, watch.bytes);
    figures.windowMs = window.spanMs();
    figures.windowTiles = window.tiles();
    figures.windowBytes = window.bytes();
    if (start.jobTotal > 0) {
      figures.jobTotal = start.jobTotal;
      figures.jobDone = start.jobBefore + start.stored + figures.done;
    }
    showProgress(fetchProgressText(type, figures, progressRoom()));
  };
  const int wakeFd = watchDirectory(type);
  WaitHook hook;
  hook.wakeFd = wakeFd;
  hook.intervalMs = wakeFd >= 0 ? 250 : 50;
  // At most 200 reads of the logs a second, however fast tiles come: the
  // breaker then learns of a refusal within 5 ms.
  hook.wakeSpacingMs = 5;
  bool drawn = false;
  ProgressTimer sinceRead;
  hook.tick = [&]() {
    // A tile written wakes the wait too; the logs are read when one of them
    // was written, and a few times a second whatever the watch says.
    const bool logWritten = drainWatch(wakeFd, fetchers);
    const bool readDue = sinceRead.due(250);
    // The look at the tiles ahead is for the line only, and at its pace.
    const bool drawNow = drawing && (!drawn || timer.due(250));
    if (wakeFd >= 0 && !logWritten && !readDue && !drawNow) return;
    for (const auto& share : progress) {
      share->update(drawNow);
      for (int status : share->takeAnswers()) breaker.take(status == 0 ? retried : status);
    }
    if (drawNow) {
      drawn = true;
      draw();
    }
  };
  hook.stop = [&]() { return breaker.tripped(); };
  watch.outcomes = runFetchers(type, fetchers, hook, errorFds, options);
  if (wakeFd >= 0) close(wakeFd);
  bool anyStarted = false;
  allFinished = true;
  for (size_t i = 0; i < watch.outcomes.size(); ++i) {
    const ProgramOutcome& outcome = watch.outcomes[i];
    if (!outcome.started) continue;
    anyStarted = true;
    progress[i]->update(drawing);
    // Its return means every URL of its list has been tried, unless it was
    // stopped, by a signal or at its quota.
    if (outcome.signal == 0 && !progress[i]->quotaExceeded()) {
      progress[i]->finish();
    } else {
      allFinished = false;
    }
  }
  gather();
  watch.breakerTripped = breaker.tripped();
  watch.refusal = breaker.lastRefusal();
  if (drawing && anyStarted) draw();
  clearProgress();
  return watch;
}

// How one type ended: whether all went well, and the signal that is to end
// the run, or 0.
struct TypeOutcome {
  bool ok = true;
  int endingSignal = 0;
  bool stop = false;   // no type after this one is started: refused, or the budget reached
  int64_t bytes = 0;   // fetched by this run
  int64_t setAside = 0;  // stored tiles set aside as no image
};

bool sameFiles(const FetcherFiles& a, const FetcherFiles& b) {
  return a.listName == b.listName && a.logName == b.logName;
}

// Makes the type directory and removes what a fetcher stopped outright left
// unfinished there. Prints the directory's failure and the list's "Creating
// file" line; returns whether the directory is there. Lists and logs of
// another fetcher count than this run's (left by a run with another setting)
// are cleaned up with the rest and then removed.
bool prepareTypeFolder(const std::string& type, const std::vector<FetcherFiles>& fetchers) {
  std::string reason;
  bool haveDirectory = makeDirectory(type, &reason);
  if (!haveDirectory) writeOutput(directoryFailureText(type, reason));
  writeOutput(creatingListText(type));
  if (!haveDirectory) return false;
  // A fetcher stopped outright last time left its tile half-written; the
  // previous lists and logs still tell which one.
  const std::vector<FetcherFiles> previous = fetcherFilesPresent(type);
  (void)removeUnfinishedTiles(type, previous);
  for (const FetcherFiles& files : previous) {
    bool current = false;
    for (const FetcherFiles& wanted : fetchers) current = current || sameFiles(files, wanted);
    if (current) continue;
    // Best effort: a directory standing at such a name stays, and is no list.
    (void)unlink((type + "/" + files.listName).c_str());
    (void)unlink((type + "/" + files.logName).c_str());
  }
  return true;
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

// Reads at most `limit` bytes of the open file fd from offset `from`; a
// failed read keeps the bytes read before it.
std::string readAt(int fd, off_t from, size_t limit) {
  std::string bytes;
  (void)readRange(fd, from, static_cast<int64_t>(limit), &bytes, nullptr);
  return bytes;
}

// The last `limit` bytes of the regular file at path; "" when it cannot be read.
std::string readTail(const std::string& path, size_t limit) {
  struct stat st;
  int fd = openRegularFile(path, Links::refuse, &st, nullptr);
  if (fd < 0) return "";
  const off_t size = st.st_size;
  const off_t from = size > static_cast<off_t>(limit) ? size - static_cast<off_t>(limit) : 0;
  std::string text = readAt(fd, from, limit);
  close(fd);
  return text;
}

// What the fetcher wrote to its standard error goes on to the run's own, as
// when it wrote there itself; returned as well.
std::string passOnErrors(int errorFd) {
  if (errorFd < 0) return "";
  const std::string text = readAt(errorFd, 0, 64 * 1024);
  (void)writeAll(STDERR_FILENO, text, nullptr);  // nowhere to tell that standard error failed
  return text;
}

// Cleans up after the type's fetchers have returned and tells how they
// ended: a signal that ends the run is handed back, another one is reported,
// and so are the tiles that did not come, summed over the fetchers' lists.
// errors[i] is what fetcher i wrote to its standard error.
// A breaker that tripped, or a fetcher stopped at its quota, ends the run
// after the type, with its message before the "Could not fetch" line (the
// breaker's) or instead of it (the quota's).
TypeOutcome reportFetchOutcome(const std::string& type, int64_t typeTotal,
                               const std::vector<FetcherFiles>& fetchers,
                               const FetchWatch& watch, const FetchPolicy& policy,
                               int64_t runBytes, const std::vector<std::string>& errors) {
  const std::vector<ProgramOutcome>& fetch = watch.outcomes;
  TypeOutcome outcome;
  const ProgramOutcome* notStarted = nullptr;
  bool anyStarted = false;
  for (const ProgramOutcome& one : fetch) {
    if (one.started) {
      anyStarted = true;
    } else if (!notStarted) {
      notStarted = &one;
    }
  }
  if (notStarted) {
    // Told once for the type: the fetchers that could not start failed alike.
    writeOutput(fetcherFailureText(type, notStarted->reason));
    outcome.ok = false;
  }
  if (!anyStarted) {
    outcome.endingSignal = fetch[0].terminationRequest;
    return outcome;
  }
  // Tiles the fetchers gave up on part-way, or were writing when stopped,
  // and answers that are no image, which free their names for the next run.
  (void)removeUnfinishedTiles(type, fetchers);
  const int64_t rejected = setAsideTiles(type, nonImageTiles(type, fetchers));
  outcome.setAside = rejected;
  int interrupt = 0;
  int otherSignal = 0;
  int request = 0;
  for (const ProgramOutcome& one : fetch) {
    if (!one.started) continue;
    if (one.signal == SIGINT || one.signal == SIGQUIT) {
      if (interrupt == 0) interrupt = one.signal;
    } else if (one.signal != 0 && otherSignal == 0 &&
               !(watch.breakerTripped && one.signal == SIGTERM)) {
      otherSignal = one.signal;
    }
    if (request == 0) request = one.terminationRequest;
  }
  if (interrupt != 0) {
    outcome.endingSignal = interrupt;
  } else if (request != 0) {
    outcome.endingSignal = request;
  } else if (otherSignal != 0) {
    // Ended by another signal (a file-size limit, the memory killer, a kill
    // of its own): the URLs after the one it was fetching were never tried.
    writeOutput(fetcherSignalText(type, otherSignal));
    outcome.ok = false;
  }
  // Ended by a signal, a fetcher tried no URL after the one it was
  // fetching, as said; the lists are not walked for that.
  if (otherSignal != 0 || outcome.endingSignal != 0) return outcome;
  const int64_t missing = tilesNotFetched(type, fetchers);
  if (watch.breakerTripped) {
    writeOutput(refusalsText(policy.stopAfterRefusals, type, watch.refusal,
                             refusalReason(watch.refusal)));
    writeOutput(notFetchedText(missing, typeTotal, type, rejected, ""));
    outcome.ok = false;
    outcome.stop = true;
    return outcome;
  }
  // A quota of a wgetrc alone is no budget of the job: its tiles count as not fetched.
  if (policy.maxBytes > 0 && watch.quotaExceeded && missing > 0) {
    writeOutput(budgetReachedText(policy.maxBytesText, runBytes));
    outcome.ok = false;
    outcome.stop = true;
    return outcome;
  }
  if (missing > 0) {
    // Status 1 to 3: wget refused its options or a wgetrc (2, and 1 for
    // some conflicts of options), or met a file error (3); 5: it could not
    // verify a host's certificate. It says why. Of several fetchers, the
    // first that says so speaks.
    // Status 4 (network), 6 (authentication), 7 (protocol) and 8 (an error
    // answer): each tile has its own line; the reason most of them give is
    // said, as wget logged it.
    std::string message;
    bool tileFailures = false;
    for (size_t i = 0; i < fetch.size() && message.empty(); ++i) {
      const int status = fetch[i].exitStatus;
      if (fetch[i].started && ((status >= 1 && status <= 3) || status == 5))
        message = fetcherMessage(errors[i], readTail(type + "/" + fetchers[i].logName, 64 * 1024));
      tileFailures = tileFailures || (fetch[i].started && status >= 4 && status <= 8);
    }
    if (message.empty() && tileFailures) {
      std::string logs;
      for (size_t i = 0; i < fetch.size(); ++i) {
        if (!fetch[i].started) continue;
        const std::string tail = readTail(type + "/" + fetchers[i].logName, 64 * 1024);
        logs.append(tail, 0, tail.rfind('\n') + 1);  // a line cut off stays out
      }
      message = mainFailureReason(logs, missing);
    }
    writeOutput(notFetchedText(missing, typeTotal, type, rejected, message));
    outcome.ok = false;
  }
  return outcome;
}

// The type's lists as they are written: one per share, in share order.
struct TypeLists {
  std::vector<FetchShare> shares;
  std::vector<std::unique_ptr<ListFile>> files;
  std::vector<int64_t> totals;  // URLs written to each list
  int64_t typeTotal = 0;        // URLs of the type, over all lists
  // Every list is open: without this run's lists no fetcher is started. It
  // would fetch the previous job's list, and its log would no longer match
  // the list's time, by which unfinished tiles are told from those stored
  // before.
  bool open = false;
};

// What stood at the names of a type's tiles and was removed before its
// fetchers start: wget would write a fetched tile through a symbolic link,
// out of the folder, or wait for ever to open a FIFO. None of them is a tile,
// so nothing stored is lost.
struct ClearedNames {
  int64_t links = 0;
  int64_t special = 0;  // FIFOs, sockets and devices
};

// The names in the type folder at which something other than a regular file
// or a folder stands: one pass over the folder, which names the kind of most
// entries itself, so that a folder holding only tiles and lists costs no
// look at any tile's name.
std::unordered_set<std::string> namesNotRegular(const std::string& type) {
  std::unordered_set<std::string> names;
  DIR* dir = opendir(type.c_str());
  if (dir == nullptr) return names;
  while (struct dirent* entry = readdir(dir)) {
    if (entry->d_type == DT_REG || entry->d_type == DT_DIR) continue;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st;
      if (lstat((type + "/" + entry->d_name).c_str(), &st) != 0 || S_ISREG(st.st_mode) ||
          S_ISDIR(st.st_mode)) {
        continue;
      }
    }
    names.insert(entry->d_name);
  }
  closedir(dir);
  return names;
}

// Removes a symbolic link (the link, not its target), FIFO, socket or device
// standing at a tile's path.
void clearTileName(const std::string& path, ClearedNames* cleared) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return;
  if (unlink(path.c_str()) != 0) return;  // wget then meets it as before
  if (S_ISLNK(st.st_mode)) {
    ++cleared->links;
  } else {
    ++cleared->special;
  }
}

// Opens the lists of the shares in the type directory, when it is there,
// and writes every tile URL of every zoom to the list of its share, in the
// download order; prints a count line per zoom and the notice. Clears every
// listed tile name of what is no regular file (clearTileName) and says so.
void writeTypeLists(const JobSettings& job, const std::string& type, bool haveDirectory,
                    TypeLists* lists) {
  const int shareCount = static_cast<int>(lists->shares.size());
  lists->open = haveDirectory;
  for (const FetchShare& share : lists->shares) {
    lists->files.push_back(std::make_unique<ListFile>(type, share.files.listName));
    ListFile* list = lists->files.back().get();
    if (haveDirectory && !list->open()) lists->open = false;
    reportListFailure(type, list);
  }
  lists->totals.assign(lists->shares.size(), 0);

  const std::vector<ZoomEntry> zooms = zoomList(job);
  std::vector<int32_t> zoomNumbers;
  std::vector<int64_t> zoomCounts;
  int64_t listTotal = 0;
  for (const ZoomEntry& entry : zooms) {
    const TileGrid& grid = entry.grid;
    zoomNumbers.push_back(entry.zoom);
    zoomCounts.push_back(grid.rows > 0 && grid.columns > 0 ? int64_t{grid.rows} * grid.columns : 0);
    listTotal += zoomCounts.back();
  }
  const std::vector<int64_t> dealtFrom = dealingStarts(zoomNumbers, zoomCounts);
  // On a terminal the list's progress shows how large the type is, now and then.
  const bool showListing = progressEnabled();
  ProgressTimer listTimer;
  int64_t& typeTotal = lists->typeTotal;
  ClearedNames cleared;
  const std::unordered_set<std::string> oddNames =
      haveDirectory ? namesNotRegular(type) : std::unordered_set<std::string>();
  for (size_t index = 0; index < zooms.size(); ++index) {
    int32_t zoom = zooms[index].zoom;
    int64_t zoomCount = 0;
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    const TileGrid& grid = zooms[index].grid;
    for (int32_t row = 0; row < grid.rows; ++row) {
      for (int32_t column = 0; column < grid.columns; ++column) {
        TileKey key = downloadTileKey(job.api, zooms[index].rect, zoom, row, column);
        const size_t share =
            static_cast<size_t>(shareOfUrl(dealtFrom[index] + zoomCount, shareCount));
        const int fixed = lists->shares[share].server;
        const int server = fixed == SERVER_PER_URL ? serverNumber(job.api) : fixed;
        lists->files[share]->writeLine(
            tileUrl(job.api, job.scheme, job.hostPattern, type, key, server));
        if (!oddNames.empty()) {
          const std::string path = tileFileName(job.api, type, key);
          if (oddNames.count(path.substr(type.size() + 1)) > 0) clearTileName(path, &cleared);
        }
        ++lists->totals[share];
        ++zoomCount;
        ++typeTotal;
        if (showListing && typeTotal % 4096 == 0 && listTimer.due(200)) {
          showProgress(listProgressText(type, typeTotal, listTotal));
        }
      }
    }
    // A failed write is told before the count line of its zoom.
    for (auto& list : lists->files) {
      list->flush();
      reportListFailure(type, list.get());
    }
    writeOutput(zoomCountText(zoomCount, zoom));
  }
  if (cleared.links > 0) writeOutput(removedLinksText(cleared.links, type));
  if (cleared.special > 0) writeOutput(removedSpecialFilesText(cleared.special, type));
  writeOutput(fetchNoticeText(typeTotal, type));
}

// A fetcher's log is opened by the fetcher, which would write through a
// link there or wait on a FIFO; such a name is removed first.
void clearLogNames(const std::string& type, const std::vector<FetcherFiles>& fetchers) {
  for (const FetcherFiles& files : fetchers) {
    std::string logPath = type + "/" + files.logName;
    struct stat logStat;
    if (lstat(logPath.c_str(), &logStat) == 0 && !S_ISREG(logStat.st_mode) &&
        !S_ISDIR(logStat.st_mode)) {
      (void)unlink(logPath.c_str());
    }
  }
}

// Runs the type's fetchers over its open lists and waits for them, then
// cleans up and tells how they ended. The lists are closed on return.
// runBytes: the bytes the run fetched before this type.
TypeOutcome runTypeFetchers(const JobSettings& job, const std::string& type,
                            const TypeStart& start, int64_t runBytes, TypeLists* lists) {
  const std::vector<FetcherFiles> fetchers = filesOf(lists->shares);
  clearLogNames(type, fetchers);
  // Every list is written and its time moved on before any fetcher
  // starts: a tile stored before is older than each list, one the
  // fetchers write newer.
  for (auto& list : lists->files) list->markWritten();
  std::fflush(stdout);
  std::vector<int> errorFds;
  for (size_t i = 0; i < fetchers.size(); ++i) errorFds.push_back(makeErrorFile());
  const FetchPolicy& policy = job.policy;
  FetcherOptions options = fetcherOptions(policy, job.fetchers);
  if (policy.maxBytes > 0) {
    // What is left of the budget, shared among the fetchers; wget ends a
    // tile it began, then starts no other, so none is cut.
    const int64_t share = (policy.maxBytes - runBytes) / job.fetchers;
    options.quotaBytes = share > 0 ? share : 1;
  }
  const FetchWatch watch = fetchAndWatch(type, fetchers, lists->totals, errorFds, options,
                                         policy.stopAfterRefusals, start);
  std::vector<std::string> errors;
  for (int errorFd : errorFds) {
    errors.push_back(passOnErrors(errorFd));
    if (errorFd >= 0) close(errorFd);
  }
  for (auto& list : lists->files) {
    list->close();
    reportListFailure(type, list.get());
  }
  TypeOutcome outcome = reportFetchOutcome(type, lists->typeTotal, fetchers, watch, policy,
                                           runBytes + watch.bytes, errors);
  outcome.bytes = watch.bytes;
  if (outcome.endingSignal == SIGINT || outcome.endingSignal == SIGQUIT) {
    // The logs report stored the answers that were no image, set aside since.
    writeNote(interruptedText(type, start.stored + watch.fetched - outcome.setAside,
                              start.stored + start.toFetch));
  }
  return outcome;
}

// Lists, counts and fetches one type. Not ok when its directory, a list
// file or a fetcher failed (the message is already printed).
// typeIndex is the type's place in the job's list of types; runBytes the
// bytes the run fetched before it.
TypeOutcome downloadType(const JobSettings& job, const std::string& type, size_t typeIndex,
                         int64_t runBytes) {
  TypeOutcome outcome;
  TypeLists lists;
  lists.shares = fetchShares(job.api, job.fetchers);
  const bool haveDirectory = prepareTypeFolder(type, filesOf(lists.shares));
  if (!haveDirectory) outcome.ok = false;
  TypeStart start;
  if (progressEnabled()) {
    // Every type has the same tiles; the ones stored before are counted apart.
    const int64_t typeTiles = distinctTileCount(job);
    start.stored = haveDirectory ? storedTileCount(job, type) : 0;
    start.toFetch = typeTiles - start.stored;
    if (job.types.size() > 1) {
      start.jobBefore = typeTiles * static_cast<int64_t>(typeIndex);
      start.jobTotal = typeTiles * static_cast<int64_t>(job.types.size());
    }
  }
  writeTypeLists(job, type, haveDirectory, &lists);
  if (lists.open) {
    TypeOutcome fetched = runTypeFetchers(job, type, start, runBytes, &lists);
    if (!fetched.ok) outcome.ok = false;
    outcome.endingSignal = fetched.endingSignal;
    outcome.stop = fetched.stop;
    outcome.bytes = fetched.bytes;
    if (outcome.endingSignal != 0) return outcome;
  }
  for (auto& list : lists.files) {
    list->close();
    reportListFailure(type, list.get());
    if (list->failed()) outcome.ok = false;
  }
  return outcome;
}

}  // namespace

DownloadResult downloadTiles(const JobSettings& job, ConfParser* conf, bool all) {
  DownloadResult result;
  const FetchPolicy& policy = job.policy;
  if (policy.maxTiles >= 0) {
    // The tiles of the job bound the count: only a job that may go past the
    // limit has its stored tiles counted.
    const int64_t types = static_cast<int64_t>(job.types.size());
    const int64_t typeTiles = distinctTileCount(job);
    if (typeTiles > policy.maxTiles / types) {
      const int64_t toFetch = tilesToFetch(job);
      if (toFetch > policy.maxTiles) {
        writeOutput(tooManyTilesText(toFetch, policy.maxTilesText));
        result.code = UNSAFE_JOB;
        result.stopped = true;
        return result;
      }
    }
  }
  writeOutput(downloadStartText());
  bool ok = true;
  int64_t runBytes = 0;
  for (size_t index = 0; index < job.types.size(); ++index) {
    const std::string& type = job.types[index];
    if (policy.maxBytes > 0 && runBytes >= policy.maxBytes) {
      // The types before used up the budget, each of them whole.
      writeOutput(budgetReachedText(policy.maxBytesText, runBytes));
      result.code = DOWNLOAD_FAILED;
      result.stopped = true;
      return result;
    }
    TypeOutcome outcome = downloadType(job, type, index, runBytes);
    runBytes += outcome.bytes;
    if (!outcome.ok) ok = false;
    if (outcome.endingSignal != 0) {
      // The run ends here, as the fetcher was ended: no closing line, and
      // packed keeps its value.
      result.code = DOWNLOAD_FAILED;
      result.endingSignal = outcome.endingSignal;
      return result;
    }
    if (outcome.stop) {
      // Refused, or at the budget: the types after it are not started, and
      // the run ends without the closing line, packed keeping its value.
      result.code = DOWNLOAD_FAILED;
      result.stopped = true;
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
