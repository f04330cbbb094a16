// The many-mailbox wizard end to end against a directory (slapd) and a mail server (Dovecot):
// the servers and mailboxes come from the directory, three sample files are mapped to three
// mailboxes (by file name, through "Map Mailboxes" and by CSV), the mapping is validated and
// checked, and the job writes every item once into its owner's mailbox.

#include "BrowseTestFrame.h"
#include "companions/mapi/logon/Credentials.h"
#include "companions/mapi/objects/MapiSession.h"
#include "companions/mapi/objects/MapiStandInControl.h"
#include "companions/mapi/stores/ImapStore.h"
#include "companions/pstformat/MessageStoreWriter.h"
#include "controls/CheckBoxGridCtrl.h"
#include "exchange/DlgMapMailboxes.h"
#include "exchange/DlgPSTExportInExchangeMultiMB.h"
#include "exchange/DlgPSTExportInExOffice.h"
#include "exchange/ExportMultipleMailboxInLiveMappingPage.h"
#include "exchange/ExportMultipleMailboxInLiveProfilePage.h"
#include "exchange/ExportMultipleMailboxInLiveSheet.h"
#include "exchange/ExportMultipleMailboxInLiveStatusPage.h"
#include "exchange/ExportMultipleMailboxInLiveTargetPage.h"
#include "jobs/SourceFilterPage.h"
#include "mailstore/TargetMailboxSession.h"
#include "jobs/SourceFolderPage.h"
#include "platform/Settings.h"
#include "platform/Thread.h"
#include "tests/support/AccountProfile.h"
#include "tests/support/TestCredentials.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/ReportPage.h"
#include "tests/support/ShownText.h"
#include "companions/mapi/logon/ProfileRegistry.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/DroppingProxy.h"
#include "tests/support/ScriptedUiHooks.h"
#include "tests/support/SlapdServer.h"
#include "tests/support/TestSupport.h"
#include "GeneratedSource.h"
#include "ManyMailboxProfileSheet.h"
#include "ManyMailboxSources.h"
#include "PstSampleContent.h"
#include "platform/Folders.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <functional>
#include <map>
#include <set>

using pelinor::test::DovecotServer;
using pelinor::test::FindRow;
using pelinor::test::SlapdServer;
using pelinor::test::TestUiHooks;
using Sheet = CExportMultipleMailboxInLiveSheet;
using Mapping = CExportMultipleMailboxInLiveMappingPage;

namespace {

const QString kAdmin = QStringLiteral("admin@example.test");
const QString kJohn = QStringLiteral("jsmith@example.test");
const QString kMara = QStringLiteral("mbauer@example.test");
const QString kOdd = QStringLiteral("odd@example.test");
const QString kJohn2 = QStringLiteral("jsmith2@example.test");

using pelinor::test::ScaledMs;

using pelinor::test::PumpUntil;

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Python's own IMAP and MIME reading of a mailbox, or of readpst's EML files of a source.
QJsonArray Digest(const QStringList& args) {
  QProcess python;
  python.start(pelinor::test::Python(), QStringList{QStringLiteral(PELINOR_TEST_SOURCE_DIR "/mail_digest.py")} + args);
  EXPECT_TRUE(python.waitForFinished(ScaledMs(60000)));
  return QJsonDocument::fromJson(python.readAllStandardOutput()).array();
}

std::multiset<QString> Subjects(const QJsonArray& digest) {
  std::multiset<QString> subjects;
  for (const QJsonValue& message : digest) subjects.insert(message.toObject().value("subject").toString());
  return subjects;
}

// The subjects of a generated source's items.
std::multiset<QString> GeneratedSubjects(int source, int count) {
  std::multiset<QString> subjects;
  for (int i = 0; i < count; ++i) subjects.insert(pelinor::pst::sample::Subject(source, i));
  return subjects;
}

std::multiset<QString> Attachments(const QJsonArray& digest) {
  std::multiset<QString> hashes;
  for (const QJsonValue& message : digest)
    for (const QJsonValue& hash : message.toObject().value("attachments").toArray()) hashes.insert(hash.toString());
  return hashes;
}

class ManyMailboxDirectoryExport : public ::testing::Test {
 protected:
  void SetUp() override {
    PELINOR_REQUIRE_FIXTURES();
    PELINOR_REQUIRE(DovecotServer::Available(), "dovecot is not installed");
    if (m_lookalikes) m_directory.AddPeople(QStringLiteral(PELINOR_SOURCE_DIR "/tests/support/ldap/lookalikes.ldif"));
    ASSERT_TRUE(m_directory.Start()) << m_directory.Error().toStdString();
    DovecotServer::Options options;
    options.users = {{kAdmin, QString::fromLatin1(SlapdServer::kAdminPassword)},
                     {kJohn, QStringLiteral("john-pw")},
                     {kMara, QStringLiteral("mara-pw")},
                     {kOdd, QStringLiteral("odd-pw")}};
    if (m_lookalikes) options.users.push_back({kJohn2, QStringLiteral("john2-pw")});
    options.master = {kAdmin, QString::fromLatin1(SlapdServer::kAdminPassword)};
    options.maxUserConnections = m_maxUserConnections;
    m_server = std::make_unique<DovecotServer>(options);
    QString error;
    ASSERT_TRUE(m_server->Start(&error)) << qPrintable(error);
    mapi::RegisterMapiClasses();
    mapi::MapiStandInControl::Instance().ClearFaults();

    // The directory of the domain for the target page; the mail server of the domain and of
    // the directory's server MAIL01 for the stand-in.
    AppSettings().WriteProfileString("Directory", "example.test", m_directory.Url());
    ASSERT_NO_FATAL_FAILURE(ServeMailAt(m_server->Port()));
    CDlgPSTExportInExOffice::SetRetryDelays(20, 20);

    // Three sources named so that one matches its owner by file name and two do not.
    ASSERT_TRUE(m_files.isValid());
    for (const auto& [sample, name] : {std::pair{"tika-testPST_variousBodyTypes.pst", "John Smith.pst"},
                                       std::pair{"pstsdk-sample1.pst", "sample-one.pst"},
                                       std::pair{"pstsdk-submessage.pst", "submessage.pst"},
                                       std::pair{"pstsdk-sample2.pst", "spare.pst"}}) {
      const QString copy = m_files.filePath(QString::fromLatin1(name));
      ASSERT_TRUE(QFile::copy(pelinor::test::FixturePst(QString::fromLatin1(sample)), copy));
      QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
      m_sources[copy] = QString::fromLatin1(sample);
    }
  }
  void TearDown() override { CDlgPSTExportInExOffice::SetMailLibrary(nullptr); }

  // The mail server the stand-in reaches for the domain and for the directory's server MAIL01.
  void ServeMailAt(int port) {
    const QString imap = QStringLiteral("imap://127.0.0.1:%1").arg(port);
    QDir().mkpath(UserDataFolder() + QStringLiteral("/mapi"));
    QFile servers(UserDataFolder() + QStringLiteral("/mapi/servers.json"));
    ASSERT_TRUE(servers.open(QIODevice::WriteOnly | QIODevice::Truncate));
    servers.write(QJsonDocument(QJsonObject{{QStringLiteral("example.test"), imap},
                                            {QStringLiteral("directory"),
                                             QJsonObject{{QStringLiteral("ldap"), m_directory.Url()},
                                                         {QStringLiteral("baseDN"), QString::fromLatin1(SlapdServer::kBaseDn)}}},
                                            {QStringLiteral("servers"), QJsonObject{{QStringLiteral("MAIL01"), imap}}}})
                      .toJson());
  }

  QJsonArray Mailbox(const QString& user, const QString& password) const {
    return Digest({QStringLiteral("imap"), m_server->Host(), QString::number(m_server->Port()), user, password});
  }
  // readpst's EML files of a sample: the oracle for what a mailbox should hold.
  QJsonArray Expected(const QString& sample) {
    const QString out = m_files.filePath(QStringLiteral("readpst-") + sample);
    QDir().mkpath(out);
    QProcess readpst;
    // One job: on a loaded machine readpst's parallel jobs can give two items of a folder the
    // same EML file name, and one of them is lost.
    readpst.start(QStringLiteral("readpst"), {QStringLiteral("-j"), QStringLiteral("0"), QStringLiteral("-q"),
                                              QStringLiteral("-e"), QStringLiteral("-o"), out,
                                              pelinor::test::FixturePst(sample)});
    EXPECT_TRUE(readpst.waitForFinished(60000));
    return Digest({QStringLiteral("dir"), out});
  }
  QString Source(const QString& name) const { return m_files.filePath(name); }
  // Generated sources of perSource items in their Inbox, one per file name (under the test's
  // folder), added to the frame, whose mail library the wizard then uses.
  void AddGeneratedSources(BrowseTestFrame& frame, const QStringList& files, int perSource) {
    for (int f = 0; f < files.size(); ++f) {
      pelinor::test::WriteGeneratedSource(Source(files[f]), QStringLiteral("Generated"), {{{QStringLiteral("Inbox")}, perSource}}, f);
      if (HasFatalFailure()) return;
      ASSERT_NE(frame.AddPst(Source(files[f])), nullptr) << Source(files[f]).toStdString();
    }
    CDlgPSTExportInExOffice::SetMailLibrary(frame.mail.get());
  }
  // A generated source of perSource items per owner, named by the owner's address so that each
  // finds its mailbox by file name, added to the frame; their paths.
  QStringList AddSourcesNamedByOwners(BrowseTestFrame& frame, const QStringList& owners, int perSource) {
    QStringList files, paths;
    for (const QString& owner : owners) files << owner + QStringLiteral(".pst");
    AddGeneratedSources(frame, files, perSource);
    for (const QString& file : files) paths << Source(file);
    return paths;
  }

  // A wizard over generated sources, on its mapping page.
  struct MappingPageWizard {
    BrowseTestFrame frame;
    std::unique_ptr<Sheet> sheet;
    Mapping* mapping = nullptr;
    CCheckBoxBCGPGridCtrl* grid = nullptr;
  };
  // Adds generated sources of perSource items, one per file name, opens the wizard over them and
  // takes it to the mapping page with the administrator's logon as user; the page then shows the
  // mailboxes of the server group (when one is named).
  void OpenMappingPage(MappingPageWizard& wizard, const QStringList& files, int perSource, const QString& group,
                       const QString& user = kAdmin);

