// tessera-inspect --job over job folders made by real tessera runs with wget
// against the local tile server (404, 410 and 500 for some tiles): its whole
// output and status, the figures against what the folder holds, map.conf
// left alone, and the coverage page rendered by headless Chromium.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <sstream>

#include "inspect/count_text.h"
#include "inspect/coverage_page.h"
#include "util/package_bytes.h"
#include "util/png_image.h"
#include "util/test_util.h"
#include "util/tile_server.h"

namespace {

// Exit status of --job when at least one tile is neither packed nor absent on the server. The
// report itself is still written in full, so this is a result and not an error.
const int INCOMPLETE = 8;
// Exit status when map.conf is refused. Tessera's own negative code, such as -6, stands only in
// the message; the status stays 7 whichever code it was.
const int INVALID = 7;

// The legend printed straight after the table. The two tests that compare the whole output splice
// it in, so a changed word or line break in the tool's legend fails both.
const char* const KEY =
    "stored: whole tile files in the folder; packed: non-empty tiles of the zoom's packages;\n"
    "absent: the server answered 404 or 410; empty: stored as an empty file, no tile;\n"
    "failed: tried, neither stored nor absent, with not image: stored bytes that are no\n"
    "image; missing: stored by the last download, gone since and not packed;\n"
    "untried: not yet tried; bytes and mean: of the stored tiles.\n";

// A seznam job of type t over x 0x800..0x804, y 0x100..0x102, zooms 15 and
// 16 (16 listed twice): 2 x 1 and 4 x 2 tiles.
std::string seznamConf(const std::string& host) {
  // The end corners are exclusive: 0x804 - 0x800 gives 4 columns and 0x102 - 0x100 gives 2 rows, 8
  // tiles at zoom 16. Zoom 15 halves both sides to 2 x 1, so the job has 10 tiles. The text ends
  // in a newline, so a caller can append further settings.
  return "api=seznam\npacked=0\ntype=t\nbegin_x=800\nbegin_y=100\nend_x=804\nend_y=102\n"
         "zoom=16\nzoom=15\nzoom=16\nseznam_host=" +
         host + "\n";
}

// Sets access and modification time alike, with zero nanoseconds. A failed assertion leaves this
// helper only; the calling test runs on with the failure recorded.
void setModifiedTime(const std::string& path, time_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0)) << path;
}

// The output with the free space figure taken out, and that figure's whole
// number in its unit.
std::string withoutFreeSpace(const std::string& out, int64_t* free) {
  // Group 1 is the whole part of the amount; the fraction and the unit are matched but not kept.
  // The pattern takes in the line's newline, which the replacement puts back.
  static const std::regex LINE(
      "Free space: ([0-9]+)(\\.[0-9])? (bytes?|kB|MB|GB|TB|PB|EB) in the folder's file system\n");
  std::smatch match;
  // With no such line the text comes back as it was and *free is not written, so a caller that
  // started it at -1 can tell.
  if (!std::regex_search(out, match, LINE)) return out;
  *free = std::stoll(match[1]);
  // The rest of the output stays byte for byte, so the line's place in the report is still checked
  // although its figure differs between machines and runs.
  return match.prefix().str() + "Free space: FREE\n" + match.suffix().str();
}

// Stored tile files of a type folder and their bytes, as the folder holds them.
void folderTiles(const std::string& typeDir, int64_t* count, int64_t* bytes) {
  *count = 0;
  *bytes = 0;
  // Counts from the file system and not from the tool's table, so the tests have a second source
  // for the stored and bytes columns. What is not skipped by name counts as a tile, whatever its
  // content.
  for (const std::string& name : listDirectory(typeDir)) {
    // Lists and logs, also those of several fetchers (list-K.lst, log-K.txt).
    const bool fetcherFile = name.size() > 4 && (name.compare(name.size() - 4, 4, ".lst") == 0 ||
                                                 name.compare(name.size() - 4, 4, ".txt") == 0);
    // Packages and the records of their grids.
    if (fetcherFile || name.find(".map") != std::string::npos || name[0] == '.') continue;
    // The size comes from stat, without reading the tile, and is added to the same total that the
    // bytes column reports.
    struct stat st;
    ASSERT_EQ(0, stat((typeDir + "/" + name).c_str(), &st));
    *count += 1;
    *bytes += st.st_size;
  }
}

// What a status run must leave alone in a job folder: the names in it, and the bytes and
// modification time of map.conf. The time is there because a rewrite with the same bytes would
// otherwise go unnoticed.
struct Snapshot {
  std::vector<std::string> names;
  std::string conf;
  struct timespec confTime = {0, 0};
};

Snapshot snapshot(const ScratchDir& dir) {
  Snapshot s;
  s.names = listDirectory(dir.path());
  s.conf = readFileBytes(dir / "map.conf");
  struct stat st;
  // A folder without map.conf is a valid subject too: stat then fails and confTime keeps its zero
  // value, so two snapshots of such a folder compare equal.
  if (stat((dir / "map.conf").c_str(), &st) == 0) s.confTime = st.st_mtim;
  return s;
}

// Takes a second snapshot and compares field by field; timespec has no equality operator, hence
// the two time checks. The checks do not stop at the first difference, so one failure shows all
// that changed.
void expectUnchanged(const Snapshot& before, const ScratchDir& dir) {
  const Snapshot after = snapshot(dir);
  EXPECT_EQ(before.names, after.names);
  EXPECT_EQ(before.conf, after.conf);
  EXPECT_EQ(before.confTime.tv_sec, after.confTime.tv_sec);
  EXPECT_EQ(before.confTime.tv_nsec, after.confTime.tv_nsec);
}

