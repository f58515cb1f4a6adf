// The line reader against a plain reference: any bytes, any line cap, cut
// into chunks at arbitrary points, give the same lines as splitting the whole
// input at once.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/line_splitter.h"

namespace {

struct Line {
  std::string text;
  bool overLong;
  bool operator==(const Line&) const = default;
};

// Lines end at "\n"; one "\r" before it belongs to the terminator; a line
// longer than the cap is over-long, with no text; a last line without "\n"
// counts when it is not empty.
std::vector<Line> referenceLines(const std::string& input, size_t maxLine) {
  std::vector<Line> lines;
  size_t start = 0;
  for (;;) {
    const size_t end = input.find('\n', start);
    std::string text =
        input.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (end == std::string::npos && text.empty()) break;
    if (end != std::string::npos && !text.empty() && text.back() == '\r') text.pop_back();
    if (text.size() > maxLine) {
      lines.push_back({{}, true});
    } else {
      lines.push_back({std::move(text), false});
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  // Small caps, so that over-long lines and the "\r" slack at the cap are met.
  const size_t maxLine = input.ConsumeIntegralInRange<size_t>(0, 40);
  std::vector<size_t> cuts;
  const size_t cutCount = input.ConsumeIntegralInRange<size_t>(0, 8);
  for (size_t i = 0; i < cutCount; ++i) cuts.push_back(input.ConsumeIntegral<uint16_t>());
  const std::string bytes = input.ConsumeRemainingBytesAsString();

  std::vector<Line> got;
  orvane::LineSplitter splitter(
      [&](const orvane::InputLine& line) { got.push_back({std::string(line.text), line.overLong}); },
      maxLine);
  std::string_view rest = bytes;
  for (size_t cut : cuts) {
    const size_t take = std::min(rest.size(), size_t(cut % 64));
    splitter.feed(rest.substr(0, take));
    rest.remove_prefix(take);
  }
  splitter.feed(rest);
  splitter.finish();

  if (got != referenceLines(bytes, maxLine)) std::abort();
  return 0;
}
