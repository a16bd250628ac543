/*
 * One test, isRefusal, decides both what the breaker counts and whether a retry list can stand for
 * a refusal.
 */
#include "download/refusal_breaker.h"

bool isRefusal(int status) { return status == 403 || status == 429 || status == 503; }

std::string refusalReason(int status) {
  switch (status) {
    case 403:
      return "Forbidden";
    case 429:
      return "Too Many Requests";
    case 503:
      return "Service Unavailable";
    default:
      return "";
  }
}

int retriedRefusal(const std::vector<int>& retryOn) {
  if (retryOn.empty()) return 0;
  for (int status : retryOn) {
    if (!isRefusal(status)) return 0;
  }
  return retryOn[0];
}

void RefusalBreaker::take(int status) {
  if (tripped_ || status == 0) return;
  if (!isRefusal(status)) {
    inRow_ = 0;
    return;
  }
  lastRefusal_ = status;
  // Tripping is final: later answers return at the top of take, so lastRefusal_ keeps the status
  // that tripped it.
  if (++inRow_ >= limit_) tripped_ = true;
}
