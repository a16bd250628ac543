// The list of a type's zooms with their rectangles, built from the job
// settings. The download, the packer and the job's status all walk it: it
// is the one place that knows how a zoom's rectangle is found.
#ifndef JOB_ZOOM_LIST_H_
#define JOB_ZOOM_LIST_H_

#include <cstdint>
#include <vector>

#include "job/job_settings.h"
#include "tiles/tile_grid.h"

// One zoom of the list: the rectangle at this zoom's scale and its grid.
struct ZoomEntry {
  int32_t zoom = 0;
  TileRect rect;
  TileGrid grid;
};

// Every zoom of job.zooms in that order, a zoom listed twice twice. seznam:
// the job's rectangle at every zoom. google with bbox: the tiles of the box
// at the zoom's own level, 17 - zoom. google with corners: the rectangle at
// the scale of zooms[0], multiplied by 2^(zooms[0] - zoom). Needs ranges that
// rangesFit (boxRangesFit with bbox) accepts.
std::vector<ZoomEntry> zoomList(const JobSettings& job);

#endif  // JOB_ZOOM_LIST_H_
