#pragma once
// Signs in to Office 365 (the Microsoft identity platform, OAuth 2.0) and hands out access
// tokens: the authorization code with PKCE in the desktop's browser and a loopback redirect,
// the device code where no browser opens, silent renewal from the refresh token kept in the
// keyring and the client credentials of an application registered in the tenant (no password
// grant: Exchange Online's accounts sign in with multi-factor authentication). Every call waits for its answer (a local event loop);
// access tokens live only in this process's memory.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace o365 {

// The help page that says what a tenant registers for Pelinor's sign-in.
inline constexpr char kSignInHelpFile[] = "TarvoxPelinor-Office365SignIn.html";
// Keyring kinds: the refresh token of an account, the client secret of an application, the
// passphrase of an application's certificate file.
inline constexpr char kRefreshTokenKind[] = "org.pelinor.Office365.RefreshToken";
inline constexpr char kClientSecretKind[] = "org.pelinor.Office365.ClientSecret";
inline constexpr char kCertificatePassphraseKind[] = "org.pelinor.Office365.CertificatePassphrase";

// Certificates are always checked; the authority in setting "Office365/CaFile" is trusted too.
void TrustConfiguredAuthorities();

// The services of one Office 365 cloud: global, US Government (GCC High), US Government DoD,
// China (operated by 21Vianet).
struct Cloud {
  QString name;      // as setting "Office365/Cloud" names it: Global, USGovernment, USDoD, China
  QUrl login;        // the sign-in service
  QUrl graph;        // Microsoft Graph
  QString mailHost;  // Exchange Online (its web and IMAP service, IMAP on port 993)
  static constexpr int kImapPort = 993;
  // The cloud whose mail service host the address names (an https address of the server list or
  // an IMAP server, "imap://host:port"); for any other address, or none, the chosen cloud.
  static Cloud Of(const QString& serviceAddress);
  // The cloud of setting "Office365/Cloud" (a name, or a cloud's service address); the global
  // cloud where none is set. The sign-in, Graph and the IMAP server all follow it.
  static Cloud Chosen();
  // Keeps the cloud that the service address names (nothing for another address).
  static void Choose(const QString& serviceAddress);
  static const QList<Cloud>& All();
  // Whether the host is one of Microsoft's Office 365 services (sign-in, Graph, Exchange Online)
  // in any cloud: Exchange Online takes no password, so none is ever sent there.
  static bool IsMicrosoftHost(const QString& host);
  // Whether an Office 365 token may go to this mail server host: Exchange Online of the chosen
  // cloud, or where setting "Office365/LoginUrl" names a sign-in service other than the cloud's,
  // that service's own host (the tokens are its own). No other host is ever given a token.
  static bool TakesTokens(const QString& host);
  // The same for a Graph host: Microsoft Graph of the cloud (the chosen one unless given), or that
  // sign-in service.
  static bool TakesGraphTokens(const QString& host, const Cloud& cloud = Chosen());
};

// Added where Exchange Online refuses the application's token for a mailbox: the steps that give
// the application the mailbox (Exchange Online itself answers only "AUTHENTICATE failed").
inline constexpr char kApplicationMailboxSteps[] =
    ". The application needs IMAP.AccessAsApp with admin consent, its service principal in Exchange "
    "(New-ServicePrincipal) and full access (Add-MailboxPermission), the Office 365 user's own mailbox too";

// What a sign-in stopped by the user answers.
inline constexpr char kSignInStopped[] = "The Office 365 sign-in was stopped.";

// What the user is told where a password would go to Exchange Online.
inline constexpr char kNoPasswordForExchangeOnline[] =
    "Exchange Online takes no password: an Office 365 mailbox is reached with the Office 365 sign-in (the "
    "browser or a device code). The password sign-in (setting Office365/SignIn = Password) is only for other "
    "hosted mail servers.";

// What the user is told where the token of the Office 365 sign-in would go to the host, which is
// not Exchange Online of the chosen cloud (see Cloud::TakesTokens).
QString NoTokenForHost(const QString& host);
// The same where the token would go to a Graph host that is not the chosen cloud's Graph.
QString NoGraphTokenForHost(const QString& host);

// Settings of group "Office365", each with Microsoft's public default.
struct SignInSettings {
  QUrl login;             // "LoginUrl": https://login.microsoftonline.com
  QString tenant;         // "Tenant": organizations (the application's tenant id for its grant)
  bool multiTenant = false; // "MultiTenant" = 1: the application is registered for several organizations
  QString clientId;       // "ClientId": the application the tenant registered for Pelinor (none by default)
  QString graphScopes;    // "GraphScopes"
  QString imapScopes;     // "ImapScopes"
  QString method;         // "SignIn": Browser (device code where none opens), DeviceCode, Password (the
                          // Office 365 pages then sign in as with Browser: neither the listing nor a
                          // mailbox logon there ever takes a password)
  QString appClientId;    // "AppClientId": the application of the administrator's export
  QString appCertificate; // "AppCertificate": its PEM file (key and certificate), else its secret
  QString appGraphScopes; // "AppGraphScopes"
  QString appImapScopes;  // "AppImapScopes"
  // The defaults are those of the cloud of serviceAddress (see Cloud::Of); a set setting wins.
  static SignInSettings Load(const QString& serviceAddress = QString());
  bool UsesPassword() const { return method.compare("Password", Qt::CaseInsensitive) == 0; }
  // What the user is told where no application (client) ID is set; empty when one is.
  QString MissingClientId() const;
  // What the user is told where the tenant is missing or shared ("organizations", "common") and
  // the application is not registered for several organizations; empty otherwise.
  QString MissingTenant() const;
  // The first of the two for the user's own sign-in.
  QString MissingApplication() const;
  // The tenant in what the user typed: a sign-in address pasted whole
  // (https://login.microsoftonline.com/contoso.onmicrosoft.com/...) gives its first path segment.
  static QString TenantOf(const QString& typed);
  // Whether the tenant is a domain name (letters, digits, hyphens, dots) or a tenant ID: nothing
  // else goes into the sign-in service's address.
  static bool IsTenant(const QString& tenant);
  // What the user is told where the tenant is not one; empty when it is.
  static QString UnusableTenant(const QString& tenant);
};

