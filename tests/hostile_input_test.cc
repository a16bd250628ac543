// Job files that may come from elsewhere, run through the built tessera in
// scratch directories: names and host patterns that would leave the job's
// directory, break a list line or reach another host are refused with -11;
// shell metacharacters are plain directory names; odd file layouts (CR LF,
// byte-order mark, no final line end, very long lines, binary bytes) are read
// by the reader's rules and written back without losing what was read;
// rectangles and zoom spreads too large for 32 bits are refused, never
// overflowed. Every job points its tile host at 127.0.0.1, so that even a
// check that failed to refuse could reach nothing else.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "util/package_bytes.h"
#include "util/test_util.h"
#include "util/tile_server.h"

namespace {

const std::string BANNER = "Tessera Downloader v0.1.1.3\n\n";
const int UNSAFE_STATUS = 256 - 11;
const std::string TYPE_BAD = "Map type name is not usable as a directory name: ";
const std::string RANGE = "Coordinates out of range for the zoom levels given!";

// A seznam job of two tiles at zoom 16 whose tile host is a closed local port.
const std::string SEZNAM_RECT = "begin_x=800\nbegin_y=100\nend_x=802\nend_y=101\nzoom=16\n";
const std::string CLOSED_HOSTS = "seznam_host=127.0.0.1:1\ngoogle_host=127.0.0.1:1\n";

std::string seznamJob(const std::string& typeLines) {
  return "api=seznam\npacked=0\n" + typeLines + SEZNAM_RECT + CLOSED_HOSTS;
}

std::string googleJob(const std::string& rectAndZooms) {
  return "api=google\npacked=0\ntype=g\n" + rectAndZooms + CLOSED_HOSTS;
}

// Refused jobs: the banner and the message, -11, and nothing on disk changes.
TEST(HostileInput, UnsafeNamesAndHostsAreRefused) {
  const std::string HOST_BAD = "Tile host setting seznam_host is not a host name: ";
  const std::string SEZNAM_HEAD = "api=seznam\npacked=0\ntype=t\n" + SEZNAM_RECT;
  const struct {
    const char* label;
    std::string conf;
    std::string message;
  } CASES[] = {
      {"slash inside", seznamJob("type=a/b\n"), TYPE_BAD + "a/b"},
      {"leading slash", seznamJob("type=/etc\n"), TYPE_BAD + "/etc"},
      {"parent", seznamJob("type=..\n"), TYPE_BAD + ".."},
      {"parent path", seznamJob("type=../up\n"), TYPE_BAD + "../up"},
      {"current", seznamJob("type=.\n"), TYPE_BAD + "."},
      {"empty quoted", seznamJob("type=\"\"\n"), TYPE_BAD},
      {"byte 0x01", seznamJob("type=a\001b\n"), TYPE_BAD + "a\001b"},
      {"byte 0x1f", seznamJob("type=a\x1f\n"), TYPE_BAD + "a\x1f"},
      {"byte 0x7f", seznamJob("type=\177a\n"), TYPE_BAD + "\177a"},
      {"terminal escape", seznamJob("type=\x1b[2Jx\n"), TYPE_BAD + "\x1b[2Jx"},
      {"carriage return inside", seznamJob("type=a\rb\n"), TYPE_BAD + "a\rb"},
      {"line feed in a quoted name", seznamJob("type=\"a\nhttp://127.0.0.1:1/x\"\n"),
       TYPE_BAD + "a\nhttp://127.0.0.1:1/x"},
      // A tile URL cannot carry these to the stored tile's name.
      {"fragment sign", seznamJob("type=a#b\n"), TYPE_BAD + "a#b"},
      {"query sign", seznamJob("type=c?d\n"), TYPE_BAD + "c?d"},
      {"percent escape", seznamJob("type=e%41\n"), TYPE_BAD + "e%41"},
      // The job's own files share the directory with the type directories.
      {"the job file", seznamJob("type=map.conf\n"), TYPE_BAD + "map.conf"},
      {"its backup", seznamJob("type=map.conf~\n"), TYPE_BAD + "map.conf~"},
      {"the new text of a save", seznamJob("type=map.conf.new\n"), TYPE_BAD + "map.conf.new"},
      // The fetcher would shorten a stored name past 236 bytes.
      {"google tile names past 236 bytes",
       "api=google\npacked=0\ntype=" + std::string(220, 'g') +
           "\nbegin_x=1\nbegin_y=1\nend_x=2\nend_y=2\nzoom=5\n" + CLOSED_HOSTS,
       "Map type name is too long for the names of its tiles: " + std::string(220, 'g')},
      {"bad overlay after good types", seznamJob("type=t\ntype=u\noverlay=x/../..\n"),
       TYPE_BAD + "x/../.."},
      {"host with a path", "seznam_host=127.0.0.1/x\n" + SEZNAM_HEAD, HOST_BAD + "127.0.0.1/x"},
      {"host with user info", "seznam_host=user@127.0.0.1\n" + SEZNAM_HEAD,
       HOST_BAD + "user@127.0.0.1"},
      {"host with an argument", "seznam_host=127.0.0.1 -O x\n" + SEZNAM_HEAD,
       HOST_BAD + "127.0.0.1 -O x"},
      {"host with a tab", "seznam_host=\"127.0.0.1\t\"\n" + SEZNAM_HEAD, HOST_BAD + "127.0.0.1\t"},
      {"host with a query", "seznam_host=127.0.0.1?x\n" + SEZNAM_HEAD, HOST_BAD + "127.0.0.1?x"},
      {"host with a fragment", "seznam_host=127.0.0.1#x\n" + SEZNAM_HEAD, HOST_BAD + "127.0.0.1#x"},
      {"host with a percent escape", "seznam_host=127.0.0.1%2fx\n" + SEZNAM_HEAD,
       HOST_BAD + "127.0.0.1%2fx"},
      {"host with a control byte", "seznam_host=127.0.0.1\x01\n" + SEZNAM_HEAD,
       HOST_BAD + "127.0.0.1\x01"},
      {"google host with a slash",
       "google_host=127.0.0.1/{s}\n" +
           googleJob("begin_x=0\nbegin_y=0\nend_x=1\nend_y=1\nzoom=3\n"),
       "Tile host setting google_host is not a host name: 127.0.0.1/{s}"},
      // Validation faults come first: a bad name does not hide them.
      {"zoom fault before the name",
       "api=seznam\npacked=0\ntype=../x\n" + SEZNAM_RECT + "zoom=17\n",
       "Zoom in Seznam maps must be in range 1-16!"},
  };
  for (const auto& c : CASES) {
    ScratchDir dir;
    writeFileBytes(dir / "map.conf", c.conf);
    RunResult run = runTessera({"-a"}, dir.path());
    int status = c.message.compare(0, 4, "Zoom") == 0 ? 256 - 9 : UNSAFE_STATUS;
    EXPECT_EQ(BANNER + c.message, run.out) << c.label;
    EXPECT_EQ(status, run.exitCode) << c.label;
    EXPECT_EQ(c.conf, readFileBytes(dir / "map.conf")) << c.label;
    EXPECT_EQ(std::vector<std::string>{"map.conf"}, listDirectory(dir.path())) << c.label;
    EXPECT_FALSE(fileExists(dir / "../up")) << c.label;
  }
}

// The largest jobs that still fit are accepted (validation only: an
// unrecognised switch runs no phase); one step past each limit is refused.
TEST(HostileInput, RangesAtTheirLimits) {
  const struct {
    const char* label;
    std::string conf;
    std::string out;
    int status;
  } CASES[] = {
      {"google 46340 x 46340 tiles",
       googleJob("begin_x=0\nbegin_y=0\nend_x=46340\nend_y=46340\nzoom=5\n"), "", 0},
      {"google 46341 x 46341 tiles",
       googleJob("begin_x=0\nbegin_y=0\nend_x=46341\nend_y=46341\nzoom=5\n"), RANGE, UNSAFE_STATUS},
      {"google one tile, spread 15: 2^30 tiles at the last zoom",
       googleJob("begin_x=0\nbegin_y=0\nend_x=1\nend_y=1\nzoom=16\nzoom=1\n"), "", 0},
      {"google one tile, spread 16: 2^32 tiles at the last zoom",
       googleJob("begin_x=0\nbegin_y=0\nend_x=1\nend_y=1\nzoom=16\nzoom=0\n"), RANGE,
       UNSAFE_STATUS},
      {"google corners clamped to the int range",
       googleJob("begin_x=-99999999999\nbegin_y=0\nend_x=99999999999\nend_y=1\nzoom=5\n"), RANGE,
       UNSAFE_STATUS},
      {"google multiplied to just below 2^31",
       googleJob("begin_x=65534\nbegin_y=0\nend_x=65535\nend_y=1\nzoom=1\nzoom_actual=16\n"),
       "Converting coords for the smallest zoom (multiplied by 32768).\n\n", 0},
      {"google multiplied to 2^31",
       googleJob("begin_x=65535\nbegin_y=0\nend_x=65536\nend_y=1\nzoom=1\nzoom_actual=16\n"), RANGE,
       UNSAFE_STATUS},
      {"google zoom spread far past 31",
       googleJob("begin_x=0\nbegin_y=0\nend_x=1\nend_y=1\nzoom=16\nzoom=-2147483648\n"), RANGE,
       UNSAFE_STATUS},
      {"google zoom_actual far below",
       googleJob("begin_x=0\nbegin_y=0\nend_x=1\nend_y=1\nzoom=16\nzoom_actual=-2147483648\n"),
       RANGE, UNSAFE_STATUS},
      {"google zoom_actual far above",
       googleJob("begin_x=0\nbegin_y=0\nend_x=1\nend_y=1\nzoom=-2147483648\nzoom_actual=16\n"),
       RANGE, UNSAFE_STATUS},
      {"seznam 2^31 - 1 columns",
       "api=seznam\npacked=0\ntype=t\nbegin_x=0\nbegin_y=0\nend_x=7fffffff\nend_y=1\nzoom=16\n" +
           CLOSED_HOSTS,
       "", 0},
      {"seznam extent of 2^31",
       "api=seznam\npacked=0\ntype=t\nbegin_x=ffffffff\nbegin_y=0\nend_x=7fffffff\nend_y=1\n"
       "zoom=16\n" +
           CLOSED_HOSTS,
       RANGE, UNSAFE_STATUS},
      {"seznam 2^31 - 1 columns, two rows",
       "api=seznam\npacked=0\ntype=t\nbegin_x=0\nbegin_y=0\nend_x=7fffffff\nend_y=2\nzoom=16\n" +
           CLOSED_HOSTS,
       RANGE, UNSAFE_STATUS},
  };
  for (const auto& c : CASES) {
    ScratchDir dir;
    writeFileBytes(dir / "map.conf", c.conf);
    RunResult run = runTessera({c.status == 0 ? "-x" : "-a"}, dir.path());
    EXPECT_EQ(BANNER + c.out, run.out) << c.label;
    EXPECT_EQ(c.status, run.exitCode) << c.label;
    EXPECT_EQ(0, run.signal) << c.label;
    EXPECT_EQ(c.conf, readFileBytes(dir / "map.conf")) << c.label;
    EXPECT_EQ(std::vector<std::string>{"map.conf"}, listDirectory(dir.path())) << c.label;
  }
}

// Every tile of the type's package equals what the server answered for it.
void expectPackageOfServedTiles(const ScratchDir& dir, const std::string& type,
                                const std::string& packageName,
                                const std::vector<std::string>& paths, const TileServer& server,
                                const std::string& label) {
  PackageBytes package = splitPackage(readFileBytes(dir / type + "/" + packageName));
  ASSERT_TRUE(package.whole) << label << ": " << package.fault;
  ASSERT_EQ(paths.size(), package.tiles.size()) << label;
  std::vector<std::string> expected = server.expectedBytes(paths);
  for (size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(expected[i], package.tiles[i]) << label << " " << paths[i];
  }
}

// Names full of shell syntax are directories like any other: made, listed,
// fetched into and packed, with nothing executed.
TEST(HostileInput, ShellMetacharactersAreMereDirectoryNames) {
  const std::vector<std::string> NAMES = {"a;b",
                                          "$(touch pwned)",
                                          "`touch pwned`",
                                          "two words",
                                          "a&b",
                                          "|tee pwned",
                                          "-rf",
                                          "*",
                                          "'q'",
                                          "~",
                                          "...",
                                          ".hidden",
                                          "\xc4\x8d"
                                          "esky",
                                          "x>pwned"};
  TileServer server;
  ScratchDir dir;
  std::string types;
  for (const std::string& name : NAMES) types += "type=\"" + name + "\"\n";
  writeFileBytes(dir / "map.conf", "api=seznam\npacked=0\n" + types + SEZNAM_RECT +
                                       "seznam_host=" + server.host() + "\n");
  RunResult run = runTessera({"-a"}, dir.path());
  EXPECT_EQ(0, run.exitCode) << run.out;
  EXPECT_EQ(std::string::npos, run.out.find("not found")) << run.out;
  for (const std::string& name : NAMES) {
    EXPECT_TRUE(isDirectory(dir / name)) << name;
    EXPECT_NE(std::string::npos,
              run.out.find("Creating file " + name + "/list.lst with list of map tiles"))
        << name;
    EXPECT_NE(std::string::npos, run.out.find("file " + name + "/16.map. Written "))
        << name;
    expectPackageOfServedTiles(dir, name, "16.map",
                               {"/" + name + "/16_800000_100000", "/" + name + "/16_801000_100000"},
                               server, name);
    EXPECT_EQ((std::vector<std::string>{".pack-16.grid", "16.map", "16_800000_100000",
                                        "16_801000_100000", "list.lst", "log.txt"}),
              listDirectory(dir / name))
        << name;
  }
  // Nothing else appeared: no file made by a shell, no stray directory.
  std::vector<std::string> expected = NAMES;
  expected.push_back("map.conf");
  expected.push_back("map.conf~");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, listDirectory(dir.path()));
  EXPECT_FALSE(fileExists(sourceDir() + "/pwned"));
}

