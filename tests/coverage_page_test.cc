// The coverage page of tessera-inspect --job --html in a real browser:
// headless Chromium renders the page of a job fetched and packed from the
// local tile server, and the screenshot's pixels show each cell in its
// state's colour and each mosaic tile with the served tile's own pixels.
// Skips when chromium is not on PATH, unless TESSERA_REQUIRE_CHROMIUM=1.
#include "inspect/coverage_page.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tiles/tile_names.h"
#include "util/png_image.h"
#include "util/test_util.h"
#include "util/tile_server.h"

namespace {

std::string findOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

struct Square {
  int64_t x = 0;
  int64_t y = 0;
};

// The squares exactly `side` pixels wide and high of one colour, bordered by
// other colours, in reading order.
std::vector<Square> squaresOf(const PngImage& image, const Rgb& colour, int64_t side) {
  std::vector<Square> found;
  auto is = [&](int64_t x, int64_t y) {
    return x >= 0 && y >= 0 && x < image.width && y < image.height && image.at(x, y) == colour;
  };
  for (int64_t y = 0; y + side <= image.height; ++y) {
    for (int64_t x = 0; x + side <= image.width; ++x) {
      if (!is(x, y) || is(x - 1, y) || is(x, y - 1)) continue;
      bool whole = !is(x + side, y) && !is(x, y + side);
      for (int64_t dy = 0; whole && dy < side; ++dy)
        for (int64_t dx = 0; whole && dx < side; ++dx) whole = is(x + dx, y + dy);
      if (whole) found.push_back({x, y});
    }
  }
  return found;
}

bool near(const Rgb& a, const Rgb& b) {
  return std::abs(a.red - b.red) <= 2 && std::abs(a.green - b.green) <= 2 &&
         std::abs(a.blue - b.blue) <= 2;
}

std::string text(const Rgb& c) {
  return std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue);
}

// Runs headless Chromium on the page with the extra arguments (a
// screenshot or a dump of the DOM); its scratch profile lives in `scratch`.
RunResult runChromium(const std::string& chromium, const ScratchDir& scratch,
                      const std::string& page, const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {chromium, "--headless"};
  if (geteuid() == 0) argv.push_back("--no-sandbox");
  for (const char* flag : {"--disable-gpu", "--no-first-run", "--disable-background-networking",
                           "--disable-component-update", "--disable-sync", "--hide-scrollbars",
                           "--force-device-scale-factor=1", "--force-color-profile=srgb",
                           "--virtual-time-budget=5000", "--window-size=1200,1000"})
    argv.push_back(flag);
  argv.push_back("--user-data-dir=" + (scratch / "profile"));
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back("file://" + page);
  RunOptions browser;
  browser.timeoutSeconds = 120;
  browser.env = {"HOME=" + scratch.path()};
  return runProgram(argv, browser);
}

#define REQUIRE_CHROMIUM(chromium)                                                   \
  const std::string chromium = findOnPath("chromium");                               \
  if (chromium.empty()) {                                                            \
    const char* require = std::getenv("TESSERA_REQUIRE_CHROMIUM");                   \
    if (require && std::string(require) == "1") FAIL() << "chromium is not on PATH"; \
    GTEST_SKIP() << "chromium is not on PATH: the coverage page is not rendered";    \
  }

