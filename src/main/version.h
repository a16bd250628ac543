// The program version, shown in the banner.
#ifndef MAIN_VERSION_H_
#define MAIN_VERSION_H_

const char* const TESSERA_VERSION = "0.1.1.3";

#endif  // MAIN_VERSION_H_
