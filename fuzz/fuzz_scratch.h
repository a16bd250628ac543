// A scratch directory for fuzz targets that need real files: made once, on
// tmpfs where there is one (saves flush their files to the disk), and removed
// with its contents when the fuzzer exits.
#ifndef FUZZ_FUZZ_SCRATCH_H_
#define FUZZ_FUZZ_SCRATCH_H_

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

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

#endif  // FUZZ_FUZZ_SCRATCH_H_
