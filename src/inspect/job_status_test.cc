#include "inspect/job_status.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "download/unfinished_tiles.h"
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

// A whole WebP image of `bytes` bytes (at least 12): its RIFF length is the rest.
std::string webp(uint32_t bytes) {
  const uint32_t riff = bytes - 8;
  std::string header = "RIFF";
  for (int shift = 0; shift < 32; shift += 8) header += static_cast<char>((riff >> shift) & 0xff);
  return header + "WEBP" + std::string(bytes - 12, 'w');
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
      {"stored by the last download, gone", FACT_TRIED | FACT_FETCHED, TileState::missing},
      {"stored, packed, gone", FACT_TRIED | FACT_FETCHED | FACT_PACKED, TileState::packed},
      {"stored, still there", FACT_TRIED | FACT_FETCHED | FACT_STORED, TileState::stored},
      {"refused with 500", FACT_TRIED | FACT_REFUSED, TileState::failed},
      {"refused with 404", FACT_TRIED | FACT_ABSENT, TileState::absent},
      {"stored after an earlier 404", FACT_TRIED | FACT_ABSENT | FACT_STORED, TileState::stored},
      {"stored and named by the log", FACT_TRIED | FACT_STORED, TileState::stored},
      {"packed, the file gone", FACT_PACKED, TileState::packed},
      {"packed and stored", FACT_PACKED | FACT_STORED, TileState::packed},
      {"packed, later refused", FACT_PACKED | FACT_ABSENT, TileState::packed},
  };
  for (const auto& c : CASES) EXPECT_EQ(c.state, tileState(c.facts)) << c.label;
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
    writeFileBytes(t + "/16_802000_101000", webp(16));
    writeFileBytes(t + "/15_802000_100000", webp(14));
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
    writeFileBytes(t + "/15_800000_100000", webp(12));
    writeFileBytes(t + "/16_800000_101000", webp(18));
    writeFileBytes(t + "/16_802000_100000", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16));
    writeFileBytes(t + "/log.txt",
                   storedLine("15_800000_100000", 12) + storedLine("16_800000_101000", 18) +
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
      {"z15 a, stored and reported", &z15, 0, TileState::stored, 12},
      {"z15 b, stored before the list", &z15, 1, TileState::stored, 14},
      {"c0 packed and stored", &z16, 0, TileState::packed, 18},
      {"c1 packed, its file gone", &z16, 1, TileState::packed, TILE_MISSING},
      {"c2 stored before the list", &z16, 2, TileState::stored, 16},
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
  EXPECT_EQ(26, z15.storedBytes);
  EXPECT_EQ(34, z16.storedBytes);
  EXPECT_EQ("c1!", tileBytesOf(z16, dir_.path(), "t", TileApi::seznam, 1)) << "from the package";
  EXPECT_EQ(webp(16), tileBytesOf(z16, dir_.path(), "t", TileApi::seznam, 2)) << "from the folder";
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
      "type       zoom  grid  tiles  stored  packed  absent  empty  failed  not image  missing  untried  bytes  mean\n"
      "t            15   2x1      2       2       0       0      0       0          0        0        0     26    13\n"
      "t            16   4x2      8       2       2       1      0       3          0        0        1     34    17\n"
      "t           all           10       4       2       1      0       3          0        0        1     60    15\n"
      "all types   all           10       4       2       1      0       3          0        0        1     60    15\n"
      "stored: whole tile files in the folder; packed: non-empty tiles of the zoom's packages;\n"
      "absent: the server answered 404 or 410; empty: stored as an empty file, no tile;\n"
      "failed: tried, neither stored nor absent, with not image: stored bytes that are no\n"
      "image; missing: stored by the last download, gone since and not packed;\n"
    "untried: not yet tried; bytes and mean: of the stored tiles.\n"
      "Failed tiles by reason:\n"
      "  t zoom 16: 1 HTTP 5xx, 1 cut off, 1 no reason logged\n" +
          note +
          "To fetch: 4 tiles, about 60 bytes at the mean stored tile of 15 bytes\n"
          "Free space: 20 bytes in the folder's file system\n"
          "warning: the tiles to fetch need about 60 bytes, more than the free space\n"
          "Packing now would write 5 packages, 200 bytes:\n"
          "  t/15.map     1 tile  36 bytes\n"
          "  t/15-1.map   1 tile  38 bytes\n"
          "  t/16.map    2 tiles  46 bytes  1 not found\n"
          "  t/16-1.map  3 tiles  48 bytes  2 not found\n"
          "  t/16-2.map  3 tiles  32 bytes  3 not found\n"
          "Not complete: 7 tiles are neither packed nor absent on the server\n",
      jobStatusReport(status, free, 48));
  EXPECT_FALSE(jobComplete(status));
}

