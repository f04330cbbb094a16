// The advanced options dialog with its pair dialogs and the two mapping files: refusals, the
// filter record, the files' exact bytes, and what the next opening reads back.

#include "browse/search/ExportFilter.h"
#include "controls/CheckBoxGridBase.h"
#include "jobs/DataArchive.h"
#include "jobs/DlgAddvanceFilterAndMapping.h"
#include "jobs/DlgMappingPair.h"
#include "jobs/EmailMapping.h"
#include "jobs/FolderMappingFile.h"
#include "jobs/SourceFilterPage.h"
#include "jobs/SourceFolderTree.h"
#include "mailstore/TargetStoreEngine.h"
#include "tests/support/ScriptedUiHooks.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using pelinor::test::TestUiHooks;
using Grid = CDlgAddvanceFilterAndMapping::Grid;

namespace {

QByteArray Utf16(const QString& text) { return QByteArray(reinterpret_cast<const char*>(text.utf16()), 2 * text.size()); }

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

QList<QStringList> Rows(const CCheckBoxGridBase* grid) {
  QList<QStringList> rows;
  for (int i = 0; i < grid->GetRowCount(); ++i) rows << QStringList{grid->GetCellText(i, 0), grid->GetCellText(i, 1)};
  return rows;
}

// The file, holding these bytes, imported with the folder grid's CSV button of a new mapping
// dialog: the rows the grid then shows (what the import told is in the hooks' message texts).
QList<QStringList> ImportedFolderRows(const QString& path, const QByteArray& bytes) {
  WriteFile(path, bytes);
  TestUiHooks().Reset();
  CDlgAddvanceFilterAndMapping dialog;
  dialog.OnInitDialog();
  TestUiHooks().QueueOpenFiles({path});
  dialog.OnImportCsv(Grid::Folders);
  return Rows(dialog.m_gridFolders);
}

// The next pair dialog gets these texts and is confirmed (OK may refuse and leave it open,
// in which case it is cancelled after the refusal).
void QueuePair(const QString& source, const QString& target) {
  TestUiHooks().QueueDialogAction([source, target](QDialog& dialog) {
    auto& pair = static_cast<CDlgMappingPair&>(dialog);
    pair.m_edSource->setText(source);
    pair.m_edTarget->setText(target);
    pair.OnOK();
    if (pair.isVisible()) pair.reject();
  });
}

class MappingDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QDir(CSourceFolderTree::FolderMappingFilePath()).removeRecursively();
    QFile::remove(CSourceFolderTree::FolderMappingFilePath());
    QFile::remove(EmailMappingFilePath());
  }
};

TEST_F(MappingDialogsTest, PairDialogsRefuseBadInputWithTheirTexts) {
  const struct {
    bool folder;
    const char* source;
    const char* target;
    const char* refusal;  // nullptr: accepted
  } cases[] = {
      {true, "  ", "Archiv", "Please enter Source folder name"},
      {true, "Inbox", " ", "Please enter Target folder name"},
      {true, "Inbox", "INBOX ", "Source and Target folder name is not same"},
      {true, " Inbox ", " Archiv", nullptr},
      {false, "", "a@b.c", "Please enter Source EMAIL"},
      {false, "John", "", "Please enter Target SMTP"},
      {false, "A@B.c", "a@b.C", "Source and Target Email is not same"},
      {false, "John Smith", "john@example.com", nullptr},
  };
  for (const auto& c : cases) {
    TestUiHooks().Reset();
    std::unique_ptr<CDlgMappingPair> dialog;
    if (c.folder)
      dialog = std::make_unique<CDlgFolderMapping>();
    else
      dialog = std::make_unique<CDlgEmailTranslation>();
    QueuePair(c.source, c.target);
    const int result = RunModal(*dialog);
    if (c.refusal) {
      EXPECT_EQ(result, IDCANCEL) << c.source;
      EXPECT_EQ(TestUiHooks().MessageTexts(), QStringList{c.refusal}) << c.source;
    } else {
      EXPECT_EQ(result, IDOK) << c.source;
      EXPECT_TRUE(TestUiHooks().MessageTexts().isEmpty());
      EXPECT_EQ(dialog->m_strSource, QString(c.source).trimmed());
      EXPECT_EQ(dialog->m_strTarget, QString(c.target).trimmed());
      EXPECT_EQ(dialog->m_edSource->text(), dialog->m_strSource);
    }
  }
}

