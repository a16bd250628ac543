/*
 * Turns a job's tile area into plain text; the functions return strings and keep no state between
 * calls. areaReadReport branches on how the area was given: a box in degrees, seznam corners or
 * google corners. The box and google paths both pass through coverLine, which turns the finest
 * zoom's tiles back into degrees, and both corner paths end with cornerWarnings, which checks the
 * raw texts against what was read. boxReport runs one box through zoomList twice, as a box and as
 * corners of the first zoom, and sets the tile counts side by side.
 */
#include "inspect/area_text.h"

#include <cinttypes>
#include <cstdio>

#include "config/numbers.h"
#include "job/zoom_list.h"

namespace {

std::string tilesText(int64_t count) { return countText(count, "tile", "tiles"); }

// An empty or inverted grid counts as 0, so two negative sides can't multiply into a positive
// count. The product is formed in 64 bits: 100000 x 100000 gives 10000000000.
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

// "8a30": the 32 bits of a seznam corner in lower-case hexadecimal.
std::string hexText(int32_t value) {
  char text[16];
  // The cast shows the bit pattern instead of a sign, so -1 prints as ffffffff. Eight digits and
  // the terminator fit the buffer with room to spare.
  std::snprintf(text, sizeof text, "%" PRIx32, static_cast<uint32_t>(value));
  return text;
}

bool lowerHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Returns an empty string when the text is read in full, so callers can append the result
// unconditionally.
std::string seznamWarning(const std::string& key, const std::string& text) {
  // Only a lower-case "0x" is taken off; with "0X8a30" the X stays in and fails the digit check.
  // The prefix doesn't count towards the eight digits.
  const std::string digits = text.compare(0, 2, "0x") == 0 ? text.substr(2) : text;
  // Starting from false for no digits makes both "" and "0x" end in a warning.
  bool allDigits = !digits.empty();
  for (char c : digits) allDigits = allDigits && lowerHexDigit(c);
  if (allDigits && digits.size() <= 8) return "";
  const std::string read = key + "=" + text + " is read as 0x" + hexText(Hex(text));
  // Length is blamed only when every character is a digit; a long text with a wrong character gets
  // the other message.
  if (allDigits) return "warning: " + read + "; only the last eight digits count\n";
  return "warning: " + read + "; only lower-case hexadecimal digits count\n";
}

std::string googleWarning(const std::string& key, const std::string& text) {
  // As the conversion reads it: blanks, a sign, then the digits.
  size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) ++at;
  // At most one sign is passed over, so "+-5" has no digit where one is expected and is reported.
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  const size_t digits = at;
  int64_t magnitude = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    // Stops growing once past INT32_MAX, so a very long number can't overflow 64 bits, while the
    // loop still walks to the last digit and lets trailing characters be noticed.
    if (magnitude <= INT32_MAX) magnitude = magnitude * 10 + (text[at] - '0');
  }
  const std::string read = key + "=" + text + " is read as " + std::to_string(decimalValue(text));
  // Checked before the range, so "99999999999x" is reported for its x and not for its size.
  if (at == digits || at < text.size())
    return "warning: " + read + "; only the leading decimal digits count\n";
  const bool negative = digits > 0 && text[digits - 1] == '-';
  // The negative side reaches one further: "-2147483648" passes, "2147483648" gets the warning.
  if (magnitude > (negative ? int64_t{INT32_MAX} + 1 : int64_t{INT32_MAX}))
    return "warning: " + read + "; a corner is held within -2147483648 to 2147483647\n";
  return "";
}

// "14.150391,49.894634,14.765625,50.176898".
std::string degreesText(const DegreeBox& box) {
  char text[128];
  std::snprintf(text, sizeof text, "%.6f,%.6f,%.6f,%.6f", box.west, box.south, box.east, box.north);
  return text;
}

// Takes the last entry of the zoom list as the finest, so the list must not be empty. The result
// is a finished line, a warning line or an empty string, and the caller appends it as it is.
std::string coverLine(const JobSettings& job, const char* what) {
  const ZoomEntry finest = zoomList(job).back();
  // The level gives the world's width as a power of two: zoom 10 is level 7, so 128 tiles a side.
  // Stopping at 62 also keeps the shift below within int64_t.
  const int64_t level = mercatorLevel(finest.zoom);
  // Far beyond the world's finest tiles no degree figure would mean anything.
  if (level > 62) return "";
  const int64_t world = int64_t{1} << level;
  const TileRect& rect = finest.rect;
  // The end corners are exclusive, so an end equal to the world's width still fits: at 128 tiles,
  // end_x=128 passes and 129 warns.
  if (rect.begin_x < 0 || rect.begin_y < 0 || rect.end_x > world || rect.end_y > world) {
    return "warning: at zoom " + std::to_string(finest.zoom) +
           " the corners reach beyond the world's tiles, 0 to " + groupedNumber(world) + "\n";
  }
  return "At zoom " + std::to_string(finest.zoom) + " (level " + std::to_string(level) +
         "), the finest, " + what +
         " cover bbox=" + degreesText(tilesDegreeBox(rect, static_cast<int32_t>(level))) +
         " (west, south, east, north in degrees)\n";
}

}  // namespace

