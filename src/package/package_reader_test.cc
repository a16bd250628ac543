/*
 * Checks package verification, chain verification and tile extraction against small packages built
 * byte by byte in memory. The constants at the top are valid packages whose offsets were worked
 * out by hand, and withField turns them into damaged copies. A typical test writes its bytes into
 * a ScratchDir, calls the reader on the path and compares the result, or the fault, file, offset
 * and message of the PackageProblem. Expected offsets and messages repeat the numbers in the
 * constants, so changing a constant means recomputing them throughout. Later tests cover reading
 * single tiles from open chains, from package tables and from grid records.
 */
#include "package/package_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "package/package_format.h"
#include "util/test_util.h"

namespace {

// Tiles of a 2 x 2 grid: 100 bytes (a PNG signature first), missing, 50 bytes
// (a JPEG start first), 10 bytes.
const std::string TILE0 = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(92, 'a');
// Prefix and filler are separate strings because a hex escape takes in every hex digit after it,
// so a b typed right behind \xff would become part of the escape. 3 + 47 bytes fill the span from
// entry 136 to entry 186.
const std::string TILE2 = std::string("\xff\xd8\xff", 3) + std::string(47, 'b');
// Starts with no known image signature, so extraction is expected to name it .bin. Its 10 bytes
// end the grid package at 186 + 10 = 196.
const std::string TILE3 = "0123456789";

// The whole grid in one package: header, entries 36 136 136 186 196, data.
const std::string GRID_PACKAGE = std::string("MAP\x02", 4) + be32(4) + be32(0) + be32(4) +
                                 be32(36) + be32(136) + be32(136) + be32(186) + be32(196) + TILE0 +
                                 TILE2 + TILE3;

// An empty grid: header of zeros and the single entry 20.
const std::string EMPTY_PACKAGE =
    std::string("MAP\x02", 4) + be32(0) + be32(0) + be32(0) + be32(20);

// A zoom of 5 cells split after the third. Tiles 2, 0 and 3 bytes long, then 1 and 4.
const std::string FIRST_OF_FIVE = std::string("MAP\x02", 4) + be32(5) + be32(0) + be32(3) +
                                  be32(32) + be32(34) + be32(34) + be32(37) + "xyzzy";
// Entry offsets count from the start of this package, while firstTile and endTile count over the
// whole zoom. Header 16 plus three entries of 4 bytes puts the data at 28; tile 3 takes 28 to 29
// and tile 4 takes 29 to 33, the file length.
const std::string SECOND_OF_FIVE = std::string("MAP\x02", 4) + be32(5) + be32(3) + be32(5) +
                                   be32(28) + be32(29) + be32(33) + "qrstu";

// `bytes` with the four bytes at `at` replaced by `field`.
std::string withField(std::string bytes, size_t at, const std::string& field) {
  // The length of the field decides how many bytes go, so "MAQ" changes three and "\x03" one. The
  // total length stays as it was while the field fits inside the string, which keeps a changed
  // field from also causing a length error.
  return bytes.replace(at, field.size(), field);
}

// The big-endian field at `at`, read here with shifts.
uint32_t fieldOf(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  // The cast matters where char is signed: the low byte of 136 is 0x88, which would otherwise
  // widen to a negative number and set all the higher bits of the result.
  for (size_t b = at; b < at + 4; ++b) value = (value << 8) | static_cast<unsigned char>(bytes[b]);
  return value;
}

// Every field of a summary, named, so that a failed comparison shows which.
std::string describe(const PackageSummary& summary) {
  // The file name is left out because it contains the scratch directory, which the fixed expected
  // texts cannot know. The caller compares it separately.
  return "version " + std::to_string(summary.version) + ", totalTiles " +
         std::to_string(summary.totalTiles) + ", firstTile " + std::to_string(summary.firstTile) +
         ", endTile " + std::to_string(summary.endTile) + ", tileCount " +
         std::to_string(summary.tileCount) + ", emptyTiles " + std::to_string(summary.emptyTiles) +
         ", dataSize " + std::to_string(summary.dataSize) + ", fileSize " +
         std::to_string(summary.fileSize);
}

TEST(PackageReaderTest, ValidPackagesAreSummarised) {
  // Guards the constant itself: 36 bytes of header and table, then 100 + 0 + 50 + 10 bytes of
  // tiles. The truncation and corruption tests depend on this length.
  ASSERT_EQ(196u, GRID_PACKAGE.size());
  // tileCount is endTile less firstTile, 5 - 3 = 2 for the continuation, not totalTiles. dataSize
  // is the file length less the end of the table, 196 - 36 = 160 for the grid.
  const struct {
    const char* label;
    std::string bytes;
    const char* summary;
  } CASES[] = {
      {"2 x 2 grid", GRID_PACKAGE,
       "version 2, totalTiles 4, firstTile 0, endTile 4, tileCount 4, emptyTiles 1, "
       "dataSize 160, fileSize 196"},
      {"empty grid", EMPTY_PACKAGE,
       "version 2, totalTiles 0, firstTile 0, endTile 0, tileCount 0, emptyTiles 0, "
       "dataSize 0, fileSize 20"},
      {"continuation", SECOND_OF_FIVE,
       "version 2, totalTiles 5, firstTile 3, endTile 5, tileCount 2, emptyTiles 0, "
       "dataSize 5, fileSize 33"},
  };
  ScratchDir dir;
  for (const auto& c : CASES) {
    const std::string path = dir / (std::string(c.label) + ".map");
    writeFileBytes(path, c.bytes);
    PackageSummary summary;
    PackageProblem problem;
    // An assertion rather than an expectation, since the summary compared below has meaning only
    // after a successful verification.
    ASSERT_TRUE(verifyPackage(path, &summary, &problem)) << c.label << ": " << problem.message;
    EXPECT_EQ(path, summary.fileName) << c.label;
    EXPECT_EQ(c.summary, describe(summary)) << c.label;
  }
}

// Corrupted copies of the 2 x 2 package: each names its first violation.
TEST(PackageReaderTest, CorruptedCopiesNameTheirFirstViolation) {
  // The offset is where the blamed field starts: 0 magic, 3 version, 4 totalTiles, 8 firstTile, 12
  // endTile, and 16 + 4 * j for entry j. Several cases break more than one rule and so fix the
  // order of the checks. An endTile of all ones also exceeds totalTiles, but its range is reported
  // first. The huge table ends at 16 + 4 * 2147483648 = 8589934608, which needs 64-bit arithmetic.
  const struct {
    const char* label;
    std::string bytes;
    PackageFault fault;
    int64_t offset;
    const char* message;
  } CASES[] = {
      {"empty file", "", PackageFault::shortFile, 0,
       "the file has 0 bytes, fewer than the 20 of the smallest package"},
      {"cut in the header", GRID_PACKAGE.substr(0, 12), PackageFault::shortFile, 12,
       "the file has 12 bytes, fewer than the 20 of the smallest package"},
      {"cut in the table", GRID_PACKAGE.substr(0, 30), PackageFault::invalid, 16,
       "the table of 5 entries ends at offset 36, past the end of the file at 30"},
      {"cut in the data", GRID_PACKAGE.substr(0, 150), PackageFault::invalid, 28,
       "entry 3 is 186, past the end of the file at 150"},
      {"cut inside the last tile", GRID_PACKAGE.substr(0, 187), PackageFault::invalid, 32,
       "entry 4, the end of the data, is 196, not the file length 187"},
      {"wrong magic", withField(GRID_PACKAGE, 0, "MAQ"), PackageFault::invalid, 0,
       "magic is 4D 41 51, not 4D 41 50 (\"MAP\")"},
      {"lower-case magic", withField(GRID_PACKAGE, 0, "map"), PackageFault::invalid, 0,
       "magic is 6D 61 70, not 4D 41 50 (\"MAP\")"},
      {"version 3", withField(GRID_PACKAGE, 3, "\x03"), PackageFault::invalid, 3,
       "version is 3, not 2"},
      {"totalTiles at 2^31", withField(GRID_PACKAGE, 4, be32(0x80000000u)), PackageFault::invalid,
       4, "totalTiles is 2147483648, not below 2^31"},
      {"endTile all ones", withField(GRID_PACKAGE, 12, be32(0xffffffffu)), PackageFault::invalid,
       12, "endTile is 4294967295, not below 2^31"},
      {"firstTile after endTile", withField(GRID_PACKAGE, 8, be32(5)), PackageFault::invalid, 8,
       "firstTile 5 is greater than endTile 4"},
      {"endTile beyond totalTiles", withField(GRID_PACKAGE, 4, be32(3)), PackageFault::invalid, 12,
       "endTile 4 is greater than totalTiles 3"},
      {"a table far longer than the file",
       withField(withField(GRID_PACKAGE, 4, be32(0x7fffffff)), 12, be32(0x7fffffff)),
       PackageFault::invalid, 16,
       "the table of 2147483648 entries ends at offset 8589934608, past the end of the file at "
       "196"},
      {"first entry not the end of the table", withField(GRID_PACKAGE, 16, be32(40)),
       PackageFault::invalid, 16, "entry 0 is 40, not 36, the end of the table of 5 entries"},
      {"decreasing entry", withField(GRID_PACKAGE, 24, be32(130)), PackageFault::invalid, 24,
       "entry 2 is 130, smaller than entry 1 (136)"},
      {"entry past the end", withField(GRID_PACKAGE, 28, be32(200)), PackageFault::invalid, 28,
       "entry 3 is 200, past the end of the file at 196"},
      {"wrong last entry", withField(GRID_PACKAGE, 32, be32(190)), PackageFault::invalid, 32,
       "entry 4, the end of the data, is 190, not the file length 196"},
      {"bytes after the data", GRID_PACKAGE + "!", PackageFault::invalid, 32,
       "entry 4, the end of the data, is 196, not the file length 197"},
      {"empty grid with a tile count", withField(EMPTY_PACKAGE, 12, be32(1)), PackageFault::invalid,
       12, "endTile 1 is greater than totalTiles 0"},
  };
  ScratchDir dir;
  for (const auto& c : CASES) {
    writeFileBytes(dir / "bad.map", c.bytes);
    // Summary and problem are made anew for each case, so no field left by the previous failure
    // can satisfy the comparisons.
    PackageSummary summary;
    PackageProblem problem;
    EXPECT_FALSE(verifyPackage(dir / "bad.map", &summary, &problem)) << c.label;
    EXPECT_EQ(c.fault, problem.fault) << c.label;
    EXPECT_EQ(dir / "bad.map", problem.fileName) << c.label;
    EXPECT_EQ(c.offset, problem.offset) << c.label;
    EXPECT_EQ(c.message, problem.message) << c.label;
  }
}

// Every shorter copy of a valid package is refused, never read past its end.
TEST(PackageReaderTest, EveryTruncatedLengthIsRefused) {
  ScratchDir dir;
  // Stops one short of the full length, the only one that is valid. Lengths 20 to 35 cut the
  // table, 36 to 185 leave an entry pointing past the end, and from 186 on only the last entry,
  // 196, disagrees with the file length.
  for (size_t length = 0; length < GRID_PACKAGE.size(); ++length) {
    writeFileBytes(dir / "cut.map", GRID_PACKAGE.substr(0, length));
    PackageSummary summary;
    PackageProblem problem;
    EXPECT_FALSE(verifyPackage(dir / "cut.map", &summary, &problem)) << length;
    // 20 is the 16-byte header plus the one entry that even an empty grid has. Below that the
    // fault is shortFile; from there on the fields can be read and the fault is invalid.
    EXPECT_EQ(length < 20 ? PackageFault::shortFile : PackageFault::invalid, problem.fault)
        << length;
  }
}

// Every single changed byte of the header or table is caught, except those
// the layout cannot tell from a valid package: a larger totalTiles, which
// still admits the tiles held, and an inner entry moved without passing its
// neighbours, which only moves the border between two tiles. Changed tile
// bytes are data.
TEST(PackageReaderTest, EveryChangedHeaderOrTableByteIsCaught) {
  ScratchDir dir;
  for (size_t at = 0; at < GRID_PACKAGE.size(); ++at) {
    // Lowest bit, highest bit and all bits. None of the masks is zero, so the byte always differs
    // from the valid one.
    for (unsigned flip : {0x01u, 0x80u, 0xffu}) {
      std::string changed = GRID_PACKAGE;
      changed[at] = static_cast<char>(static_cast<unsigned char>(changed[at]) ^ flip);
      writeFileBytes(dir / "changed.map", changed);
      const uint32_t total = fieldOf(changed, 4);
      const uint32_t entries[5] = {fieldOf(changed, 16), fieldOf(changed, 20), fieldOf(changed, 24),
                                   fieldOf(changed, 28), fieldOf(changed, 32)};
      // Entries 0 and 4 are unchanged whenever an inner entry is hit, so this also keeps the inner
      // ones between the end of the table and the end of the file. With entry 1 at 136 (0x88), ^
      // 0x01 gives 137, above entry 2, and ^ 0x80 gives 8, below entry 0, but ^ 0xff gives 119,
      // which still fits.
      const bool ordered = entries[0] <= entries[1] && entries[1] <= entries[2] &&
                           entries[2] <= entries[3] && entries[3] <= entries[4];
      // Bytes outside these three ranges must be refused whatever the flip. A firstTile of 1, for
      // example, makes a table of 4 entries ending at 32, which entry 0 (36) contradicts, and
      // entry 4 is tied to the file length. In totalTiles, byte 7 ^ 0x01 gives 5 and is accepted,
      // while byte 4 ^ 0x80 reaches 2^31 and is not.
      const bool expectValid = at >= 36 ||
                               (at >= 4 && at < 8 && total > 4 && total < 0x80000000u) ||
                               (at >= 20 && at < 32 && ordered);
      PackageSummary summary;
      PackageProblem problem;
      EXPECT_EQ(expectValid, verifyPackage(dir / "changed.map", &summary, &problem))
          << "byte " << at << " ^ " << flip << ": " << problem.message;
    }
  }
}

// A table longer than one read of entries: 70000 tiles, of which only 65535,
// 65536 and 69999 are not empty (one byte each), on both sides of the seam.
TEST(PackageReaderTest, TablesLongerThanOneReadAreFollowedAcross) {
  const uint32_t n = 70000;
  // Equal to 16 + 4 * (n + 1): the 20 already holds the header and the one entry more than there
  // are tiles.
  const uint32_t dataStart = 20 + 4 * n;  // 280020
  std::string table;
  // Each comparison adds one byte to the entries after a filled tile. Entry 65535 is 280020, entry
  // 65536 is 280021, entry 65537 is 280022 and the last, entry 70000, is 280023, so just three
  // tiles have a length of 1.
  for (uint32_t j = 0; j <= n; ++j)
    table += be32(dataStart + (j > 65535) + (j > 65536) + (j > 69999));
  const std::string header = std::string("MAP\x02", 4) + be32(n) + be32(0) + be32(n);
  ScratchDir dir;
  writeFileBytes(dir / "long.map", header + table + "pqh");
  PackageSummary summary;
  PackageProblem problem;
  ASSERT_TRUE(verifyPackage(dir / "long.map", &summary, &problem)) << problem.message;
  EXPECT_EQ(70000, summary.tileCount);
  EXPECT_EQ(69997, summary.emptyTiles);
  EXPECT_EQ(3, summary.dataSize);

  ExtractSummary extracted;
  ASSERT_TRUE(extractPackage(dir / "long.map", dir / "out", &summary, &extracted, &problem))
      << problem.message;
  EXPECT_EQ(3, extracted.filesWritten);
  EXPECT_EQ(69997, extracted.emptyTiles);
  // The inner parentheses keep the commas of the list from splitting the macro's arguments.
  // Comparing the whole listing also fails on a file written for an empty tile.
  EXPECT_EQ((std::vector<std::string>{"65535.bin", "65536.bin", "69999.bin"}),
            listDirectory(dir / "out"));
  EXPECT_EQ("p", readFileBytes(dir / "out/65535.bin"));
  EXPECT_EQ("q", readFileBytes(dir / "out/65536.bin"));
  EXPECT_EQ("h", readFileBytes(dir / "out/69999.bin"));

  // Entry 65537, in the second read, smaller than entry 65536.
  std::string decreasing = header + table + "pqh";
  // Entry j lies at 16 + 4 * j, so this one is at 262164, the offset expected below. Four bytes
  // replace four, which leaves the file length and the last entry in agreement.
  decreasing.replace(16 + 4 * 65537, 4, be32(dataStart));
  writeFileBytes(dir / "long.map", decreasing);
  EXPECT_FALSE(verifyPackage(dir / "long.map", &summary, &problem));
  EXPECT_EQ(PackageFault::invalid, problem.fault);
  EXPECT_EQ(262164, problem.offset);
  EXPECT_EQ("entry 65537 is 280020, smaller than entry 65536 (280021)", problem.message);
}

TEST(PackageReaderTest, MissingFilesAndDirectoriesCannotBeRead) {
  ScratchDir dir;
  makeDirectories(dir / "t");
  // Nothing ever opens the other end for writing, so a reader that opened the FIFO in the ordinary
  // blocking way would hang this test instead of failing it.
  ASSERT_EQ(0, mkfifo((dir / "fifo").c_str(), 0644));
  const struct {
    std::string path;
    const char* message;
  } CASES[] = {
      {dir / "absent.map", "cannot open: No such file or directory"},
      {dir / "t", "cannot open: is a directory"},
      {dir / "fifo", "cannot open: not a regular file"},
  };
  for (const auto& c : CASES) {
    PackageSummary summary;
    PackageProblem problem;
    EXPECT_FALSE(verifyPackage(c.path, &summary, &problem)) << c.path;
    EXPECT_EQ(PackageFault::cannotRead, problem.fault) << c.path;
    // -1 stands for no position: the file could not be read, so there is no byte to blame.
    EXPECT_EQ(-1, problem.offset) << c.path;
    EXPECT_EQ(c.message, problem.message) << c.path;
  }
}

TEST(PackageReaderTest, PackagePathsFollowTheZoomAndContinuationNumber) {
  EXPECT_EQ("t1/14.map", packageFileName("t1", 14, 0));
  EXPECT_EQ("t1/14-1.map", packageFileName("t1", 14, 1));
  EXPECT_EQ("t1/14-12.map", packageFileName("t1", 14, 12));
  // The leading minus belongs to the zoom. A continuation number adds its own hyphen after it, as
  // the next line shows, and number 0 adds nothing.
  EXPECT_EQ("d/-2.map", packageFileName("d", -2, 0));
  EXPECT_EQ("d/-2-1.map", packageFileName("d", -2, 1));
}

TEST(PackageReaderTest, ChainsCoverTheirZoomOrNameTheBreak) {
  // A valid package in itself, at the wrong place in a chain.
  const std::string GAP =
      std::string("MAP\x02", 4) + be32(5) + be32(4) + be32(5) + be32(24) + be32(25) + "g";
  // Three tiles from 2 to 5 need four entries, so the data starts at 16 + 16 = 32. The package
  // verifies alone; only its place after endTile 3 is wrong, because tile 2 would be held twice.
  const std::string OVERLAP = std::string("MAP\x02", 4) + be32(5) + be32(2) + be32(5) + be32(32) +
                              be32(33) + be32(34) + be32(35) + "abc";
  // endTile 5 still lies within 6, so this package is valid alone, and its firstTile 3 joins on
  // correctly. The differing totalTiles is therefore the only thing to report.
  const std::string OTHER_TOTAL = withField(SECOND_OF_FIVE, 4, be32(6));
  const struct {
    const char* label;
    std::vector<std::pair<const char*, std::string>> files;
    PackageFault fault;  // none: the chain is complete
    const char* problemFile;
    int64_t offset;
    // An @ stands for the scratch directory, whose path is known only at run time; the loop below
    // puts it in.
    const char* message;
  } CASES[] = {
      {"two packages",
       {{"14.map", FIRST_OF_FIVE}, {"14-1.map", SECOND_OF_FIVE}},
       PackageFault::none,
       "",
       -1,
       ""},
      {"one package of an empty grid", {{"14.map", EMPTY_PACKAGE}}, PackageFault::none, "", -1, ""},
      {"continuation missing",
       {{"14.map", FIRST_OF_FIVE}},
       PackageFault::brokenChain,
       "14.map",
       12,
       "the chain ends at endTile 3 of totalTiles 5: @/14-1.map is missing"},
      {"continuation numbered past the gap",
       {{"14.map", FIRST_OF_FIVE}, {"14-2.map", SECOND_OF_FIVE}},
       PackageFault::brokenChain,
       "14.map",
       12,
       "the chain ends at endTile 3 of totalTiles 5: @/14-1.map is missing"},
      {"first package missing",
       {{"14-1.map", SECOND_OF_FIVE}},
       PackageFault::cannotRead,
       "14.map",
       -1,
       "cannot open: No such file or directory"},
      {"first package not at tile 0",
       {{"14.map", SECOND_OF_FIVE}},
       PackageFault::brokenChain,
       "14.map",
       8,
       "firstTile of the first package is 3, not 0"},
      {"gap",
       {{"14.map", FIRST_OF_FIVE}, {"14-1.map", GAP}},
       PackageFault::brokenChain,
       "14-1.map",
       8,
       "firstTile 4 leaves a gap after endTile 3 of @/14.map"},
      {"overlap",
       {{"14.map", FIRST_OF_FIVE}, {"14-1.map", OVERLAP}},
       PackageFault::brokenChain,
       "14-1.map",
       8,
       "firstTile 2 leaves an overlap with endTile 3 of @/14.map"},
      {"other totalTiles",
       {{"14.map", FIRST_OF_FIVE}, {"14-1.map", OTHER_TOTAL}},
       PackageFault::brokenChain,
       "14-1.map",
       4,
       "totalTiles 6 differs from totalTiles 5 of @/14.map"},
      {"invalid continuation",
       {{"14.map", FIRST_OF_FIVE}, {"14-1.map", withField(SECOND_OF_FIVE, 0, "PAM")}},
       PackageFault::invalid,
       "14-1.map",
       0,
       "magic is 50 41 4D, not 4D 41 50 (\"MAP\")"},
  };
  for (const auto& c : CASES) {
    // A directory for each case, because a 14-1.map left by an earlier case would complete a chain
    // that is meant to lack it.
    ScratchDir dir;
    for (const auto& file : c.files) writeFileBytes(dir / file.first, file.second);
    ChainSummary chain;
    PackageProblem problem;
    bool complete = verifyChain(dir.path(), 14, &chain, &problem);
    EXPECT_EQ(c.fault == PackageFault::none, complete) << c.label;
    if (complete) {
      EXPECT_EQ(c.files.size(), chain.packages.size()) << c.label;
      EXPECT_EQ("", chain.strayFile) << c.label;
      // A complete chain has no problem to compare, so the expected file, offset and message of
      // such a case go unused.
      continue;
    }
    std::string message = c.message;
    // Replaces the first @ only, which is enough as no expected message holds two.
    size_t at = message.find('@');
    if (at != std::string::npos) message.replace(at, 1, dir.path());
    EXPECT_EQ(c.fault, problem.fault) << c.label;
    EXPECT_EQ(dir / c.problemFile, problem.fileName) << c.label;
    EXPECT_EQ(c.offset, problem.offset) << c.label;
    EXPECT_EQ(message, problem.message) << c.label;
  }
}

TEST(PackageReaderTest, ChainKeepsItsPackagesAndNotesAStrayContinuation) {
  ScratchDir dir;
  writeFileBytes(dir / "-3.map", FIRST_OF_FIVE);
  writeFileBytes(dir / "-3-1.map", SECOND_OF_FIVE);
  // The first two packages already reach endTile 5 of 5, so this one is not needed by the chain.
  // It is reported in strayFile and does not make verification fail.
  writeFileBytes(dir / "-3-2.map", SECOND_OF_FIVE);
  ChainSummary chain;
  PackageProblem problem;
  ASSERT_TRUE(verifyChain(dir.path(), -3, &chain, &problem)) << problem.message;
  // Must be an assertion, since the lines below index both packages.
  ASSERT_EQ(2u, chain.packages.size());
  EXPECT_EQ(dir / "-3.map", chain.packages[0].fileName);
  EXPECT_EQ(3, chain.packages[0].tileCount);
  EXPECT_EQ(1, chain.packages[0].emptyTiles);
  EXPECT_EQ(dir / "-3-1.map", chain.packages[1].fileName);
  EXPECT_EQ(dir / "-3-2.map", chain.strayFile);
}

TEST(PackageReaderTest, ExtensionsComeFromLeadingBytes) {
  const struct {
    // Held as std::string so that the cases with zero bytes can give their length. Built from a
    // plain literal, the RIFF cases would end at the first zero, before the WEBP or WAVE at byte 8
    // that tells them apart.
    std::string bytes;
    const char* extension;
  } CASES[] = {
      {std::string("\x89PNG\r\n\x1a\n\0\0", 10), "png"},
      {std::string("\x89PNG\r\n\x1a", 7), "bin"},
      {"\xff\xd8\xff\xe0", "jpg"},
      {"\xff\xd8", "bin"},
      {"GIF87a...", "gif"},
      {"GIF89a", "gif"},
      {"GIF90a", "bin"},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "webp"},
      {std::string("RIFF\x10\0\0\0WAVE", 12), "bin"},
      {"", "bin"},
      {"MAP\x02", "bin"},
  };
  for (const auto& c : CASES) EXPECT_EQ(c.extension, tileExtension(c.bytes)) << c.bytes;
}

