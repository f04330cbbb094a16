/*
 * Converts 8-bit text in a given code page to a QString, and tests raw bytes or decoded text for
 * signs of readable content. AnsiToUnicode checks for UTF-8 first, then tries iconv, and falls
 * back to the built-in Windows-1252 table whenever iconv cannot open the code page. The test
 * functions are independent of one another and share only the white-space and script helpers.
 */
#include "engine/records/TextDecoding.h"

#include <QByteArray>
#include <cerrno>
#include <cwctype>
#include <iconv.h>

namespace QMText {
namespace {

// Windows-1252 at 0x80..0x9F; the five unassigned bytes keep their C1 code points, as
// Windows' own conversion does.
const char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

QString FromCp1252(const std::uint8_t* bytes, std::size_t size) {
  QString out;
  out.resize(qsizetype(size));
  QChar* dst = out.data();
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t b = bytes[i];
    dst[i] = (b >= 0x80 && b <= 0x9F) ? QChar(kCp1252High[b - 0x80]) : QChar(b);
  }
  return out;
}

QByteArray IconvName(std::uint32_t codePage) {
  if (codePage >= 28591 && codePage <= 28606) return "ISO-8859-" + QByteArray::number(codePage - 28590);
  switch (codePage) {
    case 20127: return "ASCII";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 50220:
    case 50221:
    case 50222: return "ISO-2022-JP";
    case 50225: return "ISO-2022-KR";
    case 51932: return "EUC-JP";
    case 51936: return "GB2312";
    case 51949: return "EUC-KR";
    case 52936: return "HZ";
    case 54936: return "GB18030";
    case 65000: return "UTF-7";
    case 10000: return "MACINTOSH";
    default: return "CP" + QByteArray::number(codePage);
  }
}

// Returns false only when iconv cannot open the conversion, which lets the caller fall back. Once
// the conversion is open it returns true, even if some bytes failed to convert.
bool FromIconv(const std::uint8_t* bytes, std::size_t size, std::uint32_t codePage, QString& out) {
  iconv_t cd = iconv_open("UTF-8", IconvName(codePage).constData());
  if (cd == iconv_t(-1)) return false;
  QByteArray utf8;
  // Output passes through this fixed buffer and is drained into utf8 after each iconv call, so
  // input of any length is converted in rounds.
  char buffer[4096];
  char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes));
  std::size_t inLeft = size;
  while (inLeft > 0) {
    char* dst = buffer;
    std::size_t dstLeft = sizeof buffer;
    const std::size_t rc = iconv(cd, &in, &inLeft, &dst, &dstLeft);
    // Bytes written before an error are kept, whatever the return code.
    utf8.append(buffer, qsizetype(dst - buffer));
    if (rc != std::size_t(-1)) break;
    // E2BIG only means the buffer filled, so the loop runs again with an empty buffer from where
    // iconv stopped.
    if (errno == E2BIG) continue;
    utf8.append("\xEF\xBF\xBD");  // EILSEQ or a truncated sequence at the end
    // EINVAL is an incomplete sequence at the end of the input, so nothing more can be converted.
    // For an invalid sequence, the next two lines skip the offending byte and conversion resumes
    // one byte later.
    if (errno == EINVAL) break;
    ++in;
    --inLeft;
  }
  char* dst = buffer;
  std::size_t dstLeft = sizeof buffer;
  // With null input, iconv writes the bytes that return a stateful encoding such as ISO-2022-JP to
  // its initial state. Without this call, the tail of such text could be cut short.
  iconv(cd, nullptr, nullptr, &dst, &dstLeft);  // flush a shift state
  utf8.append(buffer, qsizetype(dst - buffer));
  iconv_close(cd);
  out = QString::fromUtf8(utf8);
  return true;
}

// Uses the C library's wide classification, so the answer for non-ASCII characters follows the
// current locale.
bool IsWhite(QChar c) {
  return std::iswspace(wint_t(c.unicode())) != 0;
}

// Japanese, Chinese and Korean text mixes these scripts; they count as one.
QChar::Script ScriptFamily(char32_t ucs) {
  const QChar::Script s = QChar::script(ucs);
  switch (s) {
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana:
    case QChar::Script_Bopomofo:
    case QChar::Script_Hangul:
      return QChar::Script_Han;
    default:
      return s;
  }
}

// Accepts lower-case letters only, which is why callers lower-case their text first.
bool IsAsciiAlnum(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
}

}  // namespace

