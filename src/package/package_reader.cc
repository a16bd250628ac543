/*
 * Checks map packages and reads tiles out of them by way of an open descriptor. Verification runs
 * from the header to the offset table, and only then are the counts and offsets used to find
 * tiles, either for a single package or for a chain whose packages continue one another. The table
 * holds one entry more than there are tiles, so a tile's bytes lie between its own entry and the
 * next, and equal entries mean an empty tile. The chain keeps its verified files open for later
 * reads, while the functions that take a file name open it anew on every call.
 */
#include "package/package_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/file_io.h"
#include "package/package_format.h"
#include "tiles/tile_image.h"

namespace {

// Table entries read at a time, and bytes copied at a time when extracting.
const int64_t ENTRY_CHUNK = 65536;
// The two chunk sizes bound the memory used: a chunk of entries is 65536 * 4 = 262144 bytes on
// disk, and a tile of whatever length is extracted through a buffer of 65536 bytes.
const int64_t COPY_CHUNK = 65536;
// All counts and offsets of a package lie below 2^31.
const int64_t FIELD_LIMIT = int64_t(1) << 31;

}  // namespace

// A package opened for reading at offsets, closed on destruction.
class PackageFile {
 public:
  PackageFile() = default;
  ~PackageFile() {
    if (fd_ >= 0) close(fd_);
  }
  // A copy would hold the same descriptor, and the second destructor would close it again.
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;

  // Opens a regular file and takes its length; followLink false refuses a
  // symbolic link at the name. On failure returns false with the reason.
  bool open(const std::string& fileName, std::string* reason, bool followLink = true) {
    // Non-blocking, so that a FIFO given by mistake is refused instead of
    // waiting for a writer; reads of a regular file are not affected.
    struct stat st;
    fd_ = openRegularFile(fileName, followLink ? Links::follow : Links::refuse, &st, reason);
    if (fd_ < 0) return false;
    // The length is taken once. Later checks compare against this value, so they agree with each
    // other even if the file changes meanwhile.
    size_ = static_cast<int64_t>(st.st_size);
    device_ = st.st_dev;
    inode_ = st.st_ino;
    return true;
  }

  int64_t size() const { return size_; }

