#pragma once

#include <cstddef>

namespace quillane::bench {

// The bench program's global operator new and delete count the bytes they hand out, so a benchmark can
// state the most memory its work held at once. Single-threaded measurements only: the figures are the
// whole program's.
std::size_t allocated_bytes();
// Starts a new peak from what is allocated now; peak_bytes() is the most allocated since, less that.
void reset_peak();
std::size_t peak_bytes();

}  // namespace quillane::bench
