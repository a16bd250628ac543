/*
 * Reads 8-bit PNG images into RGB pixels and writes single-colour ones. Reading uses an inflater
 * of its own: decodePng() joins the image data of the chunks, inflateZlib() unpacks it block by
 * block through BitReader and Huffman, and the row filters are then undone from top to bottom.
 * Writing goes through zlib instead, for the compression and the chunk checksums. What solidPng()
 * writes is of the kind decodePng() accepts, so the depth, colour type and interlace values in the
 * two must stay in step.
 */
#include "util/png_image.h"

#include <zlib.h>

#include <cstdlib>

namespace {

// Holds a reference to the bytes, which must outlive the reader. A request for 0 bits succeeds
// with the value 0, which the length and distance codes without extra bits rely on.
class BitReader {
 public:
  BitReader(const std::string& bytes, size_t from) : bytes_(bytes), at_(from) {}
  // The next `count` bits, least significant first; false past the end.
  bool bits(int count, uint32_t* value) {
    uint32_t result = 0;
    for (int i = 0; i < count; ++i) {
      if (at_ >= bytes_.size()) return false;
      const uint32_t bit = (static_cast<uint8_t>(bytes_[at_]) >> bit_) & 1;
      result |= bit << i;
      if (++bit_ == 8) {
        bit_ = 0;
        ++at_;
      }
    }
    *value = result;
    return true;
  }
  void alignToByte() {
    if (bit_ != 0) {
      bit_ = 0;
      ++at_;
    }
  }
  bool byte(uint8_t* value) {
    if (at_ >= bytes_.size()) return false;
    *value = static_cast<uint8_t>(bytes_[at_++]);
    return true;
  }

 private:
  const std::string& bytes_;
  size_t at_;
  int bit_ = 0;
};

// A canonical Huffman code from code lengths.
struct Huffman {
  std::vector<int> counts = std::vector<int>(16, 0);
  std::vector<int> symbols;

  // Sorts the symbols by code length, and by value within one length. Lengths must be 0 to 15,
  // where 0 means that the symbol has no code. For lengths {2, 1, 2} the symbols become {1, 0, 2}.
  explicit Huffman(const std::vector<int>& lengths) {
    for (int length : lengths) counts[length] += 1;
    // Unused symbols must not count, or the offsets of all real codes would be shifted.
    counts[0] = 0;
    std::vector<int> offsets(16, 0);
    for (int len = 1; len < 16; ++len) offsets[len] = offsets[len - 1] + counts[len - 1];
    symbols.assign(lengths.size(), 0);
    for (size_t s = 0; s < lengths.size(); ++s)
      if (lengths[s] != 0)
        symbols[static_cast<size_t>(offsets[lengths[s]]++)] = static_cast<int>(s);
  }

  // Reads the code bit by bit, most significant bit first. At each length, first is the lowest
  // code of that length and index the place of its symbol. With lengths {2, 1, 2}, the bits 1, 0
  // match nothing at length 1; at length 2 code and first are both 2 and index is 1, so the result
  // is symbols[1] = 0. False when the input ends or no code matches within 15 bits.
  bool decode(BitReader* in, int* symbol) const {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len < 16; ++len) {
      uint32_t bit;
      if (!in->bits(1, &bit)) return false;
      code |= static_cast<int>(bit);
      const int count = counts[len];
      if (code - count < first) {
        *symbol = symbols[static_cast<size_t>(index + (code - first))];
        return true;
      }
      index += count;
      first += count;
      first <<= 1;
      code <<= 1;
    }
    return false;
  }
};

