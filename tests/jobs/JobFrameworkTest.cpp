// The job framework end to end over the real engine and the sample files: the source folder
// and filter pages, the job thread with its hidden dialog, 50 writer threads into a test sink,
// the status grid and its counters, stopping at random moments, the outcome and the report.

#include "BrowseTestFrame.h"
#include "TestJobs.h"
#include "engine/PSTEngineLibrary.h"
#include "jobs/JobReport.h"
#include "jobs/SourceFilterPage.h"
#include "jobs/SourceFolderPage.h"
#include "platform/UiHooks.h"
#include "tests/support/ReportPage.h"
#include "tests/support/ScriptedUiHooks.h"
#include "tests/support/TestSupport.h"
#include "util/StatusRowColors.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <gtest/gtest.h>

using namespace jobtest;
using pelinor::test::FixturePst;
using pelinor::test::TestUiHooks;

namespace {

// The two outcome texts compared with what the status page shows: the first after a run that
// completed, the second after a run the user stopped, which is only matched on its start because
// the page may add to it.
const QString kSuccess = QStringLiteral("Process completed successfully");
const QString kStopped = QStringLiteral("Process stopped by the user");
// The background colours GetCellColors must report for the status cell in StatusBackground: the
// first for a row with failed items, the second for a completed row.
constexpr int kFailedColour = 0xAC193D;
constexpr int kSucceededColour = 0x19961B;

// Column titles handed to the status page; the status cell is read as the last of them, index
// kColumns.size() - 1 = 7.
const QStringList kColumns{QStringLiteral("Description"), QStringLiteral("Folder"),       QStringLiteral("Target"),
                           QStringLiteral("Item Count"),  QStringLiteral("Processed Items"), QStringLiteral("Filtered Items"),
                           QStringLiteral("Failed Items"), QStringLiteral("Status")};

// The wizard's pages over one sample file whose root is the main tree's current item.
struct Wizard {
  // Order matters: the sample file is loaded and its root made the main tree's current item before
  // the folder page is built, so the fill the page posts on construction, run by
  // PumpPendingMessages, starts from that item.
  explicit Wizard(const QString& fixture) {
    RegisterTestJobs();
    path = FixturePst(fixture);
    root = frame.AddPst(path);
    frame.tree->Control().SelectItem(root);
    folders = std::make_unique<CSourceFolderPage>(frame.engine.get(), frame.tree, &sheet);
    PumpPendingMessages();  // the posted fill
    filter = std::make_unique<CSourceFilterPage>(0);
    // The status page starts with the test job type; Start may replace it before the job runs.
    status = std::make_unique<CJobStatusPage>(kTestJobType, &sheet);
    status->SetColumns(kColumns);
  }

  // Next on the folder and filter pages, then the status page starts the job.
  void Start(int jobType = kTestJobType) {
    // The job type is set before any Next, so StartJob runs the type passed here; a refused Next
    // makes the ASSERT return from Start and leaves the job unstarted.
    status->m_nJobType = jobType;
    ASSERT_TRUE(folders->OnWizardNext());
    filter->OnSetActive();
    ASSERT_TRUE(filter->OnWizardNext());
    // The job is given the engine, the folder page's own checked tree and the filter page's record
    // by address, so both pages must outlive the run, which holding them as members ensures.
    status->StartJob(frame.engine.get(), folders->Tree(), &filter->m_Filter);
  }

  // Pumps until the page has shown its outcome.
  QString WaitForOutcome() {
    QElapsedTimer timer;
    timer.start();
    // Polls m_bJobFinished for at most 120000 ms, servicing Qt events in 20 ms slices and the
    // pending messages on each pass; on timeout it returns whatever outcome the page shows by
    // then.
    while (!status->m_bJobFinished && timer.elapsed() < 120000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      PumpPendingMessages();
    }
    return status->OutcomeShown();
  }

  int SumColumn(int column) const {
    int sum = 0;
    GridControl* grid = status->StatusGrid();
    // Adds up one column over every row; a cell that is not a number adds 0, as QString::toInt
    // returns 0 on failure.
    for (int r = 0; r < grid->GetRowCount(); ++r) sum += grid->GetCellText(r, column).toInt();
    return sum;
  }

  int StatusBackground(int row) const {
    int background = -1, text = -1;
    // Reads the colours of the status cell of one row; if GetCellColors writes nothing, -1 is
    // returned.
    StatusGridRow(status->StatusGrid(), row).GetCellColors(kColumns.size() - 1, background, text);
    return background;
  }

