/*
 * Records item keys per table so an export can tell whether an item is already in the target
 * folder. CheckAndRecord looks in memory, then in the database, then in the folder when asked to.
 * It records a new key in memory until StoredCount reaches m_nMemoryLimit, and after that as a
 * database row. AddTargetRow loads the target's own index the same way; with bulk insert on, it
 * queues rows that FlushQueuedRows hands in batches to worker threads of a CDuplicateInsertPool.
 * Any database failure sends rows back into memory and is shown once by ReportFailureOnce. m_lock
 * (re-entrant) guards the register; m_memoryLock guards memory, the count and the failure state
 * and is the only lock workers take; PrepareForTarget creates the pool, so it must run before a
 * target's rows.
 */
#include "mailstore/DuplicateRegister.h"

#include "platform/Folders.h"
#include "platform/UiHooks.h"
#include "util/FileHelpers.h"
#include "util/ItemKey.h"
#include "util/TextHelpers.h"

#include <QFile>

namespace {
const QString kItemLogTable = QStringLiteral("ItemLog");
const QString kSettingsFileName = QStringLiteral("DupFileName.txt");
// Cap on m_nStoredCount for database rows; it lies above every memory limit ReadSettings allows
// (at most 50000), so once the limit is reached the count stays at or above it.
constexpr int kCountCap = 50010;
}  // namespace

// ---- CDuplicateTableList ----

ST_TABLE_DUPLICATE_ITEM_DATA* CDuplicateTableList::FindTable(const QString& name) {
  // m_pCurrent caches the last table found, so repeated lookups of one name skip the scan.
  if (m_pCurrent && m_pCurrent->m_strTableName == name) return m_pCurrent;
  // Cleared first so a miss leaves no stale current table.
  m_pCurrent = nullptr;
  for (auto& table : m_tables)
    if (table->m_strTableName == name) return m_pCurrent = table.get();
  return nullptr;
}

ST_TABLE_DUPLICATE_ITEM_DATA* CDuplicateTableList::FindOrAddTable(const QString& name) {
  if (auto* table = FindTable(name)) return table;
  m_tables.push_back(std::make_unique<ST_TABLE_DUPLICATE_ITEM_DATA>());
  m_tables.back()->m_strTableName = name;
  // A new table becomes the current one.
  return m_pCurrent = m_tables.back().get();
}

void CDuplicateTableList::EmptyValues() {
  m_nRows = 0;
  m_pCurrent = nullptr;
  for (auto& table : m_tables) {
    table->m_lstSubject.clear();
    table->m_lstEID.clear();
    table->m_setSubject.clear();
    table->m_setEID.clear();
  }
}

// Only an empty list gets the ItemLog table here; other tables come on demand through
// FindOrAddTable.
void CDuplicateTableList::PrepareTables() {
  m_nRows = 0;
  if (m_tables.empty()) FindOrAddTable(kItemLogTable);
}

// Unlike EmptyValues this frees the tables, so any table pointer taken before is invalid
// afterwards.
void CDuplicateTableList::RemoveAll() {
  m_nRows = 0;
  m_pCurrent = nullptr;
  m_tables.clear();
}

// ---- CDuplicateInsertPool ----

CDuplicateInsertPool::CDuplicateInsertPool(int active) : m_nActive(qBound(1, active, kSlots)) {
  for (int i = 0; i < kSlots; ++i) m_slots.push_back(std::make_unique<ST_DUPLICATE_INSERT_SLOT>());
  for (int i = 0; i < m_nActive; ++i) m_events.push_back(&m_slots[i]->m_event);
}

CDuplicateInsertPool::~CDuplicateInsertPool() {
  // Waits, with timeout -1, until every active slot is free before joining, so no worker still
  // uses a slot when the pool frees it.
  WaitForEvents(m_events, true, -1);
  for (int i = 0; i < m_nActive; ++i) {
    m_slots[i]->m_thread.Join();
    EmptySlot(m_slots[i].get());
  }
}

