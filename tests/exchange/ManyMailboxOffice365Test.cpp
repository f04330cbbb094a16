// The Office 365 wizard's target page in credentials mode against the Graph stand-in: the list
// arrives through the helper across pages and a throttling pause, a refused sign-in keeps the
// page, only a complete list is offered again from the cache, and no password stays in a file.

#include "app/AppSettingsNames.h"
#include "exchange/ExportMultipleMailboxInLiveSheet.h"
#include "exchange/ExportMultipleMailboxInLiveTargetPage.h"
#include "exchange/MailboxListCache.h"
#include "exchange/Office365ApplicationFields.h"
#include "exchange/Office365ClientFields.h"
#include "exchange/Office365Helper.h"
#include "exchange/Office365SignInRow.h"
#include "companions/o365list/TokenClient.h"
#include "platform/Folders.h"
#include "platform/Keyring.h"
#include "platform/Settings.h"
#include "tests/exchange/GraphTestServer.h"
#include "tests/support/ScriptedUiHooks.h"
#include "tests/support/SecretService.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>
#include <mutex>

using pelinor::test::AnyFileHolds;
using pelinor::test::GraphServer;
using pelinor::test::kGraphPassword;
using pelinor::test::TestUiHooks;

namespace {

const QString kUser = QStringLiteral("admin@contoso.test");
const QString kCacheQuestionStart = QStringLiteral("The credentials you have put, has been used earlier");

bool WaitIdle(CExportMultipleMailboxInLiveTargetPage* page) {
  QElapsedTimer timer;
  timer.start();
  while (!page->IsIdle() && timer.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  return page->IsIdle();
}

QStringList Names(ST_EXCHANGE_LIST* groups) {
  QStringList names;
  if (groups)
    for (const ST_EXCHANGE* group : *groups)
      if (group->m_pMailboxes)
        for (const ST_MAILBOX_DETAIL* mailbox : *group->m_pMailboxes) names << mailbox->m_strDisplayName;
  return names;
}

// The process ids of this process's o365list children still running (or not yet reaped).
QStringList HelperProcesses() {
  QStringList found;
  const QString parent = QString::number(QCoreApplication::applicationPid());
  for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    // "pid (comm) state ppid ...": the name may hold blanks, so read from its closing bracket.
    const QString line = QString::fromUtf8(stat.readAll());
    const qsizetype close = line.lastIndexOf(QLatin1Char(')'));
    const QStringList after = line.mid(close + 2).split(QLatin1Char(' '));
    if (close > 0 && line.mid(line.indexOf(QLatin1Char('(')) + 1).startsWith(QStringLiteral("o365list)")) &&
        after.size() > 1 && after[1] == parent)
      found << pid;
  }
  return found;
}

bool Asked(const QString& start) {
  for (const QString& text : TestUiHooks().MessageTexts())
    if (text.startsWith(start)) return true;
  return false;
}

// What the sign-in writes to the log (category "pelinor.signin").
std::mutex g_signInLogLock;
QStringList g_signInLog;
void KeepSignInLog(QtMsgType, const QMessageLogContext& context, const QString& text) {
  if (!context.category || qstrcmp(context.category, "pelinor.signin") != 0) return;
  std::lock_guard lock(g_signInLogLock);
  g_signInLog << text;
}

struct Wizard {
  explicit Wizard(const GraphServer& server)
      : sheet("launcher caption", nullptr, nullptr, nullptr) {
    sheet.m_bOffice365 = 1;
    sheet.show();
    sheet.SetActivePage(CExportMultipleMailboxInLiveSheet::kTargetPage);
    page()->OnModeChanged(1);
    page()->Office365UserEdit()->setText(kUser);
    page()->ServerList()->setCurrentText(server.Address());
  }
  CExportMultipleMailboxInLiveTargetPage* page() { return sheet.TargetPage(); }
  // Next on the target page with the given answers to its questions; the support dialog shown
  // when the mailbox logon fails is closed without switching to a profile.
  bool Next(std::initializer_list<int> answers) {
    sheet.SetActivePage(CExportMultipleMailboxInLiveSheet::kTargetPage);
    TestUiHooks().Reset();
    for (int answer : answers) TestUiHooks().QueueMessageBoxAnswer(answer);
    TestUiHooks().QueueDialogResult(IDCANCEL);
    sheet.OnNext();
    return WaitIdle(page());
  }
  CExportMultipleMailboxInLiveSheet sheet;
};

class ManyMailboxOffice365Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!QFile::exists(COffice365Helper::ProgramPath())) GTEST_FAIL() << "o365list not built";
    // The settings file the program reads and writes, named as the program names it at start: the
    // sign-in and Graph addresses below are set there, and the helper must find them there too.
    AppSettings::SetRegistryKey(QString::fromLatin1(kRegistryKey));
    AppSettings::SetProfileName(QString::fromLatin1(kProfileName));
    QFile::remove(MailboxListCachePath(Office365CacheKey(kUser, QString())));
    AppSettings settings;
    settings.WriteProfileString("Office365", "SignIn", "Password");
    for (const char* key : {"LoginUrl", "GraphUrl", "Tenant", "AppClientId", "GraphScopes", "AppCertificate"})
      settings.WriteProfileString("Office365", key, "");
  }
  // The user's own sign-in in the browser at the stand-in, its refresh token in the keyring.
  static void UseBrowserSignIn(const GraphServer& server) {
    QString why;
    ASSERT_TRUE(pelinor::test::StartSecretService(&why)) << why.toStdString();
    ASSERT_GT(server.Port(), 0);
    AppSettings settings;
    settings.WriteProfileString("Office365", "SignIn", "Browser");
    settings.WriteProfileString("Office365", "LoginUrl", server.Address());
  }
  // The password sign-in of the settings stays: the page signs in in the browser all the same.
  static void UseSettingsSignIn(const GraphServer& server) {
    QString why;
    ASSERT_TRUE(pelinor::test::StartSecretService(&why)) << why.toStdString();
    ASSERT_GT(server.Port(), 0);
    AppSettings().WriteProfileString("Office365", "LoginUrl", server.Address());
  }
  void TearDown() override {
    o365::TokenClient(kUser).SignOut();
    const QByteArray secret = kGraphPassword.toUtf8();
    EXPECT_FALSE(AnyFileHolds(PrivateTempFolder(), secret));
    EXPECT_FALSE(AnyFileHolds(UserTempFolder(), secret));
    EXPECT_FALSE(AnyFileHolds(UserDataFolder(), secret));
    AppSettings::SetRegistryKey(m_registryKey);
    AppSettings::SetProfileName(m_profileName);
  }

 private:
  const QString m_registryKey = AppSettings::RegistryKey();
  const QString m_profileName = AppSettings::ProfileName();
};

