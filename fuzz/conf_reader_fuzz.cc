// The configuration reader over any bytes. Beyond "no crash, no sanitizer
// report" it checks:
//  - every entry obeys the reader's limits and forms (key, value and comment
//    lengths, no NUL, no equals sign in a key, values never starting with a
//    double quote, unquoted values without trailing blanks);
//  - every value read from a file is writable, and reading the text that a
//    save composes gives the same entries (and the same unread rest after an
//    early stop);
//  - a value changed to any of a few texts made from the file's own bytes is
//    either refused for the documented reason or written so that it reads back;
//  - ConfParser over the same bytes in a real file gives the same entries, and
//    its save leaves the new text as the file and the old bytes as the backup,
//    with no temporary file behind.
#include <dirent.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/conf_parser.h"
#include "config/conf_text.h"
#include "fuzz_util.h"

namespace {


bool sameEntries(const std::vector<ConfParameter>& a, const std::vector<ConfParameter>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].value != b[i].value) return false;
  }
  return true;
}

bool holds(const std::string& text, char c) { return text.find(c) != std::string::npos; }
bool trailingBlank(const std::string& text) {
  return !text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r');
}

// Values that neither record form can give back: a leading double quote, a
// NUL byte, or a double quote together with a line feed or a trailing blank.
bool unwritable(const std::string& value) {
  if (!value.empty() && value[0] == '"') return true;
  if (holds(value, '\0')) return true;
  return holds(value, '"') && (holds(value, '\n') || trailingBlank(value));
}

void checkEntryForms(const ConfText& text) {
  const std::vector<ConfParameter>& entries = text.parameters;
  for (size_t i = 0; i < entries.size(); ++i) {
    const ConfParameter& e = entries[i];
    require(!holds(e.name, '\0') && !holds(e.value, '\0'), "no NUL is stored");
    if (e.name.empty()) {
      if (e.value.empty()) continue;  // blank entry
      require(e.value[0] == ';' || e.value[0] == '#', "a comment starts with ; or #");
      require(e.value.size() <= CONF_COMMENT_LIMIT, "comment limit");
      require(!holds(e.value, '\n'), "a comment is one line");
      continue;
    }
    require(e.name.size() <= CONF_KEY_LIMIT, "key limit");
    require(!holds(e.name, '='), "a key holds no equals sign");
    require(!strchr(" \t\r\n;#", e.name[0]), "a key starts after the blanks of its line");
    require(e.value.size() <= CONF_VALUE_LIMIT, "value limit");
    require(e.value.empty() || e.value[0] != '"', "a value never starts with a double quote");
    require(writableValue(e.value), "every value read from a file is writable");
  }
}

// Reading the composed text gives the entries back.
void checkRoundTrip(const ConfText& text, const char* what) {
  ConfText again = parseConfText(composeConfText(text));
  require(sameEntries(text.parameters, again.parameters), what);
  require(again.stoppedEarly == text.stoppedEarly && again.rest == text.rest, what);
}

// A change to each candidate text, on the first entry that a save writes.
void checkChanges(const ConfText& text) {
  size_t saved = text.parameters.size() - (text.stoppedEarly ? 1 : 0);
  size_t target = saved;
  for (size_t i = 0; i < saved; ++i) {
    if (!text.parameters[i].name.empty()) {
      target = i;
      break;
    }
  }
  if (target == saved) return;
  std::vector<std::string> candidates;
  for (const ConfParameter& e : text.parameters) {
    for (const std::string& t : {e.name, e.value}) {
      candidates.push_back(t);
      candidates.push_back(t + " ");
      candidates.push_back(" " + t + "\t\r");
      candidates.push_back("\"" + t);
      candidates.push_back(t + "\n" + t);
    }
    if (candidates.size() >= 20) break;  // each candidate costs a compose and a parse
  }
  for (const std::string& value : candidates) {
    if (value.size() > CONF_VALUE_LIMIT) continue;  // longer values cannot be read whole
    bool writable = writableValue(value);
    require(writable == !unwritable(value), "writableValue refuses exactly the unwritable values");
    if (!writable) continue;
    ConfText changed = text;
    changed.parameters[target].value = value;
    checkRoundTrip(changed, "a changed value reads back after the save");
  }
}

