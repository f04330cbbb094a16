// The single-target live export: the wizard's pages and their texts, the public-folder choice,
// the status page's report titles and desktop alert, and the export itself driven through the
// wizard into a Dovecot mailbox, read back over IMAP by Python's own mail code.

#include "BrowseTestFrame.h"
#include "app/QuomiraApp.h"
#include "companions/mapi/logon/Credentials.h"
#include "companions/mapi/objects/MapiSession.h"
#include "companions/mapi/objects/MapiStandInControl.h"
#include "companions/mapi/logon/ProfileRegistry.h"
#include "companions/mapi/stores/PstStore.h"
#include "companions/pstformat/Encoding.h"
#include "companions/pstformat/MessageStoreWriter.h"
#include "companions/pstformat/NodeDatabase.h"
#include "PstSampleContent.h"
#include "GeneratedSource.h"
#include "engine/PSTEngineLibrary.h"
#include "engine/records/PstMessages.h"
#include "exchange/LogonFailureText.h"
#include "exchange/StoreFailureText.h"
#include "exchange/DlgPFMailboxSelection.h"
#include "exchange/DlgPSTExportInExOffice.h"
#include "exchange/ExportInLiveExchangeSheet.h"
#include "exchange/ExportInLiveExchangeStatusPage.h"
#include "exchange/ExportInLiveExchangeTargetPage.h"
#include "exchange/ExportMultipleMailboxInLiveSheet.h"
#include "exchange/ItemsOnTheirWay.h"
#include "ManyMailboxProfileSheet.h"
#include "companions/mapi/stores/ImapStore.h"
#include "companions/mapi/imap/ImapConnection.h"
#include "exchange/MailServerRow.h"
#include "exchange/Office365SignInRow.h"
#include "companions/o365list/TokenClient.h"
#include "tests/exchange/GraphTestServer.h"
#include "jobs/DlgAddvanceFilterAndMapping.h"
#include "jobs/DlgMappingPair.h"
#include "jobs/EmailMapping.h"
#include "jobs/ItemWriterPool.h"
#include "jobs/SourceFilterPage.h"
#include "jobs/SourceFolderPage.h"
#include "mailstore/TargetMailboxSession.h"
#include "mailstore/TargetStoreEngine.h"
#include "platform/Folders.h"
#include "platform/Settings.h"
#include "platform/Thread.h"
#include "platform/UiHooks.h"
#include "tests/support/DnsServer.h"
#include "tests/support/AccountProfile.h"
#include "tests/support/TestCredentials.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/DroppingProxy.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/MaybeInTargetNames.h"
#include "tests/support/ReportPage.h"
#include "tests/support/ScriptedUiHooks.h"
#include "tests/support/ShownText.h"
#include "tests/support/SlapdServer.h"
#include "companions/mapi/logon/MapiDialogs.h"
#include "tests/support/LostParts.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WaitFor.h"
#include "util/StatusRowColors.h"
#include "controls/CheckBoxGridBase.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkInterface>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSettings>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <set>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE

using pelinor::test::DovecotServer;
using pelinor::test::TestUiHooks;

namespace {

const QString kStopped = QStringLiteral("Process stopped by the user");
const QString kSuccess = QStringLiteral("Process completed successfully");
// The status cell's background of a failed and of a done row.
constexpr int kFailedBackground = 0xAC193D, kSucceededBackground = 0x19961B;
const QString kAnn = QStringLiteral("ann@example.org");
const QString kAdmin = QStringLiteral("admin@example.org");  // the server's administrator
const QString kTag = QLatin1String(CTargetStoreEngine::kFolderTag);

// Pumps until done() holds or timeoutMs passed; returns done().
using pelinor::test::PumpUntil;

// Later tests of a program start from a first run's page, without the fields an earlier run kept.
void ForgetLastLogon() {
  QSettings settings(AppSettings().FileName(), QSettings::IniFormat);
  settings.remove(QStringLiteral("LiveExportLogon"));
}

// A sheet over no PST: enough for the target page's texts and checks.
struct BareSheet {
  explicit BareSheet(int kind) : sheet(QStringLiteral("Export Item"), nullptr, nullptr) {
    sheet.SetTargetKind(kind);
    sheet.OnInitDialog();
    page = sheet.TargetPage();
  }
  CExportInLiveExchangeSheet sheet;
  CExportInLiveExchangeTargetPage* page;
};

}  // namespace

TEST(LiveExportWizard, KindSetsCaptionTargetTypeAndChoices) {
  const QString onPremProfile = QStringLiteral("Migrate in default store (Microsoft Exchange online profile)");
  const QString onPremMailbox = QStringLiteral("Migrate in selected mailbox (On-Premises Exchange)");
  const QString cloudProfile = QStringLiteral("Migrate in default store (Office 365 online profile)");
  const QString cloudMailbox = QStringLiteral("Migrate in selected mailbox (Office 365 Mailbox))");
  struct Case {
    int kind;
    const char* caption;
    const char* exportIn;  // the selected entry; null: the list stays empty
    int targetType;
    QString profileText;
    QString mailboxText;
  } cases[] = {
      {1, "Export Item in On-Premises Exchange Mailbox", "On-Premises Exchange Mailbox", 0, onPremProfile, onPremMailbox},
      {2, "Export Item in On-Premises Exchange Public Folder", "On-Premises Exchange Public Folder", 0, onPremProfile,
       onPremMailbox},
      {3, "Export Item in On-Premises Exchange Archive Mailbox", "On-Premises Exchange Archive Mailbox", 0,
       onPremProfile, onPremMailbox},
      {4, "Export Item in Office 365 Mailbox", "Office 365 Mailbox", 1, cloudProfile, cloudMailbox},
      // Exchange Online shows no public folders over IMAP: Office 365 offers the mailbox and the archive.
      {5, "Export Item in Office 365 Public Folder", "Office 365 Mailbox", 1, cloudProfile, cloudMailbox},
      {6, "Export Item in Office 365 Archive Mailbox", "Office 365 Archive Mailbox", 1, cloudProfile, cloudMailbox},
      {7, "Export Item", nullptr, 0, QString(), QString()},
  };
  for (const Case& c : cases) {
    BareSheet s(c.kind);
    EXPECT_EQ(s.sheet.windowTitle(), QString::fromUtf8(c.caption)) << c.kind;
    EXPECT_TRUE(s.sheet.FolderPage()->m_bSinglePSTMode);
    EXPECT_EQ(s.page->ExportInList()->count(), !c.exportIn ? 0 : c.targetType == 1 ? 2 : 3) << c.kind;
    EXPECT_EQ(s.page->ExportInList()->currentText(), c.exportIn ? QString::fromUtf8(c.exportIn) : QString()) << c.kind;
    EXPECT_EQ(s.page->TargetType(), c.targetType) << c.kind;
    EXPECT_TRUE(s.page->TargetTypeList()->isHidden());
    EXPECT_EQ(s.page->ProfileRadio()->text(), c.profileText) << c.kind;
    EXPECT_EQ(s.page->CredentialsRadio()->text(), c.mailboxText) << c.kind;
    EXPECT_TRUE(s.page->ProfileRadio()->isChecked());
  }
}

TEST(LiveExportWizard, TargetModeFollowsChoiceTypeAndExportIn) {
  using Page = CExportInLiveExchangeTargetPage;
  struct Case {
    int choice, type, index, mode;
  } cases[] = {{Page::kProfileChoice, Page::kOnPremises, 0, 1},     {Page::kProfileChoice, Page::kOnPremises, 1, 2},
               {Page::kProfileChoice, Page::kOffice365, 1, 3},      {Page::kCredentialsChoice, Page::kOnPremises, 2, 3},
               {Page::kCredentialsChoice, Page::kOffice365, 0, 4},  {Page::kCredentialsChoice, Page::kOffice365, 1, 6},
               {Page::kCredentialsChoice, Page::kOffice365, 2, 1},  {Page::kCredentialsChoice, Page::kOffice365, -1, 1},
               {Page::kCredentialsChoice, Page::kOffice365, 3, 1}};
  for (const Case& c : cases)
    EXPECT_EQ(Page::TargetModeFor(c.choice, c.type, c.index), c.mode) << c.choice << c.type << c.index;
}

TEST(LiveExportWizard, ChoicesEnableOnlyTheirFieldsAndHostedRenamesTheMailbox) {
  BareSheet onPrem(1);
  CExportInLiveExchangeTargetPage* p = onPrem.page;
  // The profile choice: the kind's credential fields stay visible but cannot be used.
  EXPECT_FALSE(p->ExchangeNameEdit()->isHidden());
  EXPECT_FALSE(p->ExchangeNameEdit()->isEnabled());
  EXPECT_TRUE(p->UserNameEdit()->isHidden());
  EXPECT_TRUE(p->ProfileList()->isEnabled());

  p->CredentialsRadio()->click();
  EXPECT_FALSE(p->ProfileList()->isEnabled());
  EXPECT_FALSE(p->RefreshButton()->isEnabled());
  EXPECT_TRUE(p->ExchangeNameEdit()->isEnabled());
  EXPECT_TRUE(p->HostedPasswordEdit()->isEnabled());  // open with the mailbox field
  p->MailboxNameEdit()->setText(QStringLiteral("ann"));
  p->HostedExchangeBox()->click();
  EXPECT_EQ(p->MailboxNameEdit()->text(), QStringLiteral("ann"));  // what the user typed stays
  EXPECT_EQ(p->MailboxNameLabel()->text(), QStringLiteral("User Email"));
  EXPECT_TRUE(p->HostedPasswordEdit()->isEnabled());
  p->HostedExchangeBox()->click();
  EXPECT_EQ(p->MailboxNameLabel()->text(), QStringLiteral("Mailbox Name"));

  // Back to the profile: one choice only is left checked, and it is the one Next uses.
  p->ProfileRadio()->click();
  EXPECT_TRUE(p->ProfileRadio()->isChecked());
  EXPECT_FALSE(p->CredentialsRadio()->isChecked());
  EXPECT_TRUE(p->ProfileList()->isEnabled());
  // Refresh where the computer holds no profile says so, rather than changing nothing.
  TestUiHooks().Reset();
  p->RefreshButton()->click();
  ASSERT_EQ(p->ProfileList()->count(), 0);
  ASSERT_EQ(TestUiHooks().MessageTexts().size(), 1);
  EXPECT_TRUE(TestUiHooks().MessageTexts()[0].startsWith(QStringLiteral("No mail profile was found on this computer.")))
      << TestUiHooks().MessageTexts()[0].toStdString();

  BareSheet cloud(5);
  cloud.page->CredentialsRadio()->click();
  EXPECT_TRUE(cloud.page->UserNameEdit()->isEnabled());
  EXPECT_TRUE(cloud.page->ExchangeNameEdit()->isHidden());
  EXPECT_FALSE(cloud.page->ExchangeNameEdit()->isEnabled());
}

// A password typed in its field stays there, whether or not "Hosted Exchange" was ticked first;
// typing it chooses the logon by address and password.
TEST(LiveExportWizard, APasswordTypedBeforeTickingHostedLandsInThePasswordField) {
  BareSheet s(1);
  CExportInLiveExchangeTargetPage* p = s.page;
  p->CredentialsRadio()->click();
  ASSERT_FALSE(p->HostedExchangeBox()->isChecked());
  QTest::keyClicks(p->MailboxNameEdit(), QStringLiteral("ann@example.org"));
  p->HostedPasswordEdit()->setFocus();
  QTest::mouseClick(p->HostedPasswordEdit(), Qt::LeftButton);
  QTest::keyClicks(p->HostedPasswordEdit(), QStringLiteral("ann-pw"));
  EXPECT_EQ(p->MailboxNameEdit()->text(), QStringLiteral("ann@example.org"));
  EXPECT_EQ(p->HostedPasswordEdit()->text(), QStringLiteral("ann-pw"));
  EXPECT_TRUE(p->HostedExchangeBox()->isChecked());
  EXPECT_EQ(p->MailboxNameLabel()->text(), QStringLiteral("User Email"));
}

TEST(LiveExportWizard, NextReportsTheFirstMissingFieldAndStays) {
  struct Case {
    int kind;
    bool credentials;
    const char* exchange;
    const char* mailbox;
    bool hosted;
    const char* hostedPassword;
    const char* user;
    const char* userPassword;
    const char* message;
  } cases[] = {
      {1, false, "", "", false, "", "", "", "Please Select a profile name from combo box"},
      {4, true, "", "", false, "", "", "x", "Please Enter the Office 365 User Name"},
      {4, true, "", "", false, "", "ann", "x", "Please Enter the Office 365 User Name like \"user@example.onmicrosoft.com\""},
      {1, true, "", "ann", false, "", "", "", "Please Enter Exchange Name"},
      {3, true, "mail", "", false, "", "", "", "Please enter user login name.(for example: user@example.com)"},
      {1, true, "mail", "", true, "x", "", "", "Please Enter User Email Id"},
      {2, true, "mail", "ann", true, "x", "", "", "Please Enter User Email Id like \"user@example.com\""},
      {1, true, "mail", "ann@example.org", true, "", "", "", "Please Enter Hosted Password"},
  };
  AppSettings().WriteProfileString(QStringLiteral("Office365"), QStringLiteral("SignIn"), QStringLiteral("Password"));
  for (const Case& c : cases) {
    TestUiHooks().Reset();
    BareSheet s(c.kind);
    CExportInLiveExchangeTargetPage* p = s.page;
    s.sheet.SetActivePage(CExportInLiveExchangeSheet::kTargetPage);
    if (c.credentials) p->CredentialsRadio()->click();
    p->ProfileList()->clear();
    p->ExchangeNameEdit()->setText(QString::fromUtf8(c.exchange));
    if (c.hosted) p->HostedExchangeBox()->click();
    p->MailboxNameEdit()->setText(QString::fromUtf8(c.mailbox));
    p->HostedPasswordEdit()->setText(QString::fromUtf8(c.hostedPassword));
    p->UserNameEdit()->setText(QString::fromUtf8(c.user));
    p->UserPasswordEdit()->setText(QString::fromUtf8(c.userPassword));
    s.sheet.OnNext();
    EXPECT_EQ(TestUiHooks().MessageTexts(), QStringList{QString::fromUtf8(c.message)}) << c.message;
    EXPECT_TRUE(p->IsLogonIdle());
    EXPECT_EQ(s.sheet.ActivePage(), CExportInLiveExchangeSheet::kTargetPage);
  }
}

TEST(LiveExportWizard, TheNextRunOffersTheLogonFieldsButNeverThePassword) {
  {
    BareSheet first(1);
    CExportInLiveExchangeTargetPage* p = first.page;
    first.sheet.SetActivePage(CExportInLiveExchangeSheet::kTargetPage);
    p->CredentialsRadio()->click();
    p->ExchangeNameEdit()->setText(QStringLiteral("127.0.0.1"));
    p->HostedExchangeBox()->click();
    p->MailboxNameEdit()->setText(QStringLiteral("ann@example.org"));
    p->HostedPasswordEdit()->setText(QStringLiteral("secret"));
    first.sheet.OnNext();  // no server answers: the logon fails and the page stays
    EXPECT_TRUE(PumpUntil([&] { return p->IsLogonIdle(); }, 60000));
  }
  BareSheet next(1);
  CExportInLiveExchangeTargetPage* p = next.page;
  EXPECT_TRUE(p->CredentialsRadio()->isChecked());
  EXPECT_EQ(p->ExchangeNameEdit()->text(), QStringLiteral("127.0.0.1"));
  EXPECT_EQ(p->MailboxNameEdit()->text(), QStringLiteral("ann@example.org"));
  EXPECT_TRUE(p->HostedExchangeBox()->isChecked());
  EXPECT_EQ(p->MailboxNameLabel()->text(), QStringLiteral("User Email"));
  EXPECT_TRUE(p->HostedPasswordEdit()->isEnabled());
  EXPECT_TRUE(p->HostedPasswordEdit()->text().isEmpty());
  EXPECT_FALSE(AppSettings().FileName().isEmpty());
  QFile stored(AppSettings().FileName());
  ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
  EXPECT_FALSE(stored.readAll().contains("secret"));
  ForgetLastLogon();
}

TEST(LiveExportStatusPage, ReportTitleNamesTheProfileElseTheTargetMode) {
  BareSheet s(1);
  CExportInLiveExchangeStatusPage* page = s.sheet.StatusPage();
  const QString when = QStringLiteral("Mon 12/14/2026 09:00 PM");
  const std::pair<int, const char*> modes[] = {
      {1, "Export PST to On-Premises Exchange at \"%1\""},
      {2, "Export PST to On-Premises Exchange Public Folder at \"%1\""},
      {3, "Export PST to On-Premises Exchange Archive Mailbox at \"%1\""},
      {4, "Export PST to Office 365 at \"%1\""},
      {5, "Export PST to Office 365 Public Folder at \"%1\""},
      {6, "Export PST to Office 365 Archive Mailbox at \"%1\""},
      {9, "Export PST to On-Premises Exchange at \"%1\""},
  };
  for (auto [mode, title] : modes) {
    page->m_nTargetMode = mode;
    EXPECT_EQ(page->ReportTitle(when), QString::fromUtf8(title).arg(when)) << mode;
  }
  page->m_bProfileTarget = 1;
  page->m_strProfileName = QStringLiteral("Work");
  page->m_nTargetMode = 5;
  EXPECT_EQ(page->ReportTitle(when), QStringLiteral("Export Items to Outlook Profile \"Work\" at \"%1\"").arg(when));
}

TEST(LiveExportStatusPage, TargetReadAlertAppearsAndGoes) {
  CQuomiraApp app;
  BareSheet s(1);
  CExportInLiveExchangeStatusPage* page = s.sheet.StatusPage();
  page->SetDesktopAlert([&app](const QString& text) { app.ShowDesktopAlert(text); },
                        [&app] { app.CloseDesktopAlert(); });
  const WindowHandle window = page->GetSafeHwnd();
  // The engine sends both from the job's worker thread while it retries a target read.
  WorkerThread worker([window] {
    const QString text = QStringLiteral("Network failure while reading the target folder");
    SendMessage(window, WM_DESKTOP_ALERT, DESKTOP_ALERT_SHOW, reinterpret_cast<LPARAM>(&text));
  });
  worker.Join();
  ASSERT_NE(app.AlertWindow(), nullptr);
  EXPECT_TRUE(app.AlertWindow()->isVisible());
  EXPECT_EQ(app.AlertWindow()->Text(), QStringLiteral("Network failure while reading the target folder"));
  QPointer<PopupWindow> alert = app.AlertWindow();

  WorkerThread closer([window] { SendMessage(window, WM_DESKTOP_ALERT, DESKTOP_ALERT_CLOSE, 0); });
  closer.Join();
  EXPECT_EQ(app.AlertWindow(), nullptr);
  ASSERT_EVENTUALLY(!alert || !alert->isVisible(), 5000);
  // Other codes and a missing text show nothing.
  SendMessage(window, WM_DESKTOP_ALERT, DESKTOP_ALERT_SHOW, 0);
  SendMessage(window, WM_DESKTOP_ALERT, 1140, 0);
  EXPECT_EQ(app.AlertWindow(), nullptr);
}

namespace {

// A session logged on to a profile whose store is a PST with the folders "Sales" and "Support".
class PublicFolderDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    mapi::RegisterMapiClasses();
    QFile::remove(mapi::ProfileRegistry::FilePath());
    CTargetStoreEngine engine;
    QString name = QStringLiteral("Public");
    QString error;
    ASSERT_TRUE(engine.CreatePstProfile(name, m_dir.filePath(QStringLiteral("public.pst")), name, 0, error))
        << error.toStdString();
    ASSERT_TRUE(m_session.LogonProfile(name, error, HWND(1))) << error.toStdString();
    for (const char* folder : {"Sales", "Support"})
      ASSERT_TRUE(m_session.GetOrCreateTargetFolder(QString::fromUtf8(folder) + kTag, QString(), error));
  }
  void TearDown() override {
    m_session.Close();
    mapi::PstStore::CloseAll();
  }

  // Runs the dialog; action works on it once its list is filled.
  int Run(CTargetMailboxSession* session, const std::function<void(CDlgPFMailboxSelection&)>& action) {
    TestUiHooks().QueueDialogAction([&](QDialog& dialog) {
      auto& pf = static_cast<CDlgPFMailboxSelection&>(dialog);
      PumpUntil([&] { return pf.FolderGrid()->rowCount() > 0 || !pf.isVisible(); }, 5000);
      if (pf.isVisible()) action(pf);
      if (pf.isVisible()) pf.done(kLeftOpen);
    });
    CDlgPFMailboxSelection dialog(session);
    return RunModal(dialog);
  }

  static constexpr int kLeftOpen = 99;
  QTemporaryDir m_dir;
  CTargetMailboxSession m_session;
};

}  // namespace

TEST_F(PublicFolderDialogTest, ChosenFolderBecomesTheRoot) {
  const int result = Run(&m_session, [](CDlgPFMailboxSelection& dialog) {
    QTableWidget* grid = dialog.FolderGrid();
    EXPECT_EQ(grid->horizontalHeaderItem(0)->text(), QStringLiteral("Public Folder Name"));
    const QList<QTableWidgetItem*> sales = grid->findItems(QStringLiteral("Sales"), Qt::MatchExactly);
    const QList<QTableWidgetItem*> support = grid->findItems(QStringLiteral("Support"), Qt::MatchExactly);
    ASSERT_EQ(sales.size(), 1);
    ASSERT_EQ(support.size(), 1);
    ASSERT_LT(sales.front()->row(), support.front()->row());
    // Nothing selected: asked to select, the dialog stays.
    dialog.OnOK();
    EXPECT_TRUE(dialog.isVisible());
    // The filter hides what does not match; with both rows selected the first in row order wins.
    dialog.FilterEdit()->setText(QStringLiteral("S"));
    EXPECT_FALSE(grid->isRowHidden(sales.front()->row()));
    EXPECT_TRUE(grid->isRowHidden(grid->findItems(QStringLiteral("Inbox"), Qt::MatchExactly).value(0)->row()));
    grid->setSelectionMode(QAbstractItemView::MultiSelection);
    grid->selectRow(support.front()->row());
    grid->selectRow(sales.front()->row());
    dialog.OnOK();
  });
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(TestUiHooks().MessageTexts(), QStringList{QStringLiteral("Please select at least one Public Folder from list")});
  QString error;
  ASSERT_TRUE(m_session.GetOrCreateTargetFolder(QStringLiteral("Imported") + kTag, QString(), error));
  QStringList below;
  ASSERT_TRUE(m_session.ListRootSubfolders(error, below));
  EXPECT_EQ(below, QStringList{QStringLiteral("Imported")});  // made below "Sales", not the store's root
}

TEST_F(PublicFolderDialogTest, CancelAsksAndAFailedListingNeverFallsBackToTheRoot) {
  TestUiHooks().QueueMessageBoxAnswer(IDNO);
  TestUiHooks().QueueMessageBoxAnswer(IDYES);
  const int cancelled = Run(&m_session, [](CDlgPFMailboxSelection& dialog) {
    dialog.reject();  // No: stays open
    EXPECT_TRUE(dialog.isVisible());
    dialog.reject();
  });
  EXPECT_EQ(cancelled, IDCANCEL);
  EXPECT_EQ(TestUiHooks().MessageTexts().size(), 2);

  TestUiHooks().Reset();
  CTargetMailboxSession loggedOff;
  const int failed = Run(&loggedOff, [](CDlgPFMailboxSelection&) { ADD_FAILURE() << "a list was shown"; });
  EXPECT_EQ(failed, CDlgPFMailboxSelection::kFailed);
  ASSERT_EQ(TestUiHooks().MessageTexts().size(), 1);
  EXPECT_TRUE(TestUiHooks().MessageTexts().front().startsWith(QStringLiteral("The public folders could not be listed")));
}

