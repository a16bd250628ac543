// What the fetcher left behind in a type directory: which stored tiles its log
// reports as whole, and the removal of tiles it left unfinished.
//
// wget -nv with LC_ALL=C writes one line per tile it stored whole:
//   2026-12-22 04:01:16 URL:http://host/t/16_800000_100000 [225/225] -> "16_800000_100000" [1]
// A refused tile gives the URL followed by ":" and then an "ERROR 404: ..." line.
// Tiles it skips because they are stored already, connections dropped and
// transfers it gave up part-way get no line naming the tile at all. So a
// stored tile is taken as unfinished when the log does not report it whole and
// the file was changed at or after the list's own modification time (the list
// is written, and its time moved past the clock's current tick, just before
// the fetcher starts; tiles skipped as stored are older than that) and the
// file is not an image whole by its own format. Once a folder has been
// copied or restored its times may be any: a PNG, JPEG or WebP image cut
// short is then told by its own bytes.
#ifndef DOWNLOAD_FETCH_LOG_H_
#define DOWNLOAD_FETCH_LOG_H_

#include <time.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// Whether time a is the same as time b or later.
bool newerOrSame(const struct timespec& a, const struct timespec& b);

// A tile the log reports as stored whole.
struct StoredTile {
  std::string url;   // as logged: percent-escaped
  std::string name;  // the stored file name
};

// Reads one log line reporting a tile stored whole. Returns false, leaving
// *tile untouched, for every other line and for a line whose byte counts differ.
bool parseStoredLine(const std::string& line, StoredTile* tile);

// Whether a logged tile is the one of a list URL: the same stored name, or
// the same path once percent escapes are decoded on both sides.
bool sameTile(const StoredTile& tile, const std::string& listUrl);

// The name the fetcher stores a URL under: the last segment of its path,
// percent escapes decoded.
std::string storedNameOfUrl(const std::string& url);

// Calls visit with the stored name of every tile of directory/list.lst that
// directory/log.txt does not report as stored whole, in list order. The log
// reports tiles in list order, so both files are streamed once, side by side.
void forEachUnreportedTile(const std::string& directory,
                           const std::function<void(const std::string& name)>& visit);

// Removes the tiles the fetcher left unfinished in `directory`: those of
// forEachUnreportedTile() that are regular files whose modification and change
// times are both at or after list.lst's modification time, unless the file is
// a whole PNG, JPEG or WebP image, or the log reports the same name stored
// whole elsewhere (a zoom listed twice). When the times cannot be trusted (a
// log.txt is there but is not of the list, or its own time is not that of its
// last timed line, as after a copy, a restore or a touch), it also removes
// every such tile that is a PNG, JPEG or WebP image cut short, whatever its
// times (its own bytes tell). A name that is not a plain file name of the
// directory is never removed. Returns the names removed, in list order.
// Nothing is removed without a list or without a log; by times, nothing when
// log.txt is not a regular file, older than the list, or holds no line of a
// kind the fetcher writes (it then cannot tell whole tiles from others).
std::vector<std::string> removeUnfinishedTiles(const std::string& directory);

// Moves the modification time of the open, fully written list past the one
// it has, so that every file the fetcher writes afterwards is newer than the
// list and every file stored before is older. Waits at most a few seconds
// for the file system's clock to move on; returns false when it did not.
bool separateListTime(int listFd);

#endif  // DOWNLOAD_FETCH_LOG_H_
