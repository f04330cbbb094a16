// CSV import and export of grids: exact bytes, field splitting, the readings, blocks,
// size limits, refusals, and a fuzz smoke pass over the reader.

#include "controls/CheckBoxGridBase.h"
#include "jobs/CSVImportExport.h"
#include "jobs/FileLarge.h"
#include "platform/Folders.h"
#include "tests/support/ScriptedUiHooks.h"
#include "tests/support/SmallFileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>
#include <sys/file.h>
#include <unistd.h>

using pelinor::test::TestUiHooks;

namespace {

struct Grid : CCheckBoxGridBase {
  Grid() : CCheckBoxGridBase(0) { SetColumns({"Source", "Target"}, {100, 100}); }
  QList<QStringList> Rows() const {
    QList<QStringList> rows;
    for (int i = 0; i < GetRowCount(); ++i) rows << QStringList{GetCellText(i, 0), GetCellText(i, 1)};
    return rows;
  }
};

class CSVImportExportTest : public ::testing::Test {
 protected:
  QString Write(const QString& name, const QByteArray& bytes) {
    const QString path = m_dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    return path;
  }
  static QByteArray Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
  }
  // Imports bytes into a fresh two-column grid through columns 0 and 1.
  QList<QStringList> Import(const QByteArray& bytes, CCSVImportExport::ImportOutcome* outcome = nullptr) {
    Grid grid;
    CCSVImportExport csv;
    csv.AddColumn(0);
    csv.AddColumn(1);
    csv.m_pGrid = &grid;
    const auto result = csv.ReadFile(Write("in.csv", bytes));
    if (outcome) *outcome = result;
    return grid.Rows();
  }

  QTemporaryDir m_dir;
};

TEST_F(CSVImportExportTest, ExportsTheExactBytesAndImportsThemBack) {
  Grid grid;
  const QList<QStringList> rows = {
      {"", "b"}, {"a\"b", ","}, {"line\r\nbreak", " lead"}, {"plain", "x\ny"}, {"tab\there", "end "}};
  for (const QStringList& row : rows) grid.AddRow(row);
  CCSVImportExport csv;
  csv.AddColumn(0);
  csv.AddColumn(1);
  csv.AddColumn(7);  // beyond the grid: skipped
  csv.m_pGrid = &grid;
  const QString path = m_dir.filePath("out.csv");
  ASSERT_TRUE(csv.WriteFile(path, nullptr));
  const QByteArray expected = "\xEF\xBB\xBF,b\r\n\"a\"\"b\",\",\"\r\n\"line\r\nbreak\",\" lead\"\r\n"
                              "plain,\"x\ny\"\r\ntab\there,\"end \"";
  EXPECT_EQ(Read(path), expected);

  // Read back, the rows are the same; written again, the bytes are the same.
  Grid back;
  CCSVImportExport reader;
  reader.AddColumn(0);
  reader.AddColumn(1);
  reader.m_pGrid = &back;
  const auto outcome = reader.ReadFile(path);
  EXPECT_TRUE(outcome.opened && !outcome.readFailed);
  EXPECT_EQ(back.Rows(), rows);
  reader.AddColumn(7);
  ASSERT_TRUE(reader.WriteFile(m_dir.filePath("again.csv"), nullptr));
  EXPECT_EQ(Read(m_dir.filePath("again.csv")), expected);

  Grid empty;
  csv.m_pGrid = &empty;
  ASSERT_TRUE(csv.WriteFile(path, nullptr));
  EXPECT_EQ(Read(path), QByteArray("\xEF\xBB\xBF"));
}

