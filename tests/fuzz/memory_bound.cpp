#include "memory_bound.h"

#include <sanitizer/allocator_interface.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace quillane::fuzzing {
namespace {

// Signed: blocks made before the hooks were installed may be freed under them.
std::atomic<std::int64_t> held{0};
std::atomic<std::int64_t> ceiling{std::numeric_limits<std::int64_t>::max()};

// Checked at every allocation, so an input past the bound ends at the block that passes it, long before
// the machine runs out of memory.
void on_malloc(const volatile void*, std::size_t size) {
  auto bytes = static_cast<std::int64_t>(size);
  if (held.fetch_add(bytes, std::memory_order_relaxed) + bytes > ceiling.load(std::memory_order_relaxed)) {
    // Nothing that allocates, inside the allocator's hook. The ceiling goes first, so that libFuzzer's crash
    // handler may allocate as it writes the input out.
    ceiling.store(std::numeric_limits<std::int64_t>::max());
    static constexpr char kWhy[] = "memory bound: the input made the target hold more than its bound\n";
    (void)!write(STDERR_FILENO, kWhy, sizeof kWhy - 1);
    std::abort();
  }
}

// Runs before the block is given back, so the allocator still knows its size.
void on_free(const volatile void* p) {
  if (!p) return;
  auto bytes = static_cast<std::int64_t>(__sanitizer_get_allocated_size(const_cast<const void*>(p)));
  held.fetch_sub(bytes, std::memory_order_relaxed);
}

// Installed before main, so every allocation of a target is counted.
const int installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);

}  // namespace

MemoryBound::MemoryBound(std::size_t input_size) {
  (void)installed;
  auto limit = static_cast<std::int64_t>(kBytesPerInputByte * input_size + kFixedAllowance);
  ceiling.store(held.load() + limit);
}

MemoryBound::~MemoryBound() { ceiling.store(std::numeric_limits<std::int64_t>::max()); }

}  // namespace quillane::fuzzing
