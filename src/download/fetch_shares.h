// How the URLs of one type are dealt to several fetchers running at once.
// Pure: no file, no clock, no output.
#ifndef DOWNLOAD_FETCH_SHARES_H_
#define DOWNLOAD_FETCH_SHARES_H_

#include <cstdint>
#include <string>

#include "tiles/tile_grid.h"

// The share (0 to shares - 1) that takes the URL at `index` of the type's
// download order (from 0): index mod shares, so that the shares take turns
// and the tiles already fetched form one front. shares is at least 1.
int shareOfUrl(int64_t index, int shares);

// The server number of share `share` (from 0): the API's (share mod 4)-th,
// 1 to 4 for seznam, 0 to 3 for google, so that each fetcher keeps to one
// host and the hosts share the load.
int shareServerNumber(TileApi api, int share);

// "list-K.lst" and "log-K.txt" for share `share` (from 0), K = share + 1.
std::string shareListName(int share);
std::string shareLogName(int share);

#endif  // DOWNLOAD_FETCH_SHARES_H_
