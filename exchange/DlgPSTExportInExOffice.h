#pragma once
// The job of the single-target live export (job type 4): for every checked folder of the one
// source PST it gets or creates the target folder in the logged-on session, optionally reads
// what that folder already holds for the duplicate test, has the PST engine deliver the folder's
// items and hands each to a writer thread that copies it into the target folder.

#include "companions/mapi/objects/LateCopyNotes.h"
#include "jobs/ItemWriterPool.h"
#include "jobs/JobDialog.h"
#include "jobs/SourceFilterPage.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

class CMailLibrary;
class CTargetMailboxSession;
class CTargetStoreEngine;

class CDlgPSTExportInExOffice : public CJobDialog {
  Q_OBJECT

 public:
  // Target folder attempts and the wait between them; item copy attempts and theirs.
  static constexpr int kFolderAttempts = 16;
  static constexpr int kItemAttempts = 6;
  static constexpr int kFolderRetryMs = 2000;
  static constexpr int kItemRetryMs = 1000;

  // The start of the status of a row that tells that a target folder could not be read whole
  // for the duplicate check (not a failure: every item is then looked for in the folder).
  static const QString kDuplicateCheckNote;
  // The status of the row of a folder that holds no items and whose target folder could not be
  // made or opened: nothing of it failed.
  static const QString kEmptyFolderNotMade;

  // Registers the job type with the job thread (once).
  static void Register();
  // The mail library that builds the mail items (the application's); none: every item fails.
  static void SetMailLibrary(CMailLibrary* library);
  // Tests shorten the waits between attempts; the production values are the constants above.
  static void SetRetryDelays(int folderMs, int itemMs);

  explicit CDlgPSTExportInExOffice(const ST_JOB_SETUP& setup);
  ~CDlgPSTExportInExOffice() override;

  CTargetMailboxSession* m_pSession;

 protected:
  bool OnInitDialog() override;
  void RunWorker() override;
  LRESULT OnPstItem(WPARAM wParam, LPARAM lParam) override;
  void ReleaseJobResources() override;
  void FolderRowTexts(HTREEITEM folder, QString& description, QString& sourcePath, QString& targetPath) const override;

  // Runs work (the job's folders, to their last save) while the label tells what a look into a
  // target folder, or a new connection, waits for where the mail server has not answered it.
  void WatchingLookWaits(const std::function<void()>& work);
  // One checked source folder into its target folder; its status row carries m_strRowHeader.
  void ExportFolder(HTREEITEM item);
  void WaitForAllWriters();
  // A folder that could not be made or opened (or whose mailbox could not be): its items are
  // delivered all the same and each is counted failed with the reason, in the current row and
  // in the totals. Returns how many of them failed (filtered ones are not).
  int FailFolderItems(HTREEITEM item, const QString& error);
  // The pause between two tries of a folder's target (kFolderRetryMs), ended early by a stop.
  void FolderRetryPause() const;
  // Closes the current row, adding the notes of its items written incomplete.
  void CloseFolderRow();
  // The job's end, before its report, and the last check of the late copies it reports: each
  // target folder written into is saved again (once, however many rows wrote into it), so that a
  // second copy the server stored after its row closed is removed, or told on its row, and an
  // item whose second copy may still arrive is told on the row that last wrote into its folder.
  void SaveTargetFoldersAgain();
  QStringList m_lstRowNotes;  // under the gate

  QString m_strRowHeader;
  // The reason said for a final failure (IsFinalFailure) on every row it stops.
  static QString FinalReason(const QString& error);
  // Forgets the refusal or silence met, so that the next mailbox of a job over many mailboxes
  // starts without it; returns whether it was a refused logon (*failure: the reason it was).
  bool ForgetFinalFailure(QString* failure = nullptr);
  // For the outcome: the folders and mailboxes looked at, and the names of those that failed
  // whole (their items were never reached).
  int m_nFolders = 0;
  QStringList m_lstFailedFolders;
  int m_nMailboxes = 0;  // the mailboxes chosen
  QStringList m_lstFailedMailboxes;
  // The refusal of the administrator's own logon that the mailboxes after it were not tried past,
  // as a row tells a reason (": reason"); empty where none was met.
  QString m_strMailboxesEndedBy;
  QStringList m_lstStoppedMailboxes;  // chosen, and not begun before the user's stop
  int m_nSources = 0;  // the sources chosen to go to a mailbox each
  QStringList m_lstUnmappedSources;  // chosen, with no target mailbox mapped (not counted as mailboxes)
  // Items the target holds twice: a late second copy the server would not let go (under the gate).
  int m_nDoubled = 0;
  int m_nDoubledCopies = 0;  // their copies past the first, as the server counted them
  int m_nUnchecked = 0;  // items whose folder could not be checked for a second copy
  int m_nUnconfirmed = 0;  // items sent once, unanswered, that may be in their folder (see m_maybeInTarget)
  int m_nUnlooked = 0;     // of them, those whose folder could not be looked into for them afterwards
  int m_nArrivedLate = 0;  // of them, those found in their folder after their sending was given up on
  int m_nPending = 0;    // items whose second copy may still arrive when the job ends
  int m_nRemoved = 0;    // second copies an earlier job left, removed from the target
  int m_nHeldBack = 0;   // items not sent again: an earlier job's copy may still arrive (under the gate)

 private:
  enum class KeyState { Pending, Written, Failed };

