#include "exchange/Office365MailboxLister.h"

#include "engine/records/MailboxRecords.h"
#include "exchange/Office365Helper.h"
#include "platform/Folders.h"
#include "platform/Settings.h"
#include "companions/o365list/HelperProtocol.h"
#include "companions/o365list/TokenClient.h"
#include "platform/Keyring.h"
#include "tests/exchange/GraphTestServer.h"
#include "tests/support/ScriptedUiHooks.h"
#include "tests/support/SecretService.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <mutex>
#include <set>
#include <thread>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QThread>

using pelinor::test::AnyFileHolds;
using pelinor::test::GraphServer;
using pelinor::test::TestUiHooks;

namespace {

const QString kPassword = pelinor::test::kGraphPassword;

QStringList Names(const QList<ST_EXCHANGE*>& groups) {
  QStringList names;
  for (const ST_EXCHANGE* group : groups)
    if (group->m_pMailboxes)
      for (const ST_MAILBOX_DETAIL* mailbox : *group->m_pMailboxes) names << mailbox->m_strDisplayName;
  return names;
}

void FreeGroups(QList<ST_EXCHANGE*>& groups) {
  for (ST_EXCHANGE* group : groups) {
    group->ClearMailboxes();
    delete group;
  }
  groups.clear();
}

struct ListResult {
  bool ok = false;
  QString error;
  QStringList names;
  QString homeServer;  // of admin@contoso.test
  bool complete = false;
};

// Answers, in order: "add mailboxes manually?" (asked once signed in), then "continue?" (asked
// after a failure). The user signs in at the stand-in in the browser (the test plays it), unless
// the tenant's application is set; the sign-in is forgotten afterwards.
ListResult List(const GraphServer& server, bool grant, std::initializer_list<int> answers) {
  for (int answer : answers) TestUiHooks().QueueMessageBoxAnswer(answer);
  AppSettings().WriteProfileString("Office365", "LoginUrl", server.Address());
  COffice365MailboxLister lister;
  QList<ST_EXCHANGE*> groups;
  ListResult result;
  lister.Shutdown();
  {
    pelinor::test::BrowserPlayer browser(server);
    result.ok = lister.ListMailboxes("admin@contoso.test", &result.error, &groups, nullptr, grant, server.Address());
  }
  lister.Shutdown();
  o365::TokenClient(QStringLiteral("admin@contoso.test")).SignOut();
  result.names = Names(groups);
  result.homeServer = COffice365MailboxLister::FindHomeServer(" ADMIN@contoso.test ", &groups);
  result.complete = lister.IsListComplete();
  FreeGroups(groups);
  return result;
}

const QString kTenant = QStringLiteral("contoso-tenant");
const QString kApp = QStringLiteral("app-client-id");
const QString kSecret = QStringLiteral("app-s3cret~value");

// The tenant's application signs the listing in (client credentials, the secret in the keyring).
class ApplicationSignIn {
 public:
  explicit ApplicationSignIn(const GraphServer& server) {
    AppSettings settings;
    settings.WriteProfileString("Office365", "SignIn", "Browser");
    settings.WriteProfileString("Office365", "LoginUrl", server.Address());
    settings.WriteProfileString("Office365", "Tenant", kTenant);
    settings.WriteProfileString("Office365", "AppClientId", kApp);
    // Kept for the sign-in service it goes to.
    QString why;
    m_ok = pelinor::test::StartSecretService(&why) && o365::TokenClient::KeepClientSecret(kTenant, kApp, kSecret, &why);
    m_why = why;
    o365::TokenClient::ForgetApplicationTokens(kTenant, kApp);
  }
  ~ApplicationSignIn() {
    o365::TokenClient::ForgetApplication(kTenant, kApp);
    o365::TokenClient::ForgetApplicationTokens(kTenant, kApp);
    AppSettings settings;
    for (const char* key : {"LoginUrl", "Tenant", "AppClientId"}) settings.WriteProfileString("Office365", key, "");
    settings.WriteProfileString("Office365", "SignIn", "Password");
  }
  bool Ok() const { return m_ok; }
  QString Why() const { return m_why; }

 private:
  bool m_ok = false;
  QString m_why;
};

// Watches a folder (inotify) while it lives: every file made, written or moved in there is read
// at that moment, and its name kept.
class FolderWatch {
 public:
  explicit FolderWatch(const QString& folder) : m_folder(folder) {
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd >= 0) inotify_add_watch(m_fd, QFile::encodeName(folder).constData(),
                                     IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO);
    m_thread = std::thread([this] { Run(); });
  }
  ~FolderWatch() {
    m_done = true;
    m_thread.join();
    if (m_fd >= 0) ::close(m_fd);
  }
  bool Watching() const { return m_fd >= 0; }
  std::set<QString> Names() {
    std::lock_guard lock(m_lock);
    return m_names;
  }
  // The secrets some file held when it was read.
  QStringList Seen(const QList<QByteArray>& secrets) {
    std::lock_guard lock(m_lock);
    QStringList seen;
    for (const QByteArray& secret : secrets)
      if (m_contents.contains(secret)) seen << QString::fromUtf8(secret);
    return seen;
  }