TEST_F(ManyMailboxOffice365Test, TheWholeListArrivesAndIsOfferedAgainFromTheCache) {
  for (const char* scenario : {"throttle", "expired"}) {
    SCOPED_TRACE(scenario);
    QFile::remove(MailboxListCachePath(Office365CacheKey(kUser, QString())));
    GraphServer server(scenario);
    ASSERT_NO_FATAL_FAILURE(UseSettingsSignIn(server));
    Wizard wizard(server);
    pelinor::test::BrowserPlayer browser(server);
    // Exchange Online takes no password: none is asked with the password sign-in of the settings;
    // the user signs in in the browser and no password grant is ever sent.
    EXPECT_FALSE(wizard.page()->Office365PasswordEdit()->isVisibleTo(wizard.page()));
    EXPECT_TRUE(wizard.page()->SignInRow()->StatusLine()->isVisibleTo(wizard.page()));
    ASSERT_TRUE(wizard.Next({IDNO}));  // "add mailboxes manually?"
    EXPECT_EQ(server.Grants().value("password").toInt(), 0);
    EXPECT_GE(server.Grants().value("authorization_code").toInt(), 1);
    EXPECT_EQ(Names(*wizard.page()->GetMailboxList()),
              QStringList({"Ann Admin", "Jörg Ünicode", "Line Break < <TARVOX_TAG_123START> >", "Eve Example"}));
    EXPECT_FALSE(Asked(kCacheQuestionStart));
    // No mail server answers here: the logon fails, the support dialog is closed and the page
    // stays for another try.
    EXPECT_FALSE(wizard.page()->m_bLoggedOn);
    ASSERT_EQ(TestUiHooks().Dialogs().size(), 1u);
    EXPECT_EQ(TestUiHooks().Dialogs().front().title, "Office 365 Login Error");
    EXPECT_EQ(wizard.sheet.ActivePage(), CExportMultipleMailboxInLiveSheet::kTargetPage);

    // The same credentials again: the cached list is offered and taken on Yes.
    ASSERT_TRUE(wizard.Next({IDYES}));
    ASSERT_FALSE(TestUiHooks().MessageTexts().isEmpty());
    EXPECT_TRUE(TestUiHooks().MessageTexts().first().startsWith(kCacheQuestionStart));
    EXPECT_EQ(Names(*wizard.page()->GetMailboxList()).size(), 4);
    o365::TokenClient(kUser).SignOut();
  }
}

