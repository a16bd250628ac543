// The clean-up of a type directory after the fetcher: which stored tiles it
// left unfinished, decided from list.lst, log.txt, the file times and the
// tiles' own bytes, and their removal.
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

#include <functional>
#include <string>
#include <vector>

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

// How far directory/log.txt and the file times can be believed for the list
// whose status is listStat.
FolderTrust folderTrust(const std::string& directory, const struct stat& listStat);

// Calls visit with the stored name of every tile of directory/list.lst that
// directory/log.txt does not report as stored whole, in list order. The log
// reports tiles in list order, so both files are streamed once, side by side.
void forEachUnreportedTile(const std::string& directory,
                           const std::function<void(const std::string& name)>& visit);

// The names of the tiles the fetcher left unfinished in `directory`: those of
// forEachUnreportedTile() that are regular files whose modification and
// change times are both at or after list.lst's modification time, unless the
// file is a whole PNG, JPEG or WebP image, or the log reports the same name
// stored whole elsewhere (a zoom listed twice). When the times cannot be
// trusted (FolderTrust below logAndTimes) it also names every such tile that
// is a PNG, JPEG or WebP image cut short, whatever its times (its own bytes
// tell). A name that is not a plain file name of the directory is never
// named. In list order, each name once. Nothing without a list or without a
// log; by times, nothing when log.txt is not a regular file, older than the
// list, or holds no line of a kind the fetcher writes (it then cannot tell
// whole tiles from others).
std::vector<std::string> unfinishedTiles(const std::string& directory);

// Removes directory/NAME for each name; returns those removed, in order.
std::vector<std::string> removeTiles(const std::string& directory,
                                     const std::vector<std::string>& names);

// removeTiles() of unfinishedTiles(): the clean-up itself.
std::vector<std::string> removeUnfinishedTiles(const std::string& directory);

// Moves the modification time of the open, fully written list past the one
// it has, so that every file the fetcher writes afterwards is newer than the
// list and every file stored before is older. Waits at most a few seconds
// for the file system's clock to move on; returns false when it did not.
bool separateListTime(int listFd);

#endif  // DOWNLOAD_UNFINISHED_TILES_H_