// Four stages on one folder, each building on the files the one before left: nothing fetched,
// downloaded, packed, then downloaded again from a server that has the refused tile. The order of
// the steps is therefore part of the test.
TEST(JobStatusTest, FiguresOfARealDownloadThenPackThenRepair) {
  TileServerOptions options;
  // One tile for each kind of refusal. The 404 and the 410 make tiles absent, the 500 makes one
  // failed. The zoom 15 pattern matches a single tile, as that grid has one row, so 10 - 3 = 7
  // tiles can be stored.
  options.status = {"*/16_801000_101000=404", "*/16_802000_100000=500", "*/15_802000_*=410"};
  TileServer server(options);
  ScratchDir job, scratch;
  writeFileBytes(job / "map.conf", seznamConf(server.host()));
  RunOptions quick;
  // The wget settings live in a second scratch folder, so the job folder holds nothing but the
  // job's own files when it is listed and counted.
  quick.env = {writeQuickWgetrc(scratch)};

  // Before anything is fetched: what the job will take.
  RunResult before = runProgram({inspectPath(), "--job", job.path()});
  // Starts at a value the report cannot print, as the pattern takes digits without a sign; the
  // check for 0 or more below thus proves that the line was found.
  int64_t free = -1;
  // The package sizes fit 20 bytes plus 4 for each tile of the grid: 20 + 2 * 4 = 28 and 20 + 8 *
  // 4 = 52, together 80. Tiles not yet tried are listed as not found in the plan but as untried in
  // the table.
  EXPECT_EQ(
      "Corners as read (hexadecimal zoom-16 units, decimal in brackets):\n"
      "  begin_x=800 (2048)  begin_y=100 (256)  end_x=804 (2052)  end_y=102 (258)\n"
      "Job: seznam, 1 map type, zooms 15 16, 10 tiles\n"
      // clang-format off
      "type       zoom  grid  tiles  stored  packed  absent  empty  failed  not image  missing  untried  bytes  mean\n"
      "t            15   2x1      2       0       0       0      0       0          0        0        2      0     -\n"
      "t            16   4x2      8       0       0       0      0       0          0        0        8      0     -\n"
      "t           all           10       0       0       0      0       0          0        0       10      0     -\n"
      "all types   all           10       0       0       0      0       0          0        0       10      0     -\n" +
          // clang-format on
          std::string(KEY) +
          "To fetch: 10 tiles, size unknown: no tile is stored yet\n"
          "Free space: FREE\n"
          "Packing now would write 2 packages, 80 bytes:\n"
          "  t/15.map  2 tiles  28 bytes  2 not found\n"
          "  t/16.map  8 tiles  52 bytes  8 not found\n"
          "Not complete: 10 tiles are neither packed nor absent on the server\n",
      withoutFreeSpace(before.out, &free));
  EXPECT_GE(free, 0);
  EXPECT_EQ("", before.err);
  // An incomplete job is told by the status alone; standard error stays empty.
  EXPECT_EQ(INCOMPLETE, before.exitCode);

  // Downloaded: 404, 410 and 500 refused.
  // (-12 where the run reports the tiles it could not fetch, 0 before.)
  const int downloaded = runTessera({"-d"}, job.path(), quick).exitCode;
  // An exit status is one byte, so -12 arrives here as 256 - 12 = 244.
  EXPECT_TRUE(downloaded == 0 || downloaded == 244) << downloaded;
  int64_t count = 0, bytes = 0;
  folderTiles(job / "t", &count, &bytes);
  EXPECT_EQ(7, count);
  // Taken after the download and before the status run, so that a difference can only come from
  // the status run.
  const Snapshot kept = snapshot(job);
  RunResult fetched = runProgram({inspectPath(), "--job", job.path()});
  expectUnchanged(kept, job);
  EXPECT_EQ(INCOMPLETE, fetched.exitCode);
  // The columns in order: tiles, stored, packed, absent, empty, failed, not image, missing,
  // untried, bytes, mean. The count and bytes come from the folder. The mean is rounded down:
  // 9,234 / 7 = 1,319.
  EXPECT_EQ((std::vector<int64_t>{10, count, 0, 2, 0, 1, 0, 0, 0, bytes, bytes / count}),
            rowNumbers(fetched.out, "all types   all"))
      << fetched.out;
  // Worked figures: zoom 15 would pack 1,447 + 28 = 1,475 bytes, shown as 1.5 kB, and zoom 16
  // 7,787 + 52 = 7,839, shown as 7.8 kB. The 2 not found at zoom 16 are the absent and the failed
  // tile. Only the failed one is still to fetch, but 8 keep the job from being complete: it and
  // the 7 stored ones not yet packed.
  EXPECT_EQ(
      "Corners as read (hexadecimal zoom-16 units, decimal in brackets):\n"
      "  begin_x=800 (2048)  begin_y=100 (256)  end_x=804 (2052)  end_y=102 (258)\n"
      "Job: seznam, 1 map type, zooms 15 16, 10 tiles\n"
      // clang-format off
      "type       zoom  grid  tiles  stored  packed  absent  empty  failed  not image  missing  untried  bytes   mean\n"
      "t            15   2x1      2       1       0       1      0       0          0        0        0  1,447  1,447\n"
      "t            16   4x2      8       6       0       1      0       1          0        0        0  7,787  1,297\n"
      "t           all           10       7       0       2      0       1          0        0        0  9,234  1,319\n"
      "all types   all           10       7       0       2      0       1          0        0        0  9,234  1,319\n" +
          // clang-format on
          std::string(KEY) +
          "Failed tiles by reason:\n"
          "  t zoom 16: 1 HTTP 5xx\n"
          "To fetch: 1 tile, about 1.3 kB at the mean stored tile of 1.3 kB\n"
          "Free space: FREE\n"
          "Packing now would write 2 packages, 9.3 kB:\n"
          "  t/15.map  2 tiles  1.5 kB  1 not found\n"
          "  t/16.map  8 tiles  7.8 kB  2 not found\n"
          "Not complete: 8 tiles are neither packed nor absent on the server\n",
      withoutFreeSpace(fetched.out, &free));

  // Packed: the stored tiles are now in packages too.
  ASSERT_EQ(0, runTessera({"-p"}, job.path()).exitCode);
  RunResult packed = runProgram({inspectPath(), "--job", job.path()});
  // Packing does not complete the job: the tile refused with 500 is still neither packed nor
  // absent.
  EXPECT_EQ(INCOMPLETE, packed.exitCode);
  // Stored and packed overlap: the 7 raw files stay in the folder beside the packages, so a tile
  // counts in both columns and the columns do not add up to 10.
  EXPECT_EQ((std::vector<int64_t>{10, count, count, 2, 0, 1, 0, 0, 0, bytes, bytes / count}),
            rowNumbers(packed.out, "all types   all"))
      << packed.out;

  // The server now has the refused tile: a new download fetches it, packing
  // takes it, and the job is complete but for the tiles the server lacks.
  TileServerOptions repaired;
  // The same rules without the 500; the 404 and the 410 stay, so two tiles remain absent to the
  // end.
  repaired.status = {"*/16_801000_101000=404", "*/15_802000_*=410"};
  TileServer fixed(repaired);
  // The first server is still running, so the second listens at another address and map.conf has
  // to name it before the next run.
  writeFileBytes(job / "map.conf", seznamConf(fixed.host()));
  // Downloads and packs in one run. The 404 and 410 do not make it fail, unlike the 500 before.
  ASSERT_EQ(0, runTessera({"-a"}, job.path(), quick).exitCode);
  folderTiles(job / "t", &count, &bytes);
  // The 7 tiles from the first download plus the one that was refused then.
  EXPECT_EQ(8, count);
  RunResult complete = runProgram({inspectPath(), "--job", job.path()});
  // Absent tiles do not count against completeness: 8 packed and 2 absent account for all 10.
  EXPECT_EQ(0, complete.exitCode) << complete.out;
  EXPECT_EQ((std::vector<int64_t>{10, count, count, 2, 0, 0, 0, 0, 0, bytes, bytes / count}),
            rowNumbers(complete.out, "all types   all"))
      << complete.out;
  EXPECT_NE(std::string::npos,
            complete.out.find("Complete: every tile is packed or absent on the server\n"));
}

