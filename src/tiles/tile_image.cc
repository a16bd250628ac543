#include "tiles/tile_image.h"

#include <algorithm>
#include <cstring>

#include "base/byte_order.h"

namespace {

struct Signature {
  TileFormat format;
  const char* extension;
  const char* bytes;
  size_t length;
  // Bytes from anyFrom up to anyTo may hold any value (WebP's RIFF length).
  size_t anyFrom;
  size_t anyTo;
};

// Every format a tile is told by; the reader's extensions and the clean-up's
// structure walks both start here.
const Signature SIGNATURES[] = {
    {TileFormat::png, "png", "\x89PNG\r\n\x1a\n", 8, 0, 0},
    {TileFormat::jpeg, "jpg", "\xff\xd8\xff", 3, 0, 0},
    {TileFormat::gif, "gif", "GIF87a", 6, 0, 0},
    {TileFormat::gif, "gif", "GIF89a", 6, 0, 0},
    {TileFormat::webp, "webp", "RIFF....WEBP", 12, 4, 8},
};

// Whether bytes match the signature over their common length.
bool matchesAsFarAsItGoes(const std::string& bytes, const Signature& signature) {
  size_t common = std::min(bytes.size(), signature.length);
  for (size_t i = 0; i < common; ++i) {
    if (i >= signature.anyFrom && i < signature.anyTo) continue;
    if (bytes[i] != signature.bytes[i]) return false;
  }
  return true;
}

unsigned char byteAt(const std::string& b, size_t at) { return static_cast<unsigned char>(b[at]); }

// PNG: the signature, then chunks (length, type, data, checksum) up to IEND.
ImageEnd pngEnd(const std::string& b) {
  uint64_t at = 8;
  for (;;) {
    if (at + 8 > b.size()) return ImageEnd::cut;
    const uint64_t length = bigEndian32(b.data() + at);
    if (length > 0x7fffffff) return ImageEnd::unknown;
    const bool last = b.compare(at + 4, 4, "IEND") == 0;
    at += 12 + length;
    if (at > b.size()) return ImageEnd::cut;
    if (last) return ImageEnd::whole;
  }
}

// JPEG: segments, each a marker and a length, up to the end-of-image marker;
// after a start-of-scan the coded data, in which a 0xff is followed by 0x00
// or a restart marker, runs to the next marker. An end-of-image marker inside
// a segment (a thumbnail's) is skipped with its segment.
ImageEnd jpegEnd(const std::string& b) {
  const size_t n = b.size();
  size_t at = 2;
  bool scanned = false;  // an end before any image data is no image
  for (;;) {
    if (at >= n) return ImageEnd::cut;
    if (byteAt(b, at) != 0xff) return ImageEnd::unknown;
    while (at < n && byteAt(b, at) == 0xff) ++at;  // fill bytes
    if (at >= n) return ImageEnd::cut;
    const unsigned char marker = byteAt(b, at++);
    if (marker == 0xd9) return scanned ? ImageEnd::whole : ImageEnd::unknown;
    if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) continue;  // no length
    if (at + 2 > n) return ImageEnd::cut;
    const size_t length = bigEndian16(b.data() + at);
    if (length < 2) return ImageEnd::unknown;
    at += length;
    if (at > n) return ImageEnd::cut;
    if (marker != 0xda) continue;
    scanned = true;
    for (;;) {  // coded data
      const void* found = memchr(b.data() + at, 0xff, n - at);
      if (found == nullptr) return ImageEnd::cut;
      at = static_cast<size_t>(static_cast<const char*>(found) - b.data());
      if (at + 1 >= n) return ImageEnd::cut;
      const unsigned char next = byteAt(b, at + 1);
      if (next == 0x00 || (next >= 0xd0 && next <= 0xd7)) {
        at += 2;
      } else if (next == 0xff) {
        at += 1;
      } else {
        break;  // a marker: the segment loop reads it
      }
    }
  }
}

// WebP: a RIFF container whose little-endian length counts the bytes after
// its first eight.
ImageEnd webpEnd(const std::string& b) {
  const uint64_t length = littleEndian32(b.data() + 4);
  return b.size() < length + 8 ? ImageEnd::cut : ImageEnd::whole;
}

// GIF's sub-blocks from `at`: each a length byte and that many bytes, up to
// a length of 0. Sets *at past the terminator; false when the bytes end first.
bool skipSubBlocks(const std::string& b, uint64_t* at) {
  for (;;) {
    if (*at >= b.size()) return false;
    const unsigned char length = byteAt(b, static_cast<size_t>(*at));
    *at += 1 + length;
    if (length == 0) return true;
  }
}

// The bytes of a GIF colour table a packed field announces, or 0.
uint64_t colourTableBytes(unsigned char packed) {
  return (packed & 0x80) ? 3 * (uint64_t{2} << (packed & 0x07)) : 0;
}

// GIF: the signature, the logical screen descriptor and its colour table,
// then blocks up to the trailer 0x3b: extensions (0x21, a label, sub-blocks)
// and images (0x2c, a descriptor, a local colour table, the LZW code size,
// sub-blocks of image data).
ImageEnd gifEnd(const std::string& b) {
  uint64_t at = 13;  // signature and logical screen descriptor
  if (at > b.size()) return ImageEnd::cut;
  at += colourTableBytes(byteAt(b, 10));
  bool imaged = false;  // a trailer before any image is no image
  for (;;) {
    if (at >= b.size()) return ImageEnd::cut;
    const unsigned char block = byteAt(b, static_cast<size_t>(at));
    if (block == 0x3b) return imaged ? ImageEnd::whole : ImageEnd::unknown;
    if (block == 0x21) {
      at += 2;  // introducer and label
    } else if (block == 0x2c) {
      if (at + 10 > b.size()) return ImageEnd::cut;
      at += 10 + colourTableBytes(byteAt(b, static_cast<size_t>(at + 9)));
      at += 1;  // LZW minimum code size
      imaged = true;
    } else {
      return ImageEnd::unknown;
    }
    if (!skipSubBlocks(b, &at)) return ImageEnd::cut;
  }
}

}  // namespace

TileFormat tileFormat(const std::string& leadingBytes) {
  for (const Signature& signature : SIGNATURES) {
    if (leadingBytes.size() >= signature.length && matchesAsFarAsItGoes(leadingBytes, signature))
      return signature.format;
  }
  return TileFormat::unknown;
}

bool isTileImage(const std::string& leadingBytes) {
  return tileFormat(leadingBytes) != TileFormat::unknown;
}

const char* tileFormatExtension(TileFormat format) {
  for (const Signature& signature : SIGNATURES) {
    if (signature.format == format) return signature.extension;
  }
  return "bin";
}

ImageEnd imageEndOf(const std::string& bytes) {
  if (bytes.empty()) return ImageEnd::unknown;
  for (const Signature& signature : SIGNATURES) {
    if (!matchesAsFarAsItGoes(bytes, signature)) continue;
    if (bytes.size() < signature.length) return ImageEnd::cut;
    switch (signature.format) {
      case TileFormat::png:
        return pngEnd(bytes);
      case TileFormat::jpeg:
        return jpegEnd(bytes);
      case TileFormat::webp:
        return webpEnd(bytes);
      case TileFormat::gif:
        return gifEnd(bytes);
      default:
        return ImageEnd::unknown;
    }
  }
  return ImageEnd::unknown;
}
