#include "package/packer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "config/conf_parser.h"
#include "job/exit_codes.h"
#include "job/job_settings.h"
#include "console/progress_line.h"
#include "console/progress_text.h"
#include "tiles/tile_names.h"

namespace {

// Tile bytes gathered before one write, and likewise the header and table
// entries: memory stays bounded whatever the number of tiles or package size.
const size_t DATA_BUFFER_SIZE = size_t{1} << 20;
const size_t TABLE_BUFFER_SIZE = size_t{64} << 10;

const char* const GUARD_TEXT = "Trying to pack more tiles, than possible!\n";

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

// Writes all count bytes at offset. False with the system's reason otherwise.
bool writeAt(int fd, const char* bytes, size_t count, int64_t offset, std::string* reason) {
  while (count > 0) {
    ssize_t written = pwrite(fd, bytes, count, static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) {
      *reason = systemReason();
      return false;
    }
    if (written == 0) {
      *reason = "no byte could be written";
      return false;
    }
    bytes += written;
    count -= static_cast<size_t>(written);
    offset += written;
  }
  return true;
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
// disk are exactly the layout.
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
    dataOffset_ = packageDataOffset(int64_t{endTile} - firstTile);
    dataStart_ = dataOffset_;
    dataUsed_ = 0;
    fileEnd_ = 0;
    return true;
  }

  // Offset at which the next tile's bytes go; also the package's length so far.
  int64_t dataOffset() const { return dataOffset_; }

  // The next table entry: the offset of the next tile's first byte.
  bool addEntry(std::string* reason) {
    char field[4];
    putPackageField(static_cast<int32_t>(dataOffset_), field);
    table_.append(field, sizeof field);
    return table_.size() < TABLE_BUFFER_SIZE || flushTable(reason);
  }

  // Copies up to size bytes of the open tile file. A tile that ends early
  // keeps the bytes read; one whose read fails counts as missing.
  bool copyTile(int tileFd, int64_t size, std::string* reason) {
    int64_t tileStart = dataOffset_;
    int64_t remaining = size;
    while (remaining > 0) {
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
      dataOffset_ += got;
      remaining -= got;
    }
    return true;
  }

  // Writes the end-of-data entry and what is gathered, closes the file and
  // renames it to finalName.
  bool finish(const std::string& finalName, std::string* reason) {
    if (!addEntry(reason) || !flushTable(reason) || !flushData(reason)) return false;
    // Bytes of a dropped tile, or room reserved for tiles that shrank since
    // they were measured, may lie beyond the end.
    if ((fileEnd_ > dataOffset_ || reserved_) &&
        ftruncate(fd_, static_cast<off_t>(dataOffset_)) != 0) {
      *reason = systemReason();
      return false;
    }
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 || std::rename(tempName_.c_str(), finalName.c_str()) != 0) {
      *reason = systemReason();
      unlink(tempName_.c_str());
      return false;
    }
    return true;
  }

  // Closes and removes an unfinished package.
  void abandon() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    unlink(tempName_.c_str());
  }

 private:
  bool flushTable(std::string* reason) {
    if (!writeAt(fd_, table_.data(), table_.size(), tableStart_, reason)) return false;
    tableStart_ += static_cast<int64_t>(table_.size());
    table_.clear();
    return true;
  }

  bool flushData(std::string* reason) {
    if (!writeAt(fd_, data_.data(), dataUsed_, dataStart_, reason)) return false;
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
    dataOffset_ = tileStart;
  }

  std::string tempName_;
  int fd_ = -1;
  bool reserved_ = false;    // room reserved beyond what is written
  std::string table_;        // header and entries not yet written
  int64_t tableStart_ = 0;   // file offset of table_[0]
  std::vector<char> data_;   // tile bytes not yet written
  size_t dataUsed_ = 0;
  int64_t dataStart_ = 0;    // file offset of data_[0]
  int64_t dataOffset_ = 0;   // dataStart_ + dataUsed_
  int64_t fileEnd_ = 0;      // end of the bytes written so far
};

// Opens the stored tile for reading and gives its size; -1 and no file when
// there is no regular file to read.
int openStoredTile(const std::string& path, int64_t* size) {
  // Non-blocking, so that a FIFO standing at the path cannot stall the run.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  *size = st.st_size;
  return fd;
}

// Size of the stored tile, or TILE_MISSING when it does not open as a
// regular file, the same test the writing pass makes before it copies. One
// stat (which follows a link, as the open does) answers it for a regular
// file that its mode plainly lets this process read; only another file
// takes the open itself.
int64_t storedTileSize(const std::string& path) {
  static const uid_t self = geteuid();
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return TILE_MISSING;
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

void printTooLarge(std::vector<std::string>* paths) {
  for (const std::string& path : *paths) {
    print("        Tile file " + path + " is too large for a package; skipped.\n");
  }
  paths->clear();
}

// Ignores SIGXFSZ while it lives, so that a write past the file-size limit
// fails with an error the phase can report instead of ending the process.
class FileSizeSignalIgnored {
 public:
  FileSizeSignalIgnored() {
    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    saved_ = sigaction(SIGXFSZ, &ignore, &previous_) == 0;
  }
  ~FileSizeSignalIgnored() {
    if (saved_) sigaction(SIGXFSZ, &previous_, nullptr);
  }
  FileSizeSignalIgnored(const FileSizeSignalIgnored&) = delete;
  FileSizeSignalIgnored& operator=(const FileSizeSignalIgnored&) = delete;

 private:
  struct sigaction previous_;
  bool saved_ = false;
};

}  // namespace

