#include "inspect/job_status.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <unordered_set>

#include "base/file_io.h"
#include "download/unfinished_tiles.h"
#include "download/wget_log.h"
#include "job/zoom_list.h"
#include "package/package_format.h"
#include "package/package_reader.h"
#include "tiles/tile_image.h"
#include "tiles/tile_names.h"

namespace {

// A stored file longer than this is no tile worth reading for its end.
const int64_t READ_LIMIT = int64_t{64} << 20;

std::string joined(const std::string& directory, const std::string& relative) {
  return directory.empty() ? relative : directory + "/" + relative;
}

// Reads the chain of the zoom and marks its packed cells.
void readPackages(const std::string& typePath, ZoomStatus* zoom) {
  struct stat st;
  const std::string first = packageFileName(typePath, zoom->zoom, 0);
  if (lstat(first.c_str(), &st) != 0) return;  // not packed yet
  ChainSummary chain;
  PackageProblem problem;
  if (!verifyChain(typePath, zoom->zoom, &chain, &problem)) {
    std::string where = problem.fileName + ": ";
    if (problem.offset >= 0) where += "offset " + std::to_string(problem.offset) + ": ";
    zoom->packageNote = where + problem.message;
    return;
  }
  const int64_t total = chain.packages.front().totalTiles;
  if (total != zoom->tiles()) {
    zoom->packageNote = first + ": totalTiles " + std::to_string(total) + " differs from the " +
                        std::to_string(zoom->tiles()) + " tiles of the job's grid";
    return;
  }
  std::vector<uint8_t> facts = zoom->facts;
  for (const PackageSummary& package : chain.packages) {
    ChainPackage counted{package.fileName, package.firstTile, package.endTile};
    std::vector<bool> filled;
    if (!readFilledTiles(package.fileName, package.endTile - package.firstTile, &filled)) {
      zoom->packageNote = package.fileName + ": the table could not be read again";
      return;
    }
    for (size_t i = 0; i < filled.size(); ++i)
      if (filled[i]) facts[static_cast<size_t>(package.firstTile) + i] |= FACT_PACKED;
    zoom->chain.push_back(counted);
  }
  zoom->facts.swap(facts);
}

// What packing the zoom now does with its packages as they stand, as the
// packer decides it: it keeps them when no tile of the zoom is stored while
// the first one stands, and a cell without a tile file takes its packed
// length when the packages were written for this very grid, as their grid
// record says.
void planPacking(TileApi api, const std::string& typePath, ZoomStatus* zoom) {
  bool tileStored = false;
  for (int64_t size : zoom->storedSizes) tileStored = tileStored || size != TILE_MISSING;
  if (!tileStored && isRegularFile(packageFileName(typePath, zoom->zoom, 0))) {
    zoom->packagesKept = true;
    return;
  }
  std::string standing;
  const bool read = readGridRecord(typePath, zoom->zoom, &standing);
  if (!read || standing != gridRecordText(api, zoom->zoom, zoom->rect)) return;
  PackedChain chain;
  (void)chain.open(typePath, zoom->zoom);  // a broken chain still lends its whole packages
  if (chain.coveredEnd() <= 0 || chain.totalTiles() != zoom->tiles()) return;
  for (int64_t cell = 0; cell < zoom->tiles(); ++cell) {
    int64_t& size = zoom->storedSizes[static_cast<size_t>(cell)];
    if (size != TILE_MISSING) continue;
    const int64_t packed = chain.tileLength(cell);
    if (packed > 0) size = packed;
  }
}

// A name in a type folder opened as a tile, or only looked at: never
// through a link, never waiting on a FIFO; closed when the object goes.
class TileFile {
 public:
  TileFile(const std::string& path, bool lookOnly) : lookOnly_(lookOnly) {
    if (lookOnly_) {
      looked_ = lstat(path.c_str(), &st_) == 0;
    } else {
      fd_ = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      notRegular_ = fd_ < 0 && errno == ELOOP;
      looked_ = fd_ >= 0 && fstat(fd_, &st_) == 0;
    }
    if (looked_ && !S_ISREG(st_.st_mode)) {
      looked_ = false;
      notRegular_ = true;
    }
  }
  ~TileFile() {
    if (fd_ >= 0) close(fd_);
  }
  TileFile(const TileFile&) = delete;
  TileFile& operator=(const TileFile&) = delete;

