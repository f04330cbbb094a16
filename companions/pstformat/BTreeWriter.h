#pragma once
// The node and block B-trees of the file, held in memory as their leaf pages and written back
// copy-on-write: a flush rewrites only the leaf pages that changed and the index pages above them.

#include "companions/pstformat/WriterFormat.h"

#include <algorithm>
#include <cstdint>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

namespace pelinor::pst {

constexpr EntryLayout kEntry = kEntriesUnicode;
constexpr BTPageLayout kBTPage = kBTPageUnicode;
constexpr int kPageBidAt = kBTPageUnicode.trailerAt + kPageTrailerUnicode.bidAt;

// A node entry of the node B-tree.
struct NodeEntry {
  std::uint32_t nid = 0;
  std::uint64_t bidData = 0;
  std::uint64_t bidSub = 0;
  std::uint32_t nidParent = 0;

  static constexpr int kSize = kEntry.NbtEntrySize();
  static constexpr int kMaxPerPage = kBTPage.entriesEnd / kSize;
  std::uint64_t Key() const { return nid; }
  static NodeEntry Parse(const QByteArray& page, int at) {
    return {static_cast<std::uint32_t>(U64(page, at + kEntry.NbtNid())), U64(page, at + kEntry.NbtBidData()),
            U64(page, at + kEntry.NbtBidSub()), U32(page, at + kEntry.NbtParent())};
  }
  void Serialize(QByteArray& page, int at) const {
    Put64(page, at + kEntry.NbtNid(), nid);
    Put64(page, at + kEntry.NbtBidData(), bidData);
    Put64(page, at + kEntry.NbtBidSub(), bidSub);
    Put32(page, at + kEntry.NbtParent(), nidParent);
    Put32(page, at + kEntry.NbtEntryMin(), 0);
  }
  bool operator==(const NodeEntry&) const = default;
};

// A block entry of the block B-tree.
struct BlockEntry {
  BlockRef ref;
  std::uint16_t cb = 0;
  std::uint16_t cRef = 1;

  static constexpr int kSize = kEntry.BbtEntrySize();
  static constexpr int kMaxPerPage = kBTPage.entriesEnd / kSize;
  std::uint64_t Key() const { return ref.bid; }
  static BlockEntry Parse(const QByteArray& page, int at) {
    return {{U64(page, at + kEntry.BbtRef()), U64(page, at + kEntry.BbtRef() + 8)}, U16(page, at + kEntry.BbtSize()),
            U16(page, at + kEntry.BbtRefCount())};
  }
  void Serialize(QByteArray& page, int at) const {
    Put64(page, at + kEntry.BbtRef(), ref.bid);
    Put64(page, at + kEntry.BbtRef() + 8, ref.ib);
    Put16(page, at + kEntry.BbtSize(), cb);
    Put16(page, at + kEntry.BbtRefCount(), cRef);
    Put32(page, at + kEntry.BbtEntryMin(), 0);
  }
  bool operator==(const BlockEntry&) const = default;
};

// Where a B-tree writes its pages: the node database gives page ids and file space.
struct PageSink {
  std::function<BlockRef()> allocatePage;
  std::function<void(std::uint64_t ib)> freePage;
  std::function<void(const BlockRef& ref, std::uint8_t ptype, QByteArray& page)> writePage;
};

template <typename Entry>
class PagedBTree {
 public:
  Entry* Find(std::uint64_t key) {
    if (m_leaves.empty()) return nullptr;
    Leaf& leaf = m_leaves[LeafFor(key)];
    if (!EnsureLoaded(leaf)) return nullptr;
    auto it = LowerBound(leaf, key);
    return (it != leaf.held->entries.end() && it->Key() == key) ? &*it : nullptr;
  }

