// Several fetchers a type (fetchers = N in map.conf), run by the built
// tessera in scratch directories with real wget against the local tile
// server on several loopback hosts.
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "util/child_process.h"
#include "util/test_util.h"
#include "util/tile_server.h"

namespace {

const int DOWNLOAD_FAILED_STATUS = 256 - 12;

// Six seznam tiles at zoom 16 in a row, and the row below: 12 tiles, in
// download order x 800 to 805 of row 100, then of row 101.
std::string seznamConf(const std::string& hostPattern, int fetchers) {
  return "# seznam job\n"
         "api=seznam\n"
         "packed=1\n"
         "type=base\n"
         "begin_x=800\n"
         "end_x=806\n"
         "begin_y=100\n"
         "end_y=102\n"
         "zoom=16\n" +
         (fetchers > 0 ? "fetchers=" + std::to_string(fetchers) + "\n" : std::string()) +
         "seznam_host=" + hostPattern + "\n";
}

// The stored name of seznam tile `index` of seznamConf's download order.
std::string seznamTile(int index) {
  std::ostringstream name;
  name << "16_" << std::hex << (0x800 + index % 6) << "000_" << (0x100 + index / 6) << "000";
  return name.str();
}

// google zooms 15 and 14: 9 and 36 tiles of type m.
std::string googleConf(const std::string& hostPattern, int fetchers) {
  return "api=google\npacked=1\ntype=m\n"
         "begin_x=10\nbegin_y=20\nend_x=13\nend_y=23\n"
         "zoom=15\nzoom=14\n" +
         (fetchers > 0 ? "fetchers=" + std::to_string(fetchers) + "\n" : std::string()) +
         "google_host=" + hostPattern + "\n";
}

// The part of a URL after its host.
std::string pathOf(const std::string& url) {
  size_t slash = url.find('/', std::string("http://").size());
  return slash == std::string::npos ? "" : url.substr(slash);
}

std::string hostOf(const std::string& url) {
  size_t slash = url.find('/', std::string("http://").size());
  return url.substr(0, slash);
}

std::string nameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Every tile of `paths` is stored in `directory` with the server's bytes.
void expectTilesServed(const std::string& directory, const std::vector<std::string>& paths,
                       const TileServer& server) {
  std::vector<std::string> expected = server.expectedBytes(paths);
  for (size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(expected[i], readFileBytes(directory + "/" + nameOf(paths[i]))) << paths[i];
  }
}

// The seznam job's twelve tile paths, in download order.
std::vector<std::string> seznamPaths() {
  std::vector<std::string> paths;
  for (int index = 0; index < 12; ++index) paths.push_back("/base/" + seznamTile(index));
  return paths;
}

std::vector<std::string> shareFiles(int shares) {
  std::vector<std::string> names;
  for (int k = 1; k <= shares; ++k) {
    names.push_back("list-" + std::to_string(k) + ".lst");
    names.push_back("log-" + std::to_string(k) + ".txt");
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The names in directory that are no stored tile (lists, logs, packages).
std::vector<std::string> filesBesideTiles(const std::string& directory) {
  std::vector<std::string> names;
  for (const std::string& name : listDirectory(directory)) {
    if (name.find(".lst") != std::string::npos || name.find(".txt") != std::string::npos)
      names.push_back(name);
  }
  return names;
}

}  // namespace

// N = 3 and 4 over a seznam and a google job: share k's list holds URLs
// k, k + N, ... of the single fetcher's list, all on the one host of server
// number k mod 4 (seznam 1 to 4, google 0 to 3); every tile is fetched once
// with the server's bytes; the output and the packages are those of N = 1.
TEST(Fetchers, SharesDealTheJobAndKeepOneHostEach) {
  // google's server numbers start at 0: its hosts are 127.0.0.10 to 13.
  TileServerOptions options;
  options.hosts = 13;
  TileServer server(options);
  const std::string PORT = std::to_string(server.port());
  const struct {
    const char* label;
    bool google;
    int shares;
  } CASES[] = {
      {"seznam 3", false, 3}, {"seznam 4", false, 4}, {"google 3", true, 3}, {"google 4", true, 4}};
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.label);
    const std::string pattern = c.google ? "127.0.0.1{s}:" + PORT : "127.0.0.{s}:" + PORT;
    const std::string type = c.google ? "m" : "base";
    auto conf = [&](int fetchers) {
      return c.google ? googleConf(pattern, fetchers) : seznamConf(pattern, fetchers);
    };
    ScratchDir one;
    writeFileBytes(one / "map.conf", conf(0));
    RunResult single = runTessera({"-a"}, one.path());
    ASSERT_EQ(0, single.exitCode) << single.out;
    const std::vector<std::string> urls = lines(readFileBytes(one / type + "/list.lst"));
    ASSERT_EQ(c.google ? 45u : 12u, urls.size());
    const size_t servedBefore = server.servedPaths().size();

    ScratchDir several;
    writeFileBytes(several / "map.conf", conf(c.shares));
    RunResult shared = runTessera({"-a"}, several.path());
    EXPECT_EQ(0, shared.exitCode) << shared.out;
    EXPECT_EQ(single.out, shared.out);

    std::vector<std::string> served = server.servedPaths();
    served.erase(served.begin(), served.begin() + static_cast<std::ptrdiff_t>(servedBefore));
    std::vector<std::string> paths;
    for (const std::string& url : urls) paths.push_back(pathOf(url));
    std::multiset<std::string> wanted(paths.begin(), paths.end());
    EXPECT_EQ(wanted, std::multiset<std::string>(served.begin(), served.end()));
    expectTilesServed(several / type, paths, server);

    std::vector<std::string> besides = shareFiles(c.shares);
    EXPECT_EQ(besides, filesBesideTiles(several / type));
    for (int share = 0; share < c.shares; ++share) {
      const std::vector<std::string> list =
          lines(readFileBytes(several / type + "/list-" + std::to_string(share + 1) + ".lst"));
      std::vector<std::string> expected;
      for (size_t i = static_cast<size_t>(share); i < paths.size();
           i += static_cast<size_t>(c.shares)) {
        expected.push_back(paths[i]);
      }
      const int number = c.google ? share % 4 : share % 4 + 1;
      const std::string host = "http://127.0.0." + std::string(c.google ? "1" : "") +
                               std::to_string(number) + ":" + PORT;
      std::vector<std::string> listed;
      for (const std::string& url : list) {
        EXPECT_EQ(host, hostOf(url)) << url;
        listed.push_back(pathOf(url));
      }
      EXPECT_EQ(expected, listed) << "share " << share + 1;
    }
    for (const std::string& name : listDirectory(one / type)) {
      if (name.find(".map") == std::string::npos) continue;
      EXPECT_EQ(readFileBytes(one / type + "/" + name), readFileBytes(several / type + "/" + name))
          << name;
    }
    EXPECT_TRUE(fileExists(several / type + (c.google ? "/15.map" : "/16.map")));
  }
}

