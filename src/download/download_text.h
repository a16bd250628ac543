// The texts the download phase prints. Pure: each returns the whole text with
// its line ends.
#ifndef DOWNLOAD_DOWNLOAD_TEXT_H_
#define DOWNLOAD_DOWNLOAD_TEXT_H_

#include <cstdint>
#include <string>

// "Downloading map tiles." and an empty line.
std::string downloadStartText();
// "Creating file TYPE/list.lst with list of map tiles for download." and a line end.
std::string creatingListText(const std::string& type);
// Four blanks, the count, " tiles for download in zoom ", the zoom, "." and a line end.
std::string zoomCountText(int64_t count, int32_t zoom);
// The six lines told before the fetcher runs for a type, the last one empty.
// "Removed N symbolic links at names of tiles in TYPE." and a line end.
std::string removedLinksText(int64_t count, const std::string& type);

// "Removed N FIFOs, sockets or devices at names of tiles in TYPE." and a line end.
std::string removedSpecialFilesText(int64_t count, const std::string& type);

std::string fetchNoticeText(int64_t typeTotal, const std::string& type);
// "Download complete.", followed by an empty line only before the pack phase of -a.
std::string downloadCompleteText(bool all);

// Failure lines, each with a line end; reason is the system's reason.
std::string directoryFailureText(const std::string& type, const std::string& reason);
std::string listFailureText(const std::string& type, const std::string& reason);
// The same for a list of another name in the type directory (list-K.lst).
std::string listFailureText(const std::string& type, const std::string& listName,
                            const std::string& reason);
std::string fetcherFailureText(const std::string& type, const std::string& reason);
// "Could not fetch F of N map tiles of type T (see T/log.txt)." and a line
// end; with R > 0 tiles set aside as no image, "...(see T/log.txt); R of them
// were not images (see T/rejected.lst)." A fetcher's own message, when
// given, follows on the same line after " wget: ".
std::string notFetchedText(int64_t missing, int64_t total, const std::string& type,
                           int64_t rejected, const std::string& fetcherMessage);
// "This download would fetch N map tiles, more than max_tiles=M.", no line
// end (it ends the run as a refused setting does); limit is M as written.
std::string tooManyTilesText(int64_t tiles, const std::string& limit);
// "The tile service refused K map tiles of type T in a row (ERROR 429: Too
// Many Requests); stopped. Wait, then run again with fewer fetchers or a
// lower requests_per_second." and a line end; without a reason phrase the
// parenthesis holds "ERROR 429" alone.
std::string refusalsText(int count, const std::string& type, int status,
                         const std::string& reason);
// "The download reached max_bytes=SIZE with B bytes fetched; stopped. The
// next run goes on from there." and a line end; limit as written in map.conf.
std::string budgetReachedText(const std::string& limit, int64_t bytes);
// The fetcher ended by a signal before it had tried every URL.
std::string fetcherSignalText(const std::string& type, int signal);

#endif  // DOWNLOAD_DOWNLOAD_TEXT_H_