TEST(PackageReaderTest, ExtractionWritesEveryNonEmptyTileByGlobalIndex) {
  ScratchDir dir;
  writeFileBytes(dir / "grid.map", GRID_PACKAGE);
  writeFileBytes(dir / "second.map", SECOND_OF_FIVE);
  // Longer than the 10 bytes of tile 3, so an extraction that wrote over the old file without
  // cutting it would leave a visible tail.
  writeFileBytes(dir / "out/3.bin", "old bytes, replaced");
  PackageSummary summary;
  ExtractSummary extracted;
  PackageProblem problem;
  ASSERT_TRUE(extractPackage(dir / "grid.map", dir / "out", &summary, &extracted, &problem))
      << problem.message;
  EXPECT_EQ(3, extracted.filesWritten);
  EXPECT_EQ(1, extracted.emptyTiles);
  // Tile 1 is empty and gets no file, yet the tiles after it keep their numbers.
  EXPECT_EQ((std::vector<std::string>{"0.png", "2.jpg", "3.bin"}), listDirectory(dir / "out"));
  EXPECT_EQ(TILE0, readFileBytes(dir / "out/0.png"));
  EXPECT_EQ(TILE2, readFileBytes(dir / "out/2.jpg"));
  EXPECT_EQ(TILE3, readFileBytes(dir / "out/3.bin"));

  // A continuation names its tiles by global index.
  ASSERT_TRUE(extractPackage(dir / "second.map", dir / "cont", &summary, &extracted, &problem))
      << problem.message;
  EXPECT_EQ((std::vector<std::string>{"3.bin", "4.bin"}), listDirectory(dir / "cont"));
  EXPECT_EQ("q", readFileBytes(dir / "cont/3.bin"));
  EXPECT_EQ("rstu", readFileBytes(dir / "cont/4.bin"));
}