TEST(CoveragePageTest, ChromiumShowsEachCellInItsColour) {
  REQUIRE_CHROMIUM(chromium);
  // A 4 x 2 grid at zoom 16; row 0 (y 0x101) holds a 404 at column 1 and
  // a 500 at column 2.
  TileServerOptions options;
  options.status = {"*/16_801000_101000=404", "*/16_802000_101000=500"};
  TileServer server(options);
  ScratchDir job, scratch;
  writeFileBytes(job / "map.conf",
                 "api=seznam\npacked=0\ntype=t\nbegin_x=800\nbegin_y=100\nend_x=804\nend_y=102\n"
                 "zoom=16\nseznam_host=" +
                     server.host() + "\n");
  RunOptions quick;
  quick.env = {writeQuickWgetrc(scratch)};
  (void)runTessera({"-a"}, job.path(), quick);  // 0, or -12 where the 500 is reported
  const std::string page = scratch / "page.html";
  RunResult inspected = runProgram({inspectPath(), "--job", job.path(), "--html", page});
  ASSERT_EQ(8, inspected.exitCode) << inspected.out << inspected.err;
  ASSERT_TRUE(fileExists(page));

  const std::string shot = scratch / "shot.png";
  RunResult rendered = runChromium(chromium, scratch, page, {"--screenshot=" + shot});
  ASSERT_TRUE(fileExists(shot)) << rendered.out << rendered.err;
  PngImage image;
  std::string reason;
  ASSERT_TRUE(decodePng(readFileBytes(shot), &image, &reason)) << reason;

  // The coverage picture: 32-pixel cells, each drawn 31 pixels wide.
  const Rgb PACKED = rgbOf(STATE_COLOURS[static_cast<int>(TileState::packed)]);
  const Rgb ABSENT = rgbOf(STATE_COLOURS[static_cast<int>(TileState::absent)]);
  const Rgb FAILED = rgbOf(STATE_COLOURS[static_cast<int>(TileState::failed)]);
  const std::vector<Square> packed = squaresOf(image, PACKED, 31);
  const std::vector<Square> absent = squaresOf(image, ABSENT, 31);
  const std::vector<Square> failed = squaresOf(image, FAILED, 31);
  ASSERT_EQ(6u, packed.size());
  ASSERT_EQ(1u, absent.size());
  ASSERT_EQ(1u, failed.size());
  const Square origin = packed.front();  // cell 0, the top left
  EXPECT_EQ(origin.x + 32, absent[0].x);
  EXPECT_EQ(origin.y, absent[0].y);
  EXPECT_EQ(origin.x + 64, failed[0].x);
  EXPECT_EQ(origin.y, failed[0].y);
  const int64_t CELLS[][2] = {{3, 0}, {0, 1}, {1, 1}, {2, 1}, {3, 1}};  // column, row
  for (const auto& cell : CELLS) {
    const Rgb seen = image.at(origin.x + 32 * cell[0] + 15, origin.y + 32 * cell[1] + 15);
    EXPECT_EQ(PACKED, seen) << cell[0] << "," << cell[1] << ": " << text(seen);
  }

  // The mosaic: 256-pixel tiles, the missing ones in their state's colour.
  const std::vector<Square> absentTile = squaresOf(image, ABSENT, 256);
  const std::vector<Square> failedTile = squaresOf(image, FAILED, 256);
  ASSERT_EQ(1u, absentTile.size());
  ASSERT_EQ(1u, failedTile.size());
  EXPECT_EQ(absentTile[0].x + 256, failedTile[0].x);
  EXPECT_EQ(absentTile[0].y, failedTile[0].y);
  const int64_t mosaicX = absentTile[0].x - 256, mosaicY = absentTile[0].y;
  // Each served tile is 256 x 256 pixels, drawn one screen pixel to one.
  const struct {
    const char* path;
    int64_t column;
    int64_t row;
  } TILES[] = {
      {"/t/16_800000_101000", 0, 0}, {"/t/16_803000_101000", 3, 0}, {"/t/16_802000_100000", 2, 1}};
  for (const auto& tile : TILES) {
    PngImage served;
    ASSERT_TRUE(decodePng(server.expectedBytes(tile.path), &served, &reason)) << reason;
    ASSERT_EQ(256, served.width);
    for (int64_t py = 3; py < 256; py += 36) {
      for (int64_t px = 3; px < 256; px += 36) {
        const Rgb want = served.at(px, py);
        const Rgb seen = image.at(mosaicX + 256 * tile.column + px, mosaicY + 256 * tile.row + py);
        EXPECT_TRUE(near(want, seen)) << tile.path << " pixel " << px << "," << py << ": "
                                      << text(seen) << " instead of " << text(want);
      }
    }
  }
}

