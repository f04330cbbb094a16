#include "companions/o365list/TokenClient.h"

#include "companions/o365list/ClientAssertion.h"
#include "companions/o365list/RetryAfter.h"
#include "companions/o365list/SignInRefusals.h"
#include "companions/o365list/TlsRefusal.h"

#include "platform/Keyring.h"
#include "platform/Settings.h"
#include "platform/Shell.h"
#include "platform/UiHooks.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>

#include <map>
#include <mutex>

namespace o365 {

namespace {
constexpr int kBrowserWaitSeconds = 300;
// How often a busy sign-in service is asked again, and how long each time is waited for it.
constexpr int kBusyRetries = 3;
constexpr int kBusyWaitSeconds = 5;
constexpr int kMaxBusyWaitSeconds = 30;
constexpr char kSignInAgain[] = "Sign in to Office 365 again.";

// Access tokens of this process, by account and scopes, with the time they stop being used.
struct CachedToken {
  QByteArray token;
  QDateTime until;
};
std::mutex g_cacheLock;
std::map<QString, CachedToken> g_cache;
// Refresh tokens the keyring could not keep, by account: they last this run only.
std::map<QString, QString> g_unkeptRefreshTokens;
// Held while a token is looked up and renewed: connections opened together past a token's expiry
// would otherwise each spend the refresh token, and all but the first be refused.
std::recursive_mutex g_renewLock;

QString CacheKey(const QString& account, const QString& scopes) { return account + '\n' + scopes; }
// A host name as DNS takes it: letter case and a closing dot do not matter.
QString HostName(const QString& host) {
  QString name = host.trimmed().toLower();
  while (name.endsWith(QLatin1Char('.'))) name.chop(1);
  return name;
}
// The authority that issued a secret and alone is given it: the sign-in service's address and the
// tenant. Secrets are kept under it, so that with "LoginUrl" pointed at another service none of
// them is found, let alone sent.
QString Authority(const QUrl& login, const QString& tenant) {
  const QUrl service = login.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment |
                                      QUrl::StripTrailingSlash | QUrl::NormalizePathSegments);
  return service.toString(QUrl::FullyEncoded) + '/' + tenant.trimmed().toLower();
}
QString ApplicationKey(const QUrl& login, const QString& tenant, const QString& clientId) {
  return Authority(login, tenant) + '/' + clientId.trimmed();
}
QString ApplicationKey(const QString& tenant, const QString& clientId) {
  return ApplicationKey(SignInSettings::Load().login, tenant, clientId);
}
// Earlier versions kept secrets without their authority (a refresh token by account, an
// application's by tenant and client ID). Such a secret is only given to the chosen cloud's own
// sign-in host, exactly as its table names it (no other host of its domain, no other cloud's);
// elsewhere the user signs in again or types the secret again.
QString UnboundApplicationKey(const QString& tenant, const QString& clientId) {
  return tenant.trimmed() + '/' + clientId.trimmed();
}
// Whether tenant is none or one of the service's shared addresses, through which only an
// application registered for several organizations signs in.
bool IsSharedTenant(const QString& tenant) {
  const QString name = tenant.trimmed();
  for (const char* shared : {"organizations", "common", "consumers"})
    if (name.isEmpty() || name.compare(QLatin1String(shared), Qt::CaseInsensitive) == 0) return true;
  return false;
}
bool TakesUnboundSecrets(const QUrl& login) {
  const QUrl own = Cloud::Chosen().login;
  return login.scheme() == QLatin1String("https") && login.port(443) == own.port(443) &&
         !login.host().isEmpty() && HostName(login.host()) == HostName(own.host());
}

// The application's secret of the kind that may go to the sign-in service at login.
std::optional<QString> KeptApplicationSecret(const char* kind, const QUrl& login, const QString& tenant,
                                             const QString& clientId, QString* why = nullptr) {
  std::optional<QString> secret = keyring::Lookup(kind, ApplicationKey(login, tenant, clientId), why);
  if ((!secret || secret->isEmpty()) && TakesUnboundSecrets(login))
    secret = keyring::Lookup(kind, UnboundApplicationKey(tenant, clientId), why);
  return secret;
}

void ForgetCachedTokens(const QString& account) {
  std::lock_guard lock(g_cacheLock);
  for (auto it = g_cache.begin(); it != g_cache.end();)
    it = it->first.startsWith(account + '\n') ? g_cache.erase(it) : std::next(it);
}

QByteArray RandomUrlSafe(int bytes) {
  QByteArray raw(bytes, Qt::Uninitialized);
  QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(raw.data()), bytes / 4);
  return raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// name=value pairs, percent-encoded, joined by "&" (a form body or a query).
QByteArray FormEncode(const QList<QPair<QString, QString>>& fields) {
  QByteArray form;
  for (const auto& [name, value] : fields)
    form += (form.isEmpty() ? "" : "&") + QUrl::toPercentEncoding(name) + "=" + QUrl::toPercentEncoding(value);
  return form;
}

// The browser's answer on the loopback address: the query of the first request that carries
// the expected state; the page tells the user to go back to the program.
class LoopbackRedirect {
 public:
  bool Listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
  // The registered redirect, http://127.0.0.1, on this listener's port (the service ignores the
  // port of a loopback redirect, never its path).
  QString Address() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