// The modern sign-ins: the user's own in the browser or with a device code, or the tenant's
// application with its client secret from the keyring; the helper lists with the token. A token
// for another audience (the mail server's) is refused by Graph.
TEST_F(ManyMailboxOffice365Test, TheBrowserTheDeviceCodeAndTheApplicationSignInAndList) {
  QString why;
  ASSERT_TRUE(pelinor::test::StartSecretService(&why)) << why.toStdString();
  const QString imapScopes = o365::SignInSettings::Load().imapScopes;
  QTemporaryDir certificates;
  const QString certificate = pelinor::test::MakeApplicationCertificate(certificates.path(), "app");
  ASSERT_FALSE(certificate.isEmpty());
  const struct {
    const char* scenario;
    const char* method;
    const char* appClientId;
    QString graphScopes;
    std::initializer_list<int> answers;
    int browserOpens;
    const char* grant;
    const char* refusal;
    bool withCertificate = false;
  } cases[] = {
      {"plain", "Browser", "", "", {IDNO}, 1, "authorization_code", nullptr},
      {"device-now", "DeviceCode", "", "", {IDOK, IDNO}, 0, "urn:ietf:params:oauth:grant-type:device_code", nullptr},
      {"plain", "Browser", "app-client-id", "", {IDNO}, 0, "client_credentials", nullptr},
      {"plain", "Browser", "app-client-id", "", {IDNO}, 0, "client_credentials", nullptr, true},
      {"plain", "Browser", "", imapScopes, {IDNO, IDNO}, 1, "authorization_code", "Invalid audience."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((c.method + QString(" ") + c.appClientId + c.graphScopes + (c.withCertificate ? " certificate" : "")).toStdString());
    QFile::remove(MailboxListCachePath(Office365CacheKey(kUser, QString())));
    GraphServer server(c.scenario, c.withCertificate ? certificates.path() + "/app.crt" : QString());
    ASSERT_GT(server.Port(), 0);
    AppSettings settings;
    settings.WriteProfileString("Office365", "SignIn", c.method);
    settings.WriteProfileString("Office365", "LoginUrl", server.Address());
    settings.WriteProfileString("Office365", "Tenant", *c.appClientId ? "contoso-tenant" : pelinor::test::kPublicClientTenant);
    settings.WriteProfileString("Office365", "AppClientId", c.appClientId);
    settings.WriteProfileString("Office365", "GraphScopes", c.graphScopes);
    settings.WriteProfileString("Office365", "AppCertificate", c.withCertificate ? certificate : QString());
    // Kept for this case's sign-in service, which alone is given it.
    ASSERT_TRUE(o365::TokenClient::KeepClientSecret("contoso-tenant", "app-client-id", "app-s3cret~value", &why));
    Wizard wizard(server);
    pelinor::test::BrowserPlayer browser(server);
    ASSERT_TRUE(wizard.Next(c.answers));
    const QStringList texts = TestUiHooks().MessageTexts();
    EXPECT_EQ(TestUiHooks().ShellOpened().size(), c.browserOpens);
    if (c.refusal) {
      EXPECT_TRUE(texts.join("|").contains(c.refusal)) << texts.join("|").toStdString();
    } else {
      EXPECT_EQ(Names(*wizard.page()->GetMailboxList()).size(), 4) << texts.join("|").toStdString();
    }
    if (QString(c.method) == "DeviceCode") {
      ASSERT_FALSE(texts.isEmpty());
      EXPECT_TRUE(texts.first().contains("https://microsoft.com/devicelogin") && texts.first().contains("WDJB-MJHT"))
          << texts.first().toStdString();
    }
    EXPECT_EQ(server.Grants().value(c.grant).toInt(), 1);
    const QByteArray assertion = server.Grants().value("last_assertion").toString().toUtf8();
    EXPECT_EQ(!assertion.isEmpty(), c.withCertificate);
    for (const QString& folder : {PrivateTempFolder(), UserTempFolder(), UserDataFolder()}) {
      EXPECT_FALSE(AnyFileHolds(folder, "token-"));
      EXPECT_FALSE(AnyFileHolds(folder, "refresh-"));
      EXPECT_FALSE(AnyFileHolds(folder, "app-s3cret~value"));
      if (!assertion.isEmpty()) {
        EXPECT_FALSE(AnyFileHolds(folder, assertion.right(40)));
      }
    }
    o365::TokenClient(kUser).SignOut();
    if (*c.appClientId) o365::TokenClient::ForgetApplication("contoso-tenant", c.appClientId);
    ASSERT_TRUE(o365::TokenClient::KeepClientSecret("contoso-tenant", "app-client-id", "app-s3cret~value", &why));
  }
  o365::TokenClient::ForgetApplication("contoso-tenant", "app-client-id");
}

// What the service refuses reaches the user on the page as what to do, never as the service's
// code: a tenant left out for an application of one organization (asked before anything is sent,
// and the service's AADSTS50194 where the page says the application serves several), the
// administrator's consent missing (AADSTS65001) in the browser or with a code. A sign-in cancelled
// in the browser offers the code at once, and the code then signs in and lists.
TEST_F(ManyMailboxOffice365Test, TheServicesRefusalsSayWhatToDoOnThePage) {
  const struct {
    const char* scenario;
    const char* method;
    const char* tenant;
    bool multiTenant;
    std::initializer_list<int> answers;
    const char* told;  // a part of what the user is told; nullptr: the list arrives
    const char* grant = "authorization_code";
    const char* logged = nullptr;  // the service's code, kept in the log
  } cases[] = {
      {"plain", "DeviceCode", "", false, {}, "Type the tenant"},
      {"plain", "DeviceCode", "", true, {}, "Type the tenant", "", "AADSTS50194"},
      {"no-consent", "Browser", "contoso.test", false, {IDNO}, "Grant admin consent", "", "AADSTS65001"},
      {"no-consent", "DeviceCode", "contoso.test", false, {IDNO}, "Grant admin consent", "", "AADSTS65001"},
      // The list reads who is a member with a mailbox plan: the token's permission reads that.
      {"plain", "Browser", "contoso.test", false, {IDNO}, nullptr},
      {"cancelled", "Browser", "contoso.test", false, {IDYES, IDOK, IDNO}, nullptr,
       "urn:ietf:params:oauth:grant-type:device_code"},
      // The tenant as typed: a sign-in address pasted whole gives its tenant; anything but a domain
      // or an ID is refused before anything is sent.
      {"plain", "Browser", "https://login.microsoftonline.com/contoso.test/oauth2/v2.0/authorize", false, {IDNO},
       nullptr},
      {"plain", "DeviceCode", "contoso.test/../common?x=1", false, {}, "is neither a domain"},
      {"plain", "DeviceCode", "contoso test", true, {}, "is neither a domain"},
      // Refusals the table did not know: a decline on the device code's page stops the polling.
      {"device-declined", "DeviceCode", "contoso.test", false, {IDOK}, "declined on the page where the code"},
  };
  QString why;
  ASSERT_TRUE(pelinor::test::StartSecretService(&why)) << why.toStdString();
  const QtMessageHandler previous = qInstallMessageHandler(KeepSignInLog);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.scenario) + " " + c.method + " [" + c.tenant + "]" + (c.multiTenant ? " several" : ""));
    {
      std::lock_guard lock(g_signInLogLock);
      g_signInLog.clear();
    }
    QFile::remove(MailboxListCachePath(Office365CacheKey(kUser, QString())));
    GraphServer server(c.scenario);
    ASSERT_GT(server.Port(), 0);
    AppSettings settings;
    settings.WriteProfileString("Office365", "SignIn", c.method);
    settings.WriteProfileString("Office365", "LoginUrl", server.Address());
    Wizard wizard(server);
    // Without consent the service shows "Need admin approval" and goes back to Pelinor only when
    // the user chooses to return without granting.
    pelinor::test::BrowserPlayer browser(server, [&c](const QString& address) {
      return QString(c.scenario) == "no-consent" ? address + "&consent=return" : address;
    });
    wizard.page()->ClientFields()->TenantEdit()->setText(c.tenant);
    wizard.page()->ClientFields()->MultiTenantCheck()->setChecked(c.multiTenant);
    ASSERT_TRUE(wizard.Next(c.answers));
    const QString texts = TestUiHooks().MessageTexts().join("|");
    // The service's own sentence never reaches the user; its code does, for the administrator.
    EXPECT_FALSE(texts.contains(QRegularExpression("AADSTS\\d+:"))) << texts.toStdString();
    if (c.logged) {
      EXPECT_TRUE(texts.contains(QStringLiteral("(the service's code: %1)").arg(c.logged))) << texts.toStdString();
    }
    EXPECT_FALSE(texts.contains("cannot explain")) << texts.toStdString();
    if (c.told) {
      EXPECT_TRUE(texts.contains(c.told)) << texts.toStdString();
      EXPECT_EQ(wizard.sheet.ActivePage(), CExportMultipleMailboxInLiveSheet::kTargetPage);
    } else {
      EXPECT_EQ(texts.contains("Sign in with a code"), QString(c.scenario) == "cancelled") << texts.toStdString();
      EXPECT_EQ(server.Grants().value(c.grant).toInt(), 1);
      EXPECT_EQ(Names(*wizard.page()->GetMailboxList()).size(), 4) << texts.toStdString();
    }
    // Without a tenant for an application of one organization nothing is asked of the service.
    const bool unusable = c.told && QString(c.told) == "is neither a domain";
    if ((!*c.tenant && !c.multiTenant) || unusable) {
      EXPECT_TRUE(server.Grants().value("last_scope").toString().isEmpty());
      EXPECT_EQ(server.Grants().value("device_polls").toInt(), 0);
    }
    if (QString(c.tenant).startsWith("https://")) {
      EXPECT_EQ(server.Grants().value("last_tenant").toString(), "contoso.test");
    }
    if (c.logged) {
      std::lock_guard lock(g_signInLogLock);
      EXPECT_TRUE(g_signInLog.join("|").contains(c.logged)) << g_signInLog.join("|").toStdString();
    }
    o365::TokenClient(kUser).SignOut();
  }
  qInstallMessageHandler(previous);
}

