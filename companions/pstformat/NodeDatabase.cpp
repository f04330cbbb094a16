#include "companions/pstformat/NodeDatabase.h"

#include "companions/pstformat/Bytes.h"
#include "companions/pstformat/ReadMapping.h"

#include <QThread>
#include <QThreadPool>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <latch>
#include <libdeflate.h>
#include <sys/mman.h>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <zlib.h>

namespace pstformat {

namespace {

constexpr int kMaxTreeDepth = 16;
constexpr size_t kMaxLeaves = 1u << 20;  // 8 GB of data in one tree is more than any file holds

uint64_t AlignUp(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }
uint64_t BlockKey(uint64_t bid) { return bid & ~uint64_t(1); }
bool IsInternalBid(uint64_t bid) { return (bid & 2) != 0; }

void PrefaultForReading(const uchar* map, uint64_t begin, uint64_t end) {
#ifdef MADV_POPULATE_READ
  constexpr uint64_t kPage = 4096;
  if (end - begin < 64 * kPage) return;
  begin &= ~(kPage - 1);
  madvise(const_cast<uchar*>(map) + begin, size_t(end - begin), MADV_POPULATE_READ);
#else
  Q_UNUSED(map);
  Q_UNUSED(begin);
  Q_UNUSED(end);
#endif
}

}  // namespace

NodeDatabase::~NodeDatabase() { Close(); }

void NodeDatabase::Close() {
  // Views handed out in place (TableContext's blocks) keep the mapping until they go.
  m_mapping.reset();
  m_readMapping.reset();
  m_map = nullptr;
  if (m_file.isOpen()) m_file.close();
  m_size = 0;
  std::lock_guard lock(m_cacheMutex);
  m_salvage = {};
  m_allNodesBuilt = m_pagesScanned = m_trailersScanned = false;
  m_allNodes.clear();
  {
    std::lock_guard kept(m_keptMutex);
    m_keptBlocks.clear();
    m_keptBytes = 0;
  }
  m_nodesGrouped = false;
  m_groups.clear();
  m_groupedNids.clear();
  m_groupedBids.clear();
  m_groupedWideBids.clear();
  m_folders.clear();
  m_damagedPages.clear();
  m_scannedNodes.clear();
  m_nodeVersions.clear();
  m_scannedBlocks.clear();
  for (PageShard& shard : m_pageShards) {
    std::lock_guard pages(shard.mutex);
    shard.cache.reset();
  }
}

int NodeDatabase::FormatBits() const {
  switch (m_format) {
    case FileFormat::Ansi: return 32;
    case FileFormat::Unicode: return 64;
    case FileFormat::Unicode4k: return 65;
  }
  return 0;
}

SalvageReport NodeDatabase::Salvage() const {
  std::lock_guard lock(const_cast<std::mutex&>(m_cacheMutex));
  return m_salvage;
}

bool NodeDatabase::ReadAt(uint64_t offset, qsizetype size, QByteArray* out) const {
  if (size < 0 || offset > m_size || uint64_t(size) > m_size - offset) return false;
  out->resize(size);
  return ReadAt(offset, size, out->data());
}

bool NodeDatabase::ReadAt(uint64_t offset, qsizetype size, char* out) const {
  if (size < 0 || offset > m_size || uint64_t(size) > m_size - offset) return false;
  if (m_map) {
    if (MapLost()) return false;
    std::memcpy(out, m_map + offset, size_t(size));
    NoteMappedRead(offset, uint64_t(size));
    return !MapLost();
  }
  std::lock_guard lock(m_readMutex);
  auto& file = const_cast<QFile&>(m_file);
  return file.seek(qint64(offset)) && file.read(out, size) == size;
}

bool NodeDatabase::MapLost() const { return m_readMapping && m_readMapping->Failed(); }

void NodeDatabase::NoteMappedRead(uint64_t offset, uint64_t bytes) const {
  // The file's pages stay in the system's cache; dropping them from this process now and then
  // keeps its memory from growing with the part of the file read so far. A read that faults
  // maps the pages around it too (up to 64 KiB): one away from the last counts as that much,
  // or a walk over pages spread through the file would hold many times what it read.
  const uint64_t window = offset / kFaultAroundBytes;
  if (m_lastMappedWindow.exchange(window, std::memory_order_relaxed) != window) bytes = std::max(bytes, kFaultAroundBytes);
  if (m_mappedSinceTrim.fetch_add(bytes) + bytes < kMappedTrimBytes) return;
  m_mappedSinceTrim = 0;
  madvise(const_cast<uchar*>(m_map), size_t(m_size), MADV_DONTNEED);
}

bool NodeDatabase::Open(const QString& path, QString* reason, QString* detail) {
  Close();
  auto fail = [&](const QString& why, const QString& what) {
    if (reason) *reason = why;
    if (detail) *detail = what;
    Close();
    return false;
  };
  m_file.setFileName(path);
  if (!m_file.open(QIODevice::ReadOnly))
    return fail(QStringLiteral("The file cannot be opened for reading."), m_file.errorString());
  m_size = uint64_t(m_file.size());
  if (m_size < 512)
    return fail(QStringLiteral("The file is not a PST or OST file: it is too short."),
                QStringLiteral("size %1 bytes").arg(m_size));
  // Mapped by hand rather than through the file: a view of the mapping may outlive the file.
  if (auto mapping = ReadMapping::Map(m_file.handle(), m_size)) {
    m_mapping = std::shared_ptr<const uchar>(mapping, mapping->Bytes());
    m_readMapping = std::move(mapping);
    m_map = m_mapping.get();
  }
  QByteArray header;
  if (!ReadAt(0, 564 < qsizetype(m_size) ? 564 : qsizetype(m_size), &header))
    return fail(QStringLiteral("The file cannot be read."), m_file.errorString());
  if (header.left(4) != QByteArray("!BDN", 4))
    return fail(QStringLiteral("The file is not a PST or OST file."),
                QStringLiteral("signature %1").arg(QString::fromLatin1(header.left(4).toHex())));
  QString what;
  if (!ParseHeader(header, &what))
    return fail(QStringLiteral("The file's header is damaged beyond repair."), what);
  if (detail) *detail = what;
  for (PageShard& shard : m_pageShards) {
    std::lock_guard pages(shard.mutex);
    shard.cache = std::make_unique<PageCache>(Layout().size, kPageCacheBytes / kPageShards);
  }
  return true;
}

bool NodeDatabase::ParseHeader(const QByteArray& h, QString* detail) {
  const uint16_t client = U16(h, kHeaderClientAt);
  const uint16_t version = U16(h, kHeaderVersionAt);
  if (client == kClientPst)
    m_contentType = 'p';
  else if (client == kClientOst)
    m_contentType = 'o';
  else if (client == kClientPab)
    m_contentType = 'a';
  else
    m_contentType = 'p';
  if (version == kFormatVersionAnsi || version == kFormatVersionAnsiLarge) {
    m_format = FileFormat::Ansi;
  } else if (version >= kFormatVersionUnicode && version < kFormatVersion4k) {
    m_format = FileFormat::Unicode;
  } else if (version == kFormatVersion4k || version == kFormatVersion4kLast) {
    m_format = FileFormat::Unicode4k;
  } else {
    *detail = QStringLiteral("unknown format version %1").arg(version);
    return false;
  }
  uint8_t crypt = 0;
  const HeaderLayout& hl = m_format == FileFormat::Ansi ? kHeaderAnsi : kHeaderUnicode;
  const int w = Entries().width;
  m_nbtBid = UWide(h, hl.Root(hl.rootFields.nbt), Wide());
  m_nbtIb = UWide(h, hl.Root(hl.rootFields.nbt) + w, Wide());
  m_bbtBid = UWide(h, hl.Root(hl.rootFields.bbt), Wide());
  m_bbtIb = UWide(h, hl.Root(hl.rootFields.bbt) + w, Wide());
  crypt = U8(h, hl.cryptMethod);
  m_salvage.headerCrcBad = FormatCrc(h.constData() + kHeaderClientAt, kHeaderPartialCrcBytes) != U32(h, kHeaderCrcPartialAt);
  if (m_format != FileFormat::Ansi)
    m_salvage.headerCrcBad = m_salvage.headerCrcBad ||
                             FormatCrc(h.constData() + kHeaderClientAt, kHeaderFullCrcBytes) != U32(h, kHeaderCrcFullAt);
  m_encoding = crypt <= 2 ? Encoding(crypt) : Encoding::Permute;
  *detail = QStringLiteral("format %1, client %2, encoding %3%4")
                .arg(FormatBits())
                .arg(QChar(m_contentType))
                .arg(int(crypt))
                .arg(m_salvage.headerCrcBad ? QStringLiteral(", header checksum wrong") : QString());
  if (crypt > 2) {
    // A damaged method byte: take the encoding under which the root folder's heap reads.
    for (Encoding e : {Encoding::None, Encoding::Permute, Encoding::Cyclic}) {
      m_encoding = e;
      QByteArray data;
      auto node = FindNode(kNidRootFolder);
      const auto blocks = node ? DataBlockIds(node->bidData) : std::vector<uint64_t>();
      if (!blocks.empty() && ReadBlock(blocks.front(), &data) && U8(data, 2) == kHeapSignature) break;
    }
  }
  return true;
}

BTPageLayout NodeDatabase::Layout() const {
  switch (m_format) {
    case FileFormat::Ansi: return kBTPageAnsi;
    case FileFormat::Unicode: return kBTPageUnicode;
    case FileFormat::Unicode4k: return kBTPageUnicode4k;
  }
  return kBTPageUnicode;
}

TrailerLayout NodeDatabase::PageTrailer() const {
  switch (m_format) {
    case FileFormat::Ansi: return kPageTrailerAnsi;
    case FileFormat::Unicode: return kPageTrailerUnicode;
    case FileFormat::Unicode4k: return kPageTrailerUnicode4k;
  }
  return kPageTrailerUnicode;
}

TrailerLayout NodeDatabase::BlockTrailer() const {
  switch (m_format) {
    case FileFormat::Ansi: return kBlockTrailerAnsi;
    case FileFormat::Unicode: return kBlockTrailerUnicode;
    case FileFormat::Unicode4k: return kBlockTrailerUnicode4k;
  }
  return kBlockTrailerUnicode;
}

uint64_t NodeDatabase::MaxDataBytes() const {
  // A deflated block takes at least one unit of the file and gives at most the largest block.
  if (m_format != FileFormat::Unicode4k) return m_size;
  return m_size * uint64_t(MaxBlockData() / BlockAlign());
}

uint64_t NodeDatabase::FirstMapOffset() const {
  return m_format == FileFormat::Unicode4k ? kFirstAMapOffset4k : kFirstAMapOffset;
}

int NodeDatabase::TrailerSize() const { return BlockTrailer().size; }
int NodeDatabase::BlockAlign() const { return m_format == FileFormat::Unicode4k ? kBlockAlign4k : kBlockAlign; }
int NodeDatabase::MaxBlockData() const { return m_format == FileFormat::Unicode4k ? kMaxBlockData4k : pstformat::MaxBlockData(BlockTrailer()); }

int NodeDatabase::PageCount(const QByteArray& page) const {
  const BTPageLayout l = Layout();
  return m_format == FileFormat::Unicode4k ? U16(page, l.countAt) : U8(page, l.countAt);
}
int NodeDatabase::PageLevel(const QByteArray& page) const { return U8(page, Layout().levelAt); }
int NodeDatabase::PageEntrySize(const QByteArray& page) const { return U8(page, Layout().entrySizeAt); }

bool NodeDatabase::PageValid(const QByteArray& page, uint8_t type) const {
  const BTPageLayout l = Layout();
  if (!PageShapeValid(page, type)) return false;
  const uint32_t crc = U32(page, l.trailerAt + PageTrailer().crcAt);
  return FormatCrc(page.constData(), size_t(l.trailerAt)) == crc;
}

bool NodeDatabase::PageShapeValid(const QByteArray& page, uint8_t type) const {
  return PageSalvageable(page, type) && PageCount(page) * PageEntrySize(page) <= Layout().entriesEnd;
}

bool NodeDatabase::PageSalvageable(const QByteArray& page, uint8_t type) const {
  const BTPageLayout l = Layout();
  if (page.size() != l.size) return false;
  if (U8(page, l.trailerAt + kTrailerTypeAt) != type || U8(page, l.trailerAt + kTrailerTypeAt + 1) != type) return false;
  const int entrySize = PageEntrySize(page);
  const int level = PageLevel(page);
  const EntryLayout e = Entries();
  const int minEntry = level > 0 ? e.BTEntrySize() : (type == kPageNbt ? e.NbtEntryMin() : e.BbtEntryMin());
  return entrySize >= minEntry && entrySize <= l.entriesEnd && level < kMaxTreeDepth;
}

namespace {

// A node id that can name a node of the index: any type but a heap item's (an OST stores types
// past the ones a PST uses, 0x14 and up), never 0. What the node holds is checked on its own.
bool IndexedNidType(uint32_t nid) {
  return nid != 0 && NidTypeOf(nid) != kNidTypeHid;
}

// Node types whose data is a heap.
bool HeapNidType(uint32_t nid) {
  switch (NidTypeOf(nid)) {
    case kNidTypeNormalFolder:
    case kNidTypeSearchFolder:
    case kNidTypeNormalMessage:
    case kNidTypeAttachment:
    case kNidTypeAssocMessage:
    case kNidTypeHierarchyTable:
    case kNidTypeContentsTable:
    case kNidTypeAssocContentsTable: return true;
    default: return false;
  }
}

}  // namespace

bool NodeDatabase::NodeEntryChecksOut(const NodeEntry& e) {
  if (!IndexedNidType(e.nid) || e.bidData == 0) return false;
  QByteArray data;
  if (!ReadBlock(e.bidData, &data)) return false;
  if (IsInternalBid(e.bidData)) {
    if (U8(data, kInternalTypeAt) != kBlockTypeDataTree) return false;
  } else if (HeapNidType(e.nid) && U8(data, 2) != kHeapSignature) {
    return false;
  }
  // A subnode pointer that does not resolve loses the node's subnodes (a message's recipients
  // and attachments), not the node: the message still opens, and says what it lost.
  return true;
}

void NodeDatabase::NoteDamagedPage(uint64_t ib, uint8_t type) {
  std::lock_guard lock(m_cacheMutex);
  m_damagedPages.insert(ib);
  m_salvage.damagedPages = int(m_damagedPages.size());
  (type == kPageNbt ? m_salvage.nodeTreeDamaged : m_salvage.blockTreeDamaged) = true;
}

bool NodeDatabase::SalvagePage(uint64_t ib, QByteArray* page, uint8_t type, bool live) {
  if (!PageSalvageable(*page, type)) return false;
  if (live) NoteDamagedPage(ib, type);
  const BTPageLayout l = Layout();
  const EntryLayout layout = Entries();
  const int size = PageEntrySize(*page);
  // A count raised past what the page holds is read up to its room: each entry is judged on its
  // own below, whatever the count says.
  const int count = std::min(PageCount(*page), l.entriesEnd / size);
  const bool leaf = PageLevel(*page) == 0;
  const int w = Wide() ? 8 : 4;
  // Every entry that checks out, with its key and its place, whatever the order of the keys: one
  // key changed (made too large, or entries swapped) must not hide the entries after it.
  struct Kept {
    uint64_t key;
    int at;
    uint64_t child;  // of a branch entry, the page it points to
  };
  std::vector<Kept> kept;
  kept.reserve(size_t(count));
  for (int i = 0; i < count; ++i) {
    const int at = i * size;
    const uint64_t key = type == kPageNbt ? uint64_t(uint32_t(UWide(*page, at, Wide()))) : BlockKey(UWide(*page, at, Wide()));
    bool ok;
    if (!leaf) {
      const uint64_t childBid = UWide(*page, at + layout.BTChild(), Wide());
      const uint64_t childIb = UWide(*page, at + layout.BTChild() + w, Wide());
      // A branch key is only the lowest key of the page below, whatever its type: the child page
      // it points to is what is checked.
      ok = childBid != 0 && childIb >= FirstMapOffset() && childIb % 512 == 0 && childIb + uint64_t(l.size) <= m_size;
    } else if (type == kPageNbt) {
      ok = NodeEntryChecksOut(ParseNodeEntry(*page, at));
    } else {
      const BlockEntry e = ParseBlockEntry(*page, at);
      ok = e.bid != 0 && BlockFromTrailer(e.ib, e.cb, e.bid).has_value();
    }
    if (ok) kept.push_back({key, at, leaf ? 0 : UWide(*page, at + layout.BTChild() + w, Wide())});
  }
  // In key order, as the lookups expect; of two entries with one key the first in the page (the
  // one within the count a sound writer kept) stays. Two branch entries with one key that point at
  // two pages both stay: one key is wrong, and each page is still read by the walk.
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.key < b.key; });
  kept.erase(std::unique(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.key == b.key && a.child == b.child; }),
             kept.end());
  if (kept.empty()) return false;
  QByteArray entries(l.entriesEnd, '\0');
  for (size_t i = 0; i < kept.size(); ++i)
    std::memcpy(entries.data() + qsizetype(i) * size, page->constData() + kept[i].at, size_t(size));
  std::memcpy(page->data(), entries.constData(), size_t(l.entriesEnd));
  if (m_format == FileFormat::Unicode4k)
    Put16(*page, l.countAt, uint16_t(kept.size()));
  else
    Put8(*page, l.countAt, uint8_t(kept.size()));
  return true;
}

