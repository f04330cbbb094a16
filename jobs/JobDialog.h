#pragma once
// The hidden job dialog every wizard job runs in: a non-visual message window on the job's own
// thread, with a nested modal loop. Its initialisation starts the worker that walks the checked
// source folders and has the PST engine send each item here (WM_PST_ITEM), so items are handled
// on the job thread while the worker waits inside the engine. When the worker posts
// WM_JOB_FINISHED the loop ends; the job thread then destroys the dialog, which tells the
// status page.
//
// The dialog also keeps the status grid's rows and counters: T (items looked at) and S (items
// finished with), one row per folder, the "Process <<S>> of <<T>> Item" label.

#include "jobs/JobControl.h"
#include "platform/Controls.h"
#include "platform/Event.h"
#include "platform/MessageWindow.h"
#include "platform/Thread.h"
#include "util/EventGate.h"
#include "util/StatusRowColors.h"

#include <QString>
#include <QStringList>
#include <any>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

class CPSTEngineLibrary;
class CSourceFolderTree;
class CTargetMailboxSession;
struct ST_EXPORT_FILTER;

// What the status page hands to the job dialog before the job thread runs it.
struct ST_JOB_SETUP {
  JobControlPtr m_pControl;
  CPSTEngineLibrary* m_pEngine = nullptr;
  CSourceFolderTree* m_pSourceTree = nullptr;
  const ST_EXPORT_FILTER* m_pFilter = nullptr;
  StaticText* m_pProgressLabel = nullptr;
  GridControl* m_pStatusGrid = nullptr;
  WindowHandle m_hStatusPage;
  CTargetMailboxSession* m_pTargetSession = nullptr;  // the live exports' logged-on target
  // The values of the job type's own (its target, password, sizes), read by its dialog.
  std::any m_JobSettings;
};

// Status-grid columns shared by the jobs; the last column is the status.
enum JobGridColumn {
  kColDescription = 0,  // hidden: the job's description of source and target
  kColSourceFolder = 1,
  kColTarget = 2,
  kColItemCount = 3,
  kColProcessed = 4,
  kColFiltered = 5,
  kColFailed = 6,
};

class CJobDialog : public MessageWindow {
  Q_OBJECT

 public:
  // The note of an item written without what could not be recovered of it:
  // "<subject>" was <done> incomplete: <what is missing>.
  static QString IncompleteItemNote(const QString& subject, const QString& done, const QString& lost);
  // The status of the row of a folder the job did not reach because the user stopped it: the row
  // is drawn as neither failed nor done.
  static inline const QString kStoppedFolder = QStringLiteral("Not exported: the process was stopped");
  // True for the status of a row the user's stop left unfinished: not reached, or stopped partway.
  static bool IsStoppedStatus(const QString& status);

  explicit CJobDialog(const ST_JOB_SETUP& setup);
  // Joins the worker; posts WM_JOB_FINISHED to the status page.
  ~CJobDialog() override;

  // OnInitDialog, then the modal loop until the worker has finished. Returns IDOK.
  int DoModal();

  void SetRunState(int state);
  int GetRunState() const { return m_pControl->GetRunState(); }
  int WaitWhilePaused() const { return m_pControl->WaitWhilePaused(); }
  void RequestStop() { m_pControl->RequestStop(); }
  bool IsStopRequested() const { return m_pControl->IsStopRequested(); }
  // True when the walk must end: a stop was requested or the run state is not 0 after a pause.
  bool ShouldStop() const;

  LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

  // Counters and rows (any thread; the writers hold the gate while they call them).
  int CountedItems() const { return m_nCounted; }
  int DoneItems() const { return m_nDone; }
  int WrittenItems() const { return m_nWritten; }
  int FailedItems() const { return m_nFailed; }
  int CurrentRow() const { return m_pCurrentRow; }
  CEventGate& Gate() { return m_gate; }
  // One item finished by a writer: T + 1, S + 1, and its column (filtered, processed or failed).
  void CountWriterResult(int row, bool skipped, bool written, const QString& error);
  void UpdateLabel();
  // The progress line: "Process W of T Item", items written of items read (after a stop, of the
  // items the checked folders hold), then "(F filtered, E failed)" where there are any, so that
  // it never reads as if every item had been written.
  virtual QString ProgressText() const;
  // The line's words: "Process W of T Item", then the other counts in brackets where there are any.
  static QString ProgressLine(int written, int total, const QStringList& others);
  // Of the failed items, those the target may hold all the same: the progress line tells them
  // apart, as the outcome does.
  virtual int ItemsMaybeInTarget() const { return 0; }
  // The items the progress line counts of, as the grid's Item Count: those the checked folders
  // hold (or, where more were read, those read).
  int ChosenItems() const;
  // After a stop, what became of the chosen items, in the progress line's terms: "7 of 12 items
  // were written, 1 could not be processed, 4 were not reached"; the failed items the target may
  // hold (ItemsMaybeInTarget) are left for the job to tell (the caller holds the gate).
  QString StoppedItemsText() const;

