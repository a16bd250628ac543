// Tile hosts over HTTPS (tile_scheme=https): the built tessera with real wget
// against nginx on 127.0.0.1 serving a certificate that openssl made in the
// test's scratch folder, signed by an authority wget is told of in a scratch
// wgetrc. wget checks every certificate as it does by default.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "util/external_program.h"
#include "util/nginx_server.h"
#include "util/package_bytes.h"
#include "util/test_certificates.h"
#include "util/test_util.h"
#include "util/tile_server.h"

namespace {

const std::string BANNER = "Tessera Downloader v0.1.1.3\n\n";
const int UNSAFE_STATUS = 256 - 11;
const int DOWNLOAD_FAILED_STATUS = 256 - 12;

std::string nameOf(const std::string& urlPath) { return urlPath.substr(urlPath.rfind('/') + 1); }

// Tiles compared without printing their bytes: a failure shows the lengths.
testing::AssertionResult sameBytes(const std::string& expected, const std::string& actual) {
  if (expected == actual) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << actual.size() << " bytes where " << expected.size() << " were expected";
}

// A wgetrc that trusts the test's authority and gives up quickly.
std::string writeWgetrc(const ScratchDir& dir, const std::string& authority) {
  std::string path = dir / "https.wgetrc";
  std::string text = "tries = 2\nwaitretry = 0\n";
  if (!authority.empty()) text += "ca_certificate = " + authority + "\n";
  writeFileBytes(path, text);
  return "WGETRC=" + path;
}

// 2 x 2 seznam tiles at zoom 16, in download order and in package order.
const std::vector<std::string> SEZNAM_PATHS = {"/base/16_800000_100000", "/base/16_801000_100000",
                                               "/base/16_800000_101000", "/base/16_801000_101000"};
const std::vector<size_t> SEZNAM_PACKAGE_ORDER = {2, 3, 0, 1};

std::string seznamConf(const std::string& host, const std::string& schemeLine) {
  return "api=seznam\npacked=1\ntype=base\nbegin_x=800\nend_x=802\nbegin_y=100\nend_y=102\n"
         "zoom=16\n" +
         schemeLine + "seznam_host=" + host + "\n";
}

// google, zooms 15 and 14 over (10, 20) to (12, 21) at zoom 15: 2 tiles, then
// 8; package order is download order.
std::vector<std::string> googlePaths(int zoom) {
  std::vector<std::string> paths;
  const int factor = zoom == 15 ? 1 : 2;
  for (int y = 20 * factor; y < 21 * factor; ++y) {
    for (int x = 10 * factor; x < 12 * factor; ++x) {
      paths.push_back("/mt/v=m&x=" + std::to_string(x) + "&y=" + std::to_string(y) +
                      "&zoom=" + std::to_string(zoom));
    }
  }
  return paths;
}

std::string googleConf(const std::string& host) {
  return "api=google\npacked=1\ntype=m\nbegin_x=10\nbegin_y=20\nend_x=12\nend_y=21\n"
         "zoom=15\nzoom=14\ntile_scheme=https\ngoogle_host=" +
         host + "\n";
}

// Every stored tile and every tile of the package equals the file served.
void expectStoredAndPacked(const ScratchDir& job, const std::string& type,
                           const std::vector<std::string>& paths,
                           const std::vector<std::string>& tiles, const std::string& package,
                           const std::vector<size_t>& packageOrder) {
  for (size_t i = 0; i < paths.size(); ++i) {
    EXPECT_TRUE(sameBytes(tiles[i], readFileBytes(job / type + "/" + nameOf(paths[i]))))
        << paths[i];
  }
  PackageBytes split = splitPackage(readFileBytes(job / type + "/" + package));
  ASSERT_TRUE(split.whole) << package << ": " << split.fault;
  ASSERT_EQ(packageOrder.size(), split.tiles.size()) << package;
  for (size_t k = 0; k < packageOrder.size(); ++k) {
    EXPECT_TRUE(sameBytes(tiles[packageOrder[k]], split.tiles[k])) << package << " tile " << k;
  }
}

}  // namespace

