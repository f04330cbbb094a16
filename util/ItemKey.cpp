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

namespace {

// U+001E, a control character no message id, date or subject text begins with.
constexpr QChar kContentKeyMark(0x1E);

}  // namespace

QString ContentItemKey(const QString& olderKey, const QByteArray& content) {
  QCryptographicHash hash(QCryptographicHash::Sha256);
  const QByteArray older = NormaliseItemKey(olderKey).toUtf8();
  // The length first, so that no older key and content run into each other.
  hash.addData(QByteArray::number(older.size()) + ':' + older);
  hash.addData(content);
  return kContentKeyMark + QString::fromLatin1(hash.result().toHex());
}

bool IsContentItemKey(const QString& key) { return key.startsWith(kContentKeyMark); }
