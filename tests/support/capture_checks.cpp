/*
 * Drives a capture program against a display with no server. Each start must be denied. A stop in
 * between must print nothing, because any line it printed would be read in place of the second
 * denial.
 */
#include "support/capture_checks.h"

#include <gtest/gtest.h>

#include "support/child_process.h"

namespace orvane::test {

void checkStartDeniedWithoutDisplay(const std::string& program) {
  // A display number that no server answers on.
  ChildProcess child(program, {}, {{"DISPLAY", ":65000"}});
  ASSERT_EQ(child.readLine(), R"({"event":"ready"})");
  child.writeLine(R"({"cmd":"start"})");
  EXPECT_EQ(child.readLine(), R"({"error":"screen-recording-denied"})");
  child.writeLine(R"({"cmd":"stop"})");  // idle: nothing
  child.writeLine(R"({"cmd":"start"})");
  EXPECT_EQ(child.readLine(), R"({"error":"screen-recording-denied"})");
  // Ending input must end the program: output closes with no further line, it exits 0, and
  // standard error stays empty.
  child.closeInput();
  EXPECT_TRUE(child.outputEnds());
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(child.readStderr(), "");
}

}  // namespace orvane::test