  // The directory holds look-alikes too: a second "John Smith", an entry whose address is
  // mbauer's in other letters, and one whose display name is the administrator's address.
  bool m_lookalikes = false;
  // IMAP connections the server lets one user hold at once (0: its own number).
  int m_maxUserConnections = 0;
  SlapdServer m_directory;
  std::unique_ptr<DovecotServer> m_server;
  QTemporaryDir m_files;
  std::map<QString, QString> m_sources;  // copy -> sample
};

// The target page filled to list the directory with the administrator's credentials and log on
// as that administrator (by its address, else by the login name given).
void FillAdministratorCredentials(CExportMultipleMailboxInLiveTargetPage* target, const QString& user = kAdmin) {
  target->OnModeChanged(CExportMultipleMailboxInLiveTargetPage::kCredentialsMode);
  target->DomainEdit()->setText(QStringLiteral("example.test"));
  target->UserNameEdit()->setText(user);
  target->PasswordEdit()->setText(QString::fromLatin1(SlapdServer::kAdminPassword));
}

// Checks every source of the folder page, lists the directory with the administrator's
// credentials and logs on as that administrator: the wizard is on the mapping page after.
void ReachMappingPage(Sheet& sheet, const QString& user = kAdmin) {
  pelinor::test::ShowWithEverySourceChecked(sheet);
  sheet.OnNext();
  ASSERT_EQ(sheet.ActivePage(), Sheet::kTargetPage);

  // The directory by the administrator's credentials, then the logon as that administrator.
  CExportMultipleMailboxInLiveTargetPage* target = sheet.TargetPage();
  FillAdministratorCredentials(target, user);
  sheet.OnNext();
  ASSERT_TRUE(PumpUntil([&] { return target->IsIdle(); }));
  ASSERT_TRUE(target->m_bFetchSucceeded) << TestUiHooks().MessageTexts().join('|').toStdString();
  ASSERT_TRUE(target->IsDirectoryMode());
  ASSERT_EQ(sheet.ActivePage(), Sheet::kMappingPage) << TestUiHooks().MessageTexts().join('|').toStdString();
}

// From the mapping page on through the filter page: the job run to its end; its status page, or
// nothing where the wizard stayed.
CExportMultipleMailboxInLiveStatusPage* RunJobToItsEnd(Sheet& sheet) {
  TestUiHooks().Reset();
  sheet.OnNext();
  EXPECT_EQ(sheet.ActivePage(), Sheet::kFilterPage) << TestUiHooks().MessageTexts().join('|').toStdString();
  if (sheet.ActivePage() != Sheet::kFilterPage) return nullptr;
  sheet.OnNext();
  CExportMultipleMailboxInLiveStatusPage* status = sheet.StatusPage();
  EXPECT_TRUE(PumpUntil([&] { return status->m_bJobFinished; }, 240000));
  return status->m_bJobFinished ? status : nullptr;
}

// The mapping page shows the mailboxes of the directory's server group.
void ShowServerGroup(Mapping* mapping, const QString& group) {
  if (mapping->GroupCombo()->currentText() == group) return;
  mapping->GroupCombo()->setCurrentText(group);
  mapping->OnGroupChanged();
}

void ManyMailboxDirectoryExport::OpenMappingPage(MappingPageWizard& wizard, const QStringList& files, int perSource,
                                                const QString& group, const QString& user) {
  ASSERT_NO_FATAL_FAILURE(AddGeneratedSources(wizard.frame, files, perSource));
  wizard.sheet = std::make_unique<Sheet>(QStringLiteral("caption"), wizard.frame.engine.get(), wizard.frame.tree, nullptr);
  ASSERT_NO_FATAL_FAILURE(ReachMappingPage(*wizard.sheet, user));
  wizard.mapping = wizard.sheet->MappingPage();
  wizard.grid = wizard.mapping->Grid();
  if (!group.isEmpty()) ShowServerGroup(wizard.mapping, group);
}

// "Map Source" on the row: the user double-clicks the entry whose column holds text.
void MapThroughDialog(Mapping* mapping, int row, int column, const QString& text) {
  mapping->Grid()->setCurrentItem(mapping->Grid()->GetRow(row));
  TestUiHooks().Reset();
  TestUiHooks().QueueDialogAction([column, text](QDialog& dialog) {
    auto& map = dynamic_cast<CDlgMapMailboxes&>(dialog);
    const int chosen = FindRow(map.m_MailboxList, column, text);
    ASSERT_GE(chosen, 0) << text.toStdString();
    map.OnGridDoubleClick(chosen);
  });
  mapping->OnMapSource();
}

// The status rows of one mapped source, summed: items, processed and failed; and whether every
// row of it completed.
struct SourceRows {
  int rows = 0, items = 0, processed = 0, failed = 0;
  QStringList statuses;
};

SourceRows RowsOf(GridControl* grid, const QString& header) {
  SourceRows sum;
  for (int r = 0; r < grid->GetRowCount(); ++r) {
    if (grid->GetCellText(r, 0) != header) continue;
    ++sum.rows;
    sum.items += grid->GetCellText(r, 3).toInt();
    sum.processed += grid->GetCellText(r, 4).toInt();
    sum.failed += grid->GetCellText(r, 6).toInt();
    sum.statuses << grid->GetCellText(r, 7);
  }
  return sum;
}

// The saved HTML report of a finished many-mailbox job.
QString SavedReport(CExportMultipleMailboxInLiveStatusPage* status, const QString& path) {
  TestUiHooks().Reset();
  TestUiHooks().QueueSaveFile(path);
  TestUiHooks().QueueMessageBoxAnswer(IDNO);  // not opened
  status->OnSaveReport();
  return QString::fromUtf8(ReadAll(path));
}

// A line of the report's head, as the reader sees it.
QString ReportLine(const QString& line) {
  return QStringLiteral("<h3>%1</h3>").arg(line.toHtmlEscaped().replace(QStringLiteral("&quot;"), QStringLiteral("\"")));
}

// The report's title over the rows of one source, as the reader sees it.
QString ReportTitle(const QString& header) {
  return QStringLiteral("<h4>%1</h4>").arg(header.toHtmlEscaped().replace(QStringLiteral("&quot;"), QStringLiteral("\"")));
}

TEST_F(ManyMailboxDirectoryExport, ThreeSourcesMappedThreeWaysLandOnceEachInTheirOwnersMailboxes) {
  PELINOR_REQUIRE(QFile::exists(QStringLiteral("/usr/bin/readpst")), "readpst is not installed");
  BrowseTestFrame frame;
  for (const auto& [copy, sample] : m_sources) ASSERT_NE(frame.AddPst(copy), nullptr) << copy.toStdString();
  CDlgPSTExportInExOffice::SetMailLibrary(frame.mail.get());

  Sheet sheet(QStringLiteral("caption"), frame.engine.get(), frame.tree, nullptr);
  ReachMappingPage(sheet);
  if (HasFatalFailure()) return;

  Mapping* mapping = sheet.MappingPage();
  CCheckBoxBCGPGridCtrl* grid = mapping->Grid();
  QStringList groups;
  for (int i = 0; i < mapping->GroupCombo()->count(); ++i) groups << mapping->GroupCombo()->itemText(i);
  EXPECT_EQ(groups, (QStringList{"MAIL01", "MAIL02"}));
  ShowServerGroup(mapping, QStringLiteral("MAIL01"));
  ASSERT_EQ(grid->GetRowCount(), 4);
  const int johnRow = FindRow(grid, Mapping::kPstColumn, Source("John Smith.pst"));
  const int maraRow = FindRow(grid, Mapping::kPstColumn, Source("sample-one.pst"));
  const int oddRow = FindRow(grid, Mapping::kPstColumn, Source("submessage.pst"));
  const int spareRow = FindRow(grid, Mapping::kPstColumn, Source("spare.pst"));
  ASSERT_TRUE(johnRow >= 0 && maraRow >= 0 && oddRow >= 0 && spareRow >= 0);

  // By file name.
  ASSERT_NE(mapping->RowMailbox(johnRow), nullptr);
  EXPECT_EQ(mapping->RowMailbox(johnRow)->m_strEmail, kJohn);
  EXPECT_EQ(mapping->RowMailbox(maraRow), nullptr);

  // Through "Map Mailboxes": an address listed already is refused, then Mara's row is chosen.
  const QString maraName = QString::fromUtf8("M\xC3\xA4ra B\xC3\xA4uer \xC3\x96\x64\x65g\xC3\xA5rd");
  grid->setCurrentItem(grid->GetRow(maraRow));
  TestUiHooks().QueueDialogAction([&](QDialog& dialog) {
    auto& map = dynamic_cast<CDlgMapMailboxes&>(dialog);
    map.m_edUserEmail->setText(kJohn.toUpper());
    map.OnAddMailbox();
    const int row = FindRow(map.m_MailboxList, 0, maraName);
    ASSERT_GE(row, 0);
    map.OnGridDoubleClick(row);
  });
  mapping->OnMapSource();
  EXPECT_TRUE(TestUiHooks().MessageTexts().contains(QStringLiteral("User Email already exist.")))
      << TestUiHooks().MessageTexts().join('|').toStdString();
  ASSERT_NE(mapping->RowMailbox(maraRow), nullptr);
  EXPECT_EQ(mapping->RowMailbox(maraRow)->m_strEmail, kMara);

  // By CSV: the sources kept checked; a line for a source not listed is named.
  const QString csvIn = m_files.filePath(QStringLiteral("in.csv"));
  {
    QFile file(csvIn);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write((Source("submessage.pst") + "," + kOdd + "\r\n" + Source("gone.pst") + "," + kOdd + "\r\n").toUtf8());
    // A target over two lines is no address; a source two lines name is mapped by neither.
    file.write((Source("spare.pst") + ",\"" + kJohn2 + "\r\n" + kOdd + "\"\r\n").toUtf8());
    file.write((Source("John Smith.pst") + "," + kOdd + "\r\n" + Source("John Smith.pst") + "," + kMara + "\r\n").toUtf8());
  }
  TestUiHooks().Reset();
  TestUiHooks().QueueMessageBoxAnswer(IDNO);
  TestUiHooks().QueueOpenFiles({csvIn});
  mapping->OnImportCsv();
  ASSERT_FALSE(TestUiHooks().MessageTexts().isEmpty());
  const QString imported = TestUiHooks().MessageTexts().last();
  EXPECT_TRUE(imported.startsWith(QStringLiteral("\"1\" Matches Found."))) << imported.toStdString();
  EXPECT_TRUE(imported.contains(QStringLiteral("<ERROR - \"Source is Not in List\">"))) << imported.toStdString();
  EXPECT_TRUE(imported.contains(QStringLiteral("<ERROR - \"Target is not Email\">"))) << imported.toStdString();
  const QString twice = QStringLiteral("<ERROR - \"Source is named by more than one line; none was mapped\">");
  EXPECT_EQ(imported.count(twice), 2) << imported.toStdString();
  for (const QString& target : {kOdd, kMara})
    EXPECT_TRUE(imported.contains(QStringLiteral("<SOURCE - \"%1\">\t\t<TARGET - \"%2\">\t\t%3").arg(Source("John Smith.pst"), target, twice)))
        << imported.toStdString();
  const int oddNow = FindRow(grid, Mapping::kPstColumn, Source("submessage.pst"));
  ASSERT_NE(mapping->RowMailbox(oddNow), nullptr);
  EXPECT_EQ(mapping->RowMailbox(oddNow)->m_strEmail, kOdd);
  // The rows the refused lines named are as they were: John's by its file name, the spare none.
  const int johnNow = FindRow(grid, Mapping::kPstColumn, Source("John Smith.pst"));
  ASSERT_NE(mapping->RowMailbox(johnNow), nullptr);
  EXPECT_EQ(mapping->RowMailbox(johnNow)->m_strEmail, kJohn);
  EXPECT_EQ(mapping->RowMailbox(FindRow(grid, Mapping::kPstColumn, Source("spare.pst"))), nullptr);
  for (int row = 0; row < grid->GetRowCount(); ++row)
    EXPECT_FALSE(grid->GetCellText(row, Mapping::kTargetColumn).contains(QLatin1Char('\n')));

  // The mapping exported to CSV and imported again is the same mapping, and exports the same.
  const auto mappingNow = [&] {
    std::map<QString, std::pair<QString, ST_MAILBOX_DETAIL*>> rows;
    for (int row = 0; row < grid->GetRowCount(); ++row)
      rows[grid->GetCellText(row, Mapping::kPstColumn)] = {grid->GetCellText(row, Mapping::kTargetColumn), mapping->RowMailbox(row)};
    return rows;
  };
  const auto before = mappingNow();
  const QString csvOut = m_files.filePath(QStringLiteral("out.csv"));
  const QString csvAgain = m_files.filePath(QStringLiteral("again.csv"));
  TestUiHooks().Reset();
  TestUiHooks().QueueSaveFile(csvOut);
  mapping->OnExportCsv();
  ASSERT_TRUE(QFile::exists(csvOut)) << TestUiHooks().MessageTexts().join('|').toStdString();
  TestUiHooks().Reset();
  TestUiHooks().QueueMessageBoxAnswer(IDNO);
  TestUiHooks().QueueOpenFiles({csvOut});
  mapping->OnImportCsv();
  ASSERT_FALSE(TestUiHooks().MessageTexts().isEmpty());
  EXPECT_TRUE(TestUiHooks().MessageTexts().last().startsWith(QStringLiteral("\"3\" Matches Found.")))
      << TestUiHooks().MessageTexts().last().toStdString();
  EXPECT_EQ(mappingNow(), before);
  TestUiHooks().Reset();
  TestUiHooks().QueueSaveFile(csvAgain);
  mapping->OnExportCsv();
  EXPECT_EQ(ReadAll(csvAgain), ReadAll(csvOut));

  // Validation opens each mapped mailbox.
  TestUiHooks().Reset();
  TestUiHooks().QueueMessageBoxAnswer(IDYES);
  mapping->OnValidate();
  // While the thread works through the rows nothing may change or reorder them.
  for (QWidget* control : {static_cast<QWidget*>(mapping->GroupCombo()), static_cast<QWidget*>(mapping->ExportCsvButton()),
                           static_cast<QWidget*>(mapping->ImportCsvButton()), static_cast<QWidget*>(grid)})
    EXPECT_FALSE(control->isEnabled()) << control->metaObject()->className();
  ASSERT_TRUE(PumpUntil([&] { return TestUiHooks().MessageTexts().size() >= 2; }));
  EXPECT_EQ(TestUiHooks().MessageTexts().last(), QStringLiteral("Validation Process is completed successfully"));
  for (QWidget* control : {static_cast<QWidget*>(mapping->GroupCombo()), static_cast<QWidget*>(mapping->ExportCsvButton()),
                           static_cast<QWidget*>(mapping->ImportCsvButton()), static_cast<QWidget*>(grid)})
    EXPECT_TRUE(control->isEnabled()) << control->metaObject()->className();
  for (const QString& name : {QStringLiteral("John Smith.pst"), QStringLiteral("sample-one.pst"), QStringLiteral("submessage.pst")}) {
    const int row = FindRow(grid, Mapping::kPstColumn, Source(name));
    EXPECT_EQ(grid->GetCellText(row, Mapping::kValidationColumn), QStringLiteral("Valid Mailbox")) << name.toStdString();
  }

  // The unmapped source is refused until the user agrees or unchecks it.
  TestUiHooks().Reset();
  TestUiHooks().QueueMessageBoxAnswer(IDNO);
  sheet.OnNext();
  EXPECT_EQ(TestUiHooks().MessageTexts(), QStringList{QStringLiteral("One or more Mailboxes are not validated.")});
  ASSERT_EQ(sheet.ActivePage(), Sheet::kMappingPage);
  grid->SetRowCheck(FindRow(grid, Mapping::kPstColumn, Source("spare.pst")), 0);
  TestUiHooks().Reset();
  sheet.OnNext();
  EXPECT_TRUE(TestUiHooks().MessageTexts().isEmpty()) << TestUiHooks().MessageTexts().join('|').toStdString();
  ASSERT_EQ(sheet.ActivePage(), Sheet::kFilterPage);
  sheet.OnNext();

  CExportMultipleMailboxInLiveStatusPage* status = sheet.StatusPage();
  ASSERT_TRUE(PumpUntil([&] { return status->m_bJobFinished; }, 240000));
  EXPECT_EQ(status->OutcomeShown(), QStringLiteral("Process completed successfully"));

  // Per mailbox: the status rows of its source, and what the mailbox holds read back by Python.
  const struct {
    QString file, sample, owner, password, name;
  } owners[] = {
      {QStringLiteral("John Smith.pst"), QStringLiteral("tika-testPST_variousBodyTypes.pst"), kJohn, QStringLiteral("john-pw"),
       QStringLiteral("John Smith")},
      {QStringLiteral("sample-one.pst"), QStringLiteral("pstsdk-sample1.pst"), kMara, QStringLiteral("mara-pw"), maraName},
      {QStringLiteral("submessage.pst"), QStringLiteral("pstsdk-submessage.pst"), kOdd, QStringLiteral("odd-pw"),
       QStringLiteral("Odd *)( Name")},
  };
  GridControl* rows = status->StatusGrid();
  std::set<QString> keys;
  for (const auto& o : owners) {
    SCOPED_TRACE(o.file.toStdString());
    const QString header = CDlgPSTExportInExchangeMultiMB::RowHeader(Source(o.file), o.name + " <" + o.owner + ">");
    int processed = 0, items = 0, seen = 0;
    for (int r = 0; r < rows->GetRowCount(); ++r) {
      if (rows->GetCellText(r, 0) != header) continue;
      ++seen;
      items += rows->GetCellText(r, 3).toInt();
      processed += rows->GetCellText(r, 4).toInt();
      EXPECT_EQ(rows->GetCellText(r, 6).toInt(), 0);
      EXPECT_EQ(rows->GetCellText(r, 7), QStringLiteral("Completed"));
    }
    EXPECT_GT(seen, 0) << header.toStdString();
    const QJsonArray got = Mailbox(o.owner, o.password);
    const QJsonArray expected = Expected(o.sample);
    EXPECT_EQ(processed, expected.size());
    EXPECT_EQ(items, expected.size());
    EXPECT_EQ(Subjects(got), Subjects(expected));
    EXPECT_EQ(Attachments(got), Attachments(expected));
    // Each item once: known by its message id, or by the marker an item without one carries.
    for (const QJsonValue& message : got) {
      QString key = message.toObject().value("messageId").toString();
      if (key.isEmpty()) key = message.toObject().value("marker").toString();
      EXPECT_FALSE(key.isEmpty());
      EXPECT_TRUE(keys.insert(key).second) << "item seen twice: " << key.toStdString();
    }
  }
  // Nothing went to the unchecked source's mailbox or the administrator's.
  EXPECT_EQ(Mailbox(kAdmin, QString::fromLatin1(SlapdServer::kAdminPassword)).size(), 0);

  // The HTML report: the title, the label's count as header line, each source's rows under the
  // name of its target mailbox, one line per status row.
  const QString html = SavedReport(status, m_files.filePath(QStringLiteral("report.html")));
  for (const auto& o : owners)
    EXPECT_TRUE(html.contains(ReportTitle(CDlgPSTExportInExchangeMultiMB::RowHeader(Source(o.file), o.name + " <" + o.owner + ">"))))
        << o.owner.toStdString();
  EXPECT_TRUE(html.contains(QStringLiteral("<h2 align=\"center\">Export PST to On-Premises Exchange at"))) << html.toStdString();
  EXPECT_TRUE(html.contains(QStringLiteral("<h3>%1</h3>").arg(status->ProgressLabel()->text())));
  EXPECT_TRUE(status->ProgressLabel()->text().contains(QStringLiteral(" 6 of 6 "))) << status->ProgressLabel()->text().toStdString();
  EXPECT_EQ(html.count(QStringLiteral("<tr>")), rows->GetRowCount() + 3);  // and a column header per mailbox
}

// A target list whose mailbox has no address, only a user principal name (as lists from a
// profile's stores or a CSV file can be): the migration profile page's hosted logon takes that name.
TEST_F(ManyMailboxDirectoryExport, AHostedLogonTakesTheMailboxsPrincipalNameWhereTheListGivesNoAddress) {
  using ProfilePage = CExportMultipleMailboxInLiveProfilePage;
  Sheet sheet(QStringLiteral("caption"), nullptr, nullptr, nullptr);
  auto* john = new ST_MAILBOX_DETAIL;
  john->m_strDisplayName = QStringLiteral("John Smith");
  john->m_strPrincipalName = kJohn;
  auto* bare = new ST_MAILBOX_DETAIL;
  bare->m_strDisplayName = QStringLiteral("No Address");
  // A namesake listed first: the password typed goes only to the entry chosen.
  auto* namesake = new ST_MAILBOX_DETAIL;
  namesake->m_strDisplayName = QStringLiteral("John Smith");
  namesake->m_strEmail = kJohn2;
  sheet.TargetPage()->m_strUserName = QStringLiteral("admin");
  ProfilePage* page = pelinor::test::OpenProfilePage(sheet, QStringLiteral("MAIL01"), {namesake, john, bare});
  page->ExchangeNameList()->setCurrentText(QStringLiteral("MAIL01"));
  page->FillMailboxList();
  page->HostedExchangeBox()->click();
  page->HostedPasswordEdit()->setText(QStringLiteral("john-pw"));
  const auto next = [&](const QString& mailbox) {
    TestUiHooks().Reset();
    page->MailboxList()->setCurrentText(mailbox);
    EXPECT_EQ(page->MailboxList()->currentText(), mailbox);
    sheet.OnNext();
    EXPECT_TRUE(PumpUntil([&] { return page->IsLogonIdle(); }));
  };
  // Neither an address nor a principal name: said so, and the page stays.
  next(QStringLiteral("No Address"));
  EXPECT_EQ(TestUiHooks().MessageTexts(),
            QStringList{QStringLiteral("The directory gives no e-mail address for the mailbox \"No Address\". Please "
                                       "select another mailbox, or a profile.")});
  EXPECT_EQ(sheet.ActivePage(), Sheet::kProfilePage);
  TestUiHooks().Reset();
  page->MailboxList()->setCurrentIndex(1);  // the second "John Smith"
  sheet.OnNext();
  EXPECT_TRUE(PumpUntil([&] { return page->IsLogonIdle(); }));
  EXPECT_TRUE(TestUiHooks().MessageTexts().isEmpty()) << TestUiHooks().MessageTexts().join('|').toStdString();
  EXPECT_EQ(sheet.ActivePage(), Sheet::kMappingPage);
}

TEST_F(ManyMailboxDirectoryExport, FiftyWritersOverThreeMailboxesLoseAndRepeatNothing) {
  constexpr int kPerSource = 50;
  const struct {
    QString owner, password;
  } owners[] = {{kJohn, QStringLiteral("john-pw")}, {kMara, QStringLiteral("mara-pw")}, {kOdd, QStringLiteral("odd-pw")}};
  BrowseTestFrame frame;
  AddSourcesNamedByOwners(frame, {owners[0].owner, owners[1].owner, owners[2].owner}, kPerSource);
  if (HasFailure()) return;
  CDlgPSTExportInExOffice::SetMailLibrary(frame.mail.get());
  Sheet sheet(QStringLiteral("caption"), frame.engine.get(), frame.tree, nullptr);
  ReachMappingPage(sheet);
  if (HasFatalFailure()) return;
  Mapping* mapping = sheet.MappingPage();
  ShowServerGroup(mapping, QStringLiteral("MAIL01"));
  ASSERT_EQ(mapping->Grid()->GetRowCount(), 3);
  for (int row = 0; row < 3; ++row) ASSERT_NE(mapping->RowMailbox(row), nullptr) << row;
  sheet.OnNext();
  ASSERT_EQ(sheet.ActivePage(), Sheet::kFilterPage) << TestUiHooks().MessageTexts().join('|').toStdString();
  sheet.FilterPage()->m_Filter.m_nItemThreadCount = 50;
  sheet.OnNext();

  CExportMultipleMailboxInLiveStatusPage* status = sheet.StatusPage();
  ASSERT_TRUE(PumpUntil([&] { return status->m_bJobFinished; }, 240000));
  EXPECT_EQ(status->OutcomeShown(), QStringLiteral("Process completed successfully"));
  int processed = 0;
  for (int r = 0; r < status->StatusGrid()->GetRowCount(); ++r) processed += status->StatusGrid()->GetCellText(r, 4).toInt();
  EXPECT_EQ(processed, 3 * kPerSource);
  for (int f = 0; f < 3; ++f) {
    SCOPED_TRACE(owners[f].owner.toStdString());
    const QJsonArray got = Mailbox(owners[f].owner, owners[f].password);
    EXPECT_EQ(Subjects(got), GeneratedSubjects(f, kPerSource));
    const QByteArray attachment = pelinor::pst::sample::AttachmentData(f, 7, 0, pelinor::pst::sample::Options{}.attachmentBytes);
    const QString hash = QString::fromLatin1(QCryptographicHash::hash(attachment, QCryptographicHash::Sha256).toHex());
    bool found = false;
    for (const QJsonValue& message : got)
      if (message.toObject().value("subject").toString() == pelinor::pst::sample::Subject(f, 7))
        found = message.toObject().value("attachments").toArray() == QJsonArray{hash};
    EXPECT_TRUE(found) << "the attachment of message 7 differs";
  }
}


// The mail server refuses the administrator's password while the directory takes it: the page
// says so and stays, rather than going on to another page without a word.
TEST_F(ManyMailboxDirectoryExport, ARefusedAdministratorLogonKeepsTheTargetPageAndSaysWhy) {
  ASSERT_TRUE(m_server->SetPassword(kAdmin, QStringLiteral("changed-at-the-mail-server")));
  Sheet sheet(QStringLiteral("caption"), nullptr, nullptr, nullptr);
  sheet.SetActivePage(Sheet::kTargetPage);
  CExportMultipleMailboxInLiveTargetPage* target = sheet.TargetPage();
  FillAdministratorCredentials(target);
  TestUiHooks().Reset();
  sheet.OnNext();
  ASSERT_TRUE(PumpUntil([&] { return target->IsIdle(); }));
  EXPECT_EQ(sheet.ActivePage(), Sheet::kTargetPage);
  ASSERT_EQ(TestUiHooks().MessageTexts().size(), 1) << TestUiHooks().MessageTexts().join('|').toStdString();
  const QString said = TestUiHooks().MessageTexts().first();
  EXPECT_TRUE(said.startsWith(QStringLiteral("The logon failed: "))) << said.toStdString();
  EXPECT_TRUE(said.contains(QStringLiteral("\"%1\"").arg(kAdmin))) << said.toStdString();
  EXPECT_TRUE(said.contains(QStringLiteral("Check the user name and the password, then try again."))) << said.toStdString();
}

// Three sources mapped to three mailboxes by their file names. While the second is written the
// server refuses that mailbox's logon, and with administratorRefused then the administrator's own
// logon too. Per mailbox, the rows equal what the server holds and no item lands elsewhere.
class ManyMailboxRefusedLogon : public ManyMailboxDirectoryExport {
 protected:
  static constexpr int kPerSource = 10;
  struct Outcome {
    int held[3] = {0, 0, 0};
    QStringList secondStatuses, thirdStatuses;
    QString outcome;
  };