// The e-mail grid's buttons as the options dialog numbers them.
QPushButton* EmailButton(CDlgAddvanceFilterAndMapping& options, int id) {
  return qobject_cast<QPushButton*>(FindDialogControl(&options, id));
}
constexpr int kEmailAdd = 1160, kEmailImport = 1162, kEmailRemove = 1164;

// What the translation takes, typed in its dialog or imported from a file, as the filter page's
// "Advance Option" opens them: one mail address as the target, a source on one line. A refused
// pair is named with why and reaches neither the grid nor the export; a pair the mapping file
// brought is refused at OK.
TEST_F(MappingDialogsTest, TranslationTakesOneMailAddressTypedOrImported) {
  const struct {
    QString source, target;
    QString why;  // empty: taken
  } cases[] = {
      {"s@x.example", "t@x.example\r\nBcc: spy@x.example\r\nX-Injected: emap",
       R"(its target "t@x.example Bcc: spy@x.example X-Injected: emap" is not one mail address)"},
      {"s2@x.example", "a@x.example, b@x.example", R"(its target "a@x.example, b@x.example" is not one mail address)"},
      {"s3@x.example", "a@x.example;b@x.example", R"(its target "a@x.example;b@x.example" is not one mail address)"},
      {"John Smith", "john.smith", R"(its target "john.smith" is not one mail address)"},
      {"s4@x.example", "", "its target is empty"},
      {"Sender\r\nBcc: spy@x.example", "t@x.example", "its source holds a line break or other control character"},
      {"Ann Lee", "ann@example.com", ""},
      {"s5@x.example", "t@x.example", ""},
  };
  const QList<QStringList> taken = {{"Ann Lee", "ann@example.com"}, {"s5@x.example", "t@x.example"}};
  const auto shown = [](const QString& text) { return QString(text).replace("\r\n", " "); };

  CGlobalEmailMapping mapping;
  CSourceFilterPage page(1, &mapping);
  page.OnSetActive();
  QTemporaryDir dir;
  const QString csv = dir.filePath("pairs.csv");
  QByteArray lines;
  for (const auto& c : cases) {
    QStringList fields;
    for (QString field : {c.source, c.target})
      fields << (field.contains(QRegularExpression("[,\"\r\n]")) ? "\"" + field.replace("\"", "\"\"") + "\"" : field);
    lines += fields.join(',').toUtf8() + "\r\n";
  }
  WriteFile(csv, lines);

  QStringList typedRefusals, importRefusals;
  int row = 0;
  for (const auto& c : cases) {
    ++row;
    if (c.why.isEmpty()) continue;
    typedRefusals << (c.target.isEmpty() ? QStringLiteral("Please enter Target SMTP")
                                         : QStringLiteral("The translation of \"%1\" was not taken: %2.").arg(shown(c.source), c.why));
    importRefusals << QStringLiteral("Row %1 (\"%2\"): %3.").arg(row).arg(shown(c.source), c.why);
  }
  QList<QStringList> typedRows, importedRows;
  QStringList messages;
  TestUiHooks().QueueDialogAction([&](QDialog& dialog) {
    auto& options = dynamic_cast<CDlgAddvanceFilterAndMapping&>(dialog);
    options.m_chkEmailTranslation->click();
    for (const auto& c : cases) {
      QueuePair(c.source, c.target);
      EmailButton(options, kEmailAdd)->click();
    }
    typedRows = Rows(options.m_gridEmails);
    messages = TestUiHooks().MessageTexts();
    TestUiHooks().Reset();
    options.m_gridEmails->selectAll();
    EmailButton(options, kEmailRemove)->click();
    TestUiHooks().QueueOpenFiles({csv});
    EmailButton(options, kEmailImport)->click();
    importedRows = Rows(options.m_gridEmails);
    options.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  });
  page.AdvanceOptionButton()->click();
  EXPECT_EQ(typedRows, taken);
  EXPECT_EQ(messages, typedRefusals);
  EXPECT_EQ(importedRows, taken);
  EXPECT_EQ(TestUiHooks().MessageTexts(),
            QStringList{QStringLiteral("Import process completed with errors: 6 of 8 rows were not imported.\n\n") +
                        importRefusals.join('\n')});
  ASSERT_TRUE(page.OnWizardNext());
  EXPECT_EQ(GlobalTargetStoreEngine().m_lstSourceAddresses, (QStringList{"Ann Lee", "s5@x.example"}));
  EXPECT_EQ(GlobalTargetStoreEngine().m_lstTargetAddresses, (QStringList{"ann@example.com", "t@x.example"}));

  // A file that holds a pair the translation does not take (an older program wrote it): OK names
  // its row and the dialog stays open.
  ST_EMAIL_MAPPING record;
  record.m_lstSource = {"Ann Lee", "s@x.example"};
  record.m_lstTarget = {"ann@example.com", cases[0].target};
  QString error;
  ASSERT_TRUE(SaveEmailMappingFile(EmailMappingFilePath(), record, error));
  TestUiHooks().Reset();
  bool stayedOpen = false;
  TestUiHooks().QueueDialogAction([&](QDialog& dialog) {
    dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    stayedOpen = dialog.isVisible();
    dialog.reject();
  });
  page.AdvanceOptionButton()->click();
  EXPECT_TRUE(stayedOpen);
  EXPECT_EQ(TestUiHooks().MessageTexts(),
            QStringList{QStringLiteral("Row 2 of the e-mail translation (\"s@x.example\") cannot be used: %1. Edit or remove it.")
                            .arg(cases[0].why)});
  GlobalTargetStoreEngine().ClearEmailMapping();
}

