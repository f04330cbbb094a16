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
#include "tests/companions/pstengine/CraftedEmbeddings.h"
#include "tests/support/LostParts.h"
#include "tests/support/ShownText.h"
#include "tests/support/TestSupport.h"

#include <QBrush>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

using namespace pelinor::test;

namespace {

// A job run from its wizard: whether it ended, its rows' statuses (one a line) and failed items.
struct JobResult {
  bool finished = false;
  QString statuses;
  int failed = 0;
  QString outcome;  // what the status page told when the job ended
  QString label;    // the progress line at the end
  QStringList unbalancedRows;  // rows whose Item Count is not Copied + Filtered + Failed
};

void WrongDialog(QDialog& dialog, JobResult* result) {
  result->statuses = QStringLiteral("not the job's wizard: ") + dialog.metaObject()->className();
  dialog.reject();
}

// Every folder of the wizard's source tree, once its posted fill has run.
void CheckEveryRoot(TreeControl& tree) {
  PumpPendingMessages();
  for (HTREEITEM root = tree.GetChildItem(TVI_ROOT); root; root = tree.GetNextSiblingItem(root)) tree.SetCheck(root, true);
}

// Waits for the job on the status page to end and reads its grid (status in the last column).
void ReadJob(CJobStatusPage* page, JobResult* result) {
  result->finished = PumpUntil([&] { return page->m_bJobFinished; }, kWaitMs * 4);
  result->outcome = page->OutcomeShown();
  result->label = page->ProgressLabel()->text();
  GridControl* grid = page->StatusGrid();
  const auto cell = [grid](int r, int column) { return grid->GetCellText(r, column).toInt(); };
  for (int r = 0; r < grid->GetRowCount(); ++r) {
    result->statuses += grid->GetCellText(r, grid->GetColumnCount() - 1) + QLatin1Char('\n');
    result->failed += cell(r, kColFailed);
    if (cell(r, kColItemCount) != cell(r, kColProcessed) + cell(r, kColFiltered) + cell(r, kColFailed))
      result->unbalancedRows << QStringList{grid->GetCellText(r, kColItemCount), grid->GetCellText(r, kColProcessed),
                                            grid->GetCellText(r, kColFiltered), grid->GetCellText(r, kColFailed)}
                                    .join(QLatin1Char('/'));
  }
}

// Saves every item of every file through the save wizard into a new folder, reading the job's rows
// (not finished where the wizard did not open). beforeStart runs as the last page is reached.
JobResult SaveAllItems(CMainFrame* frame, const std::function<void()>& beforeStart = {}) {
  QTemporaryDir target;
  JobResult saved;
  TestUiHooks().QueueDialogAction([&](QDialog& dialog) {
    auto* sheet = dynamic_cast<CSaveSheet*>(&dialog);
    if (!sheet) return WrongDialog(dialog, &saved);
    CheckEveryRoot(sheet->m_pFolderPage->Tree()->Control());
    sheet->OnWizardNext();
    TestUiHooks().QueueFolder(target.path() + QStringLiteral("/"));
    sheet->m_pTargetPage->OnBrowse();
    sheet->OnWizardNext();
    if (beforeStart) beforeStart();
    sheet->OnWizardNext();
    ReadJob(sheet->m_pStatusPage, &saved);
    sheet->done(IDOK);
  });
  if (!target.isValid() || !TriggerCommand(frame, ID_SAVE_ALL_ITEMS)) saved.finished = false;
  return saved;
}

// Exports every item of every file through the export wizard into a new PST in a new folder.
JobResult ExportAllItems(CMainFrame* frame) {
  QTemporaryDir target;
  JobResult exported;
  TestUiHooks().QueueDialogAction([&](QDialog& dialog) {
    auto* sheet = dynamic_cast<CExportSheet*>(&dialog);
    if (!sheet) return WrongDialog(dialog, &exported);
    CheckEveryRoot(sheet->FolderPage()->Tree()->Control());
    sheet->OnNext();
    TestUiHooks().QueueFolder(target.path());
    sheet->TargetPage()->BrowseFolderButton()->click();
    sheet->OnNext();
    sheet->OnNext();
    ReadJob(sheet->StatusPage(), &exported);
    sheet->done(IDOK);
  });
  if (!target.isValid() || !TriggerCommand(frame, ID_EXPORT_ALL_TO_PST)) exported.finished = false;
  return exported;
}

int RowOf(CQMItemList* list, const LostPart& part) {
  for (int i = 0; i < list->GetRowCount(); ++i)
    if (list->GetRowAt(i) && list->GetRowAt(i)->m_nLocator1 == part.nid) return i;
  return -1;
}

// Starts the program on a file whose folder "Inbox" holds one item, and previews that item;
// false where a step did not come about.
bool PreviewTheOneInboxItem(const QString& path, std::unique_ptr<StartedApp>* run) {
  QueueAddFiles({path});
  *run = std::make_unique<StartedApp>(true);
  if (!(*run)->started || !QTest::qWaitFor([] { return !TestUiHooks().Dialogs().empty(); }, kWaitMs)) return false;
  CMainFrame* frame = (*run)->frame;
  CQMItemList* list = frame->ItemList();
  QTreeWidgetItem* folder = FindFolder(frame->FoldersTree()->topLevelItem(0), QStringLiteral("Inbox"));
  if (!folder) return false;
  frame->FoldersTree()->setCurrentItem(folder);
  if (!QTest::qWaitFor([&] { return list->GetRowCount() == 1; }, kWaitMs) ||
      !QTest::qWaitFor([frame] { return !frame->IsPreviewPending(); }, kWaitMs))
    return false;
  list->selectionModel()->select(list->model()->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  list->PreviewSelection();
  return QTest::qWaitFor([frame] { return !frame->IsPreviewPending(); }, kWaitMs);
}

}  // namespace

using DamagedItems = StartedAppTest;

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
    EXPECT_EQ(ShownToolTipText(cell.data(Qt::ToolTipRole).toString()), note);
    EXPECT_EQ(cell.data(Qt::ForegroundRole).value<QBrush>().color(), QColor(255, 0, 0));
  }

  // A save of the file writes both items and notes in their folders' rows what each lacks.
  const JobResult saved = SaveAllItems(frame);
  EXPECT_TRUE(saved.finished);
  EXPECT_EQ(saved.failed, 0) << saved.statuses.toStdString();
  for (const auto& c : cases)
    EXPECT_TRUE(saved.statuses.contains(QStringLiteral(". \"%1\" was saved incomplete: %2").arg(c.part.subject, c.said)))
        << saved.statuses.toStdString();

  // An export into a new PST does the same in its rows.
  const JobResult exported = ExportAllItems(frame);
  EXPECT_TRUE(exported.finished);
  EXPECT_EQ(exported.failed, 0) << exported.statuses.toStdString();
  for (const auto& c : cases)
    EXPECT_TRUE(exported.statuses.contains(QStringLiteral(". \"%1\" was exported incomplete: %2").arg(c.part.subject, c.said)))
        << exported.statuses.toStdString();
}

