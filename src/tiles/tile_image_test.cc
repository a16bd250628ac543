#include "tiles/tile_image.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A PNG of the signature, one IHDR chunk and IEND; the checksums are not read.
std::string pngBytes() {
  // The length 0x0d announces the 13 filler bytes, and "crc!" fills each four-byte checksum. The
  // total is 16 + 13 + 4 + 8 + 4 = 45 bytes.
  return std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16) + std::string(13, 'h') + "crc!" +
         std::string("\0\0\0\0IEND", 8) + "crc!";
}

// SOI, an APP0 segment, a start-of-scan, coded data with a stuffed 0xff and a
// restart marker, EOI.
std::string jpegBytes() {
  // Segment lengths count their own two bytes: 4 covers them and "zz", 3 covers them and "s". The
  // second literal is split before "cd" because those hex digits would otherwise join the escape
  // for the zero byte.
  return std::string("\xff\xd8\xff\xe0\0\x04zz\xff\xda\0\x03s", 13) +
         std::string("ab\xff\x00" "cd\xff\xd0" "ef", 10) + "\xff\xd9";
}

// The little-endian size 8 counts "WEBP" and "VP8 " after it, so the image is whole at 16 bytes
// and cut at 15.
std::string webpBytes() { return std::string("RIFF\x08\0\0\0WEBPVP8 ", 16); }

TEST(TileImage, FormatsFromTheirSignatures) {
  const struct {
    const char* label;
    std::string bytes;
    TileFormat format;
    const char* extension;
  } CASES[] = {
      {"png", pngBytes(), TileFormat::png, "png"},
      {"png signature short by one", std::string("\x89PNG\r\n\x1a", 7), TileFormat::unknown,
       "bin"},
      {"jpeg", "\xff\xd8\xff\xe0", TileFormat::jpeg, "jpg"},
      {"gif87a", "GIF87a", TileFormat::gif, "gif"},
      {"gif89a", "GIF89a...", TileFormat::gif, "gif"},
      {"webp", webpBytes(), TileFormat::webp, "webp"},
      {"riff of another kind", std::string("RIFF\x10\0\0\0WAVE", 12), TileFormat::unknown, "bin"},
      {"nothing", "", TileFormat::unknown, "bin"},
  };
  for (const auto& c : CASES) {
    EXPECT_EQ(c.format, tileFormat(c.bytes)) << c.label;
    EXPECT_STREQ(c.extension, tileFormatExtension(tileFormat(c.bytes))) << c.label;
  }
}

// A 2 x 1 GIF89a: a global colour table of two entries, a graphic control
// extension, an image with a local table of two entries and two data
// sub-blocks, a comment extension of two sub-blocks, the trailer.
std::string gifBytes() {
  // The 0x3b bytes in the second data sub-block and in the comment are payload; a search for the
  // trailer byte, instead of steps by sub-block length, would end too early.
  return std::string("GIF89a\x02\0\x01\0\x80\0\0", 13) + std::string("\0\0\0\xff\xff\xff", 6) +
         std::string("\x21\xf9\x04\0\0\0\0\0", 8) +
         std::string("\x2c\0\0\0\0\x02\0\x01\0\x80", 10) +
         std::string("\x11\x22\x33\x44\x55\x66", 6) + std::string("\x02\x02\x44\x01\x01\x3b\0", 7) +
         std::string("\x21\xfe\x01;\x02;;\0", 8) + "\x3b";
}