bool NodeDatabase::BranchKeysRise(const QByteArray& page, uint8_t type) const {
  if (PageLevel(page) == 0) return true;
  const int count = PageCount(page), size = PageEntrySize(page);
  uint64_t last = 0;
  for (int i = 0; i < count; ++i) {
    const uint64_t wide = UWide(page, i * size, Wide());
    const uint64_t key = type == kPageNbt ? uint64_t(uint32_t(wide)) : BlockKey(wide);
    if (i > 0 && key <= last) return false;
    last = key;
  }
  return true;
}

NodeDatabase::PageShard& NodeDatabase::PageShardFor(uint64_t ib) {
  // Offsets are multiples of the page size: mixed, so that every share takes some of them.
  return m_pageShards[size_t(((ib >> 9) * 0x9E3779B97F4A7C15ull) >> 60) % kPageShards];
}

bool NodeDatabase::ReadPage(uint64_t ib, uint64_t bid, uint8_t type, QByteArray* page, bool keep, int level) {
  const BTPageLayout l = Layout();
  PageShard& shard = PageShardFor(ib);
  bool cached = false;
  if (keep) {
    std::shared_lock lock(shard.mutex);
    cached = shard.cache && shard.cache->Find(ib, page);
  }
  if (cached) {
    if (U8(*page, l.trailerAt + kTrailerTypeAt) != type) return false;
  } else {
    if (!keep && m_map && !MapLost() && ib <= m_size && uint64_t(l.size) <= m_size - ib) {
      // Read once and let go: looked at where it is mapped, without a copy (a damaged page that
      // is salvaged below is copied as it is changed).
      *page = QByteArray::fromRawData(reinterpret_cast<const char*>(m_map + ib), l.size);
      NoteMappedRead(ib, uint64_t(l.size));
    } else if (!ReadAt(ib, l.size, page)) {
      return false;
    }
    // A page whose checksum fails is evidence still: what of it checks out is kept. A branch page
    // whose keys do not rise (its checksum made to match) is read as damaged too: its entries are
    // checked and put in key order, as the lookups expect.
    if (!PageValid(*page, type) || !BranchKeysRise(*page, type)) {
      if (MapLost() || !SalvagePage(ib, page, type, true)) return false;
    }
    // Pages are checked once; every lookup passes through the same few upper pages.
    if (keep) {
      std::lock_guard lock(shard.mutex);
      if (shard.cache) shard.cache->Add(ib, *page);
    }
  }
  if (level >= 0 && PageLevel(*page) != level) return false;
  const uint64_t pageBid = UWide(*page, l.trailerAt + PageTrailer().bidAt, Wide());
  return bid == 0 || BlockKey(pageBid) == BlockKey(bid);
}

