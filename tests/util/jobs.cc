/*
 * Builds the job texts and expected output texts that tests share.
 */
#include "util/jobs.h"

namespace {

// Outputs are checked by this text, so its spelling and line breaks count as they stand.
const char* const NOTICE_TAIL =
    ". This operation could last\n"
    "up to several hours depending on count of files and speed of internet\n"
    "connection. If you exit the utility, you can continue the downloading\n"
    "by running this utlity again.\n"
    "Download log is stored in file log.txt in directory with map tiles.\n"
    "\n";

}  // namespace

// Both ends are exclusive: endY 5 gives columns 7 and 8 of rows 3 and 4, four tiles.
std::string googleJob(const std::string& host, int endY) {
  return "api=google\npacked=0\ntype=m\nbegin_x=7\nbegin_y=3\n"
         "end_x=9\nend_y=" +
         std::to_string(endY) + "\nzoom=2\ngoogle_host=" + host + "\n";
}

std::string notice(const std::string& total, const std::string& type) {
  return "Downloading " + total + " map tiles of type " + type + NOTICE_TAIL;
}

std::string creating(const std::string& type) {
  return "Creating file " + type + "/list.lst with list of map tiles for download.\n";
}
