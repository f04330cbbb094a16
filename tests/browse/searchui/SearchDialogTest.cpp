// The search dialog over the sample files through the real engine: criteria, results with their
// folders, stopping, clearing, closing, refusals and the loading of folders not yet loaded.

#include "BrowseTestFrame.h"
#include "HeaderBuilder.h"
#include "browse/ItemFilterHeader.h"
#include "browse/ItemRow.h"
#include "browse/search/SearchCriteria.h"
#include "browse/searchui/DlgSearch.h"
#include "engine/PSTEngineLibrary.h"
#include "engine/records/QMRecords.h"
#include "platform/OleDateTime.h"
#include "platform/UiHooks.h"
#include "tests/support/ScriptedUiHooks.h"
#include "tests/support/TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QRegularExpression>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <map>
#include <set>

using pelinor::test::FixturePst;
using pelinor::test::TestUiHooks;

namespace {

// The two closing texts Search waits for, and the question that Stop, or Escape during a run, puts
// before stopping.
const QString kCompleted = QStringLiteral("Search process completed successfully");
const QString kStopped = QStringLiteral("Search process stopped by the user");
const QString kStopQuestion = QStringLiteral("Would you like to stop the current search process?");

// One result row reduced to what the tests compare: red records whether its folder-name cell is
// drawn pure red (255,0,0).
struct Result {
  QString subject;
  QString folder;
  double date;
  bool red;
};

// A dialog over one PST whose root is the main tree's current item.
struct SearchSetup {
  // Adds the fixture to the frame's main tree, makes its root current and names it to the engine,
  // before any dialog is opened on the setup. The tests that expect recovered items in red pass
  // true for advancedScan.
  explicit SearchSetup(const QString& fixture, bool advancedScan = false) {
    path = FixturePst(fixture);
    root = frame.AddPst(path, advancedScan);
    frame.tree->Control().SelectItem(root);
    frame.engine->SelectedPSTFile(path);
  }
  BrowseTestFrame frame;
  QString path;
  // The main-tree item of the added PST, from which tests look up folders such as Sample1.
  HTREEITEM root = nullptr;
};

// A template, so that subclasses overriding the dialog's hooks (StopAtFirstItem and the others)
// open the same way as CDlgSearch.
template <class Dialog = CDlgSearch>
std::unique_ptr<Dialog> OpenDialog(SearchSetup& s) {
  auto dialog = std::make_unique<Dialog>(s.frame.engine.get(), s.frame.tree, s.frame.mail.get());
  dialog->show();
  PumpPendingMessages();  // the posted tree fill
  return dialog;
}

// Presses Search and waits for the closing message; returns it.
QString Search(CDlgSearch& dialog) {
  // Only message boxes shown after this count are read, so texts left by earlier searches are
  // ignored.
  const size_t before = TestUiHooks().MessageBoxes().size();
  dialog.OnSearch();
  // A refused search (a validation message, or No to clearing earlier results) never reaches the
  // running state, and it yields an empty string without waiting.
  if (dialog.GetRunState() != RUN_STATE_RUNNING) return QString();
  // Takes up to 19 new boxes one at a time and skips texts such as the stop question until one
  // reads completed or stopped. A wait that runs out returns "<timeout>", so the calling assertion
  // shows why it failed.
  for (size_t n = before + 1; n < before + 20; ++n) {
    if (!TestUiHooks().WaitForMessageBoxes(n, 60000)) return QStringLiteral("<timeout>");
    const QString text = TestUiHooks().MessageTexts().last();
    if (text == kCompleted || text == kStopped) return text;
  }
  return QString();
}

// Reads the rows in the list's current order, so results reflect any sorting applied.
std::vector<Result> Results(const CDlgSearch& dialog) {
  std::vector<Result> rows;
  CQMSearchItemList* list = dialog.ResultList();
  for (int i = 0; i < list->GetRowCount(); ++i) {
    const ST_SEARCH_ROW* row = list->GetRow(i);
    rows.push_back({row->m_item.m_strSubject, row->FolderName(), row->m_item.m_dDate,
                    list->RowTextColor(i, ST_SEARCH_ROW::kFolderName) == QColor(255, 0, 0)});
  }
  return rows;
}

// Feeds hand-built headers straight to OnMessage on a dialog with no engine or mail, so counting,
// filtering and row display are checked without a file. Each case gets a fresh dialog with reset
// criteria, its attachment mode and a date choice made relative to now.
TEST(SearchDialogTest, EachItemIsCountedTestedAndShownByItsHeader) {
  using browse_test::Header;
  const QDateTime now = QDateTime::currentDateTime();
  auto make = [](const QString& subject, std::uint32_t flags, std::optional<QDateTime> delivered,
                 std::uint8_t marked) {
    Header h;
    h.subject = subject;
    h.flags = flags;
    h.delivered = delivered;
    h.marked = marked;
    return h;
  };
  const struct {
    const char* what;
    Header header;
    int attachmentMode;
    int dateChoice;
    bool found;
  } cases[] = {
      // Damaged items without sender, subject and date are kept: they are what a search is for;
      // an undated item passes a date criterion.
      {"bare item", Header{}, ST_SEARCH_CRITERIA::kAllItems, ST_SEARCH_CRITERIA::kDateAll, true},
      {"bare item, dated search", Header{}, ST_SEARCH_CRITERIA::kAllItems, ST_SEARCH_CRITERIA::kDateLast7Days, true},
      {"attachment, none wanted", make("a", 0x10, std::nullopt, 0), ST_SEARCH_CRITERIA::kNoAttachment,
       ST_SEARCH_CRITERIA::kDateAll, false},
      {"no attachment, one wanted", make("a", 0, std::nullopt, 0), ST_SEARCH_CRITERIA::kWithAttachment,
       ST_SEARCH_CRITERIA::kDateAll, false},
      {"today, last 7 days", make("d", 0, now, 0), ST_SEARCH_CRITERIA::kAllItems, ST_SEARCH_CRITERIA::kDateLast7Days,
       true},
      {"6 days ago, last 7 days", make("d", 0, now.addDays(-6), 0), ST_SEARCH_CRITERIA::kAllItems,
       ST_SEARCH_CRITERIA::kDateLast7Days, true},
      {"7 days ago, last 7 days", make("d", 0, now.addDays(-7), 0), ST_SEARCH_CRITERIA::kAllItems,
       ST_SEARCH_CRITERIA::kDateLast7Days, false},
      {"recovered", make("r", 0, std::nullopt, 1), ST_SEARCH_CRITERIA::kAllItems, ST_SEARCH_CRITERIA::kDateAll, true},
  };
  // One frame serves every case; only the dialog is recreated.
  BrowseTestFrame frame;
  for (const auto& c : cases) {
    CDlgSearch dialog(nullptr, frame.tree, nullptr);
    ST_SEARCH_CRITERIA* criteria = dialog.Criteria();
    criteria->Reset();
    criteria->m_nAttachmentMode = c.attachmentMode;
    // Now is passed as both bounds, which matter only for Between. Today comes from now.date(), so
    // Last 7 Days passes six days ago but not seven: today and the six days before it.
    criteria->SetDateCriterion(c.dateChoice, OleDateTime(now), OleDateTime(now), now.date());
    const std::unique_ptr<CQMPropertyBag> header = c.header.Build();
    // The same header is posted twice, first as an item and then with PST_ITEM_NONE_1059, which
    // the counts show adds nothing: the total stays 1.
    dialog.OnMessage(WM_PST_ITEM, 0, reinterpret_cast<LPARAM>(header.get()));
    dialog.OnMessage(WM_PST_ITEM, PST_ITEM_NONE_1059, reinterpret_cast<LPARAM>(header.get()));  // no item
    // TotalCount counts every item read, FoundCount only those passing the criteria, and the label
    // is built through FormatFoundLabel from the found count.
    EXPECT_EQ(dialog.TotalCount(), 1) << c.what;
    EXPECT_EQ(dialog.FoundCount(), c.found ? 1 : 0) << c.what;
    EXPECT_EQ(dialog.CountLabelText(), dialog.FormatFoundLabel(c.found ? 1 : 0)) << c.what;
    ASSERT_EQ(dialog.ResultList()->GetRowCount(), c.found ? 1 : 0) << c.what;
    if (!c.found) continue;
    const ST_SEARCH_ROW* row = dialog.ResultList()->GetRow(0);
    // The header's marker is copied onto the row, and a marker of 1 draws the subject red.
    EXPECT_EQ(row->m_item.m_nMarker, c.header.marked) << c.what;
    EXPECT_EQ(dialog.ResultList()->RowTextColor(0, ST_ITEM_ROW::kSubject) == QColor(255, 0, 0), c.header.marked == 1)
        << c.what;
    // A row's date is positive exactly when the header carried a delivery time, so undated items
    // keep a non-positive date.
    EXPECT_EQ(row->m_item.m_dDate > 0, c.header.delivered.has_value()) << c.what;
  }
}

TEST(SearchDialogTest, FillingLoadsTheUnloadedPstThroughTheProgressDialog) {
  PELINOR_REQUIRE_FIXTURES();
  SearchSetup s("pstsdk-sample1.pst");
  auto dialog = OpenDialog(s);
  // Opening the dialog over a PST whose folders are not yet loaded expands it in the frame and
  // shows the CDlgGetFolderProgress dialog recorded by the UI hooks.
  EXPECT_EQ(s.frame.expanded, QStringList{s.path});
  bool progressShown = false;
  for (const auto& shown : TestUiHooks().Dialogs()) progressShown |= shown.className == "CDlgGetFolderProgress";
  EXPECT_TRUE(progressShown);
  CSourceFolderTree* tree = dialog->FolderTree();
  TreeControl& c = tree->Control();
  // The dialog's copied tree has its own root, labelled with the PST path and already checked.
  const HTREEITEM copyRoot = c.GetRootItem();
  ASSERT_NE(copyRoot, nullptr);
  EXPECT_EQ(c.GetItemText(copyRoot), s.path);
  EXPECT_TRUE(c.GetCheck(copyRoot));
  // Every copied folder arrived checked and stands for its main-tree item.
  int folders = 0;
  // A depth-first walk over the copy: each item must be checked and carry the text of its MainItem
  // in the main tree, and at least two must be folders.
  std::function<void(HTREEITEM)> walk = [&](HTREEITEM item) {
    for (HTREEITEM child = c.GetChildItem(item); child; child = c.GetNextSiblingItem(child)) {
      EXPECT_TRUE(c.GetCheck(child)) << c.GetItemText(child).toStdString();
      EXPECT_EQ(c.GetItemText(child), s.frame.tree->Control().GetItemText(tree->MainItem(child)));
      folders += tree->IsFolderItem(child) ? 1 : 0;
      walk(child);
    }
  };
  walk(copyRoot);
  EXPECT_GE(folders, 2);
  EXPECT_TRUE(tree->HasFolderSelection());
  // The store's top item gives no path; a folder below it gives its own name.
  QString classes;
  // The first child of the copy root is the store's top item.
  EXPECT_TRUE(tree->GetFolderPathAndClasses(c.GetChildItem(copyRoot), classes).isEmpty());
  const HTREEITEM mainSample = s.frame.FindFolder(s.root, "Sample1");
  HTREEITEM sample = nullptr;
  // A depth-first search for the copy whose MainItem is the main tree's Sample1; the loop
  // condition stops walking siblings once it is found.
  std::function<void(HTREEITEM)> find = [&](HTREEITEM item) {
    for (HTREEITEM child = c.GetChildItem(item); child && !sample; child = c.GetNextSiblingItem(child)) {
      if (tree->MainItem(child) == mainSample) sample = child;
      find(child);
    }
  };
  find(copyRoot);
  ASSERT_NE(sample, nullptr);
  // The same path and classes as the main tree gives for the folder.
  QString mainClasses;
  const QString mainPath = s.frame.tree->GetFolderPath(mainSample, mainClasses);
  EXPECT_TRUE(mainPath.endsWith("Sample1"));
  EXPECT_EQ(tree->GetFolderPathAndClasses(sample, classes), mainPath);
  // The copy reports the same classes with each "IPF." turned into "IPM.", so Sample1's classes
  // end in IPM.NOTE.
  EXPECT_EQ(classes, QString(mainClasses).replace("IPF.", "IPM."));
  EXPECT_TRUE(classes.endsWith("IPM.NOTE"));
}

TEST(SearchDialogTest, SubjectSearchListsResultsWithTheirFoldersAndRecoveredItemsInRed) {
  PELINOR_REQUIRE_FIXTURES();
  // Advanced scan is on so the file yields recovered items, which the loop below expects in red.
  SearchSetup s("pstsdk-sample1.pst", true);
  auto dialog = OpenDialog(s);
  // An empty criteria search lists every item, the baseline for the narrowed searches that follow.
  ASSERT_EQ(Search(*dialog), kCompleted);
  const std::vector<Result> all = Results(*dialog);
  std::set<QString> folders;
  bool anyRed = false, anyPlain = false;
  for (const Result& r : all) {
    folders.insert(r.folder);
    (r.red ? anyRed : anyPlain) = true;
    // The red folder name marks exactly the rows whose folder name contains "Recovered".
    EXPECT_EQ(r.red, r.folder.contains("Recovered")) << r.folder.toStdString();
  }
  EXPECT_GE(folders.size(), 2u);
  EXPECT_TRUE(anyRed);
  EXPECT_TRUE(anyPlain);
  // The count says what it counts: the items found of those the search read.
  const QRegularExpressionMatch counts =
      QRegularExpression(QStringLiteral("^Found (\\d+) of the (\\d+) items searched$")).match(dialog->CountLabelText());
  ASSERT_TRUE(counts.hasMatch()) << dialog->CountLabelText().toStdString();
  EXPECT_EQ(counts.captured(1).toInt(), static_cast<int>(all.size()));
  EXPECT_GE(counts.captured(2).toInt(), static_cast<int>(all.size()));

  // The trailing semicolon leaves one piece, "SAMPLE message", matched as a case-insensitive part
  // of the subject, as the loop below checks.
  dialog->SearchTab()->m_pageGeneral->m_edText[CDlgSearchGen::kSubject]->setText("SAMPLE message;");
  TestUiHooks().QueueMessageBoxAnswer(IDYES);  // the previous results go
  ASSERT_EQ(Search(*dialog), kCompleted);
  const std::vector<Result> found = Results(*dialog);
  ASSERT_FALSE(found.empty());
  for (const Result& r : found) EXPECT_TRUE(r.subject.contains("sample message", Qt::CaseInsensitive));
  EXPECT_LE(found.size(), all.size());
  EXPECT_FALSE(dialog->MessagesFetched());  // the header decides a subject search
  EXPECT_TRUE(dialog->ClearButton()->isEnabled());

  // Excluding the subject lists the rest.
  dialog->SearchTab()->m_pageGeneral->m_cbMode[CDlgSearchGen::kSubject]->setCurrentIndex(1);
  TestUiHooks().QueueMessageBoxAnswer(IDYES);
  ASSERT_EQ(Search(*dialog), kCompleted);
  EXPECT_EQ(Results(*dialog).size() + found.size(), all.size());
}

TEST(SearchDialogTest, DateClassAndAttachmentSearchesReturnWhatTheFilesHold) {
  PELINOR_REQUIRE_FIXTURES();
  SearchSetup s("tika-testPST.pst");
  auto dialog = OpenDialog(s);
  ASSERT_EQ(Search(*dialog), kCompleted);
  const std::vector<Result> all = Results(*dialog);
  ASSERT_GE(all.size(), 2u);
  CDlgSearchAddvanced* props = dialog->SearchTab()->m_pageAdvanced;
  CDlgSearchAttachment* attach = dialog->SearchTab()->m_pageAttachment;

  // Every search after the first runs over existing rows, so each repeat queues Yes for the
  // question about clearing them.
  auto searchAgain = [&] {
    TestUiHooks().QueueMessageBoxAnswer(IDYES);
    EXPECT_EQ(Search(*dialog), kCompleted);
    return Results(*dialog);
  };

  // "Between" one day and the same day lists exactly the items of that day.
  double earliest = 1e9;
  for (const Result& r : all) if (r.date > 0) earliest = std::min(earliest, r.date);
  ASSERT_LT(earliest, 1e9);
  const QDate day = OleDateTime(earliest).ToDateTime().date();
  props->m_cbDateOperator->setCurrentIndex(ST_SEARCH_CRITERIA::kDateBetween);
  // First is 23:00 and Second 01:00 on the same day; the range is accepted because only the days
  // are compared, so it lists exactly that day's items.
  props->m_dtFirst->setDateTime(QDateTime(day, QTime(23, 0)));
  props->m_dtSecond->setDateTime(QDateTime(day, QTime(1, 0)));
  size_t sameDay = 0;
  // The expected count is taken from the unfiltered results by comparing calendar days.
  for (const Result& r : all) sameDay += (r.date > 0 && OleDateTime(r.date).ToDateTime().date() == day) ? 1 : 0;
  const std::vector<Result> dated = searchAgain();
  EXPECT_EQ(dated.size(), sameDay);
  for (const Result& r : dated) EXPECT_EQ(OleDateTime(r.date).ToDateTime().date(), day);
  // The operator is put back so the class and attachment searches carry no date.
  props->m_cbDateOperator->setCurrentIndex(ST_SEARCH_CRITERIA::kDateAll);

  // A class and its exclusion split the items between them.
  props->m_edMessageClass->setText("  IPM.Note ; ");
  const size_t notes = searchAgain().size();
  props->m_chkClassExclude->setChecked(true);
  const size_t others = searchAgain().size();
  EXPECT_GT(notes, 0u);
  EXPECT_EQ(notes + others, all.size());
  // Both class controls are cleared so the attachment searches run unfiltered by class.
  props->m_edMessageClass->clear();
  props->m_chkClassExclude->setChecked(false);

  // "Attachment Item" and "No Attachment" split them too; a name no attachment has finds none.
  attach->m_cbMode->setCurrentIndex(ST_SEARCH_CRITERIA::kWithAttachment);
  const std::vector<Result> withAttachments = searchAgain();
  attach->m_cbMode->setCurrentIndex(ST_SEARCH_CRITERIA::kNoAttachment);
  // A name typed while No Attachment is chosen does not narrow the result: the two modes still add
  // up to every item.
  attach->m_edName->setText("ignored while hidden");
  const std::vector<Result> without = searchAgain();
  EXPECT_EQ(withAttachments.size() + without.size(), all.size());
  // Choosing either attachment mode alone fetches no whole message.
  EXPECT_FALSE(dialog->MessagesFetched());
  ASSERT_FALSE(withAttachments.empty());
  attach->m_cbMode->setCurrentIndex(ST_SEARCH_CRITERIA::kWithAttachment);
  attach->m_edName->setText("no-such-attachment-name");
  EXPECT_TRUE(searchAgain().empty());
  // With a name to match, each item that has attachments is fetched once to read the names, so the
  // count fetched equals the with-attachment results.
  EXPECT_EQ(dialog->MessagesFetched(), static_cast<int>(withAttachments.size()));
}

TEST(SearchDialogTest, AnAttachmentNameSearchFindsTheItemHoldingIt) {
  PELINOR_REQUIRE_FIXTURES();
  SearchSetup s("pstsdk-sample1.pst");
  auto dialog = OpenDialog(s);
  CDlgSearchAttachment* attach = dialog->SearchTab()->m_pageAttachment;
  attach->m_cbMode->setCurrentIndex(ST_SEARCH_CRITERIA::kWithAttachment);
  // The type list splits into "nothing" and "  JPG ", and only the sample message in Sample1 holds
  // a match.
  attach->m_edType->setText("nothing;  JPG ; ");
  ASSERT_EQ(Search(*dialog), kCompleted);
  const std::vector<Result> found = Results(*dialog);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].subject, "Here is a sample message");
  EXPECT_TRUE(found[0].folder.endsWith("Sample1")) << found[0].folder.toStdString();
}