namespace {

using pelinor::test::TestCredentials;

// A file of twins for the duplicate check: folders "Twins A" and "Twins B" each hold the same
// note without and with a Message-ID; with bodyTwins, "Twins A" holds a copy of each whose body
// alone differs.
void WriteTwins(const QString& path, bool bodyTwins) {
  namespace pst = pelinor::pst;
  const auto twin = [](const QString& subject, const QString& body, const QString& messageId) {
    pst::PstMessage m;
    m.properties.Set(pst::prop::kMessageClass, pst::PropertyValue::String(QStringLiteral("IPM.Note")));
    m.properties.Set(pst::prop::kSubject, pst::PropertyValue::String(subject));
    m.properties.Set(pst::prop::kBody, pst::PropertyValue::String(body));
    m.properties.Set(pst::prop::kSenderName, pst::PropertyValue::String(QStringLiteral("Twin Sender")));
    const QDateTime when(QDate(2024, 2, 3), QTime(4, 5, 6), Qt::UTC);
    for (std::uint16_t id : {pst::prop::kClientSubmitTime, pst::prop::kMessageDeliveryTime, pst::prop::kCreationTime,
                             pst::prop::kLastModificationTime})
      m.properties.Set(id, pst::PropertyValue::Time(when));
    if (!messageId.isEmpty()) m.properties.Set(0x1035, pst::PropertyValue::String(messageId));
    return m;
  };
  pst::PstWriter writer;
  QString error;
  ASSERT_TRUE(writer.Create(path, QStringLiteral("Twins"), QString(), &error)) << error.toStdString();
  for (const QString& folderName : {QStringLiteral("Twins A"), QStringLiteral("Twins B")}) {
    const std::uint32_t folder = writer.GetOrCreateFolderPath({folderName}, {QStringLiteral("IPF.Note")}, &error);
    ASSERT_NE(folder, 0u) << error.toStdString();
    ASSERT_TRUE(writer.AppendMessage(folder, twin("No id", "first body", {}), &error)) << error.toStdString();
    ASSERT_TRUE(writer.AppendMessage(folder, twin("With id", "first body", "<twin@example.org>"), &error));
    if (bodyTwins && folderName.endsWith('A')) {
      ASSERT_TRUE(writer.AppendMessage(folder, twin("No id", "second body", {}), &error)) << error.toStdString();
      ASSERT_TRUE(writer.AppendMessage(folder, twin("With id", "second body", "<twin@example.org>"), &error));
    }
  }
  ASSERT_TRUE(writer.Close(&error)) << error.toStdString();
}

// The wizard over a sample file and a profile whose account is a mailbox on a Dovecot of the
// test's own.
class LiveExportEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    PELINOR_REQUIRE_FIXTURES();
    PELINOR_REQUIRE(DovecotServer::Available(), "dovecot is not installed");
    m_server = std::make_unique<DovecotServer>(ServerOptions());
    QString error;
    ASSERT_TRUE(m_server->Start(&error)) << qPrintable(error);
    m_credentials = std::make_shared<TestCredentials>();
    for (const DovecotServer::User& user : m_server->Settings().users) m_credentials->passwords[user.name] = user.password;
    mapi::SetCredentialSource(m_credentials);
    mapi::RegisterMapiClasses();
    mapi::MapiStandInControl::Instance().ClearFaults();
    ForgetLastLogon();
    QFile::remove(mapi::ProfileRegistry::FilePath());
    ASSERT_TRUE(mapi::ProfileRegistry::Update(
        [&](mapi::ProfileList& list) {
          for (const QString& address : {kAnn, kAdmin}) {
            list.profiles.push_back(pelinor::test::AccountProfile(
                address == kAnn ? QStringLiteral("Ann") : QStringLiteral("Admin"), address,
                QStringLiteral("imap://127.0.0.1:%1").arg(m_server->Port())));
          }
          return true;
        },
        &error))
        << qPrintable(error);
    CDlgPSTExportInExOffice::Register();
    CDlgPSTExportInExOffice::SetRetryDelays(20, 20);
  }
  void TearDown() override {
    CDlgPSTExportInExOffice::SetMailLibrary(nullptr);
    mapi::SetCredentialSource(nullptr);
  }

  virtual DovecotServer::Options ServerOptions() const {
    DovecotServer::Options options;
    options.users = {{kAnn, QStringLiteral("ann-pw")}, {kAdmin, QStringLiteral("admin-pw")}};
    options.master = {kAdmin, QStringLiteral("admin-pw")};
    return options;
  }

  // Runs the wizard of kind 1 through the profile "Ann" over the fixture; returns the outcome.
  // With stopAfterMs >= 0 the user stops the job that long after it started (and answers Yes).
  // The target page is filled by fillTarget (default: the profile "Ann").
  // started runs once the job has begun.
  QString Export(const QString& fixture, bool skipDuplicates, int stopAfterMs = -1, int kind = 1,
                 const std::function<void(CExportInLiveExchangeTargetPage*)>& fillTarget = {},
                 const std::function<void()>& started = {}) {
    BrowseTestFrame frame;
    const HTREEITEM root = frame.AddPst(QFileInfo(fixture).isAbsolute() ? fixture : pelinor::test::FixturePst(fixture));
    frame.tree->Control().SelectItem(root);
    CDlgPSTExportInExOffice::SetMailLibrary(frame.mail.get());
    mapi::RegisterMapiClasses();  // ours, with the test's credentials, over any the mail library made
    CGlobalEmailMapping emailMapping;  // as the program builds the wizard
    CExportInLiveExchangeSheet sheet(QStringLiteral("Export Item"), frame.engine.get(), frame.tree, &emailMapping);
    sheet.LimitSourceToSelectedPST();
    sheet.SetTargetKind(kind);
    sheet.OnInitDialog();
    PumpPendingMessages();  // the source tree's fill
    sheet.OnNext();
    EXPECT_EQ(sheet.ActivePage(), CExportInLiveExchangeSheet::kTargetPage);
    CExportInLiveExchangeTargetPage* target = sheet.TargetPage();
    if (fillTarget) {
      fillTarget(target);
    } else {
      target->ProfileList()->setCurrentText(QStringLiteral("Ann"));
      EXPECT_EQ(target->ProfileList()->currentText(), QStringLiteral("Ann"));
    }
    sheet.OnNext();
    EXPECT_TRUE(PumpUntil([&] { return target->IsLogonIdle(); }));
    EXPECT_EQ(sheet.ActivePage(), CExportInLiveExchangeSheet::kFilterPage) << TestUiHooks().MessageTexts().join('|').toStdString();
    if (sheet.ActivePage() != CExportInLiveExchangeSheet::kFilterPage) return QString();
    m_sheet = &sheet;
    if (m_atFilterPage) m_atFilterPage();
    sheet.FilterPage()->ExportAllBox()->setChecked(!skipDuplicates);
    sheet.OnNext();
    if (started) started();
    m_sheet = nullptr;
    CExportInLiveExchangeStatusPage* status = sheet.StatusPage();
    if (stopAfterMs >= 0) {
      QElapsedTimer started;
      started.start();
      // The stop comes at the chosen time, or as the first item is counted where the job would
      // otherwise end before that time (a fast machine exports a small file in a few dozen ms).
      const auto counted = [&] {
        GridControl* grid = status->StatusGrid();
        for (int r = 0; r < grid->GetRowCount(); ++r)
          if (grid->GetCellText(r, 4).toInt() > 0) return true;
        return false;
      };
      PumpUntil([&] { return started.elapsed() >= stopAfterMs || counted(); });
      TestUiHooks().QueueMessageBoxAnswer(IDYES);
      sheet.reject();
      EXPECT_FALSE(sheet.CancelButton()->isEnabled());
    }
    EXPECT_TRUE(PumpUntil([&] { return status->m_bJobFinished; }, 120000));
    if (m_atJobEnd) m_atJobEnd(status);
    m_progress = status->ProgressLabel()->text();
    m_grid.clear();
    m_statusBackgrounds.clear();
    GridControl* grid = status->StatusGrid();
    for (int r = 0; r < grid->GetRowCount(); ++r) {
      QStringList cells;
      for (int c = 0; c < grid->GetColumnCount(); ++c) cells << grid->GetCellText(r, c);
      m_grid << cells;
      int background = -1, text = -1;
      StatusGridRow(grid, r).GetCellColors(grid->GetColumnCount() - 1, background, text);
      m_statusBackgrounds << background;
    }
    return status->OutcomeShown();
  }

  // The stand-in finds a hosted mailbox's server by the address's domain: this test's server, or
  // the one named.
  void ServeTheAddressDomain(const QString& server = {}) const {
    QDir().mkpath(UserDataFolder() + QStringLiteral("/mapi"));
    QFile servers(UserDataFolder() + QStringLiteral("/mapi/servers.json"));
    ASSERT_TRUE(servers.open(QIODevice::WriteOnly | QIODevice::Truncate));
    const QString url = server.isEmpty() ? QStringLiteral("imap://127.0.0.1:%1").arg(m_server->Port()) : server;
    servers.write(QJsonDocument(QJsonObject{{QStringLiteral("example.org"), url}}).toJson());
  }

  // The wizard's sign-in to the hosted mailbox is refused: the wizard stays on its target page
  // (what it told is in the hooks' message texts).
  static void SignInIsRefused() {
    // The refused logon falls back to a profile the user may choose: none is chosen.
    TestUiHooks().QueueDialogAction([](QDialog& dialog) { dialog.reject(); });
    BareSheet s(1);
    s.sheet.SetActivePage(CExportInLiveExchangeSheet::kTargetPage);
    SignInToHostedMailbox(s.page);
    s.sheet.OnNext();
    ASSERT_TRUE(PumpUntil([&] { return s.page->IsLogonIdle(); }, 60000));
    EXPECT_EQ(s.sheet.ActivePage(), CExportInLiveExchangeSheet::kTargetPage);
  }

  // The target page filled as a user signs in to a hosted mailbox with its address and password.
  static void SignInToHostedMailbox(CExportInLiveExchangeTargetPage* page) {
    page->CredentialsRadio()->click();
    page->ExchangeNameEdit()->setText(QStringLiteral("mail.example.org"));
    if (!page->HostedExchangeBox()->isChecked()) page->HostedExchangeBox()->click();
    page->MailboxNameEdit()->setText(kAnn);
    page->HostedPasswordEdit()->setText(QStringLiteral("ann-pw"));
  }

  // The target page filled with the profile "Admin", whose logon opens the public-folder chooser:
  // once its list is read (every row added to listed, when given) and whileOpen has run, the
  // folder shown as name is chosen.
  static std::function<void(CExportInLiveExchangeTargetPage*)> ChoosePublicFolder(const QString& name, QStringList* listed = nullptr,
                                                                                 const std::function<void()>& whileOpen = {}) {
    return [=](CExportInLiveExchangeTargetPage* page) {
      page->ProfileList()->setCurrentText(QStringLiteral("Admin"));
      TestUiHooks().QueueDialogAction([=](QDialog& dialog) {
        auto* chooser = qobject_cast<CDlgPFMailboxSelection*>(&dialog);
        ASSERT_NE(chooser, nullptr) << dialog.metaObject()->className();
        CDlgPFMailboxSelection& pf = *chooser;
        PumpUntil([&] { return pf.FolderGrid()->rowCount() > 0 || !pf.isVisible(); }, 10000);
        for (int row = 0; listed && row < pf.FolderGrid()->rowCount(); ++row) *listed << pf.FolderGrid()->item(row, 0)->text();
        if (whileOpen) whileOpen();
        // As the user reads the list: names that draw alike are one name.
        QList<QTableWidgetItem*> found;
        for (int row = 0; row < pf.FolderGrid()->rowCount(); ++row)
          if (pf.FolderGrid()->item(row, 0)->text().normalized(QString::NormalizationForm_C) ==
              name.normalized(QString::NormalizationForm_C))
            found << pf.FolderGrid()->item(row, 0);
        if (found.size() != 1) {
          ADD_FAILURE() << "public folders listed: " << pf.FolderGrid()->rowCount() << " "
                        << TestUiHooks().MessageTexts().join('|').toStdString();
          if (pf.isVisible()) pf.done(CDlgPFMailboxSelection::kFailed);
          return;
        }
        pf.FolderGrid()->selectRow(found.front()->row());
        pf.OnOK();
      });
    };
  }

  // Exports path through a proxy that holds the folder's count APPENDs until all have begun, then
  // lets them go to the server together and drops every link at the first answer (a second late),
  // by when the server holds them all; the user stops the job then and answers Yes.
  QString ExportStoppedWithItemsInDoubt(const QString& path, int count) {
    pelinor::test::DroppingProxy proxy(pelinor::test::DroppingProxy::Options::Relay(m_server->Port()));
    if (!proxy.Start()) {
      ADD_FAILURE() << "the proxy did not start";
      return {};
    }
    AnnThroughPort(proxy.Port());
    if (HasFatalFailure()) return {};
    proxy.HoldAppendsAfter(0);
    proxy.DelayAppendAnswers(std::chrono::milliseconds(1000));
    proxy.DropNextAppendAnswer(std::chrono::seconds(120));
    return Export(path, false, -1, 1, {}, [&] {
      ASSERT_TRUE(PumpUntil([&] { return proxy.Appends() >= count; }, 120000));
      proxy.ReleaseAppends();
      ASSERT_TRUE(PumpUntil([&] { return proxy.Refused() >= 1; }, 120000));
      TestUiHooks().QueueMessageBoxAnswer(IDYES);
      m_sheet->reject();
    });
  }

  // Points the profile "Ann" at another port of the loopback (a proxy in front of the server);
  // answerWaitSeconds > 0 sets the profile's wait for the server's answers.
  void AnnThroughPort(std::uint16_t port, int answerWaitSeconds = 0) {
    QString error;
    ASSERT_TRUE(mapi::ProfileRegistry::Update(
        [&](mapi::ProfileList& list) {
          for (mapi::Profile& profile : list.profiles)
            if (profile.name == QLatin1String("Ann")) {
              QJsonObject& props = profile.services.front().props;
              props.insert(QStringLiteral("imap"), QStringLiteral("imap://127.0.0.1:%1").arg(port));
              if (answerWaitSeconds > 0) props.insert(QStringLiteral("timeoutSeconds"), answerWaitSeconds);
            }
          return true;
        },
        &error))
        << qPrintable(error);
  }

  QJsonArray Digest(const QStringList& args) const {
    QProcess python;
    python.start(pelinor::test::Python(),
                 QStringList{QStringLiteral(PELINOR_TEST_SOURCE_DIR "/mail_digest.py")} + args);
    EXPECT_TRUE(python.waitForFinished(60000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(python.readAllStandardOutput()).array();
  }
  // Runs Python's IMAP client on Ann's mailbox: the mailbox names it lists after running the
  // given commands (lines of Python on the logged-in client "c").
  QStringList MailboxNames(const QString& commands = QString()) const {
    const QString script = QStringLiteral(R"(import imaplib
c = imaplib.IMAP4('%1', %2)
c.login('%3', 'ann-pw')
%4
for line in c.list()[1]:
    print(line.decode().split(' "." ', 1)[1].strip('"'))
)")
                               .arg(m_server->Host())
                               .arg(m_server->Port())
                               .arg(kAnn, commands);
    QProcess python;
    python.start(pelinor::test::Python(), {QStringLiteral("-c"), script});
    EXPECT_TRUE(python.waitForFinished(60000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    QStringList names = QString::fromUtf8(python.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    names.sort();
    return names;
  }
  // Ann's messages with their class and the calendars and vCards they carry, read by Python's
  // MIME code and python3-vobject (installed for the system interpreter).
  QJsonArray MailboxContents() const {
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(PELINOR_TEST_SOURCE_DIR "/mail_digest.py"), QStringLiteral("content"), m_server->Host(),
                  QString::number(m_server->Port()), kAnn, QStringLiteral("ann-pw")});
    EXPECT_TRUE(python.waitForFinished(120000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(python.readAllStandardOutput()).array();
  }
  QJsonArray Mailbox(const QString& user = kAnn, const QString& password = QStringLiteral("ann-pw")) const {
    return Digest({QStringLiteral("imap"), m_server->Host(), QString::number(m_server->Port()), user, password});
  }
  // Public folders the administrator makes with Python's IMAP client, as another program would.
  void MakePublicFolders(const QStringList& names) const {
    QProcess python;
    const QString script = QStringLiteral(
        "import imaplib,sys\nc=imaplib.IMAP4('127.0.0.1',%1)\nc.login('%2','admin-pw')\n"
        "for n in sys.argv[1:]: assert c.create('\"Public.'+n+'\"')[0]=='OK'\n");
    python.start(pelinor::test::Python(), QStringList{QStringLiteral("-c"), script.arg(m_server->Port()).arg(kAdmin)} + names);
    ASSERT_TRUE(python.waitForFinished(30000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
  }
  // How many items the administrator sees in the folders whose server names start with prefix.
  int AdminItemsUnder(const QString& prefix) const {
    int count = 0;
    for (const QJsonValue& entry : Mailbox(kAdmin, QStringLiteral("admin-pw")))
      if (entry.toObject().value(QStringLiteral("folder")).toString().startsWith(prefix)) ++count;
    return count;
  }

  // Exports a file of twins (WriteTwins) twice under the duplicate check; the mailbox holds the
  // expected items after each run.
  void ExportTwinsTwice(bool bodyTwins, const QStringList& expected) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("twins.pst"));
    WriteTwins(path, bodyTwins);
    for (const char* run : {"first run", "second run"}) {
      EXPECT_EQ(Export(path, true), kSuccess) << run;
      EXPECT_EQ(StoredTexts(), expected) << run;
    }
  }
  // Ann's mailbox as "folder | subject | body" lines, sorted.
  QStringList StoredTexts() const {
    QStringList items;
    for (const QJsonValue& value : Mailbox()) {
      const QJsonObject entry = value.toObject();
      items << entry.value("folder").toString().section('/', -1) + " | " + entry.value("subject").toString() + " | " +
                   entry.value("body").toString().trimmed();
    }
    items.sort();
    return items;
  }

  int SourceCount(const QString& fixture) const {
    QTemporaryDir oracle;
    QProcess readpst;
    readpst.start(QStringLiteral("readpst"), {QStringLiteral("-j"), QStringLiteral("0"), QStringLiteral("-e"),
                                              QStringLiteral("-o"), oracle.path(), pelinor::test::FixturePst(fixture)});
    EXPECT_TRUE(readpst.waitForFinished(60000));
    return Digest({QStringLiteral("dir"), oracle.path()}).size();
  }

  std::unique_ptr<DovecotServer> m_server;
  std::shared_ptr<TestCredentials> m_credentials;
  QList<QStringList> m_grid;
  QString m_progress;  // the progress line the job ended with
  QList<int> m_statusBackgrounds;  // of each row's status cell
  CExportInLiveExchangeSheet* m_sheet = nullptr;  // while Export's m_atFilterPage and started run
  std::function<void()> m_atFilterPage;  // runs as Export's wizard reaches its filter page
  // Runs once Export's job has ended, its status page still open.
  std::function<void(CExportInLiveExchangeStatusPage*)> m_atJobEnd;
};

QStringList Values(const QJsonArray& digest, const char* key) {
  QStringList values;
  for (const QJsonValue& entry : digest) {
    const QJsonValue value = entry.toObject().value(QLatin1String(key));
    values << (value.isArray() ? QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact))
                               : value.toString());
  }
  values.sort();
  return values;
}

}  // namespace

TEST_F(LiveExportEndToEnd, EveryItemLandsOnceAndASecondRunAddsNothing) {
  const QString fixture = QStringLiteral("tika-testPST.pst");
  EXPECT_EQ(Export(fixture, true), kSuccess);
  ASSERT_FALSE(m_grid.isEmpty());
  int processed = 0;
  for (const QStringList& row : m_grid) {
    EXPECT_EQ(row[7], QStringLiteral("Completed")) << row.join('|').toStdString();
    processed += row[4].toInt();
  }

  // Read back by Python's IMAP and MIME code, compared with readpst's reading of the source.
  const QJsonArray stored = Mailbox();
  QTemporaryDir oracle;
  QProcess readpst;
  readpst.start(QStringLiteral("readpst"), {QStringLiteral("-j"), QStringLiteral("0"), QStringLiteral("-e"),
                                            QStringLiteral("-o"), oracle.path(), pelinor::test::FixturePst(fixture)});
  ASSERT_TRUE(readpst.waitForFinished(60000));
  const QJsonArray source = Digest({QStringLiteral("dir"), oracle.path()});
  ASSERT_GT(source.size(), 0);
  EXPECT_EQ(stored.size(), processed);
  EXPECT_EQ(stored.size(), source.size());
  EXPECT_EQ(Values(stored, "subject"), Values(source, "subject"));
  EXPECT_EQ(Values(stored, "attachments"), Values(source, "attachments"));
  // Each item is found again by its message id, or carries the marker header.
  for (const QJsonValue& entry : stored) {
    const QJsonObject item = entry.toObject();
    EXPECT_TRUE(!item.value(QStringLiteral("messageId")).toString().isEmpty() ||
                !item.value(QStringLiteral("marker")).toString().isEmpty())
        << item.value(QStringLiteral("subject")).toString().toStdString();
  }

  // The same export again finds every item in the target and adds nothing.
  EXPECT_EQ(Export(fixture, true), kSuccess);
  int filtered = 0, counted = 0;
  for (const QStringList& row : m_grid) {
    filtered += row[5].toInt();
    counted += row[3].toInt();
  }
  EXPECT_EQ(filtered, counted);
  EXPECT_EQ(Mailbox().size(), stored.size());

  // A target folder that cannot be read for the index is said so in a row of its own, and its
  // items are looked for in the folder itself: still nothing is added.
  mapi::MapiStandInControl::Instance().InjectFault("Items", 0x1, "Items.Count: MAPI_E_CALL_FAILED");
  EXPECT_EQ(Export(fixture, true), kSuccess);
  mapi::MapiStandInControl::Instance().ClearFaults();
  int notes = 0;
  for (const QStringList& row : m_grid)
    if (row[7].startsWith(CDlgPSTExportInExOffice::kDuplicateCheckNote)) {
      ++notes;
      EXPECT_TRUE(row[7].contains("MAPI_E_CALL_FAILED")) << row[7].toStdString();
    }
  EXPECT_EQ(notes, 1);
  EXPECT_EQ(Mailbox().size(), stored.size());
}

// Items written without a body or an attachment that could not be recovered are exported, and
// their folders' rows say what each lacks.
TEST_F(LiveExportEndToEnd, ItemsThatLostDataAreExportedAndTheirRowsSaySo) {
  const QString sample = pelinor::test::CopyFixtureToTemp(QStringLiteral("aspose-SampleOstFile.ost"));
  pelinor::test::LostPart body, attachment;
  ASSERT_TRUE(pelinor::test::FindLostParts(sample, &body, &attachment));
  const QString damaged = pelinor::test::WriteDamagedCopy(sample, {body, attachment}, QStringLiteral("live-damaged.ost"));
  ASSERT_FALSE(damaged.isEmpty());
  // The sample has folders the mailbox does not take whole; they are named apart from the items.
  Export(damaged, false);
  ASSERT_FALSE(m_grid.isEmpty());
  QString statuses;
  int failed = 0;
  for (const QStringList& row : m_grid) {
    statuses += row[7] + QLatin1Char('\n');
    failed += row[6].toInt();
  }
  EXPECT_EQ(failed, 0) << statuses.toStdString();
  for (const pelinor::test::LostPart* part : {&body, &attachment}) {
    const QString said = part == &body ? QStringLiteral("\"%1\" was exported incomplete: The ").arg(part->subject)
                                       : QStringLiteral("\"%1\" was exported incomplete: The attachment \"%2\"")
                                             .arg(part->subject, part->attachmentName);
    EXPECT_TRUE(statuses.contains(QStringLiteral("Completed. ")) && statuses.contains(said)) << statuses.toStdString();
  }
}

// A mail whose own property block is damaged is exported from what its folder's list holds of it:
// its folder's row names it as exported incomplete and the outcome counts it, never a success.
TEST_F(LiveExportEndToEnd, AMailWhoseOwnPropertiesAreLostIsExportedIncompleteNeverASuccess) {
  QTemporaryDir dir(pelinor::test::SandboxDir() + QStringLiteral("/props-XXXXXX"));
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("lost-properties.pst"));
  QString error;
  ASSERT_TRUE(pelinor::test::WriteLostPropertiesPst(
      path, {QStringLiteral("Whole before"), QStringLiteral("Lost its own"), QStringLiteral("Whole after")},
      QStringLiteral("Lost its own"), &error))
      << error.toStdString();
  const QString outcome = Export(path, false);
  QString statuses;
  for (const QStringList& row : m_grid) statuses += row[7] + QLatin1Char('\n');
  EXPECT_TRUE(statuses.contains(QStringLiteral("\"Lost its own\" was exported incomplete: The item's own properties could not be read")))
      << statuses.toStdString();
  EXPECT_FALSE(outcome.contains(QStringLiteral("successfully"))) << outcome.toStdString();
  EXPECT_TRUE(outcome.startsWith(QStringLiteral("Process completed. 1 of 3 items was exported incomplete")))
      << outcome.toStdString();
}

// A folder the job had not reached when the user stopped it is neither exported nor failed: the
// end text says the run was stopped and counts no failed folder.
TEST_F(LiveExportEndToEnd, AFolderNotReachedBeforeAStopIsNoFailedFolder) {
  // The first target folder fails its attempt, and the job waits long before its next one.
  mapi::MapiStandInControl::Instance().InjectFault("Folders", 0x4, "Folders.Add: MAPI_E_CALL_FAILED (0x80004005)",
                                                   CDlgPSTExportInExOffice::kFolderAttempts);
  CDlgPSTExportInExOffice::SetRetryDelays(600000, 20);
  bool stopped = false;
  const QString outcome = Export(QStringLiteral("pstsdk-sample1.pst"), false, -1, 1, {}, [&] {
    GridControl* grid = m_sheet->StatusPage()->StatusGrid();
    const auto creating = [&] {
      for (int r = 0; r < grid->GetRowCount(); ++r)
        if (grid->GetCellText(r, 7) == QStringLiteral("Creating destination folder")) return true;
      return false;
    };
    ASSERT_TRUE(PumpUntil(creating, 60000));
    TestUiHooks().QueueMessageBoxAnswer(IDYES);
    m_sheet->reject();
    stopped = true;
  });
  mapi::MapiStandInControl::Instance().ClearFaults();
  CDlgPSTExportInExOffice::SetRetryDelays(20, 20);
  ASSERT_TRUE(stopped);
  // Every row's Item Count is what its folder holds, reached or not: the grid, the progress line
  // and the outcome count the same items, none of them written.
  int held = 0;
  for (const QStringList& row : m_grid) held += row[3].toInt();
  EXPECT_GT(held, 0);
  EXPECT_EQ(m_progress, QStringLiteral("Process 0 of %1 Item").arg(held));
  EXPECT_EQ(outcome, kStopped + QStringLiteral(". 0 of %1 items were written, %2 not reached.")
                                   .arg(held)
                                   .arg(held == 1 ? QStringLiteral("1 was") : QStringLiteral("%1 were").arg(held)))
      << outcome.toStdString();
  int stoppedRows = 0;
  for (int r = 0; r < m_grid.size(); ++r) {
    const QStringList& row = m_grid[r];
    EXPECT_NE(row[7], QString()) << row.join('|').toStdString();
    // A folder not reached is drawn as neither failed nor done.
    if (row[7] != CDlgPSTExportInExOffice::kStoppedFolder) continue;
    ++stoppedRows;
    EXPECT_NE(m_statusBackgrounds[r], kFailedBackground) << row.join('|').toStdString();
    EXPECT_NE(m_statusBackgrounds[r], kSucceededBackground) << row.join('|').toStdString();
  }
  EXPECT_GT(stoppedRows, 0);
  EXPECT_TRUE(Mailbox().isEmpty());
}

// A folder that failed whole is named in the end text only where items of it failed, as the grid
// counts them: the empty folders of pstsdk-sample1 that could not be made lost nothing, and the
// outcome counts the one item that failed; their rows still say why.
TEST_F(LiveExportEndToEnd, EmptyFoldersThatFailWholeAreNotNamedAsFailedBesideAFailedItem) {
  // Items whose every attempt fails (each attempt adds an item, again for its fallback).
  mapi::MapiStandInControl::Instance().InjectFault("Items", 0x4, "Items.Add: MAPI_E_DISK_ERROR (0x80040116)",
                                                   2 * CDlgPSTExportInExOffice::kItemAttempts);
  // The first target folder fails every attempt; the others are made.
  mapi::MapiStandInControl::Instance().InjectFault("Folders", 0x4, "Folders.Add: MAPI_E_CALL_FAILED (0x80004005)",
                                                   CDlgPSTExportInExOffice::kFolderAttempts);
  const QString outcome = Export(QStringLiteral("pstsdk-sample1.pst"), false);
  mapi::MapiStandInControl::Instance().ClearFaults();
  int failedWhole = 0;
  int failedItems = 0;
  for (const QStringList& row : m_grid) {
    failedItems += row[6].toInt();
    if (row[7] != QStringLiteral("Completed") && row[6].toInt() == 0 && row[3].toInt() == 0) ++failedWhole;
    // The rows say what happened in words; the calls and codes went to the log.
    for (const char* jargon : {"MAPI_E", "0x8004", ".Add:"})
      EXPECT_FALSE(row[7].contains(QLatin1String(jargon))) << row.join('|').toStdString();
  }
  ASSERT_GT(failedWhole, 0);
  ASSERT_GT(failedItems, 0);
  EXPECT_EQ(outcome, QStringLiteral("Process completed with errors: %1 of %1 items could not be processed.").arg(failedItems))
      << outcome.toStdString();
}

// The server was given up (it stopped answering) after an item's first sending broke off: the
// look-up that would tell whether that sending landed meets the store's sentence, and the item
// fails with it at once instead of going through every attempt.
TEST_F(LiveExportEndToEnd, AnItemWhoseServerWasGivenUpBeforeItsRetryFailsAtOnceWithTheServersSentence) {
  mapi::MapiStandInControl& control = mapi::MapiStandInControl::Instance();
  const QString gaveUp = QStringLiteral("The mail server 127.0.0.1:%1 accepted the connection but did not answer within 2 seconds.")
                             .arg(m_server->Port());
  control.InjectFault("Mail", 0x6, QStringLiteral("Mail.Save: MAPI_E_NETWORK_ERROR (0x80040115): APPEND on 127.0.0.1:%1")
                                       .arg(m_server->Port()));
  control.InjectFault("Items", 0x1, QStringLiteral("Items.Count: MAPI_E_TIMEOUT (0x80040401): ") + gaveUp, -1);
  control.ClearCalls();
  const QString outcome = Export(QStringLiteral("pstsdk-sample1.pst"), false);
  const std::vector<mapi::MapiCall> calls = control.Calls();
  control.ClearFaults();
  EXPECT_NE(outcome, kSuccess);
  // The save's own look-up and the first retry's, no more.
  EXPECT_LE(std::count_if(calls.begin(), calls.end(), [](const mapi::MapiCall& call) {
              return call.object == QLatin1String("Items") && call.dispid == 0x1;
            }),
            2);
  QStringList statuses;
  for (const QStringList& row : m_grid) statuses << row[7];
  EXPECT_TRUE(statuses.join('|').contains(gaveUp)) << statuses.join('|').toStdString();
}

// An Outlook-made source: mail in the store's Inbox, Sent Items and Deleted Items and in a folder
// of the user's own; subjects by folder number (0 Inbox, 1 Sent Items, 2 Deleted Items, 3 Projects).
void WriteOutlookSource(const QString& path) {
  pelinor::pst::PstWriter writer;
  QString error;
  ASSERT_TRUE(writer.Create(path, QStringLiteral("Outlook"), QString(), &error)) << error.toStdString();
  const QStringList folders{QStringLiteral("Inbox"), QStringLiteral("Sent Items"), QStringLiteral("Deleted Items"),
                            QStringLiteral("Projects")};
  for (int f = 0; f < folders.size(); ++f) {
    const std::uint32_t folder = writer.GetOrCreateFolderPath({folders[f]}, {QStringLiteral("IPF.Note")}, &error);
    ASSERT_NE(folder, 0u) << error.toStdString();
    for (int i = 0; i < 2; ++i)
      ASSERT_TRUE(writer.AppendMessage(folder, pelinor::pst::sample::MakeMessage(f, i, {}), &error)) << error.toStdString();
  }
  ASSERT_TRUE(writer.Close(&error)) << error.toStdString();
}

TEST_F(LiveExportEndToEnd, StandardFoldersLandInTheMailboxsOwnFolders) {
  QTemporaryDir dir;
  const QString source = dir.filePath(QStringLiteral("outlook.pst"));
  WriteOutlookSource(source);
  if (HasFatalFailure()) return;
  // The server marks its "Sent" mailbox as the sent mail's; the trash it would mark does not exist.
  EXPECT_EQ(MailboxNames(QStringLiteral("c.create('Sent')")), (QStringList{"INBOX", "Sent"}));

  EXPECT_EQ(Export(source, true), kSuccess);
  std::map<QString, std::multiset<QString>> byFolder;
  for (const QJsonValue& entry : Mailbox())
    byFolder[entry.toObject().value("folder").toString()].insert(entry.toObject().value("subject").toString());
  const auto subjects = [](int folder) {
    return std::multiset<QString>{pelinor::pst::sample::Subject(folder, 0), pelinor::pst::sample::Subject(folder, 1)};
  };
  EXPECT_EQ(byFolder["INBOX"], subjects(0));
  EXPECT_EQ(byFolder["Sent"], subjects(1));
  EXPECT_EQ(byFolder["Deleted Items"], subjects(2));  // no trash marked: a folder of the source's name
  EXPECT_EQ(byFolder["Projects"], subjects(3));
  // The source's folders and no other: none of the store's own (search root, views and the like),
  // no "Sent Items" beside "Sent", no second Inbox.
  const QStringList expectedNames{"Calendar", "Contacts", "Deleted Items", "Drafts", "INBOX", "Journal", "Junk E-mail",
                                  "Notes", "Outbox", "Projects", "RSS Feeds", "Sent", "Tasks"};
  EXPECT_EQ(MailboxNames(), expectedNames);

  // A second run finds every item where the first put it.
  EXPECT_EQ(Export(source, true), kSuccess);
  EXPECT_EQ(Mailbox().size(), 8);
  EXPECT_EQ(MailboxNames(), expectedNames);
}

// A server whose mailbox for sent mail was named by another program, with letters outside ASCII
// and "%20" (which the program's own folder names would read as an escaped blank).
class LiveExportNamedSentMailbox : public LiveExportEndToEnd {
 protected:
  DovecotServer::Options ServerOptions() const override {
    DovecotServer::Options options = LiveExportEndToEnd::ServerOptions();
    options.extraSettings = QString::fromUtf8("namespace inbox {\n  mailbox \"\xC3\x89l\xC3\xA9ments%20envoy\xC3\xA9s\" {\n    special_use = \\Sent\n  }\n}\n");
    return options;
  }
};

