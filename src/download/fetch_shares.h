// How the URLs of one type are dealt to several fetchers running at once.
// Pure: no file, no clock, no output.
#ifndef DOWNLOAD_FETCH_SHARES_H_
#define DOWNLOAD_FETCH_SHARES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tiles/tile_grid.h"

// What one share of a type's URLs takes: its list and its fetcher's log, both
// in the type directory, and the one server number of all its URLs.
struct FetchShare {
  std::string listName;  // "list-K.lst", K from 1
  std::string logName;   // "log-K.txt"
  int serverNumber = 0;
};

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

// The `shares` shares of a type, share 0 first.
std::vector<FetchShare> fetchShares(TileApi api, int shares);

#endif  // DOWNLOAD_FETCH_SHARES_H_
