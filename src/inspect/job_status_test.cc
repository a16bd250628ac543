#include "inspect/job_status.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>

#include "inspect/job_status_text.h"
#include "package/package_format.h"
#include "util/test_util.h"

namespace {

const std::string STORED_LINE_PREFIX = "2026-12-22 04:01:16 URL:http://h/t/";

// A stored-tile line of the fetcher's log for name, `bytes` long.
std::string storedLine(const std::string& name, size_t bytes) {
  const std::string n = std::to_string(bytes);
  return STORED_LINE_PREFIX + name + " [" + n + "/" + n + "] -> \"" + name + "\" [1]\n";
}

std::string refusedLines(const std::string& name, const std::string& error) {
  return "http://h/t/" + name + ":\n2026-12-22 04:01:16 ERROR " + error + "\n";
}

void setModified(const std::string& path, time_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0)) << path;
}

// A package of `total` cells holding cells first.. with these tiles.
std::string package(uint32_t total, uint32_t first, const std::vector<std::string>& tiles) {
  std::string bytes = std::string("MAP\x02", 4) + be32(total) + be32(first) +
                      be32(first + static_cast<uint32_t>(tiles.size()));
  uint32_t offset = 20 + 4 * static_cast<uint32_t>(tiles.size());
  std::string data;
  for (const std::string& tile : tiles) {
    bytes += be32(offset);
    offset += static_cast<uint32_t>(tile.size());
    data += tile;
  }
  return bytes + be32(offset) + data;
}

TEST(JobStatusTest, TheFactsOfACellGiveItsState) {
  const struct {
    const char* label;
    uint8_t facts;
    TileState state;
  } CASES[] = {
      {"nothing known", 0, TileState::notTried},
      {"passed by the fetcher", FACT_TRIED, TileState::failed},
      {"refused with 500", FACT_TRIED | FACT_REFUSED, TileState::failed},
      {"refused with 404", FACT_TRIED | FACT_ABSENT, TileState::absent},
      {"stored after an earlier 404", FACT_TRIED | FACT_ABSENT | FACT_STORED, TileState::stored},
      {"stored and reported", FACT_TRIED | FACT_REPORTED | FACT_STORED, TileState::stored},
      {"packed, the file gone", FACT_PACKED, TileState::packed},
      {"packed and stored", FACT_PACKED | FACT_STORED, TileState::packed},
      {"packed, later refused", FACT_PACKED | FACT_ABSENT, TileState::packed},
  };
  for (const auto& c : CASES) EXPECT_EQ(c.state, tileState(c.facts)) << c.label;
}

TEST(JobStatusTest, ReadsWhatTheLogSaysOfEachUrl) {
  std::istringstream log(
      storedLine("a", 5) +
      "2026-12-22 04:01:16 URL:http://h/t/b [7] -> \"b\" [1]\n"  // no length announced
      + refusedLines("c", "404: Not Found.") + refusedLines("d", "410: Gone.") +
      refusedLines("e%20f", "500: Internal Server Error.") +
      "http://h/t/g:\n"  // a URL line followed by no error line
      "failed: Connection refused.\n"
      "No data received.\n"
      "2026-12-22 04:01:16 URL:http://h/t/h [2/5] -> \"h\" [1]\n"  // short: not stored
      "FINISHED --2026-12-22 04:01:17--\n"
      "Total wall clock time: 1s\n");
  const FetchLog parsed = parseFetchLog(log);
  const struct {
    const char* name;
    int status;
    bool withLength;
  } EXPECTED[] = {
      {"a", 200, true}, {"b", 200, false}, {"c", 404, true}, {"d", 410, true}, {"e f", 500, true}};
  ASSERT_EQ(std::size(EXPECTED), parsed.tiles.size());
  for (size_t i = 0; i < parsed.tiles.size(); ++i) {
    EXPECT_EQ(EXPECTED[i].name, parsed.tiles[i].name) << i;
    EXPECT_EQ(EXPECTED[i].status, parsed.tiles[i].status) << i;
    EXPECT_EQ(EXPECTED[i].withLength, parsed.tiles[i].withLength) << i;
  }
  EXPECT_TRUE(parsed.finished);

  std::istringstream stopped(storedLine("a", 5) + "FINISHED --2026-12-22 04:01:17--\n" +
                             refusedLines("c", "404: Not Found."));
  EXPECT_FALSE(parseFetchLog(stopped).finished) << "a later run's lines follow the summary";
}