// The page shows who is signed in; "Sign out" forgets the kept sign-in, so the next listing
// opens the browser again. The application's secret is forgotten only when the user agrees.
TEST_F(ManyMailboxOffice365Test, SigningOutForgetsTheSignInAndTheNextListingAsksAgain) {
  GraphServer server("plain");
  ASSERT_NO_FATAL_FAILURE(UseBrowserSignIn(server));
  Wizard wizard(server);
  pelinor::test::BrowserPlayer browser(server);
  COffice365SignInRow* row = wizard.page()->SignInRow();
  ASSERT_TRUE(wizard.Next({IDNO}));
  EXPECT_EQ(Names(*wizard.page()->GetMailboxList()).size(), 4);
  EXPECT_EQ(row->StatusLine()->text(), "Signed in to Office 365 as " + kUser + ".");
  ASSERT_TRUE(row->SignOutButton()->isVisible() && row->SignOutButton()->isEnabled());

  row->SignOutButton()->click();
  EXPECT_FALSE(keyring::Lookup(o365::kRefreshTokenKind, o365::TokenClient(kUser).KeptUnder()).has_value());
  EXPECT_FALSE(row->SignOutButton()->isEnabled());
  EXPECT_TRUE(row->StatusLine()->text().startsWith("Not signed in")) << row->StatusLine()->text().toStdString();
  QFile::remove(MailboxListCachePath(Office365CacheKey(kUser, QString())));
  ASSERT_TRUE(wizard.Next({IDNO}));
  EXPECT_EQ(TestUiHooks().ShellOpened().size(), 1);  // Next resets the hooks: one more opening
  EXPECT_EQ(server.Grants().value("authorization_code").toInt(), 2);
  EXPECT_EQ(Names(*wizard.page()->GetMailboxList()).size(), 4);
  wizard.page()->SignInRow()->SignOut();

  // The application typed on the page: its secret stays until the user agrees to forget it.
  ASSERT_TRUE(o365::TokenClient::KeepClientSecret("contoso-tenant", "app-client-id", "app-s3cret~value", nullptr));
  COffice365ApplicationFields* fields = wizard.page()->ApplicationFields();
  fields->TenantEdit()->setText("contoso-tenant");
  fields->ApplicationIdEdit()->setText("app-client-id");
  fields->ApplicationBox()->click();
  EXPECT_TRUE(row->StatusLine()->text().contains("app-client-id")) << row->StatusLine()->text().toStdString();
  EXPECT_FALSE(fields->SecretEdit()->placeholderText().isEmpty());  // the field says a secret is kept
  for (int answer : {IDNO, IDYES}) {
    TestUiHooks().Reset();
    TestUiHooks().QueueMessageBoxAnswer(answer);
    row->SignOutButton()->click();
    EXPECT_EQ(o365::TokenClient::KeepsClientSecret("contoso-tenant", "app-client-id"), answer == IDNO);
    EXPECT_EQ(fields->SecretEdit()->placeholderText().isEmpty(), answer == IDYES);
  }
  o365::TokenClient::ForgetApplication("contoso-tenant", "app-client-id");
}

// Each Office 365 server of the page's list names its cloud: the sign-in asks for the Graph of
// that cloud. The sign-in and Graph addresses set in the settings (the stand-in's) still win.
TEST_F(ManyMailboxOffice365Test, TheServerChosenNamesTheCloudTheSignInAsksFor) {
  GraphServer server("plain");
  ASSERT_NO_FATAL_FAILURE(UseBrowserSignIn(server));
  AppSettings settings;
  settings.WriteProfileString("Office365", "GraphUrl", server.Address());
  const QStringList graphs = {"https://graph.microsoft.com/", "https://graph.microsoft.us/",
                              "https://dod-graph.microsoft.us/", "https://microsoftgraph.chinacloudapi.cn/"};
  Wizard wizard(server);
  pelinor::test::BrowserPlayer browser(server);
  ASSERT_EQ(wizard.page()->ServerList()->count(), graphs.size());
  for (int cloud = 0; cloud < graphs.size(); ++cloud) {
    SCOPED_TRACE(wizard.page()->ServerList()->itemText(cloud).toStdString());
    QFile::remove(MailboxListCachePath(Office365CacheKey(kUser, QString())));
    wizard.page()->ServerList()->setCurrentIndex(cloud);
    ASSERT_TRUE(wizard.Next({IDNO}));
    EXPECT_EQ(Names(*wizard.page()->GetMailboxList()).size(), 4) << TestUiHooks().MessageTexts().join("|").toStdString();
    EXPECT_TRUE(server.Grants().value("last_scope").toString().startsWith(graphs[cloud]))
        << server.Grants().value("last_scope").toString().toStdString();
    o365::TokenClient(kUser).SignOut();
  }
  settings.WriteProfileString("Office365", "GraphUrl", QString());
  settings.WriteProfileString("Office365", "Cloud", QString());  // Next kept the last cloud chosen
}

// The Graph token goes only to the chosen cloud's Graph or to the sign-in service that signed the
// user in (here the stand-in): a server typed on the page does not move the listing, and a Graph
// address in the settings for any other host is refused before anything is sent to it.
TEST_F(ManyMailboxOffice365Test, TheGraphTokenGoesNowhereButTheCloudsGraphOrTheSignInService) {
  QTcpServer elsewhere;
  ASSERT_TRUE(elsewhere.listen(QHostAddress("127.0.0.2"), 0)) << elsewhere.errorString().toStdString();
  const QString other = QStringLiteral("https://127.0.0.2:%1").arg(elsewhere.serverPort());
  const struct {
    bool typed;        // the other host typed in the page's server box
    bool inSettings;   // the other host as setting Office365/GraphUrl
  } cases[] = {{true, false}, {false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed ? "typed" : "setting");
    QFile::remove(MailboxListCachePath(Office365CacheKey(kUser, QString())));
    GraphServer server("plain");
    ASSERT_NO_FATAL_FAILURE(UseBrowserSignIn(server));
    AppSettings().WriteProfileString("Office365", "GraphUrl", c.inSettings ? other : QString());
    Wizard wizard(server);
    if (c.typed) wizard.page()->ServerList()->setCurrentText(other);
    pelinor::test::BrowserPlayer browser(server);
    ASSERT_TRUE(wizard.Next({IDNO}));
    const QString texts = TestUiHooks().MessageTexts().join("|");
    if (c.typed) {
      EXPECT_EQ(Names(*wizard.page()->GetMailboxList()).size(), 4) << texts.toStdString();
    } else {
      EXPECT_TRUE(texts.contains("its token was not sent to \"127.0.0.2\"")) << texts.toStdString();
    }
    EXPECT_FALSE(elsewhere.waitForNewConnection(200)) << "the other host was connected to";
    o365::TokenClient(kUser).SignOut();
  }
  AppSettings settings;
  settings.WriteProfileString("Office365", "GraphUrl", QString());
  settings.WriteProfileString("Office365", "Cloud", QString());
}

