/*
 * Spawns a program on three pipes and drives it the way a host does. It writes to its input, reads
 * lines from its output through outBuffer_, collects standard error, and waits for exit through a
 * pidfd. Output and error are nonblocking. fill() polls output until a deadline and appends to
 * outBuffer_, which readLine() and outputEnds() consume. wait() caches the status in status_, so
 * the destructor kills only a program not yet reaped.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

// The test's own environment, copied into the child's before the overrides in env.
extern char** environ;

namespace orvane::test {

using Clock = std::chrono::steady_clock;

// Unset, unparsable (atof gives 0) or below 1 leaves the time-out as it is; a scale of 2.5 turns
// 1000 ms into 2500 ms.
std::chrono::milliseconds scaled(std::chrono::milliseconds timeout) {
  const char* scale = std::getenv("TEST_TIMEOUT_SCALE");
  double factor = scale ? std::atof(scale) : 1.0;
  if (factor < 1.0) factor = 1.0;
  return std::chrono::milliseconds(
      static_cast<long long>(static_cast<double>(timeout.count()) * factor));
}

namespace {

int remainingMs(Clock::time_point deadline) {
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Clamped to 0 so a passed deadline polls without waiting; a negative value would make poll wait
  // forever.
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::optional<std::string>>& env) {
  int inPipe[2], outPipe[2], errPipe[2];
  // O_CLOEXEC keeps every pipe end out of the child except the copies dup2 places on 0, 1 and 2,
  // which do not carry the flag.
  if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);

  // Inherited entries come first. An entry in env then sets its name or, when the optional is
  // empty, removes it. Inherited entries without '=' are dropped.
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : env) {
    if (value) {
      merged[name] = *value;
    } else {
      merged.erase(name);
    }
  }
  std::vector<std::string> envText;
  for (const auto& [name, value] : merged) envText.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  // argv[0] is the program path itself, followed by args.
  std::vector<std::string> argText{program};
  argText.insert(argText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argText) argv.push_back(a.data());
  argv.push_back(nullptr);

  int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the child's ends, so the child sees end of input only once in_ is closed,
  // and the parent sees end of output once the child's copies close.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  in_ = inPipe[1];
  out_ = outPipe[0];
  err_ = errPipe[0];
  if (rc != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
  // Lets wait() sleep in poll until the child exits instead of spinning on waitpid.
  pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  // Reads on output and error never block; input stays blocking for write().
  fcntl(out_, F_SETFL, O_NONBLOCK);
  fcntl(err_, F_SETFL, O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
  if (!status_) {
    ::kill(pid_, SIGKILL);
    wait(std::chrono::seconds(10));
  }
  for (int fd : {in_, out_, err_, pidfd_}) {
    if (fd >= 0) close(fd);
  }
}

bool ChildProcess::write(const std::string& bytes) {
  if (in_ < 0) return false;
  // A program that has gone must fail the write, not kill the test.
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  // SIGPIPE is ignored only while writing, and the previous handler comes back afterwards.
  sigaction(SIGPIPE, &ignore, &previous);
  size_t at = 0;
  while (at < bytes.size()) {
    ssize_t n = ::write(in_, bytes.data() + at, bytes.size() - at);
    // A partial write goes on from where it stopped; any other error, or a zero write, stops it
    // and makes the result false.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
  sigaction(SIGPIPE, &previous, nullptr);
  return at == bytes.size();
}

bool ChildProcess::waitUntilInputRead(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + scaled(timeout);
  if (in_ < 0) return false;
  // Spins with sched_yield until FIONREAD on our end reports the pipe empty.
  while (unreadInput() != 0) {
    if (Clock::now() >= deadline) return false;
    sched_yield();
  }
  return true;
}

size_t ChildProcess::writeUntilStalled(const std::string& bytes, std::chrono::milliseconds stall) {
  if (in_ < 0) return 0;
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  const int flags = fcntl(in_, F_GETFL);
  // Nonblocking only here; the old flags come back afterwards, so write() still blocks.
  fcntl(in_, F_SETFL, flags | O_NONBLOCK);
  size_t at = 0;
  while (at < bytes.size()) {
    pollfd p{in_, POLLOUT, 0};
    // Gives up when the pipe has had no room for the whole stall, or when poll fails. A write that
    // still hits EAGAIN loops back to poll.
    if (poll(&p, 1, static_cast<int>(scaled(stall).count())) <= 0) break;
    ssize_t n = ::write(in_, bytes.data() + at, bytes.size() - at);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
  fcntl(in_, F_SETFL, flags);
  sigaction(SIGPIPE, &previous, nullptr);
  return at;
}

bool ChildProcess::writeLine(const std::string& text) { return write(text + "\n"); }

void ChildProcess::closeInput() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

void ChildProcess::closeOutput() {
  if (out_ >= 0) close(out_);
  out_ = -1;
  // Marking output ended makes readLine() and outputEnds() return at once instead of polling a
  // closed descriptor.
  outEnded_ = true;
}

// Reads at most one 64 KiB chunk. Returns false on time-out, and on end of file or a read error,
// the last two also setting outEnded_.
bool ChildProcess::fill(Clock::time_point deadline) {
  if (outEnded_) return false;
  pollfd p{out_, POLLIN, 0};
  if (poll(&p, 1, remainingMs(deadline)) <= 0) return false;
  char buffer[65536];
  ssize_t n = read(out_, buffer, sizeof buffer);
  if (n > 0) {
    outBuffer_.append(buffer, static_cast<size_t>(n));
    return true;
  }
  if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
    outEnded_ = true;
    return false;
  }
  return true;
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + scaled(timeout);
  for (;;) {
    // A buffered line is returned before reading more, so a chunk holding several lines yields one
    // per call. A last line without "\n" is never returned.
    auto newline = outBuffer_.find('\n');
    if (newline != std::string::npos) {
      std::string line = outBuffer_.substr(0, newline);
      outBuffer_.erase(0, newline + 1);
      return line;
    }
    // A false from fill() is retried unless output has ended or the deadline has passed.
    if (!fill(deadline) && (outEnded_ || Clock::now() >= deadline)) return std::nullopt;
  }
}

bool ChildProcess::outputEnds(std::chrono::milliseconds timeout, std::string* extra) {
  const auto deadline = Clock::now() + scaled(timeout);
  while (!outEnded_) {
    if (!fill(deadline) && Clock::now() >= deadline) break;
  }
  // Any unread bytes, even a complete line, make the result false and are handed back in extra.
  if (extra) *extra = outBuffer_;
  return outEnded_ && outBuffer_.empty();
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  const auto deadline = Clock::now() + scaled(timeout);
  for (;;) {
    int raw = 0;
    // Checked before each sleep; poll on the pidfd wakes when the child exits.
    pid_t done = waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      // Every later call returns this cached value without waiting; a death by signal gives -1.
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
      return status_;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    pollfd p{pidfd_, POLLIN, 0};
    poll(&p, 1, remainingMs(deadline));
  }
}

// Only sends the signal; status_ stays empty until wait() reaps the child.
void ChildProcess::kill(int signal) { ::kill(pid_, signal); }

std::string ChildProcess::readStderr() {
  char buffer[4096];
  // Stops at EAGAIN or end of file. Text is appended to errText_, so each call returns everything
  // seen so far.
  for (ssize_t n; (n = read(err_, buffer, sizeof buffer)) > 0;)
    errText_.append(buffer, static_cast<size_t>(n));
  return errText_;
}

size_t ChildProcess::unreadInput() const {
  int bytes = 0;
  // A closed input or a failed ioctl reads as 0, the same as an empty pipe.
  if (in_ < 0 || ioctl(in_, FIONREAD, &bytes) != 0) return 0;
  return static_cast<size_t>(bytes);
}

long ChildProcess::statusKb(const std::string& wanted) const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string key;
  // Each key, such as "VmRSS:", is followed by its number in kB, and the rest of the line is
  // skipped. Gives -1 when the key is absent or the file cannot be read.
  while (status >> key) {
    if (key == wanted) {
      long kb = 0;
      status >> kb;
      return kb;
    }
    status.ignore(4096, '\n');
  }
  return -1;
}

RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::optional<std::string>>& env,
                     std::chrono::milliseconds timeout) {
  ChildProcess child(program, args, env);
  // Input is closed first so a program reading to end of input can finish. Output is drained
  // before waiting so the program is never stuck on a full pipe. The status stays -1 when wait
  // times out.
  child.closeInput();
  RunResult result;
  child.outputEnds(timeout, &result.out);
  if (auto status = child.wait(timeout)) result.status = *status;
  result.err = child.readStderr();
  return result;
}

}  // namespace orvane::test