// A PNG closed by its IEND chunk, and the same cut after its first chunk.
const std::string WHOLE_PNG = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16) +
                              "0123456789abcdefg" + std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12);
const std::string CUT_PNG = WHOLE_PNG.substr(0, 33);

// The local clock time t as the fetcher writes it in its log.
std::string logStamp(time_t t) {
  char stamp[32];
  struct tm local;
  localtime_r(&t, &local);
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  return stamp;
}

// A seznam folder of six tiles at zoom 16 (x 0x800..0x805, one row), its
// list written at `listTime` and, unless trust is nothing, its log; the
// log's time and lines give each level of trust in the folder's times.
//   0 whole, reported with its length    1 whole, not named, new
//   2 cut, reported whole with the length of the whole tile
//   3 cut, not named, new                4 not an image, older than the list
//   5 cut, older than the list
void writeTrustFolder(const std::string& t, FolderTrust trust) {
  const time_t now = time(nullptr);
  const time_t listTime = now - 100;
  std::string list;
  std::vector<std::string> names;
  for (int x = 0; x < 6; ++x) {
    names.push_back("16_80" + std::to_string(x) + "000_100000");
    list += "http://h/t/" + names.back() + "\n";
  }
  writeFileBytes(t + "/list.lst", list);
  const std::string bytes[] = {WHOLE_PNG, WHOLE_PNG, CUT_PNG, CUT_PNG, "old-tile", CUT_PNG};
  for (int x = 0; x < 6; ++x) writeFileBytes(t + "/" + names[x], bytes[x]);
  for (int x = 0; x < 4; ++x) setModified(t + "/" + names[x], listTime + 5);
  setModified(t + "/" + names[4], listTime - 1000);
  setModified(t + "/" + names[5], listTime - 1000);
  setModified(t + "/list.lst", listTime);
  if (trust == FolderTrust::nothing) return;
  const time_t logged = listTime + 10;
  const std::string stamp = logStamp(logged);
  const std::string whole = std::to_string(WHOLE_PNG.size());
  writeFileBytes(t + "/log.txt", stamp + " URL:http://h/t/" + names[0] + " [" + whole + "/" +
                                     whole + "] -> \"" + names[0] + "\" [1]\n" + stamp +
                                     " URL:http://h/t/" + names[2] + " [" + whole + "/" + whole +
                                     "] -> \"" + names[2] + "\" [1]\n" + "FINISHED --" + stamp +
                                     "--\n");
  const time_t logTime = trust == FolderTrust::bytesOnly     ? listTime - 50
                         : trust == FolderTrust::logAndBytes ? now
                                                             : logged;
  setModified(t + "/log.txt", logTime);
}