// The page with a script at its end that rests the pointer on cells of the
// pictures and writes what the tooltip says into the page, one <li> a cell.
std::string withPointerAt(const std::string& page, const std::string& element,
                          const std::vector<std::pair<int, int>>& points) {
  std::string script = "<ol id=\"said\"></ol><script>var e=document.getElementById(\"" + element +
                       "\"),b=e.getBoundingClientRect();";
  for (const auto& point : points) {
    script += "e.dispatchEvent(new MouseEvent(\"mousemove\",{clientX:b.left+" +
              std::to_string(point.first) + ",clientY:b.top+" + std::to_string(point.second) +
              ",bubbles:true}));var li=document.createElement(\"li\");"
              "li.textContent=\"[\"+document.getElementById(\"tip\").textContent+\"]\";"
              "document.getElementById(\"said\").appendChild(li);";
  }
  script += "</script>";
  const size_t end = page.rfind("</body>");
  return page.substr(0, end) + script + page.substr(end);
}

// The tooltip texts of the dumped DOM, in order.
std::vector<std::string> saidTexts(const std::string& dom) {
  std::vector<std::string> said;
  for (size_t at = dom.find("<li>["); at != std::string::npos; at = dom.find("<li>[", at + 1)) {
    const size_t end = dom.find("]</li>", at);
    if (end == std::string::npos) break;
    std::string text = dom.substr(at + 5, end - at - 5);
    for (size_t amp = text.find("&amp;"); amp != std::string::npos;
         amp = text.find("&amp;", amp + 1))
      text.erase(amp + 1, 4);  // the DOM is written back as HTML
    said.push_back(text);
  }
  return said;
}

TEST(CoveragePageTest, ThePointerOnACellShowsTheTilesStoredName) {
  REQUIRE_CHROMIUM(chromium);
  ScratchDir scratch;
  const struct {
    const char* label;
    TileApi api;
    const char* type;
    TileRect rect;
    int32_t zoom;
  } JOBS[] = {
      {"seznam", TileApi::seznam, "base-m", {-3, 0x100, 1, 0x102}, 16},
      {"google", TileApi::google, "s&t", {-2, 7, 2, 9}, 3},
  };
  for (const auto& j : JOBS) {
    JobStatus job;
    job.api = j.api;
    TypeStatus type;
    type.type = j.type;
    ZoomStatus zoom;
    zoom.zoom = j.zoom;
    zoom.rect = j.rect;
    zoom.grid = tileGrid(j.api, j.rect, j.zoom);
    ASSERT_EQ(4, zoom.grid.columns) << j.label;
    ASSERT_EQ(2, zoom.grid.rows) << j.label;
    zoom.facts = {FACT_PACKED, FACT_STORED, FACT_ABSENT, FACT_TRIED, 0, 0, 0, FACT_PACKED};
    zoom.storedSizes.assign(8, TILE_MISSING);
    type.zooms.push_back(zoom);
    job.types.push_back(type);
    const std::string page = scratch / (std::string(j.label) + ".html");
    const std::string base =
        coveragePage(job, [](const TypeStatus&, const ZoomStatus&, int64_t) { return ""; });
    // Cells of 32 pixels in the picture and 256 in the mosaic.
    writeFileBytes(page, withPointerAt(withPointerAt(base, "z1", {{5, 5}, {100, 40}, {200, 5}}),
                                       "z1m", {{300, 10}, {600, 10}}));
    RunResult dumped = runChromium(chromium, scratch, page, {"--dump-dom"});
    std::vector<std::string> expected;
    const int CELLS[][2] = {{0, 0}, {1, 3}, {-1, -1}, {0, 1}, {0, 2}};  // row, column
    const char* const STATES[] = {"packed", "packed", "", "stored, not packed",
                                  "absent on the server"};
    for (int i = 0; i < 5; ++i) {
      if (CELLS[i][0] < 0) {  // past the picture the tip is hidden, its text kept
        expected.push_back(expected.back());
        continue;
      }
      const TileKey key = packageTileKey(j.api, j.rect, j.zoom, CELLS[i][0], CELLS[i][1]);
      expected.push_back(tileFileName(j.api, j.type, key) + ": " + STATES[i]);
    }
    EXPECT_EQ(expected, saidTexts(dumped.out)) << j.label << "\n" << dumped.err;
  }
}

