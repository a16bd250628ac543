/*
 * Pins the archive format down to the byte, from single tile IDs and varints up to directories,
 * the root and leaf split, and the header. Expected bytes are written out by hand where they are
 * short; for large directories they are put together from pmtilesDirectory, which has a byte-level
 * test of its own. The split tests pass either gzipBytes or an identity function as the
 * compressor, and gunzip reads compressed results back.
 */
#include "inspect/pmtiles_format.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

// The IDs the npm reader's own zxyToTileId gives for the same tiles.
TEST(PmtilesFormatTest, TileIdsFollowTheHilbertCurveLevelByLevel) {
  // The rows cover the four tiles of level 1 in curve order and the ends of levels: (3, 0) at
  // level 2 has that level's last ID, (4^3 - 1) / 3 - 1 = 20. The corner at level 26 is likewise
  // (4^27 - 1) / 3 - 1, which shows that the sums hold at the finest level.
  const struct {
    int32_t level;
    int64_t x, y;
    uint64_t id;
  } CASES[] = {
      {0, 0, 0, 0},
      {1, 0, 0, 1},
      {1, 0, 1, 2},
      {1, 1, 1, 3},
      {1, 1, 0, 4},
      {2, 0, 0, 5},
      {2, 1, 0, 6},
      {2, 3, 0, 20},
      {2, 2, 3, 14},
      {3, 5, 6, 60},
      {12, 2209, 1385, 19869245},
      {26, 67108863, 0, 6004799503160660},
      {26, 12345678, 54321, 1765058088962898},
  };
  for (const auto& c : CASES)
    EXPECT_EQ(c.id, pmtilesTileId(c.level, c.x, c.y)) << c.level << "/" << c.x << "/" << c.y;
}

TEST(PmtilesFormatTest, VarintsTakeSevenBitsABytes) {
  // 127 is the largest value of one byte and 128 the first of two. The zero byte needs an explicit
  // length, since a literal "\0" would make an empty string. UINT64_MAX fills nine groups of seven
  // bits and leaves one bit for the tenth byte.
  const struct {
    uint64_t value;
    std::string bytes;
  } CASES[] = {
      {0, std::string(1, '\0')},
      {127, "\x7f"},
      {128, "\x80\x01"},
      {300, "\xac\x02"},
      {UINT64_MAX, "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01"},
  };
  for (const auto& c : CASES) {
    std::string out;
    appendVarint(c.value, &out);
    EXPECT_EQ(c.bytes, out) << c.value;
  }
}

TEST(PmtilesFormatTest, RunsGrowOnlyForTheSameBlobAtTheNextId) {
  std::vector<PmtilesEntry> entries;
  addPmtilesTile(5, 0, 10, &entries);
  addPmtilesTile(6, 0, 10, &entries);   // same blob, next ID: the run grows
  addPmtilesTile(8, 0, 10, &entries);   // same blob after a gap: a new entry
  addPmtilesTile(9, 10, 10, &entries);  // another blob
  addPmtilesTile(10, 0, 10, &entries);  // the first blob again
  // Stops the test on a wrong count, because the loop below indexes arrays of four. Five calls
  // make four entries: only IDs 5 and 6 join, and the last blob stays apart because just the entry
  // before it is compared.
  ASSERT_EQ(4u, entries.size());
  const uint64_t IDS[] = {5, 8, 9, 10};
  const uint32_t RUNS[] = {2, 1, 1, 1};
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(IDS[i], entries[i].tileId) << i;
    EXPECT_EQ(RUNS[i], entries[i].runLength) << i;
  }
}

TEST(PmtilesFormatTest, ADirectoryIsFourColumnsOfVarints) {
  const std::vector<PmtilesEntry> ENTRIES = {
      {5, 0, 100, 2},    // offset 0 is written as 1
      {7, 100, 200, 1},  // follows the previous blob: 0
      {300, 0, 100, 1},  // an earlier blob again: offset + 1
  };
  // The ID delta 300 - 7 = 293 splits into 293 & 0x7f = 0x25, written as 0xa5 with the
  // continuation bit, and 293 >> 7 = 2. The length 200 takes two bytes in the same way. The
  // offsets contain a zero byte, so that string is given its length.
  const std::string EXPECTED = std::string("\x03", 1) +
                               "\x05\x02\xa5\x02" +      // IDs 5, +2, +293
                               "\x02\x01\x01" +          // run lengths
                               "\x64\xc8\x01\x64" +      // lengths 100, 200, 100
                               std::string("\x01\x00\x01", 3);  // offsets
  EXPECT_EQ(EXPECTED, pmtilesDirectory(ENTRIES));
  // An empty directory is just its count, a single 0.
  EXPECT_EQ(std::string(1, '\0'), pmtilesDirectory({}));
}