  // Inserts or replaces the entry with the same key.
  void Upsert(const Entry& entry) {
    const std::uint64_t key = entry.Key();
    if (m_leaves.empty()) {
      m_leaves.push_back(NewLeaf());
      NoteShift(0);
    }
    const std::size_t li = LeafFor(key);
    Leaf& leaf = m_leaves[li];
    if (!EnsureLoaded(leaf)) return;
    auto it = LowerBound(leaf, key);
    MarkDirty(li);
    std::vector<Entry>& entries = leaf.held->entries;
    if (it != entries.end() && it->Key() == key) {
      *it = entry;
      return;
    }
    const bool atEnd = it == entries.end();
    entries.insert(it, entry);
    if (static_cast<int>(entries.size()) <= Entry::kMaxPerPage) return;
    // Appends at the far end fill pages completely; other inserts split the page in two.
    Leaf extra = NewLeaf();
    if (atEnd && li + 1 == m_leaves.size()) {
      extra.held->entries.reserve(static_cast<std::size_t>(Entry::kMaxPerPage) + 1);
      extra.held->entries.push_back(entries.back());
      entries.pop_back();
    } else {
      const std::size_t half = entries.size() / 2;
      extra.held->entries.assign(entries.begin() + static_cast<std::ptrdiff_t>(half), entries.end());
      entries.resize(half);
    }
    m_leaves.insert(m_leaves.begin() + static_cast<std::ptrdiff_t>(li + 1), std::move(extra));
    NoteShift(li + 1);
  }

  bool Remove(std::uint64_t key) {
    if (m_leaves.empty()) return false;
    const std::size_t li = LeafFor(key);
    Leaf& leaf = m_leaves[li];
    if (!EnsureLoaded(leaf)) return false;
    auto it = LowerBound(leaf, key);
    if (it == leaf.held->entries.end() || it->Key() != key) return false;
    MarkDirty(li);
    leaf.held->entries.erase(it);
    if (leaf.held->entries.empty() && m_leaves.size() > 1) {
      if (leaf.page.ib) m_orphanPages.push_back(leaf.page.ib);
      m_leaves.erase(m_leaves.begin() + static_cast<std::ptrdiff_t>(li));
      NoteShift(li);
    }
    return true;
  }

  // Counting and visiting every entry reads the leaves not read yet.
  std::size_t Count() {
    std::size_t n = 0;
    for (Leaf& l : m_leaves) n += EnsureLoaded(l) ? l.held->entries.size() : 0;
    return n;
  }

  template <typename Fn>
  void ForEach(Fn fn) {
    for (Leaf& l : m_leaves)
      if (EnsureLoaded(l))
        for (const Entry& e : l.held->entries) fn(e);
  }

  // ForEach that leaves memory as it found it: a leaf read only for the visit is let go again.
  template <typename Fn>
  void ForEachPassing(Fn fn) {
    for (Leaf& l : m_leaves) {
      const bool held = l.held != nullptr;
      if (!EnsureLoaded(l)) continue;
      for (const Entry& e : l.held->entries) fn(e);
      if (!held && !l.held->dirty) l.held.reset();
    }
  }

  // Entries held in memory now (of the leaves read or changed since the last write).
  std::size_t HeldEntries() const {
    std::size_t n = 0;
    for (const Leaf& l : m_leaves) n += l.held ? l.held->entries.size() : 0;
    return n;
  }

  // A leaf page that could not be read when it was first needed: the tree must not be written.
  bool Failed() const { return !m_readError.isEmpty(); }
  QString ReadError() const { return m_readError; }

