// Reading map packages back: verifying one package against every rule of the
// layout, verifying the chain of packages of one zoom, reading its table and
// its tiles, and extracting tiles.
// Reads only byte ranges that lie inside the file, whatever its table says,
// and never holds a whole package or tile in memory. Prints nothing.
#ifndef PACKAGE_PACKAGE_READER_H_
#define PACKAGE_PACKAGE_READER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What kind of fault stopped a check; each has its own exit code in the inspector.
enum class PackageFault {
  none,
  cannotRead,   // missing, not a regular file, or a read failed
  shortFile,    // shorter than the 20 bytes of the smallest package
  invalid,      // a rule of the layout is violated
  brokenChain,  // the packages of a zoom do not cover its tiles in order
  cannotWrite,  // extraction could not write a tile file
};

struct PackageProblem {
  PackageFault fault = PackageFault::none;
  std::string fileName;  // the file the fault concerns
  int64_t offset = -1;   // file offset of the offending bytes; -1 when none applies
  std::string message;   // what is wrong, without the file name or offset
};

// What a verified package holds.
struct PackageSummary {
  std::string fileName;
  int version = 0;
  int64_t totalTiles = 0;
  int64_t firstTile = 0;
  int64_t endTile = 0;
  int64_t tileCount = 0;   // endTile - firstTile
  int64_t emptyTiles = 0;  // tiles of length 0 (missing or empty tile files)
  int64_t dataSize = 0;    // bytes of tile data
  int64_t fileSize = 0;
};

// Reads the package in fileName and checks, in the order of their offsets:
// magic, version, the three counts below 2^31, firstTile <= endTile <=
// totalTiles, the table inside the file, entry 0 = 20 + 4n, entries never
// decreasing nor past the file's end, and the last entry equal to the file
// length (which also keeps the file within the size limit). Returns true and
// fills *summary when all hold; otherwise false with the first fault in *problem.
bool verifyPackage(const std::string& fileName, PackageSummary* summary, PackageProblem* problem);

struct ChainSummary {
  std::vector<PackageSummary> packages;  // in chain order
  // A continuation found after the package that completes the chain: an
  // earlier run with a longer chain left it. Empty when there is none.
  std::string strayFile;
};

// Verifies every package of dir/zoom.map, dir/zoom-1.map, ... in turn and that
// together they cover the global indices 0 to totalTiles - 1 in consecutive
// runs, with one totalTiles and one version. The chain ends with the package
// whose endTile is totalTiles. Returns true and fills *chain when it is
// complete; otherwise false with the first fault in *problem (the packages
// verified before it stay in *chain).
bool verifyChain(const std::string& dir, int32_t zoom, ChainSummary* chain,
                 PackageProblem* problem);

class PackageFile;

// The chain of packages of one zoom as it stands, each package verified and
// then held open, so that its tiles can still be read after its file has
// been replaced. Opens no name through a symbolic link and waits on no FIFO.
class PackedChain {
 public:
  PackedChain();
  ~PackedChain();
  PackedChain(const PackedChain&) = delete;
  PackedChain& operator=(const PackedChain&) = delete;

  // Opens and verifies dir/zoom.map, dir/zoom-1.map, ... in turn. Returns
  // whether the chain is whole; otherwise the packages before the first
  // missing or faulty one, which cover the tiles up to coveredEnd(), stay
  // usable.
  bool open(const std::string& dir, int32_t zoom);
  // totalTiles of the chain's packages, 0 when none verified.
  int64_t totalTiles() const;
  // One past the last global index held by a verified package.
  int64_t coveredEnd() const;
  // Tiles of length above 0 in the verified packages.
  int64_t storedTiles() const;
  // Length of the tile with global index `index`; 0 when it is empty, not
  // covered or its entries cannot be read.
  int64_t tileLength(int64_t index) const;
  // The bytes of that tile; false when it is not covered or cannot be read.
  bool readTile(int64_t index, std::string* bytes) const;

 private:
  bool locate(int64_t index, size_t* package, int64_t* offset, int64_t* length) const;

  std::vector<PackageSummary> packages_;
  std::vector<std::unique_ptr<PackageFile>> files_;
};

// Reads the table of the package fileName, which holds tileCount tiles, once
// more (a package verified before) and sets (*filled)[i] when tile i, counted
// from the package's first tile, holds bytes: its entry is below the next.
// False when the file no longer opens as a regular file or its table cannot
// be read whole; *filled then holds nothing.
bool readFilledTiles(const std::string& fileName, int64_t tileCount, std::vector<bool>* filled);

// The bytes of tile `index` of the package fileName, counted from its first
// tile, as its table gives them; false when the tile is empty, longer than
// sizeLimit bytes, or cannot be read.
bool readPackedTile(const std::string& fileName, int64_t index, int64_t sizeLimit,
                    std::string* bytes);

// The text of the grid record beside the packages of `zoom` in directory
// `type` (see gridRecordName); false when no regular file of at most a
// record's size stands there, never through a link.
bool readGridRecord(const std::string& type, int32_t zoom, std::string* text);

// File name extension for a tile from its leading bytes: "png", "jpg",
// "gif", "webp", or "bin" for anything else.
std::string tileExtension(const std::string& leadingBytes);

struct ExtractSummary {
  int64_t filesWritten = 0;
  int64_t emptyTiles = 0;  // tiles of length 0, which get no file
};

// Verifies the package, makes directory outDir when it does not exist, and
// writes every non-empty tile into it as "<global index>.<extension>",
// replacing files of those names. Returns false with the first fault in *problem.
bool extractPackage(const std::string& fileName, const std::string& outDir, PackageSummary* summary,
                    ExtractSummary* extracted, PackageProblem* problem);

#endif  // PACKAGE_PACKAGE_READER_H_
