// The download phase of the built tessera, run in scratch directories with
// real wget against the local tile server on 127.0.0.1.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>

#include "util/child_process.h"
#include "util/jobs.h"
#include "util/test_util.h"
#include "util/tile_server.h"

namespace {

const char* const BANNER = "Tessera Downloader v0.1.1.3\n\n";
const int DOWNLOAD_FAILED_STATUS = 256 - 12;

// Two seznam tiles at zoom 16 in a row, then two more below them.
std::string seznamConf(const std::string& host, const std::string& types = "type=base\n") {
  return "# seznam job\n"
         "api=seznam\n"
         "packed=1\n" +
         types +
         "begin_x=800\n"
         "end_x=802\n"
         "begin_y=100\n"
         "end_y=102\n"
         "\n"
         "zoom=16\n"
         "seznam_host=" +
         host + "\n";
}

const std::vector<std::string> SEZNAM_PATHS = {"/base/16_800000_100000", "/base/16_801000_100000",
                                               "/base/16_800000_101000", "/base/16_801000_101000"};

std::string pathOf(const std::string& url, const std::string& host) {
  std::string prefix = "http://" + host;
  return url.compare(0, prefix.size(), prefix) == 0 ? url.substr(prefix.size()) : "";
}

// Every stored tile named by the list equals what the server answers for it.
void expectStoredTilesServed(const ScratchDir& job, const std::string& type,
                             const TileServer& server) {
  std::vector<std::string> paths;
  for (const std::string& url : lines(readFileBytes(job / type + "/list.lst"))) {
    paths.push_back(pathOf(url, server.host()));
  }
  std::vector<std::string> expected = server.expectedBytes(paths);
  for (size_t i = 0; i < paths.size(); ++i) {
    std::string name = paths[i].substr(paths[i].rfind('/') + 1);
    EXPECT_EQ(expected[i], readFileBytes(job / type + "/" + name)) << paths[i];
  }
}

std::string fakeWget(const ScratchDir& dir) {
  // Records its working directory, arguments and LC_ALL beside the type directory.
  writeFileBytes(dir / "fakebin/wget",
                 "#!/bin/sh\n"
                 "pwd >> ../fetcher.txt\n"
                 "printf '%s|' \"$@\" \"$LC_ALL\" >> ../fetcher.txt\n"
                 "echo >> ../fetcher.txt\n");
  chmod((dir / "fakebin/wget").c_str(), 0755);
  return dir / "fakebin";
}

}  // namespace

TEST(Download, SeznamJob) {
  TileServer server;
  ScratchDir job;
  writeFileBytes(job / "map.conf", seznamConf(server.host()));
  RunResult run = runTessera({"-d"}, job.path());
  EXPECT_EQ(0, run.exitCode) << run.out;
  EXPECT_EQ(std::string(BANNER) + "Downloading map tiles.\n\n" + creating("base") +
                "    4 tiles for download in zoom 16.\n" + notice("4", "base") +
                "Download complete.",
            run.out);
  std::string lst;
  for (const std::string& path : SEZNAM_PATHS) lst += "http://" + server.host() + path + "\n";
  EXPECT_EQ(lst, readFileBytes(job / "base/list.lst"));
  EXPECT_EQ(SEZNAM_PATHS, server.servedPaths());
  expectStoredTilesServed(job, "base", server);
  EXPECT_EQ((std::vector<std::string>{"16_800000_100000", "16_800000_101000", "16_801000_100000",
                                      "16_801000_101000", "list.lst", "log.txt"}),
            listDirectory(job / "base"));
  // packed becomes 0; comments, the blank line and the order stay.
  std::string conf = seznamConf(server.host());
  EXPECT_EQ(conf.replace(conf.find("packed=1"), 8, "packed=0"), readFileBytes(job / "map.conf"));
  EXPECT_EQ(seznamConf(server.host()), readFileBytes(job / "map.conf~"));
}

// A server on four loopback addresses: the host pattern 127.0.0.{s}:PORT
// spreads the job over them, every tile is stored once with the server's
// bytes, and each host the fetcher moves to costs a new connection.
TEST(Download, FourHostsOfOneServer) {
  TileServerOptions options;
  options.hosts = 4;
  TileServer server(options);
  ScratchDir job;
  writeFileBytes(job / "map.conf", seznamConf(server.hostPattern()));
  RunResult run = runTessera({"-d"}, job.path());
  EXPECT_EQ(0, run.exitCode) << run.out;
  std::set<std::string> hosts;
  for (const std::string& url : lines(readFileBytes(job / "base/list.lst"))) {
    hosts.insert(url.substr(0, url.find('/', 7)));
  }
  for (const std::string& host : hosts) {
    EXPECT_TRUE(std::regex_match(host, std::regex(R"(http://127\.0\.0\.[1-4]:[0-9]+)"))) << host;
  }
  std::vector<std::string> served = server.servedPaths();
  std::vector<std::string> expected = SEZNAM_PATHS;
  std::sort(served.begin(), served.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, served);
  for (const std::string& path : expected) {
    std::string name = path.substr(path.rfind('/') + 1);
    EXPECT_EQ(server.expectedBytes(path), readFileBytes(job / ("base/" + name))) << path;
  }
  EXPECT_LE(1, server.connections());
  EXPECT_GE(4, server.connections());
}