  // Members are destroyed in reverse order, so the three pages go before the sheet and the frame
  // whose engine and tree they were given.
  BrowseTestFrame frame;
  RecordingSheet sheet;
  QString path;
  HTREEITEM root = nullptr;
  std::unique_ptr<CSourceFolderPage> folders;
  std::unique_ptr<CSourceFilterPage> filter;
  std::unique_ptr<CJobStatusPage> status;
};

}  // namespace

TEST(JobFramework, RunsEveryCheckedFolderThroughFiftyWriters) {
  PELINOR_REQUIRE_FIXTURES();
  // The sink is cleared first, since its written list is later compared with the processed total.
  ResetSink(0);
  Wizard w(QStringLiteral("aspose-SampleOstFile.ost"));
  // Appointments are left out by the filter page's class filter.
  w.filter->ClassEdit()->setText(QStringLiteral("IPM.Appointment;"));
  w.filter->ExcludeRadio()->setChecked(true);
  // 50 writers is the largest count the pool's clamp keeps, as the ItemWriterPool cases show (51
  // becomes 50).
  w.filter->m_Filter.m_nItemThreadCount = 50;
  w.Start();
  // While the job runs, Finish is shown disabled, the cancel button reads Stop and the report
  // can't be saved yet.
  EXPECT_EQ(w.sheet.buttons, PSWIZB_DISABLEDFINISH);
  EXPECT_EQ(w.sheet.cancelText, QStringLiteral("Stop"));
  EXPECT_FALSE(w.status->SaveReportButton()->isEnabled());
  EXPECT_EQ(w.WaitForOutcome(), kSuccess);

  GridControl* grid = w.status->StatusGrid();
  ASSERT_GT(grid->GetRowCount(), 10);
  const int counted = w.SumColumn(kColItemCount);
  const int processed = w.SumColumn(kColProcessed);
  const int filtered = w.SumColumn(kColFiltered);
  // Every counted item ends either written or left out by the filter, with none failed, and the
  // sink holds exactly the processed items.
  EXPECT_GE(counted, 81);
  EXPECT_GT(filtered, 0);
  EXPECT_EQ(processed + filtered, counted);
  EXPECT_EQ(w.SumColumn(kColFailed), 0);
  EXPECT_EQ(Sink().written.size(), processed);
  // The progress counts what was written; what the filter left out is told beside it.
  EXPECT_EQ(w.status->ProgressLabel()->text(),
            QStringLiteral("Process %1 of %2 Item (%3 filtered)").arg(processed).arg(counted).arg(filtered));
  for (int r = 0; r < grid->GetRowCount(); ++r) {
    EXPECT_EQ(grid->GetCellText(r, kColumns.size() - 1), QStringLiteral("Completed")) << r;
    EXPECT_EQ(w.StatusBackground(r), kSucceededColour) << r;
  }
  // Once finished: Finish is on, cancel is off, close is on and the report can be saved; the
  // success text was the only message shown.
  EXPECT_EQ(w.sheet.buttons, PSWIZB_FINISH);
  EXPECT_FALSE(w.sheet.cancelEnabled);
  EXPECT_TRUE(w.sheet.closeEnabled);
  EXPECT_TRUE(w.status->SaveReportButton()->isEnabled());
  EXPECT_TRUE(w.status->ConfirmStop()) << "a finished job closes without a question";
  EXPECT_EQ(TestUiHooks().MessageTexts(), QStringList{kSuccess});

  // The report of the grid.
  const QString report = pelinor::test::SandboxDir() + QStringLiteral("/status-report");
  // The scripted hooks answer the save dialog with a path that has no extension and the next
  // question with No.
  TestUiHooks().QueueSaveFile(report);
  TestUiHooks().QueueMessageBoxAnswer(IDNO);
  // The heading holds < and >; the reader must still find the page well formed and give the text
  // back in title and h2, which shows the markup was escaped.
  w.status->m_strReportHeading = QStringLiteral("Test <Job>");
  w.status->OnSaveReport();
  QFile file(report + QStringLiteral(".html"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray html = file.readAll();
  const pelinor::test::ReportPage page = pelinor::test::ReadReportPage(html);
  ASSERT_TRUE(page.wellFormed) << page.error.toStdString();
  EXPECT_EQ(page.title, QStringLiteral("Test <Job>"));
  EXPECT_EQ(page.h2, QStringList{QStringLiteral("Test <Job>")});
  EXPECT_EQ(page.rows.size(), grid->GetRowCount() + 1);

  // A name the user gave an extension is written as typed; only a bare name gets ".html".
  const QString reports = pelinor::test::SandboxDir() + QStringLiteral("/reports");
  QDir().mkpath(reports);
  // Chosen name and expected file: .html, .htm and .HTML in any case and other extensions such as
  // .txt are kept, while a name that is only a leading dot part, or has no dot, gets .html added,
  // so .hidden becomes .hidden.html.
  const std::pair<const char*, const char*> names[] = {
      {"/My Report.html", "/My Report.html"}, {"/.report.htm", "/.report.htm"},
      {"/report 10.30.HTML", "/report 10.30.HTML"}, {"/notes.txt", "/notes.txt"},
      {"/.hidden", "/.hidden.html"}, {"/aux", "/aux.html"}};
  for (const auto& [chosen, written] : names) {
    TestUiHooks().QueueSaveFile(reports + QLatin1String(chosen));
    TestUiHooks().QueueMessageBoxAnswer(IDNO);
    w.status->OnSaveReport();
    EXPECT_TRUE(QFileInfo(reports + QLatin1String(written)).isFile()) << chosen;
  }
  // Counted with QDir::Hidden so the dot-named files are seen; exactly six files means no report
  // was written under a second name.
  EXPECT_EQ(QDir(reports).entryList(QDir::Files | QDir::Hidden).size(), qsizetype(std::size(names)));
}

TEST(JobFramework, FailuresEndWithTheFailedWordingAndRedRows) {
  PELINOR_REQUIRE_FIXTURES();
  // Unlike ResetSink(0) above, this setting leads to failed items, which the assertions below
  // require.
  ResetSink(4);
  Wizard w(QStringLiteral("aspose-SampleOstFile.ost"));
  w.Start();
  const QString outcome = w.WaitForOutcome();
  const int failed = w.SumColumn(kColFailed);
  const int counted = w.SumColumn(kColItemCount);
  ASSERT_GT(failed, 0);
  EXPECT_EQ(failed, Sink().failed);
  // The failed wording carries the failed total and the counted total, both summed from the grid.
  EXPECT_EQ(outcome, QStringLiteral("Process completed with errors: %1 of %2 items could not be processed.")
                         .arg(failed)
                         .arg(counted));
  GridControl* grid = w.status->StatusGrid();
  int red = 0;
  for (int r = 0; r < grid->GetRowCount(); ++r) {
    // A row counts as failed by its Failed cell: such a row must have the failed background and a
    // status other than Completed, and at least one must exist.
    const bool rowFailed = grid->GetCellText(r, kColFailed).toInt() > 0;
    EXPECT_EQ(w.StatusBackground(r), rowFailed ? kFailedColour : kSucceededColour) << r;
    if (rowFailed) {
      ++red;
      EXPECT_NE(grid->GetCellText(r, kColumns.size() - 1), QStringLiteral("Completed"));
    }
  }
  EXPECT_GT(red, 0);
}

TEST(JobFramework, StopAnsweredAtRandomMomentsNeverCrashes) {
  PELINOR_REQUIRE_FIXTURES();
  // A seeded generator, so the delays and answers repeat from one test run to the next.
  QRandomGenerator random(20261214);
  int stoppedRuns = 0;
  for (int run = 0; run < 6; ++run) {
    ResetSink(0);
    TestUiHooks().Reset();
    Wizard w(QStringLiteral("aspose-SampleOstFile.ost"));
    w.Start();
    const int delayMs = int(random.bounded(200));
    // Only runs 0, 2 and 4 may answer Yes, once, with a one in three chance per question; the
    // other runs answer No every time and must end with the plain success text.
    const bool stopWithYes = run % 2 == 0;
    QElapsedTimer timer;
    timer.start();
    bool answeredYes = false;
    // No at random moments, then (every other run) Yes; and questions until the job has ended.
    while (!w.status->m_bJobFinished && timer.elapsed() < 120000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      PumpPendingMessages();
      if (timer.elapsed() < delayMs) continue;
      // Questions start only after the random delay of under 200 ms, and one is asked on every
      // pass until the job ends.
      const bool yes = stopWithYes && !answeredYes && random.bounded(3) == 0;
      TestUiHooks().QueueMessageBoxAnswer(yes ? IDYES : IDNO);
      // ConfirmStop returns whether the page may close; a Yes that gets false back while the job
      // still runs counts as a stop, and at that moment cancel and close must be disabled.
      const bool mayClose = w.status->ConfirmStop();
      if (!mayClose && yes && !w.status->m_bJobFinished) {
        answeredYes = true;
        EXPECT_FALSE(w.sheet.cancelEnabled);
        EXPECT_FALSE(w.sheet.closeEnabled);
      }
    }
    const QString outcome = w.WaitForOutcome();
    if (answeredYes) {
      ++stoppedRuns;
      EXPECT_TRUE(outcome.startsWith(kStopped)) << outcome.toStdString();
    }
    else
      EXPECT_EQ(outcome, kSuccess);
    // Whether stopped or not, the engine stays loaded and processed plus filtered still equals
    // counted.
    EXPECT_EQ(w.frame.engine->IsLoaded(), true);
    EXPECT_EQ(w.SumColumn(kColProcessed) + w.SumColumn(kColFiltered), w.SumColumn(kColItemCount));
  }
  // At least one of the three runs allowed a Yes must actually have stopped its job.
  EXPECT_GT(stoppedRuns, 0);
}

TEST(JobFramework, AJobTypeWithoutADialogEndsAtOnce) {
  PELINOR_REQUIRE_FIXTURES();
  // Both job types given here must end with the could-not-start outcome, an empty grid and Finish
  // enabled.
  for (int type : {99, kFailingFactoryJobType}) {
    TestUiHooks().Reset();
    Wizard w(QStringLiteral("pstsdk-sample1.pst"));
    w.Start(type);
    EXPECT_EQ(w.WaitForOutcome(), QStringLiteral("The process could not start: this kind of job is not available."));
    EXPECT_EQ(w.status->StatusGrid()->GetRowCount(), 0);
    EXPECT_EQ(w.sheet.buttons, PSWIZB_FINISH);
  }
}

namespace {

// Holds the stop question open until the job's worker has ended, then answers No.
class HoldingHooks : public UiHooks {
 public:
  explicit HoldingHooks(CJobStatusPage& page) : m_page(page) {}
  // Any other message box is answered IDOK at once; the stop question blocks until the worker's
  // end is seen or 30000 ms pass, then services events 20 times, records whether the page had
  // already marked the job finished and answers No.
  int ShowMessageBox(MessageBoxKind, const QString& text, const QString&, UINT) override {
    if (text != QStringLiteral("Would you like to stop the process?")) return IDOK;
    asked = true;
    workerEnded = WorkerEndSeen().Wait(30000);
    for (int i = 0; i < 20; ++i) {
      QCoreApplication::processEvents();
      PumpPendingMessages();
    }
    finishedWhileOpen = m_page.m_bJobFinished;
    return IDNO;
  }
  bool asked = false;
  bool workerEnded = false;
  // Starts true, so the test's EXPECT_FALSE only passes once the question really ran and saw the
  // flag still false.
  bool finishedWhileOpen = true;

 private:
  CJobStatusPage& m_page;
};

}  // namespace

TEST(JobFramework, AJobEndingWhileTheStopQuestionIsOpenWaitsForTheAnswer) {
  RegisterTestJobs();
  WorkerEndSeen().Reset();
  RecordingSheet sheet;
  // The empty job type runs with no engine, tree or filter below.
  CJobStatusPage page(kEmptyJobType, &sheet);
  page.SetColumns(kColumns);
  HoldingHooks hooks(page);
  {
    // The scoped hooks route the stop question to HoldingHooks only inside these braces.
    pelinor::test::ScopedUiHooks scoped(&hooks);
    page.StartJob(nullptr, nullptr, nullptr);
    // Stop is asked at once; the No answer means the page may not close.
    EXPECT_FALSE(page.ConfirmStop());
  }
  EXPECT_TRUE(hooks.asked);
  EXPECT_TRUE(hooks.workerEnded);
  // The worker ended while the question was open, yet the page did not finish then; afterwards it
  // must finish with the success text and Control() must be null.
  EXPECT_FALSE(hooks.finishedWhileOpen);
  QElapsedTimer timer;
  timer.start();
  while (!page.m_bJobFinished && timer.elapsed() < 30000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    PumpPendingMessages();
  }
  EXPECT_EQ(page.OutcomeShown(), kSuccess);
  EXPECT_EQ(page.Control(), nullptr);
}
