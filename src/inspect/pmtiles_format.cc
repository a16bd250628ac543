/*
 * Builds the byte strings of a PMTiles archive without writing a file. Tiles get their IDs from
 * pmtilesTileId and are gathered into sorted entries by addPmtilesTile; pmtilesDirectories then
 * serialises and compresses these into a root and, where needed, leaves. The lengths of the
 * results are what a caller needs to fill in PmtilesHeader, so the header comes last although it
 * stands first in the archive. No state is kept between calls.
 */
#include "inspect/pmtiles_format.h"

#include <zlib.h>

#include <cmath>
#include <stdexcept>

// Walks from the coarsest quadrant down to the single tile, adding the tiles the curve passes
// before each chosen quadrant. Tile (3, 0) at level 2 starts at 5; s = 2 adds 4 * 3 = 12 and turns
// the position to (1, 0); s = 1 adds 3, which gives 20. At level 0 the loop does not run and the
// ID is 0.
uint64_t pmtilesTileId(int32_t level, int64_t x, int64_t y) {
  // The tiles of levels 0 to level - 1: (4^level - 1) / 3.
  uint64_t id = ((uint64_t{1} << (2 * level)) - 1) / 3;
  uint64_t tx = static_cast<uint64_t>(x), ty = static_cast<uint64_t>(y);
  for (uint64_t s = (uint64_t{1} << level) >> 1; s > 0; s >>= 1) {
    const uint64_t rx = (tx & s) ? 1 : 0;
    const uint64_t ry = (ty & s) ? 1 : 0;
    // Each quadrant holds s * s tiles. The curve visits them as (rx, ry) = (0,0), (0,1), (1,1),
    // (1,0), which the expression maps to 0, 1, 2, 3.
    id += s * s * ((3 * rx) ^ ry);
    // Turns the quadrant so that the curve inside it starts and ends right.
    if (ry == 0) {
      if (rx == 1) {
        tx = s - 1 - (tx & (s - 1));
        ty = s - 1 - (ty & (s - 1));
      }
      const uint64_t t = tx;
      tx = ty;
      ty = t;
    }
    tx &= s - 1;
    ty &= s - 1;
  }
  return id;
}

void addPmtilesTile(uint64_t tileId, uint64_t offset, uint32_t length,
                    std::vector<PmtilesEntry>* entries) {
  if (!entries->empty()) {
    PmtilesEntry& last = entries->back();
    // A run length of 0 marks a leaf pointer, which must not grow into a tile run. The UINT32_MAX
    // test starts a new entry before the counter would wrap to 0.
    if (last.runLength > 0 && last.tileId + last.runLength == tileId && last.offset == offset &&
        last.length == length && last.runLength < UINT32_MAX) {
      ++last.runLength;
      return;
    }
  }
  entries->push_back({tileId, offset, length, 1});
}

