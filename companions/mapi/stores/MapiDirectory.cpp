/*
 * Answers questions about people and servers over LDAP. Each lookup escapes its trimmed input into
 * a filter and hands it to People, which opens a connection of its own through Connect, searches
 * from the base DN for a fixed set of attributes, refuses the whole answer if any entry's mail or
 * principal name would make a bad login name, and sorts the rest by DN. Connect picks Kerberos or
 * the stored user and password and sorts a failure into a network error or a refusal by the text
 * of the error.
 */
#include "companions/mapi/stores/MapiDirectory.h"

#include "companions/mapi/imap/ImapArguments.h"

namespace mapi {

namespace {

const QStringList kPersonAttributes = {QStringLiteral("displayName"),        QStringLiteral("mail"),
                                       QStringLiteral("legacyExchangeDN"),   QStringLiteral("msExchHomeServerName"),
                                       QStringLiteral("homeMTA"),            QStringLiteral("msExchArchiveName"),
                                       QStringLiteral("userPrincipalName")};

QString Escaped(const QString& value) { return dirquery::EscapeFilterValue(value); }

}  // namespace

QString DirectoryPerson::HomeServerName() const {
  // The search is case-insensitive and takes the last "/cn=": "/o=Org/ou=Site/cn=Servers/cn=MX"
  // gives "MX", and a DN without "/cn=" gives an empty name.
  const int at = homeServer.lastIndexOf(QLatin1String("/cn="), -1, Qt::CaseInsensitive);
  return at < 0 ? QString() : homeServer.mid(at + 4);
}

MapiDirectory::MapiDirectory(dirquery::DirectoryLocation location, QString user, QString password)
    : m_location(std::move(location)), m_user(std::move(user)), m_password(std::move(password)) {}

std::shared_ptr<MapiDirectory> MapiDirectory::WithKerberos(dirquery::DirectoryLocation location) {
  auto directory = std::make_shared<MapiDirectory>(std::move(location), QString(), QString());
  directory->m_kerberos = true;
  return directory;
}

bool MapiDirectory::Connect(dirquery::DirectoryConnection* connection, MapiFailure* failure) {
  QString error;
  if (m_kerberos ? connection->OpenWithKerberos(m_location, m_location.url, &error)
                 : connection->Open(m_location, m_location.url, m_user, m_password, &error))
    return true;
  // The error text alone decides the code: one that mentions "Cannot connect" or "no encrypted" is
  // a network error, anything else a refusal of access; failure may be null, and then only false
  // is returned.
  if (failure)
    *failure = {error.contains(QLatin1String("Cannot connect")) || error.contains(QLatin1String("no encrypted"))
                    ? MapiCode::NetworkError
                    : MapiCode::NoAccess,
                error};
  return false;
}

std::optional<std::vector<DirectoryPerson>> MapiDirectory::People(const QString& filter, MapiFailure* failure) {
  dirquery::DirectoryConnection connection;
  // A fresh connection per call, dropped when the call returns, so no connection state is shared
  // between callers.
  if (!Connect(&connection, failure)) return std::nullopt;
  QList<dirquery::DirectoryConnection::Entry> entries;
  QString error;
  if (!connection.Search(connection.BaseDn(), filter, kPersonAttributes, &entries, &error)) {
    // A failed search is a network error only when the connection reports the server down;
    // otherwise it counts as no access.
    if (failure) *failure = {connection.ServerDown() ? MapiCode::NetworkError : MapiCode::NoAccess, error};
    return std::nullopt;
  }
  std::vector<DirectoryPerson> people;
  // One unusable entry fails the whole lookup with InvalidParameter rather than being left out of
  // the list.
  for (const auto& e : entries) {
    // A mail address or principal name becomes a login name: one that would change whom a
    // logon acts for, or the command it is sent in, is not used.
    for (const auto& [value, what] : {std::pair{e.Value("mail"), QStringLiteral("its mail address")},
                                      std::pair{e.Value("userPrincipalName"), QStringLiteral("its principal name")}}) {
      const QString problem = ImapLoginNameProblem(value, what);
      if (problem.isEmpty()) continue;
      if (failure) *failure = {MapiCode::InvalidParameter, QStringLiteral("the directory entry \"%1\" cannot be used: %2").arg(e.dn, problem)};
      return std::nullopt;
    }
    people.push_back({e.dn, e.Value("displayName"), e.Value("mail"), e.Value("legacyExchangeDN"), e.Value("msExchHomeServerName"),
                      e.Value("homeMTA"), e.Value("msExchArchiveName"), e.Value("userPrincipalName")});
  }
  // The directory's order is not stable between servers: by DN, so the first match is always the same.
  std::sort(people.begin(), people.end(), [](const DirectoryPerson& a, const DirectoryPerson& b) { return a.dn < b.dn; });
  return people;
}

std::optional<std::vector<DirectoryPerson>> MapiDirectory::Resolve(const QString& address, MapiFailure* failure) {
  const QString v = Escaped(address.trimmed());
  // QString::arg fills every "%1", so the one escaped value is matched against all three
  // attributes.
  return People(QStringLiteral("(|(mail=%1)(proxyAddresses=smtp:%1)(userPrincipalName=%1))").arg(v), failure);
}

std::optional<std::vector<DirectoryPerson>> MapiDirectory::FindMailbox(const QString& name, MapiFailure* failure) {
  const QString v = Escaped(name.trimmed());
  // Only entries that have a legacyExchangeDN count as mailboxes here, whichever of the four
  // attributes matches.
  return People(
      QStringLiteral("(&(legacyExchangeDN=*)(|(mail=%1)(proxyAddresses=smtp:%1)(legacyExchangeDN=%1)(displayName=%1)))").arg(v),
      failure);
}

std::optional<std::vector<DirectoryPerson>> MapiDirectory::FindMailboxByAddress(const QString& address, MapiFailure* failure) {
  const QString v = Escaped(address.trimmed());
  return People(QStringLiteral("(&(legacyExchangeDN=*)(|(mail=%1)(proxyAddresses=smtp:%1)))").arg(v), failure);
}

std::optional<std::vector<DirectoryPerson>> MapiDirectory::FindLogin(const QString& login, MapiFailure* failure) {
  const QString v = Escaped(login.trimmed());
  return People(QStringLiteral("(|(sAMAccountName=%1)(mailNickname=%1)(uid=%1)(userPrincipalName=%1)(mail=%1))").arg(v), failure);
}

std::optional<std::vector<DirectoryPerson>> MapiDirectory::SameAddress(const DirectoryPerson& person, MapiFailure* failure) {
  const QString address = person.mail.trimmed();
  // Asked for as a part of the value: blanks the server keeps at its ends are the entry's own.
  auto found = People(QStringLiteral("(mail=*%1*)").arg(Escaped(address)), failure);
  if (!found) return std::nullopt;
  // The person itself, matched by DN whatever its case, is removed, as is any entry whose trimmed
  // mail differs from the address other than in letter case.
  std::erase_if(*found, [&](const DirectoryPerson& other) {
    return other.dn.compare(person.dn, Qt::CaseInsensitive) == 0 || other.mail.trimmed().compare(address, Qt::CaseInsensitive) != 0;
  });
  return found;
}

std::optional<std::vector<DirectoryPerson>> MapiDirectory::FindByLegacyDn(const QString& legacyDn, MapiFailure* failure) {
  return People(QStringLiteral("(&(mail=*)(legacyExchangeDN=%1))").arg(Escaped(legacyDn.trimmed())), failure);
}

std::optional<std::vector<DirectoryPerson>> MapiDirectory::MailboxUsers(MapiFailure* failure) {
  return People(QStringLiteral("(&(objectClass=pelinorMailbox)(legacyExchangeDN=*)(mail=*))"), failure);
}

std::optional<std::vector<DirectoryPerson>> MapiDirectory::AddressList(MapiFailure* failure) {
  return People(QStringLiteral("(&(legacyExchangeDN=*)(!(objectClass=msExchExchangeServer)))"), failure);
}

std::optional<std::vector<DirectoryPerson>> MapiDirectory::ServerMailboxes(const QString& serverLegacyDn, MapiFailure* failure) {
  // Unlike the other lookups, the server's DN is escaped but not trimmed.
  return People(QStringLiteral("(&(objectClass=pelinorMailbox)(msExchHomeServerName=%1))").arg(Escaped(serverLegacyDn)), failure);
}

std::optional<std::vector<DirectoryMailServer>> MapiDirectory::Servers(MapiFailure* failure) {
  dirquery::DirectoryConnection connection;
  if (!Connect(&connection, failure)) return std::nullopt;
  QList<dirquery::DirectoryServer> servers;
  QString error;
  if (!connection.ListServers(&servers, &error)) {
    if (failure) *failure = {connection.ServerDown() ? MapiCode::NetworkError : MapiCode::NoAccess, error};
    return std::nullopt;
  }
  std::vector<DirectoryMailServer> out;
  for (const auto& s : servers) out.push_back({s.name, s.legacyDn, s.address});
  return out;
}

// Any failure to connect or search is silent and falls through to the home server's DN.
QString MapiDirectory::HomeMtaDn(const DirectoryPerson& person) {
  if (!person.homeMta.isEmpty()) {
    dirquery::DirectoryConnection connection;
    QList<dirquery::DirectoryConnection::Entry> entries;
    QString error;
    if (Connect(&connection, nullptr) &&
        connection.Search(person.homeMta, QStringLiteral("(legacyExchangeDN=*)"), {QStringLiteral("legacyExchangeDN")}, &entries,
                          &error)) {
      // The search starts at the homeMTA DN itself; only the entry whose DN equals it, letter case
      // aside, supplies the answer.
      for (const auto& e : entries)
        if (e.dn.compare(person.homeMta, Qt::CaseInsensitive) == 0) return e.Value("legacyExchangeDN");
    }
  }
  // With neither a usable homeMTA nor a home server the answer is empty.
  return person.homeServer.isEmpty() ? QString() : person.homeServer + QStringLiteral("/cn=Microsoft MTA");
}

}  // namespace mapi
