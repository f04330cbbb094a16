// The item list: rows from item headers, layout batching, sorting, filtering, selection,
// preview, context menu, caption and the column state kept in the settings.

// Headers are written with designated initializers naming only the fields a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "HeaderBuilder.h"
#include "browse/BrowseCommands.h"
#include "browse/BrowseFrame.h"
#include "browse/ItemFilterHeader.h"
#include "browse/ItemListFeed.h"
#include "browse/ItemListModel.h"
#include "browse/QMItemView.h"
#include "engine/records/PstMessages.h"
#include "engine/records/QMRecords.h"
#include "platform/OleDateTime.h"
#include "tests/support/ScriptedUiHooks.h"
#include "tests/support/ShownText.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QToolTip>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <QMenu>
#include <tuple>
#include <algorithm>
#include <functional>
#include <map>
#include <gtest/gtest.h>

using browse_test::Header;
using pelinor::test::TestUiHooks;

namespace {

// Installs itself as the current browse frame for its lifetime and records what the list asks of
// the frame. The destructor passes back the frame that was current before, so frames made one
// after another keep the chain intact.
class RecordingFrame : public CBrowseFrame {
 public:
  RecordingFrame() { m_previous = SetBrowseFrame(this); }
  ~RecordingFrame() override { SetBrowseFrame(m_previous); }
  void ExpandFolder(HTREEITEM, const QString&) override {}
  void LoadFolderItems(HTREEITEM, const QString&) override {}
  // The pointers aim into the list's own rows, so they stay valid only until those rows are
  // removed.
  void OpenListItem(const ST_ITEM_ROW* row) override { opened.push_back(row); }
  // A call can pass nullptr: selecting the first row of an empty list previews nothing, and the
  // test expects exactly one nullptr.
  void PreviewItem(const ST_ITEM_ROW* row) override { previewed.push_back(row); }
  // Collects every caption text in order, so a test can tell when a call sent no caption.
  void SetCaptionText(const QString& text) override { captions << text; }

  std::vector<const ST_ITEM_ROW*> opened, previewed;
  QStringList captions;

