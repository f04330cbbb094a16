#include "companions/mapi/logon/AccountLogon.h"

#include "companions/mapi/logon/Credentials.h"
#include "companions/mapi/logon/KerberosTicket.h"
#include "companions/mapi/logon/MapiDialogs.h"
#include "companions/o365list/SignInRefusals.h"
#include "platform/Folders.h"
#include "platform/MailServerDiscovery.h"
#include "util/MailAddress.h"
#include "util/StopRelay.h"
#include "util/TextHelpers.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <algorithm>
#include <mutex>
#include <set>

namespace mapi {

namespace {

QByteArray Chop(const QByteArray& prefix, QChar delimiter) {
  return prefix.endsWith(delimiter.toLatin1()) ? prefix.chopped(1) : prefix;
}

std::optional<ImapNamespace> FindNamespace(const SessionAccount& account, ImapNamespace::Type type, const QByteArray& name = {}) {
  for (const ImapNamespace& ns : account.namespaces) {
    if (ns.type != type) continue;
    if (type == ImapNamespace::Personal && Chop(ns.prefix, ns.delimiter).compare(name, Qt::CaseInsensitive) != 0) continue;
    return ns;
  }
  return std::nullopt;
}

QByteArray ArchiveName(const SessionAccount& account) {
  QByteArray name = account.archivePrefix.toUtf8();
  while (name.endsWith('/') || name.endsWith('.')) name.chop(1);
  return name;
}

// Namespace roots other than the personal root, kept out of the mailbox's top level.
QList<QByteArray> OtherRoots(const SessionAccount& account) {
  QList<QByteArray> roots;
  for (const ImapNamespace& ns : account.namespaces)
    if (!ns.prefix.isEmpty()) roots << ns.prefix;
  return roots;
}

MailboxIdentity OwnMailboxIdentity(const SessionAccount& account) {
  return MailboxIdentity{MailboxStore::AccountKey(account.imap), MailboxRole::Own, account.address, false};
}

// Why the mailbox of a directory entry whose address is blank or missing cannot be opened.
QString NoMailAddressText(const QString& entry) {
  return QStringLiteral("the directory entry \"%1\" has no mail address").arg(entry.trimmed());
}

QString AdminRefusal(const ImapAccount& login) {
  // The server answers a missing right and a mailbox it does not hold alike: both are told.
  return QStringLiteral("\"%1\" was refused for the mailbox of \"%2\": it has no administrative rights on that mailbox, "
                        "or the mail server holds no mailbox of that name")
      .arg(login.login, login.actFor);
}

// The server answers a missing right, a mailbox it does not hold and a wrong password alike for a
// login acting for a mailbox: one logon of the administrator's own account tells the password
// apart. Only a refusal of that logon too names the password; a logon turned away for now, or a
// link that broke off, tells nothing, and the refusal stays the mailbox's. A password the server
// refused already is not offered again (the logon gate answers for it).
MapiFailure ActForRefusal(const ImapAccount& login) {
  ImapAccount own = login;
  own.actFor.clear();
  MapiFailure ownFailure{};
  if (!ImapStore(own, 1).Reachable(&ownFailure) && ownFailure.code == MapiCode::LogonFailed)
    return {MapiCode::LogonFailed,
            QStringLiteral("the mail server refused the password of \"%1\" for its own mailbox too: it may have been "
                           "changed or have expired since the logon")
                .arg(login.login)};
  return {MapiCode::NoAccess, AdminRefusal(login)};
}

std::shared_ptr<MailboxStore> Checked(std::shared_ptr<MailboxStore> store, const ImapAccount& login, MapiFailure* failure) {
  MapiFailure reached{};
  // Checked on a link of its own that is let go at once, as the logon checks its account: a store
  // opened by name holds none of the user's connections until it is used (a server may allow one).
  if (ImapStore(login, 1).Reachable(&reached)) return store;
  // A refused administrative login is told by the mailbox's name and the administrator's, never
  // the server's "mailbox*admin" form. A token's refusal already says what the tenant's
  // application lacks.
  const bool byToken = !login.accessToken.isEmpty() || bool(login.accessTokenSource);
  if (!login.actFor.isEmpty() && !byToken && reached.code == MapiCode::LogonFailed) reached = ActForRefusal(login);
  if (failure) *failure = reached;
  return nullptr;
}

}  // namespace

QString OwnerLogin(const ImapAccount& account) { return account.actFor.isEmpty() ? account.login : account.actFor; }

std::optional<ImapAccount> ServerOfUrl(const QString& url) {
  const QUrl parsed(url.trimmed());
  const QString scheme = parsed.scheme().toLower();
  if (!parsed.isValid() || parsed.host().isEmpty() || (scheme != QLatin1String("imap") && scheme != QLatin1String("imaps")))
    return std::nullopt;
  ImapAccount account;
  account.host = parsed.host();
  account.implicitTls = scheme == QLatin1String("imaps");
  account.port = static_cast<std::uint16_t>(parsed.port(account.implicitTls ? 993 : 143));
  return account;
}

std::optional<ImapAccount> ServiceServer(const QJsonObject& props) {
  auto server = ServerOfUrl(props.value(QLatin1String("imap")).toString());
  if (!server) return std::nullopt;
  server->login = props.value(QLatin1String("login")).toString();
  if (server->login.isEmpty()) server->login = props.value(QLatin1String("address")).toString().trimmed();
  return server;
}

QString AccountSecretRef(const ImapAccount& account) {
  // Host names are case-blind; logins are compared as the server was given them.
  return QStringLiteral("imap %1 %2 %3").arg(account.host.toLower()).arg(account.port).arg(account.login);
}

QString DirectorySecretRef(const QString& ldapUrl, const QString& login) {
  const QUrl url(ldapUrl.trimmed());
  const bool tls = url.scheme().compare(QLatin1String("ldaps"), Qt::CaseInsensitive) == 0;
  return QStringLiteral("ldap %1 %2 %3").arg(url.host().toLower()).arg(url.port(tls ? 636 : 389)).arg(login);
}

namespace {

// Moves a password an earlier version kept under legacyRef to refs; the old reference is
// forgotten only once every new one holds it.
std::optional<QString> MoveSecret(const QString& legacyRef, const QStringList& refs) {
  auto password = Credentials().Password(legacyRef);
  if (!password) return std::nullopt;
  bool kept = true;
  for (const QString& ref : refs) kept = Credentials().Store(ref, *password) && kept;
  if (kept) Credentials().Clear(legacyRef);
  return password;
}

}  // namespace

std::optional<QString> LegacyAccountSecret(const ProfileService& service, bool* forDirectory) {
  *forDirectory = false;
  const QJsonObject& p = service.props;
  const auto server = ServiceServer(p);
  QString legacyRef = p.value(QLatin1String("secretRef")).toString();
  if (legacyRef.isEmpty()) legacyRef = service.uid;
  if (!server || legacyRef.isEmpty()) return std::nullopt;
  const QString ref = AccountSecretRef(*server);
  const QString keptFor = p.value(QLatin1String(kLegacySecretFor)).toString();
  if (!keptFor.isEmpty() && keptFor != ref) return std::nullopt;
  auto password = Credentials().Password(legacyRef);
  if (!password) return std::nullopt;
  const QString ldap = p.value(QLatin1String("ldap")).toString().trimmed();
  const QString directoryRef = ldap.isEmpty() ? QString() : DirectorySecretRef(ldap, server->login);
  if (keptFor.isEmpty()) {
    // The first read records what the password serves now: a later change, by hand too, asks again.
    QJsonObject kept{{QString::fromLatin1(kLegacySecretFor), ref}};
    if (!directoryRef.isEmpty()) kept.insert(QString::fromLatin1(kLegacyDirectorySecretFor), directoryRef);
    QString error;
    ProfileRegistry::Update(
        [&](ProfileList& list) {
          bool changed = false;
          for (Profile& profile : list.profiles)
            for (ProfileService& s : profile.services)
              if (s.uid == service.uid && s.props == p) {
                for (auto it = kept.begin(); it != kept.end(); ++it) s.props.insert(it.key(), it.value());
                changed = true;
              }
          return changed;
        },
        &error);
    *forDirectory = !directoryRef.isEmpty();
  } else {
    *forDirectory = !directoryRef.isEmpty() && p.value(QLatin1String(kLegacyDirectorySecretFor)).toString() == directoryRef;
  }
  return password;
}

std::optional<SessionAccount> AccountOfService(const ProfileService& service, MapiFailure* failure) {
  const auto fail = [&](MapiCode code, const QString& detail) -> std::optional<SessionAccount> {
    if (failure) *failure = {code, detail};
    return std::nullopt;
  };
  const QJsonObject& p = service.props;
  const auto server = ServiceServer(p);
  SessionAccount account;
  account.address = p.value(QLatin1String("address")).toString().trimmed();
  account.name = p.value(QLatin1String("name")).toString();
  if (!server || account.address.isEmpty())
    return fail(MapiCode::Unconfigured, QStringLiteral("the account \"%1\" names no server or address").arg(service.displayName));
  // Exchange Online takes no password: none is looked up, asked for or sent to it.
  if (o365::Cloud::IsMicrosoftHost(server->host))
    return fail(MapiCode::LogonFailed, QString::fromLatin1(o365::kNoPasswordForExchangeOnline));
  account.imap = *server;
  // How long one wait for the server may last (the connection's default where unset).
  if (const int timeout = p.value(QLatin1String("timeoutSeconds")).toInt(); timeout > 0) account.imap.timeoutSeconds = timeout;
  if (p.contains(QLatin1String("archivePrefix"))) account.archivePrefix = p.value(QLatin1String("archivePrefix")).toString();
  for (const QJsonValue& extra : p.value(QLatin1String("extraMailboxes")).toArray())
    if (!extra.toString().trimmed().isEmpty()) account.extraMailboxes << extra.toString().trimmed();
  // The keyring keeps the password under the server and login it is for, and the directory's
  // under its own address and the login: each is given only to the one it was kept for.
  const QString ldap = p.value(QLatin1String("ldap")).toString().trimmed();
  const QString directoryRef = ldap.isEmpty() ? QString() : DirectorySecretRef(ldap, account.imap.login);
  const QString ref = AccountSecretRef(account.imap);
  // Read whether or not the server's own serves: the first read records what it was kept for.
  bool forDirectory = false;  // typed now, or kept by an earlier version for the directory named now
  const auto legacy = LegacyAccountSecret(service, &forDirectory);
  auto password = Credentials().Password(ref);
  if (password) forDirectory = false;
  else password = legacy;
  if (!password) {
    bool remember = false;
    password = AskPassword(account.imap.login, account.imap.Endpoint(), &remember);
    if (!password) return fail(MapiCode::UserCancel, QStringLiteral("the password of \"%1\" was not given").arg(account.address));
    forDirectory = true;  // typed for the account as it stands
    if (remember) {
      Credentials().Store(ref, *password);
      if (!directoryRef.isEmpty()) Credentials().Store(directoryRef, *password);
    }
  }
  account.imap.password = *password;
  if (!ldap.isEmpty()) {
    auto directoryPassword = forDirectory ? password : Credentials().Password(directoryRef);
    if (!directoryPassword) {
      bool remember = false;
      directoryPassword = AskPassword(account.imap.login, ldap, &remember);
      if (!directoryPassword)
        return fail(MapiCode::UserCancel, QStringLiteral("the directory password of \"%1\" was not given").arg(account.address));
      if (remember) Credentials().Store(directoryRef, *directoryPassword);
    }
    account.directory = std::make_shared<MapiDirectory>(
        dirquery::DirectoryLocation{ldap, p.value(QLatin1String("baseDN")).toString().trimmed()}, account.imap.login,
        *directoryPassword);
  }
  return account;
}

namespace {

QJsonObject ServerList() {
  QFile file(UserDataFolder() + QStringLiteral("/mapi/servers.json"));
  return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

// Why a name typed as a login found no one mailbox: the name is taken as an alias or address, so
// one that is a display name is told as such, with the addresses of the entries that carry it.
QString NoLoginText(MapiDirectory& directory, const QString& login, const std::vector<DirectoryPerson>& found) {
  QStringList addresses;
  for (const DirectoryPerson& person : found)
    if (!person.mail.trimmed().isEmpty()) addresses << person.mail;
  if (found.size() > 1)
    return QStringLiteral("several entries in the directory have the alias or address \"%1\" (%2)")
        .arg(login, addresses.join(QStringLiteral(", ")));
  if (!found.empty()) return QStringLiteral("the directory entry \"%1\" has no mailbox (it has no e-mail address)").arg(login);
  MapiFailure ignored{};
  const auto named = directory.FindMailbox(login, &ignored);
  for (const DirectoryPerson& person : named.value_or(std::vector<DirectoryPerson>{}))
    if (!person.mail.trimmed().isEmpty() && person.name.trimmed().compare(login, Qt::CaseInsensitive) == 0) addresses << person.mail;
  if (addresses.isEmpty()) return QStringLiteral("no entry in the directory has the alias or address \"%1\"").arg(login);
  return QStringLiteral("\"%1\" is the display name of %2 in the directory, not an alias or address: type the alias or "
                        "address of the mailbox")
      .arg(login, addresses.join(QStringLiteral(", ")));
}

}  // namespace

std::optional<SessionAccount> ExchangeAccount(const QString& mailbox, const QString& server, MapiFailure* failure) {
  const auto fail = [&](MapiCode code, const QString& detail) -> std::optional<SessionAccount> {
    if (failure) *failure = {code, detail};
    return std::nullopt;
  };
  const QJsonObject list = ServerList();
  const QJsonObject where = list.value(QLatin1String("directory")).toObject();
  if (where.value(QLatin1String("ldap")).toString().isEmpty())
    return fail(MapiCode::NetworkError, QStringLiteral("no directory is known for the server \"%1\"").arg(server));
  // The call carries no password: the desktop user's Kerberos ticket where there is one, else the
  // password from the keyring or asked for. The user is the desktop user's directory login from
  // the list, else the ticket's, else the mailbox's own login. Another login than the mailbox's
  // reaches it through the administrative login.
  const auto ticket = CurrentKerberosTicket();
  if (ticket && ticket->Expired())
    return fail(MapiCode::LogonFailed, QStringLiteral("the Kerberos ticket of \"%1\" expired at %2")
                                           .arg(ticket->principal, ticket->expires.toString(Qt::ISODate)));
  QString user = where.value(QLatin1String("login")).toString().trimmed();
  if (user.isEmpty()) user = ticket ? ticket->principal.section(QLatin1Char('@'), 0, -2) : mailbox.trimmed();
  const dirquery::DirectoryLocation location{where.value(QLatin1String("ldap")).toString(),
                                             where.value(QLatin1String("baseDN")).toString()};
  std::optional<QString> password;
  std::shared_ptr<MapiDirectory> directory;
  if (ticket) {
    directory = MapiDirectory::WithKerberos(location);
  } else {
    // Kept for the directory, the server typed and the user; one an earlier version kept for the
    // user alone ("exchange:<user>") is bound on its first read to the directory and server then.
    const QString ref =
        QStringLiteral("exchange %1 %2").arg(server.trimmed().toLower(), DirectorySecretRef(location.url, user.toLower()));
    password = Credentials().Password(ref);
    if (!password) password = MoveSecret(QStringLiteral("exchange:") + user.toLower(), {ref});
    if (!password) {
      bool remember = false;
      password = AskPassword(user, server.trimmed(), &remember);
      if (!password) return fail(MapiCode::UserCancel, QStringLiteral("the password of \"%1\" was not given").arg(user));
      if (remember) Credentials().Store(ref, *password);
    }
    directory = std::make_shared<MapiDirectory>(location, user, *password);
  }
  const auto onlyMailbox = [&](const QString& login) -> std::optional<DirectoryPerson> {
    MapiFailure found{};
    const auto people = directory->FindLogin(login, &found);
    if (!people) {
      fail(found.code == MapiCode::NoAccess ? MapiCode::LogonFailed : found.code, found.detail);
      return std::nullopt;
    }
    // A blank address is none: the logon would act for no one, or as the administrator.
    if (people->size() != 1 || people->front().mail.trimmed().isEmpty()) {
      fail(MapiCode::NotFound, NoLoginText(*directory, login.trimmed(), *people));
      return std::nullopt;
    }
    // The address as the mail server takes it: blanks at its ends are no part of it, and one it
    // does not take is never sent as a login.
    DirectoryPerson person = people->front();
    person.mail = person.mail.trimmed();
    if (!IsMailAddress(person.mail)) {
      fail(MapiCode::NotFound, QStringLiteral("the directory entry \"%1\" has no usable mail address (\"%2\"): correct the "
                                              "address in the directory")
                                   .arg(login.trimmed(), ShownName(person.mail)));
      return std::nullopt;
    }
    return person;
  };
  const auto self = onlyMailbox(user);
  if (!self) return std::nullopt;
  const auto owner = user.compare(mailbox.trimmed(), Qt::CaseInsensitive) == 0 ? self : onlyMailbox(mailbox);
  if (!owner) return std::nullopt;
  // The mailbox typed is the one entry that holds its address: where another entry (of whichever
  // server) holds it too, the server's one mailbox of that address is not known to be the one
  // meant, and may be the administrator's own.
  MapiFailure asked{};
  const auto namesake = directory->SameAddress(*owner, &asked);
  if (!namesake) return fail(asked.code == MapiCode::NoAccess ? MapiCode::LogonFailed : asked.code, asked.detail);
  if (!namesake->empty())
    return fail(MapiCode::NotFound, SameAddressText(NamedMailbox(owner->name, owner->mail),
                                                    NamedMailbox(namesake->front().name, namesake->front().mail),
                                                    QStringLiteral("neither is opened")));
  const auto servers = directory->Servers(failure);
  if (!servers) return std::nullopt;
  const auto at = std::find_if(servers->begin(), servers->end(), [&](const DirectoryMailServer& s) {
    return s.name.compare(server.trimmed(), Qt::CaseInsensitive) == 0;
  });
  if (at == servers->end()) return fail(MapiCode::NetworkError, QStringLiteral("no server \"%1\" in the directory").arg(server));
  const QJsonObject endpoints = list.value(QLatin1String("servers")).toObject();
  QString url;
  for (auto it = endpoints.begin(); it != endpoints.end(); ++it)
    if (it.key().compare(at->name, Qt::CaseInsensitive) == 0) url = it.value().toString();
  if (url.isEmpty() && !at->address.contains(QLatin1Char('='))) url = QStringLiteral("imaps://") + at->address;
  const auto endpoint = ServerOfUrl(url);
  if (!endpoint) return fail(MapiCode::NetworkError, QStringLiteral("the server \"%1\" has no mail address").arg(server));
  SessionAccount account;
  account.imap = *endpoint;
  account.imap.login = self->mail;
  account.imap.password = password.value_or(QString());
  account.imap.kerberos = ticket.has_value();
  if (owner->mail.compare(self->mail, Qt::CaseInsensitive) != 0) account.imap.actFor = owner->mail;
  account.address = owner->mail;
  account.name = owner->name;
  account.directory = std::move(directory);
  return account;
}

std::optional<ImapAccount> HostedServer(const QString& address, MapiFailure* failure, bool office365) {
  const QString domain = address.section(QLatin1Char('@'), -1).trimmed().toLower();
  if (!domain.isEmpty() && address.contains(QLatin1Char('@'))) {
    const QJsonObject servers = ServerList();
    for (auto it = servers.begin(); it != servers.end(); ++it)
      if (it.key().toLower() == domain)
        if (auto server = ServerOfUrl(it.value().toString())) return server;
    if (office365) return Office365Server();
    if (const auto found = ImapServiceRecord(domain, servers.value(QLatin1String("dns")).toString().trimmed())) {
      ImapAccount server;
      server.host = found->host;
      server.port = found->port;
      server.implicitTls = true;
      return server;
    }
  }
  if (failure) *failure = {MapiCode::NetworkError, QStringLiteral("no mail server is known for \"%1\"").arg(domain)};
  return std::nullopt;
}

ImapAccount Office365Server() {
  ImapAccount server;
  server.host = o365::Cloud::Chosen().mailHost;
  server.port = o365::Cloud::kImapPort;
  server.implicitTls = true;
  return server;
}

o365::AccessToken Office365Token(const QString& login, const QString& service, bool interactive) {
  const o365::SignInSettings signIn = o365::SignInSettings::Load(service);
  if (!signIn.appClientId.isEmpty())
    return o365::TokenClient(QString(), service).ForApplication(signIn.tenant, signIn.appClientId, signIn.appImapScopes);
  o365::TokenClient client(login, service);
  return interactive ? client.ForUser(signIn.imapScopes) : client.Silently(signIn.imapScopes);
}

namespace {

// The Office 365 sign-in's tokens for the connections of one logon, whichever mailbox each opens.
// A token the server took before and refuses now was revoked or run out early: it is renewed once,
// before a refusal is told as the mailbox's. A new token refused too, where the sign-in's tokens
// were taken before, is the sign-in's refusal, not a right the mailbox lacks.
class Office365Tokens : public ImapAccount::TokenSource {
 public:
  Office365Tokens(QString login, QString service) : m_login(std::move(login)), m_service(std::move(service)) {}

