/*
 * Turns a rectangle of tiles, counts of formats and a few strings into the values and texts that
 * an MBTiles or PMTiles file carries about its map. Rectangles are clipped to their level's world
 * before they become degrees. The resulting ExportMetadata is then rendered either as name and
 * value rows or as one JSON object. The functions share no state and can be called in any order.
 */
#include "inspect/export_metadata.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

std::string exportFileName(const std::string& out, const std::string& type, size_t typeCount) {
  if (typeCount <= 1) return out;
  const size_t slash = out.rfind('/');
  const size_t segment = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = out.rfind('.');
  // A dot before the segment belongs to a folder, and one at its first character starts a hidden
  // name; neither begins an extension. In "my.maps/prague" the dot is at 2 and the segment at 8,
  // so the type goes at the end.
  if (dot == std::string::npos || dot <= segment) return out + "-" + type;
  return out.substr(0, dot) + "-" + type + out.substr(dot);
}

namespace {

// The rectangle with each side clipped to the world of its level.
TileRect inWorld(int32_t level, const TileRect& rect) {
  // The shift is done in 64 bits, and the result fits the 32-bit cast for levels up to 30;
  // EXPORT_MAX_LEVEL is 26.
  const int32_t world = static_cast<int32_t>(int64_t{1} << level);
  TileRect clip;
  // Each corner is clamped by itself, so a rectangle wholly outside the world shrinks to zero
  // width or height on its edge: at level 1, x from 5 to 9 becomes 2 to 2.
  clip.begin_x = std::min(world, std::max(0, rect.begin_x));
  clip.begin_y = std::min(world, std::max(0, rect.begin_y));
  clip.end_x = std::min(world, std::max(0, rect.end_x));
  clip.end_y = std::min(world, std::max(0, rect.end_y));
  return clip;
}

}  // namespace

DegreeBox levelBounds(int32_t level, const TileRect& rect) {
  return tilesDegreeBox(inWorld(level, rect), level);
}

void levelCentre(int32_t level, const TileRect& rect, double* longitude, double* latitude) {
  // The middle tile line of the rectangle one level finer.
  const TileRect clip = inWorld(level, rect);
  TileRect middle;
  middle.begin_x = clip.begin_x + clip.end_x;
  middle.begin_y = clip.begin_y + clip.end_y;
  const DegreeBox point = tilesDegreeBox(middle, level + 1);
  *longitude = point.west;
  *latitude = point.north;
}

TileFormat commonFormat(const FormatCounts& counts) {
  // The >= comparisons settle ties in the order png, jpeg, webp, and give png when all counts are
  // zero.
  if (counts.png >= counts.jpeg && counts.png >= counts.webp) return TileFormat::png;
  return counts.jpeg >= counts.webp ? TileFormat::jpeg : TileFormat::webp;
}

std::string mbtilesFormatName(TileFormat format) {
  switch (format) {
    case TileFormat::jpeg:
      return "jpg";
    case TileFormat::webp:
      return "webp";
    default:
      return "png";
  }
}

uint8_t pmtilesTileType(TileFormat format) {
  switch (format) {
    case TileFormat::png:
      return 2;
    case TileFormat::jpeg:
      return 3;
    case TileFormat::webp:
      return 4;
    // Other formats get 0 here, while mbtilesFormatName names them "png"; exportableFormat tells
    // the accepted ones apart.
    default:
      return 0;
  }
}

bool exportableFormat(TileFormat format) {
  return format == TileFormat::png || format == TileFormat::jpeg || format == TileFormat::webp;
}

namespace {

// Fixed notation keeps small values free of an exponent. Degrees fit the buffer easily:
// "-180.0000000000" takes 15 characters.
std::string decimals(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.10f", value);
  return text;
}

}  // namespace

std::string boundsText(const DegreeBox& b) {
  return decimals(b.west) + "," + decimals(b.south) + "," + decimals(b.east) + "," +
         decimals(b.north);
}

std::string centreText(const ExportMetadata& m) {
  return decimals(m.centreLongitude) + "," + decimals(m.centreLatitude) + "," +
         std::to_string(m.centreLevel);
}

std::vector<std::pair<std::string, std::string>> mbtilesMetadataRows(const ExportMetadata& m) {
  std::vector<std::pair<std::string, std::string>> rows = {
      {"name", m.name},
      {"format", m.format},
      {"bounds", boundsText(m.bounds)},
      {"center", centreText(m)},
      {"minzoom", std::to_string(m.minLevel)},
      {"maxzoom", std::to_string(m.maxLevel)},
      {"type", m.type},
  };
  // An absent attribution leaves out the whole row instead of storing an empty value; when present
  // it is the eighth row.
  if (!m.attribution.empty()) rows.push_back({"attribution", m.attribution});
  rows.push_back({"description", m.description});
  rows.push_back({"version", m.version});
  return rows;
}

std::string jsonString(const std::string& text) {
  static const char DIGITS[] = "0123456789abcdef";
  std::string out = "\"";
  // The byte must be unsigned: as a signed char, a UTF-8 byte of 0x80 or more would be negative
  // and pass the test for control bytes below.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\u00";
      out += DIGITS[c >> 4];
      out += DIGITS[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Bounds, centre and zoom levels are left out because writePmtiles puts them in the binary header.
std::string pmtilesMetadataJson(const ExportMetadata& m) {
  std::string json = "{\"name\":" + jsonString(m.name);
  if (!m.attribution.empty()) json += ",\"attribution\":" + jsonString(m.attribution);
  json += ",\"description\":" + jsonString(m.description);
  json += ",\"type\":" + jsonString(m.type);
  json += ",\"version\":" + jsonString(m.version);
  json += ",\"format\":" + jsonString(m.format);
  return json + "}";
}