TEST_F(MappingDialogsTest, FolderMappingFileBytes) {
  EXPECT_EQ(FormatFolderMapping({{"Inbox", "Archiv"}}), Utf16("Inbox<<Maping_To>>Archiv") + QByteArray("\x0A\x00\x0D\x00", 4));
  EXPECT_TRUE(FormatFolderMapping({}).isEmpty());

  const FolderMappingPairs pairs = {{"Inbox", "Archiv"}, {"Sent Items", "Gesendet"}, {"é", "a<<Maping_To>>b"}};
  EXPECT_EQ(ParseFolderMapping(FormatFolderMapping(pairs)), pairs);

  // A recovered folder name holding line ends or other controls stays one entry: they are dropped.
  const FolderMappingPairs hostile = {{"In\nbox", "Ar\rchiv"}, {"Sent\r\nEvil\n\r", "T\x01\x1f\x7fo"},
                                      {QString("Nu") + QChar(0) + "ll", "Next"}};
  EXPECT_EQ(ParseFolderMapping(FormatFolderMapping(hostile)),
            (FolderMappingPairs{{"Inbox", "Archiv"}, {"SentEvil", "To"}, {"Null", "Next"}}));

  // Blank lines (also a first one) are skipped; lines without the tag after a first character too.
  const QString text = QStringLiteral(
      "\n\r\n\rA<<Maping_To>>B\n\r<<Maping_To>>X\n\rno tag\n\r\n\rC<<Maping_To>>D<<Maping_To>>E\n\rF<<Maping_To>>  \n\r");
  const FolderMappingPairs parsed = ParseFolderMapping(Utf16(text) + "\x41");  // a cut last unit is dropped
  EXPECT_EQ(parsed, (FolderMappingPairs{{"A", "B"}, {"C", "D<<Maping_To>>E"}, {"F", ""}}));
}

