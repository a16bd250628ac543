// What a job folder holds, tile by tile: for every map type and distinct zoom
// of the job, each cell of the zoom's grid (package order) is packed, stored,
// absent on the server, failed or not yet tried. Read from the stored tile
// files, the verified package chains and the fetchers' lists and logs;
// writes nothing and prints nothing.
//
// A tile counts as stored when its file is a regular file of at least one
// byte and is not one that tessera's next run removes as left unfinished:
// the clean-up's own judgement (unfinished_tiles.h), at every level of trust
// in the folder's file times, is taken as it is.
//
// The log names a URL it stored ("URL:... [n/n] -> ...") or refused (the URL
// and ":" on one line, then "... ERROR 404: Not Found."). 404 and 410 mean
// the server has no such tile: absent. A URL the log names with another
// error, or one that stands in its list before the last URL the log names (or
// anywhere in it once the log ends with the fetcher's summary), was tried:
// failed unless stored. A refused connection ("failed: Connection
// refused.") names no URL: it stands for the next listed URL whose tile is
// not stored, which is failed. Everything else is not yet tried.
#ifndef INSPECT_JOB_STATUS_H_
#define INSPECT_JOB_STATUS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "download/wget_log.h"
#include "job/job_settings.h"
#include "package/package_plan.h"
#include "tiles/tile_grid.h"

// The state of one tile, the first that applies in this order: packed,
// stored, notImage, absent, failed, notTried. A tile stored as an empty file
// does not exist, as one absent on the server does: its state is absent.
enum class TileState : uint8_t {
  packed,    // a non-empty entry of the zoom's verified package chain
  stored,    // stored whole in the folder, not packed
  absent,    // the server answered 404 or 410
  failed,    // tried, neither stored nor absent
  notTried,  // not yet tried
  notImage,  // stored, but its bytes are no image: a failed tile, fetched again once set aside
  missing,   // stored whole by the last download, gone since without being packed
};
const int TILE_STATE_COUNT = 7;

// What is known of one cell, as bits of TileFacts.
const uint8_t FACT_PACKED = 1;     // non-empty in the package chain
const uint8_t FACT_STORED = 2;     // stored whole in the folder
const uint8_t FACT_ABSENT = 4;     // the log's last refusal of it was 404 or 410
const uint8_t FACT_REFUSED = 8;    // the log's last refusal of it was another error
const uint8_t FACT_TRIED = 16;     // the log names it, or the fetcher passed it
const uint8_t FACT_EMPTY = 32;     // stored as an empty file (the server sent no bytes)
const uint8_t FACT_NOT_IMAGE = 64;  // stored, its bytes no PNG, JPEG, GIF or WebP image
const uint8_t FACT_FETCHED = 128;   // the log reports it stored whole

// The state the facts of a cell give.
TileState tileState(uint8_t facts);

// One package of a verified chain.
struct ChainPackage {
  std::string fileName;
  int64_t firstTile = 0;
  int64_t endTile = 0;
};

struct ZoomStatus {
  int32_t zoom = 0;
  TileRect rect;  // at this zoom's scale
  TileGrid grid;
  std::vector<uint8_t> facts;        // per cell, FACT_ bits
  // Per cell: the FailureKind of what kept it from being stored, as far as
  // the log or the folder tells; FailureKind::none when nothing does.
  std::vector<FailureKind> failures;
  // Per cell: the size packing would take now, or TILE_MISSING. A cell
  // without a stored tile takes its packed length where the packer carries
  // it over from the zoom's packages (written for this very grid).
  std::vector<int64_t> storedSizes;
  std::vector<ChainPackage> chain;   // the verified chain counted, empty when none
  std::string packageNote;           // why an existing chain was not counted; empty when it was
  int64_t storedBytes = 0;           // of the tiles stored whole
  // Packing now keeps the zoom's packages as they stand, writing none: no
  // tile of the zoom is stored while its first package stands.
  bool packagesKept = false;
  int64_t notRegular = 0;            // names of tiles that are no regular file (links included)

  int64_t tiles() const { return static_cast<int64_t>(facts.size()); }
  int64_t count(TileState state) const;
  int64_t storedCount() const;
  int64_t packedCount() const;
};

struct TypeStatus {
  std::string type;
  std::vector<ZoomStatus> zooms;  // the job's zooms in order, each zoom once
};

struct JobStatus {
  TileApi api = TileApi::seznam;
  std::vector<TypeStatus> types;  // each type of the job once, in job order
};

// Reads the job folder `directory` (its type folders, packages, lists and
// logs) for the job. Zooms and types listed twice are taken once.
JobStatus readJobStatus(const JobSettings& job, const std::string& directory);

// The bytes of a tile for a picture: from its package when packed, else its
// stored file when stored; empty when neither.
std::string tileBytesOf(const ZoomStatus& zoom, const std::string& directory,
                        const std::string& type, TileApi api, int64_t cell);

#endif  // INSPECT_JOB_STATUS_H_
