// The "Item Preview" pane in a started program with the real PST engine, the mail session
// library and the sample files.
#include "app/CommandIds.h"
#include "browse/ItemRow.h"
#include "companions/pstformat/MessageStoreWriter.h"
#include "browse/QMFolderView.h"
#include "browse/QMItemView.h"
#include "browse/preview/DlgDefultPriview.h"
#include "browse/preview/DlgItemPriview.h"
#include "browse/preview/DlgPriviewFileds.h"
#include "browse/preview/DlgPriviewRecipient.h"
#include "browse/preview/PropertyGridRows.h"
#include "browse/preview/QMPriviewAttach.h"
#include "browse/preview/QMPreviewView.h"
#include "controls/WebBrowser2.h"
#include "platform/ribbon/CaptionBar.h"
#include "sources/AddMultipleFiles.h"
#include "companions/pstformat/MessageStoreWriter.h"
#include "tests/app/AppFixture.h"
#include "tests/support/ManyAttachmentsPst.h"
#include "tests/support/ShownText.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WaitFor.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolTip>
#include <QtEndian>
#include <QTest>
#include <QWebEnginePage>
#include <algorithm>
#include <memory>
#include <utility>

using namespace pelinor::test;

namespace {




// Selects the row alone, as a click does, and lets the list preview it.
void SelectOnly(CQMItemList* list, int row) {
  list->selectionModel()->select(list->model()->index(row, 0),
                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  list->PreviewSelection();
}

// The preview is built in a worker: waits until nothing is being built or waits to be.
bool PreviewSettled(const CMainFrame* frame) {
  return QTest::qWaitFor([frame] { return !frame->IsPreviewPending(); }, kWaitMs);
}

// The text the viewer shows once it has loaded; empty when it shows nothing in time.
QString ShownBodyText(CWebBrowser2* browser) {
  const QDeadlineTimer deadline(kWaitMs);
  while (!deadline.hasExpired()) {
    auto text = std::make_shared<QString>();
    auto done = std::make_shared<bool>(false);
    browser->page()->toPlainText([text, done](const QString& t) {
      *text = t;
      *done = true;
    });
    while (!*done && !deadline.hasExpired()) QTest::qWait(20);
    if (!text->trimmed().isEmpty()) return *text;
    QTest::qWait(50);
  }
  return QString();
}

QString PropertyValue(const CDlgPriviewFileds& page, const QString& tag) {
  for (const PropertyGridRow& row : page.Model().Rows())
    if (row.cells[kColumnPropTag] == tag) return row.cells[kColumnPropValue];
  return QString();
}

// The values of a stored multi-valued binary block (a count, an offset a value, the values), each
// as its hex bytes, "; " between them.
QString MultiBinaryValues(const QByteArray& block) {
  const auto word = [&](qsizetype at) { return qFromLittleEndian<quint32>(block.constData() + at); };
  if (block.size() < 4) return QString();
  const qsizetype count = word(0);
  QStringList values;
  for (qsizetype i = 0; i < count && 8 + 4 * i <= block.size(); ++i) {
    const qsizetype start = word(4 + 4 * i), end = i + 1 < count ? word(8 + 4 * i) : block.size();
    values << QString::fromLatin1(block.mid(start, end - start).toHex(' '));
  }
  return values.join(QStringLiteral("; "));
}

}  // namespace

class PreviewPane : public StartedAppTest {
 protected:

  void Start(const QString& fixture) {
    const QString pst = CopyFixtureToTemp(fixture);
    ASSERT_FALSE(pst.isEmpty());
    StartWith(pst);
  }

  void StartWith(const QString& pst) {
    QueueAddFiles({pst});
    run = std::make_unique<StartedApp>(true);
    ASSERT_TRUE(run->started);
    frame = run->frame;
    pane = frame->PreviewPane();
    ASSERT_TRUE(frame->Engine()->IsLoaded()) << frame->Engine()->m_strLoadError.toStdString();
    ASSERT_EVENTUALLY(!TestUiHooks().Dialogs().empty(), kWaitMs);
    ASSERT_GT(frame->FoldersTree()->topLevelItemCount(), 0);
  }