 private:
  CBrowseFrame* m_previous;
};

// The bag lives only until Send returns, so any row text read later must come from the row
// OnPstItem made, not from the bag. Code 1060 is the only code that adds a row; other codes are
// checked for adding nothing.
void Send(CQMItemList& list, const Header& header, WPARAM code = 1060) {
  auto bag = header.Build();
  list.OnPstItem(code, reinterpret_cast<LPARAM>(bag.get()));
}

// Importance 1 shows no image (-1), 2 shows 2 and 0 shows 3. Flag 0x10 gives attachment image 5.
// An exchange-style address gives way to the named SMTP address, but one starting with '@' is
// ignored, so the name shows.
TEST(ItemListTest, RowCellsFromHeaders) {
  struct Case {
    const char* what;
    Header header;
    QString from;
    int importance, icon, attachment, marker;
  } cases[] = {
      {"name and address", {.name = "Ann", .address = "ann@x.org", .importance = 1u, .flags = 1},
       "Ann<ann@x.org>", -1, 1, -1, 0},
      {"no address", {.name = "Ann", .importance = 2u}, "Ann", 2, 0, -1, 0},
      {"exchange address, smtp named",
       {.name = "\"Bob\"", .address = "/o=Org/cn=bob", .importance = 0u, .flags = 0x10,
        .namedSmtp = "bob@x.org"},
       "bob@x.org", 3, 0, 5, 0},
      {"exchange address, no named", {.name = "\"Bob\"", .address = "/o=Org/cn=bob"}, "\"Bob\"", -1, 0, -1, 0},
      {"named smtp starting with @", {.name = "Bob", .address = "/o=Org", .namedSmtp = "@x.org"}, "Bob", -1, 0, -1, 0},
      {"missing importance shows none", {.name = "Cy", .messageClass = "IPM.Contact"}, "Cy", -1, 17, -1, 0},
      {"marked", {.name = "Dee", .messageClass = "", .marked = 1}, "Dee", -1, 1, -1, 1},
  };
  // No case sets a delivery date, so every row shows "Unknown Date" and keeps 0.0 as its value.
  for (const Case& c : cases) {
    auto bag = c.header.Build();
    const ST_ITEM_ROW row = MakeItemRow(*bag);
    EXPECT_EQ(row.m_strFrom, c.from) << c.what;
    EXPECT_EQ(row.m_nImportanceImage, c.importance) << c.what;
    EXPECT_EQ(row.m_nIconImage, c.icon) << c.what;
    EXPECT_EQ(row.m_nAttachmentImage, c.attachment) << c.what;
    EXPECT_EQ(row.m_nMarker, c.marker) << c.what;
    EXPECT_EQ(row.DateText(), "Unknown Date") << c.what;
    EXPECT_EQ(row.m_dDate, 0.0) << c.what;
  }

  // Locators pass whole, 64 bits included; the date shows as text and keeps its value.
  Header h{.subject = "Plan", .delivered = QDateTime(QDate(2021, 3, 4), QTime(15, 30), Qt::UTC),
           .locator1 = 0x1234567890ULL, .locator3 = 0xFFFFFFFFFFFFFFF0ULL, .locator2 = 0x80000001u};
  const ST_ITEM_ROW row = MakeItemRow(*h.Build());
  EXPECT_EQ(row.m_strSubject, "Plan");
  EXPECT_EQ(row.m_nLocator1, 0x1234567890ULL);
  EXPECT_EQ(row.m_nLocator3, 0xFFFFFFFFFFFFFFF0ULL);
  // Only the low 32 bits are compared, so it does not matter whether the stored field is wider or
  // signed.
  EXPECT_EQ(static_cast<std::uint32_t>(row.m_nLocator2), 0x80000001u);
  EXPECT_NE(row.DateText(), "Unknown Date");
  // The dated row keeps a large positive value, unlike the 0.0 kept by each undated row above.
  EXPECT_GT(row.m_dDate, 44000.0);
}

// The date cell is made from the kept date value when it is drawn: it reads as the header's own
// formatting of that date, whatever its state.
TEST(ItemListTest, DateCellReadsAsTheHeaderFormatsIt) {
  // Converts to Windows FILETIME, 100-ns ticks since 1601: 11644473600000 ms lie between 1601 and
  // 1970, and multiplying by 10000 turns ms into ticks. The offset keeps the 1850 date positive.
  const auto fileTime = [](const QDateTime& when) {
    return static_cast<std::uint64_t>(when.toMSecsSinceEpoch() + 11644473600000LL) * 10000ULL;
  };
  struct Case {
    const char* what;
    const char* messageClass;
    std::uint32_t id;  // 0: no date
    std::uint64_t value;
  } cases[] = {
      {"no date", "IPM.Note", 0, 0},
      {"delivered", "IPM.Note", 0x0E06, fileTime(QDateTime(QDate(2021, 3, 4), QTime(15, 30, 12), Qt::UTC))},
      {"delivered before 1900", "IPM.Note", 0x0E06, fileTime(QDateTime(QDate(1850, 1, 2), QTime(1, 2, 3), Qt::UTC))},
      {"a value no date can come from", "IPM.Note", 0x0E06, ~std::uint64_t(0)},
      {"an appointment's start", "IPM.Appointment", 0x0060, fileTime(QDateTime(QDate(2024, 2, 29), QTime(9, 0), Qt::UTC))},
      {"an appointment without a start", "IPM.Appointment", 0x0E06, fileTime(QDateTime(QDate(2019, 7, 1), QTime(), Qt::UTC))},
  };
  CQMItemList list;
  for (const Case& c : cases) {
    auto bag = Header{.subject = c.what, .messageClass = c.messageClass}.Build();
    // Cases with id 0 add no tag at all, so the header has no date.
    if (c.id) bag->AddTagged(c.id, 0x0040, &c.value, 8);
    OleDateTime start, end;
    // The expected text comes from the same functions a header offers for its own date,
    // appointment start first, so each case needs no hand-written date string.
    const QString expected = GetAppointmentTimes(*bag, start, end) ? start.Format(CQMPropertyBag::kDefaultDatePattern)
                                                                   : bag->GetDisplayDate(QString(), 1);
    const ST_ITEM_ROW row = MakeItemRow(*bag);
    EXPECT_EQ(row.DateText(), expected) << c.what;
    // Emptying the list before each case makes row 0 the current case's row.
    list.RemoveAllRows();
    list.OnPstItem(1060, reinterpret_cast<LPARAM>(bag.get()));
    list.SelectFirstRow();
    ASSERT_EQ(list.GetRowCount(), 1) << c.what;
    // The list's shown date cell must equal the text MakeItemRow produced, even for the odd values
    // above.
    EXPECT_EQ(list.model()->index(0, ST_ITEM_ROW::kDateTime).data().toString(), expected) << c.what;
  }
}

// Rows made on the listing thread wait in the list's queue: the feed hands them over without
// waiting for the list to take them in, the list takes all that wait, in order, when it is
// told, and a list emptied meanwhile drops them.
TEST(ItemListTest, FeedHandsRowsOverWithoutWaitingForTheList) {
  CQMItemList list;
  const auto feedItems = [&](int count) {
    // A fresh feed for each listing, with no progress window (HWND()).
    const std::unique_ptr<CItemListFeed> feed = CItemListFeed::ForList(list.GetSafeHwnd(), HWND());
    EXPECT_NE(feed, nullptr);
    // If the feed is null the EXPECT has already failed; returning avoids dereferencing it.
    if (!feed) return;
    for (int i = 0; i < count; ++i) {
      auto bag = Header{.subject = QStringLiteral("Item %1").arg(i, 3, 10, QLatin1Char('0'))}.Build();
      feed->OnMessage(WM_PST_ITEM, 1060, reinterpret_cast<LPARAM>(bag.get()));
    }
    feed->Finish();
  };
  // The list is told by a posted message: served once this thread runs its events.
  const auto rowsOnceServed = [&](int expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The do-while runs events at least once, even when the count already matches. With expected 0
    // after RemoveAllRows, that lets the posted notice run and shows the dropped rows do not come
    // back.
    do QCoreApplication::processEvents();
    while (list.GetRowCount() != expected && std::chrono::steady_clock::now() < deadline);
    return list.GetRowCount();
  };
  feedItems(200);
  // All 200 items went through the feed and Finish returned, yet no row exists, so the hand-over
  // did not wait for the list.
  EXPECT_EQ(list.GetRowCount(), 0) << "the feed went on before the list took a row";
  EXPECT_EQ(rowsOnceServed(200), 200);
  for (int i : {0, 31, 32, 199})
    EXPECT_EQ(list.GetRowAt(i)->m_strSubject, QStringLiteral("Item %1").arg(i, 3, 10, QLatin1Char('0')));
  // Across the list's chunks of rows, from one listing and from the next: rows keep their
  // order, and rows already shown keep their address while more join.
  list.RemoveAllRows();
  const int second = int(kSmallRows + kRowChunk);  // the first row of the second large chunk
  // The first listing runs 100 rows into the second large chunk. The second listing adds kRowChunk
  // more, so it crosses into a third.
  const int firstListing = second + 100, secondListing = int(kRowChunk);
  feedItems(firstListing);
  EXPECT_EQ(rowsOnceServed(firstListing), firstListing);
  // The addresses are kept to show that adding chunks never moves rows already held.
  const ST_ITEM_ROW* first = list.GetRowAt(0);
  const ST_ITEM_ROW* last = list.GetRowAt(firstListing - 1);
  feedItems(secondListing);
  const int total = firstListing + secondListing;
  EXPECT_EQ(rowsOnceServed(total), total);
  EXPECT_EQ(list.GetRowAt(0), first);
  EXPECT_EQ(list.GetRowAt(firstListing - 1), last);
  // The indices sit on both sides of each boundary. The second listing numbers its items from 0
  // again, so index firstListing reads "Item 000".
  for (int i : {0, int(kFirstRowChunk) - 1, int(kFirstRowChunk), int(kSmallRows) - 1, int(kSmallRows), second - 1,
                second, firstListing - 1, firstListing,
                second + int(kRowChunk) - 1, second + int(kRowChunk), total - 1})
    EXPECT_EQ(list.GetRowAt(i)->m_strSubject,
              QStringLiteral("Item %1").arg(i < firstListing ? i : i - firstListing, 3, 10, QLatin1Char('0')))
        << i;
  list.RemoveAllRows();

  // These 10 rows are still queued when the list is emptied, so they must never show.
  feedItems(10);
  list.RemoveAllRows();
  EXPECT_EQ(rowsOnceServed(0), 0);
  feedItems(5);
  ASSERT_EQ(rowsOnceServed(5), 5);
  // A listing after the dropped one starts clean: its first item is the first row.
  EXPECT_EQ(list.GetRowAt(0)->m_strSubject, "Item 000");
}

// The listing thread passes its count on to the progress window without waiting for that
// window's thread: a busy window thread holds up neither the listing nor its rows.
TEST(ItemListTest, FeedPassesItsCountOnWithoutWaitingForTheProgressWindow) {
  // Adds up the item counts the feed passes on, so the test holds however the feed groups the
  // three items into messages.
  struct ProgressWindow : MessageTarget {
    ProgressWindow() { RegisterWindow(); }
    ~ProgressWindow() override { UnregisterWindow(); }
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
      if (msg == WM_PST_PROGRESS && wParam == PST_PROGRESS_ITEMS) count += int(lParam);
      return 0;
    }
    int count = 0;
  } progress;
  CQMItemList list;
  std::unique_ptr<CItemListFeed> feed = CItemListFeed::ForList(list.GetSafeHwnd(), progress.GetSafeHwnd());
  ASSERT_NE(feed, nullptr);
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::thread listing([&] {
    for (int i = 0; i < 3; ++i) {
      auto bag = Header{.subject = QStringLiteral("Item %1").arg(i)}.Build();
      feed->OnMessage(WM_PST_ITEM, 1060, reinterpret_cast<LPARAM>(bag.get()));
      feed->OnMessage(WM_PST_PROGRESS, PST_PROGRESS_ITEM, 0);
    }
    feed->Finish();
    // finished is set under the mutex so the waiting thread's predicate cannot miss it.
    std::lock_guard lock(mutex);
    finished = true;
    done.notify_all();
  });
  // This thread serves nothing while the listing runs.
  bool finishedUnserved = false;
  {
    std::unique_lock lock(mutex);
    // This thread runs no events and serves no sends while it waits. The wait returns true only if
    // the listing, progress included, finished without this thread's help.
    finishedUnserved = done.wait_for(lock, std::chrono::seconds(20), [&] { return finished; });
  }
  // Served now, so that a listing still waiting ends.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((progress.count < 3 || list.GetRowCount() < 3) && std::chrono::steady_clock::now() < deadline) {
    // Both pending sends and posted events are served, so a listing held up on this thread still
    // ends and join cannot hang.
    ServePendingSends();
    QCoreApplication::processEvents();
  }
  listing.join();
  EXPECT_TRUE(finishedUnserved) << "the listing waited for the progress window's thread";
  EXPECT_EQ(progress.count, 3);
  EXPECT_EQ(list.GetRowCount(), 3);
}

