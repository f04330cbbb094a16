#include "PstFileChecker.h"

#include "companions/pstformat/WriterFormat.h"

#include <QFile>
#include <functional>
#include <map>
#include <set>
#include <vector>

namespace pelinor::pst::checker {

namespace {

struct Block {
  std::uint64_t ib = 0;
  std::uint16_t cb = 0;
  std::uint16_t cRef = 0;
  int references = 0;
};

struct Node {
  std::uint64_t bidData = 0, bidSub = 0;
  std::uint32_t parent = 0;
};

class Checker {
 public:
  Checker(const QByteArray& file, bool complete) : m_file(file), m_complete(complete) {}

  QStringList Run() {
    if (m_file.size() < static_cast<int>(kHeaderSize)) return {QStringLiteral("file shorter than its header")};
    CheckHeader();
    if (!m_problems.isEmpty()) return m_problems;
    WalkTree(m_nbtRoot, kPageNbt, -1, [&](const QByteArray& page, int at) {
      const std::uint32_t nid = static_cast<std::uint32_t>(U64(page, at));
      m_nodes[nid] = {U64(page, at + 8), U64(page, at + 16), U32(page, at + 24)};
    });
    WalkTree(m_bbtRoot, kPageBbt, -1, [&](const QByteArray& page, int at) {
      const std::uint64_t bid = U64(page, at);
      m_blocks[bid] = {U64(page, at + 8), U16(page, at + 16), U16(page, at + 18), 0};
    });
    for (auto& [bid, b] : m_blocks) CheckBlockTrailer(bid, b);
    for (const auto& [nid, n] : m_nodes) {
      Reference(n.bidData, QStringLiteral("node 0x%1 data").arg(nid, 0, 16), false);
      if (n.bidSub) Reference(n.bidSub, QStringLiteral("node 0x%1 subnodes").arg(nid, 0, 16), true);
    }
    // Outlook counts one more than the references to a block.
    for (const auto& [bid, b] : m_blocks)
      if (b.references + 1 != b.cRef)
        Problem(QStringLiteral("block 0x%1 referenced %2 times, its count says %3").arg(bid, 0, 16).arg(b.references).arg(b.cRef));
    CheckDensityList();
    if (m_amapValid) CheckAllocationMaps();
    CheckHeapHeaders();
    CheckFolderTables();
    return m_problems;
  }

 private:
  void Problem(const QString& p) {
    if (m_problems.size() < 50) m_problems << p;
  }

  QByteArray At(std::uint64_t ib, int size) const {
    if (ib + static_cast<std::uint64_t>(size) > static_cast<std::uint64_t>(m_file.size())) return QByteArray();
    return m_file.mid(static_cast<int>(ib), size);
  }

  void CheckHeader() {
    const QByteArray h = m_file.left(static_cast<int>(kHeaderSize));
    if (U32(h, 0) != 0x4E444221) Problem(QStringLiteral("bad magic"));
    if (U16(h, 10) != 23) Problem(QStringLiteral("not a Unicode file"));
    if (U32(h, 4) != FormatCrc(h.constData() + 8, 471)) Problem(QStringLiteral("partial header CRC"));
    if (U32(h, 524) != FormatCrc(h.constData() + 8, 516)) Problem(QStringLiteral("full header CRC"));
    m_fileEof = U64(h, 184);
    m_amapLast = U64(h, 192);
    m_amapFree = U64(h, 200);
    m_nbtRoot = {U64(h, 216), U64(h, 224)};
    m_bbtRoot = {U64(h, 232), U64(h, 240)};
    m_amapValid = static_cast<std::uint8_t>(h[248]) == 2;
    m_cryptMethod = static_cast<std::uint8_t>(h[513]);
    if (m_complete ? m_fileEof != static_cast<std::uint64_t>(m_file.size()) : m_fileEof > static_cast<std::uint64_t>(m_file.size()))
      Problem(QStringLiteral("ibFileEof %1 but file has %2 bytes").arg(m_fileEof).arg(m_file.size()));
    if ((m_fileEof - kFirstAMapOffset) % kAMapCoverage) Problem(QStringLiteral("file does not end on an allocation map boundary"));
    if (m_amapLast != m_fileEof - kAMapCoverage) Problem(QStringLiteral("ibAMapLast is not the last allocation map"));
    if (!m_amapValid && m_complete) Problem(QStringLiteral("allocation maps marked invalid"));
  }

  bool CheckPage(const QByteArray& page, std::uint64_t ib, std::uint64_t bid, std::uint8_t ptype) {
    if (page.size() != static_cast<int>(kPageSize)) {
      Problem(QStringLiteral("page at %1 outside the file").arg(ib));
      return false;
    }
    bool ok = true;
    if (static_cast<std::uint8_t>(page[496]) != ptype || static_cast<std::uint8_t>(page[497]) != ptype) ok = false;
    const bool isTree = ptype == kPageNbt || ptype == kPageBbt;
    if (U16(page, 498) != (isTree ? BlockSignature(ib, bid) : 0)) ok = false;
    if (U32(page, 500) != FormatCrc(page.constData(), 496)) ok = false;
    if (U64(page, 504) != bid) ok = false;
    if (!ok) Problem(QStringLiteral("page of type 0x%1 at %2 has a bad trailer").arg(ptype, 0, 16).arg(ib));
    return ok;
  }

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
  bool Used(std::uint64_t unit) const { return unit < m_used.size() && m_used[unit]; }

