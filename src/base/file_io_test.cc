/*
 * Runs the file helpers against real files, links, FIFOs and folders, then checks the bytes on
 * disk, the returned result and the reason text. The fixture tests build their paths with at()
 * inside a scratch folder, while the last test holds a scratch folder of its own. Steps within a
 * test build on each other: a file written early is the "previous version" that a later failure
 * must leave alone, so reordering them changes what is proved. Expected reasons are mostly the
 * system's own error texts compared word for word, so they depend on the C library's wording.
 */
#include "base/file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "util/test_util.h"

namespace {

// GoogleTest builds a new fixture object for each test, so names such as "page" or "link" can be
// reused between tests. Some tests compare the folder's whole listing, which needs it to start out
// empty.
class FileIo : public ::testing::Test {
 protected:
  std::string at(const std::string& name) const { return dir_ / name; }
  ScratchDir dir_;
};

TEST_F(FileIo, WritesAndReadsEveryByte) {
  std::string bytes;
  // 7 shares no factor with 256, so the pattern runs through all 256 byte values, NUL and newline
  // included, before it repeats. Text handling or a chunk written at the wrong place would
  // therefore show up in the comparison.
  for (int i = 0; i < 300000; ++i) bytes.push_back(static_cast<char>(i * 7));
  int fd = open(at("f").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_LE(0, fd);
  std::string reason;
  EXPECT_TRUE(writeAll(fd, bytes, &reason)) << reason;
  // The 2 is the length and the 1 the offset: bytes 1 and 2 are overwritten, as the replace()
  // below does to the expected copy.
  EXPECT_TRUE(writeAllAt(fd, "XY", 2, 1, &reason)) << reason;
  bytes.replace(1, 2, "XY");
  EXPECT_EQ(300000, lseek(fd, 0, SEEK_CUR));  // pwrite leaves the position

  // clang-format off
  const struct {
    const char* label;
    int64_t offset, length;
    // The part of `bytes` expected back, kept apart from the range asked for. Asking for 20 bytes
    // at 299990 gives the 10 that remain. Beyond the end the pair is 0, 0, because substr() throws
    // when its start exceeds the size.
    size_t from, count;
  } CASES[] = {
      {"whole", 0, 300000, 0, 300000},
      {"a middle range", 1, 5, 1, 5},
      {"up to the last byte", 299999, 1, 299999, 1},
      {"past the end: short", 299990, 20, 299990, 10},
      {"at the end", 300000, 4, 0, 0},
      {"far past the end", 1 << 30, 4, 0, 0},
      {"nothing", 5, 0, 0, 0},
  };
  // clang-format on
  for (const auto& c : CASES) {
    // Old contents show that the result replaces the string, also when nothing is read, rather
    // than being appended to it.
    std::string out = "old";
    EXPECT_TRUE(readRange(fd, c.offset, c.length, &out, &reason)) << c.label;
    EXPECT_EQ(bytes.substr(c.from, c.count), out) << c.label;
  }
  // readToEnd starts at the descriptor's current position, unlike readRange, which is given its
  // offset; from 2, the first two bytes must be missing.
  ASSERT_EQ(2, lseek(fd, 2, SEEK_SET));
  std::string rest;
  EXPECT_TRUE(readToEnd(fd, &rest, &reason));
  EXPECT_EQ(bytes.substr(2), rest);
  close(fd);
}

TEST_F(FileIo, FailuresGiveTheSystemsReason) {
  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) GTEST_SKIP() << "no /dev/full here";
  std::string reason;
  EXPECT_FALSE(writeAll(full, std::string(100000, 'x'), &reason));
  EXPECT_EQ("No space left on device", reason);
  EXPECT_FALSE(writeAll(full, "x", 1, nullptr));  // no reason wanted
  close(full);

  // Reading a descriptor open for writing only.
  int fd = open(at("w").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_LE(0, fd);
  // Both start filled because the two functions differ on failure: readRange leaves its output
  // empty, readToEnd leaves it as it was.
  std::string out = "old", all = "old";
  EXPECT_FALSE(readRange(fd, 0, 4, &out, &reason));
  EXPECT_EQ("Bad file descriptor", reason);
  EXPECT_EQ("", out);
  EXPECT_FALSE(readToEnd(fd, &all, &reason));
  EXPECT_EQ("old", all);
  close(fd);
}

TEST_F(FileIo, OpensOnlyARegularFileAndNeverWaits) {
  writeFileBytes(at("tile"), "12345");
  makeDirectories(at("folder"));
  // Nothing ever opens this FIFO for writing, so a plain blocking open for reading would hang the
  // test here instead of failing it.
  ASSERT_EQ(0, mkfifo(at("fifo").c_str(), 0644));
  // A relative link target is resolved from the link's own folder, so "tile" means the file beside
  // it, whatever the working directory is.
  ASSERT_EQ(0, symlink("tile", at("link").c_str()));
  ASSERT_EQ(0, symlink("missing", at("dangling").c_str()));
  ASSERT_EQ(0, symlink("folder", at("folder-link").c_str()));
  // clang-format off
  const struct {
    const char* name;
    // With Links::refuse the link itself is the error, before its target matters: "dangling" then
    // gives the same reason as "link", not the missing file's.
    Links links;
    const char* reason;  // nullptr: opens
  } CASES[] = {
      {"tile", Links::follow, nullptr},
      {"tile", Links::refuse, nullptr},
      {"link", Links::follow, nullptr},
      {"link", Links::refuse, "Too many levels of symbolic links"},
      {"dangling", Links::follow, "No such file or directory"},
      {"dangling", Links::refuse, "Too many levels of symbolic links"},
      {"folder", Links::follow, "is a directory"},
      {"folder-link", Links::follow, "is a directory"},
      {"fifo", Links::follow, "not a regular file"},
      {"fifo", Links::refuse, "not a regular file"},
      {"absent", Links::follow, "No such file or directory"},
  };
  // clang-format on
  for (const auto& c : CASES) {
    const std::string label = std::string(c.name) + (c.links == Links::follow ? "" : ", no links");
    struct stat st;
    std::string reason;
    int fd = openRegularFile(at(c.name), c.links, &st, &reason);
    if (c.reason == nullptr) {
      ASSERT_LE(0, fd) << label << ": " << reason;
      // The size is that of the file opened, also through "link": 5 for "12345", where the link
      // itself would have the 4 bytes of "tile".
      EXPECT_EQ(5, st.st_size) << label;
      EXPECT_NE(0, fcntl(fd, F_GETFD) & FD_CLOEXEC) << label;
      close(fd);
    } else {
      EXPECT_EQ(-1, fd) << label;
      EXPECT_EQ(c.reason, reason) << label;
    }
  }
  EXPECT_EQ(-1, openRegularFile(at("fifo"), Links::follow, nullptr, nullptr));

  EXPECT_TRUE(isRegularFile(at("tile")));
  EXPECT_TRUE(isRegularFile(at("link")));  // a link to a regular file counts
  EXPECT_TRUE(isRegularFile(at("tile"), nullptr, Links::refuse));
  EXPECT_FALSE(isRegularFile(at("link"), nullptr, Links::refuse));  // unless refused
  struct stat st;
  EXPECT_TRUE(isRegularFile(at("tile"), &st));
  EXPECT_EQ(5, st.st_size);
  for (const char* name : {"folder", "fifo", "dangling", "absent"})
    EXPECT_FALSE(isRegularFile(at(name))) << name;
}

TEST_F(FileIo, MakesADirectory) {
  writeFileBytes(at("file"), "x");
  makeDirectories(at("there"));
  ASSERT_EQ(0, symlink("there", at("link").c_str()));
  // clang-format off
  const struct {
    const char* name;
    bool made;
    const char* reason;
    // Set only when the last name itself is held by something that is no directory. It tells
    // "file" from "file/new", whose reason text is the same.
    bool taken;
  } CASES[] = {
      {"new", true, "", false},
      {"there", true, "", false},
      {"link", true, "", false},  // a link to a directory is one
      {"file", false, "Not a directory", true},
      {"absent/new", false, "No such file or directory", false},
      {"file/new", false, "Not a directory", false},  // the system's own ENOTDIR
  };
  // clang-format on
  for (const auto& c : CASES) {
    std::string reason;
    // Reset for each case, so that a true left by "file" cannot carry over to the cases after it.
    bool taken = false;
    EXPECT_EQ(c.made, makeDirectory(at(c.name), &reason, 0755, &taken)) << c.name;
    EXPECT_EQ(c.reason, reason) << c.name;
    EXPECT_EQ(c.taken, taken) << c.name;
  }
  EXPECT_TRUE(isDirectory(at("new")));
  std::string reason;
  EXPECT_FALSE(makeDirectory(at("file"), &reason));
  EXPECT_EQ("Not a directory", reason);
}

TEST_F(FileIo, WritesANewFileWithoutWritingThroughALink) {
  writeFileBytes(at("target"), "keep");
  ASSERT_EQ(0, symlink("target", at("new").c_str()));
  std::string reason;
  EXPECT_TRUE(writeNewFile(AT_FDCWD, at("new"), "fresh", 0644, &reason)) << reason;
  EXPECT_EQ("fresh", readFileBytes(at("new")));
  EXPECT_EQ("keep", readFileBytes(at("target")));
  struct stat st;
  // lstat looks at the name itself; stat would follow a surviving link and report a regular file
  // all the same.
  ASSERT_EQ(0, lstat(at("new").c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));

  // The inner folder makes "folder" non-empty, and its survival below shows that clearing the name
  // first does not remove a directory's contents.
  makeDirectories(at("folder/x"));
  EXPECT_FALSE(writeNewFile(AT_FDCWD, at("folder"), "x", 0644, &reason));
  EXPECT_EQ("Is a directory", reason);
  EXPECT_TRUE(isDirectory(at("folder/x")));
}

TEST_F(FileIo, ReplacesAFileWholeOrNotAtAll) {
  std::string reason;
  EXPECT_TRUE(writeFileAtomically(at("page"), "first", &reason)) << reason;
  EXPECT_EQ("first", readFileBytes(at("page")));
  EXPECT_TRUE(writeFileAtomically(at("page"), "second", &reason)) << reason;
  EXPECT_EQ("second", readFileBytes(at("page")));
  // The complete listing is compared, so a leftover temporary file would fail the test under
  // whatever name it had.
  EXPECT_EQ(std::vector<std::string>{"page"}, listDirectory(dir_.path()));

  // A link standing at the temporary name is replaced, not written through.
  writeFileBytes(at("elsewhere"), "keep");
  ASSERT_EQ(0, symlink("elsewhere", at("page.tmp").c_str()));
  EXPECT_TRUE(writeFileAtomically(at("page"), "third", &reason)) << reason;
  EXPECT_EQ("third", readFileBytes(at("page")));
  EXPECT_EQ("keep", readFileBytes(at("elsewhere")));
  EXPECT_FALSE(fileExists(at("page.tmp")));

  // Relative to a folder's descriptor, the name with a folder of its own.
  makeDirectories(at("sub"));
  int folder = open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_LE(0, folder);
  EXPECT_TRUE(writeFileAtomically(folder, "sub/p.html", "<p>", 0600, &reason)) << reason;
  EXPECT_EQ("<p>", readFileBytes(at("sub/p.html")));
  struct stat st;
  ASSERT_EQ(0, stat(at("sub/p.html").c_str(), &st));
  // The mask drops the file type bits. 0600 grants nothing to group or others, so a usual umask
  // such as 022 leaves it unchanged.
  EXPECT_EQ(0600u, st.st_mode & 0777);
  close(folder);

  // A folder in the way of the rename: nothing is left behind.
  makeDirectories(at("taken/x"));
  EXPECT_FALSE(writeFileAtomically(at("taken"), "x", &reason));
  EXPECT_EQ("Is a directory", reason);
  EXPECT_FALSE(fileExists(at("taken.tmp")));
  // A folder at the temporary name: the file stays as it was.
  makeDirectories(at("page.tmp/x"));
  EXPECT_FALSE(writeFileAtomically(at("page"), "fourth", &reason));
  EXPECT_EQ("Is a directory", reason);
  // "third" dates from the replacement made over the link above; the failed "fourth" must not have
  // touched it.
  EXPECT_EQ("third", readFileBytes(at("page")));
  // No folder to write in.
  EXPECT_FALSE(writeFileAtomically(at("absent/page"), "x", &reason));
  EXPECT_EQ("No such file or directory", reason);
}

TEST_F(FileIo, ReplacesAFileWrittenPieceByPiece) {
  std::string reason;
  writeFileBytes(at("page"), "old");
  int fd = beginReplacement(AT_FDCWD, at("page"), 0644, &reason);
  ASSERT_LE(0, fd) << reason;
  for (const char* piece : {"one ", "two ", "three"}) EXPECT_TRUE(writeAll(fd, piece, &reason));
  EXPECT_EQ("old", readFileBytes(at("page"))) << "until the commit";
  // The caller passes the temporary name itself, so it must match the one beginReplacement
  // created: the target's name plus ".tmp".
  EXPECT_TRUE(commitReplacement(fd, AT_FDCWD, at("page.tmp"), at("page"), &reason)) << reason;
  EXPECT_EQ("one two three", readFileBytes(at("page")));
  EXPECT_EQ(std::vector<std::string>{"page"}, listDirectory(dir_.path()));
  EXPECT_EQ(-1, beginReplacement(AT_FDCWD, at("absent/page"), 0644, &reason));
  EXPECT_EQ("No such file or directory", reason);
}

TEST_F(FileIo, FlushesTheFolderOfAName) {
  makeDirectories(at("sub"));
  std::string reason;
  EXPECT_TRUE(syncFolderOf(AT_FDCWD, at("sub/anything"), &reason)) << reason;
  // Without a slash, the folder to flush is the one the descriptor stands for, here the working
  // directory. The name need not exist, as only its folder is flushed.
  EXPECT_TRUE(syncFolderOf(AT_FDCWD, "name-in-the-working-folder", &reason)) << reason;
  EXPECT_FALSE(syncFolderOf(AT_FDCWD, at("absent/name"), &reason));
  EXPECT_EQ("No such file or directory", reason);
}

}  // namespace

// A name the folder did not hold when read is said absent; one it held, or
// any name of a folder that cannot be read, may be there.
TEST(FolderNames, TellWhichNamesAFolderHeld) {
  ScratchDir dir;
  writeFileBytes(dir / "a", "");
  makeDirectories(dir / "sub");
  // The names are not read again later, so a "no" holds only until something is added to the
  // folder; "b" below is written afterwards and still denied.
  const FolderNames names(dir.path());
  EXPECT_TRUE(names.mayHold("a"));
  EXPECT_TRUE(names.mayHold("sub"));
  EXPECT_FALSE(names.mayHold("b"));
  writeFileBytes(dir / "b", "");
  EXPECT_FALSE(names.mayHold("b")) << "as the folder was when read";
  const FolderNames none(dir / "missing");
  EXPECT_TRUE(none.mayHold("anything"));
}
