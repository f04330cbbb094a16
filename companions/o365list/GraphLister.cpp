#include "RetryAfter.h"
#include "companions/o365list/GraphLister.h"

#include "companions/o365list/HelperProtocol.h"
#include "companions/o365list/SignInRefusals.h"
#include "companions/o365list/TlsRefusal.h"
#include "companions/o365list/TokenClient.h"
#include "platform/Settings.h"
#include "util/FileNames.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>

namespace o365 {

namespace {
constexpr int kMaxRetries = 5;
constexpr int kMaxWaitSeconds = 120;
// Far above any tenant's list at 999 users a page.
constexpr int kMaxPages = 20000;
// The page that shows these refusals adds that the mailboxes can be added one by one or from a
// CSV file at the next step: the refusals do not say it again.
constexpr char kListNotComplete[] = ": the list is not complete.";
const QString kSamePageAgain = QString(kPagesRefused) + "the same page of the mailbox list again" + kListNotComplete;
constexpr char kSignInService[] = "the Office 365 sign-in service";
constexpr char kGraph[] = "Microsoft Graph";

// Remote text goes into a line-based file of tagged records: no line breaks, controls or tag
// brackets inside a value, so a name can never start a record or a key of its own. Nor format
// characters: an unpaired direction override would turn the program's own words after it around.
QString OneLine(const QString& remote) {
  QString text = WithoutFormatCharacters(remote, true);
  for (QChar& c : text)
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) c = QChar(' ');
  return text.replace("<<", "< <").replace(">>", "> >");
}

bool SameService(const QUrl& a, const QUrl& b) {
  return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
         a.port(443) == b.port(443);
}

constexpr char kRefusedRedirect[] = "pelinorRefusedRedirect";

// Every request of ours carries a credential (the token, or the password of the sign-in form):
// a redirect is followed only within the origin the request was sent to (scheme, host, port).
void FollowRedirectsWithinOrigin(QNetworkReply* reply) {
  const QUrl origin = reply->url();
  QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, origin](const QUrl& target) {
    const QUrl next = reply->url().resolved(target);
    if (SameService(next, origin)) {
      emit reply->redirectAllowed();
      return;
    }
    reply->setProperty(kRefusedRedirect, next);
    reply->abort();
  });
}

// The reason a reply failed because its redirect was refused; empty otherwise.
QString RefusedRedirect(const QNetworkReply* reply) {
  const QUrl target = reply->property(kRefusedRedirect).toUrl();
  if (target.isEmpty()) return {};
  return "Office 365 redirected a request that carries the credentials to " +
         OneLine(target.toString(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery)) +
         "; the redirect to another address was refused.";
}
}  // namespace

GraphEndpoints GraphEndpoints::ForServer(const QString& serverAddress) {
  GraphEndpoints endpoints;
  const QUrl chosen(serverAddress.trimmed());
  if (!chosen.isValid() || chosen.scheme() != "https" || chosen.host().isEmpty()) {
    endpoints.error = QStringLiteral("The Office 365 server address \"%1\" is not an https "
                                     "address.").arg(serverAddress.trimmed());
    return endpoints;
  }
  // The typed server names a cloud at most: the token goes only to that cloud's Graph, or to the
  // sign-in service that setting "Office365/LoginUrl" names in its place (its tokens are its own).
  const Cloud cloud = Cloud::Of(serverAddress);
  endpoints.login = cloud.login;
  endpoints.graph = cloud.graph;
  const AppSettings settings;
  const QUrl login(settings.GetProfileString("Office365", "LoginUrl").trimmed());
  const QUrl graph(settings.GetProfileString("Office365", "GraphUrl").trimmed());
  if (login.scheme() == "https" && !login.host().isEmpty()) {
    endpoints.login = login;
    if (login.host().compare(cloud.login.host(), Qt::CaseInsensitive) != 0) {
      QUrl service;
      service.setScheme("https");
      service.setHost(login.host());
      service.setPort(login.port());
      endpoints.graph = service;
    }
  }
  if (graph.scheme() == "https") endpoints.graph = graph;
  if (!Cloud::TakesGraphTokens(endpoints.graph.host(), cloud))
    endpoints.error = NoGraphTokenForHost(endpoints.graph.host());
  return endpoints;
}

