/*
 * Turns the per-cell facts of a job into counts and a plain-text report. Each cell's state is
 * tallied per zoom, the zoom tallies are added up per type and those per job, so the table, the
 * completeness check and the fetch estimate rest on the same numbers. The report walks the zooms
 * once for the table, failure reasons and notes, and again to plan the packages from the stored
 * sizes. Nothing is kept between calls; the result depends on the arguments alone.
 */
#include "inspect/job_status_text.h"

#include <algorithm>
#include <vector>

#include "inspect/count_text.h"
#include "package/package_format.h"
#include "package/package_plan.h"

namespace {

// Rows of cells printed as aligned columns; column 0 is left-aligned.
std::string alignedRows(const std::vector<std::vector<std::string>>& rows, size_t leftColumns,
                        const std::string& indent) {
  // Widths need a full pass before any row is written. Rows may differ in length: a column is as
  // wide as its widest cell among the rows that have it, so the padding below can't go negative.
  std::vector<size_t> widths;
  for (const auto& row : rows) {
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  }
  std::string text;
  for (const auto& row : rows) {
    std::string line = indent;
    for (size_t c = 0; c < row.size(); ++c) {
      if (c > 0) line += "  ";
      const std::string fill(widths[c] - row[c].size(), ' ');
      // Columns before leftColumns are padded on the right, the others on the left, which lines up
      // the digits of numbers.
      line += c < leftColumns ? row[c] + fill : fill + row[c];
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += line + "\n";
  }
  return text;
}

// The cells after type, zoom and grid, in the order of the report's header. Columns overlap, so
// they need not add up to the tiles: a cell both packed and stored counts in both, and a tile that
// is no image counts under failed and again in its own column. Empty tiles are taken out of absent
// because their state is absent too. The mean is rounded down, 34 bytes over 2 tiles giving 17,
// and is "-" when nothing is stored, which also avoids dividing by zero.
std::vector<std::string> countCells(const StatusCounts& counts) {
  return {groupedNumber(counts.tiles),
          groupedNumber(counts.stored),
          groupedNumber(counts.packed),
          groupedNumber(counts.state(TileState::absent) - counts.empty),
          groupedNumber(counts.empty),
          groupedNumber(counts.state(TileState::failed) + counts.state(TileState::notImage)),
          groupedNumber(counts.state(TileState::notImage)),
          groupedNumber(counts.state(TileState::missing)),
          groupedNumber(counts.state(TileState::notTried)),
          groupedNumber(counts.storedBytes),
          counts.stored > 0 ? groupedNumber(counts.storedBytes / counts.stored) : "-"};
}

std::vector<std::string> row(const std::string& type, const std::string& zoom,
                             const std::string& grid, const StatusCounts& counts) {
  std::vector<std::string> cells = {type, zoom, grid};
  for (std::string& cell : countCells(counts)) cells.push_back(std::move(cell));
  return cells;
}

// tiles * bytes / stored, rounded down, without overflow.
int64_t estimate(int64_t tiles, int64_t bytes, int64_t stored) {
  // The product of two 64-bit values fits in 128 bits. The caller must rule out stored == 0. For 4
  // tiles to fetch and 60 bytes in 4 stored tiles this gives 60.
  __int128 product = static_cast<__int128>(tiles) * bytes / stored;
  return product > INT64_MAX ? INT64_MAX : static_cast<int64_t>(product);
}

}  // namespace

// Sums field by field. The mean is no field: it is worked out from the summed bytes and tiles, so
// large zooms weigh more than small ones.
void StatusCounts::add(const StatusCounts& other) {
  tiles += other.tiles;
  stored += other.stored;
  packed += other.packed;
  for (int s = 0; s < TILE_STATE_COUNT; ++s) byState[s] += other.byState[s];
  empty += other.empty;
  for (int k = 0; k < FAILURE_KIND_COUNT; ++k) failedBy[k] += other.failedBy[k];
  storedBytes += other.storedBytes;
}

// FailureKind::none leaves the switch and gets the text after it, as would a value outside the
// enumerators.
const char* failureKindName(FailureKind kind) {
  switch (kind) {
    case FailureKind::none:
      break;
    case FailureKind::connection:
      return "connection refused or timed out";
    case FailureKind::forbidden:
      return "HTTP 403";
    case FailureKind::tooManyRequests:
      return "HTTP 429";
    case FailureKind::serverError:
      return "HTTP 5xx";
    case FailureKind::otherHttp:
      return "other HTTP errors";
    case FailureKind::cut:
      return "cut off";
  }
  return "no reason logged";
}

// Finds the kind behind more than half of the failed tiles; at most one can be. Tiles that are no
// image raise the total but belong to no kind, and tiles without a reason (kind 0) are never the
// answer. With 3 failed tiles a kind needs 2, with 4 it needs 3. On false, *kind is left
// untouched.
bool mainFailureKind(const StatusCounts& counts, FailureKind* kind) {
  const int64_t failed = counts.state(TileState::failed) + counts.state(TileState::notImage);
  for (int k = 1; k < FAILURE_KIND_COUNT; ++k) {
    if (counts.failedBy[k] * 2 > failed) {
      *kind = static_cast<FailureKind>(k);
      return true;
    }
  }
  return false;
}

StatusCounts zoomCounts(const ZoomStatus& zoom) {
  StatusCounts counts;
  counts.tiles = zoom.tiles();
  for (size_t cell = 0; cell < zoom.facts.size(); ++cell) {
    const uint8_t facts = zoom.facts[cell];
    const TileState state = tileState(facts);
    counts.byState[static_cast<int>(state)] += 1;
    // A cell beyond the end of failures counts as having no reason, so a shorter or empty list
    // does no harm.
    if (state == TileState::failed)
      counts.failedBy[cell < zoom.failures.size() ? static_cast<int>(zoom.failures[cell]) : 0] += 1;
    counts.empty += state == TileState::absent && (facts & FACT_EMPTY) != 0;
    // Counted by fact, not by state: a packed cell whose file is still in the folder has the state
    // packed, yet adds to stored as well.
    counts.stored += (facts & FACT_STORED) != 0;
    counts.packed += (facts & FACT_PACKED) != 0;
  }
  // Taken from the zoom rather than summed from storedSizes, which can also hold packed lengths
  // carried over and the sizes of tiles that are no image.
  counts.storedBytes = zoom.storedBytes;
  return counts;
}

StatusCounts typeCounts(const TypeStatus& type) {
  StatusCounts counts;
  for (const ZoomStatus& zoom : type.zooms) counts.add(zoomCounts(zoom));
  return counts;
}

StatusCounts jobCounts(const JobStatus& job) {
  StatusCounts counts;
  for (const TypeStatus& type : job.types) counts.add(typeCounts(type));
  return counts;
}

// A tile that is stored but not packed keeps the job incomplete. The states exclude each other, so
// the two counts can't overlap. A job without tiles is complete.
bool jobComplete(const JobStatus& job) {
  const StatusCounts counts = jobCounts(job);
  return counts.state(TileState::packed) + counts.state(TileState::absent) == counts.tiles;
}

std::string jobStatusReport(const JobStatus& job, const FreeSpace& free, int64_t sizeLimit) {
  const StatusCounts all = jobCounts(job);
  std::string text =
      std::string("Job: ") + (job.api == TileApi::seznam ? "seznam" : "google") + ", " +
      countText(static_cast<int64_t>(job.types.size()), "map type", "map types") + ", zooms";
  // The first type stands for all, since each type holds the job's zooms; front() needs the check
  // for an empty list.
  if (!job.types.empty())
    for (const ZoomStatus& zoom : job.types.front().zooms) text += " " + std::to_string(zoom.zoom);
  text += ", " + countText(all.tiles, "tile", "tiles") + "\n";

  // These names must keep the order in which row() and countCells() build their cells.
  std::vector<std::vector<std::string>> rows = {{"type", "zoom", "grid", "tiles", "stored",
                                                 "packed", "absent", "empty", "failed", "not image",
                                                 "missing", "untried", "bytes", "mean"}};
  // Gathered while the table rows are built, but printed after the table.
  std::string notes, failures;
  for (const TypeStatus& type : job.types) {
    for (const ZoomStatus& zoom : type.zooms) {
      rows.push_back(row(type.type, std::to_string(zoom.zoom),
                         std::to_string(std::max(zoom.grid.columns, 0)) + "x" +
                             std::to_string(std::max(zoom.grid.rows, 0)),
                         zoomCounts(zoom)));
      if (!zoom.packageNote.empty())
        notes += "note: " + type.type + " zoom " + std::to_string(zoom.zoom) +
                 ": packages not counted: " + zoom.packageNote + "\n";
      const StatusCounts counts = zoomCounts(zoom);
      const int64_t notImage = counts.state(TileState::notImage);
      if (counts.state(TileState::failed) + notImage > 0) {
        std::string reasons;
        // Running k from 1 to the count and taking the remainder visits kind 0 last. Tiles that
        // are no image are named just before it, as in "1 HTTP 5xx, 1 cut off, 1 no reason
        // logged".
        for (int k = 1; k <= FAILURE_KIND_COUNT; ++k) {
          const int kind = k % FAILURE_KIND_COUNT;  // the tiles without a reason last
          if (kind == 0 && notImage > 0)
            reasons += std::string(reasons.empty() ? "" : ", ") + groupedNumber(notImage) +
                       " not an image";
          if (counts.failedBy[kind] == 0) continue;
          reasons += std::string(reasons.empty() ? "" : ", ") +
                     groupedNumber(counts.failedBy[kind]) + " " +
                     failureKindName(static_cast<FailureKind>(kind));
        }
        failures += "  " + type.type + " zoom " + std::to_string(zoom.zoom) + ": " + reasons + "\n";
      }
      if (zoom.notRegular > 0)
        notes += "note: " + type.type + " zoom " + std::to_string(zoom.zoom) + ": " +
                 std::to_string(zoom.notRegular) +
                 " names of tiles are not regular files; skipped\n";
    }
    rows.push_back(row(type.type, "all", "", typeCounts(type)));
  }
  rows.push_back(row("all types", "all", "", all));
  text += alignedRows(rows, 1, "");
  text +=
      "stored: whole tile files in the folder; packed: non-empty tiles of the zoom's packages;\n"
      "absent: the server answered 404 or 410; empty: stored as an empty file, no tile;\n"
      "failed: tried, neither stored nor absent, with not image: stored bytes that are no\n"
      "image; missing: stored by the last download, gone since and not packed;\n"
      "untried: not yet tried; bytes and mean: of the stored tiles.\n";
  if (!failures.empty()) text += "Failed tiles by reason:\n" + failures;
  text += notes;

  const int64_t toFetch = all.toFetch();
  text += "To fetch: " + countText(toFetch, "tile", "tiles");
  // Stays -1 when nothing is to be fetched or no mean is known, so the comparison with the free
  // space below gives no warning then.
  int64_t needed = -1;
  if (toFetch == 0) {
    text += "\n";
  } else if (all.stored == 0) {
    text += ", size unknown: no tile is stored yet\n";
  } else {
    needed = estimate(toFetch, all.storedBytes, all.stored);
    text += ", about " + humanBytes(needed) + " at the mean stored tile of " +
            humanBytes(all.storedBytes / all.stored) + "\n";
  }
  if (free.known) {
    text += "Free space: " + humanBytes(free.bytes) + " in the folder's file system\n";
    if (needed > free.bytes)
      text += "warning: the tiles to fetch need about " + humanBytes(needed) +
              ", more than the free space\n";
  } else {
    text += "Free space: unknown (" + free.reason + ")\n";
  }

  std::vector<std::vector<std::string>> packages;
  std::vector<std::vector<std::string>> kept;  // zooms whose packages stay as they stand
  int64_t packageBytes = 0;
  for (const TypeStatus& type : job.types) {
    for (const ZoomStatus& zoom : type.zooms) {
      // Planning such a zoom would list packages that packing does not write, so it gets a line of
      // its own and adds no bytes.
      if (zoom.packagesKept) {
        const std::string number = std::to_string(zoom.zoom);
        kept.push_back({type.type + " zoom " + number, "keeps " + number + ".map"});
        continue;
      }
      // With a limit of 48 bytes and stored sizes 18, missing, 16 and five missing, the plan has
      // packages of 2, 3 and 3 tiles: 20 bytes plus 4 per tile plus data gives 46, 48 and 32.
      const auto plan = planPackages(zoom.storedSizes, sizeLimit);
      for (size_t k = 0; k < plan.packages.size(); ++k) {
        const auto& package = plan.packages[k];
        std::vector<std::string> line = {
            packageFileName(type.type, zoom.zoom, static_cast<int32_t>(k)),
            countText(package.tileCount, "tile", "tiles"), humanBytes(package.sizeBytes)};
        // Rows without missing tiles stay one cell shorter, which alignedRows allows.
        if (package.notFound > 0) line.push_back(groupedNumber(package.notFound) + " not found");
        packages.push_back(line);
        packageBytes += package.sizeBytes;
      }
    }
  }
  text += "Packing now would write " +
          countText(static_cast<int64_t>(packages.size()), "package", "packages") + ", " +
          humanBytes(packageBytes) + (packages.empty() && kept.empty() ? "\n" : ":\n");
  text += alignedRows(packages, 1, "  ");
  // Aligned apart from the packages, so the longer texts here don't widen their columns.
  text += alignedRows(kept, 1, "  ");

  // The same sum as in jobComplete, so "Complete" is printed exactly when that returns true. With
  // 10 tiles, 2 packed and 1 absent, 7 are open.
  const int64_t open = all.tiles - all.state(TileState::packed) - all.state(TileState::absent);
  if (open == 0) {
    text += "Complete: every tile is packed or absent on the server\n";
  } else {
    text += "Not complete: " + countText(open, "tile is", "tiles are") +
            " neither packed nor absent on the server\n";
  }
  return text;
}
