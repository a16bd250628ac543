/*
 * Checks the parsing and composing of configuration text on strings in memory, with no file
 * involved. The parse tests run tables of inputs and compare the entries, the early-stop flag and,
 * in two of the three, the unread rest. The compose tests check single records, whole layouts and
 * which values may be written. Round-trip tests parse, compose and parse again; they compare
 * entries rather than input bytes, because composing normalises quotes and blanks.
 */
#include "config/conf_text.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// ConfParameter has no equality operator, so entries are compared as pairs, which gtest can also
// print.
Entries entriesOf(const std::vector<ConfParameter>& parameters) {
  Entries entries;
  for (const ConfParameter& p : parameters) entries.emplace_back(p.name, p.value);
  return entries;
}

std::string repeat(char c, size_t n) { return std::string(n, c); }

// Bytes with NULs in them.
std::string bytes(const char* text, size_t size) { return std::string(text, size); }

// KEY62 and V254 sit exactly at CONF_KEY_LIMIT and CONF_VALUE_LIMIT, and KEY63 is one over. The
// lengths are written out, so a changed limit makes tests fail instead of moving along with it.
const std::string KEY62 = repeat('k', 62);
const std::string KEY63 = repeat('k', 63);
const std::string V254 = repeat('v', 254);

struct ParseCase {
  const char* label;
  std::string input;
  Entries entries;
  bool stoppedEarly;
  std::string rest;
};

// Several rows follow from how bytes are consumed. A key runs to the next equals sign, even across
// line feeds. A CR skips up to two bytes: in "\rab=1" it takes the a with it and leaves b=1, and
// in CR CR LF it takes both CRs, so the LF makes a second blank entry. An unclosed quote or a
// missing equals sign is no early stop when the file ends there.
TEST(ConfTextParse, SyntaxRules) {
  const ParseCase CASES[] = {
      {"empty file", "", {}, false, ""},
      {"blank lines only", "\n\n  \n\t\n", {{"", ""}, {"", ""}, {"", ""}, {"", ""}}, false, ""},
      {"blanks at the end without a line feed", "a=1\n  \t", {{"a", "1"}}, false, ""},
      {"byte-order mark skipped", "\xEF\xBB\xBFk=v\n", {{"k", "v"}}, false, ""},
      {"false mark read from the first byte", "\xEF\xBBk=v\n", {{"\xEF\xBBk", "v"}}, false, ""},
      {"false mark ending in a line feed", "\xEF\n=x\n", {{"\xEF\n", "x"}}, false, ""},
      {"second mark belongs to the key", "\xEF\xBB\xBF\xEF\xBB\xBFk=1\n",
       {{"\xEF\xBB\xBFk", "1"}}, false, ""},
      {"blanks before key and comment dropped", "  \tk=v\n \t;c\n", {{"k", "v"}, {"", ";c"}},
       false, ""},
      {"comment kinds", "; a\n# b\n", {{"", "; a"}, {"", "# b"}}, false, ""},
      {"blanks around the equals sign stay", "k = v\n", {{"k ", " v"}}, false, ""},
      {"comment signs inside key and value", "a;b=v ;c #d\n", {{"a;b", "v ;c #d"}}, false, ""},
      {"empty values", "a=\nb=\"\"\nc=\"\"tail\nd=", {{"a", ""}, {"b", ""}, {"c", ""}, {"d", ""}},
       false, ""},
      {"unquoted loses trailing blanks and CR, keeps leading", "k=  v \t\r\nz= \t\r\n",
       {{"k", "  v"}, {"z", ""}}, false, ""},
      {"quoted keeps all blanks", "k=\" v \t\r\"\n", {{"k", " v \t\r"}}, false, ""},
      {"text after the closing quote ignored", "k=\"v\" w ; x\n", {{"k", "v"}}, false, ""},
      {"quoted runs across lines", "k=\"a\nb\"x\ny=1\n", {{"k", "a\nb"}, {"y", "1"}}, false, ""},
      {"double quote later in a value is text", "k=a\"b \"c\n", {{"k", "a\"b \"c"}}, false, ""},
      {"line without equals joins the next", "abc\nk=1\n", {{"abc\nk", "1"}}, false, ""},
      {"line starting with equals skipped", "=junk\nk=1\n", {{"k", "1"}}, false, ""},
      {"last line without line feed", "a=1\nb=2", {{"a", "1"}, {"b", "2"}}, false, ""},
      {"text without equals at the end", "a=1\nrest\nmore\n", {{"a", "1"}, {"rest\nmore\n", ""}},
       false, ""},
      {"repeated keys kept in order", "t=a\nt=b\nt=c", {{"t", "a"}, {"t", "b"}, {"t", "c"}},
       false, ""},
      {"CR LF line ends", "; c\r\nk=v\r\n\r\nq=\"x\"\r\n",
       {{"", "; c\r"}, {"k", "v"}, {"", ""}, {"q", "x"}}, false, ""},
      {"lone CR skips two bytes", "\rab=1\n", {{"", ""}, {"b", "1"}}, false, ""},
      {"CR CR LF gives two blank entries", "\r\r\n", {{"", ""}, {"", ""}}, false, ""},
      {"quote at the end of the file", "k=\"", {{"k", ""}}, false, ""},
      {"unclosed quote at the end of the file", "k=\"ab\ncd", {{"k", "ab\ncd"}}, false, ""},
      {"equals sign in a value", "k=a=b\n", {{"k", "a=b"}}, false, ""},
  };
  for (const ParseCase& c : CASES) {
    ConfText text = parseConfText(c.input);
    EXPECT_EQ(c.entries, entriesOf(text.parameters)) << c.label;
    EXPECT_EQ(c.stoppedEarly, text.stoppedEarly) << c.label;
    EXPECT_EQ(c.rest, text.rest) << c.label;
  }
}

