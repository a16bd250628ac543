// key=value configuration files: reading, typed lookups, changes in place and
// a save that keeps comments, blank lines and order. Prints and throws nothing.
#ifndef CONFIG_CONF_PARSER_H_
#define CONFIG_CONF_PARSER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config/conf_text.h"  // ConfParameter, ConfText

// What tells one version of a file from another: where it is stored, its
// length and its modification time.
struct FileVersion {
  bool known = false;  // false: the file was not read
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t seconds = 0;
  int64_t nanoseconds = 0;

  bool operator==(const FileVersion& other) const {
    return known == other.known && device == other.device && inode == other.inode &&
           size == other.size && seconds == other.seconds && nanoseconds == other.nanoseconds;
  }
};

// What the destructor's save did, for a caller that must report it.
struct SaveResult {
  bool attempted = false;  // a save was needed
  bool ok = true;
  std::string reason;      // the system's reason when !ok
};

class ConfParser {
 public:
  ConfParser(const std::string& fileName, int option);
  ~ConfParser();
  ConfParser(const ConfParser&) = delete;
  ConfParser& operator=(const ConfParser&) = delete;

  // True when the file gave at least one entry of any kind.
  explicit operator bool() const;

  // Lookups: return false and leave *out untouched when the key is absent.
  // The empty name finds nothing: comment and blank entries are no parameters.
  bool value(const std::string& name, std::string* out) const;
  // Positional search from entry `from`; on a hit *next (when not null) is the
  // position after it.
  bool value(const std::string& name, std::string* out, size_t from, size_t* next) const;
  bool stringValue(const std::string& name, std::string* out) const;
  bool stringValue(const std::string& name, std::vector<std::string>* out) const;
  bool boolValue(const std::string& name, bool* out) const;
  bool boolValue(const std::string& name, std::vector<bool>* out) const;
  // Copies the whole first value and a NUL; false and nothing written when
  // it does not fit into bufferSize bytes.
  bool charValue(const std::string& name, char* buffer, size_t bufferSize) const;
  bool intValue(const std::string& name, int32_t* out) const;
  bool intValue(const std::string& name, std::vector<int32_t>* out) const;
  bool hexValue(const std::string& name, int32_t* out) const;
  bool hexValue(const std::string& name, std::vector<int32_t>* out) const;

  // Changes the index-th entry of that name (counted from 0). Refuses, changing
  // nothing, an empty name and a value that a save could not write so that it
  // reads back the same (see writableValue). After an early stop, a change to
  // the entry at which reading stopped is not saved: its bytes are kept as read.
  bool changeValue(const std::string& name, const std::string& value, int index);
  bool changeValue(const std::string& name, int number, int index);
  bool changeValue(const std::string& name, const std::string& value);

  // Writes the file when a value was changed: the new contents go to
  // fileName + ".new", then the file is moved to fileName + "~" and the new
  // one takes its name. When the file cannot be moved aside, the backup name
  // becomes fileName for this and later saves and the file stays as it was.
  // False, with the previous contents left in place, when the new contents
  // could not be written completely or put in place, or when the file was
  // changed by another program since it was read or last saved (its
  // changes are then kept and nothing is written).
  bool save();
  // The system's reason (strerror text) when the last save failed; empty after one that succeeded.
  const std::string& saveError() const;
  // The destructor's save records its outcome in *result.
  void reportFinalSave(SaveResult* result);

  const std::string& fileName() const;
  const std::vector<ConfParameter>& parameters() const;

 private:
  std::string fileName_;  // becomes the backup name when the file cannot be moved aside
  ConfText text_;         // the entries, and what an early stop left unread
  bool modified_ = false;
  [[maybe_unused]] int32_t option_;  // stored only
  std::string saveError_;
  SaveResult* finalSave_ = nullptr;
  FileVersion loaded_;       // the version read or last saved
  std::string loadedBytes_;  // and its bytes

  // Whether the file now differs from the version read or last saved.
  bool changedSinceRead() const;
};

#endif  // CONFIG_CONF_PARSER_H_
