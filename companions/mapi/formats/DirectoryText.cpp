#include "companions/mapi/formats/DirectoryText.h"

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

QString SingleLineText(const QString& text) {
  QString out = LineFormatText(text);
  out.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\t'), QLatin1Char(' '));
  return out;
}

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
  for (const char ch : utf8) {
    const uchar c = uchar(ch);
    const QByteArray piece = (c >= 0x21 && c < 0x7F && c != '=') || c == ' '
                                 ? QByteArray(1, char(c))
                                 : "=" + QByteArray::number(c, 16).toUpper().rightJustified(2, '0');
    if (column + piece.size() > 75) {
      out += "=\r\n";
      column = 0;
    }
    out += piece;
    column += int(piece.size());
  }
  return out + "\r\n";
}

}  // namespace mapi
