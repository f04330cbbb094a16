#include "util/MailAddress.h"

#include "util/TextHelpers.h"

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

QString NamedMailbox(const QString& name, const QString& address) {
  return QStringLiteral("\"%1\" <%2>").arg(ShownName(name).trimmed(), ShownName(address));
}

QString SameAddressText(const QString& one, const QString& other, const QString& outcome) {
  return QStringLiteral("The mailboxes %1 and %2 have one address (letter case aside), so the mail server takes them "
                        "for one mailbox: %3. Correct the address in the directory.")
      .arg(one, other, outcome);
}
