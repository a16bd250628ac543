// The texts the pack phase prints. Pure: each returns the whole text with its
// line ends; the packer only prints them.
#ifndef PACKAGE_PACK_TEXT_H_
#define PACKAGE_PACK_TEXT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "package/package_plan.h"

// "Packing the map (format version 2). Limit of file size is 2097151 kB." and
// a line end; the limit in kB is rounded down.
std::string packStartText(int64_t sizeLimit);
// An empty line, then "Packing map tiles of type TYPE, zoom ZOOM." and a line end.
std::string zoomHeadingText(const std::string& type, int32_t zoom);
// "Detecting number of map tiles for packing." and a line end.
std::string sizingStartText();

// The report of package `continuation` (0 for the first) of a zoom:
// "    In file 14-1.map will be written 3 map tiles of size 2 kB." and a line
// end, then, when notFound > 0, "        1 map tiles not found!" and a line end.
// kB are rounded down.
std::string packageReportText(int32_t zoom, int32_t continuation, const PlannedPackage& report);
// "        Tile file PATH is too large for a package; skipped." and a line end.
std::string tooLargeText(const std::string& path);
// Every package's report of a zoom in order, each followed by the lines of
// the tiles too large for it: tooLarge[k] names those in package k.
std::string sizingReportText(int32_t zoom, const PackagePlan& plan,
                             const std::vector<std::vector<std::string>>& tooLarge);
// "    Kept TYPE/ZOOM.map: no map tile of this zoom is stored." and a line end.
std::string keptZoomText(const std::string& type, int32_t zoom);

// "    Kept TYPE/ZOOM.map: it holds N map tiles that are no longer stored; "
// then why they cannot be carried into new packages: "the job's area has
// changed since it was packed." when recorded, else "no record tells which
// area it was packed for.", and a line end.
std::string keptLostTilesText(const std::string& type, int32_t zoom, int64_t tiles, bool recorded);

// "        N names of tiles are not regular files; skipped." and a line end.
std::string notRegularTilesText(int64_t count);

// "Writing into file NAME. " for the first package of a zoom, "Zapis do
// souboru NAME. " for a continuation; no line end: the closing text completes it.
std::string writingText(const std::string& name, int32_t continuation);
// "Written N kB of data." and a line end; N is the length in kB rounded down.
std::string writtenText(int64_t lengthBytes);
// "Could not write package NAME: REASON" and a line end.
std::string packageFailureText(const std::string& name, const std::string& reason);
// "Trying to pack more tiles, than possible!" and a line end.
std::string guardText();

// An empty line, "Packing finished. In map.conf file has been automatically
// changed", a line end, and "changed parameter 'packed' to positive value."
// with no line end.
std::string packFinishedText();

#endif  // PACKAGE_PACK_TEXT_H_
