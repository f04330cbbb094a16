// The item log of incremental export over the real dupstore.so, and the last-export file.

#include "jobs/DataArchive.h"
#include "jobs/IncrementalExportLog.h"
#include "platform/Library.h"
#include "tests/support/DistinctItemKeys.h"
#include "tests/support/ScriptedUiHooks.h"
#include "tests/support/SecretService.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using pelinor::test::TestUiHooks;

namespace {

// Deletes whatever an earlier run of the test left under this name before recreating the folder,
// so each test starts from an empty sandbox folder and never reads stale logs or last-export
// files.
QString FreshFolder(const QString& name) {
  const QString folder = pelinor::test::SandboxDir() + QLatin1Char('/') + name;
  QDir(folder).removeRecursively();
  QDir().mkpath(folder);
  return folder;
}

// ASSERT_TRUE needs a void function; if the open fails it returns from this helper only, and the
// calling test goes on with the file unwritten.
void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

// A file that cannot be opened reads as an empty array, so a missing file compares like an empty
// one instead of stopping the test.
QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The PST's password is kept in the keyring: a test that gives one needs a keyring.
::testing::AssertionResult KeyringUp() {
  // Returning an AssertionResult lets ASSERT_TRUE(KeyringUp()) print the service's error text when
  // the keyring cannot be started.
  QString error;
  if (pelinor::test::StartSecretService(&error)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "no keyring for the test: " << error.toStdString();
}

// The password field of a last-export file.
QString StoredPassword(const QString& path) {
  // Reads the first three text fields in the order WriteLastExportFile writes them; if the file is
  // too short or damaged, "?" comes back instead, so callers still get a value they can check.
  CDataArchiveReader reader(ReadFile(path));
  QString folder, pst, password;
  return reader.ReadText(folder) && reader.ReadText(pst) && reader.ReadText(password) ? password : QStringLiteral("?");
}

// A last-export file with the given password field.
void WriteLastExportFile(const QString& path, const QString& folder, const QString& pst, const QString& passwordField) {
  // Field order is folder, PST path, password field, a 64-bit limit, two texts, another 64-bit
  // value and two 32-bit values; the layout test reads SaveLastExport's file in this same order
  // and expects these zero and empty values after the password.
  CDataArchiveWriter writer;
  writer.WriteText(folder);
  writer.WriteText(pst);
  writer.WriteText(passwordField);
  writer.WriteInt64(0);
  writer.WriteText(QString());
  writer.WriteText(QString());
  writer.WriteInt64(0);
  writer.WriteInt32(0);
  writer.WriteInt32(0);
  WriteFile(path, writer.Bytes());
}

// A fresh target folder holding a PST file; the PST's path.
QString TargetPst(const QString& folderName, const QString& pstName) {
  // The 100-byte body makes the PST exist and sit well under any split size these tests pass, so
  // GetTargetPath continues it unless something else rules that out.
  const QString pst = FreshFolder(folderName) + QLatin1Char('/') + pstName;
  WriteFile(pst, QByteArray(100, 'p'));
  return pst;
}

// A last-export file as an earlier version wrote it: the password protected in the file.
void WriteEarlierLastExport(const QString& path, const QString& folder, const QString& pst, const QString& password) {
  // The password field holds ProtectSecret's output, the in-file form that GetTargetPath still
  // accepts and moves into the keyring when one is running.
  WriteLastExportFile(path, folder, pst, CIncrementalExportLog::ProtectSecret(password));
}

}  // namespace

// The item-log name has to depend on more than the base name, or two sources called mail.pst in
// different folders would share one log and skip each other's items.
TEST(IncrementalExportLog, TwoSourcesWithOneBaseNameGetSeparateLogs) {
  // Two sources with one base name get separate logs.
  EXPECT_NE(CIncrementalExportLog::ItemLogName(QStringLiteral("/a/mail.pst")),
            CIncrementalExportLog::ItemLogName(QStringLiteral("/b/mail.pst")));
  EXPECT_TRUE(CIncrementalExportLog::ItemLogName(QStringLiteral("/a/mail.pst")).startsWith(QStringLiteral("mail_")));
  // A path with an empty base name falls back to a fixed legacy name instead of producing an empty
  // one.
  EXPECT_EQ(CIncrementalExportLog::LegacyItemLogName(QStringLiteral("/a/.pst")), QStringLiteral("Tarvox_PST_File"));
}

// Covers one whole incremental cycle: open the log, record the target, log items, close, then
// reopen in a new object and find the same items.
TEST(IncrementalExportLog, LogsOnlyOnceATargetIsOpenAndFindsItemsAgainInTheNextRun) {
  const QString target = FreshFolder(QStringLiteral("log-target"));
  const QString name = QStringLiteral("mail_1234");
  const QString pst = target + QStringLiteral("/mail.pst");
  WriteFile(pst, QByteArray(100, 'p'));
  ASSERT_TRUE(KeyringUp());
  {
    // LoadDatabaseLibrary is called with no argument, so the library is looked up by its default
    // path, and GetLoadError stays empty on success.
    CIncrementalExportLog log;
    log.LoadDatabaseLibrary();
    ASSERT_TRUE(log.GetLoadError().isEmpty());
    // Opening the log already creates the keys file under the target's ItemLog folder, before any
    // item is logged.
    ASSERT_TRUE(log.OpenItemLog(target, name, true));
    EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/ItemLog/mail_1234.keys.dat")));
    // Items are refused until SaveLastExport has recorded a target, so nothing can be logged
    // against a PST that was never chosen.
    EXPECT_FALSE(log.LogItem(QStringLiteral("<a@x>"), QStringLiteral("ItemLog"))) << "no target opened yet";
    log.SaveLastExport(target, pst, name, QStringLiteral("p@ss word"), 0);
    EXPECT_TRUE(log.LogItem(QStringLiteral("<a@x>"), QStringLiteral("ItemLog")));
    // An apostrophe in the key and a table named by digits check that keys and table names reach
    // the store as values and not as raw statement text.
    EXPECT_TRUE(log.LogItem(QStringLiteral("it's"), QStringLiteral("2019")));
    // Lookup trims the key, so surrounding blanks still find "<a@x>"; "it's" is found in table
    // 2019 only, because each table is a separate set.
    EXPECT_TRUE(log.IsItemLogged(QStringLiteral("  <a@x> "), QStringLiteral("ItemLog")));
    EXPECT_TRUE(log.IsItemLogged(QStringLiteral("it's"), QStringLiteral("2019")));
    EXPECT_FALSE(log.IsItemLogged(QStringLiteral("it's"), QStringLiteral("2020")));
    // An empty key is never reported as logged.
    EXPECT_FALSE(log.IsItemLogged(QString(), QStringLiteral("ItemLog")));
    EXPECT_TRUE(log.CloseItemLog());
    EXPECT_TRUE(log.TakeFailures().isEmpty());
  }
  // The next incremental run continues the same target with the stored password.
  CIncrementalExportLog next;
  next.LoadDatabaseLibrary();
  ASSERT_TRUE(next.OpenItemLog(target, name, true));
  // The "new" value must be overwritten: when GetTargetPath continues a stored PST it hands back
  // the password saved with it.
  QString password = QStringLiteral("new");
  EXPECT_EQ(next.GetTargetPath(target, name, QStringLiteral(".pst"), password, 0), pst);
  EXPECT_EQ(password, QStringLiteral("p@ss word"));
  next.SaveLastExport(target, pst, name, password, 0);
  EXPECT_TRUE(next.IsItemLogged(QStringLiteral("<a@x>"), QStringLiteral("ItemLog")));
  // A run that is not incremental starts an empty log.
  next.CloseItemLog();
  // Passing false for the incremental flag starts an empty log even though the earlier run's keys
  // file is still in the target.
  ASSERT_TRUE(next.OpenItemLog(target, name, false));
  EXPECT_FALSE(next.IsItemLogged(QStringLiteral("<a@x>"), QStringLiteral("ItemLog")));
}

// 450 keys are more than two statements' worth of rows, so LogItems has to split the batch across
// several insert statements and lose none of them.
TEST(IncrementalExportLog, ABatchOfItemsIsLoggedWholeAcrossStatementsAndFoundInTheNextRun) {
  const QString target = FreshFolder(QStringLiteral("log-batch"));
  const QString name = QStringLiteral("batch");
  QStringList keys;
  for (int i = 0; i < 450; ++i) keys << QStringLiteral("<item-%1@x>").arg(i);  // more than two statements' rows
  keys << QStringLiteral("   ");  // a blank key is left out, not logged
  {
    CIncrementalExportLog log;
    log.LoadDatabaseLibrary();
    ASSERT_TRUE(log.OpenItemLog(target, name, true));
    // LogItems follows the same rule as LogItem and refuses the whole batch before SaveLastExport.
    EXPECT_FALSE(log.LogItems(keys, QStringLiteral("2020"))) << "no target opened yet";
    log.SaveLastExport(target, target + QStringLiteral("/b.pst"), name, QString(), 0);
    EXPECT_TRUE(log.LogItems(keys, QStringLiteral("2020")));
    EXPECT_TRUE(log.CloseItemLog());
    EXPECT_TRUE(log.TakeFailures().isEmpty());
  }
  CIncrementalExportLog next;
  next.LoadDatabaseLibrary();
  ASSERT_TRUE(next.OpenItemLog(target, name, true));
  next.SaveLastExport(target, target + QStringLiteral("/b.pst"), name, QString(), 0);
  // The probes are the first and last key of each 200-key block plus the final key 449, so a row
  // dropped at the edge of any block would be caught.
  for (int i : {0, 199, 200, 399, 400, 449})
    EXPECT_TRUE(next.IsItemLogged(QStringLiteral("<item-%1@x>").arg(i), QStringLiteral("2020"))) << i;
  // Only item-0 to item-449 were added, so item-450 must not be found; item-1 must not be found in
  // table 2021, which nothing was written to.
  EXPECT_FALSE(next.IsItemLogged(QStringLiteral("<item-450@x>"), QStringLiteral("2020")));
  EXPECT_FALSE(next.IsItemLogged(QStringLiteral("<item-1@x>"), QStringLiteral("2021")));
}

// Checks the last-export file layout byte by byte and the rules GetTargetPath follows when it
// decides between continuing the PST and starting a new one.
TEST(IncrementalExportLog, LastExportFileHoldsNoPasswordAndKeepsItsLayout) {
  const QString target = FreshFolder(QStringLiteral("last-export"));
  const QString pst = target + QStringLiteral("/out.pst");
  WriteFile(pst, QByteArray(2000, 'p'));
  ASSERT_TRUE(KeyringUp());
  CIncrementalExportLog log;
  // 1000000 is the split size stored in the file's limit field; the 2000-byte PST is far below it.
  log.SaveLastExport(target, pst, QStringLiteral("src"), QStringLiteral("Secret123"), 1000000);
  const QString path = CIncrementalExportLog::LastExportPath(target, QStringLiteral("src"));
  const QByteArray bytes = ReadFile(path);
  EXPECT_FALSE(bytes.contains("Secret123"));
  // 18 bytes are the nine characters of Secret123 in UTF-16, two bytes each, so the password must
  // not be in the file in either 8-bit or 16-bit form.
  EXPECT_FALSE(bytes.contains(QByteArray(reinterpret_cast<const char*>(u"Secret123"), 18)));
  CDataArchiveReader reader(bytes);
  QString folder, stored, password, r1, r2;
  qint64 limit = 0, r3 = -1;
  qint32 r4 = -1, r5 = -1;
  // Every field has to read back in order, and AtEnd then shows the file holds no extra field
  // after the last 32-bit value.
  ASSERT_TRUE(reader.ReadText(folder) && reader.ReadText(stored) && reader.ReadText(password) &&
              reader.ReadInt64(limit) && reader.ReadText(r1) && reader.ReadText(r2) && reader.ReadInt64(r3) &&
              reader.ReadInt32(r4) && reader.ReadInt32(r5));
  EXPECT_TRUE(reader.AtEnd());
  EXPECT_EQ(folder, target);
  EXPECT_EQ(stored, pst);
  EXPECT_EQ(limit, 1000000);
  EXPECT_TRUE(r1.isEmpty() && r2.isEmpty() && r3 == 0 && r4 == 0 && r5 == 0);
  // The file notes that there is a password; the password is in the keyring, in no form here.
  QString clear;
  // The field is not empty, so it marks that the PST has a password, yet UnprotectSecret cannot
  // turn it into a password.
  EXPECT_FALSE(password.isEmpty());
  EXPECT_FALSE(CIncrementalExportLog::UnprotectSecret(password, clear));
  EXPECT_TRUE(log.TakeFailures().isEmpty());

  // Under the split size the PST is continued; at it, and after it is gone, a new one starts.
  QString given;
  // 2000 bytes against the stored limit of 1000000: the PST is continued and the password comes
  // back from the keyring.
  EXPECT_EQ(log.GetTargetPath(target, QStringLiteral("src"), QStringLiteral("pst"), given, 0), pst);
  EXPECT_EQ(given, QStringLiteral("Secret123"));
  given.clear();
  // With 2001 as the last argument the existing PST is still chosen while the stored limit is
  // 1000000.
  EXPECT_EQ(log.GetTargetPath(target, QStringLiteral("src"), QStringLiteral("pst"), given, 2001), pst);
  // The limit is now 1500, below the PST's 2000 bytes, so the next call chooses a new path and
  // hands back no password for it.
  log.SaveLastExport(target, pst, QStringLiteral("src"), QStringLiteral("Secret123"), 1500);
  given.clear();
  const QString full = log.GetTargetPath(target, QStringLiteral("src"), QStringLiteral("pst"), given, 0);
  EXPECT_NE(full, pst);
  EXPECT_TRUE(given.isEmpty());
  // With the recorded PST deleted, a new path is chosen as well.
  QFile::remove(pst);
  EXPECT_NE(log.GetTargetPath(target, QStringLiteral("src"), QStringLiteral("pst"), given, 0), pst);

  // A damaged file, or a password that cannot be recovered, starts a new target and is reported.
  WriteFile(pst, QByteArray(10, 'p'));
  // Keeping only the first half of the bytes cuts a field short; GetTargetPath then starts a new
  // target and reports the file as damaged.
  WriteFile(path, bytes.left(bytes.size() / 2));
  given.clear();
  EXPECT_NE(log.GetTargetPath(target, QStringLiteral("src"), QStringLiteral("pst"), given, 0), pst);
  EXPECT_TRUE(log.TakeFailures().contains(QStringLiteral("damaged")));
  // A field holding the plain password fails to unprotect, so it is not taken as the password and
  // a new target starts with none given.
  WriteLastExportFile(path, target, pst, QStringLiteral("Secret123"));  // a password stored in the clear is not taken
  given.clear();
  EXPECT_NE(log.GetTargetPath(target, QStringLiteral("src"), QStringLiteral("pst"), given, 0), pst);
  EXPECT_TRUE(given.isEmpty());
}

TEST(IncrementalExportLog, FailuresAreReportedOnceAndAMissingLibraryAtOnce) {
  CIncrementalExportLog missing;
  // A path that does not exist makes loading fail at once: exactly one Framework-kind message box
  // is shown, and its text is also kept as the load error.
  missing.LoadDatabaseLibrary(QStringLiteral("/nonexistent/dupstore.so"));
  ASSERT_EQ(TestUiHooks().MessageBoxes().size(), 1u);
  EXPECT_EQ(TestUiHooks().MessageBoxes()[0].kind, MessageBoxKind::Framework);
  EXPECT_EQ(missing.GetLoadError(), TestUiHooks().MessageTexts()[0]);
  // After a failed load, opening and lookups return false instead of touching a store that is not
  // there.
  EXPECT_FALSE(missing.OpenItemLog(FreshFolder(QStringLiteral("none")), QStringLiteral("n"), true));
  EXPECT_FALSE(missing.IsItemLogged(QStringLiteral("k"), QStringLiteral("ItemLog")));

  // Inserts that fail (a full disk) are collected and shown in one message.
  QString error;
  // Loads the test hook build of the library a second time to reach SetDupStoreInsertFault, which
  // the log's own handle does not expose.
  const QString hooked = pelinor::test::TestHookLibrary(QStringLiteral("dupstore.so"));
  LibraryHandle lib = LoadNamedLibrary(hooked, &error);
  ASSERT_NE(lib, nullptr) << error.toStdString();
  auto fault = reinterpret_cast<void (*)(int)>(GetLibraryFunction(lib, "SetDupStoreInsertFault"));
  ASSERT_NE(fault, nullptr);
  const QString target = FreshFolder(QStringLiteral("faults"));
  CIncrementalExportLog log;
  log.LoadDatabaseLibrary(hooked);
  ASSERT_TRUE(log.OpenItemLog(target, QStringLiteral("f"), true));
  log.SaveLastExport(target, target + QStringLiteral("/f.pst"), QStringLiteral("f"), QString(), 0);
  // The inserts between fault(0) and fault(-1) fail, and both LogItem and LogItems must return
  // false for them.
  fault(0);
  EXPECT_FALSE(log.LogItem(QStringLiteral("k1"), QStringLiteral("ItemLog")));
  EXPECT_FALSE(log.LogItem(QStringLiteral("k2"), QStringLiteral("ItemLog")));
  EXPECT_FALSE(log.LogItems({QStringLiteral("k3"), QStringLiteral("k4")}, QStringLiteral("ItemLog")));
  fault(-1);
  // Reset clears the recorded boxes, so the count below covers only ReportFailures: four failed
  // inserts make one message, and the second call shows nothing more.
  TestUiHooks().Reset();
  log.ReportFailures();
  log.ReportFailures();
  EXPECT_EQ(TestUiHooks().MessageBoxes().size(), 1u);
  // Releases only the test's own handle to the hook library; the log loaded the library by itself.
  FreeNamedLibrary(lib);
}

TEST(IncrementalExportLog, AdoptsALogKeptUnderTheOldNameOnce) {
  const QString target = FreshFolder(QStringLiteral("legacy"));
  // Called before any old-name file exists; this first call is expected to finish without creating
  // anything.
  CIncrementalExportLog::AdoptLegacyLog(target, QStringLiteral("mail"), QStringLiteral("mail_1"));
  WriteFile(CIncrementalExportLog::EarlierItemLogPath(target, QStringLiteral("mail")), "db");
  WriteFile(CIncrementalExportLog::LastExportPath(target, QStringLiteral("mail")), "last");
  // With both old-name files present, each moves to the new name with its content unchanged, and
  // the old item-log file is gone.
  CIncrementalExportLog::AdoptLegacyLog(target, QStringLiteral("mail"), QStringLiteral("mail_1"));
  EXPECT_EQ(ReadFile(CIncrementalExportLog::EarlierItemLogPath(target, QStringLiteral("mail_1"))), QByteArray("db"));
  EXPECT_EQ(ReadFile(CIncrementalExportLog::LastExportPath(target, QStringLiteral("mail_1"))), QByteArray("last"));
  EXPECT_FALSE(QFileInfo::exists(CIncrementalExportLog::EarlierItemLogPath(target, QStringLiteral("mail"))));
}

// Keys that differ only in case, in "--", or past the 255th character are different items.
TEST(IncrementalExportLog, DistinctKeysAreNeverTakenForLoggedItems) {
  const QString target = FreshFolder(QStringLiteral("log-distinct"));
  CIncrementalExportLog log;
  log.LoadDatabaseLibrary();
  ASSERT_TRUE(log.OpenItemLog(target, QStringLiteral("d"), true));
  log.SaveLastExport(target, target + QStringLiteral("/d.pst"), QStringLiteral("d"), QString(), 0);
  for (const auto& pair : pelinor::test::DistinctItemKeys()) {
    ASSERT_TRUE(log.LogItem(pair.a, QStringLiteral("2021")));
    EXPECT_TRUE(log.LogItems({pair.a}, QStringLiteral("2022")));
    for (const QString& table : {QStringLiteral("2021"), QStringLiteral("2022")}) {
      EXPECT_TRUE(log.IsItemLogged(pair.a, table));
      EXPECT_FALSE(log.IsItemLogged(pair.b, table)) << pair.b.toStdString();
    }
  }
  EXPECT_TRUE(log.TakeFailures().isEmpty());
}

// A log of an earlier version stored its keys upper-cased: it is not read, and its target is not
// continued (it would take every item a second time); a fresh target takes them once.
TEST(IncrementalExportLog, ALogOfAnEarlierVersionStartsAFreshTargetAndIsRemovedOnceItHasOne) {
  const QString target = FreshFolder(QStringLiteral("log-earlier"));
  const QString name = QStringLiteral("mail_5678");
  const QString pst = target + QStringLiteral("/mail.pst");
  WriteFile(pst, QByteArray(100, 'p'));
  // EarlierItemLogPath is where a log in the upper-cased key format is placed, apart from the
  // current log's path.
  const QString earlier = CIncrementalExportLog::EarlierItemLogPath(target, name);
  {
    CDupStoreLibrary library;
    // Builds that log straight through the library: one row in ItemLog with an empty first column
    // and the upper-cased key.
    ASSERT_TRUE(library.Load(false));
    ASSERT_TRUE(library.CreateDataBase(earlier, QStringLiteral("earlier")));
    ASSERT_TRUE(library.InsertRow(CDupStoreLibrary::InsertStatement(QStringLiteral("ItemLog")),
                                  QStringLiteral("earlier"), {QString(), QStringLiteral("<AB12@HOST>")}));
    library.DisconnectDataBase(QStringLiteral("earlier"));
  }
  // The last-export record points at the existing PST with no password and a zero limit, so only
  // the old log can keep that PST from being continued.
  ST_LAST_EXPORT_INFO last{target, pst, QString(), 0};
  ASSERT_TRUE(CIncrementalExportLog::WriteLastExport(CIncrementalExportLog::LastExportPath(target, name), last));

  CIncrementalExportLog log;
  log.LoadDatabaseLibrary();
  ASSERT_TRUE(log.OpenItemLog(target, name, true));
  QString password;
  // The PST must not be continued, because its items would be taken again; a new non-empty path is
  // chosen instead.
  const QString fresh = log.GetTargetPath(target, name, QStringLiteral("pst"), password, 0);
  EXPECT_NE(fresh, pst);
  EXPECT_FALSE(fresh.isEmpty());
  // The old log is removed only by SaveLastExport, once the new target is recorded, so an
  // interrupted run still has it.
  EXPECT_TRUE(QFileInfo::exists(earlier)) << "kept until the new target is recorded";
  log.SaveLastExport(target, fresh, name, password, 0);
  EXPECT_FALSE(QFileInfo::exists(earlier));
  // The old row is not read, so neither spelling counts as logged, and the mixed-case key can then
  // be logged in the new log.
  EXPECT_FALSE(log.IsItemLogged(QStringLiteral("<AB12@HOST>"), QStringLiteral("ItemLog")));
  EXPECT_FALSE(log.IsItemLogged(QStringLiteral("<Ab12@host>"), QStringLiteral("ItemLog")));
  ASSERT_TRUE(log.LogItem(QStringLiteral("<Ab12@host>"), QStringLiteral("ItemLog")));
  log.CloseItemLog();

  // The run after continues the new target with its own log.
  CIncrementalExportLog next;
  next.LoadDatabaseLibrary();
  ASSERT_TRUE(next.OpenItemLog(target, name, true));
  // The next run continues the new target, and its log holds the key exactly as it was logged, not
  // upper-cased.
  EXPECT_EQ(next.GetTargetPath(target, name, QStringLiteral("pst"), password, 0), fresh);
  next.SaveLastExport(target, fresh, name, password, 0);
  EXPECT_TRUE(next.IsItemLogged(QStringLiteral("<Ab12@host>"), QStringLiteral("ItemLog")));
  EXPECT_FALSE(next.IsItemLogged(QStringLiteral("<AB12@HOST>"), QStringLiteral("ItemLog")));
}

TEST(IncrementalExportLog, APasswordKeptInTheFileByAnEarlierVersionMovesIntoTheKeyringOnce) {
  ASSERT_TRUE(KeyringUp());
  const QString pst = TargetPst(QStringLiteral("earlier-password"), QStringLiteral("old.pst"));
  const QString target = QFileInfo(pst).path();
  const QString path = CIncrementalExportLog::LastExportPath(target, QStringLiteral("old"));
  WriteEarlierLastExport(path, target, pst, QStringLiteral("Alt 1"));
  // Two runs: the first finds the protected password in the file and moves it to the keyring; the
  // second can only get it from the keyring, since the file field no longer unprotects.
  for (int run = 0; run < 2; ++run) {
    CIncrementalExportLog log;
    QString password;
    EXPECT_EQ(log.GetTargetPath(target, QStringLiteral("old"), QStringLiteral("pst"), password, 0), pst) << run;
    EXPECT_EQ(password, QStringLiteral("Alt 1")) << run;
    EXPECT_TRUE(log.TakeFailures().isEmpty()) << run;
    QString clear;
    EXPECT_FALSE(CIncrementalExportLog::UnprotectSecret(StoredPassword(path), clear)) << "still in the file";
  }
}

TEST(IncrementalExportLog, WithoutAKeyringThePasswordIsNotWrittenAndTheUserIsTold) {
  // The keyring is started first only so WriteEarlierLastExport can protect its password; it is
  // then stopped before the log object is made.
  ASSERT_TRUE(KeyringUp());
  const QString pst = TargetPst(QStringLiteral("no-keyring"), QStringLiteral("out.pst"));
  const QString target = QFileInfo(pst).path();
  const QString path = CIncrementalExportLog::LastExportPath(target, QStringLiteral("src"));
  const QString earlier = CIncrementalExportLog::LastExportPath(target, QStringLiteral("earlier"));
  WriteEarlierLastExport(earlier, target, pst, QStringLiteral("Alt 2"));
  const QByteArray earlierBytes = ReadFile(earlier);
  pelinor::test::StopSecretService();

  CIncrementalExportLog log;
  // With no keyring the password is left out of the file; this is not a logging failure, so it
  // comes back as a PasswordNote tied to the PST.
  log.SaveLastExport(target, pst, QStringLiteral("src"), QStringLiteral("Secret123"), 0);
  // The log itself loses nothing: the user is told of the password beside the failures.
  EXPECT_TRUE(log.TakeFailures().isEmpty());
  std::vector<CIncrementalExportLog::PasswordNote> notes = log.TakePasswordNotes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].pstPath, pst);
  EXPECT_TRUE(notes[0].text.contains(QStringLiteral("was not kept")) && notes[0].text.contains(QStringLiteral("no keyring")))
      << notes[0].text.toStdString();
  QString clear;
  // The saved file must hold neither the plain password nor a protected form of it.
  EXPECT_FALSE(ReadFile(path).contains("Secret123"));
  EXPECT_FALSE(CIncrementalExportLog::UnprotectSecret(StoredPassword(path), clear));
  // The next run cannot have the password: it starts a new PST and says why.
  QString password;
  // Without a stored password the PST cannot be continued, so a new one is chosen and a second
  // note explains why.
  EXPECT_NE(log.GetTargetPath(target, QStringLiteral("src"), QStringLiteral("pst"), password, 0), pst);
  EXPECT_TRUE(password.isEmpty());
  notes = log.TakePasswordNotes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].pstPath, pst);
  EXPECT_TRUE(notes[0].text.contains(QStringLiteral("cannot be continued")) && notes[0].text.contains(QStringLiteral("keyring")))
      << notes[0].text.toStdString();
  // A file of an earlier version still serves, and keeps its protected password until a keyring
  // can take it.
  EXPECT_EQ(log.GetTargetPath(target, QStringLiteral("earlier"), QStringLiteral("pst"), password, 0), pst);
  EXPECT_EQ(password, QStringLiteral("Alt 2"));
  const QString failures = log.TakeFailures();
  EXPECT_TRUE(failures.contains(QStringLiteral("stays in its old protected form"))) << failures.toStdString();
  EXPECT_EQ(ReadFile(earlier), earlierBytes);

  // With a keyring running again, the same call moves the password out of the file, which then no
  // longer holds a form UnprotectSecret can read.
  ASSERT_TRUE(KeyringUp());
  password.clear();
  EXPECT_EQ(log.GetTargetPath(target, QStringLiteral("earlier"), QStringLiteral("pst"), password, 0), pst);
  EXPECT_EQ(password, QStringLiteral("Alt 2"));
  EXPECT_FALSE(CIncrementalExportLog::UnprotectSecret(StoredPassword(earlier), clear));
}

