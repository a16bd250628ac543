/*
 * Checks the parser with tables of argument vectors: each row is parsed and compared with the
 * exact error text or with the fields its action should fill. The first test covers refusals; the
 * others cover accepted command lines, with tests of their own for export, the box and the page
 * options. The helper parse builds argc and argv in the form main receives them. The program name
 * in the rows is just "i", as the parser does not read argv[0].
 */
#include "main/inspect_command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Args = std::vector<const char*>;
using Files = std::vector<std::string>;

// argc comes from args, not from the longer copy, so the closing null is not counted as an
// argument.
InspectRequest parse(const Args& args) {
  Args argv = args;
  // As in main, argv[argc] is a null pointer. The parser has to stop at argc: making a std::string
  // from the null would be undefined.
  argv.push_back(nullptr);
  return parseInspectCommandLine(static_cast<int>(args.size()), argv.data());
}

// Many rows sit just outside a limit: 0 and 86401 for --refresh, -1 and 1025 for --image-limit, 17
// and -14 for a box zoom, and 2147483648, one more than int32_t holds. Others fix which rule
// applies: a second --image-limit is refused even with the same value, and a page option without
// --html is refused although its own value is in range.
TEST(InspectCommandLine, UsageErrors) {
  // clang-format off
  const struct {
    Args argv;
    // The whole text is expected, without the "tessera-inspect: " that main puts before it.
    const char* error;
  } CASES[] = {
      {{"i"}, "no package given"},
      {{"i", "-h", "x"}, "-h takes no arguments"},
      {{"i", "--help", "--help"}, "--help takes no arguments"},
      {{"i", "--chain"}, "--chain takes DIR and ZOOM"},
      {{"i", "--chain", "t"}, "--chain takes DIR and ZOOM"},
      {{"i", "--chain", "t", "7", "8"}, "--chain takes DIR and ZOOM"},
      {{"i", "--chain", "t", "7x"}, "ZOOM is not a whole number: 7x"},
      {{"i", "--chain", "t", ""}, "ZOOM is not a whole number: "},
      {{"i", "--chain", "t", "+7"}, "ZOOM is not a whole number: +7"},
      {{"i", "--chain", "t", "2147483648"}, "ZOOM is not a whole number: 2147483648"},
      {{"i", "--job", "d", "x"}, "--job takes [DIR] and optionally --html FILE"},
      {{"i", "--job", "d", "e", "--html", "p"}, "--job takes [DIR] and optionally --html FILE"},
      {{"i", "--job", "--html"}, "--job takes [DIR] and optionally --html FILE"},
      {{"i", "--job", "d", "--html"}, "--job takes [DIR] and optionally --html FILE"},
      {{"i", "--job", "--html", "p", "q"}, "--job takes [DIR] and optionally --html FILE"},
      {{"i", "--job", "--html", ""}, "--html needs a file name"},
      {{"i", "--job", "d", "--html", ""}, "--html needs a file name"},
      {{"i", "--job", "--html", "p", "--html", "q"}, "--job takes [DIR] and optionally --html FILE"},
      {{"i", "--job", "d", "--refresh", "5"}, "--refresh and --image-limit go with --html FILE"},
      {{"i", "--job", "--image-limit", "5"}, "--refresh and --image-limit go with --html FILE"},
      {{"i", "--job", "--html", "p", "--refresh"}, "--refresh takes SECONDS, a whole number from 1 to 86400"},
      {{"i", "--job", "--html", "p", "--refresh", "0"}, "--refresh takes SECONDS, a whole number from 1 to 86400"},
      {{"i", "--job", "--html", "p", "--refresh", "86401"}, "--refresh takes SECONDS, a whole number from 1 to 86400"},
      {{"i", "--job", "--html", "p", "--refresh", "1.5"}, "--refresh takes SECONDS, a whole number from 1 to 86400"},
      {{"i", "--job", "--html", "p", "--refresh", "5", "--refresh", "6"}, "--refresh is given twice"},
      {{"i", "--job", "--html", "p", "--image-limit", "-1"}, "--image-limit takes MB, a whole number from 0 to 1024"},
      {{"i", "--job", "--html", "p", "--image-limit", "1025"}, "--image-limit takes MB, a whole number from 0 to 1024"},
      {{"i", "--job", "--html", "p", "--image-limit", "1", "--image-limit", "1"}, "--image-limit is given twice"},
      {{"i", "--job", "--html", "p", "--refresh", "5", "x"}, "--job takes [DIR] and optionally --html FILE"},
      {{"i", "--extract", "out"}, "--extract takes OUTDIR and FILE.map"},
      {{"i", "--extract", "out", "a.map", "b.map"}, "--extract takes OUTDIR and FILE.map"},
      {{"i", "-x"}, "unknown option -x"},
      {{"i", "--Job"}, "unknown option --Job"},
      {{"i", "-H"}, "unknown option -H"},
      {{"i", "--html", "p"}, "unknown option --html"},
      {{"i", "--chain=t"}, "unknown option --chain=t"},
      {{"i", "--bbox"}, "--bbox takes W,S,E,N and one or more ZOOM"},
      {{"i", "--bbox", "1,2,3,4"}, "--bbox takes W,S,E,N and one or more ZOOM"},
      {{"i", "--bbox", "1,2,3", "5"},
       "Area bbox must be four decimal numbers west,south,east,north: 1,2,3"},
      {{"i", "--bbox", "3,2,1,4", "5"},
       "Area bbox has its west edge not west of its east edge (a box across 180 degrees needs "
       "two jobs, one each side): 3,2,1,4"},
      {{"i", "--bbox", "1,2,3,4", "17"}, "ZOOM must be a google zoom from -13 to 16: 17"},
      {{"i", "--bbox", "1,2,3,4", "5", "-14"}, "ZOOM must be a google zoom from -13 to 16: -14"},
      {{"i", "--bbox", "1,2,3,4", "5x"}, "ZOOM must be a google zoom from -13 to 16: 5x"},
      {{"i", "--export"}, "--export takes FORMAT and OUT"},
      {{"i", "--export", "mbtiles"}, "--export takes FORMAT and OUT"},
      {{"i", "--export", "MBTiles", "o"}, "--export FORMAT is mbtiles or pmtiles, not MBTiles"},
      {{"i", "--export", "mbtiles", ""}, "--export needs a file name"},
      {{"i", "--export", "mbtiles", "o", "--type"}, "--type needs a map type"},
      {{"i", "--export", "mbtiles", "o", "--type", ""}, "--type needs a map type"},
      {{"i", "--export", "mbtiles", "o", "d", "e"},
       "--export takes FORMAT OUT [DIR] [--type T] [--dedupe]"},
      {{"i", "--export", "mbtiles", "o", "--html"},
       "--export takes FORMAT OUT [DIR] [--type T] [--dedupe]"},
      {{"i", "--export", "pmtiles", "o", "--dedupe"},
       "--dedupe is for mbtiles; a PMTiles file stores each distinct tile once"},
  };
  // clang-format on
  for (const auto& c : CASES) {
    const InspectRequest request = parse(c.argv);
    EXPECT_EQ(InspectAction::usageError, request.action) << c.error;
    // c.error is a C string and request.error a std::string, so this compares the contents, not
    // addresses.
    EXPECT_EQ(c.error, request.error);
  }
  // A vector without a program name holds only the closing null. The argc < 2 check has to refuse
  // it before argv[1], which lies past the end of this array, is read.
  const char* const EMPTY[] = {nullptr};
  const InspectRequest none = parseInspectCommandLine(0, EMPTY);
  EXPECT_EQ(InspectAction::usageError, none.action);
  EXPECT_EQ("no package given", none.error);
}

