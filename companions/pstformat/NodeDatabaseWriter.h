#pragma once
// The node database of a Unicode PST file: file space and its allocation maps, blocks, data
// trees, subnode trees, the node and block B-trees and the header. New data goes to free space
// only; Commit() writes the B-trees copy-on-write and then the header, so a file stopped at any
// point still opens as its last commit left it.

#include "companions/pstformat/OpenRefusal.h"
#include "companions/pstformat/WriteFailure.h"
#include "companions/pstformat/BTreeWriter.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

struct iovec;

namespace pelinor::pst {

// A data block as it goes into the file but for its place: its bytes as stored (encoded unless
// the file keeps them plain, when they are the data itself, not a copy) and their checksum. The
// padding and trailer are added as the block is written.
struct SealedBlock {
  QByteArray stored;
  std::uint32_t crc = 0;
  std::uint64_t Bytes() const;  // in the file, with padding and trailer
};

// The contents of a node before it is written: its data as blocks (stream chunks or heap
// pages, each at most 8176 bytes) and its subnodes. A block flagged unchanged is the block at
// the same place in the node's previous version and is shared with it (its data may be empty).
// A subnode marked kept is the subnode of that id in the previous version, shared whole.
struct NodeImage {
  std::vector<QByteArray> blocks;
  std::vector<bool> unchanged;
  std::map<std::uint32_t, NodeImage> subnodes;
  bool keep = false;
  // The data blocks sealed by PstNodeDatabase::Seal(). Only the block id and signature, which
  // depend on where the block goes, are left for WriteNode() to fill in.
  std::vector<SealedBlock> sealed;
};

struct NodeRef {
  std::uint64_t bidData = 0;
  std::uint64_t bidSub = 0;
};

class PstNodeDatabase {
 public:
  PstNodeDatabase();
  ~PstNodeDatabase();
  PstNodeDatabase(const PstNodeDatabase&) = delete;
  PstNodeDatabase& operator=(const PstNodeDatabase&) = delete;

  // Makes a new, empty file (header and the first allocation map); nothing is committed yet.
  // The file is made under a hidden name beside path and takes its name at Publish(), once it
  // is a store: a run stopped part-way never leaves a file under path that is not one.
  // Here and below, *failure says what kind of failure a false result was.
  bool Create(const QString& path, QString* error, WriteFailure* failure = nullptr);
  // Moves the file made by Create() to its name, replacing a file there; with sync the move is
  // made durable too. Nothing to do for a file opened by Open().
  bool Publish(bool sync, QString* error, WriteFailure* failure = nullptr);
  // Closes the file; one made by Create() and not yet published is removed.
  void Discard();
  // Opens a Unicode PST for adding to it: header, both B-trees and the allocation maps. ANSI
  // files, OSTs and files it cannot read safely are refused with the reason and never written.
  bool Open(const QString& path, QString* error, OpenRefusal* refusal = nullptr);
  bool IsOpen() const { return m_fd >= 0; }
  bool Close();

  // Encodes the data blocks of a new node and of its subnodes ahead of WriteNode(), so that the
  // work can be done without holding the file: it reads nothing but the file's block encoding.
  void Seal(NodeImage& image) const;
  // Bytes the sealed data blocks of a node and its subnodes take in the file.
  static std::uint64_t SealedBytes(const NodeImage& image);

  // Writes a node's blocks and subnodes now and returns their ids. Blocks equal to the block at
  // the same place in `previous` (an earlier version of the node) are shared, not written again.
  NodeRef WriteNode(const NodeImage& image, const NodeRef& previous = {});
  // Blocks placed by WriteNode() while `into` is set are given their ids and space but left for
  // WriteDeferred(), so that many writers put their bytes into the file at once. Each list
  // handed out with BeginDeferred() must be written exactly once.
  using BlockTrailer = std::array<char, kBlockTrailerSize>;
  struct DeferredBlock {
    std::uint64_t ib = 0;
    QByteArray stored;  // shared with the node image
    BlockTrailer trailer;
  };
  void DeferBlockWrites(std::vector<DeferredBlock>* into) { m_deferInto = into; }
  void BeginDeferred();
  // Needs no lock of the file; false (with the reason) when the system refused the bytes.
  bool WriteDeferred(const std::vector<DeferredBlock>& blocks, QString* error, WriteFailure* failure = nullptr);
  // Waits until every deferred list handed out is written; a refused one becomes the file's error.
  void WaitForDeferredWrites();
  // Puts what has been written so far on the disk without any lock of the file; counted as a
  // deferred write after BeginDeferred(), so that the file stays open meanwhile.
  void SyncDeferred();
  // Points a top-level node at written blocks, releasing whatever it pointed at before.
  void SetNode(std::uint32_t nid, std::uint32_t nidParent, const NodeRef& ref);
  // Writes a new version of a top-level node, sharing the blocks that did not change.
  void ReplaceNode(std::uint32_t nid, std::uint32_t nidParent, const NodeImage& image);
  bool HasNode(std::uint32_t nid) { return m_nbt.Find(nid) != nullptr; }
  const NodeEntry* FindNode(std::uint32_t nid) { return m_nbt.Find(nid); }
  template <typename Fn>
  void ForEachNode(Fn fn) { m_nbt.ForEach(fn); }

