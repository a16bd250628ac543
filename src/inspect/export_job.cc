/*
 * Exports a packed job to MBTiles or PMTiles, one file per map type. runExport resolves the output
 * name, enters the job folder, reads map.conf and then checks everything that can be checked
 * beforehand: the package chains, their tile counts against the grid, and that no output is one of
 * the job's own files. Only then does exportType write the types one after another, each into a
 * temporary file beside its target that takes the final name when complete. A failure or a stop
 * signal therefore leaves the current target as it was, while files finished for earlier types
 * stay. The job's files are named relative to the working folder, the outputs absolutely, so the
 * change of folder has to come between the two.
 */
#include "inspect/export_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/file_io.h"
#include "config/conf_parser.h"
#include "console/progress_line.h"
#include "inspect/area_text.h"
#include "inspect/count_text.h"
#include "inspect/export_mbtiles.h"
#include "inspect/export_pmtiles.h"
#include "inspect/export_tiles.h"
#include "inspect/inspect_codes.h"
#include "inspect/inspect_text.h"
#include "job/exit_codes.h"
#include "job/job_settings.h"
#include "job/zoom_list.h"
#include "package/pack_stop.h"
#include "package/package_format.h"

namespace {

void putErr(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  // Both output helpers flush after each message, so the two streams keep their order when they go
  // to the same terminal or log.
  std::fflush(stderr);
}

void putOut(const std::string& text) {
  writeOutput(text);
  std::fflush(stdout);
}

// The absolute form of a path given relative to the working folder.
std::string absolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char here[PATH_MAX];
  if (getcwd(here, sizeof here) == nullptr) return path;
  return std::string(here) + "/" + path;
}

// The last part of the folder's real path, used in default names: "jobs/prague/" gives "prague",
// and "." gives the name of the working folder. A relative path is resolved against the working
// folder, so this has to run before the job folder is entered. When the path cannot be resolved,
// its own text is used.
std::string folderName(const std::string& dir) {
  char resolved[PATH_MAX];
  std::string path = realpath(dir.c_str(), resolved) != nullptr ? resolved : dir;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether the two paths name one existing file.
bool sameFile(const std::string& a, const std::string& b) {
  struct stat first, second;
  // stat follows symbolic links, so a link to a package counts as that package. Device and inode
  // are both compared, as inode numbers are unique only within one file system. A path that does
  // not exist is the same as nothing, which lets a new output file pass.
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// One type's export: where it goes and what it takes.
struct TypeExport {
  std::string type;
  // Decides between "overlay" and "baselayer" in the file's metadata.
  bool overlay = false;
  std::string file;  // as the user named it
  // Held by pointer, so sorting moves pointers and not opened chains, and the raw pointers lent to
  // the PMTiles writer stay valid.
  std::vector<std::unique_ptr<ExportZoom>> zooms;  // levels ascending
};

// A file being written: its temporary name beside the final one.
class TemporaryFile {
 public:
  // Runs on every way out, so a failed export leaves no temporary file behind. The name is removed
  // relative to the folder's descriptor, which is why that one is closed last. After a commit the
  // name is empty and nothing is removed.
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temporary_.empty()) unlinkat(dirFd_, temporary_.c_str(), 0);
    if (dirFd_ >= 0) ::close(dirFd_);
  }
  // Makes a new empty file beside `path` (an absolute path).
  bool create(const std::string& path, std::string* reason) {
    const size_t slash = path.rfind('/');
    // For "/out/a.pmtiles" the folder is "/out"; for "/a.pmtiles" the slash is at 0 and the part
    // before it would be empty, so the root is named outright.
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    name_ = path.substr(slash + 1);
    dirFd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd_ < 0) return failed(reason);
    // The temporary lies in the target's own folder because a rename replaces a file in one step
    // only within one file system.
    std::string pattern = path + ".tmp-XXXXXX";
    fd_ = mkstemp(&pattern[0]);
    if (fd_ < 0) return failed(reason);
    // Set only once the file exists, so the destructor never removes a name that was not created
    // here. It is the bare name, for use with dirFd_, while path_ keeps the full one for a writer
    // that opens by path.
    temporary_ = pattern.substr(slash + 1);
    path_ = pattern;
    // mkstemp makes the file for its owner alone; an export is as readable
    // as any other file the user makes.
    const mode_t mask = umask(0);
    umask(mask);
    // With a mask of 022 the file gets mode 0644.
    if (fchmod(fd_, 0666 & ~mask) != 0) return failed(reason);
    return true;
  }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // Flushes the file, renames it to its final name and flushes the folder,
  // in that order, so that a power cut leaves the old file or the new one.
  bool commit(std::string* reason) {
    const int fd = fd_;
    fd_ = -1;  // closed by the commit in any case
    // On failure the temporary name is kept, so the destructor still removes the file.
    if (!commitReplacement(fd, dirFd_, temporary_, name_, reason)) return false;
    temporary_.clear();
    return true;
  }

 private:
  // Takes the text of errno, so it has to be called right after the call that failed. It returns
  // false so that a caller can report and return in one statement.
  static bool failed(std::string* reason) {
    *reason = strerror(errno);
    return false;
  }
  int dirFd_ = -1;
  int fd_ = -1;
  std::string name_;
  std::string temporary_;
  std::string path_;
};

