#include "base/write_behind.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <system_error>
#include <utility>

#include "base/file_io.h"

WriteBehind::~WriteBehind() {
  if (!started_) return;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !pending_; });
    ending_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

bool WriteBehind::write(int fd, std::vector<char>* buffer, size_t size, int64_t offset,
                        std::string* reason) {
  if (!started_) {
    // Signals stay with the caller's thread: the new one starts with all
    // of them blocked.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    try {
      thread_ = std::thread(&WriteBehind::run, this);
      started_ = true;
    } catch (const std::system_error&) {
      // No thread to be had: each buffer is written here and now.
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !pending_; });
  if (!takeFailure(reason)) return false;
  if (spare_.size() != buffer->size()) spare_.assign(buffer->size(), 0);
  spare_.swap(*buffer);
  fd_ = fd;
  size_ = size;
  offset_ = offset;
  pending_ = true;
  if (!started_) {
    error_ = writePending();
    pending_ = false;
    return takeFailure(reason);
  }
  lock.unlock();
  changed_.notify_all();
  return true;
}

bool WriteBehind::wait(std::string* reason) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !pending_; });
  return takeFailure(reason);
}

void WriteBehind::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return pending_ || ending_; });
    if (!pending_) return;
    lock.unlock();
    const int error = writePending();
    lock.lock();
    if (error_ == 0) error_ = error;
    pending_ = false;
    changed_.notify_all();
  }
}

int WriteBehind::writePending() {
  const int error = writeAllAtError(fd_, spare_.data(), size_, offset_);
  if (error != 0) return error;
#if defined(__linux__)
  // Only a start (and never of the whole file, which a length of 0 asks
  // for): a range the disk has not taken yet is waited for by fsync.
  if (size_ > 0) {
    (void)sync_file_range(fd_, static_cast<off_t>(offset_), static_cast<off_t>(size_),
                          SYNC_FILE_RANGE_WRITE);
  }
#endif
  return 0;
}

bool WriteBehind::takeFailure(std::string* reason) {
  if (error_ == 0) return true;
  if (reason != nullptr) *reason = std::strerror(error_);
  error_ = 0;
  return false;
}