  // Lists the folder and waits until it holds rows items.
  void ListFolder(const QString& name, int rows) {
    QTreeWidgetItem* folder = FindFolder(frame->FoldersTree()->topLevelItem(0), name);
    ASSERT_NE(folder, nullptr);
    frame->FoldersTree()->setCurrentItem(folder);
    ASSERT_EVENTUALLY_EQ(frame->Caption()->Text(), CQMItemView::FolderCaption(name, rows), kWaitMs);
    ASSERT_TRUE(PreviewSettled(frame));
  }

  // Lists the folder (found by name anywhere in the first file's tree) and waits until it shows
  // more than minRows items and its first item's preview is built.
  void ShowFolder(const QString& name, int minRows = 0) {
    QTreeWidgetItem* folder = FindFolder(frame->FoldersTree()->topLevelItem(0), name);
    ASSERT_NE(folder, nullptr);
    frame->FoldersTree()->setCurrentItem(folder);
    // A failed wait fails the test (a QTRY macro would only leave this function).
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame->ItemList()->GetRowCount() > minRows; }, kWaitMs))
        << frame->ItemList()->GetRowCount() << " rows in " << name.toStdString();
    ASSERT_TRUE(PreviewSettled(frame));
  }

  CMainFrame* frame = nullptr;
  CQMPreviewView* pane = nullptr;
};

TEST_F(PreviewPane, ShowsHeaderBodyAndTabsOfEachBodyKindOnce) {
  Start(QStringLiteral("tika-testPST_variousBodyTypes.pst"));
  if (HasFatalFailure() || IsSkipped()) return;
  ListFolder(QStringLiteral("tmp"), 4);
  if (HasFatalFailure() || IsSkipped()) return;
  CQMItemList* list = frame->ItemList();
  CDlgItemPriview* body = pane->ItemPage();

  // No row: the default page with empty tabs.
  list->clearSelection();
  list->PreviewSelection();
  EXPECT_TRUE(pane->IsDefaultPageShown());
  EXPECT_EQ(pane->PropertyPage()->Model().Rows().size(), 0);
  EXPECT_EQ(pane->RecipientPage()->Rows().rowCount(), 0);
  EXPECT_EQ(pane->DefaultPage()->TitleLabel()->text(), QStringLiteral("Tarvox Pelinor"));

  QStringList bodies;
  const QRegularExpression guidName(QStringLiteral(
      "^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}\\.mht$"));
  QStringList shownFiles;
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    QSignalSpy loaded(body->Browser(), &QWebEngineView::loadFinished);
    SelectOnly(list, i);
    ASSERT_TRUE(PreviewSettled(frame));
    const ST_ITEM_ROW* row = list->GetRowAt(i);
    ASSERT_NE(row, nullptr);
    ASSERT_FALSE(pane->IsDefaultPageShown());
    EXPECT_EQ(body->SubjectLabel()->text(), row->m_strSubject);
    EXPECT_EQ(body->SenderLabel()->text(), row->m_strFrom);
    EXPECT_EQ(body->DateLabel()->text(), row->DateText());
    EXPECT_FALSE(body->SentCaption()->isHidden());
    EXPECT_FALSE(body->DateCaption()->isHidden());
    ASSERT_TRUE(body->ShownProblem().isEmpty()) << body->ShownProblem().toStdString();

    // One preview file at a time, named by a new GUID.
    const QFileInfo shown(body->ShownFile());
    const QStringList files = shown.dir().entryList(QDir::Files);
    ASSERT_EQ(files, QStringList{shown.fileName()});
    EXPECT_TRUE(guidName.match(shown.fileName()).hasMatch()) << shown.fileName().toStdString();
    EXPECT_EQ(shown.dir().dirName(), QStringLiteral("QuomiraPreview"));
    EXPECT_FALSE(shownFiles.contains(shown.fileName()));
    shownFiles << shown.fileName();

    // The recipients of the fixture's messages are all direct.
    const int recipients = pane->RecipientPage()->Rows().rowCount();
    EXPECT_GT(recipients, 0);
    for (int r = 0; r < recipients; ++r) EXPECT_EQ(pane->RecipientPage()->Rows().item(r, 3)->text(), "TO");
    EXPECT_EQ(PropertyValue(*pane->PropertyPage(), QStringLiteral("0x0037")), row->m_strSubject);

    const QString address = QUrl::fromLocalFile(body->ShownFile()).toString();
    ASSERT_EVENTUALLY(!loaded.isEmpty() && body->Browser()->url().toString() == address, kWaitMs);
    bodies << ShownBodyText(body->Browser());

    // The same row again, alone or with another row after it, fetches nothing.
    SelectOnly(list, i);
    EXPECT_FALSE(frame->IsPreviewPending());
    EXPECT_EQ(body->ShownFile(), shown.filePath());
    if (i < 3) {
      list->selectionModel()->select(list->model()->index(i + 1, 0),
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
      list->PreviewSelection();
    }
    EXPECT_FALSE(frame->IsPreviewPending());
    EXPECT_EQ(body->ShownFile(), shown.filePath());
  }
  const QString all = bodies.join(QStringLiteral("\n"));
  for (const char* text : {"This is the original email", "Forwarded plain text", "Forwarded RTF"})
    EXPECT_TRUE(all.contains(QLatin1String(text))) << text << "\n" << all.toStdString();

  list->clearSelection();
  list->PreviewSelection();
  EXPECT_TRUE(pane->IsDefaultPageShown());
  EXPECT_EQ(pane->RecipientPage()->Rows().rowCount(), 0);
}