TEST(SearchDialogTest, ResultsSortByDateBothWaysAndOpenOnlyWhileIdle) {
  PELINOR_REQUIRE_FIXTURES();
  SearchSetup s("tika-testPST.pst");
  auto dialog = OpenDialog(s);
  ASSERT_EQ(Search(*dialog), kCompleted);
  CQMSearchItemList* list = dialog->ResultList();
  ASSERT_GE(list->GetRowCount(), 2);
  for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
    // Sorting the date column again flips the order: the first call sorts ascending and the second
    // descending, and the checks allow equal neighbours.
    list->SortByColumn(ST_ITEM_ROW::kDateTime);
    EXPECT_EQ(list->SortOrder(), order);
    for (int i = 1; i < list->GetRowCount(); ++i) {
      const double previous = list->GetRow(i - 1)->m_item.m_dDate, current = list->GetRow(i)->m_item.m_dDate;
      EXPECT_TRUE(order == Qt::AscendingOrder ? previous <= current : previous >= current) << i;
    }
  }
  // The first and last dates differ, so the order checks above cannot pass on a list of equal
  // dates.
  EXPECT_NE(list->GetRow(0)->m_item.m_dDate, list->GetRow(list->GetRowCount() - 1)->m_item.m_dDate);

  int opened = 0;
  // Opening is routed through m_openItem, replaced here to count calls.
  list->m_openItem = [&](const ST_SEARCH_ROW&) { ++opened; };
  list->selectRow(0);
  // An inactive list ignores Open Item and Select All: nothing opens and the selection stays at
  // the one row.
  list->SetActive(false);  // as during a search
  list->OnListMenuCommand(CQMSearchItemList::ID_OPEN_ITEM);
  list->OnListMenuCommand(CQMSearchItemList::ID_SELECT_ALL);
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(list->CountSelectedRows(), 1);
  list->SetActive(true);
  list->OnListMenuCommand(CQMSearchItemList::ID_OPEN_ITEM);
  EXPECT_EQ(opened, 1);
  list->OnListMenuCommand(CQMSearchItemList::ID_SELECT_ALL);
  EXPECT_EQ(list->CountSelectedRows(), list->GetRowCount());
  // Exporting and saving are enabled.
  std::unique_ptr<QMenu> menu = list->CreateContextMenu();
  for (QAction* action : menu->actions()) {
    const UINT id = action->data().toUInt();
    if (id == CQMSearchItemList::ID_EXPORT_PST) EXPECT_TRUE(action->isEnabled());
    if (id == CQMSearchItemList::ID_SAVE_ATTACHMENTS) EXPECT_TRUE(action->isEnabled());
  }
  // The save commands hand every selected row with its own PST and its folder levels.
  std::vector<std::pair<ListSaveKind, std::vector<ST_SAVE_ROW>>> launched;
  std::vector<int> types;
  // The launcher is replaced by a recorder and reset afterwards, so later tests use the default.
  SetListSaveLauncher([&](ListSaveKind kind, std::vector<ST_SAVE_ROW> rows, int type) {
    launched.emplace_back(kind, std::move(rows));
    types.push_back(type);
  });
  // Every row reports the same PST path, so the saved rows can be checked for carrying it.
  list->m_pstPathOf = [](quintptr) { return QStringLiteral("/data/own.pst"); };
  list->OnListMenuCommand(CQMSearchItemList::ID_SAVE_MSG + 1);  // EML
  list->OnListMenuCommand(CQMSearchItemList::ID_SAVE_ATTACHMENTS);
  SetListSaveLauncher({});
  ASSERT_EQ(launched.size(), 2u);
  // The EML save arrives as type 2 and Save Attachments as type 0, as recorded in order.
  EXPECT_EQ(types, (std::vector<int>{2, 0}));
  EXPECT_EQ(launched[0].first, ListSaveKind::Items);
  EXPECT_EQ(launched[1].first, ListSaveKind::Attachments);
  ASSERT_EQ(launched[0].second.size(), size_t(list->GetRowCount()));
  const ST_SAVE_ROW& first = launched[0].second[0];
  EXPECT_EQ(first.m_strPstPath, "/data/own.pst");
  // The row keeps its folder path as one string joined by "<<QvFolderTag>>"; the save row holds
  // the same levels split apart, without empty ones.
  EXPECT_EQ(first.m_lstFolderPath.join("|"), list->GetRow(0)->m_strFolderPath.split("<<QvFolderTag>>", Qt::SkipEmptyParts).join("|"));
  EXPECT_FALSE(first.m_lstFolderPath.isEmpty());
}