// At every level of trust the status counts as stored exactly the stored
// files that the clean-up leaves: the clean-up's own judgement is taken.
TEST(JobStatusTest, StoredIsWhatTheCleanUpLeavesAtEveryTrust) {
  const struct {
    const char* label;
    FolderTrust trust;
    int64_t stored;
  } CASES[] = {
      {"no log", FolderTrust::nothing, 5},
      {"a log older than the list", FolderTrust::bytesOnly, 2},
      {"a log whose time is its own", FolderTrust::logAndBytes, 2},
      {"a log that keeps the fetcher's time", FolderTrust::logAndTimes, 3},
  };
  for (const auto& c : CASES) {
    ScratchDir dir;
    writeTrustFolder(dir / "t", c.trust);
    struct stat listStat;
    ASSERT_EQ(0, stat((dir / "t/list.lst").c_str(), &listStat));
    ASSERT_EQ(c.trust, folderTrust(dir / "t", fetcherFilesOf(0, 1), listStat)) << c.label;
    JobSettings job;
    job.api = TileApi::seznam;
    job.types = {"t"};
    job.rect = {0x800, 0x100, 0x806, 0x101};
    job.zooms = {16};
    const JobStatus status = readJobStatus(job, dir.path());
    ASSERT_EQ(1u, status.types.size()) << c.label;
    const ZoomStatus& zoom = status.types[0].zooms[0];
    const int64_t removed =
        static_cast<int64_t>(unfinishedTiles(dir / "t", fetcherFilesPresent(dir / "t")).size());
    // The tile that is no image stays in the folder, counted apart.
    EXPECT_EQ(6 - removed, zoom.storedCount() + zoom.count(TileState::notImage)) << c.label;
    EXPECT_EQ(TileState::notImage, tileState(zoom.facts[4])) << c.label;
    EXPECT_EQ(c.stored, zoom.storedCount()) << c.label;
    // The cut tile the log calls whole is never stored once a log names it.
    if (c.trust != FolderTrust::nothing) {
      EXPECT_EQ(TileState::failed, tileState(zoom.facts[2])) << c.label;
    }
  }
}

}  // namespace

namespace {

// An empty answer stored as an empty file is no tile and makes no job
// incomplete; a stored answer that is no image is a failed tile, counted
// apart as well.
TEST(JobStatusTest, EmptyTilesAndTilesThatAreNoImage) {
  ScratchDir dir;
  const std::string t = dir / "t";
  const char* const NAMES[] = {"16_800000_100000", "16_801000_100000", "16_802000_100000"};
  writeFileBytes(t + "/list.lst", std::string("http://h/t/") + NAMES[0] + "\nhttp://h/t/" +
                                      NAMES[1] + "\nhttp://h/t/" + NAMES[2] + "\n");
  writeFileBytes(t + "/" + NAMES[0], WHOLE_PNG);
  writeFileBytes(t + "/" + NAMES[1], "");
  writeFileBytes(t + "/" + NAMES[2], "<html>Too many requests</html>");
  writeFileBytes(t + "/log.txt", storedLine(NAMES[0], WHOLE_PNG.size()) + storedLine(NAMES[1], 0) +
                                     storedLine(NAMES[2], 30));
  JobSettings job;
  job.api = TileApi::seznam;
  job.types = {"t"};
  job.rect = {0x800, 0x100, 0x803, 0x101};
  job.zooms = {16};
  const JobStatus status = readJobStatus(job, dir.path());
  const ZoomStatus& zoom = status.types[0].zooms[0];
  EXPECT_EQ(TileState::stored, tileState(zoom.facts[0]));
  EXPECT_EQ(TileState::absent, tileState(zoom.facts[1]));
  EXPECT_EQ(TileState::notImage, tileState(zoom.facts[2]));
  EXPECT_EQ((std::vector<int64_t>{45, 0, 30}), zoom.storedSizes) << "packed as they are";
  const StatusCounts counts = zoomCounts(zoom);
  EXPECT_EQ(1, counts.empty);
  EXPECT_EQ(2, counts.toFetch() + counts.stored) << "the page is fetched again";
  FreeSpace free;
  const std::string report = jobStatusReport(status, free, PACKAGE_SIZE_LIMIT);
  EXPECT_NE(std::string::npos,
            report.find("type       zoom  grid  tiles  stored  packed  absent  empty  failed  not "
                        "image  missing  untried  bytes  mean\n"
                        "t            16   3x1      3       1       0       0      1       1       "
                        "   1        0        0     45    45\n"))
      << report;
  EXPECT_FALSE(jobComplete(status));

  // Packed, the whole tile and the empty one make the job complete once the
  // page is fetched again as an image.
  writeFileBytes(t + "/" + NAMES[2], WHOLE_PNG);
  writeFileBytes(t + "/16.map", package(3, 0, {WHOLE_PNG, "", WHOLE_PNG}));
  EXPECT_TRUE(jobComplete(readJobStatus(job, dir.path())));
}

}  // namespace