TEST(PackageReaderTest, ExtractionStopsAtAnInvalidPackageOrAnUnwritableDirectory) {
  ScratchDir dir;
  writeFileBytes(dir / "bad.map", withField(GRID_PACKAGE, 24, be32(130)));
  writeFileBytes(dir / "grid.map", GRID_PACKAGE);
  writeFileBytes(dir / "file", "a file where the directory must go");
  PackageSummary summary;
  ExtractSummary extracted;
  PackageProblem problem;
  EXPECT_FALSE(extractPackage(dir / "bad.map", dir / "out", &summary, &extracted, &problem));
  EXPECT_EQ(PackageFault::invalid, problem.fault);
  // The package is refused before the output directory is made, so a failed verification leaves
  // nothing behind.
  EXPECT_FALSE(fileExists(dir / "out"));

  EXPECT_FALSE(extractPackage(dir / "grid.map", dir / "file", &summary, &extracted, &problem));
  EXPECT_EQ(PackageFault::cannotWrite, problem.fault);
  EXPECT_EQ(dir / "file", problem.fileName);
  EXPECT_EQ("exists and is not a directory", problem.message);

  // Here the parent of the wanted directory is a regular file, so the message is the system's own
  // text, unlike the case above, where the target itself exists.
  EXPECT_FALSE(extractPackage(dir / "grid.map", dir / "file/out", &summary, &extracted, &problem));
  EXPECT_EQ(PackageFault::cannotWrite, problem.fault);
  EXPECT_EQ("Not a directory", problem.message);
}

}  // namespace

