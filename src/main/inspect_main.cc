// tessera-inspect: verifies map packages, their chains, and extracts tiles.
// Reports go to standard output, faults and usage errors to standard error.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>

#include "main/inspect_codes.h"
#include "main/inspect_text.h"
#include "package/package_reader.h"

namespace {

void put(FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

int usageError(const std::string& what) {
  put(stderr, "tessera-inspect: " + what + "\nRun tessera-inspect --help for the usage text.\n");
  return INSPECT_USAGE;
}

// A zoom number: optional minus sign and decimal digits, within 32 bits.
bool parseZoom(const std::string& text, int32_t* zoom) {
  size_t at = text.size() > 1 && text[0] == '-' ? 1 : 0;
  if (at == text.size()) return false;
  int64_t value = 0;
  for (; at < text.size(); ++at) {
    if (text[at] < '0' || text[at] > '9') return false;
    value = value * 10 + (text[at] - '0');
    if (value > (int64_t(1) << 31)) return false;
  }
  if (text[0] == '-') value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return false;
  *zoom = static_cast<int32_t>(value);
  return true;
}

int fault(const PackageProblem& problem) {
  put(stderr, problemReport(problem));
  return inspectExitCode(problem.fault);
}

// Every file is checked; the first failing one gives the exit code.
int inspectFiles(int argc, char** argv) {
  int code = INSPECT_OK;
  for (int a = 1; a < argc; ++a) {
    PackageSummary package;
    PackageProblem problem;
    if (verifyPackage(argv[a], &package, &problem)) {
      put(stdout, packageReport(package));
    } else {
      int failed = fault(problem);
      if (code == INSPECT_OK) code = failed;
    }
  }
  return code;
}

int inspectChain(const std::string& dir, const std::string& zoomText) {
  int32_t zoom = 0;
  if (!parseZoom(zoomText, &zoom)) return usageError("ZOOM is not a whole number: " + zoomText);
  ChainSummary chain;
  PackageProblem problem;
  bool complete = verifyChain(dir, zoom, &chain, &problem);
  for (const PackageSummary& package : chain.packages) put(stdout, packageReport(package));
  if (!complete) return fault(problem);
  put(stdout, chainReport(dir, zoom, chain));
  return INSPECT_OK;
}

int extract(const std::string& outDir, const std::string& fileName) {
  PackageSummary package;
  ExtractSummary extracted;
  PackageProblem problem;
  if (!extractPackage(fileName, outDir, &package, &extracted, &problem)) return fault(problem);
  put(stdout, packageReport(package) + extractReport(outDir, extracted));
  return INSPECT_OK;
}

}  // namespace

int main(int argc, char** argv) {
  // Past the file-size limit a tile file's write then fails and is reported,
  // and the part written is removed, instead of the run ending unreported.
  std::signal(SIGXFSZ, SIG_IGN);
  if (argc < 2) return usageError("no package given");
  const std::string first = argv[1];
  if (first == "-h" || first == "--help") {
    if (argc != 2) return usageError(first + " takes no arguments");
    put(stdout, inspectUsage());
    return INSPECT_OK;
  }
  if (first == "--chain") {
    if (argc != 4) return usageError("--chain takes DIR and ZOOM");
    return inspectChain(argv[2], argv[3]);
  }
  if (first == "--extract") {
    if (argc != 4) return usageError("--extract takes OUTDIR and FILE.map");
    return extract(argv[2], argv[3]);
  }
  if (first.size() > 1 && first[0] == '-') return usageError("unknown option " + first);
  return inspectFiles(argc, argv);
}
