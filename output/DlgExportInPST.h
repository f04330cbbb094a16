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
#include "platform/AdaptiveMutex.h"

#include <QString>
#include <algorithm>
#include <array>
#include <list>
#include <map>
#include <memory>
#include <mutex>

class CMailLibrary;
class CPstTargetSession;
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
// that opened the file. Any thread.
bool OpenExistingPstAskingPassword(CPstTargetSession& session, const QString& path, const QString& displayName,
                                   QString& password, QString& error);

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

 private:
  void ExportAllPsts();
  bool OpenTargetForPst(HTREEITEM root);
  void ExportFolderTree(HTREEITEM item, bool skipItself);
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
  };
  std::array<SourceItem, CItemWriterPool::kMaxWriters> m_SlotItems;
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
  // What the writers wrote, logged a batch at a time (each insert is a commit of the log) and
  // whenever the writers are waited for; lookups see it before it reaches the log. The writer
  // that fills a batch logs it, and the batches that fill meanwhile, unless another writer is
  // logging: a batch stays in sight of the lookups until the log has it.
  static constexpr int kLogBatch = 100;
  using LogBatch = std::map<QString, QStringList>;  // normalised keys by table
  void LogWrittenItem(const ST_ITEM_WRITER_SLOT& slot);
  void WriteToItemLog(const LogBatch& batch);
  bool IsItemInLog(const QString& key, const QString& table);
  void FlushItemLogLocked();
  AdaptiveMutex m_ItemLogMutex;  // the batches
  LogBatch m_PendingLog;
  int m_nPendingLog = 0;
  std::list<LogBatch> m_LoggingBatches;  // full, not yet in the log
  bool m_bLogging = false;               // a writer is logging m_LoggingBatches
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
  qint64 m_nLastSize = 0;
  QString m_strRowError;       // the error text the current row shows; kept against "Running"
  QString m_strTargetPath;     // folder path (tag form) of the folder in progress
  QString m_strClassPath;
  // For the outcome: the session's failure, targets and folders that could not be opened.
  QString m_strSessionError;
  int m_nTargets = 0;
  int m_nTargetFailures = 0;
  int m_nFolders = 0;
  int m_nFolderFailures = 0;
};