// Links planted at the bookkeeping's names in a target, live or dangling, are never followed out
// of it: a linked folder is passed over for one of its own, a linked file is refused and the
// failure reported.
TEST(IncrementalExportLog, LinksPlantedAtTheBookkeepingNamesAreNeverFollowed) {
  const QString outside = FreshFolder(QStringLiteral("log-links-outside"));
  const QString name = QStringLiteral("mail_5678");
  const QString kept = outside + QStringLiteral("/kept.dat");
  WriteFile(kept, "not ours");
  // Checks that the outside folder still holds only kept.dat, unchanged; this runs after each case
  // to show no write went through a link.
  const auto outsideUntouched = [&] {
    EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("kept.dat")});
    EXPECT_EQ(ReadFile(kept), QByteArray("not ours"));
  };
  ASSERT_TRUE(KeyringUp());

  // The folders are links to a folder outside: the log keeps folders of its own and still works.
  {
    const QString pst = TargetPst(QStringLiteral("log-links-folders"), QStringLiteral("mail.pst"));
    const QString target = QFileInfo(pst).absolutePath();
    // Symbolic links sit at the ItemLog and FileLog folder names; the log has to keep its folders
    // elsewhere in the target, and the links stay in place.
    ASSERT_TRUE(QFile::link(outside, target + QStringLiteral("/ItemLog")));
    ASSERT_TRUE(QFile::link(outside, target + QStringLiteral("/FileLog")));
    {
      CIncrementalExportLog log;
      log.LoadDatabaseLibrary();
      ASSERT_TRUE(log.OpenItemLog(target, name, true));
      log.SaveLastExport(target, pst, name, QString(), 0);
      // ClaimTarget is given the target, source name, PST, a key and an empty text; with the
      // folders linked it still succeeds and reports no failures.
      EXPECT_TRUE(log.ClaimTarget(target, name, pst, QByteArray("key"), QString()));
      EXPECT_TRUE(log.LogItem(QStringLiteral("<a@x>"), QStringLiteral("ItemLog")));
      EXPECT_TRUE(log.CloseItemLog());
      EXPECT_EQ(log.TakeFailures(), QString());
    }
    outsideUntouched();
    EXPECT_TRUE(QFileInfo(target + QStringLiteral("/ItemLog")).isSymLink());
    // A new object must find the item logged in the first run, so the log's own folders are found
    // again on reopen.
    CIncrementalExportLog next;
    next.LoadDatabaseLibrary();
    ASSERT_TRUE(next.OpenItemLog(target, name, true));
    QString password;
    EXPECT_EQ(next.GetTargetPath(target, name, QStringLiteral("pst"), password, 0), pst);
    next.SaveLastExport(target, pst, name, QString(), 0);
    EXPECT_TRUE(next.IsItemLogged(QStringLiteral("<a@x>"), QStringLiteral("ItemLog")));
    next.CloseItemLog();
    outsideUntouched();
  }

  // A link at a file's name, to the file outside or to a name there that does not exist.
  const struct {
    const char* label;
    QString linkTo;
  } links[] = {{"live", kept}, {"dangling", outside + QStringLiteral("/made.dat")}};
  for (const auto& l : links) {
    SCOPED_TRACE(l.label);
    // TargetPst calls FreshFolder with the same name on each pass, so the second case does not see
    // the links made by the first.
    const QString pst = TargetPst(QStringLiteral("log-links-files"), QStringLiteral("mail.pst"));
    const QString target = QFileInfo(pst).absolutePath();
    // Real folders at both folder names leave only the file links to be tested.
    ASSERT_TRUE(QDir().mkpath(target + QStringLiteral("/ItemLog")) && QDir().mkpath(target + QStringLiteral("/FileLog")));
    ASSERT_TRUE(QFile::link(l.linkTo, CIncrementalExportLog::LastExportPath(target, name)));
    ASSERT_TRUE(QFile::link(l.linkTo, CIncrementalExportLog::TargetListPath(target, name)));
    ASSERT_TRUE(QFile::link(l.linkTo, CIncrementalExportLog::ItemLogPath(target, name)));
    CIncrementalExportLog log;
    log.LoadDatabaseLibrary();
    // With the item-log file linked, opening is refused; SaveLastExport and ClaimTarget then meet
    // links at their own file names.
    EXPECT_FALSE(log.OpenItemLog(target, name, true));
    log.SaveLastExport(target, pst, name, QString(), 0);
    log.ClaimTarget(target, name, pst, QByteArray("key"), QString());
    // The failures name both the item log and the last-export file and give symbolic links as the
    // cause.
    const QString failures = log.TakeFailures();
    EXPECT_TRUE(failures.contains(QStringLiteral("The item log"))) << failures.toStdString();
    EXPECT_TRUE(failures.contains(QStringLiteral("The last-export file"))) << failures.toStdString();
    EXPECT_TRUE(failures.contains(QStringLiteral("symbolic link"))) << failures.toStdString();
    outsideUntouched();
  }
}
