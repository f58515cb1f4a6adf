/*
 * Starts Xvfb as a child process that reports its display number on a pipe through -displayfd, and
 * turns the first full line into a ":N" display name. The public constructor lets the server
 * choose a free number. apart() asks for fixed numbers from a per-process range and tries up to
 * three of them. kill() sends SIGTERM and reaps the child, and the destructor calls it.
 * pointerPosition and movePointer each open and close a short-lived connection of their own.
 */
#include "support/xvfb.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/child_process.h"

extern char** environ;

namespace orvane::test {
namespace {

// ":" + number, written so that GCC 12's -Wrestrict at -O3 (a known false
// report inside basic_string's operator+) has nothing to report.
std::string displayName(const std::string& number) {
  std::string name(1, ':');
  name.append(number);
  return name;
}

}  // namespace

Xvfb::Xvfb(int width, int height, int depth, const std::vector<std::string>& arguments)
    : Xvfb(width, height, depth, std::nullopt, arguments) {}

std::unique_ptr<Xvfb> Xvfb::apart(int width, int height) {
  // Numbers from 2000 on, by process: tests running at once differ.
  const int base = 2000 + static_cast<int>(getpid() % 20000) * 3;
  for (int number = base;; ++number) {
    try {
      // A server that fails to start on this number throws runtime_error, and the loop moves on to
      // the next number.
      return std::unique_ptr<Xvfb>(new Xvfb(width, height, 24, number, {}));
    } catch (const std::runtime_error&) {
      if (number == base + 2) throw;  // taken three times over: give up
    }
  }
}

Xvfb::Xvfb(int width, int height, int depth, std::optional<int> fixedNumber,
           const std::vector<std::string>& arguments) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 3 in the child is the "3" given to -displayfd below.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  posix_spawn_file_actions_adddup2(&actions, devnull, 1);
  posix_spawn_file_actions_adddup2(&actions, devnull, 2);
  // "-nolisten tcp" leaves the server reachable only through local connections.
  std::vector<std::string> args = {
      "Xvfb",
      "-displayfd",
      "3",
      "-screen",
      "0",
      std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth),
      "-nolisten",
      "tcp",
      "-noreset"};
  // The caller's arguments come after the defaults.
  args.insert(args.end(), arguments.begin(), arguments.end());
  // A fixed ":N" goes right after the program name, ahead of every option.
  if (fixedNumber) args.insert(args.begin() + 1, displayName(std::to_string(*fixedNumber)));
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The write end must close here so that read sees end of file if the server exits without
  // writing.
  close(fds[1]);
  close(devnull);
  if (rc != 0) {
    close(fds[0]);
    throw std::runtime_error("cannot start Xvfb");
  }
  // The server writes its display number once it accepts connections.
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(20));
  // Output is collected until a newline; the loop stops early on the deadline, on a poll failure
  // or on end of file.
  while (number.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fds[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[32];
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    number.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  // Without a full line the server is terminated and reaped before the constructor throws.
  if (number.find('\n') == std::string::npos) {
    kill();
    throw std::runtime_error("Xvfb did not start");
  }
  // Example: the output "7\n" becomes ":7".
  display_ = displayName(number.substr(0, number.find('\n')));
}

Xvfb::~Xvfb() { kill(); }

void Xvfb::kill() {
  // Setting pid_ to -1 after a kill makes a second call, such as the destructor's, do nothing.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

XPoint2 pointerPosition(const std::string& display) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) throw std::runtime_error("cannot open " + display);
  Window root, child;
  int rootX = 0, rootY = 0, winX, winY;
  unsigned mask;
  // Only the root-relative coordinates are returned; the window-relative ones and the button mask
  // are discarded.
  XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &rootX, &rootY, &winX, &winY, &mask);
  XCloseDisplay(dpy);
  return {rootX, rootY};
}

void movePointer(const std::string& display, int x, int y) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) throw std::runtime_error("cannot open " + display);
  // With source None, the pointer moves to the absolute position x, y on the root window.
  XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, x, y);
  // XSync waits until the server has processed the warp before the connection closes.
  XSync(dpy, False);
  XCloseDisplay(dpy);
}

}  // namespace orvane::test