// Started with its standard output closed, as a scheduler may do, the run
// still writes a list of URLs only, and map.conf comes back whole.
TEST(Download, ClosedStandardOutputReachesNoFile) {
  TileServer server;
  ScratchDir job;
  writeFileBytes(job / "map.conf", seznamConf(server.host()));
  RunOptions options;
  options.cwd = job.path();
  RunResult run = runProgram({"/bin/sh", "-c", "exec \"$0\" -a >&-", tesseraPath()}, options);
  EXPECT_EQ(0, run.exitCode);
  std::string lst;
  for (const std::string& path : SEZNAM_PATHS) lst += "http://" + server.host() + path + "\n";
  EXPECT_EQ(lst, readFileBytes(job / "base/list.lst"));
  EXPECT_EQ(seznamConf(server.host()), readFileBytes(job / "map.conf"));
  expectStoredTilesServed(job, "base", server);
}

// google zooms 15, 14, 13: 6, 24 and 96 tiles; the rectangle is back at zoom
// 15 for the second type, whose list names the same tiles.
TEST(Download, GoogleZoomsAndTwoTypes) {
  TileServer server;
  ScratchDir job;
  writeFileBytes(job / "map.conf",
                 "api=google\npacked=0\ntype=m\noverlay=h\n"
                 "begin_x=10\nbegin_y=20\nend_x=12\nend_y=23\n"
                 "zoom=13\nzoom=15\nzoom=14\ngoogle_host=" +
                     server.host() + "\n");
  RunResult run = runTessera({"-a"}, job.path());
  std::string counts =
      "    6 tiles for download in zoom 15.\n"
      "    24 tiles for download in zoom 14.\n"
      "    96 tiles for download in zoom 13.\n";
  std::string expected = std::string(BANNER) + "Downloading map tiles.\n\n" + creating("m") +
                         counts + notice("126", "m") + creating("h") + counts + notice("126", "h") +
                         "Download complete.\n\n";
  EXPECT_EQ(expected, run.out.substr(0, expected.size()));

  for (const char* type : {"m", "h"}) {
    std::vector<std::string> list = lines(readFileBytes(job / type + "/list.lst"));
    ASSERT_EQ(126u, list.size()) << type;
    std::string prefix = "http://" + server.host() + "/mt/v=" + type;
    EXPECT_EQ(prefix + "&x=10&y=20&zoom=15", list[0]);
    EXPECT_EQ(prefix + "&x=11&y=20&zoom=15", list[1]);
    EXPECT_EQ(prefix + "&x=10&y=21&zoom=15", list[2]);
    EXPECT_EQ(prefix + "&x=11&y=22&zoom=15", list[5]);
    EXPECT_EQ(prefix + "&x=20&y=40&zoom=14", list[6]);
    EXPECT_EQ(prefix + "&x=23&y=45&zoom=14", list[29]);
    EXPECT_EQ(prefix + "&x=40&y=80&zoom=13", list[30]);
    EXPECT_EQ(prefix + "&x=47&y=91&zoom=13", list[125]);
    expectStoredTilesServed(job, type, server);
    EXPECT_TRUE(fileExists(job / type + "/v=" + type + "&x=47&y=91&zoom=13")) << type;
  }
  EXPECT_EQ(252u, server.servedPaths().size());
}

// Server numbers per URL: 1 to 4 for seznam, 0 to 3 for google; the fetcher
// gets exactly its six arguments, in the type directory, with LC_ALL=C.
TEST(Download, ServerNumbersAndFetcherArguments) {
  // The fake fetcher contacts nothing, so the default public hosts can be
  // listed here; only the job's own API's host key counts.
  const struct {
    const char* api;
    const char* hostLine;
    const char* pattern;
  } CASES[] = {
      {"seznam", "seznam_host=s{s}.test", R"(http://s[1-4]\.test/t/16_[0-9a-f]+000_[0-9a-f]+000)"},
      {"google", "google_host=s{s}.test",
       R"(http://s[0-3]\.test/mt/v=t&x=[0-9]+&y=[0-9]+&zoom=16)"},
      {"seznam", "google_host=s{s}.test",
       R"(http://m[1-4]\.mapserver\.mapy\.cz/t/16_[0-9a-f]+000_[0-9a-f]+000)"},
      {"google", "seznam_host=s{s}.test",
       R"(http://mt[0-3]\.google\.com/mt/v=t&x=[0-9]+&y=[0-9]+&zoom=16)"},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(std::string(c.api) + " with " + c.hostLine);
    ScratchDir job;
    std::string bin = fakeWget(job);
    writeFileBytes(job / "map.conf", std::string("api=") + c.api +
                                         "\npacked=1\ntype=t\nbegin_x=800\nend_x=808\n"
                                         "begin_y=100\nend_y=108\nzoom=16\n" +
                                         c.hostLine + "\n");
    RunOptions options;
    options.path = bin + ":/usr/bin:/bin";
    RunResult run = runTessera({"-d"}, job.path(), options);
    // The fake fetcher stores no tile.
    EXPECT_EQ(DOWNLOAD_FAILED_STATUS, run.exitCode) << c.api << run.out;
    EXPECT_NE(std::string::npos,
              run.out.find("\nCould not fetch 64 of 64 map tiles of type t (see t/log.txt).\n"))
        << run.out;
    std::vector<std::string> list = lines(readFileBytes(job / "t/list.lst"));
    EXPECT_EQ(64u, list.size()) << c.api;
    std::set<char> numbers;
    for (const std::string& url : list) {
      EXPECT_TRUE(std::regex_match(url, std::regex(c.pattern))) << url;
      numbers.insert(url[url.find_first_of("0123456789")]);
    }
    EXPECT_LT(1u, numbers.size()) << c.api << ": one host for every tile";
    EXPECT_EQ(job / "t\n-nc|-nv|-o|log.txt|-i|list.lst|C|\n", readFileBytes(job / "fetcher.txt"))
        << c.api;
  }
}

