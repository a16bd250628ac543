// How the URLs of one type are dealt to its fetchers, one fetcher being the
// case of a single share. Pure: no file, no clock, no output.
#ifndef DOWNLOAD_FETCH_SHARES_H_
#define DOWNLOAD_FETCH_SHARES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tiles/tile_grid.h"

// The list one fetcher reads and the log it writes, by their names in the
// type directory.
struct FetcherFiles {
  std::string listName;
  std::string logName;
};

// The server number of each URL of a share is drawn anew for that URL.
const int SERVER_PER_URL = -1;

// One fetcher's part of a type's URLs: its files and its server number.
struct FetchShare {
  FetcherFiles files;
  int server = SERVER_PER_URL;  // of every URL of the share, or SERVER_PER_URL
};

// The files of share `share` (from 0) of `fetchers`: list.lst and log.txt
// for a lone fetcher, list-K.lst and log-K.txt, K = share + 1, for each of
// several.
FetcherFiles fetcherFilesOf(int share, int fetchers);

// The shares of a type fetched by `fetchers` fetchers at once (at least 1),
// in order. A lone fetcher draws a server number for every URL; each of
// several keeps to the API's (share mod 4)-th, 1 to 4 for seznam, 0 to 3 for
// google, so that each fetcher keeps to one host and the hosts share the load.
std::vector<FetchShare> fetchShares(TileApi api, int fetchers);

// The files of each share, in order.
std::vector<FetcherFiles> filesOf(const std::vector<FetchShare>& shares);

// The share (0 to shares - 1) that takes the URL at `index` of the type's
// dealing order (from 0): index mod shares, so that the shares take turns
// and the tiles already fetched form one front. shares is at least 1.
int shareOfUrl(int64_t index, int shares);

// Where the URLs of each listed zoom begin in the dealing order: the URLs
// of the zooms listed before it, zoomCounts[i] being the count of zooms[i].
// A zoom listed again names the same tiles again and is dealt as at its
// first listing, so that each tile stays with one fetcher: two fetchers at
// once on one tile would race on wget's -nc test, and the one that finds
// the file there after it asked for it leaves the answer unread on its kept
// connection, taking it for the next tile's.
std::vector<int64_t> dealingStarts(const std::vector<int32_t>& zooms,
                                   const std::vector<int64_t>& zoomCounts);

#endif  // DOWNLOAD_FETCH_SHARES_H_
