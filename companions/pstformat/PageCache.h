#pragma once
// Index pages that passed their checks, by file offset, up to a set number of bytes; emptied
// when full. Every reader of a file adds pages all the time, each a small piece of memory that
// outlives the reader's own short-lived buffers: kept in the general heap they would sit
// scattered among those buffers and keep the space between them from being reused, so that
// the heap grew with every message read. The pages live in a few large pieces of their own
// instead, taken as needed and kept (reused) until the file is closed.
// Not synchronised: the node database guards each of its caches with a lock of its own.

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace pstformat {

class PageCache {
 public:
  // Pages of pageSize bytes, at most capacityBytes of them (at least one piece's worth).
  PageCache(int pageSize, size_t capacityBytes);

  // Copies the page at file offset ib into page; false when it is not held.
  bool Find(uint64_t ib, QByteArray* page) const;
  // Keeps a copy of page (pageSize bytes) as the page at ib; a full cache is emptied first.
  void Add(uint64_t ib, const QByteArray& page);
  void Clear();
  size_t Count() const { return m_count; }

 private:
  static constexpr size_t kPagesPerPiece = 256;
  struct Slot {
    uint64_t ib = 0;  // 0: empty (the file's header is there, never an index page)
    uint32_t page = 0;
  };
  size_t SlotFor(uint64_t ib) const;
  char* PageBytes(uint32_t page) const;

  const int m_pageSize;
  const size_t m_capacity;             // pages
  std::vector<Slot> m_slots;           // open addressing, twice the capacity; taken on first use
  std::vector<std::unique_ptr<char[]>> m_pieces;
  size_t m_count = 0;
};

}  // namespace pstformat