// A recovered value a spreadsheet would run as a formula is written inert, and read back as it was.
TEST_F(CSVImportExportTest, CellsASpreadsheetWouldRunAreWrittenInertAndReadBackExactly) {
  const struct {
    const char* cell;
    const char* written;
  } cases[] = {
      {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
      {"+1", "'+1"},
      {"-2+3", "'-2+3"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tcmd", "\"'\tcmd\""},  // quoted: the tab is a blank a reader would trim
      {"\rcmd", "\"'\rcmd\""},
      {"'=x", "''=x"},  // an apostrophe of the value itself survives
      {"''", "'''"},
      {"'plain", "'plain"},  // nothing to guard
      {"'", "'"},
      {"a=b", "a=b"},
  };
  for (const auto& c : cases) {
    Grid grid;
    grid.AddRow({QString::fromUtf8(c.cell), "x"});
    CCSVImportExport csv;
    csv.AddColumn(0);
    csv.AddColumn(1);
    csv.m_pGrid = &grid;
    const QString path = m_dir.filePath("guard.csv");
    ASSERT_TRUE(csv.WriteFile(path, nullptr));
    EXPECT_EQ(Read(path), QByteArray("\xEF\xBB\xBF") + c.written + ",x") << c.cell;
    EXPECT_EQ(Import(Read(path)), (QList<QStringList>{{QString::fromUtf8(c.cell), "x"}})) << c.cell;
  }
}

TEST_F(CSVImportExportTest, SplitsFieldsAsTheFileFormatSays) {
  const struct {
    bool tabs;
    const char* line;
    QStringList fields;
  } cases[] = {
      {false, "a,\"b,c\",\"say \"\"hi\"\"\"", {"a", "b,c", "say \"hi\""}},
      {false, "a,,b", {"a", "", "b"}},
      {false, "a,", {"a"}},
      {false, "a, \"b,c\"", {"a", " b", "c"}},  // a blank before the quote: not a quoted field
      {false, "\"a\" ,b", {"a ,b"}},          // a blank between quote and comma hides the pair
      {false, "x\"\"y", {"x\"y"}},
      {false, "\"x<<@56Tarvox~-++Tarvox>>y\",z", {"x<<@56Tarvox~-++Tarvox>>y", "z"}},  // no text stands for a quote
      {false, "\",\"", {","}},
      {true, "a\t\"b\tc\"", {"a", "b", "c"}},  // tabs always separate
      {true, "a,b\tc", {"a,b", "c"}},
  };
  for (const auto& c : cases) {
    CCSVImportExport csv;
    csv.m_bTabSeparated = c.tabs;
    EXPECT_EQ(csv.SplitLine(QString::fromUtf8(c.line)), c.fields) << c.line;
  }
  EXPECT_EQ(CCSVImportExport::WithCsvExtension("/d/report"), "/d/report.csv");
  EXPECT_EQ(CCSVImportExport::WithCsvExtension("/d/report.CSV"), "/d/report.CSV");
  EXPECT_EQ(CCSVImportExport::WithCsvExtension("/d/report.txt"), "/d/report.txt.csv");
  EXPECT_EQ(CCSVImportExport::WithCsvExtension("/d.csv/.csv"), "/d.csv/.csv.csv");
}

TEST_F(CSVImportExportTest, ChoosesTheReadingFromTheFirstBytes) {
  const QByteArray utf16 = QByteArray("\xFF\xFE", 2) +
                           QByteArray(reinterpret_cast<const char*>(u"s1\tt1\r\nr\u00e9,x\tt2"), 2 * 14);
  const QByteArray utf16be("\xFE\xFF\0s\0\t\x65\xE5\0\r\0\n\0x", 14);
  const struct {
    QByteArray bytes;
    QList<QStringList> rows;
    bool refused = false;
  } cases[] = {
      {"\xEF\xBB\xBF" "caf\xC3\xA9,b\r\nc,d", {{"café", "b"}, {"c", "d"}}},
      {"caf\xC3\xA9,b", {{"café", "b"}}},                      // no mark, all of it UTF-8
      {"\xE9,\x80\n", {{"é", "€"}}},                           // not UTF-8: Windows-1252
      {"caf\xC3\xA9,\xE9", {{"cafÃ©", "é"}}},                  // one byte that is not UTF-8 decides
      {"caf\xC3", {{"cafÃ", ""}}},                              // a sequence cut off at the end
      {"\xED\xA0\x80,\xC0\xAF", {{"í\u00A0€", "À¯"}}},              // a surrogate, an overlong form
      {"\xEF\xBB" "a,b", {{"ï»a", "b"}}},                      // not a whole mark
      {utf16, {{"s1", "t1"}, {"ré,x", "t2"}}},
      {utf16be, {{"s", "日"}, {"x", ""}}},
      {"ok\r\nd\x81,\xE9", {}, true},                          // in neither: nothing imported
      {"\xEF\xBB\xBFok\r\n\xE9t\xE9", {}, true},                // marked UTF-8 that is not
      {"\x90", {}, false},                                       // one byte: nothing to read
      {"a,b\n\n \r\nc,d\r\re,f", {{"a", "b"}, {"c", "d"}, {"e", "f"}}},  // blank lines skipped
      {"ab", {{"ab", ""}}},                                    // two bytes: 8-bit text
      {"a", {}},
      {"", {}},
      {"\"multi\nline\",x\ny,z", {{"multi\nline", "x"}, {"y", "z"}}},
  };
  for (const auto& c : cases) {
    CCSVImportExport::ImportOutcome outcome;
    EXPECT_EQ(Import(c.bytes, &outcome), c.rows) << c.bytes.toHex().constData();
    EXPECT_TRUE(outcome.opened && !outcome.readFailed);
    EXPECT_EQ(outcome.notText, c.refused) << c.bytes.toHex().constData();
    EXPECT_EQ(outcome.lines, c.rows.size());
  }
}

TEST_F(CSVImportExportTest, LinesAcrossBlocksArriveWhole) {
  QByteArray bytes = "\xEF\xBB\xBF";
  bytes += QByteArray(CCSVImportExport::kBlockSize - 5, 'a') + ",b\r";
  bytes += "\nq,\"";  // the CR LF and a quoted field straddle the block boundary
  bytes += QByteArray(CCSVImportExport::kBlockSize + 10, 'z') + "\"\"\r\nin\"\r\n";
  bytes += "last,one";
  const auto rows = Import(bytes);
  ASSERT_EQ(rows.size(), 3);
  EXPECT_EQ(rows[0][0].size(), CCSVImportExport::kBlockSize - 5);
  EXPECT_EQ(rows[0][1], "b");
  EXPECT_EQ(rows[1][1], QString(CCSVImportExport::kBlockSize + 10, 'z') + "\"\r\nin");
  EXPECT_EQ(rows[2], (QStringList{"last", "one"}));

  // Without a mark: a character split between two blocks is UTF-8 when all of the file is, and a
  // byte in the last block that is not UTF-8 makes all of it Windows-1252.
  QByteArray plain = QByteArray(CCSVImportExport::kBlockSize - 1, 'p') + "\xE6\x97\xA5,x\r\ny,z";
  EXPECT_EQ(Import(plain).value(0).value(0), QString(CCSVImportExport::kBlockSize - 1, 'p') + "日");
  plain += "\xE9";
  const auto ansiRows = Import(plain);
  ASSERT_EQ(ansiRows.size(), 2);
  EXPECT_EQ(ansiRows[0][0], QString(CCSVImportExport::kBlockSize - 1, 'p') + "æ—¥");
  EXPECT_EQ(ansiRows[1][1], "zé");

  // UTF-16 text with a surrogate pair split between two blocks.
  QByteArray wide("\xFF\xFE", 2);
  wide += QByteArray(CCSVImportExport::kBlockSize - 2, '\0');
  const QString tail = QString::fromUtf8("\xF0\x9F\x98\x80\r\nx\t\xC3\xA9");
  wide += QByteArray(reinterpret_cast<const char*>(tail.utf16()), 2 * tail.size());
  const auto wideRows = Import(wide);
  ASSERT_EQ(wideRows.size(), 2);
  EXPECT_TRUE(wideRows[0][0].endsWith(QString::fromUtf8("\xF0\x9F\x98\x80")));
  EXPECT_EQ(wideRows[1], (QStringList{"x", "é"}));
}

TEST_F(CSVImportExportTest, ReportsWhatTheUserMustKnow) {
  Grid grid;
  CCSVImportExport csv;
  csv.AddColumn(0);
  csv.AddColumn(1);

  // Nothing happens without columns or without a chosen file.
  CCSVImportExport none;
  none.ImportFromFile(nullptr, &grid);
  csv.ImportFromFile(nullptr, &grid);
  EXPECT_TRUE(TestUiHooks().MessageTexts().isEmpty());

  const QString good = Write("good.csv", "a,b");
  TestUiHooks().QueueOpenFiles({good});
  csv.ImportFromFile(nullptr, &grid);
  EXPECT_EQ(TestUiHooks().MessageTexts(), QStringList{"Import process completed successfully."});
  EXPECT_EQ(grid.Rows(), (QList<QStringList>{{"a", "b"}}));

  // Too large (sparse, never read), a folder, a file another program locks.
  const QString huge = m_dir.filePath("huge.csv");
  {
    QFile file(huge);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.resize(CCSVImportExport::kMaxImportSize + 1));
  }
  const QString locked = Write("locked.csv", "l,k");
  const int holder = ::open(QFile::encodeName(locked).constData(), O_RDONLY);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);

  TestUiHooks().Reset();
  grid.RemoveAllRows();
  for (const QString& path : {huge, m_dir.path(), locked}) {
    TestUiHooks().QueueOpenFiles({path});
    csv.ImportFromFile(nullptr, &grid);
  }
  ::close(holder);
  const QStringList shown = TestUiHooks().MessageTexts();
  ASSERT_EQ(shown.size(), 3);
  EXPECT_EQ(shown[0], "Maximum supported file size is 100 MB.");
  EXPECT_EQ(shown[1], CFileLarge::ErrorText(EISDIR));
  EXPECT_EQ(shown[2], CFileLarge::ErrorText(EWOULDBLOCK));
  EXPECT_EQ(grid.GetRowCount(), 0);
  QFile::remove(huge);
}

