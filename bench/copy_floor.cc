// The copy floors of the packing benchmark: the least work any packer must do.
// Opens each tile file named in a list, reads it with plain read calls and
// appends its bytes to one output file; nothing else. The plain floor writes
// each tile with its own write calls; the buffered one (--buffered) gathers
// the tiles in a buffer of 1 MiB and writes it when full, as a packer does.
//
//   bench_copy_floor [--buffered] NAMES_FILE OUTPUT_FILE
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

// Reads every tile into one buffer of 1 MiB, written out whenever it is
// full: open, reads to the end of the file (the last returns 0), close.
long long copyBuffered(const std::string& names, int out, bool* ok) {
  const size_t BUFFER_SIZE = size_t{1} << 20;
  std::vector<char> buffer(BUFFER_SIZE);
  size_t used = 0;
  long long copied = 0;
  *ok = true;
  size_t start = 0;
  while (start < names.size()) {
    size_t end = names.find('\n', start);
    if (end == std::string::npos) end = names.size();
    std::string path = names.substr(start, end - start);
    start = end + 1;
    if (path.empty()) continue;
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) continue;
    for (;;) {
      if (used == buffer.size()) {
        if (!writeAll(out, buffer.data(), used)) {
          *ok = false;
          close(fd);
          return copied;
        }
        used = 0;
      }
      ssize_t got = read(fd, buffer.data() + used, buffer.size() - used);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      used += static_cast<size_t>(got);
      copied += got;
    }
    close(fd);
  }
  if (!writeAll(out, buffer.data(), used)) *ok = false;
  return copied;
}

int main(int argc, char** argv) {
  const bool buffered = argc == 4 && std::strcmp(argv[1], "--buffered") == 0;
  if (buffered) {
    ++argv;
    --argc;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_copy_floor [--buffered] NAMES_FILE OUTPUT_FILE\n");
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
  if (buffered) {
    bool ok = true;
    long long copied = copyBuffered(names, out, &ok);
    if (!ok || close(out) != 0) {
      std::fprintf(stderr, "cannot write %s: %s\n", argv[2], std::strerror(errno));
      return 1;
    }
    std::printf("%lld\n", copied);
    return 0;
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