TEST(ItemListTest, IconByMessageClass) {
  // Each entry is (message class, read flag, expected icon). The read flag changes the NDR
  // report's icon from 0 to 1, and an empty class gives 1.
  const std::tuple<const char*, int, int> cases[] = {
      {"IPM.Note.SMIME", 0, 0}, {"ipm.note.smime", 1, 1}, {"IPM.Schedule.Meeting.Request", 0, 7},
      {"IPM.TaskRequest", 0, 14}, {"REPORT.IPM.Note.NDR", 0, 0}, {"REPORT.IPM.Note.NDR", 1, 1},
      {"IPM.DistList", 0, 18}, {"", 0, 1}, {"IPM.Post", 0, 0}, {"IPM.Activity", 0, 10},
      {"IPM.StickyNote", 0, 11}, {"IPM.Appointment", 1, 7}, {"IPM.Contact", 0, 17}};
  for (const auto& [cls, read, icon] : cases)
    EXPECT_EQ(GetItemIconIndex(cls, static_cast<std::uint8_t>(read)), icon) << cls << " " << read;
}

TEST(ItemListTest, HeadersWithoutItemsAddNothingAndLayoutIsBatched) {
  CQMItemList list;
  // Non-item codes, and code 1060 with a null bag, add no row and cause no layout.
  for (WPARAM code : {PST_ITEM_NONE_1059, PST_ITEM_NONE_1061, PST_ITEM_LOADER_TICK}) Send(list, {}, code);
  list.OnPstItem(1060, 0);
  EXPECT_EQ(list.GetRowCount(), 0);
  EXPECT_EQ(list.LayoutCount(), 0);

  // The first 39 rows are each laid out on their own, one layout per row.
  for (int i = 0; i < 39; ++i) Send(list, {});
  EXPECT_EQ(list.LayoutCount(), 39);
  EXPECT_EQ(list.GetRowCount(), 39);
  // Rows 40 to 138 are 99 rows and cause no layout. Row 139 is the 100th row after the last
  // layout, so layouts then come once per 100 rows: 39 + 100 = 139.
  for (int i = 40; i <= 138; ++i) Send(list, {});
  EXPECT_EQ(list.LayoutCount(), 39);
  Send(list, {});  // row 139
  EXPECT_EQ(list.LayoutCount(), 40);
  EXPECT_EQ(list.GetRowCount(), 139);

  // Emptying the list for another folder keeps counting.
  list.RemoveAllRows();
  // The counter does not restart after emptying: 99 rows give no layout, and the 100th since row
  // 139 gives layout 41.
  for (int i = 0; i < 99; ++i) Send(list, {});
  EXPECT_EQ(list.LayoutCount(), 40);
  EXPECT_EQ(list.GetRowCount(), 99);  // rows not laid out yet still count
  Send(list, {});  // 100 rows after row 139
  EXPECT_EQ(list.LayoutCount(), 41);
}