// A run interrupted with one fetcher count and resumed with the other: the
// tiles being written when it stopped (its fetchers ended by Ctrl-C, or
// killed outright with tessera) are found through the lists and logs of the
// count that wrote them, the other count's files are removed, and every
// tile ends whole, fetched whole once more.
TEST(Fetchers, AZoomListedTwiceKeepsEachTileWithOneFetcher) {
  // Zooms 15, 16 and 16 again: 3 tiles, then 12, then the same 12 after 12
  // more URLs, which with 5 fetchers would deal each repeat to another share.
  TileServer server;
  ScratchDir job;
  writeFileBytes(job / "map.conf", seznamConf(server.host(), 5) + "zoom=15\nzoom=16\n");
  RunResult run = runTessera({"-d"}, job.path());
  EXPECT_EQ(0, run.exitCode) << run.out;
  std::map<std::string, std::set<int>> sharesOfTile;
  size_t urls = 0;
  for (int share = 1; share <= 5; ++share) {
    for (const std::string& url :
         lines(readFileBytes(job / ("base/list-" + std::to_string(share) + ".lst")))) {
      sharesOfTile[nameOf(pathOf(url))].insert(share);
      ++urls;
    }
  }
  EXPECT_EQ(27u, urls);
  ASSERT_EQ(15u, sharesOfTile.size());
  for (const auto& [name, shares] : sharesOfTile) EXPECT_EQ(1u, shares.size()) << name;
  for (int index = 0; index < 12; ++index) {
    const std::string name = seznamTile(index);
    EXPECT_EQ(server.expectedBytes("/base/" + name), readFileBytes(job / ("base/" + name))) << name;
  }
}