TEST_F(MappingDialogsTest, OpensFromTheRecordAndWritesItBack) {
  const struct {
    int threads;
    QString shown;
    int written;
  } counts[] = {{0, "1", 1}, {51, "50", 50}, {-3, "50", 50}, {7, "7", 7}};
  for (const auto& c : counts) {
    ST_EXPORT_FILTER filter;
    filter.m_nItemThreadCount = c.threads;
    filter.m_nDateField = 2;
    filter.m_nHardDeletedItems = 1;
    filter.m_bBoostFetch = true;
    filter.m_nTranslateRecipients = 0;
    CDlgAddvanceFilterAndMapping dialog;
    dialog.m_pFilter = &filter;
    TestUiHooks().QueueDialogAction([](QDialog& d) { static_cast<CDlgAddvanceFilterAndMapping&>(d).OnOK(); });
    ASSERT_EQ(RunModal(dialog), IDOK);
    EXPECT_EQ(dialog.m_cbThreads->currentText(), c.shown);
    EXPECT_FALSE(dialog.m_chkBoost->isVisibleTo(&dialog));
    EXPECT_FALSE(dialog.m_chkHardDeleted->isVisibleTo(&dialog));
    EXPECT_FALSE(dialog.m_gridFolders->isEnabled());
    EXPECT_FALSE(dialog.m_chkRecipients->isEnabled());
    EXPECT_EQ(filter.m_nItemThreadCount, c.written);
    EXPECT_EQ(filter.m_nDateField, 2);
    EXPECT_EQ(filter.m_nHardDeletedItems, 0);
    EXPECT_EQ(filter.m_nTranslateRecipients, 0);
    EXPECT_TRUE(filter.m_bBoostFetch);
    EXPECT_FALSE(filter.m_bFolderMappingOn || filter.m_bEmailTranslationOn);
  }
  EXPECT_FALSE(QFile::exists(EmailMappingFilePath()));  // switches off: no file written

  // Turning e-mail translation on clears boost; an empty grid is refused at OK.
  ST_EXPORT_FILTER filter;
  filter.m_bBoostFetch = true;
  CDlgAddvanceFilterAndMapping dialog;
  dialog.m_pFilter = &filter;
  dialog.OnInitDialog();
  dialog.m_chkEmailTranslation->click();
  EXPECT_TRUE(dialog.m_gridEmails->isEnabled());
  EXPECT_EQ(dialog.m_bBoostChecked, 0);
  dialog.OnOK();
  dialog.m_chkEmailTranslation->click();
  dialog.m_chkFolderMapping->click();
  dialog.OnOK();
  EXPECT_EQ(TestUiHooks().MessageTexts(),
            (QStringList{"Please add at least one EmailTran", "Please add at least one mapping folder"}));
  EXPECT_NE(dialog.result(), QDialog::Accepted);
  EXPECT_TRUE(filter.m_bBoostFetch);  // refused: the record is untouched
}

TEST_F(MappingDialogsTest, EditsBothGridsAndTheNextOpeningReadsTheFiles) {
  ST_EXPORT_FILTER filter;
  filter.m_bFolderMappingOn = true;
  CDlgAddvanceFilterAndMapping dialog;
  dialog.m_pFilter = &filter;
  dialog.OnInitDialog();
  EXPECT_TRUE(dialog.m_gridFolders->isEnabled());

  QueuePair("  Inbox ", "Archiv");
  dialog.OnAdd(Grid::Folders);
  QueuePair("INBOX", "Other");  // the same source in another case
  dialog.OnAdd(Grid::Folders);
  QueuePair("Sent", "Archiv");  // the same target is fine
  dialog.OnAdd(Grid::Folders);
  EXPECT_EQ(Rows(dialog.m_gridFolders), (QList<QStringList>{{"Inbox", "Archiv"}, {"Sent", "Archiv"}}));
  EXPECT_EQ(ReadFile(CSourceFolderTree::FolderMappingFilePath()),
            FormatFolderMapping({{"Inbox", "Archiv"}, {"Sent", "Archiv"}}));

  dialog.OnEdit(Grid::Folders);
  dialog.m_gridFolders->GetRow(1)->setSelected(true);
  QueuePair("inbox", "X");  // the source of another row
  dialog.OnEdit(Grid::Folders);
  QueuePair("Sent", "Gesendet");  // its own source is fine
  dialog.OnEdit(Grid::Folders);
  EXPECT_EQ(Rows(dialog.m_gridFolders), (QList<QStringList>{{"Inbox", "Archiv"}, {"Sent", "Gesendet"}}));

  dialog.m_chkEmailTranslation->click();
  QueuePair("John Smith", "john@example.com");
  dialog.OnAdd(Grid::Emails);
  QueuePair("Ann", "ann@example.com");
  dialog.OnAdd(Grid::Emails);
  dialog.m_gridEmails->clearSelection();
  dialog.OnRemove(Grid::Emails);
  EXPECT_EQ(TestUiHooks().MessageTexts(),
            (QStringList{"Source folder is already mapped", "Please select at least one row",
                         "Source folder is already mapped", "Please select at least one row"}));
  dialog.OnOK();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_TRUE(filter.m_bFolderMappingOn && filter.m_bEmailTranslationOn);

  // The e-mail file in its exact bytes: 0, 0, 2 sources, 2 targets.
  CDataArchiveWriter expected;
  expected.WriteInt32(0);
  expected.WriteInt32(0);
  expected.WriteTextList({"John Smith", "Ann"});
  expected.WriteTextList({"john@example.com", "ann@example.com"});
  EXPECT_EQ(ReadFile(EmailMappingFilePath()), expected.Bytes());

  CDlgAddvanceFilterAndMapping next;
  next.m_pFilter = &filter;
  next.OnInitDialog();
  EXPECT_EQ(Rows(next.m_gridFolders), (QList<QStringList>{{"Inbox", "Archiv"}, {"Sent", "Gesendet"}}));
  EXPECT_EQ(Rows(next.m_gridEmails), (QList<QStringList>{{"John Smith", "john@example.com"}, {"Ann", "ann@example.com"}}));
  EXPECT_TRUE(next.m_chkEmailTranslation->isChecked() && next.m_chkFolderMapping->isChecked());

  // Removing every row leaves empty files even when the dialog is then cancelled.
  next.m_gridFolders->selectAll();
  next.OnRemove(Grid::Folders);
  next.m_gridEmails->selectAll();
  next.OnRemove(Grid::Emails);
  next.reject();
  EXPECT_EQ(ReadFile(CSourceFolderTree::FolderMappingFilePath()), QByteArray());
  EXPECT_EQ(ReadFile(EmailMappingFilePath()), QByteArray(16, '\0'));
}