  void WalkTree(const std::pair<std::uint64_t, std::uint64_t>& ref, std::uint8_t ptype, int expectedLevel,
                const std::function<void(const QByteArray&, int)>& leaf) {
    const QByteArray page = At(ref.second, static_cast<int>(kPageSize));
    if (!CheckPage(page, ref.second, ref.first, ptype)) return;
    Use(ref.second, kPageSize, QStringLiteral("B-tree page"));
    const int count = static_cast<std::uint8_t>(page[488]);
    const int size = static_cast<std::uint8_t>(page[490]);
    const int level = static_cast<std::uint8_t>(page[491]);
    if (expectedLevel >= 0 && level != expectedLevel) Problem(QStringLiteral("B-tree page at %1 on the wrong level").arg(ref.second));
    std::uint64_t previous = 0;
    for (int i = 0; i < count; ++i) {
      const int at = i * size;
      const std::uint64_t key = U64(page, at);
      if (i > 0 && key <= previous) Problem(QStringLiteral("B-tree page at %1 not sorted").arg(ref.second));
      previous = key;
      if (level == 0)
        leaf(page, at);
      else
        WalkTree({U64(page, at + 8), U64(page, at + 16)}, ptype, level - 1, leaf);
    }
  }

  void CheckBlockTrailer(std::uint64_t bid, const Block& b) {
    const std::uint64_t total = (static_cast<std::uint64_t>(b.cb) + 16 + 63) / 64 * 64;
    const QByteArray raw = At(b.ib, static_cast<int>(total));
    if (raw.isEmpty()) {
      Problem(QStringLiteral("block 0x%1 outside the file").arg(bid, 0, 16));
      return;
    }
    Use(b.ib, total, QStringLiteral("block 0x%1").arg(bid, 0, 16));
    const int t = static_cast<int>(total) - 16;
    if (U16(raw, t) != b.cb || U16(raw, t + 2) != BlockSignature(b.ib, bid) ||
        U32(raw, t + 4) != FormatCrc(raw.constData(), b.cb) || U64(raw, t + 8) != bid)
      Problem(QStringLiteral("block 0x%1 has a bad trailer").arg(bid, 0, 16));
  }

  QByteArray BlockData(std::uint64_t bid) const {
    auto it = m_blocks.find(bid & ~1ull);
    if (it == m_blocks.end()) return QByteArray();
    QByteArray data = At(it->second.ib, it->second.cb);
    if (!(bid & 2))
      pstformat::DecodeBlock(static_cast<pstformat::Encoding>(m_cryptMethod), reinterpret_cast<std::uint8_t*>(data.data()),
                             static_cast<std::size_t>(data.size()), static_cast<std::uint32_t>(bid));
    return data;
  }

  std::uint64_t DataTreeBytes(std::uint64_t bid) const {
    auto it = m_blocks.find(bid & ~1ull);
    if (it == m_blocks.end()) return 0;
    if (!(bid & 2)) return it->second.cb;
    const QByteArray d = BlockData(bid);
    std::uint64_t bytes = 0;
    for (int i = 0; i < U16(d, 2); ++i) bytes += DataTreeBytes(U64(d, 8 + 8 * i));
    return bytes;
  }

  void Reference(std::uint64_t bid, const QString& what, bool subnodeTree) {
    auto it = m_blocks.find(bid);
    if (it == m_blocks.end()) {
      Problem(QStringLiteral("%1: block 0x%2 missing").arg(what).arg(bid, 0, 16));
      return;
    }
    if (++it->second.references > 1 || !(bid & 2)) return;
    const QByteArray d = BlockData(bid);
    const int type = static_cast<std::uint8_t>(d[0]), level = static_cast<std::uint8_t>(d[1]), count = U16(d, 2);
    if (!subnodeTree && type == 1) {
      for (int i = 0; i < count; ++i) Reference(U64(d, 8 + 8 * i), what, false);
      if (U32(d, 4) != DataTreeBytes(bid))
        Problem(QStringLiteral("%1: index block 0x%2 gives %3 bytes, its blocks hold %4").arg(what).arg(bid, 0, 16).arg(U32(d, 4)).arg(DataTreeBytes(bid)));
    } else if (subnodeTree && type == 2 && level == 0) {
      for (int i = 0; i < count; ++i) {
        Reference(U64(d, 8 + 24 * i + 8), what, false);
        if (U64(d, 8 + 24 * i + 16)) Reference(U64(d, 8 + 24 * i + 16), what, true);
      }
    } else if (subnodeTree && type == 2 && level == 1) {
      for (int i = 0; i < count; ++i) Reference(U64(d, 8 + 16 * i + 8), what, true);
    } else {
      Problem(QStringLiteral("%1: unexpected internal block 0x%2").arg(what).arg(bid, 0, 16));
    }
  }

