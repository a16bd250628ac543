/*
 * Runs the job report end to end for a job whose folder holds nothing yet. The settings go through
 * readJobStatus with a fresh scratch directory, and the status it returns goes to jobStatusReport
 * together with an unknown free space. The whole text is compared in one piece, so a changed
 * column width, note or line order shows here.
 */
#include "inspect/job_status_text.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>

#include "inspect/job_status_text.h"
#include "package/package_format.h"
#include "util/test_util.h"

namespace {

TEST(JobStatusTextTest, BeforeAnyDownloadTheJobShowsWhatItWillTake) {
  JobSettings job;
  job.api = TileApi::google;
  job.types = {"m", "s"};
  // At zoom 15 this gives a grid of 12 - 10 = 2 by 23 - 20 = 3 tiles, the upper bounds being
  // exclusive; at zoom 14 both sides double to 4x6. That makes 6 + 24 = 30 tiles a type and 60 for
  // both types.
  job.rect = {10, 20, 12, 23};
  job.zooms = {15, 14};
  ScratchDir dir;
  const JobStatus status = readJobStatus(job, dir.path());
  FreeSpace free;
  // known stays false, so the report prints this reason in place of a byte count.
  free.reason = "No such file or directory";
  // Zooms are listed in the order of job.zooms, 15 before 14. The package sizes add up: 2 * (44 +
  // 116) = 320 bytes.
  EXPECT_EQ(
      "Job: google, 2 map types, zooms 15 14, 60 tiles\n"
      "type       zoom  grid  tiles  stored  packed  absent  empty  failed  not image  missing  untried  bytes  mean\n"
      "m            15   2x3      6       0       0       0      0       0          0        0        6      0     -\n"
      "m            14   4x6     24       0       0       0      0       0          0        0       24      0     -\n"
      "m           all           30       0       0       0      0       0          0        0       30      0     -\n"
      "s            15   2x3      6       0       0       0      0       0          0        0        6      0     -\n"
      "s            14   4x6     24       0       0       0      0       0          0        0       24      0     -\n"
      "s           all           30       0       0       0      0       0          0        0       30      0     -\n"
      "all types   all           60       0       0       0      0       0          0        0       60      0     -\n"
      "stored: whole tile files in the folder; packed: non-empty tiles of the zoom's packages;\n"
      "absent: the server answered 404 or 410; empty: stored as an empty file, no tile;\n"
      "failed: tried, neither stored nor absent, with not image: stored bytes that are no\n"
      "image; missing: stored by the last download, gone since and not packed;\n"
    "untried: not yet tried; bytes and mean: of the stored tiles.\n"
      "To fetch: 60 tiles, size unknown: no tile is stored yet\n"
      "Free space: unknown (No such file or directory)\n"
      "Packing now would write 4 packages, 320 bytes:\n"
      "  m/15.map   6 tiles   44 bytes   6 not found\n"
      "  m/14.map  24 tiles  116 bytes  24 not found\n"
      "  s/15.map   6 tiles   44 bytes   6 not found\n"
      "  s/14.map  24 tiles  116 bytes  24 not found\n"
      "Not complete: 60 tiles are neither packed nor absent on the server\n",
      jobStatusReport(status, free, PACKAGE_SIZE_LIMIT));
}

}  // namespace