// A message that embeds itself through each of its twelve attachments and holds a chain of
// embedded messages deeper than the program reads: selecting it shows its preview at once, which
// names each embedded message left out and why, and a save and an export of it say so in their
// rows.
TEST_F(DamagedItems, EmbeddedMessagesThatLoopOrNestTooDeepAreNamedNotFollowed) {
  QTemporaryDir dir(SandboxDir() + QStringLiteral("/loops-XXXXXX"));
  ASSERT_TRUE(dir.isValid());
  pstengine::test::EmbeddingPlan plan{QStringLiteral("Holds itself"), {}};
  std::vector<pstengine::test::Redirect> redirects;
  for (int i = 0; i < 12; ++i) {
    plan.embedded.push_back({QStringLiteral("Copy %1").arg(i), {}});
    redirects.push_back({{i}, {}});
  }
  pstengine::test::EmbeddingPlan* level = &plan;
  for (int i = 1; i <= 10; ++i) {
    level->embedded.push_back({QStringLiteral("Level %1").arg(i), {}});
    level = &level->embedded.back();
  }
  const QString path = dir.filePath(QStringLiteral("loops.pst"));
  QString error;
  ASSERT_TRUE(pstengine::test::WriteCraftedEmbeddings(path, plan, redirects, &error)) << error.toStdString();

  ASSERT_TRUE(PreviewTheOneInboxItem(path, &run));
  CMainFrame* frame = run->frame;
  CQMItemList* list = frame->ItemList();
  const QString note = frame->PreviewPane()->ItemPage()->LostNote();
  const QString deep = QStringLiteral("The embedded message \"Level 8.msg\" could not be recovered: it lies deeper than "
                                      "7 levels of embedded messages.");
  QStringList said;
  for (int i = 0; i < 12; ++i)
    said << QStringLiteral("The embedded message \"Copy %1.msg\" could not be recovered: the file names a message it "
                           "lies within as its content (the file loops there).").arg(i);
  said << deep;
  EXPECT_EQ(note.split(QLatin1Char('\n')), said);
  EXPECT_EQ(ShownToolTipText(list->model()->index(0, ST_ITEM_ROW::kSubject).data(Qt::ToolTipRole).toString()), note);

  const JobResult saved = SaveAllItems(frame);
  EXPECT_TRUE(saved.finished && saved.failed == 0) << saved.statuses.toStdString();
  EXPECT_TRUE(saved.statuses.contains(QStringLiteral("\"Holds itself\" was saved incomplete: ")) &&
              saved.statuses.contains(deep))
      << saved.statuses.toStdString();
}

