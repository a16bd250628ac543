// Where the packages of one zoom end, chosen from the sizes of its stored
// tiles alone. Pure: reads no file, prints nothing.
#ifndef PACKAGE_PACKAGE_PLAN_H_
#define PACKAGE_PACKAGE_PLAN_H_

#include <cstdint>
#include <vector>

// Size given for a cell whose stored tile file is missing.
const int64_t TILE_MISSING = -1;

// One planned package.
struct PlannedPackage {
  int32_t tileCount = 0;  // cells held, found or not
  int32_t notFound = 0;   // cells held whose tile is missing or too large
  int64_t sizeBytes = 0;  // the package's length: 20 + 4 * tileCount + its tiles' sizes
};

struct PackagePlan {
  // endTile of each package in order; the last element is the number of cells.
  std::vector<int32_t> packageEnds;
  std::vector<PlannedPackage> packages;  // one per element of packageEnds
};

// The size limit actually applied: sizeLimit within 24 (a package holding one
// empty tile) and PACKAGE_SIZE_LIMIT.
int64_t effectiveSizeLimit(int64_t sizeLimit);

// True when a tile of sizeBytes fits into a package of its own under the
// limit: sizeBytes <= limit - 24. A larger tile is packed as missing.
bool tileFitsPackage(int64_t sizeBytes, int64_t sizeLimit);

// Takes the cells' sizes one by one, in cell order. A package ends before the
// cell whose tile and table entry would make it longer than the limit; a
// package of exactly the limit is kept. All sums are exact 64-bit values.
class PackagePlanner {
 public:
  explicit PackagePlanner(int64_t sizeLimit);

  // Adds the next cell: its tile's size, or TILE_MISSING. A tile too large for
  // any package counts as missing. Returns true when the package before this
  // cell was closed; its report is then plan().packages.back(). A missing tile
  // at which a package begins counts in the new package.
  bool addTile(int64_t sizeBytes);
  // Closes the last package, with no tile when no cell was added. Once only.
  void finish();

  const PackagePlan& plan() const { return plan_; }

 private:
  void closePackage();

  int64_t sizeLimit_;
  int64_t cellsMeasured_ = 0;
  PlannedPackage current_;
  PackagePlan plan_;
};

// The plan of a whole zoom: tileSizes[i] is the size of cell i, or TILE_MISSING.
PackagePlan planPackages(const std::vector<int64_t>& tileSizes, int64_t sizeLimit);

#endif  // PACKAGE_PACKAGE_PLAN_H_
