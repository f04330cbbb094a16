#include "exchange/Office365MailboxLister.h"

#include "engine/records/MailboxRecords.h"
#include "exchange/Office365Helper.h"
#include "platform/Folders.h"
#include "platform/Settings.h"
#include "tests/exchange/GraphTestServer.h"
#include "tests/support/ScriptedUiHooks.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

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
// after a failure).
ListResult List(const GraphServer& server, const QString& password, bool grant,
                std::initializer_list<int> answers) {
  for (int answer : answers) TestUiHooks().QueueMessageBoxAnswer(answer);
  COffice365MailboxLister lister;
  QList<ST_EXCHANGE*> groups;
  ListResult result;
  lister.Shutdown();
  result.ok = lister.ListMailboxes("admin@contoso.test", password, &result.error, &groups,
                                   nullptr, grant, server.Address());
  lister.Shutdown();
  result.names = Names(groups);
  result.homeServer = COffice365MailboxLister::FindHomeServer(" ADMIN@contoso.test ", &groups);
  result.complete = lister.IsListComplete();
  FreeGroups(groups);
  return result;
}

QString LastQuestion() {
  const auto boxes = TestUiHooks().MessageBoxes();
  return boxes.empty() ? QString() : boxes.back().text;
}

class Office365ListerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!QFile::exists(COffice365Helper::ProgramPath())) GTEST_FAIL() << "o365list not built";
    AppSettings().WriteProfileString("Office365", "SignIn", "Password");
  }
};

TEST_F(Office365ListerTest, ListsEveryPageOfMailboxesThroughTheHelper) {
  GraphServer server("plain");
  ASSERT_GT(server.Port(), 0);
  const ListResult result = List(server, kPassword, false, {IDNO});
  EXPECT_TRUE(result.ok) << result.error.toStdString();
  // Accounts without a mailbox are left out; a name cannot break the record format.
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
    const ListResult result = List(server, kPassword, false, {IDNO});
    EXPECT_TRUE(result.ok) << scenario << ": " << result.error.toStdString();
    EXPECT_EQ(result.names.size(), 4) << scenario;
    EXPECT_TRUE(result.complete) << scenario;
  }
}

TEST_F(Office365ListerTest, FailuresSayWhyAndListOnlyTheOwnMailbox) {
  const struct {
    const char* scenario;
    const char* password;
    bool grant;
    const char* reason;
  } cases[] = {
      {"plain", "wrong", false, "Office 365 refused the sign-in: AADSTS50126"},
      {"forbidden", nullptr, false, "Insufficient privileges"},
      {"foreign-link", nullptr, false, "pointed the mailbox list to another address"},
      {"plain", nullptr, true, "cannot be granted through Microsoft Graph"},
      // Neither the token nor the password follows a redirect to another origin.
      {"redirect-elsewhere", nullptr, false, "redirect to another address was refused"},
      {"token-redirect-elsewhere", "Graph-Pa55:&+ word", false, "redirect to another address was refused"},
  };
  for (const auto& c : cases) {
    GraphServer server(c.scenario);
    TestUiHooks().Reset();
    const ListResult result =
        List(server, c.password ? QString(c.password) : kPassword, c.grant,
             c.password ? std::initializer_list<int>{IDYES} : std::initializer_list<int>{IDNO, IDYES});
    EXPECT_TRUE(result.ok) << c.scenario;  // the user chose to go on
    EXPECT_TRUE(LastQuestion().contains(c.reason)) << LastQuestion().toStdString();
    EXPECT_EQ(result.names, QStringList({"admin@contoso.test", "(Archive) - admin@contoso.test"}));
    EXPECT_FALSE(result.complete) << c.scenario;
    EXPECT_TRUE(server.CredentialsSentElsewhere().isEmpty())
        << c.scenario << ": " << server.CredentialsSentElsewhere().toStdString();
  }
}

TEST_F(Office365ListerTest, ChoosingManualEntrySendsNoListing) {
  GraphServer server("plain");
  const ListResult result = List(server, kPassword, false, {IDYES});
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