// google puts the type name into the stored file name as well.
TEST(HostileInput, ShellMetacharactersInGoogleTileNames) {
  const std::string NAME = "a b&c;$(touch pwned)`x`";
  TileServer server;
  ScratchDir dir;
  writeFileBytes(dir / "map.conf", "api=google\npacked=0\ntype=\"" + NAME +
                                       "\"\nbegin_x=7\nbegin_y=3\nend_x=9\nend_y=4\nzoom=5\n"
                                       "google_host=" +
                                       server.host() + "\n");
  RunResult run = runTessera({"-a"}, dir.path());
  EXPECT_EQ(0, run.exitCode) << run.out;
  EXPECT_EQ(std::string::npos, run.out.find("not found")) << run.out;
  EXPECT_TRUE(fileExists(dir / NAME + "/v=" + NAME + "&x=7&y=3&zoom=5"));
  expectPackageOfServedTiles(
      dir, NAME, "5.map",
      {"/mt/v=" + NAME + "&x=7&y=3&zoom=5", "/mt/v=" + NAME + "&x=8&y=3&zoom=5"}, server, NAME);
  EXPECT_EQ((std::vector<std::string>{NAME, "map.conf", "map.conf~"}), listDirectory(dir.path()));
  EXPECT_EQ(
      (std::vector<std::string>{".pack-5.grid", "5.map", "list.lst", "log.txt", "v=" + NAME + "&x=7&y=3&zoom=5",
                                "v=" + NAME + "&x=8&y=3&zoom=5"}),
      listDirectory(dir / NAME));
}

