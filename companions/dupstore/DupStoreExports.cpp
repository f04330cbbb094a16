#include "companions/dupstore/DupStoreExports.h"

#include "companions/dupstore/DupStore.h"

extern "C" {

DupStoreByte CreateDataBase(QString path, QString, QString, QString name) {
  return dupstore::OpenDatabase(path, name) ? 1 : 0;
}

DupStoreByte CreateTable(QString sql, QString name) {
  return dupstore::Run(name, sql, {}) == dupstore::StatementResult::Done ? 1 : 0;
}

DupStoreByte CheckDatabaseConnection(QString name) { return dupstore::IsOpen(name) ? 1 : 0; }

DupStoreByte InsertRow(QString sql, QString name, QStringList values) {
  return dupstore::Run(name, sql, values) == dupstore::StatementResult::Done ? 1 : 0;
}

DupStoreByte IsRowFound(QString sql, QString name, QStringList values) {
  switch (dupstore::Run(name, sql, values)) {
    case dupstore::StatementResult::Row: return 1;
    case dupstore::StatementResult::NoRow: return 0;
    default: return DUPSTORE_FAILED;
  }
}

DupStoreByte DisconnectDataBase(QString name) { return dupstore::CloseDatabase(name) ? 1 : 0; }

void DisConnectAllDatabase() { dupstore::CloseAll(); }

void GetDupStoreError(QString* error) {
  if (error) *error = dupstore::LastError();
}

#if defined(PELINOR_TEST_HOOKS)
void SetDupStoreInsertFault(int count) { dupstore::SetInsertFault(count); }
#endif
}