// The source's Sent Items land in that mailbox, by its name on the server, and nothing else is
// made for them; a second run finds them there.
TEST_F(LiveExportNamedSentMailbox, SentItemsLandInTheMarkedMailboxByItsNameOnTheServer) {
  QTemporaryDir dir;
  const QString source = dir.filePath(QStringLiteral("outlook.pst"));
  ASSERT_NO_FATAL_FAILURE(WriteOutlookSource(source));
  const QString sent = QStringLiteral("&AMk-l&AOk-ments%20envoy&AOk-s");  // on the wire
  ASSERT_EQ(MailboxNames(QStringLiteral("assert c.create('\"%1\"')[0] == 'OK'").arg(sent)), (QStringList{sent, "INBOX"}));
  for (const char* run : {"first run", "second run"}) {
    SCOPED_TRACE(run);
    EXPECT_EQ(Export(source, true), kSuccess);
    std::multiset<QString> inSent;
    for (const QJsonValue& entry : Mailbox())
      if (entry.toObject().value("folder").toString() == sent) inSent.insert(entry.toObject().value("subject").toString());
    EXPECT_EQ(inSent, (std::multiset<QString>{pelinor::pst::sample::Subject(1, 0), pelinor::pst::sample::Subject(1, 1)}));
    const QStringList names = MailboxNames();
    EXPECT_EQ(names.filter(QStringLiteral("envoy")), QStringList{sent});
    EXPECT_FALSE(names.contains(QStringLiteral("Sent Items")));
  }
}

// An Outlook.com OST: its store object names no special folder, its well-known folders (by their
// ids in the store) are Outlook's Deleted Items and Sent Items, and they land in the folders the
// server marks \Trash and \Sent. The folders Outlook hides (Yammer's, Skype's, contact caches,
// settings) reach no mailbox.
TEST_F(LiveExportEndToEnd, AnOfflineStoresSpecialFoldersLandInTheServersAndHiddenFoldersNowhere) {
  EXPECT_EQ(MailboxNames(QStringLiteral("c.create('Sent')\nc.create('Trash')")), (QStringList{"INBOX", "Sent", "Trash"}));
  EXPECT_EQ(Export(QStringLiteral("pstextractor-outlook-4k.ost"), true), kSuccess);
  std::map<QString, int> byFolder;
  for (const QJsonValue& entry : Mailbox()) ++byFolder[entry.toObject().value("folder").toString()];
  EXPECT_EQ(byFolder["Sent"], 2);   // the OST's Sent Items
  EXPECT_EQ(byFolder["Trash"], 1);  // its Deleted Items
  EXPECT_EQ(byFolder["INBOX"], 10);
  const QStringList names = MailboxNames();
  for (const char* name : {"Sent Items", "Deleted Items", "Yammer Root", "Yammer Root.Inbound", "Files",
                           "Conversation Action Settings", "Quick Step Settings", "ExternalContacts",
                           "Contacts.Companies", "Contacts.Recipient Cache", "Contacts.GAL Contacts",
                           "Conversation History.Team Chat"})
    EXPECT_FALSE(names.contains(QLatin1String(name))) << name << " in " << names.join(" | ").toStdString();
  EXPECT_TRUE(names.contains(QStringLiteral("Calendar.United States holidays"))) << names.join(" | ").toStdString();
}

// Changes the data block of nodes of a Unicode PST in place: in each node's block every run of
// the first bytes becomes the second (of the same length); the block is decoded, changed, encoded
// and sealed again. False when a block cannot be changed so or holds no such run.
bool PatchNodeBytes(const QString& path, const std::vector<std::pair<std::uint32_t, std::pair<QByteArray, QByteArray>>>& patches) {
  using namespace pstformat;
  QFile file(path);
  if (!file.open(QIODevice::ReadWrite)) return false;
  QByteArray bytes = file.readAll();
  NodeDatabase db;
  QString reason, detail;
  if (!db.Open(path, &reason, &detail)) return false;
  constexpr qsizetype kTrailer = 16, kAlign = 64;
  for (const auto& [nid, change] : patches) {
    const auto node = db.FindNode(nid);
    const auto block = node ? db.FindBlock(node->bidData) : std::nullopt;
    if (!block || block->inflated || change.first.size() != change.second.size()) return false;
    QByteArray data = bytes.mid(qsizetype(block->ib), block->cb);
    DecodeBlock(db.DataEncoding(), reinterpret_cast<uint8_t*>(data.data()), size_t(data.size()), uint32_t(block->bid));
    if (!data.contains(change.first)) return false;
    data.replace(change.first, change.second);
    const uint32_t crc = FormatCrc(data);
    EncodeBlock(db.DataEncoding(), reinterpret_cast<uint8_t*>(data.data()), size_t(data.size()), uint32_t(block->bid));
    bytes.replace(qsizetype(block->ib), data.size(), data);
    const qsizetype trailer = qsizetype(block->ib) + (block->cb + kTrailer + kAlign - 1) / kAlign * kAlign - kTrailer;
    qToLittleEndian<uint32_t>(crc, bytes.data() + trailer + 4);
  }
  db.Close();
  return file.seek(0) && file.write(bytes) == bytes.size();
}

// A copy of a Unicode PST whose folders (by node) carry other names of the same length in their
// own properties, as a localized Outlook names them.
QString CopyWithFolderNames(const QString& fixture, const QString& folder,
                            const std::vector<std::pair<std::uint32_t, std::pair<QString, QString>>>& renames) {
  const QString copy = folder + QStringLiteral("/") + QFileInfo(fixture).fileName();
  QFile::remove(copy);
  if (!QFile::copy(pelinor::test::FixturePst(fixture), copy)) return QString();
  QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
  const auto utf16 = [](const QString& text) {
    return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
  };
  std::vector<std::pair<std::uint32_t, std::pair<QByteArray, QByteArray>>> patches;
  for (const auto& [nid, names] : renames) patches.push_back({nid, {utf16(names.first), utf16(names.second)}});
  return PatchNodeBytes(copy, patches) ? copy : QString();
}

// The store's Inbox (its receive folder table's) and junk mail folder (the root's
// PR_ADDITIONAL_REN_ENTRYIDS) land in the server's INBOX and \Junk folders by what the store says
// they are, under names that are not English ones.
TEST_F(LiveExportEndToEnd, TheStoresInboxAndJunkFolderLandInTheServersWhateverTheirNames) {
  QTemporaryDir dir;
  const QString source = CopyWithFolderNames(
      QStringLiteral("javalibpst-dist-list.pst"), dir.path(),
      {{0x8082, {QStringLiteral("Inbox"), QStringLiteral("Re\u00e7us")}},
       {0x8202, {QStringLiteral("Junk E-mail"), QStringLiteral("Ind\u00e9sirable")}}});
  ASSERT_FALSE(source.isEmpty());
  EXPECT_EQ(MailboxNames(QStringLiteral("c.create('Junk')")), (QStringList{"INBOX", "Junk"}));
  EXPECT_EQ(Export(source, true), kSuccess);
  const QStringList names = MailboxNames();
  EXPECT_FALSE(names.contains(QStringLiteral("Re&AOc-us"))) << names.join(" | ").toStdString();
  EXPECT_FALSE(names.contains(QStringLiteral("Ind&AOk-sirable"))) << names.join(" | ").toStdString();
  EXPECT_TRUE(names.contains(QStringLiteral("Junk")));
  EXPECT_TRUE(names.contains(QStringLiteral("Sent Items")));  // no server folder of its kind
}

// The store marks as its Inbox and its junk mail folder two folders one level down (its receive
// folder table and the root's PR_ADDITIONAL_REN_ENTRYIDS name "Classement/Courrier" and
// "Classement/Pourriel"): the first-level "Inbox" and "Junk E-mail" are then folders like any
// other, not taken for the store's by their English names. Their mail stays out of the server's
// \Junk; the marked folders, below a folder of the user's, land below it.
TEST_F(LiveExportEndToEnd, TheStoresMarksWinOverFirstLevelFoldersOfTheEnglishNamesWhereverTheMarkedFoldersSit) {
  QTemporaryDir dir;
  const QString source = dir.filePath(QStringLiteral("marked-deeper.pst"));
  ASSERT_TRUE(QFile::copy(pelinor::test::FixturePst(QStringLiteral("javalibpst-dist-list.pst")), source));
  QFile::setPermissions(source, QFile::ReadOwner | QFile::WriteOwner);
  constexpr std::uint32_t kInbox = 0x8082, kJunk = 0x8202, kRoot = 0x122, kReceiveFolderTable = 0x62B;
  std::uint32_t courrier = 0, pourriel = 0;
  {
    pelinor::pst::PstWriter writer;
    QString error;
    ASSERT_TRUE(writer.Open(source, QString(), &error)) << error.toStdString();
    const QStringList classes{QStringLiteral("IPF.Note"), QStringLiteral("IPF.Note")};
    courrier = writer.GetOrCreateFolderPath({QStringLiteral("Classement"), QStringLiteral("Courrier")}, classes, &error);
    pourriel = writer.GetOrCreateFolderPath({QStringLiteral("Classement"), QStringLiteral("Pourriel")}, classes, &error);
    ASSERT_TRUE(courrier && pourriel) << error.toStdString();
    ASSERT_TRUE(writer.AppendMessage(kJunk, pelinor::pst::sample::MakeMessage(0, 0, {}), &error)) << error.toStdString();
    ASSERT_TRUE(writer.AppendMessage(pourriel, pelinor::pst::sample::MakeMessage(1, 0, {}), &error)) << error.toStdString();
    ASSERT_TRUE(writer.Close(&error)) << error.toStdString();
  }
  const auto le32 = [](std::uint32_t value) {
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
  };
  ASSERT_TRUE(PatchNodeBytes(source, {{kReceiveFolderTable, {le32(kInbox), le32(courrier)}},
                                      {kRoot, {le32(kJunk), le32(pourriel)}}}));

  EXPECT_EQ(MailboxNames(QStringLiteral("c.create('Junk')")), (QStringList{"INBOX", "Junk"}));
  EXPECT_EQ(Export(source, true), kSuccess);
  std::map<QString, QStringList> byFolder;
  for (const QJsonValue& entry : Mailbox())
    byFolder[entry.toObject().value("folder").toString()] << entry.toObject().value("subject").toString();
  EXPECT_EQ(byFolder["Junk E-mail"], QStringList{pelinor::pst::sample::Subject(0, 0)});
  EXPECT_EQ(byFolder["Classement.Pourriel"], QStringList{pelinor::pst::sample::Subject(1, 0)});
  EXPECT_TRUE(byFolder["Junk"].isEmpty()) << byFolder["Junk"].join(" | ").toStdString();
  EXPECT_TRUE(MailboxNames().contains(QStringLiteral("Classement.Courrier"))) << MailboxNames().join(" | ").toStdString();
}

