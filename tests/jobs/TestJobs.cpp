/*
 * Defines the job types the tests register by number: a writer job that runs the real engine over
 * the checked folders of the source tree, and an empty job that only waits. For each checked
 * folder, the writer job opens one status row, waits until all writers are idle, and asks the
 * engine for the folder's items. These come back one by one through OnPstItem, which skips the
 * items the filter rejects and hands the others to a pool of writer threads that record them into
 * a shared sink. Sink() and WorkerEndSeen() are function statics shared by every job and test, so
 * ResetSink should run before a job.
 */
#include "TestJobs.h"

#include "browse/search/ExportFilter.h"
#include "browse/search/ItemFilter.h"
#include "engine/PSTEngineLibrary.h"
#include "engine/records/PropertyTags.h"
#include "engine/records/PstMessages.h"
#include "engine/records/QMRecords.h"
#include "jobs/JobItemFilter.h"
#include "jobs/JobThread.h"
#include "jobs/SourceFolderTree.h"

namespace jobtest {
namespace {

// Separator between folder levels in the tree's paths; it is replaced by a backslash in the row's
// folder text.
const QString kFolderTag = QStringLiteral("<<QvFolderTag>>");

class CTestWriterJob : public CJobDialog {
 public:
  explicit CTestWriterJob(const ST_JOB_SETUP& setup) : CJobDialog(setup) {}

 protected:
  bool OnInitDialog() override {
    // The writer count comes from the filter's item thread count, or the pool default without a
    // filter; the pool is built before the base initialisation runs.
    m_pool = std::make_unique<CItemWriterPool>(m_pFilter ? m_pFilter->m_nItemThreadCount
                                                         : CItemWriterPool::kDefaultWriters);
    return CJobDialog::OnInitDialog();
  }

  void RunWorker() override {
    TreeControl& tree = m_pSourceTree->Control();
    // The first callback runs for each checked root and selects the store file by the root's text;
    // the second runs for each checked folder.
    WalkCheckedFolders([&](HTREEITEM root) { m_pEngine->SelectedPSTFile(tree.GetItemText(root)); },
                       [&](HTREEITEM folder) {
                         QString classes;
                         const QString path = m_pSourceTree->GetFolderPathAndClasses(folder, classes);
                         // Writers still busy with the previous folder finish before a new row is
                         // opened.
                         m_pool->WaitForAllWriters();
                         OpenFolderRow(QStringLiteral("test"), QString(path).replace(kFolderTag, QStringLiteral("\\")),
                                       QStringLiteral("sink"), QStringLiteral("Creating destination folder"));
                         SetCurrentStatus(QStringLiteral("Running"));
                         // A stop returns from this folder's callback before any of its items are
                         // fetched.
                         if (ShouldStop()) return;
                         SetRunState(GetRunState());
                         m_pEngine->SetPSTParentGUI(GetSafeHwnd(), GetSafeHwnd());
                         // The engine is given the main-tree item that this source-tree folder
                         // stands for; its items arrive as OnPstItem calls.
                         m_pEngine->GetAllPSTItemFromFolder(m_pSourceTree->MainItem(folder));
                         m_pool->WaitForAllWriters();
                       });
    // The final wait lets every writer count its result before the last row is closed.
    m_pool->WaitForAllWriters();
    CloseCurrentRow();
  }

