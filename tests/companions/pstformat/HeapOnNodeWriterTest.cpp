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

}  // namespace