  struct Owner {
    QString owner, password;
  };
  const Owner m_owners[3] = {{kJohn, QStringLiteral("john-pw")}, {kMara, QStringLiteral("mara-pw")}, {kOdd, QStringLiteral("odd-pw")}};

  // The three sources, each named by its owner's address and holding kPerSource items: their
  // paths, empty where one could not be made.
  QStringList AddOwnedSources(BrowseTestFrame& frame) {
    QStringList paths;
    for (int f = 0; f < 3; ++f) {
      paths << m_files.filePath(m_owners[f].owner + QStringLiteral(".pst"));
      pelinor::test::WriteGeneratedSource(paths.last(), QStringLiteral("Generated"), {{{QStringLiteral("Inbox")}, kPerSource}}, f);
      if (HasFatalFailure()) return {};
      if (!frame.AddPst(paths.last())) {
        ADD_FAILURE() << paths.last().toStdString();
        return {};
      }
    }
    CDlgPSTExportInExOffice::SetMailLibrary(frame.mail.get());
    return paths;
  }

  // The mapping page, where each source finds its owner by its file name.
  void MapByFileName(Sheet& sheet) {
    ReachMappingPage(sheet);
    if (HasFatalFailure()) return;
    Mapping* mapping = sheet.MappingPage();
    ShowServerGroup(mapping, QStringLiteral("MAIL01"));
    EXPECT_EQ(mapping->Grid()->GetRowCount(), 3);
    for (int row = 0; row < 3; ++row)
      if (!mapping->RowMailbox(row)) ADD_FAILURE() << "row " << row << " is not mapped";
  }

  // A relay to the server, the three sources and the wizard mapped by file name on its mapping
  // page: the validation cases' set-up. Built in place, then opened by OpenThroughRelay().
  struct RelayedMapping {
    explicit RelayedMapping(std::uint16_t serverPort) : proxy(pelinor::test::DroppingProxy::Options::Relay(serverPort)) {}
    pelinor::test::DroppingProxy proxy;
    BrowseTestFrame frame;
    std::unique_ptr<Sheet> sheet;
    Mapping* mapping = nullptr;
  };

  // Starts the relay, serves the mail through it and takes the wizard to its mapping page; false
  // (the failure reported) where it could not.
  bool OpenThroughRelay(RelayedMapping& page) {
    if (!page.proxy.Start()) {
      ADD_FAILURE() << "the relay did not start";
      return false;
    }
    ServeMailAt(page.proxy.Port());
    if (AddOwnedSources(page.frame).isEmpty()) return false;
    page.sheet = std::make_unique<Sheet>(QStringLiteral("caption"), page.frame.engine.get(), page.frame.tree, nullptr);
    MapByFileName(*page.sheet);
    if (HasFailure()) return false;
    page.mapping = page.sheet->MappingPage();
    return true;
  }

  // Mapped by file name, then on to the filter page.
  void MapByFileNameToFilterPage(Sheet& sheet) {
    MapByFileName(sheet);
    if (HasFailure()) return;
    sheet.OnNext();
    EXPECT_EQ(sheet.ActivePage(), Sheet::kFilterPage) << TestUiHooks().MessageTexts().join('|').toStdString();
  }