  CPSTEngineLibrary* m_pEngine;
  CSourceFolderTree* m_pSourceTree;
  const ST_EXPORT_FILTER* m_pFilter;
  StaticText* m_pProgressLabel;
  GridControl* m_pStatusGrid;
  WindowHandle m_hStatusPage;

 protected:
  // Sets up the row colours, then starts the worker on RunWorker. Returns true.
  virtual bool OnInitDialog();
  // The worker's walk; the frame posts WM_JOB_FINISHED to the dialog after it.
  virtual void RunWorker() = 0;
  // WM_PST_ITEM with an item (the codes that carry none are answered before this is called).
  virtual LRESULT OnPstItem(WPARAM wParam, LPARAM lParam);
  // WM_JOB_COUNT: 1056 T + 1 ("Item Count"), 1057 S + 1 (column 4), 1065 S + 1 ("Filtered Items").
  virtual void OnJobCount(WPARAM code);
  // As a pause begins (the stop question is open), on a thread of its own that no window sends
  // to (the counts it shows are the gate's, and the label waits for the GUI thread): what the
  // job has made durable is counted and shown at once, not when the next item is counted.
  virtual void OnPaused();
  // Releases the job's resources before the dialog goes (job thread, worker ended).
  virtual void ReleaseJobResources() {}
  void OnWorkerFinished();

  // Walks the checked folders of the source tree: each PST root that is checked or has a
  // checked item below it is loaded and, when it then has a checked item below it, walked
  // depth first; every checked folder item goes to perFolder. Stops at a stop request.
  void WalkCheckedFolders(const std::function<void(HTREEITEM root)>& perPst,
                          const std::function<void(HTREEITEM folder)>& perFolder);
  // Depth first below item: every checked folder goes to perFolder. Stops at a stop request.
  void WalkBelow(HTREEITEM item, const std::function<void(HTREEITEM)>& perFolder);

  // Adds a row (texts, zero counters, status) and returns its index; the caller holds the gate.
  int AddStatusRow(const QString& description, const QString& sourcePath, const QString& targetPath,
                   const QString& status);
  // Status rows. A new row for a folder becomes the current row, painted running.
  void OpenFolderRow(const QString& description, const QString& sourcePath, const QString& targetPath,
                     const QString& firstStatus);
  void SetCurrentStatus(const QString& status);
  // Closes the current row: "Completed" (green) when it ended running without failures,
  // "Process Skipped" stays blue, anything else (an error text, failed items) red. A row a stop
  // ended partway tells how far the job got and is drawn as neither failed nor done (red when
  // items of it failed).
  void CloseCurrentRow();
  // Adds to a row's status (its outcome, or its failure) the notes of items that were written
  // without what could not be recovered of them; the row's outcome and colour stay.
  void AppendRowNotes(int row, const QStringList& notes);
  // Counts an item written (done: "saved", "exported") without what could not be recovered of it,
  // once it is in the target; the page's outcome tells how many. The caller holds the gate.
  void CountIncompleteItem(const QString& done);
  // A row that only reports a failure: never the current row.
  void AddFailureRow(const QString& description, const QString& sourcePath, const QString& targetPath,
                     const QString& error);
  // A row that only tells something the user should know, painted like a skipped row.
  int AddNoteRow(const QString& description, const QString& sourcePath, const QString& targetPath,
                 const QString& note);
  // The current row is of folder: a stop before its listing still tells what it holds.
  void NoteCurrentRowFolder(HTREEITEM folder);

