#include "companions/o365list/TokenClient.h"

#include "companions/o365list/SignInRefusals.h"

#include "platform/Folders.h"
#include "platform/Keyring.h"
#include "platform/Settings.h"
#include "tests/exchange/GraphTestServer.h"
#include "tests/support/ScriptedUiHooks.h"
#include "tests/support/SecretService.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTimer>

using pelinor::test::AnyFileHolds;
using pelinor::test::GraphServer;
using pelinor::test::TestUiHooks;

namespace {

const QString kUser = "admin@contoso.test";
const QString kSecret = "app-s3cret~value";

// Time that moves only when the client waits, and the waits it asked for.
class FakeClock : public o365::SignInClock {
 public:
  QDateTime Now() const override { return m_now; }
  void Sleep(int seconds) override {
    waits << seconds;
    m_now = m_now.addSecs(seconds);
  }
  void Pass(int seconds) { m_now = m_now.addSecs(seconds); }
  QList<int> waits;

 private:
  QDateTime m_now = QDateTime::currentDateTimeUtc();
};

// The browser sign-in of kUser, the browser played by the stand-in's BrowserPlayer.
o365::AccessToken SignIn(const GraphServer& server, o365::TokenClient& client, const QString& scopes,
                         const std::function<QString(QString)>& change = {}) {
  TestUiHooks().QueueShellOpen(true);
  pelinor::test::BrowserPlayer browser(server, change);
  return client.ForUser(scopes);
}

// The refresh token kept for kUser at the sign-in service the settings name.
std::optional<QString> KeptRefreshToken() {
  return keyring::Lookup(o365::kRefreshTokenKind, o365::TokenClient(kUser).KeptUnder());
}

// What the sign-in writes to the log (category "pelinor.signin").
QStringList g_signInLog;
void KeepSignInLog(QtMsgType, const QMessageLogContext& context, const QString& text) {
  if (context.category && qstrcmp(context.category, "pelinor.signin") == 0) g_signInLog << text;
}

class TokenClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QString error;
    if (!pelinor::test::StartSecretService(&error)) GTEST_FAIL() << error.toStdString();
    TestUiHooks().Reset();
  }
  void TearDown() override { o365::TokenClient(kUser).SignOut(); }
  void UseServer(const GraphServer& server) {
    AppSettings().WriteProfileString("Office365", "LoginUrl", server.Address());
    AppSettings().WriteProfileString("Office365", "SignIn", "");
  }
  const QString m_scopes = o365::SignInSettings::Load().graphScopes;
};

TEST_F(TokenClientTest, BrowserSignInKeepsTheRefreshTokenInTheKeyringAndRenewsSilently) {
  GraphServer server("plain");
  UseServer(server);
  FakeClock clock;
  o365::TokenClient client(kUser, &clock);
  const o365::AccessToken first = SignIn(server, client, m_scopes);
  ASSERT_TRUE(first.Ok()) << first.error.toStdString();
  ASSERT_EQ(TestUiHooks().ShellOpened().size(), 1);
  const QUrl opened(TestUiHooks().ShellOpened().front());
  EXPECT_TRUE(opened.query().contains("code_challenge_method=S256"));
  EXPECT_TRUE(opened.query().contains("redirect_uri=http%3A%2F%2F127.0.0.1%3A"));
  const std::optional<QString> refresh = KeptRefreshToken();
  ASSERT_TRUE(refresh && refresh->startsWith("refresh-"));

  // Within its lifetime the access token is used again; once it has expired it is renewed from
  // the refresh token without asking the user.
  EXPECT_EQ(client.ForUser(m_scopes).token, first.token);
  clock.Pass(3600);
  const o365::AccessToken renewed = client.ForUser(m_scopes);
  EXPECT_TRUE(renewed.Ok()) << renewed.error.toStdString();
  EXPECT_NE(renewed.token, first.token);
  EXPECT_EQ(TestUiHooks().ShellOpened().size(), 1);
  EXPECT_EQ(server.Grants().value("refresh_token").toInt(), 1);
  EXPECT_NE(KeptRefreshToken(), refresh);  // the renewed refresh token replaced the old one

  // Neither token nor refresh token lands in a file of ours.
  for (const QString& folder : {PrivateTempFolder(), UserDataFolder()}) {
    EXPECT_FALSE(AnyFileHolds(folder, renewed.token));
    EXPECT_FALSE(AnyFileHolds(folder, "refresh-"));
  }
  // Signing out forgets the refresh token: the next token needs the browser again.
  EXPECT_TRUE(client.SignOut());
  EXPECT_FALSE(KeptRefreshToken().has_value());
}

