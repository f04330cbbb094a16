// The many-mailbox export end to end: the wizard over two sample files and a profile whose
// account is a mailbox on a Dovecot of the test's own; one file is mapped to that mailbox, the
// other to nothing, and the job writes the one and names the other.

#include "BrowseTestFrame.h"
#include "GeneratedSource.h"
#include "ManyMailboxProfileSheet.h"
#include "ManyMailboxSources.h"
#include "companions/mapi/logon/Credentials.h"
#include "companions/mapi/objects/MapiSession.h"
#include "companions/mapi/objects/MapiStandInControl.h"
#include "companions/mapi/logon/ProfileRegistry.h"
#include "controls/CheckBoxGridCtrl.h"
#include "engine/PSTEngineLibrary.h"
#include "exchange/DlgPSTExportInExOffice.h"
#include "exchange/DlgPSTExportInExchangeMultiMB.h"
#include "exchange/MailServerRow.h"
#include "exchange/ExportMultipleMailboxInLiveMappingPage.h"
#include "exchange/ExportMultipleMailboxInLiveProfilePage.h"
#include "exchange/ExportMultipleMailboxInLiveSheet.h"
#include "exchange/ExportMultipleMailboxInLiveStatusPage.h"
#include "exchange/ExportMultipleMailboxInLiveTargetPage.h"
#include "jobs/SourceFilterPage.h"
#include "jobs/SourceFolderPage.h"
#include "platform/Folders.h"
#include "platform/Settings.h"
#include "platform/Thread.h"
#include "tests/support/DnsServer.h"
#include "tests/support/AccountProfile.h"
#include "tests/support/TestCredentials.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/ScriptedUiHooks.h"
#include "tests/support/TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <functional>
#include <map>

using pelinor::test::DovecotServer;
using pelinor::test::TestUiHooks;
using Sheet = CExportMultipleMailboxInLiveSheet;
using Mapping = CExportMultipleMailboxInLiveMappingPage;

namespace {

const QString kAnn = QStringLiteral("ann@example.org");

using pelinor::test::ScaledMs;

using pelinor::test::PumpUntil;

using pelinor::test::TestCredentials;

class ManyMailboxExport : public ::testing::Test {
 protected:
  void SetUp() override {
    PELINOR_REQUIRE_FIXTURES();
    PELINOR_REQUIRE(DovecotServer::Available(), "dovecot is not installed");
    DovecotServer::Options options;
    options.users = {{kAnn, QStringLiteral("ann-pw")}};
    options.master = {QStringLiteral("admin@example.org"), QStringLiteral("admin-pw")};
    m_server = std::make_unique<DovecotServer>(options);
    QString error;
    ASSERT_TRUE(m_server->Start(&error)) << qPrintable(error);
    auto credentials = std::make_shared<TestCredentials>();
    credentials->passwords = {{kAnn, QStringLiteral("ann-pw")}};
    mapi::SetCredentialSource(credentials);
    mapi::RegisterMapiClasses();
    mapi::MapiStandInControl::Instance().ClearFaults();
    QFile::remove(mapi::ProfileRegistry::FilePath());
    ASSERT_TRUE(mapi::ProfileRegistry::Update(
        [&](mapi::ProfileList& list) {
          list.profiles.push_back(pelinor::test::AccountProfile(
              QStringLiteral("Ann"), kAnn, QStringLiteral("imap://127.0.0.1:%1").arg(m_server->Port())));
          return true;
        },
        &error))
        << qPrintable(error);
    CDlgPSTExportInExOffice::SetRetryDelays(20, 20);
  }
  void TearDown() override {
    CDlgPSTExportInExOffice::SetMailLibrary(nullptr);
    mapi::SetCredentialSource(nullptr);
  }