TEST(ItemListTest, DateColumnSortsByValueBothWays) {
  RecordingFrame frame;
  CQMItemView view;
  view.OnInitialUpdate();
  CQMItemList& list = *view.List();
  list.SortByColumn(-1, true);  // whatever an earlier view left in the settings
  // Text order ("Fri" < "Mon" < "Wed") differs from the order in time.
  const QDate dates[] = {QDate(2020, 1, 1), QDate(2023, 6, 5), QDate(2021, 1, 1)};
  // Each subject is its date's text, so order() shows how the rows were sorted.
  for (const QDate& d : dates) Send(list, {.subject = d.toString(), .delivered = QDateTime(d, QTime(12, 0), Qt::UTC)});
  // Its date value is 0, so it comes first in ascending order.
  Send(list, {.subject = "undated"});

  auto order = [&] {
    QStringList subjects;
    for (int i = 0; i < list.GetRowCount(); ++i) subjects << list.GetRowAt(i)->m_strSubject;
    return subjects;
  };
  const QStringList ascending = {"undated", QDate(2020, 1, 1).toString(), QDate(2021, 1, 1).toString(),
                                 QDate(2023, 6, 5).toString()};
  // Clicking the date column sorts by the hidden date value column, ascending first, descending on
  // the second click.
  view.OnColumnClick(ST_ITEM_ROW::kDateTime);
  EXPECT_EQ(order(), ascending);
  view.OnColumnClick(ST_ITEM_ROW::kDateTime);
  QStringList descending = ascending;
  std::reverse(descending.begin(), descending.end());
  EXPECT_EQ(order(), descending);

  // Another column starts ascending; rows arriving later join in order.
  view.OnColumnClick(ST_ITEM_ROW::kSubject);
  EXPECT_FALSE(list.SortColumn() == ST_ITEM_ROW::kDateValue);
  view.OnColumnClick(ST_ITEM_ROW::kDateTime);
  Send(list, {.subject = "newest", .delivered = QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC)});
  // A row arriving while the list is sorted is placed by its date, here after all the others.
  EXPECT_EQ(order().last(), "newest");
}