TEST_F(MappingDialogsTest, ReadsWhatItCanOfDamagedFilesAndSaysSo) {
  ST_EMAIL_MAPPING record;
  record.m_nReserved1 = 5;  // ignored
  record.m_lstSource = {"a", "b", "c"};
  record.m_lstTarget = {"a@x", "b@x"};
  CDataArchiveWriter writer;
  record.Serialize(writer);
  WriteFile(EmailMappingFilePath(), writer.Bytes());
  CDlgAddvanceFilterAndMapping three;
  three.OnInitDialog();
  EXPECT_EQ(Rows(three.m_gridEmails), (QList<QStringList>{{"a", "a@x"}, {"b", "b@x"}}));
  EXPECT_TRUE(TestUiHooks().MessageTexts().isEmpty());

  WriteFile(EmailMappingFilePath(), writer.Bytes().left(writer.Bytes().size() - 3));  // cut in the 2nd target
  CDlgAddvanceFilterAndMapping cut;
  cut.OnInitDialog();
  EXPECT_EQ(Rows(cut.m_gridEmails), (QList<QStringList>{{"a", "a@x"}}));
  ASSERT_EQ(TestUiHooks().MessageTexts().size(), 1);
  EXPECT_TRUE(TestUiHooks().MessageTexts()[0].contains("is damaged"));

  // A file that cannot be replaced: the grid keeps the row, the user is told, the old file stays.
  TestUiHooks().Reset();
  QFile::remove(EmailMappingFilePath());
  QFile::remove(CSourceFolderTree::FolderMappingFilePath());
  ASSERT_TRUE(QDir().mkpath(CSourceFolderTree::FolderMappingFilePath()));
  CDlgAddvanceFilterAndMapping blocked;
  blocked.OnInitDialog();
  blocked.m_chkFolderMapping->click();
  QueuePair("Inbox", "Archiv");
  blocked.OnAdd(Grid::Folders);
  EXPECT_EQ(blocked.m_gridFolders->GetRowCount(), 1);
  ASSERT_EQ(TestUiHooks().MessageTexts().size(), 2);  // could not read it, could not save it
  EXPECT_TRUE(TestUiHooks().MessageTexts()[1].startsWith("The folder mapping could not be saved"));
  QDir(CSourceFolderTree::FolderMappingFilePath()).removeRecursively();
}

TEST_F(MappingDialogsTest, CsvButtonsMoveTheGridAndImportedRowsWaitForOk) {
  QTemporaryDir dir;
  const QString csv = dir.filePath("pairs.csv");
  WriteFile(csv, "\xEF\xBB\xBFInbox,Archiv\r\nInbox,Again\r\n,empty");
  CDlgAddvanceFilterAndMapping dialog;
  dialog.OnInitDialog();
  dialog.OnExportCsv(Grid::Emails);
  TestUiHooks().QueueOpenFiles({csv});
  dialog.OnImportCsv(Grid::Folders);
  // As they stand: no duplicate test, no empty test.
  EXPECT_EQ(Rows(dialog.m_gridFolders), (QList<QStringList>{{"Inbox", "Archiv"}, {"Inbox", "Again"}, {"", "empty"}}));
  EXPECT_FALSE(QFile::exists(CSourceFolderTree::FolderMappingFilePath()));
  TestUiHooks().QueueSaveFile(dir.filePath("out"));
  dialog.OnExportCsv(Grid::Folders);
  EXPECT_EQ(ReadFile(dir.filePath("out.csv")), QByteArray("\xEF\xBB\xBFInbox,Archiv\r\nInbox,Again\r\n,empty"));
  EXPECT_EQ(TestUiHooks().MessageTexts(),
            (QStringList{"Please add at least one mapping folder", "Import process completed successfully.",
                         "Export process completed successfully."}));
}

