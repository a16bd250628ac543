// Texts of tessera-inspect about a job's area: what a box in degrees takes
// at each google zoom (--bbox), and what --job read of the area above its
// table. Pure string composition; counts with thousands separators.
#ifndef INSPECT_AREA_TEXT_H_
#define INSPECT_AREA_TEXT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "job/job_settings.h"

// "1,048,320": the decimal digits in groups of three.
std::string groupedNumber(int64_t value);

// A byte count in a human unit: "221 bytes", "1.6 kB", "12.6 GB"; units of
// 1000 (kB, MB, GB, TB), one decimal rounded half up.
std::string humanBytes(int64_t bytes);

// tessera-inspect --bbox: for each zoom (normalised as a google job's list)
// its level, the corner lines of map.conf and the tile count; beside it what
// the rectangle of the first zoom, written once as corners and scaled, takes
// there; then both totals.
//
//   bbox=14.22,49.94,14.71,50.18 (west, south, east, north in degrees), google zooms 10 7 5
//   zoom 7 (level 10): 4 tiles (2 x 2); the corners of zoom 10 scaled: 64 tiles (8 x 8)
//       begin_x=552
//       ...
std::string boxReport(const std::string& boxText, const DegreeBox& box,
                      const std::vector<int32_t>& zooms);

#endif  // INSPECT_AREA_TEXT_H_
