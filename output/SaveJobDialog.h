#pragma once
// What the two disk-save jobs share: the walk over the checked folders of every checked PST,
// the PST folder and folder-path levels below the target folder, one status row per folder,
// and the filter test of each delivered item. Every name that becomes a level is cleaned into
// exactly one level, so nothing a recovered file holds can leave the target folder.

#include "jobs/JobDialog.h"
#include "output/ListRowSaver.h"

#include "platform/Window.h"

#include <QElapsedTimer>
#include <QStringList>
#include <map>

class CMailLibrary;
class CQMPropertyBag;
struct ST_SAVE_ROW;

// What a save wizard's status page hands to its job.
struct ST_SAVE_JOB_SETTINGS {
  QString m_strTargetFolder;
  int m_nSaveType = 0;  // save items: the save-type index (0 "MSG Unicode" .. 7 "HTML")
  bool m_bByFolderName = true;
  bool m_bByDate = false;
  bool m_bBySubject = false;  // save attachments
  QString m_strDateFormat;
  CMailLibrary* m_pMail = nullptr;
  StaticText* m_pAttachLabel = nullptr;  // save attachments: "Total attachment save count = A"
};

class CSaveJobDialog : public CJobDialog {
  Q_OBJECT

 public:
  CSaveJobDialog(const ST_JOB_SETUP& setup, const QString& rowHeaderFormat);

  // The PST folder's name for a PST path: its file name with every "." replaced by "-".
  static QString PstFolderName(const QString& pstPath);

  ST_SAVE_JOB_SETTINGS m_Settings;
  QString m_strPstFolder;
  QString m_strRowHeader;
  QString m_strCurrentFolder;
  QString m_strCurrentFolderProblem;  // why the current folder could not be made (it is then empty)

 protected:
  // Resolves what the whole job needs before the walk (worker thread).
  virtual void PrepareJob() {}
  void RunWorker() override;

  // True (and counted as filtered) when the job's filter leaves the item out.
  bool FilterOut(const CQMPropertyBag& header);
  // The same test, counting nothing.
  bool IsFilteredOut(const CQMPropertyBag& header) const;
  // After the engine has delivered a folder's items, and at the job's end: items still being
  // saved elsewhere are finished and counted in the folder's row.
  virtual void FinishFolderItems() {}
  // The row that fetches the header's item from its own PST into the current folder.
  ST_SAVE_ROW RowOf(const CQMPropertyBag& header) const;
  // After every item: a requested stop is handed to the engine.
  void StopCheck();
  // One item looked at (job thread): T + 1 and "Item Count" + 1; with a column (processed,
  // filtered or failed) also S + 1 and that column + 1. A failure's text is kept for the row's
  // status. The labels and the row's counts follow at most every 100 ms, whenever a row closes,
  // and at once while the job is paused.
  void CountItem(int column, const QString& error = QString());
  // Writes the labels with the current counts; the caller holds the gate.
  virtual void RefreshLabels();
  void OnPaused() override;
  // An item written without what the engine could not recover of it (lost, one sentence a
  // line): it counts as processed, and its row's status says what is missing.
  void NoteIncompleteItem(const QString& subject, const QString& lost);
  // Closes the current row; a row with failures ends showing the last failure's text, then the
  // notes of items saved incomplete.
  void CloseSaveRow();
  // The texts of the row of a folder that a stop kept the job from.
  void FolderRowTexts(HTREEITEM folder, QString& description, QString& sourcePath, QString& targetPath) const override;

 private:
  void SelectSourcePst(HTREEITEM root);
  // The folder a source PST's items go below (made with the first folder saved into it), and the
  // rows' description for it.
  QString PstFolderOf(const QString& pstPath) const;
  QString RowHeaderOf(const QString& pstPath, const QString& pstFolder) const;
  // A folder's target as its row shows it (below the PST's folder). With workFolder, the folder
  // its items are saved in is made: empty with *problem when a level cannot be made; the text
  // then names the levels made (a folder whose name differs only in letter case, or a numbered
  // one beside a link, where that is what holds the items).
  QString FolderTarget(const QStringList& levels, const QString& pstPath, const QString& pstFolder,
                       QString* workFolder = nullptr, QString* problem = nullptr, QStringList* made = nullptr,
                       ST_FOLDER_LEVELS* lastLevels = nullptr) const;
  void SaveFolder(HTREEITEM folder);
  // The folder's names from below its PST down to it, one entry per level. Where the walk up
  // meets known, its levels are knownLevels: each level read costs the tree a call on its thread.
  QStringList FolderLevels(HTREEITEM folder, HTREEITEM known = nullptr, const QStringList& knownLevels = {}) const;

  QString m_strRowHeaderFormat;
  QString m_strSourcePst;  // the PST whose folders are being saved
  QStringList m_lstMadeFolders;  // the levels made for the folder being saved
  ST_FOLDER_LEVELS m_lastFolderLevels;  // the levels the folder saved last went through
  // The levels the job made that may still hold nothing, outermost first: each is removed when
  // empty once the walk has left it, so that a folder below is not made afresh.
  QStringList m_lstLevelsToSweep;
  // Removes the levels to sweep that are neither folder nor one of its parents, innermost first.
  void SweepLevelsOutside(const QString& folder);
  // The folder saved last and its levels: the next folder is most often below it.
  HTREEITEM m_lastSavedFolder = nullptr;
  QStringList m_lstLastSavedLevels;
  QString m_strRowError;  // the current row's last failure
  QStringList m_lstRowNotes;  // the current row's items saved incomplete
  // Adds the counts gathered since the last refresh to their row's cells; the caller holds the gate.
  void FlushCounts();

  // Receives the engine's items on the walking thread itself: a send to the dialog's own
  // thread would hand every item across threads and back. No window lives on the walking
  // thread, so only the sends waiting for it are served between items, not its events.
  class ItemReceiver : public MessageTarget {
   public:
    explicit ItemReceiver(CSaveJobDialog* job) : m_pJob(job) {}
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

   private:
    CSaveJobDialog* m_pJob;
  };
  ItemReceiver m_itemReceiver{this};

  QElapsedTimer m_labelClock;
  int m_nPendingRow = -1;
  std::map<int, qint64> m_pendingCells;  // column -> count not yet in the grid
};
