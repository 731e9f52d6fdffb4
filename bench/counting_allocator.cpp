#include "counting_allocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace quillane::bench {
namespace {

std::atomic<std::size_t> current{0};
std::atomic<std::size_t> peak{0};
std::atomic<std::size_t> base{0};

// Each block carries its size in front, padded to keep the alignment operator new promises.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* allocate(std::size_t size) {
  void* block = std::malloc(size + kHeader);
  if (!block) throw std::bad_alloc();
  *static_cast<std::size_t*>(block) = size;
  std::size_t now = current.fetch_add(size) + size;
  std::size_t seen = peak.load();
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
  return static_cast<char*>(block) + kHeader;
}

void release(void* p) {
  if (!p) return;
  void* block = static_cast<char*>(p) - kHeader;
  current.fetch_sub(*static_cast<std::size_t*>(block));
  std::free(block);
}

}  // namespace

std::size_t allocated_bytes() { return current.load(); }

void reset_peak() {
  base = current.load();
  peak = base.load();
}

std::size_t peak_bytes() { return peak.load() - base.load(); }

}  // namespace quillane::bench

void* operator new(std::size_t size) { return quillane::bench::allocate(size); }
void* operator new[](std::size_t size) { return quillane::bench::allocate(size); }
void operator delete(void* p) noexcept { quillane::bench::release(p); }
void operator delete[](void* p) noexcept { quillane::bench::release(p); }
void operator delete(void* p, std::size_t) noexcept { quillane::bench::release(p); }
void operator delete[](void* p, std::size_t) noexcept { quillane::bench::release(p); }
