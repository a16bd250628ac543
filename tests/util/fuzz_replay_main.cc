// Runs one fuzz target's entry point over every file of a corpus directory,
// in name order, without the fuzzer: the seeds and every input a fuzzer
// found stay cases of the ordinary tests. A broken property aborts.

#include <dirent.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argc > 0 ? argv[0] : "replay");
    return 2;
  }
  const std::string dir = argv[1];
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) {
    std::perror(dir.c_str());
    return 2;
  }
  std::vector<std::string> names;
  while (struct dirent* entry = readdir(listing)) {
    if (entry->d_name[0] != '.') names.push_back(entry->d_name);
  }
  closedir(listing);
  std::sort(names.begin(), names.end());
  if (names.empty()) {
    std::fprintf(stderr, "%s: no inputs\n", dir.c_str());
    return 2;
  }
  for (const std::string& name : names) {
    std::ifstream in(dir + "/" + name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (!in) {
      std::fprintf(stderr, "%s/%s: cannot be read\n", dir.c_str(), name.c_str());
      return 2;
    }
    const std::string input = bytes.str();
    // Standard error: a target may take standard output for what it checks.
    std::fprintf(stderr, "%s\n", name.c_str());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  }
  std::fprintf(stderr, "%zu inputs\n", names.size());
  return 0;
}
