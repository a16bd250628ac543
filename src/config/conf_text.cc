#include "config/conf_text.h"

namespace {

const char BYTE_ORDER_MARK[] = "\xEF\xBB\xBF";

// A read position over the bytes of a file.
class Cursor {
 public:
  explicit Cursor(const std::string& bytes) : bytes_(bytes) {}

  bool atEnd() const { return pos_ >= bytes_.size(); }
  // The next byte, which must exist.
  char look() const { return bytes_[pos_]; }
  bool lookIs(char c) const { return !atEnd() && bytes_[pos_] == c; }
  void consume() { ++pos_; }
  size_t position() const { return pos_; }
  void moveTo(size_t pos) { pos_ = pos; }

  // Consumes the bytes up to, not including, the next `stop`, at most
  // `limit`; the text kept ends at the first NUL byte among them.
  std::string readUntil(char stop, size_t limit) {
    size_t start = pos_;
    while (pos_ < bytes_.size() && pos_ - start < limit && bytes_[pos_] != stop) ++pos_;
    std::string text = bytes_.substr(start, pos_ - start);
    size_t nul = text.find('\0');
    if (nul != std::string::npos) text.erase(nul);
    return text;
  }

  // Consumes bytes up to and including the next line feed, at most `limit`.
  void skipLine(size_t limit) {
    size_t start = pos_;
    while (pos_ < bytes_.size() && pos_ - start < limit) {
      if (bytes_[pos_++] == '\n') break;
    }
  }

 private:
  const std::string& bytes_;
  size_t pos_ = 0;
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isTrailing(char c) { return c == ' ' || c == '\t' || c == '\r'; }

bool holds(const std::string& text, char c) { return text.find(c) != std::string::npos; }

bool endsTrailing(const std::string& value) {
  return !value.empty() && isTrailing(value.back());
}

// Whether `name=value` followed by a line feed reads back `value`.
bool bareReadsBack(const std::string& value) {
  if (value.empty()) return true;
  return value.size() <= CONF_VALUE_LIMIT && value[0] != '"' && !holds(value, '\n') &&
         !holds(value, '\0') && !endsTrailing(value);
}

// Whether `name="value"` followed by a line feed reads back `value`.
bool quotedReadsBack(const std::string& value) {
  return value.size() <= CONF_VALUE_LIMIT && !holds(value, '"') && !holds(value, '\0');
}

// Quoted when the value holds a blank, unless only the bare form gives the
// value back; bare otherwise, unless only the quoted form gives it back.
bool writeQuoted(const std::string& value) {
  bool quoted = holds(value, ' ') || holds(value, '\t');
  bool backAsIs = quoted ? quotedReadsBack(value) : bareReadsBack(value);
  bool backOther = quoted ? bareReadsBack(value) : quotedReadsBack(value);
  return (!backAsIs && backOther) ? !quoted : quoted;
}

}  // namespace

ConfText parseConfText(const std::string& bytes) {
  ConfText text;
  std::vector<ConfParameter>& entries = text.parameters;
  Cursor in(bytes);
  // A byte-order mark is skipped; anything else starting with 0xEF is read
  // from the first byte.
  if (bytes.compare(0, 3, BYTE_ORDER_MARK) == 0) in.moveTo(3);

  // Ends the reading at the last entry, keeping what was not read.
  auto stop = [&](size_t keyStart) {
    if (!in.atEnd()) {
      text.stoppedEarly = true;
      text.rest = bytes.substr(keyStart);
    }
    return text;
  };

  while (!in.atEnd()) {
    char c = in.look();
    if (c == ';' || c == '#') {
      entries.push_back({"", in.readUntil('\n', CONF_COMMENT_LIMIT)});
      in.skipLine(32);
    } else if (c == '\r' || c == '\n') {
      entries.push_back({"", ""});
      in.skipLine(2);  // CR LF or LF
    } else if (isBlank(c)) {
      in.consume();
    } else {
      size_t keyStart = in.position();
      std::string key = in.readUntil('=', CONF_KEY_LIMIT);
      if (key.empty()) {
        // A line starting with an equals sign or a NUL byte is dropped.
        in.skipLine(256);
        continue;
      }
      if (!in.lookIs('=')) {
        entries.push_back({key, ""});
        return stop(keyStart);
      }
      in.consume();
      std::string value;
      if (in.lookIs('"')) {
        in.consume();
        if (!in.lookIs('"')) {
          value = in.readUntil('"', CONF_VALUE_LIMIT);
          if (!in.lookIs('"')) {
            entries.push_back({key, value});
            return stop(keyStart);
          }
        }
        in.skipLine(32);  // the closing quote and the rest of its line
      } else if (in.lookIs('\n')) {
        in.skipLine(2);
      } else {
        value = in.readUntil('\n', CONF_VALUE_LIMIT);
        while (endsTrailing(value)) value.pop_back();
        in.skipLine(32);
      }
      entries.push_back({key, value});
    }
  }
  return text;
}

std::string confRecord(const ConfParameter& parameter) {
  if (parameter.name.empty()) return parameter.value + "\n";
  if (writeQuoted(parameter.value)) return parameter.name + "=\"" + parameter.value + "\"\n";
  return parameter.name + "=" + parameter.value + "\n";
}

std::string composeConfText(const ConfText& text) {
  std::string out;
  size_t records = text.parameters.size();
  if (text.stoppedEarly && records > 0) --records;
  for (size_t i = 0; i < records; ++i) out += confRecord(text.parameters[i]);
  if (text.stoppedEarly) out += text.rest;
  // A first key that begins with the bytes of a byte-order mark keeps them
  // only behind a real one.
  if (out.compare(0, 3, BYTE_ORDER_MARK) == 0) out.insert(0, BYTE_ORDER_MARK);
  return out;
}

bool writableValue(const std::string& value) {
  if (value.size() > CONF_VALUE_LIMIT) return false;
  if (!value.empty() && value[0] == '"') return false;
  if (holds(value, '\0')) return false;
  return !(holds(value, '"') && (holds(value, '\n') || endsTrailing(value)));
}
