#include "inspect/area_text.h"

#include "job/zoom_list.h"

namespace {

std::string tilesText(int64_t count) {
  return groupedNumber(count) + (count == 1 ? " tile" : " tiles");
}

int64_t tileCount(const TileGrid& grid) {
  if (grid.columns <= 0 || grid.rows <= 0) return 0;
  return int64_t{grid.columns} * grid.rows;
}

// "4 tiles (2 x 2)".
std::string gridText(const TileGrid& grid) {
  return tilesText(tileCount(grid)) + " (" + std::to_string(grid.columns) + " x " +
         std::to_string(grid.rows) + ")";
}

std::string cornerLines(const TileRect& rect, const std::string& indent) {
  return indent + "begin_x=" + std::to_string(rect.begin_x) + "\n" + indent +
         "begin_y=" + std::to_string(rect.begin_y) + "\n" + indent +
         "end_x=" + std::to_string(rect.end_x) + "\n" + indent +
         "end_y=" + std::to_string(rect.end_y) + "\n";
}

}  // namespace

std::string groupedNumber(int64_t value) {
  const std::string digits = std::to_string(value);
  const size_t sign = value < 0 ? 1 : 0;
  std::string text = digits.substr(0, sign);
  for (size_t i = sign; i < digits.size(); ++i) {
    if (i > sign && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

std::string humanBytes(int64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  const char* const UNITS[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  int unit = 0;
  int64_t scale = 1000;
  // The next unit while the value, rounded to tenths, reaches 1000 in this one.
  while (unit < 5 && (static_cast<__int128>(bytes) * 10 + scale / 2) / scale >= 10000) {
    ++unit;
    scale *= 1000;
  }
  const int64_t tenths =
      static_cast<int64_t>((static_cast<__int128>(bytes) * 10 + scale / 2) / scale);
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + UNITS[unit];
}

std::string boxReport(const std::string& boxText, const DegreeBox& box,
                      const std::vector<int32_t>& zooms) {
  JobSettings boxJob;
  boxJob.api = TileApi::google;
  boxJob.zooms = normaliseZooms(TileApi::google, zooms);
  boxJob.hasBox = true;
  boxJob.box = box;
  const std::vector<ZoomEntry> boxZooms = zoomList(boxJob);
  // The same area written once as the corners of the first zoom.
  JobSettings cornerJob = boxJob;
  cornerJob.hasBox = false;
  cornerJob.rect = boxZooms.front().rect;
  const std::vector<ZoomEntry> cornerZooms = zoomList(cornerJob);
  const std::string first = std::to_string(boxJob.zooms.front());

  std::string text = "bbox=" + boxText + " (west, south, east, north in degrees), google zooms";
  for (int32_t zoom : boxJob.zooms) text += " " + std::to_string(zoom);
  text += "\n";
  int64_t boxTotal = 0, cornerTotal = 0;
  for (size_t i = 0; i < boxZooms.size(); ++i) {
    const ZoomEntry& zoom = boxZooms[i];
    text += "zoom " + std::to_string(zoom.zoom) + " (level " +
            std::to_string(mercatorLevel(zoom.zoom)) + "): " + gridText(zoom.grid) +
            "; the corners of zoom " + first + " scaled: " + gridText(cornerZooms[i].grid) + "\n";
    text += cornerLines(zoom.rect, "    ");
    boxTotal += tileCount(zoom.grid);
    cornerTotal += tileCount(cornerZooms[i].grid);
  }
  text += "In all: " + tilesText(boxTotal) + " with bbox; " + tilesText(cornerTotal) +
          " with the corners of zoom " + first + " and no zoom_actual\n";
  if (!boxRangesFit(box, boxJob.zooms)) {
    text += "note: tessera refuses this box at these zooms: a zoom takes more than " +
            groupedNumber(2147483647) + " tiles\n";
  }
  return text;
}
