// The breaker that stops a type's fetchers when the tile service keeps
// refusing: it counts the answers in a row, over all the type's shares, that
// refuse the client rather than the tile. Pure: takes answers, keeps counts.
#ifndef DOWNLOAD_REFUSAL_BREAKER_H_
#define DOWNLOAD_REFUSAL_BREAKER_H_

#include <string>
#include <vector>

// Whether an HTTP status refuses the client (403, 429, 503) rather than
// the tile (404, 410 and the rest).
bool isRefusal(int status);

// The reason phrase wget shows for a refusal: "Forbidden", "Too Many
// Requests", "Service Unavailable"; "" for other statuses.
std::string refusalReason(int status);

// What an answer logged without its status (0) stands for. wget logs a
// status it tries again through --retry-on-http-error with the URL alone,
// at every try, the last one too: when each status of retryOn is a
// refusal, such an answer is one, and the first of them names it; 0 (not
// known) otherwise.
int retriedRefusal(const std::vector<int>& retryOn);

class RefusalBreaker {
 public:
  // Trips at `limit` refusals in a row (at least 1).
  explicit RefusalBreaker(int limit) : limit_(limit) {}

  // One answer of the log: 200 for a tile stored, else the status of a
  // refusal. A refusal adds one, a tile stored or any other status starts
  // the count again; 0 (the answer is not known, a retry) leaves it.
  void take(int status);
  bool tripped() const { return tripped_; }
  // The status of the last refusal counted; 0 before the first.
  int lastRefusal() const { return lastRefusal_; }
  int limit() const { return limit_; }

 private:
  int limit_;
  int inRow_ = 0;
  int lastRefusal_ = 0;
  bool tripped_ = false;
};

#endif  // DOWNLOAD_REFUSAL_BREAKER_H_