// Every appointment (and meeting item) a search finds is dated by its start, the one the preview
// reads from the whole item, in every sample holding any: Outlook's contents tables give the start
// only as a named value, and a meeting item's row in a mail folder gives none.
class SearchAppointmentDates : public ::testing::TestWithParam<const char*> {};

TEST_P(SearchAppointmentDates, ResultsShowTheStartThePreviewShows) {
  PELINOR_REQUIRE_FIXTURES();
  SearchSetup s(GetParam());
  auto dialog = OpenDialog(s);
  ASSERT_EQ(Search(*dialog), kCompleted);
  CQMSearchItemList* list = dialog->ResultList();
  int appointments = 0;
  for (int i = 0; i < list->GetRowCount(); ++i) {
    const ST_ITEM_ROW& row = list->GetRow(i)->m_item;
    // Loads the whole item by the row's three locators and marker byte, and maps its named
    // properties before reading its appointment times.
    CQMMessageInfo record;
    s.frame.engine->GetPSTMessageInformation(row.m_nLocator3, row.m_nLocator1, uint32_t(row.m_nLocator2), &record,
                                              row.MarkerByte());
    s.frame.engine->MapPSTNamedProperty(&record);
    OleDateTime start, end;
    const bool appointment = record.GetProperties() && GetAppointmentTimes(*record.GetProperties(), start, end);
    // The record is released before the skip, so both paths free it.
    s.frame.engine->RelesePSTData(&record);
    if (!appointment) continue;
    ++appointments;
    SCOPED_TRACE(row.m_strSubject.toStdString());
    EXPECT_DOUBLE_EQ(row.m_dDate, start.GetDays());
  }
  // At least one appointment must be found, or the equality check above has tested nothing.
  EXPECT_GT(appointments, 0);
}

