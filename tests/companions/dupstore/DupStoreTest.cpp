// dupstore.so through its exports, loaded by name from the program folder as the program does.

#include "companions/dupstore/DupStoreExports.h"
#include "platform/Folders.h"
#include "platform/Library.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <thread>
#include <vector>

namespace {

using FaultFn = void (*)(int);

// Loads the library by path and resolves each export into a typed function pointer; a missing
// library or export is recorded as a test failure, but the test goes on with a null pointer. The
// destructor closes every database before the library is unloaded.
struct DupStore {
  explicit DupStore(const QString& path = QStringLiteral("dupstore.so")) {
    QString error;
    handle = LoadNamedLibrary(path, &error);
    EXPECT_NE(handle, nullptr) << error.toStdString();
    create = Fn<decltype(&CreateDataBase)>("CreateDataBase");
    insert = Fn<decltype(&InsertRow)>("InsertRow");
    found = Fn<decltype(&IsRowFound)>("IsRowFound");
    disconnect = Fn<decltype(&DisconnectDataBase)>("DisconnectDataBase");
    disconnectAll = Fn<decltype(&DisConnectAllDatabase)>("DisConnectAllDatabase");
    check = Fn<decltype(&CheckDatabaseConnection)>("CheckDatabaseConnection");
    lastError = Fn<decltype(&GetDupStoreError)>("GetDupStoreError");
    // Looked up directly rather than through Fn, so a missing export is no failure. This pointer
    // stays null for the program's library, which TheProgramsLibraryCarriesNoTestSwitch checks.
    fault = reinterpret_cast<FaultFn>(GetLibraryFunction(handle, "SetDupStoreInsertFault"));
  }
  ~DupStore() {
    // Null when the load or the lookup failed. Closing every database here keeps none open across
    // the unload.
    if (disconnectAll) disconnectAll();
    FreeNamedLibrary(handle);
  }
  template <typename F>
  F Fn(const char* name) {
    // GetLibraryFunction gives null for an unknown name. The EXPECT marks the test failed, but the
    // null pointer is still returned.
    auto* f = reinterpret_cast<F>(GetLibraryFunction(handle, name));
    EXPECT_NE(f, nullptr) << name;
    return f;
  }
  QString Error() {
    QString text;
    // The library fills the text through the out-parameter; the text is empty when it has no error
    // to report.
    lastError(&text);
    return text;
  }

  LibraryHandle handle = nullptr;
  decltype(&CreateDataBase) create;
  decltype(&InsertRow) insert;
  decltype(&IsRowFound) found;
  decltype(&DisconnectDataBase) disconnect;
  decltype(&DisConnectAllDatabase) disconnectAll;
  decltype(&CheckDatabaseConnection) check;
  decltype(&GetDupStoreError) lastError;
  FaultFn fault;  // only in the test build of the library
};

// Two placeholders, Subject then EID, so every call passes its values in that order.
const QString kInsert = QStringLiteral("INSERT INTO \"ItemLog\" (Subject,EID) VALUES (?,?)");
const QString kByEid = QStringLiteral("SELECT * FROM \"ItemLog\" where EID = ? LIMIT 1");

// mkpath also succeeds when the folder already exists, so every call can run it. For example,
// "bound" gives <sandbox>/db/bound.dat.
QString DatabasePath(const QString& name) {
  QDir().mkpath(pelinor::test::SandboxDir() + QStringLiteral("/db"));
  return pelinor::test::SandboxDir() + QStringLiteral("/db/") + name + QStringLiteral(".dat");
}

}  // namespace