// Recovered text that looks like markup (a picture, bold words) shows as written wherever it is read
// whole: the subject's tooltip over the preview's header and the property tab's tooltips.
TEST_F(PreviewPane, MarkupInRecoveredTextShowsAsWritten) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("markup.pst"));
  const QString folderName = QStringLiteral("<b>Board</b>");
  const QString subject = QStringLiteral("<img src=\"file:///etc/hosts\"><b>Your account is closed</b> &lt;see&gt; "
                                         "the attached notice and answer within a day or it goes for good");
  {
    namespace pst = pelinor::pst;
    pst::PstWriter writer;
    QString error;
    ASSERT_TRUE(writer.Create(path, QStringLiteral("Markup"), QString(), &error)) << error.toStdString();
    const std::uint32_t folder = writer.GetOrCreateFolderPath({folderName}, {QStringLiteral("IPF.Note")}, &error);
    ASSERT_NE(folder, 0u) << error.toStdString();
    pst::PstMessage message;
    message.properties.Set(pst::prop::kMessageClass, pst::PropertyValue::String(QStringLiteral("IPM.Note")));
    message.properties.Set(pst::prop::kSubject, pst::PropertyValue::String(subject));
    message.properties.Set(pst::prop::kBody, pst::PropertyValue::String(QStringLiteral("Body.")));
    ASSERT_TRUE(writer.AppendMessage(folder, message, &error)) << error.toStdString();
    ASSERT_TRUE(writer.Close(&error)) << error.toStdString();
  }
  StartWith(path);
  if (HasFatalFailure()) return;
  ShowFolder(folderName);
  if (HasFatalFailure()) return;
  SelectOnly(frame->ItemList(), 0);
  ASSERT_TRUE(PreviewSettled(frame));
  CDlgItemPriview* body = pane->ItemPage();
  body->resize(body->SubjectLabel()->fontMetrics().horizontalAdvance(subject) / 2 + 200, body->height());
  ASSERT_TRUE(body->SubjectLabel()->text().endsWith(QChar(0x2026))) << body->SubjectLabel()->text().toStdString();
  EXPECT_EQ(ShownToolTipText(body->SubjectLabel()->toolTip()), subject);
  const QAbstractItemModel& properties = pane->PropertyPage()->Model();
  int subjects = 0;
  for (int row = 0; row < properties.rowCount(); ++row) {
    const QModelIndex value = properties.index(row, kColumnPropValue);
    if (value.data(Qt::DisplayRole).toString() != subject) continue;
    ++subjects;
    EXPECT_EQ(ShownToolTipText(value.data(Qt::ToolTipRole).toString()), subject);
  }
  EXPECT_GT(subjects, 0);
}

