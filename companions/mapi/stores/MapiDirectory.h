#pragma once
// The directory of a mailbox account over LDAP: people with their mailbox names (Exchange
// distinguished name, home server, home MTA, archive), servers, and the lists of the address
// book. Each call binds as the account's user on a connection of its own, so any thread may
// call; searches are paged, so a server's size limit never cuts a list short.

#include "companions/dirquery/DirectoryConnection.h"
#include "companions/mapi/objects/MapiError.h"

#include <memory>
#include <optional>
#include <vector>

namespace mapi {

struct DirectoryPerson {
  QString dn;
  QString name;         // displayName
  QString mail;
  QString legacyDn;     // legacyExchangeDN
  QString homeServer;   // msExchHomeServerName: the home server's legacy DN
  QString homeMta;      // homeMTA: the DN of the MTA's entry
  QString archiveName;  // msExchArchiveName
  QString principalName;

  // The cn of the home server ("/cn=MAIL01" at the end of the home server's DN).
  QString HomeServerName() const;
};

struct DirectoryMailServer {
  QString name;      // cn
  QString legacyDn;  // legacyExchangeDN
  QString address;   // network address (host name)
};

class MapiDirectory {
 public:
  MapiDirectory(dirquery::DirectoryLocation location, QString user, QString password);
  // Binds with the desktop user's Kerberos ticket instead of a password.
  static std::shared_ptr<MapiDirectory> WithKerberos(dirquery::DirectoryLocation location);

  // Entries whose mail, SMTP proxy address or principal name is the address (the resolution of
  // the address book).
  std::optional<std::vector<DirectoryPerson>> Resolve(const QString& address, MapiFailure* failure);
  // Entries a mailbox name stands for: mail, SMTP proxy address, Exchange DN or display name.
  std::optional<std::vector<DirectoryPerson>> FindMailbox(const QString& name, MapiFailure* failure);
  // Mailbox entries whose mail or SMTP proxy address is the address: never one by its display name,
  // which may read like anyone's address.
  std::optional<std::vector<DirectoryPerson>> FindMailboxByAddress(const QString& address, MapiFailure* failure);
  // The entry of a login name (account name, uid, principal name or mail).
  std::optional<std::vector<DirectoryPerson>> FindLogin(const QString& login, MapiFailure* failure);
  // Every other entry whose mail is person's (blanks at the ends and letter case aside): the mail
  // server takes them for one mailbox.
  std::optional<std::vector<DirectoryPerson>> SameAddress(const DirectoryPerson& person, MapiFailure* failure);
  std::optional<std::vector<DirectoryPerson>> FindByLegacyDn(const QString& legacyDn, MapiFailure* failure);
  // Mailbox users (with mail and an Exchange DN), every entry with an Exchange DN, and the
  // mailboxes homed on a server.
  std::optional<std::vector<DirectoryPerson>> MailboxUsers(MapiFailure* failure);
  std::optional<std::vector<DirectoryPerson>> AddressList(MapiFailure* failure);
  std::optional<std::vector<DirectoryPerson>> ServerMailboxes(const QString& serverLegacyDn, MapiFailure* failure);
  std::optional<std::vector<DirectoryMailServer>> Servers(MapiFailure* failure);
  // The Exchange DN of a person's home MTA: the legacy DN of the entry homeMTA names, else the
  // home server's DN with "/cn=Microsoft MTA".
  QString HomeMtaDn(const DirectoryPerson& person);

 private:
  std::optional<std::vector<DirectoryPerson>> People(const QString& filter, MapiFailure* failure);
  bool Connect(dirquery::DirectoryConnection* connection, MapiFailure* failure);

  dirquery::DirectoryLocation m_location;
  QString m_user;
  QString m_password;
  bool m_kerberos = false;
};

}  // namespace mapi