const int LENGTH_BASE[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const int LENGTH_EXTRA[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                            2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const int DISTANCE_BASE[] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                             33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                             1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const int DISTANCE_EXTRA[] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                              6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

bool inflateBlock(BitReader* in, const Huffman& lengths, const Huffman& distances,
                  std::string* out) {
  for (;;) {
    int symbol;
    if (!lengths.decode(in, &symbol)) return false;
    if (symbol < 256) {
      out->push_back(static_cast<char>(symbol));
    } else if (symbol == 256) {
      return true;
    } else {
      symbol -= 257;
      if (symbol >= 29) return false;
      uint32_t extra;
      if (!in->bits(LENGTH_EXTRA[symbol], &extra)) return false;
      // Symbol 266 becomes entry 9, base 13 with one extra bit, so the length is 13 or 14.
      const size_t length = static_cast<size_t>(LENGTH_BASE[symbol]) + extra;
      int distanceSymbol;
      if (!distances.decode(in, &distanceSymbol) || distanceSymbol >= 30) return false;
      if (!in->bits(DISTANCE_EXTRA[distanceSymbol], &extra)) return false;
      const size_t distance = static_cast<size_t>(DISTANCE_BASE[distanceSymbol]) + extra;
      if (distance > out->size()) return false;
      // Copied byte by byte because source and target may overlap: out grows with each step, so
      // distance 1 and length 5 repeat the last byte five times.
      for (size_t i = 0; i < length; ++i) out->push_back((*out)[out->size() - distance]);
    }
  }
}

uint32_t be32At(const std::string& bytes, size_t at) {
  return (uint32_t(uint8_t(bytes[at])) << 24) | (uint32_t(uint8_t(bytes[at + 1])) << 16) |
         (uint32_t(uint8_t(bytes[at + 2])) << 8) | uint32_t(uint8_t(bytes[at + 3]));
}

// Predicts a byte from its left (a), upper (b) and upper-left (c) neighbours, taking the one
// closest to a + b - c. Ties go to a, then b; the order matters, as the PNG encoder chose by the
// same rule.
int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

}  // namespace

// Starts at byte 2, past the zlib header, and stops after the block marked last. When it returns
// false, out may hold the part unpacked so far.
bool inflateZlib(const std::string& stream, std::string* out) {
  if (stream.size() < 2) return false;
  BitReader in(stream, 2);
  out->clear();
  for (;;) {
    uint32_t last, type;
    if (!in.bits(1, &last) || !in.bits(2, &type)) return false;
    if (type == 0) {
      in.alignToByte();
      uint8_t b[4];
      for (uint8_t& v : b)
        if (!in.byte(&v)) return false;
      // Low byte first: the bytes 5 and 1 give 5 + 256 = 261.
      const int length = b[0] | (b[1] << 8);
      for (int i = 0; i < length; ++i) {
        uint8_t v;
        if (!in.byte(&v)) return false;
        out->push_back(static_cast<char>(v));
      }
    } else if (type == 1) {
      std::vector<int> lengths(288);
      // The fixed code is built from all 288 symbols, although 286 and 287 stand for no length;
      // inflateBlock() refuses those two.
      for (int s = 0; s < 288; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
      if (!inflateBlock(&in, Huffman(lengths), Huffman(std::vector<int>(30, 5)), out)) return false;
    } else if (type == 2) {
      uint32_t hlit, hdist, hclen;
      if (!in.bits(5, &hlit) || !in.bits(5, &hdist) || !in.bits(4, &hclen)) return false;
      static const int ORDER[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                    11, 4,  12, 3, 13, 2, 14, 1, 15};
      std::vector<int> codeLengths(19, 0);
      // At most 15 + 4 = 19 entries, the size of ORDER. Lengths that are not sent stay 0, so their
      // symbols get no code.
      for (uint32_t i = 0; i < hclen + 4; ++i) {
        uint32_t v;
        if (!in.bits(3, &v)) return false;
        codeLengths[ORDER[i]] = static_cast<int>(v);
      }
      const Huffman codes(codeLengths);
      std::vector<int> lengths;
      // Both tables are read as one list, because a repeat may run from the end of the literal
      // lengths into the distance lengths.
      const size_t wanted = hlit + 257 + hdist + 1;
      while (lengths.size() < wanted) {
        int symbol;
        if (!codes.decode(&in, &symbol)) return false;
        uint32_t repeat;
        if (symbol < 16) {
          lengths.push_back(symbol);
        } else if (symbol == 16) {
          if (lengths.empty() || !in.bits(2, &repeat)) return false;
          lengths.insert(lengths.end(), repeat + 3, lengths.back());
        } else if (symbol == 17) {
          if (!in.bits(3, &repeat)) return false;
          lengths.insert(lengths.end(), repeat + 3, 0);
        } else {
          if (!in.bits(7, &repeat)) return false;
          lengths.insert(lengths.end(), repeat + 11, 0);
        }
      }
      // A repeat may overshoot the wanted number, which makes the block invalid.
      if (lengths.size() != wanted) return false;
      const std::vector<int> literal(lengths.begin(), lengths.begin() + hlit + 257);
      const std::vector<int> distance(lengths.begin() + hlit + 257, lengths.end());
      if (!inflateBlock(&in, Huffman(literal), Huffman(distance), out)) return false;
    } else {
      return false;
    }
    if (last) return true;
  }
}

// Sets reason on each false return and leaves image untouched then, as the pixels are written only
// after every check has passed.
bool decodePng(const std::string& bytes, PngImage* image, std::string* reason) {
  if (bytes.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) != 0) {
    *reason = "no PNG signature";
    return false;
  }
  std::string data;
  int depth = 0, colour = 0, interlace = 0;
  int64_t width = 0, height = 0;
  // A chunk is length, kind, data and checksum, so it takes 12 bytes more than its data. One that
  // runs past the end stops the loop.
  for (size_t at = 8; at + 12 <= bytes.size();) {
    const size_t length = be32At(bytes, at);
    const std::string kind = bytes.substr(at + 4, 4);
    if (at + 12 + length > bytes.size()) break;
    const std::string body = bytes.substr(at + 8, length);
    if (kind == "IHDR" && length >= 13) {
      width = be32At(body, 0);
      height = be32At(body, 4);
      depth = static_cast<uint8_t>(body[8]);
      colour = static_cast<uint8_t>(body[9]);
      interlace = static_cast<uint8_t>(body[12]);
    } else if (kind == "IDAT") {
      // One zlib stream may be spread over several IDAT chunks, so they are joined before
      // inflating.
      data += body;
    }
    at += 12 + length;
  }
  // Samples per pixel by colour type; 0 marks the types refused below, palette images among them.
  const int channels = colour == 0 ? 1 : colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 0;
  if (depth != 8 || channels == 0 || interlace != 0 || width <= 0 || height <= 0) {
    *reason = "unsupported PNG (depth " + std::to_string(depth) + ", colour type " +
              std::to_string(colour) + ")";
    return false;
  }
  std::string raw;
  if (!inflateZlib(data, &raw)) {
    *reason = "the image data does not inflate";
    return false;
  }
  // Each row has one filter byte before its samples: 256 RGB pixels make a stride of 768 and 769
  // bytes in raw.
  const size_t stride = static_cast<size_t>(width) * channels;
  if (raw.size() < (stride + 1) * static_cast<size_t>(height)) {
    *reason = "the image data is short";
    return false;
  }
  std::vector<uint8_t> previous(stride, 0), row(stride, 0);
  image->width = width;
  image->height = height;
  image->pixels.assign(static_cast<size_t>(width * height), Rgb());
  for (int64_t y = 0; y < height; ++y) {
    const size_t base = static_cast<size_t>(y) * (stride + 1);
    const int filter = static_cast<uint8_t>(raw[base]);
    for (size_t i = 0; i < stride; ++i) {
      const int x = static_cast<uint8_t>(raw[base + 1 + i]);
      // Neighbours are whole pixels away, hence channels bytes back, and count as 0 left of the
      // first pixel. They are the decoded bytes, not the filtered ones.
      const int a = i >= static_cast<size_t>(channels) ? row[i - channels] : 0;
      const int b = previous[i];
      const int c = i >= static_cast<size_t>(channels) ? previous[i - channels] : 0;
      int value = x;
      if (filter == 1) value = x + a;
      if (filter == 2) value = x + b;
      if (filter == 3) value = x + (a + b) / 2;
      if (filter == 4) value = x + paeth(a, b, c);
      // Filters work modulo 256: 250 + 10 gives 4.
      row[i] = static_cast<uint8_t>(value & 255);
    }
    for (int64_t px = 0; px < width; ++px) {
      const uint8_t* p = &row[static_cast<size_t>(px) * channels];
      Rgb& out = image->pixels[static_cast<size_t>(y * width + px)];
      if (channels <= 2) {
        out.red = out.green = out.blue = p[0];
      } else {
        out.red = p[0];
        out.green = p[1];
        out.blue = p[2];
      }
    }
    // The decoded row becomes the upper neighbour of the next. The old bytes now in row are
    // overwritten before they are read.
    previous.swap(row);
  }
  return true;
}

// Takes "#rrggbb" and skips the first character unchecked: "#ff8000" gives 255, 128, 0. A string
// of fewer than five characters makes substr() throw.
Rgb rgbOf(const std::string& hex) {
  Rgb colour;
  colour.red = static_cast<int>(std::strtol(hex.substr(1, 2).c_str(), nullptr, 16));
  colour.green = static_cast<int>(std::strtol(hex.substr(3, 2).c_str(), nullptr, 16));
  colour.blue = static_cast<int>(std::strtol(hex.substr(5, 2).c_str(), nullptr, 16));
  return colour;
}

namespace {

// The checksum covers kind and data, while the length counts the data alone. kind must have four
// characters.
std::string pngChunk(const char* kind, const std::string& data) {
  std::string body = std::string(kind, 4) + data;
  const uint32_t crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
  const auto be = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  return be(static_cast<uint32_t>(data.size())) + body + be(crc);
}

}  // namespace

std::string solidPng(int width, int height, const Rgb& colour) {
  std::string rows;
  for (int y = 0; y < height; ++y) {
    rows.push_back('\0');  // no filter
    for (int x = 0; x < width; ++x) {
      rows.push_back(static_cast<char>(colour.red));
      rows.push_back(static_cast<char>(colour.green));
      rows.push_back(static_cast<char>(colour.blue));
    }
  }
  // compressBound() gives the largest size the result can have, so compress2() has room enough; it
  // then sets packedSize to the size used.
  std::string packed(compressBound(static_cast<uLong>(rows.size())), '\0');
  uLongf packedSize = static_cast<uLongf>(packed.size());
  compress2(reinterpret_cast<Bytef*>(&packed[0]), &packedSize,
            reinterpret_cast<const Bytef*>(rows.data()), static_cast<uLong>(rows.size()), 9);
  packed.resize(packedSize);
  const uint32_t w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
  const std::string header = {static_cast<char>(w >> 24), static_cast<char>(w >> 16),
                              static_cast<char>(w >> 8),  static_cast<char>(w),
                              static_cast<char>(h >> 24), static_cast<char>(h >> 16),
                              static_cast<char>(h >> 8),  static_cast<char>(h),
                              8, 2, 0, 0, 0};
  return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) +
         pngChunk("IDAT", packed) + pngChunk("IEND", "");
}