// A list kept sorted (and filtered) while a listing fills it in batches: every row that passes
// the filter shows in order, and the row selected meanwhile stays selected.
TEST(ItemListTest, SortedListFilledInBatchesKeepsOrderFilterAndSelection) {
  CQMItemList list;
  list.SortByColumn(ST_ITEM_ROW::kDateValue, true);
  list.Proxy()->SetColumnFilter(ST_ITEM_ROW::kSubject, QStringLiteral("7"));
  // Dates in no order: item i is delivered i * 7919 % count days after the start.
  constexpr int kCount = 3000;
  const auto feedItems = [&](int from, int to) {
    const std::unique_ptr<CItemListFeed> feed = CItemListFeed::ForList(list.GetSafeHwnd(), HWND());
    ASSERT_NE(feed, nullptr);
    for (int i = from; i < to; ++i) {
      // 7919 shares no factor with 3000, so i * 7919 % 3000 gives every item a different day. For
      // example, item 1 falls 1919 days after the start. That makes the strict check below
      // possible.
      const QDateTime when(QDate(2000, 1, 1).addDays(qint64(i) * 7919 % kCount), QTime(12, 0), Qt::UTC);
      auto bag = Header{.subject = QStringLiteral("Item %1").arg(i), .delivered = when}.Build();
      feed->OnMessage(WM_PST_ITEM, 1060, reinterpret_cast<LPARAM>(bag.get()));
    }
    feed->Finish();
  };
  int passing = 0;
  // "Item " holds no 7, so a subject passes exactly when the number i contains the digit 7.
  for (int i = 0; i < kCount; ++i) passing += QString::number(i).contains(QLatin1Char('7'));
  const auto rowsOnceServed = [&](int expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do QCoreApplication::processEvents();
    while (list.GetRowCount() != expected && std::chrono::steady_clock::now() < deadline);
    return list.GetRowCount();
  };
  feedItems(0, 200);
  const int firstPassing = rowsOnceServed(38);  // of 0..199, 38 numbers hold a 7
  ASSERT_EQ(firstPassing, 38);
  // Selects by shown position. The row pointer is kept because later rows sorted in ahead of it
  // shift its position.
  list.selectRow(5);
  const ST_ITEM_ROW* selected = list.GetFirstSelectedRow();
  ASSERT_NE(selected, nullptr);
  feedItems(200, kCount);
  ASSERT_EQ(rowsOnceServed(passing), passing);
  for (int i = 1; i < passing; ++i) ASSERT_LT(list.GetRowAt(i - 1)->m_dDate, list.GetRowAt(i)->m_dDate) << i;
  for (int i = 0; i < passing; ++i) ASSERT_TRUE(list.GetRowAt(i)->m_strSubject.contains(QLatin1Char('7'))) << i;
  // The same row stays selected although about 2,800 more rows joined around it.
  EXPECT_EQ(list.GetFirstSelectedRow(), selected);
  EXPECT_EQ(list.selectionModel()->selectedRows().size(), 1);
}

