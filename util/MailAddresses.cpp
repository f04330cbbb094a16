#include "util/MailAddresses.h"

#include "util/TextHelpers.h"

bool IsUsableMailAddress(const QString& text) {
  const qsizetype at = text.indexOf(QLatin1Char('@'));
  // A line break or control character in an address would reach the mailbox's name on every row.
  for (const QChar c : text)
    if (c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) return false;
  return at > 0 && at != text.size() - 1;
}

QString NamedMailbox(const QString& name, const QString& address) {
  return QStringLiteral("\"%1\" <%2>").arg(ShownName(name).trimmed(), ShownName(address));
}

QString SameAddressText(const QString& one, const QString& other, const QString& outcome) {
  return QStringLiteral("The mailboxes %1 and %2 have one address (letter case aside), so the mail server takes them "
                        "for one mailbox: %3. Correct the address in the directory.")
      .arg(one, other, outcome);
}
