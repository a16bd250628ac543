#include "inspect/coverage_page.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CoveragePageTest, StatesTravelAsRunsAndThePageNeedsNothingElse) {
  ZoomStatus zoom;
  zoom.facts = {FACT_PACKED, FACT_PACKED, FACT_STORED, FACT_ABSENT, FACT_TRIED, 0, 0, 0};
  EXPECT_EQ("P2SAFN3", stateRuns(zoom));
  zoom.facts.assign(36 * 36 + 1, 0);
  EXPECT_EQ("N101", stateRuns(zoom));
  zoom.facts.clear();
  EXPECT_EQ("", stateRuns(zoom));

  const struct {
    int64_t cells;
    int32_t coverage;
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
  type.type = "a\"<b>&";
  ZoomStatus small;
  small.zoom = 3;
  small.grid = {2, 1, 1};
  small.facts = {FACT_PACKED, FACT_ABSENT};
  small.storedSizes = {5, TILE_MISSING};
  type.zooms.push_back(small);
  job.types.push_back(type);
  const std::string page =
      coveragePage(job, [](const TypeStatus&, const ZoomStatus&, int64_t cell) {
        return cell == 0 ? std::string("\x89PNG\r\n\x1a\n", 8) : std::string();
      });
  for (const char* outside : {"http:", "https:", "<link", "@import", "url(", " src="})
    EXPECT_EQ(std::string::npos, page.find(outside)) << outside;
  EXPECT_NE(std::string::npos, page.find("data:image/png;base64,iVBORw0KGgo=")) << page;
  EXPECT_NE(std::string::npos, page.find("type:\"a\\u0022\\u003cb\\u003e\\u0026\"")) << page;
  EXPECT_NE(std::string::npos, page.find("<h2>Type a&quot;&lt;b&gt;&amp;</h2>")) << page;
  EXPECT_NE(std::string::npos, page.find("runs:\"PA\"")) << page;
  EXPECT_EQ(std::string::npos, page.find("<b>")) << "the type name is text, not markup";
}

}  // namespace
