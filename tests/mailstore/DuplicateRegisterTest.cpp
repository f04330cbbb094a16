// The duplicate register: memory, the database of dupstore.so above the memory limit, the
// multi-row insert workers, and the fall-back to memory when the database fails.

#include "mailstore/DuplicateRegister.h"
#include "platform/Folders.h"
#include "platform/Library.h"
#include "tests/support/DistinctItemKeys.h"
#include "tests/support/ScriptedUiHooks.h"
#include "tests/support/TestSupport.h"
#include "util/ItemKey.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <atomic>
#include <thread>
#include <vector>

using pelinor::test::TestUiHooks;

namespace {

// Replaces the settings file that ReadSettings parses.
void WriteSettings(const QByteArray& content) {
  QFile file(CDuplicateRegister::SettingsFilePath());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(content);
}

// The fault switch of the test build of dupstore.so. The library is shared by every loader in
// the process; the test keeps it loaded so that the switch stays set while the register (pointed
// at the same build) loads and frees it.
class FaultSwitch {
 public:
  // The same build that the register is pointed at, so that both loads share one library instance
  // and its switch.
  static QString LibraryPath() { return pelinor::test::TestHookLibrary(QStringLiteral("dupstore.so")); }
  // A failed load or lookup is recorded as a test failure and leaves m_set null, so Set then does
  // nothing.
  FaultSwitch() {
    QString error;
    m_lib = LoadNamedLibrary(LibraryPath(), &error);
    EXPECT_NE(m_lib, nullptr) << error.toStdString();
    m_set = reinterpret_cast<void (*)(int)>(GetLibraryFunction(m_lib, "SetDupStoreInsertFault"));
    EXPECT_NE(m_set, nullptr);
  }
  ~FaultSwitch() {
    // Sets the switch to -1 while this loader still holds the library, before freeing it.
    Set(-1);
    FreeNamedLibrary(m_lib);
  }
  void Set(int count) {
    if (m_set) m_set(count);
  }

 private:
  LibraryHandle m_lib = nullptr;
  void (*m_set)(int) = nullptr;
};

class DuplicateRegisterTest : public ::testing::Test {
 protected:
  // With no settings file, ReadSettings gives the defaults (limit 50000, as a later test shows),
  // and PrepareForTarget readies the register for a target.
  void SetUp() override {
    QFile::remove(CDuplicateRegister::SettingsFilePath());
    reg.ReadSettings();
    reg.PrepareForTarget();
  }
  CDuplicateRegister reg;
};

}  // namespace

TEST_F(DuplicateRegisterTest, AnswersAlreadyThereOnlyForItemsThatAre) {
  // Empty id and marker are never recorded, so asking twice still answers false.
  EXPECT_FALSE(reg.CheckAndRecord(QString(), QString(), QStringLiteral("ItemLog")));
  EXPECT_FALSE(reg.CheckAndRecord(QString(), QString(), QStringLiteral("ItemLog"))) << "empty keys are never recorded";
  EXPECT_FALSE(reg.CheckAndRecord(QStringLiteral("<id1@x>"), QString(), QStringLiteral("ItemLog")));
  // Blanks around the id are ignored: "  <id1@x> " matches "<id1@x>".
  EXPECT_TRUE(reg.CheckAndRecord(QStringLiteral("  <id1@x> "), QString(), QStringLiteral("ItemLog")));
  EXPECT_FALSE(reg.CheckAndRecord(QStringLiteral("<id2@x>"), QString(), QStringLiteral("ItemLog")));
  // A marker key and a message id of the same text are different columns.
  EXPECT_FALSE(reg.CheckAndRecord(QString(), QStringLiteral("<id1@x>"), QStringLiteral("ItemLog")));
  // The trailing blank is ignored in the marker column as well.
  EXPECT_TRUE(reg.CheckAndRecord(QString(), QStringLiteral("<id1@x> "), QStringLiteral("ItemLog")));
  // A marker holding a quote is recorded and found like any other.
  EXPECT_FALSE(reg.CheckAndRecord(QString(), QStringLiteral("O'Neil"), QStringLiteral("ItemLog")));
  EXPECT_TRUE(reg.CheckAndRecord(QString(), QStringLiteral("O'Neil"), QStringLiteral("ItemLog")));
  // Another table is kept on its own.
  EXPECT_FALSE(reg.CheckAndRecord(QStringLiteral("<id1@x>"), QString(), QStringLiteral("2019")));
  EXPECT_TRUE(reg.CheckAndRecord(QStringLiteral("<id1@x>"), QString(), QStringLiteral("2019")));
  // The target's own items.
  reg.AddTargetRow(QStringLiteral("<t@x>"), QString());
  EXPECT_TRUE(reg.CheckAndRecord(QStringLiteral("<t@x>"), QString(), QStringLiteral("ItemLog")));
  // Every row so far stays in memory, well below the limit.
  EXPECT_FALSE(reg.IsDatabaseInUse());
}

