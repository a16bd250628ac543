/*
 * Checks how a row of tile sizes is cut into packages under a byte limit, where a package costs 20
 * bytes, 4 more per tile and the tile data itself. A table of cases runs planPackages and compares
 * each plan as one string. A second test feeds PackagePlanner tile by tile, and a third checks the
 * size rule at its borders.
 */
#include "package/package_plan.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

const int64_t LIMIT = 2147483647;
const int64_t M = TILE_MISSING;

// Puts a whole plan into one string, so one comparison covers ends, counts and sizes together. A
// package without an end prints "?" instead of reading past packageEnds.
std::string describe(const PackagePlan& plan) {
  std::string text;
  for (size_t k = 0; k < plan.packages.size(); ++k) {
    const PlannedPackage& p = plan.packages[k];
    text += "[end " + (k < plan.packageEnds.size() ? std::to_string(plan.packageEnds[k]) : "?") +
            ": " + std::to_string(p.tileCount) + " tiles, " + std::to_string(p.notFound) +
            " missing, " + std::to_string(p.sizeBytes) + " B]";
  }
  return text;
}

TEST(PackagePlan, PackageEndsAndReports) {
  // Trace for {30, 30, 30} with limit 100: 20 + 4 + 30 = 54, then 54 + 34 = 88, then 122 would
  // pass 100, so the third tile opens a package of 54 bytes. A tile that does not fit even alone,
  // such as 77 + 24 = 101, is planned as missing and costs just its 4 bytes.
  const struct {
    const char* label;
    std::vector<int64_t> sizes;
    int64_t limit;
    std::string expected;
  } CASES[] = {
      {"empty grid", {}, LIMIT, "[end 0: 0 tiles, 0 missing, 20 B]"},
      {"2 x 2, one missing", {100, M, 50, 10}, LIMIT, "[end 4: 4 tiles, 1 missing, 196 B]"},
      {"empty file is found", {0, 0}, LIMIT, "[end 2: 2 tiles, 0 missing, 28 B]"},
      {"all missing", {M, M, M}, LIMIT, "[end 3: 3 tiles, 3 missing, 32 B]"},
      {"split into two", {30, 30, 30}, 100,
       "[end 2: 2 tiles, 0 missing, 88 B][end 3: 1 tiles, 0 missing, 54 B]"},
      {"split into three", {30, 30, 30}, 60,
       "[end 1: 1 tiles, 0 missing, 54 B][end 2: 1 tiles, 0 missing, 54 B]"
       "[end 3: 1 tiles, 0 missing, 54 B]"},
      {"one tile of exactly the limit", {LIMIT - 24, 1}, LIMIT,
       "[end 1: 1 tiles, 0 missing, 2147483647 B][end 2: 1 tiles, 0 missing, 25 B]"},
      {"second tile ends exactly at the limit", {LIMIT - 28, 0}, LIMIT,
       "[end 2: 2 tiles, 0 missing, 2147483647 B]"},
      {"one byte over the limit", {LIMIT - 27, 0}, LIMIT,
       "[end 1: 1 tiles, 0 missing, 2147483644 B][end 2: 1 tiles, 0 missing, 24 B]"},
      {"two huge tiles, no overflow", {LIMIT - 24, LIMIT - 24}, LIMIT,
       "[end 1: 1 tiles, 0 missing, 2147483647 B][end 2: 1 tiles, 0 missing, 2147483647 B]"},
      {"missing tile opens the next package", {30, M, 10}, 57,
       "[end 1: 1 tiles, 0 missing, 54 B][end 3: 2 tiles, 1 missing, 38 B]"},
      {"missing count restarts per package", {M, 30, M, M}, 60,
       "[end 2: 2 tiles, 1 missing, 58 B][end 4: 2 tiles, 2 missing, 28 B]"},
      {"tile too large for any package counts as missing", {77, 76}, 100,
       "[end 1: 1 tiles, 1 missing, 24 B][end 2: 1 tiles, 0 missing, 100 B]"},
      {"too large at the real limit", {LIMIT - 23, LIMIT - 24}, LIMIT,
       "[end 1: 1 tiles, 1 missing, 24 B][end 2: 1 tiles, 0 missing, 2147483647 B]"},
      {"larger than 32 bits", {int64_t(1) << 40}, LIMIT, "[end 1: 1 tiles, 1 missing, 24 B]"},
      {"limit above the format's is cut to it", {LIMIT - 24, 0}, LIMIT + 100,
       "[end 1: 1 tiles, 0 missing, 2147483647 B][end 2: 1 tiles, 0 missing, 24 B]"},
  };
  for (const auto& c : CASES) {
    PackagePlan plan = planPackages(c.sizes, c.limit);
    EXPECT_EQ(c.expected, describe(plan)) << c.label;
    // describe walks the packages, so surplus ends would go unseen without this check.
    EXPECT_EQ(plan.packages.size(), plan.packageEnds.size()) << c.label;
  }
}

TEST(PackagePlan, PlannerTellsWhenAPackageCloses) {
  PackagePlanner planner(60);
  EXPECT_FALSE(planner.addTile(30));
  // 54 + 34 = 88 passes 60: true reports that the first package closed, and the tile just added
  // belongs to the next one.
  EXPECT_TRUE(planner.addTile(30));
  ASSERT_EQ(1u, planner.plan().packages.size());
  EXPECT_EQ(54, planner.plan().packages.back().sizeBytes);
  EXPECT_FALSE(planner.addTile(M));
  // Closes the open package; its 58 bytes are 54 plus 4 for the missing tile.
  planner.finish();
  EXPECT_EQ((std::vector<int32_t>{1, 3}), planner.plan().packageEnds);
  EXPECT_EQ(58, planner.plan().packages.back().sizeBytes);
}

TEST(PackagePlan, TileFitsPackage) {
  EXPECT_TRUE(tileFitsPackage(LIMIT - 24, LIMIT));
  EXPECT_FALSE(tileFitsPackage(LIMIT - 23, LIMIT));
  EXPECT_TRUE(tileFitsPackage(76, 100));
  EXPECT_FALSE(tileFitsPackage(77, 100));
  // A limit of 0 is raised to 24, the size of a package with one missing tile.
  EXPECT_EQ(24, effectiveSizeLimit(0));
  EXPECT_EQ(LIMIT, effectiveSizeLimit(LIMIT + 1));
}

}  // namespace
