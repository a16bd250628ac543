// The text of tessera-inspect --job: the table of a job's tiles per type and
// zoom, the notes on packages not counted, the estimate of what is still to
// fetch against the free space, the packages packing would write now and
// the verdict. Pure string composition.
//
//   Job: seznam, 1 map type, zooms 15 16, 10 tiles
//
// then a table with the columns type, zoom, grid, tiles, stored, packed,
// absent, empty, failed, not image, missing, untried, bytes and mean: a row
// per type and zoom, one per type ("all") and one for all types.
//
// (failed counts the tiles not image as well; absent those stored empty not).
//
// then a key to the columns, a note per zoom whose packages are not counted,
// "To fetch: ...", "Free space: ...", a warning when the estimate passes the
// free space, "Packing now would write ..." with one line per package, and
// "Complete: ..." or "Not complete: ...".
//
// Columns are right-aligned (the type left-aligned), two blanks apart, each
// as wide as its widest entry.
#ifndef INSPECT_JOB_STATUS_TEXT_H_
#define INSPECT_JOB_STATUS_TEXT_H_

#include <cstdint>
#include <string>

#include "inspect/job_status.h"

// Tile counts of a zoom, a type or the job.
struct StatusCounts {
  int64_t tiles = 0;
  int64_t stored = 0;  // stored whole in the folder, packed or not
  int64_t packed = 0;
  int64_t byState[TILE_STATE_COUNT] = {};
  int64_t empty = 0;  // stored as empty files: absent, but counted apart
  int64_t storedBytes = 0;
  // The failed tiles by what kept them, in FailureKind order.
  int64_t failedBy[FAILURE_KIND_COUNT] = {0, 0, 0, 0, 0, 0, 0};

  void add(const StatusCounts& other);
  int64_t state(TileState which) const { return byState[static_cast<int>(which)]; }
  // Failed, not images, missing and not yet tried: the tiles a download
  // would still fetch.
  int64_t toFetch() const {
    return state(TileState::failed) + state(TileState::notImage) + state(TileState::missing) +
           state(TileState::notTried);
  }
};

StatusCounts zoomCounts(const ZoomStatus& zoom);
StatusCounts typeCounts(const TypeStatus& type);
StatusCounts jobCounts(const JobStatus& job);

// How the status and the page name a kind of failure: "connection refused
// or timed out", "HTTP 403", "HTTP 429", "HTTP 5xx", "other HTTP errors",
// "cut off", and "no reason logged" for none. Below the table, tiles whose
// stored bytes are no image are said as "not an image" with them.
const char* failureKindName(FailureKind kind);

// The kind of failure more than half of the failed tiles share; false when
// none does or that is FailureKind::none.
bool mainFailureKind(const StatusCounts& counts, FailureKind* kind);

// True when every tile of the job is packed, absent on the server or stored
// empty.
bool jobComplete(const JobStatus& job);

// The free space of the folder's file system, or why it is not known.
struct FreeSpace {
  bool known = false;
  int64_t bytes = 0;
  std::string reason;
};

// The whole report, every line ending with a line end. Packages are planned
// under sizeLimit bytes, as the packer plans them.
std::string jobStatusReport(const JobStatus& job, const FreeSpace& free, int64_t sizeLimit);

#endif  // INSPECT_JOB_STATUS_TEXT_H_
