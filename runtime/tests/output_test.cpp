#include "runtime/output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace orvane {
namespace {

std::string readAll(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(got));
  return text;
}

TEST(OutputChannel, WritesLongLinesWholeThroughASmallPipe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  fcntl(fds[1], F_SETPIPE_SZ, 4096);  // forces many partial writes
  std::string line(1 << 20, 'x');
  line[12345] = 'y';
  std::thread writer([&] {
    writeLine(line, fds[1]);
    writeLine("", fds[1]);
    writeLine("{\"event\":\"ready\"}", fds[1]);
    close(fds[1]);
  });
  const std::string received = readAll(fds[0]);
  writer.join();
  close(fds[0]);
  EXPECT_EQ(received, line + "\n\n{\"event\":\"ready\"}\n");
}

// The host going away must end the helper quietly with status 0, not by SIGPIPE.
TEST(OutputChannel, HostGoneEndsWithStatusZero) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);  // the host is gone before the helper writes
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    installOutputChannel();
    writeLine("never read", fds[1]);
    _exit(3);  // writeLine should not have come back
  }
  close(fds[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace orvane