  // Reading what is in the file: a node's data blocks (decoded) and its subnodes.
  std::vector<QByteArray> ReadDataBlocks(std::uint64_t bidData);
  std::map<std::uint32_t, NodeRef> ReadSubnodes(std::uint64_t bidSub);
  // The data blocks of a node, in order, and one of them (decoded).
  std::vector<std::uint64_t> DataBlockIds(std::uint64_t bidData);
  QByteArray ReadBlock(std::uint64_t bid);

  // Next free node index of a node type; the header keeps these counters.
  std::uint32_t AllocateNid(std::uint32_t type);
  void ReserveNidIndex(std::uint32_t type, std::uint32_t nextIndex);

  // Makes everything written so far durable: blocks and B-trees, allocation maps, then the
  // header, each synced before the next is written.
  bool Commit(bool sync, QString* error, WriteFailure* failure = nullptr);

  std::uint64_t FileSize() const { return m_fileEof; }
  // What the file would measure once `bytes` more of blocks and pages were placed in it, never
  // less than it will: holes are not counted on, and each allocation map's region is taken to
  // lose its reserved pages and a block's worth at its end.
  std::uint64_t SizeAfterAdding(std::uint64_t bytes) const { return SizeAfterAdding(bytes, m_fileEof, m_bump); }
  static std::uint64_t SizeAfterAdding(std::uint64_t bytes, std::uint64_t eof, std::uint64_t used);
  // Where new space is taken from next: the end of what the file uses, short of its holes.
  std::uint64_t UsedEnd() const { return m_bump; }
  bool HasError() const { return !m_ioError.isEmpty(); }
  QString IoError() const { return m_ioError; }
  WriteFailure IoFailure() const { return m_ioFailure; }

 private:
  // A B-tree page of the file (512 bytes), empty when it cannot be read.
  QByteArray ReadPage(const BlockRef& ref) const;
  std::uint64_t NextBlockId(bool internal);
  std::uint64_t WriteBlock(const QByteArray& data, bool internal);
  SealedBlock SealBlock(const QByteArray& data, bool internal) const;
  std::uint64_t PlaceSealedBlock(const SealedBlock& sealed, bool internal);
  std::uint64_t WriteDataTree(const NodeImage& image, std::uint64_t previous);
  std::uint64_t WriteSubnodeTree(const std::map<std::uint32_t, NodeImage>& subnodes, std::uint64_t previous);
  void ReleaseBlock(std::uint64_t bid);
  void AddReference(std::uint64_t bid);
  void ApplyAddedReferences();
  bool BlockHolds(std::uint64_t bid, const QByteArray& data);
  // walked: the index blocks of the tree read so far (a damaged file's tree may name one again).
  void CollectDataBlocks(std::uint64_t bid, std::vector<std::uint64_t>& out, std::set<std::uint64_t>* walked = nullptr);
  void CollectSubnodes(std::uint64_t bid, std::map<std::uint32_t, NodeRef>& out, std::set<std::uint64_t>* walked = nullptr);
  // Children of an internal block of the file (read the first time they are needed).
  const std::vector<std::uint64_t>* InternalChildren(std::uint64_t bid);
  void Encode(QByteArray& data) const;
  void Decode(QByteArray& data) const;
  void ReleaseFileLock();