void CDuplicateInsertPool::EmptySlot(ST_DUPLICATE_INSERT_SLOT* slot) {
  slot->m_strSql.clear();
  slot->m_strTableName.clear();
  slot->m_values.clear();
  slot->m_pRegister = nullptr;
  // Setting the event marks the slot free; InsertTableBatch resets it before starting a worker.
  slot->m_event.Set();
}

ST_DUPLICATE_INSERT_SLOT* CDuplicateInsertPool::TakeFreeSlot(int timeoutMs) {
  // Waits for any one active slot; a negative or out-of-range index (a timeout) yields nullptr,
  // and the caller retries.
  const int index = WaitForEvents(m_events, false, timeoutMs);
  if (index < 0 || index >= m_nActive) return nullptr;
  ST_DUPLICATE_INSERT_SLOT* slot = m_slots[index].get();
  slot->m_thread.Join();  // its last worker has signalled; let it end
  // The slot's event is signalled again here, so the slot still looks free until its user resets
  // the event.
  EmptySlot(slot);
  return slot;
}

bool CDuplicateInsertPool::WaitAllFree(int timeoutMs, bool reset) {
  // A timeout leaves the slots as they are and returns false.
  if (WaitForEvents(m_events, true, timeoutMs) == WAIT_TIMEOUT_INDEX) return false;
  if (reset) {
    for (int i = 0; i < m_nActive; ++i) {
      m_slots[i]->m_thread.Join();
      EmptySlot(m_slots[i].get());
    }
  } else {
    // Without reset the threads are not joined; each event is set again so the slots stay marked
    // free.
    for (Event* event : m_events) event->Set();
  }
  return true;
}

// Runs on a slot's worker thread and inserts all of the slot's rows with one statement. It takes
// only m_memoryLock (through DatabaseFailed and AddToMemory), so it can finish while the register
// thread holds m_lock waiting for slots. If the insert fails, each (subject, EID) pair goes into
// memory so the rows stay findable.
void DuplicateInsertThread(ST_DUPLICATE_INSERT_SLOT* slot) {
  CDuplicateRegister* owner = slot->m_pRegister;
  if (owner && owner->m_library.IsLoaded() &&
      !owner->m_library.InsertRow(slot->m_strSql, owner->m_strDatabaseName, slot->m_values)) {
    owner->DatabaseFailed(owner->m_library.LastError());
    for (int i = 0; i + 1 < slot->m_values.size(); i += 2)
      owner->AddToMemory(slot->m_values[i + 1], slot->m_values[i], slot->m_strTableName);
  }
  // Signalled last, so a join in TakeFreeSlot or WaitAllFree only meets a worker that has finished
  // with the slot.
  slot->m_event.Set();
}

// ---- CDuplicateRegister ----

CDuplicateRegister::CDuplicateRegister() = default;

CDuplicateRegister::~CDuplicateRegister() {
  // Workers must finish before Reset unloads the library they call into; the pool is freed last,
  // once its slots are idle.
  WaitForInsertWorkers();
  Reset();
  ClearCaches();
  m_pInsertPool.reset();
}

QString CDuplicateRegister::SettingsFilePath() { return UserDataFolder() + QLatin1Char('/') + kSettingsFileName; }

QString CDuplicateRegister::DatabaseFolder() { return MakeSubFolder(UserDataFolder(), QStringLiteral("DupIDF")); }

bool CDuplicateRegister::ReadSettings() {
  std::lock_guard guard(m_lock);
  // Defaults first, so a missing file or an empty first line means index mode with a limit of
  // 50000.
  m_nMemoryLimit = kDefaultMemoryLimit;
  m_nMode = kModeIndex;
  QFile file(SettingsFilePath());
  if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    QByteArray first = file.readLine();
    while (first.endsWith('\n') || first.endsWith('\r')) first.chop(1);
    if (!first.isEmpty()) {
      // The first character alone picks the mode: '3' selects query mode, anything else index
      // mode.
      if (first.at(0) == '3') m_nMode = kModeQuery;
      const QByteArray second = file.readLine().left(49);
      // atoi: leading blanks and a sign, then digits up to the first other character.
      const QByteArray text = second.trimmed();
      int i = 0;
      bool negative = false;
      if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
      qint64 value = 0;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9' && value < 1000000) value = value * 10 + (text[i++] - '0');
      if (negative) value = -value;
      // Values outside 20001..49999 keep the default: "30000" gives 30000, while "60000", "-25000"
      // and "abc" (0) leave 50000.
      if (value >= 20001 && value <= 49999) m_nMemoryLimit = int(value);
    }
  }
  return m_nMode == kModeIndex;
}

