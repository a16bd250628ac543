// tessera-inspect: verifies map packages, their chains, and extracts tiles.
// Reports go to standard output, faults and usage errors to standard error.
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "config/conf_parser.h"
#include "console/progress_line.h"
#include "inspect/area_text.h"
#include "inspect/coverage_page.h"
#include "inspect/export_job.h"
#include "inspect/inspect_codes.h"
#include "inspect/inspect_text.h"
#include "inspect/job_status.h"
#include "inspect/job_status_text.h"
#include "job/exit_codes.h"
#include "job/job_settings.h"
#include "main/version.h"
#include "main/inspect_command_line.h"
#include "package/package_format.h"
#include "package/pack_stop.h"
#include "package/package_reader.h"

namespace {

void put(FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

int usageError(const std::string& what) {
  put(stderr, "tessera-inspect: " + what + "\nRun tessera-inspect --help for the usage text.\n");
  return INSPECT_USAGE;
}

int fault(const PackageProblem& problem) {
  put(stderr, problemReport(problem));
  return inspectExitCode(problem.fault);
}

// Every file is checked; the first failing one gives the exit code.
int inspectFiles(const std::vector<std::string>& files) {
  int code = INSPECT_OK;
  for (const std::string& file : files) {
    PackageSummary package;
    PackageProblem problem;
    if (verifyPackage(file, &package, &problem)) {
      put(stdout, packageReport(package));
    } else {
      int failed = fault(problem);
      if (code == INSPECT_OK) code = failed;
    }
  }
  return code;
}

int inspectChain(const std::string& dir, int32_t zoom) {
  ChainSummary chain;
  PackageProblem problem;
  bool complete = verifyChain(dir, zoom, &chain, &problem);
  for (const PackageSummary& package : chain.packages) put(stdout, packageReport(package));
  if (!complete) return fault(problem);
  put(stdout, chainReport(dir, zoom, chain));
  return INSPECT_OK;
}

int extract(const std::string& outDir, const std::string& fileName) {
  PackageSummary package;
  ExtractSummary extracted;
  PackageProblem problem;
  if (!extractPackage(fileName, outDir, &package, &extracted, &problem)) return fault(problem);
  put(stdout, packageReport(package) + extractReport(outDir, extracted));
  return INSPECT_OK;
}

FreeSpace freeSpaceHere() {
  FreeSpace free;
  struct statvfs fs;
  if (statvfs(".", &fs) != 0) {
    free.reason = strerror(errno);
    return free;
  }
  free.known = true;
  free.bytes = static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
  return free;
}

// The page as `name` relative to the folder `folderFd`, written piece by
// piece under a temporary name and put in place whole when complete, so that
// no half page is left. The first failure is kept; later pieces are dropped.
class PageFile {
 public:
  PageFile(int folderFd, const std::string& name)
      : folderFd_(folderFd), name_(name), fd_(beginReplacement(folderFd, name, 0644, &reason_)) {}
  PageFile(const PageFile&) = delete;
  PageFile& operator=(const PageFile&) = delete;
  ~PageFile() { abandon(); }

  void write(const std::string& piece) {
    if (fd_ >= 0 && !writeAll(fd_, piece, &reason_)) abandon();
  }

  // Puts the page in place; on failure no temporary file stays and false
  // comes with the reason.
  bool finish(std::string* reason) {
    if (fd_ < 0) {
      *reason = reason_;
      return false;
    }
    const int fd = fd_;
    fd_ = -1;
    return commitReplacement(fd, folderFd_, name_ + ".tmp", name_, reason);
  }

 private:
  void abandon() {
    if (fd_ < 0) return;
    close(fd_);
    fd_ = -1;
    (void)unlinkat(folderFd_, (name_ + ".tmp").c_str(), 0);  // written by us: nothing else to keep
  }

  int folderFd_;
  std::string name_;
  std::string reason_;
  int fd_;
};

// "2027-01-03 13:45:07 UTC": now, in local time.
std::string localTimeNow() {
  const time_t now = time(nullptr);
  struct tm local;
  char text[64];
  if (localtime_r(&now, &local) == nullptr ||
      strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %Z", &local) == 0)
    return "at an unknown time";
  return text;
}

// The folder the process is in, as an absolute path; "." when it is not known.
std::string currentFolder() {
  std::string folder(4096, '\0');
  while (getcwd(&folder[0], folder.size()) == nullptr) {
    if (errno != ERANGE || folder.size() > (size_t{1} << 20)) return ".";
    folder.resize(folder.size() * 2);
  }
  return folder.c_str();
}

// The area keys as map.conf holds them.
AreaTexts readAreaTexts(const ConfParser& conf) {
  AreaTexts texts;
  for (int i = 0; i < 4; ++i)
    texts.cornerGiven[i] = conf.stringValue(CORNER_KEYS[i], &texts.corners[i]);
  texts.boxGiven = conf.stringValue("bbox", &texts.box);
  texts.zoomActualGiven = conf.intValue("zoom_actual", &texts.zoomActual);
  return texts;
}

// The status of the job in `dir`, and its page when htmlFile is not empty.
// map.conf is read with tessera's own reader and checks, in the job's own
// folder as tessera runs, and never written: nothing here changes a value.
int inspectJob(const InspectRequest& request) {
  const std::string& dir = request.dir;
  const std::string& htmlFile = request.html;
  int startFd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (startFd < 0) {
    put(stderr, "tessera-inspect: .: cannot open: " + std::string(strerror(errno)) + "\n");
    return INSPECT_CANNOT_READ;
  }
  if (chdir(dir.c_str()) != 0) {
    put(stderr, "tessera-inspect: " + dir + ": cannot enter: " + strerror(errno) + "\n");
    close(startFd);
    return INSPECT_CANNOT_READ;
  }
  int code = INSPECT_OK;
  {
    ConfParser conf("map.conf", 1);
    JobSettings job;
    int jobCode = CONF_NOT_LOADED;
    if (!conf) {
      writeOutput("Could not load file map.conf, maybe not exists?\n");
    } else {
      jobCode = readJobSettings(conf, &job);
      if (jobCode != 0 && jobCode != PACKED_MISSING) writeOutput("\n");
    }
    std::fflush(stdout);
    if (jobCode != 0) {
      // A corner that is not read as written is often why.
      std::string apiName;
      if (conf && conf.stringValue("api", &apiName) && (apiName == "seznam" || apiName == "google"))
        writeOutput(cornerWarnings(apiName == "seznam" ? TileApi::seznam : TileApi::google,
                                   readAreaTexts(conf)));
      std::fflush(stdout);
      put(stderr, "tessera-inspect: " + dir + "/map.conf: not a valid job (tessera ends with " +
                      std::to_string(jobCode) + ": " + jobCodeMeaning(jobCode) + ")\n");
      code = INSPECT_JOB_INVALID;
    } else {
      writeOutput(areaReadReport(job, readAreaTexts(conf)));
      const JobStatus status = readJobStatus(job, "");
      writeOutput(jobStatusReport(status, freeSpaceHere(), PACKAGE_SIZE_LIMIT));
      std::fflush(stdout);
      code = jobComplete(status) ? INSPECT_OK : INSPECT_JOB_INCOMPLETE;
      if (!htmlFile.empty()) {
        PageSettings settings;
        settings.writtenAt = localTimeNow();
        settings.folder = currentFolder();
        settings.version = TESSERA_VERSION;
        settings.imageBytes = int64_t{request.imageLimitMb} << 20;
        settings.refreshSeconds = request.refreshSeconds;
        PageFile page(startFd, htmlFile);
        writeCoveragePage(
            status,
            [&](const TypeStatus& type, const ZoomStatus& zoom, int64_t cell) {
              return tileBytesOf(zoom, "", type.type, status.api, cell);
            },
            settings, [&](const std::string& piece) { page.write(piece); });
        std::string reason;
        if (!page.finish(&reason)) {
          put(stderr, "tessera-inspect: " + htmlFile + ": cannot write: " + reason + "\n");
          code = INSPECT_CANNOT_WRITE;
        }
      }
    }
  }  // the parser's destructor saves nothing: no value was changed
  close(startFd);
  return code;
}

int exportJob(const ExportRequest& request) {
  int signal = 0;
  const int code = runExport(request, &signal);
  if (signal != 0) endBySignal(signal);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  // Past the file-size limit a tile file's write then fails and is reported,
  // and the part written is removed, instead of the run ending unreported.
  std::signal(SIGXFSZ, SIG_IGN);
  const InspectRequest request = parseInspectCommandLine(argc, argv);
  switch (request.action) {
    case InspectAction::usageError:
      return usageError(request.error);
    case InspectAction::help:
      put(stdout, inspectUsage());
      return INSPECT_OK;
    case InspectAction::files:
      return inspectFiles(request.files);
    case InspectAction::chain:
      return inspectChain(request.dir, request.zoom);
    case InspectAction::job:
      return inspectJob(request);
    case InspectAction::extract:
      return extract(request.dir, request.file);
    case InspectAction::exportJob:
      return exportJob(request.exportRequest);
    case InspectAction::bbox:
      put(stdout, boxReport(request.boxText, request.box, request.zooms));
      return INSPECT_OK;
  }
  return usageError("no package given");  // not reached: every action is handled above
}