  // Waits for the redirect; an empty query when none came in time or stopped() turned true.
  QUrlQuery Wait(const QString& state, int seconds, const std::function<bool()>& stopped) {
    QEventLoop& loop = m_loop;
    QUrlQuery result;
    QObject::connect(&m_server, &QTcpServer::newConnection, &loop, [&] {
      while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, &loop, [&, socket] {
          if (!socket->canReadLine()) return;
          const QList<QByteArray> request = socket->readLine().split(' ');
          // The answer is form-encoded: "+" stands for a space (a literal one comes as %2B).
          const QUrlQuery query(request.size() > 1
                                    ? QUrl(QString::fromLatin1(request[1])).query().replace('+', QLatin1String("%20"))
                                    : QString());
          const bool ours = query.queryItemValue("state") == state;
          const QByteArray page = ours ? "You are signed in. You may close this window."
                                       : "This sign-in answer was not expected.";
          socket->write("HTTP/1.1 " + QByteArray(ours ? "200 OK" : "400 Bad Request") +
                        "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
                        "Content-Length: " + QByteArray::number(page.size()) + "\r\n\r\n" + page);
          socket->disconnectFromHost();
          if (!ours) return;
          result = query;
          loop.quit();
        });
      }
    });
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
      if (stopped()) loop.quit();
    });
    watch.start(200);
    loop.exec();
    return result;
  }

 private:
  // Made first: in a thread not started by Qt it gives the thread the event dispatcher that the
  // listening socket registers with.
  QEventLoop m_loop;
  QTcpServer m_server;
};
}  // namespace

// Called for every client and logon: an authority already trusted is not added again.
void TrustConfiguredAuthorities() {
  const QString caFile = AppSettings().GetProfileString("Office365", "CaFile");
  if (caFile.isEmpty()) return;
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  auto authorities = tls.caCertificates();
  const qsizetype trusted = authorities.size();
  for (const QSslCertificate& authority : QSslCertificate::fromPath(caFile))
    if (!authorities.contains(authority)) authorities += authority;
  if (authorities.size() == trusted) return;
  tls.setCaCertificates(authorities);
  QSslConfiguration::setDefaultConfiguration(tls);
}

const QList<Cloud>& Cloud::All() {
  static const QList<Cloud> clouds = {
      {"Global", QUrl("https://login.microsoftonline.com"), QUrl("https://graph.microsoft.com"), "outlook.office365.com"},
      {"USGovernment", QUrl("https://login.microsoftonline.us"), QUrl("https://graph.microsoft.us"), "outlook.office365.us"},
      {"USDoD", QUrl("https://login.microsoftonline.us"), QUrl("https://dod-graph.microsoft.us"), "outlook-dod.office365.us"},
      {"China", QUrl("https://login.partner.microsoftonline.cn"), QUrl("https://microsoftgraph.chinacloudapi.cn"),
       "partner.outlook.cn"},
  };
  return clouds;
}

namespace {
// The cloud the address (a service address or a bare name) names, if any.
std::optional<Cloud> Named(const QString& address) {
  const QString text = address.trimmed();
  const QString host = text.contains(QLatin1String("://")) ? QUrl(text).host() : QString();
  for (const Cloud& cloud : Cloud::All())
    if (text.compare(cloud.name, Qt::CaseInsensitive) == 0 || host.compare(cloud.mailHost, Qt::CaseInsensitive) == 0)
      return cloud;
  return std::nullopt;
}
}  // namespace

Cloud Cloud::Of(const QString& serviceAddress) {
  if (const auto named = Named(serviceAddress); named && serviceAddress.contains(QLatin1String("://"))) return *named;
  return Chosen();
}