// A matching part of a signature counts as cut here, while the format detection calls seven of the
// eight PNG signature bytes unknown.
TEST(TileImage, WholeCutOrUnknown) {
  const std::string png = pngBytes(), jpeg = jpegBytes(), webp = webpBytes(), gif = gifBytes();
  const struct {
    const char* label;
    std::string bytes;
    ImageEnd end;
  } CASES[] = {
      {"png", png, ImageEnd::whole},
      {"png and bytes after its end", png + "\n", ImageEnd::whole},
      {"png cut in IEND", png.substr(0, png.size() - 1), ImageEnd::cut},
      {"png cut after its signature", png.substr(0, 8), ImageEnd::cut},
      {"png signature cut", png.substr(0, 3), ImageEnd::cut},
      {"jpeg", jpeg, ImageEnd::whole},
      {"jpeg cut before EOI", jpeg.substr(0, jpeg.size() - 2), ImageEnd::cut},
      {"jpeg cut in its coded data", jpeg.substr(0, 16), ImageEnd::cut},
      {"jpeg padded after EOI", jpeg + std::string(8, '\0'), ImageEnd::whole},
      {"jpeg end before any scan", std::string("\xff\xd8\xff\xd9", 4), ImageEnd::unknown},
      {"webp", webp, ImageEnd::whole},
      {"webp cut", webp.substr(0, 15), ImageEnd::cut},
      {"gif", gif, ImageEnd::whole},
      {"gif and bytes after its trailer", gif + "\n\n", ImageEnd::whole},
      {"gif cut before its trailer", gif.substr(0, gif.size() - 1), ImageEnd::cut},
      {"gif cut on a 0x3b in a comment", gif.substr(0, gif.find(";;") + 1), ImageEnd::cut},
      {"gif cut in its image data", gif.substr(0, 40), ImageEnd::cut},
      {"gif cut in its colour table", gif.substr(0, 15), ImageEnd::cut},
      {"gif of its signature only", "GIF89a", ImageEnd::cut},
      {"gif signature cut", "GIF8", ImageEnd::cut},
      {"gif87a without colour tables",
       std::string("GIF87a\x01\0\x01\0\0\0\0\x2c\0\0\0\0\x01\0\x01\0\0\x02\x01\x44\0\x3b", 28),
       ImageEnd::whole},
      {"gif trailer before any image", std::string("GIF89a\x01\0\x01\0\0\0\0\x3b", 14),
       ImageEnd::unknown},
      {"gif with an unknown block", std::string("GIF89a\x01\0\x01\0\0\0\0\x99", 14),
       ImageEnd::unknown},
      {"text", "<html>", ImageEnd::unknown},
      {"empty", "", ImageEnd::unknown},
  };
  for (const auto& c : CASES) EXPECT_EQ(c.end, imageEndOf(c.bytes)) << c.label;
}

}  // namespace

// What a server may send in a tile's place: only a whole signature makes an
// image.
TEST(TileImage, OnlyAWholeSignatureIsAnImage) {
  const struct {
    const char* label;
    std::string bytes;
    bool image;
  } CASES[] = {
      {"png", std::string("\x89PNG\r\n\x1a\n", 8), true},
      {"png one byte short", std::string("\x89PNG\r\n\x1a", 7), false},
      {"jpeg", "\xff\xd8\xff", true},
      {"jpeg one byte short", "\xff\xd8", false},
      {"gif87a", "GIF87a", true},
      {"gif89a", "GIF89a", true},
      {"gif one byte short", "GIF89", false},
      {"webp", std::string("RIFF\x1c\0\0\0WEBP", 12), true},
      {"webp one byte short", std::string("RIFF\x1c\0\0\0WEB", 11), false},
      {"another riff", std::string("RIFF\x1c\0\0\0WAVE", 12), false},
      {"html", "<html><head><title>Too many requests</title>", false},
      {"html doctype", "<!DOCTYPE html>", false},
      {"json", "{\"error\":\"quota exceeded\"}", false},
      {"xml", "<?xml version=\"1.0\"?><Error/>", false},
      {"a utf-8 bom before <html>", "\xef\xbb\xbf<html>", false},
      {"a blank before a png", std::string(" \x89PNG\r\n\x1a\n", 9), false},
      {"empty", "", false},
  };
  for (const auto& c : CASES) EXPECT_EQ(c.image, isTileImage(c.bytes)) << c.label;
}
