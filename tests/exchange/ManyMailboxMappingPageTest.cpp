// The mailbox-mapping page: matching PST file names with mailboxes, mapping by hand, the checks
// of Next, and the CSV import that remaps rows.

#include "controls/CheckBoxGridCtrl.h"
#include "exchange/DlgMapMailboxes.h"
#include "exchange/ExportMultipleMailboxInLiveMappingPage.h"
#include "platform/Folders.h"
#include "tests/support/ScriptedUiHooks.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>

using pelinor::test::TestUiHooks;
using Page = CExportMultipleMailboxInLiveMappingPage;

namespace {

// Writes a file of dir; its path, empty where it could not be written.
QString WriteCsv(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
  QFile file(dir.filePath(name));
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush()) return {};
  return file.fileName();
}

struct Fixture {
  Fixture() {
    group.m_strName = "MAIL01";
    group.m_pMailboxes = new ST_MAILBOX_LIST;
    for (const auto& [name, address] : {std::pair{"John Smith", "jsmith@example.test"},
                                        std::pair{"Ann Lee", "ann@example.test"},
                                        std::pair{"John Smith", "john.other@example.test"}}) {
      auto* mailbox = new ST_MAILBOX_DETAIL;
      mailbox->m_strDisplayName = name;
      mailbox->m_strEmail = address;
      group.m_pMailboxes->append(mailbox);
    }
    page.m_pCurrentGroup = &group;
    page.Grid()->SetColumns({"PST File", "Target Mailbox", "Target Validation", "", "", ""}, {120, 120, 100, 0, 0, 0});
  }
  ~Fixture() {
    group.ClearMailboxes();
    other.ClearMailboxes();
  }
  int AddRow(const QString& pst, bool checked = true) {
    page.Grid()->AddRow({pst, "", ""});
    const int row = page.Grid()->GetRowCount() - 1;
    page.Grid()->SetRowCheck(row, checked ? 1 : 0);
    return row;
  }
  ST_MAILBOX_DETAIL* Mailbox(int i) { return group.m_pMailboxes->at(i); }
  // Gives the page a directory of two server groups, the second holding Tom Lee; his entry.
  ST_MAILBOX_DETAIL* AddSecondServerGroup() {
    other.m_strName = "MAIL02";
    other.m_pMailboxes = new ST_MAILBOX_LIST{new ST_MAILBOX_DETAIL{"Tom Lee", "", "", "tlee@example.test"}};
    directory = {&group, &other};
    page.m_pGroupList = &directory;
    return other.m_pMailboxes->first();
  }
  // Exports the mapping to path, clears every row's target and imports the file again, the
  // sources deselected first as the page asks.
  void ExportAndImportAgain(const QString& path) {
    TestUiHooks().QueueSaveFile(path);
    page.OnExportCsv();
    for (int row = 0; row < page.Grid()->GetRowCount(); ++row) {
      page.Grid()->GetRow(row)->setText(Page::kTargetColumn, QString());
      page.SetRowMailbox(row, nullptr);
    }
    TestUiHooks().QueueMessageBoxAnswer(IDYES);
    TestUiHooks().QueueOpenFiles({path});
    page.OnImportCsv();
  }

  ST_EXCHANGE group;
  ST_EXCHANGE other;  // a second server group, once added
  ST_EXCHANGE_LIST directory;
  Page page{nullptr};
};

TEST(ManyMailboxMappingPageTest, MatchesPstFileNamesWithMailboxes) {
  const struct {
    const char* pst;
    int mailbox;  // -1: no match
  } cases[] = {
      {"C:\\mail\\JOHN SMITH.pst", -1},      // two mailboxes have the name: neither is taken
      {"/home/u/Mailbox - Ann Lee.OST", 1},  // "mailbox -" removed after lower-casing
      {"C:\\mail\\ann@example.test.pst", 1},
      {"Ann Lee", 1},                        // no folder: the whole text
      {"Ann Lee.pst", -1},                   // no folder: the extension stays
      {"C:\\mail\\Ann Lee.msg", -1},
      {"C:\\mail\\.pst", -1},
  };
  Fixture f;
  for (const auto& c : cases) f.AddRow(c.pst);
  f.page.AutoMatchAllRows();
  for (int row = 0; row < int(std::size(cases)); ++row) {
    const int expected = cases[row].mailbox;
    EXPECT_EQ(f.page.RowMailbox(row), expected < 0 ? nullptr : f.Mailbox(expected)) << cases[row].pst;
    EXPECT_EQ(f.page.Grid()->GetCellText(row, Page::kTargetColumn),
              expected < 0 ? QString()
                           : f.Mailbox(expected)->m_strDisplayName + " <" + f.Mailbox(expected)->m_strEmail + ">")
        << cases[row].pst;
  }
  EXPECT_EQ(f.page.Grid()->GetCellText(0, Page::kValidationColumn),
            "Several mailboxes are named \"John Smith\" (jsmith@example.test, john.other@example.test): map the source "
            "to one of them with \"Map Source\".");
  // Without a current group nothing matches, not even mailboxes added by hand.
  auto* added = new ST_MAILBOX_DETAIL{"Zed", "", "", "zed@example.test"};
  f.page.m_pAddedGroup->m_pMailboxes->append(added);
  f.page.m_pCurrentGroup = nullptr;
  f.page.AutoMatchRow("Zed", 5, false);
  EXPECT_EQ(f.page.RowMailbox(5), nullptr);
  f.page.m_pCurrentGroup = &f.group;
  f.page.AutoMatchRow("Zed", 5, false);
  EXPECT_EQ(f.page.RowMailbox(5), added);
}

