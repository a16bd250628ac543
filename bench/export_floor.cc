// The floors of the export benchmarks, reading the tiles of one package in
// package order as the export does:
//
//   bench_export_floor sqlite PACKAGE OUT   insert every tile as a blob into
//       tiles(zoom_level, tile_column, tile_row, tile_data) of a new SQLite
//       file in one transaction with one prepared statement (SQLite's
//       default journal and synchronous settings: the file is durable)
//   bench_export_floor copy PACKAGE OUT     copy the tile bytes once into OUT,
//       then fsync it
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

bool readAt(int fd, int64_t offset, size_t length, std::string* out) {
  out->resize(length);
  size_t done = 0;
  while (done < length) {
    const ssize_t got = pread(fd, &(*out)[done], length - done, offset + static_cast<off_t>(done));
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

uint32_t be32(const std::string& b, size_t at) {
  return (uint32_t{static_cast<unsigned char>(b[at])} << 24) |
         (uint32_t{static_cast<unsigned char>(b[at + 1])} << 16) |
         (uint32_t{static_cast<unsigned char>(b[at + 2])} << 8) |
         uint32_t{static_cast<unsigned char>(b[at + 3])};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_export_floor sqlite|copy PACKAGE OUT\n");
    return 2;
  }
  const std::string mode = argv[1];
  const int fd = open(argv[2], O_RDONLY);
  std::string header;
  if (fd < 0 || !readAt(fd, 0, 16, &header)) return 1;
  const uint32_t n = be32(header, 12) - be32(header, 8);
  std::string table;
  if (!readAt(fd, 16, 4 * (size_t{n} + 1), &table)) return 1;
  std::string tile;
  if (mode == "copy") {
    const int out = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) return 1;
    for (uint32_t j = 0; j < n; ++j) {
      const uint32_t begin = be32(table, 4 * j), end = be32(table, 4 * j + 4);
      if (!readAt(fd, begin, end - begin, &tile)) return 1;
      if (write(out, tile.data(), tile.size()) != static_cast<ssize_t>(tile.size())) return 1;
    }
    return fsync(out) == 0 && close(out) == 0 ? 0 : 1;
  }
  sqlite3* db = nullptr;
  unlink(argv[3]);
  if (sqlite3_open(argv[3], &db) != SQLITE_OK) return 1;
  sqlite3_exec(db,
               "CREATE TABLE tiles (zoom_level integer, tile_column integer, tile_row integer, "
               "tile_data blob); BEGIN",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO tiles VALUES (?1, ?2, ?3, ?4)", -1, &insert, nullptr);
  for (uint32_t j = 0; j < n; ++j) {
    const uint32_t begin = be32(table, 4 * j), end = be32(table, 4 * j + 4);
    if (!readAt(fd, begin, end - begin, &tile)) return 1;
    sqlite3_bind_int(insert, 1, 12);
    sqlite3_bind_int64(insert, 2, j % 1000);
    sqlite3_bind_int64(insert, 3, 4095 - j / 1000);
    sqlite3_bind_blob64(insert, 4, tile.data(), tile.size(), SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) return 1;
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  const bool ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  return sqlite3_close(db) == SQLITE_OK && ok ? 0 : 1;
}