  // Whether a regular file stands at the name, with its status in *st.
  bool there(struct stat* st) const {
    if (looked_) *st = st_;
    return looked_;
  }
  // Something else stands there: a link, a FIFO, a folder, a device.
  bool notRegular() const { return notRegular_; }
  // Whether its bytes begin with an image's signature; a file only looked
  // at, or one that cannot be read, is given the benefit of the doubt.
  bool startsAsImage() const {
    if (fd_ < 0) return true;
    std::string head;
    const bool read = readRange(fd_, 0, static_cast<int64_t>(TILE_SIGNATURE_BYTES), &head, nullptr);
    return !read || isTileImage(head);
  }

 private:
  bool lookOnly_;
  int fd_ = -1;
  struct stat st_;
  bool looked_ = false;
  bool notRegular_ = false;
};

// The whole file, when it is at most READ_LIMIT bytes long; else empty.
std::string fileBytes(const std::string& path) {
  struct stat st;
  int fd = openRegularFile(path, Links::refuse, &st, nullptr);
  if (fd < 0) return std::string();
  std::string bytes;
  if (st.st_size > READ_LIMIT || !readRange(fd, 0, st.st_size, &bytes, nullptr) ||
      static_cast<int64_t>(bytes.size()) != st.st_size)
    bytes.clear();
  close(fd);
  return bytes;
}

// One thing the fetcher's log tells, in log order: a URL it names (stored
// or refused), or a connection that failed, which names none.
struct LogEvent {
  bool named = false;
  std::string name;  // named: the stored file name
  int status = 0;    // named: as LoggedTile gives it
};

// The events of a log, read line by line.
class LogEvents {
 public:
  explicit LogEvents(std::istream& in) : in_(in) {}
  // The next event; false at the log's end.
  bool next(LogEvent* event) {
    while (pending_.empty()) {
      if (ended_) return false;
      std::string line;
      if (!std::getline(in_, line)) {
        reader_.endLog();
        ended_ = true;
        takeNamed();
        continue;
      }
      reader_.addLine(line);
      takeNamed();  // a refused URL before this line comes first
      std::string reason;
      if (parseConnectionFailure(line, &reason)) pending_.push_back(LogEvent());
    }
    *event = pending_.front();
    pending_.pop_front();
    return true;
  }

 private:
  void takeNamed() {
    LoggedTile tile;
    while (reader_.takeTile(&tile)) pending_.push_back(LogEvent{true, tile.name, tile.status});
  }

