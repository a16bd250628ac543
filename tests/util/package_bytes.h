// A .map package taken apart by the tests themselves, with shifts, so that
// checks of written packages never rely on the system's own reader.
#ifndef TESTS_UTIL_PACKAGE_BYTES_H_
#define TESTS_UTIL_PACKAGE_BYTES_H_

#include <cstdint>
#include <string>
#include <vector>

struct PackageBytes {
  bool whole = false;  // magic, version, counts and offset table all agree
  std::string fault;   // why not, when !whole
  uint32_t totalTiles = 0;
  uint32_t firstTile = 0;
  uint32_t endTile = 0;
  std::vector<std::string> tiles;  // the bytes of tile firstTile + j at j
};

// Splits a package: "MAP", version 2, three big-endian counts, an offset table
// of endTile - firstTile + 1 entries rising from the table's end to the file
// length.
PackageBytes splitPackage(const std::string& bytes);

#endif  // TESTS_UTIL_PACKAGE_BYTES_H_
