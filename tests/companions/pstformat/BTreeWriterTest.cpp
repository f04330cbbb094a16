// The in-memory node and block B-trees and their copy-on-write page writing.

#include "companions/pstformat/BTreeWriter.h"

#include <QRandomGenerator>
#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <set>

using namespace pelinor::pst;

namespace {

struct RecordingSink {
  std::set<std::uint64_t> live;
  int written = 0;
  std::uint64_t next = 0x10000;
  std::map<std::uint64_t, QByteArray> pages;
  PageSink Sink() {
    PageSink s;
    s.allocatePage = [this]() {
      BlockRef r{next / 512, next};
      next += 512;
      live.insert(r.ib);
      return r;
    };
    s.freePage = [this](std::uint64_t ib) {
      EXPECT_EQ(live.erase(ib), 1u) << "page freed twice or never allocated";
      pages.erase(ib);
    };
    s.writePage = [this](const BlockRef& r, std::uint8_t, QByteArray& page) {
      ++written;
      pages[r.ib] = page;
      Put64(pages[r.ib], 504, r.bid);  // the page trailer's id, as the node database writes it
    };
    return s;
  }
};

// Walks the written pages from the root and collects the leaf keys in order.
void Collect(const RecordingSink& sink, std::uint64_t ib, std::vector<std::uint64_t>& keys, int entrySize) {
  const QByteArray& page = sink.pages.at(ib);
  const int count = U8(page, kBTPageUnicode.countAt);
  const int level = U8(page, kBTPageUnicode.levelAt);
  for (int i = 0; i < count; ++i) {
    if (level == 0)
      keys.push_back(U64(page, i * entrySize));
    else
      Collect(sink, U64(page, i * 24 + 16), keys, entrySize);
  }
}

// Finds a key in the written pages as a reader does: down through the index pages by their keys.
// The entry's offset in its leaf page, or -1, and the page in *leaf.
int Lookup(const RecordingSink& sink, std::uint64_t ib, std::uint64_t key, int entrySize, const QByteArray** leaf) {
  const QByteArray& page = sink.pages.at(ib);
  const int count = U8(page, kBTPageUnicode.countAt);
  if (U8(page, kBTPageUnicode.levelAt) == 0) {
    *leaf = &page;
    for (int i = 0; i < count; ++i)
      if (U64(page, i * entrySize) == key) return i * entrySize;
    return -1;
  }
  int child = -1;
  while (child + 1 < count && U64(page, (child + 1) * 24) <= key) ++child;
  return child < 0 ? -1 : Lookup(sink, U64(page, child * 24 + 16), key, entrySize, leaf);
}

TEST(PstBTreeTest, RandomChangesStaySortedAndRewriteOnlyChangedPages) {
  struct Case {
    const char* name;
    int inserts;
    int removals;
    bool ascending;
  };
  for (const Case& c : {Case{"appends", 5000, 0, true}, Case{"random", 5000, 1500, false}, Case{"single page", 10, 3, false}}) {
    SCOPED_TRACE(c.name);
    PagedBTree<NodeEntry> tree;
    std::map<std::uint64_t, NodeEntry> model;
    QRandomGenerator random(7);
    for (int i = 0; i < c.inserts; ++i) {
      NodeEntry e;
      e.nid = c.ascending ? static_cast<std::uint32_t>(i * 32 + 4) : random.bounded(1u << 30);
      e.bidData = static_cast<std::uint64_t>(i) * 4 + 4;
      tree.Upsert(e);
      model[e.nid] = e;
    }
    for (int i = 0; i < c.removals && !model.empty(); ++i) {
      auto it = model.begin();
      std::advance(it, random.bounded(static_cast<int>(model.size())));
      EXPECT_TRUE(tree.Remove(it->first));
      model.erase(it);
    }
    EXPECT_FALSE(tree.Remove(0xFFFFFFFF));
    ASSERT_EQ(tree.Count(), model.size());
    for (const auto& [key, e] : model) {
      const NodeEntry* found = tree.Find(key);
      ASSERT_TRUE(found);
      EXPECT_EQ(found->bidData, e.bidData);
    }

    RecordingSink sink;
    const PageSink s = sink.Sink();
    BlockRef root = tree.Write(kPageNbt, s);
    std::vector<std::uint64_t> keys;
    Collect(sink, root.ib, keys, NodeEntry::kSize);
    std::vector<std::uint64_t> expected;
    for (const auto& [key, e] : model) expected.push_back(key);
    EXPECT_EQ(keys, expected);
    if (c.ascending) {
      // Appends fill each leaf page before starting the next.
      EXPECT_LE(sink.written, static_cast<int>(model.size() / 15 + model.size() / 15 / 20 + 3));
    }

    // Nothing changed: nothing is written and the root stays.
    sink.written = 0;
    EXPECT_EQ(tree.Write(kPageNbt, s), root);
    EXPECT_EQ(sink.written, 0);

    // A change undone before the write (a count raised and lowered again) writes nothing either.
    NodeEntry undone = model.begin()->second;
    undone.bidSub = 77;
    tree.Upsert(undone);
    tree.Upsert(model.begin()->second);
    EXPECT_EQ(tree.Write(kPageNbt, s), root);
    EXPECT_EQ(sink.written, 0);

    // One changed entry rewrites one leaf and the index pages above it.
    NodeEntry changed = model.begin()->second;
    changed.bidSub = 99;
    tree.Upsert(changed);
    root = tree.Write(kPageNbt, s);
    EXPECT_LE(sink.written, 4);
    keys.clear();
    Collect(sink, root.ib, keys, NodeEntry::kSize);
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(sink.live.size(), sink.pages.size());  // every page still allocated is reachable or was freed
  }
}

// Writes between changes keep only what changed; after each one the pages written so far hold
// exactly the tree, and a tree read back from them lazily finds every entry.
TEST(PstBTreeTest, WritesBetweenChangesKeepTheTreeWhole) {
  RecordingSink sink;
  const PageSink s = sink.Sink();
  PagedBTree<BlockEntry> tree;
  std::map<std::uint64_t, BlockEntry> model;
  QRandomGenerator random(11);
  std::uint64_t next = 4;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const int appends = round < 20 ? 300 : 20;
    for (int i = 0; i < appends; ++i, next += 4) model[next] = BlockEntry{{next, next * 16}, 100, 2};
    for (int i = 0; i < appends; ++i) tree.Upsert(model[next - 4 * static_cast<std::uint64_t>(appends - i)]);
    for (int i = 0; i < 15 && !model.empty(); ++i) {
      auto it = model.begin();
      std::advance(it, random.bounded(static_cast<int>(model.size())));
      if (i % 3 == 0) {
        EXPECT_TRUE(tree.Remove(it->first));
        model.erase(it);
      } else {
        it->second.cRef = static_cast<std::uint16_t>(3 + round);
        tree.Upsert(it->second);
      }
    }
    if (round % 7 == 3) {  // keys below and between the others split leaves in the middle
      for (std::uint64_t k : {std::uint64_t{1}, std::uint64_t{4} * random.bounded(static_cast<std::uint32_t>(next / 4)) + 2}) {
        model[k] = BlockEntry{{k, k * 16}, 50, 2};
        tree.Upsert(model[k]);
      }
    }
    sink.written = 0;
    const BlockRef root = tree.Write(kPageBbt, s);
    if (round >= 20) {
      EXPECT_LE(sink.written, 40);
    }
    std::vector<std::uint64_t> keys, expected;
    Collect(sink, root.ib, keys, BlockEntry::kSize);
    for (const auto& [key, e] : model) expected.push_back(key);
    ASSERT_EQ(keys, expected);
    EXPECT_EQ(sink.live.size(), sink.pages.size());

    if (round % 10 == 9) {
      // Continue with the tree as stored, its leaves read when needed.
      QString error;
      ASSERT_TRUE(tree.Load(root, [&](const BlockRef& ref) { return sink.pages.at(ref.ib); }, &error, true)) << qPrintable(error);
      for (const auto& [key, e] : model) {
        const BlockEntry* found = tree.Find(key);
        ASSERT_TRUE(found) << key;
        EXPECT_EQ(found->cRef, e.cRef);
      }
    }
  }
}

