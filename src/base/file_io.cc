/*
 * Carries out file access over POSIX descriptors, looping over short transfers and retrying those
 * a signal interrupts. Errors travel as saved errno values, so that clean-up calls cannot
 * overwrite the first failure before it becomes a reason. Replacing a file goes through a
 * temporary name beside it: written, fsynced, closed and renamed, the rename being made only when
 * everything before it succeeded. FolderNames stands apart, reading a folder once into a hash
 * table that later lookups probe without system calls.
 */
#include "base/file_io.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

namespace {

// Sets *reason, when there is one, to the system's text for `error`; false.
bool fail(int error, std::string* reason) {
  if (reason != nullptr) *reason = std::strerror(error);
  return false;
}

// A new, empty file at name relative to dirFd, opened for writing: whatever
// stood there is removed first, and a link made there meanwhile is not
// followed. -1 with errno set when it cannot be made.
int createAnew(int dirFd, const std::string& name, mode_t mode) {
  (void)unlinkat(dirFd, name.c_str(), 0);  // fails when there is nothing to remove
  return openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
}

// The folder part of name ("." for none), as openat takes it.
std::string folderOf(const std::string& name) {
  // For example "a/b.map" gives "a", "/b.map" gives "/" and "b.map" gives ".".
  const size_t slash = name.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return name.substr(0, slash);
}

// Writes all size bytes at fd's position; 0, or the error of the first failure.
int writeAllError(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t put = write(fd, data + done, size - done);
    if (put < 0 && errno == EINTR) continue;
    // A write that returns 0 sets no errno and could repeat for ever, so it is reported as EIO.
    if (put <= 0) return put < 0 ? errno : EIO;
    done += static_cast<size_t>(put);
  }
  return 0;
}

}  // namespace

bool writeAll(int fd, const char* data, size_t size, std::string* reason) {
  const int error = writeAllError(fd, data, size);
  return error == 0 || fail(error, reason);
}

bool writeAll(int fd, const std::string& bytes, std::string* reason) {
  return writeAll(fd, bytes.data(), bytes.size(), reason);
}

bool writeAllAt(int fd, const char* data, size_t size, int64_t offset, std::string* reason) {
  const int error = writeAllAtError(fd, data, size, offset);
  return error == 0 || fail(error, reason);
}

int writeAllAtError(int fd, const char* data, size_t size, int64_t offset) {
  size_t done = 0;
  while (done < size) {
    ssize_t put = pwrite(fd, data + done, size - done, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return put < 0 ? errno : EIO;
    done += static_cast<size_t>(put);
    // pwrite leaves the descriptor's position alone, so the offset has to advance together with
    // done: 10 bytes wanted at 100 and 4 written leave 6 to write at 104.
    offset += put;
  }
  return 0;
}

bool readRange(int fd, int64_t offset, int64_t length, std::string* out, std::string* reason) {
  // A negative length counts as 0 and reads nothing.
  out->resize(length > 0 ? static_cast<size_t>(length) : 0);
  size_t done = 0;
  while (done < out->size()) {
    ssize_t got = pread(fd, &(*out)[done], out->size() - done,
                        static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      out->resize(done);
      return fail(error, reason);
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  out->resize(done);
  return true;
}

bool readToEnd(int fd, std::string* out, std::string* reason) {
  // Gathered apart and swapped in only at the end of the file, which leaves *out as it was when a
  // read fails.
  std::string data;
  char buffer[65536];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(errno, reason);
    if (got == 0) break;
    data.append(buffer, static_cast<size_t>(got));
  }
  out->swap(data);
  return true;
}

int openRegularFile(const std::string& path, Links links, struct stat* st, std::string* reason) {
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (links == Links::refuse ? O_NOFOLLOW : 0);
  int fd = open(path.c_str(), flags);
  if (fd < 0) {
    fail(errno, reason);
    return -1;
  }
  struct stat own;
  if (st == nullptr) st = &own;
  // Asks about the open descriptor, not the path, so the answer holds for the very file the caller
  // will read even if the name changes meanwhile.
  if (fstat(fd, st) != 0) {
    const int error = errno;
    close(fd);
    fail(error, reason);
    return -1;
  }
  if (!S_ISREG(st->st_mode)) {
    if (reason != nullptr) *reason = S_ISDIR(st->st_mode) ? "is a directory" : "not a regular file";
    close(fd);
    return -1;
  }
  return fd;
}

bool isRegularFile(const std::string& path, struct stat* st, Links links) {
  struct stat own;
  if (st == nullptr) st = &own;
  const int looked = links == Links::follow ? stat(path.c_str(), st) : lstat(path.c_str(), st);
  return looked == 0 && S_ISREG(st->st_mode);
}

bool makeDirectory(const std::string& path, std::string* reason, mode_t mode, bool* nameTaken) {
  if (mkdir(path.c_str(), mode) == 0) return true;
  int error = errno;
  // mkdir gives EEXIST for anything at the name. stat follows links, so a link to a directory
  // passes, while a file or a dangling link is reported as ENOTDIR.
  if (error == EEXIST) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    if (nameTaken != nullptr) *nameTaken = true;
    error = ENOTDIR;
  }
  return fail(error, reason);
}

bool writeNewFile(int dirFd, const std::string& name, const std::string& bytes, mode_t mode,
                  std::string* reason) {
  int fd = createAnew(dirFd, name, mode);
  if (fd < 0) return fail(errno, reason);
  int error = writeAllError(fd, bytes.data(), bytes.size());
  if (error == 0 && fsync(fd) != 0) error = errno;
  // close runs even after a failed write or fsync, so that the descriptor is not leaked, but its
  // error never replaces an earlier one.
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0) return true;
  (void)unlinkat(dirFd, name.c_str(), 0);
  return fail(error, reason);
}