// Waits of whole seconds and the time of day; tests put a clock of their own in its place.
class SignInClock {
 public:
  virtual ~SignInClock();
  virtual QDateTime Now() const;
  virtual void Sleep(int seconds);
};

struct AccessToken {
  QByteArray token;
  QString error;  // why there is none
  bool Ok() const { return !token.isEmpty(); }
};

class TokenClient {
 public:
  // The device code and the address where it is entered; false when the user gave up.
  using ShowDeviceCode = std::function<bool(const QString& code, const QUrl& address)>;

  // account: the user's address (the refresh token is kept under it).
  explicit TokenClient(const QString& account, SignInClock* clock = nullptr);
  // Signs in to the cloud of serviceAddress (see SignInSettings::Load).
  TokenClient(const QString& account, const QString& serviceAddress, SignInClock* clock = nullptr);
  ~TokenClient();
  TokenClient(const TokenClient&) = delete;
  TokenClient& operator=(const TokenClient&) = delete;

  void SetShowDeviceCode(ShowDeviceCode show) { m_showDeviceCode = std::move(show); }
  // The job's stop: once it is set, the waits for the browser and for the device code end (within
  // a poll's interval), nothing more is asked or sent, and the sign-in answers kSignInStopped.
  void SetStop(const std::atomic<bool>* stop) { m_stop = stop; }
  // Told what the sign-in waits for while it waits (the browser, the code), so that the user is
  // never left waiting in silence.
  void SetShowWaiting(std::function<void(const QString&)> show) { m_showWaiting = std::move(show); }

  // A token for the user: one still valid from this process, else renewed silently from the
  // kept refresh token, else an interactive sign-in (the browser; the device code where no
  // browser opens or the settings ask for it).
  AccessToken ForUser(const QString& scopes);
  // A token without asking the user: one still valid from this process, else renewed from the
  // kept refresh token. One renewal at a time in the process: the others then take its token.
  AccessToken Silently(const QString& scopes);
  AccessToken SignInWithBrowser(const QString& scopes);
  AccessToken SignInWithDeviceCode(const QString& scopes);
  AccessToken Renew(const QString& scopes);
  // The application's token (client credentials): signed with its certificate file where one is
  // set, else with its client secret from the keyring.
  AccessToken ForApplication(const QString& tenant, const QString& clientId, const QString& scopes);
  // Forgets the account's refresh token and the access tokens of this process.
  bool SignOut(QString* error = nullptr);
  // Forgets the account's access tokens of this process (a refused one): the next is renewed.
  void ForgetAccessTokens();
  // Whether a sign-in of the account is kept (a refresh token in the keyring, or an access token
  // of this process).
  bool IsSignedIn() const;
  // What the account's refresh token is kept under in the keyring: the sign-in service, the tenant
  // and the account. It is given to that service alone.
  const QString& KeptUnder() const { return m_secretRef; }
  // The same for the application's client secret and certificate passphrase, at the sign-in
  // service the settings name.
  static QString KeptUnder(const QString& tenant, const QString& clientId);

  // Forgets what the application signs in with (its client secret, its certificate's passphrase)
  // and its access tokens of this process.
  static bool ForgetApplication(const QString& tenant, const QString& clientId, QString* error = nullptr);

  static bool KeepClientSecret(const QString& tenant, const QString& clientId,
                               const QString& secret, QString* error);
  static bool KeepCertificatePassphrase(const QString& tenant, const QString& clientId,
                                        const QString& passphrase, QString* error);
  // Forgets the application's access tokens of this process: the next is asked for with what is
  // kept now (another secret, certificate or passphrase).
  static void ForgetApplicationTokens(const QString& tenant, const QString& clientId);
  // Whether the keyring keeps the application's client secret, its certificate's passphrase.
  static bool KeepsClientSecret(const QString& tenant, const QString& clientId);
  static bool KeepsCertificatePassphrase(const QString& tenant, const QString& clientId);

 private:
  struct Answer;
  // An endpoint of the sign-in service for the tenant ("token", "devicecode", "authorize").
  QUrl IdentityEndpoint(const QString& tenant, const QString& endpoint = QStringLiteral("token")) const;
  Answer Post(const QString& tenant, const QString& endpoint,
              const QList<QPair<QString, QString>>& fields);
  // The refresh token kept for the account: the keyring's, else the one kept for this run.
  std::optional<QString> KeptRefreshToken() const;
  AccessToken Accept(const Answer& answer, const QString& cacheKey, bool keepRefreshToken = true);
  AccessToken Cached(const QString& cacheKey) const;

  QString m_account;
  SignInSettings m_settings;
  // The sign-in service, tenant and account: what the account's secrets are kept under.
  QString m_secretRef;
  SignInClock* m_clock;
  std::unique_ptr<SignInClock> m_ownClock;
  std::unique_ptr<QNetworkAccessManager> m_network;
  ShowDeviceCode m_showDeviceCode;
  const std::atomic<bool>* m_stop = nullptr;
  std::function<void(const QString&)> m_showWaiting;
  bool Stopped() const { return m_stop && m_stop->load(); }
};

}  // namespace o365