TEST(PstBTreeTest, AStoredTreeReadsOnlyTheLeavesItNeeds) {
  PagedBTree<BlockEntry> written;
  for (std::uint64_t i = 1; i <= 2000; ++i) written.Upsert(BlockEntry{{i * 4, i * 64}, 100, 2});
  RecordingSink sink;
  const PageSink s = sink.Sink();
  const BlockRef root = written.Write(kPageBbt, s);
  const int leaves = 2000 / BlockEntry::kMaxPerPage;

  int reads = 0;
  QByteArray broken;  // ib of a page that reads as damaged
  auto readPage = [&](const BlockRef& ref) {
    ++reads;
    return QString::number(ref.ib).toLatin1() == broken ? QByteArray() : sink.pages.at(ref.ib);
  };
  PagedBTree<BlockEntry> tree;
  QString error;
  ASSERT_TRUE(tree.Load(root, readPage, &error, true)) << qPrintable(error);
  EXPECT_LT(reads, leaves / 10);  // the index pages only

  reads = 0;
  ASSERT_TRUE(tree.Find(4 * 777));
  EXPECT_EQ(tree.Find(4 * 777)->ref.ib, 777u * 64);
  EXPECT_FALSE(tree.Find(4 * 777 + 1));
  EXPECT_EQ(reads, 1);

  // New entries at the end and a changed one in the middle rewrite only their leaves and the
  // index above them; every entry is still there, read or not.
  for (std::uint64_t i = 2001; i <= 2030; ++i) tree.Upsert(BlockEntry{{i * 4, i * 64}, 100, 2});
  BlockEntry changed = *tree.Find(4 * 1000);
  changed.cRef = 3;
  tree.Upsert(changed);
  EXPECT_TRUE(tree.Remove(4 * 1500));
  sink.written = 0;
  const BlockRef after = tree.Write(kPageBbt, s);
  EXPECT_LE(sink.written, 10);
  std::vector<std::uint64_t> keys;
  Collect(sink, after.ib, keys, BlockEntry::kSize);
  ASSERT_EQ(keys.size(), 2029u);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(std::count(keys.begin(), keys.end(), 4u * 1500), 0);
  EXPECT_FALSE(tree.Failed());

  // A leaf that cannot be read when it is needed fails the tree instead of losing its entries.
  PagedBTree<BlockEntry> damaged;
  ASSERT_TRUE(damaged.Load(after, readPage, &error, true));
  std::uint64_t leafOf100 = 0;
  {
    PagedBTree<BlockEntry> probe;
    ASSERT_TRUE(probe.Load(after, [&](const BlockRef& ref) {
      const QByteArray page = sink.pages.at(ref.ib);
      if (static_cast<std::uint8_t>(page[491]) == 0 && U64(page, 0) <= 400 && U64(page, 0) + 4 * 40 > 400) leafOf100 = ref.ib;
      return page;
    }, &error));
  }
  ASSERT_NE(leafOf100, 0u);
  broken = QString::number(leafOf100).toLatin1();
  EXPECT_FALSE(damaged.Find(400));
  EXPECT_TRUE(damaged.Failed());
}

