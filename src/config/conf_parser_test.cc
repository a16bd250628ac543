#include "config/conf_parser.h"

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

  ScratchDir dir_;
};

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

TEST_F(ConfFile, BlankLinesOnlyLoadButFindNothing) {
  write("\n  \n\n");
  ConfParser conf(path(), 1);
  EXPECT_TRUE(conf);
  EXPECT_EQ(3u, conf.parameters().size());
  std::string text;
  EXPECT_FALSE(conf.value("x", &text));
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
  std::vector<std::string> texts = {"old"};
  EXPECT_TRUE(conf.stringValue("name", &texts));
  EXPECT_EQ((std::vector<std::string>{"first", "second", "third"}), texts);
  std::vector<bool> flags = {true, true, true, true, true};
  EXPECT_TRUE(conf.boolValue("flag", &flags));
  EXPECT_EQ((std::vector<bool>{true, false, false, true}), flags);
  std::vector<int32_t> numbers = {5};
  EXPECT_TRUE(conf.intValue("n", &numbers));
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

TEST_F(ConfFile, BoolWords) {
  write("a=yes\nb=1\nc=on\nd=true\ne=Yes\nf=0\ng=TRUE\nh= on\ni=\nj=no\n");
  ConfParser conf(path(), 1);
  const struct {
    const char* key;
    bool expected;
  } CASES[] = {{"a", true},  {"b", true},  {"c", true},  {"d", true},  {"e", false},
               {"f", false}, {"g", false}, {"h", false}, {"i", false}, {"j", false}};
  for (const auto& c : CASES) {
    bool flag = !c.expected;
    EXPECT_TRUE(conf.boolValue(c.key, &flag)) << c.key;
    EXPECT_EQ(c.expected, flag) << c.key;
  }
}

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
  EXPECT_EQ(std::string("hello\0x", 7), std::string(buffer, 7));
}

}  // namespace
