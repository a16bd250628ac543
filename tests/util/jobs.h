// map.conf texts of small jobs that several test files run against the local
// tile server.
#ifndef TESTS_UTIL_JOBS_H_
#define TESTS_UTIL_JOBS_H_

#include <string>

// A google job of one type m at zoom 2, unpacked: the tiles x 7 and 8 of
// the rows y 3 to endY - 1, fetched from host (a TileServer's host()).
std::string googleJob(const std::string& host, int endY = 5);

#endif  // TESTS_UTIL_JOBS_H_
