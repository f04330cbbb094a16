#include "util/MailAddress.h"

bool IsMailAddress(const QString& text) {
  const qsizetype at = text.indexOf(QLatin1Char('@'));
  if (at <= 0 || at != text.lastIndexOf(QLatin1Char('@')) || at == text.size() - 1 || text.size() > 254) return false;
  if (text.endsWith(QLatin1Char('.')) || text[at + 1] == QLatin1Char('.')) return false;
  static const QString kNotInAddress = QStringLiteral("\"(),:;<>[\\]?#");
  for (const QChar c : text) {
    if (c.unicode() <= 0x20 || c.unicode() == 0x7F || kNotInAddress.contains(c)) return false;
    if (c.unicode() >= 0x80 && !c.isLetterOrNumber() && !c.isMark()) return false;  // no controls, spaces or marks of layout
  }
  return true;
}
