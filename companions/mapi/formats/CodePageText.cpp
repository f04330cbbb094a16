#include "companions/mapi/formats/CodePageText.h"

#include <iconv.h>

#include <cerrno>
#include <map>
#include <utility>

namespace mapi {

namespace {

QByteArray IconvName(int codePage) {
  switch (codePage) {
    case 65001: return "UTF-8";
    case 20127: return "ASCII";
    case 1200: return "UTF-16LE";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 50220: case 50221: case 50222: return "ISO-2022-JP";
    case 51932: return "EUC-JP";
    case 51949: return "EUC-KR";
    case 936: return "GBK";
    case 54936: return "GB18030";
    default:
      if (codePage >= 28591 && codePage <= 28606) return "ISO-8859-" + QByteArray::number(codePage - 28590);
      return "CP" + QByteArray::number(codePage);
  }
}

iconv_t OpenConverter(const QByteArray& to, const QByteArray& from) {
  return iconv_open(to.constData(), from.constData());
}

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// The converters a thread has opened, kept for its next texts: opening one costs far more than
// most conversions, and every open takes the C library's converter lock.
class ConverterCache {
 public:
  ~ConverterCache() {
    for (const auto& [key, cd] : m_converters)
      if (cd != kNoConverter) iconv_close(cd);
  }
  // To the code page (encode) or from it to UTF-16LE, falling back to CP1252; kNoConverter
  // when neither opens. The converter is in its initial state.
  iconv_t Get(int codePage, bool encode) {
    const auto key = std::pair{codePage, encode};
    auto it = m_converters.find(key);
    if (it == m_converters.end()) {
      const QByteArray name = IconvName(codePage);
      iconv_t cd = encode ? OpenConverter(name, "UTF-16LE") : OpenConverter("UTF-16LE", name);
      if (cd == kNoConverter) cd = encode ? OpenConverter("CP1252", "UTF-16LE") : OpenConverter("UTF-16LE", "CP1252");
      it = m_converters.emplace(key, cd).first;
    }
    if (it->second != kNoConverter) iconv(it->second, nullptr, nullptr, nullptr, nullptr);
    return it->second;
  }

 private:
  std::map<std::pair<int, bool>, iconv_t> m_converters;
};

iconv_t ThreadConverter(int codePage, bool encode) {
  thread_local ConverterCache cache;
  return cache.Get(codePage, encode);
}

// Converts, replacing each sequence that cannot be converted with replacement.
QByteArray Convert(iconv_t cd, const QByteArray& input, int unitSize, const QByteArray& replacement) {
  QByteArray out;
  char buffer[4096];
  char* in = const_cast<char*>(input.constData());
  size_t inLeft = static_cast<size_t>(input.size());
  while (inLeft > 0) {
    char* o = buffer;
    size_t oLeft = sizeof buffer;
    const size_t rc = iconv(cd, &in, &inLeft, &o, &oLeft);
    out.append(buffer, static_cast<qsizetype>(o - buffer));
    if (rc == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL: skip one unit of input.
      const size_t skip = std::min<size_t>(static_cast<size_t>(unitSize), inLeft);
      in += skip;
      inLeft -= skip;
      out.append(replacement);
    }
  }
  char* o = buffer;
  size_t oLeft = sizeof buffer;
  iconv(cd, nullptr, nullptr, &o, &oLeft);
  out.append(buffer, static_cast<qsizetype>(o - buffer));
  return out;
}

}  // namespace

QByteArray EncodeCodePage(const QString& text, int codePage) {
  if (codePage == 65001) return text.toUtf8();
  iconv_t cd = ThreadConverter(codePage, true);
  if (cd == kNoConverter) return text.toLatin1();
  const QByteArray input(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
  return Convert(cd, input, 2, "?");
}

QString DecodeCodePage(const QByteArray& bytes, int codePage) {
  if (codePage == 65001) return QString::fromUtf8(bytes);
  iconv_t cd = ThreadConverter(codePage, false);
  if (cd == kNoConverter) return QString::fromLatin1(bytes);
  const QByteArray out = Convert(cd, bytes, 1, QByteArray("\xFD\xFF", 2));
  return QString(reinterpret_cast<const QChar*>(out.constData()), out.size() / 2);
}

QByteArray CodePageCharset(int codePage) {
  const QByteArray name = IconvName(codePage);
  if (name.startsWith("CP")) return "windows-" + name.mid(2);
  return name.toLower();
}

bool FitsCodePage(const QString& text, int codePage) {
  for (const QChar c : text)
    if (c.unicode() >= 0x80) return DecodeCodePage(EncodeCodePage(text, codePage), codePage) == text;
  return true;
}

}  // namespace mapi
