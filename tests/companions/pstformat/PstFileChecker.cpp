/*
 * Checks the on-disk structure of a Unicode PST and returns a list of problems, empty when none is
 * found. CheckFile reads the whole file into memory and hands it to a Checker. The Checker
 * validates the header, walks both B-trees into node and block maps, then checks block trailers,
 * reference counts, the density list and allocation maps, heap headers, and each folder's tables
 * against its child nodes. Space in use is recorded in m_used by the B-tree walk, the block
 * trailer checks and the map pages, so the allocation maps can be compared only after those steps.
 * Without `complete`, bytes past the header's end of file and maps marked invalid are accepted.
 */
#include "PstFileChecker.h"

#include "companions/pstformat/HeapOnNode.h"
#include "companions/pstformat/WriterFormat.h"

#include <QFile>
#include <functional>
#include <map>
#include <set>
#include <vector>

namespace pelinor::pst::checker {

namespace {

// Only the Unicode layout is checked. kW is the width of one id in an entry and steps from one id
// to the next; kT is where a page's trailer starts.
constexpr EntryLayout kE = kEntriesUnicode;
constexpr int kW = kEntriesUnicode.width;
constexpr int kT = kBTPageUnicode.trailerAt;
constexpr int kSubnodeHeader = SubnodeHeaderSize(kW);
// Offset of entry i in a subnode block of level 0 or 1. A leaf entry holds the node id first, then
// the data block id at +kW and the subnode block id at +2kW.
constexpr int SubnodeLeaf(int i) { return kSubnodeHeader + SubnodeLeafEntrySize(kW) * i; }
constexpr int SubnodeIndex(int i) { return kSubnodeHeader + SubnodeIndexEntrySize(kW) * i; }

// A block as the block B-tree lists it. references counts how often nodes or internal blocks point
// at it; Reference fills it in.
struct Block {
  std::uint64_t ib = 0;
  std::uint16_t cb = 0;
  std::uint16_t cRef = 0;
  int references = 0;
};

// A node from the node B-tree: its data block, its subnode block (0 when there is none) and its
// parent's node id.
struct Node {
  std::uint64_t bidData = 0, bidSub = 0;
  std::uint32_t parent = 0;
};

// Holds one pass over a file: each check adds to m_problems and reads the maps that the tree walks
// filled.
class Checker {
 public:
  // The file is held by reference, so the byte array must outlive the checker. CheckFile keeps it
  // alive for the whole Run.
  Checker(const QByteArray& file, bool complete) : m_file(file), m_complete(complete) {}

  // The order matters. Nodes and blocks must all be mapped before references are counted. Every
  // B-tree page and block must be marked in m_used before the allocation maps are compared with
  // it. Header problems end the run at once, because the tree roots and the end of file come from
  // the header.
  QStringList Run() {
    if (m_file.size() < static_cast<int>(kHeaderSize)) return {QStringLiteral("file shorter than its header")};
    CheckHeader();
    if (!m_problems.isEmpty()) return m_problems;
    // Roots are walked with expected level -1, so a root of any level is accepted; each child
    // below must sit exactly one level lower.
    WalkTree(m_nbtRoot, kPageNbt, -1, [&](const QByteArray& page, int at) {
      // Node B-tree keys are as wide as an entry id, but node ids fit in 32 bits, so the upper
      // half is dropped.
      const std::uint32_t nid = static_cast<std::uint32_t>(U64(page, at));
      m_nodes[nid] = {U64(page, at + kE.NbtBidData()), U64(page, at + kE.NbtBidSub()), U32(page, at + kE.NbtParent())};
    });
    WalkTree(m_bbtRoot, kPageBbt, -1, [&](const QByteArray& page, int at) {
      const std::uint64_t bid = U64(page, at);
      // A block reference holds the block id and then the file offset, so the offset lies one id
      // width past BbtRef. references starts at 0.
      m_blocks[bid] = {U64(page, at + kE.BbtRef() + kE.width), U16(page, at + kE.BbtSize()), U16(page, at + kE.BbtRefCount()), 0};
    });
    // Besides the trailer, this marks each block's rounded span as used.
    for (auto& [bid, b] : m_blocks) CheckBlockTrailer(bid, b);
    for (const auto& [nid, n] : m_nodes) {
      Reference(n.bidData, QStringLiteral("node 0x%1 data").arg(nid, 0, 16), false);
      // Only nodes with subnodes reference a subnode block; bidSub 0 is not looked up.
      if (n.bidSub) Reference(n.bidSub, QStringLiteral("node 0x%1 subnodes").arg(nid, 0, 16), true);
    }
    // Outlook counts one more than the references to a block.
    for (const auto& [bid, b] : m_blocks)
      if (b.references + 1 != b.cRef)
        Problem(QStringLiteral("block 0x%1 referenced %2 times, its count says %3").arg(bid, 0, 16).arg(b.references).arg(b.cRef));
    // The density list sums up the allocation maps: maps marked for rebuilding (a commit
    // stopped before its header made them valid) take it along.
    if (m_amapValid || m_complete) CheckDensityList();
    // Only maps that the header marks valid are compared bit by bit with the space in use.
    if (m_amapValid) CheckAllocationMaps();
    CheckHeapHeaders();
    CheckFolderTables();
    return m_problems;
  }