// Recovered names hold what their writer put there: format controls that make "invoice", U+202E,
// "fdp.exe" read as "invoiceexe.pdf", and line breaks that forge a second line in a one-line
// label ("<store>: <Item Count = n>"). Every place that shows such a name shows its visible
// characters on one line; the items keep the names as they are.
TEST_F(PreviewPane, RecoveredNamesShowOnOneLineWithoutFormatControls) {
  const auto kNames = pelinor::test::HostileRecoveredNames();
  const QString store = QStringLiteral("Store\r\nX-Injected: 1"), shownStore = QStringLiteral("Store X-Injected: 1");
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("names.pst"));
  {
    namespace pst = pelinor::pst;
    const auto text = [](const QString& value) { return pst::PropertyValue::String(value); };
    pst::PstWriter writer;
    QString error;
    ASSERT_TRUE(writer.Create(path, store, QString(), &error)) << error.toStdString();
    for (const auto& name : kNames) {
      const std::uint32_t folder = writer.GetOrCreateFolderPath({name.raw}, {QStringLiteral("IPF.Note")}, &error);
      ASSERT_NE(folder, 0u) << error.toStdString();
      pst::PstMessage message;
      message.properties.Set(pst::prop::kMessageClass, text(QStringLiteral("IPM.Note")));
      message.properties.Set(pst::prop::kSubject, text(name.raw));
      message.properties.Set(pst::prop::kSenderName, text(name.raw));
      message.properties.Set(pst::prop::kSentRepresentingName, text(name.raw));
      message.properties.Set(pst::prop::kBody, text(QStringLiteral("Body.")));
      for (const auto& attached : kNames) {
        pst::PstAttachment attachment;
        attachment.properties.Set(pst::prop::kAttachMethod, pst::PropertyValue::Int32(1));
        attachment.properties.Set(pst::prop::kAttachLongFilename, text(attached.raw));
        attachment.data = QByteArrayLiteral("x");
        message.attachments.push_back(attachment);
        pst::PstRecipient recipient;
        recipient.properties.Set(pst::prop::kDisplayName, text(attached.raw));
        recipient.properties.Set(pst::prop::kRecipientType, pst::PropertyValue::Int32(1));
        message.recipients.push_back(recipient);
      }
      ASSERT_TRUE(writer.AppendMessage(folder, message, &error)) << error.toStdString();
    }
    ASSERT_TRUE(writer.Close(&error)) << error.toStdString();
  }
  StartWith(path);
  if (HasFatalFailure()) return;
  CQMFoldersTree* tree = frame->FoldersTree();
  CQMItemList* list = frame->ItemList();
  QTreeWidgetItem* storeItem = FindFolder(tree->topLevelItem(0), store);
  ASSERT_NE(storeItem, nullptr);
  EXPECT_EQ(ShownCellText(*tree, tree->indexFromItem(storeItem)), shownStore);
  tree->setCurrentItem(storeItem);
  ASSERT_EVENTUALLY_EQ(frame->Caption()->Text(), shownStore + QStringLiteral(": <Item Count = 0>"), kWaitMs);

  // The names a view shows of the model's cells in column, in row order.
  const auto shownColumn = [](const QAbstractItemView& view, int column) {
    QStringList shown;
    for (int row = 0; row < view.model()->rowCount(); ++row) shown << ShownCellText(view, view.model()->index(row, column));
    shown.sort();
    return shown.join(QStringLiteral(" | "));
  };
  QStringList allShown, allRaw;
  for (const auto& name : kNames) allShown << name.shown;
  for (const auto& name : kNames) allRaw << name.raw;
  allShown.sort();
  allRaw.sort();
  const QString shownNames = allShown.join(QStringLiteral(" | "));
  for (const auto& name : kNames) {
    SCOPED_TRACE(name.shown.toStdString());
    QTreeWidgetItem* folder = FindFolder(tree->topLevelItem(0), name.raw);
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(ShownCellText(*tree, tree->indexFromItem(folder)), name.shown);
    tree->setCurrentItem(folder);
    ASSERT_EVENTUALLY_EQ(frame->Caption()->Text(), name.shown + QStringLiteral(": <Item Count = 1>"), kWaitMs);
    ASSERT_TRUE(PreviewSettled(frame));

    const ST_ITEM_ROW* row = list->GetRowAt(0);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->m_strSubject, name.raw);
    EXPECT_EQ(ShownCellText(*list, list->model()->index(0, ST_ITEM_ROW::kSubject)), name.shown);
    EXPECT_EQ(ShownCellText(*list, list->model()->index(0, ST_ITEM_ROW::kFrom)), name.shown);
    list->setColumnWidth(ST_ITEM_ROW::kSubject, 20);
    EXPECT_EQ(ShownToolTipText(ToolTipAt(*list, list->model()->index(0, ST_ITEM_ROW::kSubject))), name.shown);
    QToolTip::hideText();

    SelectOnly(list, 0);
    ASSERT_TRUE(PreviewSettled(frame));
    CDlgItemPriview* body = pane->ItemPage();
    body->resize(1600, body->height());
    EXPECT_EQ(body->SubjectLabel()->text(), name.shown);
    EXPECT_EQ(shownColumn(*pane->RecipientPage()->Grid(), 0), shownNames);
    CQMPriviewAttach* attachments = pane->AttachmentList();
    EXPECT_EQ(shownColumn(*attachments, 1), shownNames);
    QStringList kept;
    for (int r = 0; r < attachments->Rows().rowCount(); ++r) kept << attachments->Rows().item(r, 1)->text();
    kept.sort();
    EXPECT_EQ(kept, allRaw);
  }
}

