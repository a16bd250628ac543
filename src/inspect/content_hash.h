// A 128-bit hash of a tile's bytes, by which exports find identical tiles
// before they compare the bytes themselves. Not cryptographic: a match is
// always confirmed byte by byte. Pure.
#ifndef INSPECT_CONTENT_HASH_H_
#define INSPECT_CONTENT_HASH_H_

#include <cstddef>
#include <cstdint>
#include <string>

struct ContentHash {
  uint64_t high = 0;
  uint64_t low = 0;
  bool operator==(const ContentHash& other) const {
    return high == other.high && low == other.low;
  }
};

// The hash of the bytes (the same on every host).
ContentHash contentHash(const std::string& bytes);

// 32 lower-case hexadecimal digits, high half first.
std::string contentHashText(const ContentHash& hash);

struct ContentHashKey {
  size_t operator()(const ContentHash& hash) const { return static_cast<size_t>(hash.low); }
};

#endif  // INSPECT_CONTENT_HASH_H_