bool Cloud::IsMicrosoftHost(const QString& host) {
  // A host is one of the services' when it lies in the domain of one of their known hosts, written
  // any way DNS takes it (letter case, a closing dot): "outlook.office365.com." is the same service.
  const QString name = HostName(host);
  if (name.isEmpty()) return false;
  const auto inDomainOf = [&name](const QString& known) {
    const QStringList labels = known.toLower().split(QLatin1Char('.'));
    if (labels.size() < 2) return false;
    const QString domain = labels.mid(labels.size() - 2).join(QLatin1Char('.'));
    return name == domain || name.endsWith(QLatin1Char('.') + domain);
  };
  for (const Cloud& cloud : All())
    for (const QString& known : {cloud.login.host(), cloud.graph.host(), cloud.mailHost})
      if (inDomainOf(known)) return true;
  return inDomainOf(QStringLiteral("outlook.office.com"));
}

namespace {
// Whether a token of the chosen cloud's sign-in may go to the host: the cloud's own service host,
// or where setting "Office365/LoginUrl" names a sign-in service other than the cloud's, that
// service's own host (the tokens are its own). No other host is ever given a token.
bool TokenGoesTo(const QString& host, const QString& serviceHost, const Cloud& cloud) {
  const QString name = HostName(host);
  if (name.isEmpty()) return false;
  if (name == HostName(serviceHost)) return true;
  const QUrl login(AppSettings().GetProfileString("Office365", "LoginUrl").trimmed());
  const QString signIn = login.scheme() == QLatin1String("https") ? HostName(login.host()) : QString();
  return !signIn.isEmpty() && signIn != HostName(cloud.login.host()) && name == signIn;
}
}  // namespace

bool Cloud::TakesTokens(const QString& host) {
  const Cloud cloud = Chosen();
  return TokenGoesTo(host, cloud.mailHost, cloud);
}

bool Cloud::TakesGraphTokens(const QString& host, const Cloud& cloud) {
  return TokenGoesTo(host, cloud.graph.host(), cloud);
}

QString NoTokenForHost(const QString& host) {
  const Cloud cloud = Cloud::Chosen();
  return QStringLiteral("The Office 365 sign-in is for Exchange Online of the %1 cloud (%2), so its token was not sent to "
                        "the mail server \"%3\". Clear the mail server to use %2, or choose the cloud of the mailbox where "
                        "you sign in.")
      .arg(cloud.name, cloud.mailHost, host.trimmed());
}

QString NoGraphTokenForHost(const QString& host) {
  const Cloud cloud = Cloud::Chosen();
  return QStringLiteral("The Office 365 sign-in is for Microsoft Graph of the %1 cloud (%2), so its token was not sent "
                        "to \"%3\". Clear setting Office365/GraphUrl, or choose the cloud of the mailboxes.")
      .arg(cloud.name, cloud.graph.host(), host.trimmed());
}

Cloud Cloud::Chosen() {
  return Named(AppSettings().GetProfileString("Office365", "Cloud")).value_or(All().front());
}

void Cloud::Choose(const QString& serviceAddress) {
  if (const auto named = Named(serviceAddress)) AppSettings().WriteProfileString("Office365", "Cloud", named->name);
}

QString SignInSettings::MissingClientId() const {
  if (!clientId.isEmpty()) return {};
  return QStringLiteral(
      "No Office 365 application (client) ID is set. Pelinor signs in as an application your organization "
      "registers in its own tenant: register a public client with the redirect http://127.0.0.1 (platform \"Mobile "
      "and desktop applications\"), allow public client flows, give it the delegated permissions "
      "IMAP.AccessAsUser.All, User.Read.All (with admin consent) and offline_access, and type its application "
      "(client) ID and tenant on the page where you sign in (see the help page \"Signing in to Office 365\").");
}

QString SignInSettings::TenantOf(const QString& typed) {
  const QString text = typed.trimmed();
  if (!text.contains(QLatin1String("://"))) return text;
  return QUrl(text).path().section(QLatin1Char('/'), 0, 0, QString::SectionSkipEmpty);
}

bool SignInSettings::IsTenant(const QString& tenant) {
  static const QRegularExpression name(
      QStringLiteral("^[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?(?:\\.[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?)*$"));
  return tenant.size() <= 253 && name.match(tenant).hasMatch();
}

QString SignInSettings::UnusableTenant(const QString& tenant) {
  if (IsTenant(tenant)) return {};
  return QStringLiteral("The tenant \"%1\" is neither a domain (such as contoso.onmicrosoft.com) nor a Directory "
                        "(tenant) ID. Type one of them on the page where you sign in.")
      .arg(tenant.left(80));
}

QString SignInSettings::MissingTenant() const {
  if (const QString unusable = UnusableTenant(tenant); !unusable.isEmpty()) return unusable;
  if (multiTenant) return {};
  if (IsSharedTenant(tenant))
    return QStringLiteral(
        "Type the tenant of the application registered for Pelinor (its domain, such as contoso.onmicrosoft.com, or "
        "its Directory (tenant) ID) on the page where you sign in: an application registered for one organization "
        "cannot sign in through a shared address. Tick \"Registered for several organizations\" there only where "
        "the application is.");
  return {};
}

