#pragma once

#include <cstddef>

namespace quillane::fuzzing {

// What a target may hold at once while it handles one input: this many bytes per input byte, plus a fixed
// allowance. The allowance covers what does not grow with the input: the fakes, and the structures whose
// count has a cap of its own (the renderer's 30,000 nodes and 30,000 runs hold up to about 12 MB even when
// a short input reaches the caps: a `<br>` is four bytes and its node more than 160).
inline constexpr std::size_t kBytesPerInputByte = 32;
inline constexpr std::size_t kFixedAllowance = 16u << 20;

// While it lives, the process aborts at the first allocation that makes it hold more than the bound for an
// input of `input_size` bytes above what it held when this was made (every block counted through the
// sanitizer's allocator hooks): libFuzzer then keeps, shrinks and replays that input as it does a crash.
// One at a time; the blocks of other threads count too, as they do in the service.
class MemoryBound {
 public:
  explicit MemoryBound(std::size_t input_size);
  ~MemoryBound();
  MemoryBound(const MemoryBound&) = delete;
  MemoryBound& operator=(const MemoryBound&) = delete;
};

}  // namespace quillane::fuzzing