TEST(CoveragePageTest, ALargeGridIsDrawnAPixelForABlockOfCells) {
  REQUIRE_CHROMIUM(chromium);
  ScratchDir scratch;
  // 3072 x 64 cells: one pixel for 2 x 2 cells, 1536 x 32 pixels. All packed
  // but for one failed cell and one not fetched (row 10, columns 100 and 101:
  // one block, where the failed one shows) and one absent (row 40, column 3000).
  JobStatus job;
  TypeStatus type;
  type.type = "t";
  ZoomStatus zoom;
  zoom.zoom = 16;
  zoom.rect = {0, 0x1000, 3072, 0x1040};
  zoom.grid = tileGrid(TileApi::seznam, zoom.rect, 16);
  ASSERT_EQ(3072, zoom.grid.columns);
  zoom.facts.assign(3072 * 64, FACT_PACKED);
  zoom.facts[10 * 3072 + 100] = FACT_TRIED;
  zoom.facts[10 * 3072 + 101] = 0;
  zoom.facts[40 * 3072 + 3000] = FACT_ABSENT;
  zoom.storedSizes.assign(zoom.facts.size(), TILE_MISSING);
  type.zooms.push_back(zoom);
  job.types.push_back(type);
  const std::string page = scratch / "large.html";
  const std::string html =
      coveragePage(job, [](const TypeStatus&, const ZoomStatus&, int64_t) { return ""; });
  EXPECT_LT(html.size(), 20000u) << "runs keep a mostly even grid small";
  writeFileBytes(page, html);
  const std::string shot = scratch / "large.png";
  RunResult rendered =
      runChromium(chromium, scratch, page, {"--screenshot=" + shot, "--window-size=1700,600"});
  PngImage image;
  std::string reason;
  ASSERT_TRUE(decodePng(readFileBytes(shot), &image, &reason)) << reason << rendered.err;
  const Rgb PACKED = rgbOf(STATE_COLOURS[static_cast<int>(TileState::packed)]);
  // The picture's top left: the first packed pixel with 200 more to its right.
  int64_t left = -1, top = -1;
  for (int64_t y = 0; y < image.height && left < 0; ++y) {
    for (int64_t x = 0; x + 200 < image.width && left < 0; ++x) {
      bool run = true;
      for (int64_t dx = 0; run && dx < 200; ++dx) run = image.at(x + dx, y) == PACKED;
      if (run) {
        left = x;
        top = y;
      }
    }
  }
  ASSERT_GE(left, 0);
  EXPECT_EQ(PACKED, image.at(left + 1535, top + 31));
  EXPECT_NE(PACKED, image.at(left + 1536, top + 31)) << "1536 pixels wide";
  EXPECT_NE(PACKED, image.at(left + 1535, top + 32)) << "32 pixels high";
  EXPECT_EQ(rgbOf(STATE_COLOURS[static_cast<int>(TileState::failed)]), image.at(left + 50, top + 5))
      << text(image.at(left + 50, top + 5));
  EXPECT_EQ(rgbOf(STATE_COLOURS[static_cast<int>(TileState::absent)]),
            image.at(left + 1500, top + 20))
      << text(image.at(left + 1500, top + 20));
  EXPECT_EQ(PACKED, image.at(left + 51, top + 5));
  EXPECT_EQ(PACKED, image.at(left + 50, top + 6));
}

}  // namespace
