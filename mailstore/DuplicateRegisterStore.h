#pragma once
// The program's client of the database library dupstore.so (program folder), shared by the
// duplicate register and the item logs of incremental export. Values reach its statements as
// bound values; keys are stored in the form NormaliseItemKey (util/ItemKey.h) gives them.

#include "platform/Library.h"
#include "platform/WinTypes.h"

#include <QString>
#include <QStringList>

// A table name as a quoted SQL identifier (double quotes, inner ones doubled).
QString QuoteSqlIdentifier(const QString& name);

// Removes a database file of the library together with its "-wal" and "-shm" companions.
void RemoveDatabaseFiles(const QString& path);

// Loads dupstore.so and looks its entry points up once. A failed load keeps the program's
// load-failure text; every call then answers false.
class CDupStoreLibrary {
 public:
  static constexpr const char* kLibraryName = "dupstore.so";
  // IsRowFound's answer when the statement could not run.
  static constexpr BYTE kFailed = 2;

  CDupStoreLibrary() = default;
  ~CDupStoreLibrary() { Unload(); }
  CDupStoreLibrary(const CDupStoreLibrary&) = delete;
  CDupStoreLibrary& operator=(const CDupStoreLibrary&) = delete;

  // Loads the library (a path without "/" is taken from the program folder) unless loaded.
  // On failure the load-failure text is kept and shown in the framework's message box when
  // showError is set. Returns whether the library is loaded.
  bool Load(bool showError = true, const QString& path = QString::fromLatin1(kLibraryName));
  // DisConnectAllDatabase, then the library is freed.
  void Unload();
  bool IsLoaded() const { return m_hLibrary != nullptr; }
  const QString& LoadError() const { return m_strLoadError; }

  bool CreateDataBase(const QString& path, const QString& name) const;
  bool InsertRow(const QString& sql, const QString& name, const QStringList& values) const;
  // 1 found, 0 not found, kFailed when the lookup could not be made (no library included).
  BYTE IsRowFound(const QString& sql, const QString& name, const QStringList& values) const;
  bool DisconnectDataBase(const QString& name) const;
  // The library's text for the last failure on the calling thread.
  QString LastError() const;

  // The one-row insert, the many-row insert (rows tuples) and the lookups of a table.
  static QString InsertStatement(const QString& table, int rows = 1);
  static QString LookupByEidStatement(const QString& table);
  static QString LookupBySubjectStatement(const QString& table);
  // An item log's lookup of a key (EID) filed in a folder (Subject): a row of that folder, or a
  // row that names no folder (logged before rows named their folders).
  static QString LookupInFolderStatement(const QString& table);

 private:
  using CreateDataBaseFn = BYTE (*)(QString, QString, QString, QString);
  using InsertRowFn = BYTE (*)(QString, QString, QStringList);
  using IsRowFoundFn = BYTE (*)(QString, QString, QStringList);
  using DisconnectDataBaseFn = BYTE (*)(QString);
  using DisConnectAllDatabaseFn = void (*)();
  using GetDupStoreErrorFn = void (*)(QString*);

  LibraryHandle m_hLibrary = nullptr;
  QString m_strLoadError;
  CreateDataBaseFn m_pCreateDataBase = nullptr;
  InsertRowFn m_pInsertRow = nullptr;
  IsRowFoundFn m_pIsRowFound = nullptr;
  DisconnectDataBaseFn m_pDisconnectDataBase = nullptr;
  DisConnectAllDatabaseFn m_pDisConnectAllDatabase = nullptr;
  GetDupStoreErrorFn m_pGetDupStoreError = nullptr;
};
