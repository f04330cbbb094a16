#pragma once
// Heap-on-node pages and the B-tree-on-heap that property and table contexts are built on.

#include <QByteArray>
#include <cstdint>
#include <functional>
#include <vector>

namespace pelinor::pst {

class PstHeapBuilder {
 public:
  explicit PstHeapBuilder(std::uint8_t clientSignature) : m_clientSignature(clientSignature) {}

  // Takes over the pages of a stored heap (the blocks of its node), all of them unchanged; ids
  // of the items it holds stay valid. False when a page is malformed. Pages given empty are read
  // through `readPage` only when an item of theirs changes (the first, the last and the fill
  // level pages are read now); until then they are kept as stored, with their stored fill level.
  bool Load(const std::vector<QByteArray>& pages, const std::function<QByteArray(std::size_t)>& readPage = {});
  std::uint32_t UserRoot() const { return m_userRoot; }

  // Stores one item of at most 3580 bytes and returns its heap id.
  std::uint32_t Allocate(const QByteArray& item);
  // Replaces an item with one of the same size (a header written once its contents are known).
  void Set(std::uint32_t hid, const QByteArray& item);
  // Drops an item; its slot stays empty and may be handed out again.
  void Free(std::uint32_t hid);
  void SetUserRoot(std::uint32_t hid) { m_userRoot = hid; }
  // The heap's pages, each the data of one block of the node.
  std::vector<QByteArray> Build() const;
  // The pages as blocks, pages unchanged since the last MarkClean() left empty and flagged.
  void BuildChanged(std::vector<QByteArray>& blocks, std::vector<bool>& unchanged) const;
  void MarkClean();
  // Lets go of the pages built and unchanged since, but for the first, the last and the pages
  // that list fill levels; `readPage` gives a page's block again when an item of it changes.
  // A heap that grows a page at a time then holds about one page, not all of them.
  void ReleaseClean(const std::function<QByteArray(std::size_t)>& readPage);
  std::size_t PageCount() const { return m_pages.size(); }
  // Pages whose items are in memory now.
  std::size_t PagesHeld() const {
    std::size_t n = 0;
    for (const Page& p : m_pages) n += p.unread ? 0 : 1;
    return n;
  }

 private:
  struct Page {
    std::vector<QByteArray> items;
    std::vector<std::uint16_t> freeSlots;
    int used = 0;
    int fillLevel = -1;  // as last built
    bool dirty = true;
    // A page as it was stored, split into items only once it changes.
    QByteArray stored;
    int storedItems = 0;
    int storedFree = 0;
    bool unread = false;  // stored page not read yet: kept whole, fill level as stored
    int ItemCount() const { return stored.isEmpty() ? static_cast<int>(items.size()) : storedItems; }
  };
  static int HeaderSize(std::size_t pageIndex);
  static QByteArray StoredItem(const Page& page, int slot);
  static bool ParseStored(const QByteArray& p, std::size_t index, Page& page);
  void Unpack(std::size_t index);
  std::uint8_t LevelOf(std::size_t index, const std::vector<int>& sizes) const;
  static bool IsBitmapPage(std::size_t pageIndex);
  static int PageBytes(std::size_t pageIndex, const Page& page, int extraItemBytes, int extraItems);
  static std::uint8_t FillLevel(int pageBytes);
  QByteArray BuildPage(std::size_t index, const std::vector<int>& sizes) const;
  std::vector<int> PageSizes() const;

  std::uint8_t m_clientSignature;
  std::uint32_t m_userRoot = 0;
  std::vector<Page> m_pages;
  std::function<QByteArray(std::size_t)> m_readPage;
};

// Builds a B-tree on the heap from records (key followed by data, one after the other) sorted by
// key. The header goes into `headerHid`, an 8-byte item allocated first (Outlook keeps it at heap
// id 0x20); the ids of the tree's nodes are added to `nodes` when given, so that a later rebuild
// can free them.
void BuildHeapBTree(PstHeapBuilder& heap, std::uint32_t headerHid, int keySize, int dataSize,
                    const QByteArray& records, std::vector<std::uint32_t>* nodes = nullptr);
// The sizes of the node items BuildHeapBTree allocates for `count` records, leaves first.
std::vector<int> HeapBTreeNodeSizes(int keySize, int dataSize, qsizetype count);
// The header item of a B-tree on the heap.
QByteArray HeapBTreeHeader(int keySize, int dataSize, int levels, std::uint32_t root);

}  // namespace pelinor::pst