NodeEntry NodeDatabase::ParseNodeEntry(const QByteArray& page, int at) const {
  const EntryLayout l = Entries();
  NodeEntry e;
  if (at >= 0 && at + l.NbtEntryMin() <= page.size()) {
    // Within the page (always, for a page whose shape was checked): read in place. A walk of
    // the index reads every entry.
    const char* p = page.constData() + at;
    const auto wide = [&](int offset) -> uint64_t {
      return Wide() ? qFromLittleEndian<uint64_t>(p + offset) : qFromLittleEndian<uint32_t>(p + offset);
    };
    e.nid = uint32_t(wide(l.NbtNid()));
    e.bidData = wide(l.NbtBidData());
    e.bidSub = wide(l.NbtBidSub());
    e.nidParent = qFromLittleEndian<uint32_t>(p + l.NbtParent());
    return e;
  }
  e.nid = uint32_t(UWide(page, at + l.NbtNid(), Wide()));
  e.bidData = UWide(page, at + l.NbtBidData(), Wide());
  e.bidSub = UWide(page, at + l.NbtBidSub(), Wide());
  e.nidParent = U32(page, at + l.NbtParent());
  return e;
}

BlockEntry NodeDatabase::ParseBlockEntry(const QByteArray& page, int at) const {
  const EntryLayout l = Entries();
  BlockEntry e;
  e.bid = UWide(page, at + l.BbtRef(), Wide());
  e.ib = UWide(page, at + l.BbtRef() + l.width, Wide());
  e.cb = U16(page, at + l.BbtSize());
  return e;
}

std::optional<NodeEntry> NodeDatabase::FindNode(uint32_t nid) {
  uint64_t ib = m_nbtIb, bid = m_nbtBid;
  const int w = Wide() ? 8 : 4;
  QByteArray page;
  uint64_t from = 0, to = UINT64_MAX;  // the ids the pages above send to this page
  int level = -1;                       // the level the page above says this page is at
  for (int depth = 0; depth < kMaxTreeDepth; ++depth) {
    if (!ReadPage(ib, bid, kPageNbt, &page, true, level)) break;
    level = PageLevel(page) - 1;
    const int count = PageCount(page), size = PageEntrySize(page);
    if (PageLevel(page) == 0) {
      for (int i = 0; i < count; ++i)
        if (uint32_t(UWide(page, i * size, Wide())) == nid) return ParseNodeEntry(page, i * size);
      // A leaf whose ids lie outside what the page above sends to it (that page's entries point at
      // each other's pages, its checksum made to match): the index is damaged, and the node is
      // looked for in the walk of every page.
      if (count > 0 && (uint32_t(UWide(page, 0, Wide())) < from || uint32_t(UWide(page, (count - 1) * size, Wide())) >= to)) {
        std::lock_guard lock(m_cacheMutex);
        m_salvage.nodeTreeDamaged = true;
      }
      return FindWalkedNode(nid);
    }
    int chosen = -1;
    for (int i = 0; i < count; ++i) {
      if (uint32_t(UWide(page, i * size, Wide())) <= nid)
        chosen = i;
      else
        break;
    }
    // An id below the page's first key: a sound index has no node there. Where the walk of every
    // page finds it all the same, a key above was made too large, and the index is damaged.
    if (chosen < 0) return FindWalkedNode(nid, true);
    const uint64_t key = uint32_t(UWide(page, chosen * size, Wide()));
    const uint64_t next = chosen + 1 < count ? uint32_t(UWide(page, (chosen + 1) * size, Wide())) : to;
    if (next > key && key >= from) from = key, to = next;
    bid = UWide(page, chosen * size + Entries().BTChild(), Wide());
    ib = UWide(page, chosen * size + Entries().BTChild() + w, Wide());
  }
  // The path to the node is damaged: look in what a scan of the file's pages found.
  ScanPages();
  std::lock_guard lock(m_cacheMutex);
  m_salvage.nodeTreeDamaged = true;
  auto it = m_scannedNodes.find(nid);
  if (it == m_scannedNodes.end()) return std::nullopt;
  return it->second;
}

std::optional<BlockEntry> NodeDatabase::FindBlock(uint64_t bidIn) {
  const uint64_t key = BlockKey(bidIn);
  uint64_t ib = m_bbtIb, bid = m_bbtBid;
  const int w = Wide() ? 8 : 4;
  QByteArray page;
  bool damaged = true;
  int level = -1;
  for (int depth = 0; depth < kMaxTreeDepth; ++depth) {
    if (!ReadPage(ib, bid, kPageBbt, &page, true, level)) break;
    level = PageLevel(page) - 1;
    const int count = PageCount(page), size = PageEntrySize(page);
    if (PageLevel(page) == 0) {
      for (int i = 0; i < count; ++i) {
        if (BlockKey(UWide(page, i * size + Entries().BbtRef(), Wide())) != key) continue;
        BlockEntry e = ParseBlockEntry(page, i * size);
        NoteInflatedSize(&e);
        return e;
      }
      damaged = false;
      break;
    }
    int chosen = -1;
    for (int i = 0; i < count; ++i) {
      if (BlockKey(UWide(page, i * size, Wide())) <= key)
        chosen = i;
      else
        break;
    }
    if (chosen < 0) {
      damaged = false;
      break;
    }
    bid = UWide(page, chosen * size + Entries().BTChild(), Wide());
    ib = UWide(page, chosen * size + Entries().BTChild() + w, Wide());
  }
  // Not in the index (or the index is damaged): the blocks' own trailers say where they are. A
  // block found there that the path the keys give missed (a key changed, its checksum made to
  // match) says the index is damaged too.
  ScanPages();
  ScanBlockTrailers();
  std::lock_guard lock(m_cacheMutex);
  if (damaged) m_salvage.blockTreeDamaged = true;
  auto it = m_scannedBlocks.find(key);
  if (it == m_scannedBlocks.end()) return std::nullopt;
  m_salvage.blockTreeDamaged = true;
  BlockEntry e = it->second;
  NoteInflatedSize(&e);
  return e;
}

