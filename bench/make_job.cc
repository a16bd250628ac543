// Tile-set generator of the benchmarks: writes a seznam job of N tiles at
// zoom 16 into a directory, deterministically from a seed.
//
//   bench_make_job DIR TILES SEED HOST [MISSING_PER_MILLE] [--conf-only]
//
// DIR/map.conf    the job: one type "base", zoom 16, a grid of TILES cells,
//                 seznam_host = HOST (tests point it at 127.0.0.1)
// DIR/base/...    the stored tiles under their seznam names, sizes drawn from
//                 a log-normal distribution around 15 KB, clamped to 1..80 KB,
//                 each a whole PNG (a blank 256 x 256 picture) whose private
//                 ancillary chunk "fiLl" holds pseudo-random bytes up to the
//                 size drawn (incompressible, like images), every checksum
//                 right: the clean-up before packing, which reads a tile's
//                 structure, finds each one whole; about MISSING_PER_MILLE of
//                 every 1000 cells have no file
// DIR/names.txt   the stored tile paths in package order, one per line
//
// With --conf-only only map.conf is written (jobs for the download phase).
// Prints one line: tiles, stored, missing, bytes, largest, columns, rows.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const int32_t BEGIN_X = 0x8000;
const int32_t BEGIN_Y = 0x5000;
const double MEDIAN_TILE_BYTES = 15.0 * 1024;
const double SIGMA = 0.6;  // of the natural log of the size
const int64_t SMALLEST_TILE = 1024;  // more than a tile's PNG frame
const int64_t LARGEST_TILE = 80 * 1024;
const char* const TYPE_NAME = "base";

// splitmix64: small, fast and the same on every platform.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Uniform in (0, 1).
  double unit() { return (static_cast<double>(next() >> 11) + 0.5) / 9007199254740992.0; }
  double normal() {
    double u = unit();
    double v = unit();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
  }

 private:
  uint64_t state_;
};

bool parseInt(const char* text, int64_t low, int64_t high, int64_t* out) {
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < low || value > high) return false;
  *out = value;
  return true;
}

bool writeFile(const std::string& path, const char* data, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  while (size > 0) {
    ssize_t put = write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      close(fd);
      return false;
    }
    data += put;
    size -= static_cast<size_t>(put);
  }
  return close(fd) == 0;
}

// The PNG chunk checksum (CRC-32 of ISO 3309, as zlib computes it).
class Crc32 {
 public:
  Crc32() {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table_[n] = c;
    }
  }
  uint32_t of(const char* data, size_t size) const {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i)
      c = table_[(c ^ static_cast<unsigned char>(data[i])) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
  }

 private:
  uint32_t table_[256];
};

void putBigEndian32(uint32_t value, char* out) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
}

// Writes a chunk of `length` data bytes at `at`: its length and type before
// the data (already in place at at + 8), its checksum after it. Returns the
// offset past the chunk.
size_t sealChunk(const Crc32& crc, char* image, size_t at, const char* type, size_t length) {
  putBigEndian32(static_cast<uint32_t>(length), image + at);
  std::memcpy(image + at + 4, type, 4);
  putBigEndian32(crc.of(image + at + 4, 4 + length), image + at + 8 + length);
  return at + 12 + length;
}

