// The pack phase: stored tiles into .map packages, per type and zoom, in two
// passes: a sizing pass that plans where packages end, and a writing pass
// that streams every tile into place. Paths are relative to the current
// directory.
#ifndef PACKAGE_PACKER_H_
#define PACKAGE_PACKER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "package/package_format.h"
#include "package/package_plan.h"
#include "tiles/tile_grid.h"

struct JobSettings;
class ConfParser;

// Returns 0, PACK_GUARD or PACK_WRITE_FAILED. On 0 `packed` has been changed
// to "1"; on the others it is left alone.
int packTiles(const JobSettings& job, ConfParser* conf, int64_t sizeLimit = PACKAGE_SIZE_LIMIT);

// The cells of one type at one zoom, in package order.
struct ZoomTiles {
  TileApi api = TileApi::seznam;
  std::string type;
  TileRect rect;  // as scaled for this zoom
  int32_t zoom = 0;
  TileGrid grid;
};

// What the sizing pass found in one zoom.
struct ZoomSizes {
  PackagePlan plan;
  // tooLarge[k]: the stored tiles of package k too large for any package.
  std::vector<std::vector<std::string>> tooLarge;
  bool tileStored = false;  // some cell's tile file is stored
};

// Sizing pass: measures every stored tile of the zoom and plans its packages.
// Prints nothing but the progress line; sizingReportText (pack_text.h) is
// what it found.
ZoomSizes measureZoomTiles(const ZoomTiles& tiles, int64_t sizeLimit);

// How the writing pass of a zoom ended.
enum class WriteOutcome {
  written,      // every package of the zoom is in place
  guard,        // packageEnds ran out before the grid's last cell
  writeFailed,  // a package could not be created, written whole or renamed into place
};

// Writing pass: writes the packages that packageEnds describes and prints
// their lines. A package is renamed into place only when complete; the one
// being written when the pass fails is removed. expectedLengths,
// the sizing pass's length of each package, only lets the file system reserve
// their room; the bytes written never depend on it.
WriteOutcome writeZoomPackages(const ZoomTiles& tiles, const std::vector<int32_t>& packageEnds,
                               int64_t sizeLimit, const std::vector<int64_t>& expectedLengths = {});

#endif  // PACKAGE_PACKER_H_
