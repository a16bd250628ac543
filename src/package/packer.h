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
class PackedChain;

// How the pack phase ended.
struct PackResult {
  int code = 0;  // 0, PACK_GUARD or PACK_WRITE_FAILED
  // SIGINT, SIGTERM or SIGHUP received while packing, or 0. The phase then
  // stopped where it was and removed the package it was writing; the caller
  // ends the run by this signal, before map.conf is saved.
  int signal = 0;
};

// The pack phase. Once the phase has completed with no signal, `packed` has
// been changed to "1"; otherwise it is left alone. A zoom that has no stored
// tile while its first package exists keeps all its packages as they are.
PackResult packTiles(const JobSettings& job, ConfParser* conf,
                     int64_t sizeLimit = PACKAGE_SIZE_LIMIT);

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
  int64_t carried = 0;      // cells whose bytes come from the standing packages
  int64_t notRegular = 0;   // names of tiles at which no regular file stands
  // Per cell: the size of its tile file when that is a regular file that
  // fits a package, else -1; the writing pass reads those without asking
  // their type or size again.
  std::vector<int32_t> measuredSizes;
};

// Sizing pass: measures every stored tile of the zoom and plans its packages.
// Prints nothing but the progress line; sizingReportText (pack_text.h) is
// what it found. A cell without a tile file that carry holds with bytes is
// measured at its packed length. Stops early, with a partial result, when a
// signal asks the pack phase to stop.
ZoomSizes measureZoomTiles(const ZoomTiles& tiles, int64_t sizeLimit,
                           const PackedChain* carry = nullptr);

// How the writing pass of a zoom ended.
enum class WriteOutcome {
  written,      // every package of the zoom is in place
  guard,        // packageEnds ran out before the grid's last cell
  writeFailed,  // a package could not be created, written whole or renamed into place
  stopped,      // a signal asked the pack phase to stop
};

// Writing pass: writes the packages that packageEnds describes and prints
// their lines. A package is renamed into place only when complete and synced
// to the disk (the fsync of its folder, which makes the name stand, is the
// caller's); the one
// being written when the pass ends otherwise is removed. expectedLengths,
// the sizing pass's length of each package, only lets the file system reserve
// their room; the bytes written never depend on it. A cell without a tile
// file takes the bytes carry holds for it, when given. measuredSizes is
// the sizing pass's (ZoomSizes); without it every tile's type and size are
// looked at again when it is opened.
WriteOutcome writeZoomPackages(const ZoomTiles& tiles, const std::vector<int32_t>& packageEnds,
                               int64_t sizeLimit, const std::vector<int64_t>& expectedLengths = {},
                               const PackedChain* carry = nullptr,
                               const std::vector<int32_t>& measuredSizes = {});

#endif  // PACKAGE_PACKER_H_
