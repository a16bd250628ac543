// Tile URLs and stored tile names: built, and the names parsed back. Pure:
// strings and integers only.
#ifndef TILES_TILE_NAMES_H_
#define TILES_TILE_NAMES_H_

#include <string>

#include "tiles/tile_grid.h"

// Default host patterns; every "{s}" is replaced by the server number.
const char* const SEZNAM_DEFAULT_HOST = "m{s}.mapserver.mapy.cz";
const char* const GOOGLE_DEFAULT_HOST = "mt{s}.google.com";

// The scheme every tile URL of a job begins with.
enum class TileScheme { http, https };

// The host pattern with every "{s}" replaced by the decimal server number.
std::string tileHost(const std::string& hostPattern, int serverNumber);

// "http://" or "https://", the host pattern with the server number put in,
// then the path. The scheme changes nothing else.
std::string tileUrl(TileApi api, TileScheme scheme, const std::string& hostPattern,
                    const std::string& type, const TileKey& key, int serverNumber);

// Path of the stored tile relative to the job directory: type, "/", and the
// last segment of the tile's URL path.
std::string tileFileName(TileApi api, const std::string& type, const TileKey& key);

// The key a stored tile name of `type` (without "type/") stands for: only a
// name that tileFileName builds counts, so upper-case digits, leading zeros,
// a plus sign or a number past int32 give none. Returns false, leaving *key
// untouched, for any other name.
bool parseTileFileName(TileApi api, const std::string& type, const std::string& name, TileKey* key);

// The grid cell (package order) a stored name of `type` stands for at this
// zoom and zoom rectangle, the cell whose packageTileKey gives that name;
// false when it is none of them.
bool cellOfTileName(TileApi api, const std::string& type, const TileRect& rect, int32_t zoom,
                    const TileGrid& grid, const std::string& name, int64_t* cell);

#endif  // TILES_TILE_NAMES_H_