 private:
  // At most 50 problems are kept and later ones are dropped, so a badly damaged file still yields
  // a short list.
  void Problem(const QString& p) {
    if (m_problems.size() < 50) m_problems << p;
  }

  // Returns an empty array, not a short one, when the range runs past the end of the file; callers
  // treat the wrong size as unreadable.
  QByteArray At(std::uint64_t ib, int size) const {
    if (ib + static_cast<std::uint64_t>(size) > static_cast<std::uint64_t>(m_file.size())) return QByteArray();
    return m_file.mid(static_cast<int>(ib), size);
  }

  // Both CRCs cover bytes from kHeaderClientAt onward; the partial one covers fewer. Maps count as
  // valid only when the header byte is 2.
  void CheckHeader() {
    const QByteArray h = m_file.left(static_cast<int>(kHeaderSize));
    constexpr HeaderLayout hl = kHeaderUnicode;
    constexpr RootLayout root = hl.rootFields;
    if (U32(h, kHeaderMagicAt) != kHeaderMagic) Problem(QStringLiteral("bad magic"));
    if (U16(h, kHeaderVersionAt) != kFormatVersionUnicode) Problem(QStringLiteral("not a Unicode file"));
    if (U32(h, kHeaderCrcPartialAt) != FormatCrc(h.constData() + kHeaderClientAt, kHeaderPartialCrcBytes))
      Problem(QStringLiteral("partial header CRC"));
    if (U32(h, kHeaderCrcFullAt) != FormatCrc(h.constData() + kHeaderClientAt, kHeaderFullCrcBytes))
      Problem(QStringLiteral("full header CRC"));
    m_fileEof = U64(h, hl.Root(root.fileEof));
    m_amapLast = U64(h, hl.Root(root.amapLast));
    m_amapFree = U64(h, hl.Root(root.amapFree));
    m_nbtRoot = {U64(h, hl.Root(root.nbt)), U64(h, hl.Root(root.nbt) + 8)};
    m_bbtRoot = {U64(h, hl.Root(root.bbt)), U64(h, hl.Root(root.bbt) + 8)};
    m_amapValid = U8(h, hl.Root(root.amapValid)) == 2;
    m_cryptMethod = U8(h, hl.cryptMethod);
    // With `complete`, the recorded end must equal the file size. Otherwise it may fall short of
    // the size, leaving trailing bytes unchecked, but it may not exceed it.
    if (m_complete ? m_fileEof != static_cast<std::uint64_t>(m_file.size()) : m_fileEof > static_cast<std::uint64_t>(m_file.size()))
      Problem(QStringLiteral("ibFileEof %1 but file has %2 bytes").arg(m_fileEof).arg(m_file.size()));
    // The file past kFirstAMapOffset must be a whole number of map regions, and the last map must
    // start exactly one region before the end.
    if ((m_fileEof - kFirstAMapOffset) % kAMapCoverage) Problem(QStringLiteral("file does not end on an allocation map boundary"));
    if (m_amapLast != m_fileEof - kAMapCoverage) Problem(QStringLiteral("ibAMapLast is not the last allocation map"));
    if (!m_amapValid && m_complete) Problem(QStringLiteral("allocation maps marked invalid"));
  }

