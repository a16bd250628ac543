#include "tiles/tile_names.h"

#include "base/decimal.h"

namespace {

// Lower-case hexadecimal of the value taken as unsigned 32-bit, no fill.
std::string hexDigits(int32_t value) {
  static const char DIGITS[] = "0123456789abcdef";
  uint32_t rest = static_cast<uint32_t>(value);
  std::string reversed;
  do {
    reversed.push_back(DIGITS[rest % 16]);
    rest /= 16;
  } while (rest != 0);
  return std::string(reversed.rbegin(), reversed.rend());
}

// The last segment of the tile's URL path, which is also its stored name.
std::string lastSegment(TileApi api, const std::string& type, const TileKey& key) {
  if (api == TileApi::seznam) {
    return std::to_string(key.zoom) + "_" + hexDigits(key.x) + "000_" + hexDigits(key.y) + "000";
  }
  return "v=" + type + "&x=" + std::to_string(key.x) + "&y=" + std::to_string(key.y) +
         "&zoom=" + std::to_string(key.zoom);
}

// Lower-case hexadecimal of 1 to 8 digits, as the 32 bits of an int32.
bool hexValue(const std::string& text, int32_t* value) {
  if (text.empty() || text.size() > 8) return false;
  uint32_t result = 0;
  for (char c : text) {
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return false;
    result = result * 16 + static_cast<uint32_t>(digit);
  }
  *value = static_cast<int32_t>(result);
  return true;
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The three numbers of the name, read leniently as to their spelling (the
// caller compares the name built from them with the name itself).
bool readNameNumbers(TileApi api, const std::string& type, const std::string& name, TileKey* key) {
  if (api == TileApi::seznam) {
    // "zoom_X000_Y000", X and Y hexadecimal.
    const size_t first = name.find('_');
    const size_t second = first == std::string::npos ? first : name.find('_', first + 1);
    if (second == std::string::npos || name.size() < second + 4 || second < first + 4) return false;
    return wholeDecimal(name.substr(0, first), &key->zoom) &&
           hexValue(name.substr(first + 1, second - 3 - first - 1), &key->x) &&
           hexValue(name.substr(second + 1, name.size() - 3 - second - 1), &key->y);
  }
  // "v=type&x=X&y=Y&zoom=Z", all decimal.
  const std::string prefix = "v=" + type + "&x=";
  if (!startsWith(name, prefix)) return false;
  const size_t yAt = name.find("&y=", prefix.size());
  const size_t zAt = yAt == std::string::npos ? yAt : name.find("&zoom=", yAt + 3);
  if (zAt == std::string::npos) return false;
  return wholeDecimal(name.substr(prefix.size(), yAt - prefix.size()), &key->x) &&
         wholeDecimal(name.substr(yAt + 3, zAt - yAt - 3), &key->y) &&
         wholeDecimal(name.substr(zAt + 6), &key->zoom);
}

}  // namespace

std::string tileHost(const std::string& hostPattern, int serverNumber) {
  const std::string PLACE = "{s}";
  std::string number = std::to_string(serverNumber);
  std::string host;
  size_t from = 0;
  for (size_t at = hostPattern.find(PLACE); at != std::string::npos;
       at = hostPattern.find(PLACE, from)) {
    host.append(hostPattern, from, at - from);
    host += number;
    from = at + PLACE.size();
  }
  host.append(hostPattern, from, std::string::npos);
  return host;
}

std::string tileUrl(TileApi api, TileScheme scheme, const std::string& hostPattern,
                    const std::string& type, const TileKey& key, int serverNumber) {
  // The google path has no query separator: everything after the host is path.
  std::string directory = api == TileApi::seznam ? "/" + type + "/" : std::string("/mt/");
  const char* start = scheme == TileScheme::https ? "https://" : "http://";
  return start + tileHost(hostPattern, serverNumber) + directory + lastSegment(api, type, key);
}

std::string tileFileName(TileApi api, const std::string& type, const TileKey& key) {
  return type + "/" + lastSegment(api, type, key);
}

bool parseTileFileName(TileApi api, const std::string& type, const std::string& name,
                       TileKey* key) {
  TileKey parsed;
  if (!readNameNumbers(api, type, name, &parsed) || lastSegment(api, type, parsed) != name)
    return false;
  *key = parsed;
  return true;
}

bool cellOfTileName(TileApi api, const std::string& type, const TileRect& rect, int32_t zoom,
                    const TileGrid& grid, const std::string& name, int64_t* cell) {
  TileKey key;
  if (!parseTileFileName(api, type, name, &key) || key.zoom != zoom) return false;
  int64_t row = 0, column = 0;
  if (api == TileApi::seznam) {
    // Rows run downward from the top row, whose tiles end at end_y.
    const int64_t span = grid.span;
    const int64_t dx = int64_t{key.x} - rect.begin_x;
    const int64_t dy = int64_t{rect.end_y} - key.y;
    if (dx < 0 || dx % span != 0 || dy <= 0 || dy % span != 0) return false;
    column = dx / span;
    row = dy / span - 1;
  } else {
    column = int64_t{key.x} - rect.begin_x;
    row = int64_t{key.y} - rect.begin_y;
  }
  if (column < 0 || row < 0 || column >= grid.columns || row >= grid.rows) return false;
  // The names the packer looks for are the only ones that count.
  const TileKey packed =
      packageTileKey(api, rect, zoom, static_cast<int32_t>(row), static_cast<int32_t>(column));
  if (lastSegment(api, type, packed) != name) return false;
  *cell = row * grid.columns + column;
  return true;
}
