// The validated job read from map.conf.
#ifndef MAIN_JOB_SETTINGS_H_
#define MAIN_JOB_SETTINGS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tiles/tile_grid.h"

class ConfParser;

struct JobSettings {
  TileApi api = TileApi::seznam;
  std::vector<std::string> types;  // every type, then every overlay, in file order
  TileRect rect;                   // google: at the scale of zooms[0]
  std::vector<int32_t> zooms;      // ascending for seznam, descending for google
  std::string tileHost;            // host pattern of the job's API
};

// Reads and validates the job. Returns 0, or prints the message of the first
// fault (no line end) and returns its exit code.
int readJobSettings(const ConfParser& conf, JobSettings* job);

#endif  // MAIN_JOB_SETTINGS_H_
