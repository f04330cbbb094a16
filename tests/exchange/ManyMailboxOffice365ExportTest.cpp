// The many-mailbox wizard's Office 365 administrator path end to end: the tenant's application
// signs in with its client credentials (the secret in the keyring), Graph lists the users, and the
// export logs on to each mapped mailbox over IMAP with the application's token, which the mail
// server checks at the identity stand-in for that mailbox.

#include "BrowseTestFrame.h"
#include "GeneratedSource.h"
#include "ManyMailboxSources.h"
#include "companions/mapi/objects/MapiSession.h"
#include "companions/mapi/objects/MapiStandInControl.h"
#include "companions/o365list/TokenClient.h"
#include "controls/CheckBoxGridCtrl.h"
#include "exchange/DlgPSTExportInExchangeMultiMB.h"
#include "exchange/DlgPSTExportInExOffice.h"
#include "exchange/ExportMultipleMailboxInLiveMappingPage.h"
#include "exchange/ExportMultipleMailboxInLiveSheet.h"
#include "exchange/ExportMultipleMailboxInLiveStatusPage.h"
#include "exchange/ExportMultipleMailboxInLiveTargetPage.h"
#include "exchange/MailServerRow.h"
#include "exchange/Office365ApplicationFields.h"
#include "jobs/SourceFilterPage.h"
#include "jobs/SourceFolderPage.h"
#include "platform/Folders.h"
#include "platform/Keyring.h"
#include "platform/Settings.h"
#include "tests/exchange/GraphTestServer.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/DroppingProxy.h"
#include "tests/support/ScriptedUiHooks.h"
#include "tests/support/SecretService.h"
#include "tests/support/TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QThread>
#include <gtest/gtest.h>

using pelinor::test::DovecotServer;
using pelinor::test::FindRow;
using pelinor::test::GraphServer;
using pelinor::test::TestUiHooks;
using Sheet = CExportMultipleMailboxInLiveSheet;
using Mapping = CExportMultipleMailboxInLiveMappingPage;

namespace {

const QString kAdmin = QStringLiteral("admin@contoso.test");
const QString kTenant = QStringLiteral("contoso-tenant");
const QString kApp = QStringLiteral("app-client-id");
const QString kSecret = QStringLiteral("app-s3cret~value");

class ManyMailboxOffice365Export : public ::testing::Test {
 protected:
  void SetUp() override {
    PELINOR_REQUIRE_FIXTURES();
    PELINOR_REQUIRE(DovecotServer::Available(), "dovecot is not installed");
    QString why;
    ASSERT_TRUE(pelinor::test::StartSecretService(&why)) << why.toStdString();
    mapi::RegisterMapiClasses();
    mapi::MapiStandInControl::Instance().ClearFaults();
    CDlgPSTExportInExOffice::SetRetryDelays(20, 20);
  }
  void TearDown() override {
    CDlgPSTExportInExOffice::SetMailLibrary(nullptr);
    o365::TokenClient::ForgetApplication(kTenant, kApp);
    AppSettings settings;
    for (const char* key : {"SignIn", "LoginUrl", "Tenant", "AppClientId"}) settings.WriteProfileString("Office365", key, "");
  }

  void StartServers(const char* scenario) {
    m_identity = std::make_unique<GraphServer>(scenario);
    ASSERT_GT(m_identity->Port(), 0);
    AppSettings settings;
    settings.WriteProfileString("Office365", "SignIn", "Browser");
    settings.WriteProfileString("Office365", "LoginUrl", m_identity->Address());
    settings.WriteProfileString("Office365", "Tenant", kTenant);
    settings.WriteProfileString("Office365", "AppClientId", kApp);
    // Kept for the sign-in service it goes to.
    QString why;
    ASSERT_TRUE(o365::TokenClient::KeepClientSecret(kTenant, kApp, kSecret, &why)) << why.toStdString();
    DovecotServer::Options options;
    options.users.clear();
    for (const QString& user : m_mailboxes) options.users.push_back({user, QStringLiteral("pw-") + user});
    options.oauth2IntrospectionUrl = m_identity->Address() + QStringLiteral("/introspect");
    options.oauth2CaFile = m_identity->CertPath();
    options.oauth2ByMailbox = true;
    options.refusePasswords = true;  // as Exchange Online
    m_server = std::make_unique<DovecotServer>(options);
    QString error;
    ASSERT_TRUE(m_server->Start(&error)) << qPrintable(error);
  }