// A file with a task (no sample holds one) and an appointment, as Outlook keeps them.
void WriteTaskSource(const QString& path) {
  using namespace pelinor::pst;
  PstWriter writer;
  QString error;
  ASSERT_TRUE(writer.Create(path, QStringLiteral("Tasks"), QString(), &error)) << error.toStdString();
  const QUuid task(0x00062003, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
  const QUuid appointment(0x00062002, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
  const std::uint64_t day = 864000000000ULL, start = 133500000000000000ULL;  // FILETIME, late 2023
  PstMessage todo;
  todo.properties.Set(prop::kMessageClass, PropertyValue::String(QStringLiteral("IPM.Task")));
  todo.properties.Set(prop::kSubject, PropertyValue::String(QStringLiteral("File the report")));
  todo.properties.Set(prop::kBody, PropertyValue::String(QStringLiteral("Quarterly figures")));
  todo.properties.SetNamed(NamedPropertyKey::ById(task, 0x8104), PropertyValue::FileTime(start));
  todo.properties.SetNamed(NamedPropertyKey::ById(task, 0x8105), PropertyValue::FileTime(start + 3 * day));
  todo.properties.SetNamed(NamedPropertyKey::ById(task, 0x8101), PropertyValue::Int32(1));
  const std::uint32_t tasks = writer.GetOrCreateFolderPath({QStringLiteral("Tasks")}, {QStringLiteral("IPF.Task")}, &error);
  ASSERT_NE(tasks, 0u) << error.toStdString();
  ASSERT_TRUE(writer.AppendMessage(tasks, todo, &error)) << error.toStdString();
  PstMessage meeting;
  meeting.properties.Set(prop::kMessageClass, PropertyValue::String(QStringLiteral("IPM.Appointment")));
  meeting.properties.Set(prop::kSubject, PropertyValue::String(QStringLiteral("Planning")));
  meeting.properties.SetNamed(NamedPropertyKey::ById(appointment, 0x820D), PropertyValue::FileTime(start));
  meeting.properties.SetNamed(NamedPropertyKey::ById(appointment, 0x820E), PropertyValue::FileTime(start + day / 24));
  const std::uint32_t calendar =
      writer.GetOrCreateFolderPath({QStringLiteral("Calendar")}, {QStringLiteral("IPF.Appointment")}, &error);
  ASSERT_NE(calendar, 0u) << error.toStdString();
  ASSERT_TRUE(writer.AppendMessage(calendar, meeting, &error)) << error.toStdString();
  ASSERT_TRUE(writer.Close(&error)) << error.toStdString();
}

// What a calendar item, contact or task holds reaches the mailbox in the form mail programs read:
// on every sample with a calendar, each appointment stored carries an iCalendar part with its
// start and end; each contact a vCard, each task a VTODO.
TEST_F(LiveExportEndToEnd, CalendarItemsContactsAndTasksCarryTheirContent) {
  QTemporaryDir dir;
  const QString made = dir.filePath(QStringLiteral("tasks.pst"));
  WriteTaskSource(made);
  if (HasFatalFailure()) return;
  int appointments = 0, contacts = 0, tasks = 0;
  for (const QString& source : {QStringLiteral("pstextractor-outlook-4k.ost"), QStringLiteral("aspose-SampleOstFile.ost"),
                                QStringLiteral("javalibpst-dist-list.pst"), QStringLiteral("aspose-test.ost"), made}) {
    SCOPED_TRACE(source.toStdString());
    EXPECT_EQ(Export(source, true), kSuccess);
  }
  for (const QJsonValue& value : MailboxContents()) {
    const QJsonObject entry = value.toObject();
    const QString itemClass = entry.value("class").toString();
    SCOPED_TRACE((entry.value("folder").toString() + " | " + itemClass + " | " + entry.value("subject").toString()).toStdString());
    EXPECT_FALSE(entry.contains("calendarError")) << entry.value("calendarError").toString().toStdString();
    EXPECT_FALSE(entry.contains("vcardError")) << entry.value("vcardError").toString().toStdString();
    const QJsonArray calendars = entry.value("calendars").toArray();
    if (itemClass.startsWith(QLatin1String("IPM.Appointment"), Qt::CaseInsensitive)) {
      ++appointments;
      // The item's own event, then any changed occurrence of a series as an event naming the one
      // it replaces.
      ASSERT_GE(calendars.size(), 1);
      for (qsizetype i = 1; i < calendars.size(); ++i)
        EXPECT_FALSE(calendars[i].toObject().value("recurrence-id").toString().isEmpty());
      const QJsonObject event = calendars.first().toObject();
      EXPECT_TRUE(event.value("recurrence-id").toString().isEmpty());
      EXPECT_EQ(event.value("kind").toString(), QStringLiteral("VEVENT"));
      EXPECT_FALSE(event.value("dtstart").toString().isEmpty());
      EXPECT_FALSE(event.value("dtend").toString().isEmpty());
      EXPECT_EQ(event.value("summary").toString(), entry.value("subject").toString());
    } else if (itemClass.startsWith(QLatin1String("IPM.Task"), Qt::CaseInsensitive)) {
      ++tasks;
      ASSERT_EQ(calendars.size(), 1);
      const QJsonObject todo = calendars.first().toObject();
      EXPECT_EQ(todo.value("kind").toString(), QStringLiteral("VTODO"));
      EXPECT_FALSE(todo.value("dtstart").toString().isEmpty());
      EXPECT_FALSE(todo.value("due").toString().isEmpty());
    } else if (itemClass.startsWith(QLatin1String("IPM.Contact"), Qt::CaseInsensitive)) {
      ++contacts;
      ASSERT_EQ(entry.value("vcards").toArray().size(), 1);
      EXPECT_FALSE(entry.value("vcards").toArray().first().toObject().value("fn").toString().isEmpty());
    } else if (itemClass.compare(QLatin1String("IPM.Note"), Qt::CaseInsensitive) == 0) {
      EXPECT_TRUE(calendars.isEmpty());
      EXPECT_TRUE(entry.value("vcards").toArray().isEmpty());
    }
  }
  EXPECT_GE(appointments, 160);  // the OST's holidays alone
  EXPECT_GT(contacts, 0);
  EXPECT_EQ(tasks, 1);
}

// A sample holding 18 contacts holds 6 contacts stored three times each, every copy the same
// (no dates, no message id, the same values): the duplicate check lets one copy of each through,
// and an export of all items takes every one of the 18 to the mailbox, each with its vCard.
TEST_F(LiveExportEndToEnd, EveryContactReachesTheMailboxAndIdenticalCopiesOnceUnderTheDuplicateCheck) {
  const auto contacts = [&] {
    QMap<QString, int> byName;
    for (const QJsonValue& value : MailboxContents()) {
      const QJsonObject entry = value.toObject();
      if (!entry.value("class").toString().startsWith(QLatin1String("IPM.Contact"), Qt::CaseInsensitive)) continue;
      EXPECT_EQ(entry.value("vcards").toArray().size(), 1) << entry.value("subject").toString().toStdString();
      ++byName[entry.value("subject").toString()];
    }
    return byName;
  };
  EXPECT_EQ(Export(QStringLiteral("aspose-test.ost"), true), kSuccess);
  QMap<QString, int> once = contacts();
  EXPECT_EQ(once.size(), 6);
  for (auto it = once.cbegin(); it != once.cend(); ++it) EXPECT_EQ(it.value(), 1) << it.key().toStdString();
  EXPECT_EQ(Export(QStringLiteral("aspose-test.ost"), false), kSuccess);
  const QMap<QString, int> all = contacts();
  EXPECT_EQ(all.keys(), once.keys());
  for (auto it = all.cbegin(); it != all.cend(); ++it) EXPECT_EQ(it.value(), 4) << it.key().toStdString();
}

// Under the duplicate check an item is a duplicate only of itself in its own folder: the same
// note in another folder is written too, with and without a Message-ID, and the same file
// exported again adds nothing.
// The progress tells the items of every checked folder from the first item on, and at the end
// it, the grid and the outcome count the same items: written ones, and those the duplicate
// check passed over as filtered.
TEST_F(LiveExportEndToEnd, ProgressGridAndOutcomeCountTheSameItemsFromTheFirstItemOn) {
  pelinor::test::DroppingProxy proxy(pelinor::test::DroppingProxy::Options::Relay(m_server->Port()));
  ASSERT_TRUE(proxy.Start());
  AnnThroughPort(proxy.Port());
  const QString fixture = QStringLiteral("tika-testPST.pst");
  const int items = SourceCount(fixture);
  ASSERT_GT(items, 1);
  const auto sums = [&](int column) {
    int sum = 0;
    for (const QStringList& row : m_grid) sum += row[column].toInt();
    return sum;
  };
  QString atFirstItem;
  proxy.HoldAppendsAfter(0);
  EXPECT_EQ(Export(fixture, true, -1, 1, {},
                   [&] {
                     ASSERT_TRUE(PumpUntil([&] { return proxy.AppendsHeld(); }, 120000));
                     atFirstItem = m_sheet->StatusPage()->ProgressLabel()->text();
                     proxy.ReleaseAppends();
                   }),
            kSuccess);
  EXPECT_EQ(atFirstItem, QStringLiteral("Process 0 of %1 Item").arg(items));
  EXPECT_EQ(sums(3), items);
  EXPECT_EQ(sums(4), items);
  EXPECT_EQ(m_progress, QStringLiteral("Process %1 of %1 Item").arg(items));

  // Again: every item is in the target, each counted in the grid and the progress as filtered.
  EXPECT_EQ(Export(fixture, true), kSuccess);
  EXPECT_EQ(sums(3), items);
  EXPECT_EQ(sums(4), 0);
  EXPECT_EQ(sums(5), items);
  EXPECT_EQ(m_progress, QStringLiteral("Process 0 of %1 Item (%1 filtered)").arg(items));
}

TEST_F(LiveExportEndToEnd, TheDuplicateCheckWritesTheSameItemOncePerFolder) {
  ExportTwinsTwice(false, {"Twins A | No id | first body", "Twins A | With id | first body",
                           "Twins B | No id | first body", "Twins B | With id | first body"});
}

// Items whose body alone differs are not duplicates, with a Message-ID and without one.
TEST_F(LiveExportEndToEnd, TheDuplicateCheckKeepsItemsThatDifferOnlyInBody) {
  ExportTwinsTwice(true, {"Twins A | No id | first body", "Twins A | No id | second body",
                          "Twins A | With id | first body", "Twins A | With id | second body",
                          "Twins B | No id | first body", "Twins B | With id | first body"});
}

TEST_F(LiveExportEndToEnd, StopEndsCleanlyAndTheNextRunCompletesWithoutDoubles) {
  // The mailbox is reached through a proxy that counts the open connections.
  pelinor::test::DroppingProxy proxy(pelinor::test::DroppingProxy::Options::Relay(m_server->Port()));
  ASSERT_TRUE(proxy.Start());
  AnnThroughPort(proxy.Port());
  const QString fixture = QStringLiteral("tika-testPST.pst");
  const int stopAfterMs = QRandomGenerator::global()->bounded(300);
  const QString stopped = Export(fixture, true, stopAfterMs);
  EXPECT_TRUE(stopped.startsWith(kStopped)) << stopped.toStdString() << " after " << stopAfterMs << " ms";
  int processed = 0;
  QStringList rows;
  for (const QStringList& row : m_grid) {
    processed += row[4].toInt();
    rows << row[7];
  }
  // The item on its way at the stop may be stored although not counted: past the counted ones the
  // server holds only items the rows name, by their subjects, as maybe in the target folder.
  const QSet<QString> named = pelinor::test::SubjectsNamedAsMaybeInTarget(rows.join('|'));
  const QStringList held = Values(Mailbox(), "subject");
  int heldNamed = 0;
  for (const QString& subject : held) heldNamed += pelinor::test::IsNamedAsMaybeInTarget(named, subject) ? 1 : 0;
  EXPECT_EQ(held.size(), processed + heldNamed) << rows.join('|').toStdString();
  // The session was closed: no connection of the export stays open.
  EXPECT_TRUE(PumpUntil([&] { return proxy.OpenConnections() == 0; }, 10000)) << proxy.OpenConnections() << " open";

  EXPECT_EQ(Export(fixture, true), kSuccess);
  const QJsonArray stored = Mailbox();
  EXPECT_EQ(stored.size(), SourceCount(fixture));
  QStringList subjects = Values(stored, "subject");
  subjects.removeDuplicates();
  EXPECT_EQ(subjects.size(), stored.size());
}

// While "Would you like to stop the process?" is open no writer begins an item, and after Yes the
// writers that had not begun write nothing: past the APPENDs begun when the question opened, at
// most one per writer (one that had passed its start) reaches the server.
class StopQuestionWatch : public UiHooks {
 public:
  explicit StopQuestionWatch(const pelinor::test::DroppingProxy& proxy) : m_proxy(proxy) {}
  int ShowMessageBox(MessageBoxKind, const QString& text, const QString&, UINT) override {
    if (text != QStringLiteral("Would you like to stop the process?")) return IDOK;
    atOpen = m_proxy.Appends();
    // The question stays open while the job goes on delivering items to its writers.
    beganWhileOpen = PumpUntil([&] { return m_proxy.Appends() > atOpen + CItemWriterPool::kDefaultWriters; }, 5000);
    return IDYES;
  }
  int atOpen = -1;
  bool beganWhileOpen = true;

 private:
  const pelinor::test::DroppingProxy& m_proxy;
};

TEST_F(LiveExportEndToEnd, NoItemIsBegunWhileTheStopQuestionIsOpenOrAfterYes) {
  pelinor::test::DroppingProxy proxy(pelinor::test::DroppingProxy::Options::Relay(m_server->Port()));
  ASSERT_TRUE(proxy.Start());
  AnnThroughPort(proxy.Port());
  StopQuestionWatch watch(proxy);
  const QString fixture = QStringLiteral("pstextractor-outlook-4k.ost");
  const QString outcome = Export(fixture, false, -1, 1, {}, [&] {
    // The job is mid-way, its first items on the server, and begins a folder (whose start must
    // not set the job running again while the question is open).
    GridControl* grid = m_sheet->StatusPage()->StatusGrid();
    ASSERT_TRUE(PumpUntil([&] { return proxy.Appends() >= 2; }, 120000));
    const int rows = grid->GetRowCount();
    ASSERT_TRUE(PumpUntil([&] { return grid->GetRowCount() > rows; }, 120000));
    pelinor::test::ScopedUiHooks scoped(&watch);
    m_sheet->reject();
  });
  ASSERT_GE(watch.atOpen, 2) << "the stop question was not asked";
  EXPECT_FALSE(watch.beganWhileOpen) << proxy.Appends() - watch.atOpen << " items begun while the question was open";
  EXPECT_TRUE(outcome.startsWith(kStopped)) << outcome.toStdString();
  EXPECT_LE(proxy.Appends(), watch.atOpen + CItemWriterPool::kDefaultWriters);
  EXPECT_LT(proxy.Appends(), SourceCount(fixture));
  EXPECT_LE(Mailbox().size(), proxy.Appends());
}

TEST_F(LiveExportEndToEnd, ServerDroppingConnectionsLosesAndDoublesNothing) {
  pelinor::test::DroppingProxy::Options cutting;
  cutting.targetPort = m_server->Port();
  cutting.seed = QRandomGenerator::global()->generate();
  cutting.cutShare = 0.7;
  cutting.maxBytes = 4000;  // the sample's items are small
  pelinor::test::DroppingProxy proxy(cutting);
  ASSERT_TRUE(proxy.Start());
  proxy.SetCutting(false);  // the logon itself is not retried; the job is
  // A body sent on a link that was cut is watched for one answer wait after its sending: a short
  // one (scaled to the machine) keeps the watch for the cut items short.
  ASSERT_NO_FATAL_FAILURE(AnnThroughPort(proxy.Port(), 5 * pelinor::test::WaitScale()));
  const QString fixture = QStringLiteral("tika-testPST.pst");
  // The cuts begin with the job's first APPEND (the logon appends nothing), which is cut: a job
  // that starts late or runs fast meets them all the same.
  proxy.CutFromNextAppend();
  const QString outcome = Export(fixture, true, -1, 1);
  SCOPED_TRACE(testing::Message() << "seed " << cutting.seed << ", " << proxy.Cuts() << " cuts");
  EXPECT_GT(proxy.Cuts(), 0);
  EXPECT_EQ(outcome, kSuccess);
  int processed = 0;
  for (const QStringList& row : m_grid) {
    EXPECT_EQ(row[7], QStringLiteral("Completed")) << row.join('|').toStdString();
    processed += row[4].toInt();
  }
  const QJsonArray stored = Mailbox();
  EXPECT_EQ(stored.size(), SourceCount(fixture));
  EXPECT_EQ(stored.size(), processed);
  QStringList subjects = Values(stored, "subject");
  subjects.removeDuplicates();
  EXPECT_EQ(subjects.size(), stored.size());

  // Run again through the cutting proxy: the target index still finds every item (nothing is
  // appended, so nothing may be cut).
  proxy.SetCutting(false);
  EXPECT_EQ(Export(fixture, true, -1, 1, {}, [&] { proxy.SetCutting(true); }), kSuccess);
  EXPECT_EQ(Mailbox().size(), stored.size());
}

// A server that refuses every APPEND with a response code: the row says what the code means,
// whatever the server's words, and nothing reaches the mailbox.
TEST_F(LiveExportEndToEnd, AnAppendRefusedWithAResponseCodeIsToldByItsCodeNotItsWords) {
  pelinor::test::DroppingProxy proxy(pelinor::test::DroppingProxy::Options::Relay(m_server->Port()));
  ASSERT_TRUE(proxy.Start());
  ASSERT_NO_FATAL_FAILURE(AnnThroughPort(proxy.Port()));
  const struct {
    const char* answer;
    const char* said;
    const char* advice;
  } cases[] = {
      {"[OVERQUOTA] Mailbox is full.", "The target mailbox is full", "quota raised"},
      {"[OVERQUOTA] Quota exceeded (mailbox for user is full)", "The target mailbox is full", "quota raised"},
      {"[TOOBIG] Message too large.", "The item is larger than the mail server takes", "limit for one message"},
      {"[LIMIT] Too much.", "The item goes past a limit of the mail server", "raise the limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    proxy.TurnDownEvery("APPEND", c.answer);
    const QString outcome = Export(QStringLiteral("pstsdk-sample1.pst"), false);
    proxy.StopTurningDown();
    EXPECT_NE(outcome, kSuccess);
    int failedRows = 0;
    for (const QStringList& row : m_grid) {
      if (row[7] == QLatin1String("Completed") || row[7].isEmpty()) continue;
      ++failedRows;
      EXPECT_TRUE(row[7].startsWith(QLatin1String(c.said))) << qPrintable(row[7]);
      EXPECT_TRUE(row[7].contains(QLatin1String(c.advice))) << qPrintable(row[7]);
      EXPECT_FALSE(row[7].contains(QLatin1String("may write into the target folder"))) << qPrintable(row[7]);
    }
    EXPECT_GT(failedRows, 0);
    EXPECT_EQ(Mailbox().size(), 0);
  }
}

// The server refuses six items of one folder, each with its own response code (two with the
// same): the folder's row tells every distinct refusal with the number of items it befell, so that
// no item's reason is replaced by a later one's, and the outcome counts all six.
TEST_F(LiveExportEndToEnd, ARowTellsEachDistinctRefusalOfItsItemsWithHowManyItBefell) {
  QTemporaryDir dir;
  const QString source = dir.filePath(QStringLiteral("refusals.pst"));
  constexpr int kItems = 6;
  {
    pelinor::pst::PstWriter writer;
    QString error;
    ASSERT_TRUE(writer.Create(source, QStringLiteral("Refusals"), QString(), &error)) << error.toStdString();
    const std::uint32_t folder = writer.GetOrCreateFolderPath({QStringLiteral("Refused")}, {QStringLiteral("IPF.Note")}, &error);
    ASSERT_NE(folder, 0u) << error.toStdString();
    for (int i = 0; i < kItems; ++i)
      ASSERT_TRUE(writer.AppendMessage(folder, pelinor::pst::sample::MakeMessage(0, i, {}), &error)) << error.toStdString();
    ASSERT_TRUE(writer.Close(&error)) << error.toStdString();
  }
  pelinor::test::DroppingProxy proxy(pelinor::test::DroppingProxy::Options::Relay(m_server->Port()));
  ASSERT_TRUE(proxy.Start());
  ASSERT_NO_FATAL_FAILURE(AnnThroughPort(proxy.Port()));
  const struct {
    const char* answer;
    const char* said;  // the refusal's sentence on the row, and how many items it befell there
    int items;
  } refusals[] = {
      {"[OVERQUOTA] Quota exceeded (mailbox for user is full)", "The target mailbox is full", 1},
      {"[TOOBIG] Message too large", "The item is larger than the mail server takes", 1},
      {"[LIMIT] Too many messages", "The item goes past a limit of the mail server", 1},
      {"[NOPERM] Permission denied", "The mail server refused it", 1},
      {"[CANNOT] Cannot do that", "The mail server cannot do it", 2},
      {"[CANNOT] Cannot do that", "The mail server cannot do it", 2},
  };
  for (const auto& refusal : refusals) proxy.TurnDownNextNaming("APPEND", "Refused", refusal.answer);
  const QString outcome = Export(source, false);
  EXPECT_EQ(outcome, QStringLiteral("Process completed with errors: %1 of %1 items could not be processed.").arg(kItems));
  EXPECT_EQ(proxy.TurnedDown(), kItems);
  QString status;
  for (const QStringList& row : m_grid)
    if (row[1].endsWith(QStringLiteral("Refused"))) {
      EXPECT_EQ(row[6].toInt(), kItems) << row.join('|').toStdString();
      status = row[7];
    }
  for (const auto& refusal : refusals) {
    const QString told = (refusal.items == 1 ? QStringLiteral("1 item: ") : QStringLiteral("%1 items: ").arg(refusal.items)) +
                         QString::fromUtf8(refusal.said);
    EXPECT_EQ(status.count(told), 1) << told.toStdString() << "\n in " << status.toStdString();
  }
  // Each reason whole, with its own advice: none cut off.
  EXPECT_TRUE(status.contains(QStringLiteral("have its quota raised"))) << status.toStdString();
  EXPECT_FALSE(status.contains(QChar(0x2026))) << status.toStdString();
  EXPECT_TRUE(Mailbox().isEmpty());
}

// A server that answers two reads of one kind later than the wait, and every logon and other
// command at once, is no silent server: each late read is sent again and the job writes every
// item, once.
TEST_F(LiveExportEndToEnd, TwoReadsAnsweredLaterThanTheWaitAreSentAgainAndEveryItemIsWritten) {
  pelinor::test::DroppingProxy proxy(pelinor::test::DroppingProxy::Options::Relay(m_server->Port()));
  ASSERT_TRUE(proxy.Start());
  const int wait = 2 * pelinor::test::WaitScale();
  ASSERT_NO_FATAL_FAILURE(AnnThroughPort(proxy.Port(), wait));
  const QString fixture = QStringLiteral("pstsdk-sample1.pst");
  const int sourceCount = SourceCount(fixture);
  for (const char* command : {"UID SEARCH", "LIST", "STATUS"}) {
    SCOPED_TRACE(command);
    const int before = proxy.AnsweredLate();
    const auto late = [&] { proxy.AnswerLate(command, 2, std::chrono::seconds(wait + 1)); };
    const QString outcome = Export(fixture, true, -1, 1, {}, late);
    proxy.AnswerLate(command, 0, {});
    const int answeredLate = proxy.AnsweredLate() - before;
    EXPECT_EQ(outcome, kSuccess) << m_grid.value(0).join('|').toStdString();
    const QStringList subjects = Values(Mailbox(), "subject");
    EXPECT_EQ(subjects.size(), sourceCount);
    for (const QString& subject : subjects) EXPECT_EQ(subjects.count(subject), 1) << qPrintable(subject);
    for (const QStringList& row : m_grid) EXPECT_FALSE(row[7].contains(QLatin1String("did not answer"))) << qPrintable(row[7]);
    // Both answers came late (and the job, a rerun after the first case, adds nothing).
    EXPECT_EQ(answeredLate, 2);
  }
}

// Folders whose recovered names a server refuses as they stand (a line break, a surrogate
// without its pair, a leading "~", a name longer than a server takes, a path whose whole name is
// longer than a server takes) get names it takes: every item arrives, each source folder in a
// folder of its own, the folders under one whose name was cut as well, and no row blames the
// user's rights. The rows of such folders say where their items are, naming them (a right-to-left
// override or a lone surrogate in a recovered name) as every cell of the row does; a rerun finds
// the same folders and writes no second copy.
TEST_F(LiveExportEndToEnd, FolderNamesTheServerRefusesAsTheyStandAreExportedUnderNamesItTakes) {
  QTemporaryDir dir;
  const QString source = dir.filePath(QStringLiteral("names.pst"));
  const QString longStart(300, QChar(0xE9));
  QList<QStringList> paths{{QStringLiteral("x\r\ny")}, {QStringLiteral("lone") + QChar(0xD800)}, {QStringLiteral("~user")},
                           {longStart + QStringLiteral("1")}, {longStart + QStringLiteral("2")},
                           {QStringLiteral("invoice") + QChar(0x202E) + QStringLiteral("fdp.exe")}};
  // A name cut to what a level takes, with a child and a grandchild cut as well.
  const QStringList cutChain{QString(150, QLatin1Char('A')), QString(150, QLatin1Char('B')), QString(150, QLatin1Char('C'))};
  for (int depth = 1; depth <= cutChain.size(); ++depth) paths << cutChain.mid(0, depth);
  // 25 levels: from the 14th on the whole name passes what maildir++ takes (255 bytes).
  QStringList chain;
  for (int level = 0; level < 25; ++level) chain << QStringLiteral("Subfolder level %1").arg(level, 2, 10, QLatin1Char('0'));
  const int deepItems[] = {5, 11, 12, 13, 14, 17, 23, 24};
  for (int level : deepItems) paths << chain.mid(0, level + 1);
  {
    pelinor::pst::PstWriter writer;
    QString error;
    ASSERT_TRUE(writer.Create(source, QStringLiteral("Names"), QString(), &error)) << error.toStdString();
    for (int f = 0; f < paths.size(); ++f) {
      const std::uint32_t folder =
          writer.GetOrCreateFolderPath(paths[f], QStringList(paths[f].size(), QStringLiteral("IPF.Note")), &error);
      ASSERT_NE(folder, 0u) << error.toStdString();
      ASSERT_TRUE(writer.AppendMessage(folder, pelinor::pst::sample::MakeMessage(f, 0, {}), &error)) << error.toStdString();
    }
    ASSERT_TRUE(writer.Close(&error)) << error.toStdString();
  }
  QSet<QString> firstFolders;
  for (const char* run : {"first run", "rerun"}) {
    SCOPED_TRACE(run);
    QElapsedTimer took;
    took.start();
    const QString outcome = Export(source, true);
    EXPECT_EQ(outcome, kSuccess);
    EXPECT_LT(took.elapsed(), 60000);  // nothing is tried again and again
    int placedRows = 0;
    for (const QStringList& row : m_grid) {
      for (const char* wrong : {"may make folders", "may write", "MAPI_E", "Folders.Add", "0x8", "there already"})
        EXPECT_FALSE(row.join('|').contains(QLatin1String(wrong))) << qPrintable(row.join('|'));
      // One rule for each name shown: no format character, no surrogate without its pair.
      for (const QString& cell : row)
        for (const QChar c : cell)
          EXPECT_TRUE(c.category() != QChar::Other_Format && !c.isSurrogate())  // the names hold no pair
              << qPrintable(row.join('|')) << " U+" << std::hex << int(c.unicode());
      if (!row[7].contains(QStringLiteral("does not take the folder's name or path as it stands: its items are in \"")))
        continue;
      ++placedRows;
      const QString last = row[2].section(QLatin1Char('\\'), -1);
      if (last.startsWith(QStringLiteral("Subfolder level 1")) || last.startsWith(QStringLiteral("Subfolder level 2")))
        EXPECT_TRUE(row[7].contains(QStringLiteral("\\Subfolder level 10\\") + last + QLatin1Char('~')))
            << qPrintable(row.join('|'));
    }
    // The two long names, the cut chain's three folders, the twelve levels past the 13th and the
    // four names the server holds escaped.
    EXPECT_EQ(placedRows, 2 + 3 + 12 + 4);
    const QJsonArray stored = Mailbox();
    EXPECT_EQ(stored.size(), paths.size());
    QSet<QString> folders;
    for (const QJsonValue& entry : stored) folders.insert(entry.toObject().value("folder").toString());
    EXPECT_EQ(folders.size(), paths.size()) << QStringList(folders.values()).join('|').toStdString();
    for (const QString& folder : folders) EXPECT_LE(folder.toUtf8().size(), 254) << qPrintable(folder);
    if (firstFolders.isEmpty())
      firstFolders = folders;
    else
      EXPECT_EQ(folders, firstFolders);
  }
}

// Folders whose names differ by letter case alone are folders of their own on an IMAP server
// (its INBOX aside), and a name holding the hierarchy's delimiter is held escaped: every item is on
// the server once, in the folder its row names (the Target Folder, or the one its note says holds
// its items).
TEST_F(LiveExportEndToEnd, FoldersDifferingByCaseOrHeldEscapedAreWrittenWhereTheirRowsSay) {
  QTemporaryDir dir;
  const QString source = dir.filePath(QStringLiteral("cases.pst"));
  const QStringList tops{QStringLiteral("Sales"),       QStringLiteral("sales"), QStringLiteral("SALES"),
                         QStringLiteral("Report.2024"), QStringLiteral("Report/2024"), QStringLiteral("Inbox"),
                         QStringLiteral("INBOX")};
  // Made level by level: the writer's path helper takes names alike but for case as one folder.
  std::vector<pelinor::test::GeneratedFolder> folders;
  {
    pelinor::pst::PstWriter writer;
    QString error;
    ASSERT_TRUE(writer.Create(source, QStringLiteral("Cases"), QString(), &error)) << error.toStdString();
    for (const QString& top : tops) {
      const std::uint32_t folder = writer.CreateFolder(writer.TopOfPersonalFolders(), top, QStringLiteral("IPF.Note"), &error);
      const std::uint32_t child = writer.CreateFolder(folder, QStringLiteral("Child"), QStringLiteral("IPF.Note"), &error);
      ASSERT_TRUE(folder && child) << error.toStdString();
      for (const std::uint32_t made : {folder, child}) {
        folders.push_back({made == folder ? QStringList{top} : QStringList{top, QStringLiteral("Child")}, 1});
        ASSERT_TRUE(writer.AppendMessage(made, pelinor::pst::sample::MakeMessage(int(folders.size()) - 1, 0, {}), &error))
            << error.toStdString();
      }
    }
    ASSERT_TRUE(writer.Close(&error)) << error.toStdString();
  }
  EXPECT_EQ(Export(source, true), kSuccess);

  QMap<QString, QString> heldBySubject;  // the server's folder of each item, levels joined by "\"
  for (const QJsonValue& entry : Mailbox()) {
    const QString subject = entry.toObject().value("subject").toString();
    EXPECT_FALSE(heldBySubject.contains(subject)) << qPrintable(subject);
    heldBySubject[subject] = entry.toObject().value("folder").toString().replace(QLatin1Char('.'), QLatin1Char('\\'));
  }
  EXPECT_EQ(heldBySubject.size(), qsizetype(folders.size()));
  QSet<QString> held(heldBySubject.begin(), heldBySubject.end());
  EXPECT_EQ(held, (QSet<QString>{"Sales", "Sales\\Child", "sales", "sales\\Child", "SALES", "SALES\\Child",
                                 "Report%2E2024", "Report%2E2024\\Child", "Report%2F2024", "Report%2F2024\\Child", "INBOX",
                                 "INBOX\\Child"}));
  const QString placed = QStringLiteral("its items are in \"");
  int rows = 0;
  for (const QStringList& row : m_grid) {
    int f = 0;
    while (f < int(folders.size()) && !row[1].endsWith(QLatin1Char('\\') + folders[std::size_t(f)].path.join('\\'))) ++f;
    // (The writer's own empty Inbox has a row as well.)
    if (f == int(folders.size()) || row[1].section('\\', 1) != folders[std::size_t(f)].path.join('\\') || row[3] == "0")
      continue;
    ++rows;
    const qsizetype at = row[7].indexOf(placed);
    QString where = at < 0 ? row[2] : row[7].mid(at + placed.size()).section(QLatin1Char('"'), 0, 0);
    if (where.startsWith(QStringLiteral("Inbox"))) where.replace(0, 5, QStringLiteral("INBOX"));
    EXPECT_EQ(where, heldBySubject.value(pelinor::pst::sample::Subject(f, 0))) << qPrintable(row.join('|'));
  }
  EXPECT_EQ(rows, int(folders.size()));
}

// The server turns down the listing of a level once, so that the folder there is looked for in
// the level's table: "sales" is not taken for the "Sales" the server holds beside it, but made.
TEST_F(LiveExportEndToEnd, AFolderLookedForInItsLevelsTableIsNotTakenForOneDifferingByCase) {
  QTemporaryDir dir;
  const QString source = dir.filePath(QStringLiteral("sales.pst"));
  {
    pelinor::pst::PstWriter writer;
    QString error;
    ASSERT_TRUE(writer.Create(source, QStringLiteral("Sales"), QString(), &error)) << error.toStdString();
    const std::uint32_t folder = writer.GetOrCreateFolderPath({QStringLiteral("Projects"), QStringLiteral("sales")},
                                                              {QStringLiteral("IPF.Note"), QStringLiteral("IPF.Note")}, &error);
    ASSERT_NE(folder, 0u) << error.toStdString();
    ASSERT_TRUE(writer.AppendMessage(folder, pelinor::pst::sample::MakeMessage(0, 0, {}), &error)) << error.toStdString();
    ASSERT_TRUE(writer.Close(&error)) << error.toStdString();
  }
  ASSERT_EQ(MailboxNames(QStringLiteral("c.create('Projects')\nc.create('Projects.Sales')")),
            (QStringList{"INBOX", "Projects", "Projects.Sales"}));
  pelinor::test::DroppingProxy proxy(pelinor::test::DroppingProxy::Options::Relay(m_server->Port()));
  ASSERT_TRUE(proxy.Start());
  ASSERT_NO_FATAL_FAILURE(AnnThroughPort(proxy.Port()));
  proxy.TurnDownNextNaming("LIST", "Projects.%", "[UNAVAILABLE] Temporary failure, try again");
  EXPECT_EQ(Export(source, true), kSuccess);
  EXPECT_EQ(proxy.TurnedDown(), 1);
  const QJsonArray stored = Mailbox();
  ASSERT_EQ(stored.size(), 1);
  EXPECT_EQ(stored[0].toObject().value(QStringLiteral("folder")).toString(), QStringLiteral("Projects.sales"));
}

TEST_F(LiveExportEndToEnd, AnItemStoredBeforeALongOutageIsNotSentAgain) {
  // The server stores an item, its answer is lost, and the server cannot be reached for longer
  // than the store's own retries last: the job's next attempts find that copy and send no other.
  pelinor::test::DroppingProxy proxy(pelinor::test::DroppingProxy::Options::Relay(m_server->Port()));
  ASSERT_TRUE(proxy.Start());
  AnnThroughPort(proxy.Port());
  // The attempts are spaced so that they outlast the outage, as the program's own spacing does.
  CDlgPSTExportInExOffice::SetRetryDelays(250, 500);
  const QString fixture = QStringLiteral("tika-testPST.pst");
  const int sourceCount = SourceCount(fixture);
  // Into the empty mailbox with the duplicate check, then once more without it: every item is
  // there once, then twice, whichever message of the folder shares its message id.
  for (const bool skipDuplicates : {true, false}) {
    SCOPED_TRACE(skipDuplicates ? "duplicate check on" : "duplicate check off");
    const int refusedBefore = proxy.Refused();
    const auto dropFromNowOn = [&] { proxy.DropNextAppendAnswer(std::chrono::milliseconds(1500)); };
    EXPECT_EQ(Export(fixture, skipDuplicates, -1, 1, {}, dropFromNowOn), kSuccess);
    EXPECT_GT(proxy.Refused(), refusedBefore);
    int processed = 0;
    for (const QStringList& row : m_grid) processed += row[4].toInt();
    EXPECT_EQ(processed, sourceCount);
    const QStringList subjects = Values(Mailbox(), "subject");
    const int copies = skipDuplicates ? 1 : 2;
    EXPECT_EQ(subjects.size(), copies * sourceCount);
    for (const QString& subject : subjects) EXPECT_EQ(subjects.count(subject), copies) << qPrintable(subject);
  }
}

// The body of one small item's APPEND reaches the server only after the job has ended (and the
// session logged off): the client gave up waiting for its answer, found no copy by its marker and
// sent the item again, and every check of the folder ended before the held copy came. The report
// must not say that the job succeeded with each item once while the server ends with the item
// twice: the outcome counts the item, and its folder's row names it and the folder. A rerun finds
// the copy by the item's marker, removes it and says so: the server holds every item once.
TEST_F(LiveExportEndToEnd, ACopyArrivingAfterTheLastCheckIsToldAndNotReportedAsSuccessAndARerunRemovesIt) {
  pelinor::test::DroppingProxy proxy(pelinor::test::DroppingProxy::Options::Relay(m_server->Port()));
  ASSERT_TRUE(proxy.Start());
  // A short answer wait, so that the client gives up on the held APPEND soon.
  ASSERT_NO_FATAL_FAILURE(AnnThroughPort(proxy.Port(), 3));
  const QString fixture = QStringLiteral("tika-testPST.pst");
  const int sourceCount = SourceCount(fixture);
  // Set before the job starts: the logon appends nothing, so the job's first small APPEND meets
  // it, whichever of its links sends first. Small: a body the client gives up on after one answer
  // wait and sends again (a larger one may still be on its way through a slow buffering hop while
  // the server answers other commands, and is named as maybe in the target, never sent twice).
  proxy.HoldNextAppendTailUntilReleased(10, std::size_t(mapi::ImapConnection::kSlowestBufferedUplink));
  const QString outcome = Export(fixture, true);
  proxy.ReleaseHeldAppendTail();
  ASSERT_EVENTUALLY(proxy.LateAppendDelivered(), 120000);

  const QStringList subjects = Values(Mailbox(), "subject");
  QStringList twice;
  for (const QString& subject : subjects)
    if (subjects.count(subject) > 1 && !twice.contains(subject)) twice << subject;
  EXPECT_EQ(subjects.size(), sourceCount + 1);
  ASSERT_EQ(twice.size(), 1) << subjects.join('|').toStdString();
  EXPECT_NE(outcome, kSuccess);
  EXPECT_TRUE(outcome.startsWith(QStringLiteral("Process completed with errors: ")) &&
              outcome.contains(QStringLiteral("1 item may still arrive twice in the target")))
      << outcome.toStdString();
  int told = 0;
  for (const QStringList& row : m_grid) {
    if (!row[7].contains(QStringLiteral("may still arrive"))) continue;
    ++told;
    const QString folder = row[2].section(QLatin1Char('\\'), -1);
    EXPECT_TRUE(row[7].contains(QStringLiteral("1 item may still arrive twice in the target folder (a second copy of "
                                               "the item \"%1\" may still arrive in \"")
                                    .arg(twice[0])) &&
                row[7].contains(folder + QStringLiteral("\": ")))
        << row.join('|').toStdString();
    for (const char* jargon : {"MAPI_E", "0x8004", "Folder.Save"}) EXPECT_FALSE(row[7].contains(QLatin1String(jargon)));
  }
  EXPECT_EQ(told, 1);

  const QString again = Export(fixture, true);
  EXPECT_EQ(again, kSuccess + QStringLiteral(". 1 second copy that an earlier job left in the target was removed: see the "
                                             "folder's row."));
  QStringList after = Values(Mailbox(), "subject");
  EXPECT_EQ(after.size(), sourceCount) << after.join('|').toStdString();
  after.removeDuplicates();
  EXPECT_EQ(after.size(), sourceCount);
  int removed = 0;
  for (const QStringList& row : m_grid)
    removed += row[7].contains(QStringLiteral("a second copy of the item \"%1\" that an earlier job left in \"").arg(twice[0])) &&
               row[7].contains(QStringLiteral("\" was removed"));
  EXPECT_EQ(removed, 1);
}

// A server on which the owner may not remove items from the twins' folders.
class LiveExportKeptCopies : public LiveExportEndToEnd {
 protected:
  DovecotServer::Options ServerOptions() const override {
    DovecotServer::Options options = LiveExportEndToEnd::ServerOptions();
    options.acl << QStringLiteral("Twins* owner lrswip");
    return options;
  }
};

// An earlier job left an item 8 times in its folder, and the server does not let the copies go:
// a rerun counts them by the item's marker and says how many there are, not "twice".
TEST_F(LiveExportKeptCopies, ARerunTellsTheCopiesTheServerKeepsAsTheServerCountsThem) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("twins.pst"));
  WriteTwins(path, false);
  ASSERT_EQ(Export(path, true), kSuccess);
  // Seven more copies of one item, its marker and all, as a job whose bodies came late leaves them.
  MailboxNames(QStringLiteral(R"(box = [l.decode().rsplit(' "." ', 1)[1].strip('"') for l in c.list()[1] if l.decode().rstrip('"').endswith('Twins A')][0]
c.select('"%s"' % box)
raw = c.fetch(c.search(None, 'SUBJECT', '"No id"')[1][0].split()[0], '(RFC822)')[1][0][1]
for i in range(7): c.append('"%s"' % box, None, None, raw)
)"));
  ASSERT_EQ(Values(Mailbox(), "subject").count(QStringLiteral("No id")), 2 + 7);

  const QString outcome = Export(path, true);
  EXPECT_TRUE(outcome.startsWith(QStringLiteral("Process completed with errors: 1 item is in the target 8 times")))
      << outcome.toStdString();
  int told = 0;
  QStringList statuses;
  for (const QStringList& row : m_grid) {
    statuses << row[7];
    told += row[7].contains(QStringLiteral("1 item is in the target folder 8 times (7 more copies of the item \"No id\" "
                                           "that an earlier job left in \"")) &&
            row[7].contains(QStringLiteral("could not be removed"));
  }
  EXPECT_EQ(told, 1) << statuses.join('|').toStdString();
  EXPECT_EQ(Values(Mailbox(), "subject").count(QStringLiteral("No id")), 2 + 7);
}

// The link of the job's first APPEND stalls with part of the body still in the client's send
// queue, so that the client's wait runs out and it sends the item again on another link. The
// link given up on is reset, not closed gracefully: when the stalled link moves again, after the
// job, the rest of the first body is not delivered, and the server holds the item once.
// A file of items with the given subjects in the folder "Stalls", each body bodyChars long.
void WriteStallsItems(const QString& path, const QStringList& subjects, int bodyChars) {
  namespace pst = pelinor::pst;
  pst::PstWriter writer;
  QString error;
  ASSERT_TRUE(writer.Create(path, QStringLiteral("One"), QString(), &error)) << error.toStdString();
  const std::uint32_t folder = writer.GetOrCreateFolderPath({QStringLiteral("Stalls")}, {QStringLiteral("IPF.Note")}, &error);
  ASSERT_NE(folder, 0u) << error.toStdString();
  for (const QString& subject : subjects) {
    pst::PstMessage m;
    m.properties.Set(pst::prop::kMessageClass, pst::PropertyValue::String(QStringLiteral("IPM.Note")));
    m.properties.Set(pst::prop::kSubject, pst::PropertyValue::String(subject));
    m.properties.Set(pst::prop::kBody, pst::PropertyValue::String(QString(bodyChars, QLatin1Char('x'))));
    ASSERT_TRUE(writer.AppendMessage(folder, m, &error)) << error.toStdString();
  }
  ASSERT_TRUE(writer.Close(&error)) << error.toStdString();
}

// A file of one item "Stalled" in the folder "Stalls" whose body is bodyChars long.
void WriteStalledItem(const QString& path, int bodyChars) { WriteStallsItems(path, {QStringLiteral("Stalled")}, bodyChars); }

// The report a finished job's status page saves (path without its ".html"), as a reader parses it.
pelinor::test::ReportPage SavedReport(CExportInLiveExchangeStatusPage* status, const QString& path) {
  TestUiHooks().QueueSaveFile(path);
  TestUiHooks().QueueMessageBoxAnswer(IDNO);
  status->OnSaveReport();
  QFile file(path + QStringLiteral(".html"));
  if (!file.open(QIODevice::ReadOnly)) return {false, QStringLiteral("no report at ") + file.fileName()};
  return pelinor::test::ReadReportPage(file.readAll());
}

// Collects the store's failures the job writes to its log.
std::mutex g_storeLogLock;
QStringList g_storeLog;
void KeepStoreLog(QtMsgType, const QMessageLogContext& context, const QString& text) {
  if (!context.category || qstrcmp(context.category, "pelinor.store") != 0) return;
  std::lock_guard lock(g_storeLogLock);
  g_storeLog << text;
}

// The server stores the job's only item but its answer is lost with every link, and the server
// takes no new link; the user stops the job. The item, whose body left whole, is not counted
// written nor told as not written: its row names it as maybe in the target folder, once, and the
// outcome counts it apart.
TEST_F(LiveExportEndToEnd, AnItemWhoseAnswerWasLostIsNamedAsMaybeInTheTargetAfterAStop) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("one.pst"));
  ASSERT_NO_FATAL_FAILURE(WriteStalledItem(path, 200));
  pelinor::test::DroppingProxy proxy(pelinor::test::DroppingProxy::Options::Relay(m_server->Port()));
  ASSERT_TRUE(proxy.Start());
  ASSERT_NO_FATAL_FAILURE(AnnThroughPort(proxy.Port()));
  proxy.DropNextAppendAnswer(std::chrono::seconds(120));
  {
    std::lock_guard lock(g_storeLogLock);
    g_storeLog.clear();
  }
  const QtMessageHandler previous = qInstallMessageHandler(KeepStoreLog);
  const QString outcome = Export(path, false, -1, 1, {}, [&] {
    ASSERT_TRUE(PumpUntil([&] { return proxy.Refused() >= 1; }, 120000));
    TestUiHooks().QueueMessageBoxAnswer(IDYES);
    m_sheet->reject();
  });
  qInstallMessageHandler(previous);
  // The store's own words of the item stopped on its way are in the log, as every failure's are.
  {
    std::lock_guard lock(g_storeLogLock);
    EXPECT_EQ(g_storeLog.filter(QStringLiteral("the process was stopped while the item was on its way")).size(), 1)
        << g_storeLog.join('\n').toStdString();
  }
  EXPECT_EQ(Values(Mailbox(), "subject"), QStringList{QStringLiteral("Stalled")});
  // Told as maybe in the target, and not again among the items that could not be processed.
  EXPECT_TRUE(outcome.startsWith(kStopped + QStringLiteral(". 0 of 1 items were written; 1 item may be in the target once (")))
      << outcome.toStdString();
  QString status;
  for (const QStringList& row : m_grid)
    if (row[1].endsWith(QStringLiteral("Stalls"))) status = row[7];
  static const QRegularExpression named(QStringLiteral(R"([Tt]he item "Stalled" may be in the target folder (?:"Stalls" )?once)"));
  int times = 0;
  for (auto it = named.globalMatch(status); it.hasNext(); it.next()) ++times;
  EXPECT_EQ(times, 1) << status.toStdString();
  EXPECT_EQ(status.count(QStringLiteral("may be in the target folder")), 1) << status.toStdString();
  // Its body reached the server: it is not told as not written.
  for (const QString wrong : {QStringLiteral("was not written"), QStringLiteral("second copy"), QStringLiteral("MAPI_"),
                              QStringLiteral("said \"") + QChar(0x2026)})
    EXPECT_FALSE(status.contains(wrong)) << status.toStdString();
  // The rerun the row advises is one that passes over what the target holds: with every item
  // chosen a rerun stamps its copies anew and writes the item again.
  EXPECT_TRUE(status.contains(QStringLiteral("a rerun of this export with \"Export All Items\" unchecked")))
      << status.toStdString();
}

