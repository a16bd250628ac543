/*
 * Turns numbers into the bytes, offsets and file names of a package. The header is built from the
 * same field writer that table entries can use, and the offsets follow from the fixed sizes in the
 * header file. The functions keep no state and touch no file.
 */
#include "package/package_format.h"

#include <cstring>

#include "package/endianness.h"
#include "tiles/tile_image.h"

void putPackageField(int32_t value, char* out) {
  int32_t stored = Endianness::reverseIntIfLE(value);
  // Copied bytewise because out may point anywhere in a buffer, aligned or not.
  std::memcpy(out, &stored, 4);
}

uint32_t packageFieldValue(const char* in) { return bigEndian32(in); }

std::string packageHeader(int32_t totalTiles, int32_t firstTile, int32_t endTile) {
  std::string header(PACKAGE_HEADER_SIZE, '\0');
  // PACKAGE_MAGIC has no closing zero, so its size is 3 and the version byte follows at index 3.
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
  // The table has one entry more than there are tiles, already counted in the 20 bytes: three
  // tiles give 20 + 12 = 32.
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

std::string packageTempName(const std::string& type, int32_t zoom) {
  // Carries no continuation number, so all packages of a zoom share this name and must be written
  // one after another.
  return type + "/.pack-" + std::to_string(zoom) + ".tmp";
}

bool isPackageTempName(const std::string& name) {
  const std::string PREFIX = ".pack-", SUFFIX = ".tmp";
  // Checked first: it demands at least one character in the middle and keeps the subtraction below
  // from wrapping on short names.
  return name.size() > PREFIX.size() + SUFFIX.size() &&
         name.compare(0, PREFIX.size(), PREFIX) == 0 &&
         name.compare(name.size() - SUFFIX.size(), SUFFIX.size(), SUFFIX) == 0;
}