// A seznam job of type t over x 0x800..0x804, y 0x100..0x102 with the zooms
// 15, 16, 16 (16 listed twice): zoom 15 has 2 x 1 cells, zoom 16 4 x 2.
//   zoom 16, package order (row 0 is y 0x101):
//     c0 packed and stored   c1 packed, file gone   c2 stored, old   c3 404
//     c4 500                 c5 passed, no file     c6 cut, new      c7 not reached
//   zoom 15: a stored and reported, b stored before the list.
// 16.map holds c0..c3 and 16-1.map c4..c7; 15.map holds 5 cells, not 2.
class JobFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    job_.api = TileApi::seznam;
    job_.types = {"t", "t"};
    job_.rect = {0x800, 0x100, 0x804, 0x102};
    job_.zooms = {15, 16, 16};
    const std::string t = dir_ / "t";
    const time_t now = time(nullptr);
    writeFileBytes(t + "/16_802000_101000", "c2tile");
    writeFileBytes(t + "/15_802000_100000", "z15b-b");
    setModified(t + "/16_802000_101000", 1000000000);
    setModified(t + "/15_802000_100000", 1000000000);
    const char* const LIST[] = {"15_800000_100000", "15_802000_100000", "16_800000_101000",
                                "16_801000_101000", "16_802000_101000", "16_803000_101000",
                                "16_801000_100000", "16_802000_100000", "16_800000_100000",
                                "16_803000_100000"};
    std::string list;
    for (int pass = 0; pass < 2; ++pass)
      for (const char* name : LIST)
        if (pass == 0 || name[1] == '6') list += "http://h/t/" + std::string(name) + "\n";
    writeFileBytes(t + "/list.lst", list);
    setModified(t + "/list.lst", now - 100);
    writeFileBytes(t + "/15_800000_100000", "z15a");
    writeFileBytes(t + "/16_800000_101000", "c0-bytes");
    writeFileBytes(t + "/16_802000_100000", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16));
    writeFileBytes(t + "/log.txt",
                   storedLine("15_800000_100000", 4) + storedLine("16_800000_101000", 8) +
                       storedLine("16_801000_101000", 3) +
                       refusedLines("16_803000_101000", "404: Not Found.") +
                       refusedLines("16_800000_100000", "500: Internal Server Error."));
    writeFileBytes(t + "/16.map", package(8, 0, {"c0-bytes", "c1!", "", ""}));
    writeFileBytes(t + "/16-1.map", package(8, 4, {"", "", "", ""}));
    writeFileBytes(t + "/15.map", package(5, 0, {"", "", "", "", ""}));
  }

  ScratchDir dir_;
  JobSettings job_;
};

