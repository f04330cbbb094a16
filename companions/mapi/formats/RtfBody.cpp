/*
 * Recovers a message body from RTF. DecompressRtf unpacks the compressed RTF stream. RtfReader
 * walks the RTF and keeps only the text or, when the RTF wraps HTML, the HTML it carries.
 * RtfToHtml turns that into HTML, wrapping plain text with TextToHtml. Text bytes are collected
 * and decoded in the RTF's declared code page, or in the caller's default when none is declared.
 */
#include "companions/mapi/formats/RtfBody.h"

#include "companions/mapi/formats/CodePageText.h"

#include <QList>
#include <QtEndian>

namespace mapi {

namespace {

constexpr quint32 kCompressed = 0x75465A4C;    // "LZFu"
constexpr quint32 kUncompressed = 0x414C454D;  // "MELA"

// Prefill of the 4096-byte dictionary; references may point into it before any output exists.
const QByteArray& InitialDictionary() {
  static const QByteArray text(
      "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern \\fscript "
      "\\fdecor MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0\\green0\\blue0\r\n\\par "
      "\\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx");
  return text;
}

}  // namespace

// The 16-byte header holds the compressed size, the raw size, the type and an unchecked checksum.
// The compressed size counts from after its own field, hence +4. Input shorter than 16 bytes, or
// of unknown type, gives empty bytes.
QByteArray DecompressRtf(const QByteArray& data) {
  if (data.size() < 16) return QByteArray();
  const auto* p = reinterpret_cast<const uchar*>(data.constData());
  const quint32 compSize = qFromLittleEndian<quint32>(p);
  const quint32 rawSize = qFromLittleEndian<quint32>(p + 4);
  const quint32 type = qFromLittleEndian<quint32>(p + 8);
  const qsizetype end = std::min<qsizetype>(data.size(), qsizetype(compSize) + 4);
  if (type == kUncompressed) return data.mid(16, std::min<qsizetype>(rawSize, data.size() - 16));
  if (type != kCompressed) return QByteArray();

  char dictionary[4096] = {};
  const QByteArray& init = InitialDictionary();
  memcpy(dictionary, init.constData(), static_cast<size_t>(init.size()));
  int writePos = static_cast<int>(init.size());
  QByteArray out;
  out.reserve(static_cast<qsizetype>(std::min<quint32>(rawSize, 64u << 20)));
  qsizetype in = 16;
  // The header's raw size bounds the output: damaged data must not expand past it.
  const qsizetype limit = qsizetype(rawSize);
  while (in < end && out.size() < limit) {
    // The bits of each control byte, low bit first, say whether each of the next eight items is a
    // literal byte (0) or a 2-byte reference (1).
    const uchar control = p[in++];
    for (int bit = 0; bit < 8 && in < end && out.size() < limit; ++bit) {
      if (control & (1 << bit)) {
        if (in + 1 >= end) return out;
        // A reference is big-endian: 12 bits of dictionary offset, then 4 bits of length minus 2.
        // Example: 0x1234 copies 6 bytes from offset 0x123.
        const int word = (p[in] << 8) | p[in + 1];
        in += 2;
        int offset = word >> 4;
        const int length = (word & 0x0F) + 2;
        if (offset == writePos) return out;  // end of the data
        // Copying byte by byte lets a reference overlap the bytes it writes, which repeats a run.
        for (int i = 0; i < length && out.size() < limit; ++i) {
          const char c = dictionary[offset];
          offset = (offset + 1) & 0xFFF;
          out.append(c);
          dictionary[writePos] = c;
          writePos = (writePos + 1) & 0xFFF;
        }
      } else {
        const char c = static_cast<char>(p[in++]);
        out.append(c);
        dictionary[writePos] = c;
        writePos = (writePos + 1) & 0xFFF;
      }
    }
  }
  return out;
}

// Escapes the text, turns each line end into a <br>, and keeps spacing in a pre-wrap monospace
// block declared UTF-8.
QString TextToHtml(const QString& text) {
  QString escaped = text.toHtmlEscaped();
  escaped.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  escaped.replace(QLatin1Char('\n'), QLatin1String("<br>\n"));
  return QStringLiteral("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"></head>"
                        "<body><div style=\"font-family: monospace; white-space: pre-wrap\">")
      + escaped + QStringLiteral("</div></body></html>");
}

namespace {

// A small RTF reader: enough to recover the text, or the HTML that Outlook wraps in RTF.
class RtfReader {
 public:
  RtfReader(const QByteArray& rtf, int codePage) : m_rtf(rtf), m_codePage(codePage) {}

