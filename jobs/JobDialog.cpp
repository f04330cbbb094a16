/*
 * Runs a job's status bookkeeping on the job thread around a nested modal loop. DoModal calls
 * OnInitDialog, which starts two threads: a pause thread that wakes on each pause notice and
 * refreshes the label, and the worker, which counts the selection, runs RunWorker and posts
 * WM_JOB_FINISHED back here to end the loop. DoModal then stops the pause thread, releases the
 * job's resources and builds an outcome for folders that could not be read. The counters and grid
 * rows change under m_gate from the writers and the job thread alike. The destructor joins the
 * worker, copies the counts into the shared control and only then tells the status page.
 */
#include "jobs/JobDialog.h"

#include "engine/PSTEngineLibrary.h"
#include "engine/records/PstMessages.h"
#include "jobs/SourceFolderTree.h"
#include "util/TextHelpers.h"

#include <algorithm>
#include <malloc.h>

namespace {
// CloseCurrentRow and CountWriterResult compare statuses with these texts for exact equality, so a
// changed word changes how rows close.
const QString kRunning = QStringLiteral("Running");
const QString kCompleted = QStringLiteral("Completed");
const QString kSkipped = QStringLiteral("Process Skipped");
const QString kCompletedWithErrors = QStringLiteral("Completed with errors");
// Folder paths from the tree carry this tag between levels; the rows replace it with a backslash.
const QString kFolderTag = QStringLiteral("<<QvFolderTag>>");
// IsStoppedStatus matches this prefix, so it must stay the start of every partway status.
const QString kStoppedPartway = QStringLiteral("Stopped after ");
}  // namespace

// With no control in the setup a private one is made, so m_pControl is never null and the rest
// dereferences it unchecked.
CJobDialog::CJobDialog(const ST_JOB_SETUP& setup)
    : m_pEngine(setup.m_pEngine),
      m_pSourceTree(setup.m_pSourceTree),
      m_pFilter(setup.m_pFilter),
      m_pProgressLabel(setup.m_pProgressLabel),
      m_pStatusGrid(setup.m_pStatusGrid),
      m_hStatusPage(setup.m_hStatusPage),
      m_pControl(setup.m_pControl ? setup.m_pControl : std::make_shared<CJobControl>()) {
  if (m_pEngine) {
    CPSTEngineLibrary* engine = m_pEngine;
    // The sink captures the engine pointer, not the dialog, and passes each run state on as the
    // engine's stop flag.
    m_pControl->AttachEngine([engine](int state) { engine->SetPSTStopProcessFlag(state); });
  }
}

// Unregistering first means the worker's final PostMessage to this window is dropped. The counts
// are stored in the control before WM_JOB_FINISHED is posted, so the page reads final values.
// Example: 2 incomplete of 10 counted with done "saved" gives "2 of 10 items were saved
// incomplete: ...".
CJobDialog::~CJobDialog() {
  UnregisterWindow();  // the worker's last post goes nowhere now
  m_worker.Join();
  StopPauseWorker();
  m_pControl->DetachEngine();
  m_pControl->m_nItemsCounted = m_nCounted;
  m_pControl->m_nItemsFailed = m_nFailed;
  if (m_nIncomplete > 0)
    m_pControl->m_strIncomplete = QStringLiteral("%1 of %2 items %3 %4 incomplete: the folders' rows say what could not be recovered.")
                                      .arg(m_nIncomplete)
                                      .arg(m_nCounted)
                                      .arg(m_nIncomplete == 1 ? QStringLiteral("was") : QStringLiteral("were"), m_strIncompleteDone);
  if (m_hStatusPage) PostMessage(m_hStatusPage, WM_JOB_FINISHED, 0, 0);
}

