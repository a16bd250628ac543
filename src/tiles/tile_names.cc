#include "tiles/tile_names.h"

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