// Odd layouts of a job file: the run works from what the reader takes, and
// the save writes back every entry read (CR LF and the byte-order mark are not
// kept; a carriage return inside a comment is).
TEST(HostileInput, OddJobFileLayouts) {
  TileServer server;
  const std::string HOST = "seznam_host=" + server.host();
  const std::string JOB = "type=t\n" + SEZNAM_RECT + HOST + "\n";
  const std::string LONG_COMMENT = ";" + std::string(999, 'c') + "\n";
  std::string binaryComment = "#";
  for (int b = 0x80; b <= 0xff; ++b) binaryComment += static_cast<char>(b);
  for (int b = 0x01; b < 0x20; ++b) binaryComment += b == '\n' ? '\x7f' : static_cast<char>(b);
  binaryComment += "\n";
  const struct {
    const char* label;
    std::string conf;
    std::string saved;
  } CASES[] = {
      {"CR LF line ends",
       "; job\r\napi=seznam\r\npacked=0\r\ntype=t\r\nbegin_x=800\r\nbegin_y=100\r\nend_x=802\r\n"
       "end_y=101\r\nzoom=16\r\n\r\n" +
           HOST + "\r\n",
       "; job\r\napi=seznam\npacked=1\n" + JOB.substr(0, JOB.size() - HOST.size() - 1) + "\n" +
           HOST + "\n"},
      {"byte-order mark",
       "\xef\xbb\xbf"
       "api=seznam\npacked=0\n" +
           JOB,
       "api=seznam\npacked=1\n" + JOB},
      {"no final line end", "api=seznam\npacked=0\n" + JOB.substr(0, JOB.size() - 1),
       "api=seznam\npacked=1\n" + JOB},
      {"binary bytes in a comment", binaryComment + "api=seznam\npacked=0\n" + JOB,
       binaryComment + "api=seznam\npacked=1\n" + JOB},
      // 254 characters of the comment are kept and 32 skipped; the remaining
      // 714 begin a key that reaches the limit, so reading stops there and the
      // save keeps the unread rest of the file byte for byte.
      {"very long last line", "api=seznam\npacked=0\n" + JOB + LONG_COMMENT + "zoom=5\n",
       "api=seznam\npacked=1\n" + JOB + ";" + std::string(253, 'c') + "\n" + std::string(714, 'c') +
           "\nzoom=5\n"},
  };
  for (const auto& c : CASES) {
    ScratchDir dir;
    writeFileBytes(dir / "map.conf", c.conf);
    RunResult run = runTessera({"-a"}, dir.path());
    EXPECT_EQ(0, run.exitCode) << c.label << "\n" << run.out;
    EXPECT_EQ(std::string::npos, run.out.find("not found")) << c.label << "\n" << run.out;
    EXPECT_EQ(c.saved, readFileBytes(dir / "map.conf")) << c.label;
    EXPECT_EQ(c.conf, readFileBytes(dir / "map.conf~")) << c.label;
    PackageBytes package = splitPackage(readFileBytes(dir / "t/16.map"));
    EXPECT_TRUE(package.whole) << c.label << ": " << package.fault;
    EXPECT_EQ(2u, package.tiles.size()) << c.label;
  }
}