  int MailboxSize() const {
    QProcess python;
    python.start(pelinor::test::Python(), {QStringLiteral(PELINOR_TEST_SOURCE_DIR "/mail_digest.py"),
                                             QStringLiteral("imap"), m_server->Host(), QString::number(m_server->Port()),
                                             kAnn, QStringLiteral("ann-pw")});
    EXPECT_TRUE(python.waitForFinished(ScaledMs(60000)));
    return int(QJsonDocument::fromJson(python.readAllStandardOutput()).array().size());
  }

  // Opens the wizard over the frame's files, every one checked, and goes on to the mapping page
  // with the profile of Ann's mailbox; returns the name of that mailbox.
  QString ReachMappingPage(Sheet& sheet) {
    pelinor::test::ShowWithEverySourceChecked(sheet);
    EXPECT_TRUE(pelinor::test::GoOnThroughProfile(sheet, QStringLiteral("Ann")));
    EXPECT_EQ(sheet.ActivePage(), Sheet::kMappingPage) << TestUiHooks().MessageTexts().join('|').toStdString();
    Mapping* mapping = sheet.MappingPage();
    if (!mapping->m_pCurrentGroup || !mapping->m_pCurrentGroup->m_pMailboxes || mapping->m_pCurrentGroup->m_pMailboxes->isEmpty()) {
      ADD_FAILURE() << "no mailbox to map to";
      return QString();
    }
    return mapping->m_pCurrentGroup->m_pMailboxes->first()->m_strDisplayName;
  }