TEST_F(PreviewPane, IsBuiltInAWorkerAndTheNewestSelectionWins) {
  Start(QStringLiteral("tika-testPST_variousBodyTypes.pst"));
  if (HasFatalFailure() || IsSkipped()) return;
  ListFolder(QStringLiteral("tmp"), 4);
  if (HasFatalFailure() || IsSkipped()) return;
  CQMItemList* list = frame->ItemList();
  CDlgItemPriview* body = pane->ItemPage();
  const QString firstShown = body->ShownFile();

  // Each selection returns before its item is fetched; the ones passed over are never shown.
  for (int i = 1; i < 4; ++i) {
    SelectOnly(list, i);
    EXPECT_TRUE(frame->IsPreviewPending()) << i;
  }
  ASSERT_TRUE(PreviewSettled(frame));
  const ST_ITEM_ROW* last = list->GetRowAt(3);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(body->SubjectLabel()->text(), last->m_strSubject);
  EXPECT_EQ(PropertyValue(*pane->PropertyPage(), QStringLiteral("0x0037")), last->m_strSubject);
  EXPECT_NE(body->ShownFile(), firstShown);
  EXPECT_EQ(QFileInfo(body->ShownFile()).dir().entryList(QDir::Files).size(), 1);

  // A folder listed while a preview is being built shows nothing of the old folder's item.
  SelectOnly(list, 0);
  frame->LoadFolderItems(nullptr, QString());
  ASSERT_TRUE(PreviewSettled(frame));
  EXPECT_TRUE(pane->IsDefaultPageShown());
}

// The Unicode and the 8-bit twin of the same sample.
class PreviewPaneSample : public PreviewPane, public ::testing::WithParamInterface<const char*> {};

// A message of many attachments that its page does not show: the attachment tab lists them
// all, and the preview writes none of them out (each is read when opened or saved).
TEST_F(PreviewPane, WritesNoAttachmentItsPageDoesNotShow) {
  constexpr int kAttachments = 400;
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("many.pst"));
  QString error;
  ASSERT_TRUE(pelinor::test::WriteManyAttachmentsPst(path, kAttachments, QStringLiteral("Report.txt"),
                                                     [](int) { return QByteArray(1, 'x'); }, &error))
      << error.toStdString();
  QueueAddFiles({path});
  run = std::make_unique<StartedApp>(true);
  ASSERT_TRUE(run->started);
  frame = run->frame;
  pane = frame->PreviewPane();
  ASSERT_EVENTUALLY(!TestUiHooks().Dialogs().empty(), kWaitMs);
  // Where the engine writes attachments it is asked for: its folder changes with every file.
  const QString written = frame->Engine()->GetPSTTempFolderName();
  ASSERT_FALSE(written.isEmpty());
  const QDateTime before = QFileInfo(written).lastModified();
  ShowFolder(QStringLiteral("Inbox"));
  SelectOnly(frame->ItemList(), 0);
  ASSERT_TRUE(PreviewSettled(frame));
  EXPECT_EQ(pane->AttachmentList()->GetRowCount(), kAttachments);
  EXPECT_EQ(QFileInfo(written).lastModified(), before);
}

