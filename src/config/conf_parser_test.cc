/*
 * Runs ConfParser over real files and checks what lookups hand back, which edits are accepted and
 * which bytes a save leaves on disk. A test writes map.conf, builds a parser on it, calls lookups
 * or changeValue, and then reads the file, its backup or the directory listing directly. A changed
 * parser writes on save() or in its destructor, so tests of the destructor's save close an inner
 * block before they look at the file. A SaveResult handed to reportFinalSave is declared outside
 * that block, because it is read after the parser is gone.
 */
#include "config/conf_parser.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/test_util.h"

namespace {

// A map.conf in its own scratch directory.
class ConfFile : public ::testing::Test {
 protected:
  std::string path() const { return dir_ / "map.conf"; }
  std::string backupPath() const { return dir_ / "map.conf~"; }
  void write(const std::string& bytes) const { writeFileBytes(path(), bytes); }

  // A member of the fixture, so it outlives the parsers local to a test body, whose destructors
  // may still save into it.
  ScratchDir dir_;
};

// Repeated keys let one text serve both single and list lookups. The last line has no line feed
// and must still count.
const char LOOKUP_FILE[] =
    "; job\n"
    "name=first\n"
    "name=second\n"
    "flag=yes\n"
    "flag=Yes\n"
    "flag=0\n"
    "flag=on\n"
    "n=12abc\n"
    "n=-7\n"
    "n=x\n"
    "h=ff\n"
    "h=0x1a\n"
    "empty=\n"
    "name=third";

// A missing file and an empty one look alike to the caller: the parser tests false, and failed
// lookups leave text alone.
TEST_F(ConfFile, MissingAndEmptyFilesGiveNoEntries) {
  std::string text = "kept";
  {
    ConfParser conf(path(), 1);
    EXPECT_FALSE(conf);
    EXPECT_FALSE(conf.value("a", &text));
  }
  write("");
  ConfParser conf(path(), 1);
  EXPECT_FALSE(conf);
  EXPECT_FALSE(conf.stringValue("a", &text));
  EXPECT_EQ("kept", text);
  EXPECT_FALSE(fileExists(backupPath()));
}

// Each of the three line feeds makes one entry with empty name and value, and the two blanks
// before the second are dropped. The parser therefore tests true, yet a search by the empty name
// must not match.
TEST_F(ConfFile, BlankLinesOnlyLoadButFindNothing) {
  write("\n  \n\n");
  ConfParser conf(path(), 1);
  EXPECT_TRUE(conf);
  EXPECT_EQ(3u, conf.parameters().size());
  std::string text = "kept";
  EXPECT_FALSE(conf.value("x", &text));
  // Not even by the empty name that blank and comment entries bear.
  EXPECT_FALSE(conf.value("", &text));
  EXPECT_FALSE(conf.stringValue("", &text));
  std::vector<std::string> list = {"kept"};
  EXPECT_FALSE(conf.stringValue("", &list));
  int32_t number = 7;
  EXPECT_FALSE(conf.intValue("", &number));
  char buffer[8] = "kept";
  EXPECT_FALSE(conf.charValue("", buffer, sizeof buffer));
  EXPECT_EQ("kept", text);
  EXPECT_EQ(std::vector<std::string>{"kept"}, list);
  EXPECT_EQ(7, number);
  EXPECT_STREQ("kept", buffer);
}

TEST_F(ConfFile, SingleLookupsTakeTheFirstOccurrence) {
  write(LOOKUP_FILE);
  ConfParser conf(path(), 1);
  std::string text;
  EXPECT_TRUE(conf.value("name", &text));
  EXPECT_EQ("first", text);
  text.clear();
  EXPECT_TRUE(conf.stringValue("name", &text));
  EXPECT_EQ("first", text);
  EXPECT_TRUE(conf.stringValue("empty", &text));
  EXPECT_EQ("", text);
  bool flag = false;
  EXPECT_TRUE(conf.boolValue("flag", &flag));
  EXPECT_TRUE(flag);
  int32_t number = 0;
  // The first n is 12abc, of which the leading digits count; the first h is ff, which is 255 in
  // base 16.
  EXPECT_TRUE(conf.intValue("n", &number));
  EXPECT_EQ(12, number);
  EXPECT_TRUE(conf.hexValue("h", &number));
  EXPECT_EQ(255, number);

  // Missing keys, and keys that differ by case or blanks, leave the variable alone.
  text = "kept";
  flag = true;
  number = 99;
  EXPECT_FALSE(conf.value("Name", &text));
  EXPECT_FALSE(conf.stringValue("name ", &text));
  EXPECT_FALSE(conf.boolValue("nope", &flag));
  EXPECT_FALSE(conf.intValue("nope", &number));
  EXPECT_FALSE(conf.hexValue("nope", &number));
  EXPECT_EQ("kept", text);
  EXPECT_TRUE(flag);
  EXPECT_EQ(99, number);
}

TEST_F(ConfFile, ListLookupsTakeEveryOccurrenceInOrder) {
  write(LOOKUP_FILE);
  ConfParser conf(path(), 1);
  // A hit replaces the list instead of appending to it, so the old element must be gone.
  std::vector<std::string> texts = {"old"};
  EXPECT_TRUE(conf.stringValue("name", &texts));
  EXPECT_EQ((std::vector<std::string>{"first", "second", "third"}), texts);
  std::vector<bool> flags = {true, true, true, true, true};
  EXPECT_TRUE(conf.boolValue("flag", &flags));
  EXPECT_EQ((std::vector<bool>{true, false, false, true}), flags);
  std::vector<int32_t> numbers = {5};
  EXPECT_TRUE(conf.intValue("n", &numbers));
  // An occurrence without a number still fills its slot: x gives 0, which keeps positions in step
  // with the file.
  EXPECT_EQ((std::vector<int32_t>{12, -7, 0}), numbers);
  EXPECT_TRUE(conf.hexValue("h", &numbers));
  EXPECT_EQ((std::vector<int32_t>{255, 26}), numbers);

  // A miss leaves each list as it was.
  EXPECT_FALSE(conf.stringValue("nope", &texts));
  EXPECT_FALSE(conf.boolValue("nope", &flags));
  EXPECT_FALSE(conf.intValue("nope", &numbers));
  EXPECT_EQ(3u, texts.size());
  EXPECT_EQ(4u, flags.size());
  EXPECT_EQ((std::vector<int32_t>{255, 26}), numbers);
}

// Matching is exact and in lower case, so Yes and TRUE are false. The value of h is false too,
// because an unquoted value keeps its leading blank.
TEST_F(ConfFile, BoolWords) {
  write("a=yes\nb=1\nc=on\nd=true\ne=Yes\nf=0\ng=TRUE\nh= on\ni=\nj=no\n");
  ConfParser conf(path(), 1);
  const struct {
    const char* key;
    bool expected;
  } CASES[] = {{"a", true},  {"b", true},  {"c", true},  {"d", true},  {"e", false},
               {"f", false}, {"g", false}, {"h", false}, {"i", false}, {"j", false}};
  for (const auto& c : CASES) {
    // Starting from the opposite value exposes a lookup that succeeds without storing anything.
    bool flag = !c.expected;
    EXPECT_TRUE(conf.boolValue(c.key, &flag)) << c.key;
    EXPECT_EQ(c.expected, flag) << c.key;
  }
}

// Positions count comments too: t=a is 0, ;c is 1, t=b is 2, u=x is 3 and t=c is 4. A search from
// 1 hits 2 and hands back 3; the next hits 4 and hands back 5, one past the last entry.
TEST_F(ConfFile, PositionalValueResumesAfterTheHit) {
  write("t=a\n;c\nt=b\nu=x\nt=c\n");
  ConfParser conf(path(), 1);
  std::string text;
  size_t next = 99;
  ASSERT_TRUE(conf.value("t", &text, 1, &next));
  EXPECT_EQ("b", text);
  EXPECT_EQ(3u, next);
  ASSERT_TRUE(conf.value("t", &text, next, &next));
  EXPECT_EQ("c", text);
  EXPECT_EQ(5u, next);
  text = "kept";
  EXPECT_FALSE(conf.value("t", &text, next, &next));
  EXPECT_FALSE(conf.value("t", &text, 100, &next));
  EXPECT_EQ("kept", text);
  EXPECT_EQ(5u, next);
}

TEST_F(ConfFile, CharValueNeedsRoomForTheNul) {
  write("k=hello\n");
  ConfParser conf(path(), 1);
  char buffer[8] = "xxxxxxx";
  EXPECT_FALSE(conf.charValue("k", buffer, 5));
  EXPECT_STREQ("xxxxxxx", buffer);
  EXPECT_FALSE(conf.charValue("missing", buffer, sizeof buffer));
  EXPECT_TRUE(conf.charValue("k", buffer, 6));
  // The NUL lands at index 5 and the x at index 6 is still there, so nothing is written past the
  // NUL.
  EXPECT_EQ(std::string("hello\0x", 7), std::string(buffer, 7));
}

// Holds much that a save would write differently, such as the byte-order mark, the blanks around
// api=seznam and the bare last, so an unwanted rewrite shows in the bytes.
const char JOB_FILE[] =
    "\xEF\xBB\xBF; job\r\n"
    "  api=seznam  \n"
    "\n"
    "type=\"base\"  ; first\n"
    "type=ophoto\n"
    "packed=0\n"
    "name = a b\n"
    "last";

// Refused changes do not mark the parser as modified: save() succeeds without writing, and the
// destructor attempts nothing.
TEST_F(ConfFile, NoChangeWritesNothing) {
  write(JOB_FILE);
  SaveResult result;
  {
    ConfParser conf(path(), 1);
    conf.reportFinalSave(&result);
    EXPECT_FALSE(conf.changeValue("missing", "1"));
    EXPECT_FALSE(conf.changeValue("packed", "\"1"));  // refused: would read back empty
    EXPECT_TRUE(conf.save());
  }
  EXPECT_FALSE(result.attempted);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(JOB_FILE, readFileBytes(path()));
  EXPECT_EQ((std::vector<std::string>{"map.conf"}), listDirectory(dir_.path()));
}

TEST_F(ConfFile, DestructorSavesAChangeToTheSameValue) {
  write(JOB_FILE);
  SaveResult result;
  {
    ConfParser conf(path(), 1);
    conf.reportFinalSave(&result);
    EXPECT_TRUE(conf.changeValue("packed", "0"));
  }
  EXPECT_TRUE(result.attempted);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(JOB_FILE, readFileBytes(backupPath()));
  // An accepted change rewrites the whole file, even when the value is equal. In "name = a b" the
  // blank before the equals sign belongs to the key and the one after it to the value, which is
  // therefore quoted. The comment keeps its CR as part of its text.
  EXPECT_EQ(
      "; job\r\n"
      "api=seznam\n"
      "\n"
      "type=base\n"
      "type=ophoto\n"
      "packed=0\n"
      "name =\" a b\"\n"
      "last=\n",
      readFileBytes(path()));
  EXPECT_EQ((std::vector<std::string>{"map.conf", "map.conf~"}), listDirectory(dir_.path()));
}

TEST_F(ConfFile, EachSaveMakesANewBackup) {
  write("packed=0\n");
  writeFileBytes(backupPath(), "left by an earlier run\n");
  ConfParser conf(path(), 1);
  EXPECT_TRUE(conf.changeValue("packed", "1"));
  EXPECT_TRUE(conf.save());
  EXPECT_EQ("packed=0\n", readFileBytes(backupPath()));
  EXPECT_EQ("packed=1\n", readFileBytes(path()));
  EXPECT_TRUE(conf.save());  // still modified: written again
  // The second save moved the result of the first one here, so packed=0 is no longer on disk.
  EXPECT_EQ("packed=1\n", readFileBytes(backupPath()));
  EXPECT_EQ("packed=1\n", readFileBytes(path()));
}

TEST_F(ConfFile, ChangeForms) {
  write("t=a\nt=b\nn=1\n;c\n\nq=x\n");
  {
    ConfParser conf(path(), 1);
    EXPECT_TRUE(conf.changeValue("t", "B", 1));
    EXPECT_FALSE(conf.changeValue("t", "C", 2));   // beyond the last occurrence
    EXPECT_FALSE(conf.changeValue("t", "C", -1));
    EXPECT_TRUE(conf.changeValue("n", -42, 0));
    EXPECT_FALSE(conf.changeValue("", "x"));       // comment and blank entries are no parameters
    EXPECT_FALSE(conf.changeValue("T", "x"));
    // Values that no form reads back the same are refused.
    const std::string REFUSED[] = {"\"x", std::string("a\0b", 3), "a\"b\nc", "a\"b ", "a\"\t",
                                   "a\"\r"};
    // The first would be read as an opening quote, the second cut at its NUL. The others hold a
    // quote, which rules out the quoted form, and a line feed or trailing blank, which the bare
    // form loses.
    for (const std::string& value : REFUSED) EXPECT_FALSE(conf.changeValue("q", value)) << value;
    EXPECT_TRUE(conf.changeValue("q", "say \"hi\" now"));
    std::string text;
    EXPECT_TRUE(conf.value("t", &text));
    EXPECT_EQ("a", text);
    EXPECT_EQ(6u, conf.parameters().size());
  }
  EXPECT_EQ("t=a\nt=B\nn=-42\n;c\n\nq=say \"hi\" now\n", readFileBytes(path()));
}

TEST_F(ConfFile, TwoArgumentChangeTakesTheFirstOccurrence) {
  write("t=a\nt=b\n");
  {
    ConfParser conf(path(), 1);
    // Without an index, only the first t changes. A bare value would end at the line feed, so the
    // record is quoted and spans two lines.
    EXPECT_TRUE(conf.changeValue("t", "x\ny"));
  }
  EXPECT_EQ("t=\"x\ny\"\nt=b\n", readFileBytes(path()));
}

TEST_F(ConfFile, EarlyStopKeepsTheUnreadRest) {
  // A key of 63 characters is one over CONF_KEY_LIMIT, so reading stops there. It becomes the
  // second and last entry, and the text from its first byte on is kept raw.
  const std::string tail = std::string(63, 'k') + "=1\n; never read\nb=2\n";
  write("packed=0\n\t" + tail);
  {
    ConfParser conf(path(), 1);
    EXPECT_EQ(2u, conf.parameters().size());
    EXPECT_TRUE(conf.changeValue("packed", "1"));
  }
  // The tab before the long key is lost, because the kept rest starts at the key itself.
  EXPECT_EQ("packed=1\n" + tail, readFileBytes(path()));
  EXPECT_EQ("packed=0\n\t" + tail, readFileBytes(backupPath()));
}

TEST_F(ConfFile, FailedWriteKeepsTheFile) {
  const std::string original = "packed=0\n";
  write(original);
  // A limit set with setrlimit binds the whole process, so the failing save runs in a child and
  // the test runner stays unlimited.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A file-size limit below the new contents makes the write fail.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit;
    // The old text has 9 bytes and would fit; the new record does not. With SIGXFSZ ignored, the
    // write returns an error instead of killing the child.
    limit.rlim_cur = limit.rlim_max = 12;
    setrlimit(RLIMIT_FSIZE, &limit);
    SaveResult result;
    {
      ConfParser conf(path(), 1);
      conf.reportFinalSave(&result);
      conf.changeValue("packed", "a value longer than the limit");
    }
    // Exit code 3 means no save was tried, 1 that it was reported as good, 2 another reason, 0 the
    // expected failure. _exit keeps the child from returning into its copy of the test runner.
    _exit(!result.attempted ? 3 : result.ok ? 1 : result.reason == "File too large" ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_EQ(original, readFileBytes(path()));
  EXPECT_EQ((std::vector<std::string>{"map.conf"}), listDirectory(dir_.path()));
}

TEST_F(ConfFile, DirectoryInPlaceOfTheNewFile) {
  write("packed=0\n");
  // New contents go to map.conf.new first. A directory of that name stops the save before the old
  // file is moved aside, so no backup appears.
  writeFileBytes(dir_ / "map.conf.new/x", "");
  ConfParser conf(path(), 1);
  EXPECT_TRUE(conf.changeValue("packed", "1"));
  EXPECT_FALSE(conf.save());
  EXPECT_EQ("Is a directory", conf.saveError());
  EXPECT_EQ("packed=0\n", readFileBytes(path()));
  EXPECT_FALSE(fileExists(backupPath()));
}

TEST_F(ConfFile, BackupNameTakenByADirectory) {
  // The file cannot be moved aside, so the new contents would go to the
  // backup name, where they cannot go either.
  write("packed=0\n");
  writeFileBytes(dir_ / "map.conf~/x", "");
  ConfParser conf(path(), 1);
  EXPECT_TRUE(conf.changeValue("packed", "1"));
  EXPECT_FALSE(conf.save());
  EXPECT_EQ("Is a directory", conf.saveError());
  // The parser has switched to the backup name although the save failed.
  EXPECT_EQ(backupPath(), conf.fileName());
  EXPECT_EQ("packed=0\n", readFileBytes(path()));
  EXPECT_EQ((std::vector<std::string>{"map.conf", "map.conf~"}), listDirectory(dir_.path()));
}

// The file edited by another program after it was read: a save would undo
// the edit, so nothing is written and the edit stays. A file only touched,
// or written again with the bytes it had, is saved as usual.
TEST_F(ConfFile, ChangedByAnotherProgramIsLeftAsItIs) {
  const struct {
    const char* label;
    std::function<void(const std::string& path)> change;
    bool saved;
  } CASES[] = {
      {"edited in place", [](const std::string& p) { writeFileBytes(p, "packed=0\nzoom=15\n"); },
       false},
      {"replaced by an editor",
       [](const std::string& p) {
         writeFileBytes(p + ".edit", "packed=0\n; next time\n");
         ASSERT_EQ(0, rename((p + ".edit").c_str(), p.c_str()));
       },
       false},
      {"touched", [](const std::string& p) { ASSERT_EQ(0, utimensat(AT_FDCWD, p.c_str(), nullptr, 0)); },
       true},
      {"written again alike", [](const std::string& p) { writeFileBytes(p, "packed=0\n"); }, true},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.label);
    // The saves of the previous case may have changed the file and left a backup, so both are
    // reset.
    write("packed=0\n");
    (void)unlink(backupPath().c_str());
    struct timespec past[2] = {{1000, 0}, {1000, 0}};  // so that any change moves the time
    ASSERT_EQ(0, utimensat(AT_FDCWD, path().c_str(), past, 0));
    ConfParser conf(path(), 1);
    EXPECT_TRUE(conf.changeValue("packed", "1"));
    c.change(path());
    const std::string edited = readFileBytes(path());
    // A newer time alone must not stop a save; what counts is whether the bytes differ from those
    // read.
    EXPECT_EQ(c.saved, conf.save());
    EXPECT_EQ(c.saved ? "packed=1\n" : edited, readFileBytes(path()));
    EXPECT_EQ(c.saved, fileExists(backupPath()));
    EXPECT_FALSE(fileExists(path() + ".new"));
    if (!c.saved) {
      EXPECT_EQ("it was changed while the run went on, and is left as it is", conf.saveError());
      EXPECT_FALSE(conf.save());  // the destructor's save too
    }
  }
}

TEST_F(ConfFile, FileGoneDuringTheRunIsSavedUnderTheBackupName) {
  write("packed=0\n");
  writeFileBytes(backupPath(), "old backup\n");
  ConfParser conf(path(), 1);
  EXPECT_TRUE(conf.changeValue("packed", "1"));
  // With no file to move aside, the new contents end up under the backup name, in place of the old
  // backup, and fileName() follows.
  ASSERT_EQ(0, unlink(path().c_str()));
  EXPECT_TRUE(conf.save());
  EXPECT_EQ(backupPath(), conf.fileName());
  EXPECT_EQ("packed=1\n", readFileBytes(backupPath()));
  EXPECT_FALSE(fileExists(path()));
  // Later saves keep going to the backup name, with its own backup.
  EXPECT_TRUE(conf.changeValue("packed", "2"));
  EXPECT_TRUE(conf.save());
  EXPECT_EQ("packed=2\n", readFileBytes(backupPath()));
  EXPECT_EQ("packed=1\n", readFileBytes(dir_ / "map.conf~~"));
}

}  // namespace
