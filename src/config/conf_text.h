// The text of a configuration file as bytes: parsing it into entries and
// composing the text a save writes. Pure: no file is opened, nothing printed.
#ifndef CONFIG_CONF_TEXT_H_
#define CONFIG_CONF_TEXT_H_

#include <cstddef>
#include <string>
#include <vector>

// One entry of a file: a parameter (name not empty), a comment (empty name,
// the comment text as value) or a blank line (both empty).
struct ConfParameter {
  std::string name;   // empty for comment and blank entries
  std::string value;  // comment entries: the whole comment text
};

// Longest key, value and comment text that one read takes from a file.
constexpr size_t CONF_KEY_LIMIT = 62;
constexpr size_t CONF_VALUE_LIMIT = 254;
constexpr size_t CONF_COMMENT_LIMIT = 254;

// The entries of a file and, when reading stopped at a limit, what was not read.
struct ConfText {
  std::vector<ConfParameter> parameters;
  // True when reading stopped at the key or quoted-value limit with bytes left
  // unread; the last entry is then the one at which it stopped.
  bool stoppedEarly = false;
  // When stoppedEarly: the file from the first byte of the last entry's key to its end.
  std::string rest;
};

// Reads the bytes of a whole file (after any line-end translation) into its entries.
ConfText parseConfText(const std::string& bytes);

// The bytes a save writes: one record per entry in order, or, after an early
// stop, the records before the last entry followed by `rest` unchanged.
// Parsing them gives the same entries again, as long as every value changed
// since the parse was a writableValue.
std::string composeConfText(const ConfText& text);

// The record of one entry, line feed included; a value goes between double
// quotes when it holds a space or tab, unless only the bare form reads back
// the same, and bare otherwise, unless only the quoted form reads back the same.
std::string confRecord(const ConfParameter& parameter);

// False for a value that no record form reads back as itself: one longer than
// CONF_VALUE_LIMIT, one that begins with a double quote, holds a NUL byte, or
// holds a double quote together with a line feed or with a trailing space,
// tab or carriage return.
bool writableValue(const std::string& value);

#endif  // CONFIG_CONF_TEXT_H_