// A zoom whose extent is narrower than a tile lists nothing, and the fetcher
// still runs for the type.
TEST(Download, ZoomWithoutTilesStillStartsTheFetcher) {
  ScratchDir job;
  std::string bin = fakeWget(job);
  writeFileBytes(job / "map.conf",
                 "api=seznam\npacked=1\ntype=t\nbegin_x=800\nend_x=807\nbegin_y=100\n"
                 "end_y=108\nzoom=13\nseznam_host=127.0.0.1:9\n");
  RunOptions options;
  options.path = bin + ":/usr/bin:/bin";
  RunResult run = runTessera({"-d"}, job.path(), options);
  EXPECT_EQ(0, run.exitCode);
  EXPECT_EQ(std::string(BANNER) + "Downloading map tiles.\n\n" + creating("t") +
                "    0 tiles for download in zoom 13.\n" + notice("0", "t") + "Download complete.",
            run.out);
  EXPECT_EQ("", readFileBytes(job / "t/list.lst"));
  EXPECT_TRUE(fileExists(job / "t/list.lst"));
  EXPECT_EQ(job / "t\n-nc|-nv|-o|log.txt|-i|list.lst|C|\n", readFileBytes(job / "fetcher.txt"));
}

// A second run rewrites the list and fetches nothing already stored.
TEST(Download, SecondRunFetchesNothingStored) {
  TileServer server;
  ScratchDir job;
  writeFileBytes(job / "map.conf", seznamConf(server.host()));
  ASSERT_EQ(0, runTessera({"-d"}, job.path()).exitCode);
  ASSERT_EQ(4u, server.requests().size());
  std::string list = readFileBytes(job / "base/list.lst");
  writeFileBytes(job / "base/list.lst", "stale\n");
  RunResult second = runTessera({"-d"}, job.path());
  EXPECT_EQ(0, second.exitCode);
  EXPECT_EQ(list, readFileBytes(job / "base/list.lst"));
  EXPECT_EQ(4u, server.requests().size());
  expectStoredTilesServed(job, "base", server);
}

// Without the fetcher's log nothing tells a whole tile from a cut one: the
// tiles it stored are kept and not fetched again.
TEST(Download, TilesStayWhenTheLogIsGone) {
  TileServer server;
  ScratchDir job;
  writeFileBytes(job / "map.conf", seznamConf(server.host()));
  ASSERT_EQ(0, runTessera({"-d"}, job.path()).exitCode);
  ASSERT_EQ(4u, server.requests().size());
  ASSERT_EQ(0, unlink((job / "base/log.txt").c_str()));
  EXPECT_EQ(0, runTessera({"-d"}, job.path()).exitCode);
  EXPECT_EQ(4u, server.requests().size());
  expectStoredTilesServed(job, "base", server);
}

