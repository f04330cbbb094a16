#include "companions/mapi/formats/DirectoryText.h"

#include "util/TextHelpers.h"

namespace mapi {

QString LineFormatText(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == QLatin1Char('\r')) {
      if (i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) continue;
      out += QLatin1Char('\n');
    } else if (c.unicode() >= 0x20 ? c.unicode() != 0x7F : c == QLatin1Char('\n') || c == QLatin1Char('\t')) {
      out += c;
    }
  }
  return out;
}

QString SingleLineText(const QString& text) { return ::SingleLineText(text); }

QString EscapeVCardText(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (const QChar c : LineFormatText(text)) {
    if (c == QLatin1Char('\n')) {
      out += QLatin1String("\\n");
    } else {
      if (c == QLatin1Char('\\') || c == QLatin1Char(',') || c == QLatin1Char(';')) out += QLatin1Char('\\');
      out += c;
    }
  }
  return out;
}

QByteArray ContentLine(const QByteArray& nameAndParams, const QString& value) {
  const QByteArray line = nameAndParams + ':' + value.toUtf8();
  QByteArray out;
  qsizetype start = 0;
  int limit = 75;
  while (line.size() - start > limit) {
    qsizetype cut = start + limit;
    while (cut > start && (uchar(line[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
    out += line.mid(start, cut - start) + "\r\n ";
    start = cut;
    limit = 74;  // the leading space counts
  }
  return out + line.mid(start) + "\r\n";
}

QByteArray VCalendarTextLine(const QByteArray& name, const QString& rawValue) {
  // Readers of both calendar versions take "\", ";" and "," escaped with a backslash.
  QString value;
  for (const QChar c : LineFormatText(rawValue)) {
    if (c == QLatin1Char('\\') || c == QLatin1Char(';') || c == QLatin1Char(',')) value += QLatin1Char('\\');
    value += c;
  }
  return VCalendarLine(name, value);
}

QByteArray VCalendarLine(const QByteArray& name, const QString& value) {
  bool plain = true;
  for (const QChar c : value) plain = plain && c.unicode() >= 0x20 && c.unicode() < 0x7F;
  if (plain) return ContentLine(name, value);
  const QByteArray utf8 = value.toUtf8();
  QByteArray out = name + ";CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:";
  int column = int(out.size());
  // A soft break falls only between whole characters, and a line after one starts with an
  // escape, so no reader takes it for a property of its own.
  for (qsizetype i = 0; i < utf8.size();) {
    qsizetype next = i + 1;
    while (next < utf8.size() && (uchar(utf8[next]) & 0xC0) == 0x80) ++next;
    const auto piece = [&](bool escapeAll) {
      QByteArray text;
      for (qsizetype k = i; k < next; ++k) {
        const uchar c = uchar(utf8[k]);
        text += !escapeAll && ((c >= 0x21 && c < 0x7F && c != '=') || c == ' ')
                    ? QByteArray(1, char(c))
                    : "=" + QByteArray::number(c, 16).toUpper().rightJustified(2, '0');
      }
      return text;
    };
    QByteArray text = piece(false);
    if (column + text.size() > 74) {  // the soft break's "=" counts
      out += "=\r\n";
      text = piece(true);
      column = 0;
    }
    out += text;
    column += int(text.size());
    i = next;
  }
  // A space at a line's end may be dropped in transport.
  if (out.endsWith(' ')) out.replace(out.size() - 1, 1, "=20");
  return out + "\r\n";
}

}  // namespace mapi
