/*
 * Builds heap-on-node pages in memory. Allocate adds each item to the last page when the page
 * would still fit a block, or else opens a new page, and returns a heap id made of the page index
 * and a one-based item index. Build lays out each page as header, items, an optional pad byte and
 * a page map of counts and item offsets. Page 0 carries the heap signature, the client signature,
 * the user root and fill levels for pages 0 to 7. Pages 8, 136, 264 and so on carry fill levels
 * for 128 pages. BuildHeapBTree allocates leaf items, then index levels, then a header, so
 * SetUserRoot is usually set from its result before Build.
 */
#include "companions/mapi/pst/PstHeap.h"

#include "companions/mapi/pst/PstFormat.h"

namespace pelinor::pst {

// Bitmap pages are 8, 136, 264, and so on, every 128 pages from page 8.
bool PstHeapBuilder::IsBitmapPage(std::size_t pageIndex) { return pageIndex >= 8 && (pageIndex - 8) % 128 == 0; }

int PstHeapBuilder::HeaderSize(std::size_t pageIndex) {
  // Page 0 has a 12-byte header; bitmap pages have 66 bytes, 2 plus 64 bytes of 4-bit fill levels
  // for 128 pages; all other pages have 2.
  if (pageIndex == 0) return 12;
  return IsBitmapPage(pageIndex) ? 66 : 2;
}

int PstHeapBuilder::PageBytes(std::size_t pageIndex, const Page& page, int extraItemBytes, int extraItems) {
  const int items = static_cast<int>(page.items.size()) + extraItems;
  int size = HeaderSize(pageIndex) + page.used + extraItemBytes;
  size += size & 1;                   // page map on an even offset
  // Page 0 with two items of 101 bytes in total: 12 + 101 = 113, padded to 114, plus 4 and 2 × 3
  // offsets gives 124 bytes.
  return size + 4 + 2 * (items + 1);  // cAlloc, cFree, rgibAlloc
}

std::uint32_t PstHeapBuilder::Allocate(const QByteArray& item) {
  Q_ASSERT(item.size() <= kMaxHeapItem);
  // A new page starts when the item would push the last page past 8176 bytes, or when that page
  // already holds 2047 items, the most that the 11 index bits of a heap id can number.
  if (m_pages.empty() || PageBytes(m_pages.size() - 1, m_pages.back(), static_cast<int>(item.size()), 1) > kMaxBlockData ||
      m_pages.back().items.size() >= 2047)
    m_pages.emplace_back();
  Page& page = m_pages.back();
  page.items.push_back(item);
  page.used += static_cast<int>(item.size());
  const std::uint32_t index = static_cast<std::uint32_t>(page.items.size());
  // The third item on page 1 gets (1 << 16) | (3 << 5) = 0x10060; the low five bits stay zero.
  return (static_cast<std::uint32_t>(m_pages.size() - 1) << 16) | (index << 5);
}

std::uint8_t PstHeapBuilder::FillLevel(int pageBytes) {
  // The free space picks the first limit it reaches: a page of 7000 bytes leaves 1176 free, which
  // meets 1024 first, so it gets level 6. Fewer than 8 free bytes give 15.
  const int free = kMaxBlockData - pageBytes;
  static const int kLimits[] = {3584, 2560, 2048, 1792, 1536, 1280, 1024, 768, 512, 256, 128, 64, 32, 16, 8};
  for (int i = 0; i < 15; ++i)
    if (free >= kLimits[i]) return static_cast<std::uint8_t>(i);
  return 15;
}

std::vector<QByteArray> PstHeapBuilder::Build() const {
  // A heap with no items still produces one page, holding just its header and page map.
  static const std::vector<Page> kOneEmptyPage(1);
  const std::vector<Page>& pages = m_pages.empty() ? kOneEmptyPage : m_pages;
  std::vector<int> sizes;
  for (std::size_t i = 0; i < pages.size(); ++i) sizes.push_back(PageBytes(i, pages[i], 0, 0));

  auto fillLevels = [&](QByteArray& out, int at, std::size_t first, std::size_t count) {
    // The page count check stops at the last page. Even k takes the low nibble and odd k the high
    // nibble of byte at + k / 2.
    for (std::size_t k = 0; k < count && first + k < pages.size(); ++k) {
      const std::uint8_t level = FillLevel(sizes[first + k]);
      const int byte = at + static_cast<int>(k / 2);
      const std::uint8_t old = static_cast<std::uint8_t>(out[byte]);
      out[byte] = static_cast<char>((k % 2 == 0) ? (old & 0xF0) | level : (old & 0x0F) | (level << 4));
    }
  };

  std::vector<QByteArray> out;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const Page& page = pages[i];
    QByteArray b(HeaderSize(i), '\0');
    std::vector<std::uint16_t> offsets;
    for (const QByteArray& item : page.items) {
      // Offsets are from the page start. The extra offset pushed after the loop marks the end of
      // the last item, so each item's size is the difference of neighbouring offsets.
      offsets.push_back(static_cast<std::uint16_t>(b.size()));
      b.append(item);
    }
    offsets.push_back(static_cast<std::uint16_t>(b.size()));
    // The pad byte keeps the page map at an even offset, matching PageBytes.
    if (b.size() & 1) b.append('\0');
    const std::uint16_t ibHnpm = static_cast<std::uint16_t>(b.size());
    Append16(b, static_cast<std::uint16_t>(page.items.size()));
    Append16(b, 0);
    for (std::uint16_t o : offsets) Append16(b, o);
    // The page map offset is written last, into bytes 0 and 1, once it is known.
    Put16(b, 0, ibHnpm);
    if (i == 0) {
      // 0xEC is the heap signature byte of page 0.
      Put8(b, 2, 0xEC);
      Put8(b, 3, m_clientSignature);
      Put32(b, 4, m_userRoot);
      fillLevels(b, 8, 0, 8);
    } else if (IsBitmapPage(i)) {
      fillLevels(b, 2, i, 128);
    }
    out.push_back(b);
  }
  return out;
}