// After a comment or value the reader skips at most 32 bytes to find the line feed. With 31
// surplus bytes the line feed is the 32nd and goes too; with 32 it stays and makes a blank entry.
// After a quoted value the closing quote is the first of the 32, which leaves room for 30 bytes of
// tail. A line starting with an equals sign gets 256, both that sign and the line feed included.
TEST(ConfTextParse, LimitsAndSkips) {
  // The semicolon counts, so this is exactly CONF_COMMENT_LIMIT bytes.
  const std::string C254 = ";" + repeat('c', 253);
  const ParseCase CASES[] = {
      {"key of 62 characters", KEY62 + "=1\n", {{KEY62, "1"}}, false, ""},
      {"key of 63 characters stops reading", KEY63 + "=1\nb=2\n", {{KEY62, ""}}, true,
       KEY63 + "=1\nb=2\n"},
      {"stop keeps the entries before it", "a=1\n  " + KEY63 + "\n", {{"a", "1"}, {KEY62, ""}},
       true, KEY63 + "\n"},
      {"62 characters at the end of the file", "a=1\n" + KEY62, {{"a", "1"}, {KEY62, ""}}, false,
       ""},
      {"comment of 254", C254 + "\nk=1\n", {{"", C254}, {"k", "1"}}, false, ""},
      {"comment of 254+31: skip takes the line feed", C254 + repeat('x', 31) + "\n",
       {{"", C254}}, false, ""},
      {"comment of 254+32: line feed left", C254 + repeat('x', 32) + "\n", {{"", C254}, {"", ""}},
       false, ""},
      {"comment rest read as a line", C254 + repeat('x', 32) + "y=1\n",
       {{"", C254}, {"y", "1"}}, false, ""},
      {"value of 254+31", "k=" + V254 + repeat('w', 31) + "\n", {{"k", V254}}, false, ""},
      {"value of 254+32", "k=" + V254 + repeat('w', 32) + "\n", {{"k", V254}, {"", ""}}, false,
       ""},
      {"value of 254 with trailing blanks beyond", "k=" + repeat('v', 253) + "  \n",
       {{"k", repeat('v', 253)}}, false, ""},
      {"closing quote counts: 1+30", "k=\"v\"" + repeat('t', 30) + "\n", {{"k", "v"}}, false, ""},
      {"closing quote counts: 1+31", "k=\"v\"" + repeat('t', 31) + "\n", {{"k", "v"}, {"", ""}},
       false, ""},
      {"second quote of \"\" counts: 1+30", "k=\"\"" + repeat('t', 30) + "\n", {{"k", ""}}, false,
       ""},
      {"second quote of \"\" counts: 1+31", "k=\"\"" + repeat('t', 31) + "\n",
       {{"k", ""}, {"", ""}}, false, ""},
      {"equals line of 256", "=" + repeat('x', 254) + "\nk=1\n", {{"k", "1"}}, false, ""},
      {"equals line of 257", "=" + repeat('x', 255) + "\nk=1\n", {{"", ""}, {"k", "1"}}, false,
       ""},
      {"quoted value of 254", "k=\"" + V254 + "\"\n", {{"k", V254}}, false, ""},
      {"quoted value of 255 stops reading", "a=1\nk=\"" + V254 + "v\"\nb=2\n",
       {{"a", "1"}, {"k", V254}}, true, "k=\"" + V254 + "v\"\nb=2\n"},
      {"quoted value of 254 at the end of the file", "k=\"" + V254, {{"k", V254}}, false, ""},
  };
  for (const ParseCase& c : CASES) {
    ConfText text = parseConfText(c.input);
    EXPECT_EQ(c.entries, entriesOf(text.parameters)) << c.label;
    EXPECT_EQ(c.stoppedEarly, text.stoppedEarly) << c.label;
    EXPECT_EQ(c.rest, text.rest) << c.label;
  }
}