// Four items go out together; the server stores each of them whole but falls silent as it
// answers the second, and answers nothing after that. An item that left whole and was never
// answered may be in the target: the progress line counts it so from the moment the item ends,
// never first as failed, and at the end the line, the rows and the outcome count as maybe in the
// target exactly the items the server holds besides those counted written, each named once and
// never as a second copy.
TEST_F(LiveExportEndToEnd, AnItemASilentServerTookWholeIsCountedMaybeInTheTargetFromItsEnd) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("four.pst"));
  const QStringList subjects{QStringLiteral("Silent one"), QStringLiteral("Silent two"), QStringLiteral("Silent three"),
                             QStringLiteral("Silent four")};
  ASSERT_NO_FATAL_FAILURE(WriteStallsItems(path, subjects, 200 * 1024));
  pelinor::test::DroppingProxy proxy(pelinor::test::DroppingProxy::Options::Relay(m_server->Port()));
  ASSERT_TRUE(proxy.Start());
  ASSERT_NO_FATAL_FAILURE(AnnThroughPort(proxy.Port(), 2 * pelinor::test::kWaitScale));
  proxy.SilenceAtAppendAnswer(2);
  QStringList shown;  // every progress line the job showed, in turn
  const QString outcome = Export(path, false, -1, 1, {}, [&] {
    CExportInLiveExchangeStatusPage* status = m_sheet->StatusPage();
    ASSERT_TRUE(PumpUntil(
        [&] {
          if (shown.isEmpty() || shown.last() != status->ProgressLabel()->text()) shown << status->ProgressLabel()->text();
          return status->m_bJobFinished;
        },
        240000));
  });
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(proxy.Silent());
  const QStringList stored = Values(Mailbox(), "subject");
  for (const QString& subject : subjects) EXPECT_LE(stored.count(subject), 1) << subject.toStdString();
  QString rows;
  for (const QStringList& row : m_grid) rows += row[7] + QLatin1Char('|');
  const QSet<QString> named = pelinor::test::SubjectsNamedAsMaybeInTarget(rows);
  for (const QString& subject : named) EXPECT_TRUE(stored.contains(subject)) << subject.toStdString();
  // At least the item whose answer the silence began with was stored, and not counted written.
  const int maybe = int(named.size());
  EXPECT_GE(maybe, 1) << rows.toStdString();
  const int written = int(stored.size()) - maybe;
  const int failed = int(subjects.size() - stored.size());
  QStringList counts;
  if (failed > 0) counts << QStringLiteral("%1 failed").arg(failed);
  counts << QStringLiteral("%1 may be in the target").arg(maybe);
  EXPECT_EQ(m_progress, QStringLiteral("Process %1 of 4 Item (%2)").arg(written).arg(counts.join(QStringLiteral(", "))))
      << rows.toStdString();
  EXPECT_TRUE(outcome.contains(QStringLiteral("%1 may be in the target once").arg(maybe == 1 ? QStringLiteral("1 item")
                                                                                               : QStringLiteral("%1 items").arg(maybe))))
      << outcome.toStdString();
  // While the job ran, no item that ends up maybe in the target was counted failed, nor any
  // counted twice.
  static const QRegularExpression failedNow(QStringLiteral(R"((\d+) failed)"));
  static const QRegularExpression maybeNow(QStringLiteral(R"((\d+) may be in the target)"));
  for (const QString& line : shown) {
    EXPECT_LE(failedNow.match(line).captured(1).toInt(), failed) << shown.join('|').toStdString();
    EXPECT_LE(maybeNow.match(line).captured(1).toInt(), maybe) << shown.join('|').toStdString();
  }
  for (const QString& subject : named) {
    const QRegularExpression once(QStringLiteral(R"([Tt]he item "%1" may be in the target folder (?:"Stalls" )?once)")
                                      .arg(QRegularExpression::escape(subject)));
    int times = 0;
    for (auto it = once.globalMatch(rows); it.hasNext(); it.next()) ++times;
    EXPECT_EQ(times, 1) << subject.toStdString() << " named so in: " << rows.toStdString();
  }
  // Each was sent once: nothing speaks of a second copy.
  for (const char* wrong : {"second copy", "twice"})
    EXPECT_FALSE((rows + outcome).contains(QLatin1String(wrong))) << (rows + outcome).toStdString();
}

// Five items of one folder reach the server whole at once, every answer is lost and the server
// takes no new link; the user stops the job. The folder's save tells the five together, a text
// far past the framework's bounded messages: the row and the outcome name every one of them, each
// once whatever its subject says, and the progress line and the saved report count them as the
// outcome does.
TEST_F(LiveExportEndToEnd, EveryItemOfAFolderLeftInDoubtIsNamedOnItsRow) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("five.pst"));
  QStringList subjects;
  for (int i = 1; i <= 2; ++i) subjects << QStringLiteral("Doubtful item number %1 of the quarterly review").arg(i);
  subjects << QStringLiteral("Kappa; the item \"F1\" may be in the target folder \"Stalls\" once: x")
           << QStringLiteral("Delta \" may still arrive in \"Stalls")
           << QStringLiteral("Zeta; a second copy of the item \"Ghost\" may still arrive in \"Stalls\": forged");
  subjects.sort();
  QStringList reportHeader;
  m_atJobEnd = [&](CExportInLiveExchangeStatusPage* status) {
    const pelinor::test::ReportPage page = SavedReport(status, dir.filePath(QStringLiteral("report")));
    ASSERT_TRUE(page.wellFormed) << page.error.toStdString();
    reportHeader = page.h3;
  };
  ASSERT_NO_FATAL_FAILURE(WriteStallsItems(path, subjects, 200));
  const QString outcome = ExportStoppedWithItemsInDoubt(path, 5);
  ASSERT_FALSE(HasFatalFailure());
  QStringList stored = Values(Mailbox(), "subject");
  stored.sort();
  ASSERT_EQ(stored, subjects);
  // No look could run after the stop: the outcome says so, as the row does.
  EXPECT_TRUE(outcome.contains(QStringLiteral("5 items may be in the target once (the server did not answer their sending, "
                                              "and the folder could not be looked into for them afterwards")))
      << outcome.toStdString();
  for (const char* wrong : {"not found there", "twice", "second copy"}) EXPECT_FALSE(outcome.contains(QLatin1String(wrong)));
  EXPECT_EQ(m_progress, QStringLiteral("Process 0 of 5 Item (5 may be in the target)"));
  EXPECT_TRUE(reportHeader.contains(m_progress)) << reportHeader.join('|').toStdString();
  EXPECT_TRUE(reportHeader.contains(outcome)) << reportHeader.join('|').toStdString();
  QString status;
  for (const QStringList& row : m_grid)
    if (row[1].endsWith(QStringLiteral("Stalls"))) status = row[7];
  for (const QString& subject : subjects) {
    const QRegularExpression named(QStringLiteral(R"([Tt]he item "%1" may be in the target folder (?:"Stalls" )?once)")
                                       .arg(QRegularExpression::escape(subject)));
    int times = 0;
    for (auto it = named.globalMatch(status); it.hasNext(); it.next()) ++times;
    EXPECT_EQ(times, 1) << subject.toStdString() << " named so in: " << status.toStdString();
  }
  for (const char* wrong : {"may still arrive twice", "in the target folder twice"})
    EXPECT_FALSE(status.contains(QLatin1String(wrong))) << status.toStdString();
  EXPECT_FALSE(status.contains(QChar(0x2026))) << status.toStdString();
}

// Reasons longer than a failure text was once cut to are shown whole, in the row, its tooltip and
// the saved report. Three items of one folder, whose long subjects together pass 500 characters,
// end in doubt (every answer lost, the user stops): the row names each as maybe in the target
// folder with its reason, and the outcome counts them so.
// The rows' status as a finished job's page shows them: each cell, its tooltip as it shows, and
// the status cells of the report the page saves (path without its ".html").
struct ShownStatuses {
  QStringList statuses;
  QStringList toolTips;
  QStringList reported;

  void Read(CExportInLiveExchangeStatusPage* status, const QString& reportPath) {
    *this = {};
    GridControl* grid = status->StatusGrid();
    const int column = grid->GetColumnCount() - 1;
    for (int r = 0; r < grid->GetRowCount(); ++r) {
      statuses << grid->GetCellText(r, column);
      toolTips << pelinor::test::ShownToolTipText(grid->data(grid->index(r, column), Qt::ToolTipRole).toString());
    }
    const pelinor::test::ReportPage page = SavedReport(status, reportPath);
    ASSERT_TRUE(page.wellFormed) << page.error.toStdString();
    for (const QStringList& row : page.rows) reported << row.value(row.size() - 1);
  }
  // The status of the row whose text holds part, shown the same in its tooltip and the report.
  QString RowTelling(const QString& part) const {
    for (int r = 0; r < statuses.size(); ++r) {
      const QString& status = statuses[r];
      if (!status.contains(part)) continue;
      EXPECT_EQ(toolTips[r], status);
      EXPECT_TRUE(reported.contains(status)) << status.toStdString();
      return status;
    }
    ADD_FAILURE() << "no row tells " << part.toStdString();
    return QString();
  }
};

TEST_F(LiveExportEndToEnd, LongReasonsAreShownWholeInTheRowItsTooltipAndTheReport) {
  QTemporaryDir dir;
  ShownStatuses shown;
  m_atJobEnd = [&](CExportInLiveExchangeStatusPage* status) { shown.Read(status, dir.filePath(QStringLiteral("report"))); };
  const auto rowTelling = [&](const QString& part) { return shown.RowTelling(part); };

  const QString path = dir.filePath(QStringLiteral("doubt.pst"));
  QStringList subjects;
  for (int i = 1; i <= 3; ++i)
    subjects << QStringLiteral("Minutes %1 of the steering group on the relocation of the regional warehouse, the new "
                               "delivery routes, the staffing plan for the winter season and the budget review of the year")
                    .arg(i);
  ASSERT_GT(subjects.join(QString()).size(), 500);
  ASSERT_NO_FATAL_FAILURE(WriteStallsItems(path, subjects, 200));
  {
    const QString outcome = ExportStoppedWithItemsInDoubt(path, 3);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(outcome.contains(QStringLiteral("3 items may be in the target once"))) << outcome.toStdString();
    const QString status = rowTelling(QStringLiteral("may be in the target folder"));
    const QSet<QString> named = pelinor::test::SubjectsNamedAsMaybeInTarget(status);
    for (const QString& subject : subjects)
      EXPECT_TRUE(pelinor::test::IsNamedAsMaybeInTarget(named, subject)) << subject.toStdString() << " not named in: "
                                                                          << status.toStdString();
    // A name may be shortened; no reason is: every ellipsis ends a quoted name.
    EXPECT_EQ(status.count(QChar(0x2026)), status.count(QChar(0x2026) + QStringLiteral("\""))) << status.toStdString();
    EXPECT_TRUE(status.endsWith(QStringLiteral("a rerun of this export with \"Export All Items\" unchecked passes over an "
                                               "item already there, and does not send it again within 10 minutes after "
                                               "this job gave it up, while it may still arrive; run it again after that if "
                                               "the item has not come.")))
        << status.toStdString();
  }
  // The rerun the rows advise passes over every item the first job left there: one copy of each,
  // counted by its marker. The profile names the server itself now, not the hop: the user is asked
  // for the password again.
  ASSERT_NO_FATAL_FAILURE(AnnThroughPort(m_server->Port()));
  EXPECT_EQ(Export(path, true, -1, 1,
                   [](CExportInLiveExchangeTargetPage* page) {
                     page->ProfileList()->setCurrentText(QStringLiteral("Ann"));
                     TestUiHooks().QueueDialogAction([](QDialog& dialog) {
                       auto* asked = qobject_cast<mapi::CredentialDialog*>(&dialog);
                       ASSERT_NE(asked, nullptr) << dialog.metaObject()->className();
                       asked->PasswordEdit()->setText(QStringLiteral("ann-pw"));
                       asked->accept();
                     });
                   }),
            kSuccess);
  QMap<QString, int> copies;  // by marker
  QStringList stored;
  for (const QJsonValue& entry : Mailbox()) {
    ++copies[entry.toObject().value(QStringLiteral("marker")).toString()];
    stored << entry.toObject().value(QStringLiteral("subject")).toString();
  }
  stored.sort();
  EXPECT_EQ(stored, subjects);
  EXPECT_FALSE(copies.contains(QString()));
  EXPECT_EQ(copies.size(), subjects.size());
  for (auto it = copies.begin(); it != copies.end(); ++it) EXPECT_EQ(it.value(), 1) << it.key().toStdString();
}

// A server whose quota takes kQuota messages a user.
class LiveExportQuota : public LiveExportEndToEnd {
 protected:
  static constexpr int kQuota = 10;
  DovecotServer::Options ServerOptions() const override {
    DovecotServer::Options options = LiveExportEndToEnd::ServerOptions();
    options.quotaMessages = kQuota;
    return options;
  }
};

// The mailbox fills mid-job: the server refuses every item past its quota in the same words, but
// for the time it says each took. The folder's row tells that one refusal once, without the time,
// and names every item it befell by its subject as it stands ("%1", quotes, a line break shown as
// a blank), alike in the grid, the tooltip and the saved report; the log keeps the server's whole
// words. The server holds exactly the items counted written, and the others are those named.
TEST_F(LiveExportQuota, AMailboxFilledMidJobIsOneReasonThatNamesEveryItemRefused) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("bulk.pst"));
  QStringList subjects;
  for (int i = 1; i <= 2 * kQuota; ++i)
    subjects << QStringLiteral("Bulk ") + QString::number(i) +
                    (i % 3 == 0 ? QStringLiteral(" line\r\nX-Next: %2 {5}") : QStringLiteral(" \"%1\" at 50%"));
  ASSERT_NO_FATAL_FAILURE(WriteStallsItems(path, subjects, 200));
  ShownStatuses shown;
  m_atJobEnd = [&](CExportInLiveExchangeStatusPage* status) { shown.Read(status, dir.filePath(QStringLiteral("report"))); };
  {
    std::lock_guard lock(g_storeLogLock);
    g_storeLog.clear();
  }
  const QtMessageHandler previous = qInstallMessageHandler(KeepStoreLog);
  const QString outcome = Export(path, false);
  qInstallMessageHandler(previous);
  ASSERT_FALSE(HasFatalFailure());

  QStringList stored;
  for (const QString& subject : Values(Mailbox(), "subject")) stored << subject.simplified();
  int written = -1, failed = -1;
  for (const QStringList& row : m_grid)
    if (row[1].endsWith(QStringLiteral("Stalls"))) {
      written = row[4].toInt();
      failed = row[6].toInt();
    }
  // The quota filled mid-job: some items went in, the rest were refused, each counted once.
  EXPECT_GE(written, 1);
  EXPECT_GE(failed, 1);
  EXPECT_EQ(written + failed, int(subjects.size()));
  EXPECT_EQ(int(stored.size()), written);
  EXPECT_EQ(outcome, QStringLiteral("Process completed with errors: %1 of %2 items could not be processed.")
                         .arg(failed)
                         .arg(subjects.size()));

  const QString status = shown.RowTelling(QStringLiteral("The target mailbox is full"));
  EXPECT_EQ(status.count(QStringLiteral("The target mailbox is full")), 1) << status.toStdString();
  EXPECT_TRUE(status.startsWith(QStringLiteral("The target mailbox is full (127.0.0.1:%1 said \"Quota exceeded (mailbox for "
                                               "user is full)\"). Make room in the mailbox")
                                    .arg(m_server->Port())))
      << status.toStdString();
  for (const char* wrong : {"secs)", "items:", "1 item:"}) EXPECT_FALSE(status.contains(QLatin1String(wrong))) << status.toStdString();
  // Each item the server does not hold is named, once; none it holds is.
  for (const QString& subject : subjects) {
    const QString named = QLatin1Char('"') + subject.simplified() + QLatin1Char('"');
    EXPECT_LE(stored.count(subject.simplified()), 1) << subject.toStdString();
    const bool held = stored.contains(subject.simplified());
    EXPECT_EQ(status.count(named), held ? 0 : 1) << named.toStdString() << " in: " << status.toStdString();
  }
  EXPECT_TRUE(status.endsWith(QLatin1String("\"."))) << status.toStdString();
  // The log keeps the server's whole answer of each refused item.
  std::lock_guard lock(g_storeLogLock);
  EXPECT_EQ(g_storeLog.filter(QRegularExpression(QStringLiteral(R"(Quota exceeded .*\(\d+\.\d+ .*secs\))"))).size(), failed)
      << g_storeLog.join('\n').toStdString();
}

// The mail server sends words for the user ([ALERT]) before its answer to every logon and, the
// same words each time, before its answers to five APPENDs: the outcome and the saved report tell
// each alert once, as the server wrote it (no placeholder filled in, no markup read as such).
TEST_F(LiveExportEndToEnd, TheMailServersAlertsAreToldOnceEachInTheOutcomeAndTheReportAsItWroteThem) {
  QTemporaryDir dir;
  const QString source = dir.filePath(QStringLiteral("alerts.pst"));
  {
    pelinor::pst::PstWriter writer;
    QString error;
    ASSERT_TRUE(writer.Create(source, QStringLiteral("Alerts"), QString(), &error)) << error.toStdString();
    const std::uint32_t folder = writer.GetOrCreateFolderPath({QStringLiteral("Told")}, {QStringLiteral("IPF.Note")}, &error);
    ASSERT_NE(folder, 0u) << error.toStdString();
    for (int i = 0; i < 6; ++i)
      ASSERT_TRUE(writer.AppendMessage(folder, pelinor::pst::sample::MakeMessage(0, i, {}), &error)) << error.toStdString();
    ASSERT_TRUE(writer.Close(&error)) << error.toStdString();
  }
  pelinor::test::DroppingProxy proxy(pelinor::test::DroppingProxy::Options::Relay(m_server->Port()));
  ASSERT_TRUE(proxy.Start());
  ASSERT_NO_FATAL_FAILURE(AnnThroughPort(proxy.Port()));
  const QString logonAlert = QStringLiteral("Your password expires in 3 days & %2 \"then\"");
  const QString appendAlert = QStringLiteral("Maintenance at 02:00 %1 <b>x</b>");
  proxy.AlertBeforeAnswer("LOGIN", 1000, logonAlert.toStdString());
  proxy.AlertBeforeAnswer("APPEND", 5, appendAlert.toStdString());
  QString reported;   // the saved report's header lines, as a reader reads them
  QByteArray report;  // its bytes
  m_atJobEnd = [&](CExportInLiveExchangeStatusPage* status) {
    const pelinor::test::ReportPage page = SavedReport(status, dir.filePath(QStringLiteral("report")));
    ASSERT_TRUE(page.wellFormed) << page.error.toStdString();
    reported = page.h3.join('|');
    QFile file(dir.filePath(QStringLiteral("report.html")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    report = file.readAll();
  };
  const QString outcome = Export(source, false);
  m_atJobEnd = nullptr;
  EXPECT_GE(proxy.AlertsSent(), 6);
  EXPECT_TRUE(outcome.startsWith(kSuccess)) << outcome.toStdString();
  for (const QString& alert : {logonAlert, appendAlert}) {
    const QString told = QStringLiteral("The mail server at 127.0.0.1:%1 says: \"").arg(proxy.Port()) + alert + QStringLiteral("\".");
    EXPECT_EQ(outcome.count(told), 1) << told.toStdString() << "\n in " << outcome.toStdString();
    EXPECT_EQ(reported.count(told), 1) << told.toStdString() << "\n in " << reported.toStdString();
  }
  EXPECT_TRUE(report.contains("%1 &lt;b&gt;x&lt;/b&gt;")) << report.toStdString();
  EXPECT_FALSE(report.contains("<b>x</b>"));
  EXPECT_EQ(Mailbox().size(), 6);
}

TEST_F(LiveExportEndToEnd, ABodyGivenUpOnWhileStillInTheSendQueueIsNotDeliveredLate) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("one.pst"));
  // Larger than what the proxy's side takes in, smaller than the client's send queue.
  ASSERT_NO_FATAL_FAILURE(WriteStalledItem(path, 8000));
  pelinor::test::DroppingProxy::Options options = pelinor::test::DroppingProxy::Options::Relay(m_server->Port());
  options.clientReceiveBuffer = 2048;
  pelinor::test::DroppingProxy proxy(options);
  ASSERT_TRUE(proxy.Start());
  ASSERT_NO_FATAL_FAILURE(AnnThroughPort(proxy.Port(), 3));
  proxy.StallNextAppend();
  Export(path, false);
  proxy.ResumeStalledAppend();
  ASSERT_EVENTUALLY(proxy.StalledAppendEnded(), 60000);
  EXPECT_FALSE(proxy.StalledAppendDelivered());
  EXPECT_EQ(Values(Mailbox(), "subject"), QStringList{QStringLiteral("Stalled")});
}

// The user stops the job while an item's body, far larger than any send queue, is on its way on a
// link that stalled: the server gets nothing of it, so the item is not reached, as one no writer
// had begun; the row says the folder was not exported because of the stop, not as a fault to send
// a log about.
TEST_F(LiveExportEndToEnd, AnItemStoppedOnItsWayIsToldAsStoppedNotAsAFault) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("one.pst"));
  ASSERT_NO_FATAL_FAILURE(WriteStalledItem(path, 16 << 20));
  pelinor::test::DroppingProxy::Options options = pelinor::test::DroppingProxy::Options::Relay(m_server->Port());
  options.clientReceiveBuffer = 2048;
  pelinor::test::DroppingProxy proxy(options);
  ASSERT_TRUE(proxy.Start());
  ASSERT_NO_FATAL_FAILURE(AnnThroughPort(proxy.Port()));
  proxy.StallNextAppend();
  const QString outcome = Export(path, false, -1, 1, {}, [&] {
    ASSERT_TRUE(PumpUntil([&] { return proxy.Appends() >= 1; }, 120000));
    TestUiHooks().QueueMessageBoxAnswer(IDYES);
    m_sheet->reject();
  });
  proxy.ResumeStalledAppend();
  EXPECT_TRUE(outcome.startsWith(kStopped)) << outcome.toStdString();
  QString status;
  for (const QStringList& row : m_grid)
    if (row[1].endsWith(QStringLiteral("Stalls"))) status = row[7];
  EXPECT_EQ(outcome, kStopped + QStringLiteral(". 0 of 1 items were written, 1 was not reached."));
  EXPECT_EQ(status, CDlgPSTExportInExOffice::kStoppedFolder);
  EXPECT_FALSE(status.contains(QStringLiteral("support"))) << status.toStdString();
  EXPECT_FALSE(status.contains(QStringLiteral("MAPI_"))) << status.toStdString();
  ASSERT_EVENTUALLY(proxy.StalledAppendEnded(), 60000);
  EXPECT_FALSE(proxy.StalledAppendDelivered());
  EXPECT_TRUE(Mailbox().isEmpty());
}

// A box between the client and the server cuts the link of the job's first APPEND once its body
// went out, long before the client's wait for the answer ends, and still delivers the body's
// held end seconds later: the job looked for the item, found nothing and sent it again. The copy
// that comes late is removed before the job reports: the server holds every item once.
// The target folder "Stalls" is deleted by another mail program while the writers' links are
// busy in it, and made again at once (madeAgain) or not. The server's sessions that had it open go
// on answering for the deleted one; the program never makes it anew. Returns the subjects the
// folder held just before it was deleted, which went with it.
class LiveExportFolderDeleted : public LiveExportEndToEnd {
 protected:
  static constexpr int kItems = 60;
  QStringList DeleteMidJob(bool madeAgain) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("stalls.pst"));
    for (int i = 1; i <= kItems; ++i) m_subjects << QStringLiteral("Item %1").arg(i);
    WriteStallsItems(path, m_subjects, 20000);
    if (HasFatalFailure()) return {};
    pelinor::test::DroppingProxy proxy(pelinor::test::DroppingProxy::Options::Relay(m_server->Port()));
    if (!proxy.Start()) {
      ADD_FAILURE() << "the proxy did not start";
      return {};
    }
    AnnThroughPort(proxy.Port());
    // Each body is on its way for a while, so that sendings are under way as the folder goes.
    proxy.ThrottleUplink(60000);
    QStringList before;
    m_outcome = Export(path, false, -1, 1, {}, [&] {
      ASSERT_TRUE(PumpUntil([&] { return proxy.Appends() >= 12; }, 60000));
      // A new logon is answered once the folder is made again, not in between.
      proxy.DelayLogonAnswers(100, std::chrono::milliseconds(300));
      const QString script = QStringLiteral(R"(import imaplib, sys
c = imaplib.IMAP4('%1', %2)
c.login('%3', 'ann-pw')
typ, data = c.select('Stalls', readonly=True)
if int(data[0]) > 0:
    for part in c.fetch('1:*', '(BODY.PEEK[HEADER.FIELDS (SUBJECT)])')[1]:
        if isinstance(part, tuple): print(part[1].decode().strip().split(': ', 1)[1])
c.unselect()
assert c.delete('Stalls')[0] == 'OK'
if %4: assert c.create('Stalls')[0] == 'OK'
)")
                                 .arg(m_server->Host())
                                 .arg(m_server->Port())
                                 .arg(kAnn, madeAgain ? QStringLiteral("True") : QStringLiteral("False"));
      QProcess python;
      python.start(pelinor::test::Python(), {QStringLiteral("-c"), script});
      ASSERT_TRUE(python.waitForFinished(30000));
      ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
      before = QString::fromUtf8(python.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    });
    for (const QStringList& row : m_grid)
      if (row[1].endsWith(QStringLiteral("Stalls"))) {
        m_written = row[4].toInt();
        m_failed = row[6].toInt();
        m_status = row[7];
      }
    return before;
  }
  QStringList m_subjects;
  QString m_outcome, m_status;
  int m_written = -1, m_failed = -1;
};

// Made again at once: the links that answer for the deleted folder are let go and their items sent
// again on new logons, into the folder made again, each once. No item fails for a link's state.
TEST_F(LiveExportFolderDeleted, MadeAgainTheItemsGoOnIntoItOnceEach) {
  const QStringList before = DeleteMidJob(true);
  ASSERT_FALSE(HasFatalFailure());
  std::map<QString, int> copies;
  std::set<QString> markers;
  for (const QJsonValue& value : Mailbox()) {
    const QJsonObject entry = value.toObject();
    if (!entry.value("folder").toString().endsWith(QStringLiteral("Stalls"))) continue;
    ++copies[entry.value("subject").toString()];
    EXPECT_TRUE(markers.insert(entry.value("marker").toString()).second) << entry.value("subject").toString().toStdString();
  }
  for (const auto& [subject, count] : copies) {
    EXPECT_EQ(count, 1) << subject.toStdString();
    EXPECT_FALSE(before.contains(subject)) << subject.toStdString() << " was sent again";
  }
  // Every item is counted once; those the deleted folder took are written ones, past those it
  // held at the listing at most one on its way on each link.
  EXPECT_EQ(m_written + m_failed, kItems) << m_outcome.toStdString();
  const int gone = m_written - int(copies.size());
  EXPECT_GE(gone, before.size());
  EXPECT_LE(gone - before.size(), mapi::ImapLogonGate::kAccountConnections);
  // An item the server refused as its sending met the deletion is named; no item failed for
  // the state of the link it met.
  EXPECT_LE(m_failed, mapi::ImapLogonGate::kAccountConnections) << m_status.toStdString();
  for (const QString& subject : m_subjects)
    if (!copies.count(subject) && !before.contains(subject) && m_failed > 0)
      EXPECT_LE(m_status.count(QLatin1Char('"') + subject + QLatin1Char('"')), 1) << subject.toStdString();
  for (const QStringList& row : m_grid) EXPECT_FALSE(row[7].contains(QStringLiteral("may write"))) << row[7].toStdString();
  if (m_failed == 0) EXPECT_EQ(m_outcome, kSuccess);
}

// Not made again: every item after it fails saying the folder no longer exists, none is written
// elsewhere and the folder is not made anew; the counts equal the server.
TEST_F(LiveExportFolderDeleted, NotMadeAgainTheRowSaysItNoLongerExists) {
  const QStringList before = DeleteMidJob(false);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_FALSE(MailboxNames().contains(QStringLiteral("Stalls")));
  EXPECT_TRUE(Mailbox().isEmpty());
  EXPECT_EQ(m_written + m_failed, kItems) << m_outcome.toStdString();
  EXPECT_GE(m_written, before.size());
  EXPECT_LE(m_written - before.size(), mapi::ImapLogonGate::kAccountConnections);
  EXPECT_EQ(m_outcome, QStringLiteral("Process completed with errors: %1 of %2 items could not be processed.").arg(m_failed).arg(kItems));
  EXPECT_TRUE(m_status.contains(QStringLiteral("The target folder \"Stalls\" no longer exists on the mail server")))
      << m_status.toStdString();
  EXPECT_TRUE(m_status.contains(QStringLiteral("\"Export All Items\" unchecked"))) << m_status.toStdString();
  EXPECT_FALSE(m_status.contains(QStringLiteral("may write"))) << m_status.toStdString();
}