  void CheckDensityList() {
    const QByteArray page = At(0x4200, static_cast<int>(kPageSize));
    if (page.size() != static_cast<int>(kPageSize) || static_cast<std::uint8_t>(page[496]) != kPageDList ||
        static_cast<std::uint8_t>(page[497]) != kPageDList || U16(page, 498) != BlockSignature(0x4200, U64(page, 504)) ||
        U32(page, 500) != FormatCrc(page.constData(), 496)) {
      Problem(QStringLiteral("no valid density list page"));
      return;
    }
    const int count = static_cast<std::uint8_t>(page[1]);
    const std::uint64_t regions = (m_fileEof - kFirstAMapOffset) / kAMapCoverage;
    if (count > 119 || U32(page, 4) >= regions) Problem(QStringLiteral("density list header out of range"));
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
    std::function<void(std::uint64_t, std::uint64_t, const QString&)> check = [&](std::uint64_t bidData, std::uint64_t bidSub,
                                                                                 const QString& what) {
      const std::vector<QByteArray> pages = HeapPages(bidData);
      if (!pages.empty() && pages[0].size() >= 12 && static_cast<std::uint8_t>(pages[0][2]) == 0xEC) {
        const int sig = static_cast<std::uint8_t>(pages[0][3]);
        const QByteArray first = HeapItem(pages, 0x20);
        if ((sig == 0xBC || sig == 0x7C) && (first.size() != 8 || static_cast<std::uint8_t>(first[0]) != 0xB5))
          Problem(what + QStringLiteral(": heap id 0x20 is not the B-tree-on-heap header"));
        if (sig == 0xBC && U32(pages[0], 4) != 0x20) Problem(what + QStringLiteral(": properties not at heap id 0x20"));
        if (sig == 0x7C && (U32(pages[0], 4) != 0x40 || U32(HeapItem(pages, 0x40), 10) != 0x20))
          Problem(what + QStringLiteral(": table header not at heap id 0x40 or its row index not at 0x20"));
      }
      if (!bidSub) return;
      const QByteArray d = BlockData(bidSub);
      if (d.size() < 8 || static_cast<std::uint8_t>(d[0]) != 2) return;
      const int count = U16(d, 2);
      if (static_cast<std::uint8_t>(d[1]) == 0) {
        for (int i = 0; i < count; ++i)
          if (NidTypeOf(U32(d, 8 + 24 * i)) != kNidTypeLtp)  // raw values, not heaps
            check(U64(d, 8 + 24 * i + 8), U64(d, 8 + 24 * i + 16), what + QStringLiteral(" subnode 0x%1").arg(U32(d, 8 + 24 * i), 0, 16));
      } else {
        for (int i = 0; i < count; ++i) check(0, U64(d, 8 + 16 * i + 8), what);
      }
    };
    for (const auto& [nid, n] : m_nodes) check(n.bidData, n.bidSub, QStringLiteral("node 0x%1").arg(nid, 0, 16));
  }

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

  std::vector<QByteArray> HeapPages(std::uint64_t bid) const {
    const QByteArray d = BlockData(bid);
    if (!(bid & 2)) return {d};
    std::vector<QByteArray> pages;
    for (int i = 0; i < U16(d, 2); ++i)
      for (const QByteArray& p : HeapPages(U64(d, 8 + 8 * i))) pages.push_back(p);
    return pages;
  }

  static QByteArray HeapItem(const std::vector<QByteArray>& pages, std::uint32_t hid) {
    const std::size_t page = hid >> 16;
    const int index = static_cast<int>((hid >> 5) & 0x7FF);
    if (page >= pages.size() || index == 0) return QByteArray();
    const QByteArray& p = pages[page];
    const int map = U16(p, 0);
    if (index > U16(p, map)) return QByteArray();
    const int start = U16(p, map + 4 + 2 * (index - 1)), end = U16(p, map + 4 + 2 * index);
    return p.mid(start, end - start);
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
    if (pages.empty() || static_cast<std::uint8_t>(pages[0][2]) != 0xEC || static_cast<std::uint8_t>(pages[0][3]) != 0x7C) {
      Problem(QStringLiteral("%1 is not a table").arg(what));
      return ids;
    }
    const QByteArray info = HeapItem(pages, U32(pages[0], 4));
    const QByteArray bth = HeapItem(pages, U32(info, 10));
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

QStringList CheckFile(const QString& path, bool complete) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {QStringLiteral("cannot open %1").arg(path)};
  const QByteArray data = f.readAll();
  return Checker(data, complete).Run();
}

}  // namespace pelinor::pst::checker