  LRESULT OnPstItem(WPARAM, LPARAM lParam) override {
    const auto* header = reinterpret_cast<const CQMPropertyBag*>(lParam);
    if (IsStopRequested()) {
      SetRunState(RUN_STATE_STOP);
      return 0;
    }
    // A filtered-out item is counted as both counted and skipped, through synchronous messages to
    // the job window.
    if (IsJobItemFilteredOut(m_pEngine, m_pFilter, *header, QString())) {
      SendMessage(GetSafeHwnd(), WM_JOB_COUNT, JOB_COUNT_COUNTED, 0);
      SendMessage(GetSafeHwnd(), WM_JOB_COUNT, JOB_COUNT_SKIPPED, 0);
      return 0;
    }
    ST_ITEM_WRITER_SLOT* slot = m_pool->TakeWriterSlot();
    // The slot's free event is reset here and set again only at the very end of WriteItem.
    slot->m_FreeEvent.Reset();
    slot->m_strSubject = header->GetString(0x0037);
    slot->m_pRow = CurrentRow();
    slot->m_pJob = this;
    slot->m_hJobWindow = GetSafeHwnd();
    slot->m_pLabel = m_pProgressLabel;
    m_pool->StartWriter(slot, [this, slot] { WriteItem(slot); });
    // Pending messages, a stop request among them, are handled before the stop check that follows.
    PumpPendingMessages();
    if (IsStopRequested()) SetRunState(RUN_STATE_STOP);
    return 0;
  }

  void ReleaseJobResources() override { m_pool.reset(); }

 private:
  // Runs on a writer thread. Under the sink lock, each delivery is numbered; with failEvery 3,
  // items 3, 6, 9 and so on fail and stay out of written.
  void WriteItem(ST_ITEM_WRITER_SLOT* slot) {
    TestSink& sink = Sink();
    bool fail = false;
    {
      std::lock_guard guard(sink.lock);
      ++sink.delivered;
      fail = sink.failEvery > 0 && sink.delivered % sink.failEvery == 0;
      if (fail)
        ++sink.failed;
      else
        sink.written << slot->m_strSubject;
    }
    slot->m_bWritten = !fail;
    slot->m_strError = fail ? QStringLiteral("Simulated write failure") : QString();
    {
      CEventGateHold hold(Gate());
      // The result is counted only inside the gate hold.
      CountWriterResult(slot->m_pRow, false, slot->m_bWritten, slot->m_strError);
    }
    // Setting the free event last hands the slot back only after its result is counted.
    slot->m_FreeEvent.Set();
  }

  std::unique_ptr<CItemWriterPool> m_pool;
};

class CEmptyJob : public CJobDialog {
 public:
  explicit CEmptyJob(const ST_JOB_SETUP& setup) : CJobDialog(setup) {}
  // Sets WorkerEndSeen when WM_JOB_FINISHED arrives, then passes the message on unchanged.
  LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
    if (msg == WM_JOB_FINISHED) WorkerEndSeen().Set();
    return CJobDialog::OnMessage(msg, wParam, lParam);
  }

 protected:
  // Ends only once the stop question is open, so that its end meets the open question.
  void RunWorker() override {
    while (GetRunState() != RUN_STATE_PAUSED) ServingSleep(1);
  }
};

}  // namespace

Event& WorkerEndSeen() {
  static Event seen(true, false);
  return seen;
}

TestSink& Sink() {
  static TestSink sink;
  return sink;
}

// Cleared under the lock, so a writer still running never sees a half-reset sink.
void ResetSink(int failEvery) {
  std::lock_guard guard(Sink().lock);
  Sink().written.clear();
  Sink().failEvery = failEvery;
  Sink().delivered = 0;
  Sink().failed = 0;
}

void RegisterTestJobs() {
  // The function-local static runs the registration once per process, even under concurrent first
  // calls; later calls do nothing.
  static const bool registered = [] {
    CThreadExportPSTItem::RegisterJobType(kTestJobType, [](const ST_JOB_SETUP& setup) {
      return std::unique_ptr<CJobDialog>(new CTestWriterJob(setup));
    });
    CThreadExportPSTItem::RegisterJobType(kFailingFactoryJobType,
                                          [](const ST_JOB_SETUP&) { return std::unique_ptr<CJobDialog>(); });
    CThreadExportPSTItem::RegisterJobType(kEmptyJobType, [](const ST_JOB_SETUP& setup) {
      return std::unique_ptr<CJobDialog>(new CEmptyJob(setup));
    });
    return true;
  }();
  (void)registered;
}

}  // namespace jobtest
