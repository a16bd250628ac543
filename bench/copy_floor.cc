// The copy floor of the packing benchmark: the least work any packer must do.
// Opens each tile file named in a list, reads it with plain read calls and
// appends its bytes to one output file with plain write calls; nothing else.
//
//   bench_copy_floor NAMES_FILE OUTPUT_FILE
//
// NAMES_FILE holds one path per line. A path that does not open is skipped.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool readWholeFile(const char* path, std::string* bytes) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) return false;
  std::vector<char> chunk(1 << 16);
  for (;;) {
    ssize_t got = read(fd, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes->append(chunk.data(), static_cast<size_t>(got));
  }
  close(fd);
  return true;
}

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t put = write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_copy_floor NAMES_FILE OUTPUT_FILE\n");
    return 2;
  }
  std::string names;
  if (!readWholeFile(argv[1], &names)) {
    std::fprintf(stderr, "cannot read %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) {
    std::fprintf(stderr, "cannot create %s: %s\n", argv[2], std::strerror(errno));
    return 1;
  }
  // One buffer for every tile; the largest tile decides its final size.
  std::vector<char> buffer(1 << 17);
  long long copied = 0;
  size_t start = 0;
  while (start < names.size()) {
    size_t end = names.find('\n', start);
    if (end == std::string::npos) end = names.size();
    std::string path = names.substr(start, end - start);
    start = end + 1;
    if (path.empty()) continue;
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) continue;
    size_t filled = 0;
    for (;;) {
      if (filled == buffer.size()) buffer.resize(buffer.size() * 2);
      ssize_t got = read(fd, buffer.data() + filled, buffer.size() - filled);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      filled += static_cast<size_t>(got);
    }
    close(fd);
    if (!writeAll(out, buffer.data(), filled)) {
      std::fprintf(stderr, "cannot write %s: %s\n", argv[2], std::strerror(errno));
      close(out);
      return 1;
    }
    copied += static_cast<long long>(filled);
  }
  if (close(out) != 0) {
    std::fprintf(stderr, "cannot close %s: %s\n", argv[2], std::strerror(errno));
    return 1;
  }
  std::printf("%lld\n", copied);
  return 0;
}
