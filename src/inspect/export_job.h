// tessera-inspect --export: a google job's packed tiles into one MBTiles or
// PMTiles file per map type. map.conf is read with tessera's own reader and
// checks and never written; the tiles come from each zoom's verified package
// chain. Each file is written under a temporary name beside it and renamed
// into place once whole and flushed; SIGINT, SIGTERM and SIGHUP stop the
// export and remove the temporary file. Prints its lines to standard output
// and faults to standard error.
#ifndef INSPECT_EXPORT_JOB_H_
#define INSPECT_EXPORT_JOB_H_

#include <string>

#include "inspect/export_metadata.h"

struct ExportRequest {
  ExportFormat format = ExportFormat::mbtiles;
  std::string out;  // the file, or the pattern of one file per type
  std::string dir = ".";
  std::string type;  // empty: every type of the job
  bool dedupe = false;
};

// Runs the export and returns the inspector's exit code. When a signal
// stopped it, *signal is that signal (the caller raises it again once this
// has returned), else 0.
int runExport(const ExportRequest& request, int* signal);

#endif  // INSPECT_EXPORT_JOB_H_