PackagePlan measureZoomTiles(const ZoomTiles& tiles, int64_t sizeLimit) {
  PackagePlanner planner(sizeLimit);
  std::vector<std::string> tooLarge;  // in the package being filled
  int32_t continuation = 0;
  PassProgress progress(PackStep::measuring, tiles);
  int64_t measured = 0;
  for (int32_t row = 0; row < tiles.grid.rows; ++row) {
    for (int32_t column = 0; column < tiles.grid.columns; ++column) {
      std::string path = cellPath(tiles, row, column);
      int64_t size = storedTileSize(path);
      if (planner.addTile(size)) {
        print(packageReportText(tiles.zoom, continuation, planner.plan().packages.back()));
        printTooLarge(&tooLarge);
        ++continuation;
      }
      if (size != TILE_MISSING && !tileFitsPackage(size, sizeLimit)) tooLarge.push_back(path);
      progress.advance(++measured);
    }
  }
  planner.finish();
  print(packageReportText(tiles.zoom, continuation, planner.plan().packages.back()));
  printTooLarge(&tooLarge);
  return planner.plan();
}

int writeZoomPackages(const ZoomTiles& tiles, const std::vector<int32_t>& packageEnds,
                      int64_t sizeLimit, const std::vector<int64_t>& expectedLengths) {
  int64_t limit = effectiveSizeLimit(sizeLimit);
  int64_t totalTiles = int64_t{tiles.grid.columns} * tiles.grid.rows;
  if (!usablePackageEnds(packageEnds, totalTiles)) {
    print(GUARD_TEXT);
    return PACK_GUARD;
  }
  const int32_t total = static_cast<int32_t>(totalTiles);
  const std::string tempName = packageTempName(tiles.type, tiles.zoom);
  PackageWriter writer;
  std::string reason;
  size_t k = 0;
  std::string name = packageFileName(tiles.type, tiles.zoom, 0);
  auto failed = [&]() {
    print("Could not write package " + name + ": " + reason + "\n");
    writer.abandon();
    return PACK_WRITE_FAILED;
  };
  auto finished = [&]() {
    int64_t length = writer.dataOffset();
    if (!writer.finish(name, &reason)) return false;
    print("Written " + std::to_string(length / 1024) + " kB of data.\n");
    return true;
  };

  print("Writing into file " + name + ". ");
  PassProgress progress(PackStep::packing, tiles);
  auto expected = [&](size_t package) {
    return package < expectedLengths.size() ? expectedLengths[package] : int64_t{0};
  };
  if (!writer.open(tempName, total, 0, packageEnds[0], expected(0), &reason)) return failed();
  if (totalTiles == 0) return finished() ? 0 : failed();

  int64_t cell = 0;
  for (int32_t row = 0; row < tiles.grid.rows; ++row) {
    for (int32_t column = 0; column < tiles.grid.columns; ++column, ++cell) {
      if (!writer.addEntry(&reason)) return failed();
      int64_t size = 0;
      int tileFd = openStoredTile(cellPath(tiles, row, column), &size);
      if (tileFd >= 0) {
        bool copied = true;
        if (tileFitsPackage(size, limit)) {
          if (writer.dataOffset() + size > limit) {
            reason = "its tiles have grown past the size limit since they were measured";
            copied = false;
          } else {
            copied = writer.copyTile(tileFd, size, &reason);
          }
        }
        ::close(tileFd);
        if (!copied) return failed();
      }
      progress.advance(cell + 1);
      if (cell + 1 == packageEnds[k]) {
        if (!finished()) return failed();
        if (k + 1 < packageEnds.size()) {
          ++k;
          name = packageFileName(tiles.type, tiles.zoom, static_cast<int32_t>(k));
          // Continuation packages are announced in the second wording.
          print("Zapis do souboru " + name + ". ");
          if (!writer.open(tempName, total, packageEnds[k - 1], packageEnds[k], expected(k),
                           &reason)) {
            return failed();
          }
        } else if (cell + 1 != totalTiles) {
          print(GUARD_TEXT);
          return PACK_GUARD;
        }
      }
    }
  }
  return 0;
}

int packTiles(const JobSettings& job, ConfParser* conf, int64_t sizeLimit) {
  FileSizeSignalIgnored fileSizeSignal;
  const int64_t limit = effectiveSizeLimit(sizeLimit);
  print("Packing the map (format version " + std::to_string(int{MAP_FORMAT_VERSION}) +
        "). Limit of file size is " + std::to_string(limit / 1024) + " kB.\n");
  const std::vector<TileRect> rects = zoomRects(job.api, job.rect, job.zooms);
  for (const std::string& type : job.types) {
    for (size_t z = 0; z < job.zooms.size(); ++z) {
      const int32_t zoom = job.zooms[z];
      print("\nPacking map tiles of type " + type + ", zoom " + std::to_string(zoom) + ".\n");
      ZoomTiles tiles;
      tiles.api = job.api;
      tiles.type = type;
      tiles.rect = rects[z];
      tiles.zoom = zoom;
      tiles.grid = tileGrid(job.api, rects[z], zoom);
      print("Detecting number of map tiles for packing.\n");
      PackagePlan plan = measureZoomTiles(tiles, limit);
      std::vector<int64_t> lengths;
      for (const PackageReport& package : plan.packages) lengths.push_back(package.sizeBytes);
      if (int code = writeZoomPackages(tiles, plan.packageEnds, limit, lengths)) return code;
    }
  }
  // The change reaches map.conf when the parser saves at the end of the run;
  // the key exists, since the job was validated with it.
  (void)conf->changeValue("packed", "1");
  print("\nPacking finished. In map.conf file has been automatically changed\n"
        "changed parameter 'packed' to positive value.");
  return 0;
}