// With several fetchers the record of one download is spread over a log and a list for each, so a
// status that read only one share would leave tiles of the others out or report them as untried.
TEST(JobStatusTest, SeveralFetchersAreReadThroughEveryShare) {
  // The same download as above with three fetchers: their logs and lists
  // give the same figures as one fetcher's.
  TileServerOptions options;
  options.status = {"*/16_801000_101000=404", "*/16_802000_100000=500", "*/15_802000_*=410"};
  TileServer server(options);
  ScratchDir job, scratch;
  // The helper's text ends in a newline, so the extra setting lands on a line of its own.
  writeFileBytes(job / "map.conf", seznamConf(server.host()) + "fetchers=3\n");
  RunOptions quick;
  quick.env = {writeQuickWgetrc(scratch)};
  // Here the tile refused with 500 must show as -12, which is 244 as an exit status.
  ASSERT_EQ(244, runTessera({"-d"}, job.path(), quick).exitCode);
  // Proves that a third fetcher really wrote a log. Without this the test could pass on a run that
  // fell back to fewer fetchers.
  ASSERT_TRUE(fileExists(job / "t/log-3.txt"));
  int64_t count = 0, bytes = 0;
  folderTiles(job / "t", &count, &bytes);
  EXPECT_EQ(7, count);
  RunResult fetched = runProgram({inspectPath(), "--job", job.path()});
  EXPECT_EQ(INCOMPLETE, fetched.exitCode);
  // The same row as with a single fetcher: 7 stored, 2 absent, 1 failed and none untried.
  EXPECT_EQ((std::vector<int64_t>{10, count, 0, 2, 0, 1, 0, 0, 0, bytes, bytes / count}),
            rowNumbers(fetched.out, "all types   all"))
      << fetched.out;
}

