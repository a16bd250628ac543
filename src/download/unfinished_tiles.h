// The clean-up of a type directory after its fetchers: which stored tiles
// they left unfinished, decided from their lists and logs, the file times and
// the tiles' own bytes, and their removal.
//
// A stored tile is taken as unfinished when the log does not report it whole
// and the file was changed at or after the list's own modification time (the
// list is written, and its time moved past the clock's current tick, just
// before the fetcher starts; tiles skipped as stored are older than that) and
// the file is not an image whole by its own format. Once a folder has been
// copied or restored its times may be any: an image cut short is then told
// by its own bytes.
#ifndef DOWNLOAD_UNFINISHED_TILES_H_
#define DOWNLOAD_UNFINISHED_TILES_H_

#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "download/fetch_shares.h"

// Whether time a is the same as time b or later.
bool newerOrSame(const struct timespec& a, const struct timespec& b);

// How far what the type directory holds can be believed.
enum class FolderTrust {
  // No log (the fetcher never ran, or it was deleted): nothing says a tile
  // was cut, and none is read.
  nothing,
  // A log that is not of the list, or of an unknown form: only a tile's own
  // bytes tell, and an image cut short goes.
  bytesOnly,
  // A log of the list whose own time is not that of its last timed line (a
  // copy, a restore or a touch): the log and the times tell, and every
  // unreported tile's bytes are read as well.
  logAndBytes,
  // A log of the list that keeps its own time: the log and the times tell,
  // and only a tile the times make a candidate is read.
  logAndTimes,
};

// How far the log of `files` and the file times can be believed for its
// list, whose status is listStat.
FolderTrust folderTrust(const std::string& directory, const FetcherFiles& files,
                        const struct stat& listStat);

// What the log says of a list URL.
enum class LogReport {
  none,                 // no line reports it stored whole
  stored,               // stored whole, checked against the length announced
  storedWithoutLength,  // stored as whole, but no length was announced
};

// One URL of a fetcher's list, as the walk gives it.
struct ListedTile {
  std::string url;   // as listed
  std::string name;  // the name the fetcher stores it under
  LogReport report = LogReport::none;
  int64_t length = -1;  // stored whole: the length the log gives; else -1
};

// Calls visit with each URL of the list of `files`, in list order, and what
// its log reports of it. The log reports tiles in list order, so both files
// are streamed once, side by side. With reachedOnly the walk ends a little
// past the last URL the log names (as stored or refused), once the URLs
// without a file there outnumber what the log's other lines can account
// for: the fetcher was stopped before the rest (a log with its closing
// summary walks the whole list).
void walkListedTiles(const std::string& directory, const FetcherFiles& files, bool reachedOnly,
                     const std::function<void(const ListedTile& tile)>& visit);

// A look at the file `name` of the directory, as a caller that has just
// looked at the folder saw it: 1 with *st filled for a regular file (its
// type, size and times), 0 for a name where none stands, -1 for a name it
// did not look at (it is then looked at afresh, lstat).
using FileLook = std::function<int(const std::string& name, struct stat* st)>;

// The names of the tiles the fetchers of `fetchers` left unfinished in
// `directory`, each list judged with its own log and its own time, the lists
// in the order given: the URLs of a list its log does not report as stored
// whole whose files are regular files with modification and change times
// both at or after the list's modification time, unless the file is a whole
// PNG, JPEG, GIF or WebP image, or a log reports the same name stored whole
// (a zoom listed twice, in one list or in two). When the times cannot be
// trusted (FolderTrust below logAndTimes) it also names every such tile that
// is a PNG, JPEG, GIF or WebP image cut short, whatever its times (its own
// bytes tell), also when another log reports it whole (another fetcher
// stored the tile a list names twice); so it does for a tile the log reports
// stored without a length announced, whatever the trust. Only the URLs the
// fetcher can have reached are looked at (walkListedTiles with reachedOnly).
// A name that is not a plain file name of the directory is never named. In
// list order, each name once. Nothing of a list without a log; by times,
// nothing when its log is not a regular file, older than the list, or holds
// no line of a kind the fetcher writes (it then cannot tell whole tiles from
// others).
std::vector<std::string> unfinishedTiles(const std::string& directory,
                                         const std::vector<FetcherFiles>& fetchers,
                                         const FileLook& look = FileLook());

// The URLs of the fetchers' lists whose tile is not stored (no regular file
// under its name, as after the clean-up), summed over the lists, except those
// a log shows the server answered with 404 or 410 (it has no such tile; the
// answer counts for the name in every list). Each URL counts: a tile listed
// twice and missing counts twice.
int64_t tilesNotFetched(const std::string& directory, const std::vector<FetcherFiles>& fetchers);

// A stored tile whose bytes are no image: an answer the server gave in a
// tile's place (a block page, say).
struct RejectedTile {
  std::string url;   // as listed
  std::string name;  // its stored name
  int64_t sizeBytes = 0;
  std::string head;  // its first REJECTED_HEAD_BYTES bytes
};

// The folder and the list that rejected tiles go to, in the type directory.
// Neither is ever read as a tile.
const char* const REJECTED_FOLDER = "rejected";
const char* const REJECTED_LIST = "rejected.lst";
// Bodies of rejected tiles kept in the folder: the newest ones.
const int REJECTED_BODIES_KEPT = 100;
// Bytes of a rejected tile that its line shows.
const size_t REJECTED_HEAD_BYTES = 60;

// The stored tiles of the fetchers' lists that are no image (isTileImage of
// their first bytes); an empty file is not judged, it stands for a tile that
// does not exist. Looked at: the tiles a list's log reports stored by this
// run's fetcher, or every stored tile the list names where the folder's
// times no longer tell which tiles this run stored (FolderTrust below
// logAndTimes). In list order, each name once; names that are not plain
// file names of the directory, and the rejected folder and list, never.
std::vector<RejectedTile> nonImageTiles(const std::string& directory,
                                        const std::vector<FetcherFiles>& fetchers);

// The line of REJECTED_LIST for a tile: its URL, a blank, its byte count, a
// blank, and its head with every control byte (below 0x20, and 0x7f) as
// "\xHH" and a backslash as "\\", then a line end.
std::string rejectedLine(const RejectedTile& tile);

// Sets the tiles aside: each is moved from its name into directory/
// REJECTED_FOLDER (or removed, when the folder cannot be made or is a link
// or another file), the REJECTED_BODIES_KEPT most recently set aside bodies
// are kept there, and each tile's line is appended to directory/
// REJECTED_LIST (not through a link). Returns how many names were freed.
int64_t setAsideTiles(const std::string& directory, const std::vector<RejectedTile>& tiles);

// Removes directory/NAME for each name; returns those removed, in order.
std::vector<std::string> removeTiles(const std::string& directory,
                                     const std::vector<std::string>& names);

// removeTiles() of unfinishedTiles(): the clean-up itself.
std::vector<std::string> removeUnfinishedTiles(const std::string& directory,
                                               const std::vector<FetcherFiles>& fetchers);

// The fetchers' files found in `directory`: list.lst and log.txt, then
// list-K.lst and log-K.txt for K = 1 to MAX_FETCHERS, each pair of which the
// list or the log stands there (any kind of file), in that order.
std::vector<FetcherFiles> fetcherFilesPresent(const std::string& directory);

// Moves the modification time of the open, fully written list past the one
// it has, so that every file the fetcher writes afterwards is newer than the
// list and every file stored before is older. Waits at most a few seconds
// for the file system's clock to move on; returns false when it did not.
bool separateListTime(int listFd);

#endif  // DOWNLOAD_UNFINISHED_TILES_H_