TEST_F(TokenClientTest, ARevokedRefreshTokenAsksForTheSignInAgain) {
  GraphServer server("revoked");
  UseServer(server);
  FakeClock clock;
  o365::TokenClient client(kUser, &clock);
  ASSERT_TRUE(SignIn(server, client, m_scopes).Ok());
  clock.Pass(3600);
  const o365::AccessToken again = SignIn(server, client, m_scopes);
  EXPECT_TRUE(again.Ok()) << again.error.toStdString();
  EXPECT_EQ(TestUiHooks().ShellOpened().size(), 2);
  const QJsonObject grants = server.Grants();
  EXPECT_EQ(grants.value("authorization_code").toInt(), 2);
  EXPECT_EQ(grants.value("refresh_token").toInt(), 0);
}

TEST_F(TokenClientTest, AWrongVerifierAndARedirectToAnotherHostAreRefused) {
  const struct {
    const char* scenario;
    std::function<QString(QString)> change;
    const char* reason;
  } cases[] = {
      // The code was asked for with another challenge than the client's verifier answers.
      {"plain",
       [](QString address) {
         return address.replace(QRegularExpression("code_challenge=[^&]+"),
                                "code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
       },
       "does not belong to this sign-in"},
      {"token-redirect-elsewhere", {}, "the redirect to another address was refused"},
  };
  for (const auto& c : cases) {
    GraphServer server(c.scenario);
    UseServer(server);
    o365::TokenClient client(kUser);
    const o365::AccessToken token = SignIn(server, client, m_scopes, c.change);
    EXPECT_FALSE(token.Ok()) << c.scenario;
    EXPECT_TRUE(token.error.contains(c.reason)) << token.error.toStdString();
    EXPECT_FALSE(KeptRefreshToken().has_value()) << c.scenario;
    EXPECT_TRUE(server.CredentialsSentElsewhere().isEmpty()) << c.scenario;
  }
}

TEST_F(TokenClientTest, WithoutABrowserTheDeviceCodeIsShownAndPolledAsTheServiceAsks) {
  const struct {
    const char* scenario;
    bool signedIn;
    QList<int> waits;
  } cases[] = {
      // authorization_pending, slow_down (five seconds more from then on), then the token.
      {"plain", true, {5, 5, 10}},
      {"device-expired", false, {5, 5}},
      // No interval given: five seconds, as RFC 8628 says.
      {"device-no-interval", true, {5, 5, 10}},
      // The first poll throttled (429, Retry-After one second): asked again, and the polling goes on.
      {"token-busy-once", true, {5, 1, 5, 10}},
  };
  g_signInLog.clear();
  const QtMessageHandler previous = qInstallMessageHandler(KeepSignInLog);
  for (const auto& c : cases) {
    GraphServer server(c.scenario);
    UseServer(server);
    TestUiHooks().QueueShellOpen(false, "No web browser could open the address.");
    FakeClock clock;
    o365::TokenClient client(kUser, &clock);
    QString shownCode, shownAddress;
    client.SetShowDeviceCode([&](const QString& code, const QUrl& address) {
      shownCode = code;
      shownAddress = address.toString();
      return true;
    });
    const o365::AccessToken token = client.ForUser(m_scopes);
    EXPECT_EQ(token.Ok(), c.signedIn) << c.scenario << ": " << token.error.toStdString();
    if (!c.signedIn) {
      EXPECT_TRUE(token.error.contains("expired")) << token.error.toStdString();
    }
    EXPECT_EQ(shownCode, "WDJB-MJHT");
    EXPECT_EQ(shownAddress, "https://microsoft.com/devicelogin");
    EXPECT_EQ(clock.waits, c.waits) << c.scenario;
    client.SignOut();
  }
  qInstallMessageHandler(previous);
  // A poll before the code is entered is no refusal.
  EXPECT_TRUE(g_signInLog.filter("authorization_pending").isEmpty()) << g_signInLog.join("|").toStdString();
  EXPECT_TRUE(g_signInLog.filter("slow_down").isEmpty()) << g_signInLog.join("|").toStdString();
}

// The refusals a tenant commonly meets are said as what to do, with the service's code; none
// falls to the sentence for a reason Pelinor cannot explain.
TEST(SignInRefusals, CommonRefusalsSayWhatToDoAndNameTheCode) {
  const struct {
    const char* error;
    const char* description;
    const char* told;
  } cases[] = {
      {"invalid_client", "AADSTS7000218: The request body must contain the following parameter: 'client_assertion' "
                         "or 'client_secret'.", "Allow public client flows"},
      {"authorization_declined", "The end user denied the authorization request.", "declined on the page"},
      {"invalid_grant", "AADSTS70008: The provided authorization code or refresh token has expired.", "Sign in to Office 365 again"},
      {"invalid_grant", "AADSTS700082: The refresh token has expired due to inactivity.", "Sign in to Office 365 again"},
      {"invalid_grant", "AADSTS50173: The provided grant has expired due to it being revoked.", "Sign in to Office 365 again"},
      {"access_denied", "AADSTS90094: The grant requires admin permission.", "Grant admin consent"},
      {"invalid_grant", "AADSTS50105: The signed in user is not assigned to a role for the application.", "assigns you"},
      {"invalid_resource", "AADSTS500011: The resource principal named https://outlook.office.com was not found in "
                           "the tenant.", "knows no resource"},
      {"invalid_scope", "AADSTS70011: The provided value for the input parameter 'scope' is not valid.", "GraphScopes"},
      {"invalid_grant", "AADSTS50057: The user account is disabled.", "account is disabled"},
      {"invalid_grant", "AADSTS50158: External security challenge not satisfied.", "complete the check"},
  };
  for (const auto& c : cases) {
    const QString told = o365::ExplainSignInRefusal(c.description, c.error);
    EXPECT_TRUE(told.contains(c.told)) << c.description << ": " << told.toStdString();
    EXPECT_FALSE(told.contains("cannot explain")) << told.toStdString();
    const int code = o365::RefusalCode(c.description);
    if (code) {
      EXPECT_TRUE(told.contains(QStringLiteral("(the service's code: AADSTS%1)").arg(code))) << told.toStdString();
    }
  }
  // One the table does not know still names the code.
  EXPECT_TRUE(o365::ExplainSignInRefusal("AADSTS12345: Something new.", "invalid_request")
                  .contains("(the service's code: AADSTS12345)"));
}

TEST_F(TokenClientTest, TheApplicationSignsInWithTheSecretFromTheKeyring) {
  GraphServer server("plain");
  UseServer(server);
  o365::TokenClient client(QString{});
  const QString scopes = o365::SignInSettings::Load().appGraphScopes;
  const QString tenant = "contoso-tenant", app = "app-client-id";
  const QString missing = client.ForApplication(tenant, app, scopes).error;
  EXPECT_TRUE(missing.contains("No client secret is kept")) << qPrintable(missing);
  // Where it is typed: the application's fields of the many-mailbox export's Office 365 page.
  for (const char* where : {"\"Client Secret\"", "\"Sign in as the tenant's application (client credentials)\"",
                            "\"Fetch all Mailboxes from Office 365\""})
    EXPECT_TRUE(missing.contains(QLatin1String(where))) << where << ": " << qPrintable(missing);
  ASSERT_TRUE(o365::TokenClient::KeepClientSecret(tenant, app, "wrong", nullptr));
  EXPECT_TRUE(client.ForApplication(tenant, app, scopes).error.contains("refused the application's client secret"));
  ASSERT_TRUE(o365::TokenClient::KeepClientSecret(tenant, app, kSecret, nullptr));
  const o365::AccessToken token = client.ForApplication(tenant, app, scopes);
  EXPECT_TRUE(token.Ok()) << token.error.toStdString();
  EXPECT_EQ(client.ForApplication(tenant, app, scopes).token, token.token);
  EXPECT_EQ(server.Grants().value("client_credentials").toInt(), 1);
  for (const QString& folder : {PrivateTempFolder(), UserDataFolder()})
    EXPECT_FALSE(AnyFileHolds(folder, kSecret.toUtf8()));
  o365::TokenClient::ForgetApplication(tenant, app);
}

// A kept secret goes only to the sign-in service that it was kept for: with "LoginUrl" pointed at
// another service, that one gets neither the refresh token nor the application's secret, nor one
// an earlier version kept without its service; pointed back, the first is used again.
TEST_F(TokenClientTest, AKeptSecretGoesOnlyToTheServiceItWasKeptFor) {
  GraphServer issuer("plain"), other("plain");
  UseServer(issuer);
  FakeClock clock;
  const QString tenant = "contoso-tenant", app = "app-client-id";
  const QString appScopes = o365::SignInSettings::Load().appGraphScopes;
  {
    o365::TokenClient client(kUser, &clock);
    ASSERT_TRUE(SignIn(issuer, client, m_scopes).Ok());
    ASSERT_TRUE(KeptRefreshToken().has_value());
    ASSERT_TRUE(o365::TokenClient::KeepClientSecret(tenant, app, kSecret, nullptr));
  }
  clock.Pass(3600);
  UseServer(other);
  {
    o365::TokenClient client(kUser, &clock);
    EXPECT_FALSE(client.IsSignedIn());
    EXPECT_FALSE(client.Silently(m_scopes).Ok());
    EXPECT_FALSE(o365::TokenClient::KeepsClientSecret(tenant, app));
    EXPECT_TRUE(client.ForApplication(tenant, app, appScopes).error.contains("No client secret is kept"));
    // What an earlier version kept by account, or by tenant and application, goes to no service the
    // settings name either.
    ASSERT_TRUE(keyring::Store(o365::kRefreshTokenKind, kUser, "test", "refresh-unbound"));
    ASSERT_TRUE(keyring::Store(o365::kClientSecretKind, tenant + "/" + app, "test", kSecret));
    EXPECT_FALSE(client.Silently(m_scopes).Ok());
    EXPECT_TRUE(client.ForApplication(tenant, app, appScopes).error.contains("No client secret is kept"));
    keyring::Clear(o365::kRefreshTokenKind, kUser);
    keyring::Clear(o365::kClientSecretKind, tenant + "/" + app);
  }
  EXPECT_EQ(other.Grants().value("refresh_token").toInt(), 0);
  EXPECT_EQ(other.Grants().value("client_credentials").toInt(), 0);

  UseServer(issuer);
  o365::TokenClient client(kUser, &clock);
  const o365::AccessToken renewed = client.Silently(m_scopes);
  EXPECT_TRUE(renewed.Ok()) << renewed.error.toStdString();
  const o365::AccessToken application = client.ForApplication(tenant, app, appScopes);
  EXPECT_TRUE(application.Ok()) << application.error.toStdString();
  EXPECT_EQ(issuer.Grants().value("refresh_token").toInt(), 1);
  o365::TokenClient::ForgetApplication(tenant, app);

  // What an earlier version kept goes only to the chosen cloud's own sign-in host, exactly: no
  // other host of its domain, and a secret of one cloud to no other cloud's.
  const struct {
    const char* cloud;
    const char* login;
    bool given;
  } hosts[] = {
      {"Global", "https://login.microsoftonline.com", true},
      {"Global", "https://LOGIN.microsoftonline.com.", true},
      {"Global", "https://evil.microsoftonline.com", false},
      {"Global", "https://login.microsoftonline.com:8443", false},
      {"Global", "https://login.microsoftonline.com.evil.example", false},
      {"Global", "https://x.office.com", false},
      {"Global", "https://login.microsoftonline.us", false},
      {"Global", "https://login.partner.microsoftonline.cn", false},
      {"USGovernment", "https://login.microsoftonline.us", true},
      {"USGovernment", "https://login.microsoftonline.com", false},
      {"USGovernment", "https://tenant.microsoftonline.us", false},
      {"China", "https://login.partner.microsoftonline.cn", true},
      {"China", "https://evil.chinaeast2.cloudapp.chinacloudapi.cn", false},
      {"China", "https://foo.partner.outlook.cn", false},
  };
  ASSERT_TRUE(keyring::Store(o365::kRefreshTokenKind, kUser, "test", "refresh-unbound"));
  ASSERT_TRUE(keyring::Store(o365::kClientSecretKind, tenant + "/" + app, "test", kSecret));
  for (const auto& c : hosts) {
    SCOPED_TRACE(std::string(c.cloud) + " " + c.login);
    AppSettings().WriteProfileString("Office365", "Cloud", c.cloud);
    AppSettings().WriteProfileString("Office365", "LoginUrl", c.login);
    EXPECT_EQ(o365::TokenClient(kUser, &clock).IsSignedIn(), c.given);
    EXPECT_EQ(o365::TokenClient::KeepsClientSecret(tenant, app), c.given);
  }
  keyring::Clear(o365::kRefreshTokenKind, kUser);
  keyring::Clear(o365::kClientSecretKind, tenant + "/" + app);
  AppSettings().WriteProfileString("Office365", "Cloud", "");
}

// The application signs in with its certificate file in place of a secret: a client assertion
// signed with the key of the certificate registered for it, for this token endpoint, valid now.
// The key's passphrase comes from the keyring; neither it nor the assertion lands in a file.
TEST_F(TokenClientTest, TheApplicationSignsInWithItsCertificateFile) {
  QTemporaryDir folder;
  const QString passphrase = "cert-Pa55 phrase";
  const QString registered = pelinor::test::MakeApplicationCertificate(folder.path(), "registered");
  const QString encrypted = pelinor::test::MakeApplicationCertificate(folder.path(), "encrypted", passphrase);
  const QString other = pelinor::test::MakeApplicationCertificate(folder.path(), "other");
  ASSERT_FALSE(registered.isEmpty() || encrypted.isEmpty() || other.isEmpty());
  const QString tenant = "contoso-tenant", app = "app-client-id";
  const struct {
    const char* name;
    const char* scenario;
    QString pem;
    QString registeredCertificate;
    QString keptPassphrase;
    int clockOffset;
    const char* refusal;
  } cases[] = {
      {"signed", "plain", registered, folder.path() + "/registered.crt", "", 0, nullptr},
      {"passphrase", "plain", encrypted, folder.path() + "/encrypted.crt", passphrase, 0, nullptr},
      {"no passphrase kept", "plain", encrypted, folder.path() + "/encrypted.crt", "", 0, "needs the passphrase"},
      {"wrong passphrase", "plain", encrypted, folder.path() + "/encrypted.crt", "wrong", 0, "the passphrase is wrong"},
      {"wrong key", "plain", other, folder.path() + "/registered.crt", "", 0, "not the one registered"},
      {"expired", "plain", registered, folder.path() + "/registered.crt", "", -3600, "outside its valid time"},
      {"wrong audience", "wrong-audience", registered, folder.path() + "/registered.crt", "", 0, "knows no application with this application (client) ID"},
      {"missing file", "plain", folder.path() + "/none.pem", folder.path() + "/registered.crt", "", 0, "none.pem"},
  };
  o365::TokenClient::ForgetApplication(tenant, app);  // a token of another test of this run
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GraphServer server(c.scenario, c.registeredCertificate);
    UseServer(server);
    AppSettings().WriteProfileString("Office365", "AppCertificate", c.pem);
    if (!c.keptPassphrase.isEmpty()) {
      ASSERT_TRUE(o365::TokenClient::KeepCertificatePassphrase(tenant, app, c.keptPassphrase, nullptr));
    }
    FakeClock clock;
    clock.Pass(c.clockOffset);
    o365::TokenClient client(QString{}, &clock);
    const o365::AccessToken token = client.ForApplication(tenant, app, o365::SignInSettings::Load().appGraphScopes);
    EXPECT_EQ(token.Ok(), c.refusal == nullptr) << token.error.toStdString();
    if (c.refusal) {
      EXPECT_TRUE(token.error.contains(c.refusal)) << token.error.toStdString();
    }
    const QJsonObject stats = server.Grants();
    EXPECT_EQ(stats.value("client_credentials").toInt(), c.refusal ? 0 : 1);
    const QByteArray assertion = stats.value("last_assertion").toString().toUtf8();
    for (const QString& where : {PrivateTempFolder(), UserDataFolder()}) {
      EXPECT_FALSE(AnyFileHolds(where, passphrase.toUtf8()));
      if (!assertion.isEmpty()) {
        EXPECT_FALSE(AnyFileHolds(where, assertion.right(40)));
      }
    }
    EXPECT_TRUE(o365::TokenClient::ForgetApplication(tenant, app));
  }
  AppSettings().WriteProfileString("Office365", "AppCertificate", QString());
}

