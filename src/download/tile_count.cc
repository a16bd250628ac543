/*
 * Counts a job's tiles from its zoom grids, and the stored ones by looking up each expected file
 * name, so stray files in a directory don't matter. Both counts go through distinctZooms, which
 * keeps stored plus missing equal to distinctTileCount.
 */
#include "download/tile_count.h"

#include <sys/stat.h>

#include <set>
#include <vector>

#include "job/job_settings.h"
#include "job/zoom_list.h"
#include "tiles/tile_grid.h"
#include "tiles/tile_names.h"

namespace {

// The zooms of the job, each once, in list order.
std::vector<ZoomEntry> distinctZooms(const JobSettings& job) {
  std::vector<ZoomEntry> zooms;
  std::set<int32_t> seen;
  for (const ZoomEntry& entry : zoomList(job)) {
    // The first entry of a zoom wins; a later one is dropped even if its grid differs.
    if (seen.insert(entry.zoom).second) zooms.push_back(entry);
  }
  return zooms;
}

int64_t cellsOf(const TileGrid& grid) {
  // Widened before multiplying: 70000 rows of 70000 columns make 4900000000, too many for 32 bits.
  return grid.rows > 0 && grid.columns > 0 ? int64_t{grid.rows} * grid.columns : 0;
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Stored tiles of the type; *missing gets the count of those not stored.
int64_t countStored(const JobSettings& job, const std::string& type, int64_t* missing) {
  int64_t stored = 0;
  *missing = 0;
  // The type is itself the directory's path. Without it every tile is missing, with no lookup for
  // each.
  if (!isDirectory(type)) {
    *missing = distinctTileCount(job);
    return 0;
  }
  for (const ZoomEntry& entry : distinctZooms(job)) {
    for (int32_t row = 0; row < entry.grid.rows; ++row) {
      for (int32_t column = 0; column < entry.grid.columns; ++column) {
        TileKey key = downloadTileKey(job.api, entry.rect, entry.zoom, row, column);
        struct stat st;
        const std::string name = tileFileName(job.api, type, key);
        // A link at the tile's name counts as missing, since lstat doesn't follow it, whereas
        // isDirectory accepts a link to a directory.
        if (lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
          ++stored;
        } else {
          ++*missing;
        }
      }
    }
  }
  return stored;
}

}  // namespace

int64_t distinctTileCount(const JobSettings& job) {
  int64_t count = 0;
  for (const ZoomEntry& entry : distinctZooms(job)) count += cellsOf(entry.grid);
  return count;
}

int64_t storedTileCount(const JobSettings& job, const std::string& type) {
  int64_t missing = 0;
  return countStored(job, type, &missing);
}

int64_t tilesToFetch(const JobSettings& job) {
  std::set<std::string> counted;
  int64_t total = 0;
  for (const std::string& type : job.types) {
    if (!counted.insert(type).second) continue;
    int64_t missing = 0;
    (void)countStored(job, type, &missing);
    total += missing;
  }
  return total;
}
