// Writing a file behind its reader: the caller gathers bytes in one buffer
// while a thread of its own writes the buffer gathered before. Part of
// base/: descriptors and bytes only.
#ifndef BASE_WRITE_BEHIND_H_
#define BASE_WRITE_BEHIND_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Each buffer handed over is written whole at its offset (pwrite) and then,
// on Linux, set on its way to the disk (sync_file_range without waiting), so
// that the file's fsync has little left to wait for. Buffers are written in
// the order they are handed over: a later one may overwrite an earlier.
// The thread starts with the first hand-over and takes no signal, so that
// signals keep reaching the caller's thread; where it cannot be started, each
// buffer is written at its hand-over. Not for use by several threads at once.
class WriteBehind {
 public:
  WriteBehind() = default;
  // Waits for the write under way, then ends the thread.
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // Hands over the first `size` bytes of *buffer to be written to fd at
  // `offset`, once the buffer handed over before is written; *buffer then
  // holds a buffer of the same size to fill anew. False, with the reason,
  // when a write handed over before failed: nothing is handed over then.
  // fd must stay open until wait() has returned.
  bool write(int fd, std::vector<char>* buffer, size_t size, int64_t offset, std::string* reason);

  // Waits until every buffer handed over is written. False, with the reason,
  // when one of them failed since a failure was last reported.
  bool wait(std::string* reason);

 private:
  void run();
  // Writes the pending buffer; 0 or the error of the failure.
  int writePending();
  bool takeFailure(std::string* reason);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
  bool started_ = false;  // a thread writes
  bool pending_ = false;  // spare_ holds bytes to write
  bool ending_ = false;
  int error_ = 0;  // of a write not yet reported
  std::vector<char> spare_;
  int fd_ = -1;
  size_t size_ = 0;
  int64_t offset_ = 0;
};

#endif  // BASE_WRITE_BEHIND_H_