  Outcome ExportWhileRefused(bool administratorRefused) {
    Outcome result;
    pelinor::test::DroppingProxy proxy(pelinor::test::DroppingProxy::Options::Relay(m_server->Port()));
    EXPECT_TRUE(proxy.Start());
    ServeMailAt(proxy.Port());
    const Owner* owners = m_owners;
    BrowseTestFrame frame;
    const QStringList paths = AddOwnedSources(frame);
    if (paths.isEmpty()) return result;
    Sheet sheet(QStringLiteral("caption"), frame.engine.get(), frame.tree, nullptr);
    MapByFileNameToFilterPage(sheet);
    if (HasFailure()) return result;
    Mapping* mapping = sheet.MappingPage();
    // The first mailbox whole and three items of the second, then the rest wait in the proxy.
    proxy.HoldAppendsAfter(kPerSource + 3);
    sheet.OnNext();
    CExportMultipleMailboxInLiveStatusPage* status = sheet.StatusPage();
    EXPECT_TRUE(PumpUntil([&] { return proxy.AppendsHeld() || status->m_bJobFinished; }, 120000));
    EXPECT_TRUE(proxy.AppendsHeld());
    // The items the server took are counted before the links are cut: an answer still on its way
    // at the cut leaves the program unable to tell (and it says so), which this case is not about.
    if (const ST_MAILBOX_DETAIL* second = mapping->RowMailbox(1)) {
      const QString header =
          CDlgPSTExportInExchangeMultiMB::RowHeader(paths[1], second->m_strDisplayName + " <" + owners[1].owner + ">");
      EXPECT_TRUE(PumpUntil([&] { return RowsOf(status->StatusGrid(), header).processed >= 3; }, 120000));
    }
    // The second mailbox's next logon (its links are cut), and the administrator's own logon as
    // the job asks whether it still holds.
    const std::string refused = "[AUTHENTICATIONFAILED] Authentication failed.";
    proxy.TurnDownNextNaming("LOGIN", (kMara + "*" + kAdmin).toStdString(), refused);
    const int refusals = administratorRefused ? 2 : 1;
    if (administratorRefused) proxy.TurnDownNextNaming("LOGIN", "\"" + kAdmin.toStdString() + "\"", refused);
    proxy.CutAll();
    proxy.ReleaseAppends();
    EXPECT_TRUE(PumpUntil([&] { return status->m_bJobFinished; }, 240000));
    EXPECT_EQ(proxy.TurnedDown(), refusals);

    const QString report = SavedReport(status, m_files.filePath(QStringLiteral("report.html")));
    // The report sums the rows up as the job's end did: its progress line and its outcome.
    for (const QString& line : {status->ProgressLabel()->text(), status->OutcomeShown()})
      EXPECT_TRUE(report.contains(ReportLine(line))) << line.toStdString();
    for (int f = 0; f < 3; ++f) {
      SCOPED_TRACE(owners[f].owner.toStdString());
      const QJsonArray got = Mailbox(owners[f].owner, owners[f].password);
      result.held[f] = got.size();
      std::set<QString> mine;
      for (int i = 0; i < kPerSource; ++i) mine.insert(pelinor::pst::sample::Subject(f, i));
      const std::multiset<QString> subjects = Subjects(got);
      for (const QString& subject : subjects) {
        EXPECT_TRUE(mine.count(subject)) << "not this mailbox's: " << subject.toStdString();
        EXPECT_EQ(subjects.count(subject), 1u) << "stored twice: " << subject.toStdString();
      }
      const ST_MAILBOX_DETAIL* mailbox = mapping->RowMailbox(f);
      if (!mailbox) continue;
      const QString header =
          CDlgPSTExportInExchangeMultiMB::RowHeader(paths[f], mailbox->m_strDisplayName + " <" + owners[f].owner + ">");
      const SourceRows rows = RowsOf(status->StatusGrid(), header);
      EXPECT_GT(rows.rows, 0) << header.toStdString();
      EXPECT_EQ(rows.items, kPerSource);
      EXPECT_EQ(rows.processed, result.held[f]);
      EXPECT_EQ(rows.failed, kPerSource - result.held[f]);
      EXPECT_TRUE(report.contains(ReportTitle(header))) << header.toStdString();
      if (f == 1) result.secondStatuses = rows.statuses;
      if (f == 2) result.thirdStatuses = rows.statuses;
    }
    EXPECT_EQ(Mailbox(kAdmin, QString::fromLatin1(SlapdServer::kAdminPassword)).size(), 0);
    EXPECT_EQ(result.held[0], kPerSource);
    EXPECT_GE(result.held[1], 3);
    EXPECT_LT(result.held[1], kPerSource);
    result.outcome = status->OutcomeShown();
    // The refused logon is named as the user typed it, never in the server's "mailbox*admin" form.
    for (const QString& text : result.secondStatuses) EXPECT_FALSE(text.contains(kMara + "*" + kAdmin)) << text.toStdString();
    return result;
  }
  // The rows of the second mailbox that tell its refused logon.
  static QStringList Refused(const Outcome& got) {
    return got.secondStatuses.filter(QStringLiteral("The mail server refused the logon"));
  }
};

// The refusal was the second mailbox's alone: the third is written whole, without its text.
TEST_F(ManyMailboxRefusedLogon, OneMailboxsRefusalFailsThatMailboxAloneAndTheNextStartsClean) {
  const Outcome got = ExportWhileRefused(false);
  if (HasFatalFailure()) return;
  EXPECT_EQ(got.held[2], kPerSource);
  EXPECT_EQ(got.thirdStatuses, QStringList(got.thirdStatuses.size(), QStringLiteral("Completed")));
  // The administrator's logon acting for the second mailbox was refused, not the administrator's.
  ASSERT_FALSE(Refused(got).isEmpty()) << got.secondStatuses.join('|').toStdString();
  for (const QString& text : Refused(got))
    EXPECT_TRUE(text.contains(QStringLiteral("refused the user name or password of \"%1\", acting for the mailbox of \"%2\"")
                                  .arg(kAdmin, kMara)))
        << text.toStdString();
  EXPECT_TRUE(got.outcome.contains(
      QStringLiteral("%1 of %2 items could not be processed").arg(kPerSource - got.held[1]).arg(3 * kPerSource)))
      << got.outcome.toStdString();
}

// The administrator's own logon is refused too: the third mailbox is not tried, and its rows
// say the administrator's logon was refused.
TEST_F(ManyMailboxRefusedLogon, TheAdministratorsRefusalEndsTheMailboxesAfterIt) {
  const Outcome got = ExportWhileRefused(true);
  if (HasFatalFailure()) return;
  EXPECT_EQ(got.held[2], 0);
  ASSERT_FALSE(got.thirdStatuses.isEmpty());
  for (const QString& text : got.thirdStatuses)
    EXPECT_TRUE(text.contains(QStringLiteral("\"%1\"").arg(kAdmin))) << text.toStdString();
  // The second mailbox's rows say it as the third's do, once the administrator's own logon was
  // refused too.
  ASSERT_FALSE(Refused(got).isEmpty()) << got.secondStatuses.join('|').toStdString();
  for (const QString& text : Refused(got)) EXPECT_TRUE(text.startsWith(got.thirdStatuses.first())) << text.toStdString();
  EXPECT_TRUE(got.outcome.contains(QStringLiteral("1 of 3 mailboxes could not be exported"))) << got.outcome.toStdString();
}

// The server lets each user hold one connection, and the target page's administrator session
// keeps the administrator's open through the job: the job's logons to the administrator's own
// mailbox are answered NO [LIMIT] until the session's idle connection is let go for them. Every
// mapped mailbox gets each of its items once, and the rows count what the server holds.
class ManyMailboxOneConnection : public ManyMailboxDirectoryExport {
 protected:
  ManyMailboxOneConnection() { m_maxUserConnections = 1; }
};

TEST_F(ManyMailboxOneConnection, TheAdministratorsOwnMailboxTakesOverThePagesConnection) {
  constexpr int kPerSource = 10;
  const struct {
    QString owner, password;
  } owners[] = {{kJohn, QStringLiteral("john-pw")},
                {kAdmin, QString::fromLatin1(SlapdServer::kAdminPassword)},
                {kOdd, QStringLiteral("odd-pw")}};
  BrowseTestFrame frame;
  const QStringList paths = AddSourcesNamedByOwners(frame, {owners[0].owner, owners[1].owner, owners[2].owner}, kPerSource);
  if (HasFailure()) return;
  CDlgPSTExportInExOffice::SetMailLibrary(frame.mail.get());
  SourceRows rows[3];
  QString outcome;
  {
    Sheet sheet(QStringLiteral("caption"), frame.engine.get(), frame.tree, nullptr);
    ReachMappingPage(sheet);
    if (HasFatalFailure()) return;
    Mapping* mapping = sheet.MappingPage();
    ShowServerGroup(mapping, QStringLiteral("MAIL01"));
    // Each source mapped by its file name.
    for (int f = 0; f < 3; ++f) {
      const int row = FindRow(mapping->Grid(), Mapping::kPstColumn, paths[f]);
      ASSERT_GE(row, 0);
      ASSERT_NE(mapping->RowMailbox(row), nullptr) << owners[f].owner.toStdString();
      EXPECT_EQ(mapping->RowMailbox(row)->m_strEmail, owners[f].owner);
    }
    // Validation opens each mapped mailbox through the page's session.
    TestUiHooks().Reset();
    TestUiHooks().QueueMessageBoxAnswer(IDYES);
    mapping->OnValidate();
    ASSERT_TRUE(PumpUntil([&] { return TestUiHooks().MessageTexts().size() >= 2; }));
    EXPECT_EQ(TestUiHooks().MessageTexts().last(), QStringLiteral("Validation Process is completed successfully"));
    for (int f = 0; f < 3; ++f)
      EXPECT_EQ(mapping->Grid()->GetCellText(FindRow(mapping->Grid(), Mapping::kPstColumn, paths[f]), Mapping::kValidationColumn).toStdString(),
                "Valid Mailbox")
          << owners[f].owner.toStdString();
    CExportMultipleMailboxInLiveStatusPage* status = RunJobToItsEnd(sheet);
    ASSERT_NE(status, nullptr);
    outcome = status->OutcomeShown();
    for (int f = 0; f < 3; ++f) {
      const int row = FindRow(mapping->Grid(), Mapping::kPstColumn, paths[f]);
      const ST_MAILBOX_DETAIL* mailbox = mapping->RowMailbox(row);
      rows[f] = RowsOf(status->StatusGrid(),
                       CDlgPSTExportInExchangeMultiMB::RowHeader(paths[f], CDlgPSTExportInExchangeMultiMB::MailboxName(*mailbox)));
    }
  }
  // The page's session is gone with the wizard: the server is asked on a connection of its own.
  EXPECT_TRUE(m_server->LogText().contains(QStringLiteral("Maximum number of connections")));
  EXPECT_EQ(outcome, QStringLiteral("Process completed successfully"));
  std::set<QString> markers;
  for (int f = 0; f < 3; ++f) {
    SCOPED_TRACE(owners[f].owner.toStdString());
    const QJsonArray got = Mailbox(owners[f].owner, owners[f].password);
    EXPECT_EQ(Subjects(got), GeneratedSubjects(f, kPerSource));
    // Each item once, known by the program's marker.
    for (const QJsonValue& message : got) {
      const QString marker = message.toObject().value("marker").toString();
      EXPECT_FALSE(marker.isEmpty());
      EXPECT_TRUE(markers.insert(marker).second) << "stored twice: " << marker.toStdString();
    }
    EXPECT_GT(rows[f].rows, 0);
    EXPECT_EQ(rows[f].processed, int(got.size())) << rows[f].statuses.join('|').toStdString();
    EXPECT_EQ(rows[f].failed, kPerSource - int(got.size())) << rows[f].statuses.join('|').toStdString();
  }
}

// Validate while the server turns every logon away for now: no mailbox is called invalid, each
// row keeps its mailbox and says in the status page's sentence, without the store's call names
// or codes, that it could not be validated now; once the server lets the logons in they are valid.
TEST_F(ManyMailboxRefusedLogon, AValidationTurnedAwayForNowIsNoVerdictAndShowsNoCode) {
  RelayedMapping page(m_server->Port());
  if (!OpenThroughRelay(page)) return;
  pelinor::test::DroppingProxy& proxy = page.proxy;
  Mapping* mapping = page.mapping;
  CCheckBoxBCGPGridCtrl* grid = mapping->Grid();
  // The stores wait a short time in all for the logons (the program's is minutes).
  mapi::ImapStore::SetTurnedAwayBudget(1000);
  proxy.TurnDownEvery("LOGIN", "[UNAVAILABLE] Temporary authentication failure");
  const auto validate = [&] {
    TestUiHooks().Reset();
    TestUiHooks().QueueMessageBoxAnswer(IDYES);
    mapping->OnValidate();
    return PumpUntil([&] { return TestUiHooks().MessageTexts().size() >= 2; }, 240000);
  };
  const bool validated = validate();
  mapi::ImapStore::SetTurnedAwayBudget(0);
  proxy.StopTurningDown();
  ASSERT_TRUE(validated);
  EXPECT_GT(proxy.TurnedDown(), 0);
  for (int row = 0; row < 3; ++row) {
    const QString text = grid->GetCellText(row, Mapping::kValidationColumn);
    EXPECT_TRUE(text.startsWith(QStringLiteral("Not validated now: The mail server "))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Temporary authentication failure"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("MAPI_")) || text.contains(QStringLiteral("0x8")) ||
                 text.contains(QStringLiteral("GetSharedMailbox")))
        << text.toStdString();
    ASSERT_NE(mapping->RowMailbox(row), nullptr) << text.toStdString();
    EXPECT_EQ(mapping->RowMailbox(row)->m_strEmail, m_owners[row].owner);
  }
  ASSERT_TRUE(validate());
  for (int row = 0; row < 3; ++row)
    EXPECT_EQ(grid->GetCellText(row, Mapping::kValidationColumn), QStringLiteral("Valid Mailbox"));
}

// Stop and Yes on the target page while the administrator's logon is turned away for now: the
// logon ends at once, no LOGIN goes after it, and the next Next logs on as if nothing happened.
TEST_F(ManyMailboxDirectoryExport, StopOnTheTargetPageEndsItsPendingLogonAtOnce) {
  pelinor::test::DroppingProxy proxy(pelinor::test::DroppingProxy::Options::Relay(m_server->Port()));
  ASSERT_TRUE(proxy.Start());
  ServeMailAt(proxy.Port());
  Sheet sheet(QStringLiteral("caption"), nullptr, nullptr, nullptr);
  sheet.SetActivePage(Sheet::kTargetPage);
  CExportMultipleMailboxInLiveTargetPage* target = sheet.TargetPage();
  target->OnModeChanged(CExportMultipleMailboxInLiveTargetPage::kCredentialsMode);
  target->DomainEdit()->setText(QStringLiteral("example.test"));
  target->UserNameEdit()->setText(kAdmin);
  target->PasswordEdit()->setText(QString::fromLatin1(SlapdServer::kAdminPassword));
  proxy.TurnDownEvery("LOGIN", "[UNAVAILABLE] Temporary authentication failure");
  TestUiHooks().Reset();
  sheet.OnNext();
  ASSERT_TRUE(PumpUntil([&] { return proxy.TurnedDown() >= 1 || target->IsIdle(); }));
  ASSERT_FALSE(target->IsIdle()) << TestUiHooks().MessageTexts().join('|').toStdString();
  const int atStop = proxy.TurnedDown();
  QElapsedTimer stopped;
  stopped.start();
  TestUiHooks().QueueMessageBoxAnswer(IDYES);  // "Would you like to stop the process?"
  sheet.reject();
  ASSERT_TRUE(PumpUntil([&] { return target->IsIdle(); }));
  EXPECT_LT(stopped.elapsed(), ScaledMs(3000));
  // A LOGIN already on its way at the stop may still be answered; none goes after it.
  EXPECT_LE(proxy.TurnedDown(), atStop + 1);
  EXPECT_EQ(TestUiHooks().MessageTexts().last(), QStringLiteral("Process stopped by the user"));
  EXPECT_EQ(sheet.ActivePage(), Sheet::kTargetPage);

  proxy.StopTurningDown();
  TestUiHooks().Reset();
  sheet.OnNext();
  ASSERT_TRUE(PumpUntil([&] { return target->IsIdle(); }));
  EXPECT_TRUE(target->m_bFetchSucceeded) << TestUiHooks().MessageTexts().join('|').toStdString();
  EXPECT_NE(sheet.ActivePage(), Sheet::kTargetPage) << TestUiHooks().MessageTexts().join('|').toStdString();
}

// Stop and Yes during Validate while a mailbox's logon is turned away for now: the logon ends at
// once, no LOGIN goes after it, and the row says the validation was stopped, not that the
// mailbox is invalid or the server at fault.
TEST_F(ManyMailboxRefusedLogon, StopDuringValidateEndsThePendingLogonAtOnce) {
  RelayedMapping page(m_server->Port());
  if (!OpenThroughRelay(page)) return;
  pelinor::test::DroppingProxy& proxy = page.proxy;
  Mapping* mapping = page.mapping;
  CCheckBoxBCGPGridCtrl* grid = mapping->Grid();
  proxy.TurnDownEvery("LOGIN", "[UNAVAILABLE] Temporary authentication failure");
  TestUiHooks().Reset();
  TestUiHooks().QueueMessageBoxAnswer(IDYES);  // "Do you want to validate now?"
  mapping->OnValidate();
  ASSERT_TRUE(PumpUntil([&] { return proxy.TurnedDown() >= 1 || TestUiHooks().MessageTexts().size() >= 2; }));
  ASSERT_EQ(TestUiHooks().MessageTexts().size(), 1) << TestUiHooks().MessageTexts().join('|').toStdString();
  const int atStop = proxy.TurnedDown();
  QElapsedTimer stopped;
  stopped.start();
  TestUiHooks().QueueMessageBoxAnswer(IDYES);  // "Would you like to stop the validating process?"
  page.sheet->reject();
  ASSERT_TRUE(PumpUntil([&] {
    return TestUiHooks().MessageTexts().contains(QStringLiteral("Validation Process has been Stopped by the User"));
  }));
  EXPECT_LT(stopped.elapsed(), ScaledMs(3000));
  EXPECT_LE(proxy.TurnedDown(), atStop + 1);
  proxy.StopTurningDown();
  int stoppedRows = 0;
  for (int row = 0; row < 3; ++row) {
    const QString text = grid->GetCellText(row, Mapping::kValidationColumn);
    stoppedRows += text == QStringLiteral("Not validated: the validation was stopped") ? 1 : 0;
    EXPECT_FALSE(text.contains(QStringLiteral("Invalid")) || text.contains(QStringLiteral("The mail server")))
        << text.toStdString();
    EXPECT_NE(mapping->RowMailbox(row), nullptr) << text.toStdString();
  }
  EXPECT_EQ(stoppedRows, 1);
}

// The wizard on to the migration profile page, as the tests of that page take it.
class ManyMailboxProfilePageLogon : public ManyMailboxDirectoryExport {
 protected:
  // The profile list holds jsmith's own profile "John" alone.
  void OnlyJohnsProfile() const {
    QFile::remove(mapi::ProfileRegistry::FilePath());
    QString error;
    ASSERT_TRUE(mapi::ProfileRegistry::Update(
        [&](mapi::ProfileList& list) {
          list.profiles.push_back(pelinor::test::AccountProfile(QStringLiteral("John"), kJohn,
                                                                QStringLiteral("imap://127.0.0.1:%1").arg(m_server->Port())));
          return true;
        },
        &error))
        << qPrintable(error);
  }
  // From the target page: its logon as the administrator finds no mail server (nothing listens
  // where the directory says it is), the logon through a profile it then offers is declined, and
  // the wizard goes on to the profile page; false where it did not.
  bool OnToProfilePage(Sheet& sheet) {
    ServeMailAt(pelinor::test::FreeLoopbackPort());
    CExportMultipleMailboxInLiveTargetPage* target = sheet.TargetPage();
    FillAdministratorCredentials(target);
    TestUiHooks().Reset();
    TestUiHooks().QueueDialogAction([](QDialog& dialog) { dialog.reject(); });  // no profile instead
    sheet.OnNext();
    EXPECT_TRUE(PumpUntil([&] { return target->IsIdle(); }));
    ServeMailAt(m_server->Port());
    EXPECT_EQ(sheet.ActivePage(), Sheet::kProfilePage) << TestUiHooks().MessageTexts().join('|').toStdString();
    return sheet.ActivePage() == Sheet::kProfilePage;
  }
};

class ManyMailboxLookalikeDirectory : public ManyMailboxProfilePageLogon {
 protected:
  ManyMailboxLookalikeDirectory() { m_lookalikes = true; }
};

// An entry whose display name is the administrator's address is listed before the
// administrator's own: the logon is the one typed. Two entries are named "John Smith": a file
// of that name maps neither, and each is mapped by choosing his own row in "Map Mailboxes"; an
// entry whose address is mbauer's in other letters is refused, both named. Each source lands in
// the mailbox it was mapped to, and the report names each mailbox over its rows.
TEST_F(ManyMailboxLookalikeDirectory, EachSourceGoesToTheEntryChosenNeverToANamesakeOrALookalike) {
  constexpr int kPerSource = 3;
  const QStringList files = {QStringLiteral("John Smith.pst"), QStringLiteral("second.pst"), QStringLiteral("case.pst")};
  MappingPageWizard wizard;
  ASSERT_NO_FATAL_FAILURE(OpenMappingPage(wizard, files, kPerSource, QStringLiteral("MAIL01")));
  Sheet& sheet = *wizard.sheet;
  Mapping* mapping = wizard.mapping;
  CCheckBoxBCGPGridCtrl* grid = wizard.grid;
  const int johnRow = FindRow(grid, Mapping::kPstColumn, Source(files[0]));
  const int secondRow = FindRow(grid, Mapping::kPstColumn, Source(files[1]));
  const int caseRow = FindRow(grid, Mapping::kPstColumn, Source(files[2]));
  ASSERT_TRUE(johnRow >= 0 && secondRow >= 0 && caseRow >= 0);
  EXPECT_EQ(mapping->RowMailbox(johnRow), nullptr);
  EXPECT_TRUE(grid->GetCellText(johnRow, Mapping::kValidationColumn).startsWith(QStringLiteral("Several mailboxes are named \"John Smith\"")))
      << grid->GetCellText(johnRow, Mapping::kValidationColumn).toStdString();

  const auto mapThrough = [&](int row, const QString& address) { MapThroughDialog(mapping, row, 1, address); };
  // jsmith2 is listed first: jsmith's row is the second "John Smith".
  mapThrough(johnRow, kJohn);
  ASSERT_NE(mapping->RowMailbox(johnRow), nullptr);
  EXPECT_EQ(mapping->RowMailbox(johnRow)->m_strEmail, kJohn);
  mapThrough(secondRow, kJohn2);
  ASSERT_NE(mapping->RowMailbox(secondRow), nullptr);
  EXPECT_EQ(mapping->RowMailbox(secondRow)->m_strEmail, kJohn2);
  // An address that is another's in other letters: the server would take it for mbauer's.
  mapThrough(caseRow, QStringLiteral("MBauer@Example.test"));
  EXPECT_EQ(mapping->RowMailbox(caseRow), nullptr);
  ASSERT_EQ(TestUiHooks().MessageTexts().size(), 1);
  EXPECT_TRUE(TestUiHooks().MessageTexts().first().contains(QStringLiteral("\"M. Bauer\" <MBauer@Example.test>")));
  EXPECT_TRUE(TestUiHooks().MessageTexts().first().contains(QStringLiteral("<mbauer@example.test>")));
  mapThrough(caseRow, kMara);  // mbauer's own entry is refused too: the two cannot be told apart
  EXPECT_EQ(mapping->RowMailbox(caseRow), nullptr);
  grid->SetRowCheck(caseRow, 0);

  // Validation opens the entries mapped, not the first of their name.
  TestUiHooks().Reset();
  TestUiHooks().QueueMessageBoxAnswer(IDYES);
  mapping->OnValidate();
  ASSERT_TRUE(PumpUntil([&] { return TestUiHooks().MessageTexts().size() >= 2; }));  // the question, then the end
  EXPECT_EQ(TestUiHooks().MessageTexts().last(), QStringLiteral("Validation Process is completed successfully"));
  for (const auto& [row, address] : {std::pair{johnRow, kJohn}, std::pair{secondRow, kJohn2}}) {
    ASSERT_NE(mapping->RowMailbox(row), nullptr) << address.toStdString();
    EXPECT_EQ(mapping->RowMailbox(row)->m_strEmail, address);
    EXPECT_EQ(grid->GetCellText(row, Mapping::kValidationColumn), QStringLiteral("Valid Mailbox"));
  }

  CExportMultipleMailboxInLiveStatusPage* status = RunJobToItsEnd(sheet);
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->OutcomeShown(), QStringLiteral("Process completed successfully"));

