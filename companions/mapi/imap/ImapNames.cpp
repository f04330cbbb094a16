#include "companions/mapi/imap/ImapNames.h"

#include <QCryptographicHash>
#include <QStringList>

namespace mapi {

namespace {

// Modified BASE64 of RFC 3501: "," in place of "/", no padding.
QByteArray ModifiedBase64(const QByteArray& utf16be) {
  QByteArray b64 = utf16be.toBase64(QByteArray::OmitTrailingEquals);
  b64.replace('/', ',');
  return b64;
}

QByteArray PercentByte(unsigned char c) {
  return QByteArray("%") + QByteArray::number(c, 16).rightJustified(2, '0').toUpper();
}

}  // namespace

QByteArray EncodeModifiedUtf7(const QString& text) {
  QByteArray out;
  QByteArray pending;  // UTF-16BE of the run of non-ASCII characters
  const auto flush = [&] {
    if (pending.isEmpty()) return;
    out += '&' + ModifiedBase64(pending) + '-';
    pending.clear();
  };
  for (QChar c : text) {
    const char16_t u = c.unicode();
    if (u >= 0x20 && u <= 0x7E) {
      flush();
      out += u == '&' ? QByteArray("&-") : QByteArray(1, static_cast<char>(u));
    } else {
      pending += static_cast<char>(u >> 8);
      pending += static_cast<char>(u & 0xFF);
    }
  }
  flush();
  return out;
}

QString DecodeModifiedUtf7(const QByteArray& text) {
  QString out;
  for (int i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += QLatin1Char(text[i]);
      continue;
    }
    const int end = text.indexOf('-', i + 1);
    if (end < 0) {
      out += QString::fromLatin1(text.mid(i));
      break;
    }
    if (end == i + 1) {
      out += QLatin1Char('&');
    } else {
      QByteArray b64 = text.mid(i + 1, end - i - 1);
      b64.replace(',', '/');
      const QByteArray utf16 = QByteArray::fromBase64(b64);
      for (int k = 0; k + 1 < utf16.size(); k += 2)
        out += QChar(static_cast<char16_t>((static_cast<unsigned char>(utf16[k]) << 8) | static_cast<unsigned char>(utf16[k + 1])));
    }
    i = end;
  }
  return out;
}

namespace {

// Each character of the name as it goes on the wire: servers refuse control characters, a
// surrogate without its pair (no valid modified UTF-7) and a leading "~" (a home directory).
QStringList EscapedPieces(const QString& name, QChar delimiter) {
  QStringList pieces;
  for (qsizetype i = 0; i < name.size(); ++i) {
    const QChar c = name[i];
    const char16_t u = c.unicode();
    if (c.isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate()) {
      pieces << QString(name.mid(i++, 2));
    } else if (c.isSurrogate()) {
      pieces << QStringLiteral("%u") + QString::number(u, 16).toUpper();
    } else if (u < 0x20 || (u >= 0x7F && u < 0xA0) || c == QLatin1Char('%') || c == delimiter || c == QLatin1Char('/') ||
               (i == 0 && c == QLatin1Char('~'))) {
      pieces << QString::fromLatin1(PercentByte(static_cast<unsigned char>(u & 0xFF)));
    } else {
      pieces << QString(c);
    }
  }
  return pieces;
}

// The longest start of the pieces that fits a level with "~" and 8 hex digits of whole after it.
QString MarkedToFit(const QStringList& pieces, const QByteArray& whole) {
  const QString mark =
      QStringLiteral("~") + QString::fromLatin1(QCryptographicHash::hash(whole, QCryptographicHash::Sha1).toHex().left(8));
  qsizetype low = 0, high = pieces.size();
  while (low < high) {
    const qsizetype mid = (low + high + 1) / 2;
    if (EncodeModifiedUtf7(QStringList(pieces.mid(0, mid)).join(QString()) + mark).size() <= kMaxFolderLevelBytes)
      low = mid;
    else
      high = mid - 1;
  }
  return QStringList(pieces.mid(0, low)).join(QString()) + mark;
}

}  // namespace

QString EscapeFolderName(const QString& name, QChar delimiter) {
  const QStringList pieces = EscapedPieces(name, delimiter);
  QString out = pieces.join(QString());
  if (EncodeModifiedUtf7(out).size() <= kMaxFolderLevelBytes) return out;
  // Too long for a server (a level's name on disk is one file name): the longest start that
  // fits, with a mark of the whole name, so that names alike in their starts stay apart.
  return MarkedToFit(pieces, name.toUtf8());
}

QString MarkedFolderName(const QString& name, QChar delimiter, const QByteArray& whole) {
  return MarkedToFit(EscapedPieces(name, delimiter), whole);
}

QString UnescapeFolderName(const QString& name) {
  QString out;
  for (int i = 0; i < name.size(); ++i) {
    bool ok = false;
    if (name[i] == QLatin1Char('%') && name.mid(i + 1, 1) == QLatin1String("u")) {
      const int unit = name.mid(i + 2, 4).toInt(&ok, 16);
      if (ok && name.mid(i + 2, 4).size() == 4) {
        out += QChar(char16_t(unit));
        i += 5;
        continue;
      }
      ok = false;
    }
    const int value = i + 2 < name.size() && name[i] == QLatin1Char('%') ? name.mid(i + 1, 2).toInt(&ok, 16) : 0;
    if (ok) {
      out += QChar(value);
      i += 2;
    } else {
      out += name[i];
    }
  }
  return out;
}

QByteArray EncodeMarkerHeader(const QString& value) {
  const QByteArray utf8 = value.toUtf8();
  QByteArray out;
  for (int i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    const bool edgeBlank = c == ' ' && (i == 0 || i == utf8.size() - 1);
    if (c >= 0x20 && c <= 0x7E && c != '%' && !edgeBlank)
      out += static_cast<char>(c);
    else
      out += PercentByte(c);
  }
  return out;
}

QString DecodeMarkerHeader(const QByteArray& value) {
  QByteArray unfolded = value;
  unfolded.replace("\r\n", "");
  unfolded.replace('\n', "");
  // A tab is never part of the value (it is written as %09): it is the blank a fold stood in for.
  unfolded.replace('\t', ' ');
  QByteArray bytes;
  for (int i = 0; i < unfolded.size(); ++i) {
    bool ok = false;
    const int v = unfolded[i] == '%' && i + 2 < unfolded.size() + 0 ? unfolded.mid(i + 1, 2).toInt(&ok, 16) : 0;
    if (ok && i + 2 < unfolded.size() + 1) {
      bytes += static_cast<char>(v);
      i += 2;
    } else {
      bytes += unfolded[i];
    }
  }
  return QString::fromUtf8(bytes);
}

}  // namespace mapi