INSTANTIATE_TEST_SUITE_P(SamplesWithAppointments, SearchAppointmentDates,
                         ::testing::Values("aspose-SampleOstFile.ost", "pstextractor-outlook-4k.ost",
                                           "javalibpst-dist-list.pst"));

TEST(SearchDialogTest, AnAddressCriterionThatTheDisplayListsCannotDecideFetchesTheMessage) {
  PELINOR_REQUIRE_FIXTURES();
  SearchSetup s("tika-testPST.pst");
  auto dialog = OpenDialog(s);
  ASSERT_EQ(Search(*dialog), kCompleted);
  const size_t all = Results(*dialog).size();
  QLineEdit* to = dialog->SearchTab()->m_pageGeneral->m_edText[CDlgSearchGen::kTo];
  // Whether an address contains "@" cannot be told from the display lists, so messages are
  // fetched, and the excluding mode lists the rest.
  to->setText("@");
  TestUiHooks().QueueMessageBoxAnswer(IDYES);
  ASSERT_EQ(Search(*dialog), kCompleted);
  const size_t withAddress = Results(*dialog).size();
  EXPECT_GT(dialog->MessagesFetched(), 0);
  dialog->SearchTab()->m_pageGeneral->m_cbMode[CDlgSearchGen::kTo]->setCurrentIndex(1);
  TestUiHooks().QueueMessageBoxAnswer(IDYES);
  ASSERT_EQ(Search(*dialog), kCompleted);
  EXPECT_EQ(Results(*dialog).size() + withAddress, all);
}

