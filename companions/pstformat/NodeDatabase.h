#pragma once
// The node and block layer of a personal folders file (PST, OST, NST): the header, the node
// and block B-trees, blocks with their trailers, data trees and subnode trees. Read-only over a
// memory map (or buffered reads where the file cannot be mapped). Where a B-tree page is damaged
// the index is rebuilt by scanning the file for valid pages and block trailers.

#include "companions/pstformat/Encoding.h"
#include "companions/pstformat/FileLayout.h"
#include "companions/pstformat/PageCache.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace pstformat {

class ReadMapping;

enum class FileFormat { Ansi, Unicode, Unicode4k };

struct NodeEntry {
  uint32_t nid = 0;
  uint32_t nidParent = 0;  // beside nid: an index of many nodes is kept in memory, without padding
  uint64_t bidData = 0;
  uint64_t bidSub = 0;
};

struct BlockEntry {
  uint64_t bid = 0;
  uint64_t ib = 0;
  uint32_t cb = 0;        // bytes stored in the file
  uint32_t inflated = 0;  // bytes of data where the block is stored deflated, else 0
  uint32_t DataBytes() const { return inflated ? inflated : cb; }
};

struct SubnodeEntry {
  uint32_t nid = 0;
  uint64_t bidData = 0;
  uint64_t bidSub = 0;
};
using SubnodeMap = std::map<uint32_t, SubnodeEntry>;

// The nodes of one parent in the index grouped by parent, by node id: each one's id and its data
// block's id (what a listing checks its rows against), no more.
class ChildNodes {
 public:
  size_t size() const { return m_nids.size(); }
  bool empty() const { return m_nids.empty(); }
  std::span<const uint32_t> Nids() const { return m_nids; }
  uint64_t BidData(size_t i) const { return m_wideBids ? m_wideBids[i] : m_bids[i]; }

 private:
  friend class NodeDatabase;
  std::span<const uint32_t> m_nids;
  const uint32_t* m_bids = nullptr;
  const uint64_t* m_wideBids = nullptr;
};

// What salvage found and did, for the diagnostic log and the tests.
struct SalvageReport {
  bool headerCrcBad = false;
  bool nodeTreeDamaged = false;
  bool blockTreeDamaged = false;
  int badBlocks = 0;  // blocks whose trailer, checksum or deflated data did not match
  // Index pages whose checksum failed: their entries that check out on their own were kept.
  int damagedPages = 0;
};

class NodeDatabase {
 public:
  NodeDatabase() = default;
  ~NodeDatabase();
  NodeDatabase(const NodeDatabase&) = delete;
  NodeDatabase& operator=(const NodeDatabase&) = delete;

  // Opens the file. On failure reason is one plain sentence for the user and detail says what
  // was found, for the diagnostic log.
  bool Open(const QString& path, QString* reason, QString* detail);
  void Close();
  bool IsOpen() const { return m_size > 0; }
  // Whether the file shrank or went away under the map: every read fails from then on.
  bool Lost() const { return MapLost(); }

  FileFormat Format() const { return m_format; }
  bool IsUnicode() const { return m_format != FileFormat::Ansi; }
  // 32, 64 or 65 (64-bit with 4 KiB pages).
  int FormatBits() const;
  // 'p' personal folders, 'o' offline folders, 'a' personal address book.
  char ContentType() const { return m_contentType; }
  Encoding DataEncoding() const { return m_encoding; }
  uint64_t FileSize() const { return m_size; }
  // The most data the file's blocks can hold: its size, or more where blocks are deflated.
  uint64_t MaxDataBytes() const;
  SalvageReport Salvage() const;
  // File offsets of the root pages of the node and block B-trees, as the header gives them.
  uint64_t NodeTreeRootOffset() const { return m_nbtIb; }
  uint64_t BlockTreeRootOffset() const { return m_bbtIb; }