QString SignInSettings::MissingApplication() const {
  if (const QString missing = MissingClientId(); !missing.isEmpty()) return missing;
  return MissingTenant();
}

SignInSettings SignInSettings::Load(const QString& serviceAddress) {
  const AppSettings settings;
  auto value = [&](const char* key, const QString& fallback) {
    const QString chosen = settings.GetProfileString("Office365", key).trimmed();
    return chosen.isEmpty() ? fallback : chosen;
  };
  const Cloud cloud = Cloud::Of(serviceAddress);
  const QString graph = cloud.graph.toString();
  // The global cloud's mailbox scopes are named for outlook.office.com; the others' for their host.
  const QString mail = cloud.mailHost == "outlook.office365.com" ? QStringLiteral("https://outlook.office.com")
                                                                 : "https://" + cloud.mailHost;
  SignInSettings loaded;
  loaded.login = QUrl(value("LoginUrl", cloud.login.toString()));
  if (loaded.login.scheme() != "https") loaded.login = cloud.login;
  loaded.tenant = TenantOf(value("Tenant", "organizations"));
  loaded.multiTenant = value("MultiTenant", "0") == QLatin1String("1");
  loaded.clientId = value("ClientId", QString());
  loaded.graphScopes = value("GraphScopes", graph + "/User.Read.All offline_access");
  loaded.imapScopes = value("ImapScopes", mail + "/IMAP.AccessAsUser.All offline_access");
  loaded.method = value("SignIn", "Browser");
  loaded.appClientId = value("AppClientId", QString());
  loaded.appCertificate = value("AppCertificate", QString());
  loaded.appGraphScopes = value("AppGraphScopes", graph + "/.default");
  loaded.appImapScopes = value("AppImapScopes", "https://" + cloud.mailHost + "/.default");
  return loaded;
}

SignInClock::~SignInClock() = default;
QDateTime SignInClock::Now() const { return QDateTime::currentDateTimeUtc(); }
void SignInClock::Sleep(int seconds) { QThread::sleep(static_cast<unsigned long>(seconds)); }

struct TokenClient::Answer {
  QJsonObject body;
  QString error;  // the service's error code ("authorization_pending", "invalid_grant", ...)
  QString reason; // what the user is told
};

TokenClient::TokenClient(const QString& account, SignInClock* clock) : TokenClient(account, QString(), clock) {}

TokenClient::TokenClient(const QString& account, const QString& serviceAddress, SignInClock* clock)
    : m_account(account.trimmed().toLower()),
      m_settings(SignInSettings::Load(serviceAddress)),
      m_secretRef(m_account.isEmpty() ? QString() : Authority(m_settings.login, m_settings.tenant) + ' ' + m_account),
      m_clock(clock),
      m_network(std::make_unique<QNetworkAccessManager>()) {
  if (!m_clock) {
    m_ownClock = std::make_unique<SignInClock>();
    m_clock = m_ownClock.get();
  }
  TrustConfiguredAuthorities();
}

TokenClient::~TokenClient() = default;

QUrl TokenClient::IdentityEndpoint(const QString& tenant, const QString& endpoint) const {
  QUrl url = m_settings.login;
  url.setPath(url.path() + "/" + tenant + "/oauth2/v2.0/" + endpoint);
  return url;
}