// Failures that used to pass as success: each prints its line, the phase
// goes on, and the run ends with -12.
TEST(Download, FailuresEndWithDownloadFailed) {
  TileServer server;
  {
    // wget not on PATH.
    ScratchDir job;
    ScratchDir emptyBin;
    writeFileBytes(job / "map.conf", seznamConf(server.host()));
    RunOptions options;
    options.path = emptyBin.path();
    RunResult run = runTessera({"-d"}, job.path(), options);
    EXPECT_EQ(DOWNLOAD_FAILED_STATUS, run.exitCode);
    EXPECT_EQ(std::string(BANNER) + "Downloading map tiles.\n\n" + creating("base") +
                  "    4 tiles for download in zoom 16.\n" + notice("4", "base") +
                  "Could not start wget for type base: No such file or directory\n"
                  "Download complete.",
              run.out);
    EXPECT_NE(std::string::npos, readFileBytes(job / "map.conf").find("packed=0\n"));
  }
  {
    // A file where the first type's directory must go; the second type is fetched.
    ScratchDir job;
    writeFileBytes(job / "map.conf", seznamConf(server.host(), "type=base\noverlay=over\n"));
    writeFileBytes(job / "base", "not a directory");
    RunResult run = runTessera({"-d"}, job.path());
    EXPECT_EQ(DOWNLOAD_FAILED_STATUS, run.exitCode);
    EXPECT_EQ(std::string(BANNER) + "Downloading map tiles.\n\n" +
                  "Could not create directory base: Not a directory\n" + creating("base") +
                  "    4 tiles for download in zoom 16.\n" + notice("4", "base") +
                  creating("over") + "    4 tiles for download in zoom 16.\n" +
                  notice("4", "over") + "Download complete.",
              run.out);
    EXPECT_EQ("not a directory", readFileBytes(job / "base"));
    EXPECT_EQ(4u, listDirectory(job / "over").size() - 2);
    EXPECT_NE(std::string::npos, readFileBytes(job / "map.conf").find("packed=0\n"));
  }
  {
    // The list cannot be written whole (file size limit): the fetcher gets what was written.
    ScratchDir job;
    std::string conf = seznamConf(server.host());
    writeFileBytes(job / "map.conf", conf.replace(conf.find("end_x=802"), 9, "end_x=808"));
    RunOptions options;
    options.fileSizeLimit = 400;  // room for map.conf, not for 16 URLs
    RunResult run = runTessera({"-d"}, job.path(), options);
    EXPECT_EQ(DOWNLOAD_FAILED_STATUS, run.exitCode) << run.out;
    EXPECT_EQ(std::string(BANNER) + "Downloading map tiles.\n\n" + creating("base") +
                  "Could not write file base/list.lst: File too large\n"
                  "    16 tiles for download in zoom 16.\n" +
                  notice("16", "base") +
                  // and its log reaches the same limit
                  "wget for type base was ended by signal 25 (File size limit exceeded)\n"
                  "Download complete.",
              run.out);
    // Eight whole lines of 45 bytes fit; the ninth, written in part, is cut off.
    std::vector<std::string> list = lines(readFileBytes(job / "base/list.lst"));
    ASSERT_EQ(8u, list.size());
    EXPECT_EQ("http://" + server.host() + "/base/16_800000_100000", list[0]);
    EXPECT_EQ("http://" + server.host() + "/base/16_807000_100000", list[7]);
    EXPECT_EQ('\n', readFileBytes(job / "base/list.lst").back());
  }
}

// A list of many blocks that reaches the file-size limit part-way through a
// later block: the file keeps every line before the limit, whole, in order,
// and nothing of the line the limit cut.
TEST(Download, LongListCutAtTheLimitKeepsWholeLines) {
  ScratchDir job;
  std::string bin = fakeWget(job);
  writeFileBytes(job / "map.conf",
                 "api=seznam\npacked=1\ntype=base\nbegin_x=800\nend_x=fd0\nbegin_y=100\n"
                 "end_y=102\nzoom=16\nseznam_host=127.0.0.1:8\n");
  RunOptions options;
  options.path = bin + ":/usr/bin:/bin";
  const int64_t LIMIT = 100000;  // beyond one block of lines, short of 4000 lines
  options.fileSizeLimit = LIMIT;
  RunResult run = runTessera({"-d"}, job.path(), options);
  EXPECT_EQ(DOWNLOAD_FAILED_STATUS, run.exitCode) << run.out;
  EXPECT_NE(std::string::npos, run.out.find("Could not write file base/list.lst: File too large\n"
                                            "    4000 tiles for download in zoom 16.\n"))
      << run.out;
  std::string bytes = readFileBytes(job / "base/list.lst");
  std::vector<std::string> list = lines(bytes);
  const size_t lineBytes = std::string("http://127.0.0.1:8/base/16_800000_100000\n").size();
  ASSERT_EQ(static_cast<size_t>(LIMIT) / lineBytes, list.size());
  EXPECT_EQ(list.size() * lineBytes, bytes.size());
  // Row by row, column by column: the first row's 2000 tiles, then the next.
  for (size_t i = 0; i < list.size(); ++i) {
    char expected[64];
    std::snprintf(expected, sizeof expected, "http://127.0.0.1:8/base/16_%x000_%x000",
                  static_cast<unsigned>(0x800 + i % 2000), static_cast<unsigned>(0x100 + i / 2000));
    ASSERT_EQ(expected, list[i]) << i;
  }
}

// Links and FIFOs where the list and the fetcher's log go: a link at list.lst
// is not followed and a FIFO there not waited on (the type fails, nothing is
// fetched); at log.txt either is removed before the fetcher starts. The file
// a link names keeps its bytes.
TEST(Download, LinksAndFifosAtTheListAndLog) {
  const struct {
    const char* name;
    bool fifo;
    const char* failure;  // nullptr: the download succeeds
  } CASES[] = {
      {"list.lst", false, "Too many levels of symbolic links"},
      {"list.lst", true, "Not a regular file"},
      {"log.txt", false, nullptr},
      {"log.txt", true, nullptr},
  };
  TileServer server;
  for (const auto& c : CASES) {
    const std::string label = std::string(c.name) + (c.fifo ? " FIFO" : " link");
    ScratchDir job;
    writeFileBytes(job / "map.conf", seznamConf(server.host()));
    writeFileBytes(job / "precious", "the user's own file");
    makeDirectories(job / "base");
    const std::string path = job / "base/" + c.name;
    if (c.fifo) {
      ASSERT_EQ(0, mkfifo(path.c_str(), 0644)) << label;
    } else {
      ASSERT_EQ(0, symlink("../precious", path.c_str())) << label;
    }
    RunOptions options;
    options.timeoutSeconds = 30;
    RunResult run = runTessera({"-d"}, job.path(), options);
    EXPECT_EQ("the user's own file", readFileBytes(job / "precious")) << label;
    if (c.failure) {
      EXPECT_EQ(DOWNLOAD_FAILED_STATUS, run.exitCode) << label;
      EXPECT_NE(
          std::string::npos,
          run.out.find("Could not write file base/list.lst: " + std::string(c.failure) + "\n"))
          << label << run.out;
      EXPECT_EQ((std::vector<std::string>{"list.lst"}), listDirectory(job / "base")) << label;
    } else {
      EXPECT_EQ(0, run.exitCode) << label << run.out;
      expectStoredTilesServed(job, "base", server);
      struct stat st;
      ASSERT_EQ(0, lstat(path.c_str(), &st)) << label;
      EXPECT_TRUE(S_ISREG(st.st_mode)) << label;
    }
  }
}