// Each row states the fields of the other actions too, at their defaults, so a value that lands in
// the wrong field fails the test. The chain rows show that --chain has no range check: -3 and
// 2147483647, the largest int32_t, are both accepted, and "007" reads as 7.
TEST(InspectCommandLine, Actions) {
  // clang-format off
  const struct {
    const char* label;
    Args argv;
    InspectAction action;
    Files files;
    // "." is expected only where --job names no folder; the help and files actions leave dir
    // empty.
    const char* dir;
    int32_t zoom;
    const char* html;
    const char* file;
  } CASES[] = {
      {"-h", {"i", "-h"}, InspectAction::help, {}, "", 0, "", ""},
      {"--help", {"i", "--help"}, InspectAction::help, {}, "", 0, "", ""},
      {"one package", {"i", "a.map"}, InspectAction::files, {"a.map"}, "", 0, "", ""},
      {"options after a package are packages",
       {"i", "a.map", "-x", "--job"}, InspectAction::files, {"a.map", "-x", "--job"}, "", 0, "", ""},
      {"- is a file name", {"i", "-"}, InspectAction::files, {"-"}, "", 0, "", ""},
      {"an empty name", {"i", ""}, InspectAction::files, {""}, "", 0, "", ""},
      {"chain", {"i", "--chain", "t", "16"}, InspectAction::chain, {}, "t", 16, "", ""},
      {"chain of a negative zoom", {"i", "--chain", "t", "-3"}, InspectAction::chain, {}, "t", -3, "", ""},
      {"chain of the largest zoom",
       {"i", "--chain", "t", "2147483647"}, InspectAction::chain, {}, "t", 2147483647, "", ""},
      {"chain with leading zeros", {"i", "--chain", "t", "007"}, InspectAction::chain, {}, "t", 7, "", ""},
      {"job here", {"i", "--job"}, InspectAction::job, {}, ".", 0, "", ""},
      {"job in a folder", {"i", "--job", "d"}, InspectAction::job, {}, "d", 0, "", ""},
      {"job here with a page", {"i", "--job", "--html", "p.html"}, InspectAction::job, {}, ".", 0, "p.html", ""},
      {"job in a folder with a page",
       {"i", "--job", "d", "--html", "p.html"}, InspectAction::job, {}, "d", 0, "p.html", ""},
      {"a folder named -x", {"i", "--job", "-x"}, InspectAction::job, {}, "-x", 0, "", ""},
      {"extract", {"i", "--extract", "out", "a.map"}, InspectAction::extract, {}, "out", 0, "", "a.map"},
  };
  // clang-format on
  for (const auto& c : CASES) {
    const InspectRequest request = parse(c.argv);
    EXPECT_EQ(c.action, request.action) << c.label;
    // main prints the error only for the usageError action, so a text left here would go unseen in
    // a run.
    EXPECT_EQ("", request.error) << c.label;
    // Order and count matter: "a.map -x --job" has to stay a list of three names.
    EXPECT_EQ(c.files, request.files) << c.label;
    EXPECT_EQ(c.dir, request.dir) << c.label;
    EXPECT_EQ(c.zoom, request.zoom) << c.label;
    EXPECT_EQ(c.html, request.html) << c.label;
    EXPECT_EQ(c.file, request.file) << c.label;
  }
}

