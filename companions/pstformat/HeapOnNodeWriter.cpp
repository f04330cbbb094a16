/*
 * Assembles heap-on-node pages in memory, either fresh or from a stored heap, and turns them back
 * into block data. Each Page holds its items in one of three forms: still packed in the stored
 * bytes, split into the items vector, or not held at all (unread, fetched later through
 * m_readPage). Unpack moves a page to the split form before Allocate, Set or Free change it. Build
 * and BuildChanged lay each page out with BuildPage, which writes the page map and, on page 0 and
 * on the pages IsBitmapPage accepts, the 4-bit fill levels of the pages they list. MarkClean
 * records what was built, so BuildChanged can skip unchanged pages and ReleaseClean can drop them;
 * BuildHeapBTree allocates a B-tree's leaf and index items on the heap.
 */
#include "companions/pstformat/HeapOnNodeWriter.h"

#include "companions/pstformat/WriterFormat.h"

namespace pelinor::pst {

namespace {

// A heap id's block gives the page, and its 1-based index less one gives the slot in Page::items.
std::size_t PageOf(std::uint32_t hid) { return HeapIdBlock(hid); }
std::size_t SlotOf(std::uint32_t hid) { return HeapIdIndex(hid) - 1; }

}  // namespace

bool PstHeapBuilder::IsBitmapPage(std::size_t pageIndex) { return IsHeapBitmapBlock(pageIndex); }

// Page 0 takes the full heap header, pages IsBitmapPage accepts take a header with a fill-level
// table, and all other pages a short page header; items start right after it.
int PstHeapBuilder::HeaderSize(std::size_t pageIndex) {
  if (pageIndex == 0) return kHeapHeaderSize;
  return IsBitmapPage(pageIndex) ? kHeapBitmapHeaderSize : kHeapPageHeaderSize;
}

// Reads slot k's bytes between entries k and k+1 of the stored page map. There are no bounds
// checks here because ParseStored has already accepted the page.
QByteArray PstHeapBuilder::StoredItem(const Page& page, int slot) {
  const int map = U16(page.stored, kHeapPageMapAt);
  const int offsets = map + kPageMapOffsetsAt;
  const int start = U16(page.stored, offsets + 2 * slot), end = U16(page.stored, offsets + 2 * slot + 2);
  return page.stored.mid(start, end - start);
}

// Checks a stored page before taking it: the page map lies within the page, its count is at most
// kMaxHeapItems, the first offset lies past the header, and each later offset is no smaller than
// the one before and not past the map. used becomes the span from the first offset to the last.
bool PstHeapBuilder::ParseStored(const QByteArray& p, std::size_t index, Page& page) {
  if (p.size() < 4 || p.size() > kMaxBlockData) return false;
  const int map = U16(p, kHeapPageMapAt);
  const int offsets = map + kPageMapOffsetsAt;
  if (offsets > p.size()) return false;
  const int count = U16(p, map + kPageMapCountAt);
  if (count > kMaxHeapItems || offsets + 2 * (count + 1) > p.size()) return false;
  int previous = U16(p, offsets);
  if (previous < HeaderSize(index)) return false;
  for (int k = 1; k <= count; ++k) {
    const int offset = U16(p, offsets + 2 * k);
    if (offset < previous || offset > map) return false;
    previous = offset;
  }
  page.stored = p;
  page.storedItems = count;
  page.storedFree = U16(p, map + kPageMapFreeAt);
  page.used = previous - U16(p, offsets);
  page.dirty = false;
  page.unread = false;
  return true;
}

// An unread page is fetched through m_readPage first, and if it then fails to parse it stays
// unread and untouched. Once the page is split, stored is cleared, so ItemCount counts items from
// then on, while storedFree still counts the stored map's free entries.
void PstHeapBuilder::Unpack(std::size_t index) {
  Page& page = m_pages[index];
  if (page.unread) {
    // Only reached for an item the table never read, which a stored table does not change.
    const QByteArray p = m_readPage ? m_readPage(index) : QByteArray();
    const int level = page.fillLevel;
    if (!ParseStored(p, index, page)) return;
    page.fillLevel = level;
  }
  if (page.stored.isEmpty()) return;
  page.items.clear();
  for (int i = 0; i < page.storedItems; ++i) page.items.push_back(StoredItem(page, i));
  page.stored.clear();
}

bool PstHeapBuilder::Load(const std::vector<QByteArray>& pages, const std::function<QByteArray(std::size_t)>& readPage) {
  m_pages.clear();
  m_readPage = readPage;
  if (pages.empty()) return false;
  // Page 0 is always needed for the header, so an empty first entry is read at once.
  const QByteArray first = pages[0].isEmpty() && readPage ? readPage(0) : pages[0];
  if (first.size() < kHeapHeaderSize) return false;
  std::vector<QByteArray> levelPages;  // the pages that list fill levels, by page index
  m_pages.resize(pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    // Page 0, the last page (where Allocate adds items), the fill-level pages and the pages given
    // with data are parsed now. Without readPage every page is parsed, so an empty one fails
    // ParseStored.
    const bool needed = i == 0 || i + 1 == pages.size() || IsBitmapPage(i) || !pages[i].isEmpty() || !readPage;
    if (!needed) {
      m_pages[i].unread = true;
      m_pages[i].dirty = false;
      continue;
    }
    const QByteArray p = i == 0 ? first : pages[i].isEmpty() ? readPage(i) : pages[i];
    if (!ParseStored(p, i, m_pages[i])) return false;
  }
  m_clientSignature = U8(first, kHeapClientAt);
  m_userRoot = U32(first, kHeapUserRootAt);
  for (std::size_t i = 0; i < m_pages.size(); ++i) {
    Page& page = m_pages[i];
    if (!page.unread) {
      page.fillLevel = FillLevel(PageBytes(i, page, 0, 0));
      continue;
    }
    // As the first page (pages 0 to 7) or the page's bitmap page lists it.
    const std::size_t holder = i < 8 ? 0 : 8 + (i - 8) / 128 * 128;
    const int at = (i < 8 ? kHeapFillLevelsAt : kHeapBitmapFillLevelsAt) + static_cast<int>((i - holder) / 2);
    const std::uint8_t byte = static_cast<std::uint8_t>(m_pages[holder].stored[at]);
    page.fillLevel = (i - holder) % 2 == 0 ? (byte & 0x0F) : (byte >> 4);
  }
  return true;
}

int PstHeapBuilder::PageBytes(std::size_t pageIndex, const Page& page, int extraItemBytes, int extraItems) {
  const int items = page.ItemCount() + extraItems;
  // Example: a header plus used of 101 bytes pads to 102; with 3 items the map adds 4 bytes of
  // counts and 8 bytes of offsets, giving 114.
  int size = HeaderSize(pageIndex) + page.used + extraItemBytes;
  size += size & 1;                   // page map on an even offset
  return size + 4 + 2 * (items + 1);  // cAlloc, cFree, rgibAlloc
}

std::uint32_t PstHeapBuilder::Allocate(const QByteArray& item) {
  Q_ASSERT(item.size() <= kMaxHeapItem);
  if (!m_pages.empty()) {
    // An empty slot of the last page first, then a new slot there, then a new page.
    const std::size_t index = m_pages.size() - 1;
    Unpack(index);
    Page& last = m_pages.back();
    // A reused slot adds no map entry, so only the item's bytes count against kMaxBlockData.
    if (!last.freeSlots.empty() && PageBytes(index, last, static_cast<int>(item.size()), 0) <= kMaxBlockData) {
      const std::uint16_t slot = last.freeSlots.back();
      last.freeSlots.pop_back();
      last.items[slot] = item;
      last.used += static_cast<int>(item.size());
      last.dirty = true;
      // Slots are 0-based, while heap-id indexes are 1-based.
      return MakeHeapId(index, static_cast<std::uint32_t>(slot + 1));
    }
  }
  // A new page is started when the item plus one more map entry would overflow the last page, or
  // when that page's slot count has reached kMaxHeapItems; the new page starts dirty and empty.
  if (m_pages.empty() || PageBytes(m_pages.size() - 1, m_pages.back(), static_cast<int>(item.size()), 1) > kMaxBlockData ||
      m_pages.back().items.size() >= kMaxHeapItems)
    m_pages.emplace_back();
  Page& page = m_pages.back();
  page.items.push_back(item);
  page.used += static_cast<int>(item.size());
  page.dirty = true;
  // The new item's 1-based index is the item count after the push.
  const std::uint32_t index = static_cast<std::uint32_t>(page.items.size());
  return MakeHeapId(m_pages.size() - 1, index);
}

// The size must match because used is not adjusted here; a slot past the page's items is ignored.
void PstHeapBuilder::Set(std::uint32_t hid, const QByteArray& item) {
  Unpack(PageOf(hid));
  Page& page = m_pages[PageOf(hid)];
  if (SlotOf(hid) >= page.items.size()) return;
  QByteArray& slot = page.items[SlotOf(hid)];
  Q_ASSERT(slot.size() == item.size());
  slot = item;
  page.dirty = true;
}

// The cleared item stays as a zero-length entry, so later heap ids keep their slots. Allocate
// reuses the slot only while this page is the last one.
void PstHeapBuilder::Free(std::uint32_t hid) {
  if (PageOf(hid) >= m_pages.size()) return;
  Unpack(PageOf(hid));
  Page& page = m_pages[PageOf(hid)];
  const std::size_t slot = SlotOf(hid);
  if (slot >= page.items.size()) return;
  page.used -= static_cast<int>(page.items[slot].size());
  page.items[slot].clear();
  page.freeSlots.push_back(static_cast<std::uint16_t>(slot));
  page.dirty = true;
}

// Compares the page's free bytes against falling limits and returns the index of the first limit
// met, or 15 when none is met. For example, 3000 free bytes fail 3584, meet 2560 and give level 1.
std::uint8_t PstHeapBuilder::FillLevel(int pageBytes) {
  const int free = kMaxBlockData - pageBytes;
  static const int kLimits[] = {3584, 2560, 2048, 1792, 1536, 1280, 1024, 768, 512, 256, 128, 64, 32, 16, 8};
  for (int i = 0; i < 15; ++i)
    if (free >= kLimits[i]) return static_cast<std::uint8_t>(i);
  return 15;
}

std::vector<int> PstHeapBuilder::PageSizes() const {
  std::vector<int> sizes;
  sizes.reserve(m_pages.size());
  // Unread pages count as 0 here; LevelOf uses their recorded level instead.
  for (std::size_t i = 0; i < m_pages.size(); ++i) sizes.push_back(m_pages[i].unread ? 0 : PageBytes(i, m_pages[i], 0, 0));
  return sizes;
}

std::uint8_t PstHeapBuilder::LevelOf(std::size_t index, const std::vector<int>& sizes) const {
  const Page& page = m_pages[index];
  return page.unread ? static_cast<std::uint8_t>(page.fillLevel) : FillLevel(sizes[index]);
}

QByteArray PstHeapBuilder::BuildPage(std::size_t i, const std::vector<int>& sizes) const {
  // Each page's level takes one nibble, the low nibble for even positions and the high one for odd
  // positions, and the other nibble of the byte is kept; the loop stops at the heap's last page.
  auto fillLevels = [&](QByteArray& out, int at, std::size_t first, std::size_t count) {
    for (std::size_t k = 0; k < count && first + k < m_pages.size(); ++k) {
      const std::uint8_t level = LevelOf(first + k, sizes);
      const int byte = at + static_cast<int>(k / 2);
      const std::uint8_t old = static_cast<std::uint8_t>(out[byte]);
      out[byte] = static_cast<char>((k % 2 == 0) ? (old & 0xF0) | level : (old & 0x0F) | (level << 4));
    }
  };
  const Page& page = m_pages[i];
  // The header starts zeroed; only the page-map offset and, on page 0, the signature, client, user
  // root and levels are written into it.
  QByteArray b(HeaderSize(i), '\0');
  b.reserve(sizes[i]);
  std::vector<std::uint16_t> offsets;
  // A page still in stored form is rewritten from its stored items without being split.
  for (int k = 0; k < page.ItemCount(); ++k) {
    offsets.push_back(static_cast<std::uint16_t>(b.size()));
    b.append(page.stored.isEmpty() ? page.items[static_cast<std::size_t>(k)] : StoredItem(page, k));
  }
  // The closing offset marks the end of the last item, giving count+1 entries.
  offsets.push_back(static_cast<std::uint16_t>(b.size()));
  if (b.size() & 1) b.append('\0');
  const std::uint16_t ibHnpm = static_cast<std::uint16_t>(b.size());
  Append16(b, static_cast<std::uint16_t>(page.ItemCount()));  // the page map, in its order
  // Free entries are those of the stored map plus the slots freed since.
  Append16(b, static_cast<std::uint16_t>(page.storedFree + static_cast<int>(page.freeSlots.size())));
  for (std::uint16_t o : offsets) Append16(b, o);
  Put16(b, kHeapPageMapAt, ibHnpm);
  if (i == 0) {
    Put8(b, kHeapSignatureAt, kHeapSignature);
    Put8(b, kHeapClientAt, m_clientSignature);
    Put32(b, kHeapUserRootAt, m_userRoot);
    // Page 0 lists pages 0 to 7, itself included; a fill-level page lists itself and the 127 pages
    // after it.
    fillLevels(b, kHeapFillLevelsAt, 0, 8);
  } else if (IsBitmapPage(i)) {
    fillLevels(b, kHeapBitmapFillLevelsAt, i, 128);
  }
  return b;
}

std::vector<QByteArray> PstHeapBuilder::Build() const {
  // A heap with no pages still builds one: page 0, with its header, client signature and user root
  // and no items.
  if (m_pages.empty()) {
    PstHeapBuilder empty(m_clientSignature);
    empty.m_pages.emplace_back();
    empty.m_userRoot = m_userRoot;
    return empty.Build();
  }
  const std::vector<int> sizes = PageSizes();
  std::vector<QByteArray> out;
  for (std::size_t i = 0; i < m_pages.size(); ++i) out.push_back(BuildPage(i, sizes));
  return out;
}

void PstHeapBuilder::BuildChanged(std::vector<QByteArray>& blocks, std::vector<bool>& unchanged) const {
  if (m_pages.empty()) {
    blocks = Build();
    unchanged.assign(blocks.size(), false);
    return;
  }
  const std::vector<int> sizes = PageSizes();
  // A page whose fill level changed also changes the page that lists it (the first page or
  // the bitmap page of its group of 128).
  std::vector<bool> dirty(m_pages.size());
  for (std::size_t i = 0; i < m_pages.size(); ++i) {
    const Page& p = m_pages[i];
    dirty[i] = dirty[i] || p.dirty;
    // fillLevel holds the level as of the last MarkClean, so a change means the holder page's
    // table is out of date; the holder index is the same one Load reads levels from.
    if (p.dirty && p.fillLevel != FillLevel(sizes[i])) {
      if (i < 8) dirty[0] = true;
      else dirty[8 + (i - 8) / 128 * 128] = true;
    }
  }
  // SetUserRoot marks no page dirty, so page 0 is rebuilt on every call.
  dirty[0] = true;  // holds the user root
  blocks.assign(m_pages.size(), QByteArray());
  unchanged.assign(m_pages.size(), false);
  for (std::size_t i = 0; i < m_pages.size(); ++i) {
    if (dirty[i])
      blocks[i] = BuildPage(i, sizes);
    else
      unchanged[i] = true;
  }
}

// Meant to be called once the built blocks are stored: it clears dirty and records each page's
// level, and BuildChanged and ReleaseClean compare against that level.
void PstHeapBuilder::MarkClean() {
  const std::vector<int> sizes = PageSizes();
  for (std::size_t i = 0; i < m_pages.size(); ++i) {
    m_pages[i].dirty = false;
    m_pages[i].fillLevel = LevelOf(i, sizes);
  }
}

void PstHeapBuilder::ReleaseClean(const std::function<QByteArray(std::size_t)>& readPage) {
  m_readPage = readPage;
  // Runs from page 1 to the next-to-last page, so the first and last pages are always kept.
  for (std::size_t i = 1; i + 1 < m_pages.size(); ++i) {
    Page& page = m_pages[i];
    // A page with emptied slots keeps them: they are told apart only while it is in memory.
    if (page.unread || page.dirty || page.fillLevel < 0 || IsBitmapPage(i) || !page.freeSlots.empty()) continue;
    // Swapping with an empty vector frees the vector's storage, not only its contents. The page's
    // recorded fill level stays, for LevelOf.
    std::vector<QByteArray>().swap(page.items);
    page.stored = QByteArray();
    page.storedItems = 0;
    page.unread = true;
  }
}

namespace {

// Records per leaf and children per index node of a B-tree on the heap: as many as one item holds.
qsizetype RecordsPerLeaf(int keySize, int dataSize) { return kMaxHeapItem / (keySize + dataSize); }
// An index entry is the key plus a 32-bit child heap id.
std::size_t ChildrenPerIndex(int keySize) { return static_cast<std::size_t>(kMaxHeapItem / (keySize + 4)); }

}  // namespace

void BuildHeapBTree(PstHeapBuilder& heap, std::uint32_t headerHid, int keySize, int dataSize,
                    const QByteArray& records, std::vector<std::uint32_t>* nodeIds) {
  // levels counts the index levels above the leaves; it is 0 when one leaf holds every record.
  int levels = 0;
  std::uint32_t root = 0;
  const qsizetype recordSize = keySize + dataSize;
  // A tail shorter than one record is ignored.
  const qsizetype count = records.size() / recordSize;
  if (count > 0) {
    struct Node {
      QByteArray firstKey;
      std::uint32_t hid;
    };
    std::vector<Node> nodes;
    const qsizetype perLeaf = RecordsPerLeaf(keySize, dataSize);
    // Records are cut into leaves of perLeaf records each, and each leaf keeps its first key for
    // the level above. For example, 2.5 leaves' worth of records gives 3 leaves, the last one half
    // full.
    for (qsizetype start = 0; start < count; start += perLeaf) {
      const qsizetype n = std::min(count - start, perLeaf);
      nodes.push_back({records.mid(start * recordSize, keySize), heap.Allocate(records.mid(start * recordSize, n * recordSize))});
      if (nodeIds) nodeIds->push_back(nodes.back().hid);
    }
    const std::size_t perIndex = ChildrenPerIndex(keySize);
    // Each pass groups up to perIndex nodes into one index item and adds a level, until one node,
    // the root, remains. nodeIds gets the leaves first, then each level in turn, the same order
    // HeapBTreeNodeSizes gives.
    while (nodes.size() > 1) {
      std::vector<Node> upper;
      for (std::size_t start = 0; start < nodes.size(); start += perIndex) {
        QByteArray index;
        for (std::size_t i = start; i < std::min(nodes.size(), start + perIndex); ++i) {
          index.append(nodes[i].firstKey);
          Append32(index, nodes[i].hid);
        }
        upper.push_back({nodes[start].firstKey, heap.Allocate(index)});
        if (nodeIds) nodeIds->push_back(upper.back().hid);
      }
      nodes = std::move(upper);
      ++levels;
    }
    root = nodes.front().hid;
  }
  // headerHid must already hold an item of kBthHeaderSize bytes, since Set requires the same size.
  // An empty record set writes 0 levels and root 0.
  heap.Set(headerHid, HeapBTreeHeader(keySize, dataSize, levels, root));
}

std::vector<int> HeapBTreeNodeSizes(int keySize, int dataSize, qsizetype count) {
  std::vector<int> sizes;
  const qsizetype perLeaf = RecordsPerLeaf(keySize, dataSize);
  for (qsizetype start = 0; start < count; start += perLeaf)
    sizes.push_back(static_cast<int>(std::min(count - start, perLeaf) * (keySize + dataSize)));
  const std::size_t perIndex = ChildrenPerIndex(keySize);
  // Follows BuildHeapBTree's passes: each level has ceil(nodes/perIndex) nodes. For example, 3
  // leaves with perIndex of at least 3 add one index item of 3*(keySize+4) bytes.
  for (std::size_t nodes = sizes.size(); nodes > 1; nodes = (nodes + perIndex - 1) / perIndex)
    for (std::size_t start = 0; start < nodes; start += perIndex)
      sizes.push_back(static_cast<int>(std::min(nodes - start, perIndex) * static_cast<std::size_t>(keySize + 4)));
  return sizes;
}

// Every field other than the type, the sizes, levels and root stays zero.
QByteArray HeapBTreeHeader(int keySize, int dataSize, int levels, std::uint32_t root) {
  QByteArray header(kBthHeaderSize, '\0');
  Put8(header, kBthTypeAt, kHeapClientBTree);
  Put8(header, kBthKeySizeAt, static_cast<std::uint8_t>(keySize));
  Put8(header, kBthDataSizeAt, static_cast<std::uint8_t>(dataSize));
  Put8(header, kBthLevelsAt, static_cast<std::uint8_t>(levels));
  Put32(header, kBthRootAt, root);
  return header;
}

}  // namespace pelinor::pst
