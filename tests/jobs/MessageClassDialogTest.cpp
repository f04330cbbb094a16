// The message-class chooser: the list file in and out, the caller's classes, the refusals.

#include "controls/CheckBoxGridCtrl.h"
#include "jobs/DlgMessageClass.h"
#include "platform/UiHooks.h"
#include "tests/support/ScriptedUiHooks.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

using pelinor::test::TestUiHooks;

namespace {

// Replaces the list file at the very path the dialog reads and writes, so each test starts from
// known content. If the open fails, the ASSERT returns from this helper only, and the test goes
// on.
void WriteListFile(const QByteArray& content) {
  QFile file(CDlgMessageClass::MessageClassFilePath());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(content);
}

// Returns the file's raw bytes, or the text "<missing>" when it can't be opened, so a comparison
// with expected content fails visibly rather than matching an empty file.
QByteArray ReadListFile() {
  QFile file(CDlgMessageClass::MessageClassFilePath());
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Collects the column-0 texts of the grid rows whose column-1 display value equals kind, in grid
// order, so one call lists either the default or the user rows.
QStringList RowNames(const CDlgMessageClass& dialog, int kind) {
  QStringList names;
  for (int i = 0; i < dialog.m_grid->GetRowCount(); ++i) {
    if (dialog.m_grid->GetRow(i)->data(1, Qt::DisplayRole).toInt() == kind) names << dialog.m_grid->GetCellText(i, 0);
  }
  return names;
}

// The expectations pin exactly how SplitClassText treats empty pieces, surrounding blanks and a
// lone blank; a text of separators and blanks only, or an empty text, gives an empty list.
TEST(MessageClassDialogTest, SplitsClassTexts) {
  const struct {
    const char* text;
    QStringList names;
  } cases[] = {
      {";IPM.Note.Custom; ;IPM.Fax;", {"IPM.Note.Custom", " ", "IPM.Fax"}},
      {" ;; IPM.A;;IPM.B ;", {"IPM.A", "IPM.B"}},
      {";;; ", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(CDlgMessageClass::SplitClassText(c.text), c.names) << c.text;
}

TEST(MessageClassDialogTest, ReadsTheListFileAndMergesTheCallersClasses) {
  // The file holds a blank entry between separators; it never becomes a user row, as the list
  // checked below shows.
  WriteListFile(";IPM.Note.Custom; ;IPM.Fax;");
  CDlgMessageClass dialog;
  // "ipm.note" matches the default IPM.Note row despite its case, so no row is added for it, while
  // the unknown "IPM.Custom" is appended as a user row after the file's two.
  dialog.m_strClasses = "ipm.note;IPM.Custom";
  dialog.OnInitDialog();
  EXPECT_EQ(RowNames(dialog, CDlgMessageClass::kDefaultClass).size(), 11);
  EXPECT_EQ(RowNames(dialog, CDlgMessageClass::kUserClass), (QStringList{"IPM.Note.Custom", "IPM.Fax", "IPM.Custom"}));
  // FindClassRow ignores case and surrounding blanks: " IPM.NOTE " finds the default IPM.Note row,
  // which the caller's list has checked.
  const int note = dialog.FindClassRow(" IPM.NOTE ");
  ASSERT_GE(note, 0);
  EXPECT_EQ(dialog.m_grid->GetRowCheck(note), 1);
  // A class read from the file but not named by the caller starts unchecked.
  EXPECT_EQ(dialog.m_grid->GetRowCheck(dialog.FindClassRow("IPM.Fax")), 0);

  // A user class with a name beyond ASCII survives the file.
  dialog.m_edNewClass->setText("   IPM.Café");
  // OnNewClassChange strips the leading blanks from the edit and enables Add for text that isn't
  // blank.
  dialog.OnNewClassChange();
  EXPECT_EQ(dialog.m_edNewClass->text(), "IPM.Café");
  EXPECT_TRUE(dialog.m_btnAdd->isEnabled());
  dialog.OnAddClass();
  EXPECT_TRUE(dialog.m_edNewClass->text().isEmpty());
  // Differs from the added class only in case and a trailing blank, so OnAddClass refuses it with
  // the one message below.
  dialog.m_edNewClass->setText("ipm.café ");
  dialog.OnAddClass();
  EXPECT_EQ(TestUiHooks().MessageTexts(), QStringList{"Message class already exist."});

  // m_strClasses lists the checked rows in grid order: the caller's IPM.Note, then IPM.Custom,
  // then the newly added class, which comes checked. The file gets only the user classes, joined
  // by ';' and encoded as UTF-8, without the blank entry.
  dialog.OnOK();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.m_strClasses, "IPM.Note;IPM.Custom;IPM.Café");
  EXPECT_EQ(ReadListFile(), QString("IPM.Note.Custom;IPM.Fax;IPM.Custom;IPM.Café").toUtf8());

  // With no caller classes, a fresh dialog shows the four saved user classes, the non-ASCII one
  // included.
  CDlgMessageClass again;
  again.OnInitDialog();
  EXPECT_EQ(RowNames(again, CDlgMessageClass::kUserClass), (QStringList{"IPM.Note.Custom", "IPM.Fax", "IPM.Custom", "IPM.Café"}));
}

TEST(MessageClassDialogTest, RemovesOnlyUserClassesAndRefusesAnEmptyChoice) {
  // Content without a separator is read as a single class.
  WriteListFile("IPM.Mine");
  CDlgMessageClass dialog;
  dialog.OnInitDialog();
  dialog.m_grid->GetRow(0)->setSelected(true);  // a default class
  // Removing a selected default row does nothing: 11 defaults plus IPM.Mine still make 12 rows.
  dialog.OnRemoveClass();
  EXPECT_EQ(dialog.m_grid->GetRowCount(), 12);
  dialog.m_grid->clearSelection();
  // Found despite its lower case; once removed, FindClassRow gives -1.
  dialog.m_grid->GetRow(dialog.FindClassRow("ipm.mine"))->setSelected(true);
  dialog.OnRemoveClass();
  EXPECT_EQ(dialog.FindClassRow("IPM.Mine"), -1);

  // No row is checked, so OnOK shows the message and leaves the dialog unaccepted.
  dialog.OnOK();
  EXPECT_EQ(TestUiHooks().MessageTexts(), QStringList{"Please select at least one message class."});
  EXPECT_NE(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(ReadListFile(), QByteArray("IPM.Mine"));  // only OK writes
}

TEST(MessageClassDialogTest, AWriteFailureIsReportedAndTheChoiceStillReturned) {
  const QString path = CDlgMessageClass::MessageClassFilePath();
  QFile::remove(path);
  // A directory at the file's path makes the save fail.
  ASSERT_TRUE(QDir().mkpath(path));  // a folder where the file should be
  CDlgMessageClass dialog;
  dialog.m_strClasses = "IPM.Task";
  dialog.OnInitDialog();
  // The failed save still accepts and returns the caller's choice; the one message names the file.
  dialog.OnOK();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.m_strClasses, "IPM.Task");
  const QStringList shown = TestUiHooks().MessageTexts();
  ASSERT_EQ(shown.size(), 1);
  EXPECT_TRUE(shown[0].contains("could not be saved") && shown[0].contains("MessageClass.dat")) << shown[0].toStdString();
  // Removes the directory so that later tests can write the file again.
  QDir(path).removeRecursively();
}

TEST(MessageClassDialogTest, RunsModallyAndTheNextRunReadsWhatOkSaved) {
  QFile::remove(CDlgMessageClass::MessageClassFilePath());
  CDlgMessageClass dialog;
  dialog.m_strClasses = "IPM.Task";
  bool addEnabledForBlanks = true;
  // The queued action runs once RunModal has shown the dialog, and drives the edit and the real
  // buttons as a user would.
  TestUiHooks().QueueDialogAction([&](QDialog& shown) {
    auto& d = static_cast<CDlgMessageClass&>(shown);
    d.m_edNewClass->setText("   ");
    d.OnNewClassChange();
    addEnabledForBlanks = d.m_btnAdd->isEnabled();
    d.m_edNewClass->setText(" IPM.Note.Fax");
    d.OnNewClassChange();
    // Clicking the buttons themselves also exercises their connections to OnAddClass and OnOK.
    d.m_btnAdd->click();
    d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  });
  ASSERT_EQ(RunModal(dialog), IDOK);
  EXPECT_FALSE(addEnabledForBlanks);
  // The added class follows the caller's class; the file holds the user class only.
  EXPECT_EQ(dialog.m_strClasses, "IPM.Task;IPM.Note.Fax");
  EXPECT_EQ(ReadListFile(), QByteArray("IPM.Note.Fax"));

  CDlgMessageClass next;
  // Even when cancelled, the dialog was initialised: it shows the saved class, unchecked, since
  // this dialog was given no caller classes.
  TestUiHooks().QueueDialogResult(IDCANCEL);
  EXPECT_EQ(RunModal(next), IDCANCEL);
  EXPECT_EQ(RowNames(next, CDlgMessageClass::kUserClass), QStringList{"IPM.Note.Fax"});
  EXPECT_EQ(next.m_grid->GetRowCheck(next.FindClassRow("IPM.Note.Fax")), 0);
}

}  // namespace