  // Returns false when the page is missing or has the wrong size, so WalkTree stops there. The
  // type byte appears twice. Only B-tree pages carry a signature computed from offset and id;
  // other pages must hold 0. The CRC covers everything before the trailer.
  bool CheckPage(const QByteArray& page, std::uint64_t ib, std::uint64_t bid, std::uint8_t ptype) {
    if (page.size() != static_cast<int>(kPageSize)) {
      Problem(QStringLiteral("page at %1 outside the file").arg(ib));
      return false;
    }
    bool ok = true;
    if (U8(page, kT + kTrailerTypeAt) != ptype || U8(page, kT + kTrailerTypeAt + 1) != ptype) ok = false;
    const bool isTree = ptype == kPageNbt || ptype == kPageBbt;
    if (U16(page, kT + kTrailerSignatureAt) != (isTree ? BlockSignature(ib, bid) : 0)) ok = false;
    if (U32(page, kT + kPageTrailerUnicode.crcAt) != FormatCrc(page.constData(), kT)) ok = false;
    if (U64(page, kT + kPageTrailerUnicode.bidAt) != bid) ok = false;
    if (!ok) Problem(QStringLiteral("page of type 0x%1 at %2 has a bad trailer").arg(ptype, 0, 16).arg(ib));
    return ok;
  }

  // Marks space in kBlockAlign units counted from kFirstAMapOffset. With 64-byte units, a 512-byte
  // page at kFirstAMapOffset + 1024 marks units 16 to 23. Every unit that is already marked
  // reports an overlap, so one clash can report several times.
  void Use(std::uint64_t ib, std::uint64_t size, const QString& what) {
    if (ib < kFirstAMapOffset) {
      Problem(QStringLiteral("%1 inside the header area at %2").arg(what).arg(ib));
      return;
    }
    const std::uint64_t end = (ib - kFirstAMapOffset + size) / kBlockAlign;
    if (m_used.size() < end) m_used.resize(end, 0);
    for (std::uint64_t u = (ib - kFirstAMapOffset) / kBlockAlign; u < end; ++u) {
      if (m_used[u]) Problem(QStringLiteral("%1 overlaps other data at %2").arg(what).arg(ib));
      m_used[u] = 1;
    }
  }
  // Units past the end of m_used were never marked, so they count as free.
  bool Used(std::uint64_t unit) const { return unit < m_used.size() && m_used[unit]; }

  // ref is (block id, file offset). Leaf entries go to `leaf`; index entries are followed depth
  // first, one level lower.
  void WalkTree(const std::pair<std::uint64_t, std::uint64_t>& ref, std::uint8_t ptype, int expectedLevel,
                const std::function<void(const QByteArray&, int)>& leaf) {
    const QByteArray page = At(ref.second, static_cast<int>(kPageSize));
    if (!CheckPage(page, ref.second, ref.first, ptype)) return;
    Use(ref.second, kPageSize, QStringLiteral("B-tree page"));
    const int count = U8(page, kBTPageUnicode.countAt);
    const int size = U8(page, kBTPageUnicode.entrySizeAt);
    const int level = U8(page, kBTPageUnicode.levelAt);
    if (expectedLevel >= 0 && level != expectedLevel) Problem(QStringLiteral("B-tree page at %1 on the wrong level").arg(ref.second));
    std::uint64_t previous = 0;
    for (int i = 0; i < count; ++i) {
      const int at = i * size;
      const std::uint64_t key = U64(page, at);
      // Keys must strictly increase within a page, so a duplicate key is reported as unsorted.
      if (i > 0 && key <= previous) Problem(QStringLiteral("B-tree page at %1 not sorted").arg(ref.second));
      previous = key;
      // At level 0 an entry is a leaf. Otherwise the entry holds a child reference at BTChild, the
      // id followed by the offset.
      if (level == 0)
        leaf(page, at);
      else
        WalkTree({U64(page, at + kE.BTChild()), U64(page, at + kE.BTChild() + kE.width)}, ptype, level - 1, leaf);
    }
  }

