// The export into PST driven through its wizard and its list dialog over the sample files: new
// PSTs (all folders, a filtered subset, with a password, split), an existing PST, incremental
// runs, failures and their outcome texts. Targets are read back by libpff, by libpff's and
// libpst's export tools and by our own format library, each compared with the same reader's view
// of the source.

#include "BrowseTestFrame.h"
#include "companions/mapi/objects/MapiStandInControl.h"
#include "companions/mapi/stores/PstStore.h"
#include "engine/MailLibrary.h"
#include "engine/PSTEngineLibrary.h"
#include "jobs/DataArchive.h"
#include "jobs/IncrementalExportLog.h"
#include "jobs/SourceFolderPage.h"
#include "output/DlgExportInPST.h"
#include "output/DlgListItemExportInPST.h"
#include "controls/CheckBoxGridBase.h"
#include "jobs/DlgAddvanceFilterAndMapping.h"
#include "jobs/EmailMapping.h"
#include "jobs/FolderMappingFile.h"
#include "jobs/SourceFolderTree.h"
#include "output/ExportSheet.h"
#include "output/ExportTargetPage.h"
#include "platform/UiHooks.h"
#include "companions/pstformat/MessageStoreWriter.h"
#include "companions/pstformat/NodeDatabaseWriter.h"
#include "platform/Folders.h"
#include "platform/Settings.h"
#include "tests/companions/pstformat/PstReadBack.h"
#include "tests/companions/pstformat/PstSampleContent.h"
#include "tests/companions/pstformat/FormatTestSupport.h"
#include "tests/mailstore/MailStoreTestSupport.h"
#include "tests/support/DistinctItemKeys.h"
#include "tests/support/FileModes.h"
#include "tests/support/ScriptedUiHooks.h"
#include "tests/support/SecretService.h"
#include "tests/support/SmallFileSystem.h"
#include "tests/support/TestSupport.h"
#include "util/StatusRowColors.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <iterator>
#include <algorithm>
#include <optional>
#include <set>

using pelinor::test::FixturePst;
using pelinor::test::TestUiHooks;
namespace readback = pelinor::pst::readback;
namespace format = pstformat::test;

namespace {

const QString kSuccess = QStringLiteral("Process completed successfully");
const QString kTop = QStringLiteral("Top of Personal Folders");
constexpr int kStatusColumn = 7;
constexpr int kFailedColour = 0xAC193D;
// A PST file of its first allocation region only (the header area and one region).
constexpr qint64 kOneRegionPst = 0x4400 + 253952;

// The messages of every folder of a PST below its top folder, by path joined with "\".
std::map<QString, int> TargetCounts(const QString& pst) {
  mapi::PstStore::CloseAll();  // written out before another reader looks
  QString error;
  std::map<QString, int> counts;
  for (const auto& [path, n] : readback::CountMessages(pst, &error)) {
    if (!path.startsWith(kTop + "/")) continue;
    if (n > 0) counts[path.mid(kTop.size() + 1).replace('/', '\\')] = n;
  }
  return counts;
}

// The first folder below parent that holds messages; path gets the names down to it.
const readback::Folder* FirstWithMessages(const readback::Folder& parent, QStringList& path) {
  for (const readback::Folder& sub : parent.subfolders) {
    path << sub.name;
    if (!sub.messages.empty()) return &sub;
    if (const readback::Folder* found = FirstWithMessages(sub, path)) return found;
    path.removeLast();
  }
  return nullptr;
}

// A subject as the written file holds it (no control characters).
QString Subject(const readback::Item& item) {
  QString text = item.String(0x0037);
  text.removeIf([](QChar c) { return c.unicode() < 0x20; });
  return text;
}

// Adds messages first.. first+count-1 of the sample content to the folder "Ordner 0" of pst,
// making the file when first is 0; adjust, when given, changes each message before it is added.
void AddSampleMessages(const QString& pst, int first, int count, const pelinor::pst::sample::Options& options = {},
                       const std::function<void(int index, pelinor::pst::PstMessage&)>& adjust = {}) {
  pelinor::pst::PstWriter writer;
  QString error;
  ASSERT_TRUE(first == 0 ? writer.Create(pst, "Generated", QString(), &error) : writer.Open(pst, QString(), &error))
      << error.toStdString();
  const std::uint32_t folder = writer.GetOrCreateFolderPath({"Ordner 0"}, {"IPF.Note"}, &error);
  ASSERT_NE(folder, 0u) << error.toStdString();
  for (int i = first; i < first + count; ++i) {
    pelinor::pst::PstMessage message = pelinor::pst::sample::MakeMessage(0, i, options);
    if (adjust) adjust(i, message);
    ASSERT_TRUE(writer.AppendMessage(folder, message, &error)) << error.toStdString();
  }
  ASSERT_TRUE(writer.Close(&error)) << error.toStdString();
}

// The file's bytes as a digest: whether a run left the file as it was.
QByteArray FileHash(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256) : QByteArray();
}

int Total(const std::map<QString, int>& counts) {
  int total = 0;
  for (const auto& [path, n] : counts) total += n;
  return total;
}

// How one reader sees a file: folder path -> the signatures of its items.
using Contents = std::map<QString, std::multiset<QString>>;

enum class Reader { kOurs, kPffExport, kReadPst };
const Reader kReaders[] = {Reader::kOurs, Reader::kPffExport, Reader::kReadPst};

const char* ReaderName(Reader reader) {
  switch (reader) {
    case Reader::kOurs: return "our format library";
    case Reader::kPffExport: return "pffexport";
    case Reader::kReadPst: return "readpst";
  }
  return "";
}

bool IsAppointment(Reader reader, const format::ItemSummary& item) {
  return reader == Reader::kOurs ? item.messageClass.startsWith("IPM.Appointment", Qt::CaseInsensitive)
                                 : item.kind == "Appointment";
}

// What the reader tells of an item that the export must keep: subject, recipients, attachment
// bytes and attached messages. readpst only gives headers it may take from a stored transport
// header, so its subject and recipients are left to the other two; the RTF body it writes as
// "rtf-body.rtf" is a body form, not an attachment.
QString Signature(Reader reader, const format::ItemSummary& item) {
  QStringList data;
  for (auto it = item.attachmentData.begin(); it != item.attachmentData.end(); ++it) {
    if (reader == Reader::kReadPst && it.key() == "rtf-body.rtf") continue;
    data << QString::fromLatin1(QCryptographicHash::hash(it.value(), QCryptographicHash::Md5).toHex());
  }
  data.sort();
  QString subject = item.subject;
  subject.removeIf([](QChar c) { return c.unicode() < 0x20; });
  QString text = QStringLiteral("attachments [%1] messages %2").arg(data.join(',')).arg(item.embeddedMessages);
  if (reader != Reader::kReadPst)
    text = QStringLiteral("\"%1\" recipients %2 ").arg(subject).arg(item.recipients) + text;
  return text;
}

struct ReadOptions {
  bool withoutAppointments = false;  // what a class filter left out
  // An incremental run passes over an item whose key it logged already (items alike in their
  // message identifier, or date and subject): the target holds nothing the source lacks, and as
  // many items as were written.
  bool incremental = false;
};

struct Reading {
  bool opened = false;
  Contents contents;  // the non-empty folders
};

// One run of the reader over the file.
Reading ReadContents(Reader reader, const QString& path, const ReadOptions& options = {}) {
  mapi::PstStore::CloseAll();  // written out before another reader looks
  format::FolderItems folders;
  Reading reading;
  if (reader == Reader::kOurs) {
    reading.opened = format::ReadWithLibrary(path, &folders);
  } else {
    const format::OracleRun run = reader == Reader::kPffExport ? format::RunPffExport(path) : format::RunReadPstItems(path);
    EXPECT_TRUE(run.ran) << ReaderName(reader) << " did not run";
    reading.opened = run.opened;
    folders = run.folders;
  }
  for (auto it = folders.begin(); it != folders.end(); ++it) {
    for (const format::ItemSummary& item : it.value()) {
      if (reader == Reader::kPffExport && item.kind.isEmpty()) continue;  // a number the tool skipped
      if (options.withoutAppointments && IsAppointment(reader, item)) continue;
      reading.contents[it.key()].insert(Signature(reader, item));
    }
  }
  return reading;
}

// A folder path below the top of the user's folders, where the export puts the source's folders:
// "Top of Personal Folders/Inbox" and a cached mailbox's "Root - Mailbox/IPM_SUBTREE/Inbox" are
// both "Inbox". A path outside such a top (a folder the store keeps for itself) gives nothing.
std::optional<QString> BelowUserTop(const QString& path) {
  const QString mailbox = QStringLiteral("Root - Mailbox/IPM_SUBTREE");
  if (path == mailbox || path.startsWith(mailbox + '/')) return path.mid(mailbox.size() + 1);
  const QString first = path.section('/', 0, 0);
  if (first.startsWith(QLatin1String("Top of ")) || first.startsWith(QString::fromUtf8("Début du fichier")))
    return path.section('/', 1);
  return std::nullopt;
}

// The source's folders that an export takes: those below the top of the user's folders, where
// the reader shows that top.
Contents UserFolders(const Contents& source) {
  const bool hasTop = std::any_of(source.begin(), source.end(), [](const auto& entry) { return BelowUserTop(entry.first).has_value(); });
  if (!hasTop) return source;
  Contents kept;
  for (const auto& [path, items] : source)
    if (BelowUserTop(path)) kept[path] = items;
  return kept;
}

// The target's folders under the source folder they came from: a target folder stands for the
// longest source path it ends with (the target adds its own top folder above the source's). readpst
// shows the items of a store's top folder in the store itself; the export gives the source's top
// folder a folder of its own, one level down.
void MapOntoSource(const Contents& source, const Contents& target, Contents* mapped) {
  // The source's folders below its top folder land directly below the target's top folder.
  const auto belowTop = [](const QString& path) { return BelowUserTop(path).value_or(QString()); };
  for (const auto& [path, items] : target) {
    QString match = path;
    int best = -1;
    for (const auto& [candidate, unused] : source)
      if (!candidate.isEmpty() &&
          (path == candidate || path.endsWith("/" + candidate) ||
           (!belowTop(candidate).isEmpty() && belowTop(path) == belowTop(candidate))) &&
          candidate.size() > best) {
        match = candidate;
        best = int(candidate.size());
      }
    if (best < 0 && source.count(QString()) && !path.contains('/')) match = QString();
    (*mapped)[match].insert(items.begin(), items.end());
  }
}

size_t ItemCount(const Contents& contents) {
  size_t n = 0;
  for (const auto& [path, items] : contents) n += items.size();
  return n;
}

// The folders and items in which two readings differ, one line each.
QString Differences(const Contents& expected, const Contents& actual, bool extrasOnly = false) {
  QStringList lines;
  std::set<QString> folders;
  for (const auto& [path, unused] : expected) folders.insert(path);
  for (const auto& [path, unused] : actual) folders.insert(path);
  for (const QString& folder : folders) {
    const auto e = expected.find(folder);
    const auto a = actual.find(folder);
    std::multiset<QString> missing = e == expected.end() ? std::multiset<QString>{} : e->second;
    std::multiset<QString> extra = a == actual.end() ? std::multiset<QString>{} : a->second;
    for (auto it = extra.begin(); it != extra.end();) {
      const auto found = missing.find(*it);
      if (found == missing.end()) {
        ++it;
        continue;
      }
      missing.erase(found);
      it = extra.erase(it);
    }
    if (!extrasOnly)
      for (const QString& item : missing) lines << QStringLiteral("missing in \"%1\": %2").arg(folder, item);
    for (const QString& item : extra) lines << QStringLiteral("extra in \"%1\": %2").arg(folder, item);
  }
  return lines.join('\n');
}

// Each reader finds in the targets together (a source's split parts) what it finds in the source.
// A source the reader refuses or finds empty (a damaged file our engine recovers) leaves it to
// find in the targets as many items as were written into them.
void ExpectSameAsSource(const QString& source, const QStringList& targets, const ReadOptions& options = {}) {
  for (Reader reader : kReaders) {
    SCOPED_TRACE(ReaderName(reader));
    Reading expected = ReadContents(reader, source, options);
    expected.contents = UserFolders(expected.contents);
    Contents mapped;
    for (const QString& target : targets) {
      const Reading reading = ReadContents(reader, target);
      EXPECT_TRUE(reading.opened) << target.toStdString();
      MapOntoSource(expected.contents, reading.contents, &mapped);
    }
    if (expected.contents.empty() || options.incremental) {
      int written = 0;
      for (const QString& target : targets) written += Total(TargetCounts(target));
      EXPECT_EQ(ItemCount(mapped), size_t(written)) << source.toStdString();
      if (expected.contents.empty()) continue;
    }
    const QString differences = Differences(expected.contents, mapped, options.incremental);
    EXPECT_TRUE(differences.isEmpty()) << source.toStdString() << "\n" << differences.toStdString();
  }
}

class ExportInPstTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PELINOR_REQUIRE_FIXTURES();
    mailstore::test::ResetStandIn();
    ASSERT_TRUE(m_out.isValid());
    // A PST's password is kept in the keyring.
    QString error;
    ASSERT_TRUE(pelinor::test::StartSecretService(&error)) << error.toStdString();
    CPSTEngineLibrary::SetEmbeddedMessageSaver(&m_saver);
    SetIncrementalExportOn(true);
  }
  void TearDown() override {
    CPSTEngineLibrary::SetEmbeddedMessageSaver(nullptr);
    mapi::PstStore::CloseAll();
  }

  // Adds the sample files to the main tree; the first becomes the current item.
  void AddSources(const QStringList& names) {
    for (const QString& name : names) {
      const QString path = FixturePst(name);
      HTREEITEM root = m_frame.AddPst(path);
      ASSERT_TRUE(root) << name.toStdString();
      if (m_roots.empty()) m_frame.tree->Control().SelectItem(root);
      m_roots.push_back(root);
      m_sources << path;
    }
  }

  // Opens the wizard with every source PST checked.
  std::unique_ptr<CExportSheet> OpenWizard() {
    auto sheet = std::make_unique<CExportSheet>(m_frame.engine.get(), m_frame.tree, m_frame.mail.get(), &m_emailMapping);
    PumpPendingMessages();  // the source tree's posted fill
    TreeControl& tree = sheet->FolderPage()->Tree()->Control();
    for (HTREEITEM root = tree.GetChildItem(TVI_ROOT); root; root = tree.GetNextSiblingItem(root)) tree.SetCheck(root, true);
    return sheet;
  }

  // Source folders -> target: new PSTs in the output folder.
  static void ToNewPsts(CExportSheet& sheet, const QString& folder) {
    sheet.OnNext();
    ASSERT_EQ(sheet.ActivePage(), CExportSheet::kTargetPage);
    TestUiHooks().QueueFolder(folder);
    sheet.TargetPage()->BrowseFolderButton()->click();
  }

  // Target -> filter -> status (or filter -> status), then waits for the job's end.
  static QString Run(CExportSheet& sheet) {
    if (sheet.ActivePage() == CExportSheet::kTargetPage) sheet.OnNext();
    EXPECT_EQ(sheet.ActivePage(), CExportSheet::kFilterPage);
    sheet.OnNext();
    EXPECT_EQ(sheet.ActivePage(), CExportSheet::kStatusPage);
    CExportStatusPage* status = sheet.StatusPage();
    pelinor::test::PumpUntil([&] { return status->m_bJobFinished; }, 240000);
    EXPECT_TRUE(status->m_bJobFinished);
    return status->OutcomeShown();
  }

  // Makes source (a generated PST) the only file of the main tree, read afresh.
  void OpenGeneratedSource(const QString& source) {
    m_frame.engine->ClosePSTFile(source);
    m_frame.tree->Control().DeleteItem(TVI_ROOT);
    const HTREEITEM root = m_frame.AddPst(source);
    ASSERT_TRUE(root);
    m_frame.tree->Control().SelectItem(root);
  }

  // A source generated with that many messages, each with an attachment of 24,000 bytes, made
  // the only file of the main tree; its path.
  QString OpenLargeGeneratedSource(int messages) {
    const QString source = m_out.filePath("generated.pst");
    pelinor::pst::sample::Options large;
    large.attachmentBytes = 24000;
    AddSampleMessages(source, 0, messages, large);
    OpenGeneratedSource(source);
    return source;
  }

  // An incremental run of the wizard into new PSTs in folder; its outcome.
  QString RunIncremental(const QString& folder, int threads = 8, CExportSheet** shown = nullptr) {
    m_sheets.push_back(OpenWizard());
    CExportSheet& sheet = *m_sheets.back();
    sheet.FilterPage()->m_Filter.m_nItemThreadCount = threads;
    ToNewPsts(sheet, folder);
    EXPECT_TRUE(sheet.TargetPage()->IncrementalBox()->isChecked());
    if (shown) *shown = &sheet;
    return Run(sheet);
  }

  static int Sum(CExportSheet& sheet, int column) {
    GridControl* grid = sheet.StatusPage()->StatusGrid();
    int sum = 0;
    for (int r = 0; r < grid->GetRowCount(); ++r) sum += grid->GetCellText(r, column).toInt();
    return sum;
  }

  // Processed items per target folder as the status grid tells them.
  static std::map<QString, int> GridCounts(CExportSheet& sheet, const QString& header) {
    GridControl* grid = sheet.StatusPage()->StatusGrid();
    std::map<QString, int> counts;
    for (int r = 0; r < grid->GetRowCount(); ++r) {
      if (!grid->GetCellText(r, kColDescription).contains(header)) continue;
      const int n = grid->GetCellText(r, kColProcessed).toInt();
      if (n > 0) counts[grid->GetCellText(r, kColTarget)] += n;
    }
    return counts;
  }

  BrowseTestFrame m_frame;
  CMailItemFileSaver m_saver{*m_frame.mail};
  CGlobalEmailMapping m_emailMapping;
  QTemporaryDir m_out;
  std::vector<HTREEITEM> m_roots;
  QStringList m_sources;
  std::vector<std::unique_ptr<CExportSheet>> m_sheets;
};