// What a write put into the file leaves memory: only the last leaf stays, the others are read
// back when an entry of theirs is needed, and the tree stays whole through more changes.
TEST(PstBTreeTest, AWriteLetsGoOfTheLeavesItWroteAndReadsThemBack) {
  RecordingSink sink;
  const PageSink s = sink.Sink();
  int reads = 0;
  PagedBTree<BlockEntry> tree;
  tree.SetPageReader([&](const BlockRef& ref) {
    ++reads;
    return sink.pages.count(ref.ib) ? sink.pages.at(ref.ib) : QByteArray();
  });
  std::map<std::uint64_t, BlockEntry> model;
  std::uint64_t next = 1;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    for (int i = 0; i < 3000; ++i, ++next) {
      const BlockEntry e{{next * 4, next * 64}, 100, 2};
      tree.Upsert(e);
      model[e.Key()] = e;
    }
    // Changes to entries written before: a count, a removal.
    BlockEntry changed = *tree.Find(4 * (1 + 700 * round));
    changed.cRef = 7;
    tree.Upsert(changed);
    model[changed.Key()] = changed;
    EXPECT_TRUE(tree.Remove(4 * (500 + 700 * round)));
    model.erase(4 * (500 + 700 * round));
    const BlockRef root = tree.Write(kPageBbt, s);
    EXPECT_LE(tree.HeldEntries(), static_cast<std::size_t>(BlockEntry::kMaxPerPage));
    std::vector<std::uint64_t> keys;
    Collect(sink, root.ib, keys, BlockEntry::kSize);
    std::vector<std::uint64_t> expected;
    for (const auto& [key, e] : model) expected.push_back(key);
    EXPECT_EQ(keys, expected);
  }
  reads = 0;
  ASSERT_TRUE(tree.Find(4 * 701));
  EXPECT_EQ(tree.Find(4 * 701)->cRef, 7);
  EXPECT_EQ(tree.Find(4 * 701)->ref.ib, 701u * 64);
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(tree.Count(), model.size());
  EXPECT_FALSE(tree.Failed());

  // Without a place to read them from, the leaves stay.
  PagedBTree<BlockEntry> kept;
  for (std::uint64_t i = 1; i <= 3000; ++i) kept.Upsert(BlockEntry{{i * 4, i * 64}, 100, 2});
  kept.Write(kPageBbt, s);
  EXPECT_EQ(kept.HeldEntries(), 3000u);
}

}  // namespace

