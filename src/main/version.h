// Version texts and constants of the program.
#ifndef MAIN_VERSION_H_
#define MAIN_VERSION_H_

#include <cstdint>

const char* const TESSERA_VERSION = "0.1.1.3";

// Version byte of every map package, also printed by the packer's opening line.
const uint8_t MAP_FORMAT_VERSION = 2;

#endif  // MAIN_VERSION_H_