// A subclass's OnInitDialog may fail and return IDCANCEL. The pause thread is joined before
// ReleaseJobResources, so OnPaused cannot run while resources go.
int CJobDialog::DoModal() {
  if (!OnInitDialog()) return IDCANCEL;
  RunModalLoop();
  StopPauseWorker();
  ReleaseJobResources();
  // What the job's items took (a damaged item's embedded messages can take hundreds of MB) goes
  // back to the system, not kept in the worker threads' heaps after the job.
  malloc_trim(0);
  // Only where the job set no outcome itself. With 3 of 40 failed and one unread folder, after a
  // stop this gives "Process stopped by the user. 3 of 40 items could not be processed; 1 of 5
  // folders could not be read whole: "Inbox".".
  if (m_pControl->m_strOutcome.isEmpty() && !m_lstUnreadFolders.isEmpty()) {
    // Folders whose listing failed are told beside the items that failed: their rows alone would
    // leave a job that reached no item of them "completed".
    QStringList problems;
    if (m_nFailed > 0) problems << QStringLiteral("%1 of %2 items could not be processed").arg(m_nFailed).arg(m_nCounted);
    problems << UnreadFoldersProblem();
    m_pControl->m_strOutcome = (IsStopRequested() ? QStringLiteral("Process stopped by the user. ")
                                                  : QStringLiteral("Process completed with errors: ")) +
                               problems.join(QStringLiteral("; ")) + QLatin1Char('.');
  }
  {
    // Shows the last counts, which the writers' throttle may have left unshown.
    CEventGateHold hold(m_gate);
    UpdateLabel();
  }
  return IDOK;
}

bool CJobDialog::OnInitDialog() {
  m_RowColors.ResetColors();
  m_RowColors.AddHighlightColumn(kColSourceFolder);
  m_RowColors.SetStatusColumn(StatusColumn());
  // The handle is taken before the worker starts, because the worker posts to it after RunWorker.
  const WindowHandle self = GetSafeHwnd();
  m_pauseWorker.Start([this] {
    for (;;) {
      m_pauseBegun.Wait();
      // StopPauseWorker sets the flag before the event, so the wake that ends the thread sees it.
      if (m_bPauseWorkerQuit) return;
      OnPaused();
    }
  });
  // The page that pauses waits for nothing the job does: the notice only wakes the thread.
  m_pControl->AttachPauseNotice([this] { m_pauseBegun.Set(); });
  m_worker.Start([this, self] {
    // The selection is counted before the walk, so the label has its total from the first item.
    CountSelection();
    RunWorker();
    PostMessage(self, WM_JOB_FINISHED, 0, 0);
  });
  return true;
}

void CJobDialog::SetRunState(int state) { m_pControl->SetRunState(state); }

// WaitWhilePaused blocks while the state is the pause value and returns the state that follows;
// any state other than running then ends the walk.
bool CJobDialog::ShouldStop() const { return IsStopRequested() || WaitWhilePaused() != RUN_STATE_RUNNING; }

LRESULT CJobDialog::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_PST_ITEM:
      PumpPendingMessages();
      // Codes that carry no item are answered with 0 before the job's handler sees them.
      if (!IsPstItem(wParam, lParam)) return 0;
      return OnPstItem(wParam, lParam);
    case WM_JOB_COUNT: OnJobCount(wParam); return 0;
    case WM_JOB_FINISHED: OnWorkerFinished(); return 0;
    default: return 0;
  }
}

// The base answers every item with 0; each job's dialog handles items itself.
LRESULT CJobDialog::OnPstItem(WPARAM, LPARAM) { return 0; }

void CJobDialog::OnWorkerFinished() {
  // A pause open when the worker ends holds the loop until it is resolved.
  WaitWhilePaused();
  EndModalLoop(IDOK);
}