bool syncFolderOf(int dirFd, const std::string& name, std::string* reason) {
  int fd = openat(dirFd, folderOf(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(errno, reason);
  int error = 0;
  // Some file systems cannot flush a folder and say so; there is nothing more to do.
  if (fsync(fd) != 0 && errno != EINVAL) error = errno;
  close(fd);
  return error == 0 || fail(error, reason);
}

bool commitReplacement(int fd, int dirFd, const std::string& temporary, const std::string& name,
                       std::string* reason) {
  return commitReplacementUnsynced(fd, dirFd, temporary, name, reason) &&
         syncFolderOf(dirFd, name, reason);
}

bool commitReplacementUnsynced(int fd, int dirFd, const std::string& temporary,
                               const std::string& name, std::string* reason) {
  int error = 0;
  if (fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  // Renaming before the fsync has succeeded could leave the name on an incomplete file after a
  // power cut.
  if (error == 0 && renameat(dirFd, temporary.c_str(), dirFd, name.c_str()) != 0) error = errno;
  if (error != 0) {
    (void)unlinkat(dirFd, temporary.c_str(), 0);
    return fail(error, reason);
  }
  return true;
}

int beginReplacement(int dirFd, const std::string& name, mode_t mode, std::string* reason) {
  int fd = createAnew(dirFd, name + ".tmp", mode);
  if (fd < 0) (void)fail(errno, reason);
  return fd;
}

bool writeFileAtomically(int dirFd, const std::string& name, const std::string& bytes, mode_t mode,
                         std::string* reason) {
  const std::string temporary = name + ".tmp";
  int fd = createAnew(dirFd, temporary, mode);
  if (fd < 0) return fail(errno, reason);
  // Only this branch closes fd and removes the temporary file itself; past it, commitReplacement
  // takes over both duties.
  if (int error = writeAllError(fd, bytes.data(), bytes.size())) {
    close(fd);
    (void)unlinkat(dirFd, temporary.c_str(), 0);
    return fail(error, reason);
  }
  return commitReplacement(fd, dirFd, temporary, name, reason);
}

bool writeFileAtomically(const std::string& path, const std::string& bytes, std::string* reason) {
  return writeFileAtomically(AT_FDCWD, path, bytes, 0666, reason);
}

FolderNames::FolderNames(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  std::vector<size_t> hashes;
  const std::hash<std::string> hash;
  // readdir returns null both at the end and on an error, and only errno tells them apart, so it
  // is cleared first.
  errno = 0;
  while (struct dirent* entry = readdir(dir)) hashes.push_back(hash(entry->d_name) | 1);
  read_ = errno == 0;
  closedir(dir);
  // An open-addressed table at most half full; 0 marks a free slot, and
  // every kept hash has its lowest bit set.
  size_t slots = 16;
  while (slots < 2 * hashes.size()) slots *= 2;
  // Twenty entries, "." and ".." among them, need at least 40 slots, so 16 doubles to 64. The
  // count stays a power of two, which lets a mask wrap the index.
  slots_.assign(slots, 0);
  for (size_t value : hashes) {
    size_t at = value & (slots - 1);
    while (slots_[at] != 0 && slots_[at] != value) at = (at + 1) & (slots - 1);
    slots_[at] = value;
  }
}

bool FolderNames::mayHold(const std::string& name) const {
  // This has to come first: after a failed opendir slots_ is empty and there is nothing to probe.
  if (!read_) return true;
  const size_t value = std::hash<std::string>()(name) | 1;
  const size_t mask = slots_.size() - 1;
  // The probe follows the path insertion took, and it ends because a table at most half full has
  // free slots. Two names with equal hashes are taken for each other, which can only turn a false
  // into a true.
  for (size_t at = value & mask;; at = (at + 1) & mask) {
    if (slots_[at] == value) return true;
    if (slots_[at] == 0) return false;
  }
}