// Another program holding a lease on list.lst (a file server sharing the
// folder) is asked to give it up, and the list is rewritten once it has.
TEST(Download, LeaseOnTheListIsWaitedFor) {
  TileServer server;
  ScratchDir job;
  writeFileBytes(job / "map.conf", seznamConf(server.host()));
  writeFileBytes(job / "base/list.lst", "http://127.0.0.1:9/base/old\n");
  writeFileBytes(job / "holder.py",
                 "import fcntl, os, signal, sys, time\n"
                 "fd = os.open(sys.argv[1], os.O_RDONLY)\n"
                 "signal.signal(signal.SIGIO,\n"
                 "              lambda *_: fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_UNLCK))\n"
                 "try:\n"
                 "    fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_RDLCK)\n"
                 "except OSError:\n"
                 "    print('no lease', flush=True)\n"
                 "    sys.exit(0)\n"
                 "print('leased', flush=True)\n"
                 "time.sleep(60)\n");
  ChildProcess holder({"python3", job / "holder.py", job / "base/list.lst"});
  ASSERT_TRUE(waitUntil([&] { return !holder.outputSoFar().empty(); }));
  if (holder.outputSoFar() != "leased\n") GTEST_SKIP() << "no file leases here";
  RunResult run = runTessera({"-d"}, job.path());
  EXPECT_EQ(0, run.exitCode) << run.out;
  std::string lst;
  for (const std::string& path : SEZNAM_PATHS) lst += "http://" + server.host() + path + "\n";
  EXPECT_EQ(lst, readFileBytes(job / "base/list.lst"));
}

// A run started with SIGTERM ignored (some schedulers) or blocked, with
// SIGHUP ignored (nohup) or SIGINT ignored (a background job), keeps it so
// while the fetcher runs, and finishes its job.
TEST(Download, IgnoredTerminationStaysIgnored) {
  const struct {
    std::vector<std::string> launcher;
    int signal;
  } CASES[] = {
      {{"/bin/sh", "-c", "trap '' TERM; exec \"$0\" -d", tesseraPath()}, SIGTERM},
      {{"python3", "-c",
        "import os, signal, sys\n"
        "signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGTERM])\n"
        "os.execv(sys.argv[1], sys.argv[1:])\n",
        tesseraPath(), "-d"},
       SIGTERM},
      {{"nohup", tesseraPath(), "-d"}, SIGHUP},
      // As a shell starts a background job: SIGINT ignored.
      {{"/bin/sh", "-c", "trap '' INT; exec \"$0\" -d", tesseraPath()}, SIGINT},
  };
  for (const auto& c : CASES) {
    const std::vector<std::string>& launcher = c.launcher;
    SCOPED_TRACE(launcher[0]);
    TileServerOptions options;
    options.delay = 0.3;
    TileServer server(options);
    ScratchDir job;
    writeFileBytes(job / "map.conf", seznamConf(server.host()));
    RunOptions run;
    run.cwd = job.path();
    ChildProcess tessera(launcher, run);
    ASSERT_TRUE(server.waitForRequest(SEZNAM_PATHS[0]));
    ASSERT_EQ(0, kill(tessera.pid(), c.signal));
    RunResult result = tessera.wait();
    EXPECT_EQ(0, result.exitCode) << result.out;
    EXPECT_NE(std::string::npos, result.out.find("Download complete.")) << result.out;
    EXPECT_NE(std::string::npos, readFileBytes(job / "map.conf").find("packed=0\n"));
    expectStoredTilesServed(job, "base", server);
  }
}

// A server whose clock is an hour ahead: the fetcher dates every tile it
// stores in the future. Reruns skip those tiles and must keep them all.
TEST(Download, TilesDatedAheadOfTheClockStay) {
  TileServerOptions options;
  options.lastModified = 3600;
  TileServer server(options);
  ScratchDir job;
  writeFileBytes(job / "map.conf", seznamConf(server.host()));
  for (const char* action : {"-a", "-a", "-p"}) {
    RunResult run = runTessera({action}, job.path());
    EXPECT_EQ(0, run.exitCode) << action << run.out;
    EXPECT_EQ(std::string::npos, run.out.find("not found")) << action << run.out;
    expectStoredTilesServed(job, "base", server);
  }
  EXPECT_EQ(SEZNAM_PATHS, server.servedPaths());
}