  std::unique_ptr<DovecotServer> m_server;
};

TEST_F(ManyMailboxExport, EachMappedSourceLandsInItsMailboxAndAnUnmappedOneIsNamed) {
  BrowseTestFrame frame;
  const HTREEITEM first = frame.AddPst(pelinor::test::FixturePst(QStringLiteral("tika-testPST_variousBodyTypes.pst")));
  ASSERT_NE(frame.AddPst(pelinor::test::FixturePst(QStringLiteral("pstsdk-sample1.pst"))), nullptr);
  frame.tree->Control().SelectItem(first);
  CDlgPSTExportInExOffice::SetMailLibrary(frame.mail.get());
  mapi::RegisterMapiClasses();

  Sheet sheet(QStringLiteral("caption"), frame.engine.get(), frame.tree, nullptr);
  const QString store = ReachMappingPage(sheet);
  if (HasFailure()) return;
  Mapping* mapping = sheet.MappingPage();
  ASSERT_EQ(mapping->Grid()->GetRowCount(), 2);
  mapping->AutoMatchRow(store, 0, false);
  ASSERT_NE(mapping->RowMailbox(0), nullptr);
  TestUiHooks().QueueMessageBoxAnswer(IDYES);  // the second source is not mapped: go on
  sheet.OnNext();
  ASSERT_EQ(sheet.ActivePage(), Sheet::kFilterPage);
  sheet.FilterPage()->ExportAllBox()->setChecked(false);  // skip what the target holds
  sheet.OnNext();

  CExportMultipleMailboxInLiveStatusPage* status = sheet.StatusPage();
  ASSERT_TRUE(PumpUntil([&] { return status->m_bJobFinished; }, 180000));
  GridControl* grid = status->StatusGrid();
  int processed = 0, failedRows = 0;
  QString unmapped;
  for (int r = 0; r < grid->GetRowCount(); ++r) {
    const QString header = grid->GetCellText(r, 0);
    EXPECT_TRUE(header.startsWith(QStringLiteral("From Source \""))) << header.toStdString();
    processed += grid->GetCellText(r, 4).toInt();
    if (grid->GetCellText(r, 7) != QStringLiteral("Completed")) {
      ++failedRows;
      unmapped = grid->GetCellText(r, 1);
      EXPECT_EQ(grid->GetCellText(r, 7),
                QStringLiteral("No target mailbox is mapped to this source; it was not exported."));
    }
  }
  EXPECT_EQ(failedRows, 1);
  EXPECT_GT(processed, 0);
  // The end text names the unmapped source as a source, neither as a mailbox nor as a folder.
  EXPECT_EQ(status->OutcomeShown().toStdString(),
            QStringLiteral("Process completed with errors: 1 of 2 sources had no target mailbox (not mapped): \"%1\".")
                .arg(unmapped)
                .toStdString());
  EXPECT_EQ(MailboxSize(), processed);
}

// A profile whose mail server does not listen: the target page's "Fetch all Mailboxes from Outlook
// Profile" and the migration profile page's existing profile both tell the failed logon as the
// other logon pages do, in a plain sentence without the call's name or its code.
TEST_F(ManyMailboxExport, AProfileWhoseServerIsNotReachedIsToldInAPlainSentence) {
  const int deadPort = pelinor::test::FreeLoopbackPort();
  QString error;
  ASSERT_TRUE(mapi::ProfileRegistry::Update(
      [&](mapi::ProfileList& list) {
        list.profiles.push_back(pelinor::test::AccountProfile(QStringLiteral("Unreachable"), kAnn,
                                                              QStringLiteral("imap://127.0.0.1:%1").arg(deadPort)));
        return true;
      },
      &error))
      << qPrintable(error);
  const struct {
    const char* page;
    std::function<bool(Sheet&)> logOn;  // through the page's Next; whether the page's logon ended
  } cases[] = {
      {"target page", [](Sheet& sheet) {
         sheet.SetActivePage(Sheet::kTargetPage);
         CExportMultipleMailboxInLiveTargetPage* target = sheet.TargetPage();
         target->OnModeChanged(CExportMultipleMailboxInLiveTargetPage::kProfileMode);
         target->ProfileList()->setCurrentText(QStringLiteral("Unreachable"));
         EXPECT_EQ(target->ProfileList()->currentText(), QStringLiteral("Unreachable"));
         sheet.OnNext();
         return PumpUntil([&] { return target->IsIdle(); });
       }},
      {"profile page", [](Sheet& sheet) {
         auto* ann = new ST_MAILBOX_DETAIL;
         ann->m_strDisplayName = QStringLiteral("Ann");
         ann->m_strEmail = kAnn;
         CExportMultipleMailboxInLiveProfilePage* page = pelinor::test::OpenProfilePage(sheet, QStringLiteral("MAIL01"), {ann});
         page->ShowProfileChoice(CExportMultipleMailboxInLiveProfilePage::kExistingProfile);
         page->ProfileList()->setCurrentText(QStringLiteral("Unreachable"));
         EXPECT_EQ(page->ProfileList()->currentText(), QStringLiteral("Unreachable"));
         EXPECT_EQ(page->ValidateUserList()->currentText(), QStringLiteral("Ann"));
         sheet.OnNext();
         return PumpUntil([&] { return page->IsLogonIdle(); });
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    Sheet sheet(QStringLiteral("caption"), nullptr, nullptr, nullptr);
    sheet.show();
    TestUiHooks().Reset();
    ASSERT_TRUE(c.logOn(sheet));
    ASSERT_EQ(TestUiHooks().MessageTexts().size(), 1) << TestUiHooks().MessageTexts().join('|').toStdString();
    const QString said = TestUiHooks().MessageTexts().first();
    EXPECT_TRUE(said.startsWith(QStringLiteral("The logon failed: "))) << said.toStdString();
    EXPECT_TRUE(said.contains(QString::number(deadPort))) << said.toStdString();
    EXPECT_TRUE(said.endsWith(QStringLiteral("Check the server name, the port and the network connection, then try again.")))
        << said.toStdString();
    EXPECT_FALSE(said.contains(QStringLiteral("MAPI_E_"))) << said.toStdString();
    EXPECT_FALSE(said.contains(QStringLiteral("0x8004"))) << said.toStdString();
    EXPECT_FALSE(said.contains(QStringLiteral("Logon:"))) << said.toStdString();
    EXPECT_NE(sheet.ActivePage(), Sheet::kMappingPage);
  }
}

// The user stops the job while the first source's large folder is on its way: that folder's row
// says how far the job got, and every checked folder the job never came to, of that source and
// of the second source (whose folders no tree had loaded), has a row of its own that says it was
// not exported, named as the exported folders' rows are and headed by its source's mapping. A third
// source, mapped to no mailbox, is named as a source, apart from the mailboxes and their items.
TEST_F(ManyMailboxExport, AStopLeavesARowForEveryFolderNotReachedOfEveryMappedSource) {
  QTemporaryDir files;
  ASSERT_TRUE(files.isValid());
  const QString first = files.filePath(QStringLiteral("First.pst")), second = files.filePath(QStringLiteral("Second.pst"));
  const QString third = files.filePath(QStringLiteral("Third.pst"));
  constexpr int kBigItems = 2000;
  pelinor::test::WriteGeneratedSource(first, QStringLiteral("First"),
                                      {{{QStringLiteral("A Big")}, kBigItems}, {{QStringLiteral("B Later")}, 2}});
  pelinor::test::WriteGeneratedSource(second, QStringLiteral("Second"),
                                      {{{QStringLiteral("C Next")}, 2}, {{QStringLiteral("C Next"), QStringLiteral("D Below")}, 2}}, 2);
  pelinor::test::WriteGeneratedSource(third, QStringLiteral("Third"), {{{QStringLiteral("E Unmapped")}, 3}}, 3);
  if (HasFatalFailure()) return;
  BrowseTestFrame frame;
  const HTREEITEM firstRoot = frame.AddPst(first);
  ASSERT_NE(firstRoot, nullptr);
  ASSERT_NE(frame.AddPst(second), nullptr);
  ASSERT_NE(frame.AddPst(third), nullptr);
  CDlgPSTExportInExOffice::SetMailLibrary(frame.mail.get());
  mapi::RegisterMapiClasses();

  Sheet sheet(QStringLiteral("caption"), frame.engine.get(), frame.tree, nullptr);
  const QString store = ReachMappingPage(sheet);
  if (HasFailure()) return;
  Mapping* mapping = sheet.MappingPage();
  ASSERT_EQ(mapping->Grid()->GetRowCount(), 3);
  for (int row = 0; row < 2; ++row) {
    mapping->AutoMatchRow(store, row, false);
    ASSERT_NE(mapping->RowMailbox(row), nullptr);
  }
  ASSERT_EQ(mapping->Grid()->GetCellText(2, Mapping::kPstColumn), third);
  TestUiHooks().QueueMessageBoxAnswer(IDYES);  // the third source is not mapped: go on
  sheet.OnNext();
  ASSERT_EQ(sheet.ActivePage(), Sheet::kFilterPage) << TestUiHooks().MessageTexts().join('|').toStdString();
  sheet.OnNext();

  CExportMultipleMailboxInLiveStatusPage* status = sheet.StatusPage();
  GridControl* grid = status->StatusGrid();
  const QString bigRow = QStringLiteral("First\\A Big");
  const auto rowOf = [&](const QString& source) {
    for (int r = 0; r < grid->GetRowCount(); ++r)
      if (grid->GetCellText(r, kColSourceFolder) == source) return r;
    return -1;
  };
  ASSERT_TRUE(PumpUntil([&] {
    for (int r = 0; r < grid->GetRowCount(); ++r)
      if (grid->GetCellText(r, kColSourceFolder).endsWith(QStringLiteral("A Big")) && grid->GetCellText(r, kColItemCount).toInt() >= 1)
        return true;
    return status->m_bJobFinished;
  }, 120000));
  const int statusColumn = grid->GetColumnCount() - 1;
  QString lines;
  const auto readLines = [&] {
    lines.clear();
    for (int r = 0; r < grid->GetRowCount(); ++r)
      lines += grid->GetCellText(r, kColDescription) + " | " + grid->GetCellText(r, kColSourceFolder) + " | " +
               grid->GetCellText(r, kColItemCount) + " | " + grid->GetCellText(r, statusColumn) + "\n";
  };
  readLines();
  ASSERT_FALSE(status->m_bJobFinished) << "the job ended before the stop: " << status->OutcomeShown().toStdString() << "\n"
                                       << lines.toStdString();
  TestUiHooks().QueueMessageBoxAnswer(IDYES);  // "Would you like to stop the process?"
  sheet.reject();
  ASSERT_TRUE(PumpUntil([&] { return status->m_bJobFinished; }, 120000));
  const QString outcome = status->OutcomeShown();
  EXPECT_TRUE(outcome.startsWith(QStringLiteral("Process stopped by the user"))) << outcome.toStdString();

  readLines();
  const int big = rowOf(bigRow);
  ASSERT_GE(big, 0) << lines.toStdString();
  EXPECT_TRUE(grid->GetCellText(big, statusColumn).startsWith(QStringLiteral("Stopped after "))) << lines.toStdString();
  // A row's Item Count is what its folder holds, reached or not; the items reached are in the
  // other columns.
  EXPECT_EQ(grid->GetCellText(big, kColItemCount).toInt(), kBigItems) << lines.toStdString();
  int reached = 0, written = 0, held = 0;
  for (int r = 0; r < grid->GetRowCount(); ++r) {
    written += grid->GetCellText(r, kColProcessed).toInt();
    reached += grid->GetCellText(r, kColProcessed).toInt() + grid->GetCellText(r, kColFiltered).toInt() +
               grid->GetCellText(r, kColFailed).toInt();
    held += grid->GetCellText(r, kColItemCount).toInt();
  }
  EXPECT_LT(reached, kBigItems) << lines.toStdString();
  EXPECT_EQ(held, kBigItems + 6) << lines.toStdString();
  // The grid, the progress line and the outcome count the same items: what was written of all
  // those chosen; the second mapping's mailbox, not begun, is named.
  EXPECT_EQ(status->ProgressLabel()->text().section(QLatin1Char(' '), 0, 3),
            QStringLiteral("Process %1 of %2").arg(written).arg(held)) << status->ProgressLabel()->text().toStdString();
  EXPECT_TRUE(outcome.contains(QStringLiteral("%1 of %2 items were written").arg(written).arg(held))) << outcome.toStdString();
  EXPECT_TRUE(outcome.contains(QStringLiteral("%1 were not reached").arg(held - reached))) << outcome.toStdString();
  EXPECT_TRUE(outcome.contains(QStringLiteral("1 of 2 mailboxes were not begun: \"%1\"").arg(store))) << outcome.toStdString();
  EXPECT_TRUE(outcome.contains(QStringLiteral("1 of 3 sources had no target mailbox (not mapped): \"%1\"").arg(third)))
      << outcome.toStdString();
  EXPECT_FALSE(outcome.contains(QStringLiteral("of 3 mailboxes"))) << outcome.toStdString();

  // The folders of both files: the first file's as the job loaded them; the second holds the
  // folders the writer makes in every file, as the first does, and its own.
  std::map<QString, QString> expected;  // row source -> the file whose mapping heads the row
  TreeControl& main = frame.tree->Control();
  const std::function<void(HTREEITEM, const QString&)> collect = [&](HTREEITEM item, const QString& path) {
    for (HTREEITEM child = main.GetChildItem(item); child; child = main.GetNextSiblingItem(child)) {
      const QString childPath = path.isEmpty() ? main.GetItemText(child) : path + QLatin1Char('\\') + main.GetItemText(child);
      expected[QStringLiteral("First\\") + childPath] = first;
      if (!childPath.startsWith(QLatin1String("A Big")) && !childPath.startsWith(QLatin1String("B Later")))
        expected[QStringLiteral("Second\\") + childPath] = second;
      collect(child, childPath);
    }
  };
  collect(main.GetChildItem(firstRoot), QString());
  expected[QStringLiteral("Second\\C Next")] = second;
  expected[QStringLiteral("Second\\C Next\\D Below")] = second;
  ASSERT_TRUE(expected.count(QStringLiteral("First\\B Later"))) << lines.toStdString();

  // and the unmapped source's one row, which says why it was not exported.
  EXPECT_EQ(size_t(grid->GetRowCount()), expected.size() + 1) << lines.toStdString();
  bool unmappedRow = false;
  for (int r = 0; r < grid->GetRowCount(); ++r)
    unmappedRow |= grid->GetCellText(r, kColDescription) == CDlgPSTExportInExchangeMultiMB::RowHeader(third, QString()) &&
                   grid->GetCellText(r, statusColumn) == QStringLiteral("No target mailbox is mapped to this source; it was not exported.");
  EXPECT_TRUE(unmappedRow) << lines.toStdString();
  for (const auto& [source, file] : expected) {
    if (source == bigRow) continue;
    const int r = rowOf(source);
    if (r < 0) {
      ADD_FAILURE() << "no row for " << source.toStdString() << "\n" << lines.toStdString();
      continue;
    }
    EXPECT_EQ(grid->GetCellText(r, statusColumn), CJobDialog::kStoppedFolder) << lines.toStdString();
    const bool generated = source.endsWith(QStringLiteral("B Later")) || source.endsWith(QStringLiteral("C Next")) ||
                           source.endsWith(QStringLiteral("D Below"));
    EXPECT_EQ(grid->GetCellText(r, kColItemCount), QString::number(generated ? 2 : 0)) << lines.toStdString();
    EXPECT_EQ(grid->GetCellText(r, kColDescription), CDlgPSTExportInExchangeMultiMB::RowHeader(file, store))
        << lines.toStdString();
  }
}

}  // namespace

// The migration profile page logs on to a hosted mailbox on the server its address's domain names,
// at the port the user set.
TEST_F(ManyMailboxExport, TheProfilePageLogsOnAtTheMailServerFoundAndChanged) {
  PELINOR_REQUIRE(pelinor::test::DnsServer::Available(), "dnsmasq is not installed");
  QFile::remove(UserDataFolder() + QStringLiteral("/mapi/servers.json"));
  const int deadPort = pelinor::test::FreeLoopbackPort();
  pelinor::test::DnsServer dns({QStringLiteral("_imaps._tcp.example.org,127.0.0.1,%1,0,0").arg(deadPort)});
  ASSERT_TRUE(dns.Start()) << dns.Output().toStdString();
  AppSettings().WriteProfileString(QStringLiteral("MailServer"), QStringLiteral("Resolver"), dns.Address());

  Sheet sheet(QStringLiteral("caption"), nullptr, nullptr, nullptr);
  auto* ann = new ST_MAILBOX_DETAIL;
  ann->m_strDisplayName = QStringLiteral("Ann");
  ann->m_strEmail = kAnn;
  CExportMultipleMailboxInLiveProfilePage* page = pelinor::test::OpenProfilePage(sheet, QStringLiteral("MAIL01"), {ann});
  ASSERT_EQ(page->MailboxList()->currentText(), QStringLiteral("Ann"));
  page->HostedExchangeBox()->click();
  CMailServerRow* server = page->MailServerRow();
  server->FindButton()->click();  // the address of the mailbox chosen names the domain
  ASSERT_TRUE(PumpUntil([&] { return !server->IsFinding(); }, 30000));
  EXPECT_EQ(server->HostEdit()->text(), QStringLiteral("127.0.0.1")) << server->StatusLine()->text().toStdString();
  EXPECT_EQ(server->PortBox()->value(), deadPort);
  server->PortBox()->setValue(m_server->Port());
  page->HostedPasswordEdit()->setText(QStringLiteral("ann-pw"));
  sheet.OnNext();
  ASSERT_TRUE(PumpUntil([&] { return page->IsLogonIdle(); }, 60000));
  EXPECT_EQ(page->m_nLogonResult.load(), 1) << TestUiHooks().MessageTexts().join('|').toStdString();
  QSettings(AppSettings().FileName(), QSettings::IniFormat).remove(QStringLiteral("MailServer"));
}