// A person whose display name reads as another's archive row ("(Archive) - John Smith"): a file of
// that name is mapped to neither, and the row says so.
TEST(ManyMailboxMappingPageTest, AFileNamedAsAPersonAndAnotherArchiveIsMappedToNeither) {
  Fixture f;
  auto* archive = new ST_MAILBOX_DETAIL;
  archive->m_strDisplayName = "(Archive) - Ann Lee";
  archive->m_strEmail = "ann@example.test";
  archive->m_strArchiveName = "ann@example.test";
  auto* person = new ST_MAILBOX_DETAIL;
  person->m_strDisplayName = "(Archive) - Ann Lee";
  person->m_strEmail = "lit@example.test";
  f.group.m_pMailboxes->append(archive);
  f.group.m_pMailboxes->append(person);
  const int row = f.AddRow("C:\\mail\\(Archive) - Ann Lee.pst");
  f.page.AutoMatchAllRows();
  EXPECT_EQ(f.page.RowMailbox(row), nullptr);
  EXPECT_EQ(f.page.Grid()->GetCellText(row, Page::kTargetColumn), QString());
  EXPECT_EQ(f.page.Grid()->GetCellText(row, Page::kValidationColumn),
            "Several mailboxes are named \"(Archive) - Ann Lee\" (ann@example.test, lit@example.test): map the source "
            "to one of them with \"Map Source\".");
  // By the address the person is one.
  const int byAddress = f.AddRow("C:\\mail\\lit@example.test.pst");
  f.page.AutoMatchAllRows();
  EXPECT_EQ(f.page.RowMailbox(byAddress), person);
}

TEST(ManyMailboxMappingPageTest, MapsARowThroughTheMapMailboxesDialog) {
  Fixture f;
  f.AddRow("C:\\mail\\unknown.pst");
  f.page.OnMapSource();  // no row selected
  EXPECT_EQ(TestUiHooks().MessageTexts(), QStringList{"Please select at least one Mailbox."});
  f.page.Grid()->setCurrentItem(f.page.Grid()->GetRow(0));
  TestUiHooks().QueueDialogAction([](QDialog& dialog) {
    auto& map = dynamic_cast<CDlgMapMailboxes&>(dialog);
    map.OnGridDoubleClick(1);  // "Ann Lee"
  });
  f.page.OnMapSource();
  EXPECT_EQ(f.page.RowMailbox(0), f.Mailbox(1));
  EXPECT_EQ(f.page.Grid()->GetCellText(0, Page::kTargetColumn), "Ann Lee <ann@example.test>");

  // The row chosen is the entry mapped, whichever other entry has its name.
  const auto pick = [&](int row) {
    TestUiHooks().Reset();
    TestUiHooks().QueueDialogAction([row](QDialog& dialog) { dynamic_cast<CDlgMapMailboxes&>(dialog).OnGridDoubleClick(row); });
    f.page.OnMapSource();
  };
  pick(2);  // the second "John Smith"
  EXPECT_EQ(f.page.RowMailbox(0), f.Mailbox(2));
  // An entry whose address is another's in other letters is refused, both named.
  f.group.m_pMailboxes->append(new ST_MAILBOX_DETAIL{"Jo Smith", "", "", "JSmith@Example.test"});
  pick(3);
  EXPECT_EQ(f.page.RowMailbox(0), nullptr);
  EXPECT_EQ(f.page.Grid()->GetCellText(0, Page::kTargetColumn), "");
  const QString refusal =
      "The mailboxes \"Jo Smith\" <JSmith@Example.test> and \"John Smith\" <jsmith@example.test> have one address "
      "(letter case aside), so the mail server takes them for one mailbox: neither is mapped. Correct the address in "
      "the directory.";
  EXPECT_EQ(TestUiHooks().MessageTexts(), QStringList{refusal});
  EXPECT_EQ(f.page.Grid()->GetCellText(0, Page::kValidationColumn), refusal);
  f.page.AutoMatchRow("jsmith@EXAMPLE.test", 0, false);  // the address typed finds both
  EXPECT_EQ(f.page.RowMailbox(0), nullptr);
}