// Job files that give no usable job: the reader's rules decide the first
// fault, the run ends with its code, and nothing is written.
TEST(HostileInput, UnreadableJobFiles) {
  std::string allBytes;
  for (int round = 0; round < 64; ++round) {
    for (int b = 0; b < 256; ++b) allBytes += static_cast<char>(b);
  }
  std::string noise;
  uint32_t state = 12345;
  for (int i = 0; i < 65536; ++i) {
    state = state * 1103515245u + 12345u;
    noise += static_cast<char>(state >> 24);
  }
  const std::string API_MISSING = "Unknown API name:  (should be seznam or google) ";
  const struct {
    const char* label;
    std::string conf;
    std::string out;  // "*": any message
    int status;       // 0: any failure code
  } CASES[] = {
      // The 46 characters left of the long line join the next key.
      {"very long line before the job",
       "note=" + std::string(332, 'v') + "\n" + seznamJob("type=t\n"), API_MISSING, 256 - 2},
      {"a megabyte without a line end", std::string(1 << 20, 'k'), API_MISSING, 256 - 2},
      {"false byte-order mark", "\xef\xbb" + seznamJob("type=t\n"), API_MISSING, 256 - 2},
      {"every byte value", CLOSED_HOSTS + allBytes, "*", 0},
      {"noise", CLOSED_HOSTS + noise, "*", 0},
      {"NUL bytes only", std::string(4096, '\0'), "Could not load file map.conf, maybe not exists?",
       255},
  };
  for (const auto& c : CASES) {
    ScratchDir dir;
    writeFileBytes(dir / "map.conf", c.conf);
    RunResult run = runTessera({"-a"}, dir.path());
    EXPECT_EQ(0, run.signal) << c.label;
    if (c.out != "*") {
      EXPECT_EQ(BANNER + c.out, run.out) << c.label;
    } else {
      EXPECT_EQ(0u, run.out.compare(0, BANNER.size(), BANNER)) << c.label;
    }
    if (c.status != 0) {
      EXPECT_EQ(c.status, run.exitCode) << c.label;
    } else {
      EXPECT_TRUE(run.exitCode >= 256 - 11 && run.exitCode <= 255) << c.label << run.exitCode;
    }
    EXPECT_EQ(c.conf, readFileBytes(dir / "map.conf")) << c.label;
    EXPECT_EQ(std::vector<std::string>{"map.conf"}, listDirectory(dir.path())) << c.label;
  }
}