// Unpacks one gzip member in a single call, so the text must fit the 1 MiB buffer. 15 + 16 makes
// zlib accept only the gzip wrapper, not a zlib one.
std::string gunzip(const std::string& bytes) {
  z_stream stream = {};
  EXPECT_EQ(Z_OK, inflateInit2(&stream, 15 + 16));
  std::string out(1 << 20, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(Z_STREAM_END, inflate(&stream, Z_FINISH));
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return out;
}

TEST(PmtilesFormatTest, GzipIsAPlainMemberWithoutNameOrTime) {
  const std::string text = "{\"name\":\"m\"}";
  const std::string packed = gzipBytes(text);
  // Magic, deflate, no flags, time 0.
  EXPECT_EQ(std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8), packed.substr(0, 8));
  EXPECT_EQ(text, gunzip(packed));
  // Packing the same text again must give the same bytes.
  EXPECT_EQ(packed, gzipBytes(text));
}

// Entries whose directory cannot shrink much: IDs and lengths spread out.
std::vector<PmtilesEntry> spreadEntries(size_t count) {
  std::vector<PmtilesEntry> entries;
  uint64_t id = 0, offset = 0;
  for (size_t i = 0; i < count; ++i) {
    // Steps run from 1 to 613, so the IDs rise strictly, as a directory needs, without a pattern
    // that compresses well.
    id += 1 + (i * 7919) % 613;
    const uint32_t length = static_cast<uint32_t>(100 + (i * 104729) % 9000);
    entries.push_back({id, offset, length, 1});
    // Each blob starts where the last one ends, so the offset column is 0 after the first entry.
    offset += length;
  }
  return entries;
}

TEST(PmtilesFormatTest, EntriesThatFitStayInTheRoot) {
  const std::vector<PmtilesEntry> entries = spreadEntries(100);
  // 16257 is PMTILES_ROOT_LIMIT less the 127 header bytes: what is left for the root directory.
  const PmtilesDirectories directories = pmtilesDirectories(entries, 16257, gzipBytes);
  EXPECT_EQ(gzipBytes(pmtilesDirectory(entries)), directories.root);
  EXPECT_EQ("", directories.leaves);
}

TEST(PmtilesFormatTest, TooManyEntriesGoToLeavesThatTheRootPointsAt) {
  const std::vector<PmtilesEntry> entries = spreadEntries(10000);
  // There are fewer than 16384 entries, so it is the size that must force the split; this makes
  // sure that even the gzipped directory is too big for the root.
  ASSERT_GT(gzipBytes(pmtilesDirectory(entries)).size(), 16257u);
  // Without compression the directory takes at least four bytes an entry, over 40000 in all, so it
  // is split too, and the expected leaves are plain concatenations.
  const auto identity = [](const std::string& bytes) { return bytes; };
  const PmtilesDirectories directories = pmtilesDirectories(entries, 16257, identity);
  // Leaves of 4096, 4096 and 1808 entries, back to back.
  const std::vector<PmtilesEntry> first(entries.begin(), entries.begin() + 4096);
  const std::vector<PmtilesEntry> second(entries.begin() + 4096, entries.begin() + 8192);
  const std::vector<PmtilesEntry> third(entries.begin() + 8192, entries.end());
  const std::string leaves = pmtilesDirectory(first) + pmtilesDirectory(second) +
                             pmtilesDirectory(third);
  EXPECT_EQ(leaves, directories.leaves);
  const uint64_t firstSize = pmtilesDirectory(first).size();
  const uint64_t secondSize = pmtilesDirectory(second).size();
  // Each pointer has the first tile ID of its leaf, the sum of the leaf sizes before it as offset,
  // and run length 0.
  const std::vector<PmtilesEntry> pointers = {
      {entries[0].tileId, 0, static_cast<uint32_t>(firstSize), 0},
      {entries[4096].tileId, firstSize, static_cast<uint32_t>(secondSize), 0},
      {entries[8192].tileId, firstSize + secondSize,
       static_cast<uint32_t>(pmtilesDirectory(third).size()), 0}};
  EXPECT_EQ(pmtilesDirectory(pointers), directories.root);
}

