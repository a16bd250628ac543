#include "package/packer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/file_io.h"
#include "base/write_behind.h"
#include "config/conf_parser.h"
#include "job/exit_codes.h"
#include "job/job_settings.h"
#include "job/zoom_list.h"
#include "console/progress_line.h"
#include "console/progress_text.h"
#include "package/pack_stop.h"
#include "package/pack_text.h"
#include "package/package_reader.h"
#include "tiles/tile_names.h"

namespace {

// Tile bytes gathered before one write, and likewise the header and table
// entries: memory stays bounded whatever the number of tiles or package size.
const size_t DATA_BUFFER_SIZE = size_t{1} << 20;
const size_t TABLE_BUFFER_SIZE = size_t{64} << 10;

// Every text ends in a flush, so each line end reaches the console at once.
// It goes through the progress line, which leaves the screen before the text comes.
void print(const std::string& text) {
  writeOutput(text);
  std::fflush(stdout);
}

// The progress line of one pass over a zoom's cells, on a terminal only:
// drawn at the start, a few times a second, and when the last cell is done.
class PassProgress {
 public:
  PassProgress(PackStep step, const ZoomTiles& tiles)
      : enabled_(progressEnabled()),
        step_(step),
        tiles_(tiles),
        total_(int64_t{tiles.grid.columns} * tiles.grid.rows) {
    if (enabled_) draw(0);
  }
  // done cells of the pass are finished.
  void advance(int64_t done) {
    if (enabled_ && (done == total_ || timer_.due(200))) draw(done);
  }

 private:
  void draw(int64_t done) {
    showProgress(
        packProgressText(step_, tiles_.type, tiles_.zoom, done, total_, timer_.elapsedSeconds()));
  }

  bool enabled_;
  PackStep step_;
  const ZoomTiles& tiles_;
  int64_t total_;
  ProgressTimer timer_;
};

std::string systemReason() { return std::strerror(errno); }

std::string cellPath(const ZoomTiles& tiles, int32_t row, int32_t column) {
  return tileFileName(tiles.api, tiles.type,
                      packageTileKey(tiles.api, tiles.rect, tiles.zoom, row, column));
}

// Has the file system allocate `length` bytes for the open file without
// changing its length, so that a large package is not laid out piece by
// piece as it is written. Where it cannot, writing goes on as usual.
bool reserveRoom(int fd, int64_t length) {
#if defined(__linux__)
  return fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length)) == 0;
#else
  (void)fd;
  (void)length;
  return false;
#endif
}

// One package being written under its temporary name. The header and table
// entries gather in one buffer and the tiles' bytes in another; each buffer
// goes to its own offset when full, so no seek is needed and the bytes on
// disk are exactly the layout. The tiles' bytes are written behind: while
// the next are read into a fresh buffer.
class PackageWriter {
 public:
  PackageWriter() : data_(DATA_BUFFER_SIZE) { table_.reserve(TABLE_BUFFER_SIZE); }
  ~PackageWriter() { abandon(); }
  PackageWriter(const PackageWriter&) = delete;
  PackageWriter& operator=(const PackageWriter&) = delete;

  // expectedLength, when known from the sizing pass, has the file system
  // reserve the package's room at once instead of write by write.
  bool open(const std::string& tempName, int32_t totalTiles, int32_t firstTile, int32_t endTile,
            int64_t expectedLength, std::string* reason) {
    tempName_ = tempName;
    // Made anew: whatever an interrupted run or anyone else left under the
    // name (a link to another file, a FIFO) is neither written through nor waited on.
    (void)unlink(tempName.c_str());
    fd_ = ::open(tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ < 0) {
      *reason = systemReason();
      return false;
    }
    reserved_ = expectedLength > 0 && reserveRoom(fd_, expectedLength);
    table_.assign(packageHeader(totalTiles, firstTile, endTile));  // keeps the reserved room
    tableStart_ = 0;
    dataStart_ = packageDataOffset(int64_t{endTile} - firstTile);
    dataUsed_ = 0;
    fileEnd_ = 0;
    return true;
  }

