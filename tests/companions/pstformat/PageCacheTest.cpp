// The store of checked index pages: a page comes back with its own bytes whatever offsets its
// neighbours have, a full store empties and goes on taking pages, and a page of the wrong size or
// at the header's offset is never kept.

#include "companions/pstformat/PageCache.h"

#include <gtest/gtest.h>

using pstformat::PageCache;

namespace {

QByteArray Page(int size, uint64_t ib) {
  QByteArray page(size, '\0');
  for (int i = 0; i < size; ++i) page[i] = char((ib >> 9) * 31 + uint64_t(i));
  return page;
}

}  // namespace

TEST(PageCache, PagesComeBackWithTheirBytesUntilTheStoreIsFull) {
  for (const int size : {512, 4096}) {
    SCOPED_TRACE(size);
    PageCache cache(size, size_t(size) * 256);  // one piece: 256 pages
    QByteArray page;
    EXPECT_FALSE(cache.Find(uint64_t(size) * 7, &page));
    // Offsets a whole number of pages apart, as in a file; a second pass finds every one.
    for (uint64_t i = 1; i <= 256; ++i) cache.Add(i * size, Page(size, i * size));
    EXPECT_EQ(cache.Count(), 256u);
    for (uint64_t i = 1; i <= 256; ++i) {
      ASSERT_TRUE(cache.Find(i * size, &page)) << i;
      EXPECT_EQ(page, Page(size, i * size)) << i;
    }
    cache.Add(size, Page(size, 999));  // already held: kept as it was
    ASSERT_TRUE(cache.Find(size, &page));
    EXPECT_EQ(page, Page(size, size));

    // The next page finds the store full: it starts again with that page alone.
    cache.Add(uint64_t(size) * 1000, Page(size, uint64_t(size) * 1000));
    EXPECT_EQ(cache.Count(), 1u);
    EXPECT_FALSE(cache.Find(size, &page));
    ASSERT_TRUE(cache.Find(uint64_t(size) * 1000, &page));
    EXPECT_EQ(page, Page(size, uint64_t(size) * 1000));

    cache.Add(0, Page(size, 0));
    cache.Add(uint64_t(size) * 2000, Page(size / 2, 1));
    EXPECT_FALSE(cache.Find(0, &page));
    EXPECT_FALSE(cache.Find(uint64_t(size) * 2000, &page));
    cache.Clear();
    EXPECT_EQ(cache.Count(), 0u);
    EXPECT_FALSE(cache.Find(uint64_t(size) * 1000, &page));
  }
}