  QByteArray Token(QString* why) override {
    const o365::AccessToken token = Office365Token(m_login, m_service, false);
    if (!token.Ok() && why) *why = token.error;
    return token.token;
  }

  void Taken(const ImapAccount& account, const QByteArray& token) override {
    std::lock_guard lock(m_mutex);
    m_taken.insert(token);
    m_opened.insert(ImapLogonGate::AccountKey(account));
    m_opener = account;
    m_opener.accessTokenSource.reset();
  }

  Refusal Refused(const ImapAccount& account, const QByteArray& token, QByteArray* renewed, QString* why) override {
    // Connections that saw one token refused renew it once: the first forgets it, the others then
    // take its successor (the token kept is shared by the logons of one sign-in).
    static std::mutex renewing;
    std::lock_guard renewal(renewing);
    const QString mailbox = ImapLogonGate::AccountKey(account);
    // A refusal already told as the mailbox's own (a logon tried again) costs no further sign-in.
    if (Holds(m_mailboxRefusals, token + '\n' + mailbox.toUtf8())) return Refusal::kMailbox;
    if (Holds(m_taken, token)) {
      QByteArray current = Token(why);
      if (current == token) {
        const o365::SignInSettings signIn = o365::SignInSettings::Load(m_service);
        if (!signIn.appClientId.isEmpty())
          o365::TokenClient::ForgetApplicationTokens(signIn.tenant, signIn.appClientId);
        else
          o365::TokenClient(m_login, m_service).ForgetAccessTokens();
        current = Token(why);
      }
      if (current == token) return Refusal::kMailbox;
      if (!current.isEmpty()) Hold(&m_renewals, current);
      *renewed = current;
      return Refusal::kRenewed;
    }
    if (!Holds(m_renewals, token)) return Refusal::kMailbox;
    if (Holds(m_refusedSignIn, token)) return Refusal::kSignIn;
    // A mailbox a token of this sign-in opened refuses the new one: the sign-in is refused. For
    // another mailbox, one logon of a mailbox opened before with the new token tells the sign-in
    // apart from the rights; turned away for now, or broken off, it tells nothing.
    std::optional<ImapAccount> probe;
    {
      std::lock_guard lock(m_mutex);
      if (!m_opened.count(mailbox)) probe = m_opener;
    }
    bool signIn = !probe;
    // After the user's stop no check is made: the refusal tells nothing more then.
    if (probe && account.logonGate && account.logonGate->Blocked()) return Refusal::kMailbox;
    if (probe) {
      // Made while the refused logon holds the logon gate's turn: the probe takes a gate of its own,
      // which the user's stop of the refused logon's gate reaches too.
      probe->accessToken = token;
      probe->logonGate = std::make_shared<ImapLogonGate>();
      MapiFailure probed{};
      bool reached = false;
      const std::shared_ptr<ImapLogonGate> refusedGate = account.logonGate, probeGate = probe->logonGate;
      RunRelayingStop([&] { reached = ImapStore(*probe, 1).Reachable(&probed); },
                      [&] { return refusedGate && refusedGate->Stopped(); }, [&] { probeGate->Stop(true); });
      if (reached) {
        Hold(&m_taken, token);
        Hold(&m_mailboxRefusals, token + '\n' + mailbox.toUtf8());
        return Refusal::kMailbox;
      }
      signIn = probed.code == MapiCode::LogonFailed;
    }
    if (!signIn) return Refusal::kMailbox;
    Hold(&m_refusedSignIn, token);
    return Refusal::kSignIn;
  }