// A refused file is named as the user chose it, even where its name holds "%2" or "%1": the
// offset and byte told beside it go in their own places.
TEST_F(MappingDialogsTest, CsvImportRefusalNamesAFileWhoseNameHoldsPercentDigits) {
  QTemporaryDir dir;
  const struct {
    const char* name;
    QByteArray bytes;
    QString reason;
  } cases[] = {
      {"50%2 off.csv", "\xEF\xBB\xBF" "ab,\xFF", "it starts with the UTF-8 mark, but its bytes from offset 6 are not UTF-8 text."},
      {"%1%2.csv", "\xEF\xBB\xBF" "ab,\xFF", "it starts with the UTF-8 mark, but its bytes from offset 6 are not UTF-8 text."},
      {"50%2 off.csv", "caf\xE9,\x81",
       "it is neither UTF-8 nor Windows-1252 text (the byte 0x81 at offset 5 is a character in neither)."},
      {"%1%2%3.csv", "caf\xE9,\x81",
       "it is neither UTF-8 nor Windows-1252 text (the byte 0x81 at offset 5 is a character in neither)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.filePath(QString::fromUtf8(c.name));
    EXPECT_EQ(ImportedFolderRows(path, c.bytes), QList<QStringList>{});
    EXPECT_EQ(TestUiHooks().MessageTexts().join(QLatin1Char('\n')).toStdString(),
              QStringLiteral("\"%1\" was not imported: %2 Save it as UTF-8 and import it again.").arg(path, c.reason).toStdString());
  }
}

// A file as Linux tools write it (UTF-8 without a mark) shows its names as written; so do the
// program's own export, a UTF-8 file with the mark and one from a Windows program. A file that is
// text in neither reading is refused in words, with no row and no success text.
TEST_F(MappingDialogsTest, CsvImportShowsNamesAsWrittenInEachEncoding) {
  QTemporaryDir dir;
  const QByteArray utf8 = "J\xC3\xBCrgen,\xC3\xBCn\xC3\xAF\r\n\xE6\x97\xA5\xE6\x9C\xAC,Posteingang";
  const QList<QStringList> named = {{"Jürgen", "ünï"}, {"日本", "Posteingang"}};
  const struct {
    const char* what;
    QByteArray bytes;
    QList<QStringList> rows;
  } cases[] = {
      {"UTF-8 without a mark", utf8, named},
      {"UTF-8 with the mark", "\xEF\xBB\xBF" + utf8, named},
      {"Windows-1252", "caf\xE9,\x80 \x93x\x94", {{"café", "€ “x”"}}},
      {"neither", "caf\xE9,\x81", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ImportedFolderRows(dir.filePath("in.csv"), c.bytes), c.rows);
    ASSERT_EQ(TestUiHooks().MessageTexts().size(), 1);
    const QString shown = TestUiHooks().MessageTexts()[0];
    if (c.rows.isEmpty())
      EXPECT_TRUE(shown.contains("neither UTF-8 nor Windows-1252")) << shown.toStdString();
    else
      EXPECT_EQ(shown, "Import process completed successfully.");
  }

  // The export of the imported names reads back as they were, in the other grid too.
  const QByteArray pairs = "J\xC3\xBCrgen,j\xC3\xBCrgen@example.com\r\n\xE6\x97\xA5\xE6\x9C\xAC,nihon@example.com";
  WriteFile(dir.filePath("in.csv"), pairs);
  CDlgAddvanceFilterAndMapping dialog;
  dialog.OnInitDialog();
  TestUiHooks().QueueOpenFiles({dir.filePath("in.csv")});
  dialog.OnImportCsv(Grid::Emails);
  TestUiHooks().QueueSaveFile(dir.filePath("out.csv"));
  dialog.OnExportCsv(Grid::Emails);
  EXPECT_EQ(ReadFile(dir.filePath("out.csv")), "\xEF\xBB\xBF" + pairs);
  TestUiHooks().QueueOpenFiles({dir.filePath("out.csv")});
  dialog.OnImportCsv(Grid::Folders);
  EXPECT_EQ(Rows(dialog.m_gridFolders), (QList<QStringList>{{"Jürgen", "jürgen@example.com"}, {"日本", "nihon@example.com"}}));
}

}  // namespace