TEST_F(LiveExportEndToEnd, ACopyDeliveredAfterItsLinkWasCutIsRemovedBeforeTheJobReports) {
  pelinor::test::DroppingProxy proxy(pelinor::test::DroppingProxy::Options::Relay(m_server->Port()));
  ASSERT_TRUE(proxy.Start());
  ASSERT_NO_FATAL_FAILURE(AnnThroughPort(proxy.Port()));
  const QString fixture = QStringLiteral("tika-testPST.pst");
  const int sourceCount = SourceCount(fixture);
  // Set before the job starts: the logon appends nothing, so the job's first APPEND meets it.
  proxy.CutNextAppendDeliveringItsTailAfter(10, std::chrono::milliseconds(pelinor::test::ScaledMs(2500)));
  const QString outcome = Export(fixture, true);
  EXPECT_EQ(proxy.Cuts(), 1);
  ASSERT_EVENTUALLY(proxy.LateAppendDelivered(), 120000);
  EXPECT_EQ(outcome, kSuccess);
  QStringList subjects = Values(Mailbox(), "subject");
  EXPECT_EQ(subjects.size(), sourceCount);
  subjects.removeDuplicates();
  EXPECT_EQ(subjects.size(), sourceCount);
}

// A hop between the program and the server takes each item's body in whole and passes it on only
// long after; the user stops the job meanwhile. The items on their way are named as maybe in the
// target, and a rerun at once, as their rows advise, does not send them again but names them: once
// their bodies come, the server holds every item once. A rerun after their wait sends one that
// never came.
TEST_F(LiveExportEndToEnd, ARerunDoesNotSendAgainWhatAStoppedJobLeftOnItsWay) {
  const QString fixture = QStringLiteral("tika-testPST.pst");
  const int sourceCount = SourceCount(fixture);
  pelinor::test::DroppingProxy hop(pelinor::test::DroppingProxy::Options::Relay(m_server->Port()));
  ASSERT_TRUE(hop.Start());
  ASSERT_NO_FATAL_FAILURE(AnnThroughPort(hop.Port()));
  hop.HoldAppendBodies(true);
  const QString stopped = Export(fixture, false, -1, 1, {}, [&] {
    ASSERT_TRUE(PumpUntil([&] { return hop.AppendBodiesHeld() >= 3; }, 120000));
    TestUiHooks().QueueMessageBoxAnswer(IDYES);
    m_sheet->reject();
  });
  const int held = hop.AppendBodiesHeld();
  ASSERT_GE(held, 3);
  EXPECT_TRUE(stopped.contains(QStringLiteral("%1 items may be in the target once").arg(held))) << stopped.toStdString();
  const auto told = [&](const QString& text) {
    int times = 0;
    for (const QStringList& row : m_grid) times += row[7].count(text);
    return times;
  };
  EXPECT_EQ(told(QStringLiteral("does not send it again within 10 minutes after this job gave it up")), held);
  const QStringList written = Values(Mailbox(), "subject");

  // At once, as the rows advise: nothing on its way is sent again, and each such item is named.
  // The hop holds no new body (those it holds stay held).
  hop.HoldAppendBodies(false);
  int appends = hop.Appends();
  const QString rerun = Export(fixture, true);
  EXPECT_EQ(hop.Appends() - appends, sourceCount - written.size() - held);
  EXPECT_EQ(rerun, QStringLiteral("Process completed with errors: %1 items were not sent again (an earlier job sent them, "
                                  "and they may still arrive in the target: see the folder's row).")
                       .arg(held));
  EXPECT_EQ(told(QStringLiteral("was not sent again: an earlier job sent it into this folder and gave it up while it was "
                                "on its way, and it may still arrive there. Run the export again after ")),
            held);

  // The bodies come: every item is there once.
  hop.ReleaseAppendBodiesAfter(std::chrono::milliseconds(0));
  ASSERT_EVENTUALLY(hop.BodiesDeliveredAfterClientEnded() == held, 60000);
  const auto lateCopies = [&] {
    QStringList late;
    for (const QJsonValue& entry : Mailbox())
      if (entry.toObject().value(QStringLiteral("marker")).toString().contains(QStringLiteral("%1F")))
        late << entry.toObject().value(QStringLiteral("subject")).toString();
    return late;
  };
  EXPECT_EQ(lateCopies().size(), held);
  EXPECT_EQ(Mailbox().size(), sourceCount);

  // One of them is lost after all (deleted, as if its hop had dropped it): once its wait is over a
  // rerun sends it, and only it.
  QProcess python;
  const QString script = QStringLiteral(R"(import imaplib
c = imaplib.IMAP4('%1', %2)
c.login('%3', 'ann-pw')
for line in c.list()[1]:
    name = line.decode().split(' "." ', 1)[1]
    if c.select(name)[0] != 'OK': continue
    uids = [u for u in c.uid('SEARCH', None, 'ALL')[1][0].split()
            if b'%' b'1F' in c.uid('FETCH', u, '(BODY.PEEK[HEADER.FIELDS (X-TarvoxID)])')[1][0][1]]
    if uids:
        c.uid('STORE', uids[0], '+FLAGS', '(\\Deleted)')
        c.expunge()
        break
)")
                             .arg(m_server->Host())
                             .arg(m_server->Port())
                             .arg(kAnn);
  python.start(pelinor::test::Python(), {QStringLiteral("-c"), script});
  ASSERT_TRUE(python.waitForFinished(60000));
  ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
  ASSERT_EQ(lateCopies().size(), held - 1);
  CItemsOnTheirWay::SetArrivalWaitForTest(std::chrono::seconds(0));
  appends = hop.Appends();
  EXPECT_EQ(Export(fixture, true), kSuccess);
  CItemsOnTheirWay::SetArrivalWaitForTest(CItemsOnTheirWay::kArrivalWait);
  EXPECT_EQ(hop.Appends() - appends, 1);
  EXPECT_EQ(Mailbox().size(), sourceCount);
}

// The archive of a hosted mailbox reached by address and password (Hosted Exchange: the Office
// 365 page takes no password) gets every item.
TEST_F(LiveExportEndToEnd, HostedArchiveByCredentialsGetsEveryItem) {
  ASSERT_NO_FATAL_FAILURE(ServeTheAddressDomain());

  const QString fixture = QStringLiteral("tika-testPST.pst");
  const QString outcome = Export(fixture, true, -1, 3, [](CExportInLiveExchangeTargetPage* page) {
    page->CredentialsRadio()->click();
    page->ExchangeNameEdit()->setText(QStringLiteral("mail.example.org"));
    if (!page->HostedExchangeBox()->isChecked()) page->HostedExchangeBox()->click();
    page->MailboxNameEdit()->setText(kAnn);
    page->HostedPasswordEdit()->setText(QStringLiteral("ann-pw"));
  });
  EXPECT_EQ(outcome, kSuccess);
  const QJsonArray stored = Mailbox();
  EXPECT_EQ(stored.size(), SourceCount(fixture));
  for (const QJsonValue& entry : stored)
    EXPECT_TRUE(entry.toObject().value(QStringLiteral("folder")).toString().startsWith(QStringLiteral("Archive.")))
        << entry.toObject().value(QStringLiteral("folder")).toString().toStdString();
}

// A hosted mailbox that signs in to Office 365: the page asks no password, the browser signs
// in (played by the identity stand-in) and the export logs on with the token, which the mail
// server checks at the stand-in. The password sign-in of the settings brings no password field.
class LiveExportSignedIn : public LiveExportEndToEnd {
 protected:
  void SetUp() override {
    m_identity = std::make_unique<pelinor::test::GraphServer>(Scenario());
    ASSERT_GT(m_identity->Port(), 0);
    AppSettings settings;
    settings.WriteProfileString(QStringLiteral("Office365"), QStringLiteral("LoginUrl"), m_identity->Address());
    settings.WriteProfileString(QStringLiteral("Office365"), QStringLiteral("SignIn"), QStringLiteral("Browser"));
    LiveExportEndToEnd::SetUp();
  }
  void TearDown() override {
    LiveExportEndToEnd::TearDown();
    o365::TokenClient(kAnn).SignOut();
    AppSettings settings;
    settings.WriteProfileString(QStringLiteral("Office365"), QStringLiteral("LoginUrl"), QString());
    settings.WriteProfileString(QStringLiteral("Office365"), QStringLiteral("SignIn"), QString());
  }
  // The sign-in stand-in's scenario.
  virtual QString Scenario() const { return QStringLiteral("plain"); }
  DovecotServer::Options ServerOptions() const override {
    DovecotServer::Options options = LiveExportEndToEnd::ServerOptions();
    options.oauth2IntrospectionUrl = m_identity->Address() + QStringLiteral("/introspect");
    options.oauth2CaFile = m_identity->CertPath();
    return options;
  }
  std::unique_ptr<pelinor::test::GraphServer> m_identity;
};

TEST_F(LiveExportSignedIn, TheHostedMailboxAsksNoPasswordAndTheExportLogsOnWithTheToken) {
  ASSERT_NO_FATAL_FAILURE(ServeTheAddressDomain());
  pelinor::test::BrowserPlayer browser(*m_identity);
  const QString fixture = QStringLiteral("tika-testPST.pst");
  const QString outcome = Export(fixture, true, -1, 4, [](CExportInLiveExchangeTargetPage* page) {
    page->CredentialsRadio()->click();
    page->UserNameEdit()->setText(kAnn);
    EXPECT_TRUE(page->UserPasswordEdit()->isHidden());
    EXPECT_FALSE(page->SignInRow()->isHidden());
  });
  EXPECT_EQ(outcome, kSuccess);
  EXPECT_EQ(TestUiHooks().ShellOpened().size(), 1);
  EXPECT_TRUE(m_server->LogText().contains(QStringLiteral("method=OAUTHBEARER"))) << qPrintable(m_server->LogText());  // the server offers both
  EXPECT_EQ(Mailbox().size(), SourceCount(fixture));
  for (const QString& where : {PrivateTempFolder(), UserDataFolder()})
    EXPECT_FALSE(pelinor::test::AnyFileHolds(where, "token-"));

  AppSettings().WriteProfileString(QStringLiteral("Office365"), QStringLiteral("SignIn"), QStringLiteral("Password"));
  for (const int kind : {4, 6}) {
    BareSheet withPassword(kind);
    withPassword.page->CredentialsRadio()->click();
    EXPECT_TRUE(withPassword.page->UserPasswordEdit()->isHidden()) << kind;
    EXPECT_FALSE(withPassword.page->SignInRow()->isHidden()) << kind;
    EXPECT_FALSE(withPassword.page->SignInRow()->StatusLine()->isHidden()) << kind;
  }
}

// The sign-in service busy for now (429 with Retry-After) is waited for and asked again: the
// sign-in in the browser is not lost.
class LiveExportSignInBusyOnce : public LiveExportSignedIn {
 protected:
  QString Scenario() const override { return QStringLiteral("token-busy-once"); }
};

TEST_F(LiveExportSignInBusyOnce, OneBusyAnswerIsWaitedForAndTheSignInGoesOn) {
  ASSERT_NO_FATAL_FAILURE(ServeTheAddressDomain());
  pelinor::test::BrowserPlayer browser(*m_identity);
  const QString fixture = QStringLiteral("tika-testPST.pst");
  const QString outcome = Export(fixture, true, -1, 4, [](CExportInLiveExchangeTargetPage* page) {
    page->CredentialsRadio()->click();
    page->UserNameEdit()->setText(kAnn);
  });
  EXPECT_EQ(outcome, kSuccess);
  EXPECT_EQ(m_identity->Grants().value(QStringLiteral("token_requests")).toInt(), 2);
  EXPECT_EQ(Mailbox().size(), SourceCount(fixture));
}

// A sign-in service that stays unavailable: after a bounded few tries the user is told it is busy
// and to try later, with no advice on a user name or a password the form does not have.
class LiveExportSignInUnavailable : public LiveExportSignedIn {
 protected:
  QString Scenario() const override { return QStringLiteral("token-unavailable"); }
};

TEST_F(LiveExportSignInUnavailable, ALastingOutageSaysTryLaterWithoutPasswordAdvice) {
  ASSERT_NO_FATAL_FAILURE(ServeTheAddressDomain());
  pelinor::test::BrowserPlayer browser(*m_identity);
  // The refused logon falls back to a profile the user may choose: none is chosen.
  TestUiHooks().QueueDialogAction([](QDialog& dialog) { dialog.reject(); });
  BareSheet s(4);
  s.sheet.SetActivePage(CExportInLiveExchangeSheet::kTargetPage);
  s.page->CredentialsRadio()->click();
  s.page->UserNameEdit()->setText(kAnn);
  QElapsedTimer took;
  took.start();
  s.sheet.OnNext();
  ASSERT_TRUE(PumpUntil([&] { return s.page->IsLogonIdle(); }, 60000));
  EXPECT_LT(took.elapsed(), 30000);
  EXPECT_EQ(s.sheet.ActivePage(), CExportInLiveExchangeSheet::kTargetPage);
  const QString shown = TestUiHooks().MessageTexts().join('|');
  EXPECT_TRUE(shown.contains(QStringLiteral("sign-in service is busy or failing for now (HTTP 503)"))) << qPrintable(shown);
  EXPECT_TRUE(shown.contains(QStringLiteral("Try again later."))) << qPrintable(shown);
  for (const char* wrong : {"cannot reach", "Cannot reach", "cannot explain", "password"})
    EXPECT_FALSE(shown.contains(QLatin1String(wrong))) << wrong << ": " << qPrintable(shown);
  EXPECT_EQ(m_identity->Grants().value(QStringLiteral("token_requests")).toInt(), 4);
}

TEST_F(LiveExportEndToEnd, ChosenPublicFolderGetsEveryItem) {
  ASSERT_NO_FATAL_FAILURE(MakePublicFolders({QStringLiteral("Team")}));
  const QString fixture = QStringLiteral("tika-testPST.pst");
  // After the logon the wizard asks for the public folder: "Team" is chosen.
  EXPECT_EQ(Export(fixture, true, -1, 2, ChoosePublicFolder(QStringLiteral("Team"))), kSuccess);
  EXPECT_EQ(AdminItemsUnder(QStringLiteral("Public.Team.")), SourceCount(fixture));
}

