/*
 * Writes a PMTiles archive in two passes over the packed tiles. The header and directories stand
 * before the tile data but need each tile's offset, so the first pass finds the distinct tiles and
 * assigns their offsets without keeping their bytes. The second pass writes the sections and reads
 * each distinct tile again from its package chain. The contents vector ties the passes together:
 * the hash index, the placed tiles and the write order all refer to it by index.
 */
#include "inspect/export_pmtiles.h"

#include <algorithm>
#include <unordered_map>

#include "base/file_io.h"
#include "inspect/content_hash.h"
#include "inspect/pmtiles_format.h"
#include "package/pack_stop.h"

namespace {

// One distinct tile: where its bytes are read from and where they go.
struct Content {
  // An index into the zooms given to writePmtiles; together with cell it is enough to read the
  // bytes again.
  uint32_t zoomIndex = 0;
  uint32_t length = 0;
  int64_t cell = 0;
  int64_t offset = -1;      // in the tile data; -1 until placed
  // Links contents into a chain by index rather than pointer, as the vector moves its elements
  // when it grows.
  int64_t sameHash = -1;    // the next content of the same hash, -1 for none
};

// One tile of the zoom being sorted.
struct Placed {
  uint64_t tileId = 0;
  int64_t content = 0;
};

// Bytes gathered and written in large pieces.
class OutputBuffer {
 public:
  explicit OutputBuffer(int fd) : fd_(fd) {}
  bool put(const std::string& bytes, std::string* reason) {
    buffer_ += bytes;
    // Success here may mean the bytes are still in memory, since they are written once 1 MiB has
    // gathered. The destructor writes nothing, so the user must call flush at the end.
    return buffer_.size() < LIMIT || flush(reason);
  }
  bool flush(std::string* reason) {
    if (!writeAll(fd_, buffer_, reason)) return false;
    buffer_.clear();
    return true;
  }

 private:
  static const size_t LIMIT = size_t{1} << 20;
  int fd_;
  std::string buffer_;
};

// A stop leaves the reason untouched; other ends passed here are reported as a failed read.
PmtilesEnd walkFailure(WalkEnd end, std::string* reason) {
  if (end == WalkEnd::stopped) return PmtilesEnd::stopped;
  *reason = "a tile of a package could not be read";
  return PmtilesEnd::readFailed;
}

}  // namespace