// Rows mapped in Map Mailboxes to an entry of another server group (typed by its address) and to
// one of the group shown: exported and imported again, each row gets back the entry it had, and no
// entry is added for them.
TEST(ManyMailboxMappingPageTest, AMappingToAnotherServerGroupsEntryImportsAsItWasExported) {
  QTemporaryDir dir;
  Fixture f;
  ST_MAILBOX_DETAIL* tom = f.AddSecondServerGroup();
  f.AddRow("C:\\mail\\tom.pst");
  f.AddRow("C:\\mail\\ann.pst");
  for (const auto& [row, typed] : {std::pair{0, QStringLiteral("tlee@example.test")}, std::pair{1, QString()}}) {
    f.page.Grid()->setCurrentItem(f.page.Grid()->GetRow(row));
    TestUiHooks().QueueDialogAction([typed](QDialog& dialog) {
      auto& map = dynamic_cast<CDlgMapMailboxes&>(dialog);
      if (!typed.isEmpty()) {
        map.m_edUserEmail->setText(typed);
        map.OnAddMailbox();
      }
      map.OnGridDoubleClick(typed.isEmpty() ? 1 : map.m_MailboxList->GetRowCount() - 1);
    });
    f.page.OnMapSource();
  }
  ASSERT_EQ(f.page.RowMailbox(0), tom);
  ASSERT_EQ(f.page.RowMailbox(1), f.Mailbox(1));
  const qsizetype added = f.page.m_pAddedGroup->m_pMailboxes->size();

  f.ExportAndImportAgain(dir.filePath("mapping.csv"));
  EXPECT_TRUE(TestUiHooks().MessageTexts().last().startsWith(QStringLiteral("\"2\" Matches Found.")))
      << TestUiHooks().MessageTexts().last().toStdString();
  const int tomRow = f.page.Grid()->GetCellText(0, Page::kPstColumn).endsWith("tom.pst") ? 0 : 1;
  EXPECT_EQ(f.page.RowMailbox(tomRow), tom);
  EXPECT_EQ(f.page.Grid()->GetCellText(tomRow, Page::kTargetColumn), "Tom Lee <tlee@example.test>");
  EXPECT_EQ(f.page.RowMailbox(1 - tomRow), f.Mailbox(1));
  EXPECT_EQ(f.page.m_pAddedGroup->m_pMailboxes->size(), added);
}

// "Add from CSV" in Map Mailboxes: an address the directory lists (in other letters, in any server
// group) is that entry, not one of the file's own, so the listed mailbox still maps; an address the
// mail server does not take is refused, named.
TEST(ManyMailboxMappingPageTest, AddFromCsvTakesAListedAddressAsItsEntryAndRefusesAnUnusableOne) {
  QTemporaryDir dir;
  Fixture f;
  const ST_MAILBOX_DETAIL* tom = f.AddSecondServerGroup();
  const QString path = WriteCsv(dir, "boxes.csv",
                                "Jo,JSMITH@EXAMPLE.TEST\r\nTom,TLee@Example.test\r\nBad,bad address@example.test\r\n"
                                "New,new@example.test\r\n");
  ASSERT_FALSE(path.isEmpty());
  f.AddRow("C:\\mail\\john.pst");
  f.AddRow("C:\\mail\\tom.pst");
  const qsizetype added = f.page.m_pAddedGroup->m_pMailboxes->size();

  // Each time the file is added in Map Mailboxes and the row of the address picked.
  QStringList rowsAdded;
  const auto mapThroughCsv = [&](int row, const QString& address) {
    TestUiHooks().Reset();
    rowsAdded.clear();
    TestUiHooks().QueueOpenFiles({path});
    TestUiHooks().QueueDialogAction([&rowsAdded, address](QDialog& dialog) {
      auto& map = dynamic_cast<CDlgMapMailboxes&>(dialog);
      const int before = map.m_MailboxList->GetRowCount();
      map.OnImportCsv();
      for (int listRow = 0; listRow < map.m_MailboxList->GetRowCount(); ++listRow) {
        if (listRow >= before)
          rowsAdded << map.m_MailboxList->GetCellText(listRow, 0) + " | " + map.m_MailboxList->GetCellText(listRow, 1);
        if (map.m_MailboxList->GetCellText(listRow, 1) == address)
          map.m_MailboxList->setCurrentItem(map.m_MailboxList->GetRow(listRow));
      }
      map.OnOK();
    });
    f.page.Grid()->setCurrentItem(f.page.Grid()->GetRow(row));
    f.page.OnMapSource();
  };
  const QStringList messages{"Import process completed successfully.",
                             "The mailbox \"Bad\" has no usable mail address (\"bad address@example.test\"): it is "
                             "not added."};
  mapThroughCsv(0, "jsmith@example.test");
  EXPECT_EQ(rowsAdded, QStringList({"Tom Lee | tlee@example.test", "New | new@example.test"}));
  EXPECT_EQ(TestUiHooks().MessageTexts(), messages);
  EXPECT_EQ(f.page.RowMailbox(0), f.Mailbox(0));
  EXPECT_EQ(f.page.Grid()->GetCellText(0, Page::kValidationColumn), "");

  // Again: the address added before is listed now; another server group's is that group's entry.
  mapThroughCsv(1, "tlee@example.test");
  EXPECT_EQ(rowsAdded, QStringList({"Tom Lee | tlee@example.test"}));
  EXPECT_EQ(TestUiHooks().MessageTexts(), messages);
  EXPECT_EQ(f.page.RowMailbox(1), tom);
  ASSERT_EQ(f.page.m_pAddedGroup->m_pMailboxes->size(), added + 1);
  EXPECT_EQ(f.page.m_pAddedGroup->m_pMailboxes->last()->m_strEmail, "new@example.test");
}

