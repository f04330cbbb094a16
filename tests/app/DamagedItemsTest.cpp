// Items of a damaged copy that lost their body or an attachment, as the started program shows
// them: the list marks them once their loss is known, the preview says what is missing, and a
// save job's row notes the items it saved without it.
#include "app/CommandIds.h"
#include "browse/ItemListModel.h"
#include "browse/ItemRow.h"
#include "browse/QMFolderView.h"
#include "browse/QMItemView.h"
#include "browse/preview/DlgItemPriview.h"
#include "browse/preview/QMPreviewView.h"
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
#include "tests/support/LostParts.h"
#include "tests/support/TestSupport.h"

#include <QBrush>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace pelinor::test;

namespace {

// Columns of the save-items grid.
enum { kFailed = 6, kStatus = 7 };

int RowOf(CQMItemList* list, const LostPart& part) {
  for (int i = 0; i < list->GetRowCount(); ++i)
    if (list->GetRowAt(i) && list->GetRowAt(i)->m_nLocator1 == part.nid) return i;
  return -1;
}

}  // namespace

class DamagedItems : public ::testing::Test {
 protected:
  void SetUp() override {
    PELINOR_REQUIRE_FIXTURES();
    ClearProgramSettings();
  }
  void TearDown() override {
    TestUiHooks().QueueMessageBoxAnswer(IDYES);
    TestUiHooks().QueueMessageBoxAnswer(IDNO);
    run.reset();
  }

  std::unique_ptr<StartedApp> run;
};

// What the program says of a body by its property.
QString BodyName(uint16_t id) {
  switch (id) {
    case pstformat::kPidBody: return QStringLiteral("plain-text");
    case pstformat::kPidHtml: return QStringLiteral("HTML");
    default: return QStringLiteral("RTF");
  }
}