  std::optional<NodeEntry> FindNode(uint32_t nid);
  std::optional<BlockEntry> FindBlock(uint64_t bid);
  // For each of the blocks (ids in ascending order), whether the block index holds it: the
  // index pages are read once for all of them. A block it does not hold may still be found by
  // FindBlock, where the index is damaged.
  std::vector<bool> IndexedBlocks(const std::vector<uint64_t>& sortedBids);
  // Every node the index holds, by node id: every entry of every page the walk of the index
  // reaches, and where a page could not be read or vouched for (a second reach of one page, ids
  // that do not fit the keys above it, a branch page that failed its checks), the nodes of those
  // ids that the file's valid pages hold. Made on first use from the nodes grouped by parent; it
  // stays until the file is closed.
  const std::vector<NodeEntry>& AllNodes();
  // The nodes of AllNodes whose parent is parentNid (never parentNid itself), by node id. The
  // index is walked and grouped by parent once, on first use; what is given stays valid until the
  // file is closed.
  ChildNodes Children(uint32_t parentNid);
  // The folder nodes (normal and search folders) whose parent is parentNid, by node id: taken
  // from the whole index, as Children is (a header's counters are no proof that a part of the
  // index holds no folder).
  std::vector<NodeEntry> FolderChildren(uint32_t parentNid);
  // Every folder node (normal and search folders) of the whole index, by parent then node id.
  std::vector<NodeEntry> AllFolders();
  // Node versions that valid index pages anywhere in the file still name (in use or freed,
  // within their count or shifted past it) but the index no longer holds: what deleted and
  // rewritten objects left behind.
  std::vector<NodeEntry> UnindexedNodes();
  // Every block the file's index pages and block trailers name, in use or freed.
  std::vector<BlockEntry> AllBlocks();

  // One block's data, decoded where it is an external block. False when it cannot be read.
  bool ReadBlock(uint64_t bid, QByteArray* data);
  // The same, appended to out (left as it was when the block cannot be read): large data is
  // gathered into one buffer without a copy of each block.
  bool AppendBlock(uint64_t bid, QByteArray* out);
  // The leaf blocks of a data tree, in order. whole, when given, says whether the walk took in
  // every block the tree names: false where it stopped at an index block it was already inside
  // or had walked (the tree loops or names a branch again), at a block named a second time, at
  // an index block it could not read or that is no data tree, or past the deepest a tree goes.
  std::vector<uint64_t> DataBlockIds(uint64_t bid, bool* whole = nullptr);
  // Total size the data tree declares (or the block's size), -1 when unknown.
  int64_t DataSize(uint64_t bid);
  // The whole data of a node; blocks that cannot be read are left out. limit < 0: no limit.
  QByteArray ReadData(uint64_t bid, int64_t limit = -1);
  // Each leaf block of a data tree (heaps and row matrices work per block). keepInflated: blocks
  // of a file that stores them deflated are kept, decoded, for the next read of the same blocks
  // (a message a listing read a few values of is mostly opened next); a read of the whole
  // takes them.
  std::vector<QByteArray> ReadDataBlocks(uint64_t bid, bool keepInflated = false);
  // Inflates, side by side, the deflated blocks of these data trees and keeps them as
  // ReadDataBlocks keeps them (as many as there is room for, the first first): for a listing
  // that is about to read a few values of many messages.
  void KeepInflated(std::span<const uint64_t> dataBids);
  // The leaf blocks of a data tree as ReadDataBlocks gives them, but each block the file stores
  // as its data (neither encoded nor deflated) is the mapped file's own bytes, not a copy:
  // keepAlive gets what keeps them readable, past Close too, for as long as it is held. A block
  // that cannot be read keeps its place as zeros of the size the index gives it.
  std::vector<QByteArray> ViewDataBlocks(uint64_t bid, std::shared_ptr<const void>* keepAlive);
  // blocks, when given, gets the ids of the subnode blocks walked (the first one is bidSub).
  // whole, when given, says whether the walk took in every block the tree names: false where it
  // stopped at a block it was already inside or had walked, or one it could not read.
  SubnodeMap Subnodes(uint64_t bidSub, std::vector<uint64_t>* blocks = nullptr, bool* whole = nullptr);

  // The mapped file (empty where it is read without a map): the views handed out in place lie
  // in it. Its pages may be let go of (MADV_DONTNEED) at any time: they are read again from the
  // file when next touched.
  std::span<const uchar> MappedBytes() const { return m_map ? std::span(m_map, size_t(m_size)) : std::span<const uchar>(); }
  // As much of the map as a reader keeps in memory at a time before it lets the pages go.
  static constexpr uint64_t kMappedTrimBytes = uint64_t(16) << 20;

  // Raw bytes of the file; false past its end.
  bool ReadAt(uint64_t offset, qsizetype size, QByteArray* out) const;
  bool ReadAt(uint64_t offset, qsizetype size, char* out) const;