void CDuplicateRegister::PrepareForTarget() {
  std::lock_guard guard(m_lock);
  // The old pool's workers must finish before the pool is replaced below. An open database and the
  // failure flags are kept; only Reset clears them.
  WaitForInsertWorkers();
  m_bAskFolder = false;
  {
    std::lock_guard memory(m_memoryLock);
    m_nStoredCount = 0;
    m_memory.EmptyValues();
    m_memory.PrepareTables();
  }
  m_queue.EmptyValues();
  m_queue.PrepareTables();
  // The previous pool's destructor runs here, after its workers have ended.
  m_pInsertPool = std::make_unique<CDuplicateInsertPool>(kInsertWorkers);
}

void CDuplicateRegister::SetBulkInsert(bool on) {
  std::lock_guard guard(m_lock);
  m_bBulkInsert = on;
}

void CDuplicateRegister::AskFolderForUnknownItems() {
  std::lock_guard guard(m_lock);
  m_bAskFolder = true;
}

void CDuplicateRegister::SetTargetQuery(FolderQuery query) {
  std::lock_guard guard(m_lock);
  m_folderQuery = std::move(query);
}

// Counts keys, not rows: a memory row with both an id and a marker adds 2, while a database row
// adds 1.
int CDuplicateRegister::StoredCount() const {
  std::lock_guard memory(m_memoryLock);
  return m_nStoredCount;
}

QString CDuplicateRegister::FailureText() const {
  std::lock_guard memory(m_memoryLock);
  return m_strFailure;
}

bool CDuplicateRegister::IsDatabaseInUse() const {
  std::lock_guard guard(m_lock);
  return m_library.IsLoaded() && !m_strDatabaseName.isEmpty();
}

bool CDuplicateRegister::DatabaseUsable() const {
  std::lock_guard memory(m_memoryLock);
  // A load failure or a failed statement makes the database unusable for the rest of the target,
  // until Reset.
  return !m_bLoadFailed && !m_bDatabaseFailed;
}

void CDuplicateRegister::DatabaseFailed(const QString& error) {
  std::lock_guard memory(m_memoryLock);
  m_bDatabaseFailed = true;
  // Only the first failure's text is kept; later failures only set the flag.
  if (m_strFailure.isEmpty())
    m_strFailure = QStringLiteral("The duplicate database could not be used (%1). The items already checked are "
                                  "kept in memory instead.")
                       .arg(error.isEmpty() ? QStringLiteral("unknown error") : error);
}

void CDuplicateRegister::AddTargetRow(const QString& messageId, const QString& markerValue) {
  // The locked part returns first, so the failure box is shown after this call's lock scope ends.
  AddTargetRowLocked(messageId, markerValue);
  ReportFailureOnce();
}

void CDuplicateRegister::AddTargetRowLocked(const QString& messageId, const QString& markerValue) {
  std::lock_guard guard(m_lock);
  const QString marker = NormaliseItemKey(markerValue);
  // With a content-key marker the id is dropped, so an id lookup finds only target rows that have
  // no content key.
  const QString id = IsContentItemKey(marker) ? QString() : NormaliseItemKey(messageId);
  // A row with no keys at all is not recorded.
  if (id.isEmpty() && marker.isEmpty()) return;
  // Under the limit, or with the database unusable, rows stay in memory. With the limit at 50000,
  // a count of 49999 still goes to memory.
  if (StoredCount() < m_nMemoryLimit || !DatabaseUsable()) {
    AddToMemory(id, marker, kItemLogTable);
  } else if (m_bBulkInsert && m_library.IsLoaded()) {
    ST_TABLE_DUPLICATE_ITEM_DATA* table = m_queue.FindOrAddTable(kItemLogTable);
    table->m_lstSubject.append(marker);
    table->m_lstEID.append(id);
    // Pre-increment means a batch is flushed at 5001 rows.
    if (++m_queue.m_nRows > kBatchRows) FlushQueuedRows();
  } else {
    InsertDatabaseRow(id, marker, kItemLogTable);
  }
}

