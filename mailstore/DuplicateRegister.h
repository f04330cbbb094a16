#pragma once
// Decides during an export into a live mail store whether an item is already in the target
// folder. Index mode keeps the keys of the folder's items and of the items tested so far, in
// memory up to a limit and above it in a database of dupstore.so; query mode asks the target
// folder itself for every item.
//
// Every row the register is given stays findable: when the database library is missing, or a
// database statement fails, the rows go on into memory and the failure is reported once per
// target (until Reset). All operations may be called from several threads.

#include "mailstore/DuplicateRegisterStore.h"
#include "platform/Event.h"
#include "platform/Thread.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class CDuplicateRegister;

// One named table: marker keys ("Subject") and message ids ("EID").
struct ST_TABLE_DUPLICATE_ITEM_DATA {
  QString m_strTableName;
  // The queue: parallel lists, entry i of both forms row i.
  QStringList m_lstSubject;
  QStringList m_lstEID;
  // Memory: the values held, each column on its own.
  QSet<QString> m_setSubject;
  QSet<QString> m_setEID;
};

class CDuplicateTableList {
 public:
  ST_TABLE_DUPLICATE_ITEM_DATA* FindTable(const QString& name);
  // The table of that name, made when missing.
  ST_TABLE_DUPLICATE_ITEM_DATA* FindOrAddTable(const QString& name);
  // Empties every table's values (the tables stay).
  void EmptyValues();
  void PrepareTables();
  void RemoveAll();

  int m_nRows = 0;
  ST_TABLE_DUPLICATE_ITEM_DATA* m_pCurrent = nullptr;
  std::vector<std::unique_ptr<ST_TABLE_DUPLICATE_ITEM_DATA>> m_tables;
};

struct ST_DUPLICATE_INSERT_SLOT {
  ST_DUPLICATE_INSERT_SLOT() : m_event(false, true) {}
  QString m_strSql;
  QString m_strTableName;
  QStringList m_values;  // subject, EID, subject, EID, ...
  Event m_event;         // signalled while the slot is free
  CDuplicateRegister* m_pRegister = nullptr;
  WorkerThread m_thread;
};

// The slots of the multi-row insert workers.
class CDuplicateInsertPool {
 public:
  static constexpr int kSlots = 100;
  explicit CDuplicateInsertPool(int active);
  ~CDuplicateInsertPool();

  ST_DUPLICATE_INSERT_SLOT* TakeFreeSlot(int timeoutMs);
  bool WaitAllFree(int timeoutMs, bool reset);
  int ActiveCount() const { return m_nActive; }

 private:
  void EmptySlot(ST_DUPLICATE_INSERT_SLOT* slot);

  int m_nActive;
  std::vector<std::unique_ptr<ST_DUPLICATE_INSERT_SLOT>> m_slots;
  std::vector<Event*> m_events;  // of the active slots
};

class CDuplicateRegister {
 public:
  static constexpr int kDefaultMemoryLimit = 50000;
  static constexpr int kBatchRows = 5000;
  static constexpr int kInsertWorkers = 50;
  static constexpr int kModeIndex = 0;
  static constexpr int kModeQuery = 3;

  // Query mode: asks the target folder whether an item with this message id (or, when that is
  // empty, marker key) is in it. Supplied by the target-store engine.
  using FolderQuery = std::function<bool(const QString& messageId, const QString& markerKey)>;

  CDuplicateRegister();
  ~CDuplicateRegister();
  CDuplicateRegister(const CDuplicateRegister&) = delete;
  CDuplicateRegister& operator=(const CDuplicateRegister&) = delete;

  // The settings file "DupFileName.txt" (per-user data folder).
  static QString SettingsFilePath();
  // Reads the mode and the memory limit; true in index mode.
  bool ReadSettings();
  void PrepareForTarget();
  void SetBulkInsert(bool on);
  void SetTargetQuery(FolderQuery query);
  // One row of the target folder's index. A row whose marker is a content key is known by it
  // alone: its message id stands for items without one.
  void AddTargetRow(const QString& messageId, const QString& markerValue);
  // The target folder's index could not be read whole: until the next target, an item the
  // register does not know is also looked for in the folder itself.
  void AskFolderForUnknownItems();
  // True when the item is already present; false when it is new, and then it is recorded.
  bool CheckAndRecord(const QString& messageId, const QString& markerKey, const QString& tableName);
  // The same for an item known by its content key (ContentItemKey). A target written before such
  // keys holds items that carry none: the item is present too when its older key (message id, or
  // dates and subject) names one of those, as the item may be any of them. Only the content key
  // is recorded.
  bool CheckAndRecordItem(const QString& contentKey, const QString& olderId, const QString& olderKey,
                          const QString& tableName);
  void FlushQueuedRows();
  void WaitForInsertWorkers();
  void Reset();
  void ResetAndReleaseTarget();
  void ClearCaches();

  // The library path (tests name a missing or a private one) and the database folder.
  void SetLibraryPath(const QString& path) { m_strLibraryPath = path; }
  static QString DatabaseFolder();

  int m_nMemoryLimit = kDefaultMemoryLimit;
  int m_nMode = kModeIndex;
  bool m_bAskFolder = false;
  QString m_strDatabaseName;
  QString m_strDatabaseFile;
  QString m_strLoadError;
  // The text of the failure reported for the current target; empty when none.
  QString FailureText() const;
  bool IsDatabaseInUse() const;
  int StoredCount() const;

 private:
  friend void DuplicateInsertThread(ST_DUPLICATE_INSERT_SLOT* slot);

  bool IsInMemory(const QString& messageId, const QString& markerKey, const QString& tableName);
  // Keys already normalised.
  void AddToMemory(const QString& messageId, const QString& markerKey, const QString& tableName);
  bool IsInDatabase(const QString& messageId, const QString& markerKey, const QString& tableName);
  void InsertDatabaseRow(const QString& messageId, const QString& markerKey, const QString& tableName);
  void OpenDatabase();
  void LoadDatabaseLibrary();
  void UnloadDatabaseLibrary();
  void DeleteDatabaseFile();
  void InsertTableBatch(ST_TABLE_DUPLICATE_ITEM_DATA& table);
  ST_DUPLICATE_INSERT_SLOT* TakeInsertSlot();
  // A database failure: the rows go to memory from now on; reported once.
  void DatabaseFailed(const QString& error);
  bool DatabaseUsable() const;
  void AddTargetRowLocked(const QString& messageId, const QString& markerValue);
  // Shows a load failure or a database failure of the current target once, outside the lock.
  void ReportFailureOnce();

  mutable std::recursive_mutex m_lock;  // the register's state, held by every public call
  mutable std::mutex m_memoryLock;      // m_memory, m_nStoredCount and the failure state
  CDupStoreLibrary m_library;
  QString m_strLibraryPath = QString::fromLatin1(CDupStoreLibrary::kLibraryName);
  std::unique_ptr<CDuplicateInsertPool> m_pInsertPool;
  CDuplicateTableList m_queue;
  CDuplicateTableList m_memory;
  bool m_bBulkInsert = false;
  bool m_bLoadFailed = false;
  bool m_bDatabaseFailed = false;
  bool m_bFailureReported = false;
  bool m_bLoadReported = false;
  QString m_strFailure;
  int m_nStoredCount = 0;
  FolderQuery m_folderQuery;
};

void DuplicateInsertThread(ST_DUPLICATE_INSERT_SLOT* slot);