// The node tree as an export changes it: a few folder nodes made first, then messages appended
// in rounds with a write after each, and between the writes a folder node updated, an old node
// looked up and one removed. Memory holds only the last leaf after each write, the appends read
// nothing back, and the tree as written (three index levels by the end) finds every node by its
// keys, in the pages as a reader walks them, from a fresh load and from the tree that went on
// changing.
TEST(PstBTreeTest, EarlyNodesChangedAfterManyWritesAreReadBackAndFoundThroughEveryLevel) {
  RecordingSink sink;
  const PageSink s = sink.Sink();
  int reads = 0;
  const auto readPage = [&](const BlockRef& ref) {
    ++reads;
    return sink.pages.count(ref.ib) ? sink.pages.at(ref.ib) : QByteArray();
  };
  PagedBTree<NodeEntry> tree;
  tree.SetPageReader(readPage);
  std::map<std::uint64_t, NodeEntry> model;
  const auto put = [&](const NodeEntry& e) {
    tree.Upsert(e);
    model[e.Key()] = e;
  };
  const auto folderNid = [](std::uint32_t i) { return ((0x405 + i) << 5) | 2u; };
  const auto messageNid = [](std::uint32_t i) { return ((0x10000 + i) << 5) | 4u; };
  for (std::uint32_t f = 0; f < 4; ++f) put({folderNid(f), 4u * (f + 1), 0, 0x122});
  std::uint32_t messages = 0;
  BlockRef root;
  for (std::uint32_t round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    reads = 0;
    for (int i = 0; i < 700; ++i, ++messages) put({messageNid(messages), 0x1000u + 4u * messages, 0, folderNid(round % 4)});
    EXPECT_EQ(reads, 0);
    NodeEntry folder = *tree.Find(folderNid(round % 4));
    folder.bidData = 0x100000u + 4u * round;
    put(folder);
    ASSERT_TRUE(tree.Find(messageNid(messages / 3)));
    EXPECT_EQ(tree.Find(messageNid(messages / 3))->bidData, 0x1000u + 4u * (messages / 3));
    if (round > 0) {
      EXPECT_TRUE(tree.Remove(messageNid(700 * round - 350)));
      model.erase(messageNid(700 * round - 350));
    }
    EXPECT_LE(reads, 3);
    root = tree.Write(kPageNbt, s);
    EXPECT_LE(tree.HeldEntries(), static_cast<std::size_t>(NodeEntry::kMaxPerPage));
  }
  ASSERT_EQ(U8(sink.pages.at(root.ib), kBTPageUnicode.levelAt), 3);
  for (const auto& [key, e] : model) {
    const QByteArray* leaf = nullptr;
    const int at = Lookup(sink, root.ib, key, NodeEntry::kSize, &leaf);
    ASSERT_GE(at, 0) << std::hex << key;
    EXPECT_EQ(NodeEntry::Parse(*leaf, at), e) << std::hex << key;
  }

  PagedBTree<NodeEntry> loaded;
  QString error;
  ASSERT_TRUE(loaded.Load(root, readPage, &error, true)) << qPrintable(error);
  for (PagedBTree<NodeEntry>* t : {&loaded, &tree}) {
    for (const auto& [key, e] : model) {
      const NodeEntry* found = t->Find(key);
      ASSERT_TRUE(found) << std::hex << key;
      EXPECT_EQ(*found, e) << std::hex << key;
    }
    EXPECT_EQ(t->Count(), model.size());
    EXPECT_FALSE(t->Failed());
  }
}