// Embedded messages left out for lying too deep are named as the file names them, even where the
// name holds what reads as a placeholder ("%2", "%1"): the preview and the save's row say them
// unchanged, next to the level count.
TEST_F(DamagedItems, AnEmbeddedMessageLeftOutTooDeepKeepsANameHoldingPercentDigits) {
  QTemporaryDir dir(SandboxDir() + QStringLiteral("/deep-names-XXXXXX"));
  ASSERT_TRUE(dir.isValid());
  const QStringList names = {QStringLiteral("50%2 off"), QStringLiteral("%1%2")};
  pstengine::test::EmbeddingPlan plan{QStringLiteral("Holds two chains"), {}};
  for (const QString& name : names) {
    pstengine::test::EmbeddingPlan* level = &plan;
    for (int i = 1; i <= 8; ++i) {
      level->embedded.push_back({i == 8 ? name : QStringLiteral("%1 level %2").arg(name.size()).arg(i), {}});
      level = &level->embedded.back();
    }
  }
  const QString path = dir.filePath(QStringLiteral("deep-names.pst"));
  QString error;
  ASSERT_TRUE(pstengine::test::WriteCraftedEmbeddings(path, plan, {}, &error)) << error.toStdString();

  ASSERT_TRUE(PreviewTheOneInboxItem(path, &run));
  CMainFrame* frame = run->frame;
  QStringList said;
  for (const QString& name : names)
    said << QStringLiteral("The embedded message \"") + name +
                QStringLiteral(".msg\" could not be recovered: it lies deeper than 7 levels of embedded messages.");
  EXPECT_EQ(frame->PreviewPane()->ItemPage()->LostNote().toStdString(), said.join(QLatin1Char('\n')).toStdString());

  const JobResult saved = SaveAllItems(frame);
  EXPECT_TRUE(saved.finished && saved.failed == 0) << saved.statuses.toStdString();
  EXPECT_TRUE(saved.statuses.contains(QStringLiteral("\"Holds two chains\" was saved incomplete: ")));
  for (const QString& line : said) EXPECT_TRUE(saved.statuses.contains(line)) << saved.statuses.toStdString();
}

