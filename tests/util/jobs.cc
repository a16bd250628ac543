#include "util/jobs.h"

std::string googleJob(const std::string& host, int endY) {
  return "api=google\npacked=0\ntype=m\nbegin_x=7\nbegin_y=3\n"
         "end_x=9\nend_y=" +
         std::to_string(endY) + "\nzoom=2\ngoogle_host=" + host + "\n";
}
