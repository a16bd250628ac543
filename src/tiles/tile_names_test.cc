/*
 * Pins the stored names and tile URLs as literal text, since the two must agree on their last
 * segment: a tile is fetched under one and looked up under the other. The composition is pure, so
 * the tests need no server and the hosts are made up.
 */
#include "tiles/tile_names.h"

#include <gtest/gtest.h>

namespace {

// Keys are given as x, y, zoom, but a seznam name puts the zoom first. Its coordinates are printed
// as unsigned hexadecimal with "000" appended: -1 gives "ffffffff000" and 0 gives "0000". Google
// coordinates stay signed decimals.
TEST(TileNames, StoredNamesAndUrls) {
  // clang-format off
  const struct {
    TileApi api;
    TileKey key;
    const char* name;
    const char* url;  // host pattern "h{s}.test:81", server number 2
  } CASES[] = {
      {TileApi::seznam, {0x8a3, 0x56c, 14}, "t/14_8a3000_56c000",
       "http://h2.test:81/t/14_8a3000_56c000"},
      {TileApi::seznam, {-1, 0, 16}, "t/16_ffffffff000_0000",
       "http://h2.test:81/t/16_ffffffff000_0000"},
      {TileApi::seznam, {INT32_MIN, 0x7fffffff, 1}, "t/1_80000000000_7fffffff000",
       "http://h2.test:81/t/1_80000000000_7fffffff000"},
      {TileApi::google, {17, 9, 5}, "t/v=t&x=17&y=9&zoom=5",
       "http://h2.test:81/mt/v=t&x=17&y=9&zoom=5"},
      {TileApi::google, {-3, -4, -2}, "t/v=t&x=-3&y=-4&zoom=-2",
       "http://h2.test:81/mt/v=t&x=-3&y=-4&zoom=-2"},
      {TileApi::google, {INT32_MIN, 0, 16}, "t/v=t&x=-2147483648&y=0&zoom=16",
       "http://h2.test:81/mt/v=t&x=-2147483648&y=0&zoom=16"},
  };
  // clang-format on
  for (const auto& c : CASES) {
    EXPECT_EQ(c.name, tileFileName(c.api, "t", c.key)) << c.name;
    EXPECT_EQ(c.url, tileUrl(c.api, TileScheme::http, "h{s}.test:81", "t", c.key, 2)) << c.name;
    // https changes the scheme alone: host, path and stored name stay.
    EXPECT_EQ("https://" + std::string(c.url).substr(7),
              tileUrl(c.api, TileScheme::https, "h{s}.test:81", "t", c.key, 2))
        << c.name;
  }
}

// Blanks and "@" pass through unescaped, in the URL as in the stored name.
TEST(TileNames, TypeNameVerbatim) {
  EXPECT_EQ("base-m 2/15_0000_0000", tileFileName(TileApi::seznam, "base-m 2", {0, 0, 15}));
  EXPECT_EQ("http://m1.example/base-m 2/15_0000_0000",
            tileUrl(TileApi::seznam, TileScheme::http, "m{s}.example", "base-m 2", {0, 0, 15}, 1));
  EXPECT_EQ("m@2/v=m@2&x=0&y=1&zoom=2", tileFileName(TileApi::google, "m@2", {0, 1, 2}));
}

// Only a complete "{s}" is replaced, wherever it stands: "{{s}}" keeps its outer braces and gives
// "{1}", while the unclosed "{s" stays.
TEST(TileNames, ServerNumberChangesOnlyTheHost) {
  // clang-format off
  const struct {
    const char* pattern;
    int serverNumber;
    const char* host;
  } CASES[] = {
      {"m{s}.mapserver.mapy.cz", 4, "m4.mapserver.mapy.cz"},
      {"mt{s}.google.com", 0, "mt0.google.com"},
      {"{s}{s}.a{s}", 3, "33.a3"},
      {"127.0.0.1:8080", 1, "127.0.0.1:8080"},
      {"[::1]:81", 2, "[::1]:81"},
      {"{s", 2, "{s"},
      {"{{s}}", 1, "{1}"},
  };
  // clang-format on
  for (const auto& c : CASES) EXPECT_EQ(c.host, tileHost(c.pattern, c.serverNumber)) << c.pattern;
  TileKey key{0x8a3, 0x56c, 14};
  EXPECT_EQ("http://m1.x/t/14_8a3000_56c000",
            tileUrl(TileApi::seznam, TileScheme::http, "m{s}.x", "t", key, 1));
  EXPECT_EQ("https://m4.x/t/14_8a3000_56c000",
            tileUrl(TileApi::seznam, TileScheme::https, "m{s}.x", "t", key, 4));
}

}  // namespace