std::string cornerWarnings(TileApi api, const AreaTexts& texts) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    if (!texts.cornerGiven[i]) continue;
    text += api == TileApi::seznam ? seznamWarning(CORNER_KEYS[i], texts.corners[i])
                                   : googleWarning(CORNER_KEYS[i], texts.corners[i]);
  }
  return text;
}

std::string areaReadReport(const JobSettings& job, const AreaTexts& texts) {
  if (job.hasBox) {
    std::string text = "Area as read: bbox=" + texts.box + " (west, south, east, north in degrees)";
    // Quotes the box as it was written, while the degrees in coverLine come from the tiles and are
    // usually wider.
    if (texts.zoomActualGiven) text += "; zoom_actual is not read with bbox";
    return text + "\n" + coverLine(job, "its tiles");
  }
  // Same order as CORNER_KEYS, since the loops below pair keys and values by index.
  const int32_t values[4] = {job.rect.begin_x, job.rect.begin_y, job.rect.end_x, job.rect.end_y};
  std::string text;
  if (job.api == TileApi::seznam) {
    text = "Corners as read (hexadecimal zoom-16 units, decimal in brackets):\n ";
    for (int i = 0; i < 4; ++i) {
      // The heading ends in one blank and each corner adds its own, so the line is indented by two
      // and the corners stand two apart.
      text += std::string(" ") + (i > 0 ? " " : "") + CORNER_KEYS[i] + "=" + hexText(values[i]) +
              " (" + std::to_string(values[i]) + ")";
    }
    return text + "\n" + cornerWarnings(job.api, texts);
  }
  // When the corners were written at another zoom, job.rect already holds them converted to the
  // first zoom. The written numbers are then read again from the texts, and both sets are shown:
  // 276 at zoom 8, then 69 at zoom 10.
  const bool converted = texts.zoomActualGiven && texts.zoomActual != job.zooms.front();
  text = "Corners as read:";
  for (int i = 0; i < 4; ++i) {
    text += std::string(" ") + CORNER_KEYS[i] + "=" +
            std::to_string(converted ? decimalValue(texts.corners[i]) : values[i]);
  }
  text += " (tile numbers at zoom " +
          std::to_string(converted ? texts.zoomActual : job.zooms.front()) + ")\n";
  if (converted) {
    text += "Corners at zoom " + std::to_string(job.zooms.front()) + ", the first of the list:";
    for (int i = 0; i < 4; ++i)
      text += std::string(" ") + CORNER_KEYS[i] + "=" + std::to_string(values[i]);
    text += "\n";
  }
  return text + coverLine(job, "the corners") + cornerWarnings(job.api, texts);
}

std::string boxReport(const std::string& boxText, const DegreeBox& box,
                      const std::vector<int32_t>& zooms) {
  JobSettings boxJob;
  boxJob.api = TileApi::google;
  // Normalised before anything else, because the first zoom of this list decides which corners are
  // scaled below.
  boxJob.zooms = normaliseZooms(TileApi::google, zooms);
  boxJob.hasBox = true;
  boxJob.box = box;
  const std::vector<ZoomEntry> boxZooms = zoomList(boxJob);
  // The same area written once as the corners of the first zoom.
  JobSettings cornerJob = boxJob;
  cornerJob.hasBox = false;
  // The box's tiles at the first zoom become fixed corners. Scaling them keeps their full extent:
  // one tile at zoom 10 becomes 8 x 8 at zoom 7, where the box itself may need only 2 x 2.
  cornerJob.rect = boxZooms.front().rect;
  const std::vector<ZoomEntry> cornerZooms = zoomList(cornerJob);
  const std::string first = std::to_string(boxJob.zooms.front());

  std::string text = "bbox=" + boxText + " (west, south, east, north in degrees), google zooms";
  for (int32_t zoom : boxJob.zooms) text += " " + std::to_string(zoom);
  text += "\n";
  int64_t boxTotal = 0, cornerTotal = 0;
  // Both lists were built from the same zooms, and the loop relies on index i meaning the same
  // zoom in each.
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
  // The note follows the full figures and doesn't replace them, so the counts that led to the
  // refusal stay visible.
  if (!boxRangesFit(box, boxJob.zooms)) {
    text += "note: tessera refuses this box at these zooms: a zoom takes more than " +
            groupedNumber(2147483647) + " tiles\n";
  }
  return text;
}