  // Reads a tree written before: its leaves and index pages stay where they are until they
  // change. `readPage` gives a page's 512 bytes (empty when it cannot be read). With `lazyLeaves`
  // only the index pages are read now and each leaf page when an entry of it is first needed.
  bool Load(const BlockRef& root, std::function<QByteArray(const BlockRef&)> readPage, QString* error, bool lazyLeaves = false) {
    m_leaves.clear();
    m_levels.clear();
    m_readError.clear();
    m_dirtyLeaves.clear();
    m_firstShift = kNone;
    m_readPage = std::move(readPage);
    const auto check = [&](const BlockRef& ref, const QByteArray& page, int expectedLevel) {
      if (page.size() != kBTPage.size || U64(page, kPageBidAt) != ref.bid) {
        if (error) *error = QStringLiteral("A B-tree page at offset %1 cannot be read.").arg(ref.ib);
        return false;
      }
      const int count = static_cast<std::uint8_t>(page[kBTPage.countAt]);
      const int size = static_cast<std::uint8_t>(page[kBTPage.entrySizeAt]);
      const int level = static_cast<std::uint8_t>(page[kBTPage.levelAt]);
      if ((expectedLevel >= 0 && level != expectedLevel) || level > 8 || size == 0 || count * size > kBTPage.entriesEnd) {
        if (error) *error = QStringLiteral("A B-tree page at offset %1 is damaged.").arg(ref.ib);
        return false;
      }
      return true;
    };
    // Index pages are visited depth first so that the leaves come in key order.
    struct Pending {
      BlockRef ref;
      int level;
      std::uint64_t key;
    };
    std::vector<Pending> stack{{root, -1, 0}};
    while (!stack.empty()) {
      const Pending item = stack.back();
      stack.pop_back();
      if (lazyLeaves && item.level == 0) {
        Leaf leaf;
        leaf.page = item.ref;
        leaf.firstKey = item.key;
        m_leaves.push_back(std::move(leaf));
        continue;
      }
      const QByteArray page = m_readPage(item.ref);
      if (!check(item.ref, page, item.level)) return false;
      const int count = static_cast<std::uint8_t>(page[kBTPage.countAt]);
      const int size = static_cast<std::uint8_t>(page[kBTPage.entrySizeAt]);
      const int level = static_cast<std::uint8_t>(page[kBTPage.levelAt]);
      if (level == 0) {
        Leaf leaf;
        leaf.page = item.ref;
        ParseLeaf(page, leaf);
        m_leaves.push_back(std::move(leaf));
        continue;
      }
      if (m_levels.size() < static_cast<std::size_t>(level)) m_levels.resize(static_cast<std::size_t>(level));
      IndexPage index;
      index.page = item.ref;
      index.count = static_cast<std::size_t>(count);
      for (int i = count - 1; i >= 0; --i)
        stack.push_back({{U64(page, i * size + kEntry.BTChild()), U64(page, i * size + kEntry.BTChild() + 8)}, level - 1,
                         U64(page, i * size + kEntry.BTKey())});
      index.firstKey = count > 0 ? U64(page, kEntry.BTKey()) : 0;
      m_levels[static_cast<std::size_t>(level - 1)].push_back(index);
    }
    // Index pages are kept by position: a stored tree laid out otherwise (pages not filled
    // before the next starts) has its index rebuilt at the first write.
    for (const auto& level : m_levels)
      for (std::size_t j = 0; j + 1 < level.size(); ++j)
        if (level[j].count != kIndexPerPage) m_firstShift = 0;
    return true;
  }

  // Every page the tree occupies.
  template <typename Fn>
  void ForEachPage(Fn fn) const {
    for (const Leaf& l : m_leaves)
      if (l.page.ib) fn(l.page);
    for (const auto& level : m_levels)
      for (const IndexPage& p : level) fn(p.page);
  }

  // Writes the changed pages and returns the root page. Its cost follows what changed since the
  // last write: the leaves marked dirty, and everything from the first leaf inserted or removed.
  BlockRef Write(std::uint8_t ptype, const PageSink& sink) {
    for (std::uint64_t ib : m_orphanPages) sink.freePage(ib);
    m_orphanPages.clear();
    if (m_leaves.empty()) {
      m_leaves.push_back(NewLeaf());
      NoteShift(0);
    }
    const std::size_t shift = std::min(m_firstShift, m_leaves.size());
    // Positions whose index entry changed, ascending: dirty leaves before the first shift (their
    // positions are still right) and every leaf from it on.
    std::vector<std::size_t> changed;
    for (std::size_t d : m_dirtyLeaves)
      if (d < shift && !Unchanged(m_leaves[d])) changed.push_back(d);
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    for (std::size_t p = shift; p < m_leaves.size(); ++p) changed.push_back(p);
    m_dirtyLeaves.clear();
    m_firstShift = kNone;
    for (std::size_t p : changed) {
      Leaf& leaf = m_leaves[p];
      if (!leaf.held || !(leaf.held->dirty || leaf.page.ib == 0) || Unchanged(leaf)) continue;
      if (leaf.page.ib) sink.freePage(leaf.page.ib);
      leaf.page = sink.allocatePage();
      QByteArray page(kBTPage.size, '\0');
      const std::vector<Entry>& entries = leaf.held->entries;
      for (std::size_t i = 0; i < entries.size(); ++i) entries[i].Serialize(page, static_cast<int>(i) * Entry::kSize);
      FinishBTPage(page, static_cast<int>(entries.size()), Entry::kMaxPerPage, Entry::kSize, 0);
      sink.writePage(leaf.page, ptype, page);
      leaf.held->dirty = false;
      std::vector<Entry>().swap(leaf.held->written);
    }

    // Each index level: pages hold kIndexPerPage entries each, in order; only those over a
    // changed entry are written again.
    std::size_t count = m_leaves.size();
    auto entryOf = [&](std::size_t level, std::size_t p) {
      if (level == 0) return IndexEntry{FirstKey(m_leaves[p]), m_leaves[p].page};
      const IndexPage& page = m_levels[level - 1][p];
      return IndexEntry{page.firstKey, page.page};
    };
    std::size_t level = 0;
    while (count > 1) {
      if (m_levels.size() <= level) m_levels.emplace_back();
      std::vector<IndexPage>& pages = m_levels[level];
      const std::size_t pageCount = (count + kIndexPerPage - 1) / kIndexPerPage;
      for (std::size_t j = pageCount; j < pages.size(); ++j) sink.freePage(pages[j].page.ib);
      pages.resize(pageCount);
      std::vector<std::size_t> rewritten;
      for (std::size_t c : changed)
        if (rewritten.empty() || rewritten.back() != c / kIndexPerPage) rewritten.push_back(c / kIndexPerPage);
      for (std::size_t j : rewritten) {
        IndexPage& p = pages[j];
        if (p.page.ib) sink.freePage(p.page.ib);
        const std::size_t first = j * kIndexPerPage;
        p.count = std::min(count, first + kIndexPerPage) - first;
        p.page = sink.allocatePage();
        QByteArray page(kBTPage.size, '\0');
        for (std::size_t i = 0; i < p.count; ++i) {
          const IndexEntry e = entryOf(level, first + i);
          if (i == 0) p.firstKey = e.key;
          const int at = static_cast<int>(i) * kEntry.BTEntrySize();
          Put64(page, at + kEntry.BTKey(), e.key);
          Put64(page, at + kEntry.BTChild(), e.ref.bid);
          Put64(page, at + kEntry.BTChild() + 8, e.ref.ib);
        }
        FinishBTPage(page, static_cast<int>(p.count), static_cast<int>(kIndexPerPage), kEntry.BTEntrySize(),
                     static_cast<int>(level + 1));
        sink.writePage(p.page, ptype, page);
      }
      changed = std::move(rewritten);
      count = pageCount;
      ++level;
    }
    for (std::size_t l = level; l < m_levels.size(); ++l)
      for (const IndexPage& p : m_levels[l]) sink.freePage(p.page.ib);
    m_levels.resize(level);
    const BlockRef root = level == 0 ? m_leaves.front().page : m_levels[level - 1].front().page;
    ReleaseWrittenLeaves();
    return root;
  }