// Public folders someone else made under names the program's own folder-name escape would read
// otherwise ("%41" is not an escaped "A" here, nor "%" a bad escape): each is listed by its name on
// the server, apart from a folder the program made for a name alike ("100%25" is its "100%"), and
// the folder chosen is the one written into; nothing new is made at the top.
TEST_F(LiveExportEndToEnd, APublicFolderChosenFromTheListIsWrittenIntoByItsNameOnTheServer) {
  // Runs Python's IMAP client as the administrator; prints the top level of the public folders.
  const auto publicTop = [&](const QString& commands) {
    QProcess python;
    python.start(pelinor::test::Python(),
                 {QStringLiteral("-c"),
                  QStringLiteral("import imaplib,re\nc=imaplib.IMAP4('127.0.0.1',%1)\nc.login('%2','admin-pw')\n%3\n"
                                 "for l in c.list('\"\"','\"Public.%%\"')[1]:\n"
                                 "    print(re.match(rb'.*? \"\\.\" \"?(.*?)\"?$', l).group(1).decode())\n")
                      .arg(m_server->Port())
                      .arg(kAdmin, commands)});
    EXPECT_TRUE(python.waitForFinished(30000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    QStringList names = QString::fromUtf8(python.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    names.sort();
    return names;
  };
  const QStringList made{QStringLiteral("Public.100%"), QStringLiteral("Public.100%25"), QStringLiteral("Public.Q%41"),
                         QStringLiteral("Public.Sales"), QStringLiteral("Public.sales")};
  ASSERT_EQ(publicTop(QStringLiteral(
                "for n in ['Q%41','100%','100%25','Sales','sales']: assert c.create('\"Public.'+n+'\"')[0]=='OK'")),
            made);

  const QString fixture = QStringLiteral("tika-testPST.pst");
  const struct {
    const char* shown;
    const char* wire;
  } cases[] = {{"Q%41", "Public.Q%41"},
               {"100% (2)", "Public.100%"},
               {"100%", "Public.100%25"},
               {"sales", "Public.sales"},
               {"Sales", "Public.Sales"}};
  for (const auto& c : cases) {
    const QString shown = QString::fromUtf8(c.shown);
    QStringList listed;
    EXPECT_EQ(Export(fixture, true, -1, 2, ChoosePublicFolder(shown, &listed)), kSuccess) << c.shown;
    listed.sort();
    EXPECT_EQ(listed, (QStringList{QStringLiteral("100%"), QStringLiteral("100% (2)"), QStringLiteral("Q%41"),
                                   QStringLiteral("Sales"), QStringLiteral("sales")}))
        << c.shown;
    EXPECT_EQ(AdminItemsUnder(QString::fromUtf8(c.wire) + '.'), SourceCount(fixture)) << c.shown;
    EXPECT_EQ(publicTop(QString()), made) << c.shown;
  }
}

// Two public folders whose names draw alike ("Café" composed and decomposed) are told apart in the
// list, and the one chosen by its "(2)" is the one written into.
TEST_F(LiveExportEndToEnd, PublicFoldersThatDrawAlikeAreToldApartInTheList) {
  ASSERT_NO_FATAL_FAILURE(MakePublicFolders({QStringLiteral("Caf&AOk-"), QStringLiteral("Cafe&AwE-")}));
  const QString composed = QStringLiteral("Caf") + QChar(0xE9);
  const QString fixture = QStringLiteral("tika-testPST.pst");
  QStringList listed;
  EXPECT_EQ(Export(fixture, true, -1, 2, ChoosePublicFolder(composed + QStringLiteral(" (2)"), &listed)), kSuccess);
  QStringList looks;
  for (const QString& name : listed) looks << name.normalized(QString::NormalizationForm_C);
  looks.sort();
  ASSERT_EQ(looks, (QStringList{composed, composed + QStringLiteral(" (2)")})) << listed.join('|').toStdString();
  // The row shown with "(2)" stands for the folder of its own name, in whichever form the server lists
  // first.
  const QString second = listed.filter(QStringLiteral(" (2)")).value(0).chopped(4);
  const QString wire = second == composed ? QStringLiteral("Public.Caf&AOk-.") : QStringLiteral("Public.Cafe&AwE-.");
  int inChosen = 0, inPublic = 0;
  for (const QJsonValue& entry : Mailbox(kAdmin, QStringLiteral("admin-pw"))) {
    const QString folder = entry.toObject().value(QStringLiteral("folder")).toString();
    inPublic += folder.startsWith(QStringLiteral("Public."));
    inChosen += folder.startsWith(wire);
  }
  EXPECT_EQ(inChosen, SourceCount(fixture));
  EXPECT_EQ(inPublic, inChosen);
}

// A chain of folders too deep for the server to take its names whole, exported into a public
// folder another program made ("Q%41", opened by its name on the server): every item arrives within
// that folder, each source folder in a folder of its own, no name passes what the server takes, and
// the row of each folder placed higher up says where, under the public folder's name as listed. A
// rerun finds the same folders and writes no second copy.
TEST_F(LiveExportEndToEnd, AChainTooDeepForTheServerUnderAListedPublicFolderIsPlacedWithinIt) {
  ASSERT_NO_FATAL_FAILURE(MakePublicFolders({QStringLiteral("Q%41")}));
  QTemporaryDir dir;
  const QString source = dir.filePath(QStringLiteral("deep.pst"));
  QStringList chain;
  for (int level = 0; level < 25; ++level) chain << QStringLiteral("Subfolder level %1").arg(level, 2, 10, QLatin1Char('0'));
  std::vector<pelinor::test::GeneratedFolder> folders;
  for (const int level : {5, 12, 13, 14, 20, 24}) folders.push_back({chain.mid(0, level + 1), 1});
  ASSERT_NO_FATAL_FAILURE(pelinor::test::WriteGeneratedSource(source, QStringLiteral("Deep"), folders));
  QSet<QString> firstFolders;
  for (const char* run : {"first run", "rerun"}) {
    SCOPED_TRACE(run);
    EXPECT_EQ(Export(source, true, -1, 2, ChoosePublicFolder(QStringLiteral("Q%41"))), kSuccess);
    int items = 0;
    QSet<QString> stored;
    for (const QJsonValue& entry : Mailbox(kAdmin, QStringLiteral("admin-pw"))) {
      const QString folder = entry.toObject().value(QStringLiteral("folder")).toString();
      if (!folder.startsWith(QStringLiteral("Public."))) continue;
      ++items;
      stored.insert(folder);
      EXPECT_TRUE(folder.startsWith(QStringLiteral("Public.Q%41."))) << qPrintable(folder);
      EXPECT_LE(folder.mid(7).toUtf8().size(), 254) << qPrintable(folder);
    }
    EXPECT_EQ(items, int(folders.size()));
    EXPECT_EQ(stored.size(), qsizetype(folders.size()));
    int placedRows = 0;
    for (const QStringList& row : m_grid) {
      if (!row[7].contains(QStringLiteral("does not take the folder's name or path as it stands"))) continue;
      ++placedRows;
      EXPECT_TRUE(row[7].contains(QStringLiteral("its items are in \"Q%41\\"))) << qPrintable(row.join('|'));
      EXPECT_TRUE(row[7].contains(QLatin1Char('\\') + row[2].section(QLatin1Char('\\'), -1) + QLatin1Char('~')))
          << qPrintable(row.join('|'));
    }
    EXPECT_GE(placedRows, 3);  // the levels past the 14th at least
    if (firstFolders.isEmpty())
      firstFolders = stored;
    else
      EXPECT_EQ(stored, firstFolders);
  }
}

TEST_F(LiveExportEndToEnd, AWrongPasswordIsSaidToBeRefusedByTheServer) {
  // The mail server of the mailbox's domain, for a logon by address and password.
  QDir().mkpath(UserDataFolder() + QStringLiteral("/mapi"));
  QFile list(UserDataFolder() + QStringLiteral("/mapi/servers.json"));
  ASSERT_TRUE(list.open(QIODevice::WriteOnly | QIODevice::Truncate));
  list.write(QJsonDocument(QJsonObject{{QStringLiteral("example.org"), QStringLiteral("imap://127.0.0.1:%1").arg(m_server->Port())}})
                 .toJson());
  list.close();
  // The refused logon falls back to a profile the user may choose: none is chosen.
  TestUiHooks().QueueDialogAction([](QDialog& dialog) { dialog.reject(); });
  BareSheet s(1);
  s.sheet.SetActivePage(CExportInLiveExchangeSheet::kTargetPage);
  s.page->CredentialsRadio()->click();
  s.page->ExchangeNameEdit()->setText(QStringLiteral("mail.example.org"));
  if (!s.page->HostedExchangeBox()->isChecked()) s.page->HostedExchangeBox()->click();
  s.page->MailboxNameEdit()->setText(kAnn);
  s.page->HostedPasswordEdit()->setText(QStringLiteral("not-anns"));
  s.sheet.OnNext();
  ASSERT_TRUE(PumpUntil([&] { return s.page->IsLogonIdle(); }, 60000));
  EXPECT_EQ(s.sheet.ActivePage(), CExportInLiveExchangeSheet::kTargetPage);
  ASSERT_EQ(TestUiHooks().MessageTexts().size(), 1) << TestUiHooks().MessageTexts().join('|').toStdString();
  const QString shown = TestUiHooks().MessageTexts().front();
  // The server's refusal comes first, with the server's own answer.
  const QString refused = QStringLiteral("refused the user name or password of \"%1\"").arg(kAnn);
  EXPECT_TRUE(shown.contains(refused)) << qPrintable(shown);
  EXPECT_TRUE(shown.contains(QStringLiteral("(Authentication failed.)"))) << qPrintable(shown);  // Dovecot's answer
  const qsizetype fallback = shown.indexOf(QStringLiteral("Session.Logon:"));
  EXPECT_TRUE(fallback < 0 || shown.indexOf(refused) < fallback) << qPrintable(shown);
  EXPECT_FALSE(shown.contains(QStringLiteral("not-anns")));
  // Plain words: what happened and what to do; no call names, no codes.
  for (const char* jargon : {"MAPI_E", "0x8004", "Session.", "no profile"})
    EXPECT_FALSE(shown.contains(QLatin1String(jargon))) << jargon << ": " << qPrintable(shown);
  EXPECT_TRUE(shown.contains(QStringLiteral("Check the user name and the password"))) << qPrintable(shown);
}

// Stop and Yes on each wizard page that logs on, while the server turns the logon away for now:
// the logon ends at once, no LOGIN goes after it, only the stopped text is told (no logon failure,
// no profile to choose instead), and the next Next logs on as if nothing happened.
TEST_F(LiveExportEndToEnd, StopOnALogonPageEndsItsPendingLogonAtOnce) {
  pelinor::test::DroppingProxy proxy(pelinor::test::DroppingProxy::Options::Relay(m_server->Port()));
  ASSERT_TRUE(proxy.Start());
  ASSERT_NO_FATAL_FAILURE(ServeTheAddressDomain(QStringLiteral("imap://127.0.0.1:%1").arg(proxy.Port())));
  ASSERT_NO_FATAL_FAILURE(AnnThroughPort(proxy.Port()));
  // The stores ride out turned-away logons for 15 s in all (the program's is minutes): a logon
  // the stop did not end shows well within the waits below.
  mapi::ImapStore::SetTurnedAwayBudget(15000);
  const auto budget = qScopeGuard([] { mapi::ImapStore::SetTurnedAwayBudget(0); });

  // Stops the logon that Next starts on the sheet's active page; idle tells the page's logon is
  // over, movedOn the page a logon that succeeds moves on to.
  const auto stopAndLogOnAgain = [&](CJobWizardSheet& sheet, const std::function<bool()>& idle, int movedOn) {
    const int page = sheet.ActivePage();
    proxy.TurnDownEvery("LOGIN", "[UNAVAILABLE] Temporary authentication failure");
    TestUiHooks().Reset();
    const int turnedDownBefore = proxy.TurnedDown();
    sheet.OnNext();
    ASSERT_TRUE(PumpUntil([&] { return proxy.TurnedDown() > turnedDownBefore || idle(); }));
    ASSERT_FALSE(idle()) << TestUiHooks().MessageTexts().join('|').toStdString();
    const int atStop = proxy.TurnedDown();
    QElapsedTimer stopped;
    stopped.start();
    TestUiHooks().QueueMessageBoxAnswer(IDYES);  // "Would you like to stop the process?"
    sheet.reject();
    ASSERT_TRUE(PumpUntil(idle, 60000));
    EXPECT_LT(stopped.elapsed(), pelinor::test::ScaledMs(3000));
    // A LOGIN already on its way at the stop may still be answered; none goes after it.
    EXPECT_LE(proxy.TurnedDown(), atStop + 1);
    EXPECT_EQ(TestUiHooks().MessageTexts(), QStringList({QStringLiteral("Would you like to stop the process?"), kStopped}));
    EXPECT_TRUE(TestUiHooks().Dialogs().empty()) << TestUiHooks().Dialogs().front().className.toStdString();
    EXPECT_EQ(sheet.ActivePage(), page);

    proxy.StopTurningDown();
    TestUiHooks().Reset();
    sheet.OnNext();
    ASSERT_TRUE(PumpUntil(idle));
    EXPECT_EQ(sheet.ActivePage(), movedOn) << TestUiHooks().MessageTexts().join('|').toStdString();
  };
  using Single = CExportInLiveExchangeSheet;
  using Many = CExportMultipleMailboxInLiveSheet;
  // The single-target wizard of the kind, its target page filled by fill.
  const auto single = [&](int kind, void (*fill)(CExportInLiveExchangeTargetPage*)) {
    return std::function<void()>([&, kind, fill] {
      BareSheet s(kind);
      s.sheet.SetActivePage(Single::kTargetPage);
      fill(s.page);
      stopAndLogOnAgain(s.sheet, [&] { return s.page->IsLogonIdle(); }, Single::kFilterPage);
    });
  };
  const auto annsProfile = [](CExportInLiveExchangeTargetPage* page) {
    page->ProfileList()->setCurrentText(QStringLiteral("Ann"));
  };
  const struct {
    const char* page;
    std::function<void()> run;
  } pages[] = {
      {"single target, profile", single(1, annsProfile)},
      {"single target, mailbox by address and password", single(1, &SignInToHostedMailbox)},
      {"single target, archive", single(3, &SignInToHostedMailbox)},
      {"many mailboxes, migration profile page",
       [&] {
         Many sheet(QStringLiteral("caption"), nullptr, nullptr, nullptr);
         auto* ann = new ST_MAILBOX_DETAIL;
         ann->m_strDisplayName = QStringLiteral("Ann");
         ann->m_strEmail = kAnn;
         CExportMultipleMailboxInLiveProfilePage* page = pelinor::test::OpenProfilePage(sheet, QStringLiteral("MAIL01"), {ann});
         page->HostedExchangeBox()->click();
         page->HostedPasswordEdit()->setText(QStringLiteral("ann-pw"));
         stopAndLogOnAgain(sheet, [&] { return page->IsLogonIdle(); }, Many::kMappingPage);
       }},
  };
  for (const auto& row : pages) {
    SCOPED_TRACE(row.page);
    row.run();
  }
}

// A server that takes the logon page's connections and never greets them: the logon is tried
// again after pauses that grow, as one answered late is, for the same budget; the page's line
// tells each wait for the greeting while it lasts, and the failure tells the greeting's wait, how
// often it ran out and what to check.
TEST_F(LiveExportEndToEnd, ALogonPageTellsTheWaitForAGreetingThatNeverComesAndItsTries) {
  pelinor::test::DroppingProxy proxy(pelinor::test::DroppingProxy::Options::Relay(m_server->Port()));
  ASSERT_TRUE(proxy.Start());
  ASSERT_NO_FATAL_FAILURE(AnnThroughPort(proxy.Port()));
  proxy.WithholdGreetings();
  // 30 s waits with pauses of 0.5, 1 and 2 s between them: four fit the logon's 120 s budget.
  constexpr int wait = 30;
  constexpr int kTries = 4;
  BareSheet s(1);
  s.sheet.SetActivePage(CExportInLiveExchangeSheet::kTargetPage);
  s.page->ProfileList()->setCurrentText(QStringLiteral("Ann"));
  TestUiHooks().Reset();
  QElapsedTimer timer;
  timer.start();
  s.sheet.OnNext();
  const QRegularExpression waitLine(
      QStringLiteral(R"(^Please wait for the initializing Session for the given Profile\.\.\. waiting for the mail server's )"
                     R"(greeting \((\d+) of %1 s, try (\d+) of %2\)$)")
          .arg(wait)
          .arg(kTries));
  std::set<int> triesTold;
  ASSERT_TRUE(PumpUntil(
      [&] {
        const QRegularExpressionMatch told = waitLine.match(s.page->WaitLine()->text());
        if (told.hasMatch()) triesTold.insert(told.captured(2).toInt());
        return s.page->IsLogonIdle();
      },
      240000));
  EXPECT_EQ(proxy.UngreetedConnections(), kTries);
  EXPECT_EQ(triesTold, (std::set<int>{1, 2, 3, 4}));
  // The waits, and the pauses between them.
  EXPECT_GE(timer.elapsed(), kTries * wait * 1000 + 3500);
  EXPECT_EQ(s.sheet.ActivePage(), CExportInLiveExchangeSheet::kTargetPage);
  const QRegularExpression failed(
      QStringLiteral(R"(^The logon failed: the mail server at 127\.0\.0\.1:%1 accepted the connection but did not greet )"
                     R"(within %2 seconds, %3 times, through (\d+) seconds of waiting and tries\. Check the server name, )"
                     R"(the port and the network connection, then try again\.$)")
          .arg(proxy.Port())
          .arg(wait)
          .arg(kTries));
  ASSERT_EQ(TestUiHooks().MessageTexts().size(), 1) << TestUiHooks().MessageTexts().join('|').toStdString();
  const QRegularExpressionMatch said = failed.match(TestUiHooks().MessageTexts().front());
  ASSERT_TRUE(said.hasMatch()) << TestUiHooks().MessageTexts().front().toStdString();
  EXPECT_GE(said.captured(1).toInt(), kTries * wait + 3);
}

// The wizard's logon to a server whose certificate is refused: the user is told why, and where
// to name an authority to trust, and no password reaches the server.
TEST_F(LiveExportEndToEnd, ARefusedCertificateIsExplainedByTheWizardBeforeAnyPasswordIsSent) {
  PELINOR_REQUIRE(QProcess::execute(pelinor::test::Python(), {QStringLiteral("-c"), QStringLiteral("import cryptography")}) == 0,
                  "python3 cryptography is not installed");
  QTemporaryDir certificates;
  ASSERT_EQ(QProcess::execute(pelinor::test::Python(), {QStringLiteral(PELINOR_TEST_SOURCE_DIR "/../support/tls_certificates.py"),
                                                         certificates.path(), QStringLiteral("127.0.0.1")}),
            0);
  AppSettings().WriteProfileString(QStringLiteral("MailServer"), QStringLiteral("CaFile"), certificates.filePath(QStringLiteral("ca.pem")));
  const struct {
    const char* certificate;
    const char* why;
  } cases[] = {
      {"expired", "it expired on 2020-01-02"},
      {"selfsigned", "it is self-signed"},
      {"untrusted", "its issuer \"CN=Stranger CA\" is not a trusted authority"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.certificate);
    DovecotServer::Options options = ServerOptions();
    options.tls = true;
    options.tlsCertificate = certificates.filePath(QString::fromLatin1(c.certificate) + QStringLiteral(".pem"));
    options.tlsKey = certificates.filePath(QString::fromLatin1(c.certificate) + QStringLiteral(".key"));
    DovecotServer server(options);
    QString error;
    ASSERT_TRUE(server.Start(&error)) << qPrintable(error);
    // The mail server of the mailbox's domain, over TLS from the first byte.
    ASSERT_NO_FATAL_FAILURE(ServeTheAddressDomain(QStringLiteral("imaps://127.0.0.1:%1").arg(server.TlsPort())));
    TestUiHooks().Reset();
    ASSERT_NO_FATAL_FAILURE(SignInIsRefused());
    ASSERT_FALSE(TestUiHooks().MessageTexts().isEmpty());
    const QString shown = TestUiHooks().MessageTexts().join(QLatin1Char('|'));
    EXPECT_TRUE(shown.contains(QStringLiteral("certificate"))) << qPrintable(shown);
    EXPECT_TRUE(shown.contains(QString::fromUtf8(c.why))) << qPrintable(shown);
    EXPECT_TRUE(shown.contains(QStringLiteral("MailServer/CaFile"))) << qPrintable(shown);
    for (const char* jargon : {"MAPI_E", "0x8004", "Session."})
      EXPECT_FALSE(shown.contains(QLatin1String(jargon))) << jargon << ": " << qPrintable(shown);
    EXPECT_FALSE(server.LogText().contains(QStringLiteral("user=<%1>").arg(kAnn)));  // no password was sent
  }
  AppSettings().WriteProfileString(QStringLiteral("MailServer"), QStringLiteral("CaFile"), QString());
}

// imap:// to a server that is not on this machine's loopback: the wizard's logon turns to TLS with
// STARTTLS before the password goes, and a server that offers no STARTTLS is not logged on to.
// The server listens on one of this machine's own network addresses, which the program takes for
// any server elsewhere (no traffic leaves the machine).
TEST_F(LiveExportEndToEnd, ImapToAServerBeyondLoopbackTurnsToTlsOrIsNotLoggedOnTo) {
  PELINOR_REQUIRE(QProcess::execute(pelinor::test::Python(), {QStringLiteral("-c"), QStringLiteral("import cryptography")}) == 0,
                  "python3 cryptography is not installed");
  QString address;
  for (const QNetworkInterface& network : QNetworkInterface::allInterfaces()) {
    if (!network.flags().testFlag(QNetworkInterface::IsUp) || network.flags().testFlag(QNetworkInterface::IsLoopBack)) continue;
    for (const QNetworkAddressEntry& entry : network.addressEntries())
      if (address.isEmpty() && entry.ip().protocol() == QAbstractSocket::IPv4Protocol && !entry.ip().isLoopback())
        address = entry.ip().toString();
  }
  PELINOR_REQUIRE(!address.isEmpty(), "this machine has no network address beside the loopback");
  QTemporaryDir certificates;
  ASSERT_EQ(QProcess::execute(pelinor::test::Python(), {QStringLiteral(PELINOR_TEST_SOURCE_DIR "/../support/tls_certificates.py"),
                                                         certificates.path(), address}),
            0);
  AppSettings().WriteProfileString(QStringLiteral("MailServer"), QStringLiteral("CaFile"), certificates.filePath(QStringLiteral("ca.pem")));
  const QString fixture = QStringLiteral("tika-testPST.pst");
  for (const bool offered : {true, false}) {
    SCOPED_TRACE(offered ? "STARTTLS offered" : "no STARTTLS");
    DovecotServer::Options options = ServerOptions();
    options.tls = offered;
    options.tlsCertificate = certificates.filePath(QStringLiteral("good.pem"));
    options.tlsKey = certificates.filePath(QStringLiteral("good.key"));
    options.address = address;
    DovecotServer server(options);
    QString error;
    ASSERT_TRUE(server.Start(&error)) << qPrintable(error);
    // The mail server of the mailbox's domain, named as imap:// (plain at first).
    ASSERT_NO_FATAL_FAILURE(ServeTheAddressDomain(QStringLiteral("imap://%1:%2").arg(address).arg(server.Port())));
    TestUiHooks().Reset();
    if (offered) {
      EXPECT_EQ(Export(fixture, true, -1, 1, SignInToHostedMailbox), kSuccess) << TestUiHooks().MessageTexts().join('|').toStdString();
      // Every logon of the program's went over TLS.
      const QStringList logons = server.LogText().split(QLatin1Char('\n')).filter(QStringLiteral("Login: user=<%1>").arg(kAnn));
      EXPECT_FALSE(logons.isEmpty()) << qPrintable(server.LogText());
      for (const QString& logon : logons) EXPECT_TRUE(logon.contains(QStringLiteral(", TLS"))) << qPrintable(logon);
      EXPECT_EQ(Digest({QStringLiteral("imap"), address, QString::number(server.Port()), kAnn, QStringLiteral("ann-pw")}).size(),
                SourceCount(fixture));
      continue;
    }
    ASSERT_NO_FATAL_FAILURE(SignInIsRefused());
    const QString shown = TestUiHooks().MessageTexts().join(QLatin1Char('|'));
    EXPECT_TRUE(shown.contains(QStringLiteral("does not offer STARTTLS"))) << qPrintable(shown);
    EXPECT_FALSE(server.LogText().contains(QStringLiteral("user=<%1>").arg(kAnn)));  // no password was sent
  }
  AppSettings().WriteProfileString(QStringLiteral("MailServer"), QStringLiteral("CaFile"), QString());
  QFile::remove(UserDataFolder() + QStringLiteral("/mapi/servers.json"));
}

// The failure chains the session gives, as the logon dialogs tell them.
TEST(LiveExportWizard, LogonFailuresAreToldInPlainSentences) {
  const struct {
    const char* failure;
    const char* said;    // the start of the text shown
    const char* advice;  // what to do
  } cases[] = {
      {"Session.LogonHostedExchangeMailbox: MAPI_E_NETWORK_ERROR (0x80040115): the certificate of mail.example.test:993 "
       "is not trusted\n\rSession.Logon: MAPI_E_LOGON_FAILED (0x80040111): there is no profile",
       "The logon failed: the certificate of mail.example.test:993 is not trusted.", "trusted on this computer"},
      {"Session.LogonHostedExchangeMailbox: MAPI_E_NETWORK_ERROR (0x80040115): the certificate of mail.example.test:993 "
       "is not trusted / Session.Logon: MAPI_E_LOGON_FAILED (0x80040111): there is no profile",
       "The logon failed: the certificate of mail.example.test:993 is not trusted.", "trusted on this computer"},
      {"Session.LogonHostedExchangeMailbox: MAPI_E_LOGON_FAILED (0x80040111): the mail server 127.0.0.1:143 refused the "
       "user name or password of \"ann@example.org\" (Authentication failed.)",
       "The logon failed: the mail server 127.0.0.1:143 refused the user name or password of \"ann@example.org\" "
       "(Authentication failed.).",
       "Check the user name and the password"},
      {"Session.LogonExchangeMailbox: MAPI_E_NETWORK_ERROR (0x80040115): no answer from mail.example.test:993",
       "The logon failed: no answer from mail.example.test:993.", "the port and the network connection"},
      {"Session.LogonExchangeMailbox: MAPI_E_TIMEOUT (0x80040401): The mail server mail.example.test:993 accepted the "
       "connection but did not answer within 30 seconds.",
       "The logon failed: the mail server mail.example.test:993 accepted the connection but did not answer within 30 seconds.",
       "the port and the network connection"},
      {"Session.Logon: MAPI_E_LOGON_FAILED (0x80040111)", "The logon failed.", "Check the user name and the password"},
      // Turned away for now: not a wrong password.
      {"Session.LogonHostedExchangeMailbox: MAPI_E_NETWORK_ERROR (0x80040115): LOGIN on 127.0.0.1:143: [LIMIT] Maximum "
       "number of connections from user+IP exceeded (mail_max_userip_connections=10)",
       "The logon failed: the mail server 127.0.0.1:143 turned the logon away for now (it said \"Maximum number of "
       "connections from user+IP exceeded (mail_max_userip_connections=10)\"). The user has as many connections",
       "close another export window or program connected as this user"},
      {"Session.LogonHostedExchangeMailbox: MAPI_E_NETWORK_ERROR (0x80040115): LOGIN on 127.0.0.1:143: [UNAVAILABLE] "
       "Temporary authentication failure.",
       "The logon failed: the mail server 127.0.0.1:143 turned the logon away for now (it said \"Temporary "
       "authentication failure\").",
       "wait a moment, then try again"},
      // The same ridden out for the store's time: still no network advice, and no code shown.
      {"Session.LogonHostedExchangeMailbox: MAPI_E_NETWORK_ERROR (0x80040115): the mail server at 127.0.0.1:143 kept "
       "turning the logon away (LIMIT) through 118 seconds of waiting between tries",
       "The logon failed: the mail server 127.0.0.1:143 kept turning the logon away through 118 seconds of waiting "
       "between tries. The user has as many connections",
       "close another export window or program connected as this user"},
      {"The profile \"Ann\" is not online.", "The profile \"Ann\" is not online.", ""},
  };
  for (const auto& c : cases) {
    const QString shown = PlainLogonFailure(QString::fromUtf8(c.failure));
    EXPECT_TRUE(shown.startsWith(QString::fromUtf8(c.said))) << c.failure << "\n -> " << qPrintable(shown);
    EXPECT_TRUE(shown.contains(QString::fromUtf8(c.advice))) << qPrintable(shown);
    for (const char* jargon : {"MAPI_E", "0x8004", "Session.", "no profile", "LOGIN on", "[LIMIT]", "[UNAVAILABLE]", "(LIMIT)"})
      EXPECT_FALSE(shown.contains(QLatin1String(jargon))) << qPrintable(shown);
  }
}

// The failures of the target store that reach a job's rows, as the rows tell them: what happened
// and what to do, with the server's own words; no call name or code. The server's refusals are
// not asked again.
TEST(LiveExportWizard, StoreFailuresOnRowsAreToldInPlainSentences) {
  const struct {
    const char* failure;
    const char* said;    // the text shown, or its start
    const char* advice;  // what to do
    bool refusal;        // the server's answer: the call is not made again
    bool support = false;  // a fault the program cannot explain: the log is asked for
  } cases[] = {
      {"Folders.Add: MAPI_E_NETWORK_ERROR (0x80040115): the mail server 10.0.0.5:143 did not begin TLS (STARTTLS): the "
       "connection broke off or the secure handshake failed. The password was not sent.",
       "The connection to the mail server broke off or could not be made: the mail server 10.0.0.5:143 did not begin TLS",
       "Check the network connection", false},
      {"Error found in getting \"~Refused\" Folder from target Error: Folders.Add: MAPI_E_NO_ACCESS (0x80070005): CREATE "
       "on 127.0.0.1:1430: [CANNOT] Invalid mailbox name: Begins with '~'.",
       "The mail server refused the name of the target folder (127.0.0.1:1430 said \"Invalid mailbox name: Begins with "
       "'~'\").",
       "choose another target folder", true},
      {"Folders.Add: MAPI_E_NO_ACCESS (0x80070005): CREATE on 127.0.0.1:1430: [NOPERM] Permission denied",
       "The mail server refused to make the target folder (127.0.0.1:1430 said \"Permission denied\").",
       "may make folders there", true},
      // A folder the server would not make, without a code that says the refusal passes: final.
      {"Folders.Add: MAPI_E_NO_ACCESS (0x80070005): CREATE on 127.0.0.1:1430: Not found",
       "The mail server refused to make the target folder (127.0.0.1:1430 said \"Not found\").", "may make folders there",
       true},
      // A refusal is told by its response code, whatever the server's words.
      {"Mail.Save: MAPI_E_STORE_FULL (0x8004060C): APPEND on 127.0.0.1:1430: [OVERQUOTA] Mailbox is full.",
       "The target mailbox is full (127.0.0.1:1430 said \"Mailbox is full\").", "quota raised", true},
      {"Mail.Save: MAPI_E_NO_ACCESS (0x80070005): APPEND on 127.0.0.1:1430: [TOOBIG] Message too large.",
       "The item is larger than the mail server takes", "limit for one message", true},
      {"Mail.Save: MAPI_E_NO_ACCESS (0x80070005): APPEND on 127.0.0.1:1430: [LIMIT] Too much.",
       "The item goes past a limit of the mail server", "raise the limit", true},
      {"Mail.Save: MAPI_E_NO_ACCESS (0x80070005): APPEND on 127.0.0.1:1430: [NOPERM] Permission denied",
       "The mail server refused it (127.0.0.1:1430 said \"Permission denied\").", "may write into the target folder", true},
      // A target folder gone: on a new logon too (the store's sentence names it), or as the server said.
      {"Mail.Save: MAPI_E_NOT_FOUND (0x8004010F): the target folder \"Bulk/Q1\" no longer exists on the mail server at "
       "127.0.0.1:1430 (deleted or renamed while the job ran); the server answered the item's sending: APPEND on "
       "127.0.0.1:1430: [TRYCREATE] Mailbox was deleted under us",
       "The target folder \"Bulk/Q1\" no longer exists on the mail server at 127.0.0.1:1430 (deleted or renamed while "
       "the job ran). Make it again or choose another target folder, then run the export again with \"Export All Items\" "
       "unchecked.",
       "Make it again", true},
      {"Mail.Save: MAPI_E_NOT_FOUND (0x8004010F): APPEND on 127.0.0.1:1430: [TRYCREATE] Mailbox doesn't exist: Bulk",
       "The target folder does not exist on the mail server (127.0.0.1:1430 said \"Mailbox doesn't exist: Bulk\").",
       "Make it again or choose another target folder", false},
      // A server busy, restarting or in trouble may take the same command a moment later.
      {"Mail.Save: MAPI_E_NO_ACCESS (0x80070005): APPEND on 127.0.0.1:1430: [UNAVAILABLE] Temporary failure, try again",
       "The mail server could not do it for now (127.0.0.1:1430 said \"Temporary failure, try again\").", "again later",
       false},
      {"Folders.Add: MAPI_E_NO_ACCESS (0x80070005): CREATE on 127.0.0.1:1430: [INUSE] Mailbox is locked, try again",
       "The mail server could not do it for now (127.0.0.1:1430 said \"Mailbox is locked, try again\").", "again later",
       false},
      {"Mail.Save: MAPI_E_NO_ACCESS (0x80070005): APPEND on 127.0.0.1:1430: [SERVERBUG] Internal error occurred",
       "The mail server could not do it for now", "administrator", false},
      {"Mail.Save: MAPI_E_NO_ACCESS (0x80070005): APPEND on 127.0.0.1:1430: Server shutting down, try again later",
       "The mail server refused it", "", false},
      {"Mail.Save: MAPI_E_NO_ACCESS (0x80070005): APPEND on 127.0.0.1:1430", "The mail server refused it", "", false},
      {"Folders.Add: MAPI_E_LOGON_FAILED (0x80040111): the mail server 127.0.0.1:1430 refused the user name or password of "
       "\"ann@example.org\" (Authentication failed.)",
       "The mail server refused the logon: the mail server 127.0.0.1:1430 refused the user name or password of "
       "\"ann@example.org\" (Authentication failed.).",
       "Check the user name and the password", false},
      // A logon turned away for now is not a wrong password, whatever its code.
      {"Mail.Save: MAPI_E_NETWORK_ERROR (0x80040115): LOGIN on 127.0.0.1:1430: [LIMIT] Maximum number of connections "
       "from user+IP exceeded (mail_max_userip_connections=10)",
       "The mail server turned the logon away for now (127.0.0.1:1430 said \"Maximum number of connections from user+IP "
       "exceeded (mail_max_userip_connections=10)\").",
       "again later", false},
      {"Folders.Add: MAPI_E_NETWORK_ERROR (0x80040115): LOGIN on 127.0.0.1:1430: [UNAVAILABLE] Temporary authentication "
       "failure",
       "The mail server turned the logon away for now (127.0.0.1:1430 said \"Temporary authentication failure\").",
       "again later", false},
      // Turned away for as long as the store waits: told once, with the server, its code and the wait.
      {"Mail.Save: MAPI_E_NETWORK_ERROR (0x80040115): the mail server at 127.0.0.1:1430 kept turning the logon away "
       "(UNAVAILABLE) through 124 seconds of waiting between tries",
       "The mail server at 127.0.0.1:1430 kept turning the logon away (UNAVAILABLE) through 124 seconds of waiting "
       "between tries. Run the export again later",
       "ask the server's administrator", true},
      // A logon answered later than the wait broke nothing off.
      {"Mail.Save: MAPI_E_NETWORK_ERROR (0x80040115): the mail server at 127.0.0.1:1430 greeted but answered none of 4 "
       "logons within the wait of 30 seconds, through 124 seconds of waiting and tries",
       "The mail server did not answer the logon in time: the mail server at 127.0.0.1:1430 greeted but answered none of 4 "
       "logons within the wait of 30 seconds, through 124 seconds of waiting and tries.",
       "how busy the server is", true},
      // A connection the server took and never greeted: no connection that could not be made.
      {"Folders.Add: MAPI_E_NETWORK_ERROR (0x80040115): the mail server at 127.0.0.1:1430 accepted the connection but did "
       "not greet within 30 seconds",
       "The mail server did not greet the connection in time: the mail server at 127.0.0.1:1430 accepted the connection "
       "but did not greet within 30 seconds.",
       "Check the server name, the port and the network connection", false},
      {"Mail.Save: MAPI_E_NETWORK_ERROR (0x80040115): the mail server at 127.0.0.1:1430 accepted the connection but did "
       "not greet within 30 seconds, 4 times, through 124 seconds of waiting and tries",
       "The mail server did not greet the connection in time: the mail server at 127.0.0.1:1430 accepted the connection "
       "but did not greet within 30 seconds, 4 times, through 124 seconds of waiting and tries.",
       "Check the server name, the port and the network connection", true},
      {"Folders.Add: MAPI_E_NETWORK_ERROR (0x80040115): the mail server 127.0.0.1:1430 did not answer the logon within 30 "
       "seconds",
       "The mail server did not answer the logon in time: the mail server 127.0.0.1:1430 did not answer the logon within "
       "30 seconds.",
       "how busy the server is", false},
      {"Mail.Save: MAPI_E_STORE_FULL (0x8004060C): APPEND on 127.0.0.1:1430: NO [OVERQUOTA] Quota exceeded",
       "The target mailbox is full (127.0.0.1:1430 said \"NO [OVERQUOTA] Quota exceeded\").", "quota raised", true},
      // Dovecot's time for the command is no part of its words: one refusal reads the same each time.
      {"Mail.Save: MAPI_E_STORE_FULL (0x8004060C): APPEND on 127.0.0.1:1430: [OVERQUOTA] Quota exceeded (mailbox for "
       "user is full) (0.003 + 0.000 + 0.002 secs).",
       "The target mailbox is full (127.0.0.1:1430 said \"Quota exceeded (mailbox for user is full)\"). Make room", "quota raised",
       true},
      {"Folders.Add: MAPI_E_NO_ACCESS (0x80070005): CREATE on 127.0.0.1:1430: [NOPERM] Permission denied (0.001 secs)",
       "The mail server refused to make the target folder (127.0.0.1:1430 said \"Permission denied\").",
       "may make folders there", true},
      {"Mail.Save: MAPI_E_NETWORK_ERROR (0x80040115): APPEND on 127.0.0.1:1430",
       "The connection to the mail server broke off or could not be made (127.0.0.1:1430 gave no answer).",
       "run the export again", false},
      // A mailbox the administrator acts for, refused at logon: named by its own address.
      {"Folders.Add: MAPI_E_NO_ACCESS (0x80070005): \"admin@example.test\" was refused for the mailbox of "
       "\"mbauer@example.test\": it has no administrative rights on that mailbox, or the mail server holds no mailbox "
       "of that name",
       "The mail server refused the logon for the mailbox: \"admin@example.test\" was refused for the mailbox of "
       "\"mbauer@example.test\": it has no administrative rights on that mailbox, or the mail server holds no mailbox "
       "of that name.",
       "may lack the right to act for this mailbox", true},
      {"Items.Add: MAPI_E_DISK_ERROR (0x80040116)", "The mail store could not do it.", "run the export again", false, true},
      // The user's own stop is no fault to report; a name that can never be sent is not to be
      // sent again as it is.
      {"Items.Add: MAPI_E_USER_CANCEL (0x80040113): the process was stopped while the item was on its way to "
       "127.0.0.1:1430, before all of it was sent: the server keeps no part of it",
       "The item was not written: the process was stopped while the item was on its way", "run the export again", false},
      {"Folders.Add: MAPI_E_INVALID_PARAMETER (0x80070057): logon to 127.0.0.1:1430: the mailbox to act for "
       "\"a@example.test\\x0d\\x0ab@example.test\" holds a line break: it was not sent to the server",
       "It could not be sent to the mail server: logon to 127.0.0.1:1430: the mailbox to act for", "Correct the name",
       false},
      {"The mail session library is not available.", "The mail session library is not available.", "", false},
  };
  for (const auto& c : cases) {
    const QString shown = PlainStoreFailure(QString::fromUtf8(c.failure));
    EXPECT_TRUE(shown.startsWith(QString::fromUtf8(c.said))) << c.failure << "\n -> " << qPrintable(shown);
    EXPECT_TRUE(shown.contains(QString::fromUtf8(c.advice), Qt::CaseInsensitive)) << qPrintable(shown);
    for (const char* jargon : {"MAPI_E", "0x80", ".Add:", ".Save:", "CREATE on", "APPEND on", "LOGIN on", "Error found"})
      EXPECT_FALSE(shown.contains(QLatin1String(jargon))) << qPrintable(shown);
    EXPECT_EQ(IsStoreRefusal(QString::fromUtf8(c.failure)), c.refusal) << c.failure;
    // Only a logon turned away for now is worth a later try of the same logon.
    EXPECT_EQ(IsLogonTurnedAwayForNow(QString::fromUtf8(c.failure)),
              QByteArray(c.said).startsWith("The mail server turned the logon away for now"))
        << c.failure;
    EXPECT_EQ(shown.contains(QStringLiteral("send the log to support")), c.support) << qPrintable(shown);
  }
  // Past the store's own waiting, the refusal stands.
  EXPECT_FALSE(IsLogonTurnedAwayForNow(QStringLiteral(
      "Stores.GetSharedMailbox: MAPI_E_NETWORK_ERROR (0x80040115): the mail server at 127.0.0.1:1430 kept turning the "
      "logon away (UNAVAILABLE) through 121 seconds of waiting between tries")));
}

TEST_F(LiveExportEndToEnd, TheServerFoundForATypedAddressIsShownCanBeChangedAndIsKept) {
  PELINOR_REQUIRE(pelinor::test::DnsServer::Available(), "dnsmasq is not installed");
  // No hand-written server list: the domain's service record, from a resolver of the test's own,
  // names the server, at a port where nothing answers; the user corrects the port.
  QFile::remove(UserDataFolder() + QStringLiteral("/mapi/servers.json"));
  const int deadPort = pelinor::test::FreeLoopbackPort();
  pelinor::test::DnsServer dns({QStringLiteral("_imaps._tcp.example.org,127.0.0.1,%1,10,5").arg(deadPort)});
  ASSERT_TRUE(dns.Start()) << dns.Output().toStdString();
  AppSettings().WriteProfileString(QStringLiteral("MailServer"), QStringLiteral("Resolver"), dns.Address());
  const auto typeAddress = [&](CExportInLiveExchangeTargetPage* page) {
    page->CredentialsRadio()->click();
    page->ExchangeNameEdit()->setText(QStringLiteral("mail.example.org"));
    if (!page->HostedExchangeBox()->isChecked()) page->HostedExchangeBox()->click();
    page->MailboxNameEdit()->setText(kAnn);
    QTest::keyClick(page->MailboxNameEdit(), Qt::Key_Return);
    CMailServerRow* server = page->MailServerRow();
    EXPECT_TRUE(PumpUntil([&] { return !server->IsFinding(); }, 30000));
    EXPECT_EQ(server->HostEdit()->text(), QStringLiteral("127.0.0.1")) << server->StatusLine()->text().toStdString();
    EXPECT_EQ(server->PortBox()->value(), deadPort);
    server->PortBox()->setValue(m_server->Port());
    page->HostedPasswordEdit()->setText(QStringLiteral("ann-pw"));
  };
  const QString fixture = QStringLiteral("tika-testPST.pst");
  EXPECT_EQ(Export(fixture, true, -1, 1, typeAddress), kSuccess) << TestUiHooks().MessageTexts().join('|').toStdString();
  EXPECT_EQ(Mailbox().size(), SourceCount(fixture));

  // The next run offers the server used, and no password.
  {
    BareSheet s(1);
    EXPECT_EQ(s.page->MailServerRow()->HostEdit()->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(s.page->MailServerRow()->PortBox()->value(), m_server->Port());
    EXPECT_TRUE(s.page->MailServerRow()->isEnabled());
    EXPECT_TRUE(s.page->HostedPasswordEdit()->text().isEmpty());
  }
  QFile settings(AppSettings().FileName());
  ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
  EXPECT_FALSE(settings.readAll().contains("ann-pw"));
  QSettings(AppSettings().FileName(), QSettings::IniFormat).remove(QStringLiteral("MailServer"));
  ForgetLastLogon();
}

TEST_F(LiveExportEndToEnd, AnEmptyPublicFolderStoreTakesTheExportIntoItsRoot) {
  const QString fixture = QStringLiteral("tika-testPST.pst");
  // No public folder exists yet: the dialog says so and OK takes the public root.
  const auto accept = [](CExportInLiveExchangeTargetPage* page) {
    page->ProfileList()->setCurrentText(QStringLiteral("Admin"));
    TestUiHooks().QueueDialogAction([](QDialog& dialog) {
      auto* chooser = qobject_cast<CDlgPFMailboxSelection*>(&dialog);
      ASSERT_NE(chooser, nullptr) << dialog.metaObject()->className();
      PumpUntil([&] { return chooser->PromptLabel()->text() == CDlgPFMailboxSelection::kEmptyStoreText || !chooser->isVisible(); },
                10000);
      if (!chooser->isVisible()) return;
      EXPECT_EQ(chooser->FolderGrid()->rowCount(), 0);
      chooser->OnOK();
    });
  };
  EXPECT_EQ(Export(fixture, true, -1, 2, accept), kSuccess) << TestUiHooks().MessageTexts().join('|').toStdString();
  EXPECT_EQ(AdminItemsUnder(QStringLiteral("Public.")), SourceCount(fixture));
}

namespace {

const QString kDirectoryAdmin = QStringLiteral("admin@example.test");
const QString kSmith = QStringLiteral("jsmith@example.test");
const QString kKhan = QStringLiteral("rkhan@example.test");
const QString kKhanOnMail01 = QStringLiteral("rkhan2@example.test");

// A company mailbox server with its directory: the desktop user logs on to a mailbox by its
// name and the server's, as an administrator acting for another user or as a user without rights.
class LiveExportOtherMailbox : public LiveExportEndToEnd {
 protected:
  DovecotServer::Options ServerOptions() const override {
    DovecotServer::Options options;
    options.users = {{kAnn, QStringLiteral("ann-pw")},
                     {kDirectoryAdmin, QStringLiteral("admin-secret")},
                     {kSmith, QStringLiteral("js-pw")},
                     {QStringLiteral("tlee@example.test"), QStringLiteral("tl-pw")},
                     {kKhan, QStringLiteral("rk-pw")},
                     {kKhanOnMail01, QStringLiteral("rk2-pw")}};
    options.master = {kDirectoryAdmin, QStringLiteral("admin-secret")};
    return options;
  }
  void SetUp() override {
    LiveExportEndToEnd::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // A second "Rina Khan", on MAIL01: two entries of one display name.
    m_directory.AddEntries(QStringLiteral(
        "dn: uid=rkhan2,ou=People,dc=example,dc=test\nobjectClass: inetOrgPerson\nobjectClass: pelinorMailbox\n"
        "uid: rkhan2\ncn: Rina Khan\nsn: Khan\ndisplayName: Rina Khan\nmail: rkhan2@example.test\n"
        "sAMAccountName: rkhan2\nuserPrincipalName: rkhan2@example.test\n"
        "legacyExchangeDN: /o=Example/ou=Exchange Administrative Group/cn=Recipients/cn=rkhan2\n"
        "msExchHomeServerName: /o=Example/ou=Exchange Administrative Group/cn=Configuration/cn=Servers/cn=MAIL01\n\n"));
    // Entries whose address the mail server cannot take (one of them blank).
    m_directory.AddPeople(QStringLiteral(PELINOR_SOURCE_DIR "/tests/support/ldap/unusable-mail.ldif"));
    ASSERT_TRUE(m_directory.Start()) << qPrintable(m_directory.Error());
    m_credentials->passwords[QStringLiteral("exchange:admin")] = QStringLiteral("admin-secret");
    m_credentials->passwords[QStringLiteral("exchange:tlee")] = QStringLiteral("tl-pw");
  }
  // The stand-in's server list: the directory, the desktop user's login and the server MAIL01.
  void DesktopUser(const QString& login) {
    QDir().mkpath(UserDataFolder() + QStringLiteral("/mapi"));
    QFile list(UserDataFolder() + QStringLiteral("/mapi/servers.json"));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly | QIODevice::Truncate));
    const QJsonObject directory{{QStringLiteral("ldap"), m_directory.Url()},
                                {QStringLiteral("baseDN"), QString::fromLatin1(pelinor::test::SlapdServer::kBaseDn)},
                                {QStringLiteral("login"), login}};
    const QJsonObject servers{{QStringLiteral("MAIL01"), QStringLiteral("imap://127.0.0.1:%1").arg(m_server->Port())}};
    list.write(QJsonDocument(QJsonObject{{QStringLiteral("directory"), directory}, {QStringLiteral("servers"), servers}}).toJson());
  }
  static void MailboxOnServer(CExportInLiveExchangeTargetPage* page) {
    page->CredentialsRadio()->click();
    page->ExchangeNameEdit()->setText(QStringLiteral("MAIL01"));
    page->MailboxNameEdit()->setText(QStringLiteral("jsmith"));
  }
  pelinor::test::SlapdServer m_directory;
};

// The digest entries by subject, each without its folder.
std::multimap<QString, QJsonObject> BySubject(const QJsonArray& digest) {
  std::multimap<QString, QJsonObject> out;
  for (const QJsonValue& entry : digest) {
    QJsonObject item = entry.toObject();
    item.remove(QStringLiteral("folder"));
    out.emplace(item.value(QStringLiteral("subject")).toString(), item);
  }
  return out;
}

}  // namespace

TEST_F(LiveExportOtherMailbox, AdministratorExportsIntoAnotherUsersMailbox) {
  DesktopUser(QStringLiteral("admin"));
  const QString fixture = QStringLiteral("tika-testPST.pst");
  EXPECT_EQ(Export(fixture, true, -1, 1, &MailboxOnServer), kSuccess);

  QTemporaryDir oracle;
  QProcess readpst;
  readpst.start(QStringLiteral("readpst"), {QStringLiteral("-j"), QStringLiteral("0"), QStringLiteral("-e"),
                                            QStringLiteral("-o"), oracle.path(), pelinor::test::FixturePst(fixture)});
  ASSERT_TRUE(readpst.waitForFinished(60000));
  const auto source = BySubject(Digest({QStringLiteral("dir"), oracle.path()}));
  const auto stored = BySubject(Mailbox(kSmith, QStringLiteral("js-pw")));
  ASSERT_FALSE(source.empty());
  ASSERT_EQ(stored.size(), source.size());
  for (auto s = source.begin(), t = stored.begin(); s != source.end(); ++s, ++t) {
    SCOPED_TRACE(qPrintable(s->first));
    EXPECT_EQ(t->first, s->first);
    EXPECT_EQ(t->second.value(QStringLiteral("attachments")), s->second.value(QStringLiteral("attachments")));
    EXPECT_EQ(t->second.value(QStringLiteral("body")).toString().simplified(),
              s->second.value(QStringLiteral("body")).toString().simplified());
    // readpst writes a sender without address as "<MAILER-DAEMON>" and recipients by display name
    // where it has one: the sender's name and every address of the source must be there.
    // A sender with a name and no address is written as an empty group ("Name: ;").
    const auto senderName = [](const QJsonObject& item) {
      QString name = item.value(QStringLiteral("from")).toString().section(QLatin1Char('<'), 0, 0).trimmed();
      if (name.endsWith(QLatin1String(":;"))) name = name.chopped(2).trimmed();
      return name;
    };
    EXPECT_EQ(senderName(t->second), senderName(s->second));
    static const QRegularExpression address(QStringLiteral("[^\\s<>\"',;]+@[^\\s<>\"',;]+"));
    for (const char* key : {"from", "to"})
      for (const QRegularExpressionMatch& m : address.globalMatch(s->second.value(QLatin1String(key)).toString()))
        EXPECT_TRUE(t->second.value(QLatin1String(key)).toString().contains(m.captured(), Qt::CaseInsensitive))
            << key << ": " << qPrintable(m.captured());
    // Found again by the marker, else by the source's message id.
    const QString messageId = t->second.value(QStringLiteral("messageId")).toString();
    EXPECT_TRUE(!t->second.value(QStringLiteral("marker")).toString().isEmpty() ||
                (!messageId.isEmpty() && messageId == s->second.value(QStringLiteral("messageId")).toString()));
  }
  // Nothing went to the administrator's own mailbox.
  EXPECT_EQ(Mailbox(kDirectoryAdmin, QStringLiteral("admin-secret")).size(), 0);
}

// The Mailbox Name is taken as an alias or address: a display name typed there is told as one, with
// the address of the entry that carries it, a name no entry has is told as that, an entry whose
// address is blank or unusable as one without an address, and one whose address another entry
// holds in other letters as one of two, before any logon acts for it.
TEST_F(LiveExportOtherMailbox, AMailboxNameThatIsNoAliasOrAddressIsToldWhatItIs) {
  DesktopUser(QStringLiteral("admin"));
  using pelinor::test::TestUiHooks;
  const struct {
    const char* typed;
    const char* said;   // the message, or its start
    QStringList named;  // the addresses it names besides
  } cases[] = {{"John Smith",
                "The logon failed: \"John Smith\" is the display name of jsmith@example.test in the directory, "
                "not an alias or address: type the alias or address of the mailbox.",
                {}},
               {"Rina Khan", "The logon failed: \"Rina Khan\" is the display name of ", {kKhan, kKhanOnMail01}},
               {"Nobody Here", "The logon failed: no entry in the directory has the alias or address \"Nobody Here\".", {}},
               {"blank", "The logon failed: the directory entry \"blank\" has no mailbox (it has no e-mail address).", {}},
               {"atonly", "The logon failed: the directory entry \"atonly\" has no usable mail address (\"@\")", {}},
               // Another entry (on another server) whose address is the administrator's in other letters.
               {"adminlike",
                "The logon failed: the mailboxes \"Admin Like\" <ADMIN@example.test> and \"Administrator\" "
                "<admin@example.test> have one address (letter case aside), so the mail server takes them for one "
                "mailbox: neither is opened.",
                {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    TestUiHooks().Reset();
    TestUiHooks().QueueDialogAction([](QDialog& dialog) { dialog.reject(); });  // a fallback's profile chooser
    BareSheet s(1);
    s.sheet.SetActivePage(CExportInLiveExchangeSheet::kTargetPage);
    MailboxOnServer(s.page);
    s.page->MailboxNameEdit()->setText(QString::fromUtf8(c.typed));
    s.sheet.OnNext();
    ASSERT_TRUE(PumpUntil([&] { return s.page->IsLogonIdle(); }));
    EXPECT_EQ(s.sheet.ActivePage(), CExportInLiveExchangeSheet::kTargetPage);
    ASSERT_FALSE(TestUiHooks().MessageTexts().isEmpty());
    const QString shown = TestUiHooks().MessageTexts().front();
    EXPECT_TRUE(shown.startsWith(QString::fromUtf8(c.said))) << shown.toStdString();
    for (const QString& address : c.named) EXPECT_TRUE(shown.contains(address)) << shown.toStdString();
  }
  // No mailbox was written into, whichever entry the name was taken for, the administrator's own included.
  for (const auto& [address, password] : {std::pair{kSmith, QStringLiteral("js-pw")}, std::pair{kKhan, QStringLiteral("rk-pw")},
                                          std::pair{kKhanOnMail01, QStringLiteral("rk2-pw")},
                                          std::pair{kDirectoryAdmin, QStringLiteral("admin-secret")}})
    EXPECT_EQ(Mailbox(address, password).size(), 0) << address.toStdString();
}

TEST_F(LiveExportOtherMailbox, UserWithoutRightsIsRefusedAndNothingIsWritten) {
  DesktopUser(QStringLiteral("tlee"));
  using pelinor::test::TestUiHooks;
  const QString refused = QStringLiteral(
      "The logon failed: \"tlee@example.test\" was refused for the mailbox of \"jsmith@example.test\": it has no "
      "administrative rights on that mailbox, or the mail server holds no mailbox of that name. "
      "Ask the mailbox's administrator to give this user full access to it");
  const QString notTheirs = QStringLiteral(
      "The selected Outlook profile does not belong to the mailbox jsmith. Please select the Outlook profile of this mailbox.");
  const struct {
    const char* name;
    const char* profile;  // chosen in the fallback's profile chooser; null: the chooser is cancelled
    QString message;
  } cases[] = {{"chooser cancelled", nullptr, QString()}, {"another user's profile chosen", "Ann", notTheirs}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestUiHooks().Reset();
    // The refused logon falls back to a logon in which the user chooses a profile.
    TestUiHooks().QueueDialogAction([profile = c.profile](QDialog& dialog) {
      auto* chooser = dynamic_cast<mapi::ProfileChooserDialog*>(&dialog);
      ASSERT_NE(chooser, nullptr) << dialog.metaObject()->className();
      if (!profile) return dialog.reject();
      chooser->Profiles()->setCurrentText(QString::fromUtf8(profile));
      chooser->accept();
    });
    BareSheet s(1);
    s.sheet.SetActivePage(CExportInLiveExchangeSheet::kTargetPage);
    MailboxOnServer(s.page);
    s.sheet.OnNext();
    ASSERT_TRUE(PumpUntil([&] { return s.page->IsLogonIdle(); }));
    EXPECT_EQ(s.sheet.ActivePage(), CExportInLiveExchangeSheet::kTargetPage);
    ASSERT_EQ(TestUiHooks().MessageTexts().size(), 1);
    // The server's refusal leads, in plain words; what the fallback to a profile met follows it where it is a
    // sentence for the user; no call name or code is shown.
    const QString shown = TestUiHooks().MessageTexts().front();
    EXPECT_TRUE(shown.startsWith(refused)) << qPrintable(shown);
    if (!c.message.isEmpty()) EXPECT_TRUE(shown.endsWith(QStringLiteral("\n") + c.message)) << qPrintable(shown);
    EXPECT_FALSE(shown.contains(QStringLiteral("MAPI_E"))) << qPrintable(shown);
  }
  EXPECT_EQ(Mailbox(kSmith, QStringLiteral("js-pw")).size(), 0);
}

// A server that answers every command at once but each APPEND only after the client's wait ran
// out (it stores the item first), while the job writes over several connections: each late
// answer's item is found by its marker, every item is stored once and counted written, and no
// text says the server did not answer. The relay keeps the server's side of a link the client gave
// up on until the late answer went out: the server counts it against the user's connections
// (Dovecot's ten), so a writer's look-up meets its limit while another writer, which took the place
// first, waits on an APPEND begun after the first wait ran out, with nothing answered in between.
class LiveExportLateAppendAnswers : public LiveExportEndToEnd {
 protected:
  DovecotServer::Options ServerOptions() const override {
    DovecotServer::Options options = LiveExportEndToEnd::ServerOptions();
    options.maxUserConnections = 10;
    return options;
  }
};

// A server that lets the user one connection at a time.
class LiveExportOneConnection : public LiveExportEndToEnd {
 protected:
  DovecotServer::Options ServerOptions() const override {
    DovecotServer::Options options = LiveExportEndToEnd::ServerOptions();
    options.maxUserConnections = 1;
    return options;
  }
  // Whether the user's own mail program (Python's IMAP client) logs on now, and then runs the
  // commands given (Python on the client c); why not in *why.
  bool LogsOn(const QString& user, const QString& password, QString* why, const QString& commands = {}) const {
    const QString script = QStringLiteral("import imaplib\nc = imaplib.IMAP4('%1', %2)\nc.login('%3', '%4')\n%5\nc.logout()\n")
                               .arg(m_server->Host())
                               .arg(m_server->Port())
                               .arg(user, password, commands);
    QProcess python;
    python.start(pelinor::test::Python(), {QStringLiteral("-c"), script});
    if (!python.waitForFinished(60000)) return false;
    *why = QString::fromUtf8(python.readAllStandardError());
    return python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0;
  }
};

// The target the page resolved, the mailbox's or its archive's, holds no connection while the
// window waits on its next page: the user's own mail program (Python's IMAP client) logs on at
// once, and the job then writes every item into the target.
TEST_F(LiveExportOneConnection, TheResolvedTargetHoldsNoConnectionWhileTheWindowIsOpen) {
  ASSERT_NO_FATAL_FAILURE(ServeTheAddressDomain());
  const QString fixture = QStringLiteral("tika-testPST.pst");
  const int sourceCount = SourceCount(fixture);
  const struct {
    int kind;
    bool byCredentials;  // Hosted Exchange: address and password, else the profile
  } cases[] = {{1, false}, {3, false}, {3, true}, {1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(QStringLiteral("kind %1%2").arg(c.kind).arg(c.byCredentials ? " by credentials" : "").toStdString());
    m_atFilterPage = [&] {
      QElapsedTimer took;
      took.start();
      QString why;
      EXPECT_TRUE(LogsOn(kAnn, QStringLiteral("ann-pw"), &why)) << why.toStdString();
      EXPECT_LT(took.elapsed(), 10000);
    };
    EXPECT_EQ(Export(fixture, true, -1, c.kind, c.byCredentials ? SignInToHostedMailbox : nullptr), kSuccess);
    m_atFilterPage = nullptr;
    // The target holds every item once (a second run into it finds them there).
    int inTarget = 0;
    for (const QJsonValue& entry : Mailbox())
      if (entry.toObject().value(QStringLiteral("folder")).toString().startsWith(QStringLiteral("Archive.")) == (c.kind == 3))
        ++inTarget;
    EXPECT_EQ(inTarget, sourceCount);
  }
}

// The same server with an other-users namespace, where the rights users give each other decide
// which of the others' mailboxes they see.
class LiveExportOneConnectionSharedMailbox : public LiveExportOneConnection {
 protected:
  DovecotServer::Options ServerOptions() const override {
    DovecotServer::Options options = LiveExportOneConnection::ServerOptions();
    options.users = {{QStringLiteral("carl"), QStringLiteral("carl-pw")}, {QStringLiteral("dora"), QStringLiteral("dora-pw")}};
    options.otherUsers = true;
    return options;
  }
};

// Carl's profile opens Dora's mailbox too, with his own rights: its check that the server lets him
// see it leaves no connection of his held while the window waits on its next page. His own mail
// program logs on at once, and the job then writes every item into his mailbox.
TEST_F(LiveExportOneConnectionSharedMailbox, AnotherUsersMailboxOfTheProfileHoldsNoConnectionWhileTheWindowIsOpen) {
  QString why;
  ASSERT_TRUE(LogsOn(QStringLiteral("dora"), QStringLiteral("dora-pw"), &why, QStringLiteral("c.setacl('INBOX', 'carl', 'lrswi')")))
      << why.toStdString();
  QString error;
  ASSERT_TRUE(mapi::ProfileRegistry::Update(
      [&](mapi::ProfileList& list) {
        mapi::Profile carl = pelinor::test::AccountProfile(QStringLiteral("Carl"), QStringLiteral("carl"),
                                                           QStringLiteral("imap://127.0.0.1:%1").arg(m_server->Port()));
        carl.services.front().props.insert(QStringLiteral("extraMailboxes"), QJsonArray{QStringLiteral("dora")});
        list.profiles.push_back(carl);
        return true;
      },
      &error))
      << qPrintable(error);
  const QString fixture = QStringLiteral("tika-testPST.pst");
  m_atFilterPage = [&] {
    QElapsedTimer took;
    took.start();
    EXPECT_TRUE(LogsOn(QStringLiteral("carl"), QStringLiteral("carl-pw"), &why)) << why.toStdString();
    EXPECT_LT(took.elapsed(), 10000);
  };
  EXPECT_EQ(Export(fixture, true, -1, 1, [](CExportInLiveExchangeTargetPage* page) { page->ProfileList()->setCurrentText(QStringLiteral("Carl")); }),
            kSuccess);
  m_atFilterPage = nullptr;
  EXPECT_EQ(Mailbox(QStringLiteral("carl"), QStringLiteral("carl-pw")).size(), SourceCount(fixture));
}

// The public folders listed for the user to choose one leave no connection of the user held while
// the chooser is open, nor while the window then waits on its next page: the user's own mail
// program logs on at once each time, and the job then writes every item into the folder chosen.
TEST_F(LiveExportOneConnection, TheListedPublicFoldersHoldNoConnectionWhileTheWindowIsOpen) {
  QString why;
  ASSERT_TRUE(LogsOn(kAdmin, QStringLiteral("admin-pw"), &why, QStringLiteral("assert c.create('Public.Team')[0] == 'OK'")))
      << why.toStdString();
  const auto adminLogsOn = [this] {
    QElapsedTimer took;
    took.start();
    QString refused;
    EXPECT_TRUE(LogsOn(kAdmin, QStringLiteral("admin-pw"), &refused)) << refused.toStdString();
    EXPECT_LT(took.elapsed(), 10000);
  };
  const QString fixture = QStringLiteral("tika-testPST.pst");
  m_atFilterPage = adminLogsOn;
  EXPECT_EQ(Export(fixture, true, -1, 2, ChoosePublicFolder(QStringLiteral("Team"), nullptr, adminLogsOn)), kSuccess);
  m_atFilterPage = nullptr;
  EXPECT_EQ(AdminItemsUnder(QStringLiteral("Public.Team.")), SourceCount(fixture));
}

TEST_F(LiveExportLateAppendAnswers, OverSeveralConnectionsAreNoSilentServer) {
  pelinor::test::DroppingProxy proxy(pelinor::test::DroppingProxy::Options::Relay(m_server->Port()));
  ASSERT_TRUE(proxy.Start());
  ASSERT_NO_FATAL_FAILURE(AnnThroughPort(proxy.Port(), 2 * pelinor::test::kWaitScale));
  // More items than the job has writers: writers begin APPENDs after others' waits ran out.
  constexpr int sourceCount = 2 * CItemWriterPool::kDefaultWriters;
  QTemporaryDir dir;
  const QString fixture = dir.filePath(QStringLiteral("late.pst"));
  ASSERT_NO_FATAL_FAILURE(
      pelinor::test::WriteGeneratedSource(fixture, QStringLiteral("Late"), {{{QStringLiteral("Inbox")}, sourceCount}}));
  // The wizard's logon appends nothing: the job's first APPEND meets the delay.
  proxy.DelayAppendAnswers(std::chrono::milliseconds(5000 * pelinor::test::kWaitScale));
  const QString outcome = Export(fixture, true);
  proxy.DelayAppendAnswers(std::chrono::milliseconds(0));
  QStringList statuses;
  for (const QStringList& row : m_grid) statuses << row.join('|');
  EXPECT_EQ(outcome, kSuccess) << statuses.join('\n').toStdString();
  EXPECT_FALSE(statuses.join('\n').contains(QStringLiteral("did not answer"))) << statuses.join('\n').toStdString();
  int processed = 0;
  for (const QStringList& row : m_grid) processed += row[4].toInt();
  EXPECT_EQ(processed, sourceCount);
  // Counted on the server by marker: each item once.
  const QJsonArray stored = Mailbox();
  EXPECT_EQ(stored.size(), sourceCount);
  QStringList markers = Values(stored, "marker");
  markers.removeAll(QString());
  const int marked = int(markers.size());
  markers.removeDuplicates();
  EXPECT_EQ(markers.size(), marked);
}

namespace {

// Two mails from "Sender <s@x.example>" (also on whose behalf they were sent) to Rita and Carl.
void WriteTranslationSource(const QString& path) {
  namespace pst = pelinor::pst;
  const auto recipient = [](const QString& name, const QString& address) {
    pst::PstRecipient r;
    r.properties.Set(pst::prop::kDisplayName, pst::PropertyValue::String(name));
    r.properties.Set(pst::prop::kEmailAddress, pst::PropertyValue::String(address));
    r.properties.Set(0x3002, pst::PropertyValue::String(QStringLiteral("SMTP")));
    r.properties.Set(pst::prop::kRecipientType, pst::PropertyValue::Int32(1));
    return r;
  };
  pst::PstWriter writer;
  QString error;
  ASSERT_TRUE(writer.Create(path, QStringLiteral("Senders"), QString(), &error)) << error.toStdString();
  const std::uint32_t folder = writer.GetOrCreateFolderPath({QStringLiteral("Senders")}, {QStringLiteral("IPF.Note")}, &error);
  ASSERT_NE(folder, 0u) << error.toStdString();
  for (const QString& subject : {QStringLiteral("First"), QStringLiteral("Second")}) {
    pst::PstMessage m;
    m.properties.Set(pst::prop::kMessageClass, pst::PropertyValue::String(QStringLiteral("IPM.Note")));
    m.properties.Set(pst::prop::kSubject, pst::PropertyValue::String(subject));
    m.properties.Set(pst::prop::kBody, pst::PropertyValue::String(QStringLiteral("body of ") + subject));
    // The sender and the sender it was sent on behalf of: name, address type, address.
    for (const auto& [name, type, address] : {std::tuple{0x0C1A, 0x0C1E, 0x0C1F}, std::tuple{0x0042, 0x0064, 0x0065}}) {
      m.properties.Set(std::uint16_t(name), pst::PropertyValue::String(QStringLiteral("Sender")));
      m.properties.Set(std::uint16_t(type), pst::PropertyValue::String(QStringLiteral("SMTP")));
      m.properties.Set(std::uint16_t(address), pst::PropertyValue::String(QStringLiteral("s@x.example")));
    }
    const QDateTime when(QDate(2024, 2, 3), QTime(4, 5, 6), Qt::UTC);
    for (std::uint16_t id : {pst::prop::kClientSubmitTime, pst::prop::kMessageDeliveryTime, pst::prop::kCreationTime,
                             pst::prop::kLastModificationTime})
      m.properties.Set(id, pst::PropertyValue::Time(when));
    m.recipients = {recipient(QStringLiteral("Rita"), QStringLiteral("r@x.example")),
                    recipient(QStringLiteral("Carl"), QStringLiteral("c@x.example"))};
    ASSERT_TRUE(writer.AppendMessage(folder, m, &error)) << error.toStdString();
  }
  ASSERT_TRUE(writer.Close(&error)) << error.toStdString();
}

}  // namespace

// The user sets a translation in the filter page's options; before the job starts, the mapping
// file gains a pair whose target holds line breaks (another copy of the program, or an older one,
// writing the file). The item cannot carry that target: the sender keeps its own address, never a
// made-up one, and the row and the outcome say so; the recipient's translation is applied.
TEST_F(LiveExportEndToEnd, ATranslationTheItemCannotCarryLeavesItsAddressAndIsTold) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("senders.pst"));
  ASSERT_NO_FATAL_FAILURE(WriteTranslationSource(path));
  const QString hostile = QStringLiteral("t@x.example\r\nBcc: spy@x.example\r\nX-Injected: emap");
  QFile::remove(EmailMappingFilePath());
  m_atFilterPage = [&] {
    TestUiHooks().QueueDialogAction([](QDialog& dialog) {
      auto& options = dynamic_cast<CDlgAddvanceFilterAndMapping&>(dialog);
      options.m_chkEmailTranslation->click();
      if (!options.m_chkRecipients->isChecked()) options.m_chkRecipients->click();
      TestUiHooks().QueueDialogAction([](QDialog& pair) {
        auto& typed = dynamic_cast<CDlgEmailTranslation&>(pair);
        typed.m_edSource->setText(QStringLiteral("r@x.example"));
        typed.m_edTarget->setText(QStringLiteral("r2@y.example"));
        typed.OnOK();
      });
      qobject_cast<QPushButton*>(FindDialogControl(&options, 1160))->click();  // the e-mail grid's Add
      options.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    m_sheet->FilterPage()->AdvanceOptionButton()->click();
    ST_EMAIL_MAPPING record;
    QString error;
    ASSERT_TRUE(LoadEmailMappingFile(EmailMappingFilePath(), record, error)) << error.toStdString();
    ASSERT_EQ(record.m_lstSource, QStringList{QStringLiteral("r@x.example")});
    record.m_lstSource << QStringLiteral("s@x.example");
    record.m_lstTarget << hostile;
    ASSERT_TRUE(SaveEmailMappingFile(EmailMappingFilePath(), record, error)) << error.toStdString();
  };
  const QString outcome = Export(path, false);
  m_atFilterPage = nullptr;
  QFile::remove(EmailMappingFilePath());

  EXPECT_TRUE(outcome.startsWith(QStringLiteral("Process completed. 2 of 2 items were exported incomplete")))
      << outcome.toStdString();
  const QString note = QStringLiteral("The translation of the sender \"Sender <s@x.example>\" into \"t@x.example Bcc: "
                                      "spy@x.example X-Injected: emap\" was not applied: it is not one mail address.");
  QString rows;
  for (const QStringList& row : m_grid) rows += row.join(QLatin1Char('|')) + QLatin1Char('\n');
  EXPECT_EQ(rows.count(note), 2) << rows.toStdString();

  const QJsonArray stored = Mailbox();
  ASSERT_EQ(stored.size(), 2);
  for (const QJsonValue& value : stored) {
    const QJsonObject entry = value.toObject();
    const QString from = entry.value(QStringLiteral("from")).toString();
    const QString to = entry.value(QStringLiteral("to")).toString();
    EXPECT_EQ(from, QStringLiteral("Sender <s@x.example>"));
    EXPECT_TRUE(to.contains(QStringLiteral("<r2@y.example>")) && to.contains(QStringLiteral("<c@x.example>")) &&
                !to.contains(QStringLiteral("r@x.example")))
        << to.toStdString();
  }
}