TEST(PmtilesFormatTest, TheRootHoldsFewerThan16384EntriesHoweverSmall) {
  std::vector<PmtilesEntry> entries;
  // Pushed directly, because addPmtilesTile would merge these equal blobs with consecutive IDs
  // into one entry. Such uniform columns compress to very little, so here the count decides, not
  // the size.
  for (uint64_t id = 0; id < 16384; ++id) entries.push_back({id, 0, 70, 1});
  // 16383 entries are the most that may stay in the root.
  const std::vector<PmtilesEntry> fewer(entries.begin(), entries.end() - 1);
  EXPECT_EQ("", pmtilesDirectories(fewer, 16257, gzipBytes).leaves);
  // 16384 entries: four leaves of 4096, each gzipped, back to back.
  const PmtilesDirectories directories = pmtilesDirectories(entries, 16257, gzipBytes);
  std::string leaves;
  std::vector<PmtilesEntry> pointers;
  for (size_t first = 0; first < entries.size(); first += 4096) {
    const std::vector<PmtilesEntry> leaf(entries.begin() + first, entries.begin() + first + 4096);
    const std::string bytes = gzipBytes(pmtilesDirectory(leaf));
    pointers.push_back({first, leaves.size(), static_cast<uint32_t>(bytes.size()), 0});
    leaves += bytes;
  }
  EXPECT_EQ(leaves, directories.leaves);
  // The root is unpacked before the comparison, so a difference shows in the pointers themselves.
  EXPECT_EQ(pmtilesDirectory(pointers), gunzip(directories.root));
}

TEST(PmtilesFormatTest, TheHeaderHoldsEveryFieldLittleEndianAt127Bytes) {
  // The eleven 64-bit fields get different values, so two swapped fields would show, and the wide
  // ones are made of different bytes to show the byte order. Negative coordinates check the signed
  // fields.
  PmtilesHeader h;
  h.rootOffset = 127;
  h.rootLength = 0x0102;
  h.metadataOffset = 0x0304;
  h.metadataLength = 5;
  h.leavesOffset = 6;
  h.leavesLength = 7;
  h.tileDataOffset = 0x0102030405060708;
  h.tileDataLength = 9;
  h.addressedTiles = 10;
  h.tileEntries = 11;
  h.tileContents = 12;
  h.tileType = 2;
  h.minZoom = 2;
  h.maxZoom = 3;
  h.minLonE7 = -1800000000;
  h.minLatE7 = -1;
  h.maxLonE7 = 1;
  h.maxLatE7 = 850511287;
  h.centerZoom = 2;
  h.centerLonE7 = 0x01020304;
  h.centerLatE7 = -2;
  // The pieces are given their lengths because a zero byte would end a plain literal early. The
  // six-byte piece holds clustered, the two compressions, the tile type and the zoom range.
  const std::string EXPECTED =
      std::string("PMTiles\x03", 8) + std::string("\x7f\0\0\0\0\0\0\0", 8) +
      std::string("\x02\x01\0\0\0\0\0\0", 8) + std::string("\x04\x03\0\0\0\0\0\0", 8) +
      std::string("\x05\0\0\0\0\0\0\0", 8) + std::string("\x06\0\0\0\0\0\0\0", 8) +
      std::string("\x07\0\0\0\0\0\0\0", 8) + std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8) +
      std::string("\x09\0\0\0\0\0\0\0", 8) + std::string("\x0a\0\0\0\0\0\0\0", 8) +
      std::string("\x0b\0\0\0\0\0\0\0", 8) + std::string("\x0c\0\0\0\0\0\0\0", 8) +
      std::string("\x01\x02\x01\x02\x02\x03", 6) +
      std::string("\x00\x2e\xb6\x94", 4) +  // -1800000000
      std::string("\xff\xff\xff\xff", 4) + std::string("\x01\0\0\0", 4) +
      std::string("\xb7\xc5\xb1\x32", 4) +  // 850511287
      std::string("\x02", 1) + std::string("\x04\x03\x02\x01", 4) +
      std::string("\xfe\xff\xff\xff", 4);
  // Checks the expected text itself first: a miscounted piece stops the test here.
  ASSERT_EQ(PMTILES_HEADER_SIZE, EXPECTED.size());
  EXPECT_EQ(EXPECTED, pmtilesHeader(h));
}

TEST(PmtilesFormatTest, DegreesAreRoundedToTenMillionths) {
  // The value 850511287.8 goes up to 850511288 and -4.9 to -5, where a plain cast would cut them
  // to 850511287 and -4; 0.4 goes to 0.
  EXPECT_EQ(-1800000000, degreesE7(-180.0));
  EXPECT_EQ(850511288, degreesE7(85.05112878));
  EXPECT_EQ(-5, degreesE7(-0.00000049));
  EXPECT_EQ(0, degreesE7(0.00000004));
}

}  // namespace