// Keys that differ only in case, in "--", or past the 255th character are different items, in
// memory and in the database alike, whether they come from the target folder or from the source.
TEST_F(DuplicateRegisterTest, DistinctKeysAreNeverTakenForDuplicates) {
  // The same checks run twice: with the default limit everything stays in memory; with limit 0,
  // the database is used from the first row.
  for (const int limit : {CDuplicateRegister::kDefaultMemoryLimit, 0}) {
    SCOPED_TRACE(limit ? "memory" : "database");
    reg.PrepareForTarget();
    reg.m_nMemoryLimit = limit;
    int n = 0;
    for (const auto& pair : pelinor::test::DistinctItemKeys()) {
      const QString table = QStringLiteral("T%1").arg(++n);
      // Each pair gets its own table, so a key is compared only with its twin.
      EXPECT_FALSE(reg.CheckAndRecord(pair.a, QString(), table)) << pair.a.toStdString();
      EXPECT_FALSE(reg.CheckAndRecord(pair.b, QString(), table)) << pair.b.toStdString();
      EXPECT_TRUE(reg.CheckAndRecord(pair.b, QString(), table));
      // Keys recorded as ids are not found when asked as markers in the same table.
      EXPECT_FALSE(reg.CheckAndRecord(QString(), pair.a, table)) << "marker " << pair.a.toStdString();
      EXPECT_FALSE(reg.CheckAndRecord(QString(), pair.b, table)) << "marker " << pair.b.toStdString();
      // The target row holds a as both id and marker; b, its near twin, is still found in neither
      // column.
      reg.AddTargetRow(pair.a, pair.a);
      EXPECT_FALSE(reg.CheckAndRecord(pair.b, QString(), QStringLiteral("ItemLog"))) << "target " << pair.b.toStdString();
      EXPECT_FALSE(reg.CheckAndRecord(QString(), pair.b, QStringLiteral("ItemLog")));
    }
    EXPECT_EQ(reg.IsDatabaseInUse(), limit == 0);
    // Reset clears the register between the two passes.
    reg.Reset();
  }
  // No message appeared, so the database pass worked without falling back.
  EXPECT_TRUE(TestUiHooks().MessageTexts().isEmpty()) << TestUiHooks().MessageTexts().join("\n").toStdString();
}

