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

// The page with a script at its end that writes, into the page, the
// position and displayed size of each canvas and the document's scroll
// width: "[id x y width]" per canvas, then "{scrollWidth}", then the top of
// the legend in the window and how far the page is scrolled, "(top scrollY)".
std::string withLayoutReport(const std::string& page, const std::string& before = "") {
  const std::string script =
      "<pre id=\"layout\"></pre><script>" + before +
      "var out=\"\";document.querySelectorAll(\"canvas\").forEach(function(c){"
      "var r=c.getBoundingClientRect();out+=\"[\"+c.id+\" \"+Math.round(r.left+scrollX)+\" \"+"
      "Math.round(r.top+scrollY)+\" \"+Math.round(r.width)+\"]\";});"
      "out+=\"{\"+document.documentElement.scrollWidth+\"}\";"
      "out+=\"(\"+Math.round(document.querySelector(\".legend\").getBoundingClientRect().top)+"
      "\" \"+Math.round(scrollY)+\")\";"
      "document.getElementById(\"layout\").textContent=out;</script>";
  const size_t end = page.rfind("</body>");
  return page.substr(0, end) + script + page.substr(end);
}

struct Placed {
  int64_t x = -1;
  int64_t y = -1;
  int64_t width = -1;
};

// The place of canvas `id` in a dumped DOM with a layout report.
Placed placeOf(const std::string& dom, const std::string& id) {
  Placed placed;
  const size_t at = dom.find("[" + id + " ");
  if (at == std::string::npos) return placed;
  std::istringstream in(dom.substr(at + id.size() + 2));
  in >> placed.x >> placed.y >> placed.width;
  return placed;
}

int64_t scrollWidthOf(const std::string& dom) {
  const size_t at = dom.find('{', dom.find("id=\"layout\""));
  return at == std::string::npos ? -1 : std::stoll(dom.substr(at + 1));
}

// A job fetched from the tile server: zoom 16 of 4 x 2 tiles packed but for
// a 404 and a 500 in row 0, then zoom 15 of 2 x 1 tiles fetched, not packed,
// its second tile deleted since (missing).
struct FetchedJob {
  TileServer server;
  ScratchDir job;
  ScratchDir scratch;
  std::string page;
  RunResult inspected;

  FetchedJob() : server(options()) {
    const std::string head =
        "api=seznam\npacked=0\ntype=t\nbegin_x=800\nbegin_y=100\nend_x=804\nend_y=102\n"
        "seznam_host=" +
        server.host() + "\nzoom=16\n";
    writeFileBytes(job / "map.conf", head);
    RunOptions quick;
    quick.env = {writeQuickWgetrc(scratch)};
    (void)runTessera({"-a"}, job.path(), quick);  // -12: the 500 is reported
    writeFileBytes(job / "map.conf", head + "zoom=15\n");
    (void)runTessera({"-d"}, job.path(), quick);
    EXPECT_EQ(0, unlink((job / "t/15_802000_100000").c_str()));
    page = scratch / "page.html";
    inspected = runProgram({inspectPath(), "--job", job.path(), "--html", page});
  }
  static TileServerOptions options() {
    TileServerOptions options;
    options.status = {"*/16_801000_101000=404", "*/16_802000_101000=500"};
    return options;
  }
};

