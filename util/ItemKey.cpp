#include "util/ItemKey.h"

#include <QCryptographicHash>

QString NormaliseItemKey(const QString& key) {
  const QString value = key.trimmed();
  if (value.size() <= kItemKeyMaxLength) return value;
  const QString digest =
      QString::fromLatin1(QCryptographicHash::hash(value.toUtf8(), QCryptographicHash::Sha256).toHex());
  qsizetype keep = kItemKeyMaxLength - 1 - digest.size();
  if (value.at(keep - 1).isHighSurrogate()) --keep;  // never half a character
  return value.left(keep) + QLatin1Char('#') + digest;
}
