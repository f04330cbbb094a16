/*
 * Runs the save job on the worker thread. RunWorker registers the item receiver and lets the
 * subclass prepare. It then walks the checked folders: each PST root selects the source PST
 * (engine thread, PST folder, row header) and each folder is handed to SaveFolder. SaveFolder
 * makes the folder's target levels, removes emptied levels the walk has left, closes the previous
 * row, opens a new one, and has the engine send items to the receiver, which passes them to
 * OnPstItem. Counts gather in m_pendingCells under the gate and reach the grid when the row
 * changes, at most every 100 ms, or when the job is not running.
 */
#include "output/SaveJobDialog.h"

#include "browse/ListSaveLauncher.h"
#include "browse/search/ExportFilter.h"
#include "browse/search/ItemFilter.h"
#include "engine/PSTEngineLibrary.h"
#include "engine/records/PropertyTags.h"
#include "engine/records/PstMessages.h"
#include "engine/records/QMRecords.h"
#include "jobs/JobItemFilter.h"
#include "jobs/SourceFolderTree.h"
#include "output/ListRowSaver.h"
#include "util/FileHelpers.h"
#include "util/TemplateText.h"

namespace {

const QString kRunning = QStringLiteral("Running");

// The sender as the job's filter is handed it: name <address>, or the SMTP address where the
// address is an Exchange one.
QString SenderText(const CQMPropertyBag& header) {
  const QString name = header.GetString(PropId::SenderName);
  const QString address = header.GetString(PropId::SenderEmail);
  QString text = address.isEmpty() ? name : name + QLatin1Char('<') + address + QLatin1Char('>');
  // Without a slash the text is returned as built, quotes included.
  if (!text.contains(QLatin1Char('/'))) return text;
  text.remove(QLatin1Char('"'));
  const QString smtp = header.GetString(PropId::SmtpAddressNamed);
  // The '@' must not be the first character, so a bare "@host" is not taken.
  if (smtp.indexOf(QLatin1Char('@')) > 0) text = smtp;
  // When a slash is still left, the sender's name alone is handed to the filter.
  return text.contains(QLatin1Char('/')) ? name : text;
}

}  // namespace

// Other messages are left unhandled (0). Pending sends to this thread are served before each item
// is handled, because nothing else serves them on this thread.
LRESULT CSaveJobDialog::ItemReceiver::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg != WM_PST_ITEM) return 0;
  ServePendingSends();
  return IsPstItem(wParam, lParam) ? m_pJob->OnPstItem(wParam, lParam) : 0;
}

CSaveJobDialog::CSaveJobDialog(const ST_JOB_SETUP& setup, const QString& rowHeaderFormat)
    : CJobDialog(setup), m_strRowHeaderFormat(rowHeaderFormat) {
  // The pointer form of any_cast yields null when the setup holds other settings; m_Settings then
  // keeps its defaults.
  if (const auto* settings = std::any_cast<ST_SAVE_JOB_SETTINGS>(&setup.m_JobSettings)) m_Settings = *settings;
  // Until the first folder is saved, the current folder is the target folder itself.
  m_strCurrentFolder = m_Settings.m_strTargetFolder;
}

// Example: "C:/mail/old.backup.pst" gives "old-backup-pst". Only '/' separates, so a path without
// one gives an empty name.
QString CSaveJobDialog::PstFolderName(const QString& pstPath) {
  const qsizetype slash = pstPath.lastIndexOf(QLatin1Char('/'));
  if (slash < 0) return QString();
  return pstPath.mid(slash + 1).replace(QLatin1Char('.'), QLatin1Char('-'));
}

