// The mailbox-mapping CSV: lines that map grid rows, the refused lines with their reasons, the
// group of added mailboxes.

#include "controls/CheckBoxGridBase.h"
#include "exchange/MailboxCSVImportExport.h"
#include "tests/support/ScriptedUiHooks.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using pelinor::test::TestUiHooks;

namespace {

struct MappingGrid : CCheckBoxGridBase {
  MappingGrid() : CCheckBoxGridBase(1) {
    SetColumns({"Source PST", "Target Mailbox"}, {200, 200});
    for (const char* pst : {"Alice.pst", "Bob.pst", "Carol.pst"}) AddRow({pst, ""});
  }
};

ST_EXCHANGE* Group(const QStringList& addresses) {
  auto* group = new ST_EXCHANGE;
  group->m_pMailboxes = new ST_MAILBOX_LIST;
  for (const QString& address : addresses) {
    auto* mailbox = new ST_MAILBOX_DETAIL;
    mailbox->m_strDisplayName = mailbox->m_strEmail = address;
    group->m_pMailboxes->append(mailbox);
  }
  return group;
}

TEST(MailboxCSVImportExportTest, MatchesRowsAndKeepsTheRefusedLines) {
  QTemporaryDir dir;
  const QString path = dir.filePath("map.csv");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("\xEF\xBB\xBF"
             ",alice.PST,,alice@example.com\r\n"  // an empty first field: the second is the source
             "Bob.pst\r\n"
             "Bob.pst,bob\r\n"
             "Bob.pst,@example.com\r\n"
             "Bob.pst,bob@\r\n"
             "Bob.pst,\"bob@example.com\r\nalice@example.com\"\r\n"  // a line break is no address
             "Dave.pst,dave@example.com\r\n"
             "Carol.pst,old@example.com\r\n"
             "carol.pst,carol@example.com\r\n"   // two targets for one source: neither is taken
             ",,\r\n");
  file.close();

  MappingGrid grid;
  ST_EXCHANGE* current = Group({"ALICE@example.com"});
  ST_EXCHANGE* added = Group({});
  CMailboxCSVImportExport csv;
  csv.AddColumn(0);
  csv.SetMatchMode();
  csv.m_pCurrentGroup = current;
  csv.m_pAddedGroup = added;
  TestUiHooks().QueueOpenFiles({path});
  EXPECT_EQ(csv.ImportFromFile(nullptr, &grid), 1);
  EXPECT_TRUE(TestUiHooks().MessageTexts().isEmpty());  // the caller reports the count

  EXPECT_EQ(csv.m_nMatched, 1);
  EXPECT_EQ(csv.m_nUnmatched, 9);
  EXPECT_EQ(grid.GetCellText(0, 1), "alice@example.com");
  EXPECT_EQ(grid.GetRow(0)->background(1).color(), QColor(25, 150, 27));
  EXPECT_EQ(grid.GetRow(0)->foreground(0).color(), QColor(255, 255, 255));
  EXPECT_EQ(grid.GetRowCheck(0), 1);
  EXPECT_EQ(grid.GetRowCheck(1), 0);
  // The row two lines named is as it was: no target, unchecked, not coloured as matched.
  EXPECT_EQ(grid.GetCellText(2, 1), "");
  EXPECT_EQ(grid.GetRowCheck(2), 0);
  EXPECT_NE(grid.GetRow(2)->background(1).color(), QColor(25, 150, 27));
  EXPECT_FALSE(csv.m_matchedRows.contains(grid.GetRow(2)));

  QStringList refused;
  for (const ST_MAILBOX_DETAIL* m : *csv.m_pUnmapped->m_pMailboxes)
    refused << m->m_strDisplayName + "|" + m->m_strEmail + "|" + m->m_strAccountName;
  EXPECT_EQ(refused, (QStringList{"Bob.pst||Target is Empty", "Bob.pst|bob|Target is not Email",
                                  "Bob.pst|@example.com|Target is not Email", "Bob.pst|bob@|Target is not Email",
                                  "Bob.pst|bob@example.com\r\nalice@example.com|Target is not Email",
                                  "Dave.pst|dave@example.com|Source is Not in List",
                                  "Carol.pst|old@example.com|Source is named by more than one line; none was mapped",
                                  "carol.pst|carol@example.com|Source is named by more than one line; none was mapped",
                                  "||Source is Empty"}));
  QStringList addedAddresses;
  for (const ST_MAILBOX_DETAIL* m : *added->m_pMailboxes) addedAddresses << m->m_strEmail;
  EXPECT_EQ(addedAddresses, (QStringList{"old@example.com"}));

  // Cancelled: 2, and the unmapped list starts empty again.
  EXPECT_EQ(csv.ImportFromFile(nullptr, &grid), 2);
  EXPECT_TRUE(csv.m_pUnmapped->m_pMailboxes->isEmpty());
  EXPECT_EQ(csv.m_nMatched, 0);

  current->ClearMailboxes();
  added->ClearMailboxes();
  delete current;
  delete added;
}

TEST(MailboxCSVImportExportTest, NoColumnOrNothingMatchedAndExport) {
  MappingGrid grid;
  CMailboxCSVImportExport none;
  EXPECT_EQ(none.ImportFromFile(nullptr, &grid), 2);

  QTemporaryDir dir;
  const QString path = dir.filePath("none.csv");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("Zed.pst,zed@example.com");
  file.close();
  CMailboxCSVImportExport csv;
  csv.AddColumn(0);
  csv.SetMatchMode();
  TestUiHooks().QueueOpenFiles({path});
  EXPECT_EQ(csv.ImportFromFile(nullptr, &grid), 0);
  ASSERT_EQ(csv.m_pUnmapped->m_pMailboxes->size(), 1);

  grid.GetRow(1)->setText(1, "bob@example.com");
  CMailboxCSVImportExport out;
  out.AddColumn(0);
  out.AddColumn(1);
  out.m_pGrid = &grid;
  ASSERT_TRUE(out.WriteFile(dir.filePath("out.csv"), nullptr));
  QFile written(dir.filePath("out.csv"));
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_EQ(written.readAll(), QByteArray("\xEF\xBB\xBF" "Alice.pst,\r\nBob.pst,bob@example.com\r\nCarol.pst,"));
  written.close();

  // A source a spreadsheet would run is written inert and matched again when the file is read.
  MappingGrid hostile;
  hostile.GetRow(0)->setText(0, "=cmd|' /c calc'!A1.pst");
  hostile.GetRow(0)->setText(1, "-a@example.com");
  out.m_pGrid = &hostile;
  ASSERT_TRUE(out.WriteFile(dir.filePath("hostile.csv"), nullptr));
  QFile guarded(dir.filePath("hostile.csv"));
  ASSERT_TRUE(guarded.open(QIODevice::ReadOnly));
  EXPECT_TRUE(guarded.readAll().startsWith("\xEF\xBB\xBF'=cmd|' /c calc'!A1.pst,'-a@example.com\r\n"));
  hostile.GetRow(0)->setText(1, "");
  CMailboxCSVImportExport back;
  back.AddColumn(0);
  back.SetMatchMode();
  TestUiHooks().QueueOpenFiles({dir.filePath("hostile.csv")});
  EXPECT_EQ(back.ImportFromFile(nullptr, &hostile), 1);
  EXPECT_EQ(hostile.GetCellText(0, 1), "-a@example.com");
}

}  // namespace
