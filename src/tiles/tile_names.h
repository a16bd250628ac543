// Tile URLs and stored tile names. Pure string composition.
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

#endif  // TILES_TILE_NAMES_H_
