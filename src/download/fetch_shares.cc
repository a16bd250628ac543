/*
 * Splits a type's URLs among fetchers by plain arithmetic on share numbers and dealing positions,
 * a single fetcher keeping the unnumbered file names and no fixed server.
 */
#include "download/fetch_shares.h"

FetcherFiles fetcherFilesOf(int share, int fetchers) {
  if (fetchers <= 1) return FetcherFiles{"list.lst", "log.txt"};
  const std::string k = std::to_string(share + 1);
  return FetcherFiles{"list-" + k + ".lst", "log-" + k + ".txt"};
}

std::vector<FetchShare> fetchShares(TileApi api, int fetchers) {
  if (fetchers <= 1) return {FetchShare{fetcherFilesOf(0, 1), SERVER_PER_URL}};
  std::vector<FetchShare> shares;
  for (int share = 0; share < fetchers; ++share) {
    const int number = share % 4;
    shares.push_back(
        FetchShare{fetcherFilesOf(share, fetchers), api == TileApi::seznam ? number + 1 : number});
  }
  return shares;
}

std::vector<FetcherFiles> filesOf(const std::vector<FetchShare>& shares) {
  std::vector<FetcherFiles> files;
  for (const FetchShare& share : shares) files.push_back(share.files);
  return files;
}

int shareOfUrl(int64_t index, int shares) { return static_cast<int>(index % shares); }

std::vector<int64_t> dealingStarts(const std::vector<int32_t>& zooms,
                                   const std::vector<int64_t>& zoomCounts) {
  std::vector<int64_t> starts(zooms.size(), 0);
  int64_t dealt = 0;
  for (size_t index = 0; index < zooms.size(); ++index) {
    starts[index] = dealt;
    // The first listing comes earlier in the loop, so its start is already final and can be
    // copied.
    for (size_t earlier = 0; earlier < index; ++earlier) {
      if (zooms[earlier] == zooms[index]) {
        starts[index] = starts[earlier];
        break;
      }
    }
    // A repeated zoom still advances the count: zooms 14, 14, 15 with counts 4, 4, 16 start at 0,
    // 0 and 8.
    if (index < zoomCounts.size()) dealt += zoomCounts[index];
  }
  return starts;
}