// A list.lst that stands there but cannot be rewritten: the fetcher is not
// started on the previous list, and no stored tile is taken for unfinished,
// in this run or the next. Run as an unprivileged user, for whom the list's
// permission bits count.
TEST(Download, ListThatCannotBeRewrittenCostsNoStoredTile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  TileServer server;
  ScratchDir job;
  writeFileBytes(job / "map.conf", seznamConf(server.host()));
  ASSERT_EQ(0, chmod(job.path().c_str(), 0777));
  ASSERT_EQ(0, chmod((job / "map.conf").c_str(), 0666));
  const std::vector<std::string> AS_NOBODY = {"setpriv", "--reuid=65534", "--regid=65534",
                                              "--clear-groups"};
  RunOptions options;
  options.cwd = job.path();
  std::vector<std::string> probe = AS_NOBODY;
  probe.insert(probe.end(), {tesseraPath(), "-h"});
  if (runProgram(probe, options).exitCode != 0) {
    GTEST_SKIP() << "setpriv is missing, or the scratch directory is out of another user's reach";
  }
  std::vector<std::string> download = AS_NOBODY;
  download.insert(download.end(), {tesseraPath(), "-d"});
  ASSERT_EQ(0, runProgram(download, options).exitCode);
  const std::string log = readFileBytes(job / "base/log.txt");
  ASSERT_EQ(0, chmod((job / "base/list.lst").c_str(), 0444));

  for (int run = 2; run <= 3; ++run) {
    RunResult result = runProgram(download, options);
    EXPECT_EQ(DOWNLOAD_FAILED_STATUS, result.exitCode) << run;
    EXPECT_EQ(std::string(BANNER) + "Downloading map tiles.\n\n" + creating("base") +
                  "Could not write file base/list.lst: Permission denied\n"
                  "    4 tiles for download in zoom 16.\n" +
                  notice("4", "base") + "Download complete.",
              result.out)
        << run;
    EXPECT_EQ(log, readFileBytes(job / "base/log.txt")) << run;
    expectStoredTilesServed(job, "base", server);
  }
  EXPECT_EQ(SEZNAM_PATHS, server.servedPaths());
}

// Tiles refused, dropped or cut off part-way leave no file behind; the rest
// are stored whole. All but the 404 are tiles that did not come.
TEST(Download, FaultyTilesLeaveNothingBehind) {
  TileServerOptions options;
  options.status = {"*/16_801000_100000=404", "*/16_802000_100000=500"};
  options.drop = {"*/16_803000_100000"};
  options.truncate = {"*/16_804000_100000"};
  TileServer server(options);
  ScratchDir job;
  std::string conf = seznamConf(server.host());
  writeFileBytes(job / "map.conf", conf.replace(conf.find("end_y=102"), 9, "end_y=101")
                                       .replace(conf.find("end_x=802"), 9, "end_x=806"));
  RunOptions run;
  run.env = {writeQuickWgetrc(job)};
  RunResult result = runTessera({"-d"}, job.path(), run);
  EXPECT_EQ(DOWNLOAD_FAILED_STATUS, result.exitCode) << result.out;
  EXPECT_NE(std::string::npos,
            result.out.find("\nCould not fetch 3 of 6 map tiles of type base (see base/log.txt). "
                            "wget: No data received.\nDownload complete."))
      << result.out;
  EXPECT_EQ(
      (std::vector<std::string>{"16_800000_100000", "16_805000_100000", "list.lst", "log.txt"}),
      listDirectory(job / "base"));
  EXPECT_EQ(server.expectedBytes("/base/16_805000_100000"),
            readFileBytes(job / "base/16_805000_100000"));
}

// Ctrl-C in the middle of a tile: the half-written tile goes, the run ends
// as interrupted with map.conf untouched; the next run completes the job.
// SIGKILL to tessera and wget alike: the next run finds the half-written
// tile from the previous list and log, and fetches it again.
TEST(Download, InterruptedRunsLeaveNoBrokenTile) {
  // SIGTERM goes to tessera alone (kill PID), and so does a SIGINT sent by a
  // script (kill -INT PID): it passes them on to wget and ends as Ctrl-C
  // does, leaving no fetcher behind. SIGHUP goes to both, as
  // when the terminal is closed: wget, logging to its file, would go on
  // alone; tessera asks it to end and ends by the hang-up. Ctrl-\ (SIGQUIT)
  // is Ctrl-C's twin; no core file is wanted from it here.
  struct rlimit core;
  ASSERT_EQ(0, getrlimit(RLIMIT_CORE, &core));
  core.rlim_cur = 0;
  ASSERT_EQ(0, setrlimit(RLIMIT_CORE, &core));
  const struct {
    int signal;
    bool alone;  // sent to tessera alone, not to its process group
  } CASES[] = {{SIGINT, false}, {SIGQUIT, false}, {SIGKILL, false},
               {SIGTERM, true},  {SIGINT, true},  {SIGHUP, false}};
  for (const auto& c : CASES) {
    const int signal = c.signal;
    SCOPED_TRACE(c.alone ? "to tessera alone" : "to the process group");
    TileServerOptions options;
    options.stall = {"/base/16_800000_101000"};
    options.first = 1;  // the next run gets the whole tile
    TileServer server(options);
    ScratchDir job;
    writeFileBytes(job / "map.conf", seznamConf(server.host()));
    ChildProcess tessera({tesseraPath(), "-d"}, [&] {
      RunOptions run;
      run.cwd = job.path();
      return run;
    }());
    ASSERT_TRUE(server.waitForRequest("/base/16_800000_101000")) << signal;
    ASSERT_TRUE(waitUntil([&] { return fileExists(job / "base/16_800000_101000"); })) << signal;
    if (c.alone) {
      ASSERT_EQ(0, kill(tessera.pid(), signal));
    } else {
      tessera.signalGroup(signal);
    }
    RunResult first = tessera.wait();
    EXPECT_EQ(signal, first.signal);
    EXPECT_EQ(std::string::npos, first.out.find("Download complete.")) << signal;
    EXPECT_EQ(seznamConf(server.host()), readFileBytes(job / "map.conf")) << signal;
    EXPECT_FALSE(fileExists(job / "map.conf~")) << signal;
    if (signal != SIGKILL) {
      // Removed after wget had ended, which tessera waited for.
      EXPECT_FALSE(fileExists(job / "base/16_800000_101000")) << signal;
    }

    RunResult second = runTessera({"-d"}, job.path());
    EXPECT_EQ(0, second.exitCode) << signal;
    expectStoredTilesServed(job, "base", server);
    EXPECT_EQ((std::vector<std::string>{"/base/16_800000_100000", "/base/16_801000_100000",
                                        "/base/16_800000_101000", "/base/16_801000_101000"}),
              server.servedPaths())
        << signal;
  }
}

