/*
 * Hashes a byte string to 128 bits in two 64-bit lanes that feed each other. contentHash takes
 * whole 16-byte blocks, then the tail, then the length, and finishes both lanes; contentHashText
 * writes them as hexadecimal. Words are put together byte by byte, so the host's byte order has no
 * effect.
 */
#include "inspect/content_hash.h"

namespace {

const uint64_t C1 = 0x87c37b91114253d5ULL;
const uint64_t C2 = 0x4cf5ad432745937fULL;

// r must be 1 to 63: at 0 the right shift would be by 64, which is undefined.
uint64_t rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

uint64_t finalMix(uint64_t k) {
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdULL;
  k ^= k >> 33;
  k *= 0xc4ceb9fe1a85ec53ULL;
  k ^= k >> 33;
  return k;
}

// The two lanes' scrambling of a block word before it joins the state.
uint64_t mixK1(uint64_t k1) { return rotl(k1 * C1, 31) * C2; }
uint64_t mixK2(uint64_t k2) { return rotl(k2 * C2, 33) * C1; }

// The little-endian 64-bit value of `count` bytes at `p` (count up to 8).
uint64_t littleEndian64(const unsigned char* p, size_t count) {
  uint64_t value = 0;
  for (size_t b = 0; b < count; ++b) value |= uint64_t{p[b]} << (8 * b);
  return value;
}

}  // namespace

ContentHash contentHash(const std::string& bytes) {
  const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t size = bytes.size();
  uint64_t h1 = 0, h2 = 0;
  size_t at = 0;
  for (; at + 16 <= size; at += 16) {
    h1 ^= mixK1(littleEndian64(data + at, 8));
    h1 = rotl(h1, 27);
    h1 += h2;
    h1 = h1 * 5 + 0x52dce729;
    h2 ^= mixK2(littleEndian64(data + at + 8, 8));
    h2 = rotl(h2, 31);
    h2 += h1;
    h2 = h2 * 5 + 0x38495ab5;
  }
  const size_t tail = size - at;
  // Of 27 bytes, 11 are left after one block: the last 3 go to h2, the 8 before them to h1.
  if (tail > 8) h2 ^= mixK2(littleEndian64(data + at + 8, tail - 8));
  if (tail > 0) h1 ^= mixK1(littleEndian64(data + at, tail < 8 ? tail : 8));
  // Zero bytes in a tail mix to 0, so the length alone parts them from no tail.
  h1 ^= size;
  h2 ^= size;
  h1 += h2;
  h2 += h1;
  h1 = finalMix(h1);
  h2 = finalMix(h2);
  h1 += h2;
  h2 += h1;
  return ContentHash{h1, h2};
}

std::string contentHashText(const ContentHash& hash) {
  static const char DIGITS[] = "0123456789abcdef";
  std::string text;
  for (uint64_t half : {hash.high, hash.low})
    for (int shift = 60; shift >= 0; shift -= 4) text += DIGITS[(half >> shift) & 0xf];
  return text;
}
