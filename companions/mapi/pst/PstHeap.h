#pragma once
// Heap-on-node pages and the B-tree-on-heap that property and table contexts are built on.

#include <QByteArray>
#include <cstdint>
#include <vector>

namespace pelinor::pst {

class PstHeapBuilder {
 public:
  explicit PstHeapBuilder(std::uint8_t clientSignature) : m_clientSignature(clientSignature) {}

  // Stores one item of at most 3580 bytes and returns its heap id.
  std::uint32_t Allocate(const QByteArray& item);
  void SetUserRoot(std::uint32_t hid) { m_userRoot = hid; }
  // The heap's pages, each the data of one block of the node.
  std::vector<QByteArray> Build() const;

 private:
  struct Page {
    std::vector<QByteArray> items;
    int used = 0;
  };
  static int HeaderSize(std::size_t pageIndex);
  static bool IsBitmapPage(std::size_t pageIndex);
  static int PageBytes(std::size_t pageIndex, const Page& page, int extraItemBytes, int extraItems);
  static std::uint8_t FillLevel(int pageBytes);

  std::uint8_t m_clientSignature;
  std::uint32_t m_userRoot = 0;
  std::vector<Page> m_pages;
};

// Builds a B-tree on the heap from records (key followed by data) sorted by key and returns the
// heap id of its header.
std::uint32_t BuildHeapBTree(PstHeapBuilder& heap, int keySize, int dataSize, const std::vector<QByteArray>& records);

}  // namespace pelinor::pst
