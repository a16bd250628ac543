// The fetch policy of the built tessera with real wget against nginx: a
// rate the server's limit_req lets through with the job's User-Agent on
// every request, the breaker that stops fetchers a server keeps refusing,
// max_tiles refusing a download before anything is written, max_bytes
// stopping one at its budget with no tile cut, and refusals tried again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "util/external_program.h"
#include "util/jobs.h"
#include "util/nginx_server.h"
#include "util/test_util.h"
#include "util/tile_server.h"

namespace {

const std::string BANNER = "Tessera Downloader v0.1.1.3\n\n";
const int UNSAFE_JOB_STATUS = 256 - 11;
const int DOWNLOAD_FAILED_STATUS = 256 - 12;
const std::string AGENT = "tessera-test/1.0 (maps@example.org)";

std::string hex(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

// The URL path of the seznam zoom-16 tile `column` and `row` of the jobs below.
std::string tilePath(const std::string& type, int column, int row) {
  return "/" + type + "/16_" + hex(0x800 + column) + "000_" + hex(0x100 + row) + "000";
}

// seznam, zoom 16, columns x rows tiles from (0x800, 0x100), one type
// `base` unless others are given, then the extra keys.
std::string jobConf(const std::string& host, int columns, int rows, const std::string& extra,
                    const std::string& types = "type=base\n") {
  return "api=seznam\npacked=1\n" + types + "begin_x=800\nend_x=" + hex(0x800 + columns) +
         "\nbegin_y=100\nend_y=" + hex(0x100 + rows) + "\nzoom=16\nseznam_host=" + host + "\n" +
         extra;
}

// Every tile path of the job in download order, row by row.
std::vector<std::string> tilePaths(const std::string& type, int columns, int rows) {
  std::vector<std::string> paths;
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) paths.push_back(tilePath(type, column, row));
  }
  return paths;
}

std::string nameOf(const std::string& urlPath) { return urlPath.substr(urlPath.rfind('/') + 1); }

// The lines of one type's download of `tiles` tiles at zoom 16, up to its notice.
std::string downloadLines(const std::string& type, int tiles) {
  return creating(type) + "    " + std::to_string(tiles) + " tiles for download in zoom 16.\n" +
         notice(std::to_string(tiles), type);
}

}  // namespace

// requests_per_second=3 over two fetchers against a server that lets 4 a
// second through: every tile is stored, none was answered 429, and every
// request carried the job's User-Agent.
TEST(Polite, RateWithinTheServersLimitAndTheUserAgent) {
  NEED_PROGRAM("nginx", "nginx-light");
  NginxOptions options;
  options.requestsPerSecond = 4;
  // --random-wait spreads the pauses from half to one and a half of their
  // length: two short ones in a row may come closer than a quarter second.
  options.burst = 5;
  NginxServer server(options);
  const std::vector<std::string> paths = tilePaths("base", 4, 3);
  const std::vector<std::string> tiles = server.putTiles(paths);
  ScratchDir job;
  writeFileBytes(job / "map.conf", jobConf(server.host(), 4, 3,
                                           "fetchers=2\nrequests_per_second=3\nuser_agent=" +
                                               AGENT + "\n"));
  RunResult run = runTessera({"-d"}, job.path());
  EXPECT_EQ(0, run.exitCode) << run.out;
  EXPECT_EQ(BANNER + "Downloading map tiles.\n\n" + downloadLines("base", 12) +
                "Download complete.",
            run.out);
  for (size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(tiles[i], readFileBytes(job / ("base/" + nameOf(paths[i])))) << paths[i];
  }
  const std::vector<NginxDetail> requests = server.detailedRequests();
  EXPECT_EQ(paths.size(), requests.size());
  for (const NginxDetail& request : requests) {
    EXPECT_EQ(200, request.status) << request.path;
    EXPECT_EQ(AGENT, request.userAgent) << request.path;
  }
}

