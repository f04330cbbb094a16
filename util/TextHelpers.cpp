#include "util/TextHelpers.h"

#include "platform/automation/DispatchException.h"

#include <QDateTime>
#include <QLocale>
#include <QUuid>

#include <cstring>

namespace {

int Utf8Length(QChar c) {
  const char16_t u = c.unicode();
  if (u < 0x80) return 1;
  if (u < 0x800) return 2;
  if (c.isSurrogate()) return 2;  // each half of a pair: 4 bytes for the pair
  return 3;
}

bool IsControl(QChar c) { return c.unicode() < 32 || c.unicode() == 0x7F; }

// Trailing dots and white space go together: "a. ." must not keep a dot, and "." or ".."
// must never survive as a level name.
void ChopTrailingDotsAndSpace(QString& text) {
  qsizetype end = text.size();
  while (end > 0 && (text[end - 1] == u'.' || text[end - 1].isSpace())) --end;
  text.truncate(end);
}

QString FinishName(QString text) {
  text = text.trimmed();
  ChopTrailingDotsAndSpace(text);
  if (text.toUtf8().size() > kMaxPathLevelBytes) {
    text = LimitUtf8Bytes(text, kMaxPathLevelBytes);
    ChopTrailingDotsAndSpace(text);
  }
  return text;
}

}  // namespace

QString LimitUtf8Bytes(const QString& text, int maxBytes) {
  int bytes = 0;
  qsizetype i = 0;
  while (i < text.size()) {
    const bool pair = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
    const int step = pair ? 4 : Utf8Length(text[i]);
    if (bytes + step > maxBytes) break;
    bytes += step;
    i += pair ? 2 : 1;
  }
  return text.left(i);
}

QString RemoveInvalidFileNameChars(QString text) {
  static const QString forbidden = QStringLiteral("\n\t\r*/?<>\"|:\\");
  text.removeIf([](QChar c) { return forbidden.contains(c); });
  text = text.trimmed();
  text.removeIf(IsControl);
  return FinishName(text);
}

QString ReplaceInvalidPathChars(QString text) {
  static const QString forbidden = QStringLiteral("\\/:*?\"<>|");
  for (QChar& c : text)
    if (forbidden.contains(c) || IsControl(c)) c = u'_';
  return FinishName(text);
}

QString FormatThousands(qint64 n) {
  QString digits = QString::number(n);
  QString sign;
  if (digits.startsWith(u'-')) {
    sign = QStringLiteral("-");
    digits.remove(0, 1);
  }
  QString result;
  while (digits.size() >= 3) {
    const QString group = digits.right(3);
    result = result.isEmpty() ? group : group + u',' + result;
    digits.chop(3);
  }
  if (!digits.isEmpty()) result = result.isEmpty() ? digits : digits + u',' + result;
  return sign + result;
}

QString GetSystemErrorText(int code) {
  if (strerrordesc_np(code) == nullptr) return {};
  char buffer[512];
  return QString::fromLocal8Bit(strerror_r(code, buffer, sizeof buffer));
}

QString NewGuidString() { return QUuid::createUuid().toString(QUuid::WithBraces).toUpper(); }

QString VariantToText(const QVariant& value) {
  if (!value.isValid()) return {};
  switch (value.typeId()) {
    case QMetaType::Bool:
      return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::QDateTime:
      return QLocale::system().toString(value.toDateTime(), QLocale::ShortFormat);
    case QMetaType::QDate:
      return QLocale::system().toString(value.toDate(), QLocale::ShortFormat);
    default:
      break;
  }
  if (value.isNull()) return {};
  if (!value.canConvert<QString>()) throw OleException(DISP_E_TYPEMISMATCH);
  return value.toString();
}