// Reads map.conf in the working folder, as tessera does. Returns 0 or the
// inspector's exit code after the message.
int readJob(const std::string& dir, ConfParser* conf, JobSettings* job) {
  // Stands when map.conf did not load, as the settings are then not read at all.
  int jobCode = CONF_NOT_LOADED;
  if (!*conf) {
    writeOutput("Could not load file map.conf, maybe not exists?\n");
  } else {
    jobCode = readJobSettings(*conf, job);
    if (jobCode != 0 && jobCode != PACKED_MISSING) writeOutput("\n");
  }
  // What was said while reading goes out before the message on stderr that refers to it.
  std::fflush(stdout);
  // Any other code of tessera's becomes the one code for an invalid job; the original number
  // survives only in the message.
  if (jobCode == 0) return INSPECT_OK;
  putErr("tessera-inspect: " + dir + "/map.conf: not a valid job (tessera ends with " +
         std::to_string(jobCode) + ")\n");
  return INSPECT_JOB_INVALID;
}

std::string optionalValue(const ConfParser& conf, const char* key) {
  std::string value;
  (void)conf.stringValue(key, &value);  // an absent key leaves the value empty
  return value;
}

std::string formatLabel(ExportFormat format) {
  return format == ExportFormat::mbtiles ? "MBTiles" : "PMTiles";
}

// The lines after a type's export: what was left out and why.
std::string leftOutLines(const ExportCounts& counts) {
  std::string text;
  if (counts.notImages > 0)
    text += "    " + countText(counts.notImages, "tile is", "tiles are") +
            " not a whole PNG, JPEG or WebP image: left out.\n";
  if (counts.outsideWorld > 0)
    text += "    " + countText(counts.outsideWorld, "tile lies", "tiles lie") +
            " outside the world of its level: left out.\n";
  // Each comparison adds 0 or 1: 900 png, 0 jpg and 12 webp make 2 kinds and bring the note, while
  // a single format or no tile at all brings none.
  const int kinds =
      (counts.formats.png > 0) + (counts.formats.jpeg > 0) + (counts.formats.webp > 0);
  if (kinds > 1)
    text += "    Note: the tiles are of several formats (" + groupedNumber(counts.formats.png) +
            " png, " + groupedNumber(counts.formats.jpeg) + " jpg, " +
            groupedNumber(counts.formats.webp) + " webp); the file names the most common, " +
            mbtilesFormatName(commonFormat(counts.formats)) + ".\n";
  return text;
}