// Items are known by their content: twins whose body alone differs are two items. A target
// written by an earlier run, whose items carry an older key, keeps them found by it; an item
// carrying a content key stands for no other item with its message id or dates and subject.
TEST_F(DuplicateRegisterTest, ItemsAreKnownByContentAndTargetsOfEarlierRunsStayFound) {
  for (const int limit : {CDuplicateRegister::kDefaultMemoryLimit, 0}) {
    SCOPED_TRACE(limit ? "memory" : "database");
    reg.PrepareForTarget();
    reg.m_nMemoryLimit = limit;
    const QString log = QStringLiteral("ItemLog");
    // Builds a content key from an item's older key and its body text.
    const auto key = [](const QString& older, const char* body) { return ContentItemKey(older, body); };
    // The target: an older run's item with a message id (its marker a copy's own) and one without
    // (its marker the dates-and-subject key), and a newer run's items of both kinds.
    reg.AddTargetRow(QStringLiteral("<old@x>"), QStringLiteral("{6B29FC40-CA47-1067-B31D-00DD010662DA}"));
    reg.AddTargetRow(QString(), QStringLiteral("02032024040506Old subject"));
    reg.AddTargetRow(QStringLiteral("<new@x>"), key(QStringLiteral("<new@x>"), "first"));
    reg.AddTargetRow(QString(), key(QStringLiteral("02032024040506New subject"), "first"));
    // Queued rows are flushed and their inserts awaited, so the database pass sees them before the
    // checks.
    reg.FlushQueuedRows();
    reg.WaitForInsertWorkers();

    // An older run's item is found by its message id, whatever its content key.
    EXPECT_TRUE(reg.CheckAndRecordItem(key(QStringLiteral("<old@x>"), "other"), QStringLiteral("<old@x>"), QString(), log));
    // Without a message id, the older item is found by its dates-and-subject key.
    EXPECT_TRUE(reg.CheckAndRecordItem(key(QStringLiteral("02032024040506Old subject"), "other"), QString(),
                                       QStringLiteral("02032024040506Old subject"), log));
    EXPECT_TRUE(reg.CheckAndRecordItem(key(QStringLiteral("<new@x>"), "first"), QStringLiteral("<new@x>"), QString(), log));
    // A newer run's item is found only by its content: a different body is a new item despite the
    // same message id.
    EXPECT_FALSE(reg.CheckAndRecordItem(key(QStringLiteral("<new@x>"), "second"), QStringLiteral("<new@x>"), QString(), log));
    EXPECT_FALSE(reg.CheckAndRecordItem(key(QStringLiteral("02032024040506New subject"), "second"), QString(),
                                        QStringLiteral("02032024040506New subject"), log));
    // This run's items: recorded by content alone.
    EXPECT_FALSE(reg.CheckAndRecordItem(key(QStringLiteral("<run@x>"), "first"), QStringLiteral("<run@x>"), QString(), log));
    EXPECT_FALSE(reg.CheckAndRecordItem(key(QStringLiteral("<run@x>"), "second"), QStringLiteral("<run@x>"), QString(), log));
    EXPECT_TRUE(reg.CheckAndRecordItem(key(QStringLiteral("<run@x>"), "second"), QStringLiteral("<run@x>"), QString(), log));
    // Recorded by the check above, the "second" twin of <new@x> is now found.
    EXPECT_TRUE(reg.CheckAndRecordItem(key(QStringLiteral("<new@x>"), "second"), QStringLiteral("<new@x>"), QString(), log));
    EXPECT_EQ(reg.IsDatabaseInUse(), limit == 0);
    reg.Reset();
  }
  EXPECT_TRUE(TestUiHooks().MessageTexts().isEmpty()) << TestUiHooks().MessageTexts().join("\n").toStdString();
}

TEST_F(DuplicateRegisterTest, SettingsFileChoosesModeAndLimit) {
  const struct {
    const char* content;
    int mode;
    int limit;
  } cases[] = {
      {"3\n", 3, 50000},   {"3x\n20001\n", 3, 20001}, {"03\n", 0, 50000},  {" 3\n", 0, 50000},
      {"5\n49999", 0, 49999}, {"\n30000\n", 0, 50000}, {"0\n20000\n", 0, 50000}, {"0\n50000\n", 0, 50000},
      {"0\n  +25000abc\n", 0, 25000}, {"0\nabc\n", 0, 50000},
  };
  for (const auto& c : cases) {
    WriteSettings(c.content);
    EXPECT_EQ(reg.ReadSettings(), c.mode == 0) << c.content;
    EXPECT_EQ(reg.m_nMode, c.mode) << c.content;
    EXPECT_EQ(reg.m_nMemoryLimit, c.limit) << c.content;
  }
  QFile::remove(CDuplicateRegister::SettingsFilePath());
  // Without the file, the defaults come back.
  EXPECT_TRUE(reg.ReadSettings());
  EXPECT_EQ(reg.m_nMemoryLimit, 50000);
}

