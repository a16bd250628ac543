// The clean-up and the job status over generated job folders: a seznam job
// of one type at zoom 16, whose list, log, tile bytes, file kinds and file
// times all come from the input. Each tile name may hold a whole PNG, a PNG
// cut short, other bytes, an empty file, a link to a whole PNG outside the
// folder, a link to a FIFO outside it, a dangling link, a folder or a FIFO;
// list.lst and log.txt may be links out of the folder or FIFOs themselves.
//
// Properties: neither blocks (a FIFO opened for reading without O_NONBLOCK
// waits for a writer that never comes: the fuzzer's timeout reports it);
// neither reads outside the folder (a followed link would make its tile a
// stored whole image, or a list or log read from the FIFO would block); both
// agree on what is stored whole: the status counts a regular file at a
// tile's name as stored (whole, empty or no image) exactly when the clean-up
// does not take it for unfinished, and counts nothing else; and the clean-up
// removes those regular files only, leaving every other name and everything
// outside the folder as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "download/fetch_shares.h"
#include "download/unfinished_tiles.h"
#include "fuzz_util.h"
#include "inspect/job_status.h"
#include "job/job_settings.h"
#include "package/package_plan.h"
#include "tiles/tile_grid.h"
#include "tiles/tile_names.h"

namespace {

// The input taken a byte at a time; 0 once it is used up.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }
  std::string take(size_t count) {
    std::string text;
    while (count-- > 0 && at_ < size_) text += static_cast<char>(data_[at_++]);
    return text;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// A PNG of 1 x 1 pixel, whole: signature, IHDR, IDAT, IEND.
const std::string WHOLE_PNG(
    "\x89PNG\r\n\x1a\n"
    "\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89"
    "\0\0\0\x0dIDAT\x78\x9c\x63\x00\x01\x00\x00\x05\x00\x01\x0d\x0a\x2d\xb4"
    "\0\0\0\0IEND\xae\x42\x60\x82",
    67);

enum class Kind { none, png, cutPng, other, empty, linkToPng, linkToFifo, dangling, folder, fifo };
const int KINDS = 10;

void writeFile(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  require(fd >= 0, "a generated file can be written");
  require(write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()),
          "a generated file is written whole");
  close(fd);
}

// Sets the file's times, not through a link, to `seconds` past a fixed day.
void setTime(const std::string& path, int seconds) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = 1800000000 + seconds;
  times[0].tv_nsec = times[1].tv_nsec = 0;
  (void)utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

void removeAll(const std::string& dir) {
  for (const std::string& name : namesIn(dir)) {
    const std::string path = dir + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      removeAll(path);
      rmdir(path.c_str());
    } else {
      unlink(path.c_str());
    }
  }
}

