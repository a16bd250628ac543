/*
 * Table-driven tests of the checks and conversions that turn raw settings into a usable job. Each
 * test walks a local table and hands the case's label or text to the assertion, so a failure names
 * its row. The tables lean on boundaries: the last value that is accepted stands near the first
 * one refused. Where a function reports through out-parameters, the test fills them with a known
 * value first, which shows that a refusal leaves them alone. The tests share no state and read no
 * configuration, so a new rule usually needs only a new row.
 */
#include "job/job_settings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const TileApi SEZNAM = TileApi::seznam;
const TileApi GOOGLE = TileApi::google;

// Writes the corners as "begin_x,begin_y end_x,end_y", so one comparison covers all four and a
// failure prints them readably.
std::string rectText(const TileRect& rect) {
  return std::to_string(rect.begin_x) + "," + std::to_string(rect.begin_y) + " " +
         std::to_string(rect.end_x) + "," + std::to_string(rect.end_y);
}

// The order of the two steps shows in the results: {5, 5, 3} loses its second 5 because the two
// are neighbours in the input, while {5, 3, 5} keeps both, although sorting makes them neighbours
// afterwards. Dropping repeats after the sort would turn {3, 5, 5} into {3, 5}.
TEST(JobSettings, NormaliseZooms) {
  // clang-format off
  const struct {
    const char* label;
    TileApi api;
    // The input as written in the settings, then the expected list, which is compared element by
    // element, order included.
    std::vector<int32_t> zooms, normalised;
  } CASES[] = {
      {"neighbours dropped before sorting", SEZNAM, {5, 5, 3}, {3, 5}},
      {"distant repeats stay", SEZNAM, {5, 3, 5}, {3, 5, 5}},
      {"seznam ascending", SEZNAM, {7, 7, 9}, {7, 9}},
      {"google descending", GOOGLE, {7, 7, 9}, {9, 7}},
      {"google already descending", GOOGLE, {16, 3}, {16, 3}},
      {"google negative", GOOGLE, {-2, 4, -2}, {4, -2, -2}},
      {"single", SEZNAM, {16}, {16}},
  };
  // clang-format on
  for (const auto& c : CASES) EXPECT_EQ(c.normalised, normaliseZooms(c.api, c.zooms)) << c.label;
}

// Bytes of 0x80 and above must pass, as the two-byte name shows: a check that compares plain char
// with 0x20 would refuse them where char is signed. Three dots are an ordinary name; only one or
// two dots have a meaning as a directory.
TEST(JobSettings, UsableTypeName) {
  // clang-format off
  const struct {
    // A std::string, because one case holds a zero byte in the middle. Passed as a C string it
    // would end at "a" and be accepted.
    std::string name;
    bool usable;
  } CASES[] = {
      {"base-m", true},  {"a b", true},      {"...", true},   {".hidden", true},
      {"\xc3\xa9", true}, {"~", true},       {"", false},     {".", false},
      {"..", false},     {"a/b", false},     {"/", false},    {"a\tb", false},
      {"a\nb", false},   {"a\x1f", false},   {"a\x7f", false}, {std::string("a\0b", 3), false},
      {"a&b;c", true},   {"a%41", false},    {"a#b", false},  {"a?b", false},
  };
  // clang-format on
  for (const auto& c : CASES) EXPECT_EQ(c.usable, usableTypeName(c.name)) << c.name;
}

TEST(JobSettings, ParseTileScheme) {
  // Differs from the default of JobSettings, which is http, so a refusal that fell back to the
  // default would be noticed.
  const TileScheme UNTOUCHED = TileScheme::https;
  // clang-format off
  const struct {
    // Carries its own length, so "https" followed by a zero byte arrives as six bytes and has to
    // be refused.
    std::string text;
    bool accepted;
    TileScheme scheme;  // UNTOUCHED when refused
  } CASES[] = {
      {"http", true, TileScheme::http},     {"https", true, TileScheme::https},
      {"HTTPS", false, UNTOUCHED},          {"Http", false, UNTOUCHED},
      {"", false, UNTOUCHED},               {"ftp", false, UNTOUCHED},
      {"https:", false, UNTOUCHED},         {"https://", false, UNTOUCHED},
      {" https", false, UNTOUCHED},         {"https ", false, UNTOUCHED},
      {"htt", false, UNTOUCHED},            {"httpss", false, UNTOUCHED},
      {std::string("https\0", 6), false, UNTOUCHED},
  };
  // clang-format on
  for (const auto& c : CASES) {
    // Set anew for each row; otherwise the result of an accepted row would leak into the next one.
    TileScheme scheme = UNTOUCHED;
    EXPECT_EQ(c.accepted, parseTileScheme(c.text, &scheme)) << c.text;
    EXPECT_EQ(c.scheme, scheme) << c.text;
  }
  // An accepted value replaces whatever was there.
  TileScheme scheme = TileScheme::https;
  EXPECT_TRUE(parseTileScheme("http", &scheme));
  EXPECT_EQ(TileScheme::http, scheme);
}