// A tile deleted after packing stays packed; one deleted before it is
// missing (the next download fetches it again), not failed.
TEST(JobStatusTest, ADeletedTileIsPackedOrMissing) {
  // No refusals are set, so all 10 tiles are served and each gap in the figures comes from an
  // unlink below.
  TileServer server;
  ScratchDir job;
  writeFileBytes(job / "map.conf", seznamConf(server.host()));
  // Must come first: the packages it writes hold all 10 tiles, which is what keeps the tiles
  // deleted later from being missing.
  ASSERT_EQ(0, runTessera({"-a"}, job.path()).exitCode);
  ASSERT_EQ(0, unlink((job / "t/16_800000_101000").c_str()));  // packed
  // Makes the last download one that stored just this tile. Its deletion below is then the case
  // that would be missing if the packages did not hold it.
  ASSERT_EQ(0, runTessera({"-d"}, job.path()).exitCode);         // fetches it again
  ASSERT_EQ(0, unlink((job / "t/16_801000_101000").c_str()));  // packed
  ASSERT_EQ(0, unlink((job / "t/16_800000_101000").c_str()));  // stored by the last download
  RunResult status = runProgram({inspectPath(), "--job", job.path()});
  // tiles, stored, packed, absent, empty, failed, not image, missing, untried
  const std::vector<int64_t> all = rowNumbers(status.out, "all types   all");
  // The row is cut to its first nine numbers below; a shorter row would put the end iterator out
  // of range, so the test stops here instead.
  ASSERT_GE(all.size(), 9u) << status.out;
  // Two raw files are gone, so 8 are stored, but all 10 are packed. Missing is 0 although one of
  // the two was stored by the last download: being packed takes precedence.
  EXPECT_EQ((std::vector<int64_t>{10, 8, 10, 0, 0, 0, 0, 0, 0}),
            std::vector<int64_t>(all.begin(), all.begin() + 9))
      << status.out;
  EXPECT_EQ(0, status.exitCode) << "every tile is packed";

  // Not packed: the tile the last download stored is missing, not failed.
  ScratchDir fresh;
  // A second folder on the same server, downloaded but not packed, so the same kind of deletion
  // has no package to fall back on.
  writeFileBytes(fresh / "map.conf", seznamConf(server.host()));
  ASSERT_EQ(0, runTessera({"-d"}, fresh.path()).exitCode);
  ASSERT_EQ(0, unlink((fresh / "t/16_800000_101000").c_str()));
  status = runProgram({inspectPath(), "--job", fresh.path()});
  const std::vector<int64_t> unpacked = rowNumbers(status.out, "all types   all");
  ASSERT_GE(unpacked.size(), 9u) << status.out;
  // 9 stored and 1 missing make up the 10 tiles; failed and untried stay 0, because the log shows
  // that the tile was fetched.
  EXPECT_EQ((std::vector<int64_t>{10, 9, 0, 0, 0, 0, 0, 1, 0}),
            std::vector<int64_t>(unpacked.begin(), unpacked.begin() + 9))
      << status.out;
  // A missing tile counts as one to fetch. The size estimate after "about" is left out of the
  // comparison.
  EXPECT_NE(std::string::npos, status.out.find("To fetch: 1 tile, about ")) << status.out;
  EXPECT_EQ(INCOMPLETE, status.exitCode);
}

// The server is down: every tile the fetcher tried is failed, each with a
// refused connection, also those after a tile it passed over as stored.
TEST(JobStatusTest, ARefusedConnectionIsAFailedTile) {
  // Declared outside the block, as both values are needed after the server object is gone.
  int port;
  std::string tile;
  {
    // Starts a server just to get a port on which nothing listens once the block ends; connections
    // to it are then refused.
    TileServer gone;
    port = gone.port();
    // The tile's true bytes, so that the file written into the folder below passes as a whole
    // stored image.
    tile = gone.expectedBytes("/t/16_802000_101000");
  }
  ScratchDir job;
  writeFileBytes(job / "map.conf", seznamConf("127.0.0.1:" + std::to_string(port)));
  // Stored before: the fetcher passes over it without a line.
  writeFileBytes(job / "t/16_802000_101000", tile);
  // 244 is -12 as an exit status: tiles that could not be fetched.
  ASSERT_EQ(244, runTessera({"-d"}, job.path()).exitCode);
  RunResult status = runProgram({inspectPath(), "--job", job.path()});
  EXPECT_EQ(INCOMPLETE, status.exitCode);
  // tiles, stored, packed, absent, empty, failed, not image, untried
  const std::vector<int64_t> all = rowNumbers(status.out, "all types   all");
  ASSERT_GE(all.size(), 8u) << status.out;
  // One tile was stored beforehand and the other 9 failed. None may be left untried, which a
  // reader of the log could report if it stopped at the tile that has no line.
  EXPECT_EQ((std::vector<int64_t>{10, 1, 0, 0, 0, 9, 0, 0}),
            std::vector<int64_t>(all.begin(), all.begin() + 8))
      << status.out;
  // The reasons are counted by zoom: both tiles of zoom 15, and 8 - 1 = 7 of zoom 16, where the
  // stored tile lies. Together they give the 9 in the table.
  EXPECT_NE(std::string::npos,
            status.out.find("Failed tiles by reason:\n"
                            "  t zoom 15: 2 connection refused or timed out\n"
                            "  t zoom 16: 7 connection refused or timed out\n"))
      << status.out;
}

