/*
 * Splits a zoom's cells into packages in one pass: each size is added to the open package, which
 * is closed first when the cell would exceed the limit. finish() closes the last one, so the plan
 * is complete only after it.
 */
#include "package/package_plan.h"

#include <algorithm>

#include "package/package_format.h"

int64_t effectiveSizeLimit(int64_t sizeLimit) {
  // Zero or negative limits become 24, so a package can always take at least one cell.
  return std::min(std::max(sizeLimit, EMPTY_PACKAGE_SIZE + PACKAGE_ENTRY_SIZE),
                  PACKAGE_SIZE_LIMIT);
}

bool tileFitsPackage(int64_t sizeBytes, int64_t sizeLimit) {
  return sizeBytes <= effectiveSizeLimit(sizeLimit) - EMPTY_PACKAGE_SIZE - PACKAGE_ENTRY_SIZE;
}

PackagePlanner::PackagePlanner(int64_t sizeLimit) : sizeLimit_(effectiveSizeLimit(sizeLimit)) {
  current_.sizeBytes = EMPTY_PACKAGE_SIZE;
}

bool PackagePlanner::addTile(int64_t sizeBytes) {
  bool missing = sizeBytes < 0 || !tileFitsPackage(sizeBytes, sizeLimit_);
  int64_t size = missing ? 0 : sizeBytes;
  // Both terms are at most the limit, so the sum cannot overflow.
  bool closed = current_.sizeBytes + size + PACKAGE_ENTRY_SIZE > sizeLimit_;
  // Closed before this cell is counted, so the recorded end excludes it. With limit 60, sizes 10
  // and 20 make 58 bytes; a third cell, even a missing one, would make 62 and starts a new
  // package.
  if (closed) closePackage();
  current_.sizeBytes += size + PACKAGE_ENTRY_SIZE;
  current_.tileCount += 1;
  if (missing) current_.notFound += 1;
  cellsMeasured_ += 1;
  return closed;
}

void PackagePlanner::finish() { closePackage(); }

void PackagePlanner::closePackage() {
  plan_.packages.push_back(current_);
  // cellsMeasured_ runs over the whole zoom, so the ends are global cell indexes, not counts per
  // package.
  plan_.packageEnds.push_back(static_cast<int32_t>(cellsMeasured_));
  current_ = PlannedPackage();
  current_.sizeBytes = EMPTY_PACKAGE_SIZE;
}

PackagePlan planPackages(const std::vector<int64_t>& tileSizes, int64_t sizeLimit) {
  PackagePlanner planner(sizeLimit);
  for (int64_t size : tileSizes) planner.addTile(size);
  planner.finish();
  return planner.plan();
}
