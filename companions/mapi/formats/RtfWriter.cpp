#include "companions/mapi/formats/RtfWriter.h"

#include "companions/mapi/formats/ItemContent.h"

namespace mapi {

namespace {

QByteArray Escape(const QString& text) {
  QByteArray out;
  out.reserve(text.size() + 16);
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) continue;
      out += "\\par\n";
    } else if (c == '\n') {
      out += "\\par\n";
    } else if (c == '\t') {
      out += "\\tab ";
    } else if (c == '\\' || c == '{' || c == '}') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      continue;  // other control characters have no place in a document
    } else if (c < 0x80) {
      out += char(c);
    } else {
      // \uN takes a signed 16-bit value; "?" is what readers without Unicode show.
      out += "\\u" + QByteArray::number(qint16(c)) + '?';
    }
  }
  return out;
}

}  // namespace

QByteArray RtfWriter::Document(const QList<std::pair<QString, QString>>& headers, const QString& text) {
  QByteArray rtf = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl{\\f0\\fswiss Arial;}}\n\\f0\\fs20\n";
  for (const auto& [label, value] : headers) rtf += "{\\b " + Escape(label) + ":} " + Escape(value) + "\\par\n";
  if (!headers.isEmpty()) rtf += "\\par\n";
  rtf += Escape(text);
  rtf += "\n}\n";
  return rtf;
}

bool RtfWriter::Write(const MapiMessage& msg, const QString& path, QString* error) {
  QByteArray rtf = RtfBodyOf(msg);
  if (rtf.isEmpty()) rtf = Document(HeaderBlockOf(msg), BestTextOf(msg));
  return WriteWholeFile(path, rtf, error);
}

}  // namespace mapi