  // The mailbox's messages, read by the mail server's password logon.
  QJsonArray Mailbox(const QString& user) const {
    QProcess python;
    python.start(pelinor::test::Python(), {QStringLiteral(PELINOR_TEST_SOURCE_DIR "/mail_digest.py"), QStringLiteral("imap"),
                                             m_server->Host(), QString::number(m_server->PasswordPort()), user, QStringLiteral("pw-") + user});
    EXPECT_TRUE(python.waitForFinished(pelinor::test::ScaledMs(60000)));
    return QJsonDocument::fromJson(python.readAllStandardOutput()).array();
  }
  int MailboxSize(const QString& user) const { return int(Mailbox(user).size()); }

  // The wizard from the folder page to the mapping page: every source checked, the Office 365
  // list by the administrator's address (no password: the application signs in), the mail
  // server typed.
  // mailPort: where the target page sends the mail server's logon (0: the server itself).
  void FillTargetPage(Sheet& sheet, std::uint16_t mailPort = 0) {
    sheet.m_bOffice365 = 1;
    pelinor::test::ShowWithEverySourceChecked(sheet);
    sheet.OnNext();
    ASSERT_EQ(sheet.ActivePage(), Sheet::kTargetPage);
    CExportMultipleMailboxInLiveTargetPage* target = sheet.TargetPage();
    target->OnModeChanged(CExportMultipleMailboxInLiveTargetPage::kCredentialsMode);
    target->Office365UserEdit()->setText(kAdmin);
    target->Office365PasswordEdit()->clear();
    target->ServerList()->setCurrentText(m_identity->Address());
    target->MailServerRow()->HostEdit()->setText(m_server->Host());
    target->MailServerRow()->PortBox()->setValue(mailPort ? mailPort : m_server->Port());
    TestUiHooks().Reset();
    TestUiHooks().QueueMessageBoxAnswer(IDNO);  // "add mailboxes manually?"
  }
  void ReachMappingPage(Sheet& sheet, std::uint16_t mailPort = 0) {
    ASSERT_NO_FATAL_FAILURE(FillTargetPage(sheet, mailPort));
    CExportMultipleMailboxInLiveTargetPage* target = sheet.TargetPage();
    sheet.OnNext();
    ASSERT_TRUE(pelinor::test::PumpUntil([&] { return target->IsIdle(); }));
    ASSERT_EQ(sheet.ActivePage(), Sheet::kMappingPage)
        << TestUiHooks().MessageTexts().join('|').toStdString() << qPrintable(m_server->LogText());
  }

  // Maps each source to the mailbox of the address.
  void MapSources(Sheet& sheet, const std::vector<std::pair<QString, QString>>& sources) {
    Mapping* mapping = sheet.MappingPage();
    ASSERT_NE(mapping->m_pCurrentGroup, nullptr);
    for (const auto& [source, address] : sources) {
      const int row = FindRow(mapping->Grid(), Mapping::kPstColumn, source);
      ASSERT_GE(row, 0) << source.toStdString();
      mapping->AutoMatchRow(address, row, false);
      ASSERT_NE(mapping->RowMailbox(row), nullptr) << address.toStdString();
      ASSERT_EQ(mapping->RowMailbox(row)->m_strEmail, address);
    }
  }

  // The rows of one source on the status page: their processed items and their statuses.
  struct SourceRows {
    int rows = 0;
    int processed = 0;
    QStringList statuses;
  };
  static SourceRows RowsOfSource(CExportMultipleMailboxInLiveStatusPage* status, const QString& source) {
    SourceRows got;
    GridControl* rows = status->StatusGrid();
    for (int r = 0; r < rows->GetRowCount(); ++r) {
      if (rows->GetCellText(r, 1) != source && !rows->GetCellText(r, 0).contains(source)) continue;
      ++got.rows;
      got.processed += rows->GetCellText(r, 4).toInt();
      got.statuses << rows->GetCellText(r, 7);
    }
    return got;
  }

