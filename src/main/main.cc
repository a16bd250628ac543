#include <cstdio>

#include "main/version.h"

int main(int argc, char** argv) {
  std::printf("Tessera Downloader v%s\n\n", TESSERA_VERSION);
  (void)argc;
  (void)argv;
  return 0;
}
