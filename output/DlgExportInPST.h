#pragma once
// The export-into-PST job (job type 1): copies the checked folders of every checked source PST
// into new PST files (one per source PST, optionally with a password, continued by incremental
// export) or into one existing PST, splitting the target by size when asked. Items are built
// into mail items here and copied into the target folder by the writer threads of the pool.

#include "jobs/EmailMapping.h"
#include "jobs/IncrementalExportLog.h"
#include "jobs/ItemWriterPool.h"
#include "jobs/JobDialog.h"
#include "jobs/ProcessLog.h"
#include "jobs/SourceFilterPage.h"
#include "mailstore/PstTargetSession.h"
#include "platform/AdaptiveMutex.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <vector>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

class CMailLibrary;
class CQMMessageInfo;
class CQMPropertyBag;
class CTargetStoreEngine;

// What the status page hands to the job.
struct ST_EXPORT_PST_SETTINGS {
  QString m_strTargetFolder;  // new-PST mode: the folder of the new PSTs
  QString m_strExistingPst;   // existing-PST mode: the target PST
  bool m_bUnicode = true;
  QString m_strPassword;      // new-PST mode with a password only
  bool m_bSplit = false;
  qint64 m_nSplitSize = 0;
  QString m_strProfile;
  CMailLibrary* m_pMail = nullptr;
};

// Opens an existing PST in the session; when the file wants a password (or another one than
// password), asks the user for it until it opens or the user gives up. password ends as the one
// that opened the file; sizeLimit as CPstTargetSession::OpenTargetPst takes it. Any thread.
bool OpenExistingPstAskingPassword(CPstTargetSession& session, const QString& path, const QString& displayName,
                                   QString& password, QString& error, qint64 sizeLimit = 0);

// What tells an item apart from the others of its folder, the same when its file is written anew
// (repaired, exported again): its Internet message id; else a digest of its own properties with
// the number of items before it in the folder that have the same digest, as the items of a
// damaged file may share every property. Items are given in the order of their folder.
class CPstItemIdentities {
 public:
  QString Next(const CQMPropertyBag& item, const QString& messageId);
  void Reset() { m_seen.clear(); }

 private:
  QHash<QString, int> m_seen;
};
// The identity earlier versions gave an item (its message id, else its search or record key,
// else its dates and subject with its place in the file): their copies carry markers made of it
// and their item logs hold it.
QString LegacyPstItemIdentity(const CQMPropertyBag& item, const QString& messageId, const QString& dateSubjectKey);
// The marker the copy of an item carries in a target PST: the same for the same item in every
// run and from every file that holds it, apart for each folder (as the job names it) and item.
QString PstItemMarker(const QString& folder, const QString& identity);
// The marker earlier versions stamped, apart for each source file name as well; still read.
QString LegacyPstItemMarker(const QString& sourcePst, const QString& folder, const QString& legacyIdentity);

// Registers the job type with the job thread (once).
void RegisterExportInPstJob();

class CDlgExportInPST : public CJobDialog {
  Q_OBJECT

 public:
  static constexpr const char* kDefaultBaseName = "Tarvox_PST_File";
  static constexpr int kSplitOpenTries = 6;

  explicit CDlgExportInPST(const ST_JOB_SETUP& setup);
  ~CDlgExportInPST() override;

  // The base name of a new target: the source file name without its extension.
  static QString BaseNameOf(const QString& sourcePstPath);

  ST_EXPORT_PST_SETTINGS m_Settings;

 protected:
  bool OnInitDialog() override;
  void RunWorker() override;
  LRESULT OnPstItem(WPARAM wParam, LPARAM lParam) override;
  void ReleaseJobResources() override;
  void OnPaused() override;
  void FolderRowTexts(HTREEITEM folder, QString& description, QString& sourcePath, QString& targetPath) const override;