 private:
  void Run() {
    alignas(inotify_event) char buffer[8192];
    while (!m_done) {
      pollfd ready{m_fd, POLLIN, 0};
      if (::poll(&ready, 1, 20) <= 0) continue;
      const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->len == 0) continue;
        const QString name = QFile::decodeName(event->name);
        QFile file(m_folder + "/" + name);
        const QByteArray content = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        std::lock_guard lock(m_lock);
        m_names.insert(name);
        m_contents += content + '\n';
      }
    }
  }

  QString m_folder;
  int m_fd = -1;
  std::atomic<bool> m_done{false};
  std::mutex m_lock;
  std::set<QString> m_names;
  QByteArray m_contents;
  std::thread m_thread;
};

QString LastQuestion() {
  const auto boxes = TestUiHooks().MessageBoxes();
  return boxes.empty() ? QString() : boxes.back().text;
}

class Office365ListerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!QFile::exists(COffice365Helper::ProgramPath())) GTEST_FAIL() << "o365list not built";
    // The password sign-in of the settings: the listing still signs in with a token.
    AppSettings().WriteProfileString("Office365", "SignIn", "Password");
    QString why;
    ASSERT_TRUE(pelinor::test::StartSecretService(&why)) << why.toStdString();
  }
  void TearDown() override { AppSettings().WriteProfileString("Office365", "LoginUrl", QString()); }
};

TEST_F(Office365ListerTest, ListsEveryPageOfMailboxesThroughTheHelper) {
  GraphServer server("plain");
  ASSERT_GT(server.Port(), 0);
  AppSettings().WriteProfileString("Office365", "Tenant", "contoso-tenant");
  const ListResult result = List(server, false, {IDNO});
  AppSettings().WriteProfileString("Office365", "Tenant", QString());
  EXPECT_TRUE(result.ok) << result.error.toStdString();
  // Exchange Online takes no password: with the password sign-in of the settings the listing signs
  // in in the browser (the stand-in refuses the password grant as the service does); the grant goes
  // to the tenant of the settings, as every grant does.
  EXPECT_EQ(server.Grants().value("password").toInt(), 0);
  EXPECT_EQ(server.Grants().value("authorization_code").toInt(), 1);
  EXPECT_EQ(server.Grants().value("last_tenant").toString(), "contoso-tenant");
  // Accounts without a mailbox are left out, and so are guests and mail users (Graph's filter on
  // the user type and the Exchange plan); a name cannot break the record format.
  EXPECT_EQ(result.names, QStringList({"Ann Admin", "Jörg Ünicode",
                                       "Line Break < <TARVOX_TAG_123START> >", "Eve Example"}));
  EXPECT_EQ(result.homeServer, "11111111-aaaa-4bbb-8ccc-000000000001@contoso.test");
  EXPECT_TRUE(result.complete);
  // No password is left in any file of ours.
  EXPECT_FALSE(AnyFileHolds(PrivateTempFolder(), kPassword.toUtf8()));
  EXPECT_FALSE(AnyFileHolds(UserDataFolder(), kPassword.toUtf8()));
}

TEST_F(Office365ListerTest, ThrottlingAnExpiredTokenAndARedirectWithinTheServiceAreRiddenOut) {
  for (const char* scenario : {"throttle", "expired", "redirect-same"}) {
    GraphServer server(scenario);
    const ListResult result = List(server, false, {IDNO});
    EXPECT_TRUE(result.ok) << scenario << ": " << result.error.toStdString();
    EXPECT_EQ(result.names.size(), 4) << scenario;
    EXPECT_TRUE(result.complete) << scenario;
  }
}

TEST_F(Office365ListerTest, FailuresSayWhyAndListOnlyTheOwnMailbox) {
  const struct {
    const char* scenario;
    bool signInFails;
    bool grant;
    const char* reason;
  } cases[] = {
      {"forbidden", false, false, "Insufficient privileges"},
      {"foreign-link", false, false, "pointed the mailbox list to another address"},
      {"plain", false, true, "cannot be granted through Microsoft Graph"},
      // Neither the token nor the sign-in's form follows a redirect to another origin.
      {"redirect-elsewhere", false, false, "redirect to another address was refused"},
      {"token-redirect-elsewhere", true, false, "redirect to another address was refused"},
  };
  for (const auto& c : cases) {
    GraphServer server(c.scenario);
    TestUiHooks().Reset();
    const ListResult result =
        List(server, c.grant, c.signInFails ? std::initializer_list<int>{IDYES} : std::initializer_list<int>{IDNO, IDYES});
    EXPECT_TRUE(result.ok) << c.scenario;  // the user chose to go on
    EXPECT_TRUE(LastQuestion().contains(c.reason)) << LastQuestion().toStdString();
    EXPECT_EQ(result.names, QStringList({"admin@contoso.test", "(Archive) - admin@contoso.test"}));
    EXPECT_FALSE(result.complete) << c.scenario;
    EXPECT_TRUE(server.CredentialsSentElsewhere().isEmpty())
        << c.scenario << ": " << server.CredentialsSentElsewhere().toStdString();
  }
}