std::uint32_t BuildHeapBTree(PstHeapBuilder& heap, int keySize, int dataSize, const std::vector<QByteArray>& records) {
  int levels = 0;
  // With no records, the header gets root 0 and 0 levels.
  std::uint32_t root = 0;
  if (!records.empty()) {
    struct Node {
      QByteArray firstKey;
      std::uint32_t hid;
    };
    std::vector<Node> nodes;
    // With 4-byte keys and 4-byte data, 3580 / 8 gives 447 records per leaf. A property context's
    // 2 + 6 bytes also give 447.
    const std::size_t perLeaf = static_cast<std::size_t>(kMaxHeapItem / (keySize + dataSize));
    for (std::size_t start = 0; start < records.size(); start += perLeaf) {
      QByteArray leaf;
      for (std::size_t i = start; i < std::min(records.size(), start + perLeaf); ++i) leaf.append(records[i]);
      // Each node keeps the key of its first record, which is the key the level above uses for it.
      nodes.push_back({records[start].left(keySize), heap.Allocate(leaf)});
    }
    // Index entries hold a key and a 4-byte heap id: 2-byte keys give 596 entries per index item.
    const std::size_t perIndex = static_cast<std::size_t>(kMaxHeapItem / (keySize + 4));
    while (nodes.size() > 1) {
      std::vector<Node> upper;
      for (std::size_t start = 0; start < nodes.size(); start += perIndex) {
        QByteArray index;
        for (std::size_t i = start; i < std::min(nodes.size(), start + perIndex); ++i) {
          index.append(nodes[i].firstKey);
          Append32(index, nodes[i].hid);
        }
        upper.push_back({nodes[start].firstKey, heap.Allocate(index)});
      }
      nodes = std::move(upper);
      // levels counts index levels above the leaves, so a tree with a single leaf has level 0.
      ++levels;
    }
    root = nodes.front().hid;
  }
  QByteArray header(8, '\0');
  // 0xB5 is the B-tree header signature, followed by key size, data size, levels and root heap id.
  Put8(header, 0, 0xB5);
  Put8(header, 1, static_cast<std::uint8_t>(keySize));
  Put8(header, 2, static_cast<std::uint8_t>(dataSize));
  Put8(header, 3, static_cast<std::uint8_t>(levels));
  Put32(header, 4, root);
  return heap.Allocate(header);
}

}  // namespace pelinor::pst
