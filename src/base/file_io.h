// The system's file access at its narrowest: whole writes and reads, a
// regular file opened without waiting on anything else, folders made and
// files replaced durably. Part of base/, the ground floor: paths, descriptors
// and bytes only; it knows nothing of tiles, jobs, packages or wget.
//
// Every reason is the system's own (strerror) unless said otherwise, and a
// null reason pointer is allowed where the caller has no use for it.
#ifndef BASE_FILE_IO_H_
#define BASE_FILE_IO_H_

#include <fcntl.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Writes all size bytes to fd at its position, going on after short writes
// and interruptions. False with the reason at the first failure.
bool writeAll(int fd, const char* data, size_t size, std::string* reason);
bool writeAll(int fd, const std::string& bytes, std::string* reason);

// Writes all size bytes to fd at `offset`, leaving its position as it is.
bool writeAllAt(int fd, const char* data, size_t size, int64_t offset, std::string* reason);
// The same, giving 0 or the error number (errno) of the first failure rather
// than a reason, for a caller that tells the failure later or elsewhere.
int writeAllAtError(int fd, const char* data, size_t size, int64_t offset);

// Reads `length` bytes at `offset` of fd into *out, fewer only where the file
// ends first; the caller tells a short read by out->size(). False with the
// reason when a read fails; *out then holds the bytes read before.
bool readRange(int fd, int64_t offset, int64_t length, std::string* out, std::string* reason);

// Reads from fd's position to the end of the file into *out. False with the
// reason when a read fails; *out is then left untouched.
bool readToEnd(int fd, std::string* out, std::string* reason);

// Whether a symbolic link at the name itself is opened (and its target read).
enum class Links { follow, refuse };

// Opens `path` read-only as a regular file and fills *st (which may be null)
// with what fstat gives. The open never waits (O_NONBLOCK: a FIFO standing at
// the name has no writer to wait for) and, with Links::refuse, fails at a
// symbolic link (O_NOFOLLOW). Returns the descriptor (close-on-exec), or -1
// with the reason: the system's, or "is a directory" or "not a regular file".
int openRegularFile(const std::string& path, Links links, struct stat* st, std::string* reason);

// Whether a regular file stands at `path`, filling *st (which may be null)
// when it does. A link to a regular file counts with Links::follow (stat),
// and does not with Links::refuse (lstat).
bool isRegularFile(const std::string& path, struct stat* st = nullptr, Links links = Links::follow);

// Creates directory `path` with `mode` (less the umask); an existing
// directory, or a link to one, counts as success. On failure returns false
// with the system's reason; a name that stands there and is no directory
// gives "Not a directory" and sets *nameTaken (when given) to true.
bool makeDirectory(const std::string& path, std::string* reason, mode_t mode = 0777,
                   bool* nameTaken = nullptr);

// Makes `name`, relative to the folder dirFd (AT_FDCWD: the working folder),
// a new file of `mode` holding exactly `bytes`, flushed to the disk (fsync)
// and closed. Whatever stood at the name before is removed first, so that no
// link is written through and no reader sees the old file half overwritten.
// On failure removes what was written and returns false with the reason.
bool writeNewFile(int dirFd, const std::string& name, const std::string& bytes, mode_t mode,
                  std::string* reason);

// Flushes to the disk (fsync) the folder that holds `name`, relative to
// dirFd, so that a rename or removal in it survives a power cut.
bool syncFolderOf(int dirFd, const std::string& name, std::string* reason);

// Completes the replacement of `name` by the file open as fd under the name
// `temporary` (both relative to dirFd, in one folder), in the order that
// survives a power cut at any point with either the old or the new file
// whole at the name: fsync of the file, close, rename, fsync of the folder.
// Closes fd in any case; removes `temporary` when the rename has not happened.
bool commitReplacement(int fd, int dirFd, const std::string& temporary, const std::string& name,
                       std::string* reason);

// The same but for the fsync of the folder, which the caller makes later
// with syncFolderOf, once for several replacements in one folder; until
// then a power cut may bring back the old file, whole.
bool commitReplacementUnsynced(int fd, int dirFd, const std::string& temporary,
                               const std::string& name, std::string* reason);

// Begins the replacement of `name`, relative to dirFd, by a file written
// piece by piece: opens name + ".tmp" as a new file of `mode` (whatever stood
// there removed first, no link followed). Returns the descriptor, for
// writeAll and then commitReplacement, or -1 with the reason.
int beginReplacement(int dirFd, const std::string& name, mode_t mode, std::string* reason);

// Replaces `name`, relative to dirFd, by a file of `mode` holding `bytes`:
// written under name + ".tmp", then committed as commitReplacement does. A
// reader sees the old file or the new one, never a part; on failure the old
// file stays and no temporary file is left.
bool writeFileAtomically(int dirFd, const std::string& name, const std::string& bytes, mode_t mode,
                         std::string* reason);
// The same relative to the working folder, with mode 0666 (less the umask).
bool writeFileAtomically(const std::string& path, const std::string& bytes, std::string* reason);

// The names a folder held when it was read, kept as hashes: mayHold(name)
// is false only for a name that was not there then, so that a walk over
// many names of a large folder looks at those alone that may stand there.
// A folder that cannot be read may hold any name.
class FolderNames {
 public:
  explicit FolderNames(const std::string& folder);
  bool mayHold(const std::string& name) const;

 private:
  bool read_ = false;
  std::vector<size_t> slots_;  // the names' hashes, open-addressed
};

#endif  // BASE_FILE_IO_H_