TEST(CoveragePageTest, ChromiumShowsTheMapWithEachStateOverIt) {
  REQUIRE_CHROMIUM(chromium);
  FetchedJob fetched;
  ASSERT_EQ(8, fetched.inspected.exitCode) << fetched.inspected.out << fetched.inspected.err;
  const std::string html = readFileBytes(fetched.page);
  const std::string reported = fetched.scratch / "reported.html";
  writeFileBytes(reported, withLayoutReport(html));
  RunResult dumped =
      runChromium(chromium, fetched.scratch, reported, {"--dump-dom", "--window-size=1200,2000"});
  const Placed z15 = placeOf(dumped.out, "c1"), z16 = placeOf(dumped.out, "c2");
  ASSERT_EQ(1024, z16.width) << dumped.out.substr(0, 3000) << dumped.err;
  ASSERT_EQ(512, z15.width);

  const std::string shot = fetched.scratch / "shot.png";
  RunResult rendered = runChromium(chromium, fetched.scratch, fetched.page,
                                   {"--screenshot=" + shot, "--window-size=1200,2000"});
  PngImage image;
  std::string reason;
  ASSERT_TRUE(decodePng(readFileBytes(shot), &image, &reason)) << reason << rendered.err;
  ASSERT_GE(image.width, z16.x + 1024);
  ASSERT_GE(image.height, z16.y + 512) << "the pictures are in the screenshot";
  ASSERT_GE(z15.x, 0);
  auto stateColour = [](TileState state) { return rgbOf(STATE_COLOURS[static_cast<int>(state)]); };

  // Zoom 16: each tile drawn 256 pixels to a side, one to one; the absent
  // and the failed cell in their colours (away from their pattern's lines).
  const struct {
    const char* path;  // the tile the cell shows; none for a missing one
    TileState state;
    int64_t column;
    int64_t row;
  } CELLS[] = {{"/t/16_800000_101000", TileState::packed, 0, 0},
               {"", TileState::absent, 1, 0},
               {"", TileState::failed, 2, 0},
               {"/t/16_803000_101000", TileState::packed, 3, 0},
               {"/t/16_802000_100000", TileState::packed, 2, 1}};
  for (const auto& cell : CELLS) {
    const int64_t left = z16.x + 256 * cell.column, top = z16.y + 256 * cell.row;
    if (*cell.path == '\0') {
      const Rgb seen = image.at(left + 128, top + 51);
      EXPECT_EQ(stateColour(cell.state), seen) << cell.column << "," << cell.row << ": " << text(seen);
      continue;
    }
    PngImage served;
    ASSERT_TRUE(decodePng(fetched.server.expectedBytes(cell.path), &served, &reason)) << reason;
    ASSERT_EQ(256, served.width);
    for (int64_t py = 3; py < 250; py += 36) {
      for (int64_t px = 3; px < 250; px += 36) {
        const Rgb want = served.at(px, py);
        const Rgb seen = image.at(left + px, top + py);
        EXPECT_TRUE(near(want, seen)) << cell.path << " pixel " << px << "," << py << ": "
                                      << text(seen) << " instead of " << text(want);
      }
    }
  }
  // Zoom 15: stored, not packed: the tile inside a frame of that colour; the
  // missing one in its colour.
  EXPECT_EQ(stateColour(TileState::missing), image.at(z15.x + 256 + 128, z15.y + 30));
  PngImage served;
  ASSERT_TRUE(decodePng(fetched.server.expectedBytes("/t/15_800000_100000"), &served, &reason));
  EXPECT_EQ(stateColour(TileState::stored), image.at(z15.x + 3, z15.y + 128));
  EXPECT_EQ(stateColour(TileState::stored), image.at(z15.x + 128, z15.y + 252));
  EXPECT_TRUE(near(served.at(128, 128), image.at(z15.x + 128, z15.y + 128)))
      << text(image.at(z15.x + 128, z15.y + 128));
}