// The client assertion is dated by the machine's clock alone, whatever the user's environment
// holds: a variable an earlier build read to move the sign-in's time of day no longer makes the
// service refuse the certificate sign-in (AADSTS700024).
TEST_F(TokenClientTest, TheCertificateSignInKeepsTheMachinesTimeWhateverTheEnvironmentHolds) {
  QTemporaryDir folder;
  const QString registered = pelinor::test::MakeApplicationCertificate(folder.path(), "registered");
  ASSERT_FALSE(registered.isEmpty());
  const QString tenant = "contoso-tenant", app = "app-client-id";
  GraphServer server("plain", folder.path() + "/registered.crt");
  UseServer(server);
  AppSettings().WriteProfileString("Office365", "AppCertificate", registered);
  o365::TokenClient::ForgetApplication(tenant, app);
  qputenv("PELINOR_SIGNIN_CLOCK_OFFSET", "7200");
  const o365::AccessToken token =
      o365::TokenClient(QString{}).ForApplication(tenant, app, o365::SignInSettings::Load().appGraphScopes);
  qunsetenv("PELINOR_SIGNIN_CLOCK_OFFSET");
  EXPECT_TRUE(token.Ok()) << token.error.toStdString();
  EXPECT_EQ(server.Grants().value("client_credentials").toInt(), 1);
  EXPECT_TRUE(o365::TokenClient::ForgetApplication(tenant, app));
  AppSettings().WriteProfileString("Office365", "AppCertificate", QString());
}