 private:
  void ExportAllPsts();
  bool OpenTargetForPst(HTREEITEM root);
  void ExportFolderTree(HTREEITEM root);
  void ExportFolder(HTREEITEM item, bool fresh);
  bool StartNextSplitPart();
  // The item the header names, read from the source with its attachments' data.
  std::shared_ptr<CQMMessageInfo> ReadSourceItem(uint64_t locator1, uint32_t locator2, uint64_t locator3, bool marked);
  // Where each slot's item is in the source, set as the slot is handed out: the writer's task
  // then holds only the job and the slot, small enough to need no allocation of its own (made
  // on this thread and let go on the writer's, each such allocation waited on the other's heap).
  struct SourceItem {
    uint64_t locator1 = 0;
    uint32_t locator2 = 0;
    uint64_t locator3 = 0;
    bool marked = false;
    QString marker;  // stamped on the copy in the target
    QString folder;  // the source folder, normalised
  };
  std::array<SourceItem, CItemWriterPool::kMaxWriters> m_SlotItems;
  // Hands an item to a writer, which reads it from the source, builds and writes it.
  void SendToWriter(const SourceItem& item, const QString& key, const QString& messageId, const QString& table,
                    const QString& subject);
  // Items a split part refused as full, for the next part; added to by the writers.
  struct RefusedItem {
    SourceItem item;
    QString key;
    QString messageId;
    QString table;
    QString subject;
  };
  std::mutex m_RefusedMutex;
  std::vector<RefusedItem> m_Refused;
  bool HasRefusedItems();
  // The folder's refused items go to new parts until every one is written or failed.
  void SendRefusedItems();
  void FailRefusedItems(const QString& error);
  // Writer thread: builds the slot's mail item from the item read and releases the item.
  void BuildMailItem(ST_ITEM_WRITER_SLOT* slot, CQMMessageInfo& info);
  void WriteItemThread(ST_ITEM_WRITER_SLOT* slot);
  void WaitForAllWriters();
  // Opens (making when missing) the target PST; an empty file reserved for the name is made anew.
  bool OpenTargetPst(const QString& path, const QString& displayName, const QString& password, QString& error);
  // An existing PST that wants a password: asks for it until it opens or the user gives up.
  bool OpenExistingPst(QString& error);
  void RebuildRowHeader();
  void AddTargetFailureRow(const QString& error);
  // Closes the current row ("Process Skipped" after a split part that could not be opened).
  void CloseFolderRow();
  // An item that was looked at but not written (job thread).
  void CountFailedItem(const QString& error);
  // The gate is held: keeps an error text in the row against later "Running" texts.
  void KeepRowError(int row, const QString& error);