TEST_P(PreviewPaneSample, PropertyTabShowsTheSubject) {
  const QString fixture = QString::fromLatin1(GetParam());
  Start(fixture);
  if (HasFatalFailure() || IsSkipped()) return;
  ListFolder(fixture.contains(QLatin1Char('1')) ? QStringLiteral("Sample1") : QStringLiteral("Sample2"), 1);
  if (HasFatalFailure() || IsSkipped()) return;
  // Listing selects the first row, which previews it (ListFolder waits for the preview).
  ASSERT_FALSE(pane->IsDefaultPageShown());
  EXPECT_EQ(PropertyValue(*pane->PropertyPage(), QStringLiteral("0x0037")), QStringLiteral("Here is a sample message"));
  EXPECT_EQ(pane->ItemPage()->SubjectLabel()->text(), QStringLiteral("Here is a sample message"));
  ASSERT_EQ(pane->AttachmentList()->GetRowCount(), 1);

  // Save from the attachment list's menu reaches the grid through the frame and fetches the
  // previewed item again.
  pane->Tabs()->setCurrentIndex(CQMPreviewView::kAttachmentTab);
  pane->AttachmentList()->selectRow(0);
  ASSERT_EQ(frame->OnUpdateCommand(ID_ATTACH_SAVE), std::optional<bool>(true));
  QTemporaryDir target;
  ASSERT_TRUE(target.isValid());
  TestUiHooks().QueueFolder(target.path());
  EXPECT_TRUE(frame->OnCommand(ID_ATTACH_SAVE));
  const QFileInfoList saved = QDir(target.path()).entryInfoList(QDir::Files);
  ASSERT_EQ(saved.size(), 1) << TestUiHooks().MessageTexts().join(QStringLiteral(" | ")).toStdString();
  EXPECT_GT(saved.front().size(), 0);
}

INSTANTIATE_TEST_SUITE_P(UnicodeAnd8Bit, PreviewPaneSample,
                         ::testing::Values("pstsdk-sample1.pst", "pstsdk-sample2.pst"));

// Without a PST to fetch from, a selected row must not leave the previous item on show.
TEST(PreviewPaneWithoutPst, SelectedRowReturnsToTheDefaultPage) {
  ClearProgramSettings();
  StartedApp run;
  ASSERT_TRUE(run.started);
  CQMPreviewView* pane = run.frame->PreviewPane();
  EXPECT_TRUE(pane->IsDefaultPageShown()) << "the default page at start";
  pane->SetHeader(QStringLiteral("Earlier item"), QStringLiteral("Someone"), QStringLiteral("Today"));
  pane->ShowTabs();

  ST_ITEM_ROW row;
  row.m_strSubject = QStringLiteral("Other item");
  run.frame->PreviewItem(&row);
  EXPECT_TRUE(pane->IsDefaultPageShown());
  EXPECT_EQ(pane->PropertyPage()->Model().Rows().size(), 0);
  TestUiHooks().QueueMessageBoxAnswer(IDYES);
}

// What the preview and the list show of an item: the sender under "From:", a subject too long for
// the pane ended with "..." (the whole one in its tooltip), binary values as hex bytes, and an
// appointment's start and end ("When:"), its start being the list's date too.
TEST_F(PreviewPane, HeaderPropertiesAndAppointmentsReadAsAPersonExpects) {
  // The Outlook.com OST: its holidays calendar holds appointments of many days (the other OST's
  // calendar holds one), its Inbox mail with a subject too long for a narrow pane.
  Start(QStringLiteral("pstextractor-outlook-4k.ost"));
  if (HasFatalFailure() || IsSkipped()) return;
  ShowFolder(QStringLiteral("United States holidays"), 1);
  if (HasFatalFailure()) return;
  CQMItemList* list = frame->ItemList();
  CDlgItemPriview* body = pane->ItemPage();
  QSet<QString> listDates;
  int appointments = 0;
  // A few rows are enough: each preview renders its body.
  for (int i = 0; i < std::min(list->GetRowCount(), 4); ++i) {
    SCOPED_TRACE(i);
    SelectOnly(list, i);
    ASSERT_TRUE(PreviewSettled(frame));
    const ST_ITEM_ROW* row = list->GetRowAt(i);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(body->SentCaption()->text(), QStringLiteral("From:"));
    // Binary values: hex bytes, never their bytes read as text.
    static const QRegularExpression hex(QStringLiteral("^([0-9a-f]{2}( [0-9a-f]{2})*)?$"));
    for (const PropertyGridRow& property : pane->PropertyPage()->Model().Rows())
      if (property.cells[kColumnPropType] == QStringLiteral("PT_BINARY")) {
        EXPECT_TRUE(hex.match(property.cells[kColumnPropValue]).hasMatch())
            << property.cells[kColumnPropTag].toStdString() << ": " << property.cells[kColumnPropValue].toStdString();
      }
    if (body->DateCaption()->text() != QStringLiteral("When:")) continue;
    ++appointments;
    // The start, then the end; the list's date is the start.
    const QStringList when = body->DateLabel()->text().split(QStringLiteral(" - "));
    ASSERT_EQ(when.size(), 2) << body->DateLabel()->text().toStdString();
    EXPECT_EQ(when[0], row->DateText());
    listDates.insert(row->DateText());
  }
  EXPECT_GT(appointments, 1);
  EXPECT_GT(listDates.size(), 1) << "appointments of different days show different dates";

  // A subject wider than the pane ends in "..." at the pane's edge; its tooltip holds it whole.
  ShowFolder(QStringLiteral("Inbox"));
  if (HasFatalFailure()) return;
  SelectOnly(list, 0);
  ASSERT_TRUE(PreviewSettled(frame));
  const QString subject = list->GetRowAt(0)->m_strSubject;
  ASSERT_FALSE(subject.isEmpty());
  body->resize(body->SubjectLabel()->fontMetrics().horizontalAdvance(subject) / 2 + 200, body->height());
  const QString shown = body->SubjectLabel()->text();
  EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
  EXPECT_TRUE(subject.startsWith(shown.chopped(1))) << shown.toStdString();
  EXPECT_EQ(ShownToolTipText(body->SubjectLabel()->toolTip()), subject);
  EXPECT_LE(body->SubjectLabel()->geometry().right(), body->DateCaption()->geometry().left());
}