TEST_F(CSVImportExportTest, ExportAsksForTheFileAndBeforeReplacingOne) {
  Grid grid;
  grid.AddRow({"s", "t"});
  CCSVImportExport csv;
  csv.AddColumn(0);
  csv.AddColumn(1);

  TestUiHooks().QueueSaveFile(QString());  // cancelled
  csv.ExportToFile(nullptr, &grid);
  TestUiHooks().QueueSaveFile(m_dir.filePath("list"));
  csv.ExportToFile(nullptr, &grid);
  EXPECT_EQ(Read(m_dir.filePath("list.csv")), QByteArray("\xEF\xBB\xBFs,t"));
  EXPECT_EQ(TestUiHooks().MessageTexts(), QStringList{"Export process completed successfully."});

  // "list" again: the dialog asked about "list", so "list.csv" is asked about here.
  TestUiHooks().Reset();
  grid.AddRow({"u", "v"});
  TestUiHooks().QueueSaveFile(m_dir.filePath("list"));
  TestUiHooks().QueueMessageBoxAnswer(IDNO);
  csv.ExportToFile(nullptr, &grid);
  EXPECT_EQ(Read(m_dir.filePath("list.csv")), QByteArray("\xEF\xBB\xBFs,t"));
  ASSERT_EQ(TestUiHooks().MessageTexts().size(), 1);
  EXPECT_TRUE(TestUiHooks().MessageTexts()[0].contains("already exists"));

  // A folder that cannot take the file: the failure is shown, not the success text.
  TestUiHooks().Reset();
  TestUiHooks().QueueSaveFile(m_dir.filePath("missing/list.csv"));
  csv.ExportToFile(nullptr, &grid);
  ASSERT_EQ(TestUiHooks().MessageTexts().size(), 1);
  EXPECT_TRUE(TestUiHooks().MessageTexts()[0].startsWith("The file \"")) << TestUiHooks().MessageTexts()[0].toStdString();
}