GraphLister::GraphLister(QObject* parent) : QObject(parent) {}

QNetworkRequest GraphLister::MakeRequest(const QUrl& url) const {
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::UserVerifiedRedirectPolicy);
  request.setTransferTimeout(60000);
  if (!m_token.isEmpty()) request.setRawHeader("Authorization", "Bearer " + m_token);
  request.setRawHeader("ConsistencyLevel", "eventual");
  return request;
}

void GraphLister::Connect(const QString& address, const QString& password,
                          const QString& serverAddress, Done done) {
  m_stopped = false;
  m_token.clear();
  m_address = address;
  m_password = password;
  m_endpoints = GraphEndpoints::ForServer(serverAddress);
  TrustConfiguredAuthorities();
  if (!m_endpoints.error.isEmpty()) return done(m_endpoints.error);
  if (Cloud::IsMicrosoftHost(m_endpoints.login.host())) return done(kNoPasswordForExchangeOnline);
  RequestToken([done](const QString& error) { done(error); });
}

void GraphLister::UseToken(const QByteArray& token, const QString& serverAddress, Done done) {
  m_stopped = false;
  m_address.clear();
  m_password.clear();
  m_token = token;
  m_endpoints = GraphEndpoints::ForServer(serverAddress);
  TrustConfiguredAuthorities();
  done(m_endpoints.error);
}

void GraphLister::RequestToken(std::function<void(const QString& error)> next) {
  const SignInSettings signIn = SignInSettings::Load();
  if (const QString missing = signIn.MissingClientId(); !missing.isEmpty()) return next(missing);
  QUrl url = m_endpoints.login;
  url.setPath(url.path() + "/" + signIn.tenant + "/oauth2/v2.0/token");
  const QList<QPair<QString, QString>> fields = {
      {"client_id", signIn.clientId},
      {"grant_type", "password"},
      {"username", m_address},
      {"password", m_password},
      {"scope", m_endpoints.graph.toString(QUrl::RemovePath) + "/.default"}};
  QByteArray form;
  for (const auto& [name, value] : fields)
    form += (form.isEmpty() ? "" : "&") + name.toUtf8() + "=" + QUrl::toPercentEncoding(value);
  QNetworkRequest request = MakeRequest(url);
  request.setRawHeader("Authorization", QByteArray());
  request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
  QNetworkReply* reply = m_network.post(request, form);
  FollowRedirectsWithinOrigin(reply);
  WatchTls(reply);
  m_reply = reply;
  connect(reply, &QNetworkReply::finished, this, [this, reply, next] {
    reply->deleteLater();
    m_reply = nullptr;
    if (m_stopped) return next("Process stopped by the user");
    if (const QString refused = RefusedRedirect(reply); !refused.isEmpty()) return next(refused);
    if (const QString tls = TlsRefusal(*reply, kSignInService); !tls.isEmpty()) return next(tls);
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    m_token = answer.value("access_token").toString().toUtf8();
    if (!m_token.isEmpty()) return next(QString());
    if (answer.value("error").toString().isEmpty() && reply->error() != QNetworkReply::NoError)
      return next("Cannot reach the Office 365 sign-in service: " + reply->errorString());
    next(ExplainSignInRefusal(answer.value("error_description").toString(), answer.value("error").toString()));
  });
}