// Writes seven bits a byte, lowest first, with the top bit set while more follow: 300 becomes 0xac
// 0x02. A 64-bit value takes at most ten bytes.
void appendVarint(uint64_t value, std::string* out) {
  while (value >= 0x80) {
    out->push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out->push_back(static_cast<char>(value));
}

std::string pmtilesDirectory(const std::vector<PmtilesEntry>& entries) {
  std::string out;
  appendVarint(entries.size(), &out);
  uint64_t last = 0;
  for (const PmtilesEntry& entry : entries) {
    // The delta runs from the previous entry's first ID, not from the end of its run. Entries must
    // be in ascending order, or the unsigned difference wraps.
    appendVarint(entry.tileId - last, &out);
    last = entry.tileId;
  }
  for (const PmtilesEntry& entry : entries) appendVarint(entry.runLength, &out);
  for (const PmtilesEntry& entry : entries) appendVarint(entry.length, &out);
  for (size_t i = 0; i < entries.size(); ++i) {
    const PmtilesEntry& entry = entries[i];
    // Offsets are stored plus 1 so that 0 is free to mean "right after the previous blob". The
    // first entry has no predecessor and is written out even at offset 0.
    if (i > 0 && entry.offset == entries[i - 1].offset + entries[i - 1].length)
      appendVarint(0, &out);
    else
      appendVarint(entry.offset + 1, &out);
  }
  return out;
}

std::string gzipBytes(const std::string& bytes) {
  z_stream stream = {};
  // 15 + 16: a gzip wrapper; its header carries no name and time 0.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK)
    throw std::bad_alloc();
  std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  // total_out is read before deflateEnd releases the stream, and the release comes before the
  // check below so that it happens on failure too.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  // deflateBound leaves room for the whole stream, so one call finishes it.
  if (result != Z_STREAM_END) throw std::logic_error("gzip stream did not end");
  return out;
}

PmtilesDirectories pmtilesDirectories(
    const std::vector<PmtilesEntry>& entries, size_t rootLimit,
    const std::function<std::string(const std::string&)>& compress) {
  PmtilesDirectories result;
  if (entries.size() < PMTILES_ROOT_ENTRIES) {
    result.root = compress(pmtilesDirectory(entries));
    if (result.root.size() <= rootLimit) return result;
  }
  for (size_t leafSize = 4096;; leafSize *= 2) {
    std::vector<PmtilesEntry> pointers;
    // A further round cuts larger leaves, so those of the round before are dropped.
    result.leaves.clear();
    for (size_t first = 0; first < entries.size(); first += leafSize) {
      const size_t end = std::min(entries.size(), first + leafSize);
      const std::vector<PmtilesEntry> leaf(entries.begin() + static_cast<std::ptrdiff_t>(first),
                                           entries.begin() + static_cast<std::ptrdiff_t>(end));
      const std::string bytes = compress(pmtilesDirectory(leaf));
      // The pointer carries the leaf's first tile ID, its compressed size and its place in the
      // leaves section. As leaves lie back to back, the offsets after the first shrink to single 0
      // bytes in the root.
      pointers.push_back({leaf.front().tileId, result.leaves.size(),
                          static_cast<uint32_t>(bytes.size()), 0});
      result.leaves += bytes;
    }
    result.root = compress(pmtilesDirectory(pointers));
    if (result.root.size() <= rootLimit) return result;
  }
}

namespace {

// Shifting the value out byte by byte gives little-endian order whatever the host's own order is.
void put64(uint64_t value, std::string* out) {
  for (int b = 0; b < 8; ++b) out->push_back(static_cast<char>((value >> (8 * b)) & 0xff));
}

void put32(int32_t value, std::string* out) {
  // Unsigned bits keep the two's complement pattern of negative coordinates: -2 is written as fe
  // ff ff ff.
  const uint32_t bits = static_cast<uint32_t>(value);
  for (int b = 0; b < 4; ++b) out->push_back(static_cast<char>((bits >> (8 * b)) & 0xff));
}

}  // namespace

// The order of the writes is the layout: 8 bytes of magic and version, 11 * 8 of offsets, lengths
// and counts, 6 single bytes, 16 of bounds, and 9 for the centre make 127.
std::string pmtilesHeader(const PmtilesHeader& h) {
  std::string out("PMTiles\x03", 8);
  for (uint64_t value : {h.rootOffset, h.rootLength, h.metadataOffset, h.metadataLength,
                         h.leavesOffset, h.leavesLength, h.tileDataOffset, h.tileDataLength,
                         h.addressedTiles, h.tileEntries, h.tileContents})
    put64(value, &out);
  out.push_back(1);  // clustered
  out.push_back(2);  // internal compression: gzip
  out.push_back(1);  // tile compression: none
  out.push_back(static_cast<char>(h.tileType));
  out.push_back(static_cast<char>(h.minZoom));
  out.push_back(static_cast<char>(h.maxZoom));
  for (int32_t value : {h.minLonE7, h.minLatE7, h.maxLonE7, h.maxLatE7}) put32(value, &out);
  out.push_back(static_cast<char>(h.centerZoom));
  put32(h.centerLonE7, &out);
  put32(h.centerLatE7, &out);
  return out;
}

// Rounds halves away from zero. Longitudes up to 180 degrees give 1800000000, which still fits
// int32_t.
int32_t degreesE7(double degrees) { return static_cast<int32_t>(std::lround(degrees * 1e7)); }
