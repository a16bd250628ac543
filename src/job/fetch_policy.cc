/*
 * Turns the text of the policy keys into numbers, lists and checked text, and refuses the job at
 * the first value that does not parse. readFetchPolicy collects the results in a local FetchPolicy
 * and copies it out after the last check, so a refusal part-way leaves no half-filled policy
 * behind. The parsers print nothing; refuse builds the message and supplies the exit code.
 * waitSeconds works in the other direction, from a parsed rate to decimal text. Rates and sizes
 * stay in int64_t, without floating point, so the caps on length and range are what rule out
 * overflow.
 */
#include "job/fetch_policy.h"

#include <cstdint>

#include "config/conf_parser.h"
#include "console/progress_line.h"
#include "job/exit_codes.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The parameter is unsigned so that bytes from 0x80 up, as in UTF-8 text, compare as 128 or more
// and not as negative values below 0x20.
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// The value as it can stand in a message: a control byte is shown as \xNN,
// so that it neither moves the cursor nor ends the line.
std::string shownValue(const std::string& text) {
  static const char HEX[] = "0123456789abcdef";
  std::string shown;
  for (unsigned char c : text) {
    if (isControl(c)) {
      shown += "\\x";
      // c is unsigned, so both indexes lie from 0 to 15; a tab (9) becomes \x09.
      shown += HEX[c >> 4];
      shown += HEX[c & 15];
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

int refuse(const std::string& key, const std::string& must, const std::string& value) {
  writeOutput("Setting " + key + " must be " + must + ": " + shownValue(value));
  return UNSAFE_JOB;
}

}  // namespace

bool usableUserAgent(const std::string& text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (isControl(c)) return false;
  }
  return true;
}

// Reads the number as one integer, the whole part followed by exactly six decimal places: "2.25"
// gives 2, then 2, 5, 0, 0, 0, 0, hence 2250000. Twelve digits at most keep it far inside int64_t.
bool parseRequestsPerSecond(const std::string& text, int64_t* micro) {
  size_t point = text.find('.');
  std::string whole = text.substr(0, point);
  std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
  if (whole.empty() || whole.size() > 6) return false;
  // Without a point an empty fraction is normal ("5"); with one it is refused ("5."), as is a
  // seventh place, which is not rounded away.
  if (point != std::string::npos && (fraction.empty() || fraction.size() > 6)) return false;
  int64_t value = 0;
  for (char c : whole) {
    if (!isDigit(c)) return false;
    value = value * 10 + (c - '0');
  }
  for (size_t place = 0; place < 6; ++place) {
    char c = place < fraction.size() ? fraction[place] : '0';
    // Also refuses a second point: in "1.2.3" the fraction is "2.3".
    if (!isDigit(c)) return false;
    value = value * 10 + (c - '0');
  }
  // Zero must not get through: it means an absent key in FetchPolicy, and waitSeconds divides by
  // the rate.
  if (value <= 0) return false;
  *micro = value;
  return true;
}

bool parseWholeNumber(const std::string& text, int64_t low, int64_t high, int64_t* value) {
  // The cap of 18 digits applies even when high is INT64_MAX, so 10^18 is refused although it
  // would fit. A lone "0" passes here and is left to the range check.
  if (text.empty() || text.size() > 18 || (text[0] == '0' && text.size() > 1)) return false;
  int64_t number = 0;
  for (char c : text) {
    if (!isDigit(c)) return false;
    number = number * 10 + (c - '0');  // at most 18 digits: no overflow
  }
  if (number < low || number > high) return false;
  *value = number;
  return true;
}

bool parseStatusList(const std::string& text, std::vector<int>* statuses) {
  std::vector<int> read;
  size_t at = 0;
  while (true) {
    size_t comma = text.find(',', at);
    // After a trailing comma, at equals the text's length; substr then gives an empty item, which
    // the size check refuses. Empty text ends the same way.
    std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    int64_t status = 0;
    if (item.size() != 3 || !parseWholeNumber(item, 400, 599, &status)) return false;
    read.push_back(static_cast<int>(status));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  *statuses = read;
  return true;
}

bool parseByteSize(const std::string& text, int64_t* bytes) {
  if (text.empty()) return false;
  int shift = 0;
  std::string digits = text;
  switch (text.back()) {
    case 'k':
    case 'K':
      shift = 10;
      break;
    case 'm':
    case 'M':
      shift = 20;
      break;
    case 'g':
    case 'G':
      shift = 30;
      break;
    default:
      break;
  }
  // Without a known suffix the last character stays, so the "t" of "10t" fails as a non-digit; "k"
  // alone leaves nothing and fails as empty.
  if (shift != 0) digits.pop_back();
  const int64_t LIMIT = int64_t{1} << 50;
  int64_t number = 0;
  // The limit is scaled down before the number is scaled up, so the shift below cannot overflow:
  // with "g" at most 2^20 units are accepted, exactly 2^50 bytes.
  if (!parseWholeNumber(digits, 1, LIMIT >> shift, &number)) return false;
  *bytes = number << shift;
  return true;
}

// micro must be above zero. Four fetchers at 3000000 give 4 * 10^12 / 3000000, rounded to 1333333
// microseconds, hence "1.333333".
std::string waitSeconds(int64_t micro, int fetchers) {
  // fetchers / (micro / 10^6) seconds is fetchers * 10^12 / micro microseconds.
  const int64_t numerator = int64_t{fetchers} * 1000000000000LL;
  // Adding half the divisor first makes the integer division round to nearest.
  int64_t pause = (numerator + micro / 2) / micro;
  if (pause < 1) pause = 1;
  std::string fraction = std::to_string(pause % 1000000);
  // Restores the leading zeros that to_string drops: 8 microseconds must read "0.000008", not
  // "0.8".
  fraction.insert(0, 6 - fraction.size(), '0');
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  std::string text = std::to_string(pause / 1000000);
  return fraction.empty() ? text : text + "." + fraction;
}

int readFetchPolicy(const ConfParser& conf, FetchPolicy* policy) {
  FetchPolicy read;
  std::string text;
  if (conf.stringValue("user_agent", &text)) {
    if (!usableUserAgent(text)) {
      return refuse("user_agent", "text, not empty, without control characters", text);
    }
    read.haveUserAgent = true;
    read.userAgent = text;
  }
  if (conf.stringValue("requests_per_second", &text) &&
      !parseRequestsPerSecond(text, &read.requestsPerSecondMicro)) {
    return refuse("requests_per_second", "a positive decimal number", text);
  }
  int64_t number = 0;
  if (conf.stringValue("tries", &text)) {
    if (!parseWholeNumber(text, 1, MAX_TRIES, &number)) {
      return refuse("tries", "a whole number from 1 to " + std::to_string(MAX_TRIES), text);
    }
    // The cast cannot lose digits, since the value was just held to MAX_TRIES.
    read.tries = static_cast<int>(number);
  }
  if (conf.stringValue("retry_on", &text) && !parseStatusList(text, &read.retryOn)) {
    return refuse("retry_on", "HTTP status codes from 400 to 599 separated by commas", text);
  }
  if (conf.stringValue("max_tiles", &text)) {
    // 0 is a valid limit here, distinct from the -1 that marks an absent key.
    if (!parseWholeNumber(text, 0, INT64_MAX, &read.maxTiles)) {
      return refuse("max_tiles", "a whole number", text);
    }
    read.maxTilesText = text;
  }
  if (conf.stringValue("max_bytes", &text)) {
    if (!parseByteSize(text, &read.maxBytes)) {
      return refuse("max_bytes", "a positive number of bytes, with k, m or g for units of 1024",
                    text);
    }
    read.maxBytesText = text;
  }
  if (conf.stringValue("stop_after_refusals", &text)) {
    if (!parseWholeNumber(text, 1, MAX_STOP_AFTER_REFUSALS, &number)) {
      return refuse("stop_after_refusals",
                    "a whole number from 1 to " + std::to_string(MAX_STOP_AFTER_REFUSALS), text);
    }
    read.stopAfterRefusals = static_cast<int>(number);
  }
  *policy = read;
  return 0;
}
