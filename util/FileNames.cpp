#include "util/FileNames.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

int Utf8Length(QChar c) {
  const char16_t u = c.unicode();
  if (u < 0x80) return 1;
  if (u < 0x800) return 2;
  // Each half of a pair: 4 bytes for the pair. A half alone is written as U+FFFD (3 bytes).
  return 3;
}

int Utf8Bytes(const QString& text) { return int(text.toUtf8().size()); }


// Format characters (Unicode category Cf: the bidirectional embeddings, overrides and isolates,
// U+200E and U+200F, the zero-width characters, U+FEFF, U+061C, ...) show nothing themselves but
// change how the rest shows: "report" U+202E "txt.exe" reads as "reportexe.txt". They are dropped
// whatever the rule, since an "_" in their place would only mark where the name was misleading.
// So are the line and paragraph separators, which break the name's line where it is shown, and the
// characters that show as nothing though they are not of that category: the Hangul fillers and
// the combining grapheme joiner.
bool IsUnseen(char32_t c) {
  switch (QChar::category(c)) {
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
      return true;
    default:
      return c == 0x3164 || c == 0x115F || c == 0x1160 || c == 0xFFA0 || c == 0x034F;
  }
}


bool IsBadNameChar(QChar c) {
  static const QString kWindowsInvalid = QStringLiteral("\\/:*?\"<>|");
  return c.category() == QChar::Other_Control || kWindowsInvalid.contains(c);
}

// Trailing dots and white space go together: "a. ." must not keep a dot, and "." or ".."
// must never survive as a level name.
void ChopTrailingDotsAndSpace(QString& text) {
  qsizetype end = text.size();
  while (end > 0 && (text[end - 1] == u'.' || text[end - 1].isSpace())) --end;
  text.truncate(end);
}

// Leading dots go with leading white space: a name starting with "." is hidden on this system.
void TrimName(QString& text) {
  qsizetype start = 0;
  while (start < text.size() && (text[start] == u'.' || text[start].isSpace())) ++start;
  text.remove(0, start);
  ChopTrailingDotsAndSpace(text);
}

// Windows opens a device for these names whatever follows their first dot, and ignores blanks
// before that dot.
bool IsWindowsDeviceName(const QString& name) {
  QString stem = name.left(name.indexOf(u'.')).toUpper();
  while (stem.endsWith(u' ')) stem.chop(1);
  static const QStringList kDevices = {QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                       QStringLiteral("NUL"), QStringLiteral("CONIN$"),
                                       QStringLiteral("CONOUT$")};
  if (kDevices.contains(stem)) return true;
  if (stem.size() != 4 || !(stem.startsWith(u"COM") || stem.startsWith(u"LPT"))) return false;
  const QChar digit = stem[3];
  return (digit >= u'1' && digit <= u'9') || digit == QChar(0x00B9) || digit == QChar(0x00B2) ||
         digit == QChar(0x00B3);
}

QString CutToBytes(const QString& text, const FileNameRule& rule) {
  if (Utf8Bytes(text) <= rule.maxBytes) return text;
  if (rule.keepExtension) {
    const qsizetype dot = text.lastIndexOf(u'.');
    const QString extension = dot > 0 ? text.mid(dot) : QString();
    const int extensionBytes = Utf8Bytes(extension);
    if (!extension.isEmpty() && extensionBytes <= 32 && extensionBytes < rule.maxBytes)
      return LimitUtf8Bytes(text.left(dot), rule.maxBytes - extensionBytes) + extension;
  }
  QString cut = LimitUtf8Bytes(text, rule.maxBytes);
  ChopTrailingDotsAndSpace(cut);
  return cut;
}

}  // namespace

QString WithoutLoneSurrogates(const QString& text) {
  QString out = text;
  for (qsizetype i = 0; i < out.size(); ++i) {
    if (out[i].isHighSurrogate() && i + 1 < out.size() && out[i + 1].isLowSurrogate()) {
      ++i;
      continue;
    }
    if (out[i].isSurrogate()) out[i] = QChar(QChar::ReplacementCharacter);
  }
  return out;
}

QString WithoutFormatCharacters(const QString& text, bool keepJoiners) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const bool pair = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
    const char32_t c = pair ? QChar::surrogateToUcs4(text[i], text[i + 1]) : char32_t(text[i].unicode());
    if (!IsUnseen(c) || (keepJoiners && (c == 0x200C || c == 0x200D))) {
      out += text[i];
      if (pair) out += text[i + 1];
    }
    if (pair) ++i;
  }
  return out;
}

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

QString CleanFileNameLevel(const QString& name, const FileNameRule& rule) {
  // A surrogate without its other half cannot be written: the name on disk holds U+FFFD
  // (3 bytes of UTF-8) for it, while QString::toUtf8 would count a "?". The name takes the
  // character the disk holds, so that every count below is of the bytes written.
  QString text = WithoutFormatCharacters(WithoutLoneSurrogates(name));
  // A line break or tab parts two words, as a blank does: "Budget\r\nupdate" is "Budget update".
  static const QRegularExpression breaks(QStringLiteral("[\r\n\t]+"));
  text.replace(breaks, QStringLiteral(" "));
  if (rule.replace) {
    for (QChar& c : text)
      if (IsBadNameChar(c)) c = u'_';
  } else {
    text.removeIf(IsBadNameChar);
  }
  TrimName(text);
  text = CutToBytes(text, rule);
  // The prefix goes on after the cut, and a cut of the prefixed name cannot end on a device name.
  if (!rule.extension && IsWindowsDeviceName(text)) text = CutToBytes(u'_' + text, rule);
  return text.isEmpty() ? rule.fallback : text;
}

QString FolderLevelName(const QString& name) {
  const QString cleaned = CleanFileNameLevel(name);
  if (!cleaned.isEmpty() || name.isEmpty()) return cleaned;
  QStringList points;
  for (const char32_t c : name.toUcs4()) points << QStringLiteral("U+%1").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
  return CleanFileNameLevel(points.join(u' '));
}

QString RemoveInvalidFileNameChars(const QString& text) { return CleanFileNameLevel(text); }

QString ReplaceInvalidPathChars(const QString& text) { return CleanFileNameLevel(text, {.replace = true}); }