  // The stored span is the data plus the trailer, rounded up to kBlockAlign. With a 16-byte
  // trailer and 64-byte units, cb = 100 gives 116 bytes, rounded up to 128.
  void CheckBlockTrailer(std::uint64_t bid, const Block& b) {
    const std::uint64_t total = (static_cast<std::uint64_t>(b.cb) + kBlockTrailerSize + kBlockAlign - 1) / kBlockAlign * kBlockAlign;
    const QByteArray raw = At(b.ib, static_cast<int>(total));
    if (raw.isEmpty()) {
      Problem(QStringLiteral("block 0x%1 outside the file").arg(bid, 0, 16));
      return;
    }
    Use(b.ib, total, QStringLiteral("block 0x%1").arg(bid, 0, 16));
    // The trailer sits at the end of the rounded span, not right after the data. Its CRC covers
    // the cb data bytes as stored, before decoding.
    const int t = static_cast<int>(total) - kBlockTrailerSize;
    if (U16(raw, t + kTrailerDataSizeAt) != b.cb || U16(raw, t + kTrailerSignatureAt) != BlockSignature(b.ib, bid) ||
        U32(raw, t + kBlockTrailerUnicode.crcAt) != FormatCrc(raw.constData(), b.cb) || U64(raw, t + kBlockTrailerUnicode.bidAt) != bid)
      Problem(QStringLiteral("block 0x%1 has a bad trailer").arg(bid, 0, 16));
  }

  // Clearing bit 0 makes an id with that bit set find the same block. Bit value 2 marks an
  // internal block, which is read as stored. Other blocks are decoded with the header's crypt
  // method, keyed by the low 32 bits of the id.
  QByteArray BlockData(std::uint64_t bid) const {
    auto it = m_blocks.find(bid & ~1ull);
    if (it == m_blocks.end()) return QByteArray();
    QByteArray data = At(it->second.ib, it->second.cb);
    if (!(bid & 2))
      pstformat::DecodeBlock(static_cast<pstformat::Encoding>(m_cryptMethod), reinterpret_cast<std::uint8_t*>(data.data()),
                             static_cast<std::size_t>(data.size()), static_cast<std::uint32_t>(bid));
    return data;
  }

  // An external block counts its cb. An internal block holds its child count at offset 2 and
  // 8-byte child ids from offset 8, and these are summed recursively. An index over blocks of 8000
  // and 1200 bytes gives 9200.
  std::uint64_t DataTreeBytes(std::uint64_t bid) const {
    auto it = m_blocks.find(bid & ~1ull);
    if (it == m_blocks.end()) return 0;
    if (!(bid & 2)) return it->second.cb;
    const QByteArray d = BlockData(bid);
    std::uint64_t bytes = 0;
    for (int i = 0; i < U16(d, 2); ++i) bytes += DataTreeBytes(U64(d, 8 + 8 * i));
    return bytes;
  }

  // The lookup here uses the exact id. Every reference is counted, but an internal block is
  // descended into only on its first reference. So a shared subtree's children are counted once,
  // and a cycle stops.
  void Reference(std::uint64_t bid, const QString& what, bool subnodeTree) {
    auto it = m_blocks.find(bid);
    if (it == m_blocks.end()) {
      Problem(QStringLiteral("%1: block 0x%2 missing").arg(what).arg(bid, 0, 16));
      return;
    }
    if (++it->second.references > 1 || !(bid & 2)) return;
    const QByteArray d = BlockData(bid);
    const int type = U8(d, kInternalTypeAt), level = U8(d, kInternalLevelAt), count = U16(d, kInternalCountAt);
    // A data tree may appear only where node data is expected. Subnode blocks of level 0 or 1 may
    // appear only where subnodes are expected. Any other internal block, including a higher level,
    // is reported.
    if (!subnodeTree && type == kBlockTypeDataTree) {
      for (int i = 0; i < count; ++i) Reference(U64(d, kDataTreeHeaderSize + kW * i), what, false);
      // The total stored in the index block must match the sum of its leaves.
      if (U32(d, kDataTreeTotalAt) != DataTreeBytes(bid))
        Problem(QStringLiteral("%1: index block 0x%2 gives %3 bytes, its blocks hold %4").arg(what).arg(bid, 0, 16).arg(U32(d, kDataTreeTotalAt)).arg(DataTreeBytes(bid)));
    } else if (subnodeTree && type == kBlockTypeSubnodes && level == 0) {
      for (int i = 0; i < count; ++i) {
        // A subnode's data is checked as ordinary node data; its own subnode block, when non-zero,
        // is checked as another subnode tree.
        Reference(U64(d, SubnodeLeaf(i) + kW), what, false);
        if (U64(d, SubnodeLeaf(i) + 2 * kW)) Reference(U64(d, SubnodeLeaf(i) + 2 * kW), what, true);
      }
    } else if (subnodeTree && type == kBlockTypeSubnodes && level == 1) {
      for (int i = 0; i < count; ++i) Reference(U64(d, SubnodeIndex(i) + kW), what, true);
    } else {
      Problem(QStringLiteral("%1: unexpected internal block 0x%2").arg(what).arg(bid, 0, 16));
    }
  }

