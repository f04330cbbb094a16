/*
 * Copies of fixed-size pages are kept by file offset. An open-addressed slot table maps each
 * offset to a page number, and page numbers index pieces of 256 pages each. Pages are numbered in
 * the order they arrive. Once capacity is reached, the whole table is dropped and numbering
 * restarts at 0, overwriting the pieces already taken instead of freeing them.
 */
#include "companions/pstformat/PageCache.h"

#include <algorithm>
#include <cstring>

namespace pstformat {

PageCache::PageCache(int pageSize, size_t capacityBytes)
    : m_pageSize(pageSize),
      m_capacity(std::max(kPagesPerPiece, capacityBytes / size_t(pageSize)) / kPagesPerPiece * kPagesPerPiece) {}

size_t PageCache::SlotFor(uint64_t ib) const {
  // Pages lie at multiples of their size: the multiplication spreads those offsets.
  const size_t mask = m_slots.size() - 1;
  size_t i = size_t((ib * 0x9E3779B97F4A7C15ull) >> 32) & mask;
  while (m_slots[i].ib != 0 && m_slots[i].ib != ib) i = (i + 1) & mask;
  return i;
}

char* PageCache::PageBytes(uint32_t page) const {
  return m_pieces[page / kPagesPerPiece].get() + size_t(page % kPagesPerPiece) * size_t(m_pageSize);
}

bool PageCache::Find(uint64_t ib, QByteArray* page) const {
  if (m_count == 0 || ib == 0) return false;
  const Slot& slot = m_slots[SlotFor(ib)];
  if (slot.ib != ib) return false;
  page->resize(m_pageSize);
  std::memcpy(page->data(), PageBytes(slot.page), size_t(m_pageSize));
  return true;
}

void PageCache::Add(uint64_t ib, const QByteArray& page) {
  if (ib == 0 || page.size() != m_pageSize) return;
  if (m_slots.empty()) {
    size_t count = 1;
    while (count < m_capacity * 2) count <<= 1;
    m_slots.resize(count);
  }
  size_t at = SlotFor(ib);
  if (m_slots[at].ib == ib) return;
  if (m_count == m_capacity) {
    Clear();
    at = SlotFor(ib);
  }
  const auto index = uint32_t(m_count);
  if (index / kPagesPerPiece == m_pieces.size())
    m_pieces.push_back(std::make_unique_for_overwrite<char[]>(kPagesPerPiece * size_t(m_pageSize)));
  std::memcpy(PageBytes(index), page.constData(), size_t(m_pageSize));
  m_slots[at] = {ib, index};
  ++m_count;
}

void PageCache::Clear() {
  if (m_count == 0) return;
  std::fill(m_slots.begin(), m_slots.end(), Slot{});
  m_count = 0;
}

}  // namespace pstformat
