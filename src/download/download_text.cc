/*
 * Builds the messages of the download phase as strings; nothing here prints, so the caller picks
 * the stream and the moment. The texts depend on the arguments alone, except for the signal's
 * name, which comes from the C library. Counts go in through std::to_string, without digit
 * grouping or a singular form, so a count of 1 still reads "1 map tiles". Type names and reasons
 * are inserted as passed, unchecked.
 */
#include "download/download_text.h"

#include <string.h>

std::string downloadStartText() { return "Downloading map tiles.\n\n"; }

std::string creatingListText(const std::string& type) {
  return "Creating file " + type + "/list.lst with list of map tiles for download.\n";
}

std::string zoomCountText(int64_t count, int32_t zoom) {
  return "    " + std::to_string(count) + " tiles for download in zoom " + std::to_string(zoom) +
         ".\n";
}

std::string fetchNoticeText(int64_t typeTotal, const std::string& type) {
  // "utlity" is the program's own spelling.
  return "Downloading " + std::to_string(typeTotal) + " map tiles of type " + type +
         ". This operation could last\n"
         "up to several hours depending on count of files and speed of internet\n"
         "connection. If you exit the utility, you can continue the downloading\n"
         "by running this utlity again.\n"
         "Download log is stored in file log.txt in directory with map tiles.\n"
         "\n";
}

std::string downloadCompleteText(bool all) {
  // With false not even the line itself is ended, so whatever is printed next continues on it.
  return all ? "Download complete.\n\n" : "Download complete.";
}

std::string removedLinksText(int64_t count, const std::string& type) {
  return "Removed " + std::to_string(count) + " symbolic links at names of tiles in " + type +
         ".\n";
}

std::string removedSpecialFilesText(int64_t count, const std::string& type) {
  return "Removed " + std::to_string(count) + " FIFOs, sockets or devices at names of tiles in " +
         type + ".\n";
}

std::string directoryFailureText(const std::string& type, const std::string& reason) {
  return "Could not create directory " + type + ": " + reason + "\n";
}

std::string listFailureText(const std::string& type, const std::string& reason) {
  // Only fills in the usual list name; the wording for both overloads lives in the three-string
  // one.
  return listFailureText(type, "list.lst", reason);
}

std::string listFailureText(const std::string& type, const std::string& listName,
                            const std::string& reason) {
  return "Could not write file " + type + "/" + listName + ": " + reason + "\n";
}

std::string fetcherFailureText(const std::string& type, const std::string& reason) {
  return "Could not start wget for type " + type + ": " + reason + "\n";
}

std::string notFetchedText(int64_t missing, int64_t total, const std::string& type,
                           int64_t rejected, const std::string& fetcherMessage) {
  // rejected counts a part of missing, not tiles on top of it: 3, 8, "t", 1 gives "3 of 8" and
  // then "1 of them". The full stop waits until that clause is settled.
  std::string text = "Could not fetch " + std::to_string(missing) + " of " + std::to_string(total) +
                     " map tiles of type " + type + " (see " + type + "/log.txt)";
  if (rejected > 0)
    text += "; " + std::to_string(rejected) + " of them were not images (see " + type +
            "/rejected.lst)";
  text += ".";
  // No full stop is added after the fetcher's message; "Read error." brings its own.
  if (!fetcherMessage.empty()) text += " wget: " + fetcherMessage;
  return text + "\n";
}

std::string fetcherSignalText(const std::string& type, int signal) {
  // strsignal may return null on some systems, and a null pointer must not reach the string
  // concatenation below.
  const char* name = strsignal(signal);
  return "wget for type " + type + " was ended by signal " + std::to_string(signal) + " (" +
         (name ? name : "unknown") + ")\n";
}

std::string tooManyTilesText(int64_t tiles, const std::string& limit) {
  return "This download would fetch " + std::to_string(tiles) + " map tiles, more than max_tiles=" +
         limit + ".";
}

std::string refusalsText(int count, const std::string& type, int status,
                         const std::string& reason) {
  // The parentheses around the conditional are needed, as + binds tighter than ?:. Status 503 with
  // an empty reason gives "(ERROR 503)", without a dangling colon.
  return "The tile service refused " + std::to_string(count) + " map tiles of type " + type +
         " in a row (ERROR " + std::to_string(status) + (reason.empty() ? "" : ": " + reason) +
         "); stopped. Wait, then run again with fewer fetchers or a lower requests_per_second.\n";
}

std::string budgetReachedText(const std::string& limit, int64_t bytes) {
  return "The download reached max_bytes=" + limit + " with " + std::to_string(bytes) +
         " bytes fetched; stopped. The next run goes on from there.\n";
}