  // Offset at which the next tile's bytes go; also the package's length so far.
  int64_t dataOffset() const { return dataStart_ + static_cast<int64_t>(dataUsed_); }

  // The next table entry: the offset of the next tile's first byte.
  bool addEntry(std::string* reason) {
    char field[4];
    putPackageField(static_cast<int32_t>(dataOffset()), field);
    table_.append(field, sizeof field);
    return table_.size() < TABLE_BUFFER_SIZE || flushTable(reason);
  }

  // Appends the bytes of one tile taken from elsewhere than a tile file.
  bool appendBytes(const std::string& bytes, std::string* reason) {
    size_t done = 0;
    while (done < bytes.size()) {
      if (dataUsed_ == data_.size() && !flushData(reason)) return false;
      size_t piece = std::min(bytes.size() - done, data_.size() - dataUsed_);
      std::memcpy(data_.data() + dataUsed_, bytes.data() + done, piece);
      dataUsed_ += piece;
      done += piece;
    }
    return true;
  }

  // Copies the open tile file, which the sizing pass found to be a regular
  // file of `measured` bytes, to its end. The reads ask for all the room left
  // in the buffer, and one that returns less once the measured bytes are in
  // has met the end of the file: a tile that fits that room takes one read,
  // and its size need not be asked for again. One that returns less before
  // (the tile shrank, or the read stopped short) is followed by another,
  // until a read returns nothing. A tile that has grown past `limit` since it
  // was measured sets *overLimit and stops the copy; one whose read fails
  // counts as missing.
  bool copyToEnd(int tileFd, int64_t measured, int64_t limit, bool* overLimit,
                 std::string* reason) {
    const int64_t tileStart = dataOffset();
    *overLimit = false;
    while (!stopRequested()) {
      if (dataUsed_ == data_.size() && !flushData(reason)) return false;
      const size_t room = data_.size() - dataUsed_;
      ssize_t got = read(tileFd, data_.data() + dataUsed_, room);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        dropTileFrom(tileStart);
        break;
      }
      dataUsed_ += static_cast<size_t>(got);
      if (dataOffset() > limit) {
        *overLimit = true;
        break;
      }
      if (got == 0 || (static_cast<size_t>(got) < room && dataOffset() - tileStart >= measured)) {
        break;
      }
    }
    return true;
  }

  // Copies up to size bytes of the open tile file. A tile that ends early
  // keeps the bytes read; one whose read fails counts as missing. A request
  // to stop ends the copy where it is: the package is then abandoned.
  bool copyTile(int tileFd, int64_t size, std::string* reason) {
    int64_t tileStart = dataOffset();
    int64_t remaining = size;
    while (remaining > 0 && !stopRequested()) {
      if (dataUsed_ == data_.size() && !flushData(reason)) return false;
      size_t room = data_.size() - dataUsed_;
      size_t want = remaining < static_cast<int64_t>(room) ? static_cast<size_t>(remaining) : room;
      ssize_t got = read(tileFd, data_.data() + dataUsed_, want);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        dropTileFrom(tileStart);
        break;
      }
      if (got == 0) break;
      dataUsed_ += static_cast<size_t>(got);
      remaining -= got;
    }
    return true;
  }

  // Writes the end-of-data entry and what is gathered, and replaces finalName
  // by the package in the order that survives a power cut: the package is on
  // the disk before it takes the name. The folder's fsync, which makes the
  // name stand, is left to the phase, once per type folder.
  bool finish(const std::string& finalName, std::string* reason) {
    if (!addEntry(reason) || !flushTable(reason) || !flushData(reason, true)) return false;
    // Bytes of a dropped tile, or room reserved for tiles that shrank since
    // they were measured, may lie beyond the end.
    if ((fileEnd_ > dataOffset() || reserved_) &&
        ftruncate(fd_, static_cast<off_t>(dataOffset())) != 0) {
      *reason = systemReason();
      return false;
    }
    int fd = fd_;
    fd_ = -1;
    return commitReplacementUnsynced(fd, AT_FDCWD, tempName_, finalName, reason);
  }

  // Closes and removes an unfinished package.
  void abandon() {
    if (fd_ < 0) return;
    (void)behind_.wait(nullptr);
    ::close(fd_);
    fd_ = -1;
    unlink(tempName_.c_str());
  }

 private:
  bool flushTable(std::string* reason) {
    if (!writeAllAt(fd_, table_.data(), table_.size(), tableStart_, reason)) return false;
    tableStart_ += static_cast<int64_t>(table_.size());
    table_.clear();
    return true;
  }

  // Hands the gathered bytes over to be written, and set on their way to the
  // disk, while the next are gathered; data_ is then a fresh buffer. The
  // last bytes of the package are written here, once those handed over are:
  // the package's fsync follows at once, with nothing to do meanwhile.
  bool flushData(std::string* reason, bool last = false) {
    if (last) {
      if (!behind_.wait(reason) || !writeAllAt(fd_, data_.data(), dataUsed_, dataStart_, reason)) {
        return false;
      }
    } else if (dataUsed_ > 0 && !behind_.write(fd_, &data_, dataUsed_, dataStart_, reason)) {
      return false;
    }
    dataStart_ += static_cast<int64_t>(dataUsed_);
    dataUsed_ = 0;
    if (dataStart_ > fileEnd_) fileEnd_ = dataStart_;
    return true;
  }

  void dropTileFrom(int64_t tileStart) {
    if (tileStart >= dataStart_) {
      dataUsed_ = static_cast<size_t>(tileStart - dataStart_);
    } else {
      dataUsed_ = 0;
      dataStart_ = tileStart;
    }
  }

  std::string tempName_;
  int fd_ = -1;
  bool reserved_ = false;    // room reserved beyond what is written
  std::string table_;        // header and entries not yet written
  int64_t tableStart_ = 0;   // file offset of table_[0]
  std::vector<char> data_;   // tile bytes not yet written
  size_t dataUsed_ = 0;
  int64_t dataStart_ = 0;    // file offset of data_[0]
  int64_t fileEnd_ = 0;      // end of the bytes written so far
  WriteBehind behind_;       // writes data_ as it was when last full
};

