// A PMTiles version 3 archive written from the zooms of one type: entries
// sorted by tile ID, identical tiles stored once (found by their hash and
// confirmed byte by byte), runs of one tile as one entry, the directories
// and metadata gzipped. Memory grows with the tiles of the largest zoom and
// the distinct tiles and entries of the whole archive, never with their
// bytes. Writes only the descriptor it is given; prints nothing.
#ifndef INSPECT_EXPORT_PMTILES_H_
#define INSPECT_EXPORT_PMTILES_H_

#include <string>
#include <vector>

#include "inspect/export_metadata.h"
#include "inspect/export_tiles.h"

enum class PmtilesEnd {
  written,
  readFailed,   // a tile of a chain could not be read, or changed while read
  writeFailed,  // the archive could not be written whole
  stopped,      // a signal asked to stop
};

// What the archive holds, beside the walks' counts.
struct PmtilesSummary {
  int64_t entries = 0;   // directory entries of tiles
  int64_t contents = 0;  // distinct tiles stored
  bool leafDirectories = false;
};

// Writes the archive of the zooms (levels ascending, each level once) to fd
// from its start. metadata.format is taken from the tiles' most common format.
PmtilesEnd writePmtiles(int fd, const std::vector<const ExportZoom*>& zooms,
                        ExportMetadata metadata, ExportCounts* counts, PmtilesSummary* summary,
                        std::string* reason);

#endif  // INSPECT_EXPORT_PMTILES_H_