// Values of tile_scheme other than http and https are refused with -11 after
// the host setting and before the ranges; nothing on disk changes.
TEST(Https, RefusedTileSchemes) {
  const std::string JOB =
      "api=seznam\npacked=0\ntype=t\nbegin_x=800\nbegin_y=100\nend_x=802\n"
      "end_y=101\nzoom=16\nseznam_host=127.0.0.1:1\n";
  const std::string SCHEME_BAD = "Tile scheme must be http or https: ";
  const struct {
    const char* label;
    std::string conf;
    std::string message;
  } CASES[] = {
      {"upper case", JOB + "tile_scheme=HTTPS\n", SCHEME_BAD + "HTTPS"},
      {"capitalised", JOB + "tile_scheme=Http\n", SCHEME_BAD + "Http"},
      {"empty", JOB + "tile_scheme=\n", SCHEME_BAD},
      {"with its separator", JOB + "tile_scheme=https://\n", SCHEME_BAD + "https://"},
      {"another scheme", JOB + "tile_scheme=ftp\n", SCHEME_BAD + "ftp"},
      {"quoted blank after it", JOB + "tile_scheme=\"https \"\n", SCHEME_BAD + "https "},
      {"google job",
       "api=google\npacked=0\ntype=g\nbegin_x=1\nbegin_y=1\nend_x=2\nend_y=2\n"
       "zoom=5\ngoogle_host=127.0.0.1:1\ntile_scheme=gopher\n",
       SCHEME_BAD + "gopher"},
      {"the host setting comes first", "seznam_host=a b\ntile_scheme=x\n" + JOB,
       "Tile host setting seznam_host is not a host name: a b"},
      {"the type names come first", "type=..\ntile_scheme=x\n" + JOB,
       "Map type name is not usable as a directory name: .."},
      {"before the ranges",
       "api=seznam\npacked=0\ntype=t\nbegin_x=0\nbegin_y=0\nend_x=10000\nend_y=8000\nzoom=16\n"
       "tile_scheme=x\n",
       SCHEME_BAD + "x"},
  };
  for (const auto& c : CASES) {
    ScratchDir dir;
    writeFileBytes(dir / "map.conf", c.conf);
    RunResult run = runTessera({"-a"}, dir.path());
    EXPECT_EQ(BANNER + c.message, run.out) << c.label;
    EXPECT_EQ(UNSAFE_STATUS, run.exitCode) << c.label;
    EXPECT_EQ(c.conf, readFileBytes(dir / "map.conf")) << c.label;
    EXPECT_EQ(std::vector<std::string>{"map.conf"}, listDirectory(dir.path())) << c.label;
  }
}

// tile_scheme=http is the job without the key, byte for byte: the same
// output, the same list, the same tiles and package.
TEST(Https, HttpSchemeIsTheDefault) {
  TileServer server;
  std::string outputs[2], lists[2], packages[2];
  const char* const SCHEME_LINES[] = {"", "tile_scheme=http\n"};
  for (int i = 0; i < 2; ++i) {
    ScratchDir job;
    writeFileBytes(job / "map.conf", seznamConf(server.host(), SCHEME_LINES[i]));
    RunResult run = runTessera({"-a"}, job.path());
    EXPECT_EQ(0, run.exitCode) << run.out;
    outputs[i] = run.out;
    lists[i] = readFileBytes(job / "base/list.lst");
    packages[i] = readFileBytes(job / "base/16.map");
  }
  EXPECT_EQ(outputs[0], outputs[1]);
  EXPECT_EQ(lists[0], lists[1]);
  EXPECT_TRUE(sameBytes(packages[0], packages[1]));
  EXPECT_EQ(4u, lines(lists[1]).size());
  for (const std::string& url : lines(lists[1])) {
    EXPECT_EQ(0u, url.find("http://" + server.host() + "/base/16_80")) << url;
  }
}