// Opens the stored tile for reading and gives its size; -1 and no file when
// there is no regular file to read.
int openStoredTile(const std::string& path, int64_t* size) {
  // Non-blocking, so that a FIFO standing at the path cannot stall the run;
  // a link is no tile, wherever it leads.
  struct stat st;
  int fd = openRegularFile(path, Links::refuse, &st, nullptr);
  if (fd >= 0) *size = st.st_size;
  return fd;
}

// A type folder opened for one pass over a zoom, so that each tile's name is
// looked up in it alone rather than from the working folder on. A folder
// that is a link is followed, as the paths would; where it does not open,
// the paths are taken from the working folder as they stand.
class TypeFolderHandle {
 public:
  explicit TypeFolderHandle(const std::string& type)
      : skip_(type.size() + 1), fd_(::open(type.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~TypeFolderHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  TypeFolderHandle(const TypeFolderHandle&) = delete;
  TypeFolderHandle& operator=(const TypeFolderHandle&) = delete;

  int fd() const { return fd_ >= 0 ? fd_ : AT_FDCWD; }
  // What to name with fd() for `path`, a tile's path "type/name".
  const char* name(const std::string& path) const {
    return fd_ >= 0 ? path.c_str() + skip_ : path.c_str();
  }

 private:
  size_t skip_;
  int fd_;
};

// Opens a tile that the sizing pass found to be a regular file for reading,
// not through a link and without waiting (a FIFO put in its place since
// reads as empty); -1 when it is gone.
int openTileToRead(const TypeFolderHandle& folder, const std::string& path) {
  return ::openat(folder.fd(), folder.name(path), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

// Size of the stored tile, or TILE_MISSING when it does not open as a
// regular file, the same test the writing pass makes before it copies;
// *notRegular tells that a name stands there that is no regular file (a
// link, FIFO, socket, device or folder). One lstat (which, as the open,
// does not follow a link) answers it for a regular file that its mode
// plainly lets this process read; only another file takes the open itself.
int64_t storedTileSize(const TypeFolderHandle& folder, const std::string& path,
                       bool* notRegular) {
  static const uid_t self = geteuid();
  struct stat st;
  *notRegular = false;
  if (fstatat(folder.fd(), folder.name(path), &st, AT_SYMLINK_NOFOLLOW) != 0) return TILE_MISSING;
  if (!S_ISREG(st.st_mode)) {
    *notRegular = true;
    return TILE_MISSING;
  }
  bool readable = (st.st_mode & 0444) == 0444 || (st.st_uid == self && (st.st_mode & S_IRUSR));
  if (readable) return st.st_size;
  int64_t size = 0;
  int fd = openStoredTile(path, &size);
  if (fd < 0) return TILE_MISSING;
  ::close(fd);
  return size;
}

// packageEnds must rise strictly, stay within the grid, and name at least one
// package; only an empty grid has a package of no tiles.
bool usablePackageEnds(const std::vector<int32_t>& packageEnds, int64_t totalTiles) {
  if (packageEnds.empty()) return false;
  if (totalTiles == 0) return packageEnds.size() == 1 && packageEnds[0] == 0;
  int64_t previous = 0;
  for (int32_t end : packageEnds) {
    if (end <= previous || end > totalTiles) return false;
    previous = end;
  }
  return true;
}

// Removes every temporary package in the type's directory: a run ended
// outright (SIGKILL, a power cut) leaves the one it was writing.
void removeTemporaryPackages(const std::string& type) {
  DIR* dir = opendir(type.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> names;
  while (struct dirent* entry = readdir(dir)) {
    if (isPackageTempName(entry->d_name)) names.push_back(entry->d_name);
  }
  closedir(dir);
  // A name that cannot be removed is made anew when its zoom is written.
  for (const std::string& name : names) (void)unlink((type + "/" + name).c_str());
}

}  // namespace

ZoomSizes measureZoomTiles(const ZoomTiles& tiles, int64_t sizeLimit, const PackedChain* carry) {
  PackagePlanner planner(sizeLimit);
  ZoomSizes sizes;
  sizes.tooLarge.emplace_back();
  PassProgress progress(PackStep::measuring, tiles);
  const TypeFolderHandle folder(tiles.type);
  int64_t measured = 0;
  for (int32_t row = 0; row < tiles.grid.rows && !stopRequested(); ++row) {
    for (int32_t column = 0; column < tiles.grid.columns && !stopRequested(); ++column) {
      std::string path = cellPath(tiles, row, column);
      bool notRegular = false;
      int64_t size = storedTileSize(folder, path, &notRegular);
      if (notRegular) ++sizes.notRegular;
      bool stored = size != TILE_MISSING;
      if (!stored && carry != nullptr) {
        int64_t packed = carry->tileLength(measured);
        if (packed > 0) {
          size = packed;
          ++sizes.carried;
        }
      }
      if (planner.addTile(size)) sizes.tooLarge.emplace_back();
      bool fits = false;
      if (stored) {
        sizes.tileStored = true;
        fits = tileFitsPackage(size, sizeLimit);
        if (!fits) sizes.tooLarge.back().push_back(path);
      }
      // Every size that fits a package lies below 2^31.
      sizes.measuredSizes.push_back(stored && fits ? static_cast<int32_t>(size) : -1);
      progress.advance(++measured);
    }
  }
  planner.finish();
  sizes.plan = planner.plan();
  return sizes;
}

WriteOutcome writeZoomPackages(const ZoomTiles& tiles, const std::vector<int32_t>& packageEnds,
                               int64_t sizeLimit, const std::vector<int64_t>& expectedLengths,
                               const PackedChain* carry,
                               const std::vector<int32_t>& measuredSizes) {
  int64_t limit = effectiveSizeLimit(sizeLimit);
  int64_t totalTiles = int64_t{tiles.grid.columns} * tiles.grid.rows;
  if (!usablePackageEnds(packageEnds, totalTiles)) {
    print(guardText());
    return WriteOutcome::guard;
  }
  const int32_t total = static_cast<int32_t>(totalTiles);
  const std::string tempName = packageTempName(tiles.type, tiles.zoom);
  PackageWriter writer;
  std::string reason;
  size_t k = 0;
  std::string name = packageFileName(tiles.type, tiles.zoom, 0);
  auto failed = [&]() {
    print(packageFailureText(name, reason));
    writer.abandon();
    return WriteOutcome::writeFailed;
  };
  auto stopped = [&]() {
    writer.abandon();
    clearProgress();
    return WriteOutcome::stopped;
  };
  // Closes the package and renames it into place, unless the phase is to stop.
  auto finished = [&]() {
    if (stopRequested()) return true;
    int64_t length = writer.dataOffset();
    if (!writer.finish(name, &reason)) return false;
    print(writtenText(length));
    return true;
  };

  print(writingText(name, 0));
  PassProgress progress(PackStep::packing, tiles);
  auto expected = [&](size_t package) {
    return package < expectedLengths.size() ? expectedLengths[package] : int64_t{0};
  };
  if (!writer.open(tempName, total, 0, packageEnds[0], expected(0), &reason)) return failed();
  if (totalTiles == 0) {
    if (!finished()) return failed();
    return stopRequested() ? stopped() : WriteOutcome::written;
  }

  const TypeFolderHandle folder(tiles.type);
  const char* const tooLateReason =
      "its tiles have grown past the size limit since they were measured";
  std::string carried;  // a tile's bytes taken from the zoom's packages as they stood
  int64_t cell = 0;
  for (int32_t row = 0; row < tiles.grid.rows; ++row) {
    for (int32_t column = 0; column < tiles.grid.columns; ++column, ++cell) {
      if (stopRequested()) return stopped();
      if (!writer.addEntry(&reason)) return failed();
      int64_t size = 0;
      const std::string path = cellPath(tiles, row, column);
      // A tile the sizing pass saw as a regular file at its name that fits
      // a package is opened and read to its end, with no second look at its
      // type: the open follows no link and waits on nothing. Any other cell
      // has the open itself check what stands there.
      const int32_t measuredSize = static_cast<size_t>(cell) < measuredSizes.size()
                                       ? measuredSizes[static_cast<size_t>(cell)]
                                       : -1;
      const bool measured = measuredSize >= 0;
      int tileFd = measured ? openTileToRead(folder, path) : openStoredTile(path, &size);
      if (tileFd >= 0 && measured) {
        bool overLimit = false;
        bool copied = writer.copyToEnd(tileFd, measuredSize, limit, &overLimit, &reason);
        ::close(tileFd);
        if (!copied) return failed();
        if (overLimit) {
          reason = tooLateReason;
          return failed();
        }
      } else if (tileFd >= 0) {
        bool copied = true;
        if (tileFitsPackage(size, limit)) {
          if (writer.dataOffset() + size > limit) {
            reason = tooLateReason;
            copied = false;
          } else {
            copied = writer.copyTile(tileFd, size, &reason);
          }
        }
        ::close(tileFd);
        if (!copied) return failed();
      } else if (carry != nullptr && carry->readTile(cell, &carried) && !carried.empty()) {
        if (writer.dataOffset() + static_cast<int64_t>(carried.size()) > limit) {
          reason = tooLateReason;
          return failed();
        }
        if (!writer.appendBytes(carried, &reason)) return failed();
      }
      progress.advance(cell + 1);
      if (cell + 1 == packageEnds[k]) {
        if (!finished()) return failed();
        if (stopRequested()) return stopped();
        if (k + 1 < packageEnds.size()) {
          ++k;
          name = packageFileName(tiles.type, tiles.zoom, static_cast<int32_t>(k));
          print(writingText(name, static_cast<int32_t>(k)));
          if (!writer.open(tempName, total, packageEnds[k - 1], packageEnds[k], expected(k),
                           &reason)) {
            return failed();
          }
        } else if (cell + 1 != totalTiles) {
          print(guardText());
          return WriteOutcome::guard;
        }
      }
    }
  }
  return WriteOutcome::written;
}

namespace {

// The tiles the standing chain holds that would be lost if it were replaced
// by packages of a grid it was not written for: those whose tile file no
// longer stands under its name in the grid the chain's record gives. Without
// a record, the cells of a chain of the new grid's cell count are taken to be
// the new grid's, and of any other count none is known to be stored.
int64_t tilesLostByReplacing(const PackedChain& chain, const std::string& record,
                             const ZoomTiles& tiles) {
  ZoomTiles old = tiles;
  int32_t zoom = 0;
  if (parseGridRecord(record, &old.api, &zoom, &old.rect) && zoom == tiles.zoom) {
    old.grid = tileGrid(old.api, old.rect, zoom);
  } else if (chain.totalTiles() != int64_t{tiles.grid.columns} * tiles.grid.rows) {
    return chain.storedTiles();
  }
  if (int64_t{old.grid.columns} * old.grid.rows != chain.totalTiles()) return chain.storedTiles();
  int64_t lost = 0;
  for (int64_t cell = 0; cell < chain.coveredEnd(); ++cell) {
    if (chain.tileLength(cell) == 0) continue;
    int32_t row = static_cast<int32_t>(cell / old.grid.columns);
    int32_t column = static_cast<int32_t>(cell % old.grid.columns);
    if (!isRegularFile(cellPath(old, row, column), nullptr, Links::refuse)) ++lost;
  }
  return lost;
}

// A type folder in which packages or grid records took their names since it
// was last synced: the names stand once it is, which is done once for the
// whole type rather than once for each package.
struct TypeFolder {
  bool unsynced = false;
  std::string lastName;  // a package in the folder, named in the message
  // Grid records to write once the type's packages stand: name and text.
  std::vector<std::pair<std::string, std::string>> records;

  // Syncs the folder when a name has changed in it. False when that fails,
  // which is said when `say` holds.
  bool sync(bool say = true) {
    if (!unsynced) return true;
    unsynced = false;
    std::string reason;
    if (syncFolderOf(AT_FDCWD, lastName, &reason)) return true;
    if (say) print(packageFailureText(lastName, reason));
    return false;
  }

  // Makes the type's packages stand, then writes the grid records of its
  // zooms packed anew, then makes those stand. A record's own bytes are not
  // synced: one cut short by a power cut no longer reads as a record (its
  // line end is gone), and a zoom without a record keeps what it holds.
  bool finish() {
    if (!sync()) return false;
    for (const auto& record : records) {
      std::string reason;
      const std::string temporary = record.first + ".tmp";
      int fd = beginReplacement(AT_FDCWD, record.first, 0666, &reason);
      bool ok = fd >= 0 && writeAll(fd, record.second, &reason);
      if (fd >= 0 && ::close(fd) != 0 && ok) {
        reason = systemReason();
        ok = false;
      }
      if (ok && std::rename(temporary.c_str(), record.first.c_str()) != 0) {
        reason = systemReason();
        ok = false;
      }
      if (!ok) {
        (void)unlink(temporary.c_str());
        print(packageFailureText(record.first, reason));
        return false;
      }
      unsynced = true;
    }
    records.clear();
    return sync();
  }
};

// Both passes over one zoom. A zoom with no stored tile whose package stands
// keeps its packages, the first and every continuation, and is not written.
// A cell whose tile file is gone takes its bytes from the standing chain
// when that was written for the same grid; a chain of another or an unknown
// grid that holds tiles no longer stored is kept rather than replaced.
WriteOutcome packZoom(const ZoomTiles& tiles, int64_t limit, TypeFolder* folder) {
  const std::string firstPackage = packageFileName(tiles.type, tiles.zoom, 0);
  const std::string recordName = gridRecordName(tiles.type, tiles.zoom);
  const std::string record = gridRecordText(tiles.api, tiles.zoom, tiles.rect);
  PackedChain chain;
  (void)chain.open(tiles.type, tiles.zoom);  // a broken chain still lends its whole packages
  std::string standing;
  bool recorded = readGridRecord(tiles.type, tiles.zoom, &standing);
  bool sameGrid = recorded && standing == record && chain.coveredEnd() > 0 &&
                  chain.totalTiles() == int64_t{tiles.grid.columns} * tiles.grid.rows;

  ZoomSizes sizes = measureZoomTiles(tiles, limit, sameGrid ? &chain : nullptr);
  if (stopRequested()) {
    clearProgress();
    return WriteOutcome::stopped;
  }
  const std::string notRegular = sizes.notRegular > 0 ? notRegularTilesText(sizes.notRegular) : "";
  if (!sizes.tileStored && isRegularFile(firstPackage)) {
    print(keptZoomText(tiles.type, tiles.zoom) + notRegular);
    return WriteOutcome::written;
  }
  if (!sameGrid && chain.storedTiles() > 0) {
    int64_t lost = tilesLostByReplacing(chain, recorded ? standing : "", tiles);
    if (lost > 0) {
      print(keptLostTilesText(tiles.type, tiles.zoom, lost, recorded) + notRegular);
      return WriteOutcome::written;
    }
  }
  print(sizingReportText(tiles.zoom, sizes.plan, sizes.tooLarge) + notRegular);
  std::string reason;
  // The record goes before any package of another grid takes its place, so
  // that a record never stands beside packages it does not describe.
  if (recorded && standing != record &&
      (unlink(recordName.c_str()) != 0 || !syncFolderOf(AT_FDCWD, recordName, &reason))) {
    if (reason.empty()) reason = systemReason();
    print(packageFailureText(recordName, reason));
    return WriteOutcome::writeFailed;
  }
  std::vector<int64_t> lengths;
  for (const PlannedPackage& package : sizes.plan.packages) lengths.push_back(package.sizeBytes);
  folder->unsynced = true;
  folder->lastName = firstPackage;
  WriteOutcome outcome = writeZoomPackages(tiles, sizes.plan.packageEnds, limit, lengths,
                                           sameGrid ? &chain : nullptr, sizes.measuredSizes);
  if (outcome != WriteOutcome::written || (recorded && standing == record)) return outcome;
  folder->records.push_back({recordName, record});
  return outcome;
}

// A request to stop is handed back whatever else ended the zoom.
PackResult resultOf(WriteOutcome outcome) {
  PackResult result;
  result.signal = stopSignal();
  switch (outcome) {
    case WriteOutcome::written:
    case WriteOutcome::stopped:
      break;
    case WriteOutcome::guard:
      result.code = PACK_GUARD;
      break;
    case WriteOutcome::writeFailed:
      result.code = PACK_WRITE_FAILED;
      break;
  }
  return result;
}

}  // namespace

PackResult packTiles(const JobSettings& job, ConfParser* conf, int64_t sizeLimit) {
  StopSignals stopSignals;  // till the phase's end
  const int64_t limit = effectiveSizeLimit(sizeLimit);
  print(packStartText(limit));
  const std::vector<ZoomEntry> zooms = zoomList(job);
  for (const std::string& type : job.types) {
    removeTemporaryPackages(type);
    TypeFolder folder;
    for (const ZoomEntry& zoom : zooms) {
      print(zoomHeadingText(type, zoom.zoom));
      ZoomTiles tiles;
      tiles.api = job.api;
      tiles.type = type;
      tiles.rect = zoom.rect;
      tiles.zoom = zoom.zoom;
      tiles.grid = zoom.grid;
      print(sizingStartText());
      WriteOutcome outcome = packZoom(tiles, limit, &folder);
      if (outcome != WriteOutcome::written) {
        // What was renamed is to stand; how the zoom ended is said already.
        (void)folder.sync(false);
        return resultOf(outcome);
      }
    }
    if (!folder.finish()) return resultOf(WriteOutcome::writeFailed);
  }
  // A request to stop that came after the last package was written still
  // ends the run before packed is changed.
  if (stopRequested()) return resultOf(WriteOutcome::stopped);
  // The change reaches map.conf when the parser saves at the end of the run;
  // the key exists, since the job was validated with it.
  (void)conf->changeValue("packed", "1");
  print(packFinishedText());
  return PackResult();
}
