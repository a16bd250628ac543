// Tile image formats told by their own bytes: the signature each format
// starts with, and whether a stored tile holds its image whole. Pure: reads
// no file, prints nothing.
#ifndef TILES_TILE_IMAGE_H_
#define TILES_TILE_IMAGE_H_

#include <cstddef>
#include <cstdint>
#include <string>

enum class TileFormat { png, jpeg, gif, webp, unknown };

// The format whose whole signature the bytes start with; unknown for none.
TileFormat tileFormat(const std::string& leadingBytes);

// Bytes enough to tell every format by its signature.
const size_t TILE_SIGNATURE_BYTES = 12;

// Whether the bytes begin with the whole signature of a PNG, JPEG, GIF or
// WebP image. Bytes shorter than the signature they begin, an HTML page, an
// empty string are not an image.
bool isTileImage(const std::string& leadingBytes);

// File name extension of a format: "png", "jpg", "gif", "webp"; "bin" for unknown.
const char* tileFormatExtension(TileFormat format);

// What a stored tile's bytes tell of it.
enum class ImageEnd {
  whole,    // an image complete to its end (bytes after that end are allowed)
  cut,      // a known format whose structure runs past the bytes' end
  unknown,  // no format walked here, no bytes, or too damaged to tell
};

// Reads the structure of the format the signature names from the start of
// bytes. PNG, JPEG, GIF and WebP are walked; bytes shorter than a signature and
// matching it as far as they go are cut.
ImageEnd imageEndOf(const std::string& bytes);

#endif  // TILES_TILE_IMAGE_H_