  QString Run(bool* fromHtml) {
    // On '{' a group inherits its parent's state except htmlTag. On '}' it flushes and pops, never
    // removing the outermost group, so skipping stops at the end of the group that started it.
    struct Group { bool skip; bool htmlTag; int uc; };
    std::vector<Group> stack{{false, false, 1}};
    bool htmlRtf = false;
    int pendingSkip = 0;
    qsizetype i = 0;
    const qsizetype n = m_rtf.size();
    bool starDestination = false;
    while (i < n) {
      const char c = m_rtf[i];
      if (c == '{') {
        stack.push_back(stack.back());
        stack.back().htmlTag = false;
        ++i;
        continue;
      }
      if (c == '}') {
        Flush();
        if (stack.size() > 1) stack.pop_back();
        ++i;
        continue;
      }
      Group& g = stack.back();
      if (c == '\\') {
        ++i;
        if (i >= n) break;
        const char e = m_rtf[i];
        if (e == '\\' || e == '{' || e == '}') {
          Text(g, htmlRtf, pendingSkip, QByteArray(1, e));
          ++i;
          continue;
        }
        // \'hh is one byte in the code page; an invalid hex pair is dropped together with its
        // three characters.
        if (e == '\'') {
          const QByteArray hex = m_rtf.mid(i + 1, 2);
          i += 3;
          bool ok = false;
          const int value = hex.toInt(&ok, 16);
          if (ok) Text(g, htmlRtf, pendingSkip, QByteArray(1, static_cast<char>(value)));
          continue;
        }
        // \* marks the next control word as a destination to skip, unless a named branch handles
        // that word first.
        if (e == '*') {
          starDestination = true;
          ++i;
          continue;
        }
        if (!isalpha(static_cast<uchar>(e))) {
          if (e == '~') Text(g, htmlRtf, pendingSkip, "\xA0");
          ++i;
          continue;
        }
        qsizetype j = i;
        while (j < n && isalpha(static_cast<uchar>(m_rtf[j]))) ++j;
        const QByteArray word = m_rtf.mid(i, j - i);
        qsizetype k = j;
        // A control word may take a signed decimal parameter; one space after it is a delimiter
        // and is consumed.
        if (k < n && (m_rtf[k] == '-' || isdigit(static_cast<uchar>(m_rtf[k])))) {
          ++k;
          while (k < n && isdigit(static_cast<uchar>(m_rtf[k]))) ++k;
        }
        const bool hasParam = k > j;
        const int param = hasParam ? m_rtf.mid(j, k - j).toInt() : 0;
        i = k;
        if (i < n && m_rtf[i] == ' ') ++i;
        Control(word, hasParam, param, g, htmlRtf, pendingSkip, starDestination, fromHtml);
        starDestination = false;
        continue;
      }
      if (c == '\r' || c == '\n') {
        ++i;
        continue;
      }
      Text(g, htmlRtf, pendingSkip, QByteArray(1, c));
      ++i;
    }
    Flush();
    return m_out;
  }

 private:
  template <typename G>
  void Control(const QByteArray& word, bool hasParam, int param, G& g, bool& htmlRtf, int& pendingSkip,
               bool star, bool* fromHtml) {
    static const QList<QByteArray> kSkipped = {"fonttbl", "colortbl", "stylesheet", "info", "pict",
                                               "object", "header", "footer", "listtable", "listoverridetable",
                                               "rsidtbl", "generator", "xmlnstbl", "themedata", "datastore",
                                               "latentstyles", "filetbl", "revtbl", "pgdsctbl", "mmathPr"};
    // The order of tests matters: \*\htmltag reaches the htmltag branch before the star test, so
    // its group is kept.
    if (word == "fromhtml") {
      m_fromHtml = true;
      if (fromHtml) *fromHtml = true;
    } else if (word == "ansicpg" && hasParam) {
      // Pending bytes are flushed before the code page changes, so they decode in the page they
      // were written in.
      Flush();
      m_codePage = param;
    } else if (word == "htmltag") {
      g.htmlTag = true;
      g.skip = false;
    } else if (word == "htmlrtf") {
      Flush();
      htmlRtf = !hasParam || param != 0;
    } else if (word == "uc" && hasParam) {
      g.uc = param;
    } else if (word == "u" && hasParam) {
      Flush();
      if (!g.skip && (!htmlRtf || g.htmlTag)) m_out += QChar(static_cast<char16_t>(param < 0 ? param + 65536 : param));
      pendingSkip = g.uc;
      return;
    } else if (word == "par" || word == "line") {
      if (!m_fromHtml) Text(g, htmlRtf, pendingSkip, "\n");
      else if (!htmlRtf && !g.skip) Text(g, htmlRtf, pendingSkip, "\r\n");
    } else if (word == "tab") {
      Text(g, htmlRtf, pendingSkip, "\t");
    } else if (star || kSkipped.contains(word)) {
      if (!g.htmlTag && word != "htmltag") {
        Flush();
        g.skip = true;
      }
    }
    // Any other control word cancels a pending fallback skip.
    pendingSkip = 0;
  }

  template <typename G>
  void Text(G& g, bool htmlRtf, int& pendingSkip, const QByteArray& bytes) {
    // Fallback characters are consumed even inside a skipped group.
    if (pendingSkip > 0) {
      --pendingSkip;
      return;
    }
    if (g.skip) return;
    if (m_fromHtml && htmlRtf && !g.htmlTag) return;
    m_pending += bytes;
  }

  void Flush() {
    if (m_pending.isEmpty()) return;
    m_out += DecodeCodePage(m_pending, m_codePage);
    m_pending.clear();
  }

  QByteArray m_rtf;
  int m_codePage;
  bool m_fromHtml = false;
  QByteArray m_pending;
  QString m_out;
};

}  // namespace

QString RtfToHtml(const QByteArray& rtf, int defaultCodePage) {
  bool fromHtml = false;
  RtfReader reader(rtf, defaultCodePage);
  const QString result = reader.Run(&fromHtml);
  // Without \fromhtml the recovered text is plain, so it is trimmed and wrapped as HTML.
  return fromHtml ? result : TextToHtml(result.trimmed());
}

}  // namespace mapi