std::optional<NodeEntry> NodeDatabase::FindWalkedNode(uint32_t nid, bool offPath) {
  if (!offPath) {
    std::lock_guard lock(m_cacheMutex);
    if (!m_salvage.nodeTreeDamaged) return std::nullopt;
  }
  // A salvaged page, or keys out of order: the path the keys give may not lead to the node, which
  // the walk of every page found all the same.
  const std::vector<NodeEntry>& nodes = AllNodes();
  const auto it = std::lower_bound(nodes.begin(), nodes.end(), nid, [](const NodeEntry& e, uint32_t n) { return e.nid < n; });
  if (it == nodes.end() || it->nid != nid) return std::nullopt;
  if (offPath) {
    std::lock_guard lock(m_cacheMutex);
    m_salvage.nodeTreeDamaged = true;
  }
  return *it;
}

void NodeDatabase::WalkNodes(uint64_t ib, uint64_t bid, int depth, NodeWalk* walk, uint64_t from, uint64_t to,
                             NodeRange lost, int level) {
  // A page not read, reached a second time (an entry above points at a page another entry
  // names), or at another level than the page above says: the page that belongs here is somewhere
  // else, and the ids it held are looked for in the file's pages.
  QByteArray page;
  if (depth >= kMaxTreeDepth || walk->pages.count(ib) || !ReadPage(ib, bid, kPageNbt, &page, false, level)) {
    walk->gaps.push_back(lost);
    return;
  }
  walk->pages.insert(ib);
  std::vector<NodeEntry>* out = walk->out;
  const int count = PageCount(page), size = PageEntrySize(page);
  const int w = Wide() ? 8 : 4;
  // Keys out of order in a page that checks out (a writer's fault, or a checksum made to match):
  // lookups that follow the keys may miss what the walk finds, and look in the walk's list too.
  uint64_t last = 0;
  const auto inOrder = [&](uint64_t key, int i) {
    const bool rising = i == 0 || key > last;
    last = key;
    return rising;
  };
  bool ordered = true;
  const auto salvaged = [&] {
    std::lock_guard lock(m_cacheMutex);
    return m_damagedPages.count(ib) > 0;
  };
  if (PageLevel(page) == 0) {
    const size_t first = out->size();
    bool keyFound = from == 0;
    std::vector<size_t> outside;  // entries whose key lies outside what the page above says it holds
    for (int i = 0; i < count; ++i) {
      out->push_back(ParseNodeEntry(page, i * size));
      const uint32_t nid = out->back().nid;
      ordered &= inOrder(nid, i);
      keyFound = keyFound || nid == from;
      if (nid < from || nid >= to) outside.push_back(out->size() - 1);
    }
    // The page above names this page's first key: where the page failed its checksum, no entry
    // has that key and a single entry lies past the page's range, that entry's key was made too
    // large, and is given back. (A sound writer may leave a key above that is not the page's
    // first: nothing is changed where the page checked out.)
    if (!keyFound && outside.size() == 1 && (*out)[outside.front()].nid >= to && from != 0 &&
        IndexedNidType(uint32_t(from)) && out->size() > first && salvaged()) {
      (*out)[outside.front()].nid = uint32_t(from);
      ordered = false;
      outside.clear();
    }
    // Entries the page above does not send here (its entries point at each other's pages, or at
    // another page): they are kept, and the page that belongs here is looked for.
    if (!outside.empty()) {
      ordered = false;
      walk->gaps.push_back(lost);
    }
  } else {
    // A branch page that failed its checksum, or whose keys did not rise, may have lost an entry
    // and the page below it.
    if (salvaged()) walk->gaps.push_back(lost);
    for (int i = 0; i < count; ++i) {
      const uint64_t key = uint32_t(UWide(page, i * size, Wide()));
      ordered &= inOrder(key, i);
      const uint64_t next = i + 1 < count ? uint32_t(UWide(page, (i + 1) * size, Wide())) : to;
      // A range only where the keys rise: out of order, they say nothing of what a page holds.
      const bool ranged = next > key && key >= from && depth + 1 < kMaxTreeDepth;
      WalkNodes(UWide(page, i * size + Entries().BTChild() + w, Wide()), UWide(page, i * size + Entries().BTChild(), Wide()),
                depth + 1, walk, ranged ? key : 0, ranged ? next : UINT64_MAX, ranged ? NodeRange{key, next} : lost,
                PageLevel(page) - 1);
    }
  }
  if (!ordered) {
    std::lock_guard lock(m_cacheMutex);
    m_salvage.nodeTreeDamaged = true;
  }
}

namespace {

// The group of a node in the index by parent: its parent, or past every parent for a node that
// names itself as its own.
uint64_t GroupKey(const NodeEntry& e) { return e.nid == e.nidParent ? uint64_t(1) << 32 : uint64_t(e.nidParent); }

struct ByGroup {
  bool operator()(const NodeEntry& e, uint64_t key) const { return GroupKey(e) < key; }
  bool operator()(uint64_t key, const NodeEntry& e) const { return key < GroupKey(e); }
};

// Sorted by node id, the first of each id kept.
void SortUniqueByNid(std::vector<NodeEntry>* nodes) {
  const auto byNid = [](const NodeEntry& a, const NodeEntry& b) { return a.nid < b.nid; };
  if (!std::is_sorted(nodes->begin(), nodes->end(), byNid)) std::stable_sort(nodes->begin(), nodes->end(), byNid);
  nodes->erase(std::unique(nodes->begin(), nodes->end(), [](const NodeEntry& a, const NodeEntry& b) { return a.nid == b.nid; }),
               nodes->end());
}

}  // namespace

std::vector<NodeEntry> NodeDatabase::WalkIndex() {
  // A sound index gives its leaves in order: the walk's entries come sorted by node id.
  std::vector<NodeEntry> nodes;
  NodeWalk walk{&nodes, {}, {}};
  WalkNodes(m_nbtIb, m_nbtBid, 0, &walk);
  if (!walk.gaps.empty()) {
    // The ids of the pages the walk could not read or vouch for are taken from the file's valid
    // pages (those the walk read are kept first).
    ScanPages();
    std::lock_guard lock(m_cacheMutex);
    m_salvage.nodeTreeDamaged = true;
    for (const auto& [nid, e] : m_scannedNodes) {
      const auto within = [id = uint64_t(nid)](const NodeRange& r) { return id >= r.first && id < r.last; };
      if (std::any_of(walk.gaps.begin(), walk.gaps.end(), within)) nodes.push_back(e);
    }
  }
  SortUniqueByNid(&nodes);
  return nodes;
}