 private:
  bool Holds(const std::set<QByteArray>& tokens, const QByteArray& token) {
    std::lock_guard lock(m_mutex);
    return tokens.count(token) != 0;
  }
  void Hold(std::set<QByteArray>* tokens, const QByteArray& token) {
    std::lock_guard lock(m_mutex);
    tokens->insert(token);
  }

  const QString m_login, m_service;
  std::mutex m_mutex;
  std::set<QByteArray> m_taken;          // tokens the server took, for whichever mailbox
  std::set<QByteArray> m_renewals;       // tokens given in place of a taken one it then refused
  std::set<QByteArray> m_refusedSignIn;  // renewals told as the sign-in's refusal
  std::set<QByteArray> m_mailboxRefusals;  // "token\nmailbox" of refusals a probe told as the mailbox's
  std::set<QString> m_opened;            // mailboxes a token opened (by ImapLogonGate::AccountKey)
  ImapAccount m_opener;                  // the last mailbox a token opened, without this source
};

}  // namespace

std::shared_ptr<ImapAccount::TokenSource> Office365TokenSource(const QString& login, const QString& service) {
  return std::make_shared<Office365Tokens>(login, service);
}

std::optional<std::vector<SessionStore>> OpenAccountStores(SessionAccount& account, bool markDefault, MapiFailure* failure) {
  // Whatever logon made the account, a password never goes to Exchange Online.
  if (!account.imap.password.isEmpty() && o365::Cloud::IsMicrosoftHost(account.imap.host)) {
    if (failure) *failure = {MapiCode::LogonFailed, QString::fromLatin1(o365::kNoPasswordForExchangeOnline)};
    return std::nullopt;
  }
  {
    ImapStore probe(account.imap, 1);
    MapiFailure probed{};
    auto spaces = probe.Namespaces(&probed);
    if (!spaces) {
      // A login acting for another mailbox that the server refuses lacks the rights to it, or its
      // password is refused.
      if (!account.imap.actFor.isEmpty() && probed.code == MapiCode::LogonFailed) probed = ActForRefusal(account.imap);
      if (failure) *failure = probed;
      return std::nullopt;
    }
    account.namespaces = std::move(*spaces);
  }
  const QString key = MailboxStore::AccountKey(account.imap);
  std::vector<SessionStore> stores;
  auto own = std::make_shared<MailboxStore>(OwnMailboxIdentity(account), account.imap, QByteArray(), OtherRoots(account));
  stores.push_back(SessionStore{nullptr, own->Kind(), markDefault, own});
  bool hasArchive = true;
  if (account.directory) {
    // The directory says whether the user has an archive.
    const auto self = account.directory->FindLogin(OwnerLogin(account.imap), failure);
    if (!self) return std::nullopt;
    hasArchive = !self->empty() && !self->front().archiveName.isEmpty();
  }
  // A token logon is Exchange Online's, which keeps archive mailboxes off IMAP.
  if (!account.imap.accessToken.isEmpty()) hasArchive = false;
  const auto archive = hasArchive ? FindNamespace(account, ImapNamespace::Personal, ArchiveName(account)) : std::nullopt;
  if (archive) {
    auto store = std::make_shared<MailboxStore>(MailboxIdentity{key, MailboxRole::Archive, account.address, false},
                                                account.imap, archive->prefix, QList<QByteArray>());
    stores.push_back(SessionStore{nullptr, store->Kind(), false, store});
  }
  if (const auto shared = FindNamespace(account, ImapNamespace::Shared)) {
    auto store = std::make_shared<MailboxStore>(MailboxIdentity{key, MailboxRole::Public, account.address, false},
                                                account.imap, shared->prefix, QList<QByteArray>());
    stores.push_back(SessionStore{nullptr, store->Kind(), false, store});
  }
  // The profile's further mailboxes, opened with the user's own rights; one the server does not
  // let the user open stays out of the collection, as it would fail to open in Outlook.
  for (const QString& extra : account.extraMailboxes) {
    MapiFailure skipped{};
    auto store = OpenUserMailbox(account, extra, false, false, &skipped);
    if (!store) continue;
    const SessionStore entry{nullptr, store->Kind(), false, store};
    if (std::none_of(stores.begin(), stores.end(), [&](const SessionStore& s) { return s.SameBackend(entry); })) stores.push_back(entry);
  }
  return stores;
}

std::optional<bool> InboxExists(const std::optional<SessionAccount>& account, MailboxStore& store, MapiFailure* failure) {
  const QStringList inbox{QStringLiteral("Inbox")};
  if (!account || store.Identity().Text() != OwnMailboxIdentity(*account).Text()) return store.Imap().Exists(inbox, failure);
  // The own mailbox's namespace as OpenAccountStores opens it, on one link let go as it goes.
  return ImapStore(account->imap, 1, QByteArray(), OtherRoots(*account)).Exists(inbox, failure);
}

std::optional<QString> ResolveOwner(const SessionAccount& account, const QString& name, bool archive, MapiFailure* failure) {
  if (!account.directory) return name.trimmed();  // no directory: an SMTP name is the login itself
  // An address is the mailbox that holds it, never an entry that shows it as its display name.
  const bool byAddress = IsMailAddress(name.trimmed());
  const auto people =
      byAddress ? account.directory->FindMailboxByAddress(name, failure) : account.directory->FindMailbox(name, failure);
  if (!people) return std::nullopt;
  if (people->size() != 1) {
    if (!failure) return std::nullopt;
    const auto holds = [&](const DirectoryPerson& p) { return p.mail.trimmed().compare(name.trimmed(), Qt::CaseInsensitive) == 0; };
    const auto first = std::find_if(people->begin(), people->end(), holds);
    const auto second = first == people->end() ? first : std::find_if(first + 1, people->end(), holds);
    if (second != people->end())
      *failure = {MapiCode::NotFound, SameAddressText(NamedMailbox(first->name, first->mail), NamedMailbox(second->name, second->mail),
                                                      QStringLiteral("neither is opened"))};
    else
      *failure = {MapiCode::NotFound, people->empty() ? QStringLiteral("no mailbox is named \"%1\"").arg(name)
                                                      : QStringLiteral("\"%1\" names several mailboxes").arg(name)};
    return std::nullopt;
  }
  if (archive && people->front().archiveName.isEmpty()) {
    if (failure) *failure = {MapiCode::NotFound, QStringLiteral("\"%1\" has no archive").arg(name)};
    return std::nullopt;
  }
  return people->front().mail;
}

std::shared_ptr<MailboxStore> OpenUserMailbox(const SessionAccount& account, const QString& owner, bool archive, bool admin,
                                              MapiFailure* failure) {
  const auto resolved = ResolveOwner(account, owner, archive, failure);
  if (!resolved) return nullptr;
  const QString target = *resolved;
  // A blank owner names no mailbox: acting for it would log on as the session's own user.
  if (target.trimmed().isEmpty()) {
    if (failure) *failure = {MapiCode::NotFound, NoMailAddressText(owner)};
    return nullptr;
  }
  const bool own = target.compare(account.address, Qt::CaseInsensitive) == 0 ||
                   target.compare(account.imap.login, Qt::CaseInsensitive) == 0;
  if (own) admin = false;  // one's own mailbox needs no administrative login
  const MailboxRole role = archive ? MailboxRole::Archive : own ? MailboxRole::Own : MailboxRole::Other;
  const MailboxIdentity identity{MailboxStore::AccountKey(account.imap), role, own ? account.address : target, admin};
  ImapAccount login = account.imap;
  if (admin) login.actFor = target;
  QByteArray prefix;
  QList<QByteArray> hidden;
  if (archive) {
    const auto ns = FindNamespace(account, ImapNamespace::Personal, ArchiveName(account));
    if (!ns) {
      if (failure) *failure = {MapiCode::NotFound, QStringLiteral("no archive for \"%1\"").arg(target)};
      return nullptr;
    }
    prefix = ns->prefix;
  } else {
    hidden = OtherRoots(account);
  }
  if (!own && !admin) {
    // Own rights: the server's namespace of other users' mailboxes, where its access lists decide.
    const auto other = FindNamespace(account, ImapNamespace::Other);
    if (!other || archive) {
      if (failure)
        *failure = {MapiCode::NoAccess,
                    QStringLiteral("the server gives no access to the mailbox of \"%1\" without administrative rights").arg(target)};
      return nullptr;
    }
    prefix = other->prefix + target.toUtf8() + other->delimiter.toLatin1();
    hidden.clear();
  }
  auto store = Checked(std::make_shared<MailboxStore>(identity, login, prefix, hidden), login, failure);
  // Exchange Online answers only "AUTHENTICATE failed": the tenant's application, or the user whose
  // mailbox has IMAP off, is told the steps.
  if (!store && failure && !account.imap.accessToken.isEmpty() && failure->code != MapiCode::NetworkError &&
      failure->code != MapiCode::Timeout && !failure->detail.contains(QLatin1String("IMAP.AccessAsApp")) &&
      !failure->detail.contains(QLatin1String("-ImapEnabled")) &&
      !failure->detail.contains(QLatin1String(o365::kSignInTokensRefused)))
    failure->detail += QString::fromLatin1(o365::SignInSettings::Load().appClientId.isEmpty() ? o365::kUserMailboxSteps
                                                                                           : o365::kApplicationMailboxSteps);
  if (store && role == MailboxRole::Other && !admin) {
    // With the user's own rights the server's access lists decide: a mailbox they hide is one
    // the user may not open. Asked, as the store was checked, on a link let go at once: the store
    // holds none of the user's connections until it is used.
    const auto visible = ImapStore(login, 1, prefix, hidden, true).Exists({QStringLiteral("Inbox")}, failure);
    if (!visible) return nullptr;
    if (!*visible) {
      if (failure)
        *failure = {MapiCode::NoAccess, QStringLiteral("the server's access lists give no access to the mailbox of \"%1\"").arg(target)};
      return nullptr;
    }
  }
  return store;
}

std::shared_ptr<MailboxStore> OpenPublicFolders(const SessionAccount& account, const QString& owner, bool admin,
                                                MapiFailure* failure) {
  const auto shared = FindNamespace(account, ImapNamespace::Shared);
  if (!shared) {
    if (failure) *failure = {MapiCode::NotFound, QStringLiteral("the server has no public folders")};
    return nullptr;
  }
  QString target = owner.isEmpty() ? account.address : owner.trimmed();
  ImapAccount login = account.imap;
  if (admin) {
    // The administrative login acts for the user: the public folders as that user sees them.
    const auto resolved = ResolveOwner(account, target, false, failure);
    if (!resolved) return nullptr;
    if (resolved->trimmed().isEmpty()) {
      if (failure) *failure = {MapiCode::NotFound, NoMailAddressText(target)};
      return nullptr;
    }
    target = *resolved;
    if (target.compare(account.address, Qt::CaseInsensitive) == 0 || target.compare(account.imap.login, Qt::CaseInsensitive) == 0)
      admin = false;
    else
      login.actFor = target;
  }
  const MailboxIdentity identity{MailboxStore::AccountKey(account.imap), MailboxRole::Public, target, admin};
  return Checked(std::make_shared<MailboxStore>(identity, login, shared->prefix, QList<QByteArray>()), login, failure);
}

std::shared_ptr<MailboxStore> ReopenMailbox(const SessionAccount& account, const MailboxIdentity& identity, MapiFailure* failure) {
  if (identity.accountKey != MailboxStore::AccountKey(account.imap)) {
    if (failure) *failure = {MapiCode::NotFound, QStringLiteral("the store belongs to another account")};
    return nullptr;
  }
  switch (identity.role) {
    case MailboxRole::Public:
      return OpenPublicFolders(account, identity.owner, identity.admin, failure);
    default:
      return OpenUserMailbox(account, identity.owner, identity.role == MailboxRole::Archive, identity.admin, failure);
  }
}

}  // namespace mapi