// The tiles before the one being cut were refused a login: the log holds
// only wget's "Username/Password Authentication Failed." lines, no line of
// a stored tile. The cut tile still goes, at once or on the next run.
TEST(Download, InterruptedAfterRefusedLoginsLeavesNoBrokenTile) {
  for (int signal : {SIGINT, SIGKILL}) {
    TileServerOptions options;
    options.status = {"/base/16_800000_100000=401", "/base/16_801000_100000=401"};
    options.stall = {"/base/16_800000_101000"};
    options.first = 1;  // the next run gets every tile whole
    TileServer server(options);
    ScratchDir job;
    writeFileBytes(job / "map.conf", seznamConf(server.host()));
    RunOptions run;
    run.cwd = job.path();
    ChildProcess tessera({tesseraPath(), "-d"}, run);
    ASSERT_TRUE(server.waitForRequest("/base/16_800000_101000")) << signal;
    ASSERT_TRUE(waitUntil([&] { return fileExists(job / "base/16_800000_101000"); })) << signal;
    tessera.signalGroup(signal);
    EXPECT_EQ(signal, tessera.wait().signal);
    if (signal == SIGINT) {
      EXPECT_FALSE(fileExists(job / "base/16_800000_101000"));  // removed once wget had ended
    }
    RunResult second = runTessera({"-d"}, job.path());
    EXPECT_EQ(0, second.exitCode) << signal;
    expectStoredTilesServed(job, "base", server);
    EXPECT_EQ(4u, listDirectory(job / "base").size() - 2) << signal;  // besides list and log
  }
}

namespace {

// The output of a seznamConf run of one type "base" with four tiles, up to
// the line after the fetcher.
std::string seznamRunUntilFetched() {
  return std::string(BANNER) + "Downloading map tiles.\n\n" + creating("base") +
         "    4 tiles for download in zoom 16.\n" + notice("4", "base");
}

}  // namespace

// A server that sends no length (as a chunked answer does) and closes the
// connection in the middle of a tile: wget logs the piece as stored, "[N]"
// with no total, and would never fetch it again. Its own bytes tell it is
// cut: it goes once wget has returned, counts as not fetched, is not packed,
// and the next run fetches it whole.
TEST(Download, CutTileStoredWithoutLengthIsFetchedAgain) {
  TileServerOptions options;
  options.noLength = {"*"};
  options.truncate = {"/base/16_801000_100000"};
  options.first = 1;  // the next run gets the whole tile
  TileServer server(options);
  ScratchDir job;
  writeFileBytes(job / "map.conf", seznamConf(server.host()));
  RunResult first = runTessera({"-a"}, job.path());
  EXPECT_EQ(DOWNLOAD_FAILED_STATUS, first.exitCode) << first.out;
  EXPECT_EQ(0u, first.out.find(seznamRunUntilFetched() +
                               "Could not fetch 1 of 4 map tiles of type base (see base/log.txt).\n"
                               "Download complete.\n\n"))
      << first.out;
  EXPECT_NE(std::string::npos, first.out.find("\n        1 map tiles not found!\n")) << first.out;
  EXPECT_TRUE(std::regex_search(readFileBytes(job / "base/log.txt"),
                                std::regex(R"(/base/16_801000_100000 \[[0-9]+\] -> )")))
      << readFileBytes(job / "base/log.txt");
  EXPECT_FALSE(fileExists(job / "base/16_801000_100000"));

  RunResult second = runTessera({"-a"}, job.path());
  EXPECT_EQ(0, second.exitCode) << second.out;
  EXPECT_EQ(std::string::npos, second.out.find("not found")) << second.out;
  expectStoredTilesServed(job, "base", server);
}