// A folder copied from elsewhere: its log older than its list, one tile cut
// short although the log calls it whole with its length, one PNG cut after
// its first chunk that the log does not name. The status counts what the
// packer will pack: the three whole tiles.
TEST(JobStatusTest, ACopiedFolderCountsWhatThePackerPacks) {
  TileServer server;
  ScratchDir job;
  // One zoom and one row: x runs from 0x800 to 0x804 and y is 0x100, so the grid is 5 x 1 and a
  // tile's place in the package is its x minus 0x800.
  writeFileBytes(job / "map.conf",
                 "api=seznam\npacked=0\ntype=t\nbegin_x=800\nbegin_y=100\nend_x=805\n"
                 "end_y=101\nzoom=16\nseznam_host=" +
                     server.host() + "\n");
  ASSERT_EQ(0, runTessera({"-d"}, job.path()).exitCode);
  const std::string calledWhole = job / "t/16_801000_100000";
  const std::string notNamed = job / "t/16_803000_100000";
  // Shortened after the download, so the log still gives the full length. The file on disk must
  // count, not the log's word for it.
  writeFileBytes(calledWhole, readFileBytes(calledWhole).substr(0, 41));
  // 33 bytes are the 8-byte PNG signature and the whole first chunk: 4 for its length, 4 for its
  // type, 13 of data and 4 for its checksum. The file starts like a valid PNG but has no image
  // data.
  writeFileBytes(notNamed, readFileBytes(notNamed).substr(0, 33));
  std::istringstream log(readFileBytes(job / "t/log.txt"));
  std::string kept, line;
  while (std::getline(log, line)) {
    // Drops each log line that names the tile, so nothing but the file's own bytes can show that
    // it is cut.
    if (line.find("16_803000_100000") == std::string::npos) kept += line + "\n";
  }
  // Writing gives the log a fresh time, so the times can be set only after this.
  writeFileBytes(job / "t/log.txt", kept);
  // The copy gave the tiles and the log times of its own, older than the list.
  setModifiedTime(job / "t/log.txt", time(nullptr) - 3600);
  // The tiles get two hours of age and the log one, while the list keeps its time. The cut files
  // would otherwise be the newest in the folder and could be told by that.
  for (const std::string& name : listDirectory(job / "t")) {
    // The zoom prefix keeps the list and the log out, whose times must differ from those of the
    // tiles.
    if (name.compare(0, 3, "16_") == 0)
      setModifiedTime(job / "t" + "/" + name, time(nullptr) - 7200);
  }

  RunResult status = runProgram({inspectPath(), "--job", job.path()});
  EXPECT_EQ(INCOMPLETE, status.exitCode);
  const std::vector<int64_t> row = rowNumbers(status.out, "t            16");
  // Both figures read below must exist, or the indexing would run past the row.
  ASSERT_LE(2u, row.size()) << status.out;
  EXPECT_EQ(5, row[0]) << status.out;
  // 5 tiles less the two cut ones. The status runs before the packer, so this is a forecast that
  // the package then has to confirm.
  EXPECT_EQ(3, row[1]) << status.out;

  ASSERT_EQ(0, runTessera({"-p"}, job.path()).exitCode);
  PackageBytes package = splitPackage(readFileBytes(job / "t/16.map"));
  ASSERT_TRUE(package.whole) << package.fault;
  // The package keeps a place for each tile of the grid, also for those without an image, so the
  // two cut tiles do not shorten it.
  ASSERT_EQ(5u, package.tiles.size());
  int packed = 0;
  // The negation gives 0 or 1, so the sum is the number of places that hold a tile.
  for (const std::string& tile : package.tiles) packed += !tile.empty();
  EXPECT_EQ(3, packed);
  // Places 1 and 3 are x 0x801 and 0x803, the two tiles cut above. Checking them by place shows
  // that the right ones were left out, not just the right number.
  EXPECT_TRUE(package.tiles[1].empty());
  EXPECT_TRUE(package.tiles[3].empty());
}

// The lines of the status's plan, from "Packing now" to the line before
// the verdict.
std::string planLines(const std::string& out) {
  const size_t begin = out.find("Packing now");
  // Leaves off the first letter so that it finds both "Complete: " and "Not complete: ".
  const size_t end = out.find("omplete: ", begin);
  // Either mark missing gives an empty text, which then fails the caller's comparison.
  if (begin == std::string::npos || end == std::string::npos) return "";
  // Goes back from the verdict to the newline before it and keeps that newline, so the word "Not"
  // is cut off too.
  return out.substr(begin, out.rfind('\n', end) + 1 - begin);
}

// After packing, the raw tiles are deleted: the plan says what the packer
// does. With none of the zoom's tiles left it keeps 16.map; with some left,
// the others are taken over from the packages, and the plan's lengths are
// those of the packages written.
TEST(JobStatusTest, ThePlanSaysWhatThePackerDoesWithPackedTiles) {
  TileServer server;
  ScratchDir job;
  writeFileBytes(job / "map.conf", seznamConf(server.host()));
  ASSERT_EQ(0, runTessera({"-a"}, job.path()).exitCode);
  // Read before anything is deleted, as the yardstick for what the second packing leaves behind.
  const std::string packed15 = readFileBytes(job / "t/15.map");
  const std::string packed16 = readFileBytes(job / "t/16.map");
  // Removes all raw tiles of zoom 16 and then one of the two of zoom 15, which gives both cases in
  // one folder: a zoom with nothing stored and a zoom with a part stored.
  for (const std::string& name : listDirectory(job / "t")) {
    if (name.compare(0, 3, "16_") == 0) {
      ASSERT_EQ(0, unlink((job / "t" + "/" + name).c_str()));
    }
  }
  (void)unlink((job / "t/15_800000_100000").c_str());

  // Asked before the packer runs, so the plan is tested as a forecast.
  RunResult status = runProgram({inspectPath(), "--job", job.path()});
  // Byte amounts in their unit, as humanBytes writes them (tested on its own).
  const std::string size = humanBytes(static_cast<int64_t>(packed15.size()));
  // The size stands twice because the only package written is also the total. It is the full
  // length of the old 15.map although one of its raw tiles is gone, since that tile comes from the
  // package.
  EXPECT_EQ("Packing now would write 1 package, " + size +
                ":\n"
                "  t/15.map  2 tiles  " +
                size +
                "\n"
                "  t zoom 16  keeps 16.map\n",
            planLines(status.out))
      << status.out;
  RunResult pack = runTessera({"-p"}, job.path());
  ASSERT_EQ(0, pack.exitCode) << pack.out;
  // The packer must give the same outcome in its own words as the plan did for zoom 16.
  EXPECT_NE(std::string::npos,
            pack.out.find("    Kept t/16.map: no map tile of this zoom is stored.\n"))
      << pack.out;
  // Byte for byte the same: 15.map is built again from one raw tile and one taken over, and 16.map
  // is kept as it was.
  EXPECT_EQ(packed15, readFileBytes(job / "t/15.map"));
  EXPECT_EQ(packed16, readFileBytes(job / "t/16.map"));
}

