/*
 * Checks the directory library wrapper against a local LDAP server: a full fetch of server groups
 * and their mailboxes, a rejected login, a library file that is missing, and a library that loads
 * but lacks the directory functions. FetchDirectory repeats the order of calls a caller makes:
 * ReleaseList, GetExchangeName, FillMailboxes for each group, then CloseConnection. Each call
 * returns 0 on success and 1 on failure, with the reason written to the error text.
 */
#include "exchange/ADSILibrary.h"

#include "engine/records/MailboxRecords.h"
#include "platform/Folders.h"
#include "platform/Settings.h"
#include "tests/support/ScriptedUiHooks.h"
#include "tests/support/SlapdServer.h"

#include <gtest/gtest.h>

using pelinor::test::SlapdServer;
using pelinor::test::TestUiHooks;

namespace {

// The target page's directory fetch: release, list the servers, fill every group, close.
int FetchDirectory(CADSILibrary& library, const QString& domain, const QString& user,
                   const QString& password, QList<ST_EXCHANGE*>** groups, QString* error) {
  // ReleaseList frees any earlier result and nulls the pointer, so a failed fetch leaves groups
  // null, as the first test checks.
  library.ReleaseList(groups);
  int result = library.GetExchangeName(domain, user, password, groups, error);
  // Mailboxes are filled only after the server list succeeds, and the loop stops at the first
  // group that fails, keeping that result.
  if (result == 0 && *groups)
    for (ST_EXCHANGE* group : **groups) {
      result = library.FillMailboxes(group, error);
      if (result != 0) break;
    }
  // The connection is closed whatever the result.
  library.CloseConnection();
  return result;
}

TEST(ADSILibrary, FetchesServersAndMailboxesFromTheDirectory) {
  SlapdServer server;
  ASSERT_TRUE(server.Start()) << server.Error().toStdString();
  // Maps the domain example.test to the test server's URL in the "Directory" settings section, so
  // the lookup reaches that server.
  AppSettings().WriteProfileString("Directory", "example.test", server.Url());

  CADSILibrary library;
  ASSERT_TRUE(library.IsLoaded()) << library.LoadError().toStdString();
  QList<ST_EXCHANGE*>* groups = nullptr;
  QString error;
  // A wrong password gives 1, sets the refusal text and leaves no groups.
  ASSERT_EQ(FetchDirectory(library, "example.test", "jsmith@example.test", "wrong", &groups,
                           &error), 1);
  EXPECT_TRUE(error.contains("refused the user name or password")) << error.toStdString();
  EXPECT_EQ(groups, nullptr);

  // The password is not part of the directory data: only the admin has one.
  ASSERT_EQ(FetchDirectory(library, "example.test", "admin", SlapdServer::kAdminPassword,
                           &groups, &error), 0) << error.toStdString();
  ASSERT_NE(groups, nullptr);
  // The test server's data holds two server groups.
  ASSERT_EQ(groups->size(), 2);
  int mailboxes = 0;
  for (ST_EXCHANGE* group : *groups) {
    EXPECT_TRUE(group->m_strVersion.startsWith("Version ")) << group->m_strName.toStdString();
    ASSERT_NE(group->m_pMailboxes, nullptr);
    for (ST_MAILBOX_DETAIL* mailbox : *group->m_pMailboxes) {
      EXPECT_FALSE(mailbox->m_strEmail.isEmpty());
      // Each mailbox's home server ends in "/cn=" followed by its group's name.
      EXPECT_TRUE(mailbox->m_strHomeServer.endsWith("/cn=" + group->m_strName));
      ++mailboxes;
    }
  }
  EXPECT_EQ(mailboxes, 7);  // six mailboxes with a home server, one archive twin

  library.ReleaseList(&groups);
  EXPECT_EQ(groups, nullptr);
  library.ReleaseList(&groups);  // a null list is left alone
  EXPECT_EQ(groups, nullptr);
}

TEST(ADSILibrary, AMissingLibraryIsReportedAtOnceAndAtEveryFetch) {
  // Queues an OK answer so the load-failure message box the constructor shows returns at once;
  // exactly one box may appear.
  TestUiHooks().QueueMessageBoxAnswer(IDOK);
  CADSILibrary library(ProgramFolder() + "/no-such-dirquery.so");
  EXPECT_FALSE(library.IsLoaded());
  ASSERT_EQ(TestUiHooks().MessageBoxes().size(), 1u);
  const QString shown = TestUiHooks().MessageBoxes().front().text;
  EXPECT_TRUE(shown.endsWith("(Please verify \"dirquery.so\" in program file or reinstall the "
                             "software)")) << shown.toStdString();

  QList<ST_EXCHANGE*>* groups = nullptr;
  QString error;
  EXPECT_EQ(FetchDirectory(library, "example.test", "admin", "x", &groups, &error), 1);
  // Each later call returns 1 and repeats the same text that was shown at load time.
  EXPECT_EQ(error, shown);
  ST_EXCHANGE group;
  error.clear();
  EXPECT_EQ(library.FillMailboxes(&group, &error), 1);
  EXPECT_EQ(error, shown);
}

TEST(ADSILibrary, ALibraryWithoutTheDirectoryFunctionsFailsWithAText) {
  // Another companion library where the directory library should be: loaded, but its functions
  // are missing, and each call says which.
  CADSILibrary library(ProgramFolder() + "/dupstore.so");
  ASSERT_TRUE(library.IsLoaded()) << library.LoadError().toStdString();
  QList<ST_EXCHANGE*>* groups = nullptr;
  QString error;
  EXPECT_EQ(library.GetExchangeName("example.test", "admin", "x", &groups, &error), 1);
  // The text names dirquery.so whatever file was actually loaded, together with the missing
  // function.
  EXPECT_EQ(error, "The directory library dirquery.so has no function ADSIGetExchangeName.");
  EXPECT_EQ(groups, nullptr);
  ST_EXCHANGE group;
  error.clear();
  EXPECT_EQ(library.FillMailboxes(&group, &error), 1);
  EXPECT_EQ(error, "The directory library dirquery.so has no function ADSIFillExchangeMailboxsName.");
}

}  // namespace