// The archive of an address two entries carry (letter case aside) is the archive of the server's
// one mailbox of that address: Map Mailboxes refuses it as it refuses either mailbox, both named;
// the archive of an address one entry carries maps.
TEST(ManyMailboxMappingPageTest, TheArchiveOfASharedAddressIsRefusedLikeItsMailbox) {
  Fixture f;
  // As the directory lists them: an entry with an archive is followed by the archive's row.
  auto* archive = new ST_MAILBOX_DETAIL{"(Archive) - John Smith", "", "", "jsmith@example.test"};
  archive->m_strArchiveName = "Online Archive - John Smith";
  f.group.m_pMailboxes->insert(1, archive);
  auto* annsArchive = new ST_MAILBOX_DETAIL{"(Archive) - Ann Lee", "", "", "ann@example.test"};
  annsArchive->m_strArchiveName = "Online Archive - Ann Lee";
  f.group.m_pMailboxes->insert(3, annsArchive);
  f.group.m_pMailboxes->append(new ST_MAILBOX_DETAIL{"Jay Case", "", "", "JSMITH@EXAMPLE.TEST"});
  f.AddRow("C:\\mail\\archtest.pst");
  const auto pick = [&](int listRow) {
    TestUiHooks().Reset();
    f.page.Grid()->setCurrentItem(f.page.Grid()->GetRow(0));
    TestUiHooks().QueueDialogAction(
        [listRow](QDialog& dialog) { dynamic_cast<CDlgMapMailboxes&>(dialog).OnGridDoubleClick(listRow); });
    f.page.OnMapSource();
  };
  const QString refusal =
      "The mailboxes \"John Smith\" <jsmith@example.test> and \"Jay Case\" <JSMITH@EXAMPLE.TEST> have one address "
      "(letter case aside), so the mail server takes them for one mailbox: neither is mapped. Correct the address in "
      "the directory.";
  pick(3);  // Ann Lee's archive: hers alone
  EXPECT_EQ(f.page.RowMailbox(0), annsArchive);
  pick(1);  // John Smith's archive
  EXPECT_EQ(f.page.RowMailbox(0), nullptr);
  EXPECT_EQ(f.page.Grid()->GetCellText(0, Page::kTargetColumn), "");
  EXPECT_EQ(TestUiHooks().MessageTexts(), QStringList{refusal});
  EXPECT_EQ(f.page.Grid()->GetCellText(0, Page::kValidationColumn), refusal);
  // Matched by its name, the row is refused the same way.
  f.page.AutoMatchRow("(Archive) - John Smith", 0, false);
  EXPECT_EQ(f.page.RowMailbox(0), nullptr);
  EXPECT_EQ(f.page.Grid()->GetCellText(0, Page::kValidationColumn), refusal);
}