// The order matters. The receiver is registered before the engine can send to it.
// FinishFolderItems completes the last folder's items. An empty folder passed to
// SweepLevelsOutside never stops its loop, so every level still listed is removed. The last row is
// closed before the rows of folders not reached are added.
void CSaveJobDialog::RunWorker() {
  m_itemReceiver.RegisterWindow();
  PrepareJob();
  WalkCheckedFolders([this](HTREEITEM root) { SelectSourcePst(root); },
                     [this](HTREEITEM folder) { SaveFolder(folder); });
  FinishFolderItems();
  SweepLevelsOutside(QString());
  CloseSaveRow();
  AddUnreachedFolderRows();
  m_itemReceiver.UnregisterWindow();
}

// The PST's name is cleaned into one level; when nothing is left, items go straight into the
// target folder.
QString CSaveJobDialog::PstFolderOf(const QString& pstPath) const {
  const QString name = FolderLevelName(PstFolderName(pstPath));
  return name.isEmpty() ? m_Settings.m_strTargetFolder : m_Settings.m_strTargetFolder + u'/' + name;
}

QString CSaveJobDialog::RowHeaderOf(const QString& pstPath, const QString& pstFolder) const {
  // Fills the <<SF>> (source PST path) and <<TF>> (PST's target folder) placeholders of the row
  // header format.
  return FillTemplate(m_strRowHeaderFormat, {{QStringLiteral("<<SF>>"), pstPath}, {QStringLiteral("<<TF>>"), pstFolder}});
}

// Sets the PST and its folder and row header, which SaveFolder uses for every folder of this PST.
void CSaveJobDialog::SelectSourcePst(HTREEITEM root) {
  const QString pstPath = m_pSourceTree->Control().GetItemText(root);
  if (m_pEngine) m_pEngine->SelectPSTFileForThisThread(pstPath);
  m_strSourcePst = pstPath;
  m_strPstFolder = PstFolderOf(pstPath);
  m_strRowHeader = RowHeaderOf(pstPath, m_strPstFolder);
}

QString CSaveJobDialog::FolderTarget(const QStringList& levels, const QString& pstPath, const QString& pstFolder,
                                    QString* workFolder, QString* problem, QStringList* made,
                                    ST_FOLDER_LEVELS* lastLevels) const {
  // Folder levels count only when saving by folder name; otherwise only the PST level is made.
  QStringList cleaned;
  if (m_Settings.m_bByFolderName)
    for (const QString& level : levels)
      if (const QString name = FolderLevelName(level); !name.isEmpty()) cleaned << name;
  const QStringList names = QStringList{PstFolderName(pstPath)} + cleaned;
  if (workFolder) *workFolder = AddFolderLevels(m_Settings.m_strTargetFolder, names, problem, made, lastLevels);
  // With no folder levels the row shows the PST's folder.
  if (cleaned.isEmpty()) return pstFolder;
  // Each level made is one level of the folder the items go to: its last ones are those named,
  // the levels too deep for a path folded into the last of them.
  QStringList fitted;
  // Example: target "T", names ["p-pst","Inbox","Sub"], made as "T/p-pst/Inbox/Sub", with three
  // fitted levels. pstLevels is 1, so shown is 2; the path has 3 slashes, so its parts are taken
  // from index 2: "Inbox/Sub". The max keeps at least the last level.
  if (workFolder && !workFolder->isEmpty() && FitFolderLevels(m_Settings.m_strTargetFolder, names, &fitted)) {
    const qsizetype pstLevels = FolderLevelName(names.front()).isEmpty() ? 0 : 1;
    const qsizetype shown = std::max<qsizetype>(1, fitted.size() - pstLevels);
    return workFolder->split(u'/').mid(workFolder->count(u'/') + 1 - shown).join(u'/');
  }
  return cleaned.join(u'/');
}

void CSaveJobDialog::FolderRowTexts(HTREEITEM folder, QString& description, QString& sourcePath,
                                    QString& targetPath) const {
  // Only texts are computed: no workFolder is passed, so no folder is made.
  const QString pstPath = SourceFileOf(folder);
  const QString pstFolder = PstFolderOf(pstPath);
  const QStringList levels = FolderLevels(folder);
  description = RowHeaderOf(pstPath, pstFolder);
  sourcePath = levels.join(QLatin1Char('\\'));
  targetPath = FolderTarget(levels, pstPath, pstFolder);
}