// The corners are given at zoom 14 and converted to zoom 15, where a tile covers twice the width
// and height: 40..44 by 20..24 becomes 20..22 by 10..12. That gives 2 x 2 and 4 x 4 tiles, 20 in
// all.
TEST(JobStatusTest, AGoogleJobWithTheConversionOfItsCorners) {
  TileServerOptions options;
  // Hits one of the four tiles at zoom 15, so 19 of the 20 can be stored.
  options.status = {"*&x=21&y=10&zoom=15=404"};
  TileServer server(options);
  ScratchDir job;
  writeFileBytes(job / "map.conf",
                 "api=google\npacked=0\ntype=m\nzoom_actual=14\nbegin_x=40\nbegin_y=20\n"
                 "end_x=44\nend_y=24\nzoom=15\nzoom=14\ngoogle_host=" +
                     server.host() + "\n");
  ASSERT_EQ(0, runTessera({"-a"}, job.path()).exitCode);
  RunResult result = runProgram({inspectPath(), "--job", job.path()});
  int64_t free = -1;
  int64_t count = 0, bytes = 0;
  folderTiles(job / "m", &count, &bytes);
  EXPECT_EQ(19, count);
  // Pinned as a number because the expected text below spells out sizes made from it. If the test
  // server's tiles change in size, this fails first and shows why the table differs.
  EXPECT_EQ(24922, bytes);
  // Worked figures: the means are rounded down, as in 3,884 / 3 = 1,294. The packages fit 20 bytes
  // plus 4 a tile on top of the images: 3,884 + 36 = 3,920 and 21,038 + 84 = 21,122, together
  // 25,042, shown as 25.0 kB.
  EXPECT_EQ(
      "Converting coords for the smallest zoom (divided by 2).\n\n"
      "Corners as read: begin_x=40 begin_y=20 end_x=44 end_y=24 (tile numbers at zoom 14)\n"
      "Corners at zoom 15, the first of the list: begin_x=20 begin_y=10 end_x=22 end_y=12\n"
      "warning: at zoom 14 the corners reach beyond the world's tiles, 0 to 8\n"
      "Job: google, 1 map type, zooms 15 14, 20 tiles\n"
      // clang-format off
      "type       zoom  grid  tiles  stored  packed  absent  empty  failed  not image  missing  untried   bytes   mean\n"
      "m            15   2x2      4       3       3       1      0       0          0        0        0   3,884  1,294\n"
      "m            14   4x4     16      16      16       0      0       0          0        0        0  21,038  1,314\n"
      "m           all           20      19      19       1      0       0          0        0        0  24,922  1,311\n"
      "all types   all           20      19      19       1      0       0          0        0        0  24,922  1,311\n" +
          // clang-format on
          std::string(KEY) +
          "To fetch: 0 tiles\n"
          "Free space: FREE\n"
          "Packing now would write 2 packages, 25.0 kB:\n"
          "  m/15.map   4 tiles   3.9 kB  1 not found\n"
          "  m/14.map  16 tiles  21.1 kB\n"
          "Complete: every tile is packed or absent on the server\n",
      withoutFreeSpace(result.out, &free));
  EXPECT_EQ("", result.err);
  // The tile answered with 404 is absent, so the job still counts as complete.
  EXPECT_EQ(0, result.exitCode) << result.out;
}

