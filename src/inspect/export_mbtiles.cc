/*
 * Writes tiles and metadata into an SQLite database within one transaction. A caller runs open
 * once, then addTile for each tile, then finish, which fills the metadata table, builds the
 * indexes, commits and closes. With dedupe, addTile first asks imageId for the id of a stored
 * image with the same bytes and then records that id at the tile's place. The prepared statements
 * made by open are shared by these calls, which bind, step and reset them each time. After a
 * failure the reason is set and the destructor releases what is still held.
 */
#include "inspect/export_mbtiles.h"

#include <sqlite3.h>

namespace {

// The file's schema. The indexes come after the inserts.
const char* const PLAIN_SCHEMA =
    "CREATE TABLE metadata (name text, value text);"
    "CREATE TABLE tiles (zoom_level integer, tile_column integer, tile_row integer, "
    "tile_data blob);";
// The view gives the joined tables the name and columns of the plain `tiles` table, so a reader
// can use the same query on either layout.
const char* const DEDUPE_SCHEMA =
    "CREATE TABLE metadata (name text, value text);"
    "CREATE TABLE map (zoom_level integer, tile_column integer, tile_row integer, "
    "tile_id text);"
    "CREATE TABLE images (tile_data blob, tile_id text);"
    "CREATE VIEW tiles AS SELECT map.zoom_level AS zoom_level, map.tile_column AS tile_column, "
    "map.tile_row AS tile_row, images.tile_data AS tile_data FROM map JOIN images ON "
    "images.tile_id = map.tile_id;";

}  // namespace

MbtilesWriter::~MbtilesWriter() { close(); }

// Statements go before the connection, because sqlite3_close refuses to close while one is
// unfinalized. The pointers are nulled, so a second call, such as the destructor's after finish,
// does nothing.
void MbtilesWriter::close() {
  for (sqlite3_stmt** statement : {&insert_, &insertImage_, &readImage_}) {
    sqlite3_finalize(*statement);  // harmless on null
    *statement = nullptr;
  }
  if (db_ != nullptr) sqlite3_close(db_);  // an open transaction is rolled back
  db_ = nullptr;
}

// Returns false so that a caller can report and leave in one statement. It must run before another
// SQLite call on db_ can replace the message. db_ is null here when SQLite could not allocate the
// connection at all.
bool MbtilesWriter::fail(std::string* reason) {
  *reason = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
  return false;
}

// sqlite3_exec takes several statements in one text and stops at the first that fails, so a COMMIT
// placed after another statement is not reached when that one fails.
bool MbtilesWriter::run(const char* sql, std::string* reason) {
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK || fail(reason);
}

bool MbtilesWriter::open(const std::string& path, bool dedupe, std::string* reason) {
  dedupe_ = dedupe;
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) !=
      SQLITE_OK)
    return fail(reason);
  // The file is a temporary one until it is whole and flushed by the caller,
  // so SQLite keeps no journal and leaves the flushing to it.
  if (!run("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; "
           "PRAGMA locking_mode = EXCLUSIVE; PRAGMA application_id = 0x4d504258;",
           reason) ||
      !run("BEGIN", reason) || !run(dedupe ? DEDUPE_SCHEMA : PLAIN_SCHEMA, reason))
    return false;
  const char* insert = dedupe ? "INSERT INTO map VALUES (?1, ?2, ?3, ?4)"
                              : "INSERT INTO tiles VALUES (?1, ?2, ?3, ?4)";
  if (sqlite3_prepare_v2(db_, insert, -1, &insert_, nullptr) != SQLITE_OK) return fail(reason);
  // Stored images are read back by rowid, which SQLite finds directly; tile_id has no index until
  // finish, so a search by it would scan the table.
  if (dedupe &&
      (sqlite3_prepare_v2(db_, "INSERT INTO images VALUES (?1, ?2)", -1, &insertImage_,
                          nullptr) != SQLITE_OK ||
       sqlite3_prepare_v2(db_, "SELECT tile_data FROM images WHERE rowid = ?1", -1, &readImage_,
                          nullptr) != SQLITE_OK))
    return fail(reason);
  return true;
}

