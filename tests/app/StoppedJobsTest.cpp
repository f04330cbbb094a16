// Stopping a job from its wizard, as the started program opens it from its ribbon: while the stop
// question is open the job writes no more than the items in hand and the page counts what is on
// disk; after Yes nothing more is written, the label tells how far the job got, the folder the
// stop came in reads as stopped partway, and every checked folder the job never came to has a row
// that says so.
#include "app/CommandIds.h"
#include "browse/QMFolderView.h"
#include "companions/pstformat/MessageStoreWriter.h"
#include "jobs/JobDialog.h"
#include "jobs/JobStatusPage.h"
#include "jobs/SourceFolderPage.h"
#include "jobs/SourceFolderTree.h"
#include "output/ExportSheet.h"
#include "output/ExportTargetPage.h"
#include "output/SaveItemPool.h"
#include "output/SaveSheet.h"
#include "output/SaveStatusPage.h"
#include "output/SaveTargetPage.h"
#include "platform/Window.h"
#include "tests/app/AppFixture.h"
#include "tests/companions/pstformat/PstReadBack.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WaitFor.h"
#include "util/StatusRowColors.h"

#include <QDirIterator>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <functional>
#include <ostream>
#include <utility>
#include <set>
#include <vector>

using namespace pelinor::test;
using namespace pelinor::pst;