// The frame that opens the search for the tree; it routes the command back as the program's
// frame may.
class SearchFrame : public BrowseTestFrame {
 public:
  // Records the command and calls the tree's RunSearchDialog again while the first request is
  // still being handled. The single entry the test expects shows that this nested call routes no
  // second command.
  void OnFrameCommand(UINT command) override {
    commands << command;
    tree->RunSearchDialog();
    result = RunSearchDialog(engine.get(), tree, mail.get());
  }
  QList<UINT> commands;
  int result = 0;
};

TEST(SearchDialogTest, TheTreeOpensTheSearchThroughTheFrame) {
  PELINOR_REQUIRE_FIXTURES();
  SearchFrame frame;
  const QString path = FixturePst("pstsdk-sample1.pst");
  const HTREEITEM root = frame.AddPst(path);
  frame.tree->RunSearchDialog();  // no current item: nothing
  EXPECT_TRUE(frame.commands.isEmpty());
  frame.tree->Control().SelectItem(root);
  // The engine's selected file is cleared so that finding it set to path afterwards shows that
  // opening the dialog chose it.
  frame.engine->SelectedPSTFile(QString());
  QString title;
  // The queued action records the dialog's title and rejects it, so RunSearchDialog returns
  // IDCANCEL.
  TestUiHooks().QueueDialogAction([&](QDialog& d) {
    title = d.windowTitle();
    d.reject();
  });
  frame.tree->RunSearchDialog();
  // Exactly one command reaches the frame, and m_bSearchDialogOpen is back to 0 once the dialog
  // has closed.
  EXPECT_EQ(frame.commands, QList<UINT>{32920});
  EXPECT_EQ(title, QStringLiteral("Search in \"%1\"").arg(path));  // which file is searched
  EXPECT_EQ(frame.result, IDCANCEL);
  EXPECT_EQ(frame.engine->m_strSelectedPST, path);
  EXPECT_EQ(frame.tree->m_bSearchDialogOpen, 0);
}

