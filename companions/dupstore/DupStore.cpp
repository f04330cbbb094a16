#include "companions/dupstore/DupStore.h"

#include <sqlite3.h>

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <atomic>
#include <utility>
#include <mutex>

namespace dupstore {
namespace {

// Statements kept made per database: a job sends the same few statements again and again, and
// making one (a batch of inserts is one long statement) cost more than running it.
constexpr int kKeptStatements = 16;

struct Database {
  sqlite3* db = nullptr;
  std::mutex lock;  // statements on one database run one after another
  QHash<QByteArray, sqlite3_stmt*> statements;  // by their text
  void DropStatements() {
    for (sqlite3_stmt* statement : std::as_const(statements)) sqlite3_finalize(statement);
    statements.clear();
  }
  ~Database() {
    DropStatements();
    if (db) sqlite3_close_v2(db);
  }
};

std::mutex& RegistryLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

QHash<QString, std::shared_ptr<Database>>& Registry() {
  static auto* registry = new QHash<QString, std::shared_ptr<Database>>;
  return *registry;
}

thread_local QString t_lastError;
#if defined(PELINOR_TEST_HOOKS)
std::atomic<int> g_insertFault{-1};

// The tests' stand-in for a full disk: true when this insert is to fail.
bool InsertFaultDue() {
  int expected = g_insertFault.load();
  while (expected >= 0 && !g_insertFault.compare_exchange_weak(expected, expected > 0 ? expected - 1 : 0)) {
  }
  return expected == 0;
}
#endif

std::shared_ptr<Database> Find(const QString& name) {
  std::lock_guard guard(RegistryLock());
  return Registry().value(name);
}

void SetError(const QString& text) { t_lastError = text; }

QString ErrorOf(sqlite3* db) { return QString::fromUtf8(sqlite3_errmsg(db)); }

QString QuoteIdentifier(QString name) {
  name.replace(QLatin1Char('"'), QStringLiteral("\"\""));
  return QLatin1Char('"') + name + QLatin1Char('"');
}

bool Execute(sqlite3* db, const QString& sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) SetError(QString::fromUtf8(message ? message : sqlite3_errstr(rc)));
  sqlite3_free(message);
  return rc == SQLITE_OK;
}

// The table a failed prepare names as missing, or an empty text.
QString MissingTable(sqlite3* db) {
  const QString message = ErrorOf(db);
  const QString prefix = QStringLiteral("no such table: ");
  return message.startsWith(prefix) ? message.mid(prefix.size()) : QString();
}

bool MakeTable(sqlite3* db, const QString& table) {
  const QString quoted = QuoteIdentifier(table);
  return Execute(db, QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (Subject TEXT, EID TEXT)").arg(quoted)) &&
         Execute(db, QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (EID)")
                         .arg(QuoteIdentifier(table + QStringLiteral("_EID")), quoted)) &&
         Execute(db, QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (Subject)")
                         .arg(QuoteIdentifier(table + QStringLiteral("_Subject")), quoted));
}

bool IsInsert(const QString& sql) { return sql.trimmed().startsWith(QStringLiteral("INSERT"), Qt::CaseInsensitive); }
bool IsSelect(const QString& sql) { return sql.trimmed().startsWith(QStringLiteral("SELECT"), Qt::CaseInsensitive); }

}  // namespace

bool OpenDatabase(const QString& path, const QString& name) {
  if (path.isEmpty() || name.isEmpty()) {
    SetError(QStringLiteral("A database needs a file and a name."));
    return false;
  }
  auto database = std::make_shared<Database>();
  // A database kept in a target is never opened through a link planted at its name (live or
  // dangling), which may lead out of the target. SQLite refuses a link anywhere in the path it is
  // given, so the folder, which is the caller's, goes to it resolved.
  const QFileInfo file(path);
  const QString folder = file.dir().canonicalPath();
  const QString opened = folder.isEmpty() ? path : folder + QLatin1Char('/') + file.fileName();
  const int rc = sqlite3_open_v2(opened.toUtf8().constData(), &database->db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW,
                                 nullptr);
  if (rc != SQLITE_OK) {
    if (file.isSymLink())
      SetError(QStringLiteral("A symbolic link is in the database's place."));
    else
      SetError(database->db ? ErrorOf(database->db) : QString::fromUtf8(sqlite3_errstr(rc)));
    return false;
  }
  sqlite3_busy_timeout(database->db, 10000);
  // Fails on a file that is not a database.
  // In WAL mode a commit stays atomic and survives the process ending without a sync of its
  // own; the log is synced at its checkpoints. A sync per row made every insert wait on the disk.
  if (!Execute(database->db, QStringLiteral("PRAGMA journal_mode=WAL")) ||
      !Execute(database->db, QStringLiteral("PRAGMA synchronous=NORMAL")) ||
      !Execute(database->db, QStringLiteral("SELECT count(*) FROM sqlite_master")))
    return false;
  std::lock_guard guard(RegistryLock());
  Registry().insert(name, std::move(database));
  return true;
}

bool IsOpen(const QString& name) { return Find(name) != nullptr; }

bool CloseDatabase(const QString& name) {
  std::shared_ptr<Database> database;
  {
    std::lock_guard guard(RegistryLock());
    database = Registry().take(name);
  }
  if (!database) return false;
  std::lock_guard wait(database->lock);  // a statement still running ends first
  return true;
}

void CloseAll() {
  QHash<QString, std::shared_ptr<Database>> all;
  {
    std::lock_guard guard(RegistryLock());
    all.swap(Registry());
  }
  for (auto& database : all) std::lock_guard wait(database->lock);
}

StatementResult Run(const QString& name, const QString& sql, const QStringList& values) {
  const std::shared_ptr<Database> database = Find(name);
  if (!database) {
    SetError(QStringLiteral("No database is open under the name \"%1\".").arg(name));
    return StatementResult::Failed;
  }
  std::lock_guard guard(database->lock);
#if defined(PELINOR_TEST_HOOKS)
  if (IsInsert(sql) && InsertFaultDue()) {
    SetError(QStringLiteral("database or disk is full"));
    return StatementResult::Failed;
  }
#endif
  const QByteArray text = sql.toUtf8();
  sqlite3_stmt* statement = database->statements.value(text);
  if (!statement) {
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(database->db, text.constData(), int(text.size()), &statement, &tail);
    if (rc != SQLITE_OK && statement == nullptr) {
      const QString table = MissingTable(database->db);
      if (table.isEmpty()) {
        SetError(ErrorOf(database->db));
        return StatementResult::Failed;
      }
      // A lookup in a table that was never made finds nothing.
      if (IsSelect(sql)) return StatementResult::NoRow;
      if (!MakeTable(database->db, table)) return StatementResult::Failed;
      rc = sqlite3_prepare_v2(database->db, text.constData(), int(text.size()), &statement, &tail);
      if (rc != SQLITE_OK) {
        sqlite3_finalize(statement);
        SetError(ErrorOf(database->db));
        return StatementResult::Failed;
      }
    }
    if (!statement) {
      SetError(QStringLiteral("The statement is empty."));
      return StatementResult::Failed;
    }
    if (tail && !QByteArray(tail).trimmed().isEmpty()) {
      sqlite3_finalize(statement);
      SetError(QStringLiteral("Only one statement may be run at a time."));
      return StatementResult::Failed;
    }
    if (database->statements.size() >= kKeptStatements) database->DropStatements();
    database->statements.insert(text, statement);
  }
  // Ready for its next use, whatever this one ends with.
  struct Reset {
    sqlite3_stmt* statement;
    ~Reset() {
      sqlite3_reset(statement);
      sqlite3_clear_bindings(statement);
    }
  } reset{statement};
  if (sqlite3_bind_parameter_count(statement) != values.size()) {
    SetError(QStringLiteral("The statement takes %1 values, %2 were given.")
                 .arg(sqlite3_bind_parameter_count(statement))
                 .arg(values.size()));
    return StatementResult::Failed;
  }
  for (int i = 0; i < values.size(); ++i) {
    const QByteArray value = values[i].toUtf8();
    if (sqlite3_bind_text(statement, i + 1, value.constData(), int(value.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
      SetError(ErrorOf(database->db));
      return StatementResult::Failed;
    }
  }
  const int rc = sqlite3_step(statement);
  if (rc == SQLITE_ROW) return StatementResult::Row;
  if (rc != SQLITE_DONE) {
    SetError(ErrorOf(database->db));
    return StatementResult::Failed;
  }
  return sqlite3_stmt_readonly(statement) ? StatementResult::NoRow : StatementResult::Done;
}

QString LastError() { return t_lastError; }

#if defined(PELINOR_TEST_HOOKS)
void SetInsertFault(int count) { g_insertFault = count < 0 ? -1 : count; }
#endif

}  // namespace dupstore