bool CDuplicateRegister::CheckAndRecord(const QString& messageId, const QString& markerKey, const QString& tableName) {
  bool found = false;
  {
    std::lock_guard guard(m_lock);
    const QString id = NormaliseItemKey(messageId), marker = NormaliseItemKey(markerKey);
    if (id.isEmpty() && marker.isEmpty()) return false;
    // Query mode asks only the folder, with the keys as passed rather than normalised.
    if (m_nMode == kModeQuery)
      found = m_folderQuery && m_folderQuery(messageId, markerKey);
    else
      found = IsInMemory(id, marker, tableName) || IsInDatabase(id, marker, tableName) ||
              (m_bAskFolder && m_folderQuery && m_folderQuery(messageId, markerKey));
    if (!found) {
      // A new key goes to memory below the limit and otherwise straight into the database,
      // whatever the bulk-insert setting; InsertDatabaseRow itself falls back to memory.
      if (StoredCount() < m_nMemoryLimit)
        AddToMemory(id, marker, tableName);
      else
        InsertDatabaseRow(id, marker, tableName);
    }
  }
  ReportFailureOnce();
  return found;
}

bool CDuplicateRegister::CheckAndRecordItem(const QString& contentKey, const QString& olderId,
                                            const QString& olderKey, const QString& tableName) {
  {
    std::lock_guard guard(m_lock);
    const QString id = NormaliseItemKey(olderId), older = NormaliseItemKey(olderKey);
    // The older key is only looked up: the index holds it for rows without a content key alone,
    // and nothing of this run is recorded under it. A folder asked directly (query mode) finds
    // any item with the message id: such an item is passed over as before.
    bool known = false;
    if (!id.isEmpty() || !older.isEmpty()) {
      // With an older key present the message id is not used: olderId "A" and olderKey "" look up
      // EID "A", while olderKey "K" looks up Subject "K" alone.
      const QString& byId = older.isEmpty() ? id : QString();
      if (m_nMode == kModeQuery)
        known = m_folderQuery && m_folderQuery(byId, older);
      else
        known = IsInMemory(byId, older, tableName) || IsInDatabase(byId, older, tableName) ||
                (m_bAskFolder && m_folderQuery && m_folderQuery(byId, older));
    }
    // An item known by its older key is reported present, and nothing is recorded.
    if (known) return true;
  }
  // Records only the content key, as a marker with no message id.
  return CheckAndRecord(QString(), contentKey, tableName);
}

void CDuplicateRegister::ReportFailureOnce() {
  QString loadError, failure;
  {
    // Texts are copied and flagged under m_memoryLock, so each is shown once per target; the boxes
    // open after the lock is released.
    std::lock_guard memory(m_memoryLock);
    if (m_bLoadFailed && !m_bLoadReported) {
      m_bLoadReported = true;
      loadError = m_strLoadError;
    }
    if (!m_strFailure.isEmpty() && !m_bFailureReported) {
      m_bFailureReported = true;
      failure = m_strFailure;
    }
  }
  if (!loadError.isEmpty()) FrameworkMessageBox(loadError, MB_OK);
  if (!failure.isEmpty()) KitMessageBox(failure, MB_OK | MB_ICONWARNING);
}

bool CDuplicateRegister::IsInMemory(const QString& messageId, const QString& markerKey, const QString& tableName) {
  std::lock_guard memory(m_memoryLock);
  ST_TABLE_DUPLICATE_ITEM_DATA* table = m_memory.FindTable(tableName);
  if (!table) return false;
  // A non-empty marker is looked up alone and the id is ignored: id "X" with marker "M" checks
  // only "M".
  return markerKey.isEmpty() ? table->m_setEID.contains(messageId) : table->m_setSubject.contains(markerKey);
}

