/*
 * Turns numbers, errno codes, GUIDs, grid-cell variants and free text into display strings. Shown
 * names chain the surrogate repair, line folding and format-character removal, and message names
 * are bounded by CutAtWord.
 */
#include "util/TextHelpers.h"

#include "platform/automation/DispatchException.h"

#include <QDateTime>
#include <QLocale>
#include <QUuid>

#include <cerrno>
#include <cstring>

// The sign is split off first so it is never grouped. Groups come from the right: "1234567" gives
// "567", then "234,567", then "1,234,567".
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
  // strerrordesc_np gives null for an unknown code, so such a code yields an empty text. GNU
  // strerror_r returns a pointer to the text, which need not be buffer.
  if (strerrordesc_np(code) == nullptr) return {};
  char buffer[512];
  return QString::fromLocal8Bit(strerror_r(code, buffer, sizeof buffer));
}

QString FileErrorText(int code) {
  switch (code) {
    case ENOSPC:
    case EDQUOT:
      return QStringLiteral("the disk is full");
    case EFBIG:
      return QStringLiteral("the file is larger than the disk or the system allows");
    case ENAMETOOLONG:
      return QStringLiteral("the path is too long");
    case EACCES:
    case EPERM:
      return QStringLiteral("permission is denied");
    case EROFS:
      return QStringLiteral("the disk is read-only");
    case ENOENT:
      return QStringLiteral("the folder does not exist");
    case ENOTDIR:
    case EEXIST:
      return QStringLiteral("a file of that name is in the way");
    case ELOOP:
      return QStringLiteral("the path holds too many links");
    case EISDIR:
      return QStringLiteral("a folder is in the file's place");
    case EIO:
      return QStringLiteral("the disk reported an error (it may be damaged or removed)");
    default:
      break;
  }
  // Codes without words of their own use the system text, or "system error N" when even that is
  // unknown.
  const QString text = GetSystemErrorText(code);
  return text.isEmpty() ? QStringLiteral("system error %1").arg(code) : text;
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

QString CutAtWord(const QString& text, qsizetype limit) {
  if (text.size() <= limit) return text;
  // Example: "alpha beta gamma" with limit 12 starts at index 11 ('g'), steps back to the blank at
  // 10, and gives "alpha beta…".
  qsizetype cut = limit - 1;  // room for the ellipsis
  while (cut > 0 && !text.at(cut).isSpace()) --cut;
  // When no blank is found, the word is cut hard at limit-1, stepping back one place so a
  // surrogate pair is not split.
  if (cut == 0) {
    cut = limit - 1;  // one word longer than the limit
    if (text.at(cut - 1).isHighSurrogate()) --cut;
  }
  return text.left(cut).trimmed() + QChar(0x2026);
}

QString SingleLineText(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    // The CR of a CR-LF pair is dropped, so the pair becomes a single blank through its LF.
    if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) continue;
    if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QLatin1Char('\t') || c == QChar(0x85) ||
        c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
      out += QLatin1Char(' ');
    else if (c.category() != QChar::Other_Control)
      out += c;
  }
  return out;
}

QString ShownName(const QString& text) {
  // Lone surrogates are replaced first, then line breaks are folded, then format characters are
  // stripped.
  return WithoutFormatCharacters(SingleLineText(WithoutLoneSurrogates(text)), true);
}

QString ItemNameInMessage(const QString& subject) {
  constexpr qsizetype kLongest = 80;
  // simplified() trims and collapses inner whitespace, so an all-blank subject counts as empty.
  const QString shown = subject.simplified();
  if (shown.isEmpty()) return QStringLiteral("an item without a subject");
  return QLatin1Char('"') + CutAtWord(shown, kLongest) + QLatin1Char('"');
}
