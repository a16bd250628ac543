// The package plan over any tile sizes and size limit, including sizes at and
// around the limit and near the int64 maximum: it must equal a plain greedy
// plan written here from the packing rules, with every package within the
// limit and no sum overflowing (UndefinedBehaviorSanitizer aborts on one).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "package/pack_text.h"
#include "package/package_format.h"
#include "package/package_plan.h"
#include "fuzz_util.h"

namespace {


uint64_t take64(const uint8_t* data) {
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | data[i];
  return value;
}

// A tile size drawn towards the interesting places for this limit.
int64_t tileSize(const uint8_t* chunk, int64_t limit) {
  uint64_t v = take64(chunk) & 0x00ffffffffffffffULL;
  int64_t small = static_cast<int64_t>(v % 8);
  switch (chunk[0] % 8) {
    case 0:
      return TILE_MISSING;
    case 1:
      return static_cast<int64_t>(v % 64);
    case 2:
      return limit - 24 - small;  // fits a package of its own, at most just
    case 3:
      return limit - 24 + 1 + small;  // fits no package
    case 4:
      return INT64_MAX - small;
    case 5:
      return static_cast<int64_t>(v % static_cast<uint64_t>(limit));
    case 6:
      return limit / 2 - 14 + small - 4;
    default:
      return -1 - static_cast<int64_t>(v);
  }
}

struct Expected {
  std::vector<int32_t> ends;
  std::vector<PlannedPackage> reports;
  std::vector<bool> closedBefore;  // per cell: the package before it ended there
};

Expected greedyPlan(const std::vector<int64_t>& sizes, int64_t limit) {
  Expected plan;
  PlannedPackage current;
  current.sizeBytes = 20;
  for (size_t i = 0; i < sizes.size(); ++i) {
    bool missing = sizes[i] < 0 || sizes[i] > limit - 24;
    int64_t size = missing ? 0 : sizes[i];
    bool close = current.sizeBytes + size + 4 > limit;
    plan.closedBefore.push_back(close);
    if (close) {
      plan.ends.push_back(static_cast<int32_t>(i));
      plan.reports.push_back(current);
      current = PlannedPackage();
      current.sizeBytes = 20;
    }
    current.sizeBytes += size + 4;
    current.tileCount += 1;
    current.notFound += missing ? 1 : 0;
  }
  plan.ends.push_back(static_cast<int32_t>(sizes.size()));
  plan.reports.push_back(current);
  return plan;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  int64_t requested = static_cast<int64_t>(take64(data));
  if (data[0] & 0x80) requested = PACKAGE_SIZE_LIMIT - static_cast<int64_t>(data[1]);
  int64_t limit = requested < 24                   ? 24
                  : requested > PACKAGE_SIZE_LIMIT ? PACKAGE_SIZE_LIMIT
                                                   : requested;
  require(effectiveSizeLimit(requested) == limit, "effectiveSizeLimit clamps to 24..limit");
  std::vector<int64_t> sizes;
  for (size_t at = 8; at + 8 <= size && sizes.size() < 2000; at += 8) {
    sizes.push_back(tileSize(data + at, limit));
  }

  Expected want = greedyPlan(sizes, limit);
  PackagePlan plan = planPackages(sizes, requested);
  require(plan.packageEnds == want.ends, "package ends");
  require(plan.packages.size() == want.reports.size(), "one report per package");
  for (size_t k = 0; k < want.reports.size(); ++k) {
    const PlannedPackage& got = plan.packages[k];
    const PlannedPackage& exp = want.reports[k];
    require(got.tileCount == exp.tileCount && got.notFound == exp.notFound &&
                got.sizeBytes == exp.sizeBytes,
            "package report");
    require(got.sizeBytes <= limit, "no package passes the limit");
    std::string text = packageReportText(16, static_cast<int32_t>(k), got);
    char line[160];
    snprintf(line, sizeof line,
             "    In file 16%s.map will be written %d map tiles of size %lld kB.\n",
             k == 0 ? "" : ("-" + std::to_string(k)).c_str(), exp.tileCount,
             static_cast<long long>(exp.sizeBytes / 1024));
    std::string expectedText = line;
    if (exp.notFound > 0) {
      snprintf(line, sizeof line, "        %d map tiles not found!\n", exp.notFound);
      expectedText += line;
    }
    require(text == expectedText, "report text");
  }

  PackagePlanner planner(requested);
  for (size_t i = 0; i < sizes.size(); ++i) {
    require(planner.addTile(sizes[i]) == want.closedBefore[i], "addTile tells a closed package");
  }
  planner.finish();
  require(planner.plan().packageEnds == want.ends, "the planner step by step");
  return 0;
}
