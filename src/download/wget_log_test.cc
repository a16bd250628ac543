#include "download/wget_log.h"

#include <gtest/gtest.h>

TEST(WgetLog, StoredLines) {
  const struct {
    const char* label;
    const char* line;
    const char* name;  // nullptr: not a stored tile
  } CASES[] = {
      {"seznam",
       "2026-12-22 04:01:16 URL:http://127.0.0.1:46581/t/16_800000_100000 [225/225] -> "
       "\"16_800000_100000\" [1]",
       "16_800000_100000"},
      {"google",
       "2026-12-22 04:01:16 URL:http://mt1.example/mt/v=t&x=17&y=9&zoom=5 [9/9] -> "
       "\"v=t&x=17&y=9&zoom=5\" [1]",
       "v=t&x=17&y=9&zoom=5"},
      {"no length announced",
       "2026-12-22 04:01:16 URL:http://h/t/1_0000_0000 [17] -> \"1_0000_0000\" [1]", "1_0000_0000"},
      {"quote and blank in the name",
       "2026-12-22 04:03:09 URL:http://h/mt/v=a%20b%22c&x=1&y=2&zoom=3 [242/242] -> "
       "\"v=a b\"c&x=1&y=2&zoom=3\" [1]",
       "v=a b\"c&x=1&y=2&zoom=3"},
      {"short transfer", "2026-12-22 04:01:16 URL:http://h/t/a [100/225] -> \"a\" [1]", nullptr},
      {"refused URL line", "http://127.0.0.1:46581/t/16_803000_100000:", nullptr},
      {"error line", "2026-12-22 04:01:16 ERROR 404: Not Found.", nullptr},
      {"dropped", "No data received.", nullptr},
      {"summary", "FINISHED --2026-12-22 04:01:16--", nullptr},
      {"empty", "", nullptr},
  };
  for (const auto& c : CASES) {
    StoredTile tile = {"untouched", "untouched"};
    bool stored = parseStoredLine(c.line, &tile);
    EXPECT_EQ(c.name != nullptr, stored) << c.label;
    EXPECT_EQ(c.name ? c.name : "untouched", tile.name) << c.label;
  }
  StoredTile tile;
  ASSERT_TRUE(parseStoredLine(
      "2026-12-22 04:03:09 URL:http://h/mt/v=a%20b&x=1 [2/2] -> \"v=a b&x=1\" [1]", &tile));
  EXPECT_EQ("http://h/mt/v=a%20b&x=1", tile.url);
}

TEST(WgetLog, SameTile) {
  const struct {
    const char* label;
    StoredTile tile;
    const char* listUrl;
    bool same;
  } CASES[] = {
      {"same name", {"http://other/t/a", "a"}, "http://h/t/a", true},
      {"escaped blank", {"http://h/mt/v=a%20b&x=1", "v=a b&x=1"}, "http://h/mt/v=a b&x=1", true},
      {"name escaped, path equal",
       {"http://H/mt/v=%C4%8D", "v=%C4%8D"},
       "http://h/mt/v=\xC4\x8D",
       true},
      {"another tile", {"http://h/t/a", "a"}, "http://h/t/b", false},
      {"another type, same name", {"http://h/u/a", "b"}, "http://h/t/a", false},
  };
  for (const auto& c : CASES) EXPECT_EQ(c.same, sameTile(c.tile, c.listUrl)) << c.label;
}

TEST(WgetLog, StoredNameOfUrl) {
  const struct {
    const char* url;
    const char* name;
  } CASES[] = {
      {"http://m1.h/t/14_8a3000_56c000", "14_8a3000_56c000"},
      {"http://h:80/mt/v=t&x=17&y=9&zoom=5", "v=t&x=17&y=9&zoom=5"},
      {"http://h/mt/v=%41%2f&x=1", "v=A/&x=1"},
      {"http://h/t/a%4", "a%4"},
      {"http://h/t/a%zz", "a%zz"},
  };
  for (const auto& c : CASES) EXPECT_EQ(c.name, storedNameOfUrl(c.url)) << c.url;
}