// Example: Sub below Inbox with known = Inbox and knownLevels ["Inbox"]. "Sub" is read, then the
// walk meets Inbox and returns ["Inbox","Sub"] without reading further up.
QStringList CSaveJobDialog::FolderLevels(HTREEITEM folder, HTREEITEM known, const QStringList& knownLevels) const {
  TreeControl& tree = m_pSourceTree->Control();
  QStringList levels;
  int image = 0, selected = 0;
  for (HTREEITEM item = folder; item; item = tree.GetParentItem(item)) {
    if (known && item == known) return knownLevels + levels;
    // The walk also ends when the item's image cannot be read.
    if (!tree.GetItemImage(item, image, selected) || image == 0) break;  // the PST's own item
    levels.prepend(tree.GetItemText(item));
  }
  return levels;
}

void CSaveJobDialog::SaveFolder(HTREEITEM folder) {
  // Items that are not folders, and jobs without an engine, are skipped without a row.
  if (!folder || !m_pSourceTree->IsFolderItem(folder) || !m_pEngine) return;
  // The cached levels of the folder saved last let the walk up stop early.
  const QStringList levels = FolderLevels(folder, m_lastSavedFolder, m_lstLastSavedLevels);
  m_lastSavedFolder = folder;
  m_lstLastSavedLevels = levels;
  m_strCurrentFolderProblem.clear();
  m_lstMadeFolders.clear();
  const QString target = FolderTarget(levels, m_strSourcePst, m_strPstFolder, &m_strCurrentFolder,
                                      &m_strCurrentFolderProblem, &m_lstMadeFolders, &m_lastFolderLevels);
  // Levels the new folder is not below are swept first. The levels just made are then added last,
  // as the innermost.
  SweepLevelsOutside(m_strCurrentFolder);
  m_lstLevelsToSweep << m_lstMadeFolders;
  // The previous row is closed before this folder's row opens, so its counts and notes stay with
  // it.
  CloseSaveRow();
  OpenFolderRow(m_strRowHeader, levels.join(QLatin1Char('\\')), target, kRunning);
  // A pause that ends in anything but running, or a stop request, leaves the row marked stopped
  // with no items listed.
  if (WaitWhilePaused() != RUN_STATE_RUNNING || IsStopRequested()) {
    MarkRowStopped();
    return;
  }
  // Items come to this thread's receiver; the engine's per-item progress ticks would cost a wait
  // each and are not shown by the job, so no progress window is named.
  m_pEngine->SetPSTParentGUI(m_itemReceiver.GetSafeHwnd(), HWND());
  ListFolderItems(folder);
  // Items still being saved are finished here, so they are counted in this folder's row before the
  // next one opens.
  FinishFolderItems();
  m_lstMadeFolders.clear();
}

// Example: levels ["T/p","T/p/A","T/p/A/B"] and folder "T/p/C". B and A are removed, and "T/p"
// stops the loop as a parent. The added '/' keeps "T/p/Ab" from counting as inside "T/p/A".
void CSaveJobDialog::SweepLevelsOutside(const QString& folder) {
  // A folder that received nothing is not left behind.
  while (!m_lstLevelsToSweep.isEmpty()) {
    const QString& level = m_lstLevelsToSweep.back();
    if (!folder.isEmpty() && (folder == level || folder.startsWith(level + u'/'))) break;
    RemoveEmptyFolders({level});
    m_lstLevelsToSweep.removeLast();
  }
}

bool CSaveJobDialog::IsFilteredOut(const CQMPropertyBag& header) const {
  // Without a filter no item is left out.
  if (!m_pFilter) return false;
  return IsJobItemFilteredOut(m_pEngine, m_pFilter, header, SenderText(header));
}

