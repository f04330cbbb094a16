#pragma once
// Reads the property and table contexts of a file opened for append, so that what the writer
// rewrites (folder properties, folder tables, the name map) keeps every value it held.

#include "companions/pstformat/NodeDatabaseWriter.h"
#include "companions/pstformat/PropertyBag.h"

#include <functional>
#include <map>
#include <vector>

namespace pelinor::pst {

using PropertyMap = std::map<std::uint16_t, PropertyValue>;

struct TableContents {
  std::vector<std::uint32_t> tags;                          // column tags, as the table has them
  std::vector<std::pair<std::uint32_t, PropertyMap>> rows;  // row id and the row's values
};

class PstContextReader {
 public:
  explicit PstContextReader(PstNodeDatabase& db) : m_db(db) {}

  // False when the node is missing or is not a context of that kind.
  bool ReadProperties(std::uint32_t nid, PropertyMap* out);
  bool ReadTable(std::uint32_t nid, TableContents* out);

  // A node's heap as stored: its pages (the node's blocks) and its subnodes. A heap loaded
  // lazily reads its first page at once and each other page when an item of it is first read;
  // pages not read yet are empty.
  struct Heap {
    mutable std::vector<QByteArray> pages;
    std::function<QByteArray(std::size_t)> readPage;
    std::map<std::uint32_t, NodeRef> subnodes;
    std::uint8_t signature = 0;
    std::uint32_t userRoot = 0;
  };
  bool LoadHeap(std::uint32_t nid, Heap* heap, bool lazy = false);
  static QByteArray Item(const Heap& heap, std::uint32_t hid);
  // Records of a B-tree on the heap, keys with their data, in key order. `nodes` receives the
  // heap ids of the tree's nodes with their level (0: leaves, in key order).
  static bool WalkBTree(const Heap& heap, std::uint32_t headerHid, int keySize, int dataSize, std::vector<QByteArray>* records,
                        std::vector<std::pair<std::uint32_t, int>>* nodes = nullptr);
  // The same, each leaf node whole (its records one after the other).
  static bool WalkBTree(const Heap& heap, std::uint32_t headerHid, int keySize, int dataSize,
                        const std::function<void(const QByteArray& leaf)>& onLeaf, std::vector<std::pair<std::uint32_t, int>>* nodes);

 private:
  QByteArray Value(const Heap& heap, std::uint32_t hnid);

  PstNodeDatabase& m_db;
};

}  // namespace pelinor::pst