PmtilesEnd writePmtiles(int fd, const std::vector<const ExportZoom*>& zooms,
                        ExportMetadata metadata, ExportCounts* counts, PmtilesSummary* summary,
                        std::string* reason) {
  std::vector<Content> contents;
  // The first content of each hash; the others follow it through sameHash.
  std::unordered_map<ContentHash, int64_t, ContentHashKey> byHash;
  std::vector<PmtilesEntry> entries;
  // Filled as offsets are handed out, so writing in this order puts each tile at its promised
  // offset.
  std::vector<int64_t> writeOrder;  // contents in the order of their offsets
  uint64_t dataLength = 0;
  uint64_t addressed = 0;
  std::string other;

  // First pass: every zoom's tiles found, matched with the tiles seen before,
  // then placed in tile ID order.
  for (size_t z = 0; z < zooms.size(); ++z) {
    const ExportZoom& zoom = *zooms[z];
    std::vector<Placed> placed;
    placed.reserve(static_cast<size_t>(int64_t{zoom.grid.columns} * zoom.grid.rows));
    bool unreadable = false;
    const WalkEnd end = walkZoomTiles(zoom, counts, [&](const ExportTile& tile) {
      const std::string& bytes = *tile.bytes;
      // A new hash enters with -1, meaning no content yet; a known one keeps its first content.
      // The iterator stays valid below because nothing else is inserted into the map during this
      // call.
      const auto first = byHash.emplace(contentHash(bytes), -1).first;
      int64_t found = -1;
      int64_t last = -1;
      // The loop compares real bytes, since equal hashes do not prove equal tiles. If none match,
      // `last` is left on the chain's tail, where the new content is linked.
      for (int64_t candidate = first->second; candidate >= 0;
           candidate = contents[static_cast<size_t>(candidate)].sameHash) {
        last = candidate;
        const Content& content = contents[static_cast<size_t>(candidate)];
        // A different length rules out a match without reading the package.
        if (content.length != bytes.size()) continue;
        if (!zooms[content.zoomIndex]->chain.readTile(content.cell, &other)) {
          unreadable = true;
          return false;
        }
        if (other == bytes) {
          found = candidate;
          break;
        }
      }
      if (found < 0) {
        found = static_cast<int64_t>(contents.size());
        contents.push_back({static_cast<uint32_t>(z), static_cast<uint32_t>(bytes.size()),
                            tile.cell, -1, -1});
        // If contents 4 and 9 differ but share a hash, the map holds 4, and contents[4].sameHash
        // becomes 9.
        if (last < 0)
          first->second = found;
        else
          contents[static_cast<size_t>(last)].sameHash = found;
      }
      placed.push_back({pmtilesTileId(zoom.level, tile.x, tile.y), found});
      return true;
    });
    // The callback's false ends the walk early, so its own flag is checked along with the walk's
    // result; either one is a failed read and not a stop.
    if (end == WalkEnd::refused || unreadable) return walkFailure(WalkEnd::readFailed, reason);
    if (end != WalkEnd::done) return walkFailure(end, reason);
    // PMTiles directories list tiles by ascending ID, and the IDs of one zoom all precede those of
    // the next. Sorting within each zoom is therefore enough as long as the caller passes the
    // zooms in ascending level.
    std::sort(placed.begin(), placed.end(),
              [](const Placed& a, const Placed& b) { return a.tileId < b.tileId; });
    for (const Placed& tile : placed) {
      Content& content = contents[static_cast<size_t>(tile.content)];
      // A repeated tile reuses the first offset. For tiles of 100 and 50 bytes followed by the
      // first again, the offsets are 0, 100 and 0, with dataLength 150, three addressed tiles and
      // two contents.
      if (content.offset < 0) {
        content.offset = static_cast<int64_t>(dataLength);
        dataLength += content.length;
        writeOrder.push_back(tile.content);
      }
      addPmtilesTile(tile.tileId, static_cast<uint64_t>(content.offset), content.length,
                     &entries);
      ++addressed;
    }
  }
  byHash.clear();

  // The format is known once all zooms have been walked, so the caller's value is replaced;
  // metadata is taken by value for this.
  metadata.format = mbtilesFormatName(commonFormat(counts->formats));
  // The header and root directory must fit together within PMTILES_ROOT_LIMIT, so the root gets
  // what the header leaves.
  const PmtilesDirectories directories =
      pmtilesDirectories(entries, PMTILES_ROOT_LIMIT - PMTILES_HEADER_SIZE, gzipBytes);
  const std::string json = gzipBytes(pmtilesMetadataJson(metadata));

  PmtilesHeader header;
  // Each section starts where the one before it ends. This order must match the order of the put
  // calls below, or the offsets would point at the wrong bytes.
  header.rootOffset = PMTILES_HEADER_SIZE;
  header.rootLength = directories.root.size();
  header.metadataOffset = header.rootOffset + header.rootLength;
  header.metadataLength = json.size();
  header.leavesOffset = header.metadataOffset + header.metadataLength;
  header.leavesLength = directories.leaves.size();
  header.tileDataOffset = header.leavesOffset + header.leavesLength;
  header.tileDataLength = dataLength;
  header.addressedTiles = addressed;
  header.tileEntries = entries.size();
  header.tileContents = writeOrder.size();
  header.tileType = pmtilesTileType(commonFormat(counts->formats));
  header.minZoom = static_cast<uint8_t>(metadata.minLevel);
  header.maxZoom = static_cast<uint8_t>(metadata.maxLevel);
  header.minLonE7 = degreesE7(metadata.bounds.west);
  header.minLatE7 = degreesE7(metadata.bounds.south);
  header.maxLonE7 = degreesE7(metadata.bounds.east);
  header.maxLatE7 = degreesE7(metadata.bounds.north);
  header.centerZoom = static_cast<uint8_t>(metadata.centreLevel);
  header.centerLonE7 = degreesE7(metadata.centreLongitude);
  header.centerLatE7 = degreesE7(metadata.centreLatitude);
  summary->entries = static_cast<int64_t>(entries.size());
  summary->contents = static_cast<int64_t>(writeOrder.size());
  summary->leafDirectories = !directories.leaves.empty();
  // The entries are already encoded in the directories and counted above, so their memory is given
  // up before the tiles are copied.
  entries.clear();
  entries.shrink_to_fit();

  // Second pass: the sections in order, then every distinct tile once.
  OutputBuffer out(fd);
  if (!out.put(pmtilesHeader(header), reason) || !out.put(directories.root, reason) ||
      !out.put(json, reason) || !out.put(directories.leaves, reason))
    return PmtilesEnd::writeFailed;
  std::string bytes;
  for (int64_t index : writeOrder) {
    if (stopRequested()) return PmtilesEnd::stopped;
    const Content& content = contents[static_cast<size_t>(index)];
    // The length is checked again because the offsets were computed from it; a tile of another
    // size would shift all those after it.
    if (!zooms[content.zoomIndex]->chain.readTile(content.cell, &bytes) ||
        bytes.size() != content.length) {
      *reason = "a tile of a package could not be read";
      return PmtilesEnd::readFailed;
    }
    if (!out.put(bytes, reason)) return PmtilesEnd::writeFailed;
  }
  // Writes the last piece, which put may have left in memory.
  return out.flush(reason) ? PmtilesEnd::written : PmtilesEnd::writeFailed;
}
