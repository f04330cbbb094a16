// The export into PST driven through its wizard and its list dialog over the sample files: new
// PSTs (all folders, a filtered subset, with a password, split), an existing PST, incremental
// runs, failures and their outcome texts; every target read back by libpff.

#include "BrowseTestFrame.h"
#include "companions/mapi/MapiStandInControl.h"
#include "companions/mapi/PstStore.h"
#include "engine/MailLibrary.h"
#include "engine/PSTEngineLibrary.h"
#include "jobs/SourceFolderPage.h"
#include "output/DlgExportInPST.h"
#include "output/DlgListItemExportInPST.h"
#include "output/ExportSheet.h"
#include "output/ExportTargetPage.h"
#include "platform/UiHooks.h"
#include "tests/companions/mapi/pst/PstReadBack.h"
#include "tests/mailstore/MailStoreTestSupport.h"
#include "tests/support/ScriptedUiHooks.h"
#include "tests/support/TestSupport.h"
#include "util/StatusRowColors.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using pelinor::test::FixturePst;
using pelinor::test::TestUiHooks;
namespace readback = pelinor::pst::readback;

namespace {

const QString kSuccess = QStringLiteral("Process completed successfully");
const QString kTop = QStringLiteral("Top of Personal Folders");
constexpr int kStatusColumn = 7;
constexpr int kFailedColour = 0xAC193D;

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

int Total(const std::map<QString, int>& counts) {
  int total = 0;
  for (const auto& [path, n] : counts) total += n;
  return total;
}

class ExportInPstTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PELINOR_REQUIRE_FIXTURES();
    mailstore::test::ResetStandIn();
    ASSERT_TRUE(m_out.isValid());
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
    auto sheet = std::make_unique<CExportSheet>(m_frame.engine.get(), m_frame.tree, m_frame.mail.get());
    PumpPendingMessages();  // the source tree's posted fill
    TreeControl& tree = sheet->FolderPage()->Tree()->Control();
    for (HTREEITEM root = tree.GetChildItem(TVI_ROOT); root; root = tree.GetNextSiblingItem(root)) tree.SetCheck(root, true);
    return sheet;
  }

  // Source folders -> target: new PSTs in the output folder.
  static void ToNewPsts(CExportSheet& sheet, const QString& folder) {
    sheet.OnNext();
    ASSERT_EQ(sheet.CurrentPage(), CExportSheet::kTargetPage);
    TestUiHooks().QueueFolder(folder);
    sheet.TargetPage()->BrowseFolderButton()->click();
  }

  // Target -> filter -> status, then waits for the job's end.
  static QString Run(CExportSheet& sheet) {
    sheet.OnNext();
    EXPECT_EQ(sheet.CurrentPage(), CExportSheet::kFilterPage);
    sheet.OnNext();
    EXPECT_EQ(sheet.CurrentPage(), CExportSheet::kStatusPage);
    CExportStatusPage* status = sheet.StatusPage();
    QElapsedTimer timer;
    timer.start();
    while (!status->m_bJobFinished && timer.elapsed() < 240000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      PumpPendingMessages();
    }
    EXPECT_TRUE(status->m_bJobFinished);
    return status->OutcomeShown();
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
  QTemporaryDir m_out;
  std::vector<HTREEITEM> m_roots;
  QStringList m_sources;
};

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
  // The subjects of one folder as libpff reads them in the source and in the target.
  const readback::Store source = readback::Read(FixturePst("pstsdk-sample1.pst"));
  const readback::Store target = readback::Read(m_out.filePath("pstsdk-sample1.pst"));
  ASSERT_TRUE(source.ok && target.ok);
  // The source's folders below its root land below the target's top folder.
  const readback::Folder* sourceTop = source.root.Sub("Top of Outlook data file");
  ASSERT_TRUE(sourceTop);
  QStringList path;
  const readback::Folder* inSource = FirstWithMessages(*sourceTop, path);
  const readback::Folder* inTarget = target.root.Sub(kTop) ? target.root.Sub(kTop)->Sub(sourceTop->name) : nullptr;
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

}  // namespace