  // Lists the folder's items (the engine sends each to the window the job named). A listing the
  // user's stop ended before the folder's last item leaves the current row stopped partway; a
  // folder that could not be read whole fails its row with the engine's sentence, and the items it
  // holds that the listing did not deliver count as failed.
  void ListFolderItems(HTREEITEM folder);
  // "N of M folders could not be read whole: names" for the job's outcome (empty when every
  // listing was whole). DoModal tells it where the job's ReleaseJobResources set no outcome.
  QString UnreadFoldersProblem() const;
  // Names for an outcome text: each quoted and shown as the tree shows it, joined by ", ".
  static QString QuotedNames(const QStringList& names);
  // A folder was not finished because the user stopped the job (its listing ended early, or
  // items of it were dropped unstarted): its row (the current one, or row while it is the
  // current one) closes as stopped, not as completed. Takes the gate.
  void MarkRowStopped(int row = -1);
  // The status of a folder's row that a stop ended partway: how far the job got in it.
  static QString StoppedPartwayText(int reached, int total);
  // The walks call this as they come to each checked folder.
  void NoteFolderReached(HTREEITEM folder) { m_ReachedFolders.insert(folder); }
  // After a stop: every checked folder the walk did not reach gets a row of its own that says it
  // was not exported (kStoppedFolder), drawn as neither failed nor done. Levels of the tree not
  // loaded yet are loaded from the source first. Without roots, every source file with a check
  // is looked at.
  void AddUnreachedFolderRows();
  void AddUnreachedFolderRows(const std::vector<HTREEITEM>& roots);
  // The source files the job goes through, each as often as it does: here every file of the
  // tree that is checked or has a checked item below it.
  virtual std::vector<HTREEITEM> SourceRoots();
  // A folder's row names it the same way in every job: its levels below its file's item, the
  // store's name first.
  QString SourceFolderText(HTREEITEM folder) const;
  // The source file (its top item's text) of a folder of the source tree.
  QString SourceFileOf(HTREEITEM folder) const;
  // The description, source and target texts of a folder's row, as the job's own rows have them;
  // here no description, SourceFolderText and the folder's path in its store after the mapping.
  virtual void FolderRowTexts(HTREEITEM folder, QString& description, QString& sourcePath, QString& targetPath) const;

  JobControlPtr m_pControl;
  CStatusRowColors m_RowColors;
  CEventGate m_gate;
  int m_pCurrentRow = -1;
  int m_nCounted = 0;
  int m_nDone = 0;
  int m_nWritten = 0;
  int m_nFailed = 0;
  int m_nPassedOver = 0;  // of the filtered ones: items the chosen format does not hold
  int m_nIncomplete = 0;  // of the written ones: items written without what could not be recovered
  QString m_strIncompleteDone;

 private:
  // The current row's folder: stopped partway, and the items the folder holds (-1: not known).
  bool m_bCurrentRowStopped = false;
  int m_nCurrentRowTotal = -1;
  QString m_strCurrentRowFailure;  // the engine's sentence where its listing failed
  // Where the listing failed: the job's item count before it; the items of the folder it did not
  // deliver fail the row as it closes (its writers have finished by then).
  int m_nCountedBeforeFailedListing = -1;
  // Folders listed, and those whose listing failed (by SourceFolderText).
  int m_nListedFolders = 0;
  QStringList m_lstUnreadFolders;
  std::set<HTREEITEM> m_ReachedFolders;

  // The writers' label update: at most one every kLabelIntervalMs (each is a call on the GUI
  // thread made while the gate is held); DoModal shows the last counts when the job ends.
  void UpdateLabelThrottled();
  // Before the walk, on the worker: the items every checked folder of the source files holds, so
  // that the progress tells the whole from the first item. Levels not loaded yet are loaded.
  void CountSelection();
  int m_nSelectionTotal = -1;
  // What each checked folder holds, as counted then: a folder's row shows it whether or not the
  // job reached the folder before a stop.
  std::map<HTREEITEM, int> m_FolderItems;
  static constexpr int kLabelIntervalMs = 100;
  std::chrono::steady_clock::time_point m_lastLabel{};

  void AdvanceCell(int row, int column);
  int StatusColumn() const;
  // Ends the thread that runs OnPaused; the job's page no longer reaches it.
  void StopPauseWorker();

  WorkerThread m_worker;
  WorkerThread m_pauseWorker;
  Event m_pauseBegun;
  std::atomic<bool> m_bPauseWorkerQuit{false};
};
