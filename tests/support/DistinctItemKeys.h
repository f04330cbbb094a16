#pragma once
// Pairs of item keys that are different items although a careless comparison takes them for one:
// they differ only in "--", in case, or past the 255th character.

#include <QString>
#include <vector>

namespace pelinor::test {

struct DistinctKeyPair {
  QString a, b;
};

inline std::vector<DistinctKeyPair> DistinctItemKeys() {
  const QString longId = QStringLiteral("<") + QString(299, QLatin1Char('a')) + QStringLiteral("1@h>");
  QString otherLongId = longId;
  otherLongId[300] = QLatin1Char('2');
  return {
      {QStringLiteral("<CAF--x7@h>"), QStringLiteral("<CAFx7@h>")},
      {QStringLiteral("<Ab12@host>"), QStringLiteral("<aB12@HOST>")},
      {longId, otherLongId},
  };
}

}  // namespace pelinor::test