bool CSaveJobDialog::FilterOut(const CQMPropertyBag& header) {
  if (!IsFilteredOut(header)) return false;
  // The item counts in the filtered column; then a requested stop is passed on.
  CountItem(kColFiltered);
  StopCheck();
  return true;
}

ST_SAVE_ROW CSaveJobDialog::RowOf(const CQMPropertyBag& header) const {
  ST_SAVE_ROW row;
  row.m_item.m_nLocator1 = header.m_nLocator1;
  // The second locator is narrowed to a 32-bit signed value.
  row.m_item.m_nLocator2 = static_cast<std::int32_t>(header.m_nLocator2);
  row.m_item.m_nLocator3 = header.m_nLocator3;
  row.m_item.m_nMarker = header.IsMarked() ? 1 : 0;
  row.m_item.m_strSubject = header.GetString(PropId::Subject);
  row.m_bHasFolderPath = true;  // the job's folder is made already: no further folder levels
  return row;
}

void CSaveJobDialog::StopCheck() {
  // Stops only when asked; otherwise the run state is left as it is.
  if (IsStopRequested()) SetRunState(RUN_STATE_STOP);
}

void CSaveJobDialog::CountItem(int column, const QString& error) {
  // Counts and labels are touched only while the gate is held.
  CEventGateHold hold(Gate());
  const int row = CurrentRow();
  ++m_nCounted;
  // When the current row has changed, the counts gathered for the earlier row are written to it
  // first, so they do not land on the new row.
  if (row != m_nPendingRow) FlushCounts();
  m_nPendingRow = row;
  ++m_pendingCells[kColItemCount];
  // A negative column counts only "Item Count"; a processed item, for example, adds to "Item
  // Count", processed, m_nDone and m_nWritten.
  if (column >= 0) {
    ++m_nDone;
    if (column == kColProcessed) ++m_nWritten;
    if (column == kColFailed) {
      ++m_nFailed;
      m_strRowError = error;
    }
    ++m_pendingCells[column];
  }
  // Every grid or label write makes the window's thread repaint: once per item it would set the pace.
  if (!m_labelClock.isValid() || m_labelClock.hasExpired(100) || GetRunState() != RUN_STATE_RUNNING) {
    FlushCounts();
    RefreshLabels();
    m_labelClock.start();
  }
}

void CSaveJobDialog::FlushCounts() {
  // Without a grid or a row, the gathered counts are still cleared.
  if (m_pStatusGrid && m_nPendingRow >= 0)
    for (const auto& [column, count] : m_pendingCells)
      if (count) m_pStatusGrid->IncrementCell(m_nPendingRow, column, count);
  m_pendingCells.clear();
}

void CSaveJobDialog::RefreshLabels() { UpdateLabel(); }

void CSaveJobDialog::OnPaused() {
  // Writes everything gathered, so a paused job shows exact counts.
  CEventGateHold hold(Gate());
  FlushCounts();
  RefreshLabels();
}

void CSaveJobDialog::NoteIncompleteItem(const QString& subject, const QString& lost) {
  CEventGateHold hold(Gate());
  // The note waits for the row's close; the item still counts as processed elsewhere.
  m_lstRowNotes << IncompleteItemNote(subject, QStringLiteral("saved"), lost);
  CountIncompleteItem(QStringLiteral("saved"));
}

void CSaveJobDialog::CloseSaveRow() {
  QString error;
  QStringList notes;
  int row = -1;
  {
    // The error and notes are taken out under the gate, which leaves them empty for the next row.
    // The status and close calls that follow run without holding it.
    CEventGateHold hold(Gate());
    error.swap(m_strRowError);
    notes.swap(m_lstRowNotes);
    row = CurrentRow();
    FlushCounts();
    RefreshLabels();
  }
  if (!error.isEmpty()) SetCurrentStatus(error);
  CloseCurrentRow();
  // The notes follow the row's outcome ("Completed" or its failure): the items were written.
  AppendRowNotes(row, notes);
}