  // Whether `path` names this very file (a tile file to be written over it).
  bool isAt(const std::string& path) const {
    // Comparing device and inode instead of names also recognises the file through another
    // spelling of the path, a hard link or a symbolic link, since stat follows links.
    struct stat st;
    return stat(path.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
  }

  // Reads exactly `length` bytes at `offset`, which the caller keeps inside
  // the file. False when the read fails or the file has become shorter.
  bool readAt(int64_t offset, int64_t length, std::string* out, std::string* reason) const {
    if (!readRange(fd_, offset, length, out, reason)) return false;
    // readRange can succeed with fewer bytes when the file ends early, so the count is compared
    // here. Callers may then index the whole of the requested range.
    if (static_cast<int64_t>(out->size()) == length) return true;
    *reason = "the file became shorter while it was read";
    return false;
  }

 private:
  // Stays -1 until open succeeds, which tells the destructor that there is nothing to close.
  int fd_ = -1;
  int64_t size_ = 0;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

namespace {

// The big-endian 32-bit field at `at` in `bytes`, as an unsigned value.
int64_t fieldAt(const std::string& bytes, size_t at) { return packageFieldValue(&bytes[at]); }

std::string hexBytes(const std::string& bytes) {
  static const char DIGITS[] = "0123456789ABCDEF";
  std::string text;
  // The unsigned type matters: a byte such as 0x89 held in a signed char would be negative, and
  // the shift would give an index outside DIGITS. Here it gives 8 and 9.
  for (unsigned char byte : bytes) {
    if (!text.empty()) text += ' ';
    text += DIGITS[byte >> 4];
    text += DIGITS[byte & 0x0f];
  }
  return text;
}

// Fills the whole problem and returns false, so that a check can report and leave in one return
// statement. An offset of -1 means that no position in the file applies.
bool fail(PackageProblem* problem, PackageFault fault, const std::string& fileName, int64_t offset,
          const std::string& message) {
  problem->fault = fault;
  problem->fileName = fileName;
  problem->offset = offset;
  problem->message = message;
  return false;
}

std::string entryName(int64_t j) { return "entry " + std::to_string(j); }

// Reads table entries first..first+count-1 into *entries.
bool readEntries(const PackageFile& file, int64_t first, int64_t count,
                 std::vector<int64_t>* entries, std::string* reason) {
  std::string bytes;
  // Entry j starts at 16 + 4 * j, so a chunk beginning at entry 65536 is read from offset 262160.
  // The caller keeps the range within the table; nothing here compares it with the tile count.
  if (!file.readAt(PACKAGE_HEADER_SIZE + PACKAGE_ENTRY_SIZE * first, PACKAGE_ENTRY_SIZE * count,
                   &bytes, reason))
    return false;
  entries->resize(static_cast<size_t>(count));
  for (int64_t e = 0; e < count; ++e)
    (*entries)[static_cast<size_t>(e)] =
        fieldAt(bytes, static_cast<size_t>(PACKAGE_ENTRY_SIZE * e));
  return true;
}

// What the header of a package says.
struct HeaderFields {
  int version = 0;
  int64_t totalTiles = 0;
  int64_t firstTile = 0;
  int64_t endTile = 0;
};

// The checks of the header, in the order of their offsets: the file's length
// against the smallest package, magic, version, the three counts below 2^31,
// firstTile <= endTile <= totalTiles, and the table inside the file.
bool verifyHeader(const PackageFile& file, const std::string& fileName, HeaderFields* fields,
                  PackageProblem* problem) {
  // From this check on, the header and at least one table entry are known to fit in the file, so
  // the header read below stays inside it.
  const int64_t length = file.size();
  if (length < EMPTY_PACKAGE_SIZE)
    return fail(problem, PackageFault::shortFile, fileName, length,
                "the file has " + std::to_string(length) + " bytes, fewer than the " +
                    std::to_string(EMPTY_PACKAGE_SIZE) + " of the smallest package");
  std::string reason;
  std::string header;
  if (!file.readAt(0, PACKAGE_HEADER_SIZE, &header, &reason))
    return fail(problem, PackageFault::cannotRead, fileName, -1, "read failed: " + reason);

  const std::string magic = header.substr(0, sizeof PACKAGE_MAGIC);
  if (magic != std::string(PACKAGE_MAGIC, sizeof PACKAGE_MAGIC))
    return fail(problem, PackageFault::invalid, fileName, 0,
                "magic is " + hexBytes(magic) + ", not " +
                    hexBytes(std::string(PACKAGE_MAGIC, sizeof PACKAGE_MAGIC)) + " (\"MAP\")");
  // Without the cast, a byte above 127 could be reported as a negative version.
  const int version = static_cast<unsigned char>(header[3]);
  if (version != MAP_FORMAT_VERSION)
    return fail(
        problem, PackageFault::invalid, fileName, 3,
        "version is " + std::to_string(version) + ", not " + std::to_string(MAP_FORMAT_VERSION));
  const char* const COUNT_NAMES[] = {"totalTiles", "firstTile", "endTile"};
  int64_t counts[3];
  for (int c = 0; c < 3; ++c) {
    // The fields lie at offsets 4, 8 and 12. They are held as unsigned values in 64 bits, so a
    // field of four 0xFF bytes appears as 4294967295 and is refused, rather than passing as -1.
    counts[c] = fieldAt(header, static_cast<size_t>(4 + 4 * c));
    if (counts[c] >= FIELD_LIMIT)
      return fail(
          problem, PackageFault::invalid, fileName, 4 + 4 * c,
          std::string(COUNT_NAMES[c]) + " is " + std::to_string(counts[c]) + ", not below 2^31");
  }
  const int64_t totalTiles = counts[0], firstTile = counts[1], endTile = counts[2];
  // This order makes endTile - firstTile zero or more, which the table size and the loops over
  // tiles rely on.
  if (firstTile > endTile)
    return fail(problem, PackageFault::invalid, fileName, 8,
                "firstTile " + std::to_string(firstTile) + " is greater than endTile " +
                    std::to_string(endTile));
  if (endTile > totalTiles)
    return fail(problem, PackageFault::invalid, fileName, 12,
                "endTile " + std::to_string(endTile) + " is greater than totalTiles " +
                    std::to_string(totalTiles));

  const int64_t n = endTile - firstTile;
  // The table has n + 1 entries. For n = 2 it ends at 20 + 8 = 28, so a file of 20 bytes that
  // claims two tiles is refused before its entries are read.
  const int64_t tableEnd = packageDataOffset(n);
  if (tableEnd > length)
    return fail(problem, PackageFault::invalid, fileName, PACKAGE_HEADER_SIZE,
                "the table of " + std::to_string(n + 1) + " entries ends at offset " +
                    std::to_string(tableEnd) + ", past the end of the file at " +
                    std::to_string(length));
  // Stored only after the last check, so a failure leaves *fields untouched.
  fields->version = version;
  fields->totalTiles = totalTiles;
  fields->firstTile = firstTile;
  fields->endTile = endTile;
  return true;
}

// The checks of the table of a package whose header holds: entry 0 = 20 + 4n,
// entries never decreasing nor past the file's end, below 2^31, and the last
// entry equal to the file length. Counts the empty tiles into *emptyTiles.
bool verifyTable(const PackageFile& file, const std::string& fileName, int64_t n,
                 int64_t* emptyTiles, PackageProblem* problem) {
  const int64_t length = file.size();
  const int64_t tableEnd = packageDataOffset(n);
  std::string reason;
  // Carried from one chunk to the next, so the first entry of a chunk is still compared with the
  // last of the chunk before. The starting 0 is not compared with anything, since entry 0 has its
  // own check.
  int64_t previous = 0;
  int64_t empty = 0;
  std::vector<int64_t> entries;
  // Runs to n inclusive because there are n + 1 entries. With n = 65536 the second pass reads the
  // single entry that ends the data.
  for (int64_t first = 0; first <= n; first += ENTRY_CHUNK) {
    const int64_t count = std::min(ENTRY_CHUNK, n + 1 - first);
    if (!readEntries(file, first, count, &entries, &reason))
      return fail(problem, PackageFault::cannotRead, fileName, -1, "read failed: " + reason);
    for (int64_t e = 0; e < count; ++e) {
      const int64_t j = first + e;
      const int64_t entry = entries[static_cast<size_t>(e)];
      const int64_t at = packageEntryOffset(j);
      if (j == 0 && entry != tableEnd)
        return fail(problem, PackageFault::invalid, fileName, at,
                    "entry 0 is " + std::to_string(entry) + ", not " + std::to_string(tableEnd) +
                        ", the end of the table of " + std::to_string(n + 1) + " entries");
      if (j > 0 && entry < previous)
        return fail(problem, PackageFault::invalid, fileName, at,
                    entryName(j) + " is " + std::to_string(entry) + ", smaller than " +
                        entryName(j - 1) + " (" + std::to_string(previous) + ")");
      // Tested before the general bound below, so that a last entry which is too large is reported
      // as a wrong end of data. This check also catches one that is too small.
      if (j == n && entry != length)
        return fail(problem, PackageFault::invalid, fileName, at,
                    entryName(j) + ", the end of the data, is " + std::to_string(entry) +
                        ", not the file length " + std::to_string(length));
      if (entry > length)
        return fail(problem, PackageFault::invalid, fileName, at,
                    entryName(j) + " is " + std::to_string(entry) +
                        ", past the end of the file at " + std::to_string(length));
      // Entries past the file's end were refused above, so this can fail only for a file of 2^31
      // bytes or more. As the last entry equals the length, a package that passes is shorter than
      // 2^31 bytes.
      if (entry >= FIELD_LIMIT)
        return fail(problem, PackageFault::invalid, fileName, at,
                    entryName(j) + " is " + std::to_string(entry) + ", not below 2^31");
      // Equal neighbours mean that tile j - 1 is empty. With n = 2 and entries 28, 28, 40, tile 0
      // is empty and tile 1 has 12 bytes.
      if (j > 0 && entry == previous) ++empty;
      previous = entry;
    }
  }
  *emptyTiles = empty;
  return true;
}

// Verifies the opened package; see verifyPackage.
bool verifyOpened(const PackageFile& file, const std::string& fileName, PackageSummary* summary,
                  PackageProblem* problem) {
  HeaderFields fields;
  if (!verifyHeader(file, fileName, &fields, problem)) return false;
  const int64_t n = fields.endTile - fields.firstTile;
  int64_t emptyTiles = 0;
  if (!verifyTable(file, fileName, n, &emptyTiles, problem)) return false;
  // Filled only when header and table both hold; a failed check leaves the caller's summary as it
  // was.
  summary->fileName = fileName;
  summary->version = fields.version;
  summary->totalTiles = fields.totalTiles;
  summary->firstTile = fields.firstTile;
  summary->endTile = fields.endTile;
  summary->tileCount = n;
  summary->emptyTiles = emptyTiles;
  // Entry 0 was found equal to the table's end and the last entry equal to the file length, so
  // everything after the table is tile data.
  summary->dataSize = file.size() - packageDataOffset(n);
  summary->fileSize = file.size();
  return true;
}

// Copies `length` bytes at `offset` of the package into a new file `path`.
// On failure *readFailed tells whether reading the package failed rather than writing.
bool writeTile(const PackageFile& file, int64_t offset, int64_t length, const std::string& path,
               bool* readFailed, std::string* reason) {
  *readFailed = false;
  // This has to come before the open below, whose O_TRUNC would empty the package while it is
  // being read. *readFailed stays false, so the caller reports a fault of writing.
  if (file.isAt(path)) {  // extracting into the package's own folder, under its name
    *reason = "is the package being extracted";
    return false;
  }
  int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    *reason = strerror(errno);
    return false;
  }
  std::string buffer;
  bool ok = true;
  // A tile of 150000 bytes is copied in pieces of 65536, 65536 and 18928. The first failed read or
  // write ends the loop.
  for (int64_t done = 0; ok && done < length; done += COPY_CHUNK) {
    const int64_t piece = std::min(COPY_CHUNK, length - done);
    ok = file.readAt(offset + done, piece, &buffer, reason);
    // Tells the caller to name the package, not the tile file, in its report.
    if (!ok) *readFailed = true;
    if (ok) ok = writeAll(out, buffer, reason);
  }
  // Some file systems report a failed write only at close, so its result counts. An earlier
  // failure keeps its own reason.
  if (close(out) != 0 && ok) {
    *reason = strerror(errno);
    ok = false;
  }
  // Removes the incomplete file, so that a truncated tile is not left under a finished tile's
  // name.
  if (!ok) unlink(path.c_str());
  return ok;
}

// Any failure of stat counts as absent, including a symbolic link whose target does not exist.
bool pathExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

bool verifyPackage(const std::string& fileName, PackageSummary* summary, PackageProblem* problem) {
  PackageFile file;
  std::string reason;
  if (!file.open(fileName, &reason))
    return fail(problem, PackageFault::cannotRead, fileName, -1, "cannot open: " + reason);
  return verifyOpened(file, fileName, summary, problem);
}

bool verifyChain(const std::string& dir, int32_t zoom, ChainSummary* chain,
                 PackageProblem* problem) {
  // Clears what an earlier call left, since the packages found here are appended one by one and
  // the last of them serves as the predecessor of the next.
  chain->packages.clear();
  chain->strayFile.clear();
  // The loop needs no bound on k: each pass either adds a package, reports a fault or finds the
  // chain complete. Package 0 is not tested for existence, so when it is missing the fault is
  // cannotRead from verifyPackage, not brokenChain.
  for (int32_t k = 0;; ++k) {
    const std::string name = packageFileName(dir, zoom, k);
    if (k > 0 && !pathExists(name)) {
      // There is a last package here, because k > 0 means that an earlier pass stored one. Offset
      // 12 is its endTile field, the value that promises a continuation.
      const PackageSummary& last = chain->packages.back();
      return fail(problem, PackageFault::brokenChain, last.fileName, 12,
                  "the chain ends at endTile " + std::to_string(last.endTile) + " of totalTiles " +
                      std::to_string(last.totalTiles) + ": " + name + " is missing");
    }
    PackageSummary package;
    if (!verifyPackage(name, &package, problem)) return false;
    if (k == 0 && package.firstTile != 0)
      return fail(
          problem, PackageFault::brokenChain, name, 8,
          "firstTile of the first package is " + std::to_string(package.firstTile) + ", not 0");
    // Every verified package carries MAP_FORMAT_VERSION, so the versions agree.
    if (k > 0) {
      const PackageSummary& previous = chain->packages.back();
      if (package.totalTiles != previous.totalTiles)
        return fail(problem, PackageFault::brokenChain, name, 4,
                    "totalTiles " + std::to_string(package.totalTiles) +
                        " differs from totalTiles " + std::to_string(previous.totalTiles) + " of " +
                        previous.fileName);
      // Both the next package's start and the previous end are global indices, with the end
      // exclusive. After endTile 3, a firstTile of 4 leaves tile 3 uncovered, and a firstTile of 2
      // covers tile 2 twice.
      if (package.firstTile != previous.endTile)
        return fail(problem, PackageFault::brokenChain, name, 8,
                    "firstTile " + std::to_string(package.firstTile) + " leaves " +
                        (package.firstTile > previous.endTile ? "a gap after" : "an overlap with") +
                        " endTile " + std::to_string(previous.endTile) + " of " +
                        previous.fileName);
    }
    chain->packages.push_back(package);
    // A zoom with no tiles is complete with its first package, where both counts are 0. A file
    // found under the next name is noted in strayFile but does not make the chain fail.
    if (package.endTile == package.totalTiles) {
      const std::string next = packageFileName(dir, zoom, k + 1);
      if (pathExists(next)) chain->strayFile = next;
      return true;
    }
  }
}

// Constructor and destructor are defined here because the header only declares PackageFile, and
// destroying the unique_ptr elements needs the complete class. For the same reason that class
// stands outside the unnamed namespaces.
PackedChain::PackedChain() = default;
PackedChain::~PackedChain() = default;

// Opens each file once and verifies it through that same descriptor, so the file that is read
// later is the one that was checked. Reasons for a failure are dropped; the caller learns only
// that the chain is not whole.
bool PackedChain::open(const std::string& dir, int32_t zoom) {
  packages_.clear();
  // Destroying the old entries closes the files of an earlier call.
  files_.clear();
  for (int32_t k = 0;; ++k) {
    const std::string name = packageFileName(dir, zoom, k);
    std::unique_ptr<PackageFile> file(new PackageFile);
    std::string reason;
    PackageSummary package;
    PackageProblem problem;
    if (!file->open(name, &reason, false) || !verifyOpened(*file, name, &package, &problem))
      return false;
    // The first package must start at tile 0; a later one must share totalTiles and start where
    // the previous one ends. A package that breaks this is not stored, and its file is closed on
    // return.
    if (k == 0 ? package.firstTile != 0
               : package.totalTiles != packages_.back().totalTiles ||
                     package.firstTile != packages_.back().endTile)
      return false;
    // Both vectors grow together, so packages_[k] describes files_[k]. locate and readTile depend
    // on this.
    packages_.push_back(package);
    files_.push_back(std::move(file));
    if (package.endTile == package.totalTiles) return true;
  }
}

int64_t PackedChain::totalTiles() const {
  // Packages were stored only when their totalTiles agreed, so the first one speaks for the chain.
  return packages_.empty() ? 0 : packages_.front().totalTiles;
}

int64_t PackedChain::coveredEnd() const { return packages_.empty() ? 0 : packages_.back().endTile; }

int64_t PackedChain::storedTiles() const {
  int64_t stored = 0;
  for (const PackageSummary& package : packages_) stored += package.tileCount - package.emptyTiles;
  return stored;
}

// Finds the package that holds a global index, then reads two neighbouring entries of its table
// from disk. With packages ending at 3 and 5, index 4 falls into the second one as its tile 1, so
// entries 1 and 2 are read.
bool PackedChain::locate(int64_t index, size_t* package, int64_t* offset, int64_t* length) const {
  // Also covers an empty chain, whose coveredEnd is 0. It guarantees that the search below finds a
  // package before it runs off the vector.
  if (index < 0 || index >= coveredEnd()) return false;
  size_t k = 0;
  while (packages_[k].endTile <= index) ++k;
  const PackageFile& file = *files_[k];
  std::vector<int64_t> entries;
  std::string reason;
  if (!readEntries(file, index - packages_[k].firstTile, 2, &entries, &reason)) return false;
  // The file is held open from its verification on: its table cannot have
  // been replaced, only its bytes rewritten in place by someone else.
  if (entries[1] < entries[0] || entries[1] > file.size()) return false;
  *package = k;
  *offset = entries[0];
  *length = entries[1] - entries[0];
  return true;
}

int64_t PackedChain::tileLength(int64_t index) const {
  size_t package = 0;
  int64_t offset = 0, length = 0;
  // Zero stands both for an empty tile and for a failed lookup, so a caller that must tell them
  // apart cannot do so from this value.
  return locate(index, &package, &offset, &length) ? length : 0;
}

bool PackedChain::readTile(int64_t index, std::string* bytes) const {
  size_t package = 0;
  int64_t offset = 0, length = 0;
  std::string reason;
  return locate(index, &package, &offset, &length) &&
         files_[package]->readAt(offset, length, bytes, &reason);
}

std::string tileExtension(const std::string& leadingBytes) {
  return tileFormatExtension(tileFormat(leadingBytes));
}

bool extractPackage(const std::string& fileName, const std::string& outDir, PackageSummary* summary,
                    ExtractSummary* extracted, PackageProblem* problem) {
  *extracted = ExtractSummary();
  PackageFile file;
  std::string reason;
  if (!file.open(fileName, &reason))
    return fail(problem, PackageFault::cannotRead, fileName, -1, "cannot open: " + reason);
  // Verified before the directory is made, so a faulty package creates nothing.
  if (!verifyOpened(file, fileName, summary, problem)) return false;
  bool nameTaken = false;
  if (!makeDirectory(outDir, &reason, 0755, &nameTaken))
    return fail(problem, PackageFault::cannotWrite, outDir, -1,
                nameTaken ? "exists and is not a directory" : reason);

  const int64_t n = summary->tileCount;
  std::vector<int64_t> entries;
  std::string leading;
  // Each chunk's last entry is read again as the next chunk's first.
  for (int64_t first = 0; first < n; first += ENTRY_CHUNK) {
    // Counts entries, one more than the tiles of the chunk. For n = 70000 the first pass reads
    // entries 0 to 65536 and the second reads 4465 entries, 65536 to 70000.
    const int64_t count = std::min(ENTRY_CHUNK, n - first) + 1;
    if (!readEntries(file, first, count, &entries, &reason))
      return fail(problem, PackageFault::cannotRead, fileName, -1, "read failed: " + reason);
    for (int64_t e = 0; e + 1 < count; ++e) {
      const int64_t offset = entries[static_cast<size_t>(e)];
      const int64_t end = entries[static_cast<size_t>(e + 1)];
      // The table was checked whole before; a package rewritten since then
      // is refused rather than read by a table it no longer holds.
      if (offset < 0 || end < offset || end > file.size())
        return fail(problem, PackageFault::invalid, fileName,
                    PACKAGE_HEADER_SIZE + PACKAGE_ENTRY_SIZE * (first + e + 1),
                    "entry " + std::to_string(first + e + 1) +
                        " changed while the package was extracted");
      const int64_t length = end - offset;
      if (length == 0) {
        ++extracted->emptyTiles;
        continue;
      }
      // The file's name needs the extension before the file can be created, so the leading bytes
      // are read on their own first. A tile shorter than 12 bytes gives all it has.
      if (!file.readAt(offset, std::min<int64_t>(length, 12), &leading, &reason))
        return fail(problem, PackageFault::cannotRead, fileName, -1, "read failed: " + reason);
      // Named by global index: in a package whose firstTile is 3, its tile 0 becomes file 3. The
      // packages of one verified chain can therefore share a directory without using the same
      // numbers.
      const std::string path = outDir + "/" + std::to_string(summary->firstTile + first + e) + "." +
                               tileExtension(leading);
      bool readFailed = false;
      // The first failure ends the extraction. Tiles written before it stay in the directory, and
      // filesWritten tells how many.
      if (!writeTile(file, offset, length, path, &readFailed, &reason))
        return readFailed
                   ? fail(problem, PackageFault::cannotRead, fileName, -1, "read failed: " + reason)
                   : fail(problem, PackageFault::cannotWrite, path, -1, reason);
      ++extracted->filesWritten;
    }
  }
  return true;
}

bool readFilledTiles(const std::string& fileName, int64_t tileCount, std::vector<bool>* filled) {
  filled->clear();
  PackageFile file;
  std::string reason;
  if (tileCount < 0 || !file.open(fileName, &reason)) return false;
  // Results are collected here and swapped into *filled at the end, so a failure halfway leaves
  // *filled empty rather than partly set.
  std::vector<bool> found(static_cast<size_t>(tileCount), false);
  std::vector<int64_t> entries;
  // A package of no tiles still has its one entry to read.
  if (tileCount == 0 && !readEntries(file, 0, 1, &entries, &reason)) return false;
  // Each chunk's last entry is read again as the next chunk's first.
  for (int64_t first = 0; first < tileCount; first += ENTRY_CHUNK) {
    const int64_t count = std::min(ENTRY_CHUNK, tileCount - first) + 1;
    if (!readEntries(file, first, count, &entries, &reason)) return false;
    // The pass stops one entry early because each tile needs the entry after it.
    for (int64_t e = 0; e + 1 < count; ++e)
      found[static_cast<size_t>(first + e)] =
          entries[static_cast<size_t>(e + 1)] > entries[static_cast<size_t>(e)];
  }
  filled->swap(found);
  return true;
}

bool readPackedTile(const std::string& fileName, int64_t index, int64_t sizeLimit,
                    std::string* bytes) {
  PackageFile file;
  std::string reason;
  std::vector<int64_t> entries;
  // The index is not compared with the package's counts, so the caller must keep it below the tile
  // count; beyond that, the bytes read would be tile data and not table entries.
  if (index < 0 || !file.open(fileName, &reason) || !readEntries(file, index, 2, &entries, &reason))
    return false;
  const int64_t begin = entries[0], end = entries[1];
  // The order matters: end > begin refuses empty tiles and decreasing entries, and the size limit
  // is applied before the read, so that no more than sizeLimit bytes are asked for.
  return end > begin && end - begin <= sizeLimit && file.readAt(begin, end - begin, bytes, &reason);
}

bool readGridRecord(const std::string& type, int32_t zoom, std::string* text) {
  // A record is one short line; anything longer is no record of ours.
  const int64_t RECORD_LIMIT = 256;
  struct stat st;
  int fd = openRegularFile(gridRecordName(type, zoom), Links::refuse, &st, nullptr);
  if (fd < 0) return false;
  std::string bytes;
  // Asks for one byte more than the limit. A file that grew after its size was taken then yields
  // 257 bytes and is refused, instead of being cut to a text that looks complete.
  const bool ok = st.st_size <= RECORD_LIMIT && readRange(fd, 0, RECORD_LIMIT + 1, &bytes, nullptr) &&
                  static_cast<int64_t>(bytes.size()) <= RECORD_LIMIT;
  ::close(fd);
  // On failure *text keeps its former content.
  if (ok) *text = bytes;
  return ok;
}
