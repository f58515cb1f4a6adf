#pragma once

namespace orvane {

// Rows [begin, end) of a picture.
struct RowRange {
  int begin = 0, end = 0;
};

}  // namespace orvane
