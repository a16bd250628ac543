#include "config/conf_parser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/file_io.h"
#include "config/numbers.h"

namespace {

FileVersion versionOf(const struct stat& st) {
  return {true,
          static_cast<uint64_t>(st.st_dev),
          static_cast<uint64_t>(st.st_ino),
          static_cast<int64_t>(st.st_size),
          static_cast<int64_t>(st.st_mtim.tv_sec),
          static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

// The whole file as bytes, and what identifies this version of it; false
// when it cannot be opened or read, or is no regular file (a FIFO would make
// the run wait for a writer that never comes).
bool readWholeFile(const std::string& path, std::string* bytes, FileVersion* version) {
  struct stat st;
  int fd = openRegularFile(path, Links::follow, &st, nullptr);
  if (fd < 0) return false;
  std::string data;
  bool ok = readToEnd(fd, &data, nullptr) && fstat(fd, &st) == 0;
  close(fd);
  if (ok) {
    bytes->swap(data);
    *version = versionOf(st);
  }
  return ok;
}

bool isTrueWord(const std::string& value) {
  return value == "yes" || value == "1" || value == "on" || value == "true";
}

// Every value of `name` converted, in file order; the list changes only on a hit.
template <typename T, typename Convert>
bool collect(const ConfParser& conf, const std::string& name, std::vector<T>* out,
             Convert convert) {
  std::vector<T> found;
  std::string text;
  size_t at = 0;
  while (conf.value(name, &text, at, &at)) found.push_back(convert(text));
  if (found.empty()) return false;
  out->swap(found);
  return true;
}

// Gives `file` the second name `backup`, replacing an old file of that name.
bool linkAside(const std::string& file, const std::string& backup) {
  if (link(file.c_str(), backup.c_str()) == 0) return true;
  if (errno != EEXIST || unlink(backup.c_str()) != 0) return false;
  return link(file.c_str(), backup.c_str()) == 0;
}

}  // namespace

ConfParser::ConfParser(const std::string& fileName, int option)
    : fileName_(fileName), option_(option) {
  std::string bytes;
  if (readWholeFile(fileName_, &bytes, &loaded_)) {
    text_ = parseConfText(bytes);
    loadedBytes_.swap(bytes);
  }
}

ConfParser::~ConfParser() {
  bool attempted = modified_;
  bool ok = save();  // the outcome goes to the caller that asked for it, if any
  if (finalSave_ != nullptr) {
    finalSave_->attempted = attempted;
    finalSave_->ok = ok;
    finalSave_->reason = ok ? std::string() : saveError_;
  }
}

ConfParser::operator bool() const { return !text_.parameters.empty(); }

bool ConfParser::value(const std::string& name, std::string* out) const {
  return value(name, out, 0, nullptr);
}

bool ConfParser::value(const std::string& name, std::string* out, size_t from, size_t* next) const {
  // Comment and blank entries bear the empty name but are no parameters:
  // no lookup finds them.
  if (name.empty()) return false;
  const std::vector<ConfParameter>& entries = text_.parameters;
  for (size_t i = from; i < entries.size(); ++i) {
    if (entries[i].name != name) continue;
    *out = entries[i].value;
    if (next != nullptr) *next = i + 1;
    return true;
  }
  return false;
}

bool ConfParser::stringValue(const std::string& name, std::string* out) const {
  return value(name, out);
}

bool ConfParser::stringValue(const std::string& name, std::vector<std::string>* out) const {
  return collect(*this, name, out, [](const std::string& text) { return text; });
}

bool ConfParser::boolValue(const std::string& name, bool* out) const {
  std::string text;
  if (!value(name, &text)) return false;
  *out = isTrueWord(text);
  return true;
}

bool ConfParser::boolValue(const std::string& name, std::vector<bool>* out) const {
  return collect(*this, name, out, isTrueWord);
}

bool ConfParser::charValue(const std::string& name, char* buffer, size_t bufferSize) const {
  std::string text;
  if (!value(name, &text) || text.size() >= bufferSize) return false;
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return true;
}

bool ConfParser::intValue(const std::string& name, int32_t* out) const {
  std::string text;
  if (!value(name, &text)) return false;
  *out = decimalValue(text);
  return true;
}

bool ConfParser::intValue(const std::string& name, std::vector<int32_t>* out) const {
  return collect(*this, name, out, decimalValue);
}

bool ConfParser::hexValue(const std::string& name, int32_t* out) const {
  std::string text;
  if (!value(name, &text)) return false;
  *out = Hex(text);
  return true;
}

bool ConfParser::hexValue(const std::string& name, std::vector<int32_t>* out) const {
  return collect(*this, name, out, Hex);
}

bool ConfParser::changeValue(const std::string& name, const std::string& value, int index) {
  // Comment and blank entries are not parameters, and a value that would
  // read back as something else is not taken.
  if (name.empty() || index < 0 || !writableValue(value)) return false;
  int count = 0;
  for (ConfParameter& entry : text_.parameters) {
    if (entry.name != name) continue;
    if (count++ == index) {
      entry.value = value;
      modified_ = true;
      return true;
    }
  }
  return false;
}

bool ConfParser::changeValue(const std::string& name, int number, int index) {
  return changeValue(name, std::to_string(number), index);
}

bool ConfParser::changeValue(const std::string& name, const std::string& value) {
  return changeValue(name, value, 0);
}

bool ConfParser::save() {
  if (!modified_) return true;
  const std::string composed = composeConfText(text_);
  // The new contents are complete on disk before the current file is moved,
  // so the file or its backup always holds a whole version.
  std::string temporary = fileName_ + ".new";
  // A file left by an interrupted save is replaced.
  if (!writeNewFile(AT_FDCWD, temporary, composed, 0666, &saveError_)) return false;
  // Another program (an editor, most likely) may have changed the file since
  // it was read; writing these entries back would undo that change unseen.
  // Looked at only now, after the slow write, and once more once the backup
  // link stands, right before the new file takes the name.
  auto keepChangedFile = [&]() {
    if (!changedSinceRead()) return false;
    saveError_ = "it was changed while the run went on, and is left as it is";
    (void)unlink(temporary.c_str());
    return true;
  };
  if (keepChangedFile()) return false;
  std::string backup = fileName_ + "~";
  // The current file first gets the backup name as a second link, so that
  // its own name never goes missing: renaming the new file over it then
  // completes the move. Where no link can be made, the file is renamed.
  bool linked = linkAside(fileName_, backup);
  if (linked && keepChangedFile()) return false;
  bool movedAside = linked || std::rename(fileName_.c_str(), backup.c_str()) == 0;
  if (!movedAside) {
    (void)unlink(backup.c_str());  // an old backup in the way; the retry tells
    movedAside = std::rename(fileName_.c_str(), backup.c_str()) == 0;
  }
  std::string previous = fileName_;
  if (!movedAside) fileName_ = backup;  // the file stays as it was; this and later saves go here
  if (std::rename(temporary.c_str(), fileName_.c_str()) != 0) {
    saveError_ = std::strerror(errno);
    (void)unlink(temporary.c_str());
    // Put the previous version back under its name; failing that it stays the backup.
    if (movedAside && !linked) (void)std::rename(backup.c_str(), previous.c_str());
    return false;
  }
  struct stat written;
  loaded_ = stat(fileName_.c_str(), &written) == 0 ? versionOf(written) : FileVersion{};
  loadedBytes_ = composed;
  saveError_.clear();
  // The new name stands once its folder is on the disk too; until then a
  // power cut may bring back the previous version.
  return syncFolderOf(AT_FDCWD, fileName_, &saveError_);
}

bool ConfParser::changedSinceRead() const {
  struct stat now;
  if (!loaded_.known || stat(fileName_.c_str(), &now) != 0) return false;  // gone: nothing to keep
  if (versionOf(now) == loaded_) return false;
  // Touched, or written again with the same bytes, it holds nothing to lose.
  std::string bytes;
  FileVersion version;
  return !readWholeFile(fileName_, &bytes, &version) || bytes != loadedBytes_;
}

const std::string& ConfParser::saveError() const { return saveError_; }

void ConfParser::reportFinalSave(SaveResult* result) { finalSave_ = result; }

const std::string& ConfParser::fileName() const { return fileName_; }

const std::vector<ConfParameter>& ConfParser::parameters() const { return text_.parameters; }
