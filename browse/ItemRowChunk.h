#pragma once
// Where the item list keeps its rows: kSmallRowChunks chunks of kFirstRowChunk rows, then
// chunks of kRowChunk rows. A chunk never moves its rows (a row keeps its address until the list is
// emptied), and the listing thread fills whole chunks that the list keeps as they are.
//
// A large chunk is memory of its own, mapped in whole huge pages where the system offers them:
// the rows of a folder of 100,000 items take several thousand fresh pages otherwise, and each
// first touch of a page costs far more than the row written to it on a virtual machine.

#include "browse/ItemRow.h"

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

namespace item_rows {

// Memory for `bytes` of rows; from the heap below kLargeBytes, else mapped on its own.
void* Allocate(std::size_t bytes);
void Free(void* memory, std::size_t bytes);
constexpr std::size_t kHugePageBytes = std::size_t(2) << 20;
constexpr std::size_t kLargeBytes = std::size_t(1) << 20;

template <class T>
struct Allocator {
  using value_type = T;
  Allocator() = default;
  template <class U>
  Allocator(const Allocator<U>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(Allocate(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) { Free(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const Allocator<U>&) const { return true; }
};

}  // namespace item_rows

using ItemRowChunk = std::vector<ST_ITEM_ROW, item_rows::Allocator<ST_ITEM_ROW>>;

// The first rows of a listing show while the rest arrive, and a folder of a few thousand items
// takes no huge page: the first chunks are small.
constexpr std::size_t kFirstRowChunk = 1024;
constexpr std::size_t kSmallRowChunks = 16;
constexpr std::size_t kSmallRows = kFirstRowChunk * kSmallRowChunks;
// The rows that fit one huge page.
constexpr std::size_t kRowChunk = item_rows::kHugePageBytes / sizeof(ST_ITEM_ROW);

// The chunk that holds row `position`, and the row's place in it.
inline std::pair<std::size_t, std::size_t> LocateItemRow(std::size_t position) {
  if (position < kSmallRows) return {position / kFirstRowChunk, position % kFirstRowChunk};
  position -= kSmallRows;
  return {kSmallRowChunks + position / kRowChunk, position % kRowChunk};
}

// The rows of the chunk that holds row `position`.
inline std::size_t ItemRowChunkSize(std::size_t position) {
  return position < kSmallRows ? kFirstRowChunk : kRowChunk;
}