// A FIFO or a directory named map.conf is no job file: the run says so at
// once instead of waiting for a writer, and leaves it in place.
TEST(HostileInput, JobFileThatIsNoRegularFile) {
  for (bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "FIFO" : "directory");
    ScratchDir dir;
    const std::string conf = dir / "map.conf";
    if (fifo) {
      ASSERT_EQ(0, mkfifo(conf.c_str(), 0644));
    } else {
      makeDirectories(conf);
    }
    RunOptions options;
    options.timeoutSeconds = 20;
    RunResult run = runTessera({"-a"}, dir.path(), options);
    EXPECT_EQ(0, run.signal);
    EXPECT_EQ(BANNER + "Could not load file map.conf, maybe not exists?", run.out);
    EXPECT_EQ(255, run.exitCode);
    EXPECT_EQ(std::vector<std::string>{"map.conf"}, listDirectory(dir.path()));
    struct stat st;
    ASSERT_EQ(0, lstat(conf.c_str(), &st));
    EXPECT_EQ(fifo, S_ISFIFO(st.st_mode));
  }
}

}  // namespace

namespace {

// What stands at the names of a 2 x 2 seznam job's tiles (package order:
// the top row, y = 0x101, first) before the run: a dangling link out of the
// folder, a link to a file outside it, a FIFO, and nothing.
const std::string FOUR_RECT = "begin_x=800\nbegin_y=100\nend_x=802\nend_y=102\nzoom=16\n";
const std::vector<std::string> FOUR_NAMES = {"16_800000_101000", "16_801000_101000",
                                             "16_800000_100000", "16_801000_100000"};

void plantNames(const std::string& typeDir, const ScratchDir& outside) {
  writeFileBytes(outside / "secret", "a text file outside the job folder");
  makeDirectories(typeDir);
  ASSERT_EQ(0, symlink((outside / "written-through").c_str(),
                       (typeDir + "/" + FOUR_NAMES[0]).c_str()));
  ASSERT_EQ(0, symlink((outside / "secret").c_str(), (typeDir + "/" + FOUR_NAMES[1]).c_str()));
  ASSERT_EQ(0, mkfifo((typeDir + "/" + FOUR_NAMES[2]).c_str(), 0644));
}

}  // namespace