void NodeDatabase::GroupNodes() {
  {
    std::lock_guard lock(m_cacheMutex);
    if (m_nodesGrouped) return;
  }
  std::vector<NodeEntry> nodes = WalkIndex();
  // Grouped by parent, node ids rising within each group; a node that names itself as its parent
  // (the root) is kept apart, past every group. Parents are few beside their children: each
  // node is placed once, after its group's share is counted.
  std::vector<std::pair<uint64_t, uint32_t>> groups;  // key, then the group's first place
  bool wideBids = false;
  {
    std::unordered_map<uint64_t, uint32_t> counts;
    uint64_t lastKey = UINT64_MAX;
    uint32_t* lastCount = nullptr;
    for (const NodeEntry& e : nodes) {
      const uint64_t key = GroupKey(e);
      if (key != lastKey) lastKey = key, lastCount = &counts[key];
      ++*lastCount;
      wideBids = wideBids || e.bidData > UINT32_MAX;
    }
    groups.assign(counts.begin(), counts.end());
  }
  std::sort(groups.begin(), groups.end());
  uint32_t next = 0;
  for (auto& [key, at] : groups) next += std::exchange(at, next);
  std::vector<uint32_t> nids(nodes.size()), bids(wideBids ? 0 : nodes.size());
  std::vector<uint64_t> wide(wideBids ? nodes.size() : 0);
  std::vector<NodeEntry> folders;
  {
    uint64_t lastKey = UINT64_MAX;
    uint32_t* lastAt = nullptr;
    for (const NodeEntry& e : nodes) {
      const uint64_t key = GroupKey(e);
      if (key != lastKey) {
        lastKey = key;
        lastAt = &std::lower_bound(groups.begin(), groups.end(), std::pair<uint64_t, uint32_t>(key, 0))->second;
      }
      const uint32_t at = (*lastAt)++;
      nids[at] = e.nid;
      if (wideBids)
        wide[at] = e.bidData;
      else
        bids[at] = uint32_t(e.bidData);
      if (IsFolderNid(e.nid)) folders.push_back(e);
    }
  }
  nodes = {};
  // Each group's first place again (placing moved them to the next group's), and past the last.
  for (size_t g = groups.size(); g-- > 0;) groups[g].second = g ? groups[g - 1].second : 0;
  groups.emplace_back(UINT64_MAX, uint32_t(nids.size()));
  std::sort(folders.begin(), folders.end(), [](const NodeEntry& a, const NodeEntry& b) {
    return std::pair(GroupKey(a), a.nid) < std::pair(GroupKey(b), b.nid);
  });
  std::lock_guard lock(m_cacheMutex);
  if (!m_nodesGrouped) {  // another reader may have grouped them meanwhile, and hold them
    m_groups = std::move(groups);
    m_groupedNids = std::move(nids);
    m_groupedBids = std::move(bids);
    m_groupedWideBids = std::move(wide);
    m_folders = std::move(folders);
    m_nodesGrouped = true;
  }
}

const std::vector<NodeEntry>& NodeDatabase::AllNodes() {
  {
    std::lock_guard lock(m_cacheMutex);
    if (m_allNodesBuilt) return m_allNodes;
  }
  // The grouped index keeps less of each node than this list gives: the index is walked again.
  std::vector<NodeEntry> nodes = WalkIndex();
  std::lock_guard lock(m_cacheMutex);
  if (!m_allNodesBuilt) {
    m_allNodes = std::move(nodes);
    m_allNodesBuilt = true;
  }
  return m_allNodes;
}

ChildNodes NodeDatabase::Children(uint32_t parentNid) {
  GroupNodes();
  // Grouped once, never changed until the file is closed: the groups are read without the lock.
  const auto group = std::lower_bound(m_groups.begin(), m_groups.end(), std::pair<uint64_t, uint32_t>(parentNid, 0));
  ChildNodes children;
  if (group->first != parentNid) return children;
  const uint32_t first = group->second, count = std::next(group)->second - first;
  children.m_nids = std::span(m_groupedNids).subspan(first, count);
  if (m_groupedWideBids.empty())
    children.m_bids = m_groupedBids.data() + first;
  else
    children.m_wideBids = m_groupedWideBids.data() + first;
  return children;
}

std::vector<NodeEntry> NodeDatabase::FolderChildren(uint32_t parentNid) {
  GroupNodes();
  const auto [first, last] = std::equal_range(m_folders.begin(), m_folders.end(), uint64_t(parentNid), ByGroup());
  return {first, last};
}

std::vector<NodeEntry> NodeDatabase::AllFolders() {
  GroupNodes();
  return m_folders;
}

std::vector<bool> NodeDatabase::IndexedBlocks(const std::vector<uint64_t>& sortedBids) {
  std::vector<uint64_t> keys(sortedBids.size());
  std::transform(sortedBids.begin(), sortedBids.end(), keys.begin(), BlockKey);
  std::vector<bool> found(keys.size(), false);
  const int w = Wide() ? 8 : 4;
  // Each page is read once for all the keys below it, rather than once per key.
  std::function<void(uint64_t, uint64_t, int, size_t, size_t)> visit = [&](uint64_t ib, uint64_t bid, int depth,
                                                                          size_t lo, size_t hi) {
    QByteArray page;
    if (lo >= hi || depth >= kMaxTreeDepth || !ReadPage(ib, bid, kPageBbt, &page, false)) return;
    const int count = PageCount(page), size = PageEntrySize(page);
    if (PageLevel(page) == 0) {
      // The page's shape was checked: its entries lie within it.
      const char* entries = page.constData();
      const bool wide = Wide();
      size_t k = lo;
      for (int i = 0; i < count && k < hi; ++i) {
        const char* at = entries + qsizetype(i) * size;
        const uint64_t entry = BlockKey(wide ? qFromLittleEndian<uint64_t>(at) : qFromLittleEndian<uint32_t>(at));
        while (k < hi && keys[k] < entry) ++k;
        while (k < hi && keys[k] == entry) found[k++] = true;
      }
      return;
    }
    for (int i = 0; i < count; ++i) {
      const uint64_t first = BlockKey(UWide(page, i * size, Wide()));
      const uint64_t next = i + 1 < count ? BlockKey(UWide(page, (i + 1) * size, Wide())) : UINT64_MAX;
      const size_t from = size_t(std::lower_bound(keys.begin() + lo, keys.begin() + hi, first) - keys.begin());
      const size_t to = size_t(std::lower_bound(keys.begin() + from, keys.begin() + hi, next) - keys.begin());
      visit(UWide(page, i * size + Entries().BTChild() + w, Wide()), UWide(page, i * size + Entries().BTChild(), Wide()),
            depth + 1, from, to);
    }
  };
  visit(m_bbtIb, m_bbtBid, 0, 0, keys.size());
  return found;
}

std::vector<NodeEntry> NodeDatabase::UnindexedNodes() {
  std::map<uint32_t, std::pair<uint64_t, uint64_t>> live;
  for (const NodeEntry& e : AllNodes()) live[e.nid] = {BlockKey(e.bidData), BlockKey(e.bidSub)};
  ScanPages();
  std::set<std::tuple<uint32_t, uint64_t, uint64_t>> seen;
  std::vector<NodeEntry> result;
  std::lock_guard lock(m_cacheMutex);
  for (const NodeEntry& e : m_nodeVersions) {
    const auto it = live.find(e.nid);
    const std::pair<uint64_t, uint64_t> blocks{BlockKey(e.bidData), BlockKey(e.bidSub)};
    if (it != live.end() && it->second == blocks) continue;
    if (seen.insert({e.nid, blocks.first, blocks.second}).second) result.push_back(e);
  }
  return result;
}

std::vector<BlockEntry> NodeDatabase::AllBlocks() {
  ScanPages();
  ScanBlockTrailers();
  std::lock_guard lock(m_cacheMutex);
  std::vector<BlockEntry> blocks;
  blocks.reserve(m_scannedBlocks.size());
  for (const auto& [bid, e] : m_scannedBlocks) blocks.push_back(e);
  return blocks;
}

