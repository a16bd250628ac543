// An MBTiles 1.3 file written through SQLite's C library: the tables, every
// tile bound as a blob to one prepared statement, all in one transaction,
// the unique index built after the inserts. With dedupe, each distinct tile
// is stored once in `images`, placed by `map`, and read through the view
// `tiles`. Writes only the file it is given; prints nothing.
#ifndef INSPECT_EXPORT_MBTILES_H_
#define INSPECT_EXPORT_MBTILES_H_

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "inspect/content_hash.h"

struct sqlite3;
struct sqlite3_stmt;

class MbtilesWriter {
 public:
  MbtilesWriter() = default;
  // Closes the database without committing what was added.
  ~MbtilesWriter();
  MbtilesWriter(const MbtilesWriter&) = delete;
  MbtilesWriter& operator=(const MbtilesWriter&) = delete;

  // Opens the file at `path` (new or empty), makes the tables and begins the
  // transaction. False with SQLite's reason on failure.
  bool open(const std::string& path, bool dedupe, std::string* reason);
  // Adds the tile (x, y) of `level`, y from the top: stored at tile_row
  // 2^level - 1 - y, as MBTiles counts rows from the bottom.
  bool addTile(int32_t level, int64_t x, int64_t y, const std::string& bytes,
               std::string* reason);
  // Writes the metadata rows, builds the index, commits and closes.
  bool finish(const std::vector<std::pair<std::string, std::string>>& metadata,
              std::string* reason);
  // Distinct tiles stored (with dedupe; otherwise the tiles added).
  int64_t storedTiles() const { return stored_; }

 private:
  bool fail(std::string* reason);
  bool run(const char* sql, std::string* reason);
  // The images row for these bytes: an existing one with the same bytes, or
  // a new one. *id gets its tile_id.
  bool imageId(const std::string& bytes, std::string* id, std::string* reason);
  void close();

  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;       // tiles, or map with dedupe
  sqlite3_stmt* insertImage_ = nullptr;  // dedupe: images
  sqlite3_stmt* readImage_ = nullptr;    // dedupe: the bytes of a tile_id
  bool dedupe_ = false;
  int64_t stored_ = 0;
  // dedupe: the images rows stored for each hash (several only when
  // different bytes share a hash).
  struct StoredImage {
    std::string id;
    int64_t rowid = 0;
  };
  std::unordered_map<ContentHash, std::vector<StoredImage>, ContentHashKey> images_;
};

#endif  // INSPECT_EXPORT_MBTILES_H_