// The page goes to a path relative to the folder the command runs in, not to the job folder. Job
// and working folder are kept apart here so that a file in the wrong one shows.
TEST(JobStatusTest, ThePageIsWrittenWhereTheCommandRunsOrNotAtAll) {
  ScratchDir job, here;
  // No server is started: the status works from the folder alone, so the host is never asked.
  writeFileBytes(job / "map.conf",
                 "api=seznam\npacked=0\ntype=t\nbegin_x=800\nbegin_y=100\nend_x=802\n"
                 "end_y=101\nzoom=16\nseznam_host=127.0.0.1:9\n");
  RunOptions options;
  options.cwd = here.path();
  RunResult written =
      runProgram({inspectPath(), "--job", job.path(), "--html", "page.html"}, options);
  // Writing the page does not change the status, which still tells that the job is incomplete.
  EXPECT_EQ(INCOMPLETE, written.exitCode) << written.err;
  EXPECT_EQ("", written.err);
  EXPECT_EQ((std::vector<std::string>{"page.html"}), listDirectory(here.path()));
  // The job folder holds what it held before, with no page and no file left from writing one.
  EXPECT_EQ((std::vector<std::string>{"map.conf"}), listDirectory(job.path()));
  const std::string page = readFileBytes(here / "page.html");
  EXPECT_EQ(0u, page.find("<!DOCTYPE html>\n"));
  EXPECT_NE(std::string::npos, page.find("runs:\"N2\""));

  // A folder under the page's name makes the write fail by itself, without relying on file
  // permissions.
  makeDirectories(here / "taken.html");
  const struct {
    const char* label;
    std::string file;
    std::string err;
  } FAILURES[] = {
      {"a folder stands there", "taken.html",
       "tessera-inspect: taken.html: cannot write: Is a directory\n"},
      {"no such folder", "missing/page.html",
       "tessera-inspect: missing/page.html: cannot write: No such file or directory\n"},
  };
  // Both cases run in the same folder after the good run, so something left by the first would
  // show in the listing of the second as well.
  for (const auto& f : FAILURES) {
    RunResult failed = runProgram({inspectPath(), "--job", job.path(), "--html", f.file}, options);
    // A page that cannot be written takes the place of the status for an incomplete job: 6 and not
    // 8.
    EXPECT_EQ(6, failed.exitCode) << f.label;
    EXPECT_EQ(f.err, failed.err) << f.label;
    int64_t free = -1;
    // The report must equal that of the good run. The free space is masked on both sides, as it
    // can change between two runs.
    EXPECT_EQ(withoutFreeSpace(written.out, &free), withoutFreeSpace(failed.out, &free))
        << f.label << ": the report comes first";
    // Only the page of the first run and the folder made above are there; the folder "missing" was
    // not created either.
    EXPECT_EQ((std::vector<std::string>{"page.html", "taken.html"}), listDirectory(here.path()))
        << f.label << ": nothing half-written is left";
  }
}

// Above the table --job says what it read of the area, and warns of a
// corner that is not read as written; a job tessera refuses gets the warning
// too, and the meaning of tessera's code.
TEST(JobStatusTest, TheAreaAsReadAndItsSlips) {
  // The cases add begin_x and end_x. Zoom 14 covers 4 zoom-16 units a tile, so the corners
  // 56..35408 and 22208..22224 give 8,838 x 4 = 35,352 tiles, which shows that the misread corner
  // is really used.
  const std::string SEZNAM =
      "api=seznam\npacked=0\ntype=base-m\nbegin_y=56c0\nend_y=56d0\nzoom=14\n";
  // With corners of one tile at zoom 10, each lower zoom number doubles the sides: 1 + 8 x 8 at
  // zoom 7 + 32 x 32 at zoom 5 = 1,089 tiles.
  const std::string GOOGLE = "api=google\npacked=0\ntype=m\nzoom=10\nzoom=7\nzoom=5\n";
  // In the second case begin_x is 0x8a30 but end_x is read as 0x58, so the corners are the wrong
  // way round and the job is refused with -6. The warning then explains a message that the written
  // values do not.
  const struct {
    const char* label;
    std::string conf;
    std::string head;  // standard output up to the table's heading
    // DIR stands for the job folder, whose name is known only once the case runs.
    std::string err;
    int exitCode;
  } CASES[] = {
      {"upper-case seznam digits read as others", SEZNAM + "begin_x=8A30\nend_x=8a50\n",
       "Corners as read (hexadecimal zoom-16 units, decimal in brackets):\n"
       "  begin_x=38 (56)  begin_y=56c0 (22208)  end_x=8a50 (35408)  end_y=56d0 (22224)\n"
       "warning: begin_x=8A30 is read as 0x38; only lower-case hexadecimal digits count\n"
       "Job: seznam, 1 map type, zooms 14, 35,352 tiles\n",
       "", INCOMPLETE},
      {"upper-case digits that reverse the corners", SEZNAM + "begin_x=8a30\nend_x=8A50\n",
       "Initial x coordiates are higher than final!\n"
       "warning: end_x=8A50 is read as 0x58; only lower-case hexadecimal digits count\n",
       "tessera-inspect: DIR/map.conf: not a valid job (tessera ends with -6: begin_x is not "
       "smaller than end_x)\n",
       INVALID},
      {"google corners with a slip", GOOGLE + "begin_x=69\nbegin_y=43\nend_x=70\nend_y=44.5\n",
       "Corners as read: begin_x=69 begin_y=43 end_x=70 end_y=44 (tile numbers at zoom 10)\n"
       "At zoom 5 (level 12), the finest, the corners cover bbox=14.062500,48.922499,16.875000,"
       "50.736455 (west, south, east, north in degrees)\n"
       "warning: end_y=44.5 is read as 44; only the leading decimal digits count\n"
       "Job: google, 1 map type, zooms 10 7 5, 1,089 tiles\n",
       "", INCOMPLETE},
      {"the box in degrees", GOOGLE + "bbox=14.22,49.94,14.71,50.18\nzoom_actual=3\n",
       "Area as read: bbox=14.22,49.94,14.71,50.18 (west, south, east, north in degrees); "
       "zoom_actual is not read with bbox\n"
       "At zoom 5 (level 12), the finest, its tiles cover bbox=14.150391,49.894634,14.765625,"
       "50.233152 (west, south, east, north in degrees)\n"
       "Job: google, 1 map type, zooms 10 7 5, 47 tiles\n",
       "", INCOMPLETE},
      {"a box upside down", GOOGLE + "bbox=14.22,50.18,14.71,49.94\n",
       "Area bbox has its south edge not south of its north edge: 14.22,50.18,14.71,49.94\n",
       "tessera-inspect: DIR/map.conf: not a valid job (tessera ends with -11: a type name, tile "
       "host, tile scheme, fetcher count, fetch policy setting, the area or the rectangle and "
       "zooms cannot be used safely)\n",
       INVALID},
      {"a fetch policy setting refused", GOOGLE + "bbox=14.22,49.94,14.71,50.18\ntries=0\n",
       "Setting tries must be a whole number from 1 to 100: 0\n",
       "tessera-inspect: DIR/map.conf: not a valid job (tessera ends with -11: a type name, tile "
       "host, tile scheme, fetcher count, fetch policy setting, the area or the rectangle and "
       "zooms cannot be used safely)\n",
       INVALID},
  };
  // Each case has a folder of its own, so no map.conf carries over.
  for (const auto& c : CASES) {
    ScratchDir job;
    writeFileBytes(job / "map.conf", c.conf);
    RunResult result = runProgram({inspectPath(), "--job", job.path()});
    const size_t table = result.out.find("type       zoom");
    // A refused job prints no table. The search then gives npos and substr takes the whole output,
    // so the comparison also proves that nothing follows the messages.
    EXPECT_EQ(c.head, result.out.substr(0, table)) << c.label;
    std::string err = c.err;
    const size_t dir = err.find("DIR");
    // Puts the real folder in place of the first DIR; cases that expect an empty standard error
    // pass through untouched.
    if (dir != std::string::npos) err.replace(dir, 3, job.path());
    EXPECT_EQ(err, result.err) << c.label;
    EXPECT_EQ(c.exitCode, result.exitCode) << c.label;
  }
}