  // The wizard with each source added and mapped to the mailbox of its address, on the filter
  // page: the job starts with the next Next.
  struct MappedWizard {
    BrowseTestFrame frame;
    std::unique_ptr<Sheet> sheet;
  };
  void ReachFilterPage(MappedWizard& wizard, const std::vector<std::pair<QString, QString>>& sources) {
    for (const auto& [source, address] : sources) ASSERT_NE(wizard.frame.AddPst(source), nullptr) << source.toStdString();
    CDlgPSTExportInExOffice::SetMailLibrary(wizard.frame.mail.get());
    wizard.sheet = std::make_unique<Sheet>(QStringLiteral("caption"), wizard.frame.engine.get(), wizard.frame.tree, nullptr);
    ASSERT_NO_FATAL_FAILURE(ReachMappingPage(*wizard.sheet));
    ASSERT_NO_FATAL_FAILURE(MapSources(*wizard.sheet, sources));
    TestUiHooks().Reset();
    wizard.sheet->OnNext();
    ASSERT_EQ(wizard.sheet->ActivePage(), Sheet::kFilterPage) << TestUiHooks().MessageTexts().join('|').toStdString();
  }

  // The servers started and the wizard on the filter page with two sample sources, mapped to
  // first and second in this order (*sources).
  void ReachFilterPageOfTwoMailboxes(MappedWizard& wizard, const QString& first, const QString& second,
                                     std::vector<std::pair<QString, QString>>* sources) {
    ASSERT_NO_FATAL_FAILURE(StartServers("plain"));
    *sources = {{pelinor::test::FixturePst(QStringLiteral("pstsdk-sample1.pst")), first},
                {pelinor::test::FixturePst(QStringLiteral("pstsdk-sample2.pst")), second}};
    ASSERT_NO_FATAL_FAILURE(ReachFilterPage(wizard, *sources));
  }

  // Rows of a mailbox whose new token the mail server refused after it took the sign-in's tokens:
  // the sign-in is told, with its step, not the mailbox's rights nor a password.
  static void ExpectToldAsTheSignIns(const QStringList& statuses) {
    const QString told = statuses.join('|');
    EXPECT_TRUE(told.contains(QStringLiteral("no longer takes the sign-in's tokens"))) << told.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("Sign in to Office 365 again"))) << told.toStdString();
    EXPECT_FALSE(told.contains(QStringLiteral("full access"))) << told.toStdString();
    EXPECT_FALSE(told.contains(QStringLiteral("password"))) << told.toStdString();
  }

  const QStringList m_mailboxes{kAdmin, QStringLiteral("joerg@contoso.test"), QStringLiteral("x@contoso.test"),
                                QStringLiteral("eve@contoso.test")};
  std::unique_ptr<GraphServer> m_identity;
  std::unique_ptr<DovecotServer> m_server;
};

// Exchange Online takes no password: with the password sign-in in the settings the page asks none
// and shows the application's fields all the same; the list and the administrator's logon at the
// mail server (which refuses every password, as Exchange Online) are made with the token.
TEST_F(ManyMailboxOffice365Export, WithThePasswordSignInOfTheSettingsNoPasswordIsAskedNorSent) {
  ASSERT_NO_FATAL_FAILURE(StartServers("plain"));
  AppSettings().WriteProfileString("Office365", "SignIn", "Password");
  BrowseTestFrame frame;
  ASSERT_NE(frame.AddPst(pelinor::test::FixturePst(QStringLiteral("pstsdk-sample1.pst"))), nullptr);
  CDlgPSTExportInExOffice::SetMailLibrary(frame.mail.get());
  Sheet sheet(QStringLiteral("caption"), frame.engine.get(), frame.tree, nullptr);
  ASSERT_NO_FATAL_FAILURE(ReachMappingPage(sheet));
  CExportMultipleMailboxInLiveTargetPage* target = sheet.TargetPage();
  EXPECT_FALSE(target->Office365PasswordEdit()->isVisibleTo(target));
  EXPECT_TRUE(target->ApplicationFields()->isVisibleTo(target));
  EXPECT_EQ(m_identity->Grants().value("password").toInt(), 0);
  EXPECT_GE(m_identity->Grants().value("client_credentials").toInt(), 1);
}