  const QString report = SavedReport(status, m_files.filePath(QStringLiteral("report.html")));
  const struct {
    int source;
    QString owner, password;
  } landed[] = {{0, kJohn, QStringLiteral("john-pw")}, {1, kJohn2, QStringLiteral("john2-pw")}};
  for (const auto& l : landed) {
    SCOPED_TRACE(l.owner.toStdString());
    std::multiset<QString> expected;
    for (int i = 0; i < kPerSource; ++i) expected.insert(pelinor::pst::sample::Subject(l.source, i));
    EXPECT_EQ(Subjects(Mailbox(l.owner, l.password)), expected);
    const QString header = CDlgPSTExportInExchangeMultiMB::RowHeader(Source(files[l.source]), "John Smith <" + l.owner + ">");
    const SourceRows rows = RowsOf(status->StatusGrid(), header);
    EXPECT_EQ(rows.processed, kPerSource) << header.toStdString();
    EXPECT_EQ(rows.failed, 0);
    EXPECT_TRUE(report.contains(ReportTitle(header))) << report.toStdString();
  }
  // Nothing reached the look-alike's namesake, the administrator or the entry named like him.
  EXPECT_EQ(Mailbox(kMara, QStringLiteral("mara-pw")).size(), 0);
  EXPECT_EQ(Mailbox(kAdmin, QString::fromLatin1(SlapdServer::kAdminPassword)).size(), 0);
}

// The target page lists the directory but cannot reach the mail server: the wizard goes on to the
// migration profile page, where jsmith checks his own profile against "Validate User". Two
// entries are named "John Smith": each item is told apart by its address, and the validation opens
// the entry of the item chosen, never the first of its name (jsmith's profile opens his mailbox
// and not his namesake's).
TEST_F(ManyMailboxLookalikeDirectory, TheProfilePageValidatesTheEntryChosenNeverTheFirstOfItsName) {
  using ProfilePage = CExportMultipleMailboxInLiveProfilePage;
  ASSERT_NO_FATAL_FAILURE(OnlyJohnsProfile());
  BrowseTestFrame frame;
  pelinor::test::WriteGeneratedSource(Source(QStringLiteral("one.pst")), QStringLiteral("Generated"),
                                      {{{QStringLiteral("Inbox")}, 1}});
  if (HasFatalFailure()) return;
  ASSERT_NE(frame.AddPst(Source(QStringLiteral("one.pst"))), nullptr);
  CDlgPSTExportInExOffice::SetMailLibrary(frame.mail.get());
  mapi::RegisterMapiClasses();  // ours, with the test's credentials, over any the mail library made
  auto credentials = std::make_shared<pelinor::test::TestCredentials>();
  credentials->passwords = {{kJohn, QStringLiteral("john-pw")}};
  mapi::SetCredentialSource(credentials);
  const auto forget = qScopeGuard([] { mapi::SetCredentialSource(nullptr); });

  // Validates with the "John Smith" item at rank (0: the first of that name in the list); the
  // item's text, and whether the wizard went on to the mapping page.
  QStringList said;  // what the page told, for a failure's message
  const auto validate = [&](int rank, QString* shown) {
    Sheet sheet(QStringLiteral("caption"), frame.engine.get(), frame.tree, nullptr);
    pelinor::test::ShowWithEverySourceChecked(sheet);
    sheet.OnNext();
    EXPECT_EQ(sheet.ActivePage(), Sheet::kTargetPage);
    if (!OnToProfilePage(sheet)) return false;
    ProfilePage* page = sheet.ProfilePage();
    page->ShowProfileChoice(ProfilePage::kExistingProfile);
    page->ProfileList()->setCurrentText(QStringLiteral("John"));
    EXPECT_EQ(page->ProfileList()->currentText(), QStringLiteral("John"));
    QComboBox* users = page->ValidateUserList();
    int index = -1;
    for (int i = 0, seen = 0; i < users->count() && index < 0; ++i)
      if (users->itemText(i).startsWith(QStringLiteral("John Smith")) && seen++ == rank) index = i;
    EXPECT_GE(index, 0);
    if (index < 0) return false;
    users->setCurrentIndex(index);
    *shown = users->currentText();
    TestUiHooks().Reset();
    // A mailbox the profile cannot open asks for its password: the user cancels.
    TestUiHooks().QueueDialogAction([](QDialog& dialog) { dialog.reject(); });
    sheet.OnNext();
    EXPECT_TRUE(PumpUntil([&] { return page->IsLogonIdle(); }));
    said += TestUiHooks().MessageTexts();
    return sheet.ActivePage() == Sheet::kMappingPage;
  };
  QString first, second;
  const bool firstValid = validate(0, &first);
  const bool secondValid = validate(1, &second);
  // jsmith's profile opens his own mailbox alone: one of the two items validates, and it is his.
  EXPECT_NE(firstValid, secondValid) << first.toStdString() << " | " << second.toStdString() << ": "
                                     << said.join('|').toStdString();
  EXPECT_NE(first, second);
  const QString valid = firstValid ? first : second;
  EXPECT_EQ(valid, QStringLiteral("John Smith <%1>").arg(kJohn));
  EXPECT_EQ((firstValid ? second : first), QStringLiteral("John Smith <%1>").arg(kJohn2));
}

// Three sources mapped to three mailboxes by their file names; the server turns the second
// mailbox's logon away for now (a response code that passes) more times than one opening of its
// store tries it, as a server does for some seconds while busy or at its connection limit. The
// single-target job's store rides such refusals out: so does each mailbox of this job.
class ManyMailboxTurnedAwayLogon : public ManyMailboxRefusedLogon {
 protected:
  struct Run {
    int held[3] = {0, 0, 0};
    SourceRows rows[3];
    QString outcome;
    int turnedDown = 0;
    int turnedDownAtStop = -1;
    qint64 stopToEndMs = -1;
  };

  // refusals: how many of mbauer's logons (of every login where naming is empty) the proxy turns
  // away with code and words; stopAfter: Stop and Yes once that many were (0: no stop).
  Run ExportWhileTurnedAway(const std::string& code, int refusals, int stopAfter = 0, std::optional<std::string> naming = {},
                            const std::string& words = "Temporary authentication failure.") {
    Run run;
    pelinor::test::DroppingProxy proxy(pelinor::test::DroppingProxy::Options::Relay(m_server->Port()));
    EXPECT_TRUE(proxy.Start());
    ServeMailAt(proxy.Port());
    BrowseTestFrame frame;
    const QStringList paths = AddOwnedSources(frame);
    if (paths.isEmpty()) return run;
    Sheet sheet(QStringLiteral("caption"), frame.engine.get(), frame.tree, nullptr);
    MapByFileNameToFilterPage(sheet);
    if (HasFailure()) return run;
    Mapping* mapping = sheet.MappingPage();
    for (int i = 0; i < refusals; ++i)
      proxy.TurnDownNextNaming("LOGIN", naming.value_or((kMara + "*" + kAdmin).toStdString()), "[" + code + "] " + words);
    sheet.OnNext();
    CExportMultipleMailboxInLiveStatusPage* status = sheet.StatusPage();
    if (stopAfter > 0) {
      EXPECT_TRUE(PumpUntil([&] { return proxy.TurnedDown() >= stopAfter || status->m_bJobFinished; }, 240000));
      EXPECT_FALSE(status->m_bJobFinished) << status->OutcomeShown().toStdString();
      run.turnedDownAtStop = proxy.TurnedDown();
      QElapsedTimer stopped;
      stopped.start();
      TestUiHooks().QueueMessageBoxAnswer(IDYES);  // "Would you like to stop the process?"
      sheet.reject();
      EXPECT_TRUE(PumpUntil([&] { return status->m_bJobFinished; }, 240000));
      run.stopToEndMs = stopped.elapsed();
    } else {
      EXPECT_TRUE(PumpUntil([&] { return status->m_bJobFinished; }, 240000));
    }
    run.turnedDown = proxy.TurnedDown();
    run.outcome = status->OutcomeShown();
    for (int f = 0; f < 3; ++f) {
      SCOPED_TRACE(m_owners[f].owner.toStdString());
      const std::multiset<QString> subjects = Subjects(Mailbox(m_owners[f].owner, m_owners[f].password));
      run.held[f] = int(subjects.size());
      for (const QString& subject : subjects) EXPECT_EQ(subjects.count(subject), 1u) << "stored twice: " << subject.toStdString();
      for (int i = 0; i < kPerSource && run.held[f] == kPerSource; ++i)
        EXPECT_EQ(subjects.count(pelinor::pst::sample::Subject(f, i)), 1u) << i;
      if (const ST_MAILBOX_DETAIL* mailbox = mapping->RowMailbox(f))
        run.rows[f] = RowsOf(status->StatusGrid(), CDlgPSTExportInExchangeMultiMB::RowHeader(
                                                       paths[f], mailbox->m_strDisplayName + " <" + m_owners[f].owner + ">"));
      EXPECT_EQ(run.rows[f].processed, run.held[f]) << run.rows[f].statuses.join('|').toStdString();
    }
    EXPECT_EQ(Mailbox(kAdmin, QString::fromLatin1(SlapdServer::kAdminPassword)).size(), 0);
    return run;
  }

