// How far the fetcher has come through a type's list while it runs, read
// from what it leaves in the type directory: its log and the tiles it writes.
// Reads files only; the progress line itself is drawn elsewhere.
//
// A URL counts as tried once the fetcher is known to have reached it:
// - the log names it, as stored whole or as refused (read by WgetLogReader:
//   a refused URL counts once the line after it is written); every URL
//   before it in the list is then tried too, since the fetcher works down
//   the list in order;
// - or one of the next few URLs after that has a tile file written since the
//   list was (the tile being fetched, or fetched but not yet logged).
// Tiles skipped as already stored and tiles lost to a dropped connection
// leave no line naming them, so they are counted only once a later URL is;
// when the fetcher returns, every URL has been tried.
#ifndef DOWNLOAD_FETCH_PROGRESS_H_
#define DOWNLOAD_FETCH_PROGRESS_H_

#include <time.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "download/fetch_shares.h"
#include "download/wget_log.h"

class FetchProgress {
 public:
  // Follows the list of `files` in `directory` as it is now (written whole,
  // its time already moved past the clock's tick) and its log; total is the
  // number of URLs in the list.
  FetchProgress(const std::string& directory, const FetcherFiles& files, int64_t total);
  FetchProgress(const FetchProgress&) = delete;
  FetchProgress& operator=(const FetchProgress&) = delete;

  // Reads what the log gained since the last call and looks at the tile
  // files of the URLs just after the last one it names (unless lookAheadToo
  // is false). A log older than the list is the previous run's and is not read.
  void update(bool lookAheadToo = true);
  // Whether the place in the list is followed (tried()); off, only the
  // counts, answers and quota of the log are kept, which is cheaper.
  void followList(bool follow) { followList_ = follow; }
  // The fetcher has returned: every URL has been tried.
  void finish() { finished_ = true; }

  int64_t tried() const;
  // Tiles the log reports stored whole in this run.
  int64_t fetched() const { return fetched_; }
  int64_t total() const { return total_; }
  // Tiles the log reports refused and not stored since (a retry that
  // passed), but for those answered 404 or 410 last, which are absent().
  int64_t failed() const { return failed_; }
  int64_t absent() const { return absent_; }
  // Bytes of the tiles stored whole in this run, as their files have them.
  int64_t bytes() const { return bytes_; }
  // The answers the log reported since the last call, in log order: 200 for
  // a tile stored whole, else the HTTP status of a refusal (0: none given).
  std::vector<int> takeAnswers();
  // Whether the log says the fetcher stopped at its download quota.
  bool quotaExceeded() const { return quotaExceeded_; }

 private:
  void restart();
  void readLog();
  void takeLine(const std::string& line);
  void reach(const StoredTile& tile);
  void lookAhead();

  std::string directory_;
  std::string listPath_;
  std::string logPath_;
  int64_t total_;
  std::ifstream list_;
  bool haveListTime_ = false;
  bool listOpened_ = false;
  struct timespec listTime_ = {0, 0};
  int64_t logOffset_ = 0;  // bytes of the log taken so far
  std::string pending_;    // a log line not yet ended
  WgetLogReader log_;      // the lines taken
  int64_t named_ = 0;      // list URLs up to the last one the log names
  std::string lastNamed_;  // that URL
  int64_t seen_ = 0;       // list URLs up to the last one with a fresh tile file
  int64_t fetched_ = 0;
  int64_t failed_ = 0;
  int64_t absent_ = 0;
  int64_t bytes_ = 0;
  std::vector<int> answers_;  // not yet taken
  bool quotaExceeded_ = false;
  std::string lastRefused_;  // the URL last reported refused and not stored since
  bool lastAbsent_ = false;  // its last refusal was 404 or 410
  bool finished_ = false;
  bool followList_ = true;
};

#endif  // DOWNLOAD_FETCH_PROGRESS_H_