TEST(DupStore, BoundValuesAreStoredAsTheyStandAndTablesAreMadeOnFirstUse) {
  DupStore lib;
  ASSERT_TRUE(lib.create(DatabasePath("bound"), {}, {}, QStringLiteral("bound")));
  EXPECT_TRUE(lib.check(QStringLiteral("bound")));
  // Texts that would end a quoted value or start a comment in a spliced statement.
  const QStringList keys{QStringLiteral("IT'S"), QStringLiteral("X'); DROP TABLE \"ItemLog\"; --"),
                         QStringLiteral("A--B"), QString::fromUtf8("\xC3\x9C" "NICODE")};
  // No row has been inserted yet, so the table does not exist; the lookup must answer 0 (not
  // found) rather than DUPSTORE_FAILED.
  EXPECT_EQ(lib.found(kByEid, QStringLiteral("bound"), {keys[0]}), 0) << "a missing table finds nothing";
  // The Subject is left empty and the EID carries the awkward text, which must reach the table
  // unchanged.
  for (const QString& key : keys) ASSERT_TRUE(lib.insert(kInsert, QStringLiteral("bound"), {QString(), key}));
  for (const QString& key : keys) EXPECT_EQ(lib.found(kByEid, QStringLiteral("bound"), {key}), 1) << key.toStdString();
  // "IT" is a prefix of "IT'S"; no match shows that the whole bound value is compared.
  EXPECT_EQ(lib.found(kByEid, QStringLiteral("bound"), {QStringLiteral("IT")}), 0);
  // A table named like a year, as the item logs use.
  const QString yearInsert = QStringLiteral("INSERT INTO \"2019\" (Subject,EID) VALUES (?,?),(?,?)");
  // Four values fill two rows: ("", "K1") and ("S2", "").
  ASSERT_TRUE(lib.insert(yearInsert, QStringLiteral("bound"), {"", "K1", "S2", ""}));
  EXPECT_EQ(lib.found(QStringLiteral("SELECT * FROM \"2019\" where Subject = ? LIMIT 1"), QStringLiteral("bound"),
                      {QStringLiteral("S2")}),
            1);

  // The file keeps its rows for the next run.
  EXPECT_TRUE(lib.disconnect(QStringLiteral("bound")));
  EXPECT_FALSE(lib.check(QStringLiteral("bound")));
  // Once disconnected, the name is unknown, and the lookup fails outright instead of reporting
  // "not found".
  EXPECT_EQ(lib.found(kByEid, QStringLiteral("bound"), {keys[0]}), DUPSTORE_FAILED);
  // Opening the same file under another name must see the earlier rows; finding keys[1], the DROP
  // TABLE text, also shows the table survived it.
  ASSERT_TRUE(lib.create(DatabasePath("bound"), {}, {}, QStringLiteral("again")));
  EXPECT_EQ(lib.found(kByEid, QStringLiteral("again"), {keys[1]}), 1);
}

TEST(DupStore, RefusesWhatItCannotRunSafely) {
  DupStore lib;
  ASSERT_TRUE(lib.create(DatabasePath("refuse"), {}, {}, QStringLiteral("refuse")));
  // Two statements in one text, a wrong number of values, an unknown database.
  EXPECT_FALSE(lib.insert(kInsert + QStringLiteral("; DELETE FROM \"ItemLog\""), QStringLiteral("refuse"), {"a", "b"}));
  EXPECT_FALSE(lib.Error().isEmpty());
  // One value for two placeholders.
  EXPECT_FALSE(lib.insert(kInsert, QStringLiteral("refuse"), {"a"}));
  EXPECT_FALSE(lib.insert(kInsert, QStringLiteral("nobody"), {"a", "b"}));
  // A statement cut short must fail, not answer 0.
  EXPECT_EQ(lib.found(QStringLiteral("SELECT * FROM"), QStringLiteral("refuse"), {}), DUPSTORE_FAILED);

  // A file that is not a database.
  QFile junk(DatabasePath("junk"));
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  // 4096 bytes of 'x', which is no database header.
  junk.write(QByteArray(4096, 'x'));
  junk.close();
  EXPECT_FALSE(lib.create(DatabasePath("junk"), {}, {}, QStringLiteral("junk")));
  EXPECT_FALSE(lib.Error().isEmpty());
}