// Nobody listens on the server's port: nothing comes, and the run says so
// and ends with -12; with -a the pack phase still runs.
TEST(Download, ServerDownIsSaidAndEndsWithDownloadFailed) {
  int port;
  {
    TileServer gone;
    port = gone.port();
  }
  const std::string host = "127.0.0.1:" + std::to_string(port);
  ScratchDir job;
  writeFileBytes(job / "map.conf", seznamConf(host));
  RunResult download = runTessera({"-d"}, job.path());
  EXPECT_EQ(DOWNLOAD_FAILED_STATUS, download.exitCode);
  // Every tile's line says why: wget's status 4 (network) gives its reason too.
  EXPECT_EQ(seznamRunUntilFetched() +
                "Could not fetch 4 of 4 map tiles of type base (see base/log.txt). wget: "
                "Connection refused.\nDownload complete.",
            download.out);
  EXPECT_NE(std::string::npos, readFileBytes(job / "map.conf").find("packed=0\n"));

  RunResult all = runTessera({"-a"}, job.path());
  EXPECT_EQ(DOWNLOAD_FAILED_STATUS, all.exitCode) << all.out;
  EXPECT_NE(std::string::npos,
            all.out.find("Could not fetch 4 of 4 map tiles of type base (see base/log.txt). wget: "
                         "Connection refused.\nDownload complete.\n\nPacking the map"))
      << all.out;
  EXPECT_NE(std::string::npos, all.out.find("\n        4 map tiles not found!\n")) << all.out;
  EXPECT_TRUE(fileExists(job / "base/16.map"));
}

// A wgetrc that wget refuses together with its -nc: it starts nothing, and
// its own reason follows the count.
TEST(Download, RefusedWgetrcIsSaidWithTheFetchersReason) {
  TileServer server;
  ScratchDir job;
  writeFileBytes(job / "map.conf", seznamConf(server.host()));
  writeFileBytes(job / "refused.wgetrc", "timestamping = on\n");
  RunOptions run;
  run.env = {"WGETRC=" + (job / "refused.wgetrc")};
  RunResult result = runTessera({"-d"}, job.path(), run);
  EXPECT_EQ(DOWNLOAD_FAILED_STATUS, result.exitCode);
  EXPECT_EQ(seznamRunUntilFetched() +
                "Could not fetch 4 of 4 map tiles of type base (see base/log.txt). wget: Can't "
                "timestamp and not clobber old files at the same time.\n"
                "Download complete.",
            result.out);
  // Its standard error still reaches the run's.
  EXPECT_NE(std::string::npos, result.err.find("Can't timestamp")) << result.err;
  EXPECT_TRUE(server.requests().empty());
}

// Tiles the server says it has not (404, 410) are no failure: the output is
// the one of a complete download. Every other refusal counts.
TEST(Download, OnlyTilesTheServerHasNotAreNoFailure) {
  {
    TileServerOptions options;
    options.status = {"/base/16_801000_100000=404", "/base/16_800000_101000=410"};
    TileServer server(options);
    ScratchDir job;
    writeFileBytes(job / "map.conf", seznamConf(server.host()));
    RunResult result = runTessera({"-d"}, job.path());
    EXPECT_EQ(0, result.exitCode);
    EXPECT_EQ(seznamRunUntilFetched() + "Download complete.", result.out);
  }
  {
    TileServerOptions options;
    options.status = {"*/16_800000_100000=404", "*/16_801000_100000=410", "*/16_802000_100000=401",
                      "*/16_803000_100000=403", "*/16_804000_100000=429", "*/16_805000_100000=500",
                      "*/16_806000_100000=503"};
    TileServer server(options);
    ScratchDir job;
    std::string conf = seznamConf(server.host());
    writeFileBytes(job / "map.conf", conf.replace(conf.find("end_y=102"), 9, "end_y=101")
                                         .replace(conf.find("end_x=802"), 9, "end_x=808"));
    RunOptions run;
    run.env = {writeQuickWgetrc(job)};
    RunResult result = runTessera({"-d"}, job.path(), run);
    EXPECT_EQ(DOWNLOAD_FAILED_STATUS, result.exitCode) << result.out;
    EXPECT_NE(std::string::npos,
              result.out.find(notice("8", "base") +
                              "Could not fetch 5 of 8 map tiles of type base (see base/log.txt).\n"
                              "Download complete."))
        << result.out;
  }
}

// A zoom listed twice names each tile twice; N counts URLs, and so does F:
// a tile that did not come is missing for both of its URLs, while one stored
// once (the repeat is skipped as stored) is missing for neither.
TEST(Download, ZoomListedTwiceCountsEachUrl) {
  TileServerOptions options;
  options.status = {"/base/16_801000_100000=500"};
  TileServer server(options);
  ScratchDir job;
  std::string conf = seznamConf(server.host());
  writeFileBytes(job / "map.conf",
                 conf.replace(conf.find("zoom=16\n"), 8, "zoom=16\nzoom=15\nzoom=16\n"));
  RunOptions run;
  run.env = {writeQuickWgetrc(job)};
  RunResult result = runTessera({"-d"}, job.path(), run);
  EXPECT_EQ(DOWNLOAD_FAILED_STATUS, result.exitCode) << result.out;
  EXPECT_NE(std::string::npos,
            result.out.find(" map tiles of type base (see base/log.txt). wget: ERROR 500: Internal "
                            "Server Error.\nDownload complete."))
      << result.out;
  EXPECT_NE(std::string::npos, result.out.find("Could not fetch 2 of 9 map tiles")) << result.out;
}