// Brackets and colons pass because an IPv6 address with a port needs them, and braces because of
// the "{s}" placeholder. A "/" or "?" would end the host part of a URL, and an "@" would turn the
// text before it into user information. The underscore is refused as well, and letters outside
// ASCII are not letters here.
TEST(JobSettings, UsableHostPattern) {
  // clang-format off
  const struct {
    const char* pattern;
    bool usable;
  } CASES[] = {
      {"m{s}.mapserver.mapy.cz", true}, {"127.0.0.1:8080", true}, {"[::1]:81", true},
      {"MT-{s}.Example", true},         {"", false},              {"a b", false},
      {"a/b", false},                   {"a@b", false},           {"a_b", false},
      {"h\n", false},                   {"\xc3\xa9", false},      {"a?b", false},
  };
  // clang-format on
  for (const auto& c : CASES) EXPECT_EQ(c.usable, usableHostPattern(c.pattern)) << c.pattern;
}

// The text is judged as a whole: "10" and "2.0" begin with a valid digit and are still refused,
// which a parser that stops at the first odd character would not do. "9" fails on the range alone,
// since MAX_FETCHERS is 8.
TEST(JobSettings, ParseFetcherCount) {
  // clang-format off
  const struct {
    const char* label;
    const char* text;
    // Zero can stand for a refusal because the smallest accepted count is 1.
    int count;  // 0: refused
  } CASES[] = {
      {"one", "1", 1},            {"two", "2", 2},           {"eight", "8", 8},
      {"zero", "0", 0},           {"nine", "9", 0},          {"empty", "", 0},
      {"leading zero", "01", 0},  {"plus sign", "+2", 0},    {"minus sign", "-2", 0},
      {"leading blank", " 2", 0}, {"trailing blank", "2 ", 0}, {"ten", "10", 0},
      {"word", "two", 0},         {"hexadecimal", "0x2", 0}, {"line end", "2\n", 0},
      {"fraction", "2.0", 0},     {"full-width digit", "\xef\xbc\x92", 0},
  };
  // clang-format on
  for (const auto& c : CASES) {
    // Neither a valid count nor the table's 0, so a stray write on refusal shows up.
    int count = -1;
    bool parsed = parseFetcherCount(c.text, &count);
    EXPECT_EQ(c.count != 0, parsed) << c.label;
    EXPECT_EQ(c.count != 0 ? c.count : -1, count) << c.label;
  }
}

// The factor is 2 to the power of the zoom difference. From zoom 12 to 16 it is 16, and 100,3
// 120,40 becomes 6,0 7,2. Division truncates toward zero: -5 / 4 gives -1, where an arithmetic
// shift would give -2. The huge differences do not fit int32 themselves, so subtracting the zooms
// in int32 would overflow.
TEST(JobSettings, ConvertCorners) {
  // clang-format off
  const struct {
    const char* label;
    TileRect written;
    int32_t zoomActual, firstZoom;
    bool fits;
    // Text in the form of rectText; empty when the conversion is refused, and then not compared.
    const char* converted;
    int32_t factor;
  } CASES[] = {
      {"divided by 16", {100, 3, 120, 40}, 12, 16, true, "6,0 7,2", 16},
      {"toward zero", {-5, -8, 5, 8}, 10, 12, true, "-1,-2 1,2", 4},
      {"multiplied by 4", {1, 2, 3, 4}, 14, 12, true, "4,8 12,16", 4},
      {"factor 2^30", {0, 0, 1, 1}, -14, 16, true, "0,0 0,0", 1073741824},
      {"factor 2^31", {0, 0, 1, 1}, -15, 16, false, "", 0},
      {"huge difference", {0, 0, 1, 1}, INT32_MIN, 16, false, "", 0},
      {"huge difference upward", {0, 0, 1, 1}, INT32_MAX, INT32_MIN, false, "", 0},
      {"largest product", {-32768, 0, 32767, 1}, 16, 0, true,
       "-2147483648,0 2147418112,65536", 65536},
      {"product one past", {0, 0, 32768, 1}, 16, 0, false, "", 0},
  };
  // clang-format on
  for (const auto& c : CASES) {
    // The 9s must survive a refusal in both outputs, even when only a later corner fails: 32768 *
    // 65536 is 2^31, one more than int32 holds, though the corners before it convert.
    TileRect converted{9, 9, 9, 9};
    int32_t factor = 9;
    EXPECT_EQ(c.fits, convertCorners(c.written, c.zoomActual, c.firstZoom, &converted, &factor))
        << c.label;
    EXPECT_EQ(c.fits ? c.converted : "9,9 9,9", rectText(converted)) << c.label;
    EXPECT_EQ(c.fits ? c.factor : 9, factor) << c.label;
  }
}