void GraphLister::List(bool grantFullAccess, Done done) {
  m_done = std::move(done);
  m_stopped = false;
  m_records.clear();
  m_retries = 0;
  m_renewed = false;
  if (grantFullAccess)
    return Finish(
        "Full access rights to all mailboxes cannot be granted through Microsoft Graph: only the "
        "tenant's own tools (the Exchange admin center, or Add-MailboxPermission in Exchange "
        "Online PowerShell) grant them, so grant them there and list the mailboxes again "
        "without this option.");
  m_resumeAt.clear();
  if (m_token.isEmpty()) return Finish("Not signed in to Office 365.");
  // The organization's own people with a mailbox: members (not guests) whose Exchange Online plan
  // is enabled (not mail users, whose mail goes elsewhere). userType and assignedPlans are read
  // with User.Read.All (delegated or application), never with the basic profile's permission. The
  // filter on assignedPlans is one of Graph's advanced queries: it needs the count and the
  // eventual consistency level.
  QUrl url = m_endpoints.graph;
  url.setPath(url.path() + "/v1.0/users");
  QUrlQuery query;
  query.addQueryItem("$filter", "userType eq 'Member' and assignedPlans/any(p:p/service eq 'exchange' and "
                                "p/capabilityStatus eq 'Enabled')");
  query.addQueryItem("$count", "true");
  query.addQueryItem("$select", "id,displayName,mail,userPrincipalName,userType,assignedPlans");
  query.addQueryItem("$top", "999");
  url.setQuery(query);
  m_pagesAsked = {url};
  m_usersRead.clear();
  RequestPage(url);
}

void GraphLister::Resume(Done done) {
  m_done = std::move(done);
  m_stopped = false;
  const QUrl at = m_resumeAt;
  m_resumeAt.clear();
  if (at.isEmpty() || m_token.isEmpty()) return Finish("Not signed in to Office 365.");
  RequestPage(at);
}

