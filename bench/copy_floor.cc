// The copy floors of the packing benchmark: the least work any packer must do.
// Opens each tile file named in a list, reads it with plain read calls and
// appends its bytes to one output file; nothing else. The plain floor writes
// each tile with its own write calls; the buffered one (--buffered) gathers
// the tiles in a buffer of 1 MiB and writes it when full, as a packer does.
// The durable one (--durable, buffered as well) pays the syncs a packer pays
// to have its output survive a power cut: it writes OUTPUT_FILE.tmp, syncs
// it, renames it to OUTPUT_FILE and syncs the folder.
//
//   bench_copy_floor [--buffered | --durable] NAMES_FILE OUTPUT_FILE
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

// The paths of NAMES_FILE, one a line, empty lines left out.
std::vector<std::string> pathsOf(const std::string& names) {
  std::vector<std::string> paths;
  size_t start = 0;
  while (start < names.size()) {
    size_t end = names.find('\n', start);
    if (end == std::string::npos) end = names.size();
    if (end > start) paths.push_back(names.substr(start, end - start));
    start = end + 1;
  }
  return paths;
}

// Each tile read whole into one buffer, which grows to the largest tile, and
// written out with its own write calls. False when a write fails.
bool copyPlain(const std::vector<std::string>& paths, int out, long long* copied) {
  std::vector<char> buffer(1 << 17);
  for (const std::string& path : paths) {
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
    if (!writeAll(out, buffer.data(), filled)) return false;
    *copied += static_cast<long long>(filled);
  }
  return true;
}

// Every tile read into one buffer of 1 MiB, written out whenever it is full:
// open, reads to the end of the file (the last returns 0), close.
bool copyBuffered(const std::vector<std::string>& paths, int out, long long* copied) {
  std::vector<char> buffer(size_t{1} << 20);
  size_t used = 0;
  for (const std::string& path : paths) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) continue;
    for (;;) {
      if (used == buffer.size()) {
        if (!writeAll(out, buffer.data(), used)) {
          close(fd);
          return false;
        }
        used = 0;
      }
      ssize_t got = read(fd, buffer.data() + used, buffer.size() - used);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      used += static_cast<size_t>(got);
      *copied += got;
    }
    close(fd);
  }
  return writeAll(out, buffer.data(), used);
}

// The folder of path, for its sync: "." for a path without one.
std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

int main(int argc, char** argv) {
  const bool durable = argc == 4 && std::strcmp(argv[1], "--durable") == 0;
  const bool buffered = durable || (argc == 4 && std::strcmp(argv[1], "--buffered") == 0);
  if (buffered) {
    ++argv;
    --argc;
  }
  if (argc != 3) {
    std::fprintf(stderr,
                 "usage: bench_copy_floor [--buffered | --durable] NAMES_FILE OUTPUT_FILE\n");
    return 2;
  }
  std::string names;
  if (!readWholeFile(argv[1], &names)) {
    std::fprintf(stderr, "cannot read %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  const std::string target = argv[2];
  const std::string written = durable ? target + ".tmp" : target;
  int out = open(written.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) {
    std::fprintf(stderr, "cannot create %s: %s\n", written.c_str(), std::strerror(errno));
    return 1;
  }
  const std::vector<std::string> paths = pathsOf(names);
  long long copied = 0;
  if (!(buffered ? copyBuffered(paths, out, &copied) : copyPlain(paths, out, &copied))) {
    std::fprintf(stderr, "cannot write %s: %s\n", written.c_str(), std::strerror(errno));
    close(out);
    return 1;
  }
  if (durable && fsync(out) != 0) {
    std::fprintf(stderr, "cannot sync %s: %s\n", written.c_str(), std::strerror(errno));
    close(out);
    return 1;
  }
  if (close(out) != 0) {
    std::fprintf(stderr, "cannot close %s: %s\n", written.c_str(), std::strerror(errno));
    return 1;
  }
  if (durable) {
    if (std::rename(written.c_str(), target.c_str()) != 0) {
      std::fprintf(stderr, "cannot rename %s: %s\n", written.c_str(), std::strerror(errno));
      return 1;
    }
    const std::string folder = folderOf(target);
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir < 0 || fsync(dir) != 0) {
      std::fprintf(stderr, "cannot sync %s: %s\n", folder.c_str(), std::strerror(errno));
      if (dir >= 0) close(dir);
      return 1;
    }
    close(dir);
  }
  std::printf("%lld\n", copied);
  return 0;
}