void NodeDatabase::ScanPages() {
  std::lock_guard scan(m_scanMutex);
  {
    std::lock_guard lock(m_cacheMutex);
    if (m_pagesScanned) return;
  }
  std::vector<std::pair<uint64_t, QByteArray>> damaged;  // leaf pages whose checksum fails
  const BTPageLayout l = Layout();
  std::map<uint32_t, std::pair<NodeEntry, uint64_t>> nodes;  // with the id of the page it came from
  std::map<uint64_t, std::pair<BlockEntry, uint64_t>> blocks;
  std::vector<NodeEntry> versions;
  QByteArray page;
  for (uint64_t ib = FirstMapOffset(); ib + uint64_t(l.size) <= m_size; ib += uint64_t(l.size)) {
    if (m_map) {
      if (MapLost()) break;
      const uint8_t t = m_map[ib + uint64_t(l.trailerAt + kTrailerTypeAt)];
      NoteMappedRead(ib, uint64_t(l.size));
      if (t != kPageNbt && t != kPageBbt) continue;
    }
    if (!ReadAt(ib, l.size, &page)) break;
    const uint8_t type = U8(page, l.trailerAt + kTrailerTypeAt);
    if ((type != kPageNbt && type != kPageBbt) || !PageSalvageable(page, type) || PageLevel(page) != 0)
      continue;
    if (!PageValid(page, type)) {
      damaged.emplace_back(ib, page);
      continue;
    }
    const uint64_t pageBid = UWide(page, l.trailerAt + PageTrailer().bidAt, Wide());
    const int count = PageCount(page), size = PageEntrySize(page);
    // Entries past the count are what deletions shifted out of the page.
    if (type == kPageNbt) {
      for (int i = count; (i + 1) * size <= l.entriesEnd; ++i) {
        NodeEntry e = ParseNodeEntry(page, i * size);
        if (e.nid == 0 || e.bidData == 0 || uint64_t(e.bidData) >= (uint64_t(1) << 62)) continue;
        versions.push_back(e);
      }
    }
    for (int i = 0; i < count; ++i) {
      if (type == kPageNbt) {
        NodeEntry e = ParseNodeEntry(page, i * size);
        versions.push_back(e);
        auto it = nodes.find(e.nid);
        if (it == nodes.end() || it->second.second < pageBid) nodes[e.nid] = {e, pageBid};
      } else {
        BlockEntry e = ParseBlockEntry(page, i * size);
        if (e.ib >= m_size || e.cb == 0) continue;
        auto it = blocks.find(BlockKey(e.bid));
        if (it == blocks.end() || it->second.second < pageBid) blocks[BlockKey(e.bid)] = {e, pageBid};
      }
    }
  }
  {
    std::lock_guard lock(m_cacheMutex);
    for (const auto& [nid, v] : nodes) m_scannedNodes[nid] = v.first;
    for (const auto& [bid, v] : blocks) m_scannedBlocks.emplace(bid, v.first);
    m_nodeVersions = std::move(versions);
    m_pagesScanned = true;
  }
  // What damaged pages still hold fills only the gaps sound pages left. Block pages first: the
  // node entries are checked by reading their blocks. Pages found only here may be freed ones
  // a later write overwrote in part: they do not make the index damaged.
  std::stable_partition(damaged.begin(), damaged.end(),
                        [&](const auto& d) { return U8(d.second, l.trailerAt + kTrailerTypeAt) == kPageBbt; });
  for (auto& [ib, damagedPage] : damaged) {
    const uint8_t type = U8(damagedPage, l.trailerAt + kTrailerTypeAt);
    if (!SalvagePage(ib, &damagedPage, type, false)) continue;
    const int count = PageCount(damagedPage), size = PageEntrySize(damagedPage);
    std::lock_guard lock(m_cacheMutex);
    for (int i = 0; i < count; ++i) {
      if (type == kPageNbt) {
        const NodeEntry e = ParseNodeEntry(damagedPage, i * size);
        m_scannedNodes.emplace(e.nid, e);
        m_nodeVersions.push_back(e);
      } else {
        const BlockEntry e = ParseBlockEntry(damagedPage, i * size);
        m_scannedBlocks.emplace(BlockKey(e.bid), e);
      }
    }
  }
}

std::optional<BlockEntry> NodeDatabase::BlockFromTrailer(uint64_t ib, uint64_t cb, uint64_t bid) const {
  if (cb == 0 || int(cb) > MaxBlockData()) return std::nullopt;
  const uint64_t total = AlignUp(cb + uint64_t(TrailerSize()), uint64_t(BlockAlign()));
  if (ib + total > m_size) return std::nullopt;
  QByteArray trailer;
  if (!ReadAt(ib + total - uint64_t(TrailerSize()), TrailerSize(), &trailer)) return std::nullopt;
  const uint64_t tbid = UWide(trailer, BlockTrailer().bidAt, Wide());
  if (U16(trailer, kTrailerDataSizeAt) != cb || BlockKey(tbid) != BlockKey(bid)) return std::nullopt;
  return BlockEntry{bid, ib, uint32_t(cb), InflatedSize(trailer, ib, bid)};
}

namespace {

// One decompressor per thread: it holds its tables between calls and is not to be shared.
libdeflate_decompressor* ThreadDecompressor() {
  struct Free {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
  };
  thread_local const std::unique_ptr<libdeflate_decompressor, Free> decompressor(libdeflate_alloc_decompressor());
  return decompressor.get();
}

// Threads that inflate blocks side by side: as many as the processor has cores, less the one
// that asks; each task only inflates and never waits, so the pool is always emptied.
QThreadPool& InflatePool() {
  static QThreadPool pool;
  static const bool sized = [] {
    pool.setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
    return true;
  }();
  Q_UNUSED(sized);
  return pool;
}

}  // namespace

bool NodeDatabase::LooksDeflated(const uint8_t* head, uint32_t size) {
  // A zlib stream's header: deflate with a window of at most 32 KiB, and a check value.
  return size >= 2 && (head[0] & 0x0F) == Z_DEFLATED && (head[0] >> 4) <= 7 && (head[0] * 256 + head[1]) % 31 == 0;
}

uint32_t NodeDatabase::InflatedSize(const QByteArray& trailer, uint64_t ib, uint64_t bid) const {
  if (m_format != FileFormat::Unicode4k) return 0;
  const uint16_t cb = U16(trailer, kTrailerDataSizeAt);
  const uint16_t inflated = U16(trailer, kBlockTrailerInflatedAt);
  if (inflated == cb || inflated == 0) return 0;
  // Only where the stored bytes begin as a deflated stream: a size field that lies about a
  // block stored plain must not move the data of the blocks after it.
  uint8_t head[2];
  if (cb < 2 || !ReadAt(ib, 2, reinterpret_cast<char*>(head))) return 0;
  if (!IsInternalBid(bid)) DecodeBlock(m_encoding, head, 2, uint32_t(bid));
  return LooksDeflated(head, 2) ? inflated : 0;
}

void NodeDatabase::NoteInflatedSize(BlockEntry* entry) const {
  entry->inflated = 0;
  if (m_format != FileFormat::Unicode4k || entry->cb == 0 || int(entry->cb) > MaxBlockData()) return;
  const int ts = TrailerSize();
  const uint64_t total = AlignUp(uint64_t(entry->cb) + uint64_t(ts), uint64_t(BlockAlign()));
  QByteArray trailer;
  if (!ReadAt(entry->ib + total - uint64_t(ts), ts, &trailer)) return;
  if (U16(trailer, kTrailerDataSizeAt) != entry->cb ||
      BlockKey(UWide(trailer, BlockTrailer().bidAt, true)) != BlockKey(entry->bid))
    return;
  entry->inflated = InflatedSize(trailer, entry->ib, entry->bid);
}

bool NodeDatabase::Inflate(const char* stored, uint32_t storedSize, uint32_t inflated, QByteArray* out) {
  // Never more than the trailer declares nor than the largest block: a stream that goes on is
  // cut there, and one that ends early or breaks keeps what it gave, as a damaged block.
  const qsizetype at = out->size();
  const uint32_t room = std::min(inflated, uint32_t(MaxBlockData()));
  out->resize(at + qsizetype(room));
  // A sound stream of the declared size is inflated whole at once; any other is read again
  // through zlib, which keeps what a broken stream gives before it breaks.
  if (libdeflate_decompressor* whole = ThreadDecompressor()) {
    size_t wholeSize = 0;
    if (libdeflate_zlib_decompress(whole, stored, storedSize, out->data() + at, room, &wholeSize) ==
            LIBDEFLATE_SUCCESS &&
        wholeSize == inflated)
      return true;
  }
  z_stream z{};
  int rc = inflateInit(&z);
  uint32_t produced = 0;
  if (rc == Z_OK) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stored));
    z.avail_in = storedSize;
    z.next_out = reinterpret_cast<Bytef*>(out->data() + at);
    z.avail_out = room;
    rc = inflate(&z, Z_FINISH);
    produced = room - z.avail_out;
    inflateEnd(&z);
  }
  out->truncate(at + qsizetype(produced));
  if (rc != Z_STREAM_END || produced != inflated) {
    std::lock_guard lock(m_cacheMutex);
    ++m_salvage.badBlocks;
  }
  return produced > 0;
}

void NodeDatabase::ScanBlockTrailers() {
  {
    std::lock_guard lock(m_cacheMutex);
    if (m_trailersScanned) return;
  }
  std::map<uint64_t, BlockEntry> found;
  const uint64_t align = uint64_t(BlockAlign());
  const int ts = TrailerSize();
  QByteArray trailer, data;
  const uint64_t first = FirstMapOffset();
  for (uint64_t end = first + align; end <= m_size; end += align) {
    if (!ReadAt(end - uint64_t(ts), ts, &trailer)) break;
    const uint16_t cb = U16(trailer, kTrailerDataSizeAt);
    if (cb == 0 || cb > MaxBlockData()) continue;
    const uint64_t total = AlignUp(uint64_t(cb) + uint64_t(ts), align);
    if (total > end - first) continue;
    const uint64_t ib = end - total;
    const uint64_t bid = UWide(trailer, BlockTrailer().bidAt, Wide());
    const uint32_t crc = U32(trailer, BlockTrailer().crcAt);
    if (bid == 0 || U16(trailer, kTrailerSignatureAt) != BlockSignature(ib, bid)) continue;
    if (!ReadAt(ib, cb, &data) || FormatCrc(data.constData(), size_t(cb)) != crc) continue;
    found[BlockKey(bid)] = BlockEntry{bid, ib, cb, InflatedSize(trailer, ib, bid)};
  }
  std::lock_guard lock(m_cacheMutex);
  if (m_trailersScanned) return;
  for (const auto& [bid, e] : found) m_scannedBlocks.emplace(bid, e);
  m_trailersScanned = true;
}