TEST_F(DuplicateRegisterTest, QueryModeAsksTheFolder) {
  WriteSettings("3\n");
  EXPECT_FALSE(reg.ReadSettings());
  // Mode 3 asks the target query rather than keeping rows; with no query set yet, every answer is
  // "not found".
  EXPECT_FALSE(reg.CheckAndRecord(QStringLiteral("<a@x>"), QString(), QStringLiteral("ItemLog")))
      << "no folder to ask yet: not found";
  QStringList asked;
  reg.SetTargetQuery([&](const QString& id, const QString& marker) {
    asked << id + QLatin1Char('|') + marker;
    return id == QStringLiteral("<in@x>");
  });
  // The query gets the id and the marker ("<in@x>|" for an empty marker), and is asked once per
  // check.
  EXPECT_TRUE(reg.CheckAndRecord(QStringLiteral("<in@x>"), QString(), QStringLiteral("ItemLog")));
  EXPECT_FALSE(reg.CheckAndRecord(QStringLiteral("<out@x>"), QString(), QStringLiteral("ItemLog")));
  EXPECT_EQ(asked, (QStringList{QStringLiteral("<in@x>|"), QStringLiteral("<out@x>|")}));
}

TEST_F(DuplicateRegisterTest, FiftyConcurrentInsertersPastTheLimitKeepEveryRow) {
  // 50 threads record 20 distinct ids each, 1000 rows against a limit of 100, so the move to the
  // database happens while the threads race; no id may be found wrongly.
  reg.m_nMemoryLimit = 100;
  std::atomic<int> wronglyFound{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 50; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i)
        if (reg.CheckAndRecord(QStringLiteral("<%1.%2@x>").arg(t).arg(i), QString(), QStringLiteral("ItemLog")))
          ++wronglyFound;
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wronglyFound.load(), 0);
  EXPECT_TRUE(reg.IsDatabaseInUse());
  EXPECT_TRUE(QFile::exists(reg.m_strDatabaseFile));
  // The database file lives under the user data folder, in DupIDF.
  EXPECT_TRUE(reg.m_strDatabaseFile.startsWith(UserDataFolder() + QStringLiteral("/DupIDF/")));
  // Every id is found afterwards, including those recorded before the move.
  for (int t = 0; t < 50; ++t)
    for (int i = 0; i < 20; ++i)
      ASSERT_TRUE(reg.CheckAndRecord(QStringLiteral("<%1.%2@x>").arg(t).arg(i), QString(), QStringLiteral("ItemLog")));
  EXPECT_FALSE(reg.CheckAndRecord(QStringLiteral("<new@x>"), QString(), QStringLiteral("ItemLog")));
  EXPECT_TRUE(TestUiHooks().MessageTexts().isEmpty());

  const QString file = reg.m_strDatabaseFile;
  // Reset deletes the target's database file and forgets its rows.
  reg.Reset();
  EXPECT_FALSE(QFile::exists(file)) << "the database of a target goes with it";
  EXPECT_FALSE(reg.CheckAndRecord(QStringLiteral("<1.1@x>"), QString(), QStringLiteral("ItemLog")));
}

TEST_F(DuplicateRegisterTest, IndexRowsInBatchesOnFiftyWorkers) {
  reg.m_nMemoryLimit = 100;
  // Bulk insert sends target rows in batches of up to kBatchRows, handled by insert workers.
  // FlushQueuedRows sends what is still queued, and WaitForInsertWorkers waits for those inserts
  // before the checks.
  reg.SetBulkInsert(true);
  const int rows = 3 * (CDuplicateRegister::kBatchRows + 1) + 700;
  for (int i = 0; i < rows; ++i) reg.AddTargetRow(QStringLiteral("<row%1@x>").arg(i), QString());
  reg.FlushQueuedRows();
  reg.WaitForInsertWorkers();
  for (int i = 0; i < rows; i += 97)
    ASSERT_TRUE(reg.CheckAndRecord(QStringLiteral("<row%1@x>").arg(i), QString(), QStringLiteral("ItemLog"))) << i;
  // The last row is found, and the row count itself, never added, is not.
  EXPECT_TRUE(reg.CheckAndRecord(QStringLiteral("<row%1@x>").arg(rows - 1), QString(), QStringLiteral("ItemLog")));
  EXPECT_FALSE(reg.CheckAndRecord(QStringLiteral("<row%1@x>").arg(rows), QString(), QStringLiteral("ItemLog")));
}