  // The wizard's logon passed, then the server refuses the logons acting for mailboxes: it answers
  // a missing right, a mailbox it does not hold and a refused password alike, and one logon of the
  // administrator's own account tells them apart. passwordRefused: every logon is refused (the
  // administrator's password changed since), else only mbauer's acting-for logon.
  void ExpectActForRefusalToldApart(bool passwordRefused) {
    const QString password = QStringLiteral("the mail server refused the password of \"%1\"").arg(kAdmin);
    const QString rights = QStringLiteral("it has no administrative rights on that mailbox");
    const std::string naming = passwordRefused ? "" : (kMara + "*" + kAdmin).toStdString();
    const Run run = ExportWhileTurnedAway("AUTHENTICATIONFAILED", 1000, 0, naming, "Authentication failed.");
    if (HasFatalFailure()) return;
    // One logon acting for the first mailbox and one of the administrator's own, no more: a
    // server that counts failed logons locks the account.
    EXPECT_EQ(run.turnedDown, passwordRefused ? 2 : 1);
    for (int f = 0; f < 3; ++f) {
      SCOPED_TRACE(m_owners[f].owner.toStdString());
      const bool refused = passwordRefused || f == 1;
      EXPECT_EQ(run.held[f], refused ? 0 : kPerSource);
      EXPECT_EQ(run.rows[f].failed, refused ? kPerSource : 0);
      const QString statuses = run.rows[f].statuses.join('|');
      EXPECT_EQ(statuses.contains(password), passwordRefused) << statuses.toStdString();
      EXPECT_EQ(statuses.contains(rights), refused && !passwordRefused) << statuses.toStdString();
    }
    EXPECT_TRUE(run.outcome.contains(QStringLiteral("%1 of 3 mailboxes could not be exported").arg(passwordRefused ? 3 : 1)))
        << run.outcome.toStdString();
    EXPECT_EQ(run.outcome.contains(password), passwordRefused) << run.outcome.toStdString();
  }

  // Eight refusals with code: more than one opening of the store tries (five). Every mailbox
  // gets its items, and the rows count what the server holds.
  void ExpectEveryItemDespite(const std::string& code) {
    const Run run = ExportWhileTurnedAway(code, 8);
    if (HasFatalFailure()) return;
    EXPECT_EQ(run.turnedDown, 8);
    for (int f = 0; f < 3; ++f) {
      EXPECT_EQ(run.held[f], kPerSource) << m_owners[f].owner.toStdString();
      EXPECT_EQ(run.rows[f].failed, 0) << run.rows[f].statuses.join('|').toStdString();
    }
    EXPECT_EQ(run.outcome, QStringLiteral("Process completed successfully"));
  }
};

TEST_F(ManyMailboxTurnedAwayLogon, AMailboxWhoseLogonIsUnavailableForSecondsGetsEveryItem) {
  ExpectEveryItemDespite("UNAVAILABLE");
}

TEST_F(ManyMailboxTurnedAwayLogon, AMailboxWhoseLogonMeetsTheConnectionLimitForSecondsGetsEveryItem) {
  ExpectEveryItemDespite("LIMIT");
}

TEST_F(ManyMailboxTurnedAwayLogon, TheAdministratorsPasswordRefusedInTheJobIsToldAndEndsTheOtherMailboxes) {
  ExpectActForRefusalToldApart(true);
}

TEST_F(ManyMailboxTurnedAwayLogon, AnActForLogonRefusedForOneMailboxKeepsTheRightsTextAndWritesTheOthers) {
  ExpectActForRefusalToldApart(false);
}

// A server that keeps turning the logon away: Stop and Yes during the waiting ends the job at
// once, sends no further logon, and writes nothing more.
TEST_F(ManyMailboxTurnedAwayLogon, StopEndsTheWaitForALogonTurnedAway) {
  const Run run = ExportWhileTurnedAway("UNAVAILABLE", 1000, 7);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(run.outcome.startsWith(QStringLiteral("Process stopped by the user"))) << run.outcome.toStdString();
  EXPECT_LE(run.turnedDown, run.turnedDownAtStop + 1);
  EXPECT_LT(run.stopToEndMs, ScaledMs(20000));
  EXPECT_EQ(run.held[0], kPerSource);
  EXPECT_EQ(run.held[1], 0);
  EXPECT_EQ(run.held[2], 0);
}

// A server that keeps turning one mailbox's logon away for longer than the job waits for it: that
// mailbox's row says how long the job waited between tries, as the single-target job's logon
// does, and the other mailboxes get their items. The pauses between the logons keep lengthening
// up to the longest however often the job opens the mailbox anew.
TEST_F(ManyMailboxTurnedAwayLogon, AMailboxWhoseLogonStaysTurnedAwaySaysHowLongTheJobWaited) {
  // Scaled once: the machine's load, and so the scale, may change while the job runs.
  const int budgetMs = ScaledMs(20000);
  CDlgPSTExportInExchangeMultiMB::SetTurnedAwayBudget(budgetMs);
  const auto restore = qScopeGuard([] { CDlgPSTExportInExchangeMultiMB::SetTurnedAwayBudget(0); });
  const Run run = ExportWhileTurnedAway("UNAVAILABLE", 1000);
  if (HasFatalFailure()) return;
  EXPECT_EQ(run.held[0], kPerSource);
  EXPECT_EQ(run.held[1], 0);
  EXPECT_EQ(run.held[2], kPerSource);
  static const QRegularExpression waited(
      QStringLiteral(R"(kept turning the logon away \(UNAVAILABLE\) through (\d+) seconds of waiting between tries)"));
  const QString statuses = run.rows[1].statuses.join('|');
  const QRegularExpressionMatch said = waited.match(statuses);
  ASSERT_TRUE(said.hasMatch()) << statuses.toStdString();
  const int waitedMs = said.captured(1).toInt() * 1000;
  EXPECT_GE(waitedMs, budgetMs) << statuses.toStdString();
  EXPECT_FALSE(statuses.contains(QStringLiteral("turned the logon away for now"))) << statuses.toStdString();
  // Past the first five logons (0.5 + 1 + 2 + 4 s of pauses) the pause stays at the longest, 4 s,
  // but for the job's short one before each opening anew: at most one logon in 3 s.
  EXPECT_LE(run.turnedDown, 6 + std::max(0, waitedMs - 7500) / 3000) << statuses.toStdString();
}

// The server stops taking on new sessions once the first two mailboxes' items are written: it
// takes the third mailbox's connections and never greets them, while the links it had go on. That
// logon is tried again after a pause that grows, as one answered late is, for the same budget (no
// job waits on it for ever), and the progress line tells each wait for the greeting while it
// lasts; the mailbox's rows tell the greeting's wait, how often it ran out and what to check, not
// a connection that could not be made, the other mailboxes get every item, and the rows and the
// saved report count what the server holds.
TEST_F(ManyMailboxRefusedLogon, AMailboxWhoseConnectionsAreNeverGreetedToldWithTheWaitAndItsTries) {
  pelinor::test::DroppingProxy proxy(pelinor::test::DroppingProxy::Options::Relay(m_server->Port()));
  ASSERT_TRUE(proxy.Start());
  ServeMailAt(proxy.Port());
  BrowseTestFrame frame;
  const QStringList paths = AddOwnedSources(frame);
  ASSERT_EQ(paths.size(), 3);
  Sheet sheet(QStringLiteral("caption"), frame.engine.get(), frame.tree, nullptr);
  MapByFileNameToFilterPage(sheet);
  if (HasFailure()) return;
  Mapping* mapping = sheet.MappingPage();
  proxy.WithholdGreetingsFromAppendAnswer(2 * kPerSource);
  sheet.OnNext();
  CExportMultipleMailboxInLiveStatusPage* status = sheet.StatusPage();
  // 30 s waits with pauses of 0.5, 1 and 2 s between them: four fit the logon's 120 s budget.
  constexpr int kTries = 4;
  static const QRegularExpression waitLine(
      QStringLiteral(R"(, waiting for the mail server's greeting \((\d+) of 30 s, try (\d+) of (\d+)\)$)"));
  std::set<int> triesTold;
  int longestToldSeconds = 0;
  ASSERT_TRUE(PumpUntil(
      [&] {
        const QRegularExpressionMatch told = waitLine.match(status->ProgressLabel()->text());
        if (told.hasMatch() && told.captured(3).toInt() == kTries) {
          triesTold.insert(told.captured(2).toInt());
          longestToldSeconds = std::max(longestToldSeconds, told.captured(1).toInt());
        }
        return status->m_bJobFinished;
      },
      240000));
  EXPECT_EQ(proxy.UngreetedConnections(), kTries);
  EXPECT_EQ(triesTold, (std::set<int>{1, 2, 3, 4}));
  EXPECT_GE(longestToldSeconds, 25);
  const QRegularExpression told(
      QStringLiteral("The mail server did not greet the connection in time: the mail server at 127\\.0\\.0\\.1:%1 accepted "
                     "the connection but did not greet within 30 seconds, %2 times, through (\\d+) seconds of waiting and "
                     "tries\\. Check the server name, the port and the network connection, then run the export again\\.")
          .arg(proxy.Port())
          .arg(kTries));
  const QString report = SavedReport(status, m_files.filePath(QStringLiteral("report.html")));
  int held = 0;
  for (int f = 0; f < 3; ++f) {
    SCOPED_TRACE(m_owners[f].owner.toStdString());
    const std::multiset<QString> subjects = Subjects(Mailbox(m_owners[f].owner, m_owners[f].password));
    held += int(subjects.size());
    for (int i = 0; i < kPerSource; ++i) EXPECT_EQ(subjects.count(pelinor::pst::sample::Subject(f, i)), f < 2 ? 1u : 0u) << i;
    const ST_MAILBOX_DETAIL* mailbox = mapping->RowMailbox(f);
    ASSERT_NE(mailbox, nullptr);
    const QString header =
        CDlgPSTExportInExchangeMultiMB::RowHeader(paths[f], mailbox->m_strDisplayName + " <" + m_owners[f].owner + ">");
    const SourceRows rows = RowsOf(status->StatusGrid(), header);
    EXPECT_EQ(rows.items, kPerSource);
    EXPECT_EQ(rows.processed, int(subjects.size())) << rows.statuses.join('|').toStdString();
    EXPECT_EQ(rows.failed, kPerSource - int(subjects.size())) << rows.statuses.join('|').toStdString();
    EXPECT_TRUE(report.contains(ReportTitle(header))) << header.toStdString();
    if (f < 2) continue;
    ASSERT_FALSE(rows.statuses.isEmpty());
    for (const QString& text : rows.statuses) {
      const QRegularExpressionMatch said = told.match(text);
      EXPECT_TRUE(said.hasMatch()) << text.toStdString();
      // The waits and the pauses between them: 4 x 30 s + 3.5 s.
      EXPECT_GE(said.captured(1).toInt(), kTries * 30) << text.toStdString();
    }
  }
  EXPECT_EQ(held, 2 * kPerSource);
  EXPECT_EQ(Mailbox(kAdmin, QString::fromLatin1(SlapdServer::kAdminPassword)).size(), 0);
  const QString outcome = status->OutcomeShown();
  EXPECT_TRUE(outcome.contains(QStringLiteral("%1 of %2 items could not be processed").arg(kPerSource).arg(3 * kPerSource)))
      << outcome.toStdString();
  EXPECT_TRUE(outcome.contains(QStringLiteral("1 of 3 mailboxes could not be exported"))) << outcome.toStdString();
  for (const QString& line : {status->ProgressLabel()->text(), outcome})
    EXPECT_TRUE(report.contains(ReportLine(line))) << line.toStdString();
  EXPECT_TRUE(report.contains(QStringLiteral("did not greet within 30 seconds, %1 times").arg(kTries))) << report.toStdString();
}

// "Map Mailboxes" with MAIL02's list shown: an address typed in other letters is the directory's
// entry of that address on MAIL01, never a new identity, and comes with the archive the directory
// gives it and no other (mbauer has none, jsmith has one). Each source goes where it was mapped:
// mbauer's mailbox, and jsmith's archive.
TEST_F(ManyMailboxDirectoryExport, AnAddressTypedInMapMailboxesIsTheDirectorysEntryWithOnlyTheArchiveItGives) {
  constexpr int kPerSource = 2;
  const QStringList files = {QStringLiteral("to-mara.pst"), QStringLiteral("to-archive.pst")};
  MappingPageWizard wizard;
  ASSERT_NO_FATAL_FAILURE(OpenMappingPage(wizard, files, kPerSource, QStringLiteral("MAIL02")));
  Sheet& sheet = *wizard.sheet;
  Mapping* mapping = wizard.mapping;
  CCheckBoxBCGPGridCtrl* grid = wizard.grid;
  const QString maraName = QString::fromUtf8("M\xC3\xA4ra B\xC3\xA4uer \xC3\x96\x64\x65g\xC3\xA5rd");

  // Types the address in Map Mailboxes for the source's row, then chooses the row added at index
  // chosen (of those added); the rows the address added.
  const auto addAndChoose = [&](const QString& file, const QString& typed, int chosen) {
    QStringList added;
    grid->setCurrentItem(grid->GetRow(FindRow(grid, Mapping::kPstColumn, Source(file))));
    TestUiHooks().Reset();
    TestUiHooks().QueueDialogAction([&](QDialog& dialog) {
      auto& map = dynamic_cast<CDlgMapMailboxes&>(dialog);
      const int before = map.m_MailboxList->GetRowCount();
      map.m_edUserEmail->setText(typed);
      map.OnAddMailbox();
      for (int row = before; row < map.m_MailboxList->GetRowCount(); ++row)
        added << map.m_MailboxList->GetCellText(row, 0) + " | " + map.m_MailboxList->GetCellText(row, 1);
      if (chosen < added.size()) map.OnGridDoubleClick(before + chosen);
      else dialog.reject();
    });
    mapping->OnMapSource();
    return added;
  };
  EXPECT_EQ(addAndChoose(files[0], QStringLiteral("MBauer@EXAMPLE.test"), 0), QStringList{maraName + " | " + kMara});
  EXPECT_EQ(addAndChoose(files[1], QStringLiteral("JSMITH@example.TEST"), 1),
            (QStringList{"John Smith | " + kJohn, "(Archive) - John Smith | " + kJohn}));
  EXPECT_TRUE(TestUiHooks().MessageTexts().isEmpty()) << TestUiHooks().MessageTexts().join('|').toStdString();
  const int maraRow = FindRow(grid, Mapping::kPstColumn, Source(files[0]));
  const int archiveRow = FindRow(grid, Mapping::kPstColumn, Source(files[1]));
  ASSERT_NE(mapping->RowMailbox(maraRow), nullptr);
  EXPECT_EQ(mapping->RowMailbox(maraRow)->m_strEmail, kMara);
  EXPECT_TRUE(mapping->RowMailbox(maraRow)->m_strArchiveName.isEmpty());
  ASSERT_NE(mapping->RowMailbox(archiveRow), nullptr);
  EXPECT_EQ(mapping->RowMailbox(archiveRow)->m_strEmail, kJohn);
  EXPECT_FALSE(mapping->RowMailbox(archiveRow)->m_strArchiveName.isEmpty());

  TestUiHooks().Reset();
  TestUiHooks().QueueMessageBoxAnswer(IDYES);
  mapping->OnValidate();
  ASSERT_TRUE(PumpUntil([&] { return TestUiHooks().MessageTexts().size() >= 2; }));
  EXPECT_EQ(TestUiHooks().MessageTexts().last(), QStringLiteral("Validation Process is completed successfully"));
  for (const int row : {maraRow, archiveRow})
    EXPECT_EQ(grid->GetCellText(row, Mapping::kValidationColumn), QStringLiteral("Valid Mailbox")) << row;

  CExportMultipleMailboxInLiveStatusPage* status = RunJobToItsEnd(sheet);
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->OutcomeShown(), QStringLiteral("Process completed successfully"));
  EXPECT_EQ(Subjects(Mailbox(kMara, QStringLiteral("mara-pw"))), GeneratedSubjects(0, kPerSource));
  const QJsonArray john = Mailbox(kJohn, QStringLiteral("john-pw"));
  EXPECT_EQ(Subjects(john), GeneratedSubjects(1, kPerSource));
  for (const QJsonValue& message : john)
    EXPECT_TRUE(message.toObject().value("folder").toString().startsWith(QStringLiteral("Archive.")))
        << message.toObject().value("folder").toString().toStdString();
}