// A counted item raises only T and returns without a label update. A written or skipped item
// raises S, and a skipped one adds to nothing else: ProgressText derives the filtered count from
// what is left. Unknown codes change nothing.
void CJobDialog::OnJobCount(WPARAM code) {
  CEventGateHold hold(m_gate);
  switch (code) {
    case JOB_COUNT_COUNTED:
      ++m_nCounted;
      AdvanceCell(m_pCurrentRow, kColItemCount);
      return;
    case JOB_COUNT_WRITTEN:
      ++m_nDone;
      ++m_nWritten;
      AdvanceCell(m_pCurrentRow, kColProcessed);
      break;
    case JOB_COUNT_SKIPPED:
      ++m_nDone;
      AdvanceCell(m_pCurrentRow, kColFiltered);
      break;
    default: return;
  }
  UpdateLabel();
}

void CJobDialog::StopPauseWorker() {
  // Detaching first keeps any later pause from setting the event after the thread has been told to
  // quit.
  m_pControl->DetachPauseNotice();
  m_bPauseWorkerQuit = true;
  m_pauseBegun.Set();
  m_pauseWorker.Join();
}

void CJobDialog::OnPaused() {
  CEventGateHold hold(m_gate);
  UpdateLabel();
}

// Each result raises both T and S and exactly one of the Filtered, Processed and Failed columns. A
// skipped item never raises m_nFailed, even when it carries an error.
void CJobDialog::CountWriterResult(int row, bool skipped, bool written, const QString& error) {
  ++m_nCounted;
  ++m_nDone;
  AdvanceCell(row, kColItemCount);
  if (skipped) {
    AdvanceCell(row, kColFiltered);
  } else if (written) {
    ++m_nWritten;
    AdvanceCell(row, kColProcessed);
  } else {
    ++m_nFailed;
    AdvanceCell(row, kColFailed);
  }
  if (m_pStatusGrid && row >= 0) {
    // Only a failed item with error text puts that text in the status; every other result shows
    // Running.
    const QString status = (!skipped && !written && !error.isEmpty()) ? error : kRunning;
    // A later success never hides the error text of a failed item of the same folder.
    const bool keepError = status == kRunning && m_pStatusGrid->GetColumnCount() > kColFailed + 1 &&
                           m_pStatusGrid->GetCellText(row, kColFailed).toInt() > 0;
    if (!keepError && m_pStatusGrid->GetCellText(row, StatusColumn()) != status)
      m_pStatusGrid->SetCellText(row, StatusColumn(), status);
  }
  UpdateLabelThrottled();
}