 private:
  bool ParseHeader(const QByteArray& h, QString* detail);
  // keep: the page is looked for in, and added to, the page cache. A walk over a whole index
  // reads each page once: it reads from the file and leaves the cache to the lookups.
  // level: the level the page above says this page is at (one below its own), or -1 for a root; a
  // page at another level (an entry above pointing past a level, or back up) is not the page that
  // belongs there, and is not read.
  bool ReadPage(uint64_t ib, uint64_t bid, uint8_t type, QByteArray* page, bool keep = true, int level = -1);
  BTPageLayout Layout() const;
  TrailerLayout PageTrailer() const;
  TrailerLayout BlockTrailer() const;
  EntryLayout Entries() const { return Wide() ? kEntriesUnicode : kEntriesAnsi; }
  bool PageValid(const QByteArray& page, uint8_t type) const;
  // A leaf, or a branch page whose keys rise.
  bool BranchKeysRise(const QByteArray& page, uint8_t type) const;
  // The page's type, entry size, count and level hold, whatever its checksum says.
  bool PageShapeValid(const QByteArray& page, uint8_t type) const;
  // The same but for the count: a page whose count was raised past its room is still read.
  bool PageSalvageable(const QByteArray& page, uint8_t type) const;
  // A page whose checksum failed: keeps (moved to the front in key order, the count set to them)
  // the entries that check out on their own, whatever their order or the page's count, and
  // clears the rest; false when none does. Node entries are checked by reading their blocks.
  // live: a page of the index itself, counted as damaged.
  bool SalvagePage(uint64_t ib, QByteArray* page, uint8_t type, bool live);
  bool NodeEntryChecksOut(const NodeEntry& e);
  void NoteDamagedPage(uint64_t ib, uint8_t type);
  int PageCount(const QByteArray& page) const;
  int PageLevel(const QByteArray& page) const;
  int PageEntrySize(const QByteArray& page) const;
  NodeEntry ParseNodeEntry(const QByteArray& page, int at) const;
  BlockEntry ParseBlockEntry(const QByteArray& page, int at) const;
  // Node ids from first up to (not with) last.
  struct NodeRange {
    uint64_t first;
    uint64_t last;
  };
  struct NodeWalk {
    std::vector<NodeEntry>* out;
    std::vector<NodeRange> gaps;  // ids whose pages the walk could not read or vouch for
    std::unordered_set<uint64_t> pages;  // offsets of the pages read
  };
  // from, to: the keys the page above gives this page (its first key, and the next page's); 0 and
  // UINT64_MAX where nothing is known. lost: the ids a failure of this page leaves unaccounted
  // for (the page's range, or the range of the page above where the keys say nothing). level: the
  // level the page above says this page is at, -1 for the root.
  void WalkNodes(uint64_t ib, uint64_t bid, int depth, NodeWalk* walk, uint64_t from = 0, uint64_t to = UINT64_MAX,
                 NodeRange lost = {0, UINT64_MAX}, int level = -1);
  // Where the node index is damaged: the node as the walk of the whole index found it. offPath:
  // the keys sent the lookup nowhere (an id below a page's first key); the node is looked for
  // whatever is known, and found, says the index is damaged.
  std::optional<NodeEntry> FindWalkedNode(uint32_t nid, bool offPath = false);
  // Every node of the index, as AllNodes gives them.
  std::vector<NodeEntry> WalkIndex();
  void GroupNodes();
  void ScanPages();
  void ScanBlockTrailers();
  std::optional<BlockEntry> BlockFromTrailer(uint64_t ib, uint64_t cb, uint64_t bid) const;
  // The inflated size a 4 KiB-page block's trailer gives, where its data at ib is deflated; else 0.
  uint32_t InflatedSize(const QByteArray& trailer, uint64_t ib, uint64_t bid) const;
  static bool LooksDeflated(const uint8_t* head, uint32_t size);
  void NoteInflatedSize(BlockEntry* entry) const;
  // AppendBlock, but a deflated block's bytes are appended as stored (decoded) and inflated
  // gets the size of its data; 0 for any other block.
  bool AppendStored(uint64_t bid, QByteArray* out, uint32_t* inflated);
  // Where the block's stored bytes are (the index's place, or where its trailer was found when
  // the index points at something else), its trailer's checksum and whether the trailer matched.
  bool LocateStored(uint64_t bid, BlockEntry* where, bool* trailerOk, uint32_t* storedCrc);
  // One block's data in place where the mapped file stores it plain, else a copy (an index
  // block is never encoded): for data read and let go while the file is open.
  bool ViewBlock(uint64_t bid, QByteArray* data);
  // A block ReadDataBlocks kept, taken out of the kept ones (leave: a copy, left for a later read).
  bool TakeKept(uint64_t leaf, QByteArray* block, bool leave);
  // Appends the data of a deflated block; false when nothing of it could be inflated.
  bool Inflate(const char* stored, uint32_t storedSize, uint32_t inflated, QByteArray* out);
  uint64_t FirstMapOffset() const;
  struct LeafWalk {
    std::vector<uint64_t> leaves;
    std::unordered_set<uint64_t> walked;  // the index blocks of the tree read so far
    bool whole = true;                    // false once the walk left out something the tree names
  };
  void CollectLeaves(uint64_t bid, int depth, LeafWalk* walk);
  void CollectSubnodes(uint64_t bid, int depth, SubnodeMap* out, std::vector<uint64_t>* blocks,
                       std::unordered_set<uint64_t>* walked, bool* whole);
  int TrailerSize() const;
  int BlockAlign() const;
  int MaxBlockData() const;
  bool Wide() const { return m_format != FileFormat::Ansi; }