// The administrator signs the tenant's application in from the page: tenant, application ID and
// client secret typed there list the mailboxes; the secret goes to the keyring only and the
// field never shows it again; the next opening of the wizard lists with the kept secret; the
// certificate file chosen with Browse... and its passphrase list too.
TEST_F(ManyMailboxOffice365Test, TheTenantsApplicationTypedOnThePageListsTheMailboxes) {
  const QString tenant = "contoso-tenant", app = "app-client-id", secret = "app-s3cret~value";
  const QString passphrase = "cert-pass~phrase";
  QTemporaryDir certificates;
  const QString certificate = pelinor::test::MakeApplicationCertificate(certificates.path(), "app", passphrase);
  ASSERT_FALSE(certificate.isEmpty());
  GraphServer server("plain", certificates.path() + "/app.crt");
  ASSERT_NO_FATAL_FAILURE(UseBrowserSignIn(server));
  o365::TokenClient::ForgetApplication(tenant, app);
  AppSettings settings;
  const QString settingsFolder =
      QFileInfo(QSettings(QSettings::IniFormat, QSettings::UserScope, AppSettings::RegistryKey(), AppSettings::ProfileName())
                    .fileName())
          .absolutePath();
  const auto noFileHolds = [&](const QString& text) {
    for (const QString& folder : {PrivateTempFolder(), UserTempFolder(), UserDataFolder(), settingsFolder})
      EXPECT_FALSE(AnyFileHolds(folder, text.toUtf8())) << folder.toStdString();
  };
  {
    Wizard wizard(server);
    EXPECT_FALSE(wizard.page()->Office365PasswordEdit()->isVisibleTo(wizard.page()));
    COffice365ApplicationFields* fields = wizard.page()->ApplicationFields();
    ASSERT_TRUE(fields->isVisibleTo(wizard.page()));
    EXPECT_FALSE(fields->ApplicationBox()->isChecked());
    fields->ApplicationBox()->click();
    fields->TenantEdit()->setText(tenant);
    fields->ApplicationIdEdit()->setText(app);
    fields->SecretEdit()->setText(secret);
    ASSERT_TRUE(wizard.Next({IDNO}));
    EXPECT_EQ(Names(*wizard.page()->GetMailboxList()).size(), 4) << TestUiHooks().MessageTexts().join("|").toStdString();
    EXPECT_EQ(server.Grants().value("client_credentials").toInt(), 1);
    EXPECT_EQ(keyring::Lookup(o365::kClientSecretKind, o365::TokenClient::KeptUnder(tenant, app)), std::optional<QString>(secret));
    EXPECT_TRUE(fields->SecretEdit()->text().isEmpty());
    EXPECT_FALSE(fields->SecretEdit()->placeholderText().isEmpty());
    EXPECT_TRUE(wizard.page()->SignInRow()->StatusLine()->text().contains(app));
    EXPECT_EQ(settings.GetProfileString("Office365", "Tenant"), tenant);
    EXPECT_EQ(settings.GetProfileString("Office365", "AppClientId"), app);
    noFileHolds(secret);
    // The application's list is kept apart from one the user's own sign-in is given.
    EXPECT_TRUE(QFile::exists(MailboxListCachePath(Office365CacheKey(kUser, QString(), tenant + "/" + app))));
    EXPECT_FALSE(QFile::exists(MailboxListCachePath(Office365CacheKey(kUser, QString()))));
  }
  // A later run of the program: this process's access tokens of the application are gone.
  o365::TokenClient::ForgetApplicationTokens(tenant, app);
  QFile::remove(MailboxListCachePath(Office365CacheKey(kUser, QString(), tenant + "/" + app)));
  {
    Wizard wizard(server);
    COffice365ApplicationFields* fields = wizard.page()->ApplicationFields();
    EXPECT_TRUE(fields->ApplicationBox()->isChecked());
    EXPECT_EQ(fields->TenantEdit()->text(), tenant);
    EXPECT_EQ(fields->ApplicationIdEdit()->text(), app);
    EXPECT_TRUE(fields->SecretEdit()->text().isEmpty());
    ASSERT_TRUE(wizard.Next({IDNO}));
    EXPECT_EQ(Names(*wizard.page()->GetMailboxList()).size(), 4) << TestUiHooks().MessageTexts().join("|").toStdString();
    EXPECT_EQ(server.Grants().value("client_credentials").toInt(), 2);
    EXPECT_EQ(keyring::Lookup(o365::kClientSecretKind, o365::TokenClient::KeptUnder(tenant, app)), std::optional<QString>(secret));

    // The certificate file and its passphrase in place of the secret.
    QFile::remove(MailboxListCachePath(Office365CacheKey(kUser, QString(), tenant + "/" + app)));
    fields->CertificateRadio()->click();
    TestUiHooks().Reset();
    TestUiHooks().QueueOpenFiles({certificate});
    fields->BrowseButton()->click();
    EXPECT_EQ(fields->CertificateEdit()->text(), certificate);
    fields->PassphraseEdit()->setText(passphrase);
    ASSERT_TRUE(wizard.Next({IDNO}));
    EXPECT_EQ(Names(*wizard.page()->GetMailboxList()).size(), 4) << TestUiHooks().MessageTexts().join("|").toStdString();
    EXPECT_FALSE(server.Grants().value("last_assertion").toString().isEmpty());
    EXPECT_EQ(keyring::Lookup(o365::kCertificatePassphraseKind, o365::TokenClient::KeptUnder(tenant, app)), std::optional<QString>(passphrase));
    EXPECT_TRUE(fields->PassphraseEdit()->text().isEmpty());
    EXPECT_EQ(settings.GetProfileString("Office365", "AppCertificate"), certificate);
    noFileHolds(secret);
    noFileHolds(passphrase);
  }
  o365::TokenClient::ForgetApplication(tenant, app);
}

