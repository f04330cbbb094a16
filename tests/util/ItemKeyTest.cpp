// The one form of the keys the duplicate register and the item logs store and compare.

#include "tests/support/DistinctItemKeys.h"
#include "util/ItemKey.h"

#include <gtest/gtest.h>

TEST(ItemKey, DistinctKeysStayDistinct) {
  auto pairs = pelinor::test::DistinctItemKeys();
  pairs.push_back({QStringLiteral("it's"), QStringLiteral("it''s")});
  pairs.push_back({QString::fromUtf8("<\xC3\xA4@x>"), QString::fromUtf8("<\xC3\x84@x>")});
  for (const auto& pair : pairs) {
    EXPECT_NE(NormaliseItemKey(pair.a), NormaliseItemKey(pair.b)) << pair.a.toStdString();
    EXPECT_EQ(NormaliseItemKey(pair.a), NormaliseItemKey(pair.a));
  }
}

TEST(ItemKey, KeysAreStoredAsTheyStandUpToTheLimitAndAsADigestAbove) {
  EXPECT_EQ(NormaliseItemKey(QStringLiteral("  <Ab--12@h> \t")), QStringLiteral("<Ab--12@h>"));
  EXPECT_TRUE(NormaliseItemKey(QStringLiteral(" \r\n ")).isEmpty());
  const QString limit(kItemKeyMaxLength, QLatin1Char('k'));
  EXPECT_EQ(NormaliseItemKey(limit), limit);
  const QString longKey = NormaliseItemKey(pelinor::test::DistinctItemKeys().back().a);
  EXPECT_EQ(longKey.size(), kItemKeyMaxLength);
  EXPECT_TRUE(longKey.startsWith(QStringLiteral("<aaaa")));
  // A cut never splits a character that takes two UTF-16 units.
  QString wide = QStringLiteral("x");  // the cut falls on the first unit of a pair
  while (wide.size() < 400) wide += QString::fromUtf8("\xF0\x9F\x93\xA7");
  const QString cut = NormaliseItemKey(wide);
  EXPECT_LE(cut.size(), kItemKeyMaxLength);
  EXPECT_FALSE(cut.at(cut.indexOf(QLatin1Char('#')) - 1).isHighSurrogate());
}
