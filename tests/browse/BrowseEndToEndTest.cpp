// Browsing sample files through the real engine, progress dialogs and mail bridge: the tree's
// roots and icons, loading a level once, listing a folder, recovered rows, sorting by date,
// the caption, and opening a row as a message file.

#include "BrowseTestFrame.h"
#include "browse/BrowseImages.h"
#include "browse/ItemOpener.h"
#include "companions/pstformat/MessageStoreWriter.h"
#include "companions/mapi/objects/MapiMessage.h"
#include "companions/mapi/formats/MsgFileReader.h"
#include "companions/mapi/objects/MapiTags.h"
#include "engine/PSTEngineLibrary.h"
#include "tests/support/ManyAttachmentsPst.h"
#include "tests/support/ScriptedUiHooks.h"
#include "tests/support/TestSupport.h"

#include <QDialog>
#include <QDir>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

using pelinor::test::FixturePst;
using pelinor::test::TestUiHooks;

namespace {

// Returns only the normal image index. The selected index is filled in and then dropped, and -1
// stays when the control sets neither.
int ImageOf(TreeControl& c, HTREEITEM item) {
  int image = -1, selected = -1;
  c.GetItemImage(item, image, selected);
  return image;
}

// Walks the whole browse path on one sample file. The top-level item shows image 0 with a real
// icon, and the first expansion asks the frame once for that path. Collapsing, expanding and
// double-clicking again ask nothing more. Selecting the folder fills the list and sets the
// caption.
TEST(BrowseEndToEndTest, PstRootLoadsOnceAndListsItsFolder) {
  PELINOR_REQUIRE_FIXTURES();
  BrowseTestFrame frame;
  ASSERT_TRUE(frame.engine->IsLoaded());
  const QString path = FixturePst("pstsdk-sample1.pst");
  const HTREEITEM root = frame.AddPst(path);
  ASSERT_NE(root, nullptr) << frame.engine->GetPSTErrorMessage().toStdString();
  TreeControl& c = frame.tree->Control();
  EXPECT_EQ(ImageOf(c, root), 0);
  EXPECT_FALSE(frame.tree->Item(root)->icon(0).isNull());

  // Expanding replaces the placeholder AddPst put below the root, through the frame's ExpandFolder
  // and the folder progress dialog.
  frame.tree->expandItem(frame.tree->Item(root));
  EXPECT_EQ(frame.expanded, QStringList{path});
  const HTREEITEM sample = frame.FindFolder(root, "Sample1");
  const HTREEITEM deleted = frame.FindFolder(root, "Deleted Items");
  ASSERT_NE(sample, nullptr);
  ASSERT_NE(deleted, nullptr);
  EXPECT_EQ(ImageOf(c, deleted), 9);
  EXPECT_EQ(ImageOf(c, c.GetChildItem(root)), 12);  // the store's root folder
  // The cache keys must match, so the icon is the very pixmap from the shared folder image table
  // at index 9, not a look-alike copy.
  EXPECT_EQ(frame.tree->Item(deleted)->icon(0).cacheKey(), FolderImages()[9].cacheKey());

  frame.tree->collapseItem(frame.tree->Item(root));
  frame.tree->expandItem(frame.tree->Item(root));
  emit frame.tree->itemDoubleClicked(frame.tree->Item(root), 0);
  EXPECT_EQ(frame.expanded.size(), 1);
  // A single child, the store's root folder, shows that the placeholder was replaced and that no
  // second load added anything.
  EXPECT_EQ(frame.tree->Item(root)->childCount(), 1);

  // Selecting runs LoadFolderItems. The item dialog fills the list, the first row becomes selected
  // and the caption names the folder with its item count.
  c.SelectItem(sample);
  ASSERT_EQ(frame.list->GetRowCount(), 1);
  const ST_ITEM_ROW* row = frame.list->GetRowAt(0);
  EXPECT_EQ(row->m_strSubject, "Here is a sample message");
  EXPECT_EQ(row->m_strFrom, "Terry Mahaffey");  // an Exchange address without an SMTP one
  EXPECT_EQ(row->m_nAttachmentImage, 5);
  EXPECT_EQ(row->m_nImportanceImage, ST_ITEM_ROW::kNoImage);  // normal importance
  EXPECT_EQ(row->m_nIconImage, 1);                            // read mail
  EXPECT_EQ(row->m_nMarker, 0);
  // Only the date part is checked; the rest of the text is not pinned down.
  EXPECT_TRUE(row->DateText().contains("03/15/2010")) << row->DateText().toStdString();
  EXPECT_EQ(frame.list->GetFirstSelectedRow(), row);
  EXPECT_EQ(frame.caption, "Sample1: <Item Count = 1>");
}

TEST(BrowseEndToEndTest, AnAppointmentWhoseAttachmentsAreItsChangedOccurrencesListsNone) {
  // A recurring appointment keeps its changed occurrences in hidden embedded items, which the
  // store counts as attachments; the list marks only items with attachments of the user's own.
  namespace pst = pelinor::pst;
  // No fixture files are needed, since the store is written here into a temporary folder.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("calendar.pst"));
  QString error;
  pst::PstWriter writer;
  ASSERT_TRUE(writer.Create(path, QStringLiteral("Calendar store"), QString(), &error)) << error.toStdString();
  const auto calendar = writer.GetOrCreateFolderPath({"Calendar"}, {"IPF.Appointment"}, &error);
  ASSERT_NE(calendar, 0u) << error.toStdString();
  const auto item = [](const char* messageClass, const char* subject) {
    pst::PstMessage m;
    m.properties.Set(pst::prop::kMessageClass, pst::PropertyValue::String(QString::fromLatin1(messageClass)));
    m.properties.Set(pst::prop::kSubject, pst::PropertyValue::String(QString::fromLatin1(subject)));
    return m;
  };
  // Each occurrence is an attachment with method 5 holding an embedded message. Property 0x7FFD is
  // set only for non-zero flags, and 0x7FFE only when hidden is true.
  const auto occurrence = [&](std::int32_t flags, bool hidden) {
    pst::PstAttachment a;
    a.properties.Set(pst::prop::kAttachMethod, pst::PropertyValue::Int32(5));
    if (flags) a.properties.Set(0x7FFD, pst::PropertyValue::Int32(flags));
    if (hidden) a.properties.Set(0x7FFE, pst::PropertyValue::Boolean(true));
    a.embedded = std::make_shared<pst::PstMessage>(item("IPM.OLE.CLASS.{00061055-0000-0000-C000-000000000046}", "Weekly sync"));
    return a;
  };
  // A method-1 attachment with a file name and bytes of its own, standing for a file the user
  // attached.
  pst::PstAttachment agenda;
  agenda.properties.Set(pst::prop::kAttachMethod, pst::PropertyValue::Int32(1));
  agenda.properties.Set(pst::prop::kAttachLongFilename, pst::PropertyValue::String(QStringLiteral("agenda.pdf")));
  agenda.data = "agenda";
  // Only an appointment whose every attachment is an occurrence gets no attachment image. Adding a
  // real file gives image 5, and a hidden embedded item in a plain mail still gives 5.
  struct Case {
    const char* subject;
    const char* messageClass;
    std::vector<pst::PstAttachment> attachments;
    int image;
  } const cases[] = {
      {"Only occurrences", "IPM.Appointment", {occurrence(0x2, true), occurrence(0, true)}, ST_ITEM_ROW::kNoImage},
      {"Occurrences and a file", "IPM.Appointment", {occurrence(0x2, true), agenda}, 5},
      {"A hidden item in a mail", "IPM.Note", {occurrence(0, true)}, 5},
  };
  for (const Case& c : cases) {
    pst::PstMessage m = item(c.messageClass, c.subject);
    m.attachments = c.attachments;
    ASSERT_TRUE(writer.AppendMessage(calendar, m, &error)) << error.toStdString();
  }
  ASSERT_TRUE(writer.Close(&error)) << error.toStdString();

  BrowseTestFrame frame;
  const HTREEITEM root = frame.AddPst(path);
  ASSERT_NE(root, nullptr) << frame.engine->GetPSTErrorMessage().toStdString();
  frame.tree->expandItem(frame.tree->Item(root));
  const HTREEITEM folder = frame.FindFolder(root, "Calendar");
  ASSERT_NE(folder, nullptr);
  frame.tree->Control().SelectItem(folder);
  ASSERT_EQ(frame.list->GetRowCount(), int(std::size(cases)));
  // Rows are matched to cases by subject, so the test does not depend on the list keeping the
  // append order.
  for (int i = 0; i < frame.list->GetRowCount(); ++i) {
    const ST_ITEM_ROW* row = frame.list->GetRowAt(i);
    for (const Case& c : cases)
      if (row->m_strSubject == QLatin1String(c.subject)) EXPECT_EQ(row->m_nAttachmentImage, c.image) << c.subject;
  }
}

TEST(BrowseEndToEndTest, RecoveredItemsListInRed) {
  PELINOR_REQUIRE_FIXTURES();
  BrowseTestFrame frame;
  // The true argument opens the file with the advanced scan, which is when the Recovered Items
  // folder appears.
  const HTREEITEM root = frame.AddPst(FixturePst("pstsdk-sample1.pst"), true);
  ASSERT_NE(root, nullptr);
  frame.tree->expandItem(frame.tree->Item(root));
  const HTREEITEM recovered = frame.FindFolder(root, "Recovered Items");
  ASSERT_NE(recovered, nullptr);
  frame.tree->Control().SelectItem(recovered);
  const int rows = frame.list->GetRowCount();
  ASSERT_GT(rows, 0);
  for (int i = 0; i < rows; ++i) {
    EXPECT_EQ(frame.list->GetRowAt(i)->m_nMarker, 1);
    // Only the subject column's foreground role is checked for the red colour.
    const QVariant colour = frame.list->model()->index(i, ST_ITEM_ROW::kSubject).data(Qt::ForegroundRole);
    EXPECT_EQ(colour.value<QBrush>().color(), QColor(255, 0, 0));
  }
}

TEST(BrowseEndToEndTest, DateSortOrdersByValueBothWays) {
  PELINOR_REQUIRE_FIXTURES();
  BrowseTestFrame frame;
  const HTREEITEM root = frame.AddPst(FixturePst("tika-testPST_variousBodyTypes.pst"));
  ASSERT_NE(root, nullptr);
  frame.tree->expandItem(frame.tree->Item(root));
  const HTREEITEM tmp = frame.FindFolder(root, "tmp");
  ASSERT_NE(tmp, nullptr);
  frame.tree->Control().SelectItem(tmp);
  ASSERT_EQ(frame.list->GetRowCount(), 4);
  EXPECT_EQ(frame.caption, "tmp: <Item Count = 4>");
  // Column -1 sets no column as sorted, so the first click on the date header sorts ascending and
  // the second click reverses it, as the loop expects.
  frame.list->SortByColumn(-1, true);
  for (bool ascending : {true, false}) {
    frame.view.OnColumnClick(ST_ITEM_ROW::kDateTime);
    EXPECT_EQ(frame.list->SortAscending(), ascending);
    for (int i = 1; i < 4; ++i) {
      const double previous = frame.list->GetRowAt(i - 1)->m_dDate, current = frame.list->GetRowAt(i)->m_dDate;
      // Neighbours are compared with <= or >= so equal dates pass. The inequality of the first and
      // last rows below keeps the order check from passing on four equal dates.
      EXPECT_TRUE(ascending ? previous <= current : previous >= current) << i;
    }
    EXPECT_NE(frame.list->GetRowAt(0)->m_dDate, frame.list->GetRowAt(3)->m_dDate);
  }
}

TEST(BrowseEndToEndTest, OpeningARowWritesAMessageFileForTheOpener) {
  PELINOR_REQUIRE_FIXTURES();
  BrowseTestFrame frame;
  const HTREEITEM root = frame.AddPst(FixturePst("pstsdk-sample1.pst"));
  ASSERT_NE(root, nullptr);
  frame.tree->expandItem(frame.tree->Item(root));
  frame.tree->Control().SelectItem(frame.FindFolder(root, "Sample1"));
  ASSERT_EQ(frame.list->GetRowCount(), 1);

  frame.list->OpenSelectedItem();
  const QString first = frame.lastOpened;
  ASSERT_FALSE(first.isEmpty()) << TestUiHooks().MessageTexts().join("|").toStdString();
  // A braced upper-case GUID followed by .msg, such as {01234567-89AB-CDEF-0123-456789ABCDEF}.msg.
  static const QRegularExpression guidName(
      "^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}\\.msg$");
  EXPECT_TRUE(guidName.match(QFileInfo(first).fileName()).hasMatch()) << first.toStdString();
  EXPECT_EQ(QFileInfo(first).dir().dirName(), kOpenItemFolder);
  EXPECT_EQ(TestUiHooks().ShellOpened(), QStringList{first});
  mapi::MapiMessage message;
  QString error;
  ASSERT_TRUE(mapi::MsgFileReader::Read(first, &message, &error)) << error.toStdString();
  // The written file carries the row's subject under 0x0037, the same tag the header builder uses
  // for the subject.
  EXPECT_EQ(message.props.Text(0x0037), "Here is a sample message");
  EXPECT_TRUE(TestUiHooks().MessageTexts().isEmpty());

  // A second open leaves the first file to the program that may still be reading it; an opener
  // that fails is reported with its reason.
  TestUiHooks().QueueShellOpen(false, "No application handles .msg files");
  // The queued result makes the next shell open fail with this reason.
  frame.list->OpenSelectedItem();
  const QStringList opened = TestUiHooks().ShellOpened();
  ASSERT_EQ(opened.size(), 2);
  // Each open writes a file under a new name. The first file still exists and is still readable
  // afterwards.
  EXPECT_NE(opened[1], first);
  EXPECT_TRUE(QFileInfo::exists(first));
  ASSERT_TRUE(mapi::MsgFileReader::Read(first, &message, &error)) << error.toStdString();
  EXPECT_TRUE(QFileInfo::exists(opened[1]));
  const QStringList messages = TestUiHooks().MessageTexts();
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0].contains("No application handles .msg files"));
  // The failure message carries both the opener's reason and the path of the file it could not
  // open.
  EXPECT_TRUE(messages[0].contains(opened[1]));
}