  // The page sits at a fixed offset, and its signature is checked against the id in its own
  // trailer. Byte 1 holds the entry count. The 32-bit value at offset 4 must name an existing
  // region.
  void CheckDensityList() {
    const QByteArray page = At(kDensityListOffset, static_cast<int>(kPageSize));
    if (page.size() != static_cast<int>(kPageSize) || U8(page, kT + kTrailerTypeAt) != kPageDList ||
        U8(page, kT + kTrailerTypeAt + 1) != kPageDList ||
        U16(page, kT + kTrailerSignatureAt) != BlockSignature(kDensityListOffset, U64(page, kT + kPageTrailerUnicode.bidAt)) ||
        U32(page, kT + kPageTrailerUnicode.crcAt) != FormatCrc(page.constData(), kT)) {
      Problem(QStringLiteral("no valid density list page"));
      return;
    }
    const int count = static_cast<std::uint8_t>(page[1]);
    const std::uint64_t regions = (m_fileEof - kFirstAMapOffset) / kAMapCoverage;
    if (count > 119 || U32(page, 4) >= regions) Problem(QStringLiteral("density list header out of range"));
    // In each entry the low 20 bits name a region and the top 12 bits must not rise from one entry
    // to the next; previous starts at the highest 12-bit value. At most 119 entries are read, even
    // when the count byte says more.
    std::uint32_t previous = 0xFFF;
    for (int i = 0; i < count && i < 119; ++i) {
      const std::uint32_t e = U32(page, 8 + 4 * i);
      if ((e & 0xFFFFF) >= regions || (e >> 20) > previous) Problem(QStringLiteral("density list entry %1 out of order").arg(i));
      previous = e >> 20;
    }
  }

  // Every property and table context starts its heap with the B-tree-on-heap header, as
  // Outlook lays them out: heap id 0x20 is that header (a table's row index, a property
  // context's properties) and a table's own header follows at 0x40.
  void CheckHeapHeaders() {
    // Checks one node's heap and then recurses into its subnode tree, naming each subnode in the
    // message.
    std::function<void(std::uint64_t, std::uint64_t, const QString&)> check = [&](std::uint64_t bidData, std::uint64_t bidSub,
                                                                                 const QString& what) {
      const std::vector<QByteArray> pages = HeapPages(bidData);
      // Only data whose first page carries the heap signature is checked. Other data is passed
      // over without a report.
      if (!pages.empty() && pages[0].size() >= kHeapHeaderSize && U8(pages[0], kHeapSignatureAt) == kHeapSignature) {
        const int sig = U8(pages[0], kHeapClientAt);
        const QByteArray first = HeapItem(pages, 0x20);
        if ((sig == kHeapClientProperties || sig == kHeapClientTable) && (first.size() != kBthHeaderSize || U8(first, kBthTypeAt) != kHeapClientBTree))
          Problem(what + QStringLiteral(": heap id 0x20 is not the B-tree-on-heap header"));
        if (sig == kHeapClientProperties && U32(pages[0], kHeapUserRootAt) != 0x20) Problem(what + QStringLiteral(": properties not at heap id 0x20"));
        if (sig == kHeapClientTable && (U32(pages[0], kHeapUserRootAt) != 0x40 || U32(HeapItem(pages, 0x40), kTcInfoRowIndexAt) != 0x20))
          Problem(what + QStringLiteral(": table header not at heap id 0x40 or its row index not at 0x20"));
      }
      if (!bidSub) return;
      const QByteArray d = BlockData(bidSub);
      // An unreadable or mistyped subnode block is not followed here; Reference has already
      // reported it.
      if (d.size() < kSubnodeHeader || U8(d, kInternalTypeAt) != kBlockTypeSubnodes) return;
      const int count = U16(d, kInternalCountAt);
      if (U8(d, kInternalLevelAt) == 0) {
        for (int i = 0; i < count; ++i)
          if (NidTypeOf(U32(d, SubnodeLeaf(i))) != kNidTypeLtp)  // raw values, not heaps
            check(U64(d, SubnodeLeaf(i) + kW), U64(d, SubnodeLeaf(i) + 2 * kW), what + QStringLiteral(" subnode 0x%1").arg(U32(d, SubnodeLeaf(i)), 0, 16));
      } else {
        // With bidData 0 no block is found and the heap check is skipped, so the call only
        // descends into the child subnode block.
        for (int i = 0; i < count; ++i) check(0, U64(d, SubnodeIndex(i) + kW), what);
      }
    };
    for (const auto& [nid, n] : m_nodes) check(n.bidData, n.bidSub, QStringLiteral("node 0x%1").arg(nid, 0, 16));
  }

