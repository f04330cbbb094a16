#pragma once
// Logons to live mailboxes: the account service of a profile, a hosted mailbox by its address,
// and the stores an account opens (its mailbox, archive and public folders, other users'
// mailboxes through the administrative login).

#include "companions/mapi/logon/ProfileRegistry.h"
#include "companions/mapi/logon/SessionState.h"
#include "companions/o365list/TokenClient.h"

namespace mapi {

// The account of an account service, its password from the keyring; nothing with the failure
// when the service lacks a setting or no password is known.
std::optional<SessionAccount> AccountOfService(const ProfileService& service, MapiFailure* failure);
// The server (from its "imap" address) and login (its "login", else its address) of an account
// service's settings; nothing when they name no server.
std::optional<ImapAccount> ServiceServer(const QJsonObject& props);
// The keyring reference of an account's password: its server's host and port and its login. A
// password is kept for the server and login that took it and given to no other: a changed
// server or login asks for the password again.
QString AccountSecretRef(const ImapAccount& account);
// The settings key naming the server and login (their AccountSecretRef) for which the password
// kept under a service's own reference (profiles of earlier versions: "secretRef", else the
// service's id) was kept.
inline constexpr char kLegacySecretFor[] = "secretFor";
// The keyring reference of the password a login gives the directory at an LDAP address: its
// host and port (389, 636 for ldaps) and the login. A directory named anew asks for it again.
QString DirectorySecretRef(const QString& ldapUrl, const QString& login);
// The settings key naming the directory and login (their DirectorySecretRef) that were given
// the password kept under a service's own reference.
inline constexpr char kLegacyDirectorySecretFor[] = "directorySecretFor";
// The password an earlier version kept under an account service's own reference, while the
// service names the server and login it was kept for ("secretFor"; recorded on its first read,
// with the directory, "directorySecretFor"); forDirectory: whether the directory named now may
// have it too. Nothing when none is kept there or it was kept for another server or login.
std::optional<QString> LegacyAccountSecret(const ProfileService& service, bool* forDirectory);
// The IMAP server of a hosted address's domain, from the stand-in's server list
// ("mapi/servers.json" in the per-user data folder: {"domain": "imaps://host:port"}), else from
// the domain's "_imaps._tcp" service record (asked of the list's "dns": "host:port" when given,
// else of the program's resolver, MailServerResolver()). An Office 365 mailbox (office365) not
// in the list is on Exchange Online of the chosen cloud (Office365Server()), without a DNS lookup.
std::optional<ImapAccount> HostedServer(const QString& address, MapiFailure* failure, bool office365 = false);
// The account of an Exchange mailbox logon: the mailbox by its login names in the directory the
// stand-in's server list names ("directory": {"ldap": url, "baseDN": dn, "login": user}), the
// server by its cn (its IMAP address from the list's "servers", else imaps on its network
// address). The logon is the desktop user's ("login", else the mailbox's own), its password from
// the keyring or asked for; a user other than the mailbox's acts for it through the
// administrative login, which the server refuses without the rights (MAPI_E_NO_ACCESS).
std::optional<SessionAccount> ExchangeAccount(const QString& mailbox, const QString& server, MapiFailure* failure);
// The login whose mailbox an account opens: the one it acts for, else its own.
QString OwnerLogin(const ImapAccount& account);
// "imap://host:port" (plain on loopback only) or "imaps://host[:port]".
std::optional<ImapAccount> ServerOfUrl(const QString& url);

// Exchange Online's IMAP server of the chosen cloud (setting Office365/Cloud): its host, port 993,
// TLS from the start; no DNS lookup (the service publishes no records for a tenant's domains).
ImapAccount Office365Server();

// The OAuth 2 token of a hosted mailbox's logon: the tenant application's (client credentials)
// where the settings name one, else the user's own, from an interactive sign-in only when
// interactive (the first logon), else renewed from the kept refresh token without asking.
o365::AccessToken Office365Token(const QString& login, const QString& service, bool interactive);
// Where the connections of such a logon take their token as each logs on (silently).
std::shared_ptr<ImapAccount::TokenSource> Office365TokenSource(const QString& login, const QString& service);

// Logs the account in, reads its namespaces and opens its stores: the mailbox (default when
// markDefault), the archive when the server has the archive namespace, the public folders when it
// has a public one.
std::optional<std::vector<SessionStore>> OpenAccountStores(SessionAccount& account, bool markDefault, MapiFailure* failure);

// Whether a mailbox store of the session has its Inbox. The account's own mailbox is asked on a
// link of its own that is let go at once, as a store opened by name is checked: the logon's check
// leaves the store holding none of the user's connections until it is used (a server may allow
// one). Another account's store is asked on its own connections.
std::optional<bool> InboxExists(const std::optional<SessionAccount>& account, MailboxStore& store, MapiFailure* failure);

// The SMTP address of the mailbox a name stands for, through the directory: an address by the mail
// or proxy address that holds it, any other name by those, the Exchange DN or the display name;
// without a directory the name itself. Unknown, ambiguous (two entries of one address named both),
// or (archive) without an archive: MAPI_E_NOT_FOUND.
std::optional<QString> ResolveOwner(const SessionAccount& account, const QString& name, bool archive, MapiFailure* failure);

// Another user's mailbox (or archive): with admin over the administrative login, else over
// the other users' namespace of the session's own login. The session's own mailbox only where
// owner is its address (or login): another name that resolves to it is refused.
std::shared_ptr<MailboxStore> OpenUserMailbox(const SessionAccount& account, const QString& owner, bool archive, bool admin,
                                              MapiFailure* failure);
// The public folders as the user sees them: with admin over the administrative login acting for
// the user, else over the session's own login.
std::shared_ptr<MailboxStore> OpenPublicFolders(const SessionAccount& account, const QString& owner, bool admin,
                                                MapiFailure* failure);

// A store from its identity, for the session's account (S7 with a mailbox store's identifier).
std::shared_ptr<MailboxStore> ReopenMailbox(const SessionAccount& account, const MailboxIdentity& identity,
                                            MapiFailure* failure);

}  // namespace mapi