TEST_F(DuplicateRegisterTest, DatabaseFailureFallsBackToMemoryAndIsReportedOnce) {
  // Loaded before the register is pointed at the same library, so the fault setting reaches the
  // register's instance.
  FaultSwitch fault;
  reg.SetLibraryPath(FaultSwitch::LibraryPath());
  reg.m_nMemoryLimit = 100;
  reg.SetBulkInsert(true);
  // The first batch reaches the database; later statements fail as on a full disk.
  fault.Set(2);
  const int rows = 4 * (CDuplicateRegister::kBatchRows + 1);
  for (int i = 0; i < rows; ++i) reg.AddTargetRow(QStringLiteral("<r%1@x>").arg(i), QString());
  reg.FlushQueuedRows();
  reg.WaitForInsertWorkers();
  // After the fault, new rows keep being recorded with no wrong "found" answers from any thread.
  std::atomic<int> wronglyFound{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 50; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i)
        if (reg.CheckAndRecord(QStringLiteral("<c%1.%2@x>").arg(t).arg(i), QString(), QStringLiteral("ItemLog")))
          ++wronglyFound;
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wronglyFound.load(), 0);
  // Every 53rd target row queued before the fault is still found.
  for (int i = 0; i < rows; i += 53)
    ASSERT_TRUE(reg.CheckAndRecord(QStringLiteral("<r%1@x>").arg(i), QString(), QStringLiteral("ItemLog"))) << i;
  for (int t = 0; t < 50; ++t)
    for (int i = 0; i < 10; ++i)
      ASSERT_TRUE(reg.CheckAndRecord(QStringLiteral("<c%1.%2@x>").arg(t).arg(i), QString(), QStringLiteral("ItemLog")));
  // The failure is reported once, as a message equal to FailureText.
  EXPECT_FALSE(reg.FailureText().isEmpty());
  ASSERT_EQ(TestUiHooks().MessageTexts().size(), 1) << TestUiHooks().MessageTexts().join("\n").toStdString();
  EXPECT_EQ(TestUiHooks().MessageTexts()[0], reg.FailureText());
}

TEST_F(DuplicateRegisterTest, MissingLibraryIsReportedOnceAndRowsStayInMemory) {
  reg.SetLibraryPath(QStringLiteral("/nonexistent/dupstore.so"));
  // With a limit of 5, loading the library is tried once the register passes five rows; the load
  // fails, the rows stay in memory, and all 50 are found.
  reg.m_nMemoryLimit = 5;
  for (int i = 0; i < 50; ++i)
    EXPECT_FALSE(reg.CheckAndRecord(QStringLiteral("<m%1@x>").arg(i), QString(), QStringLiteral("ItemLog")));
  for (int i = 0; i < 50; ++i)
    EXPECT_TRUE(reg.CheckAndRecord(QStringLiteral("<m%1@x>").arg(i), QString(), QStringLiteral("ItemLog")));
  // Exactly one framework message box, ending with the hint that names the library.
  const auto boxes = TestUiHooks().MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, MessageBoxKind::Framework);
  EXPECT_TRUE(boxes[0].text.endsWith(
      QStringLiteral("(Please verify \"dupstore.so\" in program file or reinstall the software)")));
  // No non-empty DupIDF folder is left behind.
  EXPECT_FALSE(QDir(UserDataFolder() + QStringLiteral("/DupIDF")).exists() &&
               !QDir(UserDataFolder() + QStringLiteral("/DupIDF")).isEmpty());
  // A reset allows one more attempt (and one more message).
  reg.Reset();
  // After Reset, the eleven rows recorded here pass the limit of 5 again, so the load is tried
  // again and a second box appears.
  EXPECT_FALSE(reg.CheckAndRecord(QStringLiteral("<a1@x>"), QString(), QStringLiteral("ItemLog")));
  for (int i = 0; i < 10; ++i) reg.CheckAndRecord(QStringLiteral("<b%1@x>").arg(i), QString(), QStringLiteral("ItemLog"));
  EXPECT_EQ(TestUiHooks().MessageBoxes().size(), 2u);
}