// The list dates each appointment of an Outlook calendar by the start its preview shows ("When:"),
// whose contents table gives the start only as a named value: the holidays of a calendar do not
// all read as one day.
class PreviewPaneCalendar : public PreviewPane,
                            public ::testing::WithParamInterface<std::pair<const char*, const char*>> {};

TEST_P(PreviewPaneCalendar, ListRowsShowTheStartThePreviewShows) {
  Start(QString::fromUtf8(GetParam().first));
  if (HasFatalFailure() || IsSkipped()) return;
  ShowFolder(QString::fromUtf8(GetParam().second));
  if (HasFatalFailure()) return;
  CQMItemList* list = frame->ItemList();
  CDlgItemPriview* body = pane->ItemPage();
  QSet<QString> listDates;
  // A few rows are enough: each preview renders its body.
  const int rows = std::min(list->GetRowCount(), 4);
  for (int i = 0; i < rows; ++i) {
    SCOPED_TRACE(i);
    SelectOnly(list, i);
    ASSERT_TRUE(PreviewSettled(frame));
    const ST_ITEM_ROW* row = list->GetRowAt(i);
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(body->DateCaption()->text(), QStringLiteral("When:"));
    EXPECT_EQ(body->DateLabel()->text().section(QStringLiteral(" - "), 0, 0), row->DateText());
    listDates.insert(row->DateText());
  }
  // Every row of the list, not only those previewed, reads as its own day.
  for (int i = rows; i < list->GetRowCount(); ++i) listDates.insert(list->GetRowAt(i)->DateText());
  if (list->GetRowCount() > 1) EXPECT_GT(listDates.size(), size_t(list->GetRowCount()) / 2);
}

INSTANTIATE_TEST_SUITE_P(OutlookCalendars, PreviewPaneCalendar,
                         ::testing::Values(std::pair{"aspose-SampleOstFile.ost", "Calendar"},
                                           std::pair{"pstextractor-outlook-4k.ost", "United States holidays"}),
                         [](const auto& info) { return std::string(info.index == 0 ? "Ost" : "Ost4k"); });