  std::uint64_t Allocate(std::uint64_t size, std::uint64_t align);
  void Free(std::uint64_t ib, std::uint64_t size);
  void MarkBits(std::uint64_t ib, std::uint64_t size, bool used);
  // Most blocks go into the region of the block before them: it is remembered, not looked up.
  void MarkRegionDirty(std::uint64_t region) {
    if (region == m_lastDirtyRegion) return;
    m_dirtyRegions.insert(region);
    m_lastDirtyRegion = region;
  }
  void ClearDirtyRegions() {
    m_dirtyRegions.clear();
    m_lastDirtyRegion = kNoRegion;
  }
  void GrowOneRegion();
  int ReservedPages(std::uint64_t region) const;
  QByteArray BuildMapPage(std::uint64_t region, int slot) const;
  int LongestFreeRun(std::uint64_t region) const;

  bool WriteAt(std::uint64_t ib, const QByteArray& data);
  // The pieces one after the other at ib; their lengths are consumed.
  bool WriteAt(std::uint64_t ib, iovec* parts, int count);
  void WritePage(std::uint64_t ib, std::uint64_t bid, std::uint8_t ptype, QByteArray& page);
  // Waits for what was written to reach the disk (with sync); false with *error after any
  // failed write or sync.
  bool SyncForCommit(bool sync, QString* error, WriteFailure* failure);
  // Keeps the file's first failure, in words and by kind.
  void NoteIoError(const QString& text, WriteFailure kind);
  // Hands out the file's failure; always false.
  bool FailWithIoError(QString* error, WriteFailure* failure) const;
  // The header for the state in memory; with committedIndexes, for the committed indexes and
  // end of file instead (the end may not be on disk yet where the file grew since).
  bool WriteHeader(bool amapValid, bool committedIndexes = false);
  void WriteDensityList();

  int m_fd = -1;
  QByteArray m_header;           // as read, or as first written
  std::uint8_t m_cryptMethod = 0;
  bool m_changed = true;  // anything to commit
  QString m_path;
  QString m_unpublishedPath;  // where Create() makes the file, until Publish()
  QString m_ioError;
  WriteFailure m_ioFailure = WriteFailure::None;
  std::vector<DeferredBlock>* m_deferInto = nullptr;
  std::mutex m_deferredMutex;
  std::condition_variable m_deferredDone;
  int m_deferredInFlight = 0;
  std::atomic<std::uint64_t> m_bytesSinceWriteback{0};
  QString m_deferredError;
  WriteFailure m_deferredFailure = WriteFailure::None;

  PagedBTree<NodeEntry> m_nbt;
  PagedBTree<BlockEntry> m_bbt;
  std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> m_internalChildren;
  std::unordered_map<std::uint64_t, std::uint32_t> m_internalBytes;  // total data under a data tree index block
  std::unordered_map<std::uint64_t, std::vector<std::pair<std::uint32_t, NodeRef>>> m_subnodeEntries;  // leaf subnode blocks
  std::unordered_map<std::uint64_t, std::uint32_t> m_blockCrc;
  std::unordered_map<std::uint64_t, int> m_addedReferences;  // not yet in the block B-tree

  std::uint64_t m_nextBid = 4;
  std::uint64_t m_nextPageBid = 1;
  std::uint32_t m_unique = 1;
  std::array<std::uint32_t, 32> m_nextNidIndex{};

  // Allocation: one bit per 64 bytes from the first allocation map on.
  std::vector<std::uint8_t> m_bits;
  std::vector<std::uint32_t> m_regionFree;  // free units of each allocation map
  std::vector<int> m_longestFreeRun;        // of each allocation map as last written; -1: not known
  std::uint64_t m_fileEof = 0;
  std::uint64_t m_committedEof = 0;  // the end the header on disk records
  std::uint64_t m_bump = 0;
  std::set<std::uint64_t> m_dirtyRegions;
  static constexpr std::uint64_t kNoRegion = ~0ull;
  std::uint64_t m_lastDirtyRegion = kNoRegion;  // in m_dirtyRegions
  std::vector<std::pair<std::uint64_t, std::uint64_t>> m_pendingFree;  // freed since the last commit
  std::map<std::uint64_t, std::uint64_t> m_free;                        // reusable extents
  static constexpr std::uint64_t kNoFreeMiss = ~0ull;
  std::uint64_t m_freeMissFrom = kNoFreeMiss;  // blocks this big found no hole in them
  std::uint64_t m_freeBytes = 0;

  // What the last committed header points at.
  BlockRef m_nbtRoot;
  BlockRef m_bbtRoot;
};

}  // namespace pelinor::pst