// Each non-empty key adds 1 to m_nStoredCount, while m_nRows counts rows with at least one key; an
// id and a marker add 2 and 1.
void CDuplicateRegister::AddToMemory(const QString& messageId, const QString& markerKey, const QString& tableName) {
  std::lock_guard memory(m_memoryLock);
  // Every table a caller names is kept, not only "ItemLog".
  ST_TABLE_DUPLICATE_ITEM_DATA* table = m_memory.FindOrAddTable(tableName);
  bool stored = false;
  if (!markerKey.isEmpty()) {
    table->m_setSubject.insert(markerKey);
    ++m_nStoredCount;
    stored = true;
  }
  if (!messageId.isEmpty()) {
    table->m_setEID.insert(messageId);
    ++m_nStoredCount;
    stored = true;
  }
  if (stored) ++m_memory.m_nRows;
}

bool CDuplicateRegister::IsInDatabase(const QString& messageId, const QString& markerKey, const QString& tableName) {
  // With no database open this is a plain miss, not a failure.
  if ((messageId.isEmpty() && markerKey.isEmpty()) || !m_library.IsLoaded() || m_strDatabaseName.isEmpty())
    return false;
  // Unlike IsInMemory, the message id wins here when both keys are given.
  const bool byId = !messageId.isEmpty();
  const BYTE found = m_library.IsRowFound(
      byId ? CDupStoreLibrary::LookupByEidStatement(tableName) : CDupStoreLibrary::LookupBySubjectStatement(tableName),
      m_strDatabaseName, {byId ? messageId : markerKey});
  // A failed lookup marks the database failed and counts as not found.
  if (found == CDupStoreLibrary::kFailed) {
    DatabaseFailed(m_library.LastError());
    return false;
  }
  return found == 1;
}

void CDuplicateRegister::InsertDatabaseRow(const QString& messageId, const QString& markerKey, const QString& tableName) {
  if (messageId.isEmpty() && markerKey.isEmpty()) return;
  // The database is opened lazily, on the first row past the memory limit.
  OpenDatabase();
  if (!m_library.IsLoaded() || !DatabaseUsable()) {
    AddToMemory(messageId, markerKey, tableName);
    return;
  }
  {
    std::lock_guard memory(m_memoryLock);
    // One count per database row, capped at kCountCap.
    if (m_nStoredCount < kCountCap) ++m_nStoredCount;
  }
  // Values follow InsertStatement's column order: Subject, then EID.
  if (!m_library.InsertRow(CDupStoreLibrary::InsertStatement(tableName), m_strDatabaseName, {markerKey, messageId})) {
    DatabaseFailed(m_library.LastError());
    AddToMemory(messageId, markerKey, tableName);
  }
}

void CDuplicateRegister::OpenDatabase() {
  if (m_library.IsLoaded()) return;
  // Removes the previous database file before a new one is made under a fresh GUID name.
  DeleteDatabaseFile();
  // After a load failure no load is retried until Reset clears m_bLoadFailed.
  if (m_bLoadFailed) return;
  LoadDatabaseLibrary();
  if (!m_library.IsLoaded()) return;
  m_strDatabaseName = NewGuidString();
  m_strDatabaseFile = DatabaseFolder() + QLatin1Char('/') + m_strDatabaseName + QStringLiteral(".dat");
  // A failed create leaves the library loaded, so later calls return at once and DatabaseUsable
  // stays false.
  if (!m_library.CreateDataBase(m_strDatabaseFile, m_strDatabaseName)) DatabaseFailed(m_library.LastError());
}

void CDuplicateRegister::LoadDatabaseLibrary() {
  if (m_library.IsLoaded()) return;
  // No box here; ReportFailureOnce shows the kept load error later.
  if (!m_library.Load(false, m_strLibraryPath)) {
    std::lock_guard memory(m_memoryLock);
    m_bLoadFailed = true;
    m_strLoadError = m_library.LoadError();
  }
}

void CDuplicateRegister::UnloadDatabaseLibrary() {
  if (!m_library.IsLoaded()) return;
  // Only this register's database: the item logs may have theirs open in the same library.
  if (!m_strDatabaseName.isEmpty()) m_library.DisconnectDataBase(m_strDatabaseName);
  m_library.Unload();
}

void CDuplicateRegister::DeleteDatabaseFile() {
  if (!m_strDatabaseFile.isEmpty()) RemoveDatabaseFiles(m_strDatabaseFile);
}