// The migration profile page offers the entries of the directory as they are; one whose address
// another entry carries in other letters ("M. Bauer" <MBauer@Example.test> and mbauer's own) is
// refused as it is chosen and on Next, both named as the mapping page names them, and no logon is
// made for it: no profile is asked for and the page stays.
TEST_F(ManyMailboxLookalikeDirectory, TheProfilePageRefusesAnEntryWhoseAddressAnotherCarriesInOtherLetters) {
  using ProfilePage = CExportMultipleMailboxInLiveProfilePage;
  const QString maraName = QString::fromUtf8("M\xC3\xA4ra B\xC3\xA4uer \xC3\x96\x64\x65g\xC3\xA5rd");
  // A profile, so that the target page's failed logon offers one and the wizard goes on.
  ASSERT_NO_FATAL_FAILURE(OnlyJohnsProfile());
  Sheet sheet(QStringLiteral("caption"), nullptr, nullptr, nullptr);
  sheet.show();
  sheet.SetActivePage(Sheet::kTargetPage);
  ASSERT_TRUE(OnToProfilePage(sheet));
  ProfilePage* page = sheet.ProfilePage();
  page->ShowProfileChoice(ProfilePage::kNewProfile);
  page->ExchangeNameList()->setCurrentText(QStringLiteral("MAIL01"));
  page->FillMailboxList();
  const QString refusal =
      QStringLiteral("have one address (letter case aside), so the mail server takes them for one mailbox: no logon is "
                     "made for either. Correct the address in the directory.");
  for (const QString& shown : {QStringLiteral("M. Bauer"), maraName}) {
    SCOPED_TRACE(shown.toStdString());
    QComboBox* mailboxes = page->MailboxList();
    const int index = mailboxes->findText(shown);
    ASSERT_GE(index, 0);
    TestUiHooks().Reset();
    mailboxes->setCurrentIndex(index);
    emit mailboxes->activated(index);  // the user's choice
    sheet.OnNext();
    ASSERT_TRUE(PumpUntil([&] { return page->IsLogonIdle(); }));
    const QStringList said = TestUiHooks().MessageTexts();
    ASSERT_EQ(said.size(), 2) << said.join('|').toStdString();
    EXPECT_EQ(said.at(0), said.at(1));
    EXPECT_TRUE(said.at(0).contains(refusal)) << said.at(0).toStdString();
    EXPECT_TRUE(said.at(0).contains(QStringLiteral("\"M. Bauer\" <MBauer@Example.test>"))) << said.at(0).toStdString();
    EXPECT_TRUE(said.at(0).contains(QStringLiteral("\"%1\" <%2>").arg(maraName, kMara))) << said.at(0).toStdString();
    EXPECT_TRUE(TestUiHooks().Dialogs().empty()) << TestUiHooks().Dialogs().front().title.toStdString();
    EXPECT_EQ(sheet.ActivePage(), Sheet::kProfilePage);
  }
}

// "Map source using CSV" names Tom Lee, an entry of the server group not shown, by his address in
// any letters, as the list shows him, or with another's name: each is that very entry, and the
// import makes no entry of its own beside his. A line whose address no mailbox has is refused: its
// row is left unchecked and unmarked, says why, and Next does not go on with it.
TEST_F(ManyMailboxDirectoryExport, ACsvTargetIsTheListedEntryOfItsAddressAndARefusedRowIsLeftUnmapped) {
  const QString file = QStringLiteral("one.pst");
  MappingPageWizard wizard;
  ASSERT_NO_FATAL_FAILURE(OpenMappingPage(wizard, {file}, 1, QStringLiteral("MAIL01")));
  Sheet& sheet = *wizard.sheet;
  Mapping* mapping = wizard.mapping;
  CCheckBoxBCGPGridCtrl* grid = wizard.grid;
  const int row = FindRow(grid, Mapping::kPstColumn, Source(file));
  ASSERT_GE(row, 0);
  const QString tlee = QStringLiteral("tlee@example.test");

  const QString nobody = QStringLiteral("No mailbox in the list has the address \"nobody@example.test\"");
  const struct {
    QString target;
    bool mapped;  // to Tom Lee's entry of the directory; else refused
    QString why = {};
  } lines[] = {{tlee, true},
               {QStringLiteral("Tom Lee <tlee@example.test>"), true},
               {QStringLiteral("TLee@Example.TEST"), true},
               {QStringLiteral("John Smith <tlee@example.test>"), true},
               // Refused after a line that mapped the row: the row keeps nothing of that mapping.
               {QStringLiteral("At Only <@>"), false, QStringLiteral("Target is not Email")},
               {QStringLiteral("Nobody <nobody@example.test>"), false, nobody}};
  const QString csv = m_files.filePath(QStringLiteral("map.csv"));
  for (const auto& line : lines) {
    SCOPED_TRACE(line.target.toStdString());
    {
      QFile out(csv);
      ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
      out.write((Source(file) + QStringLiteral(",\"") + line.target + QStringLiteral("\"\r\n")).toUtf8());
    }
    TestUiHooks().Reset();
    TestUiHooks().QueueMessageBoxAnswer(IDYES);  // the sources deselected first
    TestUiHooks().QueueOpenFiles({csv});
    mapping->OnImportCsv();
    ASSERT_FALSE(TestUiHooks().MessageTexts().isEmpty());
    const QString said = TestUiHooks().MessageTexts().last();
    QTreeWidgetItem* item = grid->GetRow(FindRow(grid, Mapping::kPstColumn, Source(file)));
    const int now = FindRow(grid, Mapping::kPstColumn, Source(file));
    if (line.mapped) {
      EXPECT_TRUE(said.startsWith(QStringLiteral("\"1\" Matches Found."))) << said.toStdString();
      ASSERT_NE(mapping->RowMailbox(now), nullptr);
      EXPECT_EQ(mapping->RowMailbox(now)->m_strEmail, tlee);
      EXPECT_FALSE(mapping->RowMailbox(now)->m_strDistinguishedName.isEmpty());  // the directory's own entry
      EXPECT_EQ(grid->GetCellText(now, Mapping::kTargetColumn), QStringLiteral("Tom Lee <tlee@example.test>"));
      EXPECT_EQ(grid->GetRowCheck(now), 1);
    } else {
      EXPECT_TRUE(said.startsWith(QStringLiteral("\"0\" Matches Found."))) << said.toStdString();
      EXPECT_TRUE(said.contains(QStringLiteral("<ERROR - \"%1\">").arg(line.why))) << said.toStdString();
      EXPECT_EQ(mapping->RowMailbox(now), nullptr);
      EXPECT_NE(grid->GetCellText(now, Mapping::kTargetColumn), QStringLiteral("Tom Lee <tlee@example.test>"));
      EXPECT_EQ(grid->GetCellText(now, Mapping::kValidationColumn), line.why);
      EXPECT_EQ(grid->GetRowCheck(now), 0);
      EXPECT_EQ(item->background(Mapping::kTargetColumn).color(), QColor(Qt::white));
    }
  }
  for (const ST_MAILBOX_DETAIL* added : *mapping->m_pAddedGroup->m_pMailboxes)
    EXPECT_NE(added->m_strEmail.toLower(), tlee) << "a second entry of Tom Lee's address";

  TestUiHooks().Reset();
  sheet.OnNext();
  EXPECT_EQ(TestUiHooks().MessageTexts(), QStringList{QStringLiteral("Please select at least one Mailbox.")});
  EXPECT_EQ(sheet.ActivePage(), Sheet::kMappingPage);
}

class ManyMailboxUnusableAddress : public ManyMailboxDirectoryExport {
 protected:
  void SetUp() override {
    m_directory.AddPeople(QStringLiteral(PELINOR_SOURCE_DIR "/tests/support/ldap/unusable-mail.ldif"));
    ManyMailboxDirectoryExport::SetUp();
  }
};

// Directory entries whose address the mail server cannot take (a line break in it, one blank, no
// "@", an "@" alone), and one whose address the administrator's entry of another server group
// holds in other letters, are refused in one line naming the entry, as a source is matched by file name and as the
// user chooses the entry in "Map Mailboxes"; with no source mapped Next goes no further. The
// session's own look-up of the mailbox of an entry without a usable address, as the job makes it,
// fails as well: it never opens the administrator's mailbox instead.
TEST_F(ManyMailboxUnusableAddress, AnEntryWithoutAUsableAddressIsNeitherMappedNorOpened) {
  const struct {
    QString entry, refusal;
    QString group = QStringLiteral("MAIL01");  // the server group the entry is listed in
    bool unusable = true;                       // its address is none: the session's look-up fails too
  } entries[] = {
      {QStringLiteral("Header mail"),
       QStringLiteral("The mailbox \"Header mail\" has no usable mail address in the directory (\"h4@example.test Bcc: "
                      "evil@example.test\"): it is not mapped.")},
      {QStringLiteral("Blank Mail"), QStringLiteral("The mailbox \"Blank Mail\" has no mail address in the directory: it is not mapped.")},
      {QStringLiteral("No At Sign"),
       QStringLiteral("The mailbox \"No At Sign\" has no usable mail address in the directory (\"noat.example.test\"): it is "
                      "not mapped.")},
      {QStringLiteral("At Only"), QStringLiteral("The mailbox \"At Only\" has no usable mail address in the directory (\"@\"): it "
                                                 "is not mapped.")},
      // The administrator's address in other letters, on another server group than the administrator's entry.
      {QStringLiteral("Admin Like"),
       QStringLiteral("The mailboxes \"Admin Like\" <ADMIN@example.test> and \"Administrator\" <admin@example.test> have one "
                      "address (letter case aside), so the mail server takes them for one mailbox: neither is mapped."),
       QStringLiteral("MAIL02"), false},
  };
  QStringList files;
  for (const auto& e : entries) files << e.entry + QStringLiteral(".pst");
  MappingPageWizard wizard;
  // By login name: the administrator's address is "Admin Like"'s too, which the logon by address
  // refuses. The server group is chosen per entry.
  ASSERT_NO_FATAL_FAILURE(OpenMappingPage(wizard, files, 2, QString(), QStringLiteral("admin")));
  Sheet& sheet = *wizard.sheet;
  Mapping* mapping = wizard.mapping;
  CCheckBoxBCGPGridCtrl* grid = wizard.grid;
  CTargetMailboxSession* session = sheet.TargetPage()->m_pSession.get();
  ASSERT_NE(session, nullptr);
  for (const auto& e : entries) {
    SCOPED_TRACE(e.entry.toStdString());
    ShowServerGroup(mapping, e.group);
    const int row = FindRow(grid, Mapping::kPstColumn, Source(e.entry + QStringLiteral(".pst")));
    ASSERT_GE(row, 0);
    EXPECT_EQ(mapping->RowMailbox(row), nullptr);
    const QString byFileName = grid->GetCellText(row, Mapping::kValidationColumn);
    EXPECT_TRUE(byFileName.startsWith(e.refusal)) << byFileName.toStdString();

    MapThroughDialog(mapping, row, 0, e.entry);
    EXPECT_EQ(mapping->RowMailbox(row), nullptr);
    EXPECT_EQ(grid->GetCellText(row, Mapping::kTargetColumn), QString());
    ASSERT_EQ(TestUiHooks().MessageTexts().size(), 1);
    const QString said = TestUiHooks().MessageTexts().first();
    EXPECT_TRUE(said.startsWith(e.refusal)) << said.toStdString();
    EXPECT_TRUE(pelinor::test::BreakOrFormatCharacter(said).isNull()) << said.toStdString();

    ST_MAILBOX_DETAIL* record = nullptr;
    for (ST_EXCHANGE* group : *mapping->m_pGroupList)
      for (ST_MAILBOX_DETAIL* mailbox : group->m_pMailboxes ? *group->m_pMailboxes : ST_MAILBOX_LIST())
        if (mailbox->m_strDisplayName == e.entry) record = mailbox;
    ASSERT_NE(record, nullptr);
    if (!e.unusable) continue;
    QString error;
    EXPECT_FALSE(session->SetMailboxDetail(error, nullptr, record, e.group));
    session->SetMailboxDetail(error, nullptr, nullptr, e.group);
  }

  TestUiHooks().Reset();
  sheet.OnNext();
  EXPECT_EQ(TestUiHooks().MessageTexts(), QStringList{QStringLiteral("Please map at least one Source.")});
  EXPECT_EQ(sheet.ActivePage(), Sheet::kMappingPage);
  EXPECT_EQ(Mailbox(kAdmin, QString::fromLatin1(SlapdServer::kAdminPassword)).size(), 0);
}