TEST(Fetchers, ResumedWithAnotherCountKeepsNoCutTile) {
  const struct {
    const char* label;
    int first;
    int then;
    int signal;
  } CASES[] = {
      {"4 then 1, Ctrl-C", 4, 1, SIGINT},  {"4 then 1, killed", 4, 1, SIGKILL},
      {"1 then 4, Ctrl-C", 1, 4, SIGINT},  {"1 then 4, killed", 1, 4, SIGKILL},
      {"4 then 2, killed", 4, 2, SIGKILL},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.label);
    // With 4 fetchers tiles 1 and 2 are of shares 2 and 3; one fetcher
    // reaches tile 1 only.
    const std::vector<int> STALLED = c.first == 1 ? std::vector<int>{1} : std::vector<int>{1, 2};
    TileServerOptions options;
    options.hosts = 4;
    for (int index : STALLED) options.stall.push_back("/base/" + seznamTile(index));
    options.first = 1;  // the next run gets every tile whole
    TileServer server(options);
    ScratchDir job;
    writeFileBytes(job / "map.conf", seznamConf(server.hostPattern(), c.first));
    RunOptions run;
    run.cwd = job.path();
    {
      ChildProcess tessera({tesseraPath(), "-d"}, run);
      for (int index : STALLED) {
        ASSERT_TRUE(server.waitForRequest("/base/" + seznamTile(index)));
        ASSERT_TRUE(waitUntil([&] { return fileExists(job / "base/" + seznamTile(index)); }));
      }
      tessera.signalGroup(c.signal);
      RunResult stopped = tessera.wait();
      EXPECT_EQ(c.signal, stopped.signal);
      EXPECT_EQ(seznamConf(server.hostPattern(), c.first), readFileBytes(job / "map.conf"));
      EXPECT_TRUE(waitUntil([&] { return fetchersIn(job / "base").empty(); }, 30));
    }
    for (int index : STALLED) {
      // Ctrl-C: removed once the fetchers had ended; killed: left half-written.
      EXPECT_EQ(c.signal == SIGKILL, fileExists(job / "base/" + seznamTile(index))) << index;
    }

    writeFileBytes(job / "map.conf", seznamConf(server.hostPattern(), c.then));
    RunResult resumed = runTessera({"-a"}, job.path());
    EXPECT_EQ(0, resumed.exitCode) << resumed.out;
    EXPECT_EQ(std::string::npos, resumed.out.find("not found")) << resumed.out;
    expectTilesServed(job / "base", seznamPaths(), server);
    std::vector<std::string> besides =
        c.then == 1 ? std::vector<std::string>{"list.lst", "log.txt"} : shareFiles(c.then);
    EXPECT_EQ(besides, filesBesideTiles(job / "base"));
    // Every tile came whole, the stalled ones in the resumed run. (A tile
    // sent whole just as the run was killed, and not yet logged, is fetched
    // again: nothing tells it from a cut one.)
    std::vector<std::string> served = server.servedPaths();
    std::vector<std::string> wanted = seznamPaths();
    EXPECT_EQ(std::set<std::string>(wanted.begin(), wanted.end()),
              std::set<std::string>(served.begin(), served.end()));
  }
}