// Next says which of the application's fields is missing and does not list; the user's own
// sign-in chosen again leaves no application in the settings.
TEST_F(ManyMailboxOffice365Test, NextSaysWhichFieldOfTheApplicationIsMissing) {
  GraphServer server("plain");
  ASSERT_NO_FATAL_FAILURE(UseBrowserSignIn(server));
  o365::TokenClient::ForgetApplication("contoso-tenant", "app-client-id");
  AppSettings settings;
  settings.WriteProfileString("Office365", "AppClientId", "app-client-id");
  Wizard wizard(server);
  COffice365ApplicationFields* fields = wizard.page()->ApplicationFields();
  ASSERT_TRUE(fields->ApplicationBox()->isChecked());
  const struct {
    const char* tenant;
    const char* app;
    bool certificate;
    const char* message;
  } cases[] = {
      {"", "app-client-id", false, "Please Enter the Office 365 Tenant ID or Domain"},
      {"contoso-tenant", "", false, "Please Enter the Application (Client) ID"},
      {"contoso-tenant", "app-client-id", false, "Please Enter the Client Secret"},
      {"contoso-tenant", "app-client-id", true, "Please Select the Certificate File"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    fields->TenantEdit()->setText(c.tenant);
    fields->ApplicationIdEdit()->setText(c.app);
    (c.certificate ? fields->CertificateRadio() : fields->SecretRadio())->click();
    fields->CertificateEdit()->clear();
    ASSERT_TRUE(wizard.Next({}));
    EXPECT_EQ(TestUiHooks().MessageTexts(), QStringList({c.message}));
    EXPECT_TRUE(server.Grants().value("last_scope").toString().isEmpty());  // no token asked for
    EXPECT_EQ(wizard.sheet.ActivePage(), CExportMultipleMailboxInLiveSheet::kTargetPage);
  }
  fields->ApplicationBox()->click();
  pelinor::test::BrowserPlayer browser(server);
  ASSERT_TRUE(wizard.Next({IDNO}));
  EXPECT_EQ(server.Grants().value("authorization_code").toInt(), 1);
  EXPECT_TRUE(settings.GetProfileString("Office365", "AppClientId").isEmpty());
  o365::TokenClient(kUser).SignOut();
}

TEST_F(ManyMailboxOffice365Test, AnIncompleteListIsNotOfferedAgain) {
  // The next page's address points elsewhere: the user goes on with the own mailbox only.
  GraphServer server("foreign-link");
  ASSERT_NO_FATAL_FAILURE(UseSettingsSignIn(server));
  Wizard wizard(server);
  pelinor::test::BrowserPlayer browser(server);
  ASSERT_TRUE(wizard.Next({IDNO, IDYES}));  // list all, then continue after the failure
  EXPECT_TRUE(Asked(QStringLiteral("Office 365 pointed the mailbox list"))) << TestUiHooks().MessageTexts().join("|").toStdString();
  EXPECT_EQ(Names(*wizard.page()->GetMailboxList()), QStringList({kUser, "(Archive) - " + kUser}));

  ASSERT_TRUE(wizard.Next({IDNO, IDYES}));
  EXPECT_FALSE(Asked(kCacheQuestionStart));
}

// A next page's link to another origin is refused and named by what differs (the host, or where
// only the port differs, host and port); nothing goes there, and the question after it puts the
// refusal on no failed sign-in or missing permission.
TEST_F(ManyMailboxOffice365Test, ANextLinkToAnotherOriginIsRefusedAndNamedByWhatDiffers) {
  const struct {
    const char* scenario;
    const char* named;  // what the refusal names, after "another address: "
  } cases[] = {{"foreign-link", "elsewhere\\.test"}, {"foreign-port-link", "127\\.0\\.0\\.1:(\\d+)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    QFile::remove(MailboxListCachePath(Office365CacheKey(kUser, QString())));
    GraphServer server(c.scenario);
    ASSERT_NO_FATAL_FAILURE(UseSettingsSignIn(server));
    Wizard wizard(server);
    pelinor::test::BrowserPlayer browser(server);
    ASSERT_TRUE(wizard.Next({IDNO, IDYES}));  // list all, then continue after the refusal
    QString refusal;
    for (const QString& text : TestUiHooks().MessageTexts())
      if (text.startsWith(QStringLiteral("Office 365 pointed the mailbox list"))) refusal = text;
    const QRegularExpressionMatch named =
        QRegularExpression(QStringLiteral("^Office 365 pointed the mailbox list to another address: %1\n").arg(c.named))
            .match(refusal);
    EXPECT_TRUE(named.hasMatch()) << refusal.toStdString();
    if (named.lastCapturedIndex() == 1) EXPECT_NE(named.captured(1).toInt(), server.Port());
    EXPECT_FALSE(refusal.contains(QStringLiteral("sign-in may have failed"))) << refusal.toStdString();
    EXPECT_TRUE(server.CredentialsSentElsewhere().isEmpty());
    EXPECT_EQ(Names(*wizard.page()->GetMailboxList()), QStringList({kUser, "(Archive) - " + kUser}));
  }
}

// Closing the wizard while Graph holds the list's second page stops the listing and ends the lister
// helper within seconds; closing it after a confirmed stop leaves no helper running either.
TEST_F(ManyMailboxOffice365Test, ClosingTheWizardLeavesNoListingNorHelperRunning) {
  for (const bool stoppedFirst : {false, true}) {
    SCOPED_TRACE(stoppedFirst ? "stopped, then closed" : "closed while listing");
    QFile::remove(MailboxListCachePath(Office365CacheKey(kUser, QString())));
    GraphServer server("held-page");
    ASSERT_NO_FATAL_FAILURE(UseSettingsSignIn(server));
    QElapsedTimer timer;
    {
      auto wizard = std::make_unique<Wizard>(server);
      pelinor::test::BrowserPlayer browser(server);
      TestUiHooks().Reset();
      TestUiHooks().QueueMessageBoxAnswer(IDNO);  // "add mailboxes manually?"
      wizard->sheet.OnNext();
      timer.start();
      while (server.Grants().value("users_pages").toInt() < 2 && timer.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
      ASSERT_GE(server.Grants().value("users_pages").toInt(), 2);
      ASSERT_FALSE(HelperProcesses().isEmpty());
      if (stoppedFirst) {
        TestUiHooks().QueueMessageBoxAnswer(IDYES);  // "stop the process?"
        wizard->sheet.reject();
        ASSERT_TRUE(WaitIdle(wizard->page()));
      }
      timer.restart();
      wizard.reset();  // the wizard closed and gone
    }
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_TRUE(HelperProcesses().isEmpty()) << HelperProcesses().join(' ').toStdString();
  }
}

TEST_F(ManyMailboxOffice365Test, ARefusedSignInOrAStillExpiredTokenIsExplainedAndThePageStays) {
  const QRegularExpression rawTls(QStringLiteral("SSL handshake|error:[0-9A-F]{8}"));
  const struct {
    const char* scenario;
    const char* reason;
    bool permissionGuessed;  // the question adds that the sign-in or a permission may have failed
  } cases[] = {
      {"expired-always", "Office 365 did not list the mailboxes: Access token has expired.", true},
      // Graph's other refusals say what to do; a throttling that lasts is waited out within a bound.
      {"expired-always", "Sign out on this page and sign in again", true},
      // A malformed query and Graph's own fault are told as what they are, with Graph's words
      // without their format characters, and the page's advice after them.
      {"unsupported-query",
       "Microsoft Graph did not take Pelinor's query for the tenant's users (HTTP 400, Request_UnsupportedQuery): "
       "Unsupported query.\n\r\n\ryou can add mailbox one by one",
       false},
      {"graph-fault",
       "Microsoft Graph failed with a fault of its own (HTTP 500, generalException): General exception while "
       "processing. Try again later.\n\r\n\ryou can add mailbox one by one",
       false},
      // A gateway's page carries no words of Graph's: its status line is told, not the query.
      {"gateway-fault",
       "Microsoft Graph failed with a fault of its own (HTTP 502): Bad Gateway. Try again later.\n\r\n\ryou can add",
       false},
      {"graph-busy", "keeps refusing the mailbox list (it asked Pelinor to wait, several times)", false},
      {"token-unavailable", "The Office 365 sign-in service is busy or failing for now (HTTP 503)", false},
      // A Graph named in the settings that a TLS handshake does not reach, in plain words with the step.
      {"old-tls-graph",
       "The secure connection (TLS) to Microsoft Graph (127.0.0.1:%1) was not made: it offers only a TLS version older "
       "than 1.2, and TLS 1.2 at least is needed to protect the sign-in. Nothing was sent. Ask the service's "
       "administrator to turn on TLS 1.2 or 1.3.",
       false},
      {"untrusted-graph",
       "The secure connection (TLS) to Microsoft Graph (127.0.0.1:%1) was not made: its certificate is not trusted (",
       false},
      {"untrusted-graph", "name that authority's certificate (a PEM file) in the setting Office365/CaFile of ", false},
      {"untrusted-signin",
       "The secure connection (TLS) to the Office 365 sign-in service (127.0.0.1:%1) was not made: its certificate is "
       "not trusted (",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    GraphServer server(c.scenario);
    ASSERT_NO_FATAL_FAILURE(UseSettingsSignIn(server));
    // The service that TLS does not reach is the stand-in's other origin, named in the settings.
    const bool otherGraph = QString(c.scenario).endsWith("-graph");
    AppSettings().WriteProfileString("Office365", "GraphUrl", otherGraph ? server.OtherAddress() : QString());
    if (QString(c.scenario).endsWith("-signin")) {
      AppSettings().WriteProfileString("Office365", "LoginUrl", server.OtherAddress());
      AppSettings().WriteProfileString("Office365", "SignIn", "DeviceCode");
    }
    Wizard wizard(server);
    pelinor::test::BrowserPlayer browser(server);
    // List all (asked once the sign-in has worked); then do not go on without the list.
    ASSERT_TRUE(wizard.Next({IDNO, IDNO}));
    AppSettings().WriteProfileString("Office365", "GraphUrl", QString());
    AppSettings().WriteProfileString("Office365", "SignIn", "Password");
    const QStringList texts = TestUiHooks().MessageTexts();
    ASSERT_FALSE(texts.isEmpty());
    const QString reason = QString(c.reason).replace(QStringLiteral("%1"), QString::number(QUrl(server.OtherAddress()).port()));
    EXPECT_TRUE(texts.last().contains(reason)) << texts.join("|").toStdString();
    EXPECT_EQ(texts.last().contains(QStringLiteral("for lack of permission")), c.permissionGuessed)
        << texts.join("|").toStdString();
    EXPECT_FALSE(texts.join("|").contains(rawTls)) << texts.join("|").toStdString();
    EXPECT_EQ(texts.last().count(QStringLiteral("CSV file")), 1) << texts.last().toStdString();
    EXPECT_FALSE(texts.join("|").contains(kGraphPassword));
    EXPECT_EQ(wizard.sheet.ActivePage(), CExportMultipleMailboxInLiveSheet::kTargetPage);
    EXPECT_FALSE(QFile::exists(MailboxListCachePath(Office365CacheKey(kUser, QString()))));
  }
}

// Stop, confirmed while the sign-in waits for the browser (the service shows "Need admin
// approval" and sends nothing back) or for the code to be entered, ends the wait: the page says it
// stopped, asks nothing more and the service is polled no more.
TEST_F(ManyMailboxOffice365Test, StopEndsTheSignInsWaitForTheBrowserOrTheCode) {
  const struct {
    const char* scenario;
    const char* method;
    const char* waitsFor;
  } cases[] = {{"no-consent", "Browser", "Waiting for the Office 365 sign-in in the web browser"},
               {"device-pending", "DeviceCode", "Waiting for the Office 365 sign-in with the code WDJB-MJHT"}};
  QString why;
  ASSERT_TRUE(pelinor::test::StartSecretService(&why)) << why.toStdString();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    GraphServer server(c.scenario);
    ASSERT_GT(server.Port(), 0);
    AppSettings settings;
    settings.WriteProfileString("Office365", "SignIn", c.method);
    settings.WriteProfileString("Office365", "LoginUrl", server.Address());
    Wizard wizard(server);
    pelinor::test::BrowserPlayer browser(server);
    wizard.page()->ClientFields()->TenantEdit()->setText("contoso.test");
    TestUiHooks().Reset();
    if (QString(c.method) == "DeviceCode") TestUiHooks().QueueMessageBoxAnswer(IDOK);  // the code is entered elsewhere
    wizard.sheet.OnNext();
    // The page says what the sign-in waits for: the browser, or the code entered elsewhere.
    const auto waiting = [&] {
      for (const QLabel* label : wizard.page()->findChildren<QLabel*>())
        if (label->isVisible() && label->text().startsWith(c.waitsFor)) return true;
      return false;
    };
    QElapsedTimer timer;
    timer.start();
    while (!waiting() && timer.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(waiting());
    TestUiHooks().QueueMessageBoxAnswer(IDYES);  // "stop the process?"
    wizard.sheet.reject();
    ASSERT_TRUE(WaitIdle(wizard.page()));
    const int polls = server.Grants().value("device_polls").toInt();
    const QStringList texts = TestUiHooks().MessageTexts();
    EXPECT_TRUE(texts.contains("Would you like to stop the process?")) << texts.join("|").toStdString();
    EXPECT_EQ(texts.last(), "Process stopped by the user") << texts.join("|").toStdString();
    EXPECT_FALSE(texts.join("|").contains("Sign in with a code")) << texts.join("|").toStdString();
    EXPECT_FALSE(texts.join("|").contains("continue further")) << texts.join("|").toStdString();
    EXPECT_EQ(wizard.sheet.ActivePage(), CExportMultipleMailboxInLiveSheet::kTargetPage);
    EXPECT_EQ(server.Grants().value("device_polls").toInt(), polls);
    EXPECT_TRUE(server.Grants().value("last_scope").toString().isEmpty());
  }
}

TEST_F(ManyMailboxOffice365Test, AStopConfirmedAsTheListingStartsKeepsThePageAndCachesNothing) {
  GraphServer server("throttle");
  ASSERT_NO_FATAL_FAILURE(UseSettingsSignIn(server));
  Wizard wizard(server);
  pelinor::test::BrowserPlayer browser(server);
  TestUiHooks().Reset();
  TestUiHooks().QueueMessageBoxAnswer(IDNO);  // "add mailboxes manually?"
  wizard.sheet.OnNext();
  // Stop is pressed and confirmed as soon as the listing is chosen: it may land before the
  // helper starts listing or while it waits out the server's pause before the second page.
  QElapsedTimer timer;
  timer.start();
  while (TestUiHooks().MessageTexts().isEmpty() && timer.elapsed() < 30000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  ASSERT_FALSE(TestUiHooks().MessageTexts().isEmpty());
  TestUiHooks().QueueMessageBoxAnswer(IDYES);  // "stop the process?"
  TestUiHooks().QueueMessageBoxAnswer(IDNO);   // "continue with the own mailbox?"
  wizard.sheet.reject();
  ASSERT_TRUE(WaitIdle(wizard.page()));
  const QStringList texts = TestUiHooks().MessageTexts();
  EXPECT_TRUE(texts.contains("Would you like to stop the process?")) << texts.join("|").toStdString();
  EXPECT_EQ(texts.last(), "Process stopped by the user") << texts.join("|").toStdString();
  EXPECT_EQ(wizard.sheet.ActivePage(), CExportMultipleMailboxInLiveSheet::kTargetPage);
  EXPECT_FALSE(QFile::exists(MailboxListCachePath(Office365CacheKey(kUser, QString()))));
}

// A next link back to a page already read, or to the same users under a link that differs each
// time, ends the listing after a few requests with what to do; no part of the list is kept.
TEST_F(ManyMailboxOffice365Test, ANextLinkBackToAPageAlreadyReadEndsTheListing) {
  for (const char* scenario : {"looping-page", "varying-page"}) {
    SCOPED_TRACE(scenario);
    QFile::remove(MailboxListCachePath(Office365CacheKey(kUser, QString())));
    GraphServer server(scenario);
    ASSERT_NO_FATAL_FAILURE(UseSettingsSignIn(server));
    Wizard wizard(server);
    pelinor::test::BrowserPlayer browser(server);
    ASSERT_TRUE(wizard.Next({IDNO, IDNO}));  // list all; then do not go on without the list
    const QStringList texts = TestUiHooks().MessageTexts();
    EXPECT_TRUE(Asked(QStringLiteral("Office 365 sent the same page of the mailbox list again: the list is not "
                                     "complete.\n\r\n\ryou can add mailbox one by one or using CSV file")))
        << texts.join("|").toStdString();
    EXPECT_FALSE(texts.join("|").contains(QStringLiteral("sign-in may have failed"))) << texts.join("|").toStdString();
    EXPECT_LE(server.Grants().value("users_pages").toInt(), 3);
    EXPECT_EQ(wizard.sheet.ActivePage(), CExportMultipleMailboxInLiveSheet::kTargetPage);
    EXPECT_FALSE(QFile::exists(MailboxListCachePath(Office365CacheKey(kUser, QString()))));
  }
}

// Stop, confirmed while Graph holds the list's second page, ends the listing within seconds.
TEST_F(ManyMailboxOffice365Test, StopEndsAListingWhosePageGraphHolds) {
  GraphServer server("held-page");
  ASSERT_NO_FATAL_FAILURE(UseSettingsSignIn(server));
  Wizard wizard(server);
  pelinor::test::BrowserPlayer browser(server);
  TestUiHooks().Reset();
  TestUiHooks().QueueMessageBoxAnswer(IDNO);  // "add mailboxes manually?"
  wizard.sheet.OnNext();
  QElapsedTimer timer;
  timer.start();
  while (server.Grants().value("users_pages").toInt() < 2 && timer.elapsed() < 30000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  ASSERT_GE(server.Grants().value("users_pages").toInt(), 2);
  TestUiHooks().QueueMessageBoxAnswer(IDYES);  // "stop the process?"
  timer.restart();
  wizard.sheet.reject();
  while (!wizard.page()->IsIdle() && timer.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_TRUE(wizard.page()->IsIdle());
  const QStringList texts = TestUiHooks().MessageTexts();
  EXPECT_TRUE(texts.contains("Would you like to stop the process?")) << texts.join("|").toStdString();
  EXPECT_EQ(texts.last(), "Process stopped by the user") << texts.join("|").toStdString();
  EXPECT_EQ(wizard.sheet.ActivePage(), CExportMultipleMailboxInLiveSheet::kTargetPage);
  EXPECT_FALSE(QFile::exists(MailboxListCachePath(Office365CacheKey(kUser, QString()))));
}

}  // namespace