// The sources are mapped to their owners by file name; then the directory changes before the job
// runs, as its administrator may change it meanwhile: a mapped address no longer names one
// mailbox. The wizard's session is either the migration profile page's logon as the
// administrator's entry of MAIL01, which reads the directory itself, or the target page's logon
// with the administrator's credentials to MAIL01 (version 15), which has no directory of its own.
// The refused mailboxes get nothing, their rows, the outcome and the saved report say why, the
// administrator's own mailbox gets nothing, and the other sources land once each.
class ManyMailboxChangedDirectory : public ManyMailboxProfilePageLogon {
 protected:
  static constexpr int kPerSource = 3;
  enum class Logon { kProfilePage, kTargetPage };
  struct Run {
    std::map<QString, SourceRows> rows;  // by owner
    QString outcome;
    QStringList Statuses(const QString& owner) const {
      const auto it = rows.find(owner);
      return it == rows.end() ? QStringList() : it->second.statuses;
    }
  };

  Run ExportAfterTheDirectoryChanges(const QString& ldif, Logon logon = Logon::kProfilePage) {
    return ExportAfterTheDirectoryChanges([&] { return m_directory.Change(ldif); }, logon, {kMara});
  }
  // change: what happens to the directory between the mapping and the job; refused: the owners
  // whose mailboxes must then get nothing.
  Run ExportAfterTheDirectoryChanges(const std::function<bool()>& change, Logon logon, const QStringList& refused) {
    Run run;
    const struct {
      QString owner, password;
    } owners[] = {{kJohn, QStringLiteral("john-pw")}, {kMara, QStringLiteral("mara-pw")}, {kOdd, QStringLiteral("odd-pw")}};
    BrowseTestFrame frame;
    const QStringList paths = AddSourcesNamedByOwners(frame, {kJohn, kMara, kOdd}, kPerSource);
    if (HasFailure()) return run;
    Sheet sheet(QStringLiteral("caption"), frame.engine.get(), frame.tree, nullptr);
    std::shared_ptr<void> forget;
    if (logon == Logon::kTargetPage) {
      ReachMappingPage(sheet);
      if (HasFatalFailure()) return run;
    } else {
      OnlyJohnsProfile();  // a profile, so that the target page's failed logon goes on
      if (HasFailure()) return run;
      mapi::SetCredentialSource(std::make_shared<pelinor::test::TestCredentials>());  // nothing kept: asked for
      forget = std::shared_ptr<void>(nullptr, [](void*) { mapi::SetCredentialSource(nullptr); });
      pelinor::test::ShowWithEverySourceChecked(sheet);
      sheet.OnNext();
      if (!OnToProfilePage(sheet)) return run;
      CExportMultipleMailboxInLiveProfilePage* page = sheet.ProfilePage();
      page->ShowProfileChoice(CExportMultipleMailboxInLiveProfilePage::kNewProfile);
      page->ExchangeNameList()->setCurrentText(QStringLiteral("MAIL01"));
      page->FillMailboxList();
      page->MailboxList()->setCurrentIndex(page->MailboxList()->findText(QStringLiteral("Administrator")));
      TestUiHooks().Reset();
      TestUiHooks().QueueDialogAction([](QDialog& dialog) {  // the logon asks for the administrator's password
        for (QLineEdit* edit : dialog.findChildren<QLineEdit*>())
          if (edit->echoMode() == QLineEdit::Password) edit->setText(QString::fromLatin1(SlapdServer::kAdminPassword));
        dialog.accept();
      });
      sheet.OnNext();
      EXPECT_TRUE(PumpUntil([&] { return page->IsLogonIdle(); }));
      EXPECT_EQ(sheet.ActivePage(), Sheet::kMappingPage) << TestUiHooks().MessageTexts().join('|').toStdString();
      if (sheet.ActivePage() != Sheet::kMappingPage) return run;
    }

    Mapping* mapping = sheet.MappingPage();
    ShowServerGroup(mapping, QStringLiteral("MAIL01"));
    std::vector<int> rows;
    for (int f = 0; f < 3; ++f) {
      rows.push_back(FindRow(mapping->Grid(), Mapping::kPstColumn, paths[f]));
      EXPECT_TRUE(rows.back() >= 0 && mapping->RowMailbox(rows.back())) << owners[f].owner.toStdString();
      if (HasFailure()) return run;
      EXPECT_EQ(mapping->RowMailbox(rows.back())->m_strEmail, owners[f].owner);
    }
    EXPECT_TRUE(change()) << m_directory.Error().toStdString();
    CExportMultipleMailboxInLiveStatusPage* status = RunJobToItsEnd(sheet);
    if (!status) return run;
    run.outcome = status->OutcomeShown();
    const QString report = SavedReport(status, m_files.filePath(QStringLiteral("report.html")));

    // Counted on the server by the program's markers: each item once, in its own mailbox only.
    std::set<QString> markers;
    for (int f = 0; f < 3; ++f) {
      SCOPED_TRACE(owners[f].owner.toStdString());
      const bool isRefused = refused.contains(owners[f].owner);
      const QJsonArray got = Mailbox(owners[f].owner, owners[f].password);
      EXPECT_EQ(Subjects(got), isRefused ? std::multiset<QString>() : GeneratedSubjects(f, kPerSource));
      for (const QJsonValue& message : got)
        EXPECT_TRUE(markers.insert(message.toObject().value("marker").toString()).second) << "stored twice";
      const SourceRows sourceRows = RowsOf(status->StatusGrid(), CDlgPSTExportInExchangeMultiMB::RowHeader(
                                                                     paths[f], CDlgPSTExportInExchangeMultiMB::MailboxName(
                                                                                   *mapping->RowMailbox(rows[f]))));
      EXPECT_EQ(sourceRows.items, kPerSource);
      EXPECT_EQ(sourceRows.processed, int(got.size())) << sourceRows.statuses.join('|').toStdString();
      if (isRefused) {
        EXPECT_EQ(sourceRows.failed, kPerSource);
        for (const QString& said : sourceRows.statuses)
          EXPECT_TRUE(report.contains(said.toHtmlEscaped().replace(QStringLiteral("&quot;"), QStringLiteral("\""))))
              << said.toStdString();
      }
      run.rows[owners[f].owner] = sourceRows;
    }
    EXPECT_EQ(Mailbox(kAdmin, QString::fromLatin1(SlapdServer::kAdminPassword)).size(), 0);
    const QString failedMailboxes = QStringLiteral("%1 of 3 mailboxes could not be exported").arg(refused.size());
    EXPECT_TRUE(run.outcome.contains(failedMailboxes)) << run.outcome.toStdString();
    EXPECT_TRUE(report.contains(failedMailboxes));
    return run;
  }
};

// A contact of mbauer's address in other letters joins the directory: the mail server would take
// the two for one mailbox, so neither is written into, and the rows name both.
TEST_F(ManyMailboxChangedDirectory, ASecondEntryOfTheMappedAddressStopsThatMailboxAlone) {
  const Run run = ExportAfterTheDirectoryChanges(QStringLiteral(
      "dn: uid=mbauer-contact,ou=People,dc=example,dc=test\nchangetype: add\nobjectClass: inetOrgPerson\n"
      "uid: mbauer-contact\ncn: M. Bauer\nsn: Bauer\ndisplayName: M. Bauer\nmail: MBauer@Example.test\n"));
  if (HasFatalFailure()) return;
  const QString maraName = QString::fromUtf8("M\xC3\xA4ra B\xC3\xA4uer \xC3\x96\x64\x65g\xC3\xA5rd");
  ASSERT_FALSE(run.Statuses(kMara).isEmpty());
  for (const QString& said : run.Statuses(kMara))
    for (const QString& part : {QStringLiteral("\"M. Bauer\" <MBauer@Example.test>"), QStringLiteral("\"%1\" <%2>").arg(maraName, kMara),
                                QStringLiteral("have one address (letter case aside), so the mail server takes them for one "
                                               "mailbox: nothing is written into either.")})
      EXPECT_TRUE(said.contains(part)) << said.toStdString();
}

// mbauer's entry leaves the directory, and the administrator's entry now shows mbauer's address as
// its display name: the address names no mailbox now, and the one whose name reads like it (the
// administrator's own) is not taken for it.
TEST_F(ManyMailboxChangedDirectory, AMappedAddressThatNowOnlyNamesTheAdministratorsEntryOpensNothing) {
  const Run run = ExportAfterTheDirectoryChanges(QStringLiteral(
      "dn: uid=mbauer,ou=People,dc=example,dc=test\nchangetype: delete\n\n"
      "dn: uid=admin,ou=People,dc=example,dc=test\nchangetype: modify\nreplace: displayName\ndisplayName: %1\n")
                                                     .arg(kMara));
  if (HasFatalFailure()) return;
  ASSERT_FALSE(run.Statuses(kMara).isEmpty());
  for (const QString& said : run.Statuses(kMara))
    EXPECT_TRUE(said.contains(QStringLiteral("\"%1\"").arg(kMara))) << said.toStdString();
}

// The target page's session to a server of version 15 has no directory of its own: the job looks
// each mapped address up again in the directory the mapping was made from. A second entry of
// MAIL01 now holds jsmith's address in other letters and with a blank at its end, and mbauer's
// entry has left while the administrator's now shows her address as its display name: neither
// address is written into, each row says why, and odd's source lands as mapped.
TEST_F(ManyMailboxChangedDirectory, ASessionWithoutADirectoryOfItsOwnWritesNoAddressTheDirectoryNoLongerGivesOneEntry) {
  const QString change =
      QStringLiteral("dn: uid=jsmithb,ou=People,dc=example,dc=test\nchangetype: add\nobjectClass: inetOrgPerson\n"
                     "objectClass: pelinorMailbox\nuid: jsmithb\ncn: J. Smith\nsn: Smith\ndisplayName: J. Smith\n"
                     "mail:: %1\nlegacyExchangeDN: /o=Example/ou=Exchange Administrative Group/cn=Recipients/cn=jsmithb\n"
                     "msExchHomeServerName: /o=Example/ou=Exchange Administrative Group/cn=Configuration/cn=Servers/cn=MAIL01\n\n"
                     "dn: uid=mbauer,ou=People,dc=example,dc=test\nchangetype: delete\n\n"
                     "dn: uid=admin,ou=People,dc=example,dc=test\nchangetype: modify\nreplace: displayName\ndisplayName: %2\n")
          .arg(QString::fromLatin1(QByteArray("JSmith@Example.TEST ").toBase64()), kMara);
  const Run run =
      ExportAfterTheDirectoryChanges([&] { return m_directory.Change(change); }, Logon::kTargetPage, {kJohn, kMara});
  if (HasFatalFailure()) return;
  const struct {
    QString owner;
    QStringList parts;
  } refusals[] = {
      {kJohn,
       {QStringLiteral("\"John Smith\" <%1>").arg(kJohn), QStringLiteral("\"J. Smith\" <JSmith@Example.TEST"),
        QStringLiteral("have one address (letter case aside), so the mail server takes them for one mailbox: nothing is "
                       "written into either.")}},
      {kMara,
       {QStringLiteral("No entry of the directory holds the address \"%1\" any more: nothing is written into its mailbox.")
            .arg(kMara)}},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.owner.toStdString());
    ASSERT_FALSE(run.Statuses(r.owner).isEmpty());
    for (const QString& said : run.Statuses(r.owner))
      for (const QString& part : r.parts) EXPECT_TRUE(said.contains(part)) << said.toStdString();
  }
}

// A directory that cannot be reached when the job starts confirms no mapped address: nothing is
// written, and each row says so.
TEST_F(ManyMailboxChangedDirectory, ADirectoryThatCannotBeReachedWhenTheJobStartsLetsNothingBeWritten) {
  const Run run = ExportAfterTheDirectoryChanges([&] { return m_directory.Stop(), true; }, Logon::kTargetPage,
                                                 {kJohn, kMara, kOdd});
  if (HasFatalFailure()) return;
  for (const QString& owner : {kJohn, kMara, kOdd}) {
    ASSERT_FALSE(run.Statuses(owner).isEmpty()) << owner.toStdString();
    for (const QString& said : run.Statuses(owner))
      EXPECT_TRUE(said.startsWith(QStringLiteral("The directory of \"example.test\" could not be read again to look up "
                                                 "the mailbox's address, so nothing is written into it: ")))
          << said.toStdString();
  }
}

// The directory stops answering after the mapping (slapd frozen: it still takes connections):
// Stop and Yes ends the job's reading of it at once, not after the directory's whole wait, and
// the job ends as stopped with nothing written.
TEST_F(ManyMailboxChangedDirectory, StopEndsTheJobsReadingOfADirectoryThatDoesNotAnswer) {
  BrowseTestFrame frame;
  const QStringList paths = AddSourcesNamedByOwners(frame, {kJohn, kMara, kOdd}, kPerSource);
  ASSERT_FALSE(HasFailure());
  Sheet sheet(QStringLiteral("caption"), frame.engine.get(), frame.tree, nullptr);
  ASSERT_NO_FATAL_FAILURE(ReachMappingPage(sheet));
  Mapping* mapping = sheet.MappingPage();
  ShowServerGroup(mapping, QStringLiteral("MAIL01"));
  for (const QString& path : paths) {
    const int row = FindRow(mapping->Grid(), Mapping::kPstColumn, path);
    ASSERT_TRUE(row >= 0 && mapping->RowMailbox(row)) << path.toStdString();
  }
  m_directory.Freeze(true);
  TestUiHooks().Reset();
  sheet.OnNext();
  ASSERT_EQ(sheet.ActivePage(), Sheet::kFilterPage) << TestUiHooks().MessageTexts().join('|').toStdString();
  sheet.OnNext();
  CExportMultipleMailboxInLiveStatusPage* status = sheet.StatusPage();
  // The job's start waits for the directory.
  EXPECT_FALSE(PumpUntil([&] { return status->m_bJobFinished; }, 3000)) << status->OutcomeShown().toStdString();
  QElapsedTimer stopped;
  stopped.start();
  TestUiHooks().QueueMessageBoxAnswer(IDYES);  // "Would you like to stop the process?"
  sheet.reject();
  EXPECT_TRUE(PumpUntil([&] { return status->m_bJobFinished; }, 120000));
  EXPECT_LT(stopped.elapsed(), 5000);
  m_directory.Freeze(false);
  EXPECT_TRUE(status->OutcomeShown().startsWith(QStringLiteral("Process stopped by the user"))) << status->OutcomeShown().toStdString();
  for (const auto& [owner, password] : {std::pair{kJohn, QStringLiteral("john-pw")}, std::pair{kMara, QStringLiteral("mara-pw")},
                                        std::pair{kOdd, QStringLiteral("odd-pw")}})
    EXPECT_EQ(Mailbox(owner, password).size(), 0) << owner.toStdString();
  EXPECT_EQ(Mailbox(kAdmin, QString::fromLatin1(SlapdServer::kAdminPassword)).size(), 0);
}

}  // namespace