// Finds candidates by hash but decides by comparing bytes, so two different tiles with one hash
// are both kept. The tile bytes stay in the database; memory holds just an id and a rowid per
// image.
bool MbtilesWriter::imageId(const std::string& bytes, std::string* id, std::string* reason) {
  const ContentHash hash = contentHash(bytes);
  std::vector<StoredImage>& ids = images_[hash];
  // The id is the hash in hexadecimal, with "-N" after it for the N-th other
  // bytes of the same hash.
  for (const StoredImage& stored : ids) {
    sqlite3_bind_int64(readImage_, 1, stored.rowid);
    const int step = sqlite3_step(readImage_);
    bool same = false;
    if (step == SQLITE_ROW) {
      const int size = sqlite3_column_bytes(readImage_, 0);
      const void* data = sqlite3_column_blob(readImage_, 0);
      // SQLite returns a null pointer for a blob of zero length, so the size is tested before the
      // data is used.
      same = static_cast<size_t>(size) == bytes.size() &&
             (size == 0 || bytes.compare(0, bytes.size(), static_cast<const char*>(data),
                                         static_cast<size_t>(size)) == 0);
    }
    // The blob pointer is valid until the statement is stepped or reset, so the comparison has to
    // be finished by here.
    sqlite3_reset(readImage_);
    if (step != SQLITE_ROW) return fail(reason);
    if (same) {
      *id = stored.id;
      return true;
    }
  }
  *id = contentHashText(hash);
  // For three different tiles sharing hash H, the ids are H, H-1 and H-2, because the list holds
  // 0, 1 and 2 images when each is added.
  if (!ids.empty()) *id += "-" + std::to_string(ids.size());
  // SQLITE_STATIC makes SQLite use the caller's memory without a copy. The bytes and the id must
  // stay unchanged until the step below is done; the next call binds new values before it steps
  // again.
  sqlite3_bind_blob64(insertImage_, 1, bytes.data(), bytes.size(), SQLITE_STATIC);
  sqlite3_bind_text(insertImage_, 2, id->data(), static_cast<int>(id->size()), SQLITE_STATIC);
  const int step = sqlite3_step(insertImage_);
  sqlite3_reset(insertImage_);
  if (step != SQLITE_DONE) return fail(reason);
  // The rowid belongs to the insert just made, so it has to be taken before addTile inserts the
  // map row.
  ids.push_back({*id, sqlite3_last_insert_rowid(db_)});
  ++stored_;
  return true;
}

bool MbtilesWriter::addTile(int32_t level, int64_t x, int64_t y, const std::string& bytes,
                            std::string* reason) {
  // At level 3 there are 8 rows, so y = 2 from the top becomes row 8 - 1 - 2 = 5.
  const int64_t row = (int64_t{1} << level) - 1 - y;
  std::string id;
  if (dedupe_ && !imageId(bytes, &id, reason)) return false;
  sqlite3_bind_int(insert_, 1, level);
  sqlite3_bind_int64(insert_, 2, x);
  sqlite3_bind_int64(insert_, 3, row);
  if (dedupe_)
    sqlite3_bind_text(insert_, 4, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
  else
    sqlite3_bind_blob64(insert_, 4, bytes.data(), bytes.size(), SQLITE_STATIC);
  const int step = sqlite3_step(insert_);
  sqlite3_reset(insert_);
  if (step != SQLITE_DONE) return fail(reason);
  // With dedupe, imageId has already counted the tile if its bytes were new.
  if (!dedupe_) ++stored_;
  return true;
}

bool MbtilesWriter::finish(const std::vector<std::pair<std::string, std::string>>& metadata,
                           std::string* reason) {
  sqlite3_stmt* row = nullptr;
  if (sqlite3_prepare_v2(db_, "INSERT INTO metadata VALUES (?1, ?2)", -1, &row, nullptr) !=
      SQLITE_OK)
    return fail(reason);
  for (const auto& entry : metadata) {
    sqlite3_bind_text(row, 1, entry.first.data(), static_cast<int>(entry.first.size()),
                      SQLITE_STATIC);
    sqlite3_bind_text(row, 2, entry.second.data(), static_cast<int>(entry.second.size()),
                      SQLITE_STATIC);
    const int step = sqlite3_step(row);
    sqlite3_reset(row);
    if (step != SQLITE_DONE) {
      fail(reason);
      sqlite3_finalize(row);
      return false;
    }
  }
  sqlite3_finalize(row);
  // The indexes are unique, so a tile position added twice is not noticed by addTile but makes
  // finish fail here, before the commit.
  const char* indexes =
      dedupe_ ? "CREATE UNIQUE INDEX map_index ON map (zoom_level, tile_column, tile_row);"
                "CREATE UNIQUE INDEX images_id ON images (tile_id);"
              : "CREATE UNIQUE INDEX tile_index ON tiles (zoom_level, tile_column, tile_row);";
  if (!run(indexes, reason) ||
      !run("CREATE UNIQUE INDEX name ON metadata (name); COMMIT", reason))
    return false;
  for (sqlite3_stmt** statement : {&insert_, &insertImage_, &readImage_}) {
    sqlite3_finalize(*statement);
    *statement = nullptr;
  }
  // The statements above are finalized first, as an open one would make this close fail. On
  // failure the connection remains valid, so its message can still be read before close tries
  // again.
  const bool closed = sqlite3_close(db_) == SQLITE_OK;
  if (!closed) {
    fail(reason);
    close();
    return false;
  }
  db_ = nullptr;
  return true;
}