TEST(ManyMailboxMappingPageTest, NextNeedsAMappedRowAndAsksAboutTheRest) {
  Fixture f;
  f.AddRow("C:\\mail\\nobody.pst", false);
  EXPECT_FALSE(f.page.OnWizardNext());
  EXPECT_EQ(TestUiHooks().MessageTexts().last(), "Please select at least one Mailbox.");
  f.page.Grid()->SetRowCheck(0, 1);
  EXPECT_FALSE(f.page.OnWizardNext());
  EXPECT_EQ(TestUiHooks().MessageTexts().last(), "Please map at least one Source.");

  const int mapped = f.AddRow("C:\\mail\\Ann Lee.pst");
  f.page.AutoMatchAllRows();
  ASSERT_EQ(f.page.RowMailbox(mapped), f.Mailbox(1));
  const int typed = f.AddRow("C:\\mail\\other.pst");
  f.page.Grid()->GetRow(typed)->setText(Page::kTargetColumn, "jsmith@example.test");  // a text without a record

  // The row without any target is not usable: the question names it; No stays.
  TestUiHooks().QueueMessageBoxAnswer(IDNO);
  EXPECT_FALSE(f.page.OnWizardNext());
  EXPECT_EQ(TestUiHooks().MessageTexts().last(), "One or more Mailboxes are not validated.");
  // The typed row was matched from its text and goes on with its own mailbox.
  EXPECT_EQ(f.page.RowMailbox(typed), f.Mailbox(0));
  EXPECT_EQ(f.page.Grid()->GetCellText(typed, Page::kValidationColumn), "Found in Target List");
  TestUiHooks().QueueMessageBoxAnswer(IDYES);
  EXPECT_TRUE(f.page.OnWizardNext());
  EXPECT_FALSE(f.page.m_bRebuildGrid);
}

TEST(ManyMailboxMappingPageTest, ACsvImportRemapsRowsAndMovesTheOthersToTheEnd) {
  QTemporaryDir dir;
  Fixture f;
  f.AddRow("C:\\mail\\John Smith.pst");
  f.AddRow("C:\\mail\\spare.pst");
  f.AddRow("C:\\mail\\third.pst");
  f.page.AutoMatchRow("jsmith@example.test", 0, false);
  ASSERT_EQ(f.page.RowMailbox(0), f.Mailbox(0));

  const QString path = WriteCsv(dir, "map.csv",
                                "C:\\mail\\John Smith.pst,ann@example.test\r\nC:\\mail\\third.pst,new@example.test\r\n"
                                "C:\\mail\\gone.pst,x@example.test\r\n");
  ASSERT_FALSE(path.isEmpty());
  TestUiHooks().QueueMessageBoxAnswer(IDYES);  // deselect all sources first
  TestUiHooks().QueueOpenFiles({path});
  f.page.OnImportCsv();

  // The mapped rows lead, each with the mailbox of its new target; the stale one is gone.
  ASSERT_EQ(f.page.Grid()->GetRowCount(), 3);
  EXPECT_EQ(f.page.Grid()->GetCellText(0, Page::kPstColumn), "C:\\mail\\John Smith.pst");
  EXPECT_EQ(f.page.RowMailbox(0), f.Mailbox(1));
  EXPECT_EQ(f.page.Grid()->GetCellText(1, Page::kPstColumn), "C:\\mail\\third.pst");
  EXPECT_EQ(f.page.RowMailbox(1)->m_strEmail, "new@example.test");  // offered to the added mailboxes
  EXPECT_EQ(f.page.Grid()->GetCellText(2, Page::kPstColumn), "C:\\mail\\spare.pst");
  EXPECT_EQ(f.page.Grid()->GetRowCheck(2), 0);
  const QString shown = TestUiHooks().MessageTexts().last();
  EXPECT_TRUE(shown.startsWith("\"2\" Matches Found.")) << shown.toStdString();
  EXPECT_TRUE(shown.contains("<SOURCE - \"C:\\mail\\gone.pst\">")) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith("Please update CSV file."));
}

