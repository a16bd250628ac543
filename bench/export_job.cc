// Packed google job of the export benchmarks: writes DIR/map.conf and one
// package DIR/m/5.map of TILES tiles (zoom 5, level 12; 1000 columns), each a
// PNG of chunks whose IDAT holds pseudo-random bytes, sizes drawn from a
// log-normal distribution around MEDIAN bytes (1 to 80 KB), every tile
// distinct. The package is written as the packer writes one.
//
//   bench_export_job DIR TILES SEED [MEDIAN]
//
// Prints one line: tiles, bytes of tile data.
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

uint64_t next(uint64_t* state) {  // splitmix64
  uint64_t z = (*state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

void be32(uint32_t v, std::string* out) {
  for (int s = 24; s >= 0; s -= 8) out->push_back(static_cast<char>((v >> s) & 0xff));
}

std::string chunk(const char* kind, const std::string& data) {
  std::string out;
  be32(static_cast<uint32_t>(data.size()), &out);
  out += std::string(kind, 4) + data;
  be32(0, &out);  // the checksum is not looked at
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    std::fprintf(stderr, "usage: bench_export_job DIR TILES SEED [MEDIAN]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int64_t tiles = std::atoll(argv[2]);
  uint64_t state = std::strtoull(argv[3], nullptr, 10);
  const double median = argc == 5 ? std::atof(argv[4]) : 15.0 * 1024;
  if (tiles < 1 || tiles > 4000000) return 2;
  const int64_t columns = tiles < 1000 ? tiles : 1000;
  const int64_t rows = (tiles + columns - 1) / columns;
  const int64_t cells = columns * rows;
  mkdir(dir.c_str(), 0777);
  mkdir((dir + "/m").c_str(), 0777);
  FILE* conf = std::fopen((dir + "/map.conf").c_str(), "w");
  if (!conf) return 1;
  std::fprintf(conf,
               "api=google\npacked=1\ntype=m\nbegin_x=0\nbegin_y=0\nend_x=%lld\nend_y=%lld\n"
               "zoom=5\ngoogle_host=127.0.0.1:9\nattribution=bench\n",
               static_cast<long long>(columns), static_cast<long long>(rows));
  std::fclose(conf);

  const std::string header = std::string("\x89PNG\r\n\x1a\n", 8) +
                             chunk("IHDR", std::string("\0\0\1\0\0\0\1\0\x08\x02\0\0\0", 13));
  const std::string end = chunk("IEND", "");
  std::vector<int64_t> sizes(static_cast<size_t>(cells));
  int64_t data = 0;
  for (int64_t& size : sizes) {
    // Box-Muller from two uniform draws.
    const double u1 = (static_cast<double>(next(&state) >> 11) + 1) / 9007199254740993.0;
    const double u2 = static_cast<double>(next(&state) >> 11) / 9007199254740992.0;
    const double normal = std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * u2);
    int64_t drawn = static_cast<int64_t>(median * std::exp(0.6 * normal));
    const int64_t fixed = static_cast<int64_t>(header.size() + end.size()) + 12;
    if (drawn < fixed + 16) drawn = fixed + 16;
    if (drawn > 80 * 1024) drawn = 80 * 1024;
    size = drawn;
    data += drawn;
  }
  FILE* out = std::fopen((dir + "/m/5.map").c_str(), "wb");
  if (!out) return 1;
  std::string table = "MAP\x02";
  be32(static_cast<uint32_t>(cells), &table);
  be32(0, &table);
  be32(static_cast<uint32_t>(cells), &table);
  int64_t offset = 20 + 4 * cells;
  for (int64_t size : sizes) {
    be32(static_cast<uint32_t>(offset), &table);
    offset += size;
  }
  be32(static_cast<uint32_t>(offset), &table);
  std::fwrite(table.data(), 1, table.size(), out);
  std::string payload;
  for (int64_t size : sizes) {
    payload.resize(static_cast<size_t>(size) - header.size() - end.size() - 12);
    for (size_t at = 0; at < payload.size(); at += 8) {
      const uint64_t word = next(&state);
      for (size_t b = 0; b < 8 && at + b < payload.size(); ++b)
        payload[at + b] = static_cast<char>(word >> (8 * b));
    }
    const std::string tile = header + chunk("IDAT", payload) + end;
    std::fwrite(tile.data(), 1, tile.size(), out);
  }
  if (std::fclose(out) != 0) return 1;
  std::printf("%lld %lld\n", static_cast<long long>(cells), static_cast<long long>(data));
  return 0;
}
