/*
 * Builds the pack phase's messages as plain strings, with no printing and no state of its own.
 * File names come from the package format helpers, so the messages name packages exactly as they
 * are stored. A zoom's sizing report is assembled from the reports of its packages, while a
 * writing line is left open and finished by a later text.
 */
#include "package/pack_text.h"

#include "package/package_format.h"

std::string packStartText(int64_t sizeLimit) {
  return "Packing the map (format version " + std::to_string(int{MAP_FORMAT_VERSION}) +
         "). Limit of file size is " + std::to_string(sizeLimit / 1024) + " kB.\n";
}

std::string zoomHeadingText(const std::string& type, int32_t zoom) {
  return "\nPacking map tiles of type " + type + ", zoom " + std::to_string(zoom) + ".\n";
}

std::string sizingStartText() { return "Detecting number of map tiles for packing.\n"; }

std::string packageReportText(int32_t zoom, int32_t continuation, const PlannedPackage& report) {
  std::string text = "    In file " + packageShownName(zoom, continuation) + " will be written " +
                     std::to_string(report.tileCount) + " map tiles of size " +
                     std::to_string(report.sizeBytes / 1024) + " kB.\n";
  // A package with no missing tile gets no second line, so a zero count is never shown.
  if (report.notFound > 0) {
    text += "        " + std::to_string(report.notFound) + " map tiles not found!\n";
  }
  return text;
}

std::string tooLargeText(const std::string& path) {
  return "        Tile file " + path + " is too large for a package; skipped.\n";
}

// The index k serves both as the position in the plan and as the continuation number, so for zoom
// 5 the entries 0, 1 and 2 are reported as 5.map, 5-1.map and 5-2.map.
std::string sizingReportText(int32_t zoom, const PackagePlan& plan,
                             const std::vector<std::vector<std::string>>& tooLarge) {
  std::string text;
  for (size_t k = 0; k < plan.packages.size(); ++k) {
    text += packageReportText(zoom, static_cast<int32_t>(k), plan.packages[k]);
    // tooLarge may be shorter than the plan: with three packages and two lists, the third package
    // simply has no such lines. Lists beyond the last package are ignored.
    if (k < tooLarge.size()) {
      for (const std::string& path : tooLarge[k]) text += tooLargeText(path);
    }
  }
  return text;
}

// Continuation 0 is passed here, so the line names the zoom's first package only.
std::string keptZoomText(const std::string& type, int32_t zoom) {
  return "    Kept " + packageFileName(type, zoom, 0) + ": no map tile of this zoom is stored.\n";
}

std::string keptLostTilesText(const std::string& type, int32_t zoom, int64_t tiles,
                              bool recorded) {
  return "    Kept " + packageFileName(type, zoom, 0) + ": it holds " + std::to_string(tiles) +
         " map tiles that are no longer stored; " +
         (recorded ? "the job's area has changed since it was packed.\n"
                   : "no record tells which area it was packed for.\n");
}

std::string notRegularTilesText(int64_t count) {
  return "        " + std::to_string(count) + " names of tiles are not regular files; skipped.\n";
}

std::string writingText(const std::string& name, int32_t continuation) {
  // Continuation packages are announced in the second wording.
  return (continuation == 0 ? "Writing into file " : "Zapis do souboru ") + name + ". ";
}

// This starts in mid-line, right after the text from writingText, and supplies the line end that
// one lacks.
std::string writtenText(int64_t lengthBytes) {
  return "Written " + std::to_string(lengthBytes / 1024) + " kB of data.\n";
}

std::string packageFailureText(const std::string& name, const std::string& reason) {
  return "Could not write package " + name + ": " + reason + "\n";
}

std::string guardText() { return "Trying to pack more tiles, than possible!\n"; }

std::string packFinishedText() {
  return "\nPacking finished. In map.conf file has been automatically changed\n"
         "changed parameter 'packed' to positive value.";
}
