/*
 * Deals out URLs by remainder and derives each share's server number and file names from its
 * number.
 */
#include "download/fetch_shares.h"

int shareOfUrl(int64_t index, int shares) { return static_cast<int>(index % shares); }

// Share 5 gives 5 % 4 = 1: server 1 for google, 2 for seznam.
int shareServerNumber(TileApi api, int share) {
  int number = share % 4;
  return api == TileApi::seznam ? number + 1 : number;
}

std::string shareListName(int share) { return "list-" + std::to_string(share + 1) + ".lst"; }

std::string shareLogName(int share) { return "log-" + std::to_string(share + 1) + ".txt"; }
