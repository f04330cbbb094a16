// A stored heap taken over with only the pages a change needs.

#include "companions/pstformat/WriterFormat.h"
#include "companions/pstformat/HeapOnNodeWriter.h"

#include <gtest/gtest.h>
#include <set>

using namespace pelinor::pst;

namespace {

TEST(PstHeapTest, AStoredHeapReadsOnlyThePagesItChangesAndKeepsTheOthersWhole) {
  // 300 items of 400 bytes: about 20 pages, one of them a fill level page (page 8).
  PstHeapBuilder original(kHeapClientTable);
  std::vector<std::uint32_t> hids;
  for (int i = 0; i < 300; ++i) hids.push_back(original.Allocate(QByteArray(400, static_cast<char>('a' + i % 26))));
  const std::vector<QByteArray> stored = original.Build();
  ASSERT_GT(stored.size(), 12u);

  // The same change on a heap read whole and on one read lazily gives the same pages.
  auto change = [&](PstHeapBuilder& heap) {
    heap.Allocate(QByteArray(100, 'x'));
    heap.Set(hids[1], QByteArray(400, 'y'));  // an item of page 0
  };
  PstHeapBuilder whole(0);
  ASSERT_TRUE(whole.Load(stored));
  change(whole);
  std::vector<QByteArray> expected;
  std::vector<bool> expectedUnchanged;
  whole.BuildChanged(expected, expectedUnchanged);

  std::set<std::size_t> read;
  PstHeapBuilder lazy(0);
  ASSERT_TRUE(lazy.Load(std::vector<QByteArray>(stored.size()), [&](std::size_t i) {
    read.insert(i);
    return stored[i];
  }));
  change(lazy);
  std::vector<QByteArray> blocks;
  std::vector<bool> unchanged;
  lazy.BuildChanged(blocks, unchanged);

  EXPECT_EQ(read, (std::set<std::size_t>{0, 8, stored.size() - 1}));
  ASSERT_EQ(blocks.size(), expected.size());
  EXPECT_EQ(unchanged, expectedUnchanged);
  for (std::size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(blocks[i], expected[i]) << "page " << i;
  for (std::size_t i = 1; i + 1 < stored.size(); ++i)
    if (i != 8) EXPECT_TRUE(unchanged[i]) << "page " << i;
}

// A heap that grows a page at a time lets go of the pages it built and read them back only when
// one of their items changes; its pages come out the same as a heap that kept them all.
TEST(PstHeapTest, BuiltPagesLeaveMemoryAndComeBackWhenTheyChange) {
  PstHeapBuilder released(kHeapClientTable), whole(kHeapClientTable);
  std::vector<std::uint32_t> hids;
  std::vector<QByteArray> file;  // the pages as last written
  std::set<std::size_t> read;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    for (int i = 0; i < 200; ++i) {
      const QByteArray item(400, static_cast<char>('a' + (round * 200 + i) % 26));
      hids.push_back(released.Allocate(item));
      EXPECT_EQ(whole.Allocate(item), hids.back());
    }
    if (round == 2) {
      released.Free(hids[50]);  // an item of a page let go of after the first rounds
      whole.Free(hids[50]);
    }
    std::vector<QByteArray> blocks, expected;
    std::vector<bool> unchanged, expectedUnchanged;
    released.BuildChanged(blocks, unchanged);
    whole.BuildChanged(expected, expectedUnchanged);
    ASSERT_EQ(blocks.size(), expected.size());
    EXPECT_EQ(unchanged, expectedUnchanged);
    file.resize(blocks.size());
    const std::vector<QByteArray> wholePages = whole.Build();
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      if (!unchanged[i]) file[i] = blocks[i];
      EXPECT_EQ(file[i], wholePages[i]) << "page " << i;
    }
    released.MarkClean();
    whole.MarkClean();
    released.ReleaseClean([&](std::size_t i) {
      read.insert(i);
      return file[i];
    });
    // The first page, the last, and the page that lists fill levels (page 8) stay; so does a
    // page with an emptied slot (the freed item's).
    EXPECT_LE(released.PagesHeld(), round == 2 ? 4u : 3u);
    EXPECT_GE(released.PageCount(), 9u * (round + 1));
  }
  EXPECT_EQ(read.size(), 1u);  // the page of the freed item
}

}  // namespace