  // Region r starts at kFirstAMapOffset + r * kAMapCoverage with its allocation map. Every 8th
  // region adds a page map. From region 128 on, every 496th region adds a free map after those. In
  // region 624, 624 % 8 == 0 and 624 − 128 == 496, so the page map sits one page in and the free
  // map two pages in. Map pages use their own offset as id.
  void CheckAllocationMaps() {
    const std::uint64_t regions = (m_fileEof - kFirstAMapOffset) / kAMapCoverage;
    std::uint64_t freeUnits = 0;
    for (std::uint64_t r = 0; r < regions; ++r) {
      const std::uint64_t ib = kFirstAMapOffset + r * kAMapCoverage;
      const QByteArray amap = At(ib, static_cast<int>(kPageSize));
      CheckPage(amap, ib, ib, kPageAMap);
      Use(ib, kPageSize, QStringLiteral("allocation map"));
      int slot = 1;
      if (r % 8 == 0) {
        CheckPage(At(ib + kPageSize, static_cast<int>(kPageSize)), ib + kPageSize, ib + kPageSize, kPagePMap);
        Use(ib + kPageSize, kPageSize, QStringLiteral("page map"));
        ++slot;
      }
      if (r >= 128 && (r - 128) % 496 == 0) {
        const std::uint64_t fm = ib + kPageSize * static_cast<std::uint64_t>(slot);
        CheckPage(At(fm, static_cast<int>(kPageSize)), fm, fm, kPageFMap);
        Use(fm, kPageSize, QStringLiteral("free map"));
      }
      // Each bit covers one kBlockAlign unit, most significant bit first. The map pages were
      // marked above, so their own bits must be set. Clear bits times kBlockAlign must equal
      // cbAMapFree.
      for (std::uint64_t u = 0; u < kAMapCoverage / kBlockAlign; ++u) {
        const bool set = static_cast<std::uint8_t>(amap[static_cast<int>(u / 8)]) & (0x80u >> (u % 8));
        const bool used = Used(r * (kAMapCoverage / kBlockAlign) + u);
        if (!set) ++freeUnits;
        if (set != used) {
          Problem(QStringLiteral("allocation map bit at %1 is %2 but the space is %3")
                      .arg(ib + u * kBlockAlign)
                      .arg(set ? "set" : "clear", used ? "in use" : "free"));
        }
      }
    }
    if (freeUnits * kBlockAlign != m_amapFree) Problem(QStringLiteral("cbAMapFree %1, maps show %2").arg(m_amapFree).arg(freeUnits * kBlockAlign));
  }

  // ---- tables ----

  QByteArray NodeStream(std::uint64_t bid) const {
    const QByteArray d = BlockData(bid);
    if (!(bid & 2)) return d;
    QByteArray out;
    for (int i = 0; i < U16(d, 2); ++i) out.append(NodeStream(U64(d, 8 + 8 * i)));
    return out;
  }

  // Flattens a data tree into its external blocks, in order. Each block is one heap page, and a
  // heap id's block index picks among them.
  std::vector<QByteArray> HeapPages(std::uint64_t bid) const {
    const QByteArray d = BlockData(bid);
    if (!(bid & 2)) return {d};
    std::vector<QByteArray> pages;
    for (int i = 0; i < U16(d, 2); ++i)
      for (const QByteArray& p : HeapPages(U64(d, 8 + 8 * i))) pages.push_back(p);
    return pages;
  }

  // Stays empty when the heap id names a page past the end; otherwise it holds whatever
  // ItemInBlock reads.
  static QByteArray HeapItem(const std::vector<QByteArray>& pages, std::uint32_t hid) {
    const std::size_t page = HeapIdBlock(hid);
    QByteArray item;
    if (page < pages.size()) pstformat::HeapOnNode::ItemInBlock(pages[page], HeapIdIndex(hid), &item);
    return item;
  }