// Presses Stop at the first counted item of a folder, answering the question with answer.
class StopAtFirstItem : public CDlgSearch {
 public:
  using CDlgSearch::CDlgSearch;
  // Lets the base count the item first, then on the first counted item queues answer and presses
  // Stop, which asks the stop question. An answer of 0 turns this off, and asked keeps it to once.
  void OnSearchCount(WPARAM code) override {
    CDlgSearch::OnSearchCount(code);
    if (code == JOB_COUNT_COUNTED && !asked && answer) {
      asked = true;
      TestUiHooks().QueueMessageBoxAnswer(answer);
      OnStop();
    }
  }
  int answer = 0;
  bool asked = false;
};

// Presses Stop (answered Yes) after the first folder, once the worker has moved on to the
// second one: a stop confirmed there must not be lost.
class StopBetweenFolders : public CDlgSearch {
 public:
  using CDlgSearch::CDlgSearch;
  // On the second folder call, Stop is pressed with Yes through RunOnGuiThread. Any items counted
  // during that or later folders are added to itemsAfterStop, which must stay 0.
  void SearchFolder(HTREEITEM item) override {
    if (++calls == 2) {
      RunOnGuiThread([this] {
        TestUiHooks().QueueMessageBoxAnswer(IDYES);
        OnStop();
      });
    }
    const int before = TotalCountSeen();
    CDlgSearch::SearchFolder(item);
    if (calls >= 2) itemsAfterStop += TotalCountSeen() - before;
  }
  // Reads TotalCount through RunOnGuiThread from the SearchFolder override.
  int TotalCountSeen() {
    int total = 0;
    RunOnGuiThread([&] { total = TotalCount(); });
    return total;
  }
  // Atomic, since the SearchFolder override updates them and the test reads them afterwards.
  std::atomic<int> calls{0};
  std::atomic<int> itemsAfterStop{0};
};

TEST(SearchDialogTest, StopEndsTheSearchKeepingItsRowsAndNoLetsItContinue) {
  PELINOR_REQUIRE_FIXTURES();
  SearchSetup s("tika-testPST_variousBodyTypes.pst");
  auto full = OpenDialog(s);
  ASSERT_EQ(Search(*full), kCompleted);
  const size_t all = Results(*full).size();
  ASSERT_GE(all, 2u);
  // Each dialog is destroyed before the next is opened over the same setup.
  full.reset();

  auto no = OpenDialog<StopAtFirstItem>(s);
  no->answer = IDNO;
  // Answering No lets the search run on to completion with every row, and the question is asked
  // once.
  EXPECT_EQ(Search(*no), kCompleted);
  EXPECT_TRUE(no->asked);
  EXPECT_EQ(Results(*no).size(), all);
  EXPECT_EQ(TestUiHooks().MessageTexts().count(kStopQuestion), 1);
  no.reset();

  auto yes = OpenDialog<StopAtFirstItem>(s);
  yes->answer = IDYES;
  // Yes ends the run with fewer than all rows, returns to the stopped state and re-enables Search.
  EXPECT_EQ(Search(*yes), kStopped);
  EXPECT_GE(Results(*yes).size(), 1u);  // the item being tested when Stop came still counts
  EXPECT_LT(Results(*yes).size(), all);
  EXPECT_EQ(yes->GetRunState(), RUN_STATE_STOP);
  EXPECT_TRUE(yes->SearchButton()->isEnabled());
  yes.reset();

  auto between = OpenDialog<StopBetweenFolders>(s);
  // Stopping during the second folder keeps SearchFolder from being called a third time and lets
  // no further items be counted.
  EXPECT_EQ(Search(*between), kStopped);
  EXPECT_EQ(between->calls.load(), 2);
  EXPECT_EQ(between->itemsAfterStop.load(), 0);
}

TEST(SearchDialogTest, ClearAndEscapeAskFirst) {
  PELINOR_REQUIRE_FIXTURES();
  SearchSetup s("pstsdk-sample1.pst", true);
  auto dialog = OpenDialog(s);
  ASSERT_EQ(Search(*dialog), kCompleted);
  const int rows = dialog->ResultList()->GetRowCount();
  ASSERT_GT(rows, 0);

  // Clear asks first: No keeps the rows, while Yes empties the list, disables Clear and blanks the
  // count label.
  TestUiHooks().QueueMessageBoxAnswer(IDNO);
  dialog->OnClear();
  EXPECT_EQ(TestUiHooks().MessageTexts().last(), "Are you sure you want to clear search Item list?");
  EXPECT_EQ(dialog->ResultList()->GetRowCount(), rows);
  TestUiHooks().QueueMessageBoxAnswer(IDYES);
  dialog->OnClear();
  EXPECT_EQ(dialog->ResultList()->GetRowCount(), 0);
  EXPECT_FALSE(dialog->ClearButton()->isEnabled());
  EXPECT_TRUE(dialog->CountLabelText().isEmpty());

  // A second search over results asks first; No keeps them and does not search.
  ASSERT_EQ(Search(*dialog), kCompleted);
  TestUiHooks().QueueMessageBoxAnswer(IDNO);
  // OnSearch is called directly, since a refused search has no closing message to wait for; No
  // leaves the dialog stopped with the earlier rows.
  dialog->OnSearch();
  EXPECT_EQ(dialog->GetRunState(), RUN_STATE_STOP);
  EXPECT_EQ(dialog->ResultList()->GetRowCount(), rows);

  // Escape while idle closes.
  const size_t boxes = TestUiHooks().MessageBoxes().size();
  // Escape while idle closes the dialog without a question.
  QTest::keyClick(dialog.get(), Qt::Key_Escape);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(TestUiHooks().MessageBoxes().size(), boxes);
}