// The credential reaches the helper over its socket: no file in the helper's folder ever holds
// the password, the access token or the application's secret, not even for a moment; the only
// file made there is the list. With an application whose token Graph refuses as expired midway,
// the token is renewed once and the listing goes on.
TEST_F(Office365ListerTest, NoFileEverHoldsTheCredentialWhileTheHelperLists) {
  ASSERT_TRUE(COffice365Helper::Instance().Start());
  const QString folder = COffice365Helper::Instance().Folder();
  for (const bool application : {false, true}) {
    SCOPED_TRACE(application ? "application" : "the user's own sign-in");
    GraphServer server(application ? "expired" : "plain");
    std::optional<ApplicationSignIn> signIn;
    if (application) {
      signIn.emplace(server);
      ASSERT_TRUE(signIn->Ok()) << signIn->Why().toStdString();
    }
    FolderWatch watch(folder);
    ASSERT_TRUE(watch.Watching());
    const ListResult result = List(server, false, {IDNO});
    EXPECT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(result.names.size(), 4) << LastQuestion().toStdString();
    EXPECT_TRUE(result.complete);
    EXPECT_EQ(watch.Seen({"token-", kPassword.toUtf8(), kSecret.toUtf8()}), QStringList());
    // The list, or the unnamed file it is written to first ("#" and its inode, then renamed).
    for (const QString& name : watch.Names())
      EXPECT_TRUE(name.startsWith(QLatin1String(o365::kOutputFileName)) || name.startsWith('#')) << name.toStdString();
    if (application) EXPECT_EQ(server.Grants().value("client_credentials").toInt(), 2);
  }
}

TEST_F(Office365ListerTest, ChoosingManualEntrySendsNoListing) {
  GraphServer server("plain");
  const ListResult result = List(server, false, {IDYES});
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.names, QStringList({"admin@contoso.test", "(Archive) - admin@contoso.test"}));
  EXPECT_FALSE(result.complete);
}

TEST(Office365Output, RecordsBecomeMailboxes) {
  const struct {
    const char* content;
    QStringList names;
    QStringList homes;
    const char* error;
  } cases[] = {
      {"\n<<TARVOX_TAG_123START>>\n<<DisplayName>>A\n", {}, {}, ""},
      {"<<TARVOX_TAG_123START>>\n  <<displayname>>  Ann  \n<<WindowsEmailAddress>>ann@x.test\n"
       "<<ExchangeGuid>>g1\n<<ArchiveDatabase>>db\n<<ArchiveGuid>>a1\n"
       "<<TARVOX_TAG_123START>>\n<<DisplayName>>B\n<<WindowsEmailAddress>>b@y.test\n"
       "<<ExchangeGuid>>g2\n\n<<TARVOX_TAG_123START>>\n<<DisplayName>>after the end\n",
       {"(Archive) -   Ann  ", "  Ann  ", "B"}, {"a1@x.test", "g1@x.test", "g2@y.test"}, ""},
      {"\xEF\xBB\xBFSomething went\r\n wrong\r\n", {}, {}, "Something went wrong"},
      {"<<TARVOX_TAG_123START>>\n<<LegacyExchangeDN>>\n", {}, {}, ""},
  };
  const QString path = pelinor::test::SandboxDir() + "/output.txt";
  for (const auto& c : cases) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(c.content);
    file.close();
    COffice365MailboxLister lister;
    QString error;
    ST_EXCHANGE group;
    if (lister.ReadRecords(path, &error)) lister.AddRecordEntries(&group);
    EXPECT_EQ(error, c.error);
    QStringList names, homes;
    if (group.m_pMailboxes)
      for (const ST_MAILBOX_DETAIL* mailbox : *group.m_pMailboxes) {
        names << mailbox->m_strDisplayName;
        homes << mailbox->m_strHomeServer;
      }
    EXPECT_EQ(names, c.names) << c.content;
    EXPECT_EQ(homes, c.homes) << c.content;
    group.ClearMailboxes();
  }
}

TEST(Office365Output, AOneLetterNameBeforeTheAtKeepsTheDomain) {
  const QString path = pelinor::test::SandboxDir() + "/one-letter.txt";
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("<<TARVOX_TAG_123START>>\n<<DisplayName>>J\n<<WindowsEmailAddress>>j@x.test\n"
             "<<ExchangeGuid>>g\n");
  file.close();
  COffice365MailboxLister lister;
  QString error;
  ST_EXCHANGE group;
  ASSERT_TRUE(lister.ReadRecords(path, &error));
  ASSERT_EQ(lister.AddRecordEntries(&group), 1);
  EXPECT_EQ(group.m_pMailboxes->first()->m_strHomeServer, "g@x.test");
  group.ClearMailboxes();
}

}  // namespace