TEST_F(DamagedItems, TheListPreviewAndSaveJobSayWhatCouldNotBeRecovered) {
  const QString sample = CopyFixtureToTemp(QStringLiteral("aspose-SampleOstFile.ost"));
  ASSERT_FALSE(sample.isEmpty());
  LostPart body, attachment;
  ASSERT_TRUE(FindLostParts(sample, &body, &attachment));
  const QString damaged = WriteDamagedCopy(sample, {body, attachment});
  ASSERT_FALSE(damaged.isEmpty());

  QueueAddFiles({damaged});
  run = std::make_unique<StartedApp>(true);
  ASSERT_TRUE(run->started);
  CMainFrame* frame = run->frame;
  ASSERT_TRUE(frame->Engine()->IsLoaded());
  ASSERT_TRUE(QTest::qWaitFor([] { return !TestUiHooks().Dialogs().empty(); }, kWaitMs));
  CQMItemList* list = frame->ItemList();

  const struct {
    const LostPart& part;
    QString said;
  } cases[] = {
      {body, QStringLiteral("The %1 body (").arg(BodyName(body.bodyId))},
      {attachment, QStringLiteral("The attachment \"%1\" (").arg(attachment.attachmentName)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.part.subject.toStdString());
    QTreeWidgetItem* folder = FindFolder(frame->FoldersTree()->topLevelItem(0), c.part.folder);
    ASSERT_NE(folder, nullptr);
    frame->FoldersTree()->setCurrentItem(folder);
    ASSERT_TRUE(QTest::qWaitFor([&] { return RowOf(list, c.part) >= 0; }, kWaitMs))
        << c.part.folder.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([frame] { return !frame->IsPreviewPending(); }, kWaitMs));
    const int row = RowOf(list, c.part);
    list->selectionModel()->select(list->model()->index(row, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    list->PreviewSelection();
    ASSERT_TRUE(QTest::qWaitFor([frame] { return !frame->IsPreviewPending(); }, kWaitMs));
    const QString note = frame->PreviewPane()->ItemPage()->LostNote();
    EXPECT_TRUE(note.startsWith(c.said)) << note.toStdString();
    EXPECT_TRUE(note.endsWith(QStringLiteral(") could not be recovered."))) << note.toStdString();
    EXPECT_TRUE(frame->PreviewPane()->ItemPage()->LostNoteLabel()->isVisibleTo(frame->PreviewPane()));
    const QModelIndex cell = list->model()->index(row, ST_ITEM_ROW::kSubject);
    EXPECT_EQ(cell.data(Qt::ToolTipRole).toString(), note);
    EXPECT_EQ(cell.data(Qt::ForegroundRole).value<QBrush>().color(), QColor(255, 0, 0));
  }

  // A save of the file writes both items and notes in their folders' rows what each lacks.
  QTemporaryDir target;
  ASSERT_TRUE(target.isValid());
  QString statuses;
  int failed = 0;
  bool finished = false;
  TestUiHooks().QueueDialogAction([&](QDialog& dialog) {
    auto* saveSheet = dynamic_cast<CSaveSheet*>(&dialog);
    if (!saveSheet) {
      statuses = QStringLiteral("not the save wizard: ") + dialog.metaObject()->className();
      dialog.reject();
      return;
    }
    CSaveSheet& sheet = *saveSheet;
    PumpPendingMessages();  // the source tree's posted fill
    TreeControl& tree = sheet.m_pFolderPage->Tree()->Control();
    for (HTREEITEM root = tree.GetChildItem(TVI_ROOT); root; root = tree.GetNextSiblingItem(root)) tree.SetCheck(root, true);
    sheet.OnWizardNext();
    TestUiHooks().QueueFolder(target.path() + QStringLiteral("/"));
    sheet.m_pTargetPage->OnBrowse();
    sheet.OnWizardNext();
    sheet.OnWizardNext();
    finished = PumpUntil([&] { return sheet.m_pStatusPage->m_bJobFinished; }, kWaitMs * 4);
    GridControl* grid = sheet.m_pStatusPage->StatusGrid();
    for (int r = 0; r < grid->GetRowCount(); ++r) {
      statuses += grid->GetCellText(r, kStatus) + QLatin1Char('\n');
      failed += grid->GetCellText(r, kFailed).toInt();
    }
    sheet.done(IDOK);
  });
  ASSERT_TRUE(TriggerCommand(frame, ID_SAVE_ALL_ITEMS));
  EXPECT_TRUE(finished);
  EXPECT_EQ(failed, 0) << statuses.toStdString();
  for (const auto& c : cases)
    EXPECT_TRUE(statuses.contains(QStringLiteral("Completed. \"%1\" was saved incomplete: %2").arg(c.part.subject, c.said)) ||
                statuses.contains(QStringLiteral(" \"%1\" was saved incomplete: %2").arg(c.part.subject, c.said)))
        << statuses.toStdString();

  // An export into a new PST does the same in its rows.
  QTemporaryDir exportTarget;
  ASSERT_TRUE(exportTarget.isValid());
  QString exported;
  int exportFailed = 0;
  bool exportFinished = false;
  TestUiHooks().QueueDialogAction([&](QDialog& dialog) {
    auto* sheet = dynamic_cast<CExportSheet*>(&dialog);
    if (!sheet) {
      exported = QStringLiteral("not the export wizard: ") + dialog.metaObject()->className();
      dialog.reject();
      return;
    }
    PumpPendingMessages();  // the source tree's posted fill
    TreeControl& tree = sheet->FolderPage()->Tree()->Control();
    for (HTREEITEM root = tree.GetChildItem(TVI_ROOT); root; root = tree.GetNextSiblingItem(root)) tree.SetCheck(root, true);
    sheet->OnNext();
    TestUiHooks().QueueFolder(exportTarget.path());
    sheet->TargetPage()->BrowseFolderButton()->click();
    sheet->OnNext();
    sheet->OnNext();
    exportFinished = PumpUntil([&] { return sheet->StatusPage()->m_bJobFinished; }, kWaitMs * 4);
    GridControl* grid = sheet->StatusPage()->StatusGrid();
    for (int r = 0; r < grid->GetRowCount(); ++r) {
      exported += grid->GetCellText(r, grid->GetColumnCount() - 1) + QLatin1Char('\n');
      exportFailed += grid->GetCellText(r, kFailed).toInt();
    }
    sheet->done(IDOK);
  });
  ASSERT_TRUE(TriggerCommand(frame, ID_EXPORT_ALL_TO_PST));
  EXPECT_TRUE(exportFinished);
  EXPECT_EQ(exportFailed, 0) << exported.toStdString();
  for (const auto& c : cases)
    EXPECT_TRUE(exported.contains(QStringLiteral(". \"%1\" was exported incomplete: %2").arg(c.part.subject, c.said)))
        << exported.toStdString();
}