  // Where leaves let go of after a write are read back from when they are needed again (the
  // page's 512 bytes, empty when it cannot be read). Without it every leaf stays in memory.
  void SetPageReader(std::function<QByteArray(const BlockRef&)> readPage) { m_readPage = std::move(readPage); }

 private:
  static constexpr std::size_t kIndexPerPage = static_cast<std::size_t>(kBTPage.entriesEnd / kEntry.BTEntrySize());
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // The entries of a leaf while they are in memory.
  struct LeafEntries {
    std::vector<Entry> entries;
    bool dirty = true;
    std::vector<Entry> written;  // of a dirty leaf: its entries as its page holds them
  };
  // Every leaf of the file has one of these, so it is kept small: a leaf not in memory is its
  // page and first key.
  struct Leaf {
    BlockRef page;
    std::uint64_t firstKey = 0;  // of a leaf not in memory, as its index entry gives it
    std::unique_ptr<LeafEntries> held;
  };
  struct IndexEntry {
    std::uint64_t key = 0;
    BlockRef ref;
  };
  // An index page as the level above needs it; its entries are those of the level below.
  struct IndexPage {
    BlockRef page;
    std::uint64_t firstKey = 0;
    std::size_t count = 0;
  };

  static Leaf NewLeaf() {
    Leaf leaf;
    leaf.held = std::make_unique<LeafEntries>();
    return leaf;
  }
  static std::uint64_t FirstKey(const Leaf& leaf) {
    if (!leaf.held) return leaf.firstKey;
    return leaf.held->entries.empty() ? 0 : leaf.held->entries.front().Key();
  }

  static void FinishBTPage(QByteArray& page, int count, int maxCount, int entrySize, int level) {
    Put8(page, kBTPage.countAt, static_cast<std::uint8_t>(count));
    Put8(page, kBTPage.maxAt, static_cast<std::uint8_t>(maxCount));
    Put8(page, kBTPage.entrySizeAt, static_cast<std::uint8_t>(entrySize));
    Put8(page, kBTPage.levelAt, static_cast<std::uint8_t>(level));
  }

