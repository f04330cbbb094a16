#include "util/MailAddresses.h"

#include "util/TextHelpers.h"

QString NamedMailbox(const QString& name, const QString& address) {
  return QStringLiteral("\"%1\" <%2>").arg(ShownName(name).trimmed(), ShownName(address));
}

QString SameAddressText(const QString& one, const QString& other, const QString& outcome) {
  return QStringLiteral("The mailboxes %1 and %2 have one address (letter case aside), so the mail server takes them "
                        "for one mailbox: %3. Correct the address in the directory.")
      .arg(one, other, outcome);
}