// The subjects of the messages of the generated folder of a target PST, each as often as held.
std::multiset<QString> SubjectsWritten(const QString& target) {
  mapi::PstStore::CloseAll();
  const readback::Store store = readback::Read(target);
  QStringList path;
  const readback::Folder* folder = store.ok ? FirstWithMessages(store.root, path) : nullptr;
  std::multiset<QString> subjects;
  if (folder)
    for (const auto& item : folder->messages) subjects.insert(Subject(item));
  return subjects;
}

QByteArray FileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::multiset<QString> SampleSubjects(int count) {
  std::multiset<QString> subjects;
  for (int i = 0; i < count; ++i) subjects.insert(pelinor::pst::sample::Subject(0, i));
  return subjects;
}

TEST_F(ExportInPstTest, EverySampleFileIntoNewPsts) {
  const QStringList names{"pstsdk-sample1.pst", "pstsdk-sample2.pst", "pstsdk-submessage.pst", "tika-testPST.pst",
                          "tika-testPST_variousBodyTypes.pst", "javalibpst-dist-list.pst", "aspose-test.ost",
                          "aspose-AddingBulkMessagesWithImprovedPerformance.pst", "aspose-SampleOstFile.ost"};
  AddSources(names);
  auto sheet = OpenWizard();
  sheet->FilterPage()->m_Filter.m_nItemThreadCount = 20;
  ToNewPsts(*sheet, m_out.path());
  EXPECT_FALSE(sheet->TargetPage()->ExistingRadio()->isEnabled()) << "several PSTs: no existing PST";
  sheet->TargetPage()->IncrementalBox()->click();  // items alike in all their keys are all written
  EXPECT_EQ(Run(*sheet), kSuccess);

  const int counted = Sum(*sheet, kColItemCount);
  EXPECT_GT(counted, 100);
  EXPECT_EQ(Sum(*sheet, kColProcessed), counted);
  EXPECT_EQ(Sum(*sheet, kColFailed), 0);
  EXPECT_EQ(sheet->StatusPage()->ProgressLabel()->text(), QStringLiteral("Process %1 of %1 Item").arg(counted));
  GridControl* grid = sheet->StatusPage()->StatusGrid();
  for (int r = 0; r < grid->GetRowCount(); ++r) EXPECT_EQ(grid->GetCellText(r, kStatusColumn), "Completed") << r;

  // One target per source, named after it, holding what the grid says it wrote, folder by folder.
  for (const QString& source : m_sources) {
    SCOPED_TRACE(source.toStdString());
    const QString target = m_out.filePath(QFileInfo(source).completeBaseName() + ".pst");
    ASSERT_TRUE(QFileInfo::exists(target));
    const std::map<QString, int> written = TargetCounts(target);
    EXPECT_EQ(written, GridCounts(*sheet, QStringLiteral("Target PST \"%1\"").arg(target)));
  }
  // Folders, items, recipients, attachment bytes and attached messages as three readers see them.
  for (const QString& source : m_sources)
    ExpectSameAsSource(source, {m_out.filePath(QFileInfo(source).completeBaseName() + ".pst")});
  // The subjects of one folder as libpff reads them in the source and in the target.
  const readback::Store source = readback::Read(FixturePst("pstsdk-sample1.pst"));
  const readback::Store target = readback::Read(m_out.filePath("pstsdk-sample1.pst"));
  ASSERT_TRUE(source.ok && target.ok);
  // The source's folders below its top folder land directly below the target's top folder.
  const readback::Folder* sourceTop = source.root.Sub("Top of Outlook data file");
  ASSERT_TRUE(sourceTop);
  QStringList path;
  const readback::Folder* inSource = FirstWithMessages(*sourceTop, path);
  const readback::Folder* inTarget = target.root.Sub(kTop);
  for (const QString& name : path) inTarget = inTarget ? inTarget->Sub(name) : nullptr;
  ASSERT_TRUE(inSource && inTarget);
  QStringList a, b;
  for (const auto& m : inSource->messages) a << Subject(m);
  for (const auto& m : inTarget->messages) b << Subject(m);
  a.sort();
  b.sort();
  EXPECT_EQ(a, b);
  ASSERT_GT(inTarget->messages.size(), 0u);
  ASSERT_EQ(inSource->messages.size(), inTarget->messages.size());
  for (size_t i = 0; i < inSource->messages.size(); ++i) {
    const readback::Item* match = nullptr;
    for (const auto& m : inTarget->messages)
      if (Subject(m) == Subject(inSource->messages[i])) match = &m;
    ASSERT_TRUE(match);
    EXPECT_EQ(match->recipients.size(), inSource->messages[i].recipients.size());
    std::vector<QByteArray> sourceData, targetData;
    for (const auto& att : inSource->messages[i].attachments) if (att.type == 'd') sourceData.push_back(att.data);
    for (const auto& att : match->attachments) if (att.type == 'd') targetData.push_back(att.data);
    std::sort(sourceData.begin(), sourceData.end());
    std::sort(targetData.begin(), targetData.end());
    EXPECT_EQ(sourceData, targetData);
  }
}

TEST(ExportTargetPage, RefusesWhatTheJobCannotUseAndSizesTheSplit) {
  struct Case {
    const char* what;
    bool newMode;
    QString folder, existing, password, size;
    bool passwordOn, splitOn;
    int unit;
    QString message;  // empty: the page moves on
    qint64 splitSize;
  };
  const QString mbRange = "PST file's size should be between \"100 MB\" to \"51200 MB\".";
  const QString gbRange = "PST file's size should be between \"1 GB\" to \"50 GB\".";
  const Case cases[] = {
      {"no folder", true, "", "", "", "", false, false, 0, "Please select the folder path to save file.", 0},
      {"no password", true, "/t", "", "", "", true, false, 0, "Please enter the password to protect the PST file.", 0},
      {"no file", false, "", "", "", "", false, false, 0, "Please select the PST file", 0},
      {"empty size", true, "/t", "", "", "", false, true, 0, mbRange, 0},
      {"51201 MB", true, "/t", "", "", "51201", false, true, 0, mbRange, 0},
      {"51 GB", true, "/t", "", "", "51", false, true, 1, gbRange, 0},
      {"100 MB", true, "/t", "", "", "100", false, true, 0, "", qint64(100) << 20},
      {"50 GB", false, "", "/t/a.pst", "", "50", false, true, 1, "", qint64(50) << 30},
      {"password typed, box off", true, "/t", "", "secret", "", false, false, 0, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CExportTargetPage page;
    page.OnSetActive(false);
    if (!c.newMode) page.ExistingRadio()->click();
    if (!c.folder.isEmpty()) {
      TestUiHooks().QueueFolder(c.folder + "/");
      page.BrowseFolderButton()->click();
    }
    if (!c.existing.isEmpty()) {
      TestUiHooks().QueueOpenFiles({c.existing});
      page.BrowsePstButton()->click();
    }
    if (c.passwordOn) page.PasswordBox()->click();
    page.PasswordEdit()->setText(c.password);
    if (c.splitOn) page.SplitBox()->click();
    page.SplitEdit()->setText(c.size);
    page.SplitUnitBox()->setCurrentIndex(c.unit);
    const QStringList before = TestUiHooks().MessageTexts();
    EXPECT_EQ(page.OnWizardNext(), c.message.isEmpty());
    const QStringList after = TestUiHooks().MessageTexts();
    EXPECT_EQ(after.size() - before.size(), c.message.isEmpty() ? 0 : 1);
    if (!c.message.isEmpty()) EXPECT_EQ(after.last(), c.message);
    if (c.splitOn && c.size.isEmpty()) EXPECT_EQ(page.SplitEdit()->text(), "0");
    if (c.message.isEmpty() && c.splitOn) EXPECT_EQ(page.m_nSplitSize, c.splitSize);
    if (!c.folder.isEmpty()) EXPECT_EQ(page.m_strTargetFolder, c.folder);
  }
  // A folder no file can be made in is refused here, before any job starts.
  {
    QTemporaryDir folder;
    const QString readOnly = folder.path();
    ASSERT_TRUE(QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ExeOwner));
    const pelinor::test::WithoutFileOverride asUser;
    CExportTargetPage page;
    page.OnSetActive(false);
    TestUiHooks().QueueFolder(readOnly);
    page.BrowseFolderButton()->click();
    EXPECT_FALSE(page.OnWizardNext());
    EXPECT_EQ(TestUiHooks().MessageTexts().last(),
              QStringLiteral("The folder \"%1\" cannot be written: permission is denied. Please choose another folder.").arg(readOnly));
  }
  // Existing mode turns incremental export off, and it stays off until it is checked again.
  CExportTargetPage page;
  EXPECT_TRUE(page.IncrementalBox()->isChecked());
  page.ExistingRadio()->click();
  EXPECT_FALSE(page.IncrementalBox()->isChecked());
  EXPECT_FALSE(page.IncrementalBox()->isEnabled());
  page.NewRadio()->click();
  EXPECT_FALSE(page.IncrementalBox()->isChecked());
  page.OnSetActive(true);
  EXPECT_FALSE(page.ExistingRadio()->isEnabled());
  EXPECT_TRUE(page.NewRadio()->isChecked());
}

TEST_F(ExportInPstTest, FilteredPasswordedAndIncrementalRunsAddOnlyWhatIsNew) {
  AddSources({"aspose-SampleOstFile.ost"});
  const QString target = m_out.filePath("aspose-SampleOstFile.pst");
  auto runOnce = [&](const QString& password) {
    auto sheet = OpenWizard();
    sheet->FilterPage()->ClassEdit()->setText("IPM.Appointment;");
    sheet->FilterPage()->ExcludeRadio()->setChecked(true);
    sheet->FilterPage()->m_Filter.m_nItemThreadCount = 50;
    ToNewPsts(*sheet, m_out.path());
    sheet->TargetPage()->PasswordBox()->click();
    sheet->TargetPage()->PasswordEdit()->setText(password);
    EXPECT_EQ(Run(*sheet), kSuccess);
    return sheet;
  };
  auto first = runOnce("Geheim 1");
  const int counted = Sum(*first, kColItemCount);
  const int filtered = Sum(*first, kColFiltered);
  const int written = Sum(*first, kColProcessed);
  EXPECT_GT(filtered, 0);
  EXPECT_GT(written, 50);
  EXPECT_EQ(written + filtered, counted);
  EXPECT_EQ(Total(TargetCounts(target)), written);
  EXPECT_EQ(TargetCounts(target), GridCounts(*first, "Target PST"));
  const readback::Store store = readback::Read(target, false);
  ASSERT_TRUE(store.ok);
  EXPECT_TRUE(store.storeProps.count(0x67FF)) << "the new PST is protected";
  ExpectSameAsSource(m_sources.front(), {target}, {.withoutAppointments = true, .incremental = true});

  // The same export again (typing another password): the PST of the first run is continued
  // with its own password, and nothing is added.
  auto second = runOnce("something else");
  EXPECT_EQ(Sum(*second, kColItemCount), counted);
  EXPECT_EQ(Sum(*second, kColProcessed), 0);
  EXPECT_EQ(Sum(*second, kColFailed), 0);
  // The progress (and the report's heading, which is its text) says nothing was written.
  EXPECT_EQ(second->StatusPage()->ProgressLabel()->text(),
            QStringLiteral("Process 0 of %1 Item (%1 filtered)").arg(counted));
  EXPECT_EQ(Total(TargetCounts(target)), written);
  EXPECT_FALSE(QFileInfo::exists(m_out.filePath("aspose-SampleOstFile1.pst")));
}