// Limits are approached from both sides. For seznam, 0xffff * 0x8000 tiles is 2147450880 and fits,
// while 0x10000 * 0x8000 is 2^31 and does not; the same rectangle passes at zoom 15, so every
// listed zoom has to be counted. For google with zooms 2 and 0 the factor is 4: 0x4000 by 0x1fff
// grows to 65536 by 32764 tiles and fits, and 0x2000 rows reach 2^31.
TEST(JobSettings, RangesFit) {
  // clang-format off
  const struct {
    const char* label;
    TileApi api;
    TileRect rect;
    std::vector<int32_t> zooms;
    bool fits;
  } CASES[] = {
      {"seznam widest extent", SEZNAM, {-0x40000000, 0, 0x3fffffff, 1}, {16}, true},
      {"seznam extent one past", SEZNAM, {-0x40000000, 0, 0x40000000, 1}, {16}, false},
      {"seznam y extent one past", SEZNAM, {0, INT32_MIN, 1, 0}, {1}, false},
      {"seznam tiles below the limit", SEZNAM, {0, 0, 0xffff, 0x8000}, {16}, true},
      {"seznam 2^31 tiles at zoom 16", SEZNAM, {0, 0, 0x10000, 0x8000}, {16}, false},
      {"seznam same rectangle at zoom 15", SEZNAM, {0, 0, 0x10000, 0x8000}, {15}, true},
      {"seznam too many tiles at the last zoom", SEZNAM, {0, 0, 0x10000, 0x8000}, {15, 16}, false},
      {"google several zooms", GOOGLE, {10, 20, 12, 23}, {5, 0}, true},
      {"google factor 2^31", GOOGLE, {0, 0, 1, 1}, {16, -15}, false},
      {"google factor 2^30, too many tiles", GOOGLE, {0, 0, 1, 1}, {16, -14}, false},
      {"google single zoom", GOOGLE, {0, 0, 1, 1}, {16}, true},
      {"google begin scaled one past", GOOGLE, {0x40000000, 0, 0x40000001, 1}, {1, 0}, false},
      {"google end scaled one past", GOOGLE, {0x3fffffff, 0, 0x40000000, 1}, {1, 0}, false},
      {"google most negative corner", GOOGLE, {-0x40000000, 0, -0x3fffffff, 1}, {1, 0}, true},
      {"google scaled extent one past", GOOGLE, {-0x40000000, 0, 0x3fffffff, 1}, {1, 0}, false},
      {"google tiles below the limit", GOOGLE, {0, 0, 0x4000, 0x1fff}, {2, 0}, true},
      {"google 2^31 tiles at the last zoom", GOOGLE, {0, 0, 0x4000, 0x2000}, {2, 1, 0}, false},
      {"google empty after conversion", GOOGLE, {1, 1, 1, 1}, {16, 3}, true},
  };
  // clang-format on
  for (const auto& c : CASES) EXPECT_EQ(c.fits, rangesFit(c.api, c.rect, c.zooms)) << c.label;
}

// The fixed parts of a google name take 14 bytes, so a type of 219 bytes with one-digit x, y and
// zoom gives 236, the limit. The longest name need not be at the first corner or zoom: from zoom 5
// to 4 the corner 5,5 doubles to 10,10 and adds two digits, a minus sign adds a byte, and a row
// from 8 to 11 ends with x = 10, as the end is exclusive.
TEST(JobSettings, TileNamesFit) {
  // google names are "v=" type "&x=" x "&y=" y "&zoom=" zoom.
  // clang-format off
  const struct {
    const char* label;
    TileApi api;
    // The type is built as this many letters "t", as only its length matters here.
    size_t typeLength;
    TileRect rect;
    std::vector<int32_t> zooms;
    bool fits;
  } CASES[] = {
      {"google 236 bytes", GOOGLE, 219, {1, 1, 2, 2}, {5}, true},
      {"google 237 bytes", GOOGLE, 220, {1, 1, 2, 2}, {5}, false},
      {"google longest at the last zoom", GOOGLE, 217, {5, 5, 6, 6}, {5, 4}, true},
      {"google one past at the last zoom", GOOGLE, 218, {5, 5, 6, 6}, {5, 4}, false},
      {"google negative begin", GOOGLE, 219, {-9, 1, -8, 2}, {5}, false},
      {"google end of a row", GOOGLE, 219, {8, 1, 11, 2}, {5}, false},
      {"google empty grid has no names", GOOGLE, 254, {1, 1, 1, 1}, {5}, true},
      {"seznam names stay short", SEZNAM, 254, {-1, -1, 0x7fffffff, 0}, {16}, true},
  };
  // clang-format on
  for (const auto& c : CASES) {
    // Only the fields set below vary; the others keep their defaults.
    JobSettings job;
    job.api = c.api;
    job.rect = c.rect;
    job.zooms = c.zooms;
    EXPECT_EQ(c.fits, tileNamesFit(job, std::string(c.typeLength, 't'))) << c.label;
  }
}

}  // namespace
