#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane::test {

// A private X server for one test suite: Xvfb on a display number of its own
// choosing (-displayfd), with the screen size the test asks for, killed on
// destruction. -noreset keeps the server's state when its last client leaves.
class Xvfb {
 public:
  // `arguments` go to the server as well (say "-extension", "XFIXES" to take
  // an extension away).
  Xvfb(int width, int height, int depth = 24, const std::vector<std::string>& arguments = {});
  // For a test that kills its server: one on a display number far above those
  // the others are handed, so that no other suite's server can take the
  // number once it is free and answer in the killed one's place.
  static std::unique_ptr<Xvfb> apart(int width, int height);
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // ":N"
  const std::string& display() const { return display_; }
  // The environment for programs that should use this server.
  std::map<std::string, std::optional<std::string>> env() const { return {{"DISPLAY", display_}}; }

  // Ends the server now (to test a display that goes away; see apart()).
  void kill();

 private:
  Xvfb(int width, int height, int depth, std::optional<int> fixedNumber,
       const std::vector<std::string>& arguments);

  pid_t pid_ = -1;
  std::string display_;
};

// Point in root-window coordinates.
struct XPoint2 {
  int x = 0, y = 0;
  bool operator==(const XPoint2&) const = default;
};

// The pointer's position on `display`, read by a connection of the test's own.
XPoint2 pointerPosition(const std::string& display);
// Moves the pointer by a connection of the test's own.
void movePointer(const std::string& display, int x, int y);

}  // namespace orvane::test
