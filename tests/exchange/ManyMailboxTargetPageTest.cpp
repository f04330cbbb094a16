// The many-mailbox wizard's target page: the checks of Next, the directory fetch against a real
// slapd with the cache offered on the next run, the move on when the logon fails, the stop.

#include "exchange/ExportMultipleMailboxInLiveSheet.h"
#include "exchange/ExportMultipleMailboxInLiveTargetPage.h"
#include "exchange/MailboxListCache.h"
#include "platform/Settings.h"
#include "tests/support/ScriptedUiHooks.h"
#include "tests/support/SlapdServer.h"
#include "tests/support/WaitFor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

using pelinor::test::SlapdServer;
using pelinor::test::TestUiHooks;

namespace {

bool WaitIdle(CExportMultipleMailboxInLiveTargetPage* page) {
  QElapsedTimer timer;
  timer.start();
  while (!page->IsIdle() && timer.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // The end message follows the thread's last step.
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  return page->IsIdle();
}

struct Wizard {
  explicit Wizard(bool office365) : sheet("launcher caption", nullptr, nullptr, nullptr) {
    sheet.m_bOffice365 = office365 ? 1 : 0;
    sheet.show();
    sheet.SetActivePage(CExportMultipleMailboxInLiveSheet::kTargetPage);
  }
  CExportMultipleMailboxInLiveTargetPage* page() { return sheet.TargetPage(); }
  CExportMultipleMailboxInLiveSheet sheet;
};

TEST(ManyMailboxTargetPageTest, NextChecksTheFieldsOfEachWizard) {
  // Exchange Online takes no password: none is asked for, not even with the password sign-in.
  AppSettings().WriteProfileString("Office365", "SignIn", "Password");
  const struct {
    bool office365;
    int mode;
    const char* first;   // domain or Office 365 address
    const char* second;  // user name or password
    const char* third;   // password or server
    const char* message;
  } cases[] = {
      {false, 0, "", "", "", "Please Select a profile"},
      {false, 1, "", "admin", "pw", "Please Enter Domain Name"},
      {false, 1, "example.test", " ", "pw", "Please enter user login name.(for example: administrator@contoso.local)"},
      {false, 1, "example.test", "admin", "", "Please Enter Password"},
      {true, 1, "", "pw", "https://outlook.office365.com", "Please Enter the Office 365 User Name"},
      {true, 1, "admin", "pw", "https://outlook.office365.com",
       "Please Enter the Office 365 User Name like \"admin@contoso.onmicrosoft.com\""},
      {true, 1, "admin@contoso.test", "pw", " ", "Please Enter Office 365 Server Name."},
  };
  for (const auto& c : cases) {
    TestUiHooks().Reset();
    Wizard wizard(c.office365);
    EXPECT_EQ(wizard.sheet.windowTitle(), c.office365 ? "Export PST Files in Office365"
                                                      : "Export PST Files in On-Premises Exchange");
    CExportMultipleMailboxInLiveTargetPage* page = wizard.page();
    page->OnModeChanged(c.mode);
    if (c.office365) {
      page->Office365UserEdit()->setText(c.first);
      page->Office365PasswordEdit()->setText(c.second);
      page->ServerList()->setCurrentText(c.third);
    } else {
      page->DomainEdit()->setText(c.first);
      page->UserNameEdit()->setText(c.second);
      page->PasswordEdit()->setText(c.third);
    }
    wizard.sheet.OnNext();
    EXPECT_EQ(TestUiHooks().MessageTexts(), QStringList{c.message}) << c.message;
    EXPECT_TRUE(page->IsIdle());
    EXPECT_EQ(wizard.sheet.ActivePage(), CExportMultipleMailboxInLiveSheet::kTargetPage);
  }
}

TEST(ManyMailboxTargetPageTest, ListsTheDirectoryThenOffersTheCachedList) {
  SlapdServer server;
  ASSERT_TRUE(server.Start()) << server.Error().toStdString();
  AppSettings().WriteProfileString("Directory", "example.test", server.Url());

  Wizard wizard(false);
  CExportMultipleMailboxInLiveTargetPage* page = wizard.page();
  page->DomainEdit()->setText(" example.test ");
  page->UserNameEdit()->setText("admin");
  page->PasswordEdit()->setText(SlapdServer::kAdminPassword);
  wizard.sheet.OnNext();
  ASSERT_TRUE(WaitIdle(page));
  ASSERT_TRUE(page->m_bFetchSucceeded);
  ASSERT_TRUE(page->IsDirectoryMode());
  ASSERT_NE(*page->GetMailboxList(), nullptr);
  EXPECT_EQ((*page->GetMailboxList())->size(), 2);
  EXPECT_FALSE(page->m_bDirectoryListFromCache);
  EXPECT_EQ(page->GetFetchMode(), 4);
  // No mail server answers for these mailboxes here: the logon fails and the wizard goes on to
  // the migration profile page.
  EXPECT_FALSE(page->m_bLoggedOn);
  EXPECT_EQ(wizard.sheet.ActivePage(), CExportMultipleMailboxInLiveSheet::kProfilePage);
  const QString cache = MailboxListCachePath(DirectoryCacheKey("example.test", "admin", SlapdServer::kAdminPassword));
  EXPECT_TRUE(QFile::exists(cache));

  // The same credentials again: the cached list is offered first and taken on Yes.
  wizard.sheet.SetActivePage(CExportMultipleMailboxInLiveSheet::kTargetPage);
  TestUiHooks().Reset();
  TestUiHooks().QueueMessageBoxAnswer(IDYES);
  wizard.sheet.OnNext();
  ASSERT_TRUE(WaitIdle(page));
  ASSERT_FALSE(TestUiHooks().MessageTexts().isEmpty());
  EXPECT_TRUE(TestUiHooks().MessageTexts().first().startsWith("The credentials you have put, has been used earlier"));
  EXPECT_TRUE(page->m_bDirectoryListFromCache);
  EXPECT_EQ((*page->GetMailboxList())->size(), 2);

  // A wrong password: the library's text, and the page stays.
  wizard.sheet.SetActivePage(CExportMultipleMailboxInLiveSheet::kTargetPage);
  TestUiHooks().Reset();
  page->PasswordEdit()->setText("wrong");
  wizard.sheet.OnNext();
  ASSERT_TRUE(WaitIdle(page));
  ASSERT_EQ(TestUiHooks().MessageTexts().size(), 1);
  EXPECT_TRUE(TestUiHooks().MessageTexts().first().contains("refused the user name or password"))
      << TestUiHooks().MessageTexts().first().toStdString();
  EXPECT_FALSE(TestUiHooks().MessageTexts().first().contains("wrong"));
  EXPECT_EQ(wizard.sheet.ActivePage(), CExportMultipleMailboxInLiveSheet::kTargetPage);
}

// An entry whose principal name is the administrator's account name: "admin" then names two
// entries. The page says so, naming both, and sends the password to neither, rather than calling
// the right password wrong; the administrator's address names one entry, and the listing goes on.
TEST(ManyMailboxTargetPageTest, AnAccountNameTwoEntriesCarryIsNamedNotTakenForAWrongPassword) {
  SlapdServer server;
  server.AddPeople(QStringLiteral(PELINOR_SOURCE_DIR "/tests/support/ldap/principal-namesake.ldif"));
  ASSERT_TRUE(server.Start()) << server.Error().toStdString();
  AppSettings().WriteProfileString("Directory", "example.test", server.Url());

  Wizard wizard(false);
  CExportMultipleMailboxInLiveTargetPage* page = wizard.page();
  page->DomainEdit()->setText("example.test");
  page->UserNameEdit()->setText("admin");
  page->PasswordEdit()->setText(SlapdServer::kAdminPassword);
  TestUiHooks().Reset();
  wizard.sheet.OnNext();
  ASSERT_TRUE(WaitIdle(page));
  ASSERT_EQ(TestUiHooks().MessageTexts().size(), 1);
  const QString said = TestUiHooks().MessageTexts().first();
  EXPECT_TRUE(said.startsWith("\"admin\" names 2 entries of the directory of \"example.test\"")) << said.toStdString();
  EXPECT_TRUE(said.contains("uid=admin,ou=People,dc=example,dc=test")) << said.toStdString();
  EXPECT_TRUE(said.contains("uid=mallory3,ou=People,dc=example,dc=test")) << said.toStdString();
  EXPECT_FALSE(said.contains("refused the user name or password")) << said.toStdString();
  EXPECT_FALSE(said.contains(SlapdServer::kAdminPassword));
  EXPECT_FALSE(page->m_bFetchSucceeded);
  EXPECT_EQ(wizard.sheet.ActivePage(), CExportMultipleMailboxInLiveSheet::kTargetPage);

  TestUiHooks().Reset();
  page->UserNameEdit()->setText("admin@example.test");
  wizard.sheet.OnNext();
  ASSERT_TRUE(WaitIdle(page));
  EXPECT_TRUE(page->m_bFetchSucceeded) << TestUiHooks().MessageTexts().join('|').toStdString();
}

TEST(ManyMailboxTargetPageTest, AServerWhoseMailboxesCannotBeListedFailsTheFetchAndIsNeverCached) {
  // The first server, MAIL01, has four mailboxes, the last, MAIL02, two: only MAIL01's listing
  // runs into the server's limit.
  SlapdServer server;
  server.LimitPagedResults(3);
  ASSERT_TRUE(server.Start()) << server.Error().toStdString();
  AppSettings().WriteProfileString("Directory", "example.test", server.Url());
  const QString cache = MailboxListCachePath(DirectoryCacheKey("example.test", "admin", SlapdServer::kAdminPassword));
  QFile::remove(cache);

  Wizard wizard(false);
  CExportMultipleMailboxInLiveTargetPage* page = wizard.page();
  page->DomainEdit()->setText("example.test");
  page->UserNameEdit()->setText("admin");
  page->PasswordEdit()->setText(SlapdServer::kAdminPassword);
  wizard.sheet.OnNext();
  ASSERT_TRUE(WaitIdle(page));
  EXPECT_FALSE(page->m_bFetchSucceeded);
  ASSERT_EQ(TestUiHooks().MessageTexts().size(), 1);
  EXPECT_TRUE(TestUiHooks().MessageTexts().first().startsWith(
      "The mailboxes of the Exchange server \"MAIL01\" could not be listed: "))
      << TestUiHooks().MessageTexts().first().toStdString();
  EXPECT_TRUE(TestUiHooks().MessageTexts().first().contains("Size limit exceeded", Qt::CaseInsensitive))
      << TestUiHooks().MessageTexts().first().toStdString();
  EXPECT_EQ(wizard.sheet.ActivePage(), CExportMultipleMailboxInLiveSheet::kTargetPage);
  EXPECT_FALSE(QFile::exists(cache));
}

// libldap takes a space as the separator of a list of servers: a domain or directory address
// holding a second address must reach no second server, least of all one judged as loopback
// and so given the password without TLS.
TEST(ManyMailboxTargetPageTest, ADomainHoldingASecondAddressReachesNoSecondServer) {
  QTcpServer second;
  ASSERT_TRUE(second.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
  const QString elsewhere = QStringLiteral("ldap://127.0.0.1:%1").arg(second.serverPort());
  AppSettings().WriteProfileString("Directory", "plain.test", "ldap://127.0.0.1:1/ " + elsewhere);
  const struct {
    QString domain;
    QString message;  // the start of the one message shown
  } cases[] = {
      {"localhost:1/ " + elsewhere,
       "The domain \"localhost:1/ " + elsewhere + "\" is not one host name or address (with an optional port): it "
       "contains a blank. Please enter it as, for example: contoso.local or dc1.contoso.local:389."},
      {"localhost:1," + elsewhere, "The domain \"localhost:1," + elsewhere + "\" is not one host name or address (with "
                                   "an optional port): the character ',' is not allowed in a host name."},
      {"localhost/x", "The domain \"localhost/x\" is not one host name or address (with an optional port): the "
                      "character '/' is not allowed in a host name."},
      {"plain.test", "The directory address \"ldap://127.0.0.1:1/ " + elsewhere + "\" of the domain \"plain.test\" is not valid"},
      // A name ending in the root's dot is that very name.
      {"plain.test.", "The directory address \"ldap://127.0.0.1:1/ " + elsewhere + "\" of the domain \"plain.test\" is not valid"},
  };
  for (const auto& c : cases) {
    TestUiHooks().Reset();
    Wizard wizard(false);
    CExportMultipleMailboxInLiveTargetPage* page = wizard.page();
    page->DomainEdit()->setText(c.domain);
    page->UserNameEdit()->setText("admin");
    page->PasswordEdit()->setText("secret");
    wizard.sheet.OnNext();
    ASSERT_TRUE(WaitIdle(page)) << c.domain.toStdString();
    ASSERT_EQ(TestUiHooks().MessageTexts().size(), 1) << c.domain.toStdString();
    EXPECT_TRUE(TestUiHooks().MessageTexts().first().startsWith(c.message))
        << TestUiHooks().MessageTexts().first().toStdString();
    EXPECT_EQ(wizard.sheet.ActivePage(), CExportMultipleMailboxInLiveSheet::kTargetPage);
    // A connection made is queued by the kernel before it is accepted.
    second.waitForNewConnection(0);
    EXPECT_FALSE(second.hasPendingConnections()) << c.domain.toStdString();
    while (QTcpSocket* socket = second.nextPendingConnection()) delete socket;
  }
}

TEST(ManyMailboxTargetPageTest, AStopAnsweredDuringTheFetchKeepsThePage) {
  Wizard wizard(false);
  CExportMultipleMailboxInLiveTargetPage* page = wizard.page();
  EXPECT_TRUE(page->IsIdle());
  // Idle: Cancel closes at once.
  TestUiHooks().QueueMessageBoxAnswer(IDYES);
  page->DomainEdit()->setText("unreachable.invalid");
  page->UserNameEdit()->setText("admin");
  page->PasswordEdit()->setText("pw");
  AppSettings().WriteProfileString("Directory", "unreachable.invalid", "ldap://127.0.0.1:1");
  wizard.sheet.OnNext();
  EXPECT_FALSE(page->IsIdle());
  wizard.sheet.reject();  // the stop question, answered Yes
  EXPECT_TRUE(wizard.sheet.isVisible());
  ASSERT_TRUE(WaitIdle(page));
  EXPECT_TRUE(TestUiHooks().MessageTexts().contains("Would you like to stop the process?"));
  EXPECT_EQ(TestUiHooks().MessageTexts().last(), "Process stopped by the user");
  EXPECT_EQ(wizard.sheet.ActivePage(), CExportMultipleMailboxInLiveSheet::kTargetPage);
  wizard.sheet.reject();
  EXPECT_FALSE(wizard.sheet.isVisible());
}

// A directory server that accepts the connection and never answers holds the logon in the TLS
// handshake (ldaps) or in StartTLS ("127.1" is no loopback address to the policy). Stop, answered
// Yes, ends the fetch at once, well inside the directory's own timeout, and the page says so.
TEST(ManyMailboxTargetPageTest, AStopEndsALogonHeldByASilentDirectory) {
  for (const char* scheme : {"ldaps", "ldap"}) {
    TestUiHooks().Reset();
    Wizard wizard(false);
    // Made after the wizard, so gone first: a fetch still waiting then ends and the wizard can close.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
    AppSettings().WriteProfileString("Directory", "silent.invalid",
                                     QStringLiteral("%1://127.1:%2").arg(scheme).arg(silent.serverPort()));
    CExportMultipleMailboxInLiveTargetPage* page = wizard.page();
    page->DomainEdit()->setText("silent.invalid");
    page->UserNameEdit()->setText("admin");
    page->PasswordEdit()->setText("pw");
    wizard.sheet.OnNext();
    // The logon is under way once the directory has its connection.
    ASSERT_EVENTUALLY(silent.hasPendingConnections(), 30000) << scheme;
    TestUiHooks().QueueMessageBoxAnswer(IDYES);
    wizard.sheet.reject();  // Stop, answered Yes
    QElapsedTimer timer;
    timer.start();
    // Under the directory's 30 seconds: only the stop can end the fetch in this time.
    while (!page->IsIdle() && timer.elapsed() < 15000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(page->IsIdle()) << scheme << ": still busy " << timer.elapsed() << " ms after the stop";
    if (!page->IsIdle()) silent.close();
    ASSERT_TRUE(WaitIdle(page));
    EXPECT_EQ(TestUiHooks().MessageTexts(),
              QStringList({"Would you like to stop the process?", "Process stopped by the user"}))
        << TestUiHooks().MessageTexts().join(" | ").toStdString();
    EXPECT_EQ(wizard.sheet.ActivePage(), CExportMultipleMailboxInLiveSheet::kTargetPage);
  }
}

}  // namespace