// A line the import takes to a row whose address another entry has too (letter case aside) maps
// nothing: the row says why at once, and the count leaves it out.
TEST(ManyMailboxMappingPageTest, ACsvLineToASharedAddressIsRefusedOnItsRowAndNotCounted) {
  QTemporaryDir dir;
  Fixture f;
  f.group.m_pMailboxes->append(new ST_MAILBOX_DETAIL{"jcase", "", "", "JSMITH@EXAMPLE.TEST"});
  f.AddRow("csvcase.pst");
  f.AddRow("ann.pst");
  const QString path = WriteCsv(dir, "case.csv", "csvcase.pst,JSmith@example.test\r\nann.pst,ann@example.test\r\n");
  ASSERT_FALSE(path.isEmpty());
  TestUiHooks().QueueMessageBoxAnswer(IDNO);  // keep the sources selected
  TestUiHooks().QueueOpenFiles({path});
  f.page.OnImportCsv();
  ASSERT_EQ(f.page.Grid()->GetCellText(0, Page::kPstColumn), "csvcase.pst");
  EXPECT_EQ(f.page.RowMailbox(0), nullptr);
  EXPECT_TRUE(f.page.Grid()->GetCellText(0, Page::kValidationColumn).contains("one address (letter case aside)"))
      << f.page.Grid()->GetCellText(0, Page::kValidationColumn).toStdString();
  EXPECT_EQ(f.page.RowMailbox(1), f.Mailbox(1));
  const QString shown = TestUiHooks().MessageTexts().last();
  EXPECT_TRUE(shown.startsWith("\"1\" Matches Found.")) << shown.toStdString();
  EXPECT_TRUE(shown.contains("<SOURCE - \"csvcase.pst\">")) << shown.toStdString();
  EXPECT_TRUE(shown.contains("\"jcase\" <JSMITH@EXAMPLE.TEST>")) << shown.toStdString();
}

// The grid names the entry a row goes to as the status grid does, by name and address, on one
// line; Map Mailboxes lists a display name with line breaks and markup on one plain line.
TEST(ManyMailboxMappingPageTest, TheTargetShowsNameAndAddressOnOneLine) {
  Fixture f;
  f.group.m_pMailboxes->append(new ST_MAILBOX_DETAIL{"odd@example.test", "", "", "eve@example.test"});
  f.group.m_pMailboxes->append(new ST_MAILBOX_DETAIL{"Mal\r\n<b>Lory</b>", "", "", "mal@example.test"});
  f.AddRow("eve.pst");
  f.page.AutoMatchRow("eve@example.test", 0, false);
  EXPECT_EQ(f.page.RowMailbox(0), f.Mailbox(3));
  EXPECT_EQ(f.page.Grid()->GetCellText(0, Page::kTargetColumn), "odd@example.test <eve@example.test>");
  // Shown so, the row still finds its own entry from its text.
  const int typed = f.AddRow("typed.pst");
  f.page.Grid()->GetRow(typed)->setText(Page::kTargetColumn, f.page.Grid()->GetCellText(0, Page::kTargetColumn));
  EXPECT_TRUE(f.page.OnWizardNext());
  EXPECT_EQ(f.page.RowMailbox(typed), f.Mailbox(3));

  QString listed;
  f.page.Grid()->setCurrentItem(f.page.Grid()->GetRow(0));
  TestUiHooks().QueueDialogAction([&listed](QDialog& dialog) {
    auto& map = dynamic_cast<CDlgMapMailboxes&>(dialog);
    listed = map.m_MailboxList->GetCellText(4, 0);
    map.OnGridDoubleClick(4);
  });
  f.page.OnMapSource();
  EXPECT_EQ(listed, "Mal <b>Lory</b>");
  EXPECT_EQ(f.page.RowMailbox(0), f.Mailbox(4));
  EXPECT_EQ(f.page.Grid()->GetCellText(0, Page::kTargetColumn), "Mal <b>Lory</b> <mal@example.test>");
}

