/*
 * Wraps dupstore.so. Load resolves its entry points by name, once, and each call checks its
 * pointer first, so a missing library or entry point reads as a failure. The static builders quote
 * the table name and leave every value as a ? placeholder to be bound. Unload disconnects all
 * databases, frees the library and clears every pointer.
 */
#include "mailstore/DuplicateRegisterStore.h"

#include "platform/UiHooks.h"

#include <QFile>

QString QuoteSqlIdentifier(const QString& name) {
  QString quoted = name;
  // Inner double quotes are doubled: a"b becomes "a""b".
  quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
  return QLatin1Char('"') + quoted + QLatin1Char('"');
}

void RemoveDatabaseFiles(const QString& path) {
  // Removes the file and its "-wal" and "-shm" companions.
  for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) QFile::remove(path + suffix);
}

bool CDupStoreLibrary::Load(bool showError, const QString& path) {
  // An already loaded library is kept, so a different path on a later call is ignored.
  if (m_hLibrary) return true;
  QString error;
  m_hLibrary = LoadNamedLibrary(path, &error);
  if (!m_hLibrary) {
    const QString name = QString::fromLatin1(kLibraryName);
    // Without an error text from the loader, a not-found message naming the library is used; the
    // reinstall hint is always appended.
    m_strLoadError = error.isEmpty()
                         ? QStringLiteral("Failed to load \"%1\" because the specified file cannot be found.").arg(name)
                         : error;
    m_strLoadError += QStringLiteral(" (Please verify \"%1\" in program file or reinstall the software)").arg(name);
    if (showError) FrameworkMessageBox(m_strLoadError, MB_OK);
    return false;
  }
  m_strLoadError.clear();
  // Each pointer is tested before use, so a null one makes only that call fail.
  m_pCreateDataBase = reinterpret_cast<CreateDataBaseFn>(GetLibraryFunction(m_hLibrary, "CreateDataBase"));
  m_pInsertRow = reinterpret_cast<InsertRowFn>(GetLibraryFunction(m_hLibrary, "InsertRow"));
  m_pIsRowFound = reinterpret_cast<IsRowFoundFn>(GetLibraryFunction(m_hLibrary, "IsRowFound"));
  m_pDisconnectDataBase = reinterpret_cast<DisconnectDataBaseFn>(GetLibraryFunction(m_hLibrary, "DisconnectDataBase"));
  m_pDisConnectAllDatabase =
      reinterpret_cast<DisConnectAllDatabaseFn>(GetLibraryFunction(m_hLibrary, "DisConnectAllDatabase"));
  m_pGetDupStoreError = reinterpret_cast<GetDupStoreErrorFn>(GetLibraryFunction(m_hLibrary, "GetDupStoreError"));
  return true;
}

void CDupStoreLibrary::Unload() {
  if (!m_hLibrary) return;
  // Every database is disconnected before the library is freed.
  if (m_pDisConnectAllDatabase) m_pDisConnectAllDatabase();
  FreeNamedLibrary(m_hLibrary);
  m_hLibrary = nullptr;
  m_pCreateDataBase = nullptr;
  m_pInsertRow = nullptr;
  m_pIsRowFound = nullptr;
  m_pDisconnectDataBase = nullptr;
  m_pDisConnectAllDatabase = nullptr;
  m_pGetDupStoreError = nullptr;
}

bool CDupStoreLibrary::CreateDataBase(const QString& path, const QString& name) const {
  // Any non-zero answer counts as created.
  return m_pCreateDataBase && m_pCreateDataBase(path, QString(), QString(), name) != 0;
}

bool CDupStoreLibrary::InsertRow(const QString& sql, const QString& name, const QStringList& values) const {
  // Only an answer of 1 counts as success.
  return m_pInsertRow && m_pInsertRow(sql, name, values) == 1;
}

BYTE CDupStoreLibrary::IsRowFound(const QString& sql, const QString& name, const QStringList& values) const {
  if (!m_pIsRowFound) return kFailed;
  const BYTE found = m_pIsRowFound(sql, name, values);
  // Any answer above 1 is folded into kFailed, so callers see only 0, 1 or 2.
  return found > 1 ? kFailed : found;
}

bool CDupStoreLibrary::DisconnectDataBase(const QString& name) const {
  return m_pDisconnectDataBase && m_pDisconnectDataBase(name) != 0;
}

QString CDupStoreLibrary::LastError() const {
  QString error;
  // Without the entry point the text stays empty.
  if (m_pGetDupStoreError) m_pGetDupStoreError(&error);
  return error;
}

QString CDupStoreLibrary::InsertStatement(const QString& table, int rows) {
  QString sql = QStringLiteral("INSERT INTO %1 (Subject,EID) VALUES ").arg(QuoteSqlIdentifier(table));
  // rows 3 gives INSERT INTO "T" (Subject,EID) VALUES (?,?),(?,?),(?,?).
  for (int i = 0; i < rows; ++i) sql += i ? QStringLiteral(",(?,?)") : QStringLiteral("(?,?)");
  return sql;
}

QString CDupStoreLibrary::LookupByEidStatement(const QString& table) {
  return QStringLiteral("SELECT * FROM %1 where EID = ? LIMIT 1").arg(QuoteSqlIdentifier(table));
}

QString CDupStoreLibrary::LookupInFolderStatement(const QString& table) {
  // Binds two values: the EID, then the Subject.
  return QStringLiteral("SELECT * FROM %1 where EID = ? AND (Subject = ? OR Subject = '' OR Subject IS NULL) LIMIT 1")
      .arg(QuoteSqlIdentifier(table));
}

QString CDupStoreLibrary::LookupBySubjectStatement(const QString& table) {
  return QStringLiteral("SELECT * FROM %1 where Subject = ? LIMIT 1").arg(QuoteSqlIdentifier(table));
}