// Finds the wait dialog's Stop button by its visible text, or returns null when the dialog has
// none.
QPushButton* StopButton(QDialog& dialog) {
  for (QPushButton* button : dialog.findChildren<QPushButton*>())
    if (button->text() == QStringLiteral("Stop")) return button;
  return nullptr;
}

// Opening a message of many attachments runs in the wait dialog, whose window stays free; the
// message file holds every attachment with its own bytes and the engine's copies are gone.
// Stop ends the opening: no file is handed to the opener and nothing is reported.
TEST(BrowseEndToEndTest, AMessageOfManyAttachmentsOpensInTheWaitDialogAndStopEndsIt) {
  constexpr int kAttachments = 600;
  QTemporaryDir work;
  const QString path = work.filePath(QStringLiteral("many.pst"));
  QString error;
  // Each attachment gets the distinct bytes "attachment i", so a lost or repeated attachment shows
  // up as a smaller set below.
  ASSERT_TRUE(pelinor::test::WriteManyAttachmentsPst(path, kAttachments, QStringLiteral("Attachment.txt"),
                                                     [](int i) { return "attachment " + QByteArray::number(i); },
                                                     &error))
      << error.toStdString();
  BrowseTestFrame frame;
  const HTREEITEM root = frame.AddPst(path);
  ASSERT_NE(root, nullptr);
  frame.tree->expandItem(frame.tree->Item(root));
  frame.tree->Control().SelectItem(frame.FindFolder(root, "Inbox"));
  ASSERT_EQ(frame.list->GetRowCount(), 1);
  // Clears what the hooks recorded while the file was added, so the dialog and message checks
  // cover only the open.
  TestUiHooks().Reset();

  bool stopOffered = false;
  // The queued action runs once the dialog appears. Here it only records whether a Stop button is
  // offered.
  TestUiHooks().QueueDialogAction([&](QDialog& dialog) { stopOffered = StopButton(dialog) != nullptr; });
  frame.list->OpenSelectedItem();
  const QString opened = frame.lastOpened;
  ASSERT_FALSE(opened.isEmpty()) << TestUiHooks().MessageTexts().join("|").toStdString();
  EXPECT_TRUE(stopOffered);
  ASSERT_EQ(TestUiHooks().Dialogs().size(), 1u);
  EXPECT_EQ(TestUiHooks().Dialogs()[0].className, QStringLiteral("CDlgEngineWait"));
  mapi::MapiMessage message;
  ASSERT_TRUE(mapi::MsgFileReader::Read(opened, &message, &error)) << error.toStdString();
  ASSERT_EQ(message.attachments.size(), std::size_t(kAttachments));
  QSet<QByteArray> contents;
  for (const mapi::MapiAttachment& attachment : message.attachments) {
    const mapi::MapiValue* data = attachment.props.Find(mapi::PR_ATTACH_DATA);
    if (data) contents.insert(data->data);
  }
  // 600 distinct payloads in 600 attachments means each attachment kept its own bytes. The three
  // spot checks then confirm the first, middle and last payloads by value.
  EXPECT_EQ(contents.size(), kAttachments);
  for (int i : {0, kAttachments / 2, kAttachments - 1})
    EXPECT_TRUE(contents.contains("attachment " + QByteArray::number(i))) << i;
  // An empty engine temp folder shows that the copies made while building the message have been
  // removed.
  EXPECT_TRUE(QDir(frame.engine->GetPSTTempFolderName()).entryList(QDir::Files).isEmpty());
  EXPECT_TRUE(TestUiHooks().MessageTexts().isEmpty());

  // Stop pressed as soon as the dialog answers: the work ends long before 600 attachments.
  TestUiHooks().Reset();
  TestUiHooks().QueueDialogAction([](QDialog& dialog) {
    if (QPushButton* stop = StopButton(dialog)) stop->click();
  });
  // Setting "-" first lets the test see that OpenListItem overwrote lastOpened with the empty
  // result of a stopped open.
  frame.lastOpened = QStringLiteral("-");
  frame.list->OpenSelectedItem();
  EXPECT_TRUE(frame.lastOpened.isEmpty());
  EXPECT_TRUE(TestUiHooks().ShellOpened().isEmpty());
  EXPECT_TRUE(TestUiHooks().MessageTexts().isEmpty());
  EXPECT_TRUE(QDir(frame.engine->GetPSTTempFolderName()).entryList(QDir::Files).isEmpty());
}

