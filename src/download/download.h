// The download phase: URL lists and the fetcher, per map type.
#ifndef DOWNLOAD_DOWNLOAD_H_
#define DOWNLOAD_DOWNLOAD_H_

struct JobSettings;
class ConfParser;

// Returns 0, or DOWNLOAD_FAILED when a type directory, list file or fetcher failed.
int downloadTiles(const JobSettings& job, ConfParser* conf, bool all);

#endif  // DOWNLOAD_DOWNLOAD_H_