class EscapeAtFirstItem : public CDlgSearch {
 public:
  using CDlgSearch::CDlgSearch;
  // On the first counted item, queues No and calls reject during the run, then records whether the
  // dialog is still visible.
  void OnSearchCount(WPARAM code) override {
    CDlgSearch::OnSearchCount(code);
    if (code == JOB_COUNT_COUNTED && !escaped) {
      escaped = true;
      TestUiHooks().QueueMessageBoxAnswer(IDNO);
      reject();
      stillOpen = isVisible();
    }
  }
  bool escaped = false;
  bool stillOpen = false;
};

TEST(SearchDialogTest, EscapeDuringASearchAsksToStopInsteadOfClosing) {
  PELINOR_REQUIRE_FIXTURES();
  SearchSetup s("pstsdk-sample1.pst");
  auto dialog = OpenDialog<EscapeAtFirstItem>(s);
  // Rejecting during a run asks the stop question instead of closing, and with No the dialog stays
  // open and the search completes.
  EXPECT_EQ(Search(*dialog), kCompleted);
  EXPECT_TRUE(dialog->escaped);
  EXPECT_TRUE(dialog->stillOpen);
  EXPECT_TRUE(TestUiHooks().MessageTexts().contains(kStopQuestion));
}

TEST(SearchDialogTest, RefusalsSayWhy) {
  PELINOR_REQUIRE_FIXTURES();
  SearchSetup s("pstsdk-sample1.pst");
  {
    // A dialog with no engine refuses to search and says the PST engine is the reason.
    CDlgSearch noEngine(nullptr, s.frame.tree, nullptr);
    noEngine.OnSearch();
    EXPECT_EQ(noEngine.GetRunState(), RUN_STATE_STOP);
    EXPECT_TRUE(TestUiHooks().MessageTexts().last().contains("PST engine")) << TestUiHooks().MessageTexts().last().toStdString();
  }
  auto dialog = OpenDialog(s);
  CSourceFolderTree* tree = dialog->FolderTree();
  TreeControl& c = tree->Control();
  const HTREEITEM copyRoot = c.GetRootItem();

  // Nothing checked.
  c.SetCheck(copyRoot, false);
  EXPECT_FALSE(tree->HasFolderSelection());
  dialog->OnSearch();
  EXPECT_EQ(TestUiHooks().MessageTexts().last(), "Please select at least one folder from folder list.");
  // Only the store entry checked, with sub-folders left alone.
  dialog->OnCheckSubFolders();
  c.SetCheck(c.GetChildItem(copyRoot), true);
  EXPECT_FALSE(c.GetCheck(c.GetChildItem(c.GetChildItem(copyRoot))));
  dialog->OnSearch();
  EXPECT_EQ(TestUiHooks().MessageTexts().last(),
            QStringLiteral("Please select at least one folder from folder list. \"%1\" is the store itself, not a "
                           "folder: check the folders in it.")
                .arg(c.GetItemText(c.GetChildItem(copyRoot))));
  EXPECT_EQ(dialog->GetRunState(), RUN_STATE_STOP);

  // "Between" with the first day after the second is refused and says so; the same day is fine.
  dialog->OnCheckSubFolders();
  c.SetCheck(copyRoot, true);
  CDlgSearchAddvanced* props = dialog->SearchTab()->m_pageAdvanced;
  props->m_cbDateOperator->setCurrentIndex(ST_SEARCH_CRITERIA::kDateBetween);
  // The From day is after the To day, so the search is refused with a message naming "From" and
  // "later than".
  props->m_dtFirst->setDateTime(QDateTime(QDate(2024, 3, 6), QTime(0, 0)));
  props->m_dtSecond->setDateTime(QDateTime(QDate(2024, 3, 5), QTime(23, 0)));
  dialog->OnSearch();
  EXPECT_EQ(dialog->GetRunState(), RUN_STATE_STOP);
  const QString text = TestUiHooks().MessageTexts().last();
  EXPECT_TRUE(text.contains("later than") && text.contains("\"From\"")) << text.toStdString();
  // The same day with a later hour is accepted, and both stored bounds come out equal.
  props->m_dtFirst->setDateTime(QDateTime(QDate(2024, 3, 5), QTime(23, 30)));
  EXPECT_EQ(Search(*dialog), kCompleted);
  EXPECT_EQ(dialog->Criteria()->m_dtFrom, dialog->Criteria()->m_dtTo);
}


// A result list with rows of the given subjects, as the dialog fills it.
std::unique_ptr<CQMSearchItemList> ResultListOf(const QStringList& subjects) {
  // Columns are set up before rows are added, each row gets a two-level folder path, and the list
  // is shown so header edits have real visibility.
  auto list = std::make_unique<CQMSearchItemList>();
  list->SetupColumns();
  for (const QString& subject : subjects) {
    ST_SEARCH_ROW row;
    row.m_item.m_strSubject = subject;
    row.m_strFolderPath = QStringLiteral("Top<<QvFolderTag>>Inbox");
    list->AddRow(row);
  }
  list->resize(800, 300);
  list->show();
  return list;
}