// Links and a FIFO at the names of tiles: the download removes them before
// wget starts (which would write through the dangling link and wait for
// ever on the FIFO), says so, and fetches every tile into the folder; the
// file outside keeps its bytes and nothing is written outside.
TEST(HostileInput, LinksAndFifosAtTileNamesAreRemovedBeforeTheFetch) {
  TileServer server;
  ScratchDir dir, outside;
  plantNames(dir / "t", outside);
  writeFileBytes(dir / "map.conf", "api=seznam\npacked=0\ntype=t\n" + FOUR_RECT +
                                       "seznam_host=" + server.host() + "\n");
  RunOptions options;
  options.timeoutSeconds = 60;
  RunResult run = runTessera({"-a"}, dir.path(), options);
  EXPECT_EQ(0, run.exitCode) << run.out;
  EXPECT_NE(std::string::npos,
            run.out.find("    4 tiles for download in zoom 16.\n"
                         "Removed 2 symbolic links at names of tiles in t.\n"
                         "Removed 1 FIFOs, sockets or devices at names of tiles in t.\n"
                         "Downloading 4 map tiles of type t."))
      << run.out;
  EXPECT_EQ(std::string::npos, run.out.find("not found")) << run.out;
  expectPackageOfServedTiles(dir, "t", "16.map",
                             {"/t/" + FOUR_NAMES[0], "/t/" + FOUR_NAMES[1], "/t/" + FOUR_NAMES[2],
                              "/t/" + FOUR_NAMES[3]},
                             server, "links removed");
  for (const std::string& name : FOUR_NAMES) {
    struct stat st;
    ASSERT_EQ(0, lstat((dir / "t/" + name).c_str(), &st)) << name;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
  }
  EXPECT_EQ((std::vector<std::string>{"secret"}), listDirectory(outside.path()));
  EXPECT_EQ("a text file outside the job folder", readFileBytes(outside / "secret"));
}