// A NUL cuts the text that is kept, not the bytes consumed: "a\0b=1" is read up to the equals sign
// and gives the key a. Sizes are passed because a plain literal would end at its first NUL.
TEST(ConfTextParse, NulBytesEndTheirText) {
  const ParseCase CASES[] = {
      {"in a value", bytes("k=a\0b\nz=1\n", 10), {{"k", "a"}, {"z", "1"}}, false, ""},
      {"in a quoted value", bytes("k=\"a\0b\"\n", 8), {{"k", "a"}}, false, ""},
      {"in a comment", bytes(";c\0d\n", 5), {{"", ";c"}}, false, ""},
      {"in a key", bytes("a\0b=1\n", 6), {{"a", "1"}}, false, ""},
      {"first on a line: line skipped", bytes("\0x=1\nk=2\n", 9), {{"k", "2"}}, false, ""},
  };
  for (const ParseCase& c : CASES) {
    ConfText text = parseConfText(c.input);
    EXPECT_EQ(c.entries, entriesOf(text.parameters)) << c.label;
    EXPECT_EQ(c.stoppedEarly, text.stoppedEarly) << c.label;
  }
}

// A space or tab asks for quotes, anything else for the bare form. The other form is taken only
// when the preferred one would not read back the same and the other would.
TEST(ConfTextCompose, RecordOfEachEntry) {
  const struct {
    const char* label;
    ConfParameter entry;
    std::string record;
  } CASES[] = {
      {"plain value", {"k", "v"}, "k=v\n"},
      {"empty value", {"k", ""}, "k=\n"},
      {"space quoted", {"k", "a b"}, "k=\"a b\"\n"},
      {"tab quoted", {"k", "\tb"}, "k=\"\tb\"\n"},
      {"comment", {"", "; c\r"}, "; c\r\n"},
      {"blank", {"", ""}, "\n"},
      {"key with line feeds", {"a\nb", "1"}, "a\nb=1\n"},
      // Quoted, these would read back cut at their quote: written bare.
      {"quote with blanks", {"k", "say \"hi\" now"}, "k=say \"hi\" now\n"},
      {"quote without blanks", {"k", "a\"b"}, "k=a\"b\n"},
      // Bare, these would lose a line or their end: written quoted.
      {"line feed", {"k", "a\nb"}, "k=\"a\nb\"\n"},
      {"trailing CR", {"k", "ab\r"}, "k=\"ab\r\"\n"},
      {"CR inside stays bare", {"k", "a\rb"}, "k=a\rb\n"},
  };
  for (const auto& c : CASES) EXPECT_EQ(c.record, confRecord(c.entry)) << c.label;
}

TEST(ConfTextCompose, LayoutComesBackInPlace) {
  const std::string input =
      "\xEF\xBB\xBF  ; head\r\n"
      "\n"
      "  \t \n"
      "api=seznam \t\n"
      "name = x\n"
      "type=\"base\"tail\n"
      "type=\"a\nb\"\n"
      "q=\"\"\n"
      "zoom=5\r\n"
      "quoted=\"x\"\r\n"
      "# end\n"
      "last";
  // Order and blank lines stay while spelling is normalised: quotes appear only around values with
  // a blank or line feed, and the only CR left is the one in the comment's text.
  const std::string expected =
      "; head\r\n"
      "\n"
      "\n"
      "api=seznam\n"
      "name =\" x\"\n"
      "type=base\n"
      "type=\"a\nb\"\n"
      "q=\n"
      "zoom=5\n"
      "quoted=x\n"
      "# end\n"
      "last=\n";
  EXPECT_EQ(expected, composeConfText(parseConfText(input)));
}