// The parts of every tile: a blank 256 x 256 grey picture of one bit a pixel
// (its rows of 33 zero bytes, deflated by zlib), the filler chunk between
// its header and its data.
const char PNG_SIGNATURE[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
const char IHDR_DATA[13] = {0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0};
const unsigned char BLANK_IDAT[] = {0x78, 0xda, 0xed, 0xc1, 0x01, 0x0d, 0x00, 0x00, 0x00, 0xc2, 0xa0,
                                    0xf7, 0x4f, 0x6d, 0x0e, 0x37, 0xa0, 0x00, 0x00, 0x00, 0x00, 0x00,
                                    0x00, 0x00, 0x00, 0xbe, 0x0d, 0x21, 0x00, 0x00, 0x01};
// Signature, IHDR, the filler chunk's frame, IDAT and IEND.
const size_t PNG_FRAME_BYTES = 8 + (12 + 13) + 12 + (12 + sizeof BLANK_IDAT) + 12;

static_assert(SMALLEST_TILE > static_cast<int64_t>(PNG_FRAME_BYTES), "a tile holds its frame");

// Makes the `size` bytes at image, whose filler is already there at offset
// 8 + 25 + 8 onwards, a whole PNG.
void framePng(const Crc32& crc, char* image, size_t size) {
  std::memcpy(image, PNG_SIGNATURE, sizeof PNG_SIGNATURE);
  size_t at = sizeof PNG_SIGNATURE;
  std::memcpy(image + at + 8, IHDR_DATA, sizeof IHDR_DATA);
  at = sealChunk(crc, image, at, "IHDR", sizeof IHDR_DATA);
  at = sealChunk(crc, image, at, "fiLl", size - PNG_FRAME_BYTES);
  std::memcpy(image + at + 8, BLANK_IDAT, sizeof BLANK_IDAT);
  at = sealChunk(crc, image, at, "IDAT", sizeof BLANK_IDAT);
  sealChunk(crc, image, at, "IEND", 0);
}

std::string hex(int64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  bool confOnly = false;
  std::vector<const char*> args;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--conf-only") == 0) {
      confOnly = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  int64_t tiles = 0;
  int64_t seed = 0;
  int64_t missingPerMille = 5;
  if (args.size() < 4 || args.size() > 5 || !parseInt(args[1], 1, 100000000, &tiles) ||
      !parseInt(args[2], 0, INT64_MAX, &seed) ||
      (args.size() == 5 && !parseInt(args[4], 0, 1000, &missingPerMille))) {
    std::fprintf(stderr,
                 "usage: bench_make_job DIR TILES SEED HOST [MISSING_PER_MILLE] [--conf-only]\n");
    return 2;
  }
  const std::string dir = args[0];
  const std::string host = args[3];

  // The most nearly square grid of exactly `tiles` cells.
  int64_t rows = static_cast<int64_t>(std::sqrt(static_cast<double>(tiles)));
  while (rows > 1 && tiles % rows != 0) --rows;
  if (rows < 1) rows = 1;
  const int64_t columns = tiles / rows;

  mkdir(dir.c_str(), 0755);
  std::string conf =
      "# Benchmark job: " + std::to_string(tiles) + " tiles, seed " + std::to_string(seed) +
      "\n"
      "api=seznam\n"
      "packed=0\n"
      "type=" + TYPE_NAME + "\n"
      "begin_x=" + hex(BEGIN_X) + "\n"
      "begin_y=" + hex(BEGIN_Y) + "\n"
      "end_x=" + hex(BEGIN_X + columns) + "\n"
      "end_y=" + hex(BEGIN_Y + rows) + "\n"
      "zoom=16\n"
      "seznam_host=" + host + "\n";
  if (!writeFile(dir + "/map.conf", conf.data(), conf.size())) {
    std::fprintf(stderr, "cannot write %s/map.conf: %s\n", dir.c_str(), std::strerror(errno));
    return 1;
  }

  int64_t stored = 0;
  int64_t bytes = 0;
  int64_t largest = 0;
  if (!confOnly) {
    const std::string typeDir = dir + "/" + TYPE_NAME;
    mkdir(typeDir.c_str(), 0755);
    Random random(static_cast<uint64_t>(seed));
    std::string names;
    std::vector<char> content(static_cast<size_t>(LARGEST_TILE));
    const Crc32 crc;
    // Package order: row 0 is the top row (largest y), columns left to right.
    for (int64_t row = 0; row < rows; ++row) {
      for (int64_t column = 0; column < columns; ++column) {
        bool missing = random.unit() * 1000.0 < static_cast<double>(missingPerMille);
        double drawn = MEDIAN_TILE_BYTES * std::exp(SIGMA * random.normal());
        int64_t size = static_cast<int64_t>(drawn);
        if (size < SMALLEST_TILE) size = SMALLEST_TILE;
        if (size > LARGEST_TILE) size = LARGEST_TILE;
        if (missing) continue;
        for (int64_t at = 0; at < size; at += 8) {
          uint64_t word = random.next();
          std::memcpy(content.data() + at, &word, static_cast<size_t>(std::min<int64_t>(8, size - at)));
        }
        framePng(crc, content.data(), static_cast<size_t>(size));
        int64_t x = BEGIN_X + column;
        int64_t y = BEGIN_Y + rows - 1 - row;
        std::string name = std::string(TYPE_NAME) + "/16_" + hex(x) + "000_" + hex(y) + "000";
        if (!writeFile(dir + "/" + name, content.data(), static_cast<size_t>(size))) {
          std::fprintf(stderr, "cannot write %s/%s: %s\n", dir.c_str(), name.c_str(),
                       std::strerror(errno));
          return 1;
        }
        names += name;
        names += '\n';
        ++stored;
        bytes += size;
        if (size > largest) largest = size;
      }
    }
    if (!writeFile(dir + "/names.txt", names.data(), names.size())) {
      std::fprintf(stderr, "cannot write %s/names.txt: %s\n", dir.c_str(), std::strerror(errno));
      return 1;
    }
  }
  std::printf("tiles=%lld stored=%lld missing=%lld bytes=%lld largest=%lld columns=%lld rows=%lld\n",
              static_cast<long long>(tiles), static_cast<long long>(stored),
              static_cast<long long>(confOnly ? 0 : tiles - stored), static_cast<long long>(bytes),
              static_cast<long long>(largest), static_cast<long long>(columns),
              static_cast<long long>(rows));
  return 0;
}
