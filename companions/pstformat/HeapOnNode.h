#pragma once
// The heap-on-node of a node's data and the B-trees stored on it.

#include "companions/pstformat/FileLayout.h"

#include <QByteArray>
#include <cstdint>
#include <functional>
#include <unordered_set>
#include <vector>

namespace pstformat {

class HeapOnNode {
 public:
  HeapOnNode() = default;
  explicit HeapOnNode(std::vector<QByteArray> blocks) : m_blocks(std::move(blocks)) {}

  bool IsValid() const;
  uint8_t ClientSignature() const;
  uint32_t UserRoot() const;
  // The item a heap id names; false where the id or the page map is out of range. inPlace: the
  // item is the heap's own bytes, not a copy, valid while the heap (and what its blocks lie in)
  // lives.
  bool Item(uint32_t hid, QByteArray* item, bool inPlace = false) const;
  // The item of a block by its index in the block's page map (from 1); false where the index or
  // the map is out of range.
  static bool ItemInBlock(const QByteArray& block, uint32_t index, QByteArray* item, bool inPlace = false);
  // How many blocks the heap has, and how many items a block's page map counts (0 where the
  // block or its map is unreadable).
  size_t BlockCount() const { return m_blocks.size(); }
  qsizetype BlockSize(size_t block) const { return block < m_blocks.size() ? m_blocks[block].size() : 0; }
  int ItemsInBlock(size_t block) const;

  struct Record {
    QByteArray key;
    QByteArray data;
  };
  // Every record of the B-tree whose header is the item hidHeader, in key order. Damaged
  // index levels lose only the records below them; broken (when given) is set where the tree
  // names a node that cannot be read, so that records were lost.
  std::vector<Record> BTreeRecords(uint32_t hidHeader, int* keySize = nullptr,
                                   int* dataSize = nullptr, bool* broken = nullptr) const;
  // The same records handed to visit one by one, without a copy of each (large indexes).
  using RecordVisitor = std::function<void(const char* key, const char* data)>;
  void VisitBTree(uint32_t hidHeader, int* keySize, int* dataSize,
                  const RecordVisitor& visit, bool* broken = nullptr) const;

 private:
  // walked: the nodes of the tree visited so far; broken: set where a node cannot be read.
  void VisitRecords(uint32_t hid, int level, int keySize, int dataSize, int depth,
                    const RecordVisitor& visit, std::unordered_set<uint32_t>* walked, bool* broken) const;
  std::vector<QByteArray> m_blocks;
};

}  // namespace pstformat
