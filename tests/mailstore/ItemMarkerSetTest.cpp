#include "mailstore/ItemMarkerSet.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace {

QString Marker(int i) { return QStringLiteral("pst:/data/source.pst|Inbox|<id-%1@example.com>").arg(i); }

}  // namespace

// Markers added one by one (past the point where the recent ones are merged into the rest), in
// a batch and from another set are each found once; markers never added are not.
TEST(ItemMarkerSet, EveryMarkerAddedIsFoundOnceAndNoOther) {
  constexpr int kOneByOne = 5000, kBatch = 3000;
  ItemMarkerSet markers;
  for (int i = 0; i < kOneByOne; ++i) {
    markers.Insert(Marker(i));
    markers.Insert(Marker(i / 2));  // again, while recent or merged already
  }
  QStringList batch;
  for (int i = kOneByOne - 100; i < kOneByOne + kBatch; ++i) batch << Marker(i);
  markers.Insert(batch);
  EXPECT_EQ(markers.Size(), size_t(kOneByOne + kBatch));

  ItemMarkerSet other;
  other.Insert(Marker(0));
  other.Insert(Marker(-1));
  markers.Unite(other);
  EXPECT_EQ(markers.Size(), size_t(kOneByOne + kBatch + 1));
  for (int i = -1; i < kOneByOne + kBatch; ++i) ASSERT_TRUE(markers.Contains(Marker(i))) << i;
  EXPECT_FALSE(markers.Contains(Marker(kOneByOne + kBatch)));
  EXPECT_FALSE(markers.Contains(Marker(-2)));
  EXPECT_FALSE(markers.Contains(QString()));
}
