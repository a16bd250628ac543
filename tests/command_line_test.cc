// The command line and the job checks of the built tessera, run in a scratch
// directory: standard output byte for byte, exit status, and map.conf left as
// it was by every run that selects no phase or fails before one.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "util/test_util.h"
#include "util/tile_server.h"

namespace {

// Read in two ways: as Case::conf it means that the run finds no map.conf, as PhaseCase::saved
// that the run must leave the file as it was. It differs from an empty string, which stands for a
// file of no bytes.
const std::nullopt_t NO_CONF = std::nullopt;
const std::string BANNER = "Tessera Downloader v0.1.1.3\n\n";

// Pieces of map.conf. The single lookups take the first entry of a key, so a
// piece placed in front overrides a later one.
const std::string SEZNAM = "api=seznam\npacked=0\ntype=base-m\n";
// Seznam corners are hexadecimal: 0x800 to 0x802 by 0x100 to 0x101, ends exclusive. At zoom 16,
// where a tile is one unit wide, that is 2 x 1 tiles; at zoom 1 not one tile fits, which the phase
// tests use.
const std::string SEZNAM_RECT = "begin_x=800\nbegin_y=100\nend_x=802\nend_y=101\n";
const std::string GOOGLE = "api=google\npacked=1\ntype=m\n";
// Google corners are decimal: 20 x 3 tiles at the job's highest zoom. Each zoom below it doubles
// both sides, so with zooms 16 and 3 the count at zoom 3 is 60 * 4^13, past 2^31, and that row
// expects the range message.
const std::string GOOGLE_RECT = "begin_x=100\nbegin_y=20\nend_x=120\nend_y=23\n";

// A function because the text names the path of the built program, which a call has to find. The
// last line has no line end.
std::string usage() {
  return "Usage: " + tesseraPath() +
         " [-a --all -d --download -p --pack -h --help]\n"
         "\n"
         "Utility finds map.conf file in its run directory and perform chosen action:\n"
         "    -a   --all       Downloads map tiles and packs into *.map package\n"
         "    -d   --download  Only download files\n"
         "    -p   --pack      Packs already downloaded files\n"
         "    -h   --help      Show this text";
}

// One run that stops before a phase. What holds for all rows alike, that map.conf and the
// directory stay untouched, is checked in the loop.
struct Case {
  const char* label;
  // The first argument alone selects a phase, so the rows expect -d after --Download to download
  // nothing.
  std::vector<std::string> args;
  std::optional<std::string> conf;  // map.conf, or NO_CONF
  std::string out;                  // after the banner
  // A negative return value comes back as its low 8 bits, 256 more: the -1 over a group of rows is
  // 255 here, and -11 is 245.
  int status;                       // as the shell sees it
};

// Rows with two faults fix the order of the checks: zoom 17 beside the type .. gives 247, so zooms
// are checked before type names. A switch such as -x selects no phase but lets the checks run,
// which is why accepted settings are tried with it and end with status 0. The usage appears with
// no argument or with a help switch alone; a help switch with company only runs the checks.
TEST(RunFlow, SwitchesChecksAndMessages) {
  // A job that passes the checks. Put in front of it, begin_y=102 wins over the begin_y of S and
  // lies above its end_y 101, so the job is refused. Type and zoom lines are read as lists
  // instead, so a type=. placed after S is still checked.
  const std::string S = SEZNAM + SEZNAM_RECT + "zoom=16\n";
  // Has no zoom, so that a row can set its own. Corners given at zoom_actual are scaled to the
  // job's highest zoom by 2 to the difference: zooms 16 and 12 with zoom_actual 12 divide by 2^4 =
  // 16, zoom 12 with zoom_actual 14 multiplies by 2^2 = 4.
  const std::string G = GOOGLE + GOOGLE_RECT;
  // Several rows sit right at 2^31. Seznam corners of 0x10000 x 0x8000 hold 2^31 tiles at zoom 16
  // and are refused, while at zoom 15 they hold a quarter of that and pass. The google corner
  // 32768 times 2^16 is 2^31 as well. A conversion factor of 2^30 is accepted and printed; 2^31
  // gives this message and no conversion line.
  const std::string RANGE = "Coordinates out of range for the zoom levels given!";
  // The refused name follows as it stands: a tab in a type is printed as a tab, while the
  // user_agent message writes it as \x09.
  const std::string TYPE_BAD = "Map type name is not usable as a directory name: ";
  // Expected for an absent and for an empty map.conf. A file of blank lines does load and fails at
  // the next check, for the API name, with 254 instead of 255.
  const std::string NOT_LOADED = "Could not load file map.conf, maybe not exists?";
  const std::string PRAGUE = "14.22,49.94,14.71,50.18";
  const std::string BOX = GOOGLE + "bbox=";
  // A box job that passes, to which rows add a line that is refused or ignored. zoom=-14 asks for
  // level 17 + 14 = 31, over the limit of 30; zoom_actual has no effect, which the absent
  // conversion line shows.
  const std::string B = BOX + PRAGUE + "\nzoom=10\nzoom=7\nzoom=5\n";
  // Ends with the name of a corner key, begin_x when all four are given. The key's presence
  // counts, not its value, so an empty end_y is refused too.
  const std::string BOTH = "Give the area with bbox or with the corners, not both: ";
  // The value is repeated after it unchanged. A minus sign is accepted, but a plus sign, an
  // exponent or a blank after a comma is not.
  const std::string NOT_FOUR = "Area bbox must be four decimal numbers west,south,east,north: ";
  // clang-format off
  const std::vector<Case> CASES = {
      // Usage and switches.
      {"no argument, no map.conf", {}, NO_CONF, usage(), 0},
      {"-h alone", {"-h"}, S, usage(), 0},
      {"--help alone, no map.conf", {"--help"}, NO_CONF, usage(), 0},
      {"--help and more: validated, no phase", {"--help", "-d"}, S, "", 0},
      {"-h and more, no map.conf", {"-h", "-h"}, NO_CONF, NOT_LOADED, 255},
      {"unrecognised switch", {"-x"}, S, "", 0},
      {"switches are case-sensitive", {"-A"}, S, "", 0},
      {"--Download is no switch", {"--Download", "-d"}, S, "", 0},
      // -1
      {"-a without map.conf", {"-a"}, NO_CONF, NOT_LOADED, 255},
      {"empty map.conf", {"-d"}, "", NOT_LOADED, 255},
      // -2: the message ends in a blank
      {"blank lines only: no api", {"-a"}, "\n\n",
       "Unknown API name:  (should be seznam or google) ", 254},
      {"api of another case", {"-a"}, "api=Google\n",
       "Unknown API name: Google (should be seznam or google) ", 254},
      // -3, without a message
      {"packed missing", {"-a"}, "api=seznam\ntype=t\n", "", 253},
      {"packed of any word", {"-x"}, "packed=maybe\n" + S, "", 0},
      // -4
      {"overlay but no type", {"-p"}, "api=seznam\npacked=0\noverlay=o\n",
       "Parameter(s) 'type' not found!", 252},
      // -5
      {"seznam end_y missing", {"-a"}, SEZNAM + "begin_x=800\nbegin_y=100\nend_x=802\nzoom=16\n",
       "Some coordinates missing!", 251},
      {"google begin_x missing", {"-a"}, GOOGLE + "begin_y=1\nend_x=2\nend_y=3\n",
       "Some coordinates missing!", 251},
      // -6, -7
      {"begin_x equals end_x", {"-a"}, "end_x=800\n" + S,
       "Initial x coordiates are higher than final!", 250},
      {"both axes reversed: x only", {"-a"}, "begin_x=900\nbegin_y=200\n" + S,
       "Initial x coordiates are higher than final!", 250},
      {"begin_y above end_y", {"-a"}, "begin_y=102\n" + S,
       "Initial y coordiates are higher than final!", 249},
      {"hexadecimal corners compared signed", {"-x"}, "begin_x=ffffffff\nend_x=0\n" + S, "", 0},
      // -8
      {"zoom missing", {"-a"}, SEZNAM + SEZNAM_RECT, "Parameter(s) 'zoom' missing!", 248},
      // -9
      {"seznam zoom 0", {"-a"}, SEZNAM + SEZNAM_RECT + "zoom=0\nzoom=5\n",
       "Zoom in Seznam maps must be in range 1-16!", 247},
      {"seznam zoom 17", {"-a"}, SEZNAM + SEZNAM_RECT + "zoom=17\n",
       "Zoom in Seznam maps must be in range 1-16!", 247},
      {"google zooms 17 and 12", {"-a"}, G + "zoom=12\nzoom=17\n",
       "Zoom in Google maps can't be higher than 16!", 247},
      {"-9 comes before the type check", {"-a"}, SEZNAM + "type=..\n" + SEZNAM_RECT + "zoom=17\n",
       "Zoom in Seznam maps must be in range 1-16!", 247},
      // Accepted zooms and the google conversion.
      {"seznam zoom 1 and 16", {"-x"}, SEZNAM + SEZNAM_RECT + "zoom=1\nzoom=16\n", "", 0},
      {"google 16 and 3, no zoom_actual", {"-x"},
       GOOGLE + "begin_x=1\nbegin_y=1\nend_x=3\nend_y=2\nzoom=3\nzoom=16\n", "", 0},
      {"google zoom -2 alone", {"-x"}, G + "zoom=-2\n", "", 0},
      {"google zoom_actual equal to the first zoom", {"-x"},
       G + "zoom=12\nzoom=16\nzoom_actual=16\n", "", 0},
      {"google divided by 16", {"-x"}, G + "zoom=16\nzoom=12\nzoom_actual=12\n",
       "Converting coords for the smallest zoom (divided by 16).\n\n", 0},
      {"google multiplied by 4", {"-x"}, G + "zoom=12\nzoom_actual=14\n",
       "Converting coords for the smallest zoom (multiplied by 4).\n\n", 0},
      {"google factor 2^30", {"-x"}, G + "zoom=16\nzoom_actual=-14\n",
       "Converting coords for the smallest zoom (divided by 1073741824).\n\n", 0},
      // -11, in the order: type names, host pattern, ranges.
      {"type ..", {"-a"}, SEZNAM + "type=..\n" + SEZNAM_RECT + "zoom=16\n", TYPE_BAD + "..", 245},
      {"empty type", {"-a"}, "type=\n" + S, TYPE_BAD, 245},
      {"overlay with a slash", {"-a"}, S + "overlay=a/b\n", TYPE_BAD + "a/b", 245},
      {"type with a tab", {"-a"}, S + "type=\"a\tb\"\n", TYPE_BAD + "a\tb", 245},
      {"type before host", {"-a"}, "seznam_host=a b\n" + S + "type=.\n", TYPE_BAD + ".", 245},
      {"seznam host with a blank", {"-a"}, "seznam_host=evil host\n" + S,
       "Tile host setting seznam_host is not a host name: evil host", 245},
      {"empty google host", {"-a"}, "google_host=\n" + G + "zoom=5\n",
       "Tile host setting google_host is not a host name: ", 245},
      {"host before ranges", {"-a"},
       "seznam_host=a b\nbegin_x=0\nbegin_y=0\nend_x=10000\nend_y=8000\n" + S,
       "Tile host setting seznam_host is not a host name: a b", 245},
      {"conversion line, then the refused type", {"-a"},
       G + "overlay=a/b\nzoom=12\nzoom_actual=14\n",
       "Converting coords for the smallest zoom (multiplied by 4).\n\n" + TYPE_BAD + "a/b", 245},
      {"host of the other API is not read", {"-x"}, "google_host=a/b\n" + S, "", 0},
      {"fetchers 4", {"-x"}, "fetchers=4\n" + S, "", 0},
      {"fetchers 8 for google", {"-x"}, "fetchers=8\n" + G + "zoom=5\n", "", 0},
      {"fetchers 0", {"-a"}, "fetchers=0\n" + S, "Fetcher count must be 1 to 8: 0", 245},
      {"fetchers 9", {"-a"}, "fetchers=9\n" + S, "Fetcher count must be 1 to 8: 9", 245},
      {"fetchers with a leading zero", {"-a"}, "fetchers=02\n" + S,
       "Fetcher count must be 1 to 8: 02", 245},
      {"empty fetchers", {"-a"}, "fetchers=\n" + S, "Fetcher count must be 1 to 8: ", 245},
      {"host before fetchers", {"-a"}, "seznam_host=a b\nfetchers=0\n" + S,
       "Tile host setting seznam_host is not a host name: a b", 245},
      {"fetchers before ranges", {"-a"},
       "fetchers=0\nbegin_x=0\nbegin_y=0\nend_x=10000\nend_y=8000\n" + S,
       "Fetcher count must be 1 to 8: 0", 245},
      // The fetch policy, read after the fetcher count and before the ranges.
      {"every policy key", {"-x"},
       "user_agent=tessera (maps@example.org)\nrequests_per_second=2.5\ntries=3\n"
       "retry_on=429,503\nmax_tiles=0\nmax_bytes=10m\nstop_after_refusals=5\n" + S, "", 0},
      {"user_agent with a tab", {"-a"}, "user_agent=\"a\tb\"\n" + S,
       "Setting user_agent must be text, not empty, without control characters: a\\x09b", 245},
      {"empty user_agent", {"-a"}, "user_agent=\n" + S,
       "Setting user_agent must be text, not empty, without control characters: ", 245},
      {"requests_per_second 0", {"-a"}, "requests_per_second=0\n" + S,
       "Setting requests_per_second must be a positive decimal number: 0", 245},
      {"requests_per_second with a comma", {"-a"}, "requests_per_second=1,5\n" + S,
       "Setting requests_per_second must be a positive decimal number: 1,5", 245},
      {"tries 0", {"-a"}, "tries=0\n" + S,
       "Setting tries must be a whole number from 1 to 100: 0", 245},
      {"retry_on with a blank", {"-a"}, "retry_on=429, 503\n" + S,
       "Setting retry_on must be HTTP status codes from 400 to 599 separated by commas: 429, "
       "503", 245},
      {"max_tiles negative", {"-a"}, "max_tiles=-1\n" + S,
       "Setting max_tiles must be a whole number: -1", 245},
      {"max_bytes 0", {"-a"}, "max_bytes=0\n" + S,
       "Setting max_bytes must be a positive number of bytes, with k, m or g for units of "
       "1024: 0", 245},
      {"stop_after_refusals 0", {"-a"}, "stop_after_refusals=0\n" + S,
       "Setting stop_after_refusals must be a whole number from 1 to 1000000: 0", 245},
      {"fetchers before the policy", {"-a"}, "fetchers=0\ntries=0\n" + S,
       "Fetcher count must be 1 to 8: 0", 245},
      {"policy before ranges", {"-a"},
       "tries=0\nbegin_x=0\nbegin_y=0\nend_x=10000\nend_y=8000\n" + S,
       "Setting tries must be a whole number from 1 to 100: 0", 245},
      {"seznam x extent of 2^31", {"-a"}, "begin_x=80000000\nend_x=0\n" + S, RANGE, 245},
      {"seznam 2^31 tiles", {"-a"}, "begin_x=0\nbegin_y=0\nend_x=10000\nend_y=8000\n" + S,
       RANGE, 245},
      {"seznam same rectangle at zoom 15", {"-x"},
       SEZNAM + "begin_x=0\nbegin_y=0\nend_x=10000\nend_y=8000\nzoom=15\n", "", 0},
      {"google conversion factor 2^31: not printed", {"-a"}, G + "zoom=16\nzoom_actual=-15\n",
       RANGE, 245},
      {"google converted corner out of range", {"-a"},
       GOOGLE + "begin_x=0\nbegin_y=0\nend_x=32768\nend_y=1\nzoom=0\nzoom_actual=16\n", RANGE,
       245},
      {"google restore factor 2^31", {"-a"}, G + "zoom=16\nzoom=-15\n", RANGE, 245},
      {"google too many tiles at the last zoom", {"-a"}, G + "zoom=16\nzoom=3\n", RANGE, 245},
      {"google rectangle at the last zoom out of range", {"-a"},
       GOOGLE + "begin_x=0\nbegin_y=0\nend_x=1073741824\nend_y=1\nzoom=1\nzoom=0\n", RANGE,
       245},
      // The area in degrees: refused with -11 before the zooms are read.
      {"bbox in a seznam job", {"-a"}, SEZNAM + "bbox=" + PRAGUE + "\nzoom=16\n",
       "Key bbox works with api=google only; a seznam job gives its area with begin_x, begin_y, "
       "end_x and end_y", 245},
      {"bbox and begin_x", {"-a"}, B + "begin_x=1\n", BOTH + "begin_x", 245},
      {"bbox and the four corners", {"-a"}, B + GOOGLE_RECT, BOTH + "begin_x", 245},
      {"bbox and an empty end_y", {"-a"}, B + "end_y=\n", BOTH + "end_y", 245},
      {"bbox of three numbers", {"-a"}, BOX + "14.22,49.94,14.71\nzoom=5\n",
       NOT_FOUR + "14.22,49.94,14.71", 245},
      {"bbox of five numbers", {"-a"}, BOX + PRAGUE + ",1\nzoom=5\n", NOT_FOUR + PRAGUE + ",1",
       245},
      {"bbox with decimal commas", {"-a"}, BOX + "14,22;49,94;14,71;50,18\nzoom=5\n",
       NOT_FOUR + "14,22;49,94;14,71;50,18", 245},
      {"bbox with blanks after the commas", {"-a"}, BOX + "14.22, 49.94, 14.71, 50.18\nzoom=5\n",
       NOT_FOUR + "14.22, 49.94, 14.71, 50.18", 245},
      {"bbox with an exponent", {"-a"}, BOX + "1.4e1,49.94,14.71,50.18\nzoom=5\n",
       NOT_FOUR + "1.4e1,49.94,14.71,50.18", 245},
      {"bbox with a plus sign", {"-a"}, BOX + "+14.22,49.94,14.71,50.18\nzoom=5\n",
       NOT_FOUR + "+14.22,49.94,14.71,50.18", 245},
      {"bbox empty", {"-a"}, BOX + "\nzoom=5\n", NOT_FOUR, 245},
      {"bbox west beyond 180", {"-a"}, BOX + "-180.5,0,10,10\nzoom=5\n",
       "Area bbox has a longitude beyond 180 degrees: -180.5,0,10,10", 245},
      {"bbox east beyond 180", {"-a"}, BOX + "170,0,180.01,10\nzoom=5\n",
       "Area bbox has a longitude beyond 180 degrees: 170,0,180.01,10", 245},
      {"bbox north beyond 90", {"-a"}, BOX + "0,80,10,90.5\nzoom=5\n",
       "Area bbox has a latitude beyond 90 degrees: 0,80,10,90.5", 245},
      {"bbox across 180 degrees", {"-a"}, BOX + "170,0,-170,10\nzoom=5\n",
       "Area bbox has its west edge not west of its east edge (a box across 180 degrees needs "
       "two jobs, one each side): 170,0,-170,10", 245},
      {"bbox west equal to east", {"-a"}, BOX + "10,0,10.0,10\nzoom=5\n",
       "Area bbox has its west edge not west of its east edge (a box across 180 degrees needs "
       "two jobs, one each side): 10,0,10.0,10", 245},
      {"bbox south above north", {"-a"}, BOX + "0,10,10,5\nzoom=5\n",
       "Area bbox has its south edge not south of its north edge: 0,10,10,5", 245},
      {"bbox refused before the zooms are read", {"-a"}, BOX + "0,10,10,5\n",
       "Area bbox has its south edge not south of its north edge: 0,10,10,5", 245},
      {"bbox too fine for int32: zoom -14 is level 31", {"-a"}, B + "zoom=-14\n", RANGE, 245},
      {"bbox of too many tiles", {"-a"}, BOX + "-180,-90,180,90\nzoom=1\n", RANGE, 245},
      // Accepted boxes; zoom_actual is not read with bbox.
      {"bbox with zooms 10, 7 and 5", {"-x"}, B, "", 0},
      {"bbox ignores zoom_actual", {"-x"}, B + "zoom_actual=1\n", "", 0},
      {"bbox of the whole world", {"-x"}, BOX + "-180,-90,180,90\nzoom=16\nzoom=2\n", "", 0},
      {"bbox at zoom -13, level 30", {"-x"}, BOX + "14.22,49.94,14.2201,49.9401\nzoom=-13\n", "",
       0},
      {"a bbox zoom still needs its zoom lines", {"-a"}, BOX + PRAGUE + "\n",
       "Parameter(s) 'zoom' missing!", 248},
  };
  // clang-format on
  for (const Case& c : CASES) {
    ScratchDir dir;
    if (c.conf) writeFileBytes(dir / "map.conf", *c.conf);
    RunResult result = runTessera(c.args, dir.path());
    EXPECT_EQ(BANNER + c.out, result.out) << c.label;
    EXPECT_EQ(c.status, result.exitCode) << c.label;
    // None of these runs changes a value: map.conf keeps its bytes, no backup.
    if (c.conf) {
      EXPECT_EQ(*c.conf, readFileBytes(dir / "map.conf")) << c.label;
    }
    EXPECT_FALSE(fileExists(dir / "map.conf~")) << c.label;
    // The whole directory is compared, so a refused job that had already made a type directory, a
    // list or a log would fail here.
    std::vector<std::string> expectedFiles;
    if (c.conf) expectedFiles.push_back("map.conf");
    EXPECT_EQ(expectedFiles, listDirectory(dir.path())) << c.label;
  }
}

// Runs that reach the phases: the job's grid is empty (the rectangle is narrower
// than one zoom-1 tile), so no tile is fetched and the packages hold none.
const std::string EMPTY_JOB = SEZNAM + SEZNAM_RECT + "zoom=1\n";
// Differs from EMPTY_JOB in the value of packed alone, with the same lines in the same order. The
// save is checked byte for byte, so a change to EMPTY_JOB has to be made here too.
const std::string EMPTY_JOB_PACKED =
    "api=seznam\npacked=1\ntype=base-m\n" + SEZNAM_RECT + "zoom=1\n";
const std::string EMPTY_JOB_UNPACKED = EMPTY_JOB;

// Has no line end after the last sentence. With --all an empty line separates it from the packing
// text, so those rows join the two with two line ends.
const std::string DOWNLOADED =
    "Downloading map tiles.\n"
    "\n"
    "Creating file base-m/list.lst with list of map tiles for download.\n"
    "    0 tiles for download in zoom 1.\n"
    "Downloading 0 map tiles of type base-m. This operation could last\n"
    "up to several hours depending on count of files and speed of internet\n"
    "connection. If you exit the utility, you can continue the downloading\n"
    "by running this utlity again.\n"
    "Download log is stored in file log.txt in directory with map tiles.\n"
    "\n"
    "Download complete.";
// Stops at the last text that a written and a failed package have in common; PACKED and
// BLOCKED_PACK each add their own ending.
const std::string PACK_HEAD =
    "Packing the map (format version 2). Limit of file size is 2097151 kB.\n"
    "\n"
    "Packing map tiles of type base-m, zoom 1.\n"
    "Detecting number of map tiles for packing.\n"
    "    In file 1.map will be written 0 map tiles of size 0 kB.\n"
    "Writing into file base-m/1.map. ";
// Has no line end either, so when the save then fails, its message follows on the same line.
const std::string PACKED = PACK_HEAD +
                           "Written 0 kB of data.\n"
                           "\n"
                           "Packing finished. In map.conf file has been automatically changed\n"
                           "changed parameter 'packed' to positive value.";

// One run that reaches a phase. It can put directories and files in place first, and it says what
// map.conf must hold afterwards, because these runs may save it.
struct PhaseCase {
  const char* label;
  std::vector<std::string> args;
  std::string conf;
  // Either needed, such as base-m for -p on its own, which does not make it, or an obstacle, such
  // as a directory where a file has to be written.
  std::vector<std::string> directories;  // made before the run
  std::vector<std::string> files;        // written before the run, where directories must go
  std::string out;                       // after the banner
  int status;
  // When set, map.conf~ must hold the old bytes, even if the new text is the same, as in the row
  // where packed is 1 before and after.
  std::optional<std::string> saved;  // map.conf after the run; NO_CONF: unchanged
};

// The status tells which step failed: 244 the download, 243 the packing, 242 the save, and with
// several the later step wins. A download phase sets packed to 0 and is saved even when it failed;
// a packing that succeeds sets 1. So -a with a blocked package still saves the 0 of its download,
// while -p alone with a blocked package saves nothing.
TEST(RunFlow, PhasesAndTheFinalSave) {
  const std::string SAVE_FAILED = "Could not save map.conf: Is a directory\n";
  // A file base-m stands where the type directory must go.
  const std::string BLOCKED_DOWNLOAD =
      "Downloading map tiles.\n\nCould not create directory base-m: Not a directory\n" +
      DOWNLOADED.substr(std::string("Downloading map tiles.\n\n").size());
  // A directory stands at the list's name: no list and no fetcher.
  const std::string CREATING =
      "Creating file base-m/list.lst with list of map tiles for download.\n";
  // Puts the error line right after the CREATING line in a copy of DOWNLOADED. CREATING has to
  // match DOWNLOADED letter for letter: if it were not found, npos plus its length would wrap
  // round to a position inside the text, and the line would land in the wrong place.
  const std::string UNLISTED_DOWNLOAD =
      std::string(DOWNLOADED)
          .insert(DOWNLOADED.find(CREATING) + CREATING.size(),
                  "Could not write file base-m/list.lst: Is a directory\n");
  // The system error is Not a directory because base-m is a file here; in the row where base-m is
  // absent it is No such file or directory.
  const std::string BLOCKED_PACK =
      PACK_HEAD + "Could not write package base-m/1.map: Not a directory\n";
  // clang-format off
  const std::vector<PhaseCase> CASES = {
      {"-d: ends without a line end", {"-d"}, EMPTY_JOB_PACKED, {}, {},
       DOWNLOADED, 0, EMPTY_JOB_UNPACKED},
      {"-d then -p: only the download", {"-d", "-p"}, EMPTY_JOB_PACKED, {}, {},
       DOWNLOADED, 0, EMPTY_JOB_UNPACKED},
      {"-p", {"-p"}, EMPTY_JOB, {"base-m"}, {}, PACKED, 0, EMPTY_JOB_PACKED},
      {"--all: an empty line between the phases", {"--all"}, EMPTY_JOB, {}, {},
       DOWNLOADED + "\n\n" + PACKED, 0, EMPTY_JOB_PACKED},
      {"-p, package not writable: no save", {"-p"}, EMPTY_JOB, {}, {},
       PACK_HEAD + "Could not write package base-m/1.map: No such file or directory\n", 243,
       NO_CONF},
      // The save writes map.conf.new first; a directory of that name stops it.
      {"-p, map.conf not saved", {"-p"}, EMPTY_JOB, {"base-m", "map.conf.new"}, {},
       PACKED + SAVE_FAILED, 242, NO_CONF},
      {"-a, map.conf not saved", {"-a"}, EMPTY_JOB, {"map.conf.new"}, {},
       DOWNLOADED + "\n\n" + PACKED + SAVE_FAILED, 242, NO_CONF},
      // Several failures in one run: the last in the run's order gives the code.
      {"-d, download failed: saved all the same", {"-d"}, EMPTY_JOB_PACKED, {}, {"base-m"},
       BLOCKED_DOWNLOAD, 244, EMPTY_JOB_UNPACKED},
      {"-a, download failed, packing done: the download's code stands", {"-a"},
       EMPTY_JOB_PACKED, {"base-m/list.lst"}, {}, UNLISTED_DOWNLOAD + "\n\n" + PACKED, 244,
       EMPTY_JOB_PACKED},
      {"-a, the pack failure wins over the download's", {"-a"}, EMPTY_JOB_PACKED, {}, {"base-m"},
       BLOCKED_DOWNLOAD + "\n\n" + BLOCKED_PACK, 243, EMPTY_JOB_UNPACKED},
      {"-a, the save failure wins over both", {"-a"}, EMPTY_JOB_PACKED, {"map.conf.new"},
       {"base-m"}, BLOCKED_DOWNLOAD + "\n\n" + BLOCKED_PACK + SAVE_FAILED, 242, NO_CONF},
  };
  // clang-format on
  for (const PhaseCase& c : CASES) {
    ScratchDir dir;
    writeFileBytes(dir / "map.conf", c.conf);
    // Parents are made too: base-m/list.lst also yields base-m, so the type directory exists and
    // only the list is blocked.
    for (const std::string& name : c.directories) makeDirectories(dir / name);
    for (const std::string& name : c.files) writeFileBytes(dir / name, "x");
    RunOptions options;
    options.path = "/usr/bin:/bin";
    RunResult result = runTessera(c.args, dir.path(), options);
    EXPECT_EQ(BANNER + c.out, result.out) << c.label;
    EXPECT_EQ(c.status, result.exitCode) << c.label;
    EXPECT_EQ(c.saved ? *c.saved : c.conf, readFileBytes(dir / "map.conf")) << c.label;
    // A save leaves the previous version as the backup; a failed one leaves none.
    if (c.saved) {
      EXPECT_EQ(c.conf, readFileBytes(dir / "map.conf~")) << c.label;
    } else {
      EXPECT_FALSE(fileExists(dir / "map.conf~")) << c.label;
    }
  }
}

// The settings reach the phases: the google rectangle as converted (-5 / 4
// truncates to -1), the host setting, and seznam rows that do not fill the y
// extent, whose downloaded tiles are the ones the package looks for.
TEST(RunFlow, SettingsReachBothPhases) {
  TileServer server;
  const std::string HOST = server.host();
  {
    ScratchDir dir;
    // The factor is 2^(14 - 12) = 4. x goes from -5 and 3 to -1 and 0, y from 8 and 12 to 2 and 3,
    // which leaves the one tile (-1, 2) at zoom 14. Zoom 13 doubles the corners to -2..0 by 4..6,
    // four tiles. Rounding down would make the first corner -2 and give two tiles at zoom 14.
    writeFileBytes(dir / "map.conf", "api=google\npacked=1\ngoogle_host=" + HOST +
                                         "\ntype=m\nbegin_x=-5\nbegin_y=8\nend_x=3\nend_y=12\n"
                                         "zoom=13\nzoom=14\nzoom_actual=12\n");
    RunResult result = runTessera({"-d"}, dir.path());
    EXPECT_EQ(BANNER +
                  "Converting coords for the smallest zoom (divided by 4).\n"
                  "\n"
                  "Downloading map tiles.\n"
                  "\n"
                  "Creating file m/list.lst with list of map tiles for download.\n"
                  "    1 tiles for download in zoom 14.\n"
                  "    4 tiles for download in zoom 13.\n"
                  "Downloading 5 map tiles of type m. This operation could last\n"
                  "up to several hours depending on count of files and speed of internet\n"
                  "connection. If you exit the utility, you can continue the downloading\n"
                  "by running this utlity again.\n"
                  "Download log is stored in file log.txt in directory with map tiles.\n"
                  "\n"
                  "Download complete.",
              result.out);
    EXPECT_EQ(0, result.exitCode);
    const std::string URL = "http://" + HOST + "/mt/v=m";
    // The higher zoom comes first although map.conf names 13 before 14. Within a zoom the list
    // goes row by row, x moving fastest.
    EXPECT_EQ(URL + "&x=-1&y=2&zoom=14\n" + URL + "&x=-2&y=4&zoom=13\n" + URL +
                  "&x=-1&y=4&zoom=13\n" + URL + "&x=-2&y=5&zoom=13\n" + URL + "&x=-1&y=5&zoom=13\n",
              readFileBytes(dir / "m/list.lst"));
  }
  {
    ScratchDir dir;
    // y extent 0xe at span 4: three rows, the remainder next to begin_y.
    writeFileBytes(dir / "map.conf", "api=seznam\npacked=0\nseznam_host=" + HOST +
                                         "\ntype=base-m\nbegin_x=800\nbegin_y=100\nend_x=804\n"
                                         "end_y=10e\nzoom=14\n");
    RunResult result = runTessera({"-a"}, dir.path());
    EXPECT_EQ(0, result.exitCode);
    const std::string URL = "http://" + HOST + "/base-m/14_800000_";
    // Rows hang from the top: 0x10e less 4, 8 and 12 gives 10a, 106 and 102, and the strip from
    // 0x100 to 0x102 belongs to no tile. Counted up from begin_y the names would be 100, 104 and
    // 108, and the packer would find none of them. The list runs from the lowest y up.
    EXPECT_EQ(URL + "102000\n" + URL + "106000\n" + URL + "10a000\n",
              readFileBytes(dir / "base-m/list.lst"));
    // Every tile the package looks for was downloaded: no "not found" line.
    EXPECT_NE(std::string::npos,
              result.out.find("    In file 14.map will be written 3 map tiles of size "))
        << result.out;
    EXPECT_EQ(std::string::npos, result.out.find("not found")) << result.out;
    std::string package = readFileBytes(dir / "base-m/14.map");
    // The package holds its tiles in the opposite order to the list, since its row 0 is the top
    // one, 10a.
    std::string tiles = server.expectedBytes("/base-m/14_800000_10a000") +
                        server.expectedBytes("/base-m/14_800000_106000") +
                        server.expectedBytes("/base-m/14_800000_102000");
    // The tiles start at byte 32 and nothing lies after them. A mismatch has to end the test here,
    // because substr would throw on a package shorter than 32 bytes.
    ASSERT_EQ(32 + tiles.size(), package.size());
    EXPECT_EQ(tiles, package.substr(32));
  }
}

}  // namespace
