// Helpers shared by the tests: scratch directories, file bytes, big-endian
// fields built by shifts, and running the built programs.
#ifndef TESTS_UTIL_TEST_UTIL_H_
#define TESTS_UTIL_TEST_UTIL_H_

#include <cstdint>
#include <string>
#include <vector>

// Paths of the built programs and the source tree.
std::string tesseraPath();
std::string inspectPath();
std::string sourceDir();

// A fresh directory under the build tree, removed with its contents on destruction
// (set TESSERA_KEEP_SCRATCH=1 to keep it).
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + relative
  std::string operator/(const std::string& relative) const;

 private:
  std::string path_;
};

bool fileExists(const std::string& path);
// The lines of text, without their line ends.
std::vector<std::string> lines(const std::string& text);

// The numbers of the first line of `out` that starts with `start` (a row of
// tessera-inspect --job's table), skipping a grid ("4x2"), without the
// thousands separators; "-" gives -1.
std::vector<int64_t> rowNumbers(const std::string& out, const std::string& start);
bool isDirectory(const std::string& path);
// Whole file as bytes; "" when it cannot be read.
std::string readFileBytes(const std::string& path);
// Writes the bytes, creating parent directories; aborts the test on failure.
void writeFileBytes(const std::string& path, const std::string& bytes);
void makeDirectories(const std::string& path);
// Names in a directory, sorted, without "." and "..".
std::vector<std::string> listDirectory(const std::string& path);
void removeTree(const std::string& path);

// Four bytes, most significant first.
std::string be32(uint32_t value);

struct RunOptions {
  std::string cwd;                  // empty: the test's own directory
  std::vector<std::string> env;     // NAME=VALUE entries added or replaced
  std::string path;                 // PATH for the child; empty inherits
  int64_t fileSizeLimit = -1;       // RLIMIT_FSIZE in bytes; -1 leaves it
  int timeoutSeconds = 300;         // the child is killed after this
  std::string input;                // written to its standard input
};

struct RunResult {
  int exitCode = -1;  // 0..255 as the shell sees it; -1 when ended by a signal
  int signal = 0;     // the signal that ended it, or 0
  std::string out;
  std::string err;
};

// Runs argv[0] (looked up on PATH when it holds no "/") with the options.
RunResult runProgram(const std::vector<std::string>& argv, const RunOptions& options = {});
// Runs the built tessera with the arguments in directory cwd.
RunResult runTessera(const std::vector<std::string>& args, const std::string& cwd,
                     RunOptions options = {});

#endif  // TESTS_UTIL_TEST_UTIL_H_
