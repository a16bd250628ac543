// Texts of tessera-inspect about a job's area: what a box in degrees takes
// at each google zoom (--bbox), and what --job read of the area above its
// table. Pure string composition; counts with thousands separators.
#ifndef INSPECT_AREA_TEXT_H_
#define INSPECT_AREA_TEXT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "inspect/count_text.h"
#include "job/job_settings.h"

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

// The area keys as map.conf holds them, each when given: the four corners
// (CORNER_KEYS order), bbox and zoom_actual.
const char* const CORNER_KEYS[4] = {"begin_x", "begin_y", "end_x", "end_y"};
struct AreaTexts {
  bool cornerGiven[4] = {false, false, false, false};
  std::string corners[4];
  bool boxGiven = false;
  std::string box;
  bool zoomActualGiven = false;
  int32_t zoomActual = 0;
};

// One line "warning: ..." for every corner whose text is not what the
// conversion reads in full. seznam: any character but lower-case
// hexadecimal digits after an optional "0x", or more than eight digits
// ("warning: begin_x=8A30 is read as 0x38; only lower-case hexadecimal
// digits count"). google: characters after the decimal digits, no digit, or
// a number beyond int32.
std::string cornerWarnings(TileApi api, const AreaTexts& texts);

// What --job read of the valid job's area, above its table: the corners as
// read (seznam in hexadecimal and decimal; google with the zoom they are
// written at, and after a conversion at the first zoom) or the box, then for
// google the box in degrees that the finest zoom's tiles cover, then the
// corner warnings.
//
//   Corners as read (hexadecimal zoom-16 units, decimal in brackets):
//     begin_x=8a30 (35376)  begin_y=56c0 (22208)  end_x=8a50 (35408)  end_y=56d0 (22224)
std::string areaReadReport(const JobSettings& job, const AreaTexts& texts);

#endif  // INSPECT_AREA_TEXT_H_