// A directory's display name whose bidirectional controls make it read as another name: Map
// Mailboxes, the grid (whose text the status rows and the report take) and the page's texts show
// it without them, so the administrator reads the name the entry has.
TEST(ManyMailboxMappingPageTest, ADisplayNameShowsWithoutTheControlsThatMakeItReadAsAnother) {
  const auto formatFree = [](const QString& text) {
    for (const QChar c : text)
      if (c.category() == QChar::Other_Format) return false;
    return true;
  };
  const QString spoof =
      QString(QChar(0x202E)) + " evil " + QChar(0x202C) + QChar(0x2066) + " Name " + QChar(0x2069) + " txt.exe" + QChar(0x200F);
  const QString shown = "evil  Name  txt.exe";
  Fixture f;
  f.group.m_pMailboxes->append(new ST_MAILBOX_DETAIL{spoof, "", "", "bidi@example.test"});
  f.group.m_pMailboxes->append(new ST_MAILBOX_DETAIL{spoof, "", "", "bidi2@example.test"});
  f.group.m_pMailboxes->append(new ST_MAILBOX_DETAIL{QString(QChar(0x2067)) + "Twin", "", "", "BIDI2@example.test"});
  f.AddRow("bidi.pst");
  f.page.Grid()->setCurrentItem(f.page.Grid()->GetRow(0));
  QString listed;
  TestUiHooks().QueueDialogAction([&listed](QDialog& dialog) {
    auto& map = dynamic_cast<CDlgMapMailboxes&>(dialog);
    listed = map.m_MailboxList->GetCellText(3, 0);
    map.OnGridDoubleClick(3);
  });
  f.page.OnMapSource();
  EXPECT_EQ(listed.trimmed(), shown);
  EXPECT_EQ(f.page.RowMailbox(0), f.Mailbox(3));
  EXPECT_EQ(f.page.Grid()->GetCellText(0, Page::kTargetColumn), shown + " <bidi@example.test>");

  // Two entries of that name: the row says so in the shown name.
  const int named = f.AddRow(spoof);
  f.page.AutoMatchRow(spoof, named, false);
  EXPECT_EQ(f.page.RowMailbox(named), nullptr);
  const QString several = f.page.Grid()->GetCellText(named, Page::kValidationColumn);
  EXPECT_TRUE(several.startsWith("Several mailboxes are named \"" + shown + "\"")) << several.toStdString();
  // Two entries with one address in other letters: both named as shown.
  TestUiHooks().Reset();
  EXPECT_FALSE(f.page.MapRowTo(0, f.Mailbox(4)));
  ASSERT_EQ(TestUiHooks().MessageTexts().size(), 1);
  const QString same = TestUiHooks().MessageTexts().first();
  EXPECT_TRUE(same.contains("\"" + shown + "\" <bidi2@example.test>")) << same.toStdString();
  EXPECT_TRUE(same.contains("\"Twin\" <BIDI2@example.test>")) << same.toStdString();
  for (const QString& text : {listed, several, same, f.page.Grid()->GetCellText(0, Page::kValidationColumn)})
    EXPECT_TRUE(formatFree(text)) << text.toStdString();
}

TEST(ManyMailboxMappingPageTest, AnExportedMappingNamesEachMailboxAsTheImportFindsItAgain) {
  QTemporaryDir dir;
  Fixture f;
  // A hosted list puts the archive twin before its mailbox, both with one address.
  auto* twin = new ST_MAILBOX_DETAIL{"(Archive) - Ann Lee", "", "", "ann@example.test"};
  twin->m_strArchiveName = "ann@example.test";
  f.group.m_pMailboxes->insert(1, twin);
  f.AddRow("C:\\mail\\a.pst");  // John Smith: his address finds him
  f.AddRow("C:\\mail\\b.pst");  // the twin: its address finds it first
  f.AddRow("C:\\mail\\c.pst");  // Ann Lee: her address finds the twin, so her name stays
  f.AddRow("C:\\mail\\d.pst");  // not mapped
  f.page.SetRowMailbox(0, f.Mailbox(0));
  f.page.Grid()->GetRow(0)->setText(Page::kTargetColumn, "John Smith");
  f.page.SetRowMailbox(1, twin);
  f.page.Grid()->GetRow(1)->setText(Page::kTargetColumn, twin->m_strDisplayName);
  f.page.SetRowMailbox(2, f.Mailbox(2));
  f.page.Grid()->GetRow(2)->setText(Page::kTargetColumn, "Ann Lee");

  const QString path = dir.filePath("out.csv");
  TestUiHooks().QueueSaveFile(path);
  f.page.OnExportCsv();
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(file.readAll()).split(QRegularExpression("[\r\n]+"), Qt::SkipEmptyParts);
  EXPECT_EQ(lines, (QStringList{"C:\\mail\\a.pst,jsmith@example.test", "C:\\mail\\b.pst,ann@example.test",
                                "C:\\mail\\c.pst,Ann Lee", "C:\\mail\\d.pst,"}));
}

