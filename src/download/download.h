// The download phase: URL lists and the fetcher, per map type.
#ifndef DOWNLOAD_DOWNLOAD_H_
#define DOWNLOAD_DOWNLOAD_H_

struct JobSettings;
class ConfParser;

// How the download phase ended.
struct DownloadResult {
  // 0, or DOWNLOAD_FAILED when a type directory, list file or fetcher failed
  // or some tiles did not come (other than those answered 404 or 410).
  int code = 0;
  // The signal the run is to end by, as the fetcher was (an interrupt, or a
  // termination request passed on to it), or 0. The phase then stopped at
  // once: no closing line, map.conf unchanged; the caller raises it.
  int endingSignal = 0;
  // The run ends with the phase, before the pack phase: the download was
  // refused or stopped on purpose (code says why).
  bool stopped = false;
};

DownloadResult downloadTiles(const JobSettings& job, ConfParser* conf, bool all);

#endif  // DOWNLOAD_DOWNLOAD_H_