// Four fetchers and no rate against a server that refuses all but 4 a
// second with 429: the breaker ends them after 20 refusals in a row, says so
// with the Could not fetch line and -12, and the overlay after the type is
// not started. At most one more request a fetcher reached the server after
// the 20th refusal in a row; the tiles stored are whole and stay.
TEST(Polite, BreakerStopsFetchersTheServerKeepsRefusing) {
  NEED_PROGRAM("nginx", "nginx-light");
  // Each refusal is answered 20 ms after it was asked, as over a network.
  TileServerOptions far;
  far.status = {"*=429"};
  far.delay = 0.02;
  TileServer refusals(far);
  NginxOptions options;
  options.requestsPerSecond = 4;
  options.refusalsFrom = refusals.host();
  NginxServer server(options);
  const std::vector<std::string> paths = tilePaths("base", 10, 8);
  const std::vector<std::string> tiles = server.putTiles(paths);
  ScratchDir job;
  writeFileBytes(job / "map.conf",
                 jobConf(server.host(), 10, 8, "fetchers=4\n", "type=base\noverlay=over\n"));
  RunResult run = runTessera({"-a"}, job.path());
  EXPECT_EQ(DOWNLOAD_FAILED_STATUS, run.exitCode) << run.out;

  int stored = 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string name = job / ("base/" + nameOf(paths[i]));
    if (!fileExists(name)) continue;
    ++stored;
    EXPECT_EQ(tiles[i], readFileBytes(name)) << paths[i];
  }
  EXPECT_LT(0, stored);
  EXPECT_GT(80, stored);
  EXPECT_EQ(BANNER + "Downloading map tiles.\n\n" + downloadLines("base", 80) +
                "The tile service refused 20 map tiles of type base in a row (ERROR 429: Too Many "
                "Requests); stopped. Wait, then run again with fewer fetchers or a lower "
                "requests_per_second.\n"
                "Could not fetch " +
                std::to_string(80 - stored) + " of 80 map tiles of type base (see base/log.txt).\n",
            run.out);
  EXPECT_FALSE(fileExists(job / "over")) << "the type after it was started";
  EXPECT_FALSE(fileExists(job / "base/16.map")) << "the run went on to pack";
  EXPECT_EQ(jobConf(server.host(), 10, 8, "fetchers=4\n", "type=base\noverlay=over\n"),
            readFileBytes(job / "map.conf"));

  const std::vector<NginxDetail> requests = server.detailedRequests();
  size_t lastStored = 0;
  for (size_t i = 0; i < requests.size(); ++i) {
    if (requests[i].status == 200) lastStored = i;
  }
  int refusedAfter = 0, refused = 0;
  for (size_t i = 0; i < requests.size(); ++i) {
    if (requests[i].status != 429) continue;
    ++refused;
    if (i > lastStored) ++refusedAfter;
  }
  EXPECT_LE(refusedAfter, 20 + 4) << requests.size() << " requests";
  // The breaker reads the fetchers' logs one after another, not in the
  // order the server answered, and a tile the rate limit lets through
  // starts its count again: only the refusals in all can be held to K.
  EXPECT_LE(20, refused);
}

// max_tiles counts the tiles not yet stored over every type before anything
// is written: one more than the limit is refused with -11, nothing fetched
// and no list or folder made; with tiles stored, the same limit lets the
// download go on.
TEST(Polite, MaxTilesRefusesBeforeAnythingIsWritten) {
  NEED_PROGRAM("nginx", "nginx-light");
  NginxServer server;
  const std::vector<std::string> paths = tilePaths("base", 3, 2);
  const std::vector<std::string> overPaths = tilePaths("over", 3, 2);
  const std::vector<std::string> tiles = server.putTiles(paths);
  (void)server.putTiles(overPaths);
  ScratchDir job;
  const std::string conf =
      jobConf(server.host(), 3, 2, "max_tiles=11\n", "type=base\noverlay=over\n");
  writeFileBytes(job / "map.conf", conf);
  RunResult refused = runTessera({"-a"}, job.path());
  EXPECT_EQ(UNSAFE_JOB_STATUS, refused.exitCode);
  EXPECT_EQ(BANNER + "This download would fetch 12 map tiles, more than max_tiles=11.",
            refused.out);
  EXPECT_EQ(std::vector<std::string>{"map.conf"}, listDirectory(job.path()));
  EXPECT_EQ(conf, readFileBytes(job / "map.conf"));
  EXPECT_TRUE(server.requests().empty());

  // One tile stored before: 11 left, the limit holds.
  makeDirectories(job / "base");
  writeFileBytes(job / ("base/" + nameOf(paths[0])), tiles[0]);
  RunResult run = runTessera({"-d"}, job.path());
  EXPECT_EQ(0, run.exitCode) << run.out;
  EXPECT_EQ(11u, server.requests().size());
}

