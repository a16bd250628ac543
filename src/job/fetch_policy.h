// How a job asks the tile service for its tiles: the user agent, the rate,
// the retries, the bounds of a download and the breaker for refusals, read
// from map.conf and checked. Only readFetchPolicy reads the file or prints.
#ifndef JOB_FETCH_POLICY_H_
#define JOB_FETCH_POLICY_H_

#include <cstdint>
#include <string>
#include <vector>

class ConfParser;

// Refusals in a row after which a type's fetchers are stopped, when
// stop_after_refusals is absent.
const int DEFAULT_STOP_AFTER_REFUSALS = 20;

// The policy of a job. A setting whose key is absent keeps the value shown,
// which adds nothing to the fetcher's command line.
struct FetchPolicy {
  bool haveUserAgent = false;
  std::string userAgent;
  // requests_per_second in millionths of a request per second; 0: absent.
  int64_t requestsPerSecondMicro = 0;
  int tries = 0;                  // 0: absent
  std::vector<int> retryOn;       // HTTP statuses retried; empty: absent
  int64_t maxTiles = -1;          // -1: absent
  std::string maxTilesText;       // as written
  int64_t maxBytes = 0;           // 0: absent
  std::string maxBytesText;       // as written
  int stopAfterRefusals = DEFAULT_STOP_AFTER_REFUSALS;
};

// Most tries of one tile, and most refusals in a row a breaker may wait for.
const int MAX_TRIES = 100;
const int MAX_STOP_AFTER_REFUSALS = 1000000;

// user_agent: any text without a control byte (below 0x20, or 0x7F), not
// empty (wget would then send no User-Agent at all).
bool usableUserAgent(const std::string& text);

// requests_per_second: 1 to 6 digits, optionally "." and 1 to 6 digits, more
// than 0; no sign, blank or exponent. Returns false, leaving *micro untouched,
// for any other text; else the rate in millionths.
bool parseRequestsPerSecond(const std::string& text, int64_t* micro);

// A whole number from low to high, digits only, no leading zero. Returns
// false, leaving *value untouched, for any other text.
bool parseWholeNumber(const std::string& text, int64_t low, int64_t high, int64_t* value);

// retry_on: HTTP statuses from 400 to 599, three digits each, separated by
// single commas ("429,503"). Returns false, leaving *statuses untouched, for
// any other text.
bool parseStatusList(const std::string& text, std::vector<int>* statuses);

// max_bytes: a whole number of bytes, or of kibibytes, mebibytes or
// gibibytes with a suffix k, m or g (either case), as wget reads a quota;
// more than 0 and at most 2^50 bytes. Returns false, leaving *bytes
// untouched, for any other text.
bool parseByteSize(const std::string& text, int64_t* bytes);

// The pause each of `fetchers` fetchers makes between its requests so that
// all of them together ask `micro` millionths of requests a second: fetchers
// / rate seconds, in decimal with at most six places ("1.333333", "0.5"),
// rounded to the nearest microsecond and at least one.
std::string waitSeconds(int64_t micro, int fetchers);

// Reads and checks the policy keys in the order of the struct. Returns 0, or
// prints the message of the first fault (no line end) and returns
// UNSAFE_JOB; *policy is filled only on 0.
int readFetchPolicy(const ConfParser& conf, FetchPolicy* policy);

#endif  // JOB_FETCH_POLICY_H_
