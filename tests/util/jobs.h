// map.conf texts of small jobs that several test files run against the local
// tile server, and texts of the download phase their outputs are checked by.
#ifndef TESTS_UTIL_JOBS_H_
#define TESTS_UTIL_JOBS_H_

#include <string>

// A google job of one type m at zoom 2, unpacked: the tiles x 7 and 8 of
// the rows y 3 to endY - 1, fetched from host (a TileServer's host()).
std::string googleJob(const std::string& host, int endY = 5);

// The notice before a type's fetch: "Downloading TOTAL map tiles of type
// TYPE. This operation could last", its four further lines and an empty line.
std::string notice(const std::string& total, const std::string& type);

// "Creating file TYPE/list.lst with list of map tiles for download." and a line end.
std::string creating(const std::string& type);

#endif  // TESTS_UTIL_JOBS_H_