  // A read of bytes at offset in the mapped file.
  void NoteMappedRead(uint64_t offset, uint64_t bytes) const;
  static constexpr uint64_t kFaultAroundBytes = uint64_t(64) << 10;

  bool MapLost() const;


  QFile m_file;
  std::shared_ptr<const uchar> m_mapping;  // the whole file, unmapped when the last holder lets go
  std::shared_ptr<ReadMapping> m_readMapping;  // the same
  const uchar* m_map = nullptr;
  mutable std::atomic<uint64_t> m_mappedSinceTrim{0};
  mutable std::atomic<uint64_t> m_lastMappedWindow{UINT64_MAX};  // of the last mapped read
  uint64_t m_size = 0;
  mutable std::mutex m_readMutex;  // buffered reads only

  FileFormat m_format = FileFormat::Unicode;
  char m_contentType = 'p';
  Encoding m_encoding = Encoding::None;
  uint64_t m_nbtBid = 0, m_nbtIb = 0, m_bbtBid = 0, m_bbtIb = 0;

  // Index pages that passed their checks; made when the file opens, for its page size. Every
  // lookup of every reader passes here: the pages are spread over several caches by offset, each
  // with its lock, so that a reader adding a page holds up only the lookups of its share.
  static constexpr size_t kPageCacheBytes = size_t(8) << 20;
  static constexpr size_t kPageShards = 16;
  struct PageShard {
    std::shared_mutex mutex;
    std::unique_ptr<PageCache> cache;
  };
  std::array<PageShard, kPageShards> m_pageShards;
  PageShard& PageShardFor(uint64_t ib);

  std::mutex m_cacheMutex;
  SalvageReport m_salvage;
  bool m_nodesGrouped = false;
  // Every node of the index, by parent then node id, held in as little as a listing needs (a
  // file of a million messages holds a million of them): each parent's group (its key and first
  // place, and past the last, the number of nodes), then each node's id and its data block's id,
  // in 32 bits where every such id fits them, else in 64.
  std::vector<std::pair<uint64_t, uint32_t>> m_groups;
  std::vector<uint32_t> m_groupedNids;
  std::vector<uint32_t> m_groupedBids;
  std::vector<uint64_t> m_groupedWideBids;
  std::vector<NodeEntry> m_folders;  // the folder nodes whole, by parent then node id
  bool m_allNodesBuilt = false;
  std::vector<NodeEntry> m_allNodes;  // every node whole, by node id, made only where asked for
  bool m_pagesScanned = false;
  // Held through a scan of the pages: the entries of damaged pages are checked once the scan's
  // own results are in place, by lookups that may come back into ScanPages on this thread.
  std::recursive_mutex m_scanMutex;
  std::set<uint64_t> m_damagedPages;
  std::map<uint32_t, NodeEntry> m_scannedNodes;
  // Every entry of every valid leaf page, past its count too: older versions of nodes.
  std::vector<NodeEntry> m_nodeVersions;
  std::map<uint64_t, BlockEntry> m_scannedBlocks;
  bool m_trailersScanned = false;

  // Decoded blocks kept by ReadDataBlocks, each until it is read again; none is added once they
  // fill kKeptBlockBytes, so that the first ones kept, read first, are still there.
  static constexpr size_t kKeptBlockBytes = size_t(2) << 20;
  std::mutex m_keptMutex;
  std::unordered_map<uint64_t, QByteArray> m_keptBlocks;
  size_t m_keptBytes = 0;
};

}  // namespace pstformat