  // Row ids of a table node, read through its row index.
  std::set<std::uint32_t> TableRowIds(std::uint32_t nid, const QString& what) {
    std::set<std::uint32_t> ids;
    auto it = m_nodes.find(nid);
    if (it == m_nodes.end()) {
      Problem(QStringLiteral("%1 missing").arg(what));
      return ids;
    }
    const std::vector<QByteArray> pages = HeapPages(it->second.bidData);
    if (pages.empty() || U8(pages[0], kHeapSignatureAt) != kHeapSignature || U8(pages[0], kHeapClientAt) != kHeapClientTable) {
      Problem(QStringLiteral("%1 is not a table").arg(what));
      return ids;
    }
    const QByteArray info = HeapItem(pages, U32(pages[0], kHeapUserRootAt));
    const QByteArray bth = HeapItem(pages, U32(info, kTcInfoRowIndexAt));
    std::function<void(std::uint32_t, int)> walk = [&](std::uint32_t hid, int level) {
      const QByteArray node = HeapItem(pages, hid);
      for (int at = 0; at + 8 <= node.size(); at += 8) {  // 4-byte keys with 4-byte data or heap ids
        if (level == 0)
          ids.insert(U32(node, at));
        else
          walk(U32(node, at + 4), level - 1);
      }
    };
    if (U32(bth, 4)) walk(U32(bth, 4), static_cast<std::uint8_t>(bth[3]));
    return ids;
  }

  // Expected rows come from the parent ids in the node B-tree. A folder that is its own parent is
  // not counted as anyone's child. Each table's node id is the folder's id with the table's type.
  // Associated contents tables must be empty, and the listed fixed nodes must exist.
  void CheckFolderTables() {
    std::map<std::uint32_t, std::set<std::uint32_t>> childFolders, childMessages;
    for (const auto& [nid, n] : m_nodes) {
      if (NidTypeOf(nid) == kNidTypeNormalFolder && n.parent != nid) childFolders[n.parent].insert(nid);
      if (NidTypeOf(nid) == kNidTypeNormalMessage) childMessages[n.parent].insert(nid);
    }
    for (const auto& [nid, n] : m_nodes) {
      if (NidTypeOf(nid) != kNidTypeNormalFolder) continue;
      const QString name = QStringLiteral("folder 0x%1").arg(nid, 0, 16);
      if (TableRowIds(NidWithType(nid, kNidTypeHierarchyTable), name + QStringLiteral(" hierarchy table")) != childFolders[nid])
        Problem(name + QStringLiteral(": hierarchy table rows differ from its sub-folders"));
      if (TableRowIds(NidWithType(nid, kNidTypeContentsTable), name + QStringLiteral(" contents table")) != childMessages[nid])
        Problem(name + QStringLiteral(": contents table rows differ from its messages"));
      if (!TableRowIds(NidWithType(nid, kNidTypeAssocContentsTable), name + QStringLiteral(" associated contents table")).empty())
        Problem(name + QStringLiteral(": associated contents table has rows"));
    }
    for (std::uint32_t required : {kNidMessageStore, kNidNameToIdMap, kNidRootFolder, kNidHierarchyTableTemplate,
                                   kNidContentsTableTemplate, kNidAssocContentsTableTemplate, kNidRecipientTable,
                                   kNidAttachmentTable, kNidTopOfPersonalFolders, kNidDeletedItems, kNidSearchRoot})
      if (!m_nodes.count(required)) Problem(QStringLiteral("node 0x%1 missing").arg(required, 0, 16));
  }

  // Tree roots are (block id, file offset) pairs. Nodes are keyed by node id and blocks by the id
  // as the block B-tree gives it.
  const QByteArray& m_file;
  bool m_complete;
  QStringList m_problems;
  std::uint64_t m_fileEof = 0, m_amapLast = 0, m_amapFree = 0;
  bool m_amapValid = false;
  std::uint8_t m_cryptMethod = 0;
  std::pair<std::uint64_t, std::uint64_t> m_nbtRoot, m_bbtRoot;
  std::map<std::uint32_t, Node> m_nodes;
  std::map<std::uint64_t, Block> m_blocks;
  std::vector<std::uint8_t> m_used;  // one entry per 64 bytes from the first allocation map
};

}  // namespace

// The whole file is read into memory. A file that cannot be opened gives a one-entry list, and
// `complete` is passed on unchanged.
QStringList CheckFile(const QString& path, bool complete) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {QStringLiteral("cannot open %1").arg(path)};
  const QByteArray data = f.readAll();
  return Checker(data, complete).Run();
}

}  // namespace pelinor::pst::checker
