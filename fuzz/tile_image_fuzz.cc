// The image structure walk over any bytes: no input crashes it, and no strict
// prefix of an image judged whole that ends before the image's own end is
// judged whole (the fetcher's cut tiles must never pass). Any violation or
// sanitizer report aborts.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/byte_order.h"
#include "fuzz_util.h"
#include "tiles/tile_image.h"

namespace {

// Whether the first `length` bytes end with the end marker of the format:
// PNG's IEND chunk, JPEG's end of image, GIF's trailer, or the length the
// WebP container gives.
bool endsWithItsMarker(const std::string& bytes, size_t length) {
  const std::string head = bytes.substr(0, length);
  switch (tileFormat(bytes)) {
    case TileFormat::png: {
      // The chunk that ends at `length` is IEND: walk the chunks to it.
      uint64_t at = 8;
      while (at + 8 <= length) {
        const uint64_t chunk = bigEndian32(head.data() + at);
        const bool last = head.compare(at + 4, 4, "IEND") == 0;
        at += 12 + chunk;
        if (last) return at == length;
      }
      return false;
    }
    case TileFormat::jpeg:
      return length >= 4 && head.compare(length - 2, 2, "\xff\xd9") == 0;
    case TileFormat::gif:
      return length >= 14 && head[length - 1] == '\x3b';
    case TileFormat::webp: {
      const auto byte = [&](size_t at) {
        return static_cast<uint64_t>(static_cast<unsigned char>(bytes[at]));
      };
      const uint64_t riff = byte(4) | byte(5) << 8 | byte(6) << 16 | byte(7) << 24;
      return length == riff + 8 || (length == 12 && riff < 4);
    }
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const ImageEnd end = imageEndOf(bytes);
  if (bytes.empty()) require(end == ImageEnd::unknown, "no bytes tell nothing");
  // The signature check the download sets tiles aside by.
  require(isTileImage(bytes) == isTileImage(bytes.substr(0, TILE_SIGNATURE_BYTES)),
          "the signature is told by its first bytes");
  if (end == ImageEnd::whole) require(isTileImage(bytes), "a whole image has its signature");
  if (tileFormat(bytes) == TileFormat::unknown && end != ImageEnd::unknown) {
    // Only the start of a signature, matched as far as it goes, is cut.
    require(end == ImageEnd::cut && bytes.size() < 12, "an unknown format is never whole");
  }
  if (end != ImageEnd::whole || bytes.size() > 8192) return 0;
  // The image ends where its shortest whole prefix ends; every prefix from
  // there on is whole (bytes after the end are allowed), none before it.
  bool reachedEnd = false;
  for (size_t length = 0; length <= bytes.size(); ++length) {
    const bool whole = imageEndOf(bytes.substr(0, length)) == ImageEnd::whole;
    if (reachedEnd) require(whole, "bytes after an image's end keep it whole");
    if (whole && !reachedEnd) {
      require(endsWithItsMarker(bytes, length),
              "a prefix that ends before the image's end marker is not whole");
    }
    reachedEnd = reachedEnd || whole;
  }
  require(imageEndOf(bytes + "trailing") == ImageEnd::whole, "bytes after the end keep it whole");
  return 0;
}
