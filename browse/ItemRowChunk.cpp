/*
 * Provides memory for row chunks. Requests below kLargeBytes use the heap. Larger ones get an
 * anonymous mapping whose length is rounded up to whole huge pages and whose start is aligned to a
 * huge-page boundary. Free must receive the same byte count as Allocate did, so that it takes the
 * same path and unmaps the same length.
 */
#include "browse/ItemRowChunk.h"

#include <sys/mman.h>

#include <cstdint>

namespace item_rows {

namespace {
std::size_t MappedBytes(std::size_t bytes) {
  // Rounds up to huge pages, for example 3 MiB to 4 MiB.
  return (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
}
}  // namespace

void* Allocate(std::size_t bytes) {
  if (bytes < kLargeBytes) return ::operator new(bytes);
  // Mapped a huge page more than needed, then cut to a huge page's boundary.
  const std::size_t size = MappedBytes(bytes);
  void* mapped = mmap(nullptr, size + kHugePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  // The extra huge page mapped leaves room to move the start up to a boundary. The unused head and
  // tail are unmapped, and together they always come to one huge page.
  const std::uintptr_t aligned = (start + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
  if (aligned > start) munmap(mapped, aligned - start);
  const std::uintptr_t tail = start + size + kHugePageBytes - (aligned + size);
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + size), tail);
#ifdef MADV_HUGEPAGE
  madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);  // a hint: without it, small pages
#endif
  return reinterpret_cast<void*>(aligned);
}

void Free(void* memory, std::size_t bytes) {
  if (!memory) return;
  if (bytes < kLargeBytes) {
    ::operator delete(memory);
    return;
  }
  munmap(memory, MappedBytes(bytes));
}

}  // namespace item_rows