// Every request here carries a credential: a redirect is never followed.
TokenClient::Answer TokenClient::Post(const QString& tenant, const QString& endpoint,
                                      const QList<QPair<QString, QString>>& fields) {
  const QUrl url = IdentityEndpoint(tenant, endpoint);
  QByteArray form = FormEncode(fields);
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setTransferTimeout(60000);
  request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
  // A busy or failing service (429, 5xx, "temporarily_unavailable") is asked again a few times,
  // after the wait it names: a device code already entered on another device is not lost.
  QNetworkReply* reply = nullptr;
  int status = 0;
  QJsonObject body;
  for (int attempt = 0;; ++attempt) {
    reply = m_network->post(request, form);
    WatchTls(reply);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    reply->deleteLater();
    status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    body = QJsonDocument::fromJson(reply->readAll()).object();
    if (!IsSignInServiceBusy(status, body.value("error").toString())) break;
    if (attempt == kBusyRetries) {
      form.fill('\0');
      Answer busy;
      busy.body = body;
      busy.error = "busy";
      busy.reason = SignInServiceBusy(status, body.value("error_description").toString());
      return busy;
    }
    for (int waited = RetryAfterSeconds(*reply, kBusyWaitSeconds, kMaxBusyWaitSeconds); waited > 0; --waited) {
      if (Stopped()) {
        form.fill('\0');
        return {{}, "stopped", kSignInStopped};
      }
      m_clock->Sleep(1);
    }
  }
  form.fill('\0');
  Answer answer;
  if (status >= 300 && status < 400) {
    const QUrl target = url.resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
    answer.error = "redirect";
    answer.reason = "The Office 365 sign-in service redirected the sign-in to " +
                    target.toString(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery) +
                    "; the redirect to another address was refused.";
    return answer;
  }
  answer.body = body;
  answer.error = answer.body.value("error").toString();
  if (answer.error.isEmpty() && reply->error() != QNetworkReply::NoError) {
    answer.error = "unreachable";
    answer.reason = TlsRefusal(*reply, "the Office 365 sign-in service");
    if (answer.reason.isEmpty()) answer.reason = "Cannot reach the Office 365 sign-in service: " + reply->errorString();
  } else if (!answer.error.isEmpty() && answer.error != "authorization_pending" && answer.error != "slow_down") {
    // A device code's pending polls are no refusal: the user has not entered the code yet.
    answer.reason = ExplainSignInRefusal(answer.body.value("error_description").toString(), answer.error);
  }
  return answer;
}

AccessToken TokenClient::Accept(const Answer& answer, const QString& cacheKey, bool keepRefreshToken) {
  if (!answer.error.isEmpty()) return {{}, answer.reason};
  const QByteArray token = answer.body.value("access_token").toString().toUtf8();
  if (token.isEmpty()) return {{}, "The Office 365 sign-in service gave no access token."};
  const QString refresh = answer.body.value("refresh_token").toString();
  // The renewed refresh token replaces the old one; without a keyring it lasts this run, and the
  // user is told once that the next run signs in again.
  if (keepRefreshToken && !refresh.isEmpty() && !m_account.isEmpty()) {
    QString why;
    const bool kept = keyring::Store(kRefreshTokenKind, m_secretRef,
                                     "Pelinor Office 365 sign-in of " + m_account + " at " + m_settings.login.host(),
                                     refresh, &why);
    // One an earlier version kept without its service has been replaced.
    if (kept && TakesUnboundSecrets(m_settings.login)) keyring::Clear(kRefreshTokenKind, m_account);
    bool tell = false;
    {
      std::lock_guard lock(g_cacheLock);
      if (kept) {
        g_unkeptRefreshTokens.erase(m_secretRef);
      } else {
        tell = g_unkeptRefreshTokens.find(m_secretRef) == g_unkeptRefreshTokens.end();
        g_unkeptRefreshTokens[m_secretRef] = refresh;
      }
    }
    if (tell)
      KitMessageBox(QStringLiteral("The desktop keyring cannot keep the Office 365 sign-in of %1%2. It is kept until "
                                   "Pelinor ends: this run renews it without asking, the next one asks you to sign in again.")
                        .arg(m_account, why.isEmpty() ? QString() : QStringLiteral(" (") + why + QLatin1Char(')')),
                    MB_OK | MB_ICONWARNING);
  }
  const int lifetime = answer.body.value("expires_in").toVariant().toInt();
  std::lock_guard lock(g_cacheLock);
  g_cache[cacheKey] = {token, m_clock->Now().addSecs(std::max(0, lifetime - 60))};
  return {token, {}};
}

AccessToken TokenClient::Cached(const QString& cacheKey) const {
  std::lock_guard lock(g_cacheLock);
  const auto found = g_cache.find(cacheKey);
  if (found == g_cache.end() || found->second.until <= m_clock->Now()) return {};
  return {found->second.token, {}};
}

AccessToken TokenClient::Silently(const QString& scopes) {
  std::lock_guard renewing(g_renewLock);
  if (AccessToken kept = Cached(CacheKey(m_secretRef, scopes)); kept.Ok()) return kept;
  return Renew(scopes);
}

AccessToken TokenClient::ForUser(const QString& scopes) {
  if (const QString missing = m_settings.MissingApplication(); !missing.isEmpty()) return {{}, missing};
  if (AccessToken silent = Silently(scopes); silent.Ok()) return silent;
  if (m_settings.method.compare("DeviceCode", Qt::CaseInsensitive) == 0)
    return SignInWithDeviceCode(scopes);
  return SignInWithBrowser(scopes);
}