  std::istream& in_;
  WgetLogReader reader_;
  std::deque<LogEvent> pending_;
  bool ended_ = false;
};

// Whether a tile file of at least one byte stands at the path, which the
// fetcher passes over without a word.
bool storedFile(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// What the walk over a zoom's cells saw of one regular tile file.
struct SeenTile {
  int64_t cell = 0;
  int64_t sizeBytes = 0;
  struct timespec mtim = {0, 0};
  struct timespec ctim = {0, 0};
  bool image = true;  // empty, packed, or beginning with an image's signature
};

// The zoom and cell a logged or listed name stands for.
bool findCell(TileApi api, const std::string& type, std::vector<ZoomStatus>* zooms,
              const std::string& name, ZoomStatus** zoom, int64_t* cell) {
  for (ZoomStatus& candidate : *zooms) {
    if (cellOfTileName(api, type, candidate.rect, candidate.zoom, candidate.grid, name, cell)) {
      *zoom = &candidate;
      return true;
    }
  }
  return false;
}

void readType(const JobSettings& job, const std::string& directory, TypeStatus* status) {
  const std::string& type = status->type;
  const std::string typePath = joined(directory, type);
  std::vector<ZoomStatus>& zooms = status->zooms;

  // Each fetcher's log and list (list.lst and log.txt, or those of every
  // share when several fetchers ran): what it stored and was refused, and
  // how far down its list it came. A refused URL whose status the log does
  // not give is left to the walk down the list.
  const std::vector<FetcherFiles> fetchers = fetcherFilesPresent(typePath);
  for (const FetcherFiles& files : fetchers) {
    struct stat logStat;
    const std::string logPath = typePath + "/" + files.logName;
    // A list or log is read only where it stands as a regular file itself:
    // no link is followed out of the folder, no FIFO waited on.
    const bool logHere = isRegularFile(logPath, &logStat, Links::refuse);
    bool finished = false;
    if (logHere) {
      std::ifstream in(logPath);
      WgetLogReader log;
      LoggedTile logged;
      while (log.next(in, &logged)) {
        if (logged.status == 0) continue;
        ZoomStatus* zoom = nullptr;
        int64_t cell = 0;
        if (!findCell(job.api, type, &zooms, logged.name, &zoom, &cell)) continue;
        uint8_t& facts = zoom->facts[static_cast<size_t>(cell)];
        facts |= FACT_TRIED;
        if (logged.status == 200) facts |= FACT_FETCHED;
        if (logged.status != 200) {
          facts &= static_cast<uint8_t>(~FACT_FETCHED);
          facts &= static_cast<uint8_t>(~(FACT_ABSENT | FACT_REFUSED));
          facts |= logged.status == 404 || logged.status == 410 ? FACT_ABSENT : FACT_REFUSED;
          const FailureKind kind = failureKindOfStatus(logged.status);
          zoom->failures[static_cast<size_t>(cell)] =
              kind == FailureKind::none && logged.status != 404 && logged.status != 410
                  ? FailureKind::otherHttp
                  : kind;
        }
      }
      finished = log.finished();
    }

    // The fetcher works down its list in order, so every URL before the
    // last one its log names has been tried. The log names its URLs in list
    // order: one walk over both finds that URL, a second marks those before
    // it. A connection that failed names no URL ("failed: Connection
    // refused."): it stands for the next URL of the list that the fetcher did
    // not pass over silently as stored already, and that URL is failed.
    struct stat listStat;
    const std::string listPath = typePath + "/" + files.listName;
    if (!isRegularFile(listPath, &listStat, Links::refuse)) continue;
    int64_t reach = 0;
    int64_t position = 0;
    std::string url;
    if (logHere) {
      std::ifstream list(listPath);
      std::ifstream in(logPath);
      LogEvents events(in);
      LogEvent event;
      bool more = events.next(&event);
      while (more && std::getline(list, url)) {
        if (url.empty()) continue;
        ++position;
        const std::string name = storedNameOfUrl(url);
        if (event.named) {
          if (name == event.name) {
            if (event.status != 0) reach = position;
            more = events.next(&event);
          }
          continue;
        }
        if (storedFile(typePath + "/" + name)) continue;
        ZoomStatus* zoom = nullptr;
        int64_t cell = 0;
        if (findCell(job.api, type, &zooms, name, &zoom, &cell)) {
          zoom->facts[static_cast<size_t>(cell)] |= FACT_TRIED | FACT_REFUSED;
          zoom->failures[static_cast<size_t>(cell)] = FailureKind::connection;
        }
        reach = position;
        more = events.next(&event);
      }
    }
    std::ifstream list(listPath);
    position = 0;
    while ((finished || position < reach) && std::getline(list, url)) {
      if (url.empty()) continue;
      ++position;
      ZoomStatus* zoom = nullptr;
      int64_t cell = 0;
      if (findCell(job.api, type, &zooms, storedNameOfUrl(url), &zoom, &cell))
        zoom->facts[static_cast<size_t>(cell)] |= FACT_TRIED;
    }
  }
  // The stored files, in package order; none without the type's folder.
  // One read of the folder spares a look at each name it does not hold.
  struct stat folder;
  const bool haveFolder = stat(typePath.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode);
  std::vector<std::deque<SeenTile>> seen(zooms.size());  // per zoom, in cell order
  auto present = std::make_unique<FolderNames>(haveFolder ? typePath : std::string());
  for (size_t z = 0; z < zooms.size() && haveFolder; ++z) {
    ZoomStatus& zoom = zooms[z];
    readPackages(typePath, &zoom);
    int64_t cell = 0;
    for (int32_t row = 0; row < zoom.grid.rows; ++row) {
      for (int32_t column = 0; column < zoom.grid.columns; ++column, ++cell) {
        const std::string name =
            tileFileName(job.api, type, packageTileKey(job.api, zoom.rect, zoom.zoom, row, column));
        if (!present->mayHold(name.substr(type.size() + 1))) continue;
        // A link at a tile's name is no tile, wherever it leads, nor is
        // anything else that is not a regular file. One open serves the
        // look and the read of the tile's first bytes: it never follows a
        // link nor waits on a FIFO. A packed tile is packed whatever its
        // file holds: its bytes are not read.
        struct stat st;
        const TileFile file(joined(directory, name),
                            (zoom.facts[static_cast<size_t>(cell)] & FACT_PACKED) != 0);
        if (!file.there(&st)) {
          if (file.notRegular()) ++zoom.notRegular;
          continue;
        }
        seen[z].push_back(SeenTile{cell, static_cast<int64_t>(st.st_size), st.st_mtim, st.st_ctim,
                                   st.st_size == 0 || file.startsAsImage()});
      }
    }
  }

  present.reset();

  // What tessera's next run removes as left unfinished is not stored, by the
  // same rule at every level of trust in the folder. It looks at the files
  // as the walk above saw them.
  const FileLook look = [&](const std::string& name, struct stat* st) {
    ZoomStatus* zoom = nullptr;
    int64_t cell = 0;
    if (!findCell(job.api, type, &zooms, name, &zoom, &cell)) return -1;
    const std::deque<SeenTile>& tiles = seen[static_cast<size_t>(zoom - zooms.data())];
    auto found = std::lower_bound(tiles.begin(), tiles.end(), cell,
                                  [](const SeenTile& tile, int64_t at) { return tile.cell < at; });
    if (found == tiles.end() || found->cell != cell) return 0;
    std::memset(st, 0, sizeof *st);
    st->st_mode = S_IFREG;
    st->st_size = static_cast<off_t>(found->sizeBytes);
    st->st_mtim = found->mtim;
    st->st_ctim = found->ctim;
    return 1;
  };
  std::unordered_set<std::string> unfinished;
  for (std::string& name : unfinishedTiles(typePath, fetchers, look))
    unfinished.insert(std::move(name));

  for (size_t z = 0; z < zooms.size() && haveFolder; ++z) {
    ZoomStatus& zoom = zooms[z];
    for (const SeenTile& tile : seen[z]) {
      const size_t cell = static_cast<size_t>(tile.cell);
      uint8_t& facts = zoom.facts[cell];
      if (!unfinished.empty()) {
        const int32_t row = static_cast<int32_t>(tile.cell / zoom.grid.columns);
        const int32_t column = static_cast<int32_t>(tile.cell % zoom.grid.columns);
        const std::string name =
            tileFileName(job.api, type, packageTileKey(job.api, zoom.rect, zoom.zoom, row, column));
        if (unfinished.count(name.substr(type.size() + 1)) != 0) {
          facts |= FACT_TRIED;
          facts &= static_cast<uint8_t>(~FACT_FETCHED);  // cut short, whatever the log said
          zoom.failures[cell] = FailureKind::cut;
          continue;
        }
      }
      zoom.storedSizes[cell] = tile.sizeBytes;
      if (tile.sizeBytes == 0) {  // packed as an empty tile, but no tile
        facts |= FACT_EMPTY;
      } else if (!tile.image) {  // packed as it is, but no tile
        facts |= FACT_NOT_IMAGE;
      } else {
        facts |= FACT_STORED;
        zoom.storedBytes += tile.sizeBytes;
      }
    }
    planPacking(job.api, typePath, &zoom);
  }
}

}  // namespace

TileState tileState(uint8_t facts) {
  if (facts & FACT_PACKED) return TileState::packed;
  if (facts & FACT_STORED) return TileState::stored;
  if (facts & FACT_NOT_IMAGE) return TileState::notImage;
  if (facts & (FACT_ABSENT | FACT_EMPTY)) return TileState::absent;
  if (facts & FACT_FETCHED) return TileState::missing;
  if (facts & (FACT_TRIED | FACT_REFUSED)) return TileState::failed;
  return TileState::notTried;
}

int64_t ZoomStatus::count(TileState state) const {
  int64_t total = 0;
  for (uint8_t fact : facts) total += tileState(fact) == state;
  return total;
}

int64_t ZoomStatus::storedCount() const {
  int64_t total = 0;
  for (uint8_t fact : facts) total += (fact & FACT_STORED) != 0;
  return total;
}

int64_t ZoomStatus::packedCount() const {
  int64_t total = 0;
  for (uint8_t fact : facts) total += (fact & FACT_PACKED) != 0;
  return total;
}

JobStatus readJobStatus(const JobSettings& job, const std::string& directory) {
  JobStatus status;
  status.api = job.api;
  const std::vector<ZoomEntry> zooms = zoomList(job);
  for (const std::string& type : job.types) {
    bool seen = false;
    for (const TypeStatus& earlier : status.types) seen = seen || earlier.type == type;
    if (seen) continue;
    TypeStatus typeStatus;
    typeStatus.type = type;
    for (const ZoomEntry& entry : zooms) {
      bool repeated = false;
      for (const ZoomStatus& earlier : typeStatus.zooms)
        repeated = repeated || earlier.zoom == entry.zoom;
      if (repeated) continue;
      ZoomStatus zoom;
      zoom.zoom = entry.zoom;
      zoom.rect = entry.rect;
      zoom.grid = entry.grid;
      const int64_t cells = zoom.grid.columns > 0 && zoom.grid.rows > 0
                                ? int64_t{zoom.grid.columns} * zoom.grid.rows
                                : 0;
      zoom.facts.assign(static_cast<size_t>(cells), 0);
      zoom.failures.assign(static_cast<size_t>(cells), FailureKind::none);
      zoom.storedSizes.assign(static_cast<size_t>(cells), TILE_MISSING);
      typeStatus.zooms.push_back(std::move(zoom));
    }
    readType(job, directory, &typeStatus);
    status.types.push_back(std::move(typeStatus));
  }
  return status;
}

std::string tileBytesOf(const ZoomStatus& zoom, const std::string& directory,
                        const std::string& type, TileApi api, int64_t cell) {
  const uint8_t facts = zoom.facts[static_cast<size_t>(cell)];
  if (facts & FACT_PACKED) {
    for (const ChainPackage& package : zoom.chain) {
      if (cell < package.firstTile || cell >= package.endTile) continue;
      std::string bytes;
      if (readPackedTile(package.fileName, cell - package.firstTile, READ_LIMIT, &bytes))
        return bytes;
      break;
    }
  }
  if (facts & FACT_STORED) {
    const int32_t row = static_cast<int32_t>(cell / zoom.grid.columns);
    const int32_t column = static_cast<int32_t>(cell % zoom.grid.columns);
    return fileBytes(
        joined(directory,
               tileFileName(api, type, packageTileKey(api, zoom.rect, zoom.zoom, row, column))));
  }
  return std::string();
}
