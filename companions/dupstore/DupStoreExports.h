#pragma once
// The functions dupstore.so exports, by name, with C linkage. QString and QStringList cross the
// boundary: the program and the library link the same Qt.
//
// A database is opened (created when missing) under a name by CreateDataBase; every later call
// names it. Statements carry their values as bound values: each "?" of the statement takes the
// next entry of values. One statement per call; a text with more than one is refused. A table
// that a statement names and that does not exist yet is made with the text columns Subject and
// EID. Calls from several threads on one database are safe; they run one after another.

#include <QString>
#include <QStringList>
#include <cstdint>

using DupStoreByte = std::uint8_t;

// IsRowFound's answer when the statement could not be run (neither found nor not found).
constexpr DupStoreByte DUPSTORE_FAILED = 2;

extern "C" {
// Opens or creates the database file at path under name; user and password are not used.
// Nonzero when the database is ready.
DupStoreByte CreateDataBase(QString path, QString user, QString password, QString name);
// Runs a CREATE statement on the named database; nonzero on success.
DupStoreByte CreateTable(QString sql, QString name);
// Nonzero when a database of that name is open.
DupStoreByte CheckDatabaseConnection(QString name);
// Runs an INSERT statement; nonzero when it succeeded.
DupStoreByte InsertRow(QString sql, QString name, QStringList values);
// 1 when the SELECT yields a row, 0 when it yields none, DUPSTORE_FAILED when it cannot run.
DupStoreByte IsRowFound(QString sql, QString name, QStringList values);
// Closes the named database; nonzero when it was open.
DupStoreByte DisconnectDataBase(QString name);
void DisConnectAllDatabase();
// The text of the last failure on the calling thread.
void GetDupStoreError(QString* error);
#if defined(PELINOR_TEST_HOOKS)
// Only in the test build of the library: after count more successful INSERT statements every
// INSERT fails (a full disk); a negative count ends the fault.
void SetDupStoreInsertFault(int count);
#endif
}
