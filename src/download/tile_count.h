// How many tiles a download still has to fetch: the tiles of a type, each
// counted once, and those of them already stored in its directory. Reads
// the directory, writes nothing.
#ifndef DOWNLOAD_TILE_COUNT_H_
#define DOWNLOAD_TILE_COUNT_H_

#include <cstdint>
#include <string>

struct JobSettings;

// The tiles of one type, a zoom listed more than once counted once: every
// type of a job has as many.
int64_t distinctTileCount(const JobSettings& job);

// Of those, the ones stored in the type's directory: a regular file under
// the tile's stored name. 0 when the directory is not there.
int64_t storedTileCount(const JobSettings& job, const std::string& type);

// The tiles the download of the whole job would fetch: over every type
// (a type listed twice counted once), those not yet stored.
int64_t tilesToFetch(const JobSettings& job);

#endif  // DOWNLOAD_TILE_COUNT_H_