TEST_F(JobFolderTest, EachTileHasItsState) {
  const JobStatus status = readJobStatus(job_, dir_.path());
  ASSERT_EQ(1u, status.types.size()) << "a type listed twice counts once";
  ASSERT_EQ(2u, status.types[0].zooms.size()) << "a zoom listed twice counts once";
  const ZoomStatus& z15 = status.types[0].zooms[0];
  const ZoomStatus& z16 = status.types[0].zooms[1];
  EXPECT_EQ(15, z15.zoom);
  EXPECT_EQ(16, z16.zoom);
  const struct {
    const char* label;
    const ZoomStatus* zoom;
    int64_t cell;
    TileState state;
    int64_t size;
  } CELLS[] = {
      {"z15 a, stored and reported", &z15, 0, TileState::stored, 4},
      {"z15 b, stored before the list", &z15, 1, TileState::stored, 6},
      {"c0 packed and stored", &z16, 0, TileState::packed, 8},
      {"c1 packed, its file gone", &z16, 1, TileState::packed, TILE_MISSING},
      {"c2 stored before the list", &z16, 2, TileState::stored, 6},
      {"c3 404", &z16, 3, TileState::absent, TILE_MISSING},
      {"c4 500", &z16, 4, TileState::failed, TILE_MISSING},
      {"c5 passed without a line", &z16, 5, TileState::failed, TILE_MISSING},
      {"c6 cut short, not reported", &z16, 6, TileState::failed, TILE_MISSING},
      {"c7 after the last URL named", &z16, 7, TileState::notTried, TILE_MISSING},
  };
  for (const auto& c : CELLS) {
    EXPECT_EQ(c.state, tileState(c.zoom->facts[c.cell])) << c.label;
    EXPECT_EQ(c.size, c.zoom->storedSizes[c.cell]) << c.label;
  }
  EXPECT_EQ(dir_ / "t/15.map: totalTiles 5 differs from the 2 tiles of the job's grid",
            z15.packageNote);
  EXPECT_EQ("", z16.packageNote);
  EXPECT_EQ(10, z15.storedBytes);
  EXPECT_EQ(14, z16.storedBytes);
  EXPECT_EQ("c1!", tileBytesOf(z16, dir_.path(), "t", TileApi::seznam, 1)) << "from the package";
  EXPECT_EQ("c2tile", tileBytesOf(z16, dir_.path(), "t", TileApi::seznam, 2)) << "from the folder";
  EXPECT_EQ("", tileBytesOf(z16, dir_.path(), "t", TileApi::seznam, 3));
}

TEST_F(JobFolderTest, TheReportSpellsOutTheTableAndThePlan) {
  const JobStatus status = readJobStatus(job_, dir_.path());
  FreeSpace free;
  free.known = true;
  free.bytes = 20;
  const std::string note = "note: t zoom 15: packages not counted: " + (dir_ / "t/15.map") +
                           ": totalTiles 5 differs from the 2 tiles of the job's grid\n";
  EXPECT_EQ(
      "Job: seznam, 1 map type, zooms 15 16, 10 tiles\n"
      "type       zoom  grid  tiles  stored  packed  absent  failed  untried  bytes  mean\n"
      "t            15   2x1      2       2       0       0       0        0     10     5\n"
      "t            16   4x2      8       2       2       1       3        1     14     7\n"
      "t           all           10       4       2       1       3        1     24     6\n"
      "all types   all           10       4       2       1       3        1     24     6\n"
      "stored: whole tile files in the folder; packed: non-empty tiles of the zoom's packages;\n"
      "absent: the server answered 404 or 410; failed: tried, neither stored nor absent;\n"
      "untried: not yet tried; bytes and mean: of the stored tiles.\n" +
          note +
          "To fetch: 4 tiles, about 24 bytes at the mean stored tile of 6 bytes\n"
          "Free space: 20 bytes in the folder's file system\n"
          "warning: the tiles to fetch need about 24 bytes, more than the free space\n"
          "Packing now would write 4 packages, 144 bytes:\n"
          "  t/15.map    2 tiles  38 bytes\n"
          "  t/16.map    2 tiles  36 bytes  1 not found\n"
          "  t/16-1.map  3 tiles  38 bytes  2 not found\n"
          "  t/16-2.map  3 tiles  32 bytes  3 not found\n"
          "Not complete: 7 tiles are neither packed nor absent on the server\n",
      jobStatusReport(status, free, 40));
  EXPECT_FALSE(jobComplete(status));
}

}  // namespace
