// Texts of tessera-inspect, composed from the reader's results: one line per
// package, per chain and per extraction, the fault line and the usage text.
// Pure string composition; the inspector's main prints them.
#ifndef INSPECT_INSPECT_TEXT_H_
#define INSPECT_INSPECT_TEXT_H_

#include <cstdint>
#include <string>

#include "package/package_reader.h"

// The usage text, every line ending with a line end.
std::string inspectUsage();

// "t1/14.map: magic MAP, version 2, totalTiles 12, firstTile 0, endTile 12;
// 12 tiles, 1 empty; 3456 bytes of tile data, 3524 in all" and a line end.
std::string packageReport(const PackageSummary& package);

// "t1 zoom 14: 2 packages cover all 12 tiles" and a line end, then a note line
// when a stray continuation follows the chain.
std::string chainReport(const std::string& dir, int32_t zoom, const ChainSummary& chain);

// "3 tile files written into out, 1 empty tile skipped" and a line end.
std::string extractReport(const std::string& outDir, const ExtractSummary& extracted);

// "tessera-inspect: ", the file name, ": ", "offset N: " when the fault has
// one, the message, and a line end.
std::string problemReport(const PackageProblem& problem);

// What a code tessera ends a job check with means, in words: "begin_x is
// not smaller than end_x" for -6; "" for a code no check gives.
std::string jobCodeMeaning(int code);

// The inspector's exit code for a fault (INSPECT_OK for none).
int inspectExitCode(PackageFault fault);

#endif  // INSPECT_INSPECT_TEXT_H_
