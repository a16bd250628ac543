/*
 * Walks job.zooms once and finds each zoom's rectangle by one of three routes: from the degree
 * box, scaled from the first zoom, or unchanged. The grid is then derived from that rectangle. A
 * box takes precedence over the api.
 */
#include "job/zoom_list.h"

#include "tiles/web_mercator.h"

namespace {

// google: the rectangle of zooms[0] taken to `zoom`, a finer or equal one.
TileRect scaledRect(const TileRect& rect, int32_t firstZoom, int32_t zoom) {
  // From zoom 15 to 13 the factor is 1 << 2 = 4, so 10,20 12,23 becomes 40,80 48,92. The products
  // are 64-bit until the cast.
  const int64_t factor = int64_t{1} << (int64_t{firstZoom} - zoom);
  TileRect scaled;
  scaled.begin_x = static_cast<int32_t>(rect.begin_x * factor);
  scaled.begin_y = static_cast<int32_t>(rect.begin_y * factor);
  scaled.end_x = static_cast<int32_t>(rect.end_x * factor);
  scaled.end_y = static_cast<int32_t>(rect.end_y * factor);
  return scaled;
}

}  // namespace

std::vector<ZoomEntry> zoomList(const JobSettings& job) {
  std::vector<ZoomEntry> list;
  for (int32_t zoom : job.zooms) {
    ZoomEntry entry;
    entry.zoom = zoom;
    if (job.hasBox) {
      entry.rect = degreeBoxTiles(job.box, static_cast<int32_t>(mercatorLevel(zoom)));
    } else if (job.api == TileApi::google) {
      entry.rect = scaledRect(job.rect, job.zooms.front(), zoom);
    } else {
      entry.rect = job.rect;
    }
    entry.grid = tileGrid(job.api, entry.rect, zoom);
    list.push_back(entry);
  }
  return list;
}
