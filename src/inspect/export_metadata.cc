#include "inspect/export_metadata.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

int32_t webMercatorLevel(int32_t googleZoom) { return 17 - googleZoom; }

std::string exportFileName(const std::string& out, const std::string& type, size_t typeCount) {
  if (typeCount <= 1) return out;
  const size_t slash = out.rfind('/');
  const size_t segment = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = out.rfind('.');
  if (dot == std::string::npos || dot <= segment) return out + "-" + type;
  return out.substr(0, dot) + "-" + type + out.substr(dot);
}

namespace {

const double PI = 3.14159265358979323846;

double clipped(double value, double low, double high) {
  return std::min(high, std::max(low, value));
}

}  // namespace

double tileLongitude(int32_t level, double x) { return x / std::ldexp(1.0, level) * 360.0 - 180.0; }

double tileLatitude(int32_t level, double y) {
  const double n = PI * (1.0 - 2.0 * y / std::ldexp(1.0, level));
  return std::atan(std::sinh(n)) * 180.0 / PI;
}

GeoBounds levelBounds(int32_t level, const TileRect& rect) {
  const double world = std::ldexp(1.0, level);
  GeoBounds bounds;
  bounds.west = tileLongitude(level, clipped(rect.begin_x, 0, world));
  bounds.east = tileLongitude(level, clipped(rect.end_x, 0, world));
  bounds.north = tileLatitude(level, clipped(rect.begin_y, 0, world));
  bounds.south = tileLatitude(level, clipped(rect.end_y, 0, world));
  return bounds;
}

void levelCentre(int32_t level, const TileRect& rect, double* longitude, double* latitude) {
  const double world = std::ldexp(1.0, level);
  const double x = (clipped(rect.begin_x, 0, world) + clipped(rect.end_x, 0, world)) / 2;
  const double y = (clipped(rect.begin_y, 0, world) + clipped(rect.end_y, 0, world)) / 2;
  *longitude = tileLongitude(level, x);
  *latitude = tileLatitude(level, y);
}

TileFormat commonFormat(const FormatCounts& counts) {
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
    default:
      return 0;
  }
}

bool exportableFormat(TileFormat format) {
  return format == TileFormat::png || format == TileFormat::jpeg || format == TileFormat::webp;
}

namespace {

std::string decimals(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.10f", value);
  return text;
}

}  // namespace

std::string boundsText(const GeoBounds& b) {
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
  if (!m.attribution.empty()) rows.push_back({"attribution", m.attribution});
  rows.push_back({"description", m.description});
  rows.push_back({"version", m.version});
  return rows;
}

std::string jsonString(const std::string& text) {
  static const char DIGITS[] = "0123456789abcdef";
  std::string out = "\"";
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

std::string pmtilesMetadataJson(const ExportMetadata& m) {
  std::string json = "{\"name\":" + jsonString(m.name);
  if (!m.attribution.empty()) json += ",\"attribution\":" + jsonString(m.attribution);
  json += ",\"description\":" + jsonString(m.description);
  json += ",\"type\":" + jsonString(m.type);
  json += ",\"version\":" + jsonString(m.version);
  json += ",\"format\":" + jsonString(m.format);
  return json + "}";
}
