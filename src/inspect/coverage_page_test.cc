/*
 * Checks the coverage page by composing it from small hand-made jobs and searching the resulting
 * text for exact fragments, so a change of wording, escaping or attribute order in the page shows
 * up here. The helpers build a job whose tiles are all packed; a test then overwrites single facts
 * to get the state it needs. The run coding, the cell sizes and the next-step sentence are also
 * tested directly, without a page. No job folder is read: tile images come from lambdas that
 * return made-up bytes. One test takes the page through a sink to measure its pieces, and the last
 * checks the palette's colours instead of the page.
 */
#include "inspect/coverage_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inspect/page_palette.h"

namespace {

// An empty string is the loader's way to say that a cell has no image, so pages made with this
// loader hold states alone, whatever the image budget.
const TileLoader NO_IMAGES = [](const TypeStatus&, const ZoomStatus&, int64_t) {
  return std::string();
};

// The search resumes one character after each hit, not after its end, so overlapping matches count
// too. The fragments counted below cannot overlap themselves, so there the result is the plain
// number of places.
size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A job of one type whose zooms have the given grids, every tile packed.
JobStatus packedJob(const std::vector<std::pair<int32_t, int32_t>>& grids) {
  JobStatus job;
  TypeStatus type;
  type.type = "t";
  // Zooms are numbered from 10 in the order of the grids, which is why the expected texts below
  // speak of zooms 11 and 12 for the second and third grid.
  int32_t zoom = 10;
  for (const auto& grid : grids) {
    ZoomStatus z;
    z.zoom = zoom++;
    z.grid = {grid.first, grid.second, 1};
    // Both sides are widened before they are multiplied, so the product is formed in size_t and
    // not in 32 bits. A fact per cell is needed, columns times rows, in the order the page draws
    // them.
    z.facts.assign(static_cast<size_t>(grid.first) * static_cast<size_t>(grid.second),
                   FACT_PACKED);
    // The sizes run parallel to the facts, one per cell. TILE_MISSING fits here because a packed
    // tile needs no stored file beside it.
    z.storedSizes.assign(z.facts.size(), TILE_MISSING);
    type.zooms.push_back(z);
  }
  job.types.push_back(type);
  return job;
}

TEST(CoveragePageTest, StatesTravelAsRunsAndThePageNeedsNothingElse) {
  ZoomStatus zoom;
  // The eight facts give the runs P2, S, A, F and N3: a run of one carries no number, and a fact
  // of 0 reads as not yet fetched.
  zoom.facts = {FACT_PACKED, FACT_PACKED, FACT_STORED, FACT_ABSENT, FACT_TRIED, 0, 0, 0};
  EXPECT_EQ("P2SAFN3", stateRuns(zoom));
  // 36 * 36 + 1 = 1297 is 101 in base 36, the smallest kind of case that shows a three-digit
  // length with a zero inside it.
  zoom.facts.assign(36 * 36 + 1, 0);
  EXPECT_EQ("N101", stateRuns(zoom));
  zoom.facts.clear();
  EXPECT_EQ("", stateRuns(zoom));

  const struct {
    int64_t cells;
    int32_t coverage;
    // The quotients are cut, not rounded: 768 / 25 = 30.72 gives 30 and 1024 / 24 = 42.67 gives
    // 42. 769 cells would come to 0 and are raised to 1, and a grid of 0 cells gets the upper
    // limits instead of a division by zero.
    int32_t mosaic;
  } SIDES[] = {{1, 32, 256}, {4, 32, 256}, {24, 32, 42}, {25, 30, 40},
               {768, 1, 4},  {769, 1, 4},  {0, 32, 256}};
  for (const auto& s : SIDES) {
    EXPECT_EQ(s.coverage, coverageCellPixels(s.cells)) << s.cells;
    EXPECT_EQ(s.mosaic, mosaicTilePixels(s.cells)) << s.cells;
  }

  JobStatus job;
  job.api = TileApi::google;
  TypeStatus type;
  // The name holds the characters that matter to HTML and to a script string, as it has to appear
  // in both places with a different escape in each.
  type.type = "a\"<b>&";
  ZoomStatus small;
  small.zoom = 3;
  small.grid = {2, 1, 1};
  small.facts = {FACT_PACKED, FACT_ABSENT};
  small.storedSizes = {5, TILE_MISSING};
  type.zooms.push_back(small);
  job.types.push_back(type);
  PageSettings settings;
  settings.folder = "/jobs/<x>";
  settings.writtenAt = "2027-01-03 12:00:00 UTC";
  settings.version = "9.9";
  const std::string page = coveragePage(
      job,
      [](const TypeStatus&, const ZoomStatus&, int64_t cell) {
        // Eight bytes of PNG signature suffice for the page to label the image as image/png. The
        // length is passed explicitly, so the string does not depend on where a terminator falls.
        return cell == 0 ? std::string("\x89PNG\r\n\x1a\n", 8) : std::string();
      },
      settings);
  // These fragments are the ways a page would reach outside itself. The search covers the whole
  // text, so even an address that is never loaded, such as a namespace in inline markup, would
  // fail it.
  for (const char* outside : {"http:", "https:", "<link", "@import", "url(", " src="})
    EXPECT_EQ(std::string::npos, page.find(outside)) << outside;
  EXPECT_NE(std::string::npos, page.find("\"data:image/png;base64,iVBORw0KGgo=\"")) << page;
  EXPECT_NE(std::string::npos, page.find("type:\"a\\u0022\\u003cb\\u003e\\u0026\"")) << page;
  EXPECT_NE(std::string::npos, page.find("<h2>Type a&quot;&lt;b&gt;&amp;</h2>")) << page;
  EXPECT_NE(std::string::npos, page.find("runs:\"PA\"")) << page;
  // This works only while the page uses no bold tag of its own: one such tag anywhere in the
  // markup would fail the check.
  EXPECT_EQ(std::string::npos, page.find("<b>")) << "the type name is text, not markup";
  EXPECT_NE(std::string::npos,
            page.find("<p id=\"written\">Written 2027-01-03 12:00:00 UTC by tessera-inspect 9.9 "
                      "from the job folder /jobs/&lt;x&gt;."))
      << page;
  EXPECT_NE(std::string::npos,
            page.find("<p class=\"next\" id=\"next\">Nothing to do: every tile is packed or "
                      "absent on the server.</p>"))
      << page;
  EXPECT_NE(std::string::npos,
            page.find("<p id=\"job\">Job: google, 1 map type, zooms 3, 2 tiles. Done (packed or "
                      "absent on the server): 100% (a&quot;&lt;b&gt;&amp; 100%).</p>"))
      << page;
  EXPECT_EQ(std::string::npos, page.find("http-equiv")) << "no reload unless asked";
  EXPECT_EQ(std::string::npos, page.find("id=\"failing\"")) << "no failures, no links";
  // The settings are otherwise those of the page above, so the refresh tag comes from this one
  // value.
  settings.refreshSeconds = 30;
  EXPECT_NE(std::string::npos,
            coveragePage(job, NO_IMAGES, settings)
                .find("<meta http-equiv=\"refresh\" content=\"30\">\n"));
}

TEST(CoveragePageTest, TheSummarySaysTheNextStepAndLinksEveryFailingZoom) {
  const struct {
    int64_t stored;
    int64_t failed;
    int64_t untried;
    int64_t notImage;
    int64_t missing;
    const char* next;
  } STEPS[] = {
      {0, 0, 0, 0, 0, "Nothing to do: every tile is packed or absent on the server."},
      {1204, 0, 0, 0, 0, "Run tessera -p to pack 1,204 stored tiles."},
      {1, 0, 0, 0, 0, "Run tessera -p to pack 1 stored tile."},
      {5, 0, 1, 0, 0, "Run tessera -d to fetch 1 tile not yet fetched."},
      {5, 0, 1000000, 0, 0, "Run tessera -d to fetch 1,000,000 tiles not yet fetched."},
      {5, 528, 0, 0, 0, "Run tessera -d: 528 tiles failed."},
      {0, 1, 12, 0, 0, "Run tessera -d: 1 tile failed, 12 not yet fetched."},
      {5, 1, 0, 2, 0,
       "Run tessera -d: 3 tiles failed, mostly not an image. Delete the 2 stored tiles that are not images first "
       "(point at their black cells for their names): tessera -d does not fetch a stored tile "
       "again."},
      {0, 0, 3, 1, 0,
       "Run tessera -d: 1 tile failed: not an image, 3 not yet fetched. Delete the 1 stored "
       "tile that is not "
       "an image first (point at its black cell for its name): tessera -d does not fetch a "
       "stored tile again."},
      {0, 0, 0, 1200, 0,
       "Run tessera -d: 1,200 tiles failed, mostly not an image. Delete the 1,200 stored tiles that are not images "
       "first (point at their black cells for their names): tessera -d does not fetch a stored "
       "tile again."},
      {0, 528, 0, 0, 0, "Run tessera -d: 528 tiles failed, mostly HTTP 5xx."},
      {0, 0, 0, 0, 1, "Run tessera -d to fetch the 1 missing tile again."},
      {0, 0, 2, 0, 3, "Run tessera -d to fetch 2 tiles not yet fetched and 3 missing."},
      {0, 4, 0, 0, 3, "Run tessera -d: 4 tiles failed, 3 missing."},
      {0, 1, 0, 0, 0, "Run tessera -d: 1 tile failed: HTTP 5xx."},
  };
  // Tiles that are stored but not an image count among the failed: the row with 1 failed and 2 not
  // an image expects 3 tiles failed, and 2 of 3 makes that reason the one for "mostly".
  for (const auto& s : STEPS) {
    StatusCounts counts;
    if (s.stored == 0 && s.untried == 0 && s.failed > 0 && s.missing == 0)  // mostly 500s
      counts.failedBy[static_cast<int>(FailureKind::serverError)] = s.failed / 2 + 1;
    counts.byState[static_cast<int>(TileState::stored)] = s.stored;
    counts.byState[static_cast<int>(TileState::failed)] = s.failed;
    counts.byState[static_cast<int>(TileState::notTried)] = s.untried;
    counts.byState[static_cast<int>(TileState::notImage)] = s.notImage;
    counts.byState[static_cast<int>(TileState::missing)] = s.missing;
    EXPECT_EQ(s.next, nextStepText(counts));
  }

  // Three zooms; the second and third have failures, 2 of 3 tiles are done.
  JobStatus job = packedJob({{2, 1}, {3, 1}, {1, 1}});
  // The tile was packed until here; replacing the fact, not adding to it, makes it failed. This
  // zoom gets no failure kinds, so its link below carries no reason in brackets, unlike zoom 12.
  job.types[0].zooms[1].facts[2] = FACT_TRIED;
  job.types[0].zooms[2].facts[0] = FACT_REFUSED | FACT_TRIED;
  job.types[0].zooms[2].failures.assign(1, FailureKind::tooManyRequests);
  const std::string page = coveragePage(job, NO_IMAGES);
  EXPECT_NE(std::string::npos,
            page.find("<p id=\"failing\">Failures: <a href=\"#z2\">t zoom 11: 1 failed</a>, "
                      "<a href=\"#z3\">t zoom 12: 1 failed (HTTP 429)</a>.</p>"))
      << page;
  // Percentages are cut, not rounded: 2 of 3 tiles is 66%, and so is the job's 4 of 6. The ids z2
  // and z3 are the zooms' places on the page counted from 1, not their zoom numbers, and must
  // agree with the links above.
  EXPECT_NE(std::string::npos, page.find("<h3 id=\"z2\">t, zoom 11: 3 x 1 tiles, 66% done</h3>"))
      << page;
  EXPECT_NE(std::string::npos, page.find("<h3 id=\"z3\">t, zoom 12: 1 x 1 tiles, 0% done</h3>"));
  EXPECT_NE(std::string::npos,
            page.find("<p id=\"counts\">Tiles: 4 packed; 0 stored, not packed; 0 absent on the "
                      "server; 2 failed; 0 not yet fetched; 0 not an image; 0 missing.</p>"))
      << page;
  EXPECT_NE(std::string::npos, page.find("Done (packed or absent on the server): 66% (t 66%)"));

  // A zoom whose failed tiles are mostly stored bytes that are no image.
  JobStatus copied = packedJob({{3, 1}});
  copied.types[0].zooms[0].facts = {FACT_NOT_IMAGE, FACT_NOT_IMAGE, FACT_TRIED};
  // The kinds are all none, so the reason in the link can come only from the two FACT_NOT_IMAGE
  // facts.
  copied.types[0].zooms[0].failures.assign(3, FailureKind::none);
  const std::string shown = coveragePage(copied, NO_IMAGES);
  EXPECT_NE(std::string::npos,
            shown.find("Failures: <a href=\"#z1\">t zoom 10: 3 failed (mostly not an image)</a>."))
      << shown;
  EXPECT_NE(std::string::npos,
            shown.find("Run tessera -d: 3 tiles failed, mostly not an image. Delete the 2 stored"))
      << shown;
}

TEST(CoveragePageTest, TheImageBudgetLeavesTheZoomsWithTheMostTilesStateOnly) {
  // Zooms of 8, 2 and 4 tiles; every tile its own image of 300 bytes, 424
  // in the page as "data:image/png;base64,..." with its quotes.
  const JobStatus job = packedJob({{4, 2}, {2, 1}, {2, 2}});
  const TileLoader distinct = [](const TypeStatus&, const ZoomStatus& zoom, int64_t cell) {
    std::string bytes("\x89PNG\r\n\x1a\n", 8);
    // The letter differs by zoom (a, b, c for 10, 11, 12) and byte 20 by cell, so no two of the 14
    // images are equal and none can be shared between cells.
    bytes += std::string(292, static_cast<char>('a' + zoom.zoom - 10));
    bytes[20] = static_cast<char>(cell);
    return bytes;
  };
  // 22 characters of "data:image/png;base64," and 400 of base64 for 300 bytes. The budget is
  // counted without the two quotes, as the exact limits below show.
  const int64_t URI = 22 + 400;
  const struct {
    const char* label;
    int64_t budget;
    size_t images;
    size_t stateOnly;
  } CASES[] = {
      {"all fit", 14 * URI, 14, 0},
      {"the largest zoom does not", 14 * URI - 1, 6, 1},
      {"only the smallest", 6 * URI - 1, 2, 2},
      {"none", 0, 0, 3},
  };
  for (const auto& c : CASES) {
    PageSettings settings;
    settings.imageBytes = c.budget;
    const std::string page = coveragePage(job, distinct, settings);
    EXPECT_EQ(c.images, occurrences(page, "\"data:image/png;base64,")) << c.label;
    EXPECT_EQ(c.stateOnly, occurrences(page, "<p>State only: the tile images would pass"))
        << c.label;
    EXPECT_EQ(c.stateOnly > 0,
              page.find("the zooms with the most tiles show their state only") != std::string::npos)
        << c.label;
  }
  // The same image in every cell is held once and costs once.
  PageSettings tight;
  // Room for exactly one image: charging each of the 14 cells for it would leave zooms state only.
  tight.imageBytes = URI;
  const std::string same = coveragePage(
      job,
      [](const TypeStatus&, const ZoomStatus&, int64_t) {
        return std::string("\x89PNG\r\n\x1a\n", 8) + std::string(292, 'q');
      },
      tight);
  EXPECT_EQ(1u, occurrences(same, "\"data:image/png;base64,")) << same;
  EXPECT_EQ(0u, occurrences(same, "State only"));
}

TEST(CoveragePageTest, AMillionTilesGoOutInPiecesOfBoundedSize) {
  JobStatus job = packedJob({{1000, 1000}});
  std::vector<uint8_t>& facts = job.types[0].zooms[0].facts;
  // Alternating states make every run one tile long, so nothing is saved and the code takes a
  // letter for each of the million tiles.
  for (size_t i = 0; i < facts.size(); i += 2) facts[i] = 0;  // the worst case for runs
  size_t largest = 0, total = 0, pieces = 0;
  std::string page;
  writeCoveragePage(job, NO_IMAGES, PageSettings(), [&](const std::string& piece) {
    largest = std::max(largest, piece.size());
    total += piece.size();
    ++pieces;
    // Only the beginning is kept, enough to find the first runs; the sizes are counted over all
    // pieces.
    if (page.size() < 200000) page += piece;
  });
  // 128 KiB is far below the million bytes of runs, so a zoom's string has to be cut over several
  // pieces to pass.
  EXPECT_LE(largest, size_t{128} << 10);
  EXPECT_GT(pieces, 10u);
  EXPECT_GT(total, 1000000u);
  EXPECT_LT(total, 1100000u) << "a byte a tile";
  EXPECT_NE(std::string::npos, page.find("runs:\"NPNPNP")) << page.substr(0, 4000);
}

// Every pair of the states' colours stays apart at a glance for normal
// vision and as a deuteranope or protanope sees them, and packed and failed
// (the two that matter most) differ in lightness as well.
TEST(CoveragePageTest, ThePaletteStaysApartWithoutRedGreenVision) {
  const Vision VISIONS[] = {Vision::normal, Vision::deuteranopia, Vision::protanopia};
  for (Vision vision : VISIONS) {
    for (int a = 0; a < TILE_STATE_COUNT; ++a) {
      for (int b = a + 1; b < TILE_STATE_COUNT; ++b) {
        Colour first, second;
        // ASSERT ends the test on a colour that does not parse, so no distance is computed from an
        // unset Colour.
        ASSERT_TRUE(parseColour(STATE_COLOURS[a], &first));
        ASSERT_TRUE(parseColour(STATE_COLOURS[b], &second));
        const double distance = colourDistance(seenAs(first, vision), seenAs(second, vision));
        EXPECT_GE(distance, 30) << STATE_NAMES[a] << " and " << STATE_NAMES[b] << ", vision "
                                << static_cast<int>(vision);
      }
    }
  }
  Colour packed, failed;
  ASSERT_TRUE(parseColour(STATE_COLOURS[static_cast<int>(TileState::packed)], &packed));
  ASSERT_TRUE(parseColour(STATE_COLOURS[static_cast<int>(TileState::failed)], &failed));
  // Lightness is compared after the simulated vision is applied, as that changes it too.
  for (Vision vision : VISIONS)
    EXPECT_GE(std::abs(lightness(seenAs(packed, vision)) - lightness(seenAs(failed, vision))), 10);
}

}  // namespace