TEST(ConfTextCompose, EarlyStopKeepsTheUnreadRest) {
  const std::string tail = "=1\n\xEF junk \"\nb=2";
  ConfText text = parseConfText("a = 1\n  " + KEY63 + tail);
  ASSERT_TRUE(text.stoppedEarly);
  text.parameters[0].value = "2";
  text.parameters[1].value = "lost";  // the entry at which reading stopped is not written
  // The last entry's bytes come from the rest, so the value set above has no effect and the final
  // line feed stays missing. The two blanks before the long key are not part of the rest.
  EXPECT_EQ("a =2\n" + KEY63 + tail, composeConfText(text));

  // The 255th byte of the value is a v and not the closing quote, so reading stops and the rest
  // starts at k.
  const std::string quoted = "k=\"" + V254 + "v\n\"\n";
  text = parseConfText(";c\n" + quoted);
  ASSERT_TRUE(text.stoppedEarly);
  EXPECT_EQ(";c\n" + quoted, composeConfText(text));
}

// Parsing skips one mark at the very start, so this key would lose its first three bytes on the
// next read unless composing put a real mark before it. The second input starts with blanks, hence
// has no mark to skip, and still gains one.
TEST(ConfTextCompose, FirstKeyStartingWithMarkBytesKeepsThem) {
  const std::string input = "\xEF\xBB\xBF\xEF\xBB\xBFk=1\n";
  EXPECT_EQ(input, composeConfText(parseConfText(input)));
  EXPECT_EQ(input, composeConfText(parseConfText("  \xEF\xBB\xBFk=1\n")));
}

TEST(ConfTextCompose, EveryValueReadFromAFileReadsBack) {
  const std::string inputs[] = {
      "k=say \"hi\" now\nj=x\n",
      "k=\"a\nb\"\nj=x\n",
      "k=\"a \t\r\"\nj=\"\"\n",
      "k=\" lead\"\n;c\r\n\r\nk=a\"b\n",
      "ab\ncd=\"x\ny\"z\nlast\nline",
      "a=1\n" + KEY63 + "=2\nb=3\n",
      "k=\"" + V254 + "\"\nv=" + V254 + "\n;" + V254 + "\n",
      bytes("k=a\0 b\nj=\"\0\"\n", 14),
  };
  for (const std::string& input : inputs) {
    ConfText first = parseConfText(input);
    std::string composed = composeConfText(first);
    ConfText again = parseConfText(composed);
    EXPECT_EQ(entriesOf(first.parameters), entriesOf(again.parameters)) << input;
    EXPECT_EQ(first.stoppedEarly, again.stoppedEarly) << input;
    // Composing a second time must give the same bytes, so repeated saves do not drift even where
    // the first one altered the input.
    EXPECT_EQ(composed, composeConfText(again)) << input;
  }
}

// A line feed or trailing blank needs quotes and an inner quote forbids them, so together they
// leave no form, while each alone has one. A leading quote fails bare, where it is taken for an
// opening one, and fails quoted, where it closes the value at once.
TEST(ConfTextCompose, WritableValues) {
  const struct {
    std::string value;
    bool writable;
  } CASES[] = {
      {"", true},
      {"plain", true},
      {"a b\t", true},
      {"a\nb ", true},
      {"say \"hi\" now", true},
      {"a\"b", true},
      {std::string(254, 'v'), true},
      {std::string(255, 'v'), false},
      {"\"a", false},
      {bytes("a\0b", 3), false},
      {"a\"b\nc", false},
      {"a\"b ", false},
      {"a\"b\t", false},
      {"a\"b\r", false},
  };
  for (const auto& c : CASES) EXPECT_EQ(c.writable, writableValue(c.value)) << c.value;
}

// Every text of up to six bytes over the bytes that steer the reader.
TEST(ConfTextCompose, ShortTextsReadBackTheSame) {
  // A brace list adds no terminator, so sizeof gives 8, with the listed NUL as one of the letters.
  const char ALPHABET[] = {'a', '=', '"', ' ', '\n', '\r', ';', '\0'};
  const size_t LETTERS = sizeof ALPHABET;
  for (size_t length = 0; length <= 6; ++length) {
    size_t total = 1;
    for (size_t i = 0; i < length; ++i) total *= LETTERS;
    for (size_t code = 0; code < total; ++code) {
      std::string input;
      // Reads code as a number in base 8, lowest digit first: for length 2, code 10 has the digits
      // 2 and 1 and gives a double quote followed by an equals sign. Each code below total gives a
      // different text.
      for (size_t rest = code, i = 0; i < length; ++i, rest /= LETTERS) {
        input += ALPHABET[rest % LETTERS];
      }
      ConfText first = parseConfText(input);
      // Six bytes cannot reach the key or value limit, so reading never stops early here and
      // comparing the entries is enough.
      ConfText again = parseConfText(composeConfText(first));
      ASSERT_EQ(entriesOf(first.parameters), entriesOf(again.parameters))
          << ::testing::PrintToString(input);
    }
  }
}

}  // namespace