// An export that cannot be written whole says why in words and leaves the earlier file as it was:
// on a full disk it once said "Export process completed successfully." over a file cut short.
TEST_F(CSVImportExportTest, AnExportThatCannotBeWrittenKeepsTheEarlierFile) {
  pelinor::test::SmallFileSystem disk(512 * 1024);
  if (!disk.IsMounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  Grid grid;
  grid.AddRow({"s", "t"});
  CCSVImportExport csv;
  csv.AddColumn(0);
  csv.AddColumn(1);
  const QString onDisk = disk.Path() + "/map.csv";
  TestUiHooks().Reset();
  TestUiHooks().QueueSaveFile(onDisk);
  csv.ExportToFile(nullptr, &grid);
  ASSERT_EQ(Read(onDisk), QByteArray("\xEF\xBB\xBFs,t"));
  ASSERT_TRUE(disk.FillLeaving(8192));

  // More than the room left: a list a write buffer holds whole until the commit, a longer one that
  // meets the full disk on the way, and a name longer than a file system takes.
  const QString longName = m_dir.filePath(QString(300, 'n') + ".csv");
  const struct {
    int rows;
    QString path;
    const char* reason;
  } cases[] = {{300, onDisk, "the disk is full"}, {3000, onDisk, "the disk is full"}, {3000, longName, "the path is too long"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    SCOPED_TRACE(c.reason);
    while (grid.GetRowCount() < c.rows)
      grid.AddRow({QString("source%1@example.com").arg(grid.GetRowCount()), QString("target%1@example.com").arg(grid.GetRowCount())});
    TestUiHooks().Reset();
    TestUiHooks().QueueSaveFile(c.path);
    TestUiHooks().QueueMessageBoxAnswer(IDYES);  // replace the earlier file
    csv.ExportToFile(nullptr, &grid);
    ASSERT_FALSE(TestUiHooks().MessageTexts().isEmpty());
    const QString shown = TestUiHooks().MessageTexts().last();
    EXPECT_TRUE(shown.contains(c.reason)) << shown.toStdString();
    EXPECT_FALSE(shown.contains("successfully")) << shown.toStdString();
  }
  EXPECT_EQ(Read(onDisk), QByteArray("\xEF\xBB\xBFs,t"));
  EXPECT_EQ(QDir(disk.Path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"filler", "map.csv"}));
}

// Random mutations of CSV bytes in every reading: never a crash or a hang.
TEST_F(CSVImportExportTest, FuzzSmokePass) {
  const QByteArray seeds[] = {
      "\xEF\xBB\xBF\"a\"\"b\",\",\"\r\n\"multi\nline\",x\r\nplain,y",
      QByteArray("\xFF\xFE" "a\0\t\0b\0\r\0\n\0c\0", 14),
      "x,\"y\r\n\"\",z\n\r,,,\"",
  };
  std::mt19937 random(1214);
  Grid grid;
  CCSVImportExport csv;
  csv.AddColumn(1);
  csv.AddColumn(0);
  csv.AddColumn(5);
  csv.m_pGrid = &grid;
  const QString path = m_dir.filePath("fuzz.csv");
  for (int round = 0; round < 300; ++round) {
    QByteArray bytes = seeds[round % 3];
    for (int e = 0, edits = 1 + static_cast<int>(random() % 5); e < edits; ++e) {
      const int at = static_cast<int>(random() % (bytes.size() + 1));
      switch (random() % 3) {
        case 0: if (at < bytes.size()) bytes[at] = "\",\r\n\t\xFF\xFE\xEF\xBB\xBF\0a"[random() % 12]; break;
        case 1: bytes.insert(at, static_cast<char>(random())); break;
        default: bytes.truncate(at); break;
      }
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    const auto outcome = csv.ReadFile(path);
    ASSERT_TRUE(outcome.opened);
    ASSERT_FALSE(outcome.readFailed);
    if (grid.GetRowCount() > 200) grid.RemoveAllRows();
  }
}

}  // namespace