TEST_F(ExportInPstTest, WithoutAKeyringAPasswordedExportSaysSoAndLeavesNoPasswordBehind) {
  AddSources({"pstsdk-sample1.pst"});
  pelinor::test::StopSecretService();
  const QString target = m_out.filePath("pstsdk-sample1.pst");
  // Each run tells once, beside an outcome that is no error (every item is in the target), that
  // the target cannot be continued; it names no file the target folder does not hold.
  auto runOnce = [&](int written) {
    m_sheets.push_back(OpenWizard());
    CExportSheet& sheet = *m_sheets.back();
    ToNewPsts(sheet, m_out.path());
    sheet.TargetPage()->PasswordBox()->click();
    sheet.TargetPage()->PasswordEdit()->setText("Geheim 3");
    TestUiHooks().Reset();
    const QString outcome = Run(sheet);
    const QString told = TestUiHooks().MessageTexts().join('\n');
    EXPECT_TRUE(outcome.startsWith(kSuccess + ". ")) << outcome.toStdString();
    EXPECT_EQ(TestUiHooks().MessageTexts().filter("keyring").size(), 1) << told.toStdString();
    EXPECT_FALSE(told.contains("could not be read") || told.contains("copy some items again")) << told.toStdString();
    static const QRegularExpression named(QStringLiteral(R"re("([^"]+\.pst)")re"));
    for (auto it = named.globalMatch(told); it.hasNext();) {
      const QString file = it.next().captured(1);
      EXPECT_TRUE(QFileInfo(file).isFile()) << file.toStdString() << " is named in: " << told.toStdString();
    }
    EXPECT_EQ(Sum(sheet, kColFailed), 0);
    if (written < 0) {
      EXPECT_GT(Sum(sheet, kColProcessed), 0);
    } else {
      EXPECT_EQ(Sum(sheet, kColProcessed), written);
      EXPECT_EQ(Sum(sheet, kColFiltered), Sum(sheet, kColItemCount));
    }
    return told;
  };
  const QString told = runOnce(-1);
  EXPECT_TRUE(told.contains("was not kept") && told.contains("no keyring")) << told.toStdString();
  ASSERT_TRUE(QFileInfo::exists(target));
  const QFileInfoList lastExports = QDir(m_out.filePath("FileLog")).entryInfoList(QDir::Files);
  EXPECT_FALSE(lastExports.isEmpty());
  for (const QFileInfo& file : lastExports) {
    QFile last(file.filePath());
    ASSERT_TRUE(last.open(QIODevice::ReadOnly));
    CDataArchiveReader reader(last.readAll());
    QString folder, pst, stored, clear;
    ASSERT_TRUE(reader.ReadText(folder) && reader.ReadText(pst) && reader.ReadText(stored));
    EXPECT_FALSE(stored.contains("Geheim")) << "the password in the clear";
    EXPECT_FALSE(CIncrementalExportLog::UnprotectSecret(stored, clear)) << "the password in the file";
  }
  // The next incremental run cannot take up the protected PST without its password: it starts a
  // new one and says why; the first file holds every item already, so the new one, left with
  // none, is not kept.
  const QString again = runOnce(0);
  EXPECT_TRUE(again.contains(QStringLiteral("\"%1\" cannot be continued").arg(target)) && again.contains("keyring"))
      << again.toStdString();
  EXPECT_TRUE(QFileInfo::exists(target));
  EXPECT_FALSE(QFileInfo::exists(m_out.filePath("pstsdk-sample11.pst"))) << QDir(m_out.path()).entryList().join(",").toStdString();
}

TEST_F(ExportInPstTest, SplitTargetsHoldEveryItemBetweenThem) {
  AddSources({"tika-testPST_variousBodyTypes.pst"});
  auto sheet = OpenWizard();
  ToNewPsts(*sheet, m_out.path());
  sheet->TargetPage()->IncrementalBox()->click();
  sheet->TargetPage()->SplitBox()->click();
  sheet->TargetPage()->SplitEdit()->setText("100");
  sheet->OnNext();
  ASSERT_EQ(sheet->ActivePage(), CExportSheet::kFilterPage);
  // Parts of one allocation region each: a few items fill one.
  sheet->TargetPage()->m_nSplitSize = kOneRegionPst;
  sheet->OnNext();
  CExportStatusPage* status = sheet->StatusPage();
  pelinor::test::PumpUntil([&] { return status->m_bJobFinished; }, 240000);
  EXPECT_EQ(status->OutcomeShown(), kSuccess);
  const int written = Sum(*sheet, kColProcessed);
  EXPECT_EQ(written, Sum(*sheet, kColItemCount));
  const QStringList parts = QDir(m_out.path()).entryList({"*.pst"}, QDir::Files, QDir::Name);
  ASSERT_GE(parts.size(), 2) << parts.join(",").toStdString();
  EXPECT_EQ(parts.first(), "tika-testPST_variousBodyTypes.pst");
  int inParts = 0;
  for (const QString& name : parts) {
    const QString part = m_out.filePath(name);
    SCOPED_TRACE(part.toStdString());
    const std::map<QString, int> counts = TargetCounts(part);
    EXPECT_GE(Total(counts), 1);
    inParts += Total(counts);
    EXPECT_EQ(counts, GridCounts(*sheet, QStringLiteral("Target PST \"%1\"").arg(part)));
  }
  EXPECT_EQ(inParts, written);
  QStringList partPaths;
  for (const QString& part : parts) partPaths << m_out.filePath(part);
  ExpectSameAsSource(m_sources.front(), partPaths);
}

// Split by size over a source of several MB: no part on disk passes the size chosen, every part
// holds items (the next part is made only for an item the last one refused), every item is in
// exactly one part, and an item bigger than the size by itself gets a part of its own.
TEST_F(ExportInPstTest, SplitPartsStayWithinTheSizeAndNoneIsEmpty) {
  const QString source = m_out.filePath("split-source.pst");
  pelinor::pst::sample::Options options;
  options.attachmentBytes = 24 * 1024;
  AddSampleMessages(source, 0, 120, options);
  options.attachmentBytes = 1300 * 1024;  // bigger than a part of 1 MB by itself
  AddSampleMessages(source, 120, 1, options);
  options.attachmentBytes = 24 * 1024;
  AddSampleMessages(source, 121, 59, options);
  const QString huge = pelinor::pst::sample::Subject(0, 120);
  std::multiset<QString> expected = SampleSubjects(180);
  OpenGeneratedSource(source);

  struct Case {
    qint64 limit;
    bool existing;  // into an existing, empty PST rather than new PSTs
  };
  for (const Case c : {Case{qint64(1) << 20, false}, Case{qint64(3) << 20, false}, Case{qint64(1) << 20, true}}) {
    const qint64 limit = c.limit;
    SCOPED_TRACE(limit);
    SCOPED_TRACE(c.existing);
    const QString folder = m_out.filePath(QStringLiteral("parts%1%2").arg(limit).arg(c.existing ? "e" : ""));
    ASSERT_TRUE(QDir().mkpath(folder));
    m_sheets.push_back(OpenWizard());
    CExportSheet& sheet = *m_sheets.back();
    if (c.existing) {
      const QString existing = QDir(folder).filePath("existing.pst");
      {
        pelinor::pst::PstWriter writer;
        QString error;
        ASSERT_TRUE(writer.Create(existing, "Existing", QString(), &error)) << error.toStdString();
        ASSERT_TRUE(writer.Close(&error)) << error.toStdString();
      }
      sheet.OnNext();
      sheet.TargetPage()->ExistingRadio()->click();
      TestUiHooks().QueueOpenFiles({existing});
      sheet.TargetPage()->BrowsePstButton()->click();
    } else {
      ToNewPsts(sheet, folder);
      sheet.TargetPage()->IncrementalBox()->click();
    }
    sheet.TargetPage()->SplitBox()->click();
    sheet.TargetPage()->SplitEdit()->setText("100");
    sheet.OnNext();
    ASSERT_EQ(sheet.ActivePage(), CExportSheet::kFilterPage);
    sheet.TargetPage()->m_nSplitSize = limit;  // below what the page offers, to keep the files small
    sheet.OnNext();
    CExportStatusPage* status = sheet.StatusPage();
    pelinor::test::PumpUntil([&] { return status->m_bJobFinished; }, 240000);
    ASSERT_TRUE(status->m_bJobFinished);
    mapi::PstStore::CloseAll();

    const bool hugeFits = limit > (qint64(2) << 20);
    EXPECT_EQ(status->OutcomeShown().toStdString(), kSuccess.toStdString());
    EXPECT_EQ(Sum(sheet, kColItemCount), 180);
    EXPECT_EQ(Sum(sheet, kColFailed), 0);
    EXPECT_EQ(Sum(sheet, kColProcessed), 180);

    const QStringList names = QDir(folder).entryList({"*.pst"}, QDir::Files, QDir::Name);
    EXPECT_GE(names.size(), hugeFits ? 2 : 4) << names.join(",").toStdString();
    std::multiset<QString> written;
    std::map<Reader, size_t> perReader;
    for (const QString& name : names) {
      const QString part = QDir(folder).filePath(name);
      SCOPED_TRACE(name.toStdString());
      const std::multiset<QString> subjects = SubjectsWritten(part);
      // Only the part made for the item larger than the size passes it, holding that item alone.
      if (!hugeFits && subjects.count(huge)) EXPECT_EQ(subjects.size(), 1u);
      else EXPECT_LE(QFileInfo(part).size(), limit);
      written.insert(subjects.begin(), subjects.end());
      for (Reader reader : kReaders) {
        const Reading reading = ReadContents(reader, part);
        EXPECT_TRUE(reading.opened) << ReaderName(reader);
        EXPECT_GT(ItemCount(reading.contents), 0u) << ReaderName(reader);
        perReader[reader] += ItemCount(reading.contents);
      }
    }
    const std::multiset<QString>& want = expected;
    std::vector<QString> missing, extra;
    std::set_difference(want.begin(), want.end(), written.begin(), written.end(), std::back_inserter(missing));
    std::set_difference(written.begin(), written.end(), want.begin(), want.end(), std::back_inserter(extra));
    EXPECT_TRUE(missing.empty() && extra.empty()) << missing.size() << " missing, " << extra.size() << " twice or extra";
    for (Reader reader : kReaders) EXPECT_EQ(perReader[reader], want.size()) << ReaderName(reader);
  }
}

// An item larger than a PST file may be at all (Outlook's limit, 1 MB here) is in no part: its row
// says so in the program's words, with what to do, and names no call or code; the rest is written.
TEST_F(ExportInPstTest, AnItemLargerThanAnyPstMayBeIsToldInPlainWords) {
  AppSettings outlook(QStringLiteral("Microsoft"), QStringLiteral("Outlook"));
  ASSERT_TRUE(outlook.WriteProfileInt(QStringLiteral("PST"), QStringLiteral("MaxLargeFileSize"), 1));
  const auto restore = qScopeGuard([&] { outlook.WriteProfileInt(QStringLiteral("PST"), QStringLiteral("MaxLargeFileSize"), 0); });
  const QString source = m_out.filePath("too-big.pst");
  pelinor::pst::sample::Options options;
  options.attachmentBytes = 24 * 1024;
  AddSampleMessages(source, 0, 1, options);
  options.attachmentBytes = 1300 * 1024;
  AddSampleMessages(source, 1, 1, options);
  OpenGeneratedSource(source);
  for (const bool split : {false, true}) {
    SCOPED_TRACE(split);
    const QString folder = m_out.filePath(split ? "split" : "whole");
    m_sheets.push_back(OpenWizard());
    CExportSheet& sheet = *m_sheets.back();
    ToNewPsts(sheet, folder);
    sheet.TargetPage()->IncrementalBox()->click();
    if (split) {
      sheet.TargetPage()->SplitBox()->click();
      sheet.TargetPage()->SplitEdit()->setText("100");
    }
    EXPECT_EQ(Run(sheet), "Process completed with errors: 1 of 2 items could not be processed.");
    EXPECT_EQ(Sum(sheet, kColProcessed), 1);
    EXPECT_EQ(Sum(sheet, kColFailed), 1);
    GridControl* grid = sheet.StatusPage()->StatusGrid();
    QStringList shown;
    for (int r = 0; r < grid->GetRowCount(); ++r)
      if (grid->GetCellText(r, kColFailed).toInt() > 0) shown << grid->GetCellText(r, kStatusColumn);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith("The item is too big for a PST file of at most 1 MB (it takes ") &&
                shown[0].endsWith(" bytes). Save it with Save Items in another format, such as MSG or EML."))
        << shown[0].toStdString();
    EXPECT_FALSE(shown[0].contains("MAPI_") || shown[0].contains("0x") || shown[0].contains(".Save")) << shown[0].toStdString();
    const QStringList parts = QDir(folder).entryList({"*.pst"}, QDir::Files);
    ASSERT_EQ(parts.size(), 1) << parts.join(",").toStdString();
    EXPECT_EQ(ItemCount(ReadContents(Reader::kPffExport, QDir(folder).filePath(parts[0])).contents), 1u);
  }
}

// A split part that cannot be made: here its path is one byte longer than the system takes. The
// job stops there and says so in a red row and in its outcome; the parts made before stay whole.
TEST_F(ExportInPstTest, ASplitPartThatCannotBeMadeIsReportedAndEarlierPartsStay) {
  AddSources({"aspose-SampleOstFile.ost"});
  const QString base = QStringLiteral("aspose-SampleOstFile");
  // Folders nested so deep that "<base>1.pst" to "<base>9.pst" are the longest path there can be
  // (PATH_MAX counts the closing zero) and "<base>10.pst" is one byte too long.
  const qsizetype want = PATH_MAX - 1 - ("/" + base + "1.pst").size();
  QString folder = m_out.path();
  while (folder.size() < want) {
    qsizetype level = std::min<qsizetype>(200, want - folder.size() - 1);
    if (want - folder.size() - 1 - level == 1) --level;
    folder += '/' + QString(level, 'd');
  }
  ASSERT_EQ(folder.size(), want);
  ASSERT_TRUE(QDir().mkpath(folder));

  auto sheet = OpenWizard();
  ToNewPsts(*sheet, folder);
  sheet->TargetPage()->IncrementalBox()->click();
  sheet->TargetPage()->SplitBox()->click();
  sheet->TargetPage()->SplitEdit()->setText("100");
  sheet->OnNext();
  ASSERT_EQ(sheet->ActivePage(), CExportSheet::kFilterPage);
  sheet->TargetPage()->m_nSplitSize = kOneRegionPst;  // a few items fill a part
  sheet->FilterPage()->m_Filter.m_nItemThreadCount = 4;
  sheet->OnNext();
  CExportStatusPage* status = sheet->StatusPage();
  pelinor::test::PumpUntil([&] { return status->m_bJobFinished; }, 240000);
  ASSERT_TRUE(status->m_bJobFinished);
  const QString outcome = status->OutcomeShown();
  // The first file, parts 1 to 9, and part 10 that failed.
  EXPECT_TRUE(outcome.startsWith("Process completed with errors: 1 of 11 target PST files could not be opened; "))
      << outcome.toStdString();

  const QString tooLong = folder + "/" + base + "10.pst";
  GridControl* grid = sheet->StatusPage()->StatusGrid();
  // A red row names the part; it and the rows of the folders whose items could not be written
  // after it say why.
  int partRows = 0;
  for (int r = 0; r < grid->GetRowCount(); ++r) {
    int background = -1, text = -1;
    StatusGridRow(grid, r).GetCellColors(kStatusColumn, background, text);
    if (background != kFailedColour) continue;
    if (grid->GetCellText(r, kColDescription).contains(tooLong)) ++partRows;
    // (An item too big for a part of this size by itself fails with that reason.)
    const QString status = grid->GetCellText(r, kStatusColumn);
    EXPECT_TRUE(status.contains("Cannot create") || status.contains("too big")) << status.toStdString();
  }
  EXPECT_GE(partRows, 1);

  // The first file and parts 1 to 9 hold items, as the grid says; the items part 10 was made for
  // and every item after them are counted failed, so that the outcome names all that is missing.
  int written = 0;
  for (int i = 0; i <= 9; ++i) {
    const QString part = folder + QStringLiteral("/%1%2.pst").arg(base, i ? QString::number(i) : QString());
    SCOPED_TRACE(i);
    const std::map<QString, int> counts = TargetCounts(part);
    EXPECT_GE(Total(counts), 1);
    written += Total(counts);
    EXPECT_EQ(counts, GridCounts(*sheet, QStringLiteral("Target PST \"%1\"").arg(part)));
  }
  EXPECT_EQ(Sum(*sheet, kColProcessed), written);
  const int counted = Sum(*sheet, kColItemCount);
  EXPECT_GT(counted, written);
  EXPECT_EQ(Sum(*sheet, kColFailed), counted - written);
  EXPECT_TRUE(outcome.contains(QStringLiteral("%1 of %2 items could not be").arg(counted - written).arg(counted)))
      << outcome.toStdString();
}

TEST_F(ExportInPstTest, ExistingPstKeepsItsItemsAndAsksForItsPassword) {
  AddSources({"pstsdk-sample1.pst"});
  // A protected PST made by a first export, its password in letters no western code page holds.
  const QString password = QStringLiteral("Пароль");
  {
    auto sheet = OpenWizard();
    ToNewPsts(*sheet, m_out.path());
    sheet->TargetPage()->PasswordBox()->click();
    sheet->TargetPage()->PasswordEdit()->setText(password);
    ASSERT_EQ(Run(*sheet), kSuccess);
  }
  const QString existing = m_out.filePath("pstsdk-sample1.pst");
  const int before = Total(TargetCounts(existing));
  ASSERT_GT(before, 0);

  auto sheet = OpenWizard();
  sheet->OnNext();
  sheet->TargetPage()->ExistingRadio()->click();
  TestUiHooks().QueueOpenFiles({existing});
  sheet->TargetPage()->BrowsePstButton()->click();
  // The first answer is wrong, though as long as the password: the question comes again.
  int asked = 0;
  for (const QString answer : {QStringLiteral("??????"), password})
    TestUiHooks().QueueDialogAction([&asked, answer](QDialog& dialog) {
      ++asked;
      auto* input = qobject_cast<QInputDialog*>(&dialog);
      ASSERT_TRUE(input);
      EXPECT_EQ(input->textEchoMode(), QLineEdit::Password);
      input->setTextValue(answer);
      dialog.accept();
    });
  EXPECT_EQ(Run(*sheet), kSuccess);
  EXPECT_EQ(asked, 2);
  // The PST holds every item of the source already (the copies carry their markers): none is
  // written twice.
  EXPECT_EQ(Sum(*sheet, kColProcessed), 0);
  EXPECT_EQ(Sum(*sheet, kColFiltered), before);
  EXPECT_EQ(Total(TargetCounts(existing)), before);
  // The report of an existing-PST export names no new-PST folder.
  const QString report = m_out.filePath("report.html");
  TestUiHooks().QueueSaveFile(report);
  TestUiHooks().QueueMessageBoxAnswer(IDNO);
  sheet->StatusPage()->SaveReportButton()->click();
  QFile html(report);
  ASSERT_TRUE(html.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(html.readAll());
  EXPECT_TRUE(text.contains("<h3>Target Folder: </h3>")) << text.left(400).toStdString();
  EXPECT_TRUE(text.contains("<h2 align=\"center\">Export PST at \"")) << text.left(400).toStdString();

  // Without the password the source is skipped, and the outcome says so.
  auto refused = OpenWizard();
  refused->OnNext();
  refused->TargetPage()->ExistingRadio()->click();
  TestUiHooks().QueueOpenFiles({existing});
  refused->TargetPage()->BrowsePstButton()->click();
  TestUiHooks().QueueDialogResult(IDCANCEL);
  const QString outcome = Run(*refused);
  EXPECT_TRUE(outcome.startsWith("Process completed with errors: 1 of 1 target PST files could not be opened"))
      << outcome.toStdString();
  EXPECT_TRUE(TestUiHooks().MessageTexts().filter("protected by a password").size() == 1);
  EXPECT_EQ(Total(TargetCounts(existing)), before);
}

// A chosen target that is no PST at all is told as such, whatever its path holds: no password is
// asked for, and the sentence is the file's, without the call that failed.
TEST_F(ExportInPstTest, AForeignTargetIsToldAsSuchWhateverItsPathSays) {
  AddSources({"pstsdk-sample1.pst"});
  ASSERT_TRUE(QDir().mkpath(m_out.filePath("passwords in use")));
  const QString foreign = m_out.filePath("passwords in use/old.pst");
  {
    QFile file(foreign);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(300000, 'x'));
  }
  auto sheet = OpenWizard();
  sheet->OnNext();
  sheet->TargetPage()->ExistingRadio()->click();
  TestUiHooks().QueueOpenFiles({foreign});
  sheet->TargetPage()->BrowsePstButton()->click();
  TestUiHooks().Reset();
  const QString outcome = Run(*sheet);
  for (const pelinor::test::ShownDialog& shown : TestUiHooks().Dialogs()) EXPECT_NE(shown.className, "QInputDialog") << shown.title.toStdString();
  const QString told = TestUiHooks().MessageTexts().join('\n');
  EXPECT_TRUE(told.contains(QStringLiteral("Cannot add to \"%1\": it is not a personal folders file.").arg(foreign)))
      << told.toStdString();
  EXPECT_FALSE(told.contains("MAPI_E_") || told.contains("AddPSTStore") || told.contains("protected by a password"))
      << told.toStdString();
  EXPECT_TRUE(outcome.startsWith("Process completed with errors")) << outcome.toStdString();
}

// An export that is not incremental never takes its target up again: it keeps the PST's password
// nowhere, and a session without a keyring is no error of the job.
TEST_F(ExportInPstTest, APasswordedExportThatIsNotIncrementalKeepsNoPassword) {
  AddSources({"pstsdk-sample1.pst"});
  pelinor::test::StopSecretService();
  auto sheet = OpenWizard();
  ToNewPsts(*sheet, m_out.path());
  ASSERT_TRUE(sheet->TargetPage()->IncrementalBox()->isChecked());
  sheet->TargetPage()->IncrementalBox()->click();
  sheet->TargetPage()->PasswordBox()->click();
  sheet->TargetPage()->PasswordEdit()->setText("Geheim 4");
  TestUiHooks().Reset();
  EXPECT_EQ(Run(*sheet), kSuccess);
  EXPECT_TRUE(TestUiHooks().MessageTexts().filter("keyring").isEmpty()) << TestUiHooks().MessageTexts().join('\n').toStdString();
  EXPECT_GT(Total(TargetCounts(m_out.filePath("pstsdk-sample1.pst"))), 0);
}

// A folder name holding the folder tag stays one folder of its own: it is neither merged into
// the nested folders the tag would spell nor split into levels of another folder.
TEST_F(ExportInPstTest, AFolderNameHoldingTheFolderTagStaysOneFolder) {
  using namespace pelinor::pst;
  SetIncrementalExportOn(false);
  const QString source = m_out.filePath("source/Tagged.pst");
  ASSERT_TRUE(QDir().mkpath(m_out.filePath("source")));
  {
    PstWriter writer;
    QString error;
    ASSERT_TRUE(writer.Create(source, QStringLiteral("Tagged"), QString(), &error)) << error.toStdString();
    const std::uint32_t nested = writer.GetOrCreateFolderPath({"A", "B"}, {"IPF.Note", "IPF.Note"}, &error);
    const std::uint32_t tagged = writer.GetOrCreateFolderPath({"A<<QvFolderTag>>B"}, {"IPF.Note"}, &error);
    const std::uint32_t intoInbox = writer.GetOrCreateFolderPath({"Evil<<QvFolderTag>>Inbox"}, {"IPF.Note"}, &error);
    ASSERT_TRUE(nested && tagged && intoInbox) << error.toStdString();
    int n = 0;
    for (const auto& [folder, count] : {std::pair{nested, 2}, std::pair{tagged, 3}, std::pair{intoInbox, 4}})
      for (int i = 0; i < count; ++i) ASSERT_TRUE(writer.AppendMessage(folder, sample::MakeMessage(0, n++, {}), &error));
    ASSERT_TRUE(writer.Close(&error)) << error.toStdString();
  }
  OpenGeneratedSource(source);
  auto sheet = OpenWizard();
  ToNewPsts(*sheet, m_out.path());
  EXPECT_EQ(Run(*sheet), kSuccess);
  const std::map<QString, int> counts = TargetCounts(m_out.filePath("Tagged.pst"));
  const std::map<QString, int> expected{{"A\\B", 2}, {"A(QvFolderTag)B", 3}, {"Evil(QvFolderTag)Inbox", 4}};
  EXPECT_EQ(counts, expected);
}

// A chain of a hundred nested folders arrives whole: the mail of the deepest is in the same chain
// of the new PST.
TEST_F(ExportInPstTest, AChainAHundredFoldersDeepArrivesWhole) {
  using namespace pelinor::pst;
  constexpr int kLevels = 100;
  SetIncrementalExportOn(false);
  const QString source = m_out.filePath("source/Deep.pst");
  ASSERT_TRUE(QDir().mkpath(m_out.filePath("source")));
  QStringList names;
  for (int i = 0; i < kLevels; ++i) names << QStringLiteral("level%1").arg(i);
  {
    PstWriter writer;
    QString error;
    ASSERT_TRUE(writer.Create(source, QStringLiteral("Deep"), QString(), &error)) << error.toStdString();
    writer.SetSyncOnFlush(false);
    const std::uint32_t deepest = writer.GetOrCreateFolderPath(names, QStringList(kLevels, "IPF.Note"), &error);
    ASSERT_NE(deepest, 0u) << error.toStdString();
    ASSERT_TRUE(writer.AppendMessage(deepest, sample::MakeMessage(0, 0, {}), &error)) << error.toStdString();
    ASSERT_TRUE(writer.Close(&error)) << error.toStdString();
  }
  OpenGeneratedSource(source);
  auto sheet = OpenWizard();
  ToNewPsts(*sheet, m_out.path());
  EXPECT_EQ(Run(*sheet), kSuccess);
  const std::map<QString, int> expected{{names.join(u'\\'), 1}};
  EXPECT_EQ(TargetCounts(m_out.filePath("Deep.pst")), expected);
}

// Bodies larger than a message's other values (more than 1 MiB of text, of HTML, of RTF) arrive
// whole in the new PST, as libpff's export tool reads them; so do contacts whose twenty-odd text
// fields are each over a thousand characters (values that together fill more than eight blocks of
// the item's heap, of lengths that move them across those blocks).
TEST_F(ExportInPstTest, BigBodiesAndLongFieldsArriveWhole) {
  using namespace pelinor::pst;
  SetIncrementalExportOn(false);
  const QString source = m_out.filePath("source/Big.pst");
  ASSERT_TRUE(QDir().mkpath(m_out.filePath("source")));
  const sample::BigBodies bodies = sample::MakeBigBodies(3 << 19);
  const std::uint16_t kTextFields[] = {0x3A06, 0x3A11, 0x3A44, 0x3A45, 0x3A05, 0x3A4F, 0x3A16, 0x3A18, 0x3A17, 0x3A08,
                                       0x3A1C, 0x3A29, 0x3A27, 0x3A28, 0x3A2A, 0x3A26, 0x3A5D, 0x3A59, 0x3A51, 0x3A50};
  std::map<QString, QString> contacts;  // subject -> the text of each field
  for (int length = 1025; length <= 1400; length += 25)
    contacts[QStringLiteral("L%1").arg(length)] = QString(length, QLatin1Char('W'));
  {
    PstWriter writer;
    QString error;
    ASSERT_TRUE(writer.Create(source, QStringLiteral("Big"), QString(), &error)) << error.toStdString();
    const std::uint32_t folder = writer.GetOrCreateFolderPath({"Long"}, {"IPF.Note"}, &error);
    ASSERT_NE(folder, 0u) << error.toStdString();
    for (const PstMessage& m : bodies.Messages()) ASSERT_TRUE(writer.AppendMessage(folder, m, &error)) << error.toStdString();
    const std::uint32_t cards = writer.GetOrCreateFolderPath({"Long contacts"}, {"IPF.Contact"}, &error);
    ASSERT_NE(cards, 0u) << error.toStdString();
    for (const auto& [subject, text] : contacts) {
      PstMessage c;
      c.properties.Set(prop::kMessageClass, PropertyValue::String(QStringLiteral("IPM.Contact")));
      c.properties.Set(prop::kSubject, PropertyValue::String(subject));
      c.properties.Set(prop::kDisplayName, PropertyValue::String(subject + text));
      for (std::uint16_t id : kTextFields) c.properties.Set(id, PropertyValue::String(text));
      c.properties.Set(prop::kBody, PropertyValue::String(text));
      ASSERT_TRUE(writer.AppendMessage(cards, c, &error)) << error.toStdString();
    }
    ASSERT_TRUE(writer.Close(&error)) << error.toStdString();
  }
  OpenGeneratedSource(source);
  auto sheet = OpenWizard();
  ToNewPsts(*sheet, m_out.path());
  EXPECT_EQ(Run(*sheet), kSuccess);
  mapi::PstStore::CloseAll();
  const format::OracleRun run = format::RunPffExport(m_out.filePath("Big.pst"));
  ASSERT_TRUE(run.ran && run.opened);
  std::map<QString, format::ItemSummary> items;
  for (auto it = run.folders.begin(); it != run.folders.end(); ++it)
    if (it.key().endsWith("Long"))
      for (const format::ItemSummary& item : it.value()) items[item.subject] = item;
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items["plain"].body, bodies.text);
  EXPECT_EQ(items["html"].html, bodies.html);
  EXPECT_EQ(items["rtf"].rtf, bodies.rtf + QByteArray(1, '\0'));  // the tool writes the RTF NUL-ended
  // Read again with freed memory filled, not left as it was: a file that leads libpff to read
  // memory it has let go then fails every time, not now and then.
  qputenv("MALLOC_PERTURB_", "165");
  const format::OracleRun filled = format::RunPffExport(m_out.filePath("Big.pst"));
  qunsetenv("MALLOC_PERTURB_");
  ASSERT_TRUE(filled.ran && filled.opened);
  int contactsRead = 0;
  for (auto it = filled.folders.begin(); it != filled.folders.end(); ++it)
    if (it.key().endsWith("Long contacts"))
      for (const format::ItemSummary& item : it.value()) contactsRead += item.kind == "Contact" ? 1 : 0;
  EXPECT_EQ(contactsRead, int(contacts.size()));
  // Every field whole, as libpff reads it.
  const readback::Store store = readback::Read(m_out.filePath("Big.pst"));
  ASSERT_TRUE(store.ok) << store.error.toStdString();
  QStringList whole, expected;
  for (const auto& [subject, text] : contacts) expected << subject;
  std::function<void(const readback::Folder&)> collect = [&](const readback::Folder& f) {
    if (f.name == "Long contacts")
      for (const readback::Item& item : f.messages) {
        const auto written = contacts.find(item.String(0x0037));
        if (written == contacts.end()) continue;
        if (std::all_of(std::begin(kTextFields), std::end(kTextFields), [&](std::uint16_t id) { return item.String(id) == written->second; }))
          whole << written->first;
      }
    for (const readback::Folder& sub : f.subfolders) collect(sub);
  };
  collect(store.root);
  whole.sort();
  EXPECT_EQ(whole.join(", ").toStdString(), expected.join(", ").toStdString());
}

// An existing PST the program has open is refused as the target before the job starts, whether
// it is checked as a source of the run or only open: the program's reads of it would go stale.
// A new target another program is making at the same time (a second run into the same folder
// from a source of the same name) is left alone: the job's rows say why in the file's own
// sentence and count every item it could not export as failed.
TEST_F(ExportInPstTest, ANewTargetAnotherProgramIsMakingFailsEveryItemWithTheFilesSentence) {
  AddSources({"pstsdk-sample1.pst"});
  const QString target = m_out.filePath("pstsdk-sample1.pst");
  // The other program is half-way through making the file: it holds the file's hidden part.
  pelinor::pst::PstNodeDatabase making;
  QString error;
  ASSERT_TRUE(making.Create(target, &error)) << error.toStdString();
  const auto done = qScopeGuard([&] { making.Discard(); });
  auto sheet = OpenWizard();
  ToNewPsts(*sheet, m_out.path());
  const QString outcome = Run(*sheet);

  const int counted = Sum(*sheet, kColItemCount);
  EXPECT_GT(counted, 0);
  EXPECT_EQ(Sum(*sheet, kColProcessed), 0);
  EXPECT_EQ(Sum(*sheet, kColFailed), counted);
  EXPECT_EQ(outcome.toStdString(), QStringLiteral("Process completed with errors: 1 of 1 target PST files could not be opened; "
                                                  "%1 of %1 items could not be processed.").arg(counted).toStdString());
  const QString sentence = QStringLiteral("Cannot create \"%1\": another program is making it").arg(target);
  GridControl* grid = sheet->StatusPage()->StatusGrid();
  for (int r = 0; r < grid->GetRowCount(); ++r) {
    SCOPED_TRACE(grid->GetCellText(r, kColSourceFolder).toStdString());
    const int items = grid->GetCellText(r, kColItemCount).toInt();
    EXPECT_EQ(items, grid->GetCellText(r, kColProcessed).toInt() + grid->GetCellText(r, kColFiltered).toInt() +
                         grid->GetCellText(r, kColFailed).toInt());
    const QString status = grid->GetCellText(r, kStatusColumn);
    if (items > 0) EXPECT_TRUE(status.startsWith(sentence)) << status.toStdString();
    EXPECT_FALSE(status.contains("MAPI_E_") || status.contains("AddPSTStore")) << status.toStdString();
  }
  // The other program's file is still its own to finish.
  EXPECT_FALSE(QFileInfo::exists(target));
  EXPECT_TRUE(making.IsOpen());
}

TEST_F(ExportInPstTest, AnExistingPstOpenInTheProgramIsRefusedAsTheTarget) {
  SetIncrementalExportOn(false);
  AddSources({"pstsdk-sample1.pst"});
  {
    auto sheet = OpenWizard();
    ToNewPsts(*sheet, m_out.path());
    ASSERT_EQ(Run(*sheet), kSuccess);
  }
  const QString opened = m_out.filePath("pstsdk-sample1.pst");
  mapi::PstStore::CloseAll();
  const QByteArray before = FileHash(opened);
  ASSERT_TRUE(m_frame.AddPst(opened));
  for (const bool checked : {false, true}) {
    SCOPED_TRACE(checked);
    auto sheet = OpenWizard();
    TreeControl& tree = sheet->FolderPage()->Tree()->Control();
    // One PST is checked (an existing target takes one source): the sample, or the target itself.
    for (HTREEITEM root = tree.GetChildItem(TVI_ROOT); root; root = tree.GetNextSiblingItem(root))
      tree.SetCheck(root, (tree.GetItemText(root) == opened) == checked);
    sheet->OnNext();
    sheet->TargetPage()->ExistingRadio()->click();
    TestUiHooks().QueueOpenFiles({opened});
    sheet->TargetPage()->BrowsePstButton()->click();
    const size_t shown = TestUiHooks().MessageBoxes().size();
    sheet->OnNext();
    EXPECT_EQ(sheet->ActivePage(), CExportSheet::kTargetPage);
    ASSERT_EQ(TestUiHooks().MessageBoxes().size(), shown + 1);
    EXPECT_TRUE(TestUiHooks().MessageTexts().last().contains("is open in the program. Please close it first"))
        << TestUiHooks().MessageTexts().last().toStdString();
  }
  EXPECT_EQ(FileHash(opened), before);
}

// An existing PST whose allocation maps were damaged while its header calls them valid keeps every
// item it held: the new items go where its block index says nothing lies, as pffexport reads it.
TEST_F(ExportInPstTest, AnExistingPstWithDamagedAllocationMapsKeepsItsItems) {
  SetIncrementalExportOn(false);
  AddSources({"pstsdk-sample1.pst"});
  const QString existing = m_out.filePath("Existing.pst");
  {
    pelinor::pst::PstWriter writer;
    QString error;
    ASSERT_TRUE(writer.Create(existing, "Existing", QString(), &error)) << error.toStdString();
    const std::uint32_t folder = writer.GetOrCreateFolderPath({"Kept"}, {"IPF.Note"}, &error);
    ASSERT_NE(folder, 0u) << error.toStdString();
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(writer.AppendMessage(folder, pelinor::pst::sample::MakeMessage(0, i, {}), &error)) << error.toStdString();
    ASSERT_TRUE(writer.Close(&error)) << error.toStdString();
  }
  // Every map's bits cleared (its trailer left as it was): the maps say the whole file is free.
  {
    namespace layout = pstformat::layout;
    QFile file(existing);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    for (qint64 at = qint64(layout::kFirstAMapOffset); at + layout::kAMapBytes <= file.size(); at += qint64(layout::kAMapCoverage)) {
      ASSERT_TRUE(file.seek(at));
      ASSERT_EQ(file.write(QByteArray(layout::kAMapBytes, '\0')), layout::kAMapBytes);
    }
  }
  const Reading before = ReadContents(Reader::kPffExport, existing);
  ASSERT_EQ(ItemCount(before.contents), size_t(200));

  auto sheet = OpenWizard();
  sheet->OnNext();
  sheet->TargetPage()->ExistingRadio()->click();
  TestUiHooks().QueueOpenFiles({existing});
  sheet->TargetPage()->BrowsePstButton()->click();
  EXPECT_EQ(Run(*sheet), kSuccess);
  ASSERT_GT(Sum(*sheet, kColProcessed), 0);

  const Reading after = ReadContents(Reader::kPffExport, existing);
  int kept = 0;
  for (const auto& [path, items] : before.contents)
    for (const QString& item : items) kept += after.contents.count(path) && after.contents.at(path).count(item) ? 1 : 0;
  EXPECT_EQ(kept, 200);
  EXPECT_EQ(ItemCount(after.contents), size_t(200 + Sum(*sheet, kColProcessed)));
}

// A target folder the user chose is used as it is named, for the PST and its incremental
// bookkeeping alike; a folder of the name cleaned as a recovered name would be is another target,
// whose first run writes every item. A chosen folder that cannot be made is refused on the target
// page, saying why.
TEST_F(ExportInPstTest, AChosenTargetIsUsedAsNamedWithItsBookkeepingInside) {
  QTemporaryDir sources;
  const QString source = sources.filePath("Mail.pst");
  AddSampleMessages(source, 0, 5);
  OpenGeneratedSource(source);
  const auto pstItems = [](const QString& folder) {
    int items = 0;
    for (const QString& pst : QDir(folder).entryList({"*.pst"}, QDir::Files))
      for (const auto& [path, n] : TargetCounts(folder + "/" + pst)) items += n;
    return items;
  };
  const std::pair<const char*, const char*> names[] = {{".mail", "mail"}, {"aux", "_aux"}, {"Backup 10:30", "Backup 1030"}};
  for (const auto& [chosenName, cleanedName] : names) {
    SCOPED_TRACE(chosenName);
    const QString chosen = m_out.filePath(chosenName), cleaned = m_out.filePath(cleanedName);
    EXPECT_EQ(RunIncremental(chosen), kSuccess);
    EXPECT_EQ(pstItems(chosen), 5);
    EXPECT_TRUE(QFileInfo(chosen + "/FileLog").isDir());
    EXPECT_TRUE(QFileInfo(chosen + "/ItemLog").isDir());
    EXPECT_FALSE(QFileInfo::exists(cleaned)) << "bookkeeping at a cleaned copy of the chosen path";
    CExportSheet* shown = nullptr;
    EXPECT_EQ(RunIncremental(cleaned, 8, &shown), kSuccess);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(Sum(*shown, kColProcessed), 5);
    EXPECT_EQ(pstItems(cleaned), 5);
  }

  QFile blocker(m_out.filePath("a file"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  const std::pair<QString, QString> refused[] = {
      {m_out.filePath("a file/Export"), QStringLiteral("\"%1\" is a file, not a folder").arg(m_out.filePath("a file"))},
      {m_out.filePath(QString(300, u'n')), "the path is too long"},
  };
  for (const auto& [folder, reason] : refused) {
    SCOPED_TRACE(reason.toStdString());
    auto sheet = OpenWizard();
    ToNewPsts(*sheet, folder);
    const qsizetype shownBefore = TestUiHooks().MessageTexts().size();
    sheet->OnNext();
    EXPECT_EQ(sheet->ActivePage(), CExportSheet::kTargetPage);
    ASSERT_EQ(TestUiHooks().MessageTexts().size(), shownBefore + 1);
    EXPECT_EQ(TestUiHooks().MessageTexts().last(), QStringLiteral("The folder \"%1\" cannot be made: %2.").arg(folder, reason));
  }
}

// An incremental run whose earlier target the user has since opened beside its source (here
// through a hard link, another name of the same file) never writes into it: the job's sources stay
// as they were.
TEST_F(ExportInPstTest, AnEarlierTargetOpenedAsASourceIsNeverWrittenInto) {
  QTemporaryDir sources;
  const QString source = sources.filePath("Mail.pst");
  AddSampleMessages(source, 0, 5);
  OpenGeneratedSource(source);
  ASSERT_EQ(RunIncremental(m_out.path()), kSuccess);
  const QString target = m_out.filePath("Mail.pst");
  ASSERT_TRUE(QFileInfo(target).isFile());
  const QString linked = sources.filePath("Earlier export.pst");
  ASSERT_EQ(::link(QFile::encodeName(target).constData(), QFile::encodeName(linked).constData()), 0);
  AddSampleMessages(source, 5, 2);
  OpenGeneratedSource(source);
  ASSERT_TRUE(m_frame.AddPst(linked));
  mapi::PstStore::CloseAll();
  const QByteArray before = FileHash(target);
  RunIncremental(m_out.path());
  mapi::PstStore::CloseAll();
  EXPECT_EQ(FileHash(target), before) << "a source of the job was written into";
}

TEST_F(ExportInPstTest, FailuresAreCountedAndNeverReportedAsSuccess) {
  AddSources({"pstsdk-sample1.pst"});
  // An item whose save into the target fails for good.
  mapi::MapiStandInControl::Instance().InjectFault("Mail", 0x6, "Mail.Save: MAPI_E_DISK_ERROR (0x80040116)");
  auto sheet = OpenWizard();
  sheet->FilterPage()->m_Filter.m_nItemThreadCount = 1;
  ToNewPsts(*sheet, m_out.path());
  sheet->TargetPage()->IncrementalBox()->click();
  const QString outcome = Run(*sheet);
  mapi::MapiStandInControl::Instance().ClearFaults();
  const int counted = Sum(*sheet, kColItemCount);
  EXPECT_EQ(Sum(*sheet, kColFailed), 1);
  EXPECT_EQ(Sum(*sheet, kColProcessed), counted - 1);
  EXPECT_EQ(outcome, QStringLiteral("Process completed with errors: 1 of %1 items could not be processed.").arg(counted));
  GridControl* grid = sheet->StatusPage()->StatusGrid();
  bool errorShown = false;
  for (int r = 0; r < grid->GetRowCount(); ++r) {
    if (grid->GetCellText(r, kColFailed).toInt() == 0) continue;
    // The error stays in the row although later items of the folder were written.
    EXPECT_TRUE(grid->GetCellText(r, kStatusColumn).contains("MAPI_E_DISK_ERROR")) << grid->GetCellText(r, kStatusColumn).toStdString();
    int background = -1, text = -1;
    StatusGridRow(grid, r).GetCellColors(kStatusColumn, background, text);
    EXPECT_EQ(background, kFailedColour);
    errorShown = true;
  }
  EXPECT_TRUE(errorShown);

  // A target folder that is a file: no PST can be made there, and the target page says so.
  QFile blocker(m_out.filePath("blocker"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  auto blocked = OpenWizard();
  ToNewPsts(*blocked, blocker.fileName());
  blocked->OnNext();
  EXPECT_EQ(blocked->ActivePage(), CExportSheet::kTargetPage);
  EXPECT_EQ(TestUiHooks().MessageTexts().last(),
            QStringLiteral("\"%1\" is a file, not a folder.").arg(blocker.fileName()));

  // Target folders that cannot be made: their rows say why, their items are not fetched.
  mapi::MapiStandInControl::Instance().InjectFault("Folders", 0x4, "Folders.Add: MAPI_E_CALL_FAILED (0x80004005)", -1);
  auto noFolders = OpenWizard();
  ToNewPsts(*noFolders, m_out.filePath("nofolders"));
  noFolders->TargetPage()->IncrementalBox()->click();
  const QString folderOutcome = Run(*noFolders);
  mapi::MapiStandInControl::Instance().ClearFaults();
  EXPECT_TRUE(folderOutcome.startsWith("Process completed with errors: ") &&
              folderOutcome.contains("target folders could not be opened"))
      << folderOutcome.toStdString();
  EXPECT_EQ(Sum(*noFolders, kColProcessed), 0);
  GridControl* folderGrid = noFolders->StatusPage()->StatusGrid();
  ASSERT_GT(folderGrid->GetRowCount(), 0);
  for (int r = 0; r < folderGrid->GetRowCount(); ++r) {
    // A folder the new PST holds of its own (Outlook's standard folders) needs no making.
    if (QStringList{"Deleted Items", "Inbox", "Sent Items", "Outbox", "Drafts"}.contains(folderGrid->GetCellText(r, kColTarget)))
      continue;
    EXPECT_NE(folderGrid->GetCellText(r, kStatusColumn), "Completed") << r;
    int background = -1, text = -1;
    StatusGridRow(folderGrid, r).GetCellColors(kStatusColumn, background, text);
    EXPECT_EQ(background, kFailedColour) << r;
  }

  // A session that cannot log on: said at once, and the job ends without claiming success.
  mapi::MapiStandInControl::Instance().InjectFault("Session", 0x4, "MAPI_E_LOGON_FAILED");
  auto noSession = OpenWizard();
  ToNewPsts(*noSession, m_out.path());
  const QString refused = Run(*noSession);
  mapi::MapiStandInControl::Instance().ClearFaults();
  EXPECT_TRUE(refused.startsWith("Process completed with errors: the PST session could not be opened"))
      << refused.toStdString();
  EXPECT_EQ(TestUiHooks().MessageTexts().filter("MAPI_E_LOGON_FAILED").size(), 2) << "its own box and the outcome";
}

// A folder's contents table whose row names a message again, or a message of another folder:
// each message is exported once, into the folder its own node names, as libpff and libpst read
// the source; the grid counts the folder's items as the target holds them.
TEST_F(ExportInPstTest, ContentsRowsNamingAMessageTwiceOrAnotherFoldersExportEachMessageOnce) {
  for (const bool otherFolder : {false, true}) {
    SCOPED_TRACE(otherFolder ? "a row names another folder's message" : "a row names a message twice");
    const QString source = m_out.filePath(QStringLiteral("rows%1.pst").arg(otherFolder));
    std::uint32_t mail = 0, cal = 0;
    {
      pelinor::pst::PstWriter writer;
      QString error;
      ASSERT_TRUE(writer.Create(source, "Rows", QString(), &error)) << error.toStdString();
      mail = writer.GetOrCreateFolderPath({"Mail"}, {"IPF.Note"}, &error);
      cal = writer.GetOrCreateFolderPath({"Other"}, {"IPF.Note"}, &error);
      ASSERT_NE(mail, 0u) << error.toStdString();
      ASSERT_NE(cal, 0u) << error.toStdString();
      for (int i = 0; i < 8; ++i) ASSERT_TRUE(writer.AppendMessage(mail, pelinor::pst::sample::MakeMessage(0, i, {}), &error));
      for (int i = 0; i < 2; ++i) ASSERT_TRUE(writer.AppendMessage(cal, pelinor::pst::sample::MakeMessage(1, i, {}), &error));
      ASSERT_TRUE(writer.Close(&error)) << error.toStdString();
    }
    // What the file held before its table was damaged: what the target must hold. (libpff reads a
    // folder by its table, whose row index the damage leaves disagreeing with the rows.)
    const QString sound = m_out.filePath(QStringLiteral("sound%1.pst").arg(otherFolder));
    ASSERT_TRUE(QFile::copy(source, sound));
    std::uint32_t other = 0;
    QString why;
    EXPECT_EQ(format::RenameContentsRow(source, cal, 0, [&](const auto& ids) { return other = ids[0]; }, &why).size(), 2u)
        << why.toStdString();
    EXPECT_EQ(format::RenameContentsRow(source, mail, 1, [&](const auto& ids) { return otherFolder ? other : ids[0]; }, &why).size(), 8u)
        << why.toStdString();
    OpenGeneratedSource(source);

    const QString folder = m_out.filePath(QStringLiteral("out%1").arg(otherFolder));
    m_sheets.push_back(OpenWizard());
    CExportSheet& sheet = *m_sheets.back();
    ToNewPsts(sheet, folder);
    sheet.TargetPage()->IncrementalBox()->click();
    EXPECT_EQ(Run(sheet), kSuccess);
    EXPECT_EQ(Sum(sheet, kColItemCount), 10);
    EXPECT_EQ(Sum(sheet, kColProcessed), 10);
    const QString target = QDir(folder).filePath(QStringLiteral("rows%1.pst").arg(otherFolder));
    const std::map<QString, int> written = TargetCounts(target);
    EXPECT_EQ(written, (std::map<QString, int>{{"Mail", 8}, {"Other", 2}}));
    EXPECT_EQ(written, GridCounts(sheet, QStringLiteral("Target PST \"%1\"").arg(target)));
    ExpectSameAsSource(sound, {target});
  }
}

TEST_F(ExportInPstTest, StopAtAnyMomentLeavesATargetWithEverythingWritten) {
  AddSources({"aspose-SampleOstFile.ost"});
  for (int delayMs : {0, 150, 400}) {
    SCOPED_TRACE(delayMs);
    const QString folder = m_out.filePath(QString::number(delayMs));
    QDir().mkpath(folder);
    auto sheet = OpenWizard();
    sheet->FilterPage()->m_Filter.m_nItemThreadCount = 2;
    ToNewPsts(*sheet, folder);
    sheet->TargetPage()->IncrementalBox()->click();
    sheet->OnNext();
    sheet->OnNext();
    CExportStatusPage* status = sheet->StatusPage();
    QElapsedTimer timer;
    timer.start();
    bool stopped = false;
    const qint64 timeoutMs = pelinor::test::ScaledMs(240000);
    while (!status->m_bJobFinished && timer.elapsed() < timeoutMs) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      PumpPendingMessages();
      if (!stopped && timer.elapsed() >= delayMs) {
        TestUiHooks().QueueMessageBoxAnswer(IDYES);
        sheet->reject();  // the sheet's Stop
        stopped = true;
      }
    }
    ASSERT_TRUE(status->m_bJobFinished);
    if (Sum(*sheet, kColItemCount) < 81) EXPECT_TRUE(status->OutcomeShown().startsWith("Process stopped by the user"));
    // A stop before the first folder leaves no target at all.
    const QString target = folder + "/aspose-SampleOstFile.pst";
    if (QFileInfo::exists(target)) EXPECT_EQ(Total(TargetCounts(target)), Sum(*sheet, kColProcessed));
    else EXPECT_EQ(Sum(*sheet, kColProcessed), 0);
    EXPECT_EQ(Sum(*sheet, kColFailed), 0);
  }
}

// New items in the source after two incremental runs: a third run adds only those. With the
// skip-incremental switch set, the first new item is passed over and left unlogged, so the run
// after the switch is cleared exports it.
TEST_F(ExportInPstTest, LaterIncrementalRunsAddOnlyNewItemsAndTheSkipSwitchDefersOne) {
  QDir().mkpath(m_out.filePath("source"));
  QDir().mkpath(m_out.filePath("target"));
  const QString source = m_out.filePath("source/generated.pst");
  const QString target = m_out.filePath("target/generated.pst");
  const QString skipSwitch = UserDataFolder() + "/SkipIncremental.txt";
  struct SwitchCleared {
    QString path;
    ~SwitchCleared() { QFile::remove(path); }
  } clearSwitch{skipSwitch};
  QFile::remove(skipSwitch);

  // The engine reads the source afresh after it changed.
  auto openSource = [&] { OpenGeneratedSource(source); };
  auto runOnce = [&] {
    auto sheet = OpenWizard();
    sheet->FilterPage()->m_Filter.m_nItemThreadCount = 8;
    ToNewPsts(*sheet, m_out.filePath("target"));
    EXPECT_TRUE(sheet->TargetPage()->IncrementalBox()->isChecked());
    EXPECT_EQ(Run(*sheet), kSuccess);
    EXPECT_EQ(Sum(*sheet, kColFailed), 0);
    return Sum(*sheet, kColProcessed);
  };
  auto subjectsWritten = [&] { return SubjectsWritten(target); };
  auto expectedSubjects = [](int count) { return SampleSubjects(count); };

  AddSampleMessages(source, 0, 30);
  openSource();
  EXPECT_EQ(runOnce(), 30);
  EXPECT_EQ(runOnce(), 0);

  AddSampleMessages(source, 30, 5);
  openSource();
  EXPECT_EQ(runOnce(), 5);
  EXPECT_EQ(subjectsWritten(), expectedSubjects(35));

  AddSampleMessages(source, 35, 3);
  openSource();
  QFile switchFile(skipSwitch);
  ASSERT_TRUE(switchFile.open(QIODevice::WriteOnly));
  switchFile.close();
  EXPECT_EQ(runOnce(), 2);
  std::multiset<QString> missingOne = expectedSubjects(38);
  missingOne.erase(missingOne.find(pelinor::pst::sample::Subject(0, 35)));
  EXPECT_EQ(subjectsWritten(), missingOne);

  QFile::remove(skipSwitch);
  EXPECT_EQ(runOnce(), 1);
  EXPECT_EQ(subjectsWritten(), expectedSubjects(38));
}

// Items of one date whose subjects differ only in case, in "--" or past the 255th character are
// different items: a later incremental run writes the new ones although an earlier run logged
// their twins.
TEST_F(ExportInPstTest, IncrementalRunsTellApartKeysThatDifferOnlyInCaseOrLength) {
  QDir().mkpath(m_out.filePath("source"));
  QDir().mkpath(m_out.filePath("target"));
  const QString source = m_out.filePath("source/ids.pst");
  // Messages of one date with these subjects.
  auto addMessages = [&](int first, const QStringList& subjects) {
    AddSampleMessages(source, first, int(subjects.size()), {}, [&](int index, pelinor::pst::PstMessage& message) {
      namespace prop = pelinor::pst::prop;
      message.properties.Set(prop::kSubject, pelinor::pst::PropertyValue::String(subjects[index - first]));
      for (const std::uint16_t time :
           {prop::kClientSubmitTime, prop::kMessageDeliveryTime, prop::kCreationTime, prop::kLastModificationTime})
        message.properties.Set(time, pelinor::pst::PropertyValue::FileTime(132000000000000000ULL));
    });
    OpenGeneratedSource(source);
  };

  QStringList firstSubjects, secondSubjects;
  for (const auto& pair : pelinor::test::DistinctItemKeys()) {
    firstSubjects << pair.a;
    secondSubjects << pair.b;
  }
  const QString target = m_out.filePath("target");
  // One incremental run; the items it wrote.
  auto runCounted = [&] {
    CExportSheet* sheet = nullptr;
    EXPECT_EQ(RunIncremental(target, 8, &sheet), kSuccess);
    EXPECT_EQ(Sum(*sheet, kColFailed), 0);
    return Sum(*sheet, kColProcessed);
  };
  ASSERT_NO_FATAL_FAILURE(addMessages(0, firstSubjects));
  EXPECT_EQ(runCounted(), firstSubjects.size());
  ASSERT_NO_FATAL_FAILURE(addMessages(int(firstSubjects.size()), secondSubjects));
  EXPECT_EQ(runCounted(), secondSubjects.size());
  EXPECT_EQ(runCounted(), 0);

  mapi::PstStore::CloseAll();
  const readback::Store store = readback::Read(m_out.filePath("target/ids.pst"));
  ASSERT_TRUE(store.ok);
  QStringList path;
  const readback::Folder* folder = FirstWithMessages(store.root, path);
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(folder->messages.size(), size_t(firstSubjects.size() + secondSubjects.size()));
}

// A target file system that fills while the job writes: the commit that fails reaches the job,
// which names the items it lost, never claims success and paints their folder's row failed; what
// it counts as written is what the file holds. The next incremental run, with room again, adds
// exactly the items the failed run lost: none was logged before a commit covered it.
TEST_F(ExportInPstTest, AFullTargetDiskIsReportedAndTheNextIncrementalRunAddsWhatWasLost) {
  constexpr int kMessages = 40;
  OpenLargeGeneratedSource(kMessages);
  pelinor::test::SmallFileSystem disk(600 * 1024);
  ASSERT_TRUE(disk.IsValid());
  const QString target = disk.Path() + "/generated.pst";

  CExportSheet* sheet = nullptr;
  const QString outcome = RunIncremental(disk.Path(), 4, &sheet);
  const int written = Sum(*sheet, kColProcessed);
  EXPECT_LT(written, kMessages);
  EXPECT_EQ(written + Sum(*sheet, kColFailed), kMessages);
  // One cause, one count with its reason, in clauses of one sentence; and the file, which every
  // reader opens whole with the items counted written, is not said to be left unclosed.
  EXPECT_TRUE(outcome.startsWith(QStringLiteral("Process completed with errors: %1 of %2 items could not be written: "
                                                "The disk that holds the target PST file is full.")
                                     .arg(kMessages - written)
                                     .arg(kMessages)))
      << outcome.toStdString();
  static const QRegularExpression itemCount(QStringLiteral(R"(\b\d+ of \d+ items could not be)"));
  EXPECT_EQ(outcome.count(itemCount), 1) << outcome.toStdString();
  EXPECT_FALSE(outcome.contains(".;") || outcome.contains("could not be closed")) << outcome.toStdString();
  for (Reader reader : kReaders) {
    SCOPED_TRACE(ReaderName(reader));
    const Reading reading = ReadContents(reader, target);
    EXPECT_TRUE(reading.opened);
    EXPECT_EQ(ItemCount(reading.contents), size_t(written));
  }
  GridControl* grid = sheet->StatusPage()->StatusGrid();
  int failedRows = 0;
  for (int r = 0; r < grid->GetRowCount(); ++r) {
    if (grid->GetCellText(r, kColFailed).toInt() == 0) continue;
    int background = -1, text = -1;
    StatusGridRow(grid, r).GetCellColors(kStatusColumn, background, text);
    EXPECT_EQ(background, kFailedColour) << r;
    ++failedRows;
  }
  EXPECT_GT(failedRows, 0);
  ASSERT_TRUE(disk.Grow(64 << 20));
  EXPECT_EQ(static_cast<int>(SubjectsWritten(target).size()), written);

  EXPECT_EQ(RunIncremental(disk.Path()).toStdString(), kSuccess.toStdString());
  EXPECT_TRUE(SubjectsWritten(target) == SampleSubjects(kMessages)) << SubjectsWritten(target).size();
}

// A target disk that fills while the job writes: before the new PST can be made, after it was
// made (at its first writes, or later in the run), under an existing PST with little room beside
// it, and into a folder named as the store names its own size refusal. Every row, message and
// the outcome tell it in plain words, naming no call or code of the store, and the outcome claims
// no success; the row of a failure for want of room says the disk is full and what to do.
TEST_F(ExportInPstTest, AFullTargetDiskIsToldInPlainWords) {
  constexpr int kMessages = 40;
  OpenLargeGeneratedSource(kMessages);
  static const QRegularExpression internal(QStringLiteral(R"(MAPI_[EW]_|0x8004|\b[A-Z]\w*\.[A-Z]\w*\s*:)"));
  const QString diskFull = QStringLiteral("The disk that holds the target PST file is full. ");
  struct Case {
    const char* name;
    qint64 disk;
    qint64 roomBesideExisting;  // 0: into a new PST
    const char* folder = "";    // of the new PSTs, on the small disk
  };
  for (const Case& c : {Case{"no room for the new PST", 160 * 1024, 0}, Case{"full after a few items", 400 * 1024, 0},
                        Case{"full mid-run", 700 * 1024, 0}, Case{"existing PST", 2 << 20, 96 * 1024},
                        Case{"folder named as a full file", 400 * 1024, 0, "the file is full: parts"}}) {
    SCOPED_TRACE(c.name);
    pelinor::test::SmallFileSystem disk(c.disk);
    if (!disk.IsMounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    const QString existing = disk.Path() + "/existing.pst";
    if (c.roomBesideExisting) {
      pelinor::pst::PstWriter writer;
      QString error;
      ASSERT_TRUE(writer.Create(existing, "Existing", QString(), &error)) << error.toStdString();
      ASSERT_TRUE(writer.Close(&error)) << error.toStdString();
      ASSERT_TRUE(disk.FillLeaving(c.roomBesideExisting));
    }
    TestUiHooks().Reset();
    m_sheets.push_back(OpenWizard());
    CExportSheet& sheet = *m_sheets.back();
    if (c.roomBesideExisting) {
      sheet.OnNext();
      sheet.TargetPage()->ExistingRadio()->click();
      TestUiHooks().QueueOpenFiles({existing});
      sheet.TargetPage()->BrowsePstButton()->click();
    } else {
      const QString folder = *c.folder ? QDir(disk.Path()).filePath(QString::fromUtf8(c.folder)) : disk.Path();
      ASSERT_TRUE(QDir().mkpath(folder));
      ToNewPsts(sheet, folder);
    }
    const QString outcome = Run(sheet);
    mapi::PstStore::CloseAll();
    EXPECT_NE(outcome, kSuccess);
    EXPECT_TRUE(outcome.startsWith("Process completed with errors: ")) << outcome.toStdString();
    EXPECT_FALSE(outcome.contains(internal)) << outcome.toStdString();
    for (const QString& message : TestUiHooks().MessageTexts()) EXPECT_FALSE(message.contains(internal)) << message.toStdString();
    GridControl* grid = sheet.StatusPage()->StatusGrid();
    int told = 0;
    for (int r = 0; r < grid->GetRowCount(); ++r) {
      const QString text = grid->GetCellText(r, kStatusColumn);
      EXPECT_FALSE(text.contains(internal)) << text.toStdString();
      if (text.startsWith(diskFull)) ++told;
    }
    EXPECT_GT(told, 0);
    EXPECT_LT(Sum(sheet, kColProcessed), kMessages);
  }
}

// A write into the target that fails for another reason than room (here the limit on a file's
// size) under a folder named as the system names a full disk: the rows and the outcome tell what
// failed, never a full disk.
TEST_F(ExportInPstTest, AWriteFailureUnderAFolderNamedForAFullDiskIsNotToldAsAFullDisk) {
  constexpr int kMessages = 40;
  OpenLargeGeneratedSource(kMessages);
  const QString diskFull = QStringLiteral("The disk that holds the target PST file is full.");
  const QString tooLarge = QString::fromLocal8Bit(std::strerror(EFBIG));
  const QString folder = m_out.filePath(QString::fromLocal8Bit(std::strerror(ENOSPC)));
  ASSERT_TRUE(QDir().mkpath(folder));
  pelinor::test::SmallFileSystem limit(400 * 1024, pelinor::test::SmallFileSystem::Bound::FileSizeOnly);
  ASSERT_TRUE(limit.IsValid());
  m_sheets.push_back(OpenWizard());
  CExportSheet& sheet = *m_sheets.back();
  ToNewPsts(sheet, folder);
  const QString outcome = Run(sheet);
  ASSERT_TRUE(limit.Grow(0));
  mapi::PstStore::CloseAll();
  EXPECT_TRUE(outcome.startsWith("Process completed with errors: ")) << outcome.toStdString();
  EXPECT_FALSE(outcome.contains(diskFull)) << outcome.toStdString();
  GridControl* grid = sheet.StatusPage()->StatusGrid();
  int told = 0;
  for (int r = 0; r < grid->GetRowCount(); ++r) {
    const QString text = grid->GetCellText(r, kStatusColumn);
    EXPECT_FALSE(text.contains(diskFull)) << text.toStdString();
    if (text.contains(tooLarge)) ++told;
  }
  EXPECT_GT(told, 0);
  EXPECT_LT(Sum(sheet, kColProcessed), kMessages);
}

// An incremental run whose last target was deleted or replaced by another PST: the item log
// belonged to that target, so the run starts afresh and exports every item again.
TEST_F(ExportInPstTest, AnIncrementalRunIntoADeletedOrReplacedTargetExportsEverything) {
  constexpr int kMessages = 12;
  const QString source = m_out.filePath("source/generated.pst");
  QDir().mkpath(m_out.filePath("source"));
  AddSampleMessages(source, 0, kMessages);
  OpenGeneratedSource(source);
  const struct {
    const char* name;
    std::function<void(const QString& target)> change;
  } cases[] = {
      {"deleted", [](const QString& target) { ASSERT_TRUE(QFile::remove(target)); }},
      {"replaced",
       [](const QString& target) {
         ASSERT_TRUE(QFile::remove(target));
         pelinor::pst::PstWriter other;
         QString error;
         ASSERT_TRUE(other.Create(target, "Another", QString(), &error)) << error.toStdString();
         ASSERT_TRUE(other.Close(&error)) << error.toStdString();
       }},
      // What a run stopped while it made a new target leaves: the name reserved by an empty file
      // and recorded for the next run, and the unfinished file under a hidden name.
      {"stopped while made",
       [](const QString& target) {
         QFile reserved(target), part(QFileInfo(target).dir().filePath("." + QFileInfo(target).fileName() + ".part"));
         ASSERT_TRUE(reserved.open(QIODevice::WriteOnly | QIODevice::Truncate));
         ASSERT_TRUE(part.open(QIODevice::WriteOnly));
         part.write(QByteArray(5000, 'x'));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString folder = m_out.filePath(c.name);
    QDir().mkpath(folder);
    const QString target = folder + "/generated.pst";
    EXPECT_EQ(RunIncremental(folder), kSuccess);
    EXPECT_EQ(SubjectsWritten(target), SampleSubjects(kMessages));
    c.change(target);
    CExportSheet* sheet = nullptr;
    EXPECT_EQ(RunIncremental(folder, 8, &sheet), kSuccess);
    EXPECT_EQ(Sum(*sheet, kColProcessed), kMessages);
    EXPECT_EQ(SubjectsWritten(target), SampleSubjects(kMessages));
    EXPECT_EQ(QDir(folder).entryList({"*.pst", ".*.part"}, QDir::Files | QDir::Hidden), QStringList{"generated.pst"});
  }
}

// The subjects of the messages that all PST files of folder hold between them, each as often as
// held, as libpff's export tool reads them.
std::multiset<QString> SubjectsInFolder(const QString& folder) {
  mapi::PstStore::CloseAll();
  std::multiset<QString> subjects;
  for (const QString& name : QDir(folder).entryList({"*.pst"}, QDir::Files, QDir::Name)) {
    const format::OracleRun run = format::RunPffExport(QDir(folder).filePath(name));
    EXPECT_TRUE(run.ran && run.opened) << name.toStdString();
    for (auto it = run.folders.begin(); it != run.folders.end(); ++it)
      for (const format::ItemSummary& item : it.value()) {
        if (item.kind.isEmpty()) continue;  // a number the tool skipped
        QString subject = item.subject;
        subject.removeIf([](QChar c) { return c.unicode() < 0x20; });
        subjects.insert(subject);
      }
  }
  return subjects;
}

// Every subject of expected, as often as it is there, is what the folder holds.
void ExpectHeldOnce(const QString& folder, const std::multiset<QString>& expected) {
  const std::multiset<QString> held = SubjectsInFolder(folder);
  std::vector<QString> extra, missing;
  std::set_difference(held.begin(), held.end(), expected.begin(), expected.end(), std::back_inserter(extra));
  std::set_difference(expected.begin(), expected.end(), held.begin(), held.end(), std::back_inserter(missing));
  EXPECT_TRUE(extra.empty() && missing.empty())
      << held.size() << " items held, " << expected.size() << " expected; " << extra.size() << " more copies than expected, "
      << missing.size() << " missing";
}

// What the target folder holds decides an incremental run, not what its log recorded: a target
// renamed in its folder still holds its items, and an older copy put back in its place lacks
// those written since. Either way the run writes exactly what the folder lacks, each item once.
TEST_F(ExportInPstTest, AnIncrementalRunWritesWhatARenamedOrRestoredTargetLacks) {
  const QString source = m_out.filePath("source/generated.pst");
  QDir().mkpath(m_out.filePath("source"));
  int items = 20;
  AddSampleMessages(source, 0, items);
  OpenGeneratedSource(source);
  auto addItems = [&](int count) {
    AddSampleMessages(source, items, count);
    items += count;
    OpenGeneratedSource(source);
  };
  // One incremental run into folder: the items it wrote.
  auto run = [&](const QString& folder) {
    CExportSheet* sheet = nullptr;
    EXPECT_EQ(RunIncremental(folder, 8, &sheet), kSuccess);
    EXPECT_EQ(Sum(*sheet, kColFailed), 0);
    return Sum(*sheet, kColProcessed);
  };

  {
    SCOPED_TRACE("renamed");
    const QString folder = m_out.filePath("renamed");
    QDir().mkpath(folder);
    // Another PST of the user's in the folder is read, never written.
    const QString other = folder + "/another of the user.pst";
    ASSERT_TRUE(QFile::copy(source, other));
    const QByteArray otherBytes = FileHash(other);
    std::multiset<QString> expected = SampleSubjects(items);
    EXPECT_EQ(run(folder), items);
    ASSERT_TRUE(QFile::rename(folder + "/generated.pst", folder + "/kept by the user.pst"));
    addItems(3);
    EXPECT_EQ(run(folder), 3);
    expected.merge(SampleSubjects(items));
    ExpectHeldOnce(folder, expected);
    EXPECT_EQ(run(folder), 0);
    EXPECT_EQ(FileHash(other), otherBytes);
  }
  {
    SCOPED_TRACE("restored");
    const QString folder = m_out.filePath("restored");
    const QString target = folder + "/generated.pst";
    const QString aside = m_out.filePath("older copy.pst");
    QDir().mkpath(folder);
    EXPECT_EQ(run(folder), items);
    mapi::PstStore::CloseAll();
    ASSERT_TRUE(QFile::copy(target, aside));
    const int older = items;
    addItems(10);
    EXPECT_EQ(run(folder), 10);
    mapi::PstStore::CloseAll();
    ASSERT_TRUE(QFile::remove(target));
    ASSERT_TRUE(QFile::copy(aside, target));
    ExpectHeldOnce(folder, SampleSubjects(older));
    EXPECT_EQ(run(folder), 10);
    ExpectHeldOnce(folder, SampleSubjects(items));
  }
}

// Two sources exported into one folder, the second holding the first one's items alike in
// content and more: the first source's PST holds copies of those items, yet they are not the
// second source's, and its export writes every item of it. Reruns of either write nothing.
TEST_F(ExportInPstTest, AnIncrementalRunWritesItsItemsThatAnotherSourcesTargetHolds) {
  const QString alice = m_out.filePath("alice/Alice.pst");
  const QString bob = m_out.filePath("bob/Bob.pst");
  const QString folder = m_out.filePath("target");
  QDir().mkpath(m_out.filePath("alice"));
  QDir().mkpath(m_out.filePath("bob"));
  QDir().mkpath(folder);
  AddSampleMessages(alice, 0, 5);
  AddSampleMessages(bob, 0, 7);
  auto run = [&](const QString& source) {
    m_frame.engine->ClosePSTFile(alice);
    m_frame.engine->ClosePSTFile(bob);
    OpenGeneratedSource(source);
    CExportSheet* sheet = nullptr;
    EXPECT_EQ(RunIncremental(folder, 8, &sheet), kSuccess);
    EXPECT_EQ(Sum(*sheet, kColFailed), 0);
    return Sum(*sheet, kColProcessed);
  };
  EXPECT_EQ(run(alice), 5);
  EXPECT_EQ(run(bob), 7);
  std::multiset<QString> expected = SampleSubjects(5);
  expected.merge(SampleSubjects(7));
  ExpectHeldOnce(folder, expected);
  EXPECT_EQ(run(bob), 0);
  EXPECT_EQ(run(alice), 0);
  ExpectHeldOnce(folder, expected);
}

// The hidden name the new PST is made under, taken by a link (dangling, or to a file of the
// user's) or a folder: the export makes it under another name, follows nothing and writes every
// item.
TEST_F(ExportInPstTest, ANewPstIsMadeWhateverTakesItsHiddenName) {
  const QString source = m_out.filePath("source/generated.pst");
  QDir().mkpath(m_out.filePath("source"));
  AddSampleMessages(source, 0, 6);
  OpenGeneratedSource(source);
  const QString users = m_out.filePath("a file of the user");
  {
    QFile file(users);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("kept as it is");
  }
  const QByteArray usersBytes = FileHash(users);
  const std::vector<std::pair<QString, std::function<bool(const QString&)>>> cases{
      {"dangling link", [&](const QString& at) { return QFile::link(m_out.filePath("nowhere"), at); }},
      {"link to a file", [&](const QString& at) { return QFile::link(users, at); }},
      {"folder", [&](const QString& at) { return QDir().mkpath(at); }},
  };
  for (const auto& [name, take] : cases) {
    SCOPED_TRACE(name.toStdString());
    const QString folder = m_out.filePath(name);
    QDir().mkpath(folder);
    ASSERT_TRUE(take(folder + "/.generated.pst.part"));
    CExportSheet* sheet = nullptr;
    EXPECT_EQ(RunIncremental(folder, 8, &sheet), kSuccess);
    EXPECT_EQ(Sum(*sheet, kColProcessed), 6);
    ExpectHeldOnce(folder, SampleSubjects(6));
    EXPECT_TRUE(QFileInfo(folder + "/.generated.pst.part").isSymLink() || QFileInfo(folder + "/.generated.pst.part").isDir());
  }
  EXPECT_EQ(FileHash(users), usersBytes);
}

// An incremental export whose record of the last export cannot be written (a dangling link
// holds its name) says so in its outcome, and a rerun that finds every item in the target leaves
// no new PST that holds none.
TEST_F(ExportInPstTest, AnIncrementalRecordThatCannotBeKeptIsAFailureAndLeavesNoEmptyPst) {
  const QString source = m_out.filePath("source/generated.pst");
  const QString folder = m_out.filePath("target");
  QDir().mkpath(m_out.filePath("source"));
  QDir().mkpath(folder);
  AddSampleMessages(source, 0, 5);
  OpenGeneratedSource(source);
  const QString last = CIncrementalExportLog::LastExportPath(folder, CIncrementalExportLog::ItemLogName(source));
  QDir().mkpath(QFileInfo(last).absolutePath());
  ASSERT_TRUE(QFile::link(m_out.filePath("nowhere"), last));
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    const QString outcome = RunIncremental(folder);
    EXPECT_NE(outcome, kSuccess);
    EXPECT_TRUE(outcome.contains("the incremental record could not be kept")) << outcome.toStdString();
    ExpectHeldOnce(folder, SampleSubjects(5));
    EXPECT_EQ(QDir(folder).entryList({"*.pst"}, QDir::Files).size(), 1);
  }
}

// A source file written anew with the same items (repaired, exported again) in another order,
// and a few more: its items carry no message id and new keys and places in the file, yet an
// incremental run knows them by what they hold and writes only the new ones. Items alike in
// every property stay two items.
TEST_F(ExportInPstTest, AnIncrementalRunKnowsTheItemsOfASourceWrittenAnew) {
  const QString source = m_out.filePath("source/generated.pst");
  const QString folder = m_out.filePath("target");
  QDir().mkpath(m_out.filePath("source"));
  QDir().mkpath(folder);
  // Messages 0..count-1, message twin a copy of message 0, written in the given order.
  const int twin = 1000;
  auto writeSource = [&](const std::vector<int>& order) {
    mapi::PstStore::CloseAll();
    m_frame.engine->ClosePSTFile(source);
    QFile::remove(source);
    AddSampleMessages(source, 0, int(order.size()), {}, [&](int index, pelinor::pst::PstMessage& message) {
      const int number = order[size_t(index)];
      message = pelinor::pst::sample::MakeMessage(0, number == twin ? 0 : number, {});
    });
    OpenGeneratedSource(source);
  };
  auto run = [&] {
    CExportSheet* sheet = nullptr;
    EXPECT_EQ(RunIncremental(folder, 8, &sheet), kSuccess);
    EXPECT_EQ(Sum(*sheet, kColFailed), 0);
    return Sum(*sheet, kColProcessed);
  };
  std::vector<int> order{twin};
  for (int i = 0; i < 16; ++i) order.push_back(i);
  writeSource(order);
  EXPECT_EQ(run(), 17);
  std::vector<int> anew;
  for (int i = 18; i >= 0; --i) anew.push_back(i);
  anew.push_back(twin);
  writeSource(anew);
  EXPECT_EQ(run(), 3);
  std::multiset<QString> expected = SampleSubjects(19);
  expected.insert(pelinor::pst::sample::Subject(0, 0));
  ExpectHeldOnce(folder, expected);
}

// The last-export file lies in the target folder, where others may write: a target PST it names is
// reused only as a file of that folder. A link planted at the PST's name, or a last-export file
// naming a PST elsewhere, leaves that other file untouched; the run starts a new file in the folder.
TEST_F(ExportInPstTest, AnIncrementalRunWritesOnlyIntoItsTargetFolder) {
  constexpr int kMessages = 12;
  const QString source = m_out.filePath("source/generated.pst");
  QDir().mkpath(m_out.filePath("source"));
  AddSampleMessages(source, 0, kMessages);
  OpenGeneratedSource(source);
  const QString outsideDir = m_out.filePath("outside");
  QDir().mkpath(outsideDir);

  // A link at the target's name to a PST outside the folder.
  const QString folder = m_out.filePath("linked");
  QDir().mkpath(folder);
  const QString target = folder + "/generated.pst";
  EXPECT_EQ(RunIncremental(folder), kSuccess);
  const QString outside = outsideDir + "/moved.pst";
  ASSERT_TRUE(QFile::rename(target, outside));
  ASSERT_TRUE(QFile::link(outside, target));
  const QString keptCopy = outsideDir + "/copy.pst";
  ASSERT_TRUE(QFile::copy(outside, keptCopy));

  // A last-export file of another target folder, as someone else wrote it, naming that copy.
  const QString forgedFolder = m_out.filePath("forged");
  QDir().mkpath(forgedFolder);
  {
    CIncrementalExportLog forged;
    forged.SaveLastExport(forgedFolder, keptCopy, CIncrementalExportLog::ItemLogName(source), QString(), 0);
  }

  AddSampleMessages(source, kMessages, 3);
  OpenGeneratedSource(source);
  for (const QString& run : {folder, forgedFolder}) {
    SCOPED_TRACE(run.toStdString());
    const QByteArray before = FileBytes(outside), copyBefore = FileBytes(keptCopy);
    RunIncremental(run);
    mapi::PstStore::CloseAll();
    EXPECT_EQ(FileBytes(outside), before);
    EXPECT_EQ(FileBytes(keptCopy), copyBefore);
    // The new items went into a new file of the folder itself.
    std::multiset<QString> written;
    for (const QFileInfo& file : QDir(run).entryInfoList({"*.pst"}, QDir::Files | QDir::System)) {
      if (file.isSymLink()) continue;
      const std::multiset<QString> subjects = SubjectsWritten(file.filePath());
      written.insert(subjects.begin(), subjects.end());
    }
    for (int i = kMessages; i < kMessages + 3; ++i)
      EXPECT_EQ(written.count(pelinor::pst::sample::Subject(0, i)), 1u) << i;
  }
  EXPECT_TRUE(QFileInfo(target).isSymLink());
}

// An Outlook-made source's standard folders land in the new store's own folders of their kind,
// whatever their names in the source: the new file has one Inbox, one Deleted Items.
TEST_F(ExportInPstTest, StandardFoldersLandInTheNewStoresOwn) {
  AddSources({"tika-testPST.pst", "tika-testPST_variousBodyTypes.pst"});
  auto sheet = OpenWizard();
  ToNewPsts(*sheet, m_out.path());
  EXPECT_EQ(Run(*sheet), kSuccess);
  const auto named = [](const readback::Folder& parent, const QString& name) {
    return std::count_if(parent.subfolders.begin(), parent.subfolders.end(),
                         [&](const readback::Folder& f) { return f.name == name; });
  };
  for (const char* file : {"tika-testPST.pst", "tika-testPST_variousBodyTypes.pst"}) {
    SCOPED_TRACE(file);
    const readback::Store target = readback::Read(m_out.filePath(file));
    ASSERT_TRUE(target.ok) << target.error.toStdString();
    const readback::Folder* top = target.root.Sub(kTop);
    ASSERT_TRUE(top);
    EXPECT_EQ(named(*top, "Inbox"), 1);
    EXPECT_EQ(named(*top, "Deleted Items"), 1);
    EXPECT_EQ(named(*top, QString::fromUtf8("Éléments supprimés")), 0);  // the source's Deleted Items
    for (const char* hidden : {"Top of Outlook data file", "Racine (pour la recherche)", "Search Root", "IPM_COMMON_VIEWS"})
      EXPECT_EQ(named(*top, hidden), 0) << hidden;
  }
  // The source's Inbox, with its sub-folder and items, is the new store's Inbox.
  const readback::Store bodies = readback::Read(m_out.filePath("tika-testPST_variousBodyTypes.pst"));
  const readback::Folder* tmp = bodies.root.Sub(kTop) && bodies.root.Sub(kTop)->Sub("Inbox")
                                    ? bodies.root.Sub(kTop)->Sub("Inbox")->Sub("tmp")
                                    : nullptr;
  ASSERT_TRUE(tmp);
  EXPECT_EQ(tmp->messages.size(), 4u);
  // Mail kept in the source's top folder itself keeps a folder of that top's name.
  const readback::Store tika = readback::Read(m_out.filePath("tika-testPST.pst"));
  const readback::Folder* own = tika.root.Sub(kTop) ? tika.root.Sub(kTop)->Sub(QString::fromUtf8("Début du fichier de données Outlook")) : nullptr;
  ASSERT_TRUE(own);
  EXPECT_EQ(own->messages.size(), 7u);
}

// The folders Outlook hides in an Outlook.com OST (PR_ATTR_HIDDEN) reach no new PST; its special
// folders land in the new store's own.
TEST_F(ExportInPstTest, HiddenFoldersOfAnOfflineStoreAreNotExported) {
  AddSources({"pstextractor-outlook-4k.ost"});
  auto sheet = OpenWizard();
  ToNewPsts(*sheet, m_out.path());
  EXPECT_EQ(Run(*sheet), kSuccess);
  const readback::Store target = readback::Read(m_out.filePath("pstextractor-outlook-4k.pst"));
  ASSERT_TRUE(target.ok) << target.error.toStdString();
  const readback::Folder* top = target.root.Sub(kTop);
  ASSERT_TRUE(top);
  for (const char* hidden : {"Yammer Root", "Files", "Conversation Action Settings", "Quick Step Settings", "ExternalContacts"})
    EXPECT_FALSE(top->Sub(hidden)) << hidden;
  const readback::Folder* contacts = top->Sub("Contacts");
  ASSERT_TRUE(contacts);
  EXPECT_TRUE(contacts->subfolders.empty()) << contacts->subfolders.front().name.toStdString();
  ASSERT_TRUE(top->Sub("Conversation History"));
  EXPECT_FALSE(top->Sub("Conversation History")->Sub("Team Chat"));
  ASSERT_TRUE(top->Sub("Sent Items") && top->Sub("Deleted Items"));
  EXPECT_EQ(top->Sub("Sent Items")->messages.size(), 2u);
  EXPECT_EQ(top->Sub("Deleted Items")->messages.size(), 1u);
}

TEST_F(ExportInPstTest, MappedFoldersAndTranslatedSenders) {
  AddSources({"pstsdk-sample1.pst"});
  const readback::Store source = readback::Read(m_sources.front());
  QStringList path;
  const readback::Folder* withItems = FirstWithMessages(*source.root.Sub("Top of Outlook data file"), path);
  ASSERT_TRUE(withItems);
  ASSERT_FALSE(path.isEmpty());
  const QString senderName = withItems->messages.front().String(0x0C1A);
  ASSERT_FALSE(senderName.isEmpty());
  QString error;
  ASSERT_TRUE(WriteFolderMappingFile(CSourceFolderTree::FolderMappingFilePath(),
                                     {{path.first(), "Recovered Mail"}}, &error));
  ST_EMAIL_MAPPING mapping;
  mapping.m_lstSource << senderName;
  mapping.m_lstTarget << "someone.new@example.org";
  const QString senderAddress = withItems->messages.front().String(0x0C1F);
  if (!senderAddress.isEmpty()) {
    mapping.m_lstSource << senderAddress;
    mapping.m_lstTarget << "someone.new@example.org";
  }
  ASSERT_TRUE(SaveEmailMappingFile(EmailMappingFilePath(), mapping, error));

  auto sheet = OpenWizard();
  ToNewPsts(*sheet, m_out.path());
  sheet->TargetPage()->IncrementalBox()->click();
  sheet->OnNext();
  ASSERT_EQ(sheet->ActivePage(), CExportSheet::kFilterPage);
  // Both switches on in "Advance Option", translation of the sender only; the grids show the files.
  int folderRows = 0, emailRows = 0;
  TestUiHooks().QueueDialogAction([&](QDialog& dialog) {
    auto& options = dynamic_cast<CDlgAddvanceFilterAndMapping&>(dialog);
    folderRows = options.m_gridFolders->GetRowCount();
    emailRows = options.m_gridEmails->GetRowCount();
    options.m_chkFolderMapping->click();
    options.m_chkEmailTranslation->click();
    options.m_chkRecipients->click();
    options.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  });
  ASSERT_FALSE(sheet->FilterPage()->AdvanceOptionButton()->isHidden());
  sheet->FilterPage()->AdvanceOptionButton()->click();
  EXPECT_EQ(folderRows, 1);
  EXPECT_EQ(emailRows, mapping.PairCount());
  EXPECT_EQ(Run(*sheet), kSuccess);
  QFile::remove(CSourceFolderTree::FolderMappingFilePath());
  QFile::remove(EmailMappingFilePath());

  const readback::Store target = readback::Read(m_out.filePath("pstsdk-sample1.pst"));
  const readback::Folder* top = target.root.Sub(kTop);
  ASSERT_TRUE(top);
  EXPECT_FALSE(top->Sub("Top of Outlook data file"));
  EXPECT_FALSE(top->Sub(path.first()));
  const readback::Folder* mapped = top->Sub("Recovered Mail");
  for (const QString& name : path.mid(1)) mapped = mapped ? mapped->Sub(name) : nullptr;
  ASSERT_TRUE(mapped);
  ASSERT_EQ(mapped->messages.size(), withItems->messages.size());
  bool translated = false;
  for (const readback::Item& item : mapped->messages)
    for (std::uint32_t id : {0x0C1Au, 0x0C1Fu})
      translated |= item.String(id).contains("someone.new@example.org", Qt::CaseInsensitive);
  EXPECT_TRUE(translated) << senderName.toStdString() << " / " << senderAddress.toStdString() << " -> "
                          << mapped->messages.front().String(0x0C1A).toStdString() << " / "
                          << mapped->messages.front().String(0x0C1F).toStdString();
}

class ListExportTest : public ExportInPstTest {
 protected:
  // The folders of the sample that hold items, in tree order, with their rows.
  void LoadFolders() {
    AddSources({"aspose-SampleOstFile.ost"});
    m_frame.ExpandFolder(m_roots.front(), m_sources.front());
    CollectFolders(m_roots.front());
    ASSERT_GE(m_folders.size(), 2u);
  }
  void CollectFolders(HTREEITEM parent) {
    TreeControl& tree = m_frame.tree->Control();
    for (HTREEITEM child = tree.GetChildItem(parent); child; child = tree.GetNextSiblingItem(child)) {
      if (tree.GetItemText(child).isEmpty()) continue;
      m_frame.ExpandFolder(child, m_sources.front());
      m_frame.LoadFolderItems(child, tree.GetItemText(child));
      if (m_frame.list->GetRowCount() > 0) {
        m_frame.list->SelectAllRows();
        std::vector<ST_SAVE_ROW> rows = m_frame.list->SelectedSaveRows();
        for (ST_SAVE_ROW& row : rows) row.m_strPstPath = m_sources.front();
        m_folders.emplace_back(child, std::move(rows));
      }
      CollectFolders(child);
    }
  }

  // Runs the dialog into a new PST of this name in the output folder; returns the end message.
  QString Run(CDlgListItemExportInPST& dialog, const QString& name, const std::function<void()>& settings = {},
              const QString& folder = {}) {
    dialog.m_pEngine = m_frame.engine.get();
    dialog.m_pMail = m_frame.mail.get();
    dialog.m_pFolderTree = m_frame.tree;
    dialog.show();
    TestUiHooks().QueueFolder(folder.isEmpty() ? m_out.path() : folder);
    dialog.OnBrowseTarget();
    dialog.NameEdit()->setText(name);
    if (settings) settings();
    const size_t before = TestUiHooks().MessageBoxes().size();
    dialog.m_btnStart->click();
    EXPECT_TRUE(TestUiHooks().WaitForMessageBoxes(before + 1, pelinor::test::ScaledMs(120000)));
    return TestUiHooks().MessageTexts().last();
  }

  // A list export of the first folder's rows into a new PST, Existing.pst in the output folder.
  void MakeExistingPst() {
    CDlgListItemExportInPST first(false);
    first.m_hTreeItem = m_folders.front().first;
    first.m_lstRows = m_folders.front().second;
    ASSERT_EQ(Run(first, "Existing"), kSuccess);
  }

  // The messages of the target folder that stands for a source folder.
  int CountIn(const QString& pst, HTREEITEM folder) {
    QString classes;
    const QString path = m_frame.tree->GetFolderPath(folder, classes).replace("<<QvFolderTag>>", "\\");
    const std::map<QString, int> counts = TargetCounts(pst);
    const auto it = counts.find(path);
    return it == counts.end() ? 0 : it->second;
  }

  std::vector<std::pair<HTREEITEM, std::vector<ST_SAVE_ROW>>> m_folders;
};

TEST_F(ListExportTest, ListRowsLandInTheirFolderOfANewPst) {
  LoadFolders();
  const auto& [folder, rows] = m_folders.back();
  CDlgListItemExportInPST dialog(false);
  dialog.m_hTreeItem = folder;
  dialog.m_lstRows = rows;
  // The password box checked with nothing typed: refused.
  EXPECT_EQ(Run(dialog, "Archive.PST", [&] { dialog.PasswordBox()->click(); }),
            "Please enter the password to protect the PST file.");
  // Typed, then the box unchecked: the PST is made without it.
  dialog.PasswordEdit()->setText("typed");
  dialog.PasswordBox()->click();
  EXPECT_EQ(Run(dialog, "Archive.PST"), kSuccess);
  EXPECT_EQ(dialog.m_wndCount->text(), QStringLiteral("Process %1 of %1 Item").arg(rows.size()));
  const QString pst = m_out.filePath("Archive.PST");
  ASSERT_TRUE(QFileInfo::exists(pst));
  EXPECT_EQ(CountIn(pst, folder), int(rows.size()));
  EXPECT_EQ(Total(TargetCounts(pst)), int(rows.size()));
  const readback::Store store = readback::Read(pst, false);
  EXPECT_EQ(readback::Utf16ToString(store.storeProps.at(0x3001)), "Tarvox_List_Item");
  EXPECT_FALSE(store.storeProps.count(0x67FF));

  // A second run makes a new file; a row that cannot be read is counted as a failure.
  ST_SAVE_ROW missing = rows.front();
  missing.m_item.m_nLocator1 = 0x7FFFFFF0;
  missing.m_item.m_nLocator3 = 0x7FFFFFF0;
  missing.m_item.m_strSubject = "gone";
  dialog.m_lstRows.push_back(missing);
  const QString result = Run(dialog, "Mail.backup");
  EXPECT_TRUE(result.startsWith(QStringLiteral("Process completed with errors: 1 of %1 items").arg(rows.size() + 1)))
      << result.toStdString();
  EXPECT_TRUE(result.contains("\"gone\": The item could not be read")) << result.toStdString();
  EXPECT_EQ(dialog.m_wndCount->text().toStdString(),
            QStringLiteral("Process %1 of %2 Item (1 failed)").arg(rows.size()).arg(rows.size() + 1).toStdString());
  EXPECT_EQ(CountIn(m_out.filePath("Mail.backup.pst"), folder), int(rows.size()));
  EXPECT_EQ(Run(dialog, "Archive.PST").isEmpty(), false);
  EXPECT_TRUE(QFileInfo::exists(m_out.filePath("Archive1.PST")));
}

// The PST file name typed is the user's path below the chosen folder: used as it stands (its
// folders made as the chosen folder is, no character dropped), or refused before the job starts
// in a sentence when it cannot be made. A name taken is numbered, as any new PST's.
TEST_F(ListExportTest, ATypedPstNameIsUsedAsItStands) {
  LoadFolders();
  const auto& [folder, rows] = m_folders.back();
  ASSERT_TRUE(QDir(m_out.path()).mkpath("full"));
  QFile blocker(m_out.filePath("afile"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  ASSERT_TRUE(QFile::link(m_out.filePath("nowhere.pst"), m_out.filePath("dangling.pst")));
  // Names that differ from a typed one only in letter case do not take it.
  ASSERT_TRUE(QDir(m_out.path()).mkpath("dir.pst"));
  QFile numbered(m_out.filePath("dir1.pst"));
  ASSERT_TRUE(numbered.open(QIODevice::WriteOnly));
  numbered.close();
  const QString longName = QString(300, QLatin1Char('n'));
  const auto takenNote = [&](const QString& made, const QString& typed) {
    return QStringLiteral(". The items were written into \"%1\", as \"%2\" is taken.").arg(m_out.filePath(made), typed);
  };
  const struct {
    QString typed;
    QString made;     // below the output folder; empty: refused
    QString refusal;  // what the refusal says
    QString told;     // what the outcome adds
  } cases[] = {
      {"nodir/x.PST", "nodir/x.PST", {}, {}},
      {"a:b*?<c>.pst", "a:b*?<c>.pst", {}, {}},
      {m_out.filePath("full/y"), "full/y.pst", {}, {}},
      // A taken name, here a link to nothing, is neither followed nor replaced: the outcome names the file made.
      {"dangling.pst", "dangling1.pst", {}, takenNote("dangling1.pst", "dangling.pst")},
      {"DIR.pst", "DIR.pst", {}, {}},
      {"DIR.PST", "DIR.PST", {}, {}},
      {"afile/x.pst", {}, QStringLiteral("\"%1\" is a file, not a folder").arg(m_out.filePath("afile")), {}},
      {"sub/", {}, "The PST file name \"sub/\" names a folder.", {}},
      {longName, {}, QStringLiteral("The PST file \"%1.pst\" cannot be made: the path is too long.").arg(m_out.filePath(longName)), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    const QStringList before = pelinor::test::FilesBelow(m_out.path());
    CDlgListItemExportInPST dialog(false);
    dialog.m_hTreeItem = folder;
    dialog.m_lstRows = rows;
    const QString result = Run(dialog, c.typed);
    mapi::PstStore::CloseAll();
    if (c.made.isEmpty()) {
      EXPECT_TRUE(result.contains(c.refusal)) << result.toStdString();
      EXPECT_EQ(pelinor::test::FilesBelow(m_out.path()), before);
      EXPECT_TRUE(dialog.m_wndCount->text().isEmpty()) << dialog.m_wndCount->text().toStdString();
      continue;
    }
    EXPECT_EQ(result, kSuccess + c.told);
    EXPECT_EQ(CountIn(m_out.filePath(c.made), folder), int(rows.size())) << pelinor::test::FilesBelow(m_out.path()).join(", ").toStdString();
  }
  EXPECT_FALSE(QFileInfo::exists(m_out.filePath("nowhere.pst")));
  CDlgListItemExportInPST again(false);
  again.m_hTreeItem = folder;
  again.m_lstRows = rows;
  EXPECT_EQ(Run(again, "nodir/x.PST"), kSuccess + takenNote("nodir/x1.PST", "x.PST"));
  EXPECT_TRUE(QFileInfo::exists(m_out.filePath("nodir/x1.PST")));
}

TEST_F(ListExportTest, SearchRowsOfTwoFoldersIntoAnExistingPst) {
  LoadFolders();
  // A PST made by a list export holds the first folder's rows.
  ASSERT_NO_FATAL_FAILURE(MakeExistingPst());
  const QString existing = m_out.filePath("Existing.pst");
  const int before = CountIn(existing, m_folders.front().first);

  // Search rows alternate between two folders.
  std::vector<ST_SAVE_ROW> rows;
  const auto& a = m_folders.front().second;
  const auto& b = m_folders.back().second;
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i)
    for (const auto* folder : {&m_folders.front(), &m_folders.back()})
      if (i < folder->second.size()) {
        ST_SAVE_ROW row = folder->second[i];
        row.m_bHasFolderPath = true;
        row.m_hFolder = reinterpret_cast<quintptr>(folder->first);
        rows.push_back(row);
      }
  CDlgListItemExportInPST dialog(true);
  dialog.m_lstRows = rows;
  const QString result = Run(dialog, QString(), [&] {
    dialog.ExistingRadio()->click();
    TestUiHooks().QueueOpenFiles({existing});
    dialog.OnBrowsePst();
  });
  EXPECT_EQ(result, kSuccess);
  // The first folder's rows are in the PST already (their copies carry their markers): they are
  // not written twice.
  EXPECT_EQ(CountIn(existing, m_folders.front().first), before);
  EXPECT_EQ(CountIn(existing, m_folders.back().first), m_folders.size() == 1 ? before : int(b.size()));
  EXPECT_EQ(QDir(m_out.path()).entryList({"*.pst"}, QDir::Files).size(), 1);
}

// List rows exported into an existing PST that is their own file, or another file the program
// has open, are refused before the job starts and leave the file as it was.
TEST_F(ListExportTest, RowsAreNotExportedIntoAPstTheProgramHasOpen) {
  LoadFolders();
  ASSERT_NO_FATAL_FAILURE(MakeExistingPst());
  const QString existing = m_out.filePath("Existing.pst");
  mapi::PstStore::CloseAll();
  const QByteArray before = FileHash(existing);
  const HTREEITEM root = m_frame.AddPst(existing);
  ASSERT_TRUE(root);
  m_frame.ExpandFolder(root, existing);
  // The rows of the existing PST's own folder, and the sample's rows while the PST is open.
  HTREEITEM ownFolder = nullptr;
  std::vector<ST_SAVE_ROW> ownRows;
  std::function<void(HTREEITEM)> find = [&](HTREEITEM parent) {
    TreeControl& tree = m_frame.tree->Control();
    for (HTREEITEM child = tree.GetChildItem(parent); child && !ownFolder; child = tree.GetNextSiblingItem(child)) {
      if (tree.GetItemText(child).isEmpty()) continue;
      m_frame.ExpandFolder(child, existing);
      m_frame.LoadFolderItems(child, tree.GetItemText(child));
      if (m_frame.list->GetRowCount() > 0) {
        m_frame.list->SelectAllRows();
        ownRows = m_frame.list->SelectedSaveRows();
        for (ST_SAVE_ROW& row : ownRows) row.m_strPstPath = existing;
        ownFolder = child;
      }
      find(child);
    }
  };
  find(root);
  ASSERT_TRUE(ownFolder);
  struct Case {
    HTREEITEM folder;
    const std::vector<ST_SAVE_ROW>* rows;
    const char* refusal;
  };
  for (const Case& c : {Case{ownFolder, &ownRows, "it is the PST file they come from"},
                        Case{m_folders.front().first, &m_folders.front().second, "is open in the program. Please close it first"}}) {
    SCOPED_TRACE(c.refusal);
    CDlgListItemExportInPST dialog(false);
    dialog.m_hTreeItem = c.folder;
    dialog.m_lstRows = *c.rows;
    const QString result = Run(dialog, QString(), [&] {
      dialog.ExistingRadio()->click();
      TestUiHooks().QueueOpenFiles({existing});
      dialog.OnBrowsePst();
    });
    EXPECT_TRUE(result.contains(c.refusal)) << result.toStdString();
    mapi::PstStore::CloseAll();
    EXPECT_EQ(FileHash(existing), before);
  }
}

// A commit of the target that fails: it may still have put some of its items into the file, or
// a later commit or the close the rest, so the items the outcome names as not written are those
// the file lacks, read back by their markers. A commit refused once (all of its items written
// by the close) and a disk that fills at two moments.
TEST_F(ListExportTest, AFailedCommitNamesAsNotWrittenWhatTheFileLacks) {
  constexpr int kMessages = 150;  // more than one batch between commits
  const QString source = OpenLargeGeneratedSource(kMessages);
  const HTREEITEM root = m_frame.tree->Control().GetRootItem();
  m_sources << source;
  m_frame.ExpandFolder(root, source);
  CollectFolders(root);
  ASSERT_EQ(m_folders.size(), 1u);
  const auto& [folder, rows] = m_folders.front();
  ASSERT_EQ(int(rows.size()), kMessages);
  static const QRegularExpression named("(\\d+) of \\d+ items could not be");
  qint64 size = 0;
  struct Case {
    double diskShare;  // of a whole run's file; 0: no small disk, the commit is refused once
  };
  for (const Case c : {Case{0}, Case{0.5}, Case{0.8}}) {
    SCOPED_TRACE(c.diskShare);
    std::unique_ptr<pelinor::test::SmallFileSystem> disk;
    if (c.diskShare > 0) {
      disk = std::make_unique<pelinor::test::SmallFileSystem>(static_cast<qint64>(c.diskShare * double(size)));
      if (!disk->IsMounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    } else {
      mapi::MapiStandInControl::Instance().InjectFault("Store", 0x6, "Store.Commit: MAPI_E_DISK_ERROR (0x80040116)");
    }
    const QString target = disk ? disk->Path() : m_out.path();
    CDlgListItemExportInPST dialog(false);
    dialog.m_hTreeItem = folder;
    dialog.m_lstRows = rows;
    const QString outcome = Run(dialog, "Part", {}, target);
    mapi::MapiStandInControl::Instance().ClearFaults();
    if (disk) ASSERT_TRUE(disk->Grow(64 << 20));
    int notWritten = 0;
    for (auto it = named.globalMatch(outcome); it.hasNext();) notWritten += it.next().captured(1).toInt();
    mapi::PstStore::CloseAll();
    const int held = CountIn(target + "/Part.pst", folder);
    EXPECT_EQ(notWritten, kMessages - held) << outcome.toStdString();
    if (notWritten == 0) EXPECT_EQ(outcome, kSuccess);
    if (!disk) size = QFileInfo(target + "/Part.pst").size();
  }
}

}  // namespace