// The program signs in as the application the tenant registered, never as another party's: with
// no application (client) ID set the sign-in opens no browser and says what to register and set.
// The service refuses a client id it does not know, and the client credentials grant on a
// multi-tenant endpoint (the program says so before asking).
TEST_F(TokenClientTest, TheSignInIsTheTenantsOwnApplicationsAndSaysWhatIsMissing) {
  GraphServer server("plain");
  UseServer(server);
  AppSettings settings;
  settings.WriteProfileString("Office365", "ClientId", QString());
  o365::TokenClient unset(kUser);
  const o365::AccessToken none = unset.ForUser(m_scopes);
  EXPECT_FALSE(none.Ok());
  EXPECT_TRUE(none.error.contains("application (client) ID")) << none.error.toStdString();
  EXPECT_TRUE(none.error.contains("http://127.0.0.1")) << none.error.toStdString();
  EXPECT_TRUE(TestUiHooks().ShellOpened().isEmpty());

  settings.WriteProfileString("Office365", "ClientId", "someone-elses-client");
  o365::TokenClient unknown(kUser);
  TestUiHooks().QueueShellOpen(false, "No web browser could open the address.");
  unknown.SetShowDeviceCode([](const QString&, const QUrl&) { return true; });
  const o365::AccessToken refused = unknown.ForUser(m_scopes);
  EXPECT_TRUE(refused.error.contains("knows no application with this application (client) ID")) << refused.error.toStdString();
  settings.WriteProfileString("Office365", "ClientId", pelinor::test::kPublicClientId);

  ASSERT_TRUE(o365::TokenClient::KeepClientSecret("organizations", "app-client-id", kSecret, nullptr));
  const o365::AccessToken shared = o365::TokenClient(QString{}).ForApplication(
      "organizations", "app-client-id", o365::SignInSettings::Load().appGraphScopes);
  EXPECT_FALSE(shared.Ok());
  EXPECT_TRUE(shared.error.contains("its own tenant")) << shared.error.toStdString();
  EXPECT_EQ(server.Grants().value("client_credentials").toInt(), 0);
  o365::TokenClient::ForgetApplication("organizations", "app-client-id");
}

