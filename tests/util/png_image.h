// A small PNG reader for the tests: enough to look at pixels of a browser's
// screenshot and of the tile server's tiles. 8-bit greyscale, RGB, grey with
// alpha and RGBA, not interlaced; zlib streams inflated here (stored, fixed
// and dynamic Huffman blocks).
#ifndef TESTS_UTIL_PNG_IMAGE_H_
#define TESTS_UTIL_PNG_IMAGE_H_

#include <cstdint>
#include <string>
#include <vector>

struct Rgb {
  int red = 0;
  int green = 0;
  int blue = 0;
  bool operator==(const Rgb& other) const {
    return red == other.red && green == other.green && blue == other.blue;
  }
  bool operator!=(const Rgb& other) const { return !(*this == other); }
};

struct PngImage {
  int64_t width = 0;
  int64_t height = 0;
  std::vector<Rgb> pixels;  // row by row from the top
  Rgb at(int64_t x, int64_t y) const { return pixels[static_cast<size_t>(y * width + x)]; }
};

// Decodes a PNG; false with the reason when it cannot.
bool decodePng(const std::string& bytes, PngImage* image, std::string* reason);

// The colour of "#rrggbb".
Rgb rgbOf(const std::string& hex);

// A PNG of width x height pixels all of one colour (8-bit RGB), compressed
// by zlib: a tile of that colour for the exports' readers to look at.
std::string solidPng(int width, int height, const Rgb& colour);

// The inflated bytes of a zlib stream; false when it is malformed.
bool inflateZlib(const std::string& stream, std::string* out);

#endif  // TESTS_UTIL_PNG_IMAGE_H_