// Null or empty input gives an empty string before any code page is considered.
QString AnsiToUnicode(const std::uint8_t* bytes, std::size_t size, std::uint32_t codePage) {
  if (!bytes || size == 0) return QString();
  if (codePage == 65001) return QString::fromUtf8(reinterpret_cast<const char*>(bytes), qsizetype(size));
  // Code pages 0 and 1252 skip iconv and use the table directly.
  if (codePage != 0 && codePage != 1252) {
    QString text;
    if (FromIconv(bytes, size, codePage, text)) return text;
  }
  return FromCp1252(bytes, size);
}

bool IsPrintableText(const QString& text) {
  static const QString kSymbols = QStringLiteral("`\"~!@#$%^&*()_+|-=\\{}:<>?[];',./");
  // Lower-casing first lets IsAsciiAlnum accept A to Z as well. An empty text passes.
  const QString lower = text.toLower();
  for (QChar c : lower) {
    if (IsWhite(c) || IsAsciiAlnum(c.unicode()) || kSymbols.contains(c)) continue;
    return false;
  }
  return true;
}

// Keeps a running balance rather than plain counts: each letter or digit cancels one pending other
// character, and each other character cancels one letter or digit. For "ab!" alnum reaches 2, then
// the '!' makes it 1 and other 1, and 1 >= 1 passes. For "!!!a" other reaches 3, then 'a' leaves
// alnum 1 and other 2, which fails. An empty or all-blank text passes.
bool IsMostlyAlnum(const QString& text) {
  const QString lower = text.toLower();
  int alnum = 0;
  int other = 0;
  for (QChar c : lower) {
    if (IsWhite(c)) continue;
    const char16_t u = c.unicode();
    if (IsAsciiAlnum(u)) {
      ++alnum;
      if (other > 0) --other;
    } else if (u < 19 || u > 254) {
      return false;
    } else {
      ++other;
      if (alnum > 0) --alnum;
    }
  }
  return alnum >= other;
}

bool HasControlBytes(const std::uint8_t* bytes, std::size_t count) {
  // A null pointer counts as having no control bytes.
  if (!bytes) return false;
  for (std::size_t i = 0; i < count; ++i)
    if (bytes[i] < 8) return true;
  return false;
}

bool IsUnicodeText(const std::uint8_t* bytes, std::size_t size) {
  if (!bytes || size < 2 || size % 2 != 0) return false;
  if (bytes[0] == 0xFF && bytes[1] == 0xFE) return true;
  if (bytes[0] == 0xFE && bytes[1] == 0xFF) return false;
  // Rebuilds the bytes as little-endian 16-bit units, so bytes 0x34 0x12 give unit 0x1234. The
  // units are then walked as code points.
  const std::size_t units = size / 2;
  QString text;
  text.resize(qsizetype(units));
  for (std::size_t i = 0; i < units; ++i)
    text[qsizetype(i)] = QChar(char16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
  // A terminating zero unit is allowed at the end.
  qsizetype length = text.size();
  if (length > 0 && text.at(length - 1).unicode() == 0) --length;
  // A text holding only a terminator, such as two zero bytes, is not text.
  if (length == 0) return false;
  // Script_Unknown marks that no letter has fixed the script yet, and the first letter of a real
  // script sets it.
  QChar::Script script = QChar::Script_Unknown;
  for (qsizetype i = 0; i < length; ++i) {
    char32_t ucs = text.at(i).unicode();
    if (QChar::isHighSurrogate(ucs)) {
      if (i + 1 >= length || !QChar::isLowSurrogate(text.at(i + 1).unicode())) return false;
      ucs = QChar::surrogateToUcs4(text.at(i).unicode(), text.at(i + 1).unicode());
      // Steps over the low half just combined into ucs.
      ++i;
    } else if (QChar::isLowSurrogate(ucs)) {
      return false;
    }
    // Tab, CR and LF are control characters but are allowed in text, so they are passed over
    // before the category check.
    if (ucs == u'\t' || ucs == u'\r' || ucs == u'\n') continue;
    switch (QChar::category(ucs)) {
      case QChar::Other_Control:
      case QChar::Other_NotAssigned:
      case QChar::Other_PrivateUse:
      case QChar::Other_Surrogate:
        return false;
      default:
        break;
    }
    if (!QChar::isLetter(ucs)) continue;
    const QChar::Script s = ScriptFamily(ucs);
    // Common and Inherited letters appear alongside any script, so they neither set the script nor
    // break it.
    if (s == QChar::Script_Common || s == QChar::Script_Inherited) continue;
    if (script == QChar::Script_Unknown) script = s;
    else if (s != script) return false;
  }
  return true;
}

}  // namespace QMText