bool NodeDatabase::ReadBlock(uint64_t bid, QByteArray* data) {
  data->clear();
  return AppendBlock(bid, data);
}

bool NodeDatabase::AppendBlock(uint64_t bid, QByteArray* out) {
  const qsizetype at = out->size();
  uint32_t inflated = 0;
  if (!AppendStored(bid, out, &inflated)) return false;
  if (!inflated) return true;
  const QByteArray stored = out->mid(at);
  out->truncate(at);
  return Inflate(stored.constData(), uint32_t(stored.size()), inflated, out);
}

bool NodeDatabase::LocateStored(uint64_t bid, BlockEntry* where, bool* trailerOk, uint32_t* storedCrc) {
  if (bid == 0) return false;
  auto entry = FindBlock(bid);
  if (!entry || entry->cb == 0 || int(entry->cb) > MaxBlockData()) return false;
  const int ts = TrailerSize();
  const uint64_t total = AlignUp(uint64_t(entry->cb) + uint64_t(ts), uint64_t(BlockAlign()));
  char trailerBytes[24];
  *trailerOk = ReadAt(entry->ib + total - uint64_t(ts), ts, trailerBytes);
  *storedCrc = 0;
  *where = *entry;
  if (*trailerOk) {
    const QByteArray trailer = QByteArray::fromRawData(trailerBytes, ts);
    const uint64_t tbid = UWide(trailer, BlockTrailer().bidAt, Wide());
    *storedCrc = U32(trailer, BlockTrailer().crcAt);
    *trailerOk = U16(trailer, kTrailerDataSizeAt) == entry->cb && BlockKey(tbid) == BlockKey(bid);
    // The size field as it stands: where it lies about a block stored plain, that is seen below.
    const uint16_t inflated = U16(trailer, kBlockTrailerInflatedAt);
    where->inflated = *trailerOk && m_format == FileFormat::Unicode4k && inflated != entry->cb ? inflated : 0;
  }
  if (!*trailerOk) {
    // The index points at something else: the block's trailer may still be found elsewhere.
    ScanBlockTrailers();
    std::optional<BlockEntry> found;
    {
      std::lock_guard lock(m_cacheMutex);
      ++m_salvage.badBlocks;
      auto it = m_scannedBlocks.find(BlockKey(bid));
      if (it != m_scannedBlocks.end() && it->second.ib != entry->ib) found = it->second;
    }
    if (!found) return false;
    *where = *found;
  }
  return true;
}

bool NodeDatabase::AppendStored(uint64_t bid, QByteArray* out, uint32_t* inflated) {
  *inflated = 0;
  BlockEntry where;
  bool trailerOk = false;
  uint32_t storedCrc = 0;
  if (!LocateStored(bid, &where, &trailerOk, &storedCrc)) return false;
  const qsizetype at = out->size();
  out->resize(at + qsizetype(where.cb));
  char* data = out->data() + at;
  if (!ReadAt(where.ib, qsizetype(where.cb), data)) {
    out->truncate(at);
    return false;
  }
  if (trailerOk && FormatCrc(data, size_t(where.cb)) != storedCrc) {
    std::lock_guard lock(m_cacheMutex);
    ++m_salvage.badBlocks;  // kept: a flipped byte in a body is better than no body
  }
  if (!IsInternalBid(bid))
    DecodeBlock(m_encoding, reinterpret_cast<uint8_t*>(data), size_t(where.cb), uint32_t(bid));
  if (where.inflated && !LooksDeflated(reinterpret_cast<const uint8_t*>(data), where.cb)) {
    // A size field that lies about a block stored plain: its bytes are the data.
    std::lock_guard lock(m_cacheMutex);
    ++m_salvage.badBlocks;
    return true;
  }
  *inflated = where.inflated;
  return true;
}

bool NodeDatabase::TakeKept(uint64_t leaf, QByteArray* block, bool leave) {
  std::lock_guard lock(m_keptMutex);
  const auto it = m_keptBlocks.find(BlockKey(leaf));
  if (it == m_keptBlocks.end()) return false;
  if (leave) {
    *block = it->second;
  } else {
    *block = std::move(it->second);
    m_keptBytes -= size_t(block->size());
    m_keptBlocks.erase(it);
  }
  return true;
}

bool NodeDatabase::ViewBlock(uint64_t bid, QByteArray* data) {
  data->clear();
  BlockEntry where;
  bool trailerOk = false;
  uint32_t storedCrc = 0;
  if (!m_map || (m_encoding != Encoding::None && !IsInternalBid(bid))) return ReadBlock(bid, data);
  if (!LocateStored(bid, &where, &trailerOk, &storedCrc)) return false;
  if (where.ib > m_size || uint64_t(where.cb) > m_size - where.ib) return false;
  const char* stored = reinterpret_cast<const char*>(m_map + where.ib);
  // A deflated block is data only once inflated: that is a copy of its own.
  if (where.inflated && LooksDeflated(reinterpret_cast<const uint8_t*>(stored), where.cb)) return ReadBlock(bid, data);
  NoteMappedRead(where.ib, where.cb);
  const bool crcBad = trailerOk && FormatCrc(stored, size_t(where.cb)) != storedCrc;
  if (MapLost()) return false;
  if (crcBad || where.inflated) {
    std::lock_guard lock(m_cacheMutex);
    m_salvage.badBlocks += int(crcBad) + int(where.inflated != 0);
  }
  *data = QByteArray::fromRawData(stored, qsizetype(where.cb));
  return true;
}

std::vector<QByteArray> NodeDatabase::ViewDataBlocks(uint64_t bid, std::shared_ptr<const void>* keepAlive) {
  *keepAlive = m_mapping;
  const std::vector<uint64_t> leaves = DataBlockIds(bid);
  // The blocks' pages of the map, in runs, are mapped in a call per run rather than a fault
  // per page; only as many as the process keeps of the map at a time (a table of a million rows
  // is read a part after another, its parts let go of as it goes).
  uint64_t runBegin = 0, runEnd = 0, room = kMappedTrimBytes;
  const auto populate = [&] {
    if (!m_map || runEnd <= runBegin || room == 0) return;
    const uint64_t end = runBegin + qMin(runEnd - runBegin, room);
    PrefaultForReading(m_map, runBegin, end);
    room -= end - runBegin;
  };
  for (size_t i = 0; m_map && room > 0 && leaves.size() > 1 && i < leaves.size(); ++i) {
    const auto entry = FindBlock(leaves[i]);
    if (!entry) continue;
    const uint64_t end = entry->ib + AlignUp(entry->cb + uint64_t(TrailerSize()), uint64_t(BlockAlign()));
    if (entry->ib >= runBegin && entry->ib <= runEnd + 4096) {
      runEnd = qMax(runEnd, qMin(end, m_size));
    } else {
      populate();
      runBegin = entry->ib;
      runEnd = qMin(end, m_size);
    }
  }
  populate();
  std::vector<QByteArray> blocks;
  blocks.reserve(leaves.size());
  uint64_t total = 0;
  for (uint64_t leaf : leaves) {
    QByteArray block;
    if (!TakeKept(leaf, &block, false) && !ViewBlock(leaf, &block)) {
      // A block that cannot be read keeps its place, as zeros of the size the index gives it.
      const auto entry = FindBlock(leaf);
      block = QByteArray(entry ? qsizetype(entry->DataBytes()) : 0, '\0');
    }
    total += uint64_t(block.size());
    if (total > MaxDataBytes()) break;  // blocks named over and over
    blocks.push_back(std::move(block));
  }
  return blocks;
}