// max_bytes shared between two fetchers: the run stops once each has
// fetched its half, with at most one tile more each, no tile cut, and says
// the budget was reached; the next run goes on with the tiles not stored.
TEST(Polite, MaxBytesStopsAtTheBudgetWithNoTileCut) {
  NEED_PROGRAM("nginx", "nginx-light");
  NginxServer server;
  const std::vector<std::string> paths = tilePaths("base", 8, 5);
  const std::vector<std::string> tiles = server.putTiles(paths, 5000);
  size_t largest = 0;
  for (const std::string& tile : tiles) largest = std::max(largest, tile.size());
  ScratchDir job;
  writeFileBytes(job / "map.conf",
                 jobConf(server.host(), 8, 5, "fetchers=2\nmax_bytes=30000\n",
                         "type=base\noverlay=over\n"));
  RunResult run = runTessera({"-a"}, job.path());
  EXPECT_EQ(DOWNLOAD_FAILED_STATUS, run.exitCode) << run.out;
  int64_t bytes = 0;
  int stored = 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string name = job / ("base/" + nameOf(paths[i]));
    if (!fileExists(name)) continue;
    ++stored;
    const std::string kept = readFileBytes(name);
    EXPECT_EQ(tiles[i], kept) << paths[i];
    bytes += static_cast<int64_t>(kept.size());
  }
  EXPECT_LE(30000, bytes);
  EXPECT_GE(30000 + 2 * static_cast<int64_t>(largest), bytes);
  EXPECT_EQ(BANNER + "Downloading map tiles.\n\n" + downloadLines("base", 40) +
                "The download reached max_bytes=30000 with " + std::to_string(bytes) +
                " bytes fetched; stopped. The next run goes on from there.\n",
            run.out);
  EXPECT_FALSE(fileExists(job / "over"));
  EXPECT_EQ(static_cast<size_t>(stored), server.requests().size());
}

// tries and retry_on: the first answer of every tile is 429, the second the
// tile. wget logs a URL line for the refused try and then the tile stored;
// the run counts every tile as come, and the log is one the clean-up reads.
TEST(Polite, RetriedRefusalsPass) {
  TileServerOptions options;
  options.status = {"*=429"};
  options.first = 1;
  TileServer server(options);
  ScratchDir job;
  writeFileBytes(job / "map.conf",
                 jobConf(server.host(), 2, 1, "tries=2\nretry_on=429,503\nuser_agent=" + AGENT +
                                                  "\n"));
  RunResult run = runTessera({"-a"}, job.path());
  EXPECT_EQ(0, run.exitCode) << run.out;
  EXPECT_NE(std::string::npos, run.out.find("Download complete.")) << run.out;
  EXPECT_TRUE(fileExists(job / ("base/" + nameOf(tilePath("base", 0, 0)))));
  EXPECT_TRUE(fileExists(job / ("base/" + nameOf(tilePath("base", 1, 0)))));
  EXPECT_EQ(4u, server.requests().size());
  const std::string log = readFileBytes(job / "base/log.txt");
  EXPECT_NE(std::string::npos, log.find(tilePath("base", 0, 0) + ":\n")) << log;
  // Packed: both tiles were taken as whole.
  EXPECT_TRUE(fileExists(job / "base/16.map"));
}

// A refusal tried again through retry_on is logged with its URL alone, at
// every try: the breaker counts each try as a refusal of the retried status,
// so a service that refuses everything is not asked tries times a tile to
// the end of the list.
TEST(Polite, BreakerCountsRefusalsTriedAgain) {
  TileServerOptions options;
  options.status = {"*=429"};
  TileServer server(options);
  ScratchDir job;
  writeFileBytes(job / "map.conf",
                 jobConf(server.host(), 4, 2, "tries=2\nretry_on=429\nstop_after_refusals=4\n"));
  RunResult run = runTessera({"-d"}, job.path());
  EXPECT_EQ(DOWNLOAD_FAILED_STATUS, run.exitCode) << run.out;
  EXPECT_EQ(BANNER + "Downloading map tiles.\n\n" + downloadLines("base", 8) +
                "The tile service refused 4 map tiles of type base in a row (ERROR 429: Too Many "
                "Requests); stopped. Wait, then run again with fewer fetchers or a lower "
                "requests_per_second.\n"
                "Could not fetch 8 of 8 map tiles of type base (see base/log.txt).\n",
            run.out);
  // Two tiles of two tries; the fifth request at most, asked before the stop.
  EXPECT_GE(5u, server.requests().size());
}
