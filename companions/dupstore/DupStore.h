#pragma once
// The open databases of dupstore.so, by name.

#include <QString>
#include <QStringList>
#include <memory>

namespace dupstore {

enum class StatementResult { Done, Row, NoRow, Failed };

// Opens (or reopens) the database file at path under name.
bool OpenDatabase(const QString& path, const QString& name);
bool IsOpen(const QString& name);
bool CloseDatabase(const QString& name);
void CloseAll();
// Runs one statement with its bound values. For a SELECT: Row or NoRow; otherwise Done.
StatementResult Run(const QString& name, const QString& sql, const QStringList& values);
QString LastError();
#if defined(PELINOR_TEST_HOOKS)
void SetInsertFault(int count);
#endif

}  // namespace dupstore