// A seznam and a google job over HTTPS: every URL begins with https://, and
// every tile is stored and packed byte for byte, as over HTTP.
TEST(Https, SeznamAndGoogleJobsOverHttps) {
  NEED_PROGRAM("nginx", "nginx-light");
  NEED_PROGRAM("openssl", "openssl");
  ScratchDir pki;
  TestAuthority authority(pki.path());
  ASSERT_TRUE(authority.ok());
  ServerCertificate certificate = authority.issue("local", {"IP:127.0.0.1", "DNS:localhost"});
  ASSERT_FALSE(certificate.certificate.empty());
  NginxOptions options;
  options.certificate = certificate.certificate;
  options.key = certificate.key;
  NginxServer server(options);
  ASSERT_EQ("https://" + server.host(), server.origin());

  {
    SCOPED_TRACE("seznam");
    const std::vector<std::string> tiles = server.putTiles(SEZNAM_PATHS);
    ScratchDir job;
    writeFileBytes(job / "map.conf", seznamConf(server.host(), "tile_scheme=https\n"));
    RunOptions run;
    run.env = {writeWgetrc(job, authority.certificate())};
    RunResult result = runTessera({"-a"}, job.path(), run);
    EXPECT_EQ(0, result.exitCode) << result.out;
    EXPECT_EQ(std::string::npos, result.out.find("not found")) << result.out;
    std::string list;
    for (const std::string& path : SEZNAM_PATHS) list += "https://" + server.host() + path + "\n";
    EXPECT_EQ(list, readFileBytes(job / "base/list.lst"));
    expectStoredAndPacked(job, "base", SEZNAM_PATHS, tiles, "16.map", SEZNAM_PACKAGE_ORDER);
  }
  {
    SCOPED_TRACE("google");
    std::vector<std::string> paths = googlePaths(15);
    std::vector<std::string> finer = googlePaths(14);
    const std::vector<std::string> tiles15 = server.putTiles(paths);
    const std::vector<std::string> tiles14 = server.putTiles(finer);
    ScratchDir job;
    writeFileBytes(job / "map.conf", googleConf(server.host()));
    RunOptions run;
    run.env = {writeWgetrc(job, authority.certificate())};
    RunResult result = runTessera({"-a"}, job.path(), run);
    EXPECT_EQ(0, result.exitCode) << result.out;
    EXPECT_EQ(std::string::npos, result.out.find("not found")) << result.out;
    std::vector<std::string> list = lines(readFileBytes(job / "m/list.lst"));
    ASSERT_EQ(10u, list.size());
    EXPECT_EQ("https://" + server.host() + "/mt/v=m&x=10&y=20&zoom=15", list[0]);
    EXPECT_EQ("https://" + server.host() + "/mt/v=m&x=23&y=41&zoom=14", list[9]);
    expectStoredAndPacked(job, "m", paths, tiles15, "15.map", {0, 1});
    expectStoredAndPacked(job, "m", finer, tiles14, "14.map", {0, 1, 2, 3, 4, 5, 6, 7});
  }
  EXPECT_EQ(14u, server.servedPaths().size());
}

// A certificate wget cannot verify, for another name or from an authority
// it was not told of: nothing is fetched, every tile is counted in the
// "Could not fetch" line with wget's reason in the log, and the run ends
// with -12.
TEST(Https, UnverifiedCertificateFetchesNothing) {
  NEED_PROGRAM("nginx", "nginx-light");
  NEED_PROGRAM("openssl", "openssl");
  ScratchDir pki;
  TestAuthority authority(pki.path());
  ASSERT_TRUE(authority.ok());
  const struct {
    const char* label;
    std::vector<std::string> names;
    bool trusted;  // wget is told of the authority
  } CASES[] = {
      {"certificate for another name", {"DNS:tiles.example.invalid"}, true},
      {"authority wget was not told of", {"IP:127.0.0.1"}, false},
  };
  int serial = 0;
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.label);
    ServerCertificate certificate = authority.issue("server" + std::to_string(++serial), c.names);
    ASSERT_FALSE(certificate.certificate.empty());
    NginxOptions options;
    options.certificate = certificate.certificate;
    options.key = certificate.key;
    NginxServer server(options);
    server.putTiles(SEZNAM_PATHS);
    ScratchDir job;
    writeFileBytes(job / "map.conf", seznamConf(server.host(), "tile_scheme=https\n"));
    RunOptions run;
    run.env = {writeWgetrc(job, c.trusted ? authority.certificate() : "")};
    RunResult result = runTessera({"-d"}, job.path(), run);
    EXPECT_EQ(DOWNLOAD_FAILED_STATUS, result.exitCode);
    // wget's reason follows the count.
    const std::string LINE =
        "Could not fetch 4 of 4 map tiles of type base (see base/log.txt). wget: The certificate";
    EXPECT_NE(std::string::npos, result.out.find(LINE)) << result.out;
    const std::string END = "Download complete.";
    ASSERT_LE(END.size(), result.out.size());
    EXPECT_EQ(END, result.out.substr(result.out.size() - END.size())) << result.out;
    EXPECT_NE(std::string::npos, readFileBytes(job / "base/log.txt").find("certificate"))
        << readFileBytes(job / "base/log.txt");
    EXPECT_EQ((std::vector<std::string>{"list.lst", "log.txt"}), listDirectory(job / "base"));
    EXPECT_TRUE(server.requests().empty());
  }
}