void NodeDatabase::KeepInflated(std::span<const uint64_t> dataBids) {
  if (m_format != FileFormat::Unicode4k) return;
  struct Pending {
    uint64_t key = 0;
    QByteArray stored;
    uint32_t inflated = 0;
    QByteArray data;
  };
  std::vector<Pending> pending;
  size_t room = 0;
  {
    std::lock_guard lock(m_keptMutex);
    room = kKeptBlockBytes - std::min(m_keptBytes, kKeptBlockBytes);
  }
  // The file is read, and its caches filled, on this thread only; the first blocks asked for
  // are kept while there is room.
  for (uint64_t bid : dataBids) {
    for (uint64_t leaf : DataBlockIds(bid)) {
      Pending block;
      block.key = BlockKey(leaf);
      {
        std::lock_guard lock(m_keptMutex);
        if (m_keptBlocks.contains(block.key)) continue;
      }
      if (!AppendStored(leaf, &block.stored, &block.inflated) || !block.inflated) continue;
      const size_t size = std::min(block.inflated, uint32_t(MaxBlockData()));
      if (size > room) break;
      room -= size;
      pending.push_back(std::move(block));
    }
    if (room == 0) break;
  }
  // Each stream stands on its own: they are inflated side by side.
  std::atomic<size_t> next{0};
  const auto inflateRest = [&] {
    for (size_t i = next++; i < pending.size(); i = next++)
      Inflate(pending[i].stored.constData(), uint32_t(pending[i].stored.size()), pending[i].inflated, &pending[i].data);
  };
  // Helpers from a pool of threads kept for this; a block or two each is worth handing over.
  constexpr size_t kBlocksPerHelper = 2;
  QThreadPool& pool = InflatePool();
  const size_t helpers = std::min<size_t>(size_t(pool.maxThreadCount()), pending.size() / kBlocksPerHelper);
  std::latch done(ptrdiff_t(helpers) + 1);
  const auto help = [&] {
    inflateRest();
    done.count_down();
  };
  for (size_t h = 0; h < helpers; ++h) pool.start(help);
  help();
  done.wait();  // a helper that starts late finds nothing left and is done at once
  // A stream that gave nothing is kept as the empty block a read of it gives.
  std::lock_guard lock(m_keptMutex);
  for (Pending& block : pending) {
    if (m_keptBytes + size_t(block.data.size()) > kKeptBlockBytes) break;
    const size_t size = size_t(block.data.size());
    if (m_keptBlocks.emplace(block.key, std::move(block.data)).second) m_keptBytes += size;
  }
}

void NodeDatabase::CollectLeaves(uint64_t bid, int depth, LeafWalk* walk) {
  if (walk->leaves.size() >= kMaxLeaves) {
    walk->whole = false;
    return;
  }
  if (!IsInternalBid(bid)) {
    walk->leaves.push_back(bid);
    return;
  }
  // A sound tree names each of its index blocks once: one named again (the tree loops, or names
  // a branch over and over) is not walked again, and what it stood for is missing.
  QByteArray block;
  if (depth > 2 || !walk->walked.insert(BlockKey(bid)).second || !ViewBlock(bid, &block) ||
      U8(block, kInternalTypeAt) != kBlockTypeDataTree) {
    walk->whole = false;
    return;
  }
  const int level = U8(block, kInternalLevelAt);
  const int count = U16(block, kInternalCountAt);
  const int w = Wide() ? 8 : 4;
  for (int i = 0; i < count && InRange(block, kDataTreeHeaderSize + i * w, w); ++i) {
    const uint64_t child = UWide(block, kDataTreeHeaderSize + i * w, Wide());
    if (level > 1)
      CollectLeaves(child, depth + 1, walk);
    else if (!IsInternalBid(child))
      walk->leaves.push_back(child);
    else  // a damaged tree naming an index block (itself, say) as data
      walk->whole = false;
  }
}

std::vector<uint64_t> NodeDatabase::DataBlockIds(uint64_t bid, bool* whole) {
  LeafWalk walk;
  if (bid) CollectLeaves(bid, 0, &walk);
  std::vector<uint64_t>& leaves = walk.leaves;
  // A sound tree names each block once; a damaged one that repeats blocks keeps the first of
  // each, so that its data can never add up to more than the file holds, and is not whole.
  if (leaves.size() > 1) {
    std::vector<uint64_t> sorted(leaves.size());
    std::transform(leaves.begin(), leaves.end(), sorted.begin(), BlockKey);
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
      std::set<uint64_t> seen;
      std::erase_if(leaves, [&](uint64_t leaf) { return !seen.insert(BlockKey(leaf)).second; });
      walk.whole = false;
    }
  }
  if (whole) *whole = walk.whole;
  return std::move(leaves);
}

int64_t NodeDatabase::DataSize(uint64_t bid) {
  if (!bid) return 0;
  if (IsInternalBid(bid)) {
    QByteArray block;
    if (!ViewBlock(bid, &block) || U8(block, kInternalTypeAt) != kBlockTypeDataTree) return -1;
    const int64_t declared = U32(block, kDataTreeTotalAt);
    if (uint64_t(declared) <= MaxDataBytes()) return declared;
    // More than the file holds: what the tree's blocks add up to.
    int64_t total = 0;
    for (uint64_t leaf : DataBlockIds(bid))
      if (auto entry = FindBlock(leaf)) total += entry->DataBytes();
    return total;
  }
  auto entry = FindBlock(bid);
  return entry ? int64_t(entry->DataBytes()) : -1;
}

QByteArray NodeDatabase::ReadData(uint64_t bid, int64_t limit) {
  QByteArray result;
  // A damaged data tree may name the same blocks over and over: no data is larger than the file.
  if (limit < 0 || uint64_t(limit) > MaxDataBytes()) limit = int64_t(MaxDataBytes());
  for (uint64_t leaf : DataBlockIds(bid)) {
    if (!AppendBlock(leaf, &result)) continue;
    if (limit >= 0 && result.size() >= limit) {
      result.truncate(qsizetype(limit));
      break;
    }
  }
  return result;
}

std::vector<QByteArray> NodeDatabase::ReadDataBlocks(uint64_t bid, bool keepInflated) {
  std::vector<QByteArray> blocks;
  uint64_t total = 0;
  keepInflated = keepInflated && m_format == FileFormat::Unicode4k;
  for (uint64_t leaf : DataBlockIds(bid)) {
    QByteArray block;
    // Another read of a few values leaves a kept block for the whole read.
    if (!TakeKept(leaf, &block, keepInflated)) {
      ReadBlock(leaf, &block);
      if (keepInflated && !block.isEmpty()) {
        std::lock_guard lock(m_keptMutex);
        if (m_keptBytes + size_t(block.size()) <= kKeptBlockBytes &&
            m_keptBlocks.emplace(BlockKey(leaf), block).second)
          m_keptBytes += size_t(block.size());
      }
    }
    total += uint64_t(block.size());
    if (total > MaxDataBytes()) break;  // blocks named over and over
    blocks.push_back(std::move(block));  // an unreadable block stays as an empty one
  }
  return blocks;
}

void NodeDatabase::CollectSubnodes(uint64_t bid, int depth, SubnodeMap* out, std::vector<uint64_t>* blocks,
                                   std::unordered_set<uint64_t>* walked, bool* whole) {
  // Each block of a sound tree is named once: one named again is not walked again, and what it
  // stood for is missing.
  QByteArray block;
  if (depth > 2 || !walked->insert(BlockKey(bid)).second || !ViewBlock(bid, &block) ||
      U8(block, kInternalTypeAt) != kBlockTypeSubnodes) {
    *whole = false;
    return;
  }
  if (blocks) blocks->push_back(bid);
  const int level = U8(block, kInternalLevelAt);
  const int count = U16(block, kInternalCountAt);
  const int w = Wide() ? 8 : 4;
  const int headerSize = SubnodeHeaderSize(w);
  if (level == 0) {
    for (int i = 0; i < count; ++i) {
      const int at = headerSize + i * 3 * w;
      if (!InRange(block, at, 3 * w)) break;
      SubnodeEntry e{uint32_t(UWide(block, at, Wide())), UWide(block, at + w, Wide()),
                     UWide(block, at + 2 * w, Wide())};
      out->emplace(e.nid, e);
    }
  } else {
    for (int i = 0; i < count; ++i) {
      const int at = headerSize + i * 2 * w;
      if (!InRange(block, at, 2 * w)) break;
      CollectSubnodes(UWide(block, at + w, Wide()), depth + 1, out, blocks, walked, whole);
    }
  }
}

SubnodeMap NodeDatabase::Subnodes(uint64_t bidSub, std::vector<uint64_t>* blocks, bool* whole) {
  SubnodeMap map;
  std::unordered_set<uint64_t> walked;
  bool walkedWhole = true;
  if (bidSub) CollectSubnodes(bidSub, 0, &map, blocks, &walked, &walkedWhole);
  if (whole) *whole = walkedWhole;
  return map;
}

}  // namespace pstformat