namespace {

// A standing chain lends its tiles by global index, even after its files are
// replaced; a chain broken after its first package still lends that one;
// a link at a package's name is not followed.
TEST(PackageReaderTest, PackedChainLendsItsTilesByGlobalIndex) {
  ScratchDir dir;
  writeFileBytes(dir / "t/5.map", FIRST_OF_FIVE);
  writeFileBytes(dir / "t/5-1.map", SECOND_OF_FIVE);
  PackedChain chain;
  ASSERT_TRUE(chain.open(dir / "t", 5));
  EXPECT_EQ(5, chain.totalTiles());
  EXPECT_EQ(5, chain.coveredEnd());
  // Four of five, since tile 1 is covered by the chain but has no bytes.
  EXPECT_EQ(4, chain.storedTiles());
  const char* const TILES[] = {"xy", "", "zzy", "q", "rstu"};
  // The files replaced under their names, as packing does it, by a rename:
  // the chain reads what it opened.
  writeFileBytes(dir / "t/new.map", EMPTY_PACKAGE);
  // A rename gives the name to another file and leaves the opened one intact. Under POSIX an
  // unlinked file also keeps its data while a descriptor is open, so both packages can still be
  // read below.
  ASSERT_EQ(0, rename((dir / "t/new.map").c_str(), (dir / "t/5.map").c_str()));
  ASSERT_EQ(0, unlink((dir / "t/5-1.map").c_str()));
  for (int64_t index = 0; index < 5; ++index) {
    std::string bytes;
    EXPECT_EQ(static_cast<int64_t>(strlen(TILES[index])), chain.tileLength(index)) << index;
    // An empty tile inside the chain reads successfully and gives no bytes. Only an index outside
    // the covered range fails.
    EXPECT_TRUE(chain.readTile(index, &bytes)) << index;
    EXPECT_EQ(TILES[index], bytes) << index;
  }
  std::string bytes;
  // The same length as an empty tile has, so tileLength alone does not tell a tile past the end
  // from an empty one.
  EXPECT_EQ(0, chain.tileLength(5));
  EXPECT_FALSE(chain.readTile(5, &bytes));
  EXPECT_FALSE(chain.readTile(-1, &bytes));

  writeFileBytes(dir / "u/5.map", FIRST_OF_FIVE);
  PackedChain broken;
  // open returns false because tiles 3 and 4 are not covered, but the first package stays usable:
  // the chain covers tiles 0 to 2, two of them filled.
  EXPECT_FALSE(broken.open(dir / "u", 5));
  EXPECT_EQ(3, broken.coveredEnd());
  EXPECT_EQ(2, broken.storedTiles());
  EXPECT_TRUE(broken.readTile(2, &bytes));
  EXPECT_EQ("zzy", bytes);
  EXPECT_FALSE(broken.readTile(3, &bytes));

  writeFileBytes(dir / "elsewhere.map", GRID_PACKAGE);
  makeDirectories(dir / "v");
  // The target is relative to the folder of the link. It leads to a package that would be a
  // complete chain by itself, so the link is the only reason for the refusal.
  ASSERT_EQ(0, symlink("../elsewhere.map", (dir / "v/2.map").c_str()));
  PackedChain linked;
  EXPECT_FALSE(linked.open(dir / "v", 2));
  EXPECT_EQ(0, linked.coveredEnd());
  EXPECT_EQ(0, linked.totalTiles());
}

TEST(PackageReaderTest, TablesAndTilesReadAgain) {
  ScratchDir dir;
  writeFileBytes(dir / "grid.map", GRID_PACKAGE);
  writeFileBytes(dir / "five.map", FIRST_OF_FIVE);
  writeFileBytes(dir / "empty.map", EMPTY_PACKAGE);
  // The table cut off after entry 2 of 5.
  writeFileBytes(dir / "cut.map", GRID_PACKAGE.substr(0, 28));
  makeDirectories(dir / "folder.map");
  // clang-format off
  const struct {
    const char* name;
    // The tile count comes from the caller. It is the number held by this package, 3 for five.map,
    // not the zoom's total of 5.
    int64_t tiles;
    bool read;
    std::vector<bool> filled;
  } CASES[] = {
      {"grid.map", 4, true, {true, false, true, true}},
      {"five.map", 3, true, {true, false, true}},
      {"empty.map", 0, true, {}},
      {"cut.map", 4, false, {}},
      {"folder.map", 4, false, {}},
      {"absent.map", 4, false, {}},
  };
  // clang-format on
  for (const auto& c : CASES) {
    // Starts with one element so that a failed read must be seen to empty the vector, not merely
    // leave it alone.
    std::vector<bool> filled = {true};
    EXPECT_EQ(c.read, readFilledTiles(dir / c.name, c.tiles, &filled)) << c.name;
    EXPECT_EQ(c.filled, filled) << c.name;
  }

  // clang-format off
  const struct {
    const char* label;
    const char* name;
    // The index counts within the package, and the limit is inclusive: 10 admits the 10 bytes of
    // tile 3 and 9 does not. Index 4 of five.map puts its two entries at 32 and 36, the first
    // inside the tile data and the second running past the file's 37 bytes. Unlike a chain, this
    // read also returns false for an empty tile.
    int64_t index, sizeLimit;
    bool read;
    std::string bytes;
  } TILES[] = {
      {"first tile", "grid.map", 0, 100, true, TILE0},
      {"an empty tile", "grid.map", 1, 100, false, ""},
      {"third tile", "grid.map", 2, 100, true, TILE2},
      {"last tile, exactly at the limit", "grid.map", 3, 10, true, TILE3},
      {"last tile, one byte over the limit", "grid.map", 3, 9, false, ""},
      {"past the table: the data read as entries", "five.map", 4, 100, false, ""},
      {"before the first", "grid.map", -1, 100, false, ""},
      {"second package tile", "five.map", 2, 100, true, "zzy"},
      {"a table cut short", "cut.map", 2, 100, false, ""},
      {"no file", "absent.map", 0, 100, false, ""},
  };
  // clang-format on
  for (const auto& c : TILES) {
    std::string bytes;
    EXPECT_EQ(c.read, readPackedTile(dir / c.name, c.index, c.sizeLimit, &bytes)) << c.label;
    if (c.read) {
      EXPECT_EQ(c.bytes, bytes) << c.label;
    }
  }
  // The end entry pointing past the end of the file.
  writeFileBytes(dir / "past.map", withField(GRID_PACKAGE, 32, be32(400)));
  std::string bytes;
  EXPECT_FALSE(readPackedTile(dir / "past.map", 3, 1000, &bytes));
}

TEST(PackageReaderTest, GridRecordsAreReadOnlyFromSmallRegularFiles) {
  ScratchDir dir;
  const std::string RECORD = "seznam 16 2048 256 2050 258\n";
  std::string text = "untouched";
  EXPECT_FALSE(readGridRecord(dir / "t", 16, &text)) << "none stands";
  writeFileBytes(dir / "t/.pack-16.grid", RECORD);
  ASSERT_TRUE(readGridRecord(dir / "t", 16, &text));
  EXPECT_EQ(RECORD, text);
  // Set again because the successful read replaced it. The last check of the test then covers all
  // three refusals that follow.
  text = "untouched";
  EXPECT_FALSE(readGridRecord(dir / "t", 15, &text)) << "another zoom's";
  writeFileBytes(dir / "elsewhere", RECORD);
  // The link leads to the same record text that was accepted as a regular file, so what is refused
  // is the link and not the content.
  ASSERT_EQ(0, symlink("../elsewhere", (dir / "t/.pack-15.grid").c_str()));
  EXPECT_FALSE(readGridRecord(dir / "t", 15, &text)) << "through a link";
  writeFileBytes(dir / "t/.pack-14.grid", std::string(257, 'x'));
  EXPECT_FALSE(readGridRecord(dir / "t", 14, &text)) << "too long for a record";
  EXPECT_EQ("untouched", text);
}

}  // namespace
