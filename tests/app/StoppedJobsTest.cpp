// Stopping a job from its wizard, as the started program opens it from its ribbon: the folder the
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
#include "output/SaveSheet.h"
#include "output/SaveStatusPage.h"
#include "output/SaveTargetPage.h"
#include "platform/Window.h"
#include "tests/app/AppFixture.h"
#include "tests/support/TestSupport.h"
#include "util/StatusRowColors.h"

#include <QPushButton>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <utility>
#include <set>

using namespace pelinor::test;
using namespace pelinor::pst;

namespace {

const QString kStopQuestion = QStringLiteral("Would you like to stop the process?");
const QString kBigFolder = QStringLiteral("A Big");
constexpr int kBigItems = 3000;
const QStringList kLaterFolders{QStringLiteral("B Later"), QStringLiteral("C Later")};

// A file whose first folder is large and whose two later folders are small; every item carries
// one attachment.
QString WriteSource(const QString& folder) {
  const QString path = folder + QStringLiteral("/Stop.pst");
  PstWriter writer;
  QString error;
  EXPECT_TRUE(writer.Create(path, QStringLiteral("Stop"), QString(), &error)) << error.toStdString();
  const QStringList names = QStringList{kBigFolder} + kLaterFolders;
  for (const QString& name : names) {
    const std::uint32_t id = writer.GetOrCreateFolderPath({name}, {QStringLiteral("IPF.Note")}, &error);
    EXPECT_NE(id, 0u) << error.toStdString();
    const int items = name == kBigFolder ? kBigItems : 3;
    for (int i = 0; i < items; ++i) {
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
};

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

using StoppedJobs = StartedAppTest;

TEST_F(StoppedJobs, TheStoppedFolderReadsStoppedPartwayAndEveryFolderNotReachedHasARow) {
  QTemporaryDir source;
  ASSERT_TRUE(source.isValid());
  const QString pst = WriteSource(source.path());
  QueueAddFiles({pst});
  run = std::make_unique<StartedApp>(true);
  ASSERT_TRUE(run->started);
  CMainFrame* frame = run->frame;
  ASSERT_TRUE(PumpUntil([] { return !TestUiHooks().Dialogs().empty(); }, kWaitMs));
  ASSERT_TRUE(PumpUntil([frame] { return frame->FoldersTree()->GetSelectedFolder() != nullptr; }, kWaitMs));
  const int watchdog = SetModalWatchdogLimit(kWaitMs * 8);

  const JobKind kinds[] = {
      {"save items", ID_SAVE_ALL_ITEMS},
      {"save attachments", ID_SAVE_ALL_ATTACHMENTS},
      {"export into a new PST", ID_EXPORT_ALL_TO_PST},
  };
  CStatusRowColors colors;
  colors.ResetColors();
  for (const JobKind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    TestUiHooks().Reset();
    PatientUser user;
    ScopedUiHooks hooks(&user);
    QTemporaryDir target;
    ASSERT_TRUE(target.isValid());
    std::set<QString> checked;
    bool finished = false, opened = false;
    std::vector<Row> atQuestion, rows;
    QString outcome;
    user.QueueDialogAction([&](QDialog& dialog) {
      CSourceFolderTree* tree = SourceTree(dialog);
      if (!tree) return dialog.reject();
      opened = true;
      PumpPendingMessages();  // the source tree's posted fill
      TreeControl& control = tree->Control();
      for (HTREEITEM root = control.GetChildItem(TVI_ROOT); root; root = control.GetNextSiblingItem(root))
        CQMFoldersTree::Item(root)->setCheckState(0, Qt::Checked);
      const std::function<void(HTREEITEM)> collect = [&](HTREEITEM item) {
        for (HTREEITEM child = control.GetChildItem(item); child; child = control.GetNextSiblingItem(child)) {
          if (control.GetCheck(child) && tree->IsFolderItem(child)) checked.insert(control.GetItemText(child));
          collect(child);
        }
      };
      collect(TVI_ROOT);
      CJobStatusPage* status = StartJob(dialog, target.path(), user);
      GridControl* grid = status->StatusGrid();
      // The user stops while the large folder is in progress.
      if (!PumpUntil([&] { return BigRowCount(grid) >= 20 || status->m_bJobFinished; }, kWaitMs * 4)) return;
      user.whileOpen = [&] { atQuestion = ReadRows(grid); };
      user.QueueMessageBoxAnswer(IDYES);
      dialog.reject();  // the wizard's Stop
      finished = PumpUntil([&] { return status->m_bJobFinished; }, kWaitMs * 4);
      rows = ReadRows(grid);
      outcome = status->OutcomeShown();
      dialog.done(IDOK);
    });
    ASSERT_TRUE(TriggerCommand(frame, kind.command));
    ASSERT_TRUE(opened);
    ASSERT_TRUE(finished);
    EXPECT_TRUE(outcome.startsWith(QStringLiteral("Process stopped by the user"))) << outcome.toStdString();
    ASSERT_FALSE(atQuestion.empty()) << "the stop question was not asked";

    // The large folder reads as stopped partway, in neither the done nor the failed colour.
    const Row* big = nullptr;
    for (const Row& row : rows)
      if (row.source.endsWith(kBigFolder)) big = &row;
    ASSERT_NE(big, nullptr) << Lines(rows);
    EXPECT_LT(big->counted, kBigItems) << Lines(rows);
    EXPECT_EQ(big->status, QStringLiteral("Stopped after %1 of %2 items: the rest of the folder was not exported")
                               .arg(big->counted)
                               .arg(kBigItems))
        << Lines(rows);
    EXPECT_EQ(big->background, int(colors.m_clrSkippedBack.rgb() & 0xFFFFFF)) << Lines(rows);

    // Every checked folder has its row; those not reached say so, in the same neutral colour.
    std::set<QString> rowFolders;
    for (const Row& row : rows) rowFolders.insert(row.source.section(QLatin1Char('\\'), -1));
    EXPECT_EQ(rowFolders, checked) << Lines(rows);
    EXPECT_EQ(rows.size(), checked.size()) << Lines(rows);
    for (const QString& later : kLaterFolders) {
      const auto it = std::find_if(rows.begin(), rows.end(), [&](const Row& row) { return row.source.endsWith(later); });
      if (it == rows.end()) {
        ADD_FAILURE() << "no row for " << later.toStdString() << "\n" << Lines(rows);
        continue;
      }
      EXPECT_EQ(it->status, CJobDialog::kStoppedFolder) << Lines(rows);
      EXPECT_EQ(it->background, int(colors.m_clrSkippedBack.rgb() & 0xFFFFFF)) << Lines(rows);
      EXPECT_EQ(it->counted, 0) << Lines(rows);
    }
  }
  SetModalWatchdogLimit(watchdog);
}