// Server faults in different shares: each tile that did not come counts
// once, summed over the shares, and a 404 is no failure; the line names the
// type's log as with one fetcher.
TEST(Fetchers, FaultsInSeveralSharesAreCountedOnce) {
  TileServerOptions options;
  options.hosts = 4;
  // Shares 2, 3 and 4 fail a tile each; share 1 has a tile the server has not.
  options.status = {"/base/" + seznamTile(1) + "=500", "/base/" + seznamTile(6) + "=503",
                    "/base/" + seznamTile(4) + "=404"};
  options.drop = {"/base/" + seznamTile(11)};
  TileServer server(options);
  ScratchDir job;
  writeFileBytes(job / "map.conf", seznamConf(server.hostPattern(), 4));
  RunOptions run;
  run.env = {writeQuickWgetrc(job)};
  RunResult result = runTessera({"-d"}, job.path(), run);
  EXPECT_EQ(DOWNLOAD_FAILED_STATUS, result.exitCode) << result.out;
  EXPECT_EQ(
      "Tessera Downloader v0.1.1.3\n\n"
      "Downloading map tiles.\n\n"
      "Creating file base/list.lst with list of map tiles for download.\n"
      "    12 tiles for download in zoom 16.\n"
      "Downloading 12 map tiles of type base. This operation could last\n"
      "up to several hours depending on count of files and speed of internet\n"
      "connection. If you exit the utility, you can continue the downloading\n"
      "by running this utlity again.\n"
      "Download log is stored in file log.txt in directory with map tiles.\n"
      "\n"
      "Could not fetch 3 of 12 map tiles of type base (see base/log.txt).\n"
      "Download complete.",
      result.out);
  for (int index : {1, 4, 6, 11}) EXPECT_FALSE(fileExists(job / "base/" + seznamTile(index)));
  std::vector<std::string> stored;
  for (int index : {0, 2, 3, 5, 7, 8, 9, 10}) stored.push_back("/base/" + seznamTile(index));
  expectTilesServed(job / "base", stored, server);
}

// A wgetrc every fetcher refuses: nothing is fetched, and the count gives
// the reason once, in wget's words.
TEST(Fetchers, RefusedWgetrcIsSaidOnce) {
  TileServerOptions options;
  options.hosts = 4;
  TileServer server(options);
  ScratchDir job;
  writeFileBytes(job / "map.conf", seznamConf(server.hostPattern(), 3));
  writeFileBytes(job / "refused.wgetrc", "timestamping = on\n");
  RunOptions run;
  run.env = {"WGETRC=" + (job / "refused.wgetrc")};
  RunResult result = runTessera({"-d"}, job.path(), run);
  EXPECT_EQ(DOWNLOAD_FAILED_STATUS, result.exitCode);
  const std::string LINE =
      "Could not fetch 12 of 12 map tiles of type base (see base/log.txt). wget: Can't "
      "timestamp and not clobber old files at the same time.\n"
      "Download complete.";
  ASSERT_LE(LINE.size(), result.out.size()) << result.out;
  EXPECT_EQ(LINE, result.out.substr(result.out.size() - LINE.size())) << result.out;
  EXPECT_TRUE(server.requests().empty());
}