// The file is cut short, or overwritten in place, after the save wizard was opened on it (a pulled
// stick, another program): the folders whose items can no longer be listed fail their rows with the
// engine's sentence, the items the job knew of there count as failed on the row, in the progress
// line and in the outcome, and every row's Item Count is what it copied, filtered and failed.
TEST_F(DamagedItems, FoldersOfAFileChangedDuringASaveFailTheirRowsAndItems) {
  QTemporaryDir dir(SandboxDir() + QStringLiteral("/cut-XXXXXX"));
  ASSERT_TRUE(dir.isValid());
  pstengine::test::EmbeddingPlan plan{QStringLiteral("Holds one"), {{QStringLiteral("Inner"), {}}}};
  const QString path = dir.filePath(QStringLiteral("cut.pst"));
  QString error;
  ASSERT_TRUE(pstengine::test::WriteCraftedEmbeddings(path, plan, {}, &error)) << error.toStdString();
  const auto scramble = [&] {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    quint32 seed = 7;
    for (qsizetype i = 4096; i < bytes.size(); ++i) bytes[i] = char((seed = seed * 1103515245u + 12345u) >> 24);
    file.seek(0);
    file.write(bytes);
  };
  struct Case {
    const char* name;
    std::function<void()> change;
    QString rowStatus;
    QString failedItems;  // in the outcome; empty where the changed file tells the job of no item
  };
  // The overwritten file keeps its size; the cut one is the last change.
  const Case cases[] = {
      {"overwritten", scramble, QStringLiteral("items of this folder could not be read."),
       QStringLiteral("1 of 1 items could not be processed")},
      {"cut short", [&] { QFile(path).resize(512); }, QStringLiteral("The folder cannot be read."), QString()},
  };

  QueueAddFiles({path});
  run = std::make_unique<StartedApp>(true);
  ASSERT_TRUE(run->started);
  ASSERT_TRUE(QTest::qWaitFor([] { return !TestUiHooks().Dialogs().empty(); }, kWaitMs));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JobResult saved = SaveAllItems(run->frame, c.change);
    EXPECT_TRUE(saved.finished);
    EXPECT_TRUE(saved.statuses.contains(c.rowStatus)) << saved.statuses.toStdString();
    EXPECT_TRUE(saved.outcome.startsWith(QStringLiteral("Process completed with errors: ")) &&
                saved.outcome.contains(QStringLiteral(" folders could not be read whole: ")))
        << saved.outcome.toStdString();
    EXPECT_TRUE(saved.unbalancedRows.isEmpty()) << saved.unbalancedRows.join(QLatin1Char(' ')).toStdString();
    if (!c.failedItems.isEmpty()) {
      EXPECT_TRUE(saved.outcome.contains(c.failedItems)) << saved.outcome.toStdString();
      EXPECT_TRUE(saved.label.endsWith(QStringLiteral("(1 failed)"))) << saved.label.toStdString();
    }
  }
}

// A mail whose own property block is damaged is saved and exported from what its folder's list
// holds of it, and each job says so: its folder's row names it as written incomplete, no item
// counts failed, and the outcome tells how many were written incomplete instead of a success.
TEST_F(DamagedItems, AMailWhoseOwnPropertiesAreLostIsWrittenIncompleteNeverASuccess) {
  QTemporaryDir dir(SandboxDir() + QStringLiteral("/props-XXXXXX"));
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("lost-properties.pst"));
  QString error;
  ASSERT_TRUE(WriteLostPropertiesPst(path, {QStringLiteral("Whole before"), QStringLiteral("Lost its own"), QStringLiteral("Whole after")},
                                     QStringLiteral("Lost its own"), &error))
      << error.toStdString();

  QueueAddFiles({path});
  run = std::make_unique<StartedApp>(true);
  ASSERT_TRUE(run->started);
  ASSERT_TRUE(QTest::qWaitFor([] { return !TestUiHooks().Dialogs().empty(); }, kWaitMs));
  const QString note = QStringLiteral("\"Lost its own\" was %1 incomplete: The item's own properties could not be read");
  const JobResult saved = SaveAllItems(run->frame);
  const JobResult exported = ExportAllItems(run->frame);
  for (const auto& [job, done] : {std::pair{&saved, QStringLiteral("saved")}, std::pair{&exported, QStringLiteral("exported")}}) {
    SCOPED_TRACE(done.toStdString());
    EXPECT_TRUE(job->finished);
    EXPECT_EQ(job->failed, 0) << job->statuses.toStdString();
    EXPECT_TRUE(job->statuses.contains(note.arg(done))) << job->statuses.toStdString();
    EXPECT_FALSE(job->outcome.contains(QStringLiteral("successfully"))) << job->outcome.toStdString();
    EXPECT_TRUE(job->outcome.contains(QStringLiteral("1 of 3 items was %1 incomplete").arg(done))) << job->outcome.toStdString();
  }
}