// Gives the file outside the folder an access time before its change time,
// so that a read of it moves the access time on (relatime does for such a file).
void markUnread(const std::string& path) {
  struct timespec times[2];
  times[0].tv_sec = 1000000000;
  times[1].tv_sec = 1900000000;
  times[0].tv_nsec = times[1].tv_nsec = 0;
  (void)utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

bool unread(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && st.st_atim.tv_sec == 1000000000;
}

// One listed text (the list or the log) put at `path` as the input says: a
// regular file, a link to a FIFO outside the folder, a link to the same text
// outside it (at outsideText), or a FIFO.
void placeText(Bytes* in, const std::string& path, const std::string& text,
               const std::string& outsideFifo, const std::string& outsideText) {
  switch (in->next() % 8) {
    case 0:
      (void)symlink(outsideFifo.c_str(), path.c_str());
      return;
    case 1:
      (void)mkfifo(path.c_str(), 0644);
      return;
    case 2:
      writeFile(outsideText, text);
      markUnread(outsideText);
      (void)symlink(outsideText.c_str(), path.c_str());
      return;
    default:
      writeFile(path, text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in(data, size);
  const std::string& scratch = fuzzScratch("job-folder");
  const std::string outside = scratch + "/outside";
  const std::string root = scratch + "/job";
  const std::string typeDir = root + "/t";
  removeAll(scratch);
  mkdir(outside.c_str(), 0755);
  mkdir(root.c_str(), 0755);
  mkdir(typeDir.c_str(), 0755);
  writeFile(outside + "/whole.png", WHOLE_PNG);
  markUnread(outside + "/whole.png");
  require(mkfifo((outside + "/fifo").c_str(), 0644) == 0, "the outside FIFO can be made");

  JobSettings job;
  job.api = TileApi::seznam;
  job.types = {"t"};
  const int columns = 1 + in.next() % 4, rows = 1 + in.next() % 3;
  job.rect = {0x800, 0x100, 0x800 + columns, 0x100 + rows};
  job.zooms = {16};
  job.hostPattern = "127.0.0.1:1";

  // The tiles in download order, their kinds, bytes and times.
  std::vector<std::string> urls, names;
  std::vector<Kind> kinds;
  std::string log;
  const int listTime = 100;
  for (int32_t row = 0; row < rows; ++row) {
    for (int32_t column = 0; column < columns; ++column) {
      const TileKey key = downloadTileKey(job.api, job.rect, 16, row, column);
      const std::string url = tileUrl(job.api, TileScheme::http, job.hostPattern, "t", key, 1);
      const std::string path = tileFileName(job.api, root + "/t", key);
      const std::string name = path.substr(typeDir.size() + 1);
      urls.push_back(url);
      names.push_back(name);
      const Kind kind = static_cast<Kind>(in.next() % KINDS);
      kinds.push_back(kind);
      std::string bytes;
      switch (kind) {
        case Kind::png:
          bytes = WHOLE_PNG;
          break;
        case Kind::cutPng:
          bytes = WHOLE_PNG.substr(0, 1 + in.next() % (WHOLE_PNG.size() - 1));
          break;
        case Kind::other:
          bytes = in.take(1 + in.next() % 24);
          break;
        default:
          break;
      }
      switch (kind) {
        case Kind::none:
          break;
        case Kind::png:
        case Kind::cutPng:
        case Kind::other:
        case Kind::empty:
          writeFile(path, bytes);
          break;
        case Kind::linkToPng:
          (void)symlink((outside + "/whole.png").c_str(), path.c_str());
          break;
        case Kind::linkToFifo:
          (void)symlink((outside + "/fifo").c_str(), path.c_str());
          break;
        case Kind::dangling:
          (void)symlink((outside + "/gone").c_str(), path.c_str());
          break;
        case Kind::folder:
          (void)mkdir(path.c_str(), 0755);
          break;
        case Kind::fifo:
          (void)mkfifo(path.c_str(), 0644);
          break;
      }
      // Older or newer than the list.
      setTime(path, listTime - 50 + static_cast<int>(in.next() % 100));
      // What the log says of it: nothing, stored with a length (its own or
      // another), stored without one, or an error.
      const uint8_t said = in.next() % 6;
      const std::string stamp = "2027-01-03 10:00:00 ";
      if (said == 1 || said == 2) {
        const size_t length = said == 1 ? bytes.size() : in.next();
        log += stamp + "URL:" + url + " [" + std::to_string(length) + "/" +
               std::to_string(length) + "] -> \"" + name + "\" [1]\n";
      } else if (said == 3) {
        log += stamp + "URL:" + url + " [" + std::to_string(bytes.size()) + "] -> \"" + name +
               "\" [1]\n";
      } else if (said == 4) {
        log += url + ":\n" + stamp + "ERROR " + (in.next() % 2 ? "404: Not Found." : "500: Oops.") +
               "\n";
      }
    }
  }
  if (in.next() % 4 == 0) log += "FINISHED --2027-01-03 10:00:01--\n";
  log += in.take(in.next() % 32);  // whatever else a log may hold

  std::string list;
  for (const std::string& url : urls) list += url + "\n";
  list += in.take(in.next() % 32);
  placeText(&in, typeDir + "/list.lst", list, outside + "/fifo", outside + "/list.lst");
  setTime(typeDir + "/list.lst", listTime);
  if (in.next() % 8 != 0) {
    placeText(&in, typeDir + "/log.txt", log, outside + "/fifo", outside + "/log.txt");
    setTime(typeDir + "/log.txt", listTime + static_cast<int>(in.next() % 4) - 1);
  }

  // The status and the clean-up's judgement of the same folder.
  const std::vector<FetcherFiles> fetchers = {fetcherFilesOf(0, 1)};
  const JobStatus status = readJobStatus(job, root);
  const std::vector<std::string> unfinished = unfinishedTiles(typeDir, fetchers);
  const std::set<std::string> cut(unfinished.begin(), unfinished.end());
  require(status.types.size() == 1 && status.types[0].zooms.size() == 1,
          "the status has the job's one type and zoom");
  const ZoomStatus& zoom = status.types[0].zooms[0];
  require(zoom.tiles() == static_cast<int64_t>(columns) * rows, "the status has every tile");

  // Package order runs from the top row; the names of the cells.
  for (int32_t row = 0; row < rows; ++row) {
    for (int32_t column = 0; column < columns; ++column) {
      const TileKey key = packageTileKey(job.api, job.rect, 16, row, column);
      const std::string path = tileFileName(job.api, typeDir, key);
      const std::string name = path.substr(typeDir.size() + 1);
      size_t listed = 0;
      while (listed < names.size() && names[listed] != name) ++listed;
      require(listed < names.size(), "every cell of the grid is listed");
      const Kind kind = kinds[listed];
      const size_t cell = static_cast<size_t>(row) * columns + column;
      const uint8_t facts = zoom.facts[cell];
      const bool counted = (facts & (FACT_STORED | FACT_EMPTY | FACT_NOT_IMAGE)) != 0;
      const bool regular = kind == Kind::png || kind == Kind::cutPng || kind == Kind::other ||
                           kind == Kind::empty;
      if (!regular) {
        require(!counted, "only a regular file at a tile's name is stored");
        require(zoom.storedSizes[cell] == TILE_MISSING, "nothing else is planned into a package");
        require(cut.count(name) == 0, "the clean-up names only regular files");
      } else {
        require(counted == (cut.count(name) == 0),
                "the status stores exactly what the clean-up keeps");
      }
    }
  }

  // The clean-up itself removes those files only.
  const std::vector<std::string> removed = removeUnfinishedTiles(typeDir, fetchers);
  require(std::set<std::string>(removed.begin(), removed.end()) == cut,
          "the clean-up removes what it judged unfinished");
  for (size_t i = 0; i < names.size(); ++i) {
    struct stat st;
    const bool there = lstat((typeDir + "/" + names[i]).c_str(), &st) == 0;
    require(there == (kinds[i] != Kind::none && cut.count(names[i]) == 0),
            "every other name stands as it was");
  }
  for (const std::string& name : namesIn(outside)) {
    if (name != "fifo") require(unread(outside + "/" + name), "nothing outside the folder is read");
  }
  require(readAll(outside + "/whole.png") == WHOLE_PNG, "the file outside is untouched");
  struct stat fifo;
  require(lstat((outside + "/fifo").c_str(), &fifo) == 0 && S_ISFIFO(fifo.st_mode),
          "the FIFO outside stands");
  return 0;
}