// Packing alone, and the job's status, meet the same names: neither waits on
// the FIFO nor reads through a link; each such name is a missing tile, said
// once per zoom. A type folder that is itself a link is followed.
TEST(HostileInput, LinksAndFifosAtTileNamesAreMissingTiles) {
  ScratchDir dir, outside;
  plantNames(dir / "job/t", outside);
  // The one tile: a whole WebP image of 12 bytes.
  const std::string oneTile("RIFF\x04\0\0\0WEBP", 12);
  writeFileBytes(dir / "job/t/" + FOUR_NAMES[3], oneTile);
  makeDirectories(dir / "disk");
  ASSERT_EQ(0, rename((dir / "job/t").c_str(), (dir / "disk/t").c_str()));
  ASSERT_EQ(0, symlink("../disk/t", (dir / "job/t").c_str()));
  writeFileBytes(dir / "job/map.conf", "api=seznam\npacked=0\ntype=t\n" + FOUR_RECT + CLOSED_HOSTS);
  RunOptions options;
  options.timeoutSeconds = 60;
  RunResult pack = runTessera({"-p"}, dir / "job", options);
  EXPECT_EQ(0, pack.exitCode) << pack.out;
  EXPECT_NE(std::string::npos,
            pack.out.find("    In file 16.map will be written 4 map tiles of size 0 kB.\n"
                          "        3 map tiles not found!\n"
                          "        3 names of tiles are not regular files; skipped.\n"
                          "Writing into file t/16.map. "))
      << pack.out;
  PackageBytes package = splitPackage(readFileBytes(dir / "disk/t/16.map"));
  ASSERT_TRUE(package.whole) << package.fault;
  EXPECT_EQ((std::vector<std::string>{"", "", "", oneTile}), package.tiles);

  RunResult status = runProgram({inspectPath(), "--job", dir / "job"}, options);
  EXPECT_NE(std::string::npos,
            status.out.find("note: t zoom 16: 3 names of tiles are not regular files; skipped\n"))
      << status.out;
  EXPECT_NE(std::string::npos, status.out.find("t            16   2x2      4       1       1"))
      << status.out;
  EXPECT_EQ("a text file outside the job folder", readFileBytes(outside / "secret"));
}