TEST(ItemListTest, MarkedRowsAreRedAndFilterNarrowsRows) {
  RecordingFrame frame;
  CQMItemView view;
  view.OnInitialUpdate();
  CQMItemList& list = *view.List();
  Send(list, {.name = "Ann", .subject = "Budget"});
  Send(list, {.name = "Bob", .subject = "budget review", .marked = 1});
  Send(list, {.name = "Cy", .subject = "Lunch"});
  list.SelectFirstRow();
  QAbstractItemModel* model = list.model();
  for (int column = 0; column < ST_ITEM_ROW::kColumnCount; ++column) {
    const QVariant red = model->index(1, column).data(Qt::ForegroundRole);
    // A marked row is red in each column up to kLocator3 and has no colour after it. The unmarked
    // row has no colour in any column.
    EXPECT_EQ(red.isValid(), column <= ST_ITEM_ROW::kLocator3) << column;
    if (red.isValid()) {
      EXPECT_EQ(red.value<QBrush>().color(), QColor(255, 0, 0));
    }
    EXPECT_FALSE(model->index(0, column).data(Qt::ForegroundRole).isValid());
  }
  EXPECT_EQ(model->index(1, ST_ITEM_ROW::kMarker).data().toString(), "1");

  QLineEdit* subjectFilter = list.FilterHeader()->FilterEdit(ST_ITEM_ROW::kSubject);
  ASSERT_NE(subjectFilter, nullptr);
  EXPECT_EQ(subjectFilter->placeholderText(), "<all>");
  // Matching ignores case: "BUDGET" matches both "Budget" and "budget review".
  subjectFilter->setText("BUDGET");
  EXPECT_EQ(list.GetRowCount(), 2);
  // Filters on two columns combine, so only the row that passes both stays.
  list.FilterHeader()->FilterEdit(ST_ITEM_ROW::kFrom)->setText("bob");
  ASSERT_EQ(list.GetRowCount(), 1);
  EXPECT_EQ(list.GetRowAt(0)->m_strFrom, "Bob");
  subjectFilter->clear();
  list.FilterHeader()->FilterEdit(ST_ITEM_ROW::kFrom)->clear();
  EXPECT_EQ(list.GetRowCount(), 3);
}

// Flattens the menu and its submenus into a map from command id, taken from each action's data, to
// enabled state. Separators are skipped, and a repeated id keeps the last state found.
std::map<UINT, bool> MenuStates(QMenu* menu) {
  std::map<UINT, bool> states;
  for (QAction* action : menu->actions()) {
    if (action->menu())
      for (auto [id, enabled] : MenuStates(action->menu())) states[id] = enabled;
    else if (!action->isSeparator())
      states[action->data().toUInt()] = action->isEnabled();
  }
  return states;
}