// Row locators that name no item make the open fail. This happens both without a mail library and
// with one, and each failure shows the heading followed by a reason. A null engine or a null row
// returns empty without adding any message, so the count stays at two.
TEST(BrowseEndToEndTest, OpenFailuresTellTheUser) {
  PELINOR_REQUIRE_FIXTURES();
  BrowseTestFrame frame;
  ASSERT_NE(frame.AddPst(FixturePst("pstsdk-sample1.pst")), nullptr);
  // OpenItemOfRow is called directly here, so the PST is selected in the engine the way
  // OpenListItem would select it.
  frame.engine->SelectedPSTFile(FixturePst("pstsdk-sample1.pst"));
  ST_ITEM_ROW bogus;
  bogus.m_nLocator1 = 0xFFFFFFFFFFULL;
  bogus.m_nLocator2 = 0x7FFFFFFF;
  bogus.m_nLocator3 = 0xFFFFFFFFFFULL;
  // Without a mail library the item cannot be built either.
  EXPECT_TRUE(OpenItemOfRow(frame.engine.get(), nullptr, &bogus, kOpenItemFolder).isEmpty());
  EXPECT_TRUE(OpenItemOfRow(frame.engine.get(), frame.mail.get(), &bogus, kOpenItemFolder).isEmpty());
  const QStringList messages = TestUiHooks().MessageTexts();
  ASSERT_EQ(messages.size(), 2);
  for (const QString& text : messages) {
    EXPECT_TRUE(text.startsWith("The item could not be opened.\n\n")) << text.toStdString();
    // Text longer than the heading alone means a reason follows it.
    EXPECT_GT(text.size(), QString("The item could not be opened.\n\n").size());
  }
  EXPECT_TRUE(TestUiHooks().ShellOpened().isEmpty());
  EXPECT_TRUE(OpenItemOfRow(nullptr, frame.mail.get(), &bogus, kOpenItemFolder).isEmpty());
  EXPECT_TRUE(OpenItemOfRow(frame.engine.get(), frame.mail.get(), nullptr, kOpenItemFolder).isEmpty());
  EXPECT_EQ(TestUiHooks().MessageTexts().size(), 2);
}

}  // namespace