// Without a keyring the refresh token is kept for the run, and the user is told once that the next
// run asks again: the token is renewed silently meanwhile.
TEST_F(TokenClientTest, ARefreshTokenTheKeyringCannotKeepLastsTheRunAndTheUserIsTold) {
  GraphServer server("plain");
  UseServer(server);
  pelinor::test::StopSecretService();
  FakeClock clock;
  o365::TokenClient client(kUser, &clock);
  const o365::AccessToken first = SignIn(server, client, m_scopes);
  ASSERT_TRUE(first.Ok()) << first.error.toStdString();
  const QStringList told = TestUiHooks().MessageTexts();
  ASSERT_EQ(told.size(), 1) << told.join('|').toStdString();
  EXPECT_TRUE(told.front().contains("cannot keep the Office 365 sign-in")) << told.front().toStdString();
  clock.Pass(3600);
  const o365::AccessToken renewed = client.ForUser(m_scopes);
  EXPECT_TRUE(renewed.Ok()) << renewed.error.toStdString();
  EXPECT_NE(renewed.token, first.token);
  EXPECT_EQ(TestUiHooks().ShellOpened().size(), 1);
  EXPECT_EQ(server.Grants().value("refresh_token").toInt(), 1);
  EXPECT_EQ(TestUiHooks().MessageTexts().size(), 1);  // said once
  client.SignOut();
  QString error;
  ASSERT_TRUE(pelinor::test::StartSecretService(&error)) << error.toStdString();
}