void CJobDialog::UpdateLabelThrottled() {
  // While the stop question is open every count is shown as it comes: no later one follows.
  if (GetRunState() != RUN_STATE_RUNNING) {
    UpdateLabel();
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  // At most one update per kLabelIntervalMs while running. m_lastLabel starts at the clock's
  // epoch, so the first call always shows.
  if (now - m_lastLabel < std::chrono::milliseconds(kLabelIntervalMs)) return;
  m_lastLabel = now;
  UpdateLabel();
}

void CJobDialog::UpdateLabel() {
  if (m_pProgressLabel) m_pProgressLabel->SetWindowText(ProgressText());
}

QString CJobDialog::ProgressText() const {
  // The first count is what was written; the items passed over or lost are told beside it, in
  // the grid's words, so that the line never reads as if they had been written. The total is
  // the grid's Item Count: it holds the items filtered, passed over and failed alike.
  QStringList others;
  // Example: done 10, written 6, failed 2, passed over 1 leaves 1 filtered.
  const int filtered = m_nDone - m_nWritten - m_nFailed - m_nPassedOver;
  if (filtered > 0) others << QStringLiteral("%1 filtered").arg(filtered);
  if (m_nPassedOver > 0) others << QStringLiteral("%1 passed over").arg(m_nPassedOver);
  // Capped at the failed count. With 5 maybe and 2 failed, both failed items read as "may be in
  // the target" and no "failed" part is shown.
  const int maybe = std::min(ItemsMaybeInTarget(), m_nFailed);
  if (m_nFailed > maybe) others << QStringLiteral("%1 failed").arg(m_nFailed - maybe);
  if (maybe > 0) others << QStringLiteral("%1 may be in the target").arg(maybe);
  return ProgressLine(m_nWritten, ChosenItems(), others);
}

QString CJobDialog::ProgressLine(int written, int total, const QStringList& others) {
  const QString text = QStringLiteral("Process %1 of %2 Item").arg(written).arg(total);
  return others.isEmpty() ? text : text + QStringLiteral(" (") + others.join(QStringLiteral(", ")) + QLatin1Char(')');
}

// m_nSelectionTotal is -1 until CountSelection ends, so the items read serve as the total until
// then.
int CJobDialog::ChosenItems() const { return std::max(m_nCounted, m_nSelectionTotal); }

QString CJobDialog::StoppedItemsText() const {
  const int chosen = ChosenItems();
  QStringList parts{QStringLiteral("%1 of %2 items were written").arg(m_nWritten).arg(chosen)};
  const auto were = [](int count) { return count == 1 ? QStringLiteral("1 was") : QStringLiteral("%1 were").arg(count); };
  const int filtered = m_nDone - m_nWritten - m_nFailed - m_nPassedOver;
  // Those the target may hold are told apart by the job, as the progress line tells them.
  const int maybe = std::min(ItemsMaybeInTarget(), m_nFailed);
  if (m_nFailed > maybe) parts << QStringLiteral("%1 could not be processed").arg(m_nFailed - maybe);
  if (filtered > 0) parts << were(filtered) + QStringLiteral(" filtered");
  if (m_nPassedOver > 0) parts << were(m_nPassedOver) + QStringLiteral(" passed over");
  // Example: chosen 12, done 8, written 7, failed 1 gives "7 of 12 items were written, 1 could not
  // be processed, 4 were not reached".
  const int notReached = chosen - m_nDone;
  if (notReached > 0) parts << were(notReached) + QStringLiteral(" not reached");
  return parts.join(QStringLiteral(", "));
}

void CJobDialog::CountSelection() {
  if (!m_pEngine || !m_pSourceTree) return;
  int total = 0;
  // While held, the engine only reports each folder's size and sends no items. It is released
  // before the gate is taken.
  m_pControl->HoldEngineStopped(true);
  for (HTREEITEM root : SourceRoots()) {
    for (HTREEITEM folder : m_pSourceTree->CheckedFoldersBelow(root, true)) {
      int items = -1;
      m_pEngine->GetAllPSTItemFromFolder(m_pSourceTree->MainItem(folder), &items);
      // A failed count (negative) adds nothing, and the folder is recorded as holding 0.
      total += std::max(items, 0);
      m_FolderItems[folder] = std::max(items, 0);
    }
  }
  m_pControl->HoldEngineStopped(false);
  CEventGateHold hold(m_gate);
  m_nSelectionTotal = total;
  UpdateLabel();
}

void CJobDialog::AdvanceCell(int row, int column) {
  // Row -1 (no current row) or no grid leaves the counters shown unchanged.
  if (m_pStatusGrid && row >= 0) m_pStatusGrid->IncrementCell(row, column, 1);
}

// The status is the last column; -1 without a grid.
int CJobDialog::StatusColumn() const { return m_pStatusGrid ? m_pStatusGrid->GetColumnCount() - 1 : -1; }

// Callers check m_pStatusGrid before calling; it is used here unchecked.
int CJobDialog::AddStatusRow(const QString& description, const QString& sourcePath,
                             const QString& targetPath, const QString& status) {
  QStringList cells;
  const int columns = m_pStatusGrid->GetColumnCount();
  for (int c = 0; c < columns; ++c) cells << QString();
  if (columns > kColTarget) {
    // The row names folders and mailboxes as the tree and the lists show them; the status cell
    // is the program's own text.
    cells[kColDescription] = ShownName(description);
    cells[kColSourceFolder] = ShownName(sourcePath);
    cells[kColTarget] = ShownName(targetPath);
  }
  // Every counter column between Item Count and the status starts at "0", so IncrementCell and
  // toInt read numbers.
  for (int c = kColItemCount; c < columns - 1; ++c) cells[c] = QStringLiteral("0");
  cells[columns - 1] = status;
  return m_pStatusGrid->AddRow(cells);
}

void CJobDialog::OpenFolderRow(const QString& description, const QString& sourcePath, const QString& targetPath,
                               const QString& firstStatus) {
  // The previous row is closed first, so each folder's closing counts land on its own row.
  CloseCurrentRow();
  if (!m_pStatusGrid) return;
  CEventGateHold hold(m_gate);
  const int row = AddStatusRow(description, sourcePath, targetPath, firstStatus);
  m_RowColors.MarkRunning(StatusGridRow(m_pStatusGrid, row));
  m_pCurrentRow = row;
  m_bCurrentRowStopped = false;
  // Per-row state is reset here as in CloseCurrentRow, so nothing of the last folder carries over.
  m_nCurrentRowTotal = -1;
  m_strCurrentRowFailure.clear();
  m_nCountedBeforeFailedListing = -1;
}

void CJobDialog::SetCurrentStatus(const QString& status) {
  CEventGateHold hold(m_gate);
  // Does nothing when no row is current.
  if (m_pStatusGrid && m_pCurrentRow >= 0) m_pStatusGrid->SetCellText(m_pCurrentRow, StatusColumn(), status);
}

void CJobDialog::AppendRowNotes(int row, const QStringList& notes) {
  CEventGateHold hold(m_gate);
  if (!m_pStatusGrid || row < 0 || row >= m_pStatusGrid->GetRowCount() || notes.isEmpty()) return;
  const QString status = m_pStatusGrid->GetCellText(row, StatusColumn());
  // A status that is a sentence already (a failure told in the server's words) keeps its own stop.
  const QString joint = status.endsWith(QLatin1Char('.')) ? QStringLiteral(" ") : QStringLiteral(". ");
  m_pStatusGrid->SetCellText(row, StatusColumn(), status + joint + notes.join(QLatin1Char(' ')));
}

QString CJobDialog::IncompleteItemNote(const QString& subject, const QString& done, const QString& lost) {
  QString name = ItemNameInMessage(subject);
  name[0] = name[0].toUpper();  // the note starts a sentence
  // Line breaks in the lost text become spaces, so the note stays on one line of the cell.
  return name + QStringLiteral(" was %1 incomplete: %2").arg(done, QString(lost).replace(QLatin1Char('\n'), QLatin1Char(' ')));
}

void CJobDialog::CountIncompleteItem(const QString& done) {
  ++m_nIncomplete;
  // Only the last done word is kept; the destructor's sentence uses it for every incomplete item.
  m_strIncompleteDone = done;
}

void CJobDialog::CloseCurrentRow() {
  CEventGateHold hold(m_gate);
  // The writers' last counts of the folder may have come inside the label's interval: the
  // progress shows them before the next folder begins, as the grid does.
  UpdateLabel();
  if (!m_pStatusGrid || m_pCurrentRow < 0) {
    m_pCurrentRow = -1;
    return;
  }
  const int row = m_pCurrentRow;
  const StatusGridRow gridRow(m_pStatusGrid, row);
  const QString status = m_pStatusGrid->GetCellText(row, StatusColumn());
  const bool hadFailures =
      m_pStatusGrid->GetColumnCount() > kColFailed + 1 && m_pStatusGrid->GetCellText(row, kColFailed).toInt() > 0;
  if (!m_strCurrentRowFailure.isEmpty() && !m_bCurrentRowStopped) {
    // The folder's listing failed: what it holds was not all reached, whatever the counts say.
    const int unread =
        m_nCountedBeforeFailedListing < 0 ? 0 : m_nCurrentRowTotal - (m_nCounted - m_nCountedBeforeFailedListing);
    if (unread > 0) {
      m_nCounted += unread;
      m_nDone += unread;
      m_nFailed += unread;
      m_pStatusGrid->IncrementCell(row, kColItemCount, unread);
      if (m_pStatusGrid->GetColumnCount() > kColFailed + 1) m_pStatusGrid->IncrementCell(row, kColFailed, unread);
      UpdateLabel();
    }
    // An error already shown follows the listing's failure sentence rather than being replaced by
    // it.
    const bool errorShown = !status.isEmpty() && status != kRunning;
    m_pStatusGrid->SetCellText(row, StatusColumn(),
                               errorShown ? m_strCurrentRowFailure + QLatin1Char(' ') + status : m_strCurrentRowFailure);
    m_RowColors.MarkFailed(gridRow);
  } else if (m_bCurrentRowStopped && status != kSkipped) {
    // The counts tell the items the job went through: the rest of the folder was not reached.
    const int reached = m_pStatusGrid->GetCellText(row, kColItemCount).toInt();
    // Nothing reached with a total that is not zero (or is unknown, -1) reads as not exported.
    // Reached 3 of total 10 reads "Stopped after 3 of 10 items: the rest of the folder was not
    // exported".
    const QString stopped = reached == 0 && m_nCurrentRowTotal != 0 ? kStoppedFolder : StoppedPartwayText(reached, m_nCurrentRowTotal);
    // The row's Item Count is what the folder holds, as the progress line counts it; its other
    // columns tell the items reached.
    if (m_nCurrentRowTotal > reached) m_pStatusGrid->SetCellText(row, kColItemCount, QString::number(m_nCurrentRowTotal));
    const bool errorShown = !status.isEmpty() && status != kRunning && status != kStoppedFolder;
    // The earlier error text follows the stopped text only when items of the row failed.
    m_pStatusGrid->SetCellText(row, StatusColumn(), hadFailures && errorShown ? stopped + QStringLiteral(". ") + status : stopped);
    if (hadFailures)
      m_RowColors.MarkFailed(gridRow);
    else
      m_RowColors.MarkSkipped(gridRow);
  } else if (status == kSkipped || status == kStoppedFolder) {
    m_RowColors.MarkSkipped(gridRow);
  } else if (hadFailures) {
    // Any other status the row already shows (an error) is kept; only Running is replaced.
    if (status == kRunning) m_pStatusGrid->SetCellText(row, StatusColumn(), kCompletedWithErrors);
    m_RowColors.MarkFailed(gridRow);
  } else if (status == kRunning || status.isEmpty()) {
    m_pStatusGrid->SetCellText(row, StatusColumn(), kCompleted);
    m_RowColors.MarkSucceeded(gridRow);
  } else {
    // A status that is neither Running, empty nor a stop text is an error, and the row is painted
    // failed.
    m_RowColors.MarkFailed(gridRow);
  }
  m_RowColors.RestoreRow(gridRow);
  // With no current row, AdvanceCell and SetCurrentStatus do nothing until the next OpenFolderRow.
  m_pCurrentRow = -1;
  m_bCurrentRowStopped = false;
  m_nCurrentRowTotal = -1;
  m_strCurrentRowFailure.clear();
  m_nCountedBeforeFailedListing = -1;
}

QString CJobDialog::StoppedPartwayText(int reached, int total) {
  // An unknown total (negative) gives "Stopped after 3 items: ...".
  const QString items = total < 0 ? QString::number(reached) : QStringLiteral("%1 of %2").arg(reached).arg(total);
  return kStoppedPartway + items + QStringLiteral(" items: the rest of the folder was not exported");
}

bool CJobDialog::IsStoppedStatus(const QString& status) {
  // Prefix matches, so a status with an error or notes appended after the stop text still counts
  // as stopped.
  return status.startsWith(kStoppedFolder) || status.startsWith(kStoppedPartway);
}

void CJobDialog::NoteCurrentRowFolder(HTREEITEM folder) {
  CEventGateHold hold(m_gate);
  const auto it = m_FolderItems.find(folder);
  // A total already known (from the listing) is not overwritten.
  if (it != m_FolderItems.end() && m_nCurrentRowTotal < 0) m_nCurrentRowTotal = it->second;
}

void CJobDialog::MarkRowStopped(int row) {
  CEventGateHold hold(m_gate);
  // Another row's index is ignored: only the current row can be marked stopped.
  if (row < 0 || row == m_pCurrentRow) m_bCurrentRowStopped = true;
}

void CJobDialog::ListFolderItems(HTREEITEM folder) {
  if (!m_pEngine || !m_pSourceTree) return;
  int total = -1;
  QString failure;
  int countedBefore = 0;
  {
    CEventGateHold hold(m_gate);
    // The count before the listing is taken under the gate; the engine call runs without it, so
    // the writers can count the items it sends.
    countedBefore = m_nCounted;
  }
  const bool whole = m_pEngine->GetAllPSTItemFromFolder(m_pSourceTree->MainItem(folder), &total, &failure);
  const QString name = failure.isEmpty() ? QString() : SourceFolderText(folder);
  CEventGateHold hold(m_gate);
  // A folder that cannot be listed at all still holds what the job counted in it before the walk.
  if (const auto held = m_FolderItems.find(folder); total < 0 && held != m_FolderItems.end()) total = held->second;
  m_nCurrentRowTotal = total;
  // Failed listings are counted too, so UnreadFoldersProblem's "N of M" covers every listed
  // folder.
  ++m_nListedFolders;
  if (!failure.isEmpty()) {
    m_strCurrentRowFailure = failure;
    m_nCountedBeforeFailedListing = countedBefore;
    m_lstUnreadFolders << name;
  } else if (!whole) {
    // A whole listing or a failed one does not mark the row stopped here; only an early end with
    // no failure does.
    m_bCurrentRowStopped = true;
  }
}

QString CJobDialog::UnreadFoldersProblem() const {
  if (m_lstUnreadFolders.isEmpty()) return {};
  // Example: "1 of 5 folders could not be read whole: "Inbox"".
  return QStringLiteral("%1 of %2 folders could not be read whole: %3")
      .arg(m_lstUnreadFolders.size())
      .arg(m_nListedFolders)
      .arg(QuotedNames(m_lstUnreadFolders));
}

QString CJobDialog::QuotedNames(const QStringList& names) {
  QStringList quoted;
  for (const QString& name : names) quoted << QLatin1Char('"') + ShownName(name) + QLatin1Char('"');
  return quoted.join(QStringLiteral(", "));
}

QString CJobDialog::SourceFileOf(HTREEITEM folder) const {
  TreeControl& tree = m_pSourceTree->Control();
  HTREEITEM root = folder;
  while (tree.GetParentItem(root)) root = tree.GetParentItem(root);
  return tree.GetItemText(root);
}

QString CJobDialog::SourceFolderText(HTREEITEM folder) const {
  return m_pSourceTree->GetFolderPath(folder).replace(kFolderTag, QStringLiteral("\\"));
}

void CJobDialog::FolderRowTexts(HTREEITEM folder, QString& description, QString& sourcePath, QString& targetPath) const {
  description.clear();
  sourcePath = SourceFolderText(folder);
  QString classes;
  // The classes the call fills in are not used.
  targetPath = m_pSourceTree->MapFolderPath(m_pSourceTree->GetFolderPathAndClasses(folder, classes));
  targetPath.replace(kFolderTag, QStringLiteral("\\"));
}

std::vector<HTREEITEM> CJobDialog::SourceRoots() {
  std::vector<HTREEITEM> roots;
  if (!m_pSourceTree) return roots;
  TreeControl& tree = m_pSourceTree->Control();
  for (HTREEITEM root = tree.GetChildItem(TVI_ROOT); root; root = tree.GetNextSiblingItem(root))
    if (tree.GetCheck(root) || m_pSourceTree->HasCheckedDescendant(root)) roots.push_back(root);
  return roots;
}

void CJobDialog::AddUnreachedFolderRows() {
  if (!m_pSourceTree) return;
  AddUnreachedFolderRows(SourceRoots());
}

void CJobDialog::AddUnreachedFolderRows(const std::vector<HTREEITEM>& roots) {
  // Only after a stop request; a job that ends normally adds no such rows.
  if (!m_pSourceTree || !m_pStatusGrid || !IsStopRequested()) return;
  for (HTREEITEM root : roots) {
    // A level the tree never loaded (a file the user did not open in it) is read from the source
    // now, so that each of its folders gets its own row.
    for (HTREEITEM folder : m_pSourceTree->CheckedFoldersBelow(root, true)) {
      // Folders the walk reached already have their own rows.
      if (m_ReachedFolders.count(folder)) continue;
      QString description, source, target;
      FolderRowTexts(folder, description, source, target);
      const int row = AddNoteRow(description, source, target, kStoppedFolder);
      // Not reached, the folder still holds its items: the progress line counts them.
      const auto held = m_FolderItems.find(folder);
      if (row >= 0 && held != m_FolderItems.end()) {
        CEventGateHold hold(m_gate);
        // Folders CountSelection did not count keep the "0" that AddStatusRow gave them.
        m_pStatusGrid->SetCellText(row, kColItemCount, QString::number(held->second));
      }
    }
  }
}

void CJobDialog::AddFailureRow(const QString& description, const QString& sourcePath, const QString& targetPath,
                               const QString& error) {
  if (!m_pStatusGrid) return;
  CEventGateHold hold(m_gate);
  const int row = AddStatusRow(description, sourcePath, targetPath, error);
  const StatusGridRow gridRow(m_pStatusGrid, row);
  m_RowColors.MarkRunning(gridRow);
  // Same marking order as a closed row; the row never becomes current, so later counts never reach
  // it.
  m_RowColors.MarkFailed(gridRow);
  m_RowColors.RestoreRow(gridRow);
}

int CJobDialog::AddNoteRow(const QString& description, const QString& sourcePath, const QString& targetPath,
                           const QString& note) {
  // -1 without a grid, which AddUnreachedFolderRows checks before it writes the count.
  if (!m_pStatusGrid) return -1;
  CEventGateHold hold(m_gate);
  const int row = AddStatusRow(description, sourcePath, targetPath, note);
  const StatusGridRow gridRow(m_pStatusGrid, row);
  m_RowColors.MarkRunning(gridRow);
  m_RowColors.MarkSkipped(gridRow);
  m_RowColors.RestoreRow(gridRow);
  return row;
}

void CJobDialog::WalkCheckedFolders(const std::function<void(HTREEITEM root)>& perPst,
                                    const std::function<void(HTREEITEM folder)>& perFolder) {
  if (!m_pSourceTree) return;
  TreeControl& tree = m_pSourceTree->Control();
  for (HTREEITEM root = tree.GetChildItem(TVI_ROOT); root; root = tree.GetNextSiblingItem(root)) {
    // ShouldStop is checked before each file, so a pause blocks the walk here until it is
    // resolved.
    if (ShouldStop()) return;
    if (!tree.GetCheck(root) && !m_pSourceTree->HasCheckedDescendant(root)) continue;
    m_pSourceTree->LoadSubFolders(root);
    // Checked again after loading: a file whose loaded levels hold no checked item is passed over.
    if (!m_pSourceTree->HasCheckedDescendant(root)) continue;
    if (perPst) perPst(root);
    WalkBelow(root, perFolder);
  }
}

void CJobDialog::WalkBelow(HTREEITEM item, const std::function<void(HTREEITEM)>& perFolder) {
  for (HTREEITEM folder : m_pSourceTree->CheckedFoldersBelow(item)) {
    if (ShouldStop()) return;
    // The folder is marked reached before its work, so a stop during it does not give it a second,
    // not-exported row.
    NoteFolderReached(folder);
    perFolder(folder);
  }
}