// Names that differ only in blanks at their ends, a guarded formula prefix, a tab, quotes or the
// text the reader once used in place of a doubled quote: exported and imported again, each row
// gets back its own mailbox; a line that fits two rows alike maps neither and says so.
TEST(ManyMailboxMappingPageTest, AnExportedMappingImportsEveryNameExactlyAndAmbiguityIsSaid) {
  QTemporaryDir dir;
  Fixture f;
  const QStringList names = {"plain.pst",  " plain.pst",  "plain.pst ",     "=1+1.pst",
                             " =1+1.pst",  "\t=1+1.pst", "'=1+1.pst",      "say \"hi\".pst",
                             "a,b.pst",    "x<<@56Tarvox~-++Tarvox>>y.pst"};
  std::map<QString, QString> mapped;
  for (int i = 0; i < names.size(); ++i) {
    const int row = f.AddRow(names[i]);
    mapped[names[i]] = QStringLiteral("user%1@example.test").arg(i);
    f.page.Grid()->GetRow(row)->setText(Page::kTargetColumn, mapped[names[i]]);
  }
  f.ExportAndImportAgain(dir.filePath("round.csv"));
  ASSERT_EQ(f.page.Grid()->GetRowCount(), names.size());
  for (int row = 0; row < f.page.Grid()->GetRowCount(); ++row) {
    const QString name = f.page.Grid()->GetCellText(row, Page::kPstColumn);
    EXPECT_EQ(f.page.Grid()->GetCellText(row, Page::kTargetColumn), mapped[name]) << "row \"" << name.toStdString() << '"';
    EXPECT_EQ(f.page.Grid()->GetRowCheck(row), 1) << name.toStdString();
  }
  EXPECT_TRUE(TestUiHooks().MessageTexts().last().startsWith(QStringLiteral("\"%1\" Matches Found.").arg(names.size())))
      << TestUiHooks().MessageTexts().last().toStdString();

  // Written by hand: no row is named "PLAIN.PST" exactly, and three differ from it only in case
  // and blanks; one is "Report.pst" alone.
  const QString typed = WriteCsv(dir, "typed.csv",
                                 "PLAIN.PST,other@example.test\r\n report.PST ,lone@example.test\r\n");
  ASSERT_FALSE(typed.isEmpty());
  f.AddRow("Report.pst", false);
  TestUiHooks().QueueMessageBoxAnswer(IDYES);
  TestUiHooks().QueueOpenFiles({typed});
  f.page.OnImportCsv();
  for (int row = 0; row < f.page.Grid()->GetRowCount(); ++row) {
    const QString name = f.page.Grid()->GetCellText(row, Page::kPstColumn);
    EXPECT_NE(f.page.Grid()->GetCellText(row, Page::kTargetColumn), "other@example.test") << name.toStdString();
    if (name == "Report.pst") EXPECT_EQ(f.page.Grid()->GetCellText(row, Page::kTargetColumn), "lone@example.test");
  }
  const QString shown = TestUiHooks().MessageTexts().last();
  EXPECT_TRUE(shown.contains("<SOURCE - \"PLAIN.PST\">")) << shown.toStdString();
  EXPECT_TRUE(shown.contains("fits 3 rows alike")) << shown.toStdString();
}

TEST(ManyMailboxMappingPageTest, HelpLinkOpensThePageShippedWithTheProgram) {
  TestUiHooks().Reset();
  Fixture f;
  QLabel* link = nullptr;
  for (QLabel* label : f.page.findChildren<QLabel*>())
    if (label->text().contains(QStringLiteral("How to map target mailboxes"))) link = label;
  ASSERT_NE(link, nullptr);
  TestUiHooks().QueueShellOpen(true);
  emit link->linkActivated(QStringLiteral("help"));
  const QString page = ProgramFolder() + QStringLiteral("/TarvoxPelinor-MailboxMapping.html");
  EXPECT_EQ(TestUiHooks().ShellOpened(), QStringList{page});
  EXPECT_TRUE(QFileInfo(page).isFile());
  EXPECT_TRUE(TestUiHooks().MessageTexts().isEmpty()) << TestUiHooks().MessageTexts().join('|').toStdString();
}

// A mapping file written by any Linux tool (UTF-8 without a mark) maps a row to the entry its
// non-ASCII name and address belong to; read as other characters, the address would have been
// offered as a new mailbox.
TEST(ManyMailboxMappingPageTest, ACsvWithoutMarkMapsANonAsciiNameToItsEntry) {
  QTemporaryDir dir;
  Fixture f;
  auto* jurgen = new ST_MAILBOX_DETAIL{"Jürgen Müller", "", "", "jürgen.müller@example.test"};
  f.group.m_pMailboxes->append(jurgen);
  f.AddRow("C:\\mail\\Jürgen Müller.pst");
  const QString path = WriteCsv(dir, "map.csv",
                                QStringLiteral("C:\\mail\\Jürgen Müller.pst,jürgen.müller@example.test\n").toUtf8());
  ASSERT_FALSE(path.isEmpty());
  TestUiHooks().QueueMessageBoxAnswer(IDNO);  // keep the sources selected
  TestUiHooks().QueueOpenFiles({path});
  f.page.OnImportCsv();
  EXPECT_EQ(f.page.RowMailbox(0), jurgen);
  EXPECT_TRUE(f.page.Grid()->GetCellText(0, Page::kTargetColumn).contains("jürgen.müller@example.test"))
      << f.page.Grid()->GetCellText(0, Page::kTargetColumn).toStdString();
  EXPECT_EQ(TestUiHooks().MessageTexts().last(), "\"1\" Matches Found.");
}

}  // namespace
