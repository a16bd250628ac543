// What the fuzz targets share: the abort on a violated property, and a
// scratch directory for targets that need real files, made once, on tmpfs
// where there is one (saves flush their files to the disk), and removed with
// its contents when the fuzzer exits.
#ifndef FUZZ_FUZZ_UTIL_H_
#define FUZZ_FUZZ_UTIL_H_

#include <dirent.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Reports the property and aborts, which the fuzzer records as a finding.
[[noreturn]] inline void fail(const char* what) {
  fprintf(stderr, "property violated: %s\n", what);
  abort();
}

inline void require(bool ok, const char* what) {
  if (!ok) fail(what);
}

inline std::string& fuzzScratchPath() {
  static std::string path;
  return path;
}

inline int removeScratchEntry(const char* path, const struct stat*, int, struct FTW*) {
  return remove(path);
}

inline void removeFuzzScratch() {
  if (!fuzzScratchPath().empty())
    nftw(fuzzScratchPath().c_str(), removeScratchEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// The directory, made on the first call; aborts when it cannot be made.
inline const std::string& fuzzScratch(const char* name) {
  std::string& path = fuzzScratchPath();
  if (path.empty()) {
    std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string templ = base + "/" + name + "-XXXXXX";
    std::vector<char> pattern(templ.begin(), templ.end());
    pattern.push_back('\0');
    if (!mkdtemp(pattern.data())) {
      perror("mkdtemp");
      abort();
    }
    path = pattern.data();
    atexit(removeFuzzScratch);
  }
  return path;
}

// The whole file as bytes; "" when it cannot be read.
inline std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The names in a directory, without "." and "..".
inline std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (struct dirent* entry = readdir(d)) {
      if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
        names.push_back(entry->d_name);
    }
    closedir(d);
  }
  return names;
}

#endif  // FUZZ_FUZZ_UTIL_H_