// Writes one type's file. Returns the exit code; *signal as runExport's.
int exportType(const ExportRequest& request, const TypeExport& type,
               const ExportMetadata& metadata, const std::string& absoluteFile, int* signal) {
  putOut("Exporting map type " + type.type + " to " + type.file + " (" +
         formatLabel(request.format) + ").\n");
  // Declared ahead of the writers, so every return below passes through its destructor, which
  // drops the unfinished file.
  TemporaryFile file;
  std::string reason;
  if (!file.create(absoluteFile, &reason)) {
    putErr("tessera-inspect: " + type.file + ": cannot write: " + reason + "\n");
    return INSPECT_CANNOT_WRITE;
  }
  ExportCounts counts;
  bool readFailed = false, written = false, stopped = false;
  if (request.format == ExportFormat::mbtiles) {
    // The writer lives only in this branch, so it is gone before the file is committed or removed.
    // It opens the temporary file by its path, whereas the PMTiles writer is given the descriptor.
    MbtilesWriter writer;
    written = writer.open(file.path(), request.dedupe, &reason);
    // Testing written first ends the loop at the first level that did not finish, so the end of
    // that level is the one the flags keep.
    for (size_t z = 0; written && z < type.zooms.size(); ++z) {
      const ExportZoom& zoom = *type.zooms[z];
      const WalkEnd end = walkZoomTiles(zoom, &counts, [&](const ExportTile& tile) {
        // A failed insert leaves its reason for the message below; it counts as neither a read
        // failure nor a stop, so it is reported as an output that cannot be written.
        return writer.addTile(zoom.level, tile.x, tile.y, *tile.bytes, &reason);
      });
      written = end == WalkEnd::done;
      readFailed = end == WalkEnd::readFailed;
      stopped = end == WalkEnd::stopped;
    }
    if (written) {
      // The common format is known only after all levels have been walked, so the metadata is
      // completed here in a copy and written last.
      ExportMetadata complete = metadata;
      complete.format = mbtilesFormatName(commonFormat(counts.formats));
      written = writer.finish(mbtilesMetadataRows(complete), &reason);
    }
  } else {
    std::vector<const ExportZoom*> zooms;
    for (const auto& zoom : type.zooms) zooms.push_back(zoom.get());
    PmtilesSummary summary;
    const PmtilesEnd end = writePmtiles(file.fd(), zooms, metadata, &counts, &summary, &reason);
    written = end == PmtilesEnd::written;
    readFailed = end == PmtilesEnd::readFailed;
    stopped = end == PmtilesEnd::stopped;
  }
  // Asked before anything else, as a stop also leaves written false and would otherwise pass for a
  // write error. stopRequested also catches a signal that came after the last tile, while the
  // target is still untouched.
  if (stopped || stopRequested()) {
    *signal = stopSignal();
    putErr("tessera-inspect: " + type.file + ": export stopped by a signal; nothing written\n");
    return INSPECT_CANNOT_WRITE;
  }
  // Has to come before the test of written, which is false here too, or the output file would be
  // blamed for a package that cannot be read.
  if (readFailed) {
    putErr("tessera-inspect: " + type.type + ": a tile of a package could not be read; " +
           type.file + " not written\n");
    return INSPECT_CANNOT_READ;
  }
  // commit runs only when the writing succeeded, so an incomplete file never takes the final name.
  if (!written || !file.commit(&reason)) {
    putErr("tessera-inspect: " + type.file + ": cannot write: " + reason + "\n");
    return INSPECT_CANNOT_WRITE;
  }
  putOut(leftOutLines(counts) + "Written " + type.file + ": " +
         countText(counts.tiles, "tile", "tiles") + " of " +
         countText(static_cast<int64_t>(type.zooms.size()), "zoom", "zooms") + ".\n");
  // Only a warning: the file is already in place and the export counts as done.
  if (metadata.attribution.empty())
    putOut("Warning: map.conf has no attribution key, so " + type.file +
           " carries no attribution; add the tile service's (attribution=...) before sharing "
           "it.\n");
  return INSPECT_OK;
}

}  // namespace