// Covers jobs that cannot be read at all, the default folder and wrong arguments, each with its
// own exit status: 7 for an invalid job, 3 for a folder that cannot be entered, 2 for wrong usage.
TEST(JobStatusTest, AJobThatIsNotValidEndsWithItsOwnMessage) {
  ScratchDir empty, google, nothing;
  // The capital letter is the point: API names are compared with their case.
  writeFileBytes(google / "map.conf", "api=Google\npacked=0\n");
  writeFileBytes(nothing / "map.conf", "api=seznam\n");
  const struct {
    const char* label;
    std::string dir;
    std::string out;
    std::string err;
    int exitCode;
  } CASES[] = {
      {"no map.conf", empty.path(), "Could not load file map.conf, maybe not exists?\n",
       "tessera-inspect: " + empty.path() +
           "/map.conf: not a valid job (tessera ends with -1: map.conf is "
           "missing, not a regular file, unreadable or empty)\n",
       INVALID},
      {"an unknown API", google.path(), "Unknown API name: Google (should be seznam or google) \n",
       "tessera-inspect: " + google.path() +
           "/map.conf: not a valid job (tessera ends with -2: api is "
           "neither seznam nor google)\n",
       INVALID},
      {"no packed key: tessera says nothing", nothing.path(), "",
       "tessera-inspect: " + nothing.path() +
           "/map.conf: not a valid job (tessera ends with -3: packed is "
           "missing)\n",
       INVALID},
      {"no such folder", empty / "missing", "",
       "tessera-inspect: " + (empty / "missing") + ": cannot enter: No such file or directory\n",
       3},
  };
  for (const auto& c : CASES) {
    // Watches the empty folder in each case. It is the job folder of the first and the parent of
    // the one that does not exist, so neither a map.conf nor a folder "missing" may appear in it.
    const Snapshot before = snapshot(empty);
    RunResult result = runProgram({inspectPath(), "--job", c.dir});
    EXPECT_EQ(c.out, result.out) << c.label;
    EXPECT_EQ(c.err, result.err) << c.label;
    EXPECT_EQ(c.exitCode, result.exitCode) << c.label;
    expectUnchanged(before, empty);
  }

  // The current folder by default.
  RunOptions here;
  // Without a folder argument the job is the current folder, which the message names as
  // "./map.conf" and not by its full path.
  here.cwd = google.path();
  RunResult result = runProgram({inspectPath(), "--job"}, here);
  EXPECT_EQ(INVALID, result.exitCode);
  EXPECT_EQ(
      "tessera-inspect: ./map.conf: not a valid job (tessera ends with -2: api is neither seznam "
      "nor google)\n",
      result.err);

  // Follows each usage error on standard error, so the cases below list only their own line.
  const char* const HINT = "Run tessera-inspect --help for the usage text.\n";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } USAGE[] = {
      {{"--job", "a", "b"}, "tessera-inspect: --job takes [DIR] and optionally --html FILE\n"},
      {{"--job", "a", "--html"}, "tessera-inspect: --job takes [DIR] and optionally --html FILE\n"},
      {{"--job", "--html", ""}, "tessera-inspect: --html needs a file name\n"},
  };
  // Wrong arguments end the command before any report: standard output stays empty.
  for (const auto& u : USAGE) {
    // The program's path comes first, then the arguments of the case.
    std::vector<std::string> argv = {inspectPath()};
    argv.insert(argv.end(), u.args.begin(), u.args.end());
    RunResult usage = runProgram(argv);
    EXPECT_EQ("", usage.out);
    EXPECT_EQ(u.err + HINT, usage.err);
    EXPECT_EQ(2, usage.exitCode);
  }
}

}  // namespace
