// The entry of tessera: banner, action, job, phases, exit code.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/conf_parser.h"
#include "console/progress_line.h"
#include "download/download.h"
#include "download/unfinished_tiles.h"
#include "job/exit_codes.h"
#include "job/job_settings.h"
#include "main/command_line.h"
#include "package/pack_stop.h"
#include "package/packer.h"

namespace {

const char* const CONF_FILE_NAME = "map.conf";

// Validates the job and runs the phases the action selects. When both phases
// fail, the pack phase's code, the later one, is the run's. A phase ended by
// a signal ends the run: *endingSignal is set to it and nothing else runs.
int runJob(RunAction action, ConfParser* conf, int* endingSignal) {
  JobSettings job;  // released before the parser
  if (int code = readJobSettings(*conf, &job)) return code;
  int code = 0;
  if (runsDownload(action)) {
    DownloadResult download = downloadTiles(job, conf, action == RunAction::all);
    code = download.code;
    if (download.endingSignal != 0) {
      *endingSignal = download.endingSignal;
      return code;
    }
    if (download.stopped) return code;
  }
  if (runsPack(action)) {
    // A download stopped outright left the tiles its fetchers were writing
    // half-written; they must not reach a package as if whole. Every list
    // and log in the folder tells, whatever fetcher count left them.
    for (const std::string& type : job.types)
      (void)removeUnfinishedTiles(type, fetcherFilesPresent(type));
    PackResult pack = packTiles(job, conf);
    if (pack.code != 0) code = pack.code;
    *endingSignal = pack.signal;
  }
  return code;
}

// Started with standard input, output or error closed, the run's first files
// (map.conf, list.lst, a package) would take those descriptors and receive
// what the run prints; /dev/null takes them instead.
void openStandardDescriptors() {
  for (;;) {
    int fd = open("/dev/null", O_RDWR);
    if (fd < 0) return;
    if (fd > STDERR_FILENO) {
      close(fd);
      return;
    }
  }
}

// One run per job folder: an exclusive lock on the folder itself, which puts
// no file into it. The descriptor stays open to the end of the run and the
// kernel drops the lock with it, however the process ends; it is closed on
// exec, so the fetcher never holds it. False only when another process holds
// the lock. A folder that cannot be opened or locked for another reason (a
// file system without such locks) does not stop the run: it goes on unlocked.
bool lockJobFolder() {
  int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;
  int result;
  do {
    result = flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return true;  // fd stays open: it holds the lock
  bool held = errno == EWOULDBLOCK;
  close(fd);
  return !held;
}

}  // namespace

int main(int argc, char** argv) {
  openStandardDescriptors();
  // A write past the file-size limit then fails with a reason that the phases
  // and the save of map.conf report, instead of ending the run unreported.
  std::signal(SIGXFSZ, SIG_IGN);
  writeOutput(bannerText());
  RunAction action = chooseAction(argc, argv);
  if (action == RunAction::usage) {
    writeOutput(usageText(programName(argc, argv)));
    return EXIT_SUCCESS_CODE;
  }
  if (!lockJobFolder()) {
    writeOutput("Another tessera run is working in this folder.");
    return JOB_FOLDER_BUSY;
  }

  SaveResult save;  // outlives the parser, whose destructor fills it in
  int code;
  {
    ConfParser conf(CONF_FILE_NAME, 1);
    conf.reportFinalSave(&save);
    if (!conf) {
      writeOutput("Could not load file map.conf, maybe not exists?");
      code = CONF_NOT_LOADED;
    } else {
      int endingSignal = 0;
      code = runJob(action, &conf, &endingSignal);
      // Raised while the parser still stands: map.conf is not saved.
      if (endingSignal != 0) endBySignal(endingSignal);
    }
    std::fflush(stdout);
  }  // the parser saves map.conf here, after all other output of the run
  if (save.attempted && !save.ok) {
    writeOutput("Could not save map.conf: " + save.reason + "\n");
    code = CONF_SAVE_FAILED;
  }
  return code;
}