// One application, one client-credentials sign-in for the list, and the export reaches three
// mailboxes with the application's token; the fourth, to which the tenant gave the application
// no full access, is refused with the reason and the steps that give it, and nothing is asked of
// the user. When the tokens run out while the user lingers on a page (an hour passes on the
// identity stand-in's clock; its tokens are said to last a minute, which the program keeps none
// of, and last the hour on the stand-in: no token is shorter than a logon can take), the
// connections opened later in the export sign the application in again and every item still lands.
TEST_F(ManyMailboxOffice365Export, OneApplicationReachesThreeMailboxesAndAMailboxWithoutFullAccessIsNamed) {
  for (const bool timePasses : {true, false}) {
    SCOPED_TRACE(timePasses ? "an hour passes" : "no time passes");
    const bool shortLived = timePasses;
    ASSERT_NO_FATAL_FAILURE(StartServers(shortLived ? "said-a-minute" : "plain"));
    std::vector<std::pair<QString, QString>> sources = {
        {pelinor::test::FixturePst(QStringLiteral("pstsdk-sample1.pst")), kAdmin},
        {pelinor::test::FixturePst(QStringLiteral("pstsdk-sample2.pst")), QStringLiteral("joerg@contoso.test")},
        {pelinor::test::FixturePst(QStringLiteral("pstsdk-submessage.pst")), QStringLiteral("x@contoso.test")}};
    // The refusal is shown once, where no time passes.
    if (!shortLived)
      sources.emplace_back(pelinor::test::FixturePst(QStringLiteral("javalibpst-dist-list.pst")), QStringLiteral("eve@contoso.test"));
    MappedWizard wizard;
    ASSERT_NO_FATAL_FAILURE(ReachFilterPage(wizard, sources));
    Sheet& sheet = *wizard.sheet;
    if (timePasses) {  // the user lingers on the page past the life of the tokens given so far
      ASSERT_TRUE(m_identity->Advance(3600));
    }
    sheet.OnNext();
    CExportMultipleMailboxInLiveStatusPage* status = sheet.StatusPage();
    ASSERT_TRUE(pelinor::test::PumpUntil([&] { return status->m_bJobFinished; }, 240000));

    for (const auto& [source, address] : sources) {
      SCOPED_TRACE(address.toStdString());
      const SourceRows got = RowsOfSource(status, source);
      const int processed = got.processed;
      const QStringList& outcomes = got.statuses;
      EXPECT_GT(got.rows, 0);
      if (address == QStringLiteral("eve@contoso.test")) {
        EXPECT_EQ(processed, 0);
        EXPECT_TRUE(outcomes.join('|').contains(
            QStringLiteral("a mailbox the tenant's administrator gave the application full access to")))
            << outcomes.join('|').toStdString();
        for (const char* step : {"IMAP.AccessAsApp", "New-ServicePrincipal", "Add-MailboxPermission"})
          EXPECT_TRUE(outcomes.join('|').contains(QLatin1String(step))) << step << ": " << outcomes.join('|').toStdString();
        EXPECT_EQ(MailboxSize(address), 0);
      } else {
        EXPECT_EQ(outcomes.filter(QStringLiteral("Completed")).size(), outcomes.size()) << outcomes.join('|').toStdString();
        EXPECT_GT(processed, 0);
        EXPECT_EQ(MailboxSize(address), processed);
      }
    }
    // One grant for Graph, one for the mail server; more where the tokens ran out, and one where
    // the token that opened the other mailboxes was refused for eve's (renewed once before the
    // refusal is told as eve's).
    const int grants = m_identity->Grants().value("client_credentials").toInt();
    if (shortLived)
      EXPECT_GT(grants, 2);
    else
      EXPECT_EQ(grants, 3);
    EXPECT_TRUE(TestUiHooks().ShellOpened().isEmpty());
    EXPECT_TRUE(m_server->LogText().contains(QStringLiteral("method=XOAUTH2")) ||
                m_server->LogText().contains(QStringLiteral("method=OAUTHBEARER")));
    for (const QString& folder : {PrivateTempFolder(), UserTempFolder(), UserDataFolder()}) {
      EXPECT_FALSE(pelinor::test::AnyFileHolds(folder, "token-"));
      EXPECT_FALSE(pelinor::test::AnyFileHolds(folder, kSecret.toUtf8()));
    }
  }
}