// In the third row --type takes "m" along with it, so "m" is not mistaken for the folder and "d"
// is. In the last row "-" is accepted both as OUT and as the folder, since a lone "-" is not an
// option.
TEST(InspectCommandLine, ExportAndItsOptionsInAnyOrderAfterOut) {
  const struct {
    Args argv;
    ExportFormat format;
    const char* out;
    // parseExport sets dir only when a folder is given, so the "." of the first row is
    // ExportRequest's own default.
    const char* dir;
    const char* type;
    bool dedupe;
  } CASES[] = {
      {{"i", "--export", "mbtiles", "o.mbtiles"}, ExportFormat::mbtiles, "o.mbtiles", ".", "", false},
      {{"i", "--export", "pmtiles", "o", "d"}, ExportFormat::pmtiles, "o", "d", "", false},
      {{"i", "--export", "mbtiles", "o", "--dedupe", "--type", "m", "d"},
       ExportFormat::mbtiles, "o", "d", "m", true},
      {{"i", "--export", "mbtiles", "-", "-"}, ExportFormat::mbtiles, "-", "-", "", false},
  };
  for (const auto& c : CASES) {
    const InspectRequest request = parse(c.argv);
    // ASSERT rather than EXPECT: after a refusal the export fields hold nothing worth comparing.
    // It ends the whole test, so later rows do not run, and the error text tells why.
    ASSERT_EQ(InspectAction::exportJob, request.action) << request.error;
    const ExportRequest& e = request.exportRequest;
    EXPECT_EQ(c.format, e.format) << c.out;
    EXPECT_EQ(c.out, e.out);
    EXPECT_EQ(c.dir, e.dir);
    EXPECT_EQ(c.type, e.type);
    EXPECT_EQ(c.dedupe, e.dedupe);
  }
}