AccessToken TokenClient::SignInWithBrowser(const QString& scopes) {
  if (const QString missing = m_settings.MissingApplication(); !missing.isEmpty()) return {{}, missing};
  LoopbackRedirect redirect;
  if (!redirect.Listen()) return SignInWithDeviceCode(scopes);
  const QByteArray verifier = RandomUrlSafe(48);
  const QByteArray challenge = QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
  const QString state = QString::fromLatin1(RandomUrlSafe(24));
  QUrl address = IdentityEndpoint(m_settings.tenant, QStringLiteral("authorize"));
  QList<QPair<QString, QString>> fields = {{"client_id", m_settings.clientId},
                                           {"response_type", "code"},
                                           {"redirect_uri", redirect.Address()},
                                           {"response_mode", "query"},
                                           {"scope", scopes},
                                           {"state", state},
                                           {"code_challenge", QString::fromLatin1(challenge)},
                                           {"code_challenge_method", "S256"}};
  if (!m_account.isEmpty()) fields.append({"login_hint", m_account});
  address.setQuery(QString::fromLatin1(FormEncode(fields)), QUrl::StrictMode);
  if (!ShellOpen(address.toString(QUrl::FullyEncoded), nullptr)) return SignInWithDeviceCode(scopes);
  if (m_showWaiting)
    m_showWaiting(QStringLiteral("Waiting for the Office 365 sign-in in the web browser (at most %1 minutes). Where "
                                 "the browser shows an error or \"Need admin approval\", choose Stop.")
                      .arg(kBrowserWaitSeconds / 60));
  const QUrlQuery answer = redirect.Wait(state, kBrowserWaitSeconds, [this] { return Stopped(); });
  if (Stopped()) return {{}, kSignInStopped};
  const QString code = answer.queryItemValue("code", QUrl::FullyDecoded);
  if (code.isEmpty()) {
    // The service sends a refusal back with the state at once; a browser closed, or one that
    // showed the service's error page itself (a redirect not registered), sends nothing.
    const QString error = answer.queryItemValue("error", QUrl::FullyDecoded);
    const QString refused =
        error.isEmpty()
            ? QStringLiteral(
                  "The Office 365 sign-in in the browser did not come back to Pelinor. Where the browser shows an "
                  "error of Office 365, it says why: \"Need admin approval\" (AADSTS90094 or AADSTS65001): an "
                  "administrator chooses \"Grant admin consent\" under API permissions of the application registered "
                  "for Pelinor; AADSTS50011: an administrator adds the redirect http://127.0.0.1 under Authentication, "
                  "platform \"Mobile and desktop applications\", of that application; AADSTS700016: check the "
                  "application (client) ID typed on the sign-in page; AADSTS90002: check the tenant typed there; "
                  "AADSTS50194: type the tenant there; AADSTS53003: the tenant's Conditional Access blocked the "
                  "sign-in, an administrator allows it.")
            : ExplainSignInRefusal(answer.queryItemValue("error_description", QUrl::FullyDecoded), error);
    // Where the browser was closed or the sign-in cancelled there, a code on any device may do.
    if (error.isEmpty() || error == QLatin1String("access_denied")) {
      if (KitMessageBox(refused + QStringLiteral("\n\nSign in with a code in a web browser on this or any other "
                                                  "device instead?"),
                        MB_YESNO | MB_ICONWARNING) == IDYES)
        return SignInWithDeviceCode(scopes);
    }
    return {{}, refused};
  }
  return Accept(Post(m_settings.tenant, "token",
                     {{"client_id", m_settings.clientId},
                      {"grant_type", "authorization_code"},
                      {"code", code},
                      {"redirect_uri", redirect.Address()},
                      {"code_verifier", QString::fromLatin1(verifier)},
                      {"scope", scopes}}),
                CacheKey(m_secretRef, scopes));
}