// Returns the inspector's exit code; *signal is 0 unless a signal stopped the export. The process
// stays in the job folder afterwards, so a caller must not rely on relative paths from before.
int runExport(const ExportRequest& request, int* signal) {
  *signal = 0;
  // Both names are meant relative to the folder the user started in, so they are taken before
  // chdir changes what a relative path means.
  const std::string absoluteOut = absolutePath(request.out);
  const std::string folder = folderName(request.dir);
  // The job is read in its own folder, as tessera runs; the files are
  // written by their absolute names.
  if (chdir(request.dir.c_str()) != 0) {
    putErr("tessera-inspect: " + request.dir + ": cannot enter: " + strerror(errno) + "\n");
    return INSPECT_CANNOT_READ;
  }
  int code = INSPECT_OK;
  {
    ConfParser conf("map.conf", 1);
    JobSettings job;
    code = readJob(request.dir, &conf, &job);
    if (code == INSPECT_OK) {
      // The parser's destructor saves nothing: no value is changed.
      StopSignals stopSignals;
      // The lambda lets each check return its code at once, while the stop signals and the parser
      // stay alive until the export is over.
      code = [&]() {
        if (job.api != TileApi::google) {
          putErr("tessera-inspect: " + request.dir +
                 "/map.conf: a seznam job cannot be exported: its tiles do not lie on the Web "
                 "Mercator grid that MBTiles and PMTiles require\n");
          return INSPECT_CANNOT_EXPORT;
        }
        std::vector<std::string> typeLines;
        (void)conf.stringValue("type", &typeLines);  // readJobSettings found one at least
        std::vector<TypeExport> types;
        for (size_t t = 0; t < job.types.size(); ++t) {
          const std::string& name = job.types[t];
          // A type listed twice is taken at its first place, since a second entry would write the
          // same file again.
          bool seen = false;
          for (const TypeExport& other : types) seen = seen || other.type == name;
          if (seen || (!request.type.empty() && name != request.type)) continue;
          TypeExport type;
          type.type = name;
          // The types from type lines come first in job.types, the overlays after them: with 2
          // type lines and 3 types, index 2 is an overlay. The index has to count skipped types
          // too, so it is t and not types.size().
          type.overlay = t >= typeLines.size();
          types.push_back(std::move(type));
        }
        // The job has at least one type, so the list is empty only when the requested name matched
        // none.
        if (types.empty()) {
          putErr("tessera-inspect: " + request.dir + "/map.conf: the job has no map type " +
                 request.type + "\n");
          return INSPECT_CANNOT_EXPORT;
        }
        // Every chain is verified before any file is written.
        const std::vector<ZoomEntry> zooms = zoomList(job);
        bool anyPackage = false;
        // The job's own files, which an export must never take the place of.
        std::vector<std::string> ownFiles = {"map.conf", "map.conf~", "map.conf.new"};
        for (TypeExport& type : types) {
          // The number of types exported goes into the name, so the same count is passed again
          // where the absolute name is built; otherwise the messages and the file could disagree.
          type.file = exportFileName(request.out, type.type, types.size());
          std::vector<int32_t> done;
          for (const ZoomEntry& listed : zooms) {
            const int32_t zoom = listed.zoom;
            // A zoom listed more than once is taken at its first entry, or its tiles would go into
            // the file twice.
            if (std::find(done.begin(), done.end(), zoom) != done.end()) continue;
            done.push_back(zoom);
            const int64_t level = mercatorLevel(zoom);
            if (level > EXPORT_MAX_LEVEL) {
              putOut(type.type + " zoom " + std::to_string(zoom) + ": level " +
                     std::to_string(level) + " is finer than the formats take (" +
                     std::to_string(EXPORT_MAX_LEVEL) + "): left out.\n");
              continue;
            }
            struct stat st;
            const std::string first = packageFileName(type.type, zoom, 0);
            // lstat does not follow links, so a link that leads nowhere still counts as a package
            // and fails the verification, instead of being left out as if it were never packed.
            if (lstat(first.c_str(), &st) != 0) {
              putOut(type.type + " zoom " + std::to_string(zoom) + ": no package: left out.\n");
              continue;
            }
            ChainSummary chain;
            PackageProblem problem;
            std::unique_ptr<ExportZoom> entry(new ExportZoom);
            // The chain is opened only after it has been verified. When just the opening fails, no
            // fault is recorded and only the general message appears.
            if (!verifyChain(type.type, zoom, &chain, &problem) ||
                !entry->chain.open(type.type, zoom)) {
              if (problem.fault != PackageFault::none) putErr(problemReport(problem));
              putErr("tessera-inspect: " + type.type + " zoom " + std::to_string(zoom) +
                     ": the package chain is not whole; the job cannot be exported\n");
              return INSPECT_CANNOT_EXPORT;
            }
            entry->zoom = zoom;
            entry->level = static_cast<int32_t>(level);
            entry->rect = listed.rect;
            entry->grid = listed.grid;
            // The grid comes from map.conf as it is now, so a differing count shows packages made
            // for another area. The product is formed in 64 bits: 65536 x 65536 tiles do not fit
            // in 32.
            if (entry->chain.totalTiles() !=
                int64_t{entry->grid.columns} * entry->grid.rows) {
              putErr("tessera-inspect: " + first + ": holds " +
                     std::to_string(entry->chain.totalTiles()) + " tiles, not the " +
                     std::to_string(int64_t{entry->grid.columns} * entry->grid.rows) +
                     " of the job's grid at zoom " + std::to_string(zoom) +
                     "; the job cannot be exported\n");
              return INSPECT_CANNOT_EXPORT;
            }
            type.zooms.push_back(std::move(entry));
            for (const PackageSummary& package : chain.packages)
              ownFiles.push_back(package.fileName);
            anyPackage = true;
          }
          // The metadata below takes the coarsest level from the front and the finest from the
          // back, whatever order map.conf lists the zooms in.
          std::sort(type.zooms.begin(), type.zooms.end(),
                    [](const std::unique_ptr<ExportZoom>& a, const std::unique_ptr<ExportZoom>& b) {
                      return a->level < b->level;
                    });
        }
        // One package in any type is enough to go on; a type without any is passed over later with
        // a line of its own.
        if (!anyPackage) {
          putErr("tessera-inspect: " + request.dir +
                 ": no package to export; pack the job with tessera -p first\n");
          return INSPECT_CANNOT_EXPORT;
        }
        // A separate loop before the first write, because the output of one type could be a
        // package of a type that comes later.
        for (const TypeExport& type : types) {
          const std::string file = exportFileName(absoluteOut, type.type, types.size());
          for (const std::string& own : ownFiles) {
            if (!sameFile(file, own)) continue;
            putErr("tessera-inspect: " + type.file + ": cannot write: is the job's own " + own +
                   "\n");
            return INSPECT_CANNOT_WRITE;
          }
        }
        for (const TypeExport& type : types) {
          // Also keeps front() and back() below from being called on an empty list.
          if (type.zooms.empty()) {
            putOut(type.type + ": no package: no file.\n");
            continue;
          }
          ExportMetadata metadata;
          metadata.name = optionalValue(conf, "name");
          // A job in folder "prague" with type "t" is named "prague t" when map.conf gives no
          // name.
          if (metadata.name.empty()) metadata.name = folder + " " + type.type;
          metadata.type = type.overlay ? "overlay" : "baselayer";
          metadata.attribution = optionalValue(conf, "attribution");
          metadata.description = optionalValue(conf, "description");
          if (metadata.description.empty())
            metadata.description = "Map type " + type.type + " of the job in " + folder;
          metadata.version = "1";
          const ExportZoom& finest = *type.zooms.back();
          metadata.minLevel = type.zooms.front()->level;
          metadata.maxLevel = finest.level;
          // Bounds and centre are those of the finest level alone; the rects of the coarser levels
          // are not consulted.
          metadata.bounds = levelBounds(finest.level, finest.rect);
          levelCentre(finest.level, finest.rect, &metadata.centreLongitude,
                      &metadata.centreLatitude);
          // A viewer that follows the centre thus opens at the coarsest level in the file.
          metadata.centreLevel = metadata.minLevel;
          const int typeCode =
              exportType(request, type, metadata,
                         exportFileName(absoluteOut, type.type, types.size()), signal);
          // The first failure ends the export: later types are not tried, and files already
          // finished stay.
          if (typeCode != INSPECT_OK) return typeCode;
        }
        return INSPECT_OK;
      }();
    }
  }
  return code;
}
