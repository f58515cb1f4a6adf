/*
 * Runs a private dbus-daemon for each SessionBus. The constructor writes the embedded
 * configuration to a unique temporary file and spawns the daemon so that it prints its address on
 * descriptor 3, a pipe. It then reads until a full line arrives and keeps that line as the
 * address. kill() sends SIGTERM and reaps the child; the destructor calls it and then removes the
 * configuration file. onPath looks a program up in PATH's directories in order.
 */
#include "support/session_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "support/child_process.h"

extern char** environ;

namespace orvane::test {
namespace {

// A session bus as desktops configure it (generous limits), without service
// activation: only what a test starts owns a name.
constexpr const char* kConfig = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
  <limit name="max_incoming_bytes">1000000000</limit>
  <limit name="max_outgoing_bytes">1000000000</limit>
  <limit name="max_message_size">1000000000</limit>
  <limit name="max_replies_per_connection">50000</limit>
  <limit name="max_match_rules_per_connection">50000</limit>
</busconfig>
)";

}  // namespace

SessionBus::SessionBus() {
  char path[] = "/tmp/orvane-bus-XXXXXX.conf";
  // mkstemps keeps the 5-character ".conf" suffix and replaces only the six X's, so the file name
  // still ends in .conf.
  const int configFd = mkstemps(path, 5);
  if (configFd < 0) throw std::runtime_error("cannot write the bus configuration");
  configPath_ = path;
  if (write(configFd, kConfig, std::char_traits<char>::length(kConfig)) < 0) {
    close(configFd);
    throw std::runtime_error("cannot write the bus configuration");
  }
  close(configFd);

  int fds[2];
  // O_CLOEXEC keeps both pipe ends out of the child; the dup2 onto descriptor 3 makes a copy
  // without that flag, so only descriptor 3 survives exec.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  // The daemon's standard output and error go to /dev/null, so its messages stay out of the test's
  // output.
  posix_spawn_file_actions_adddup2(&actions, devnull, 1);
  posix_spawn_file_actions_adddup2(&actions, devnull, 2);
  std::vector<std::string> args = {"dbus-daemon", "--config-file=" + configPath_, "--nofork",
                                   "--print-address=3"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must close its write end; otherwise read would never see end of file if the daemon
  // died without printing.
  close(fds[1]);
  close(devnull);
  if (rc != 0) {
    close(fds[0]);
    throw std::runtime_error("cannot start dbus-daemon");
  }
  // The daemon prints its address once it accepts connections.
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(20));
  // The address may arrive in pieces, so reading continues until a newline; the loop stops early
  // on time-out, on a poll error or on end of file.
  while (text.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fds[0], POLLIN, 0};
    // The remaining time is recomputed on each pass, so several partial reads together never wait
    // past the deadline.
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[256];
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  // Without a full line the daemon is terminated and reaped before the exception leaves the
  // constructor.
  if (text.find('\n') == std::string::npos) {
    kill();
    throw std::runtime_error("dbus-daemon did not start");
  }
  address_ = text.substr(0, text.find('\n'));
}

SessionBus::~SessionBus() {
  kill();
  if (!configPath_.empty()) unlink(configPath_.c_str());
}

void SessionBus::kill() {
  // Setting pid_ to -1 after a kill makes later calls do nothing, such as the destructor's call
  // after an explicit kill().
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // Waiting reaps the daemon, so no zombie is left behind.
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  // When PATH is unset the search uses /usr/bin and then /bin.
  std::stringstream entries(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(entries, dir, ':')) {
    // An empty entry, as in "a::b", stands for the current directory.
    std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  // When nothing executable is found, the bare name is returned unchanged.
  return program;
}

}  // namespace orvane::test
