// Layout of a .map package. Every 32-bit field is big-endian.
//
//   offset      size        field
//   0           3           magic "MAP" (4D 41 50)
//   3           1           version, MAP_FORMAT_VERSION
//   4           4           totalTiles: columns * rows of the zoom's grid
//   8           4           firstTile: global index of the first tile held
//   12          4           endTile: one past the last tile held
//   16          4 * (n+1)   tileOffsets: entry j is the file offset of tile
//                           firstTile + j; entry n is the file length
//   20 + 4n     the rest    the tiles' bytes back to back
//
// n = endTile - firstTile. A package never exceeds PACKAGE_SIZE_LIMIT bytes.
#ifndef PACKAGE_PACKAGE_FORMAT_H_
#define PACKAGE_PACKAGE_FORMAT_H_

#include <cstdint>

#include "main/version.h"

const char PACKAGE_MAGIC[3] = {'M', 'A', 'P'};
const int64_t PACKAGE_HEADER_SIZE = 16;
// Header plus the end-of-data entry: the size of a package holding no tile.
const int64_t EMPTY_PACKAGE_SIZE = 20;
const int64_t PACKAGE_ENTRY_SIZE = 4;
const int64_t PACKAGE_SIZE_LIMIT = 2147483647;

#endif  // PACKAGE_PACKAGE_FORMAT_H_