// A mailbox the application may not open is the second of three: its refusal is that mailbox's
// alone. The third is written whole, its rows without the second's text, and the outcome names the
// second mailbox only.
TEST_F(ManyMailboxOffice365Export, AMailboxRefusedToTheApplicationFailsAloneAndTheNextStartsClean) {
  ASSERT_NO_FATAL_FAILURE(StartServers("plain"));
  const QString refused = QStringLiteral("eve@contoso.test");
  const std::vector<std::pair<QString, QString>> sources = {
      {pelinor::test::FixturePst(QStringLiteral("pstsdk-sample1.pst")), QStringLiteral("joerg@contoso.test")},
      {pelinor::test::FixturePst(QStringLiteral("javalibpst-dist-list.pst")), refused},
      {pelinor::test::FixturePst(QStringLiteral("pstsdk-sample2.pst")), QStringLiteral("x@contoso.test")}};
  MappedWizard wizard;
  ASSERT_NO_FATAL_FAILURE(ReachFilterPage(wizard, sources));
  Sheet& sheet = *wizard.sheet;
  sheet.OnNext();
  CExportMultipleMailboxInLiveStatusPage* status = sheet.StatusPage();
  ASSERT_TRUE(pelinor::test::PumpUntil([&] { return status->m_bJobFinished; }, 240000));
  for (const auto& [source, address] : sources) {
    SCOPED_TRACE(address.toStdString());
    const SourceRows got = RowsOfSource(status, source);
    EXPECT_GT(got.rows, 0);
    EXPECT_EQ(MailboxSize(address), got.processed);
    if (address == refused) {
      EXPECT_EQ(got.processed, 0);
      EXPECT_TRUE(got.statuses.join('|').contains(QStringLiteral("full access"))) << got.statuses.join('|').toStdString();
      // No password was typed: the application's token was refused. The steps are said whole.
      for (const QString& text : got.statuses) {
        EXPECT_FALSE(text.contains(QStringLiteral("password"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QChar(0x2026))) << text.toStdString();
        EXPECT_TRUE(text.endsWith(QStringLiteral("then run the export again."))) << text.toStdString();
      }
      continue;
    }
    EXPECT_GT(got.processed, 0);
    EXPECT_EQ(got.statuses.filter(QStringLiteral("Completed")).size(), got.statuses.size()) << got.statuses.join('|').toStdString();
    EXPECT_FALSE(got.statuses.join('|').contains(refused)) << got.statuses.join('|').toStdString();
  }
  const QString outcome = status->OutcomeShown();
  EXPECT_TRUE(outcome.contains(QStringLiteral("1 of 3 mailboxes could not be exported"))) << outcome.toStdString();
}

// The mail server stops taking the application's token mid-job, long before the hour it was said
// to last (its administrator revoked it), and every link is cut: the writers' logons are refused
// with the token that opened the mailbox moments before. The application signs in once more and
// every item lands, once. Where the server refuses the new token too, the sign-in is refused, not
// the mailbox's rights: the rows say so and give the sign-in step, and no further token is asked.
TEST_F(ManyMailboxOffice365Export, ATokenRevokedMidJobIsRenewedOnceAndANewTokensRefusalIsToldAsTheSignIns) {
  constexpr int kItems = 12, kBeforeCut = 4;
  const QString mailbox = QStringLiteral("joerg@contoso.test");
  for (const bool laterTokensRefused : {false, true}) {
    SCOPED_TRACE(laterTokensRefused ? "every later token refused too" : "the old token revoked");
    ASSERT_NO_FATAL_FAILURE(StartServers("plain"));
    pelinor::test::DroppingProxy proxy(pelinor::test::DroppingProxy::Options::Relay(m_server->Port()));
    ASSERT_TRUE(proxy.Start());
    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    const QString source = files.filePath(QStringLiteral("revoked.pst"));
    ASSERT_NO_FATAL_FAILURE(
        pelinor::test::WriteGeneratedSource(source, QStringLiteral("Generated"), {{{QStringLiteral("Inbox")}, kItems}}));
    BrowseTestFrame frame;
    ASSERT_NE(frame.AddPst(source), nullptr);
    CDlgPSTExportInExOffice::SetMailLibrary(frame.mail.get());
    Sheet sheet(QStringLiteral("caption"), frame.engine.get(), frame.tree, nullptr);
    ASSERT_NO_FATAL_FAILURE(ReachMappingPage(sheet, proxy.Port()));
    ASSERT_NO_FATAL_FAILURE(MapSources(sheet, {{source, mailbox}}));
    TestUiHooks().Reset();
    sheet.OnNext();
    ASSERT_EQ(sheet.ActivePage(), Sheet::kFilterPage) << TestUiHooks().MessageTexts().join('|').toStdString();
    proxy.HoldAppendsAfter(kBeforeCut);
    sheet.OnNext();
    CExportMultipleMailboxInLiveStatusPage* status = sheet.StatusPage();
    ASSERT_TRUE(pelinor::test::PumpUntil([&] { return proxy.AppendsHeld() || status->m_bJobFinished; }, 120000));
    ASSERT_TRUE(proxy.AppendsHeld());
    // The items the server took are counted before the cut: an answer on its way at the cut is
    // not what this case is about.
    ASSERT_TRUE(pelinor::test::PumpUntil([&] { return RowsOfSource(status, source).processed >= kBeforeCut; }, 120000));
    const int grants = m_identity->Grants().value("client_credentials").toInt();
    ASSERT_TRUE(m_identity->RevokeTokens(laterTokensRefused));
    proxy.CutAll();
    proxy.ReleaseAppends();
    ASSERT_TRUE(pelinor::test::PumpUntil([&] { return status->m_bJobFinished; }, 240000));

    const SourceRows got = RowsOfSource(status, source);
    const QString statuses = got.statuses.join('|');
    EXPECT_EQ(m_identity->Grants().value("client_credentials").toInt(), grants + 1);
    const QJsonArray held = Mailbox(mailbox);
    EXPECT_EQ(int(held.size()), got.processed);
    QSet<QString> markers;
    for (const QJsonValue& item : held) markers.insert(item.toObject().value(QStringLiteral("marker")).toString());
    EXPECT_EQ(int(markers.size()), int(held.size()));  // no second copies
    if (!laterTokensRefused) {
      EXPECT_EQ(got.processed, kItems);
      EXPECT_EQ(got.statuses.filter(QStringLiteral("Completed")).size(), got.statuses.size()) << statuses.toStdString();
      EXPECT_FALSE(statuses.contains(QStringLiteral("full access"))) << statuses.toStdString();
    } else {
      EXPECT_LT(got.processed, kItems);
      ExpectToldAsTheSignIns(got.statuses);
    }
    m_server.reset();
    m_identity.reset();
  }
}

// The application's token is revoked between two mailboxes of the job: the token that opened the
// first is refused for the second at its first logon. It is renewed once and the second mailbox
// is written whole; where the new token is refused too, the second mailbox's rows tell the
// sign-in's refusal with the sign-in step, not missing rights nor a password.
TEST_F(ManyMailboxOffice365Export, ATokenRevokedBetweenMailboxesIsRenewedOnceBeforeARefusalIsTold) {
  const QString first = QStringLiteral("joerg@contoso.test"), second = QStringLiteral("x@contoso.test");
  for (const bool laterTokensRefused : {false, true}) {
    SCOPED_TRACE(laterTokensRefused ? "every later token refused too" : "the old token revoked");
    MappedWizard wizard;
    std::vector<std::pair<QString, QString>> sources;
    ASSERT_NO_FATAL_FAILURE(ReachFilterPageOfTwoMailboxes(wizard, first, second, &sources));
    Sheet& sheet = *wizard.sheet;
    const int grants = m_identity->Grants().value("client_credentials").toInt();
    ASSERT_TRUE(m_identity->RevokeTokens(laterTokensRefused, second));
    sheet.OnNext();
    CExportMultipleMailboxInLiveStatusPage* status = sheet.StatusPage();
    ASSERT_TRUE(pelinor::test::PumpUntil([&] { return status->m_bJobFinished; }, 240000));

    EXPECT_EQ(m_identity->Grants().value("client_credentials").toInt(), grants + 1);
    const SourceRows before = RowsOfSource(status, sources[0].first), after = RowsOfSource(status, sources[1].first);
    EXPECT_GT(before.processed, 0);
    EXPECT_EQ(MailboxSize(first), before.processed);
    EXPECT_EQ(MailboxSize(second), after.processed);
    EXPECT_EQ(before.statuses.filter(QStringLiteral("Completed")).size(), before.statuses.size())
        << before.statuses.join('|').toStdString();
    if (!laterTokensRefused) {
      EXPECT_GT(after.processed, 0);
      EXPECT_EQ(after.statuses.filter(QStringLiteral("Completed")).size(), after.statuses.size())
          << after.statuses.join('|').toStdString();
    } else {
      EXPECT_EQ(after.processed, 0);
      ExpectToldAsTheSignIns(after.statuses);
    }
    m_server.reset();
    m_identity.reset();
  }
}

// The renewed token is refused for the second mailbox too, and the check logon that tries it on
// the first mailbox is held (the mail server's question for it goes unanswered): Stop and Yes ends
// that logon at once, as the job's other logons, and the job ends stopped with the first mailbox
// written and nothing in the second.
TEST_F(ManyMailboxOffice365Export, StopEndsTheCheckLogonOfARenewedTokenAtOnce) {
  const QString first = QStringLiteral("joerg@contoso.test"), second = QStringLiteral("x@contoso.test");
  MappedWizard wizard;
  std::vector<std::pair<QString, QString>> sources;
  ASSERT_NO_FATAL_FAILURE(ReachFilterPageOfTwoMailboxes(wizard, first, second, &sources));
  Sheet& sheet = *wizard.sheet;
  ASSERT_TRUE(m_identity->RevokeTokens(true, second, true));
  sheet.OnNext();
  CExportMultipleMailboxInLiveStatusPage* status = sheet.StatusPage();
  ASSERT_TRUE(pelinor::test::PumpUntil(
      [&] { return status->m_bJobFinished || m_identity->Grants().value("checks_held").toInt() > 0; }, 240000));
  ASSERT_FALSE(status->m_bJobFinished) << status->OutcomeShown().toStdString();
  QElapsedTimer stopped;
  stopped.start();
  TestUiHooks().QueueMessageBoxAnswer(IDYES);  // "Would you like to stop the process?"
  sheet.reject();
  EXPECT_TRUE(pelinor::test::PumpUntil([&] { return status->m_bJobFinished; }, 240000));
  EXPECT_LT(stopped.elapsed(), 5000);
  EXPECT_TRUE(status->OutcomeShown().startsWith(QStringLiteral("Process stopped by the user")))
      << status->OutcomeShown().toStdString();
  const SourceRows before = RowsOfSource(status, sources[0].first);
  EXPECT_GT(before.processed, 0);
  EXPECT_EQ(MailboxSize(first), before.processed);
  EXPECT_EQ(MailboxSize(second), 0);
  EXPECT_EQ(RowsOfSource(status, sources[1].first).processed, 0);
}

// Stop and Yes while the mail server has not yet answered the sign-in, or has not greeted the
// connection: only the stopped text is told, with no offer of help for a sign-in that failed, and
// the page stays. While the greeting is awaited the page's line tells that wait and its try, as the
// other logon pages do.
TEST_F(ManyMailboxOffice365Export, StopDuringTheMailServersSignInTellsOnlyTheStop) {
  const QRegularExpression greetingWait(QStringLiteral(
      R"(^Please wait for the initializing Session for the given Credential\.\.\. waiting for the mail server's greeting )"
      R"(\([1-9]\d* of 30 s, try 1 of 4\)$)"));
  for (const bool withholdGreeting : {false, true}) {
    SCOPED_TRACE(withholdGreeting ? "greeting withheld" : "sign-in held");
    ASSERT_NO_FATAL_FAILURE(StartServers("plain"));
    pelinor::test::DroppingProxy proxy(pelinor::test::DroppingProxy::Options::Relay(m_server->Port()));
    ASSERT_TRUE(proxy.Start());
    if (withholdGreeting)
      proxy.WithholdGreetings();
    else
      proxy.HoldCommands("AUTHENTICATE");
    BrowseTestFrame frame;
    ASSERT_NE(frame.AddPst(pelinor::test::FixturePst(QStringLiteral("pstsdk-sample1.pst"))), nullptr);
    Sheet sheet(QStringLiteral("caption"), frame.engine.get(), frame.tree, nullptr);
    ASSERT_NO_FATAL_FAILURE(FillTargetPage(sheet, proxy.Port()));
    CExportMultipleMailboxInLiveTargetPage* target = sheet.TargetPage();
    sheet.OnNext();
    const auto reached = [&] {
      return withholdGreeting ? greetingWait.match(target->StatusLine()->text()).hasMatch() : proxy.CommandsHeld() > 0;
    };
    ASSERT_TRUE(pelinor::test::PumpUntil([&] { return reached() || target->IsIdle(); }, 20000))
        << target->StatusLine()->text().toStdString();
    ASSERT_FALSE(target->IsIdle()) << TestUiHooks().MessageTexts().join('|').toStdString();
    if (withholdGreeting) EXPECT_EQ(proxy.UngreetedConnections(), 1);
    TestUiHooks().Reset();
    TestUiHooks().QueueMessageBoxAnswer(IDYES);  // "Would you like to stop the process?"
    sheet.reject();
    ASSERT_TRUE(pelinor::test::PumpUntil([&] { return target->IsIdle(); }));
    EXPECT_EQ(TestUiHooks().MessageTexts(),
              QStringList({QStringLiteral("Would you like to stop the process?"), QStringLiteral("Process stopped by the user")}));
    EXPECT_TRUE(TestUiHooks().Dialogs().empty()) << TestUiHooks().Dialogs().front().className.toStdString();
    EXPECT_EQ(sheet.ActivePage(), Sheet::kTargetPage);
    m_server.reset();
    m_identity.reset();
  }
}

// The mail server refuses the logon of the user typed on the target page (the application has no
// full access to that mailbox): the login error box tells the refusal in plain words, without the
// calls, their codes or a profile logon the user did not ask for, before its profile advice.
TEST_F(ManyMailboxOffice365Export, ARefusedLogonOnTheTargetPageIsToldInPlainWordsInTheLoginErrorBox) {
  ASSERT_NO_FATAL_FAILURE(StartServers("plain"));
  BrowseTestFrame frame;
  ASSERT_NE(frame.AddPst(pelinor::test::FixturePst(QStringLiteral("pstsdk-sample1.pst"))), nullptr);
  Sheet sheet(QStringLiteral("caption"), frame.engine.get(), frame.tree, nullptr);
  ASSERT_NO_FATAL_FAILURE(FillTargetPage(sheet));
  CExportMultipleMailboxInLiveTargetPage* target = sheet.TargetPage();
  target->Office365UserEdit()->setText(QStringLiteral("eve@contoso.test"));
  QString boxText;
  TestUiHooks().QueueDialogAction([&](QDialog& dialog) {
    if (auto* text = dialog.findChild<QTextEdit*>()) boxText = text->toPlainText();
    dialog.reject();
  });
  sheet.OnNext();
  ASSERT_TRUE(pelinor::test::PumpUntil([&] { return target->IsIdle(); }));
  ASSERT_EQ(TestUiHooks().Dialogs().size(), 1u) << TestUiHooks().MessageTexts().join('|').toStdString();
  EXPECT_EQ(TestUiHooks().Dialogs().front().title, "Office 365 Login Error");
  const QString error = boxText.section(QStringLiteral("Please execute"), 0, 0).trimmed();
  EXPECT_TRUE(error.startsWith(QStringLiteral("Error: The logon failed: "))) << boxText.toStdString();
  EXPECT_TRUE(error.contains(QStringLiteral("full access"))) << boxText.toStdString();
  EXPECT_TRUE(error.endsWith(QLatin1Char('.'))) << boxText.toStdString();
  for (const char* internal : {"MAPI_E_", "Session.", "0x8004", "there is no profile"})
    EXPECT_FALSE(boxText.contains(QLatin1String(internal))) << boxText.toStdString();
  EXPECT_TRUE(boxText.contains(QStringLiteral("Please execute your task using the Outlook Profile Option.")));
  EXPECT_EQ(sheet.ActivePage(), Sheet::kTargetPage);
}

}  // namespace