void SelectRows(CQMSearchItemList& list, std::initializer_list<int> rows) {
  // Clears first, then selects whole rows, so each case starts from only its own selection.
  list.clearSelection();
  for (int row : rows)
    list.selectionModel()->select(list.model()->index(row, 0),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

TEST(SearchResultList, ContextMenuHasTheItemListsOrderAndRule) {
  struct Case {
    const char* what;
    int rows;
    std::initializer_list<int> selected;
    bool open, selectAll;
  } cases[] = {
      {"empty list", 0, {}, false, false},
      {"nothing selected", 3, {}, false, true},
      {"two of three selected", 3, {0, 2}, true, true},
      {"all selected", 3, {0, 1, 2}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QStringList subjects;
    for (int i = 0; i < c.rows; ++i) subjects << QStringLiteral("Item %1").arg(i);
    auto list = ResultListOf(subjects);
    SelectRows(*list, c.selected);
    std::unique_ptr<QMenu> menu = list->CreateContextMenu();
    QStringList entries;
    std::map<UINT, bool> enabled;
    for (QAction* action : menu->actions()) {
      entries << (action->isSeparator() ? QStringLiteral("-") : action->text());
      // Separators and sub-menu entries are left out of the map, so a missing id reads as
      // disabled.
      if (!action->isSeparator() && !action->menu()) enabled[action->data().toUInt()] = action->isEnabled();
    }
    EXPECT_EQ(entries, (QStringList{"Open Item", "-", "Export in PST", "Save Items in MSG/EML etc.", "Save Attachments",
                                    "-", "Select All"}));
    EXPECT_EQ(enabled[CQMSearchItemList::ID_OPEN_ITEM], c.open);
    EXPECT_EQ(enabled[CQMSearchItemList::ID_SELECT_ALL], c.selectAll);
    // Exporting and saving need a selection.
    EXPECT_EQ(enabled[CQMSearchItemList::ID_EXPORT_PST], c.selected.size() != 0);
    EXPECT_EQ(enabled[CQMSearchItemList::ID_SAVE_ATTACHMENTS], c.selected.size() != 0);
  }
}

TEST(SearchResultList, FilterRowKeepsMatchingRowsAndActionsSeeOnlyThem) {
  auto list = ResultListOf({"Alpha report", "beta notes", "Gamma", "BETA plan"});
  auto* header = qobject_cast<CItemFilterHeader*>(list->horizontalHeader());
  ASSERT_NE(header, nullptr);
  QLineEdit* subject = header->FilterEdit(ST_ITEM_ROW::kSubject);
  ASSERT_NE(subject, nullptr);
  EXPECT_EQ(subject->placeholderText(), QStringLiteral("<all>"));
  // The filter edit of a hidden column is not shown.
  EXPECT_EQ(header->FilterEdit(ST_ITEM_ROW::kLocator1)->isVisible(), false);  // hidden column

  SelectRows(*list, {0});
  // "beta" matches regardless of case, keeping two of four rows, and the selected row is dropped
  // because the filter hides it.
  subject->setText(QStringLiteral("beta"));
  EXPECT_EQ(list->GetVisibleRowCount(), 2);
  EXPECT_EQ(list->GetRowCount(), 4);
  EXPECT_EQ(list->CountSelectedRows(), 0) << "a hidden row leaves the selection";
  // Select All takes only the visible rows, and the first selected one in list order is "beta
  // notes".
  list->SelectAllRows();
  EXPECT_EQ(list->CountSelectedRows(), 2);
  ASSERT_NE(list->GetFirstSelectedRow(), nullptr);
  EXPECT_EQ(list->GetFirstSelectedRow()->m_item.m_strSubject, QStringLiteral("beta notes"));

  // Rows that arrive later and sorting keep to the filter; clearing it shows everything.
  ST_SEARCH_ROW late;
  late.m_item.m_strSubject = QStringLiteral("Delta");
  list->AddRow(late);
  EXPECT_EQ(list->GetVisibleRowCount(), 2);
  list->SortByColumn(ST_ITEM_ROW::kSubject);
  EXPECT_EQ(list->GetVisibleRowCount(), 2);
  subject->clear();
  EXPECT_EQ(list->GetVisibleRowCount(), 5);
}

TEST(SearchDialogTest, SaveItemDropsDownTheSaveTypesAndAnAnimationRunsWhileSearching) {
  PELINOR_REQUIRE_FIXTURES();
  SearchSetup s("pstsdk-sample1.pst");
  auto dialog = OpenDialog(s);
  // The Save Item button's menu lists seven types in a fixed order, each with its own command id
  // and enabled.
  QMenu* types = dialog->SaveItemButton()->menu();
  ASSERT_NE(types, nullptr);
  QStringList texts;
  std::vector<UINT> ids;
  for (QAction* action : types->actions()) {
    texts << action->text();
    ids.push_back(action->data().toUInt());
    EXPECT_TRUE(action->isEnabled());
  }
  EXPECT_EQ(texts, (QStringList{"MSG", "EML", "HTML", "RTF", "Cal", "VCal", "VCard"}));
  EXPECT_EQ(ids, (std::vector<UINT>{32913, 32914, 32915, 32916, 32917, 32918, 32919}));

  EXPECT_FALSE(dialog->Animation()->isVisible());
  const size_t before = TestUiHooks().MessageBoxes().size();
  // The closing box is awaited directly, without Search, so the animation can be seen running
  // before completion and hidden after it.
  dialog->OnSearch();
  ASSERT_EQ(dialog->GetRunState(), RUN_STATE_RUNNING);
  EXPECT_TRUE(dialog->Animation()->isVisible());
  ASSERT_TRUE(TestUiHooks().WaitForMessageBoxes(before + 1, 60000));
  EXPECT_EQ(TestUiHooks().MessageTexts().last(), kCompleted);
  EXPECT_FALSE(dialog->Animation()->isVisible());

  // The button itself, without a type from its menu, saves the selected rows as MSG Unicode.
  ASSERT_GT(dialog->ResultList()->GetRowCount(), 0);
  dialog->ResultList()->selectRow(0);
  std::vector<std::pair<ListSaveKind, int>> launched;
  SetListSaveLauncher([&](ListSaveKind kind, std::vector<ST_SAVE_ROW> rows, int type) {
    EXPECT_EQ(rows.size(), 1u);
    launched.emplace_back(kind, type);
  });
  ASSERT_TRUE(dialog->SaveItemButton()->isEnabled());
  // A click on the button without a type from its menu hands the one selected row to the launcher
  // as an Items save of type 0.
  dialog->SaveItemButton()->click();
  SetListSaveLauncher({});
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0].first, ListSaveKind::Items);
  EXPECT_EQ(launched[0].second, 0);  // MSG Unicode
}

}  // namespace
