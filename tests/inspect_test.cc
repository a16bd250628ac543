// The built tessera-inspect on packages spelled out byte by byte: its
// standard output, standard error and exit status, compared whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "util/child_process.h"
#include "util/test_util.h"

namespace {

// A 2 x 2 grid: a 12-byte PNG start, a missing tile, 4 bytes, 2 bytes.
const std::string GRID = std::string("MAP\x02", 4) + be32(4) + be32(0) + be32(4) + be32(36) +
                         be32(48) + be32(48) + be32(52) + be32(54) +
                         std::string("\x89PNG\r\n\x1a\n\0\0\0\0", 12) + "abcd" + "ef";
// The 5 cells of zoom 7 split after the third.
const std::string FIRST = std::string("MAP\x02", 4) + be32(5) + be32(0) + be32(3) + be32(32) +
                          be32(34) + be32(34) + be32(37) + "xyzzy";
// Header of 16 bytes, then three entries for two tiles, so the data starts at 16 + 3 * 4 = 28.
// Entries 28, 29 and 33 cut it into "q" and "rstu", 33 bytes in all. Its first tile 3 equals the
// end tile of FIRST, which is what lets the two form a chain over 5 tiles.
const std::string SECOND = std::string("MAP\x02", 4) + be32(5) + be32(3) + be32(5) + be32(28) +
                           be32(29) + be32(33) + "qrstu";

// Standard error ends with this line in the cases where the arguments themselves are refused with
// exit code 2; faults in a package or a file come without it.
const char* const USAGE_HINT = "Run tessera-inspect --help for the usage text.\n";

// One run of the inspector. Paths in args, out and err are relative to the scratch folder that the
// loop fills.
struct Case {
  const char* label;
  std::vector<std::string> args;
  const char* out;
  // A std::string, unlike out, because the usage cases build it by joining a message to USAGE_HINT
  // at run time.
  std::string err;
  int exitCode;
};

TEST(InspectTest, ReportsAndFaultsWithTheirExitCodes) {
  const Case CASES[] = {
      {"one valid package",
       {"t/4.map"},
       "t/4.map: magic MAP, version 2, totalTiles 4, firstTile 0, endTile 4; 4 tiles, 1 empty; "
       "18 bytes of tile data, 54 in all\n",
       "",
       0},
      {"several packages",
       {"t/7.map", "t/7-1.map"},
       "t/7.map: magic MAP, version 2, totalTiles 5, firstTile 0, endTile 3; 3 tiles, 1 empty; "
       "5 bytes of tile data, 37 in all\n"
       "t/7-1.map: magic MAP, version 2, totalTiles 5, firstTile 3, endTile 5; 2 tiles, 0 empty; "
       "5 bytes of tile data, 33 in all\n",
       "",
       0},
      {"the first failure gives the code, later files are still checked",
       {"short.map", "t/4.map", "bad.map", "absent.map"},
       "t/4.map: magic MAP, version 2, totalTiles 4, firstTile 0, endTile 4; 4 tiles, 1 empty; "
       "18 bytes of tile data, 54 in all\n",
       "tessera-inspect: short.map: offset 5: the file has 5 bytes, fewer than the 20 of the "
       "smallest package\n"
       "tessera-inspect: bad.map: offset 28: entry 3 is 40, smaller than entry 2 (48)\n"
       "tessera-inspect: absent.map: cannot open: No such file or directory\n",
       4},
      {"invalid package",
       {"bad.map"},
       "",
       "tessera-inspect: bad.map: offset 28: entry 3 is 40, smaller than entry 2 (48)\n",
       1},
      {"missing file",
       {"absent.map"},
       "",
       "tessera-inspect: absent.map: cannot open: No such file or directory\n",
       3},
      {"complete chain",
       {"--chain", "t", "7"},
       "t/7.map: magic MAP, version 2, totalTiles 5, firstTile 0, endTile 3; 3 tiles, 1 empty; "
       "5 bytes of tile data, 37 in all\n"
       "t/7-1.map: magic MAP, version 2, totalTiles 5, firstTile 3, endTile 5; 2 tiles, 0 empty; "
       "5 bytes of tile data, 33 in all\n"
       "t zoom 7: 2 packages cover all 5 tiles\n",
       "",
       0},
      {"chain of one package with a stray continuation",
       {"--chain", "t", "4"},
       "t/4.map: magic MAP, version 2, totalTiles 4, firstTile 0, endTile 4; 4 tiles, 1 empty; "
       "18 bytes of tile data, 54 in all\n"
       "t zoom 4: 1 package covers all 4 tiles\n"
       "note: t/4-1.map follows the complete chain and does not belong to it (left by an earlier "
       "run)\n",
       "",
       0},
      {"broken chain",
       {"--chain", "u", "7"},
       "u/7.map: magic MAP, version 2, totalTiles 5, firstTile 0, endTile 3; 3 tiles, 1 empty; "
       "5 bytes of tile data, 37 in all\n",
       "tessera-inspect: u/7.map: offset 12: the chain ends at endTile 3 of totalTiles 5: "
       "u/7-1.map is missing\n",
       5},
      {"chain without its first package",
       {"--chain", "t", "9"},
       "",
       "tessera-inspect: t/9.map: cannot open: No such file or directory\n",
       3},
      {"extraction",
       {"--extract", "out", "t/4.map"},
       "t/4.map: magic MAP, version 2, totalTiles 4, firstTile 0, endTile 4; 4 tiles, 1 empty; "
       "18 bytes of tile data, 54 in all\n"
       "3 tile files written into out, 1 empty tile skipped\n",
       "",
       0},
      {"extraction into a file",
       {"--extract", "short.map", "t/4.map"},
       "",
       "tessera-inspect: short.map: exists and is not a directory\n",
       6},
      {"extraction of a short file",
       {"--extract", "out2", "short.map"},
       "",
       "tessera-inspect: short.map: offset 5: the file has 5 bytes, fewer than the 20 of the "
       "smallest package\n",
       4},
      {"no argument", {}, "", std::string("tessera-inspect: no package given\n") + USAGE_HINT, 2},
      {"unknown option",
       {"-x"},
       "",
       std::string("tessera-inspect: unknown option -x\n") + USAGE_HINT,
       2},
      {"chain without a zoom",
       {"--chain", "t"},
       "",
       std::string("tessera-inspect: --chain takes DIR and ZOOM\n") + USAGE_HINT,
       2},
      {"zoom that is no number",
       {"--chain", "t", "7x"},
       "",
       std::string("tessera-inspect: ZOOM is not a whole number: 7x\n") + USAGE_HINT,
       2},
      {"zoom beyond 32 bits",
       {"--chain", "t", "2147483648"},
       "",
       std::string("tessera-inspect: ZOOM is not a whole number: 2147483648\n") + USAGE_HINT,
       2},
      {"help with an argument",
       {"--help", "t/4.map"},
       "",
       std::string("tessera-inspect: --help takes no arguments\n") + USAGE_HINT,
       2},
  };
  for (const Case& c : CASES) {
    // A new folder for each case, so the files one extraction writes cannot be seen by the next
    // case.
    ScratchDir dir;
    writeFileBytes(dir / "t/4.map", GRID);
    // t/4.map already covers tiles 0 to 4 of 4, so this continuation belongs to no chain of zoom
    // 4. It brings out the note about a left-over package, which does not change exit code 0.
    writeFileBytes(dir / "t/4-1.map", SECOND);
    writeFileBytes(dir / "t/7.map", FIRST);
    writeFileBytes(dir / "t/7-1.map", SECOND);
    // Zoom 7 in u has no continuation: its chain stops at tile 3 of 5, which is the broken chain
    // with exit code 5.
    writeFileBytes(dir / "u/7.map", FIRST);
    // 5 bytes, below the smallest package of 20: a 16-byte header and one 4-byte table entry. The
    // escape ends at the exclamation mark, which is no hex digit.
    writeFileBytes(dir / "short.map", "MAP\x02!");
    // Entry 3 lies at 16 + 4 * 3 = 28. Its value 52 becomes 40, less than the 48 of entry 2, while
    // the file keeps its 54 bytes, so the order of the entries is the only thing wrong.
    writeFileBytes(dir / "bad.map", GRID.substr(0, 28) + be32(40) + GRID.substr(32));
    std::vector<std::string> argv = {inspectPath()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    RunOptions options;
    // Running inside the scratch folder keeps its changing path out of the messages, so the
    // expected text can be fixed.
    options.cwd = dir.path();
    RunResult result = runProgram(argv, options);
    EXPECT_EQ(c.out, result.out) << c.label;
    EXPECT_EQ(c.err, result.err) << c.label;
    EXPECT_EQ(c.exitCode, result.exitCode) << c.label;
    // Converted to std::string so that the text is compared and not the addresses of two literals.
    if (std::string(c.label) == "extraction") {
      // Files are named by tile index, so the empty tile 1 leaves a gap in the numbers. Only tile
      // 0 starts with an image signature; the other two get the extension bin.
      EXPECT_EQ((std::vector<std::string>{"0.png", "2.bin", "3.bin"}), listDirectory(dir / "out"));
      EXPECT_EQ("abcd", readFileBytes(dir / "out/2.bin"));
    }
  }
}

// A write that fails midway must not leave a cut-off tile behind that looks like a real one. The
// report line of the package is not printed either.
TEST(InspectTest, ExtractionPastTheFileSizeLimitRemovesThePartWritten) {
  ScratchDir dir;
  writeFileBytes(dir / "t/4.map", GRID);
  RunOptions options;
  options.cwd = dir.path();
  // Tile 0 has 12 bytes and cannot be written whole under a limit of 4. Tile 2, with exactly 4
  // bytes, would fit, so the empty folder below also shows that the extraction stops at the first
  // failure.
  options.fileSizeLimit = 4;
  RunResult result = runProgram({inspectPath(), "--extract", "out", "t/4.map"}, options);
  EXPECT_EQ("", result.out);
  EXPECT_EQ("tessera-inspect: out/0.png: File too large\n", result.err);
  EXPECT_EQ(6, result.exitCode);
  EXPECT_EQ(std::vector<std::string>{}, listDirectory(dir / "out"));
}

// Extracted into its own folder, a package named like its first tile is not
// written over: the extraction stops there and the package stays whole.
TEST(InspectTest, ExtractionNeverWritesOverThePackage) {
  ScratchDir dir;
  // Tile 0 of GRID begins with the PNG signature, so its output name in t is 0.png, the very path
  // of the package.
  writeFileBytes(dir / "t/0.png", GRID);
  RunOptions options;
  options.cwd = dir.path();
  RunResult result = runProgram({inspectPath(), "--extract", "t", "t/0.png"}, options);
  EXPECT_EQ("", result.out);
  EXPECT_EQ("tessera-inspect: t/0.png: is the package being extracted\n", result.err);
  EXPECT_EQ(6, result.exitCode);
  EXPECT_EQ(GRID, readFileBytes(dir / "t/0.png"));
  // Tiles 2 and 3 would have had free names, yet they are not written after the refusal.
  EXPECT_EQ(std::vector<std::string>{"0.png"}, listDirectory(dir / "t"));
}

// A package rewritten while it is extracted: the table's second chunk, read
// after the first tile is written, no longer agrees with what was checked.
TEST(InspectTest, ExtractionRefusesAPackageRewrittenUnderIt) {
  const int n = 65537;  // one more tile than a chunk of the table
  // The table has n + 1 entries, because each tile ends where the next begins: 16 + 4 * 65538 =
  // 262168.
  const int dataStart = 16 + 4 * (n + 1);
  const int firstTile = 200000;  // more than a pipe holds, so its writer waits
  std::string package = std::string("MAP\x02", 4) + be32(n) + be32(0) + be32(n) + be32(dataStart);
  // Entries 1 to n - 1 are equal, which makes tiles 1 to 65535 empty. Only tile 0 and the one-byte
  // last tile hold data, so nothing but tile 0 is written before the second chunk is read.
  for (int e = 1; e < n; ++e) package += be32(dataStart + firstTile);
  package += be32(dataStart + firstTile + 1) + std::string(firstTile, 'a') + "b";
  ScratchDir dir;
  writeFileBytes(dir / "p.map", package);
  ASSERT_EQ(0, mkdir((dir / "out").c_str(), 0755));
  // The FIFO stands where tile 0 will be written; a run of the letter a matches no image
  // signature, hence the name 0.bin. It lets the test hold the inspector in the middle of that
  // tile.
  ASSERT_EQ(0, mkfifo((dir / "out/0.bin").c_str(), 0644));

  // The reader is there first, so the inspector's writer never waits to open;
  // bytes in the FIFO then show that the first chunk of the table was read.
  int fifo = open((dir / "out/0.bin").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fifo, 0);
  RunOptions options;
  options.cwd = dir.path();
  // Started without waiting for its end, since the test has to act while it runs.
  ChildProcess inspect({inspectPath(), "--extract", "out", "p.map"}, options);
  pollfd readable = {fifo, POLLIN, 0};
  // Waits up to 60 seconds for the first bytes of tile 0; a result of 0 would mean that none came.
  ASSERT_EQ(1, poll(&readable, 1, 60000));
  // Back to blocking reads. Otherwise a read that finds the FIFO empty for a moment would return
  // -1 and end the draining loop below too early.
  ASSERT_EQ(0, fcntl(fifo, F_SETFL, 0));
  // Opened without O_TRUNC, so the same file is changed in place and the inspector, which has it
  // open, sees the new bytes.
  int map = open((dir / "p.map").c_str(), O_WRONLY);
  ASSERT_GE(map, 0);
  const std::string last = be32(dataStart);  // now below the entry before it
  // Overwrites entry 65537 at 16 + 4 * 65537 = 262164 with 262168, while entry 65536 stays at
  // 462168. This has to come before the draining: until then the full FIFO keeps the inspector
  // from going on to the second chunk.
  ASSERT_EQ(4, pwrite(map, last.data(), 4, 16 + 4 * n));
  close(map);
  std::string drained;
  char buffer[65536];
  // Frees the inspector to finish tile 0. The loop ends when read returns 0, once the writing end
  // is closed.
  for (ssize_t got; (got = read(fifo, buffer, sizeof buffer)) > 0;) drained.append(buffer, got);
  close(fifo);

  // Waiting before the FIFO is drained would hang, with the inspector blocked on its write and the
  // test on the inspector.
  RunResult result = inspect.wait();
  // Tile 0 arrived whole, so the change was noticed after it and not by the first check of the
  // package.
  EXPECT_EQ(std::string(firstTile, 'a'), drained);
  EXPECT_EQ("", result.out);
  EXPECT_EQ("tessera-inspect: p.map: offset 262164: entry 65537 changed while the package was "
            "extracted\n",
            result.err);
  // The code of an invalid package, not the 6 of an output that could not be written.
  EXPECT_EQ(1, result.exitCode);
}

// The box of the guide's example: each zoom's corners and tiles, and what the
// coarsest zoom's corners, doubled at every finer zoom, would take instead.
TEST(InspectTest, BoxShowsEachZoomsCornersAndTheScaledCost) {
  // The zooms are given as 5, 7, 10 and reported from the coarsest, 10, down to 5.
  RunResult result =
      runProgram({inspectPath(), "--bbox", "14.22,49.94,14.71,50.18", "5", "7", "10"});
  // End corners are exclusive: begin_x=69 and end_x=70 are one column. Each step to a finer zoom
  // doubles the scaled corners, so one tile at zoom 10 becomes 8 x 8 at zoom 7 and 32 x 32 at zoom
  // 5. The totals are 1 + 4 + 42 = 47 and 1 + 64 + 1024 = 1089.
  EXPECT_EQ(
      "bbox=14.22,49.94,14.71,50.18 (west, south, east, north in degrees), google zooms 10 7 5\n"
      "zoom 10 (level 7): 1 tile (1 x 1); the corners of zoom 10 scaled: 1 tile (1 x 1)\n"
      "    begin_x=69\n"
      "    begin_y=43\n"
      "    end_x=70\n"
      "    end_y=44\n"
      "zoom 7 (level 10): 4 tiles (2 x 2); the corners of zoom 10 scaled: 64 tiles (8 x 8)\n"
      "    begin_x=552\n"
      "    begin_y=346\n"
      "    end_x=554\n"
      "    end_y=348\n"
      "zoom 5 (level 12): 42 tiles (7 x 6); the corners of zoom 10 scaled: 1,024 tiles (32 x 32)\n"
      "    begin_x=2209\n"
      "    begin_y=1385\n"
      "    end_x=2216\n"
      "    end_y=1391\n"
      "In all: 47 tiles with bbox; 1,089 tiles with the corners of zoom 10 and no zoom_actual\n",
      result.out);
  EXPECT_EQ("", result.err);
  EXPECT_EQ(0, result.exitCode);

  // West 170 is greater than east -170, as in a box across the 180 degree line. It counts as a
  // usage error, so nothing is printed on standard output.
  RunResult refused = runProgram({inspectPath(), "--bbox", "170,0,-170,10", "5"});
  EXPECT_EQ("", refused.out);
  EXPECT_EQ(
      "tessera-inspect: Area bbox has its west edge not west of its east edge (a box across 180 "
      "degrees needs two jobs, one each side): 170,0,-170,10\n"
      "Run tessera-inspect --help for the usage text.\n",
      refused.err);
  EXPECT_EQ(2, refused.exitCode);

  // A box tessera refuses only for its size at a zoom is shown, with a note.
  RunResult huge = runProgram({inspectPath(), "--bbox", "-180,-90,180,90", "1"});
  // Level 16 has 65536 tiles a side, and their product 4,294,967,296 is one more than 32 unsigned
  // bits can hold, so the counts must be computed wider. Latitudes of 90 degrees, which have no
  // finite Mercator position, end at the first and last rows.
  EXPECT_EQ(
      "bbox=-180,-90,180,90 (west, south, east, north in degrees), google zooms 1\n"
      "zoom 1 (level 16): 4,294,967,296 tiles (65536 x 65536); the corners of zoom 1 scaled: "
      "4,294,967,296 tiles (65536 x 65536)\n"
      "    begin_x=0\n"
      "    begin_y=0\n"
      "    end_x=65536\n"
      "    end_y=65536\n"
      "In all: 4,294,967,296 tiles with bbox; 4,294,967,296 tiles with the corners of zoom 1 and "
      "no zoom_actual\n"
      "note: tessera refuses this box at these zooms: a zoom takes more than 2,147,483,647 "
      "tiles\n",
      huge.out);
  EXPECT_EQ("", huge.err);
  // The note is part of the report on standard output and does not make the run a failure.
  EXPECT_EQ(0, huge.exitCode);
}

// The text is compared whole, so a change to an option or an exit code in the help has to be made
// here as well.
TEST(InspectTest, HelpPrintsTheUsageText) {
  RunResult result = runProgram({inspectPath(), "--help"});
  EXPECT_EQ(
      "Usage: tessera-inspect FILE.map...\n"
      "       tessera-inspect --chain DIR ZOOM\n"
      "       tessera-inspect --extract OUTDIR FILE.map\n"
      "       tessera-inspect --job [DIR] [--html FILE [--refresh SECONDS] [--image-limit MB]]\n"
      "       tessera-inspect --bbox W,S,E,N ZOOM...\n"
      "       tessera-inspect --export mbtiles|pmtiles OUT [DIR] [--type T] [--dedupe]\n"
      "       tessera-inspect --help\n"
      "\n"
      "Checks map packages written by tessera and shows what they hold.\n"
      "    FILE.map...                verify each package and print its header and contents\n"
      "    --chain DIR ZOOM           verify that DIR/ZOOM.map, DIR/ZOOM-1.map, ...\n"
      "                               cover all tiles of the zoom in order\n"
      "    --extract OUTDIR FILE.map  write every non-empty tile of the package into\n"
      "                               OUTDIR as <global index>.<png|jpg|gif|webp|bin>\n"
      "    --job [DIR]                show what the job in DIR (default .) holds, per type\n"
      "                               and zoom: each tile's state and what packing would do\n"
      "    --html FILE                with --job: also write a coverage page into FILE\n"
      "    --refresh SECONDS          with --html: the page reloads itself this often\n"
      "    --image-limit MB           with --html: at most MB MiB of tile images (16)\n"
      "    --bbox W,S,E,N ZOOM...     the corners and tiles of a box in degrees (west,\n"
      "                               south, east, north) at each google ZOOM\n"
      "    --export FORMAT OUT [DIR]  write the packed tiles of the google job in DIR\n"
      "                               (default .) into the MBTiles or PMTiles file OUT;\n"
      "                               one file a type, OUT-TYPE.ext, when it has several\n"
      "    --type T                   with --export: only the map type T\n"
      "    --dedupe                   with --export mbtiles: each distinct tile stored once\n"
      "    -h   --help                show this text\n"
      "\n"
      "Exit codes: 0 valid, 1 invalid package, 2 usage, 3 missing or unreadable file,\n"
      "4 short file, 5 broken chain, 6 extraction, page or export could not write,\n"
      "7 no valid job in DIR, 8 job not complete, 9 job cannot be exported.\n",
      result.out);
  EXPECT_EQ("", result.err);
  EXPECT_EQ(0, result.exitCode);
  // The short form is checked only for printing the same text.
  EXPECT_EQ(result.out, runProgram({inspectPath(), "-h"}).out);
}

}  // namespace