// Ctrl-C reaches every fetcher (they are in the terminal's process group);
// SIGTERM or SIGINT to tessera alone and SIGHUP are passed on to each. The run ends
// by the signal once all have ended, with no wget left, map.conf unchanged
// and no tile half-written.
TEST(Fetchers, SignalsReachEveryFetcher) {
  const struct {
    const char* label;
    int signal;
    bool group;
  } CASES[] = {
      {"Ctrl-C", SIGINT, true},
      {"SIGINT to tessera", SIGINT, false},
      {"SIGTERM to tessera", SIGTERM, false},
      {"hang-up", SIGHUP, true}};
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.label);
    TileServerOptions options;
    options.hosts = 4;
    // The first tile of each share stalls half-sent.
    for (int index = 0; index < 4; ++index) options.stall.push_back("/base/" + seznamTile(index));
    TileServer server(options);
    ScratchDir job;
    writeFileBytes(job / "map.conf", seznamConf(server.hostPattern(), 4));
    RunOptions run;
    run.cwd = job.path();
    ChildProcess tessera({tesseraPath(), "-d"}, run);
    for (int index = 0; index < 4; ++index) {
      ASSERT_TRUE(server.waitForRequest("/base/" + seznamTile(index)));
      ASSERT_TRUE(waitUntil([&] { return fileExists(job / "base/" + seznamTile(index)); }));
    }
    ASSERT_EQ(4u, fetchersIn(job / "base").size());
    if (c.group) {
      tessera.signalGroup(c.signal);
    } else {
      ASSERT_EQ(0, kill(tessera.pid(), c.signal));
    }
    RunResult stopped = tessera.wait();
    EXPECT_EQ(c.signal, stopped.signal);
    EXPECT_EQ(std::string::npos, stopped.out.find("Download complete.")) << stopped.out;
    EXPECT_TRUE(fetchersIn(job / "base").empty());
    for (pid_t left : fetchersIn(job / "base")) kill(left, SIGKILL);
    EXPECT_EQ(seznamConf(server.hostPattern(), 4), readFileBytes(job / "map.conf"));
    EXPECT_FALSE(fileExists(job / "map.conf~"));
    for (int index = 0; index < 4; ++index) {
      EXPECT_FALSE(fileExists(job / "base/" + seznamTile(index))) << index;
    }
  }
}

// Killed outright with four fetchers, then packed alone: the half-written
// tiles of every share are found through that share's list and log and
// removed before packing, so the package reports them as not found.
TEST(Fetchers, PackAfterAKilledRunKeepsNoHalfTile) {
  TileServerOptions options;
  options.hosts = 4;
  options.stall = {"/base/" + seznamTile(1), "/base/" + seznamTile(2)};
  TileServer server(options);
  ScratchDir job;
  writeFileBytes(job / "map.conf", seznamConf(server.hostPattern(), 4));
  RunOptions run;
  run.cwd = job.path();
  {
    ChildProcess tessera({tesseraPath(), "-d"}, run);
    for (int index : {1, 2}) {
      ASSERT_TRUE(server.waitForRequest("/base/" + seznamTile(index)));
      ASSERT_TRUE(waitUntil([&] { return fileExists(job / "base/" + seznamTile(index)); }));
    }
    // Shares 1 and 4 have logged their three tiles each.
    for (const char* log : {"base/log-1.txt", "base/log-4.txt"}) {
      ASSERT_TRUE(waitUntil([&] {
        const std::string text = readFileBytes(job / log);
        size_t stored = 0;
        for (size_t at = text.find(" URL:"); at != std::string::npos;
             at = text.find(" URL:", at + 1))
          ++stored;
        return stored == 3;
      })) << log;
    }
    tessera.signalGroup(SIGKILL);
    EXPECT_EQ(SIGKILL, tessera.wait().signal);
    EXPECT_TRUE(waitUntil([&] { return fetchersIn(job / "base").empty(); }, 30));
  }
  ASSERT_TRUE(fileExists(job / "base/" + seznamTile(1)));  // left half-written
  RunResult pack = runTessera({"-p"}, job.path());
  EXPECT_EQ(0, pack.exitCode) << pack.out;
  EXPECT_FALSE(fileExists(job / "base/" + seznamTile(1)));
  EXPECT_FALSE(fileExists(job / "base/" + seznamTile(2)));
  // Shares 2 and 3 stalled at their first tile: 6 tiles missing.
  EXPECT_NE(std::string::npos, pack.out.find("\n        6 map tiles not found!\n")) << pack.out;
  EXPECT_EQ(shareFiles(4), filesBesideTiles(job / "base"));
}
