#include "companions/mapi/formats/RtfWriter.h"

#include "companions/mapi/formats/ItemContent.h"

#include <cctype>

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

QByteArray HeaderLines(const QList<std::pair<QString, QString>>& headers) {
  QByteArray lines;
  for (const auto& [label, value] : headers) lines += "{\\b " + Escape(label) + ":} " + Escape(value) + "\\par\n";
  return lines;
}

// The control word at rtf[at] ("\word", its number and delimiting space); at moves past it.
QByteArray ControlWord(const QByteArray& rtf, qsizetype& at) {
  qsizetype end = at + 1;
  if (end < rtf.size() && !std::isalpha(uchar(rtf[end]))) {
    at = end + 1;  // a control symbol: "\*", "\'", "\{"...
    return rtf.mid(end, 1);
  }
  while (end < rtf.size() && std::isalpha(uchar(rtf[end]))) ++end;
  const QByteArray word = rtf.mid(at + 1, end - at - 1);
  if (end < rtf.size() && rtf[end] == '-') ++end;
  while (end < rtf.size() && std::isdigit(uchar(rtf[end]))) ++end;
  if (end < rtf.size() && rtf[end] == ' ') ++end;
  at = end;
  return word;
}

// Where the document's text begins: past "{\rtf1", the control words that follow it and the
// groups of its header (font, colour and style tables, information, generator...). -1 when rtf
// is no RTF document or its header does not end.
qsizetype BodyStart(const QByteArray& rtf) {
  static const QByteArrayList kHeaderGroups = {
      "fonttbl", "filetbl", "colortbl", "stylesheet", "listtable", "listoverridetable", "revtbl", "rsidtbl",
      "generator", "info", "xmlnstbl", "mmathPr", "themedata", "colorschememapping", "latentstyles", "defchp",
      "defpap", "pgdsctbl", "userprops", "fchars", "lchars", "datastore", "datafield", "operator", "company"};
  if (!rtf.startsWith("{\\rtf")) return -1;
  qsizetype at = 1;
  ControlWord(rtf, at);
  while (at < rtf.size()) {
    const char c = rtf[at];
    if (c == '\r' || c == '\n') {
      ++at;
    } else if (c == '\\') {
      qsizetype next = at;
      const QByteArray word = ControlWord(rtf, next);
      if (word.size() == 1 && word != "*") return at;  // an escaped character is text
      at = next;
    } else if (c == '{') {
      qsizetype inner = at + 1;
      QByteArray word = inner < rtf.size() && rtf[inner] == '\\' ? ControlWord(rtf, inner) : QByteArray();
      if (word == "*" && inner < rtf.size() && rtf[inner] == '\\') word = ControlWord(rtf, inner);
      if (!kHeaderGroups.contains(word)) return at;
      int depth = 0;
      for (; at < rtf.size(); ++at) {
        if (rtf[at] == '\\') ++at;
        else if (rtf[at] == '{') ++depth;
        else if (rtf[at] == '}' && --depth == 0) break;
      }
      if (at >= rtf.size()) return -1;
      ++at;
    } else {
      return at;
    }
  }
  return -1;
}

}  // namespace

QByteArray RtfWriter::WithHeaderBlock(const QByteArray& rtf, const QList<std::pair<QString, QString>>& headers) {
  if (headers.isEmpty()) return rtf;
  const qsizetype at = BodyStart(rtf);
  if (at < 0) return QByteArray();
  // A group of its own, with plain formatting and one fallback character per \uN; a document
  // made from HTML keeps it out of the HTML it carries.
  const bool fromHtml = rtf.left(at).contains("\\fromhtml");
  QByteArray block = "{\\pard\\plain\\uc1";
  block += fromHtml ? "\\htmlrtf\n" : "\n";
  block += HeaderLines(headers) + "\\par";
  block += fromHtml ? "\\htmlrtf0}\n" : "}\n";
  return rtf.left(at) + block + rtf.mid(at);
}

QByteArray RtfWriter::Document(const QList<std::pair<QString, QString>>& headers, const QString& text) {
  QByteArray rtf = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl{\\f0\\fswiss Arial;}}\n\\f0\\fs20\n";
  rtf += HeaderLines(headers);
  if (!headers.isEmpty()) rtf += "\\par\n";
  rtf += Escape(text);
  rtf += "\n}\n";
  return rtf;
}

bool RtfWriter::Write(const MapiMessage& msg, const QString& path, QString* error) {
  // The item's own document keeps its formatting; the header block goes in after its header.
  QByteArray rtf = WithHeaderBlock(RtfBodyOf(msg), HeaderBlockOf(msg));
  if (rtf.isEmpty()) rtf = Document(HeaderBlockOf(msg), BestTextOf(msg));
  return WriteWholeFile(path, rtf, error);
}

}  // namespace mapi