  std::unique_ptr<CItemWriterPool> m_pWriterPool;
  CProcessLog m_ProcessLog;
  bool m_bSkipSwitch = true;
  int m_nYearLimit;
  CIncrementalExportLog m_ItemLog;
  // Items the writers wrote that no commit of the target covers yet. Each reaches the item log
  // and the counts only after a commit of the target that covers it; a failed commit counts
  // them lost. A commit is taken once kCommitBatch items wait and the last commit's cost has
  // been repaid kCommitCostShare times over, or kCommitEvery after the last one, and whenever
  // the writers are waited for. Lookups see the items before the log has them.
  static constexpr int kCommitBatch = 100;
  static constexpr int kCommitCostShare = 40;
  static constexpr std::chrono::seconds kCommitEvery{3};
  // Where an item goes in the target PST.
  using TargetPlace = CPstTargetSession::FolderPlace;
  struct WrittenItem {
    QString key;  // normalised
    QString table;
    int row = -1;
    QString note;  // what the item was written without, for its row
    QString folder;  // the source folder the item was filed in (normalised)
    QString marker;
    TargetPlace place;
  };
  // Notes of items written incomplete, kept for their row until it closes; a row closed by then
  // gets them at once.
  void NoteIncompleteItems(const std::vector<WrittenItem>& items);
  std::mutex m_RowNotesMutex;
  std::map<int, QStringList> m_RowNotes;
  void NoteWrittenItem(const ST_ITEM_WRITER_SLOT& slot);
  // Commits the target, then logs and counts the items written before the commit began; the
  // caller has set m_bCommitting. While the job is paused it commits again for the items written
  // meanwhile.
  void CommitWrittenItems();
  // One commit; true (m_bCommitting left set) when another is to follow.
  bool CommitOnce();
  // Whether this run wrote the item already, or (askLog) the item log holds it under any key an
  // earlier version logged it by.
  bool IsItemInLog(const QString& key, const QString& table, const QString& folder, const QStringList& olderKeys,
                   bool askLog);
  // Logs and counts written items that a commit covers.
  void CountCommittedItems(const std::vector<WrittenItem>& items);
  // After the target is closed: the items of commits that failed are looked for in the file by
  // their markers; those it holds are logged and counted written, the others failed. Whether the
  // file opened again to be read (asked for even without such items when readBack is set).
  bool SettleDoubtfulItems(bool readBack = false);
  // Where the checked folder item goes in the target; its source and mapped paths on request.
  TargetPlace PlaceOf(HTREEITEM item, QString* sourcePath = nullptr, QString* targetPath = nullptr) const;
  // An incremental run: the markers the other PST files of the target folder (the parts of a
  // split export, a target the user renamed) and the other targets of the source's log hold in
  // the folders of root's checked folders, read before target is opened.
  void ReadEarlierParts(HTREEITEM root, const QString& logName, const QString& target);
  std::map<TargetPlace, ItemMarkerSet> m_EarlierPartMarkers;
  std::vector<WrittenItem> m_Doubtful;  // written, their commit failed; under m_ItemLogMutex
  QString m_strDoubtReason;             // the failed commit's reason
  // The markers the current target folder held as its folder was opened, and those of its folder
  // in the other parts of the target; items carrying one of them are there already and are not
  // written again.
  ItemMarkerSet m_TargetMarkers;
  // The target folder's markers could not be read, or it holds copies without one (made before
  // copies carried markers): the item log answers for what the target cannot tell.
  bool m_bTargetCannotTell = false;
  CPstItemIdentities m_Identities;  // of the folder in progress
  QString m_strSourceFolder;  // the folder in progress, normalised, as the item log keeps it
  TargetPlace m_CurrentPlace;
  // A split part that could not be made: every item left is counted failed with this reason.
  bool m_bTargetLost = false;
  QString m_strTargetLostError;
  AdaptiveMutex m_ItemLogMutex;  // the lists below and the commit's timing
  std::vector<WrittenItem> m_Uncommitted;
  std::vector<WrittenItem> m_Committing;  // in the commit in progress
  bool m_bCommitting = false;
  QHash<QString, int> m_UnloggedKeys;  // "table\nkey" of the items of both lists
  std::chrono::steady_clock::time_point m_LastCommit = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration m_LastCommitTook{};
  std::mutex m_ItemLogDbMutex;           // the log itself; after m_ItemLogMutex where both are held
  QString m_strRowHeader;
  QString m_strSourcePst;
  QString m_strTargetPst;
  HTREEITEM m_hCurrentFolder = nullptr;
  CPstTargetSession* m_pSession = nullptr;
  bool m_bAbandoned = false;
  bool m_bFolderOpen = false;  // the current folder's target folder is open
  QString m_strFolderError;    // why it is not
  QString m_strTargetFolder;
  QString m_strBaseName;
  QString m_strDisplayName;
  QString m_strPassword;       // the password of the target in progress
  QString m_strRowError;       // the error text the current row shows; kept against "Running"
  QString m_strTargetPath;     // folder path (tag form) of the folder in progress
  QString m_strClassPath;
  // For the outcome: the session's failure, targets and folders that could not be opened.
  QString m_strSessionError;
  int m_nTargets = 0;
  int m_nTargetFailures = 0;
  int m_nFolders = 0;
  int m_nFolderFailures = 0;
  // Items that could not be written, by the reason told (items lost with a commit of their
  // target that failed, items a full disk refused), in the order first met; under the gate.
  std::vector<std::pair<QString, int>> m_WriteFailures;
  void CountWriteFailures(const QString& reason, int items);
  QStringList m_lstCloseFailures;  // targets whose close failed and that no longer open
  // A new target this source's incremental run made, and the items committed into the target
  // open: one left holding no item is removed at its close, so reruns leave no empty files.
  QString m_strMadeTarget;
  std::atomic<int> m_nItemsInTarget{0};
  // Closes the target PST; a failure is kept for the outcome and shown in a failed row.
  void CloseTargetPst();
  // The item log's target is the target PST just opened (new-PST mode).
  void ClaimTargetForLog(const QString& logName, const QString& previousTarget);
  // A new target file's name beside the others, recorded as the log's target before it is
  // reserved.
  QString ReserveTargetName(const QString& base, const QString& logName, qint64 splitSize);
  // The password the last-export record keeps for the target (an incremental export's only).
  QString PasswordToKeep() const;
};