TEST(ItemListTest, SelectionDrivesPreviewOpenAndMenu) {
  RecordingFrame frame;
  CQMItemView view;
  view.OnInitialUpdate();
  CQMItemList& list = *view.List();

  auto states = MenuStates(list.CreateContextMenu().get());
  // With no rows, all 11 commands are off.
  EXPECT_EQ(states.size(), 11u);
  for (auto [id, enabled] : states) EXPECT_FALSE(enabled) << id;  // empty list
  list.SelectFirstRow();
  EXPECT_EQ(frame.previewed, std::vector<const ST_ITEM_ROW*>{nullptr});
  // Each of these three commands needs a selection and shows the same message instead.
  for (UINT command : {ID_LIST_EXPORT_PST, ID_LIST_SAVE_EML, ID_LIST_SAVE_ATTACHMENTS}) list.OnListCommand(command);
  EXPECT_EQ(TestUiHooks().MessageTexts(),
            QStringList(3, "Please select at least one item from the list"));
  list.OnListCommand(ID_LIST_OPEN_ITEM);
  EXPECT_TRUE(frame.opened.empty());

  Send(list, {.subject = "one"});
  Send(list, {.subject = "two"});
  // Cleared so only previews from the selection below are counted.
  frame.previewed.clear();
  list.SelectFirstRow();
  list.PreviewSelection();  // the same row again: no second fetch
  ASSERT_EQ(frame.previewed.size(), 1u);
  EXPECT_EQ(frame.previewed[0]->m_strSubject, "one");
  states = MenuStates(list.CreateContextMenu().get());
  EXPECT_TRUE(states[ID_LIST_OPEN_ITEM]);
  EXPECT_TRUE(states[ID_LIST_SELECT_ALL]);
  EXPECT_TRUE(states[ID_LIST_SAVE_MSG]);
  EXPECT_TRUE(states[ID_LIST_EXPORT_PST]);
  std::vector<std::tuple<ListSaveKind, QString, int>> launched;
  // The hook records what each save command would start. It keeps the subject only when exactly
  // one row is passed.
  SetListSaveLauncher([&](ListSaveKind kind, std::vector<ST_SAVE_ROW> rows, int type) {
    launched.emplace_back(kind, rows.size() == 1 ? rows[0].m_item.m_strSubject : QString(), type);
  });
  list.OnListCommand(ID_LIST_SAVE_HTML);
  list.OnListCommand(ID_LIST_SAVE_ATTACHMENTS);
  list.OnListCommand(ID_LIST_EXPORT_PST);
  // The hook is reset so later tests start nothing through it.
  SetListSaveLauncher({});
  EXPECT_EQ(launched, (std::vector<std::tuple<ListSaveKind, QString, int>>{{ListSaveKind::Items, "one", 7},
                                                                          {ListSaveKind::Attachments, "one", 0},
                                                                          {ListSaveKind::ExportInPst, "one", 0}}));

  list.OnListCommand(ID_LIST_OPEN_ITEM);
  ASSERT_EQ(frame.opened.size(), 1u);
  EXPECT_EQ(frame.opened[0]->m_strSubject, "one");

  list.OnListCommand(ID_LIST_SELECT_ALL);
  int selected = 0;
  EXPECT_EQ(list.CountSelectedRows(selected), 2);
  EXPECT_EQ(selected, 2);
  // With every row already selected, Select All turns itself off.
  EXPECT_FALSE(MenuStates(list.CreateContextMenu().get())[ID_LIST_SELECT_ALL]);

  // After the list is emptied the same position previews again.
  list.RemoveAllRows();
  Send(list, {.subject = "three"});
  frame.previewed.clear();
  // Emptying the list forgets the previewed row, so position 0 previews again even though it is
  // the same position.
  list.SelectFirstRow();
  ASSERT_EQ(frame.previewed.size(), 1u);
  EXPECT_EQ(frame.previewed[0]->m_strSubject, "three");
}