  std::size_t LeafFor(std::uint64_t key) const {
    // The last leaf whose first key is not above the key (the first leaf for smaller keys).
    // New blocks and nodes take ids above all others: their key is in the last leaf.
    if (const Leaf& last = m_leaves.back(); last.held && !last.held->entries.empty() && last.held->entries.front().Key() <= key)
      return m_leaves.size() - 1;
    std::size_t lo = 0, hi = m_leaves.size();
    while (hi - lo > 1) {
      const std::size_t mid = (lo + hi) / 2;
      const Leaf& leaf = m_leaves[mid];
      const bool hasKey = !leaf.held || !leaf.held->entries.empty();
      if (hasKey && FirstKey(leaf) <= key)
        lo = mid;
      else
        hi = mid;
    }
    return lo;
  }

  static void ParseLeaf(const QByteArray& page, Leaf& leaf) {
    const int count = static_cast<std::uint8_t>(page[kBTPage.countAt]);
    const int size = static_cast<std::uint8_t>(page[kBTPage.entrySizeAt]);
    leaf.held = std::make_unique<LeafEntries>();
    leaf.held->dirty = false;
    leaf.held->entries.reserve(static_cast<std::size_t>(Entry::kMaxPerPage));
    for (int i = 0; i < count; ++i) leaf.held->entries.push_back(Entry::Parse(page, i * size));
  }

  // Reads a leaf not read yet. A page that cannot be read leaves the leaf as it is and the tree
  // failed, so that nothing written later can drop its entries.
  bool EnsureLoaded(Leaf& leaf) {
    if (leaf.held) return true;
    const QByteArray page = m_readPage ? m_readPage(leaf.page) : QByteArray();
    const bool valid = page.size() == kBTPage.size && U64(page, kPageBidAt) == leaf.page.bid && page[kBTPage.levelAt] == 0 &&
                       static_cast<std::uint8_t>(page[kBTPage.entrySizeAt]) >= Entry::kSize &&
                       static_cast<std::uint8_t>(page[kBTPage.countAt]) * static_cast<std::uint8_t>(page[kBTPage.entrySizeAt]) <=
                           kBTPage.entriesEnd;
    if (!valid) {
      if (m_readError.isEmpty()) m_readError = QStringLiteral("A B-tree page at offset %1 cannot be read.").arg(leaf.page.ib);
      return false;
    }
    ParseLeaf(page, leaf);
    return true;
  }

  // What a write put into the file leaves memory: every leaf its page holds as it is, but for
  // the last (new keys go there), keeps only its page and first key and is read again when an
  // entry of it is next needed. The tree's memory then follows what changed since the last
  // write, not the size of the file.
  void ReleaseWrittenLeaves() {
    if (!m_readPage) return;
    for (std::size_t i = 0; i + 1 < m_leaves.size(); ++i) {
      Leaf& leaf = m_leaves[i];
      if (!leaf.held || leaf.held->dirty || leaf.page.ib == 0 || leaf.held->entries.empty()) continue;
      leaf.firstKey = leaf.held->entries.front().Key();
      leaf.held.reset();
    }
  }

  void MarkDirty(std::size_t li) {
    LeafEntries& held = *m_leaves[li].held;
    if (!held.dirty) {
      m_dirtyLeaves.push_back(li);
      held.written = held.entries;
    }
    held.dirty = true;
  }
  // A dirty leaf whose changes cancelled out (a count raised and lowered again) keeps its page.
  static bool Unchanged(Leaf& leaf) {
    if (!leaf.held || !leaf.held->dirty || leaf.page.ib == 0 || leaf.held->written != leaf.held->entries) return false;
    leaf.held->dirty = false;
    std::vector<Entry>().swap(leaf.held->written);
    return true;
  }
  // Leaves from `li` on moved or are new: their positions recorded before no longer hold.
  void NoteShift(std::size_t li) { m_firstShift = std::min(m_firstShift, li); }

  static typename std::vector<Entry>::iterator LowerBound(Leaf& leaf, std::uint64_t key) {
    return std::lower_bound(leaf.held->entries.begin(), leaf.held->entries.end(), key,
                            [](const Entry& e, std::uint64_t k) { return e.Key() < k; });
  }

  std::vector<Leaf> m_leaves;
  std::vector<std::vector<IndexPage>> m_levels;
  std::vector<std::uint64_t> m_orphanPages;
  std::vector<std::size_t> m_dirtyLeaves;  // positions of leaves marked dirty since the last write
  std::size_t m_firstShift = kNone;        // first leaf inserted or removed since then
  std::function<QByteArray(const BlockRef&)> m_readPage;
  QString m_readError;
};

}  // namespace pelinor::pst