// The sign-in follows the cloud of the service address chosen (the server list's https address
// or the mailbox's IMAP server); a set setting wins.
TEST(SignInSettings, TheCloudOfTheChosenServiceGivesTheEndpoints) {
  const struct {
    const char* address;
    const char* login;
    const char* graph;
    const char* imap;
  } clouds[] = {
      {"https://outlook.office365.com", "https://login.microsoftonline.com", "https://graph.microsoft.com",
       "https://outlook.office.com"},
      {"https://outlook.office365.us", "https://login.microsoftonline.us", "https://graph.microsoft.us",
       "https://outlook.office365.us"},
      {"imap://OUTLOOK.office365.us:993", "https://login.microsoftonline.us", "https://graph.microsoft.us",
       "https://outlook.office365.us"},
      {"https://outlook-dod.office365.us", "https://login.microsoftonline.us", "https://dod-graph.microsoft.us",
       "https://outlook-dod.office365.us"},
      {"https://partner.outlook.cn", "https://login.partner.microsoftonline.cn", "https://microsoftgraph.chinacloudapi.cn",
       "https://partner.outlook.cn"},
      {"imap://mail.example.org:993", "https://login.microsoftonline.com", "https://graph.microsoft.com",
       "https://outlook.office.com"},
      {"", "https://login.microsoftonline.com", "https://graph.microsoft.com", "https://outlook.office.com"},
  };
  AppSettings settings;
  for (const char* key : {"LoginUrl", "GraphScopes", "ImapScopes", "AppGraphScopes", "AppImapScopes"})
    settings.WriteProfileString("Office365", key, QString());
  for (const auto& c : clouds) {
    SCOPED_TRACE(c.address);
    const o365::SignInSettings loaded = o365::SignInSettings::Load(c.address);
    EXPECT_EQ(loaded.login, QUrl(c.login));
    EXPECT_EQ(loaded.graphScopes, QString(c.graph) + "/User.Read.All offline_access");
    EXPECT_EQ(loaded.imapScopes, QString(c.imap) + "/IMAP.AccessAsUser.All offline_access");
    EXPECT_EQ(loaded.appGraphScopes, QString(c.graph) + "/.default");
    EXPECT_EQ(loaded.appImapScopes, "https://" + o365::Cloud::Of(c.address).mailHost + "/.default");
  }
  settings.WriteProfileString("Office365", "LoginUrl", "https://127.0.0.1:4443");
  settings.WriteProfileString("Office365", "GraphScopes", "https://127.0.0.1:4443/.default");
  const o365::SignInSettings chosen = o365::SignInSettings::Load("https://partner.outlook.cn");
  EXPECT_EQ(chosen.login, QUrl("https://127.0.0.1:4443"));
  EXPECT_EQ(chosen.graphScopes, "https://127.0.0.1:4443/.default");
  EXPECT_EQ(chosen.imapScopes, "https://partner.outlook.cn/IMAP.AccessAsUser.All offline_access");
  settings.WriteProfileString("Office365", "LoginUrl", QString());
  settings.WriteProfileString("Office365", "GraphScopes", QString());
}

}  // namespace

