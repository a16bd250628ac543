// The PMTiles version 3 archive layout: tile IDs along the Hilbert curve, the
// varints and columns of a directory, the split into a root and leaf
// directories, and the 127-byte header. Pure: reads no file, prints nothing.
//
// Header (every integer little-endian):
//   offset  size  field
//   0       7     magic "PMTiles"
//   7       1     version 3
//   8       8     root directory offset     16  8  root directory length
//   24      8     metadata offset           32  8  metadata length
//   40      8     leaf directories offset   48  8  leaf directories length
//   56      8     tile data offset          64  8  tile data length
//   72      8     addressed tiles (the sum of the run lengths)
//   80      8     tile entries (entries with a run length above 0)
//   88      8     tile contents (distinct blobs in the tile data)
//   96      1     clustered (1: blobs in tile ID order)
//   97      1     internal compression (1 none, 2 gzip)
//   98      1     tile compression (1 none)
//   99      1     tile type (0 unknown, 2 png, 3 jpeg, 4 webp)
//   100     1     min zoom                  101 1  max zoom
//   102     4     min longitude * 10^7      106 4  min latitude * 10^7
//   110     4     max longitude * 10^7      114 4  max latitude * 10^7
//   118     1     centre zoom
//   119     4     centre longitude * 10^7   123 4  centre latitude * 10^7
#ifndef INSPECT_PMTILES_FORMAT_H_
#define INSPECT_PMTILES_FORMAT_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

const size_t PMTILES_HEADER_SIZE = 127;
// The header and the root directory lie within this many first bytes.
const size_t PMTILES_ROOT_LIMIT = 16384;
// The finest level a tile ID is defined for here.
const int32_t PMTILES_MAX_LEVEL = 26;

// The ID of tile (x, y) at `level`: the tiles of all coarser levels, then
// the position along the level's Hilbert curve. x and y run from 0 to
// 2^level - 1, y from the top; level from 0 to PMTILES_MAX_LEVEL.
uint64_t pmtilesTileId(int32_t level, int64_t x, int64_t y);

// One directory entry. runLength 0 points at a leaf directory.
struct PmtilesEntry {
  uint64_t tileId = 0;
  uint64_t offset = 0;  // in the tile data, or in the leaf directories section
  uint32_t length = 0;
  uint32_t runLength = 0;
};

// Adds a tile blob at tileId (above the last entry's IDs) to the sorted
// entries: the last entry's run grows when the ID follows its run and the
// blob is the same (offset and length); else a new entry with run length 1.
void addPmtilesTile(uint64_t tileId, uint64_t offset, uint32_t length,
                    std::vector<PmtilesEntry>* entries);

// Appends the unsigned LEB128 varint of value.
void appendVarint(uint64_t value, std::string* out);

// A directory before compression: the entry count, then the columns of the
// tile ID deltas, the run lengths, the lengths and the offsets (0 when the
// entry's blob follows the previous entry's, else offset + 1), all varints.
std::string pmtilesDirectory(const std::vector<PmtilesEntry>& entries);

// The bytes compressed as a gzip member (deterministic: no name, no time).
std::string gzipBytes(const std::string& bytes);

// The root directory and the leaf directories section, both as stored.
struct PmtilesDirectories {
  std::string root;
  std::string leaves;
};

// Most entries the root holds itself; more always go to leaves, so that a
// reader never unpacks a huge root to find one tile.
const size_t PMTILES_ROOT_ENTRIES = 16384;

// Directories for the entries (sorted by tile ID) compressed by `compress`:
// all in the root when they are fewer than PMTILES_ROOT_ENTRIES and it takes
// at most rootLimit bytes; else leaves of 4096 entries, doubled until the
// root of their pointers fits.
PmtilesDirectories pmtilesDirectories(const std::vector<PmtilesEntry>& entries, size_t rootLimit,
                                      const std::function<std::string(const std::string&)>& compress);

// The fields of the header that are not offsets into the file.
struct PmtilesHeader {
  uint64_t rootOffset = 0, rootLength = 0;
  uint64_t metadataOffset = 0, metadataLength = 0;
  uint64_t leavesOffset = 0, leavesLength = 0;
  uint64_t tileDataOffset = 0, tileDataLength = 0;
  uint64_t addressedTiles = 0, tileEntries = 0, tileContents = 0;
  uint8_t tileType = 0;  // 2 png, 3 jpeg, 4 webp
  uint8_t minZoom = 0, maxZoom = 0;
  int32_t minLonE7 = 0, minLatE7 = 0, maxLonE7 = 0, maxLatE7 = 0;
  uint8_t centerZoom = 0;
  int32_t centerLonE7 = 0, centerLatE7 = 0;
};

// The 127 header bytes: clustered, gzip internal compression, no tile compression.
std::string pmtilesHeader(const PmtilesHeader& header);

// Degrees times 10^7, rounded to the nearest.
int32_t degreesE7(double degrees);

#endif  // INSPECT_PMTILES_FORMAT_H_