TEST(CoveragePageTest, TheSummaryCountsAsTheStatusAndLinksTheFailingZoom) {
  REQUIRE_CHROMIUM(chromium);
  FetchedJob fetched;
  ASSERT_EQ(8, fetched.inspected.exitCode) << fetched.inspected.out << fetched.inspected.err;
  // tiles, stored, packed, absent, empty, failed, not image, missing, untried, bytes, mean
  const std::vector<int64_t> row = rowNumbers(fetched.inspected.out, "all types   all");
  ASSERT_EQ((std::vector<int64_t>{10, 7, 6, 1, 0, 1, 0, 1, 0}),
            std::vector<int64_t>(row.begin(), row.begin() + 9))
      << fetched.inspected.out;
  RunResult dumped = runChromium(chromium, fetched.scratch, fetched.page, {"--dump-dom"});
  const std::string& dom = dumped.out;
  EXPECT_NE(std::string::npos,
            dom.find("Tiles: 6 packed; 1 stored, not packed; 1 absent on the server; 1 failed; "
                     "0 not yet fetched; 0 not an image; 1 missing."))
      << dom.substr(0, 4000);
  EXPECT_NE(std::string::npos, dom.find("Run tessera -d: 1 tile failed: HTTP 5xx, 1 missing.")) << dom.substr(0, 4000);
  EXPECT_NE(std::string::npos, dom.find("10 tiles. Done (packed or absent on the server): 70% (t 70%)."));
  EXPECT_NE(std::string::npos, dom.find("<a href=\"#z2\">t zoom 16: 1 failed (HTTP 5xx)</a>"));
  EXPECT_NE(std::string::npos, dom.find("<h3 id=\"z2\">t, zoom 16: 4 x 2 tiles, 87% done</h3>"));
  EXPECT_NE(std::string::npos, dom.find("from the job folder " + fetched.job.path() + "."));
  EXPECT_NE(std::string::npos, dom.find("by tessera-inspect 0."));
  for (int s = 0; s < TILE_STATE_COUNT; ++s)
    EXPECT_NE(std::string::npos, dom.find(std::string(STATE_NAMES[s]) + " ")) << STATE_NAMES[s];
  // Scrolled down, the legend stays at the window's top.
  const std::string scrolled = fetched.scratch / "scrolled.html";
  writeFileBytes(scrolled, withLayoutReport(readFileBytes(fetched.page), "scrollTo(0,600);"));
  RunResult down =
      runChromium(chromium, fetched.scratch, scrolled, {"--dump-dom", "--window-size=1200,400"});
  EXPECT_NE(std::string::npos, down.out.find("(0 600)")) << down.out.substr(0, 3000);
  // The link to the failing zoom scrolls its heading into view just below
  // the legend, not under it, also where the legend takes two lines.
  const std::string followed = fetched.scratch / "followed.html";
  std::string page = readFileBytes(fetched.page);
  page.insert(page.rfind("</body>"),
              "<pre id=\"seen\"></pre><script>document.querySelector('a[href=\"#z2\"]').click();"
              "setTimeout(function(){var l=document.querySelector(\".legend\")."
              "getBoundingClientRect(),h=document.getElementById(\"z2\").getBoundingClientRect();"
              "document.getElementById(\"seen\").textContent=\"<\"+Math.round(scrollY)+\" \"+"
              "Math.round(l.bottom)+\" \"+Math.round(h.top)+\">\";},200);</script>");
  writeFileBytes(followed, page);
  for (const char* width : {"1200", "500"}) {
    RunResult linked = runChromium(chromium, fetched.scratch, followed,
                                   {"--dump-dom", std::string("--window-size=") + width + ",400"});
    const size_t at = linked.out.find("&lt;", linked.out.find("id=\"seen\""));
    ASSERT_NE(std::string::npos, at) << width << linked.out.substr(0, 3000);
    std::istringstream seen(linked.out.substr(at + 4));
    int64_t scrolled = -1, legendBottom = -1, headingTop = -1;
    seen >> scrolled >> legendBottom >> headingTop;
    EXPECT_GT(scrolled, 0) << width;
    EXPECT_GT(legendBottom, 20) << width;
    EXPECT_GE(headingTop, legendBottom) << width << ": the heading under the legend";
    EXPECT_LE(headingTop, legendBottom + 30) << width;
  }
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

// At a window 800 pixels wide every picture fits and nothing scrolls
// sideways, also a picture shown at its own size after a click (it scrolls
// in its own box) and a folder name with no place to break.
TEST(CoveragePageTest, NothingScrollsSidewaysAt800Pixels) {
  REQUIRE_CHROMIUM(chromium);
  FetchedJob fetched;
  ASSERT_EQ(8, fetched.inspected.exitCode);
  std::string html = readFileBytes(fetched.page);
  const std::string folder = "from the job folder ";
  html.insert(html.find(folder) + folder.size(), std::string(300, 'w'));
  for (const std::string& before :
       {std::string(), std::string("document.getElementById(\"c2\").click();")}) {
    const std::string page = fetched.scratch / "narrow.html";
    writeFileBytes(page, withLayoutReport(html, before));
    RunResult dumped =
        runChromium(chromium, fetched.scratch, page, {"--dump-dom", "--window-size=800,600"});
    EXPECT_LE(scrollWidthOf(dumped.out), 800) << before << dumped.out.substr(0, 3000);
    const Placed z16 = placeOf(dumped.out, "c2");
    if (before.empty()) {
      EXPECT_GT(z16.width, 600);
      EXPECT_LE(z16.x + z16.width, 800);
    } else {
      EXPECT_EQ(1024, z16.width) << "at its own size after the click";
    }
    EXPECT_EQ(512, placeOf(dumped.out, "c1").width) << before;
  }
  // The picture shown smaller than its own size: the pointer still names
  // the tile under it (cells at fractions of the displayed picture), a
  // failed one with its reason.
  std::string script =
      "<ol id=\"said\"></ol><script>var e=document.getElementById(\"c2\"),"
      "b=e.getBoundingClientRect();";
  for (const char* at : {"0.375,0.25", "0.625,0.25", "0.875,0.75", "0.1,0.9"}) {
    const std::string point(at);
    const std::string fx = point.substr(0, point.find(',')), fy = point.substr(point.find(',') + 1);
    script += "e.dispatchEvent(new MouseEvent(\"mousemove\",{clientX:b.left+b.width*" + fx +
              ",clientY:b.top+b.height*" + fy +
              ",bubbles:true}));var li=document.createElement(\"li\");"
              "li.textContent=\"[\"+document.getElementById(\"tip\").textContent+\"]\";"
              "document.getElementById(\"said\").appendChild(li);";
  }
  std::string pointed = readFileBytes(fetched.page);
  pointed.insert(pointed.rfind("</body>"), script + "</script>");
  const std::string page = fetched.scratch / "pointed.html";
  writeFileBytes(page, pointed);
  RunResult dumped =
      runChromium(chromium, fetched.scratch, page, {"--dump-dom", "--window-size=800,600"});
  EXPECT_EQ((std::vector<std::string>{"t/16_801000_101000: absent on the server",
                                      "t/16_802000_101000: failed (HTTP 5xx)",
                                      "t/16_803000_100000: packed", "t/16_800000_100000: packed"}),
            saidTexts(dumped.out))
      << dumped.err;
}

// A job of tiles of 300 kB: the page holds the images of the zoom with the
// fewest tiles within the limit, says that the other shows its state only,
// and stays within the limit; with --refresh it reloads itself.
TEST(CoveragePageTest, ThePageKeepsWithinItsImageLimit) {
  TileServerOptions options;
  options.tileSize = 300000;
  TileServer server(options);
  ScratchDir job, scratch;
  writeFileBytes(job / "map.conf",
                 "api=seznam\npacked=0\ntype=t\nbegin_x=800\nbegin_y=100\nend_x=804\nend_y=102\n"
                 "zoom=16\nzoom=15\nseznam_host=" +
                     server.host() + "\n");
  ASSERT_EQ(0, runTessera({"-a"}, job.path()).exitCode);
  const std::string whole = scratch / "whole.html", limited = scratch / "limited.html";
  ASSERT_EQ(0, runProgram({inspectPath(), "--job", job.path(), "--html", whole}).exitCode);
  RunResult run = runProgram({inspectPath(), "--job", job.path(), "--html", limited,
                              "--image-limit", "1", "--refresh", "15"});
  ASSERT_EQ(0, run.exitCode) << run.err;
  const std::string all = readFileBytes(whole), some = readFileBytes(limited);
  EXPECT_GT(all.size(), 10u * 400000) << "ten tiles of 400 kB as base64";
  EXPECT_EQ(std::string::npos, all.find("State only"));
  EXPECT_EQ(std::string::npos, all.find("http-equiv"));
  EXPECT_GT(some.size(), 2u * 400000);
  EXPECT_LT(some.size(), (1u << 20) + 100000);
  EXPECT_NE(
      std::string::npos,
      some.find(
          "<h3 id=\"z2\">t, zoom 16: 4 x 2 tiles, 100% done</h3>\n<p>8 packed; 0 stored, "
          "not packed; 0 absent on the server; 0 failed; 0 not yet fetched; 0 not an image; 0 "
          "missing.</p>\n"
          "<p>State only: the tile images would pass the page's 1.0 MB.</p>"))
      << some.substr(0, 5000);
  EXPECT_NE(std::string::npos, some.find("the zooms with the most tiles show their state only"));
  EXPECT_NE(std::string::npos, some.find("<meta http-equiv=\"refresh\" content=\"15\">"));
  EXPECT_NE(std::string::npos, some.find("This page reloads itself every 15 seconds."));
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
    writeFileBytes(page, withPointerAt(base, "c1", {{5, 5}, {100, 40}, {200, 5}, {40, 10}, {72, 10}}));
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
