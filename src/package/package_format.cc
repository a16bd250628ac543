/*
 * Turns package numbers into bytes, offsets and file names, and reads grid records back. The
 * header and the offset functions share the size constants, so the layout has to change in all of
 * them together. The grid record's writer also serves as the final check of its parser, which ties
 * the accepted form to the written one.
 */
#include "package/package_format.h"

#include <cstring>
#include <vector>

#include "base/byte_order.h"
#include "base/decimal.h"
#include "package/endianness.h"

void putPackageField(int32_t value, char* out) {
  int32_t stored = Endianness::reverseIntIfLE(value);
  // Copying bytes lets out point anywhere, with no alignment needed.
  std::memcpy(out, &stored, 4);
}

uint32_t packageFieldValue(const char* in) { return bigEndian32(in); }

std::string packageHeader(int32_t totalTiles, int32_t firstTile, int32_t endTile) {
  // The string gets its full 16 bytes first, because the fields are then written in place at fixed
  // offsets.
  std::string header(PACKAGE_HEADER_SIZE, '\0');
  std::memcpy(&header[0], PACKAGE_MAGIC, sizeof PACKAGE_MAGIC);
  header[3] = static_cast<char>(MAP_FORMAT_VERSION);
  putPackageField(totalTiles, &header[4]);
  putPackageField(firstTile, &header[8]);
  putPackageField(endTile, &header[12]);
  return header;
}

int64_t packageEntryOffset(int64_t localIndex) {
  return PACKAGE_HEADER_SIZE + PACKAGE_ENTRY_SIZE * localIndex;
}

int64_t packageDataOffset(int64_t tileCount) {
  // The same place as entry tileCount + 1, just past the end-of-data entry: for 3 tiles, 20 + 12 =
  // 32 and 16 + 4 * 4 = 32.
  return EMPTY_PACKAGE_SIZE + PACKAGE_ENTRY_SIZE * tileCount;
}

std::string packageFileName(const std::string& type, int32_t zoom, int32_t continuation) {
  return type + "/" + packageShownName(zoom, continuation);
}

std::string packageShownName(int32_t zoom, int32_t continuation) {
  std::string name = std::to_string(zoom);
  if (continuation > 0) name += "-" + std::to_string(continuation);
  return name + ".map";
}

// There is no continuation number in this name, so all packages of a zoom share it and each must
// be renamed before the next is begun.
std::string packageTempName(const std::string& type, int32_t zoom) {
  return type + "/.pack-" + std::to_string(zoom) + ".tmp";
}

std::string gridRecordName(const std::string& type, int32_t zoom) {
  return type + "/.pack-" + std::to_string(zoom) + ".grid";
}

std::string gridRecordText(TileApi api, int32_t zoom, const TileRect& rect) {
  return std::string(api == TileApi::seznam ? "seznam" : "google") + " " + std::to_string(zoom) +
         " " + std::to_string(rect.begin_x) + " " + std::to_string(rect.begin_y) + " " +
         std::to_string(rect.end_x) + " " + std::to_string(rect.end_y) + "\n";
}

bool parseGridRecord(const std::string& text, TileApi* api, int32_t* zoom, TileRect* rect) {
  std::vector<std::string> fields;
  size_t start = 0;
  // The empty test must come first, as back() on an empty string is undefined.
  if (text.empty() || text.back() != '\n') return false;
  for (size_t space; (space = text.find(' ', start)) != std::string::npos; start = space + 1)
    fields.push_back(text.substr(start, space - start));
  // The last field runs to just before the line end. In "seznam 16 2048 256 2050 258" the loop
  // takes five fields and this line takes "258". A doubled space would add an empty field and fail
  // the count below.
  fields.push_back(text.substr(start, text.size() - 1 - start));
  if (fields.size() != 6 || (fields[0] != "seznam" && fields[0] != "google")) return false;
  // The zoom comes first, then begin_x, begin_y, end_x and end_y.
  int32_t numbers[5];
  for (int f = 0; f < 5; ++f) {
    if (!wholeDecimal(fields[f + 1], &numbers[f])) return false;
  }
  TileApi parsedApi = fields[0] == "seznam" ? TileApi::seznam : TileApi::google;
  TileRect parsed;
  parsed.begin_x = numbers[1];
  parsed.begin_y = numbers[2];
  parsed.end_x = numbers[3];
  parsed.end_y = numbers[4];
  // Only the exact text of a record counts as one.
  if (gridRecordText(parsedApi, numbers[0], parsed) != text) return false;
  *api = parsedApi;
  *zoom = numbers[0];
  *rect = parsed;
  return true;
}

bool isPackageTempName(const std::string& name) {
  const std::string PREFIX = ".pack-", SUFFIX = ".tmp";
  // The size test keeps the subtraction below from wrapping on short names, and being strict it
  // demands at least one character in the middle: ".pack-.tmp" has exactly 6 + 4 characters and is
  // refused.
  return name.size() > PREFIX.size() + SUFFIX.size() &&
         name.compare(0, PREFIX.size(), PREFIX) == 0 &&
         name.compare(name.size() - SUFFIX.size(), SUFFIX.size(), SUFFIX) == 0;
}