// An item of an Outlook-made OST in the Property tab: binary values (search keys, the conversation
// index, entry ids, GUIDs) read as their hex bytes, however much of them is printable, and no
// name of a named property or of its set is cut by its column.
TEST_F(PreviewPane, PropertyTabShowsBinaryValuesAsHexAndNamesWhole) {
  Start(QStringLiteral("pstextractor-outlook-4k.ost"));
  if (HasFatalFailure() || IsSkipped()) return;
  ShowFolder(QStringLiteral("Inbox"));
  if (HasFatalFailure()) return;
  CQMItemList* list = frame->ItemList();
  SelectOnly(list, 0);
  ASSERT_TRUE(PreviewSettled(frame));
  pane->Tabs()->setCurrentWidget(pane->PropertyPage());
  const CDlgPriviewFileds& page = *pane->PropertyPage();
  const QList<PropertyGridRow> rows = page.Model().Rows();

  // Two lower-case hex digits a byte, a space between bytes.
  const auto isHex = [](const QString& text) {
    return !text.isEmpty() && QByteArray::fromHex(text.toLatin1()).toHex(' ') == text.toLatin1();
  };
  const auto cell = [&](const QString& tag, int column) {
    for (const PropertyGridRow& row : rows)
      if (row.cells[kColumnPropTag] == tag) return row.cells[std::size_t(column)];
    return QString();
  };
  // The sender's search key is "SMTP:" and the address in capitals, stored as bytes (pffexport
  // reads it as type 0x0102 too); the conversation index begins with its reserved byte 01.
  EXPECT_EQ(cell(QStringLiteral("0x003b"), kColumnPropType), QStringLiteral("PT_BINARY"));
  const QString searchKey = cell(QStringLiteral("0x003b"), kColumnPropValue);
  ASSERT_TRUE(isHex(searchKey)) << searchKey.toStdString();
  EXPECT_EQ(QString::fromLatin1(QByteArray::fromHex(searchKey.toLatin1())).remove(QChar(0)),
            QStringLiteral("SMTP:") + cell(QStringLiteral("0x0065"), kColumnPropValue).toUpper());
  EXPECT_EQ(cell(QStringLiteral("0x0071"), kColumnPropType), QStringLiteral("PT_BINARY"));
  const QString conversation = cell(QStringLiteral("0x0071"), kColumnPropValue);
  EXPECT_TRUE(isHex(conversation) && conversation.startsWith(QLatin1String("01 01 "))) << conversation.toStdString();

  int binaries = 0, named = 0;
  const QTableView* grid = page.Grid();
  const QFontMetrics metrics(grid->font());
  for (const PropertyGridRow& row : rows) {
    SCOPED_TRACE((row.cells[kColumnPropTag] + row.cells[kColumnNamedPropName]).toStdString());
    const QString& type = row.cells[kColumnPropType];
    if (type == QLatin1String("PT_BINARY") || type == QLatin1String("PT_CLSID")) {
      ++binaries;
      const QString& value = row.cells[kColumnPropValue];
      EXPECT_TRUE(isHex(value)) << value.left(300).toStdString();
      // The same bytes in the same order as the hex column.
      EXPECT_EQ(QStringLiteral(" ") + value, row.cells[kColumnPropValueHex]);
    }
    if (row.cells[kColumnNamedPropName].isEmpty()) continue;
    ++named;
    for (int column : {int(kColumnNamedPropName), int(kColumnNamedPropGuid)})
      EXPECT_LT(metrics.horizontalAdvance(row.cells[std::size_t(column)]), grid->columnWidth(column))
          << row.cells[std::size_t(column)].toStdString();
  }
  EXPECT_GT(binaries, 10);
  EXPECT_GT(named, 10);
}

// A distribution list in the Property tab: its members and their one-off entries are each several
// binary values in one property; each value reads as its hex bytes, the values apart, and not the
// stored block with its count and offsets.
TEST_F(PreviewPane, PropertyTabShowsEachValueOfAMultiValuedBinaryApart) {
  Start(QStringLiteral("javalibpst-dist-list.pst"));
  if (HasFatalFailure() || IsSkipped()) return;
  ShowFolder(QStringLiteral("Contacts"));
  if (HasFatalFailure()) return;
  CQMItemList* list = frame->ItemList();
  int multiBinaries = 0;
  for (int i = 0; i < list->GetRowCount(); ++i) {
    SCOPED_TRACE(i);
    SelectOnly(list, i);
    ASSERT_TRUE(PreviewSettled(frame));
    for (const PropertyGridRow& row : pane->PropertyPage()->Model().Rows()) {
      if (row.cells[kColumnPropType] != QLatin1String("PT_MV_BINARY")) continue;
      ++multiBinaries;
      const QString& value = row.cells[kColumnPropValue];
      // The hex column holds the stored block: the count, an offset a value, then the values.
      const QByteArray block = QByteArray::fromHex(row.cells[kColumnPropValueHex].toLatin1());
      ASSERT_GE(block.size(), 4);
      EXPECT_EQ(value.split(QStringLiteral("; ")).size(), qsizetype(qFromLittleEndian<quint32>(block.constData()))) << value.toStdString();
      EXPECT_EQ(value, MultiBinaryValues(block)) << row.cells[kColumnPropValueHex].toStdString();
    }
  }
  // The list's members and their one-off entries, three each.
  EXPECT_EQ(multiBinaries, 2);
}
