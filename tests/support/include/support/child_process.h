#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvane::test {

// Test time-outs, stretched by TEST_TIMEOUT_SCALE (for sanitizer builds).
std::chrono::milliseconds scaled(std::chrono::milliseconds timeout);

// The result of a program run to its end.
struct RunResult {
  int status = -1;  // exit status; -1 when ended by a signal or not ended in time
  std::string out;
  std::string err;
};

// A built program started with pipes on its standard input, output and error,
// driven the way the host drives it. Never sleeps: every wait is for a line,
// an end of file or an exit, with a time-out.
class ChildProcess {
 public:
  // `env` entries are set (or, with an empty optional, removed) on top of the
  // test's own environment.
  ChildProcess(const std::string& program, const std::vector<std::string>& args = {},
               const std::map<std::string, std::optional<std::string>>& env = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Writes `text` followed by "\n". False when the program no longer reads.
  bool writeLine(const std::string& text);
  // Writes bytes exactly as given.
  bool write(const std::string& bytes);
  void closeInput();
  // Bytes written to standard input that the program has not read yet.
  size_t unreadInput() const;
  // Waits until the program has read everything written to its standard input
  // so far (the pipe is empty); false on time-out.
  bool waitUntilInputRead(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Writes as much of `bytes` as the program takes, giving up once its input
  // has accepted nothing for `stall`; the number of bytes written.
  size_t writeUntilStalled(const std::string& bytes, std::chrono::milliseconds stall);
  // Closes our end of its standard output, as a host that has gone does.
  void closeOutput();

  // The next line of standard output without its "\n"; nothing on time-out or
  // end of output.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // True when standard output ends (the program closed it or exited) within
  // the time-out without another complete line. Any line seen is kept in
  // `extra` when given.
  bool outputEnds(std::chrono::milliseconds timeout = std::chrono::seconds(10),
                  std::string* extra = nullptr);

  // The exit status; -1 when the program was ended by a signal, nothing when
  // it has not ended within the time-out.
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void kill(int signal);

  // Everything written to standard error so far (complete after wait()).
  std::string readStderr();

  // Resident set size in kilobytes, now and at its peak, from /proc.
  long residentKb() const { return statusKb("VmRSS:"); }
  long peakResidentKb() const { return statusKb("VmHWM:"); }

 private:
  bool fill(std::chrono::steady_clock::time_point deadline);
  long statusKb(const std::string& key) const;

  pid_t pid_ = -1;
  int pidfd_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string outBuffer_;
  bool outEnded_ = false;
  std::string errText_;
  std::optional<int> status_;
};

// Runs a program to its end with standard input closed.
RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::optional<std::string>>& env = {},
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace orvane::test