void GraphLister::RequestPage(const QUrl& url) {
  if (m_stopped) return Finish("Process stopped by the user");
  QNetworkReply* reply = m_network.get(MakeRequest(url));
  FollowRedirectsWithinOrigin(reply);
  WatchTls(reply);
  m_reply = reply;
  connect(reply, &QNetworkReply::finished, this, [this, reply, url] {
    reply->deleteLater();
    m_reply = nullptr;
    if (m_stopped) return Finish("Process stopped by the user");
    if (const QString refused = RefusedRedirect(reply); !refused.isEmpty()) return Finish(refused);
    if (const QString tls = TlsRefusal(*reply, kGraph); !tls.isEmpty()) return Finish(tls);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 429 || status == 503 || status == 504) {
      if (++m_retries > kMaxRetries)
        return Finish(QString(kGraphBusy) + " and keeps refusing the mailbox list (it asked Pelinor to wait, "
                      "several times). Try again later.");
      QTimer::singleShot(RetryAfterSeconds(*reply, 5, kMaxWaitSeconds) * 1000, this, [this, url] { RequestPage(url); });
      return;
    }
    if (status == 401 && !m_renewed) {
      m_renewed = true;
      if (m_password.isEmpty()) {
        // The program's token ran out: it renews the token and the listing goes on from here.
        m_resumeAt = url;
        return Finish(QString::fromLatin1(kRenewTokenTag));
      }
      m_token.clear();
      return RequestToken([this, url](const QString& error) {
        if (error.isEmpty()) RequestPage(url);
        else Finish(error);
      });
    }
    const QJsonObject page = QJsonDocument::fromJson(reply->readAll()).object();
    if (reply->error() != QNetworkReply::NoError || status != 200) {
      // Graph's own words; where an answer carries none (a gateway's page), its status line's, not the
      // network library's text, which quotes the whole query.
      QString reason = page.value("error").toObject().value("message").toString().trimmed();
      if (reason.isEmpty() && status > 0)
        reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().trimmed();
      if (reason.isEmpty())
        reason = status > 0 ? QStringLiteral("it gave no message") : reply->errorString();
      // A malformed query and Graph's own fault are told as such, with Graph's words: neither is
      // the sign-in's nor a permission's.
      if (status == 400 || status >= 500) {
        const QString code = OneLine(page.value("error").toObject().value("code").toString());
        QString said = OneLine(reason);
        if (!said.endsWith(QLatin1Char('.'))) said += QLatin1Char('.');
        return Finish(QString(status == 400 ? kGraphQueryRefused : kGraphFault) +
                      QStringLiteral(" (HTTP %1%2): ").arg(status).arg(code.isEmpty() ? QString() : ", " + code) + said +
                      (status == 400 ? QString() : QStringLiteral(" Try again later.")));
      }
      QString step;
      if (status == 401)
        step = " Microsoft Graph refused the sign-in's token again after it was renewed. Sign out on this page and "
               "sign in again; where that does not help, an administrator checks that the application registered for "
               "Pelinor has User.Read.All with admin consent and that the cloud chosen is the tenant's.";
      else if (status == 403)
        step = " Microsoft Graph lists a tenant's users with their mailbox plans only with the permission "
               "User.Read.All and an administrator's consent: the application permission for the administrator's "
               "application, the delegated one for the user's own sign-in (\"Grant admin consent\" under API "
               "permissions of the application).";
      return Finish("Office 365 did not list the mailboxes: " + OneLine(reason) + step);
    }
    m_retries = 0;
    // A page of users that were all read before is the same page again, whatever its link says.
    const QJsonArray users = page.value("value").toArray();
    const bool readBefore = !users.isEmpty() && std::all_of(users.begin(), users.end(), [this](const QJsonValue& user) {
      return m_usersRead.contains(user.toObject().value("id").toString());
    });
    if (readBefore) return Finish(kSamePageAgain);
    for (const QJsonValue& value : users) {
      const QJsonObject user = value.toObject();
      if (const QString id = user.value("id").toString(); !id.isEmpty()) m_usersRead.insert(id);
      const QString mail = user.value("mail").toString();
      if (mail.isEmpty()) continue;  // an account without a mailbox
      // What the filter asked for, as far as the answer shows it (a guest or a mail user is left out).
      if (user.contains("userType") && user.value("userType").toString() != "Member") continue;
      if (user.contains("assignedPlans")) {
        const QJsonArray plans = user.value("assignedPlans").toArray();
        if (std::none_of(plans.begin(), plans.end(), [](const QJsonValue& plan) {
              return plan.toObject().value("service").toString().compare("exchange", Qt::CaseInsensitive) == 0 &&
                     plan.toObject().value("capabilityStatus").toString() == "Enabled";
            }))
          continue;
      }
      m_records << QString::fromLatin1(kRecordTag)
                << "<<DisplayName>>" + OneLine(user.value("displayName").toString())
                << "<<WindowsEmailAddress>>" + OneLine(mail)
                << "<<UserPrincipalName>>" + OneLine(user.value("userPrincipalName").toString())
                << "<<ExchangeGuid>>" + OneLine(user.value("id").toString());
    }
    const QUrl next(page.value("@odata.nextLink").toString());
    if (next.isEmpty()) return Finish(m_records.join('\n'));
    // The token goes only to the Graph service itself.
    // Told by its origin where only the port differs: the host alone would name Graph itself.
    if (!SameService(next, m_endpoints.graph))
      return Finish(QString::fromLatin1(kOtherAddressRefused) +
                    OneLine(next.host().compare(m_endpoints.graph.host(), Qt::CaseInsensitive) == 0
                                ? QStringLiteral("%1:%2").arg(next.host()).arg(next.port(443))
                                : next.host()));
    // A next link back to a page already read would list for ever.
    if (m_pagesAsked.contains(next)) return Finish(kSamePageAgain);
    if (m_pagesAsked.size() >= kMaxPages)
      return Finish(QString(kPagesRefused) + "more pages of the mailbox list than any tenant has" + kListNotComplete);
    m_pagesAsked.insert(next);
    RequestPage(next);
  });
}

void GraphLister::Stop() {
  m_stopped = true;
  if (m_reply) m_reply->abort();
  else Finish("Process stopped by the user");  // waiting out a throttling pause
}

void GraphLister::Finish(const QString& result) {
  if (!m_done) return;
  Done done = std::move(m_done);
  m_done = nullptr;
  done(result);
}

}  // namespace o365
