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
//
// Packages of type t at zoom z are named t/z.map, then t/z-1.map, t/z-2.map
// and so on for continuation packages. A package is written under a temporary
// name in the type directory, t/.pack-z.tmp (no tile or package name starts
// with "."), and renamed to its own name when complete.
#ifndef PACKAGE_PACKAGE_FORMAT_H_
#define PACKAGE_PACKAGE_FORMAT_H_

#include <cstdint>
#include <string>

#include "tiles/tile_grid.h"

const char PACKAGE_MAGIC[3] = {'M', 'A', 'P'};
// Version byte of every map package, also printed by the packer's opening line.
const uint8_t MAP_FORMAT_VERSION = 2;
const int64_t PACKAGE_HEADER_SIZE = 16;
// Header plus the end-of-data entry: the size of a package holding no tile.
const int64_t EMPTY_PACKAGE_SIZE = 20;
const int64_t PACKAGE_ENTRY_SIZE = 4;
const int64_t PACKAGE_SIZE_LIMIT = 2147483647;
// The largest tile a package can hold: the limit less an empty package and
// the tile's own entry.
const int64_t PACKAGE_LARGEST_TILE = PACKAGE_SIZE_LIMIT - EMPTY_PACKAGE_SIZE - PACKAGE_ENTRY_SIZE;

// Writes value into out[0..3], most significant byte first, on any host.
void putPackageField(int32_t value, char* out);
// The value of the big-endian field at in[0..3]; the layout keeps it below
// 2^31, a damaged package may not.
uint32_t packageFieldValue(const char* in);

// The 16-byte header: magic, version byte, totalTiles, firstTile, endTile.
std::string packageHeader(int32_t totalTiles, int32_t firstTile, int32_t endTile);

// File offset of table entry localIndex: 16 + 4 * localIndex.
int64_t packageEntryOffset(int64_t localIndex);
// File offset of the first data byte of a package holding tileCount tiles:
// 20 + 4 * tileCount, also the length of such a package with only empty tiles.
int64_t packageDataOffset(int64_t tileCount);

// "type/zoom.map" for continuation 0, else "type/zoom-continuation.map".
std::string packageFileName(const std::string& type, int32_t zoom, int32_t continuation);
// The same name without the type directory: "zoom.map" or "zoom-continuation.map".
std::string packageShownName(int32_t zoom, int32_t continuation);
// "type/.pack-zoom.tmp": where the package being written lives until renamed.
std::string packageTempName(const std::string& type, int32_t zoom);
// "type/.pack-zoom.grid": the record of the grid the zoom's packages were
// written for, beside them under a name no tile or package takes. It is
// replaced through "type/.pack-zoom.grid.tmp", a temporary package's name.
std::string gridRecordName(const std::string& type, int32_t zoom);

// The grid record's text: the API, the zoom and the rectangle as scaled for
// that zoom, "seznam 16 2048 256 2050 258" and a line end.
std::string gridRecordText(TileApi api, int32_t zoom, const TileRect& rect);

// Reads a grid record's text back. False, leaving the outputs untouched,
// for anything gridRecordText does not write.
bool parseGridRecord(const std::string& text, TileApi* api, int32_t* zoom, TileRect* rect);

// Whether a name in a type directory is a temporary package's: ".pack-",
// something, ".tmp".
bool isPackageTempName(const std::string& name);

#endif  // PACKAGE_PACKAGE_FORMAT_H_
