#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace orvane {

// One line of input, without its terminator. `overLong` marks a line that was
// longer than the splitter keeps: its text is empty and it must be treated as
// malformed.
struct InputLine {
  std::string_view text;
  bool overLong = false;
};

// Splits a byte stream into lines ended by "\n" or "\r\n". A "\r" anywhere else
// stays in the line; bytes are passed through unchanged (no UTF-8 checks);
// empty lines are lines. A line longer than `maxLine` bytes is not kept: the
// rest of it is skipped and it is handed on as over-long, so memory stays
// bounded whatever the input.
class LineSplitter {
 public:
  static constexpr size_t kDefaultMaxLine = size_t{16} << 20;  // 16 MiB

  using Sink = std::function<void(const InputLine&)>;

  explicit LineSplitter(Sink sink, size_t maxLine = kDefaultMaxLine);

  void feed(std::string_view bytes);
  // End of input: a last line without terminator still counts.
  void finish();

 private:
  void emitPending(bool terminated);

  Sink sink_;
  size_t maxLine_;
  std::string pending_;
  bool overLong_ = false;
};

// Reads `fd` to its end on the calling thread, handing every line to `sink`.
// With `hostOutput`, for a program that answers each line before it reads the
// next: returns early, without the line it was reading, once the host has
// closed its end of `hostOutput`, since nobody is left to answer.
void readLines(int fd, const LineSplitter::Sink& sink,
               size_t maxLine = LineSplitter::kDefaultMaxLine, int hostOutput = -1);

}  // namespace orvane
