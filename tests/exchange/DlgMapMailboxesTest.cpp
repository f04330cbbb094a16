// The map-mailboxes dialog: the listed mailboxes, adding by address, the CSV buttons, the choice.

#include "controls/CheckBoxGridCtrl.h"
#include "exchange/DlgMapMailboxes.h"
#include "engine/records/MailboxRecords.h"
#include "tests/support/ScriptedUiHooks.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using pelinor::test::TestUiHooks;

namespace {

// Builds a heap group whose mailbox list holds one record per display name and address pair.
ST_EXCHANGE* Group(const QList<QPair<QString, QString>>& mailboxes) {
  auto* group = new ST_EXCHANGE;
  group->m_pMailboxes = new ST_MAILBOX_LIST;
  for (const auto& m : mailboxes) {
    auto* mailbox = new ST_MAILBOX_DETAIL;
    mailbox->m_strDisplayName = m.first;
    mailbox->m_strEmail = m.second;
    group->m_pMailboxes->append(mailbox);
  }
  return group;
}

// Owns the two groups the dialogs point at. The destructor calls ClearMailboxes before deleting
// each group, which also takes care of records the dialog appends to added.
struct Groups {
  ST_EXCHANGE* current = Group({{"John Smith", "john@example.com"}, {"Ann", "ann@example.com"}});
  ST_EXCHANGE* added = Group({{"Zed", "zed@example.com"}});
  ~Groups() {
    for (ST_EXCHANGE* group : {current, added}) {
      group->ClearMailboxes();
      delete group;
    }
  }
};

// One "display name | address" string per grid row, from columns 0 and 1.
QStringList Rows(CDlgMapMailboxes& dialog) {
  QStringList rows;
  for (int row = 0; row < dialog.m_MailboxList->GetRowCount(); ++row)
    rows << dialog.m_MailboxList->GetCellText(row, 0) + " | " + dialog.m_MailboxList->GetCellText(row, 1);
  return rows;
}

TEST(DlgMapMailboxesTest, ListsBothGroupsAndReturnsTheChosenName) {
  Groups groups;
  CDlgMapMailboxes dialog;
  dialog.m_strSourceName = "C:/mail/John Smith.pst";
  dialog.m_pCurrentGroup = groups.current;
  dialog.m_pAddedGroup = groups.added;
  dialog.OnInitDialog();
  EXPECT_EQ(dialog.windowTitle(), "Map Mailboxes");
  EXPECT_EQ(dialog.m_Prompt->text(),
            "Please Double Click on Target Mailbox to map with source \"C:/mail/John Smith.pst\" file.");
  // The current group's mailboxes come first, then the added group's, each in list order.
  EXPECT_EQ(Rows(dialog), QStringList({"John Smith | john@example.com", "Ann | ann@example.com",
                                       "Zed | zed@example.com"}));

  dialog.OnOK();  // nothing selected: the dialog stays
  EXPECT_EQ(TestUiHooks().MessageTexts(), QStringList{"Please select at least one Mailbox."});
  EXPECT_EQ(dialog.result(), 0);
  EXPECT_TRUE(dialog.m_strChosen.isEmpty());

  // Double-clicking row 1 accepts the dialog with that row's display name as the choice.
  dialog.OnGridDoubleClick(1);
  EXPECT_EQ(dialog.result(), int(QDialog::Accepted));
  EXPECT_EQ(dialog.m_strChosen, "Ann");
}

// The prompt names the source file as it is called: markup in its name is shown, not rendered.
TEST(DlgMapMailboxesTest, ThePromptShowsAMarkupNameAsTyped) {
  Groups groups;
  CDlgMapMailboxes dialog;
  // The source name carries heading and image markup.
  dialog.m_strSourceName = "/mail/<h1>Boss</h1><img src=\"file:///etc/hostname\">.pst";
  dialog.m_pCurrentGroup = groups.current;
  dialog.m_pAddedGroup = groups.added;
  dialog.show();
  const QString text = dialog.m_Prompt->text();
  ASSERT_TRUE(text.contains(dialog.m_strSourceName));
  // mightBeRichText is true, so a label in automatic format would render this text as markup.
  ASSERT_TRUE(Qt::mightBeRichText(text));
  QLabel plain;
  plain.setTextFormat(Qt::PlainText);
  plain.setWordWrap(true);
  plain.setFont(dialog.m_Prompt->font());
  plain.setText(text);
  // Rendered as markup, the heading and picture would change the label's size.
  EXPECT_EQ(dialog.m_Prompt->sizeHint(), plain.sizeHint());
  // The wrapped height at a width of 300 must match too, not only the unwrapped size.
  EXPECT_EQ(dialog.m_Prompt->heightForWidth(300), plain.heightForWidth(300));
}

// An address typed is the directory's entry of that address, letter case and server group aside,
// with the archive the directory gives it and no other; one the directory does not know is added
// as typed, without an archive; one two entries carry (letter case aside) is refused, both named.
TEST(DlgMapMailboxesTest, AddsTheDirectorysEntryOfATypedAddressWithOnlyTheArchiveItGives) {
  Groups groups;
  // Rina Khan has a primary entry and an archive twin with the same address; Jay and Jay Case have
  // addresses that differ only in letter case.
  ST_EXCHANGE* other = Group({{"Tom Lee", "tlee@example.com"},
                              {"Rina Khan", "rkhan@example.com"},
                              {"(Archive) - Rina Khan", "rkhan@example.com"},
                              {"Jay", "jay@example.com"},
                              {"Jay Case", "JAY@Example.com"}});
  const auto freeOther = qScopeGuard([other] {
    other->ClearMailboxes();
    delete other;
  });
  other->m_pMailboxes->at(2)->m_strArchiveName = "Online Archive - Rina Khan";
  const QList<ST_EXCHANGE*> directory{groups.current, other};
  CDlgMapMailboxes dialog;
  dialog.m_pCurrentGroup = groups.current;
  dialog.m_pAddedGroup = groups.added;
  // Typed addresses are looked up in both the current group and the other group.
  dialog.m_pDirectory = &directory;
  dialog.OnInitDialog();

  const struct {
    const char* typed;
    const char* message;  // empty: added
    QStringList rows;     // the rows added
  } cases[] = {
      {"   ", "Please Enter the User Email", {}},
      {"bob", "Please Enter the User Email like \"john.smith@example.com\"", {}},
      {" ANN@example.COM ", "User Email already exist.", {}},
      {"john smith", "Please Enter the User Email like \"john.smith@example.com\"", {}},
      {"john smith@example.com", "Please Enter the User Email like \"john.smith@example.com\"", {}},
      {"TLee@Example.COM", "", {"Tom Lee | tlee@example.com"}},
      {"tlee@example.com", "User Email already exist.", {}},
      {"RKHAN@example.com", "", {"Rina Khan | rkhan@example.com", "(Archive) - Rina Khan | rkhan@example.com"}},
      {"jay@EXAMPLE.com",
       "The mailboxes \"Jay\" <jay@example.com> and \"Jay Case\" <JAY@Example.com> have one address (letter case "
       "aside), so the mail server takes them for one mailbox: neither is added. Correct the address in the directory.",
       {}},
      {"  new.user@example.com ", "", {"new.user@example.com | new.user@example.com"}},
  };
  for (const auto& c : cases) {
    TestUiHooks().Reset();
    const int before = dialog.m_MailboxList->GetRowCount();
    dialog.m_edUserEmail->setText(c.typed);
    dialog.OnAddMailbox();
    // Joining the messages makes two messages fail against a single expected text, and no message
    // must match the empty text.
    EXPECT_EQ(TestUiHooks().MessageTexts().join(""), QString(c.message)) << c.typed;
    // Only the rows added by this attempt, that is the rows after the earlier count, are compared.
    EXPECT_EQ(Rows(dialog).mid(before), c.rows) << c.typed;
  }
  // The directory's rows are its very entries; only the address it does not know is made anew.
  const auto record = [&](const QString& row) {
    const int at = Rows(dialog).indexOf(row);
    // Column 0 of each row stores its record pointer as a quintptr under Qt::UserRole; it is cast
    // back so the rows can be compared by identity.
    return at < 0 ? nullptr : reinterpret_cast<ST_MAILBOX_DETAIL*>(dialog.m_MailboxList->GetRow(at)->data(0, Qt::UserRole).value<quintptr>());
  };
  EXPECT_EQ(record("Tom Lee | tlee@example.com"), other->m_pMailboxes->at(0));
  EXPECT_EQ(record("(Archive) - Rina Khan | rkhan@example.com"), other->m_pMailboxes->at(2));
  // Only Zed and the new address are in the added group: entries taken from the directory are
  // shown but not copied into it.
  ASSERT_EQ(groups.added->m_pMailboxes->size(), 2);
  const ST_MAILBOX_DETAIL* mailbox = groups.added->m_pMailboxes->at(1);
  EXPECT_EQ(record("new.user@example.com | new.user@example.com"), mailbox);
  EXPECT_EQ(mailbox->m_strEmail, "new.user@example.com");
  // An address the directory does not know is given no archive name.
  EXPECT_TRUE(mailbox->m_strArchiveName.isEmpty());

  // Without a group for added mailboxes the list still grows, but no record is made.
  CDlgMapMailboxes bare;
  bare.OnInitDialog();
  // bare has no groups set, so this address can only be added as typed.
  bare.m_edUserEmail->setText("x@example.com");
  bare.OnAddMailbox();
  EXPECT_EQ(Rows(bare), QStringList{"x@example.com | x@example.com"});
}

TEST(DlgMapMailboxesTest, ImportsMailboxesFromCsvAndRefusesToExportAnEmptyList) {
  QTemporaryDir dir;
  Groups groups;
  CDlgMapMailboxes dialog;
  dialog.m_pAddedGroup = groups.added;
  dialog.OnInitDialog();
  // Emptying the grid makes the export refuse with a message before any file is chosen.
  dialog.m_MailboxList->RemoveAllRows();
  dialog.OnExportCsv();
  EXPECT_EQ(TestUiHooks().MessageTexts(), QStringList{"Mailbox List is Empty."});

  const QString path = dir.filePath("boxes.csv");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // Each CRLF-terminated line is read as display name, comma, address.
  file.write("Carl,carl@example.com\r\nDora,dora@example.com\r\n");
  file.close();
  // Supplies the path that the open-file dialog hook returns.
  TestUiHooks().QueueOpenFiles({path});
  dialog.OnImportCsv();
  EXPECT_EQ(Rows(dialog), QStringList({"Carl | carl@example.com", "Dora | dora@example.com"}));
  // Each imported row is also appended to the added group, taking it from one record (Zed) to
  // three.
  ASSERT_EQ(groups.added->m_pMailboxes->size(), 3);
  EXPECT_EQ(groups.added->m_pMailboxes->at(2)->m_strDisplayName, "Dora");
  EXPECT_EQ(groups.added->m_pMailboxes->at(2)->m_strEmail, "dora@example.com");

  const QString exported = dir.filePath("out.csv");
  // Supplies the save path that the export writes to.
  TestUiHooks().QueueSaveFile(exported);
  dialog.OnExportCsv();
  QFile written(exported);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  // The export writes each row back in the same "name,address" form the import reads.
  EXPECT_TRUE(written.readAll().contains("Dora,dora@example.com"));
}

}  // namespace
