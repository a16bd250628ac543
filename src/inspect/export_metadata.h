// What an export of a google job says about its map: the Web Mercator level
// of a google zoom, the file name of each type's export, the bounds in
// degrees, the tile format chosen, and the metadata both formats carry.
// Pure: reads no file, prints nothing.
#ifndef INSPECT_EXPORT_METADATA_H_
#define INSPECT_EXPORT_METADATA_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tiles/tile_grid.h"
#include "tiles/tile_image.h"
#include "tiles/web_mercator.h"

enum class ExportFormat { mbtiles, pmtiles };

// The finest level exported: the most either format's readers take.
const int32_t EXPORT_MAX_LEVEL = 26;

// The file of one type: `out` when the job has one type, else `out` with
// "-" and the type put before its extension (the last "." of its last path
// segment, unless that segment starts with it), or at its end when it has none.
std::string exportFileName(const std::string& out, const std::string& type, size_t typeCount);

// The bounds of the rectangle at `level`, clipped to the world (0 to 2^level).
DegreeBox levelBounds(int32_t level, const TileRect& rect);

// The point at the middle of the rectangle at `level`, clipped to the world,
// as longitude and latitude.
void levelCentre(int32_t level, const TileRect& rect, double* longitude, double* latitude);

// How many exported tiles had each format.
struct FormatCounts {
  int64_t png = 0;
  int64_t jpeg = 0;
  int64_t webp = 0;
};

// The format most tiles have (on a tie: png, then jpeg, then webp); png
// when there is no tile.
TileFormat commonFormat(const FormatCounts& counts);
// "png", "jpg" or "webp".
std::string mbtilesFormatName(TileFormat format);
// The tile type of the PMTiles header: 2 png, 3 jpeg, 4 webp.
uint8_t pmtilesTileType(TileFormat format);
// Whether either format takes tiles of this kind: PNG, JPEG and WebP.
bool exportableFormat(TileFormat format);

// The metadata of one type's export.
struct ExportMetadata {
  std::string name;
  std::string format;       // "png", "jpg" or "webp"
  std::string type;         // "baselayer" or "overlay"
  std::string attribution;  // empty when the job gives none
  std::string description;
  std::string version;
  int32_t minLevel = 0;
  int32_t maxLevel = 0;
  DegreeBox bounds;  // of the rectangle at the finest level
  double centreLongitude = 0;
  double centreLatitude = 0;
  int32_t centreLevel = 0;
};

// "W,S,E,N" with 10 decimals each.
std::string boundsText(const DegreeBox& bounds);
// "LON,LAT,LEVEL" with 10 decimals.
std::string centreText(const ExportMetadata& metadata);

// The rows of the MBTiles metadata table in order, as name and value; the
// attribution only when there is one.
std::vector<std::pair<std::string, std::string>> mbtilesMetadataRows(
    const ExportMetadata& metadata);

// The PMTiles JSON metadata: name, attribution (when given), description,
// type, version and format, as JSON strings.
std::string pmtilesMetadataJson(const ExportMetadata& metadata);

// The text as a JSON string with its quotes: ", \ and control bytes escaped,
// other bytes kept as they are.
std::string jsonString(const std::string& text);

#endif  // INSPECT_EXPORT_METADATA_H_