namespace {

const QString kStopQuestion = QStringLiteral("Would you like to stop the process?");
const QString kBigFolder = QStringLiteral("A Big");
constexpr int kBigItems = 3000;
// Every item of the two files the test checks.
constexpr int kAllItems = kBigItems + 2 * 3 + 2 * 2;

struct SourceFolder {
  QStringList path;
  int items;
};

// A file of its own store name whose folders each hold the given items; every item carries one
// attachment.
QString WriteSource(const QString& path, const QString& store, const std::vector<SourceFolder>& folders) {
  PstWriter writer;
  QString error;
  EXPECT_TRUE(writer.Create(path, store, QString(), &error)) << error.toStdString();
  for (const SourceFolder& folder : folders) {
    QStringList classes;
    for (int level = 0; level < folder.path.size(); ++level) classes << QStringLiteral("IPF.Note");
    const std::uint32_t id = writer.GetOrCreateFolderPath(folder.path, classes, &error);
    EXPECT_NE(id, 0u) << error.toStdString();
    const QString name = folder.path.last();
    for (int i = 0; i < folder.items; ++i) {
      PstMessage message;
      message.properties.Set(prop::kMessageClass, PropertyValue::String(QStringLiteral("IPM.Note")));
      message.properties.Set(prop::kSubject, PropertyValue::String(QStringLiteral("%1 %2").arg(name).arg(i)));
      message.properties.Set(prop::kBody, PropertyValue::String(QStringLiteral("Item %1 of %2.").arg(i).arg(name)));
      message.properties.Set(prop::kMessageFlags, PropertyValue::Int32(static_cast<std::int32_t>(kMessageFlagHasAttach)));
      PstAttachment attachment;
      attachment.data = QByteArray("attached ") + QByteArray::number(i);
      attachment.properties.Set(prop::kAttachFilename, PropertyValue::String(QStringLiteral("a%1.txt").arg(i)));
      attachment.properties.Set(prop::kAttachLongFilename, PropertyValue::String(QStringLiteral("a%1.txt").arg(i)));
      message.attachments.push_back(attachment);
      EXPECT_TRUE(writer.AppendMessage(id, message, &error)) << error.toStdString();
    }
  }
  EXPECT_TRUE(writer.Close(&error)) << error.toStdString();
  return path;
}

// The program's hooks, with a user who reads the window while the stop question is open.
class PatientUser : public ScriptedUiHooks {
 public:
  std::function<void()> whileOpen;
  int ShowMessageBox(MessageBoxKind kind, const QString& text, const QString& caption, UINT type) override {
    if (text == kStopQuestion && whileOpen) std::exchange(whileOpen, nullptr)();
    return ScriptedUiHooks::ShowMessageBox(kind, text, caption, type);
  }
};

struct Row {
  QString source, status;
  int counted = 0, processed = 0;
  int background = -1;
};

std::vector<Row> ReadRows(GridControl* grid) {
  std::vector<Row> rows;
  const int status = grid->GetColumnCount() - 1;
  for (int r = 0; r < grid->GetRowCount(); ++r) {
    Row row{grid->GetCellText(r, kColSourceFolder), grid->GetCellText(r, status), grid->GetCellText(r, kColItemCount).toInt(),
            grid->GetCellText(r, kColProcessed).toInt()};
    int text = -1;
    StatusGridRow(grid, r).GetCellColors(status, row.background, text);
    rows.push_back(row);
  }
  return rows;
}

// What a job has put below target, read without the program: the files a save job placed (not
// the hidden ones it is still writing), or the messages libpff reads in the target PST files.
int ItemsOnDisk(const QString& target, bool pst, int* writing = nullptr) {
  int items = 0;
  if (pst) {
    for (const QString& name : QDir(target).entryList({QStringLiteral("*.pst")}, QDir::Files)) {
      QString error;
      for (const auto& [folder, messages] : readback::CountMessages(target + QLatin1Char('/') + name, &error))
        items += messages;
    }
    return items;
  }
  for (QDirIterator it(target, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
    const QFileInfo file = it.nextFileInfo();
    if (file.fileName().startsWith(QLatin1Char('.'))) {
      if (writing) ++*writing;
    } else if (!file.absolutePath().contains(QStringLiteral("/.")))
      ++items;
  }
  return items;
}

int SumColumn(GridControl* grid, int column) {
  int sum = 0;
  for (int r = 0; r < grid->GetRowCount(); ++r) sum += grid->GetCellText(r, column).toInt();
  return sum;
}

std::string Lines(const std::vector<Row>& rows) {
  std::string text;
  for (const Row& row : rows)
    text += QStringLiteral("%1 | %2 | %3 | %4\n").arg(row.source).arg(row.counted).arg(row.processed).arg(row.status).toStdString();
  return text;
}

int BigRowCount(GridControl* grid) {
  for (int r = 0; r < grid->GetRowCount(); ++r)
    if (grid->GetCellText(r, kColSourceFolder).endsWith(kBigFolder)) return grid->GetCellText(r, kColItemCount).toInt();
  return 0;
}

// How a job kind's wizard is opened, and its pages passed up to its status page.
struct JobKind {
  const char* name;
  UINT command;
  bool pst;      // the items go into PST files
  int inFlight;  // the items that may be in hand as the stop question opens
};
void PrintTo(const JobKind& kind, std::ostream* os) { *os << kind.name; }

CSourceFolderTree* SourceTree(QDialog& dialog) {
  if (auto* save = dynamic_cast<CSaveWizardSheet*>(&dialog)) return save->m_pFolderPage->Tree();
  if (auto* exporter = dynamic_cast<CExportSheet*>(&dialog)) return exporter->FolderPage()->Tree();
  return nullptr;
}

CJobStatusPage* StartJob(QDialog& dialog, const QString& target, ScriptedUiHooks& hooks) {
  if (auto* save = dynamic_cast<CSaveWizardSheet*>(&dialog)) {
    save->OnWizardNext();
    hooks.QueueFolder(target + QStringLiteral("/"));
    save->m_pTargetPage->OnBrowse();
    save->OnWizardNext();
    save->OnWizardNext();
    return save->m_pStatusPage;
  }
  if (auto* exporter = dynamic_cast<CExportSheet*>(&dialog)) {
    exporter->OnNext();
    hooks.QueueFolder(target);
    exporter->TargetPage()->BrowseFolderButton()->click();
    exporter->OnNext();
    exporter->OnNext();
    return exporter->StatusPage();
  }
  return nullptr;
}

}  // namespace

// Each job kind runs in a program of its own: a stopped job reads the folders of the file it did
// not come to, and the next job would find them loaded.
class StoppedJobs : public StartedAppTest, public ::testing::WithParamInterface<JobKind> {};

// Two files are checked; the second one's folders were never opened in any tree. Every row
// names its folder the same way, the store's name first, whether the job reached the folder or
// not.
TEST_P(StoppedJobs, TheStoppedFolderReadsStoppedPartwayAndEveryFolderNotReachedHasARow) {
  const JobKind& kind = GetParam();
  QTemporaryDir source;
  ASSERT_TRUE(source.isValid());
  const QString first = WriteSource(source.filePath(QStringLiteral("Stop.pst")), QStringLiteral("Stop"),
                                    {{{kBigFolder}, kBigItems}, {{QStringLiteral("B Later")}, 3}, {{QStringLiteral("C Later")}, 3}});
  const QString second = WriteSource(source.filePath(QStringLiteral("Unopened.pst")), QStringLiteral("Unopened"),
                                     {{{QStringLiteral("D Unopened")}, 2}, {{QStringLiteral("D Unopened"), QStringLiteral("E Below")}, 2}});
  const QString bigRow = QStringLiteral("Stop\\") + kBigFolder;
  const QStringList firstOwn{kBigFolder, QStringLiteral("B Later"), QStringLiteral("C Later")};
  const QStringList secondOwn{QStringLiteral("D Unopened"), QStringLiteral("D Unopened\\E Below")};
  QueueAddFiles({first, second});
  run = std::make_unique<StartedApp>(true);
  ASSERT_TRUE(run->started);
  CMainFrame* frame = run->frame;
  ASSERT_TRUE(PumpUntil([] { return !TestUiHooks().Dialogs().empty(); }, kWaitMs));
  // Both files come in closed; the user opens the first and selects its store, the second stays
  // closed.
  CQMFoldersTree* folders = frame->FoldersTree();
  ASSERT_TRUE(PumpUntil([&] { return folders->topLevelItemCount() == 2; }, kWaitMs));
  QTreeWidgetItem* firstFile = folders->topLevelItem(0)->text(0) == first ? folders->topLevelItem(0) : folders->topLevelItem(1);
  firstFile->setExpanded(true);
  QTreeWidgetItem* store = nullptr;
  ASSERT_TRUE(PumpUntil([&] { return (store = FindFolder(firstFile, QStringLiteral("Stop"))) != nullptr; }, kWaitMs));
  folders->setCurrentItem(store);
  ASSERT_TRUE(PumpUntil([frame] { return frame->FoldersTree()->GetSelectedFolder() != nullptr; }, kWaitMs));
  const int watchdog = SetModalWatchdogLimit(kWaitMs * 8);

  CStatusRowColors colors;
  colors.ResetColors();
  TestUiHooks().Reset();
  PatientUser user;
  ScopedUiHooks hooks(&user);
  QTemporaryDir target;
  ASSERT_TRUE(target.isValid());
  bool finished = false, opened = false, secondUnloaded = false;
  // Every checked folder, as its row names it. The second file holds the folders the writer
  // makes in every file, as the first does, and its own.
  std::set<QString> checked;
  std::vector<Row> atQuestion, rows;
  QString outcome, label;
  // Items on disk as the question opens, once the job has settled, after a further wait, and
  // at the end; the page's processed items when it settled and after the wait.
  int onDiskAtQuestion = -1, writingAtQuestion = 0, settled = -1, afterWait = -1, atEnd = -1;
  int shownAtEnd = -1;
  user.QueueDialogAction([&](QDialog& dialog) {
    CSourceFolderTree* tree = SourceTree(dialog);
    if (!tree) return dialog.reject();
    opened = true;
    PumpPendingMessages();  // the source tree's posted fill
    TreeControl& control = tree->Control();
    for (HTREEITEM root = control.GetChildItem(TVI_ROOT); root; root = control.GetNextSiblingItem(root)) {
      CQMFoldersTree::Item(root)->setCheckState(0, Qt::Checked);
      if (control.GetItemText(root) == second) secondUnloaded = tree->IsPlaceholder(control.GetChildItem(root));
    }
    const std::function<void(HTREEITEM, const QString&)> collect = [&](HTREEITEM item, const QString& path) {
      for (HTREEITEM child = control.GetChildItem(item); child; child = control.GetNextSiblingItem(child)) {
        const QString childPath = path.isEmpty() ? control.GetItemText(child) : path + QLatin1Char('\\') + control.GetItemText(child);
        if (control.GetCheck(child) && tree->IsFolderItem(child)) {
          checked.insert(childPath);
          const QString inStore = childPath.section(QLatin1Char('\\'), 1);
          if (!firstOwn.contains(inStore)) checked.insert(QStringLiteral("Unopened\\") + inStore);
        }
        collect(child, childPath);
      }
    };
    for (HTREEITEM root = control.GetChildItem(TVI_ROOT); root; root = control.GetNextSiblingItem(root)) collect(root, QString());
    for (const QString& own : secondOwn) checked.insert(QStringLiteral("Unopened\\") + own);
    CJobStatusPage* status = StartJob(dialog, target.path(), user);
    GridControl* grid = status->StatusGrid();
    // The user stops while the large folder is in progress.
    if (!PumpUntil([&] { return BigRowCount(grid) >= 20 || status->m_bJobFinished; }, kWaitMs * 4)) return;
    user.whileOpen = [&] {
      atQuestion = ReadRows(grid);
      onDiskAtQuestion = ItemsOnDisk(target.path(), kind.pst, &writingAtQuestion);
      // The items in hand are finished, made durable and counted; then the job holds.
      const auto shownAsOnDisk = [&](int& onDisk) {
        int writing = 0;
        onDisk = ItemsOnDisk(target.path(), kind.pst, &writing);
        return writing == 0 && onDisk == SumColumn(grid, kColProcessed);
      };
      EXPECT_EVENTUALLY(shownAsOnDisk(settled), kWaitMs * kWaitScale);
      QTest::qWait(1000);
      EXPECT_EVENTUALLY(shownAsOnDisk(afterWait), kWaitMs * kWaitScale);
    };
    user.QueueMessageBoxAnswer(IDYES);
    dialog.reject();  // the wizard's Stop
    finished = PumpUntil([&] { return status->m_bJobFinished; }, kWaitMs * 4);
    rows = ReadRows(grid);
    outcome = status->OutcomeShown();
    label = status->ProgressLabel()->text();
    atEnd = ItemsOnDisk(target.path(), kind.pst);
    shownAtEnd = SumColumn(grid, kColProcessed);
    dialog.done(IDOK);
  });
  ASSERT_TRUE(TriggerCommand(frame, kind.command));
  ASSERT_TRUE(opened);
  ASSERT_TRUE(finished);
  EXPECT_TRUE(secondUnloaded) << "the second file's folders were loaded before the job";
  EXPECT_TRUE(outcome.startsWith(QStringLiteral("Process stopped by the user"))) << outcome.toStdString();
  ASSERT_FALSE(atQuestion.empty()) << "the stop question was not asked";

  // While the question is open no item starts: what is on disk grows by the items in hand at
  // most (a PST's items are seen once committed: from the commit the pause took), and the page
  // shows what is on disk.
  const int atOpen = kind.pst ? settled : onDiskAtQuestion + writingAtQuestion;
  EXPECT_LE(afterWait, atOpen + kind.inFlight) << "written while the stop question was open; as it opened: "
                                               << onDiskAtQuestion << " (+" << writingAtQuestion
                                               << " being written), once settled: " << settled;
  // After Yes nothing more is written; what was written is counted, and the label tells the
  // items processed of all the checked folders hold.
  EXPECT_EQ(atEnd, afterWait) << "written after Yes";
  EXPECT_EQ(shownAtEnd, atEnd);
  EXPECT_LT(atEnd, kAllItems);
  EXPECT_EQ(label.toStdString(), QStringLiteral("Process %1 of %2 Item").arg(atEnd).arg(kAllItems).toStdString());

  // The large folder reads as stopped partway, in neither the done nor the failed colour.
  const auto rowOf = [&](const QString& folder) {
    return std::find_if(rows.begin(), rows.end(), [&](const Row& row) { return row.source == folder; });
  };
  const auto big = rowOf(bigRow);
  ASSERT_NE(big, rows.end()) << Lines(rows);
  // Its Item Count is what the folder holds; the items reached are in the other columns.
  EXPECT_EQ(big->counted, kBigItems) << Lines(rows);
  EXPECT_LT(big->processed, kBigItems) << Lines(rows);
  EXPECT_EQ(big->status, QStringLiteral("Stopped after %1 of %2 items: the rest of the folder was not exported")
                             .arg(big->processed)
                             .arg(kBigItems))
      << Lines(rows);
  EXPECT_EQ(big->background, int(colors.m_clrSkippedBack.rgb() & 0xFFFFFF)) << Lines(rows);

  // Every checked folder of both files has one row, named as the reached one is; those not
  // reached say so, in the same neutral colour.
  std::set<QString> rowFolders;
  for (const Row& row : rows) rowFolders.insert(row.source);
  EXPECT_EQ(rowFolders, checked) << Lines(rows);
  EXPECT_EQ(rows.size(), checked.size()) << Lines(rows);
  for (const QString& later : checked) {
    if (later == bigRow) continue;
    const auto it = rowOf(later);
    if (it == rows.end()) continue;
    EXPECT_EQ(it->status, CJobDialog::kStoppedFolder) << Lines(rows);
    EXPECT_EQ(it->background, int(colors.m_clrSkippedBack.rgb() & 0xFFFFFF)) << Lines(rows);
    EXPECT_EQ(it->processed, 0) << Lines(rows);
  }
  // The rows hold every item the progress line counts of, reached or not.
  int held = 0;
  for (const Row& row : rows) held += row.counted;
  EXPECT_EQ(held, kAllItems) << Lines(rows);
  SetModalWatchdogLimit(watchdog);
}

INSTANTIATE_TEST_SUITE_P(EveryJobKind, StoppedJobs,
                         ::testing::Values(JobKind{"SaveItems", ID_SAVE_ALL_ITEMS, false, CSaveItemPool::DefaultWorkers()},
                                           JobKind{"SaveAttachments", ID_SAVE_ALL_ATTACHMENTS, false, 1},
                                           // The writer threads the export uses.
                                           JobKind{"ExportIntoANewPst", ID_EXPORT_ALL_TO_PST, true,
                                                   std::max(1, QThread::idealThreadCount() - 1)}),
                         [](const auto& info) { return std::string(info.param.name); });
