// The many-mailbox export end to end: the wizard over two sample files and a profile whose
// account is a mailbox on a Dovecot of the test's own; one file is mapped to that mailbox, the
// other to nothing, and the job writes the one and names the other.

#include "BrowseTestFrame.h"
#include "ManyMailboxProfileSheet.h"
#include "ManyMailboxSources.h"
#include "companions/mapi/logon/Credentials.h"
#include "companions/mapi/objects/MapiSession.h"
#include "companions/mapi/objects/MapiStandInControl.h"
#include "companions/mapi/logon/ProfileRegistry.h"
#include "controls/CheckBoxGridCtrl.h"
#include "engine/PSTEngineLibrary.h"
#include "exchange/DlgPSTExportInExOffice.h"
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
#include <gtest/gtest.h>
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
  pelinor::test::ShowWithEverySourceChecked(sheet);
  sheet.OnNext();
  ASSERT_EQ(sheet.ActivePage(), Sheet::kTargetPage);

  CExportMultipleMailboxInLiveTargetPage* target = sheet.TargetPage();
  target->OnModeChanged(CExportMultipleMailboxInLiveTargetPage::kProfileMode);
  target->ProfileList()->clear();
  target->ProfileList()->addItem(QStringLiteral("Ann"));
  sheet.OnNext();
  ASSERT_TRUE(PumpUntil([&] { return target->IsIdle(); }));
  ASSERT_EQ(sheet.ActivePage(), Sheet::kMappingPage) << TestUiHooks().MessageTexts().join('|').toStdString();

  Mapping* mapping = sheet.MappingPage();
  ASSERT_EQ(mapping->Grid()->GetRowCount(), 2);
  ASSERT_NE(mapping->m_pCurrentGroup, nullptr);
  ASSERT_NE(mapping->m_pCurrentGroup->m_pMailboxes, nullptr);
  ASSERT_FALSE(mapping->m_pCurrentGroup->m_pMailboxes->isEmpty());
  const QString store = mapping->m_pCurrentGroup->m_pMailboxes->first()->m_strDisplayName;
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
  // The end text names the source's mailbox as a mailbox, not as a folder.
  EXPECT_EQ(status->OutcomeShown().toStdString(),
            QStringLiteral("Process completed with errors: 1 of 2 mailboxes could not be exported: \"%1\".")
                .arg(unmapped)
                .toStdString());
  EXPECT_EQ(MailboxSize(), processed);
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