// The zooms are expected as typed, not sorted. -13 is the lowest one accepted: its level is 17 +
// 13 = 30.
TEST(InspectCommandLine, BoxAndItsZooms) {
  const InspectRequest request =
      parse({"i", "--bbox", "14.22,49.94,14.71,50.18", "5", "10", "-13"});
  ASSERT_EQ(InspectAction::bbox, request.action) << request.error;
  // The text is kept beside the parsed box because main hands both to boxReport.
  EXPECT_EQ("14.22,49.94,14.71,50.18", request.boxText);
  // The text gives west, south, east, north in that order; four different numbers make a swapped
  // pair show. They are compared exactly, so reading "14.22" must give the same value as the
  // literal.
  EXPECT_EQ(14.22, request.box.west);
  EXPECT_EQ(49.94, request.box.south);
  EXPECT_EQ(14.71, request.box.east);
  EXPECT_EQ(50.18, request.box.north);
  // The outer parentheses keep the commas of the braced list from splitting the macro's arguments.
  EXPECT_EQ((std::vector<int32_t>{5, 10, -13}), request.zooms);
}

// An option not given leaves the request's default, 0 for refresh and 16 for the image limit. In
// the third row a given 0 has to replace the 16, and --image-limit comes before --html, which
// works because the need for --html is tested after all pairs are read. 86400 and 1024 are the
// upper ends of the ranges, both accepted.
TEST(InspectCommandLine, PageOptions) {
  // clang-format off
  const struct {
    const char* label;
    Args argv;
    const char* dir;
    int32_t refresh;
    int32_t imageLimit;
  } CASES[] = {
      {"neither", {"i", "--job", "d", "--html", "p"}, "d", 0, 16},
      {"refresh", {"i", "--job", "--html", "p", "--refresh", "60"}, ".", 60, 16},
      {"both, either order",
       {"i", "--job", "d", "--image-limit", "0", "--html", "p", "--refresh", "86400"}, "d", 86400, 0},
      {"the largest limit", {"i", "--job", "--html", "p", "--image-limit", "1024"}, ".", 0, 1024},
  };
  // clang-format on
  for (const auto& c : CASES) {
    const InspectRequest request = parse(c.argv);
    EXPECT_EQ(InspectAction::job, request.action) << c.label << ": " << request.error;
    EXPECT_EQ(c.dir, request.dir) << c.label;
    // Each row names its page "p", so the name is not a column of the table.
    EXPECT_EQ("p", request.html) << c.label;
    EXPECT_EQ(c.refresh, request.refreshSeconds) << c.label;
    EXPECT_EQ(c.imageLimit, request.imageLimitMb) << c.label;
  }
}

}  // namespace