// The commands' state reads the selection by its ranges, not row by row: the first selected row
// and the count agree with the selected rows themselves however the selection came about.
TEST(ItemListTest, FirstSelectedRowAndCountFollowEverySelection) {
  RecordingFrame frame;
  CQMItemView view;
  view.OnInitialUpdate();
  CQMItemList& list = *view.List();
  // Zero-padded subjects make text order equal number order ("s02" before "s10").
  for (int i = 0; i < 20; ++i) Send(list, {.subject = QStringLiteral("s%1").arg(i, 2, 10, QLatin1Char('0'))});
  ASSERT_EQ(list.GetRowCount(), 20);
  QItemSelectionModel& selection = *list.selectionModel();
  const auto select = [&](int top, int bottom, QItemSelectionModel::SelectionFlags how) {
    selection.select(QItemSelection(list.model()->index(top, 0), list.model()->index(bottom, 0)),
                     how | QItemSelectionModel::Rows);
  };
  using Flag = QItemSelectionModel;
  const struct {
    const char* what;
    std::function<void()> change;
  } steps[] = {
      {"nothing", [&] { selection.clearSelection(); }},
      {"one row", [&] { select(7, 7, Flag::ClearAndSelect); }},
      {"overlapping runs", [&] { select(3, 9, Flag::Select); select(5, 12, Flag::Select); }},
      {"runs side by side", [&] { select(13, 15, Flag::Select); }},
      {"a run taken out of the middle", [&] { select(6, 8, Flag::Deselect); }},
      {"rows toggled", [&] { select(0, 4, Flag::Toggle); }},
      {"every row", [&] { list.OnListCommand(ID_LIST_SELECT_ALL); }},
      {"every row but the first", [&] { select(0, 0, Flag::Deselect); }},
      {"sorted the other way", [&] { list.SortByColumn(ST_ITEM_ROW::kSubject, false); }},
      {"filtered", [&] { list.Proxy()->SetColumnFilter(ST_ITEM_ROW::kSubject, QStringLiteral("1")); }},
  };
  for (const auto& step : steps) {
    step.change();
    const QModelIndexList rows = selection.selectedRows();
    const auto first = std::min_element(rows.begin(), rows.end(),
                                        [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    // The expected row comes from the selection model itself: the lowest selected shown row, or
    // nullptr when none is selected.
    EXPECT_EQ(list.GetFirstSelectedRow(), first == rows.end() ? nullptr : list.GetRowAt(first->row())) << step.what;
    int selected = -1;
    const int shown = list.model()->rowCount();
    // CountSelectedRows returns the number of shown rows and writes the number selected to its
    // argument.
    EXPECT_EQ(list.CountSelectedRows(selected), shown) << step.what;
    EXPECT_EQ(selected, rows.size()) << step.what;
  }
  EXPECT_EQ(list.GetFirstSelectedRow()->m_strSubject, "s19");  // the first row shown, sorted the other way
}

TEST(ItemListTest, CaptionTexts) {
  RecordingFrame frame;
  CQMItemView view;
  // Before any caption call the view reads "Item List", and no caption has reached the frame yet.
  EXPECT_EQ(view.Caption(), "Item List");
  view.SetListCaption(CQMItemView::FolderCaption("Inbox", 4));
  view.SetListCaption("");
  view.ResetListCaption();
  view.SetListCaption("");
  // Four calls give three captions: an empty text after a folder caption shows that caption again,
  // and after a reset the default "Item List" shows.
  EXPECT_EQ(frame.captions, (QStringList{"Inbox: <Item Count = 4>", "Inbox: <Item Count = 4>", "Item List"}));
}

TEST(ItemListTest, ColumnLayoutSurvivesARestart) {
  {
    CQMItemView view;
    view.OnInitialUpdate();
    QHeaderView* header = view.List()->horizontalHeader();
    // These are the defaults a fresh settings file gives, checked before anything is changed.
    EXPECT_EQ(header->sectionSize(ST_ITEM_ROW::kFrom), 200);
    EXPECT_EQ(header->sectionSize(ST_ITEM_ROW::kImportance), 20);
    for (int column = ST_ITEM_ROW::kLocator2; column < ST_ITEM_ROW::kColumnCount; ++column)
      EXPECT_TRUE(view.List()->isColumnHidden(column)) << column;
    header->moveSection(header->visualIndex(ST_ITEM_ROW::kSubject), header->visualIndex(ST_ITEM_ROW::kFrom));
    header->resizeSection(ST_ITEM_ROW::kSubject, 333);
    // Clears any sort left by an earlier view, so the two clicks below always end in descending
    // order.
    view.List()->SortByColumn(-1, true);
    view.OnColumnClick(ST_ITEM_ROW::kDateTime);
    view.OnColumnClick(ST_ITEM_ROW::kDateTime);
  }
  // A new view reads back, from the settings, the layout the destroyed view kept there.
  CQMItemView view;
  view.OnInitialUpdate();
  QHeaderView* header = view.List()->horizontalHeader();
  EXPECT_LT(header->visualIndex(ST_ITEM_ROW::kSubject), header->visualIndex(ST_ITEM_ROW::kFrom));
  EXPECT_EQ(header->sectionSize(ST_ITEM_ROW::kSubject), 333);
  EXPECT_EQ(view.List()->SortColumn(), ST_ITEM_ROW::kDateValue);
  EXPECT_FALSE(view.List()->SortAscending());
  // The sort column is restored, and it stays hidden.
  EXPECT_TRUE(view.List()->isColumnHidden(ST_ITEM_ROW::kDateValue));
}

TEST(ItemListTest, SubjectsAndSendersCutShortShowInFullAsTooltips) {
  RecordingFrame frame;
  CQMItemView view;
  view.OnInitialUpdate();
  // The view must be shown and sized for column widths and cut-off text to take effect.
  view.resize(700, 300);
  view.show();
  CQMItemList& list = *view.List();
  const QString longSubject = QStringLiteral("Minutes of the <i>extended</i> planning meeting about next year's budget");
  Send(list, {.name = "Ann", .subject = "Lunch"});
  Send(list, {.name = "Bob", .subject = longSubject});
  list.SelectFirstRow();
  // At 120 pixels "Lunch" fits but the long subject is cut, so only row 1 should get a tooltip.
  list.setColumnWidth(ST_ITEM_ROW::kSubject, 120);
  QCoreApplication::processEvents();
  auto tipAt = [&list](int row) { return pelinor::test::ToolTipAt(list, list.model()->index(row, ST_ITEM_ROW::kSubject)); };
  EXPECT_TRUE(tipAt(0).isEmpty());
  const QString tip = tipAt(1);
  // The tip holds the full subject escaped as HTML, so "<i>" shows as text and is not treated as
  // markup.
  EXPECT_TRUE(tip.contains(longSubject.toHtmlEscaped())) << tip.toStdString();
  // Hides the tip so it does not carry over into later tests.
  QToolTip::hideText();
}

}  // namespace
