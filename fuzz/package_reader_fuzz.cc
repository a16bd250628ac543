// The package reader of tessera-inspect over any file bytes: verifyPackage
// must accept exactly the files that a plain check of the layout written here
// accepts, report their counts, and extractPackage must write exactly their
// non-empty tiles, byte for byte, under "<global index>.<extension>".
#include <dirent.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "package/package_reader.h"

namespace {


// Reads a big-endian count: bytes 00 00 01 02 give 258. The cast to unsigned char keeps a byte of
// 0x80 or more from being sign-extended over the higher bits. The caller must have made sure that
// at + 4 bytes exist.
uint32_t field(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// A rejected file leaves every field at its default, since they are filled only after the last
// check. tiles[j] is the tile with global index firstTile + j, and an empty string there is an
// empty tile.
struct Layout {
  bool valid = false;
  int64_t totalTiles = 0, firstTile = 0, endTile = 0;
  std::vector<std::string> tiles;
};

// "MAP", version 2, three counts below 2^31 with firstTile <= endTile <=
// totalTiles, a table of n + 1 entries inside the file, entry 0 right after
// the table, entries never decreasing, the last one the file length.
Layout checkLayout(const std::string& bytes) {
  Layout layout;
  // 20 bytes are the 16-byte header and the one table entry that even a package without tiles has,
  // so the field reads below stay inside the file.
  if (bytes.size() < 20 || bytes.compare(0, 4, std::string("MAP\x02", 4)) != 0) return layout;
  uint32_t total = field(bytes, 4), first = field(bytes, 8), end = field(bytes, 12);
  if (total >= 0x80000000u || first >= 0x80000000u || end >= 0x80000000u) return layout;
  if (first > end || end > total) return layout;
  uint64_t n = end - first;
  // Counted in 64 bits because n may come close to 2^31, where 4 * (n + 1) no longer fits 32 bits.
  // Two tiles give 16 + 4 * 3 = 28.
  uint64_t tableEnd = 16 + 4 * (n + 1);
  // Must come before the loop: it bounds both the reads and the number of entries by the file
  // length.
  if (tableEnd > bytes.size()) return layout;
  std::vector<uint64_t> entries;
  for (uint64_t j = 0; j <= n; ++j)
    entries.push_back(field(bytes, static_cast<size_t>(16 + 4 * j)));
  if (entries[0] != tableEnd) return layout;
  for (uint64_t j = 1; j <= n; ++j) {
    if (entries[j] < entries[j - 1]) return layout;
  }
  // Together with the order checked above, this puts every entry inside the file, so no substr
  // below can throw or be cut short. With n = 0 the single entry is also the last, and only a file
  // of exactly 20 bytes passes.
  if (entries[n] != bytes.size()) return layout;
  for (uint64_t j = 0; j < n; ++j) {
    layout.tiles.push_back(bytes.substr(static_cast<size_t>(entries[j]),
                                        static_cast<size_t>(entries[j + 1] - entries[j])));
  }
  layout.totalTiles = total;
  layout.firstTile = first;
  layout.endTile = end;
  layout.valid = true;
  return layout;
}

std::string scratch() { return fuzzScratch("package-reader-fuzz"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string path = scratch() + "/16.map";
  {
    // The inner scope closes the stream, so its buffered bytes are in the file before
    // verifyPackage opens it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  Layout layout = checkLayout(bytes);
  PackageSummary summary;
  PackageProblem problem;
  bool verified = verifyPackage(path, &summary, &problem);
  require(verified == layout.valid, "verifyPackage accepts exactly the valid layouts");
  if (!verified) {
    require(problem.fault != PackageFault::none && !problem.message.empty(), "a fault is named");
    return 0;
  }
  int64_t empty = 0, dataSize = 0;
  for (const std::string& tile : layout.tiles) {
    empty += tile.empty();
    dataSize += static_cast<int64_t>(tile.size());
  }
  require(summary.totalTiles == layout.totalTiles && summary.firstTile == layout.firstTile &&
              summary.endTile == layout.endTile &&
              summary.tileCount == layout.endTile - layout.firstTile &&
              summary.emptyTiles == empty && summary.dataSize == dataSize &&
              summary.fileSize == static_cast<int64_t>(bytes.size()) && summary.version == 2,
          "the summary of a valid package");

  std::string outDir = scratch() + "/tiles";
  ExtractSummary extracted;
  require(extractPackage(path, outDir, &summary, &extracted, &problem),
          "extracting a valid package");
  require(extracted.emptyTiles == empty &&
              extracted.filesWritten == static_cast<int64_t>(layout.tiles.size()) - empty,
          "one file per non-empty tile");
  // The count holds only if no file of an earlier input is left in the directory, hence the unlink
  // loop at the end.
  std::vector<std::string> names = namesIn(outDir);
  require(names.size() == static_cast<size_t>(extracted.filesWritten), "no other file");
  for (size_t j = 0; j < layout.tiles.size(); ++j) {
    if (layout.tiles[j].empty()) continue;
    // Empty tiles get no file but still use up an index: with firstTile 100, an empty tile at j =
    // 1 leaves a gap between 100 and 102.
    std::string stem = std::to_string(layout.firstTile + static_cast<int64_t>(j)) + ".";
    std::string name = stem + tileExtension(layout.tiles[j].substr(0, 16));
    // The stems differ, so these names are distinct; as many as the directory holds, they account
    // for every file in it.
    require(readAll(outDir + "/" + name) == layout.tiles[j], "an extracted tile is its bytes");
  }
  for (const std::string& name : names) unlink((outDir + "/" + name).c_str());
  return 0;
}
