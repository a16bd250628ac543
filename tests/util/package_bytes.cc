/*
 * Takes a package apart in a fixed order: size and magic, the three counts, the offset table, then
 * the tile bytes. Each step relies on the checks before it, so the table is read once its end is
 * known to lie inside the file. The first check that fails returns a fresh result holding just the
 * reason.
 */
#include "util/package_bytes.h"

namespace {

uint32_t field(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

PackageBytes broken(const std::string& why) {
  PackageBytes package;
  package.fault = why;
  return package;
}

}  // namespace

PackageBytes splitPackage(const std::string& bytes) {
  if (bytes.size() < 20) return broken("shorter than an empty package");
  if (bytes.compare(0, 4, std::string("MAP\x02", 4)) != 0) return broken("magic or version");
  PackageBytes package;
  package.totalTiles = field(bytes, 4);
  package.firstTile = field(bytes, 8);
  package.endTile = field(bytes, 12);
  if (package.endTile < package.firstTile || package.endTile > package.totalTiles)
    return broken("tile range");
  // The table has one entry more than there are tiles: firstTile 2 and endTile 5 give 3 tiles, 4
  // entries and a table end at 32.
  uint64_t count = package.endTile - package.firstTile;
  uint64_t tableEnd = 16 + 4 * (count + 1);
  if (tableEnd > bytes.size()) return broken("offset table past the end");
  uint64_t previous = tableEnd;
  std::vector<uint64_t> offsets;
  for (uint64_t j = 0; j <= count; ++j) {
    uint64_t offset = field(bytes, static_cast<size_t>(16 + 4 * j));
    // Equal offsets pass, as an empty tile.
    if (offset < previous) return broken("offsets not rising");
    offsets.push_back(offset);
    previous = offset;
  }
  if (offsets.front() != tableEnd) return broken("first tile not after the table");
  if (offsets.back() != bytes.size()) return broken("last entry is not the file length");
  for (uint64_t j = 0; j < count; ++j) {
    package.tiles.push_back(bytes.substr(static_cast<size_t>(offsets[j]),
                                         static_cast<size_t>(offsets[j + 1] - offsets[j])));
  }
  package.whole = true;
  return package;
}