TEST(DupStore, StatementsRunAgainTakeTheirNewValuesWhateverRanBetween) {
  DupStore lib;
  const QString db = QStringLiteral("again");
  // Each round inserts one row per table: 3 rounds × 20 tables gives 60 rows, with EIDs such as
  // "T7-2".
  ASSERT_TRUE(lib.create(DatabasePath("again"), {}, {}, db));
  // More tables than the library keeps statements for, each statement run again and again.
  for (int round = 0; round < 3; ++round)
    for (int t = 0; t < 20; ++t) {
      const QString table = QStringLiteral("T%1").arg(t);
      ASSERT_TRUE(lib.insert(QStringLiteral("INSERT INTO \"%1\" (Subject,EID) VALUES (?,?)").arg(table), db,
                             {QString(), QStringLiteral("%1-%2").arg(table).arg(round)}));
    }
  // Rounds 0 to 2 were inserted and round 3 never was, so "T%1-3" must answer 0. This shows that a
  // reused statement binds the new value, not a stale one.
  for (int t = 0; t < 20; ++t)
    for (int round = 0; round < 4; ++round)
      EXPECT_EQ(lib.found(QStringLiteral("SELECT * FROM \"T%1\" where EID = ? LIMIT 1").arg(t), db,
                          {QStringLiteral("T%1-%2").arg(t).arg(round)}),
                round < 3 ? 1 : 0);
  // A call refused for its values leaves the statement ready for the next one.
  EXPECT_FALSE(lib.insert(kInsert, db, {"only one"}));
  ASSERT_TRUE(lib.insert(kInsert, db, {"", "AFTER"}));
  EXPECT_EQ(lib.found(kByEid, db, {QStringLiteral("AFTER")}), 1);
  // The refused call stored nothing under "only one".
  EXPECT_EQ(lib.found(kByEid, db, {QStringLiteral("only one")}), 0);
}

TEST(DupStore, FiftyThreadsInsertIntoOneDatabaseWithoutLosingARow) {
  DupStore lib;
  ASSERT_TRUE(lib.create(DatabasePath("threads"), {}, {}, QStringLiteral("threads")));
  // Atomic because all fifty threads may increment it at once.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 50; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i)
        if (!lib.insert(kInsert, QStringLiteral("threads"), {QString(), QStringLiteral("T%1-%2").arg(t).arg(i)}))
          ++failures;
    });
  // Every thread is joined before the rows are counted, so no insert is still running.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  for (int t = 0; t < 50; ++t)
    for (int i = 0; i < 40; ++i)
      ASSERT_EQ(lib.found(kByEid, QStringLiteral("threads"), {QStringLiteral("T%1-%2").arg(t).arg(i)}), 1);
}

TEST(DupStore, InsertFaultFailsInsertsUntilCleared) {
  // The test build of the library, which carries the fault switch.
  DupStore lib(pelinor::test::TestHookLibrary(QStringLiteral("dupstore.so")));
  ASSERT_NE(lib.fault, nullptr);
  ASSERT_TRUE(lib.create(DatabasePath("fault"), {}, {}, QStringLiteral("fault")));
  // With 1 set, this test expects the next insert to succeed and the one after to fail; -1 clears
  // the switch.
  lib.fault(1);
  EXPECT_TRUE(lib.insert(kInsert, QStringLiteral("fault"), {"", "ONE"}));
  EXPECT_FALSE(lib.insert(kInsert, QStringLiteral("fault"), {"", "TWO"}));
  // The failed insert must not undo the row stored before it.
  EXPECT_EQ(lib.found(kByEid, QStringLiteral("fault"), {QStringLiteral("ONE")}), 1);
  lib.fault(-1);
  EXPECT_TRUE(lib.insert(kInsert, QStringLiteral("fault"), {"", "TWO"}));
}

TEST(DupStore, TheProgramsLibraryCarriesNoTestSwitch) {
  DupStore shipped;
  ASSERT_NE(shipped.handle, nullptr);
  EXPECT_EQ(shipped.fault, nullptr) << "the fault switch of the tests is in the program's dupstore.so";
  // The test build must live in another folder, so loading "dupstore.so" by name always gets the
  // shipped one.
  EXPECT_NE(QFileInfo(pelinor::test::TestHookLibrary(QStringLiteral("dupstore.so"))).absolutePath(), ProgramFolder())
      << "the test build stays out of the program folder";
}