AccessToken TokenClient::SignInWithDeviceCode(const QString& scopes) {
  if (const QString missing = m_settings.MissingApplication(); !missing.isEmpty()) return {{}, missing};
  const Answer start = Post(m_settings.tenant, "devicecode",
                            {{"client_id", m_settings.clientId}, {"scope", scopes}});
  if (!start.error.isEmpty()) return {{}, start.reason};
  const QString deviceCode = start.body.value("device_code").toString();
  const QString userCode = start.body.value("user_code").toString();
  const QUrl address(start.body.value("verification_uri").toString());
  // RFC 8628: where the service names no interval, the client waits five seconds between polls.
  const QJsonValue given = start.body.value("interval");
  int interval = given.isUndefined() || given.isNull() ? 5 : std::max(1, given.toVariant().toInt());
  const int lifetime = start.body.value("expires_in").toVariant().toInt();
  if (deviceCode.isEmpty() || userCode.isEmpty())
    return {{}, "The Office 365 sign-in service gave no sign-in code."};
  const ShowDeviceCode show = m_showDeviceCode ? m_showDeviceCode : [](const QString& code, const QUrl& at) {
    return KitMessageBox(QStringLiteral("To sign in to Office 365, open %1 in a web browser on any "
                                        "device and enter the code %2. Choose OK once you have "
                                        "signed in there.")
                             .arg(at.toString(), code),
                         MB_OKCANCEL) == IDOK;
  };
  if (Stopped()) return {{}, kSignInStopped};
  if (!show(userCode, address)) return {{}, "The Office 365 sign-in was cancelled."};
  if (m_showWaiting)
    m_showWaiting(QStringLiteral("Waiting for the Office 365 sign-in with the code %1 at %2. Choose Stop to give up.")
                      .arg(userCode, address.toString()));
  const QDateTime deadline = m_clock->Now().addSecs(lifetime > 0 ? lifetime : 900);
  for (;;) {
    if (Stopped()) return {{}, kSignInStopped};
    m_clock->Sleep(interval);
    if (Stopped()) return {{}, kSignInStopped};
    const Answer answer = Post(m_settings.tenant, "token",
                               {{"client_id", m_settings.clientId},
                                {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                                {"device_code", deviceCode}});
    if (answer.error == "authorization_pending" || answer.error == "slow_down") {
      if (answer.error == "slow_down") interval += 5;
      if (m_clock->Now() < deadline) continue;
    } else if (answer.error != "expired_token") {
      return Accept(answer, CacheKey(m_secretRef, scopes));
    }
    return {{}, "The Office 365 sign-in code expired before the sign-in finished. " +
                    QString(kSignInAgain)};
  }
}

std::optional<QString> TokenClient::KeptRefreshToken() const {
  if (std::optional<QString> kept = keyring::Lookup(kRefreshTokenKind, m_secretRef); kept && !kept->isEmpty()) return kept;
  if (TakesUnboundSecrets(m_settings.login))
    if (std::optional<QString> kept = keyring::Lookup(kRefreshTokenKind, m_account); kept && !kept->isEmpty()) return kept;
  std::lock_guard lock(g_cacheLock);
  const auto found = g_unkeptRefreshTokens.find(m_secretRef);
  if (found == g_unkeptRefreshTokens.end()) return std::nullopt;
  return found->second;
}

AccessToken TokenClient::Renew(const QString& scopes) {
  if (m_account.isEmpty()) return {{}, kSignInAgain};
  if (const QString missing = m_settings.MissingClientId(); !missing.isEmpty()) return {{}, missing};
  if (const QString unusable = SignInSettings::UnusableTenant(m_settings.tenant); !unusable.isEmpty())
    return {{}, unusable};
  const std::optional<QString> refresh = KeptRefreshToken();
  if (!refresh || refresh->isEmpty()) return {{}, kSignInAgain};
  const Answer answer = Post(m_settings.tenant, "token",
                             {{"client_id", m_settings.clientId},
                              {"grant_type", "refresh_token"},
                              {"refresh_token", *refresh},
                              {"scope", scopes}});
  // A refresh token that was revoked or has run out is of no further use.
  if (answer.error == "invalid_grant") {
    keyring::Clear(kRefreshTokenKind, m_secretRef);
    if (TakesUnboundSecrets(m_settings.login)) keyring::Clear(kRefreshTokenKind, m_account);
    std::lock_guard lock(g_cacheLock);
    g_unkeptRefreshTokens.erase(m_secretRef);
  }
  return Accept(answer, CacheKey(m_secretRef, scopes));
}

AccessToken TokenClient::ForApplication(const QString& tenant, const QString& clientId,
                                        const QString& scopes) {
  const QString application = ApplicationKey(m_settings.login, tenant, clientId);
  const QString cacheKey = CacheKey("app:" + application, scopes);
  // An application signs in to its own tenant: the service refuses the client credentials grant
  // for the multi-tenant endpoints.
  if (IsSharedTenant(tenant))
    return {{}, QStringLiteral("The Office 365 application signs in to its own tenant: type the tenant's ID or "
                               "domain in place of \"%1\".").arg(tenant.trimmed())};
  if (const QString unusable = SignInSettings::UnusableTenant(tenant.trimmed()); !unusable.isEmpty())
    return {{}, unusable};
  std::lock_guard renewing(g_renewLock);
  if (AccessToken kept = Cached(cacheKey); kept.Ok()) return kept;
  QList<QPair<QString, QString>> fields = {{"client_id", clientId.trimmed()},
                                           {"grant_type", "client_credentials"},
                                           {"scope", scopes}};
  QString why;
  if (!m_settings.appCertificate.isEmpty()) {
    const std::optional<QString> passphrase = KeptApplicationSecret(kCertificatePassphraseKind, m_settings.login, tenant, clientId, &why);
    const ClientAssertion assertion =
        SignClientAssertion(m_settings.appCertificate, passphrase.value_or(QString()), clientId.trimmed(),
                            IdentityEndpoint(tenant.trimmed()).toString(), m_clock->Now());
    if (!assertion.Ok()) return {{}, assertion.error};
    fields.append(qMakePair(QStringLiteral("client_assertion_type"),
                              QStringLiteral("urn:ietf:params:oauth:client-assertion-type:jwt-bearer")));
    fields.append(qMakePair(QStringLiteral("client_assertion"), QString::fromLatin1(assertion.jwt)));
  } else {
    const std::optional<QString> secret = KeptApplicationSecret(kClientSecretKind, m_settings.login, tenant, clientId, &why);
    if (!secret || secret->isEmpty())
      return {{}, why.isEmpty()
                      ? "No client secret is kept for the Office 365 application " + application +
                            ". Type it once in the field \"Client Secret\" under \"Sign in as the tenant's application "
                            "(client credentials)\" on the page \"Fetch all Mailboxes from Office 365\" (Export All "
                            "File Items, Office 365 Mailboxes): the keyring keeps it for this tenant and application."
                      : "Cannot read the application's client secret from the keyring: " + why};
    fields.append(qMakePair(QStringLiteral("client_secret"), *secret));
  }
  // An application keeps no refresh token: it signs in again with its secret or certificate.
  return Accept(Post(tenant.trimmed(), "token", fields), cacheKey, false);
}

bool TokenClient::SignOut(QString* error) {
  ForgetCachedTokens(m_secretRef);
  {
    std::lock_guard lock(g_cacheLock);
    g_unkeptRefreshTokens.erase(m_secretRef);
  }
  return keyring::Clear(kRefreshTokenKind, m_secretRef, error) && keyring::Clear(kRefreshTokenKind, m_account, error);
}

void TokenClient::ForgetAccessTokens() { ForgetCachedTokens(m_secretRef); }

bool TokenClient::IsSignedIn() const {
  if (m_account.isEmpty()) return false;
  {
    std::lock_guard lock(g_cacheLock);
    for (const auto& [key, kept] : g_cache)
      if (key.startsWith(m_secretRef + '\n') && kept.until > m_clock->Now()) return true;
    if (g_unkeptRefreshTokens.count(m_secretRef)) return true;
  }
  return KeptRefreshToken().has_value();
}

bool TokenClient::ForgetApplication(const QString& tenant, const QString& clientId, QString* error) {
  const QString application = ApplicationKey(tenant, clientId);
  ForgetCachedTokens("app:" + application);
  const QString unbound = UnboundApplicationKey(tenant, clientId);
  return keyring::Clear(kClientSecretKind, application, error) &&
         keyring::Clear(kCertificatePassphraseKind, application, error) &&
         keyring::Clear(kClientSecretKind, unbound, error) && keyring::Clear(kCertificatePassphraseKind, unbound, error);
}

bool TokenClient::KeepClientSecret(const QString& tenant, const QString& clientId,
                                   const QString& secret, QString* error) {
  const QString application = ApplicationKey(tenant, clientId);
  return keyring::Store(kClientSecretKind, application,
                        "Pelinor Office 365 application " + application, secret, error);
}

bool TokenClient::KeepCertificatePassphrase(const QString& tenant, const QString& clientId,
                                            const QString& passphrase, QString* error) {
  const QString application = ApplicationKey(tenant, clientId);
  return keyring::Store(kCertificatePassphraseKind, application,
                        "Pelinor Office 365 application certificate " + application, passphrase, error);
}

void TokenClient::ForgetApplicationTokens(const QString& tenant, const QString& clientId) {
  ForgetCachedTokens("app:" + ApplicationKey(tenant, clientId));
}

QString TokenClient::KeptUnder(const QString& tenant, const QString& clientId) {
  return ApplicationKey(tenant, clientId);
}

bool TokenClient::KeepsClientSecret(const QString& tenant, const QString& clientId) {
  const std::optional<QString> secret =
      KeptApplicationSecret(kClientSecretKind, SignInSettings::Load().login, tenant, clientId);
  return secret && !secret->isEmpty();
}

bool TokenClient::KeepsCertificatePassphrase(const QString& tenant, const QString& clientId) {
  const std::optional<QString> passphrase =
      KeptApplicationSecret(kCertificatePassphraseKind, SignInSettings::Load().login, tenant, clientId);
  return passphrase && !passphrase->isEmpty();
}

}  // namespace o365