// Every client and every logon trusts the configured authority: it is added to the process's
// trust once, however often that is asked.
TEST(SignInSettings, AMicrosoftHostIsKnownHoweverItIsWritten) {
  const struct {
    const char* host;
    bool microsoft;
  } hosts[] = {{"outlook.office365.com", true},     {"OUTLOOK.Office365.com", true},
               {"outlook.office365.com.", true},    {"login.microsoftonline.com.", true},
               {"outlook.office.com.", true},       {"outlook.ms-acdc.office.com", true},
               {"partner.outlook.cn", true},        {"outlook.office365.us", true},
               {"imap.example.com", false},         {"office365.com.example.com", false},
               {"notoffice365.com", false},         {"127.0.0.1", false},
               {"", false}};
  for (const auto& h : hosts) EXPECT_EQ(o365::Cloud::IsMicrosoftHost(QString::fromUtf8(h.host)), h.microsoft) << h.host;
}

TEST(TrustConfiguredAuthorities, TheConfiguredAuthorityIsTrustedOnce) {
  QTemporaryDir folder;
  const QString authorityFile = pelinor::test::MakeApplicationCertificate(folder.path(), "authority");
  const QList<QSslCertificate> authority = QSslCertificate::fromPath(authorityFile);
  ASSERT_EQ(authority.size(), 1);
  AppSettings settings;
  const QString configured = settings.GetProfileString("Office365", "CaFile");
  settings.WriteProfileString("Office365", "CaFile", authorityFile);
  for (int call = 1; call <= 3; ++call) {
    o365::TrustConfiguredAuthorities();
    EXPECT_EQ(QSslConfiguration::defaultConfiguration().caCertificates().count(authority.front()), 1) << "call " << call;
  }
  settings.WriteProfileString("Office365", "CaFile", configured);
}