void CDuplicateRegister::FlushQueuedRows() {
  std::lock_guard guard(m_lock);
  // Every queued table goes to the workers, then the queue is emptied (its tables stay).
  for (auto& table : m_queue.m_tables) InsertTableBatch(*table);
  m_queue.EmptyValues();
}

void CDuplicateRegister::InsertTableBatch(ST_TABLE_DUPLICATE_ITEM_DATA& table) {
  QStringList values;
  int rows = 0;
  // Walks the shorter of the two parallel lists; rows with neither key are skipped.
  for (int i = 0; i < table.m_lstSubject.size() && i < table.m_lstEID.size(); ++i) {
    if (table.m_lstSubject[i].isEmpty() && table.m_lstEID[i].isEmpty()) continue;
    values << table.m_lstSubject[i] << table.m_lstEID[i];
    ++rows;
  }
  if (rows == 0) return;
  // Blocks until a slot is free; it returns null only when there is no pool.
  ST_DUPLICATE_INSERT_SLOT* slot = TakeInsertSlot();
  if (!slot || !DatabaseUsable()) {
    if (slot) slot->m_event.Set();
    // Values are stored as (subject, EID) pairs, and AddToMemory takes the EID first.
    for (int i = 0; i + 1 < values.size(); i += 2) AddToMemory(values[i + 1], values[i], table.m_strTableName);
    return;
  }
  // The slot is busy from here until the worker sets the event.
  slot->m_event.Reset();
  // A single statement for the whole batch: 5001 rows give 5001 tuples and 10002 bound values.
  slot->m_strSql = CDupStoreLibrary::InsertStatement(table.m_strTableName, rows);
  slot->m_strTableName = table.m_strTableName;
  slot->m_values = values;
  slot->m_pRegister = this;
  {
    std::lock_guard memory(m_memoryLock);
    // The count rises before the insert runs, and is capped like single rows.
    m_nStoredCount = qMin(kCountCap, m_nStoredCount + rows);
  }
  slot->m_thread.Start([slot] { DuplicateInsertThread(slot); });
}

ST_DUPLICATE_INSERT_SLOT* CDuplicateRegister::TakeInsertSlot() {
  if (!m_pInsertPool) return nullptr;
  // Polls in 200 ms waits while holding m_lock; workers need only m_memoryLock, so they can still
  // finish.
  for (;;)
    if (ST_DUPLICATE_INSERT_SLOT* slot = m_pInsertPool->TakeFreeSlot(200)) return slot;
}

void CDuplicateRegister::WaitForInsertWorkers() {
  {
    std::lock_guard guard(m_lock);
    if (!m_pInsertPool) return;
    // Retries 200 ms waits until every slot is free, then joins and empties them all.
    while (!m_pInsertPool->WaitAllFree(200, true)) {
    }
  }
  ReportFailureOnce();
}

// Rows still queued are dropped, not inserted. Memory, failure flags and report flags are cleared,
// then the library is unloaded and the database file deleted.
void CDuplicateRegister::Reset() {
  std::lock_guard guard(m_lock);
  WaitForInsertWorkers();
  {
    std::lock_guard memory(m_memoryLock);
    m_nStoredCount = 0;
    m_memory.EmptyValues();
    m_bLoadFailed = false;
    m_bDatabaseFailed = false;
    m_strFailure.clear();
    m_bFailureReported = false;
    m_bLoadReported = false;
  }
  m_queue.EmptyValues();
  UnloadDatabaseLibrary();
  DeleteDatabaseFile();
}

void CDuplicateRegister::ResetAndReleaseTarget() {
  std::lock_guard guard(m_lock);
  Reset();
  // The folder query is dropped as well, so the next target cannot call into this one's folder.
  m_folderQuery = nullptr;
}

void CDuplicateRegister::ClearCaches() {
  std::lock_guard guard(m_lock);
  // Lock order is m_lock then m_memoryLock, the same as in PrepareForTarget and Reset.
  std::lock_guard memory(m_memoryLock);
  m_nStoredCount = 0;
  m_memory.RemoveAll();
  m_queue.RemoveAll();
}
