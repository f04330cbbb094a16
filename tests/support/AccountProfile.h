#pragma once
// A mail profile for the tests: one configured, default account service for a mailbox on an IMAP
// server, its password kept under the mailbox address.

#include "companions/mapi/logon/ProfileRegistry.h"

#include <QJsonObject>
#include <QString>

namespace pelinor::test {

// The profile profileName whose account is address on the server at imapUrl
// ("imap://host:port"); the login is the address, the user name the address's local part.
inline mapi::Profile AccountProfile(const QString& profileName, const QString& address, const QString& imapUrl) {
  mapi::ProfileService service;
  service.uid = QStringLiteral("{1}");
  service.service = QString::fromLatin1(mapi::kAccountService);
  service.displayName = address;
  service.configured = true;
  service.isDefault = true;
  service.props = QJsonObject{{QStringLiteral("address"), address},
                              {QStringLiteral("name"), address.section(QLatin1Char('@'), 0, 0)},
                              {QStringLiteral("imap"), imapUrl},
                              {QStringLiteral("login"), address},
                              {QStringLiteral("secretRef"), address}};
  return mapi::Profile{profileName, {service}};
}

}  // namespace pelinor::test