  // The row note of what a target folder's save told of late copies (notes; nothing where the
  // save failed, failure its words), counted for the outcome. An item whose second copy may still
  // arrive, and a save that failed, are told only by the job's last check of the folder (final);
  // an earlier check's word of them is logged only.
  // row: the row the note goes on; an item its writer named as maybe in the target is not told again.
  QString NoteKeptCopies(const std::vector<mapi::LateCopyNote>* notes, const QString& failure, bool final, int row);
  // The status of a row one more of whose items failed for reason: every distinct reason of the
  // row's failed items, each with how many met it, so that no item's reason hides another's (the
  // caller holds the gate). item: the failed item as the row names it (ItemNameInMessage), empty
  // where the reason names it already or it failed with its whole folder.
  QString RowFailureStatus(int row, const QString& reason, const QString& item = {});
  // The row's status as its failed items made it; named: each reason followed by the items it
  // befell (the caller holds the gate).
  QString RowFailureText(int row, bool named) const;
  // As the row closes: its status names the items of each reason (once, not as each item fails,
  // so that a row of thousands of failed items is not told anew for each).
  void NameFailedItems(int row);
  struct RowReason {
    QString reason;
    int count = 0;
    QStringList items;  // those it befell, as the row names them
  };
  std::map<int, std::vector<RowReason>> m_rowReasons;  // by row, in the order first met
  // Items sent once whose answer was lost and that could not be found afterwards, by row and
  // subject, with what the last look for each met: each is counted once as maybe in its target
  // folder (under the gate). True where the item is new, or where look tells more of it than the
  // look it was counted with, whose count it then takes over; false where it tells nothing new.
  enum class MaybeLook { Unlooked, NotFound, ArrivedLate };  // what a look for the item afterwards met, least first
  bool NoteMaybeInTarget(int row, const QString& subject, MaybeLook look);
  // Whether the row names the item as maybe in its target folder once (under the gate).
  bool NamedMaybeInTarget(int row, const QString& subject) const;
  std::map<std::pair<int, QString>, MaybeLook> m_maybeInTarget;
  // A writer's failure of an item whose save went unanswered and that could not be found since
  // (the store's own code for it: stopped on its way after its body left whole): the row's words
  // for it, naming the item as maybe in the target folder; empty for any other failure.
  // looked: whether the folder could be looked into for the item.
  static QString MaybeInTargetReason(const QString& subject, const QString& failure, bool* looked = nullptr,
                                     bool noted = true);
  // Under the duplicate check, an item not in the target that an earlier job gave up on while it
  // was on its way: looked for again by its markers, and not sent again while it may still
  // arrive (its row says so). True where it is passed over; false where it is to be sent.
  bool PassOverItemOnItsWay(const QString& key, const QString& subject);
  // The current target folder as the items on their way are kept under (worker thread; read by
  // the writers, which run only while it stands).
  QString m_strTargetOfRecord;
  // What a row tells the user to do about an item that may be in its target folder. noted: the
  // item is kept among those on their way (CItemsOnTheirWay), so that a rerun waits for it.
  static QString RerunAdvice(bool noted = true);
  // The progress line's count of failed items that may be in the target (under the gate).
  int ItemsMaybeInTarget() const override { return m_nUnconfirmed; }
  // The counts, and what a look into a target folder waits for while the server has not answered.
  QString ProgressText() const override;
  void ShowLookWait(const QString& text);
  mutable std::mutex m_lookWaitLock;
  QString m_strLookWait;  // under m_lookWaitLock
  // The target folders written into, each with its row and its target path (worker thread only).
  struct WrittenFolder {
    int row;
    QString target;
    DispatchDriver folder;
  };
  std::vector<WrittenFolder> m_writtenFolders;
  QString m_strCurrentTarget;  // the target path of the current row

  bool GetTargetFolder(const QString& targetPath, const QString& classPath, int standardFolder, QString& error);
  // Whether a failure is the server refusing the logon or no longer answering (no retry gets
  // past either).
  static bool IsFinalFailure(const QString& error);
  bool SkipDuplicates() const;
  // The duplicate test of an item that passed the filter. An item found only because an
  // earlier item of this run with the same keys was let through counts as present only once
  // that earlier item was written.
  // keys: the item's content key; messageId and olderKey: its keys of earlier runs.
  bool IsDuplicate(const QString& keys, const QString& messageId, const QString& olderKey);
  void WriteItemThread(ST_ITEM_WRITER_SLOT* slot);
  // An item the user's stop left unsent: neither written nor counted (not reached), its row
  // closes as stopped, and a later item with its keys may take its place.
  void LeaveNotReached(ST_ITEM_WRITER_SLOT* slot);
  // Whether a writer's failure is the store's word that the stop kept the item from being sent
  // (or cut it before all of it had left): the server holds no part of it.
  static bool KeptBackByStop(const QString& failure);
  // Waits in steps that end early on a stop.
  void RetryPause(int ms) const;

  std::unique_ptr<CItemWriterPool> m_pWriterPool;
  // The reason every item of the folder being delivered fails (its target folder could not be
  // had); empty while the folder has its target.
  QString m_strFolderFailure;
  // The server's refusal of a logon, or its silence, once met: later folders and items fail with
  // it at once.
  QString m_strFinalFailure;  // under m_keysLock
  bool m_bFinalLogonRefused = false;  // under m_keysLock: m_strFinalFailure is a refused logon
  // Keeps the first final failure met (under m_keysLock).
  void KeepFinalFailure(const QString& failure);
  std::mutex m_keysLock;
  QHash<QString, KeyState> m_passedKeys;  // items of the current folder let through, by keys
};