std::string scratchDirectory() { return fuzzScratch("conf-reader-fuzz"); }

// The typed lookups of the first few names: no crash, and the text forms
// deliver the first value and all values in file order.
void checkLookups(const ConfParser& conf, const ConfText& text) {
  size_t looked = 0;
  for (const ConfParameter& e : text.parameters) {
    if (e.name.empty() || ++looked > 4) continue;
    std::vector<std::string> all;
    for (const ConfParameter& other : text.parameters)
      if (other.name == e.name) all.push_back(other.value);
    std::string first;
    require(conf.stringValue(e.name, &first) && first == all.front(), "stringValue");
    std::vector<std::string> values = {"left alone"};
    require(conf.stringValue(e.name, &values) && values == all, "stringValue list");
    bool flag;
    std::vector<bool> flags;
    int32_t number;
    std::vector<int32_t> numbers;
    require(conf.boolValue(e.name, &flag) && conf.boolValue(e.name, &flags), "boolValue");
    require(conf.intValue(e.name, &number) && conf.intValue(e.name, &numbers), "intValue");
    require(conf.hexValue(e.name, &number) && conf.hexValue(e.name, &numbers), "hexValue");
    require(flags.size() == all.size() && numbers.size() == all.size(), "list sizes");
    char buffer[16];
    memset(buffer, 'u', sizeof buffer);
    bool fits = first.size() + 1 <= sizeof buffer;
    require(conf.charValue(e.name, buffer, sizeof buffer) == fits, "charValue fits or refuses");
    if (fits) {
      require(memcmp(buffer, first.c_str(), first.size() + 1) == 0, "charValue copies with NUL");
    } else {
      for (char c : buffer) require(c == 'u', "a refused charValue writes nothing");
    }
  }
  std::string untouched = "untouched";
  require(!conf.stringValue("\n=no such key", &untouched) && untouched == "untouched",
          "a missing key leaves the out-parameter");
  require(!conf.stringValue("", &untouched) && untouched == "untouched",
          "the empty name finds no comment or blank entry");
}

// The parser over a real file: the same entries, and a save that keeps the old bytes.
void checkFile(const std::string& bytes, const ConfText& text) {
  std::string dir = scratchDirectory();
  std::string path = dir + "/map.conf";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  {
    ConfParser conf(path, 1);
    require(sameEntries(conf.parameters(), text.parameters), "ConfParser reads as parseConfText");
    require(static_cast<bool>(conf) == !text.parameters.empty(), "operator bool");
    checkLookups(conf, text);
    size_t saved = text.parameters.size() - (text.stoppedEarly ? 1 : 0);
    for (size_t i = 0; i < saved; ++i) {
      const ConfParameter& e = text.parameters[i];
      if (e.name.empty()) continue;
      // The index of this occurrence among the entries of its name.
      int index = 0;
      for (size_t j = 0; j < i; ++j) index += text.parameters[j].name == e.name;
      require(conf.changeValue(e.name, "changed value", index), "changeValue of a present entry");
      ConfText expected = text;
      expected.parameters[i].value = "changed value";
      require(conf.save(), "save in a writable directory");
      require(readAll(path) == composeConfText(expected), "the file holds the composed text");
      require(readAll(path + "~") == bytes, "the backup holds the previous bytes");
      require(namesIn(dir).size() == 2, "no temporary file is left");
      break;
    }
  }
  unlink((path + "~").c_str());
  unlink(path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  ConfText text = parseConfText(bytes);
  if (text.stoppedEarly) {
    require(!text.parameters.empty(), "an early stop keeps the entry at which it stopped");
    require(text.rest.size() <= bytes.size() &&
                bytes.compare(bytes.size() - text.rest.size(), text.rest.size(), text.rest) == 0,
            "the unread rest is the end of the file");
  }
  checkEntryForms(text);
  checkRoundTrip(text, "reading the saved text gives the same entries");
  checkChanges(text);
  checkFile(bytes, text);
  return 0;
}
