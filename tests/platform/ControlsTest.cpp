/*
 * Tests the platform control facades (TreeControl, ProgressBar, StaticText, GridControl) over real
 * Qt widgets and a Qt model. Most calls are made from WorkerThread bodies. Their results go into
 * locals and are only checked after Join, so every expectation runs on the test thread. The grid
 * tests pump pending messages before reading what the view sees. The last test also checks how
 * often counts written from another thread reach the view as dataChanged signals.
 */
#include "platform/Controls.h"
#include "platform/Thread.h"
#include "platform/Window.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QTableView>
#include <QTreeWidget>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// Insertion order fixes the children: first goes at TVI_FIRST and afterB right after b, so the
// order is first, b, afterB, c. The count is 5 with root. Deleting b leaves first, afterB, c and a
// count of 4.
TEST(TreeControl, AWorkerBuildsAndWalksTheTreeThroughTheFacade) {
  QTreeWidget widget;
  TreeControl tree(&widget);
  HTREEITEM root{}, b{}, c{}, first{}, afterB{};
  struct Seen {
    QString rootText, firstChild, next, parentText;
    quintptr data = 0;
    int image = -1, selectedImage = -1, count = 0, countAfterDelete = 0;
    bool rootHasChildren = false, leafHasChildren = true, indicator = false, checked = false;
    HTREEITEM selected{}, lastSibling{}, firstTop{};
  } seen;
  WorkerThread worker([&] {
    root = tree.InsertItem("Top of Personal Folders", 1, 2);
    b = tree.InsertItem("b", 3, 3, root);
    c = tree.InsertItem("c", 3, 3, root, TVI_LAST);
    first = tree.InsertItem("first", 3, 3, root, TVI_FIRST);
    afterB = tree.InsertItem("afterB", 3, 3, root, b);
    // A value with its high bits set shows that item data is kept at full width.
    const quintptr big = quintptr(0xFEDCBA9876543210ull);
    tree.SetItemData(b, big);
    seen.data = tree.GetItemData(b);
    seen.rootText = tree.GetItemText(tree.GetRootItem());
    seen.firstChild = tree.GetItemText(tree.GetChildItem(root));
    seen.next = tree.GetItemText(tree.GetNextSiblingItem(b));
    // c is the last child, so it has no next sibling and the result is null.
    seen.lastSibling = tree.GetNextSiblingItem(c);
    seen.parentText = tree.GetItemText(tree.GetParentItem(afterB));
    tree.GetItemImage(root, seen.image, seen.selectedImage);
    seen.rootHasChildren = tree.ItemHasChildren(root);
    // c has no children, so this is false until SetHasChildrenIndicator forces the indicator on.
    seen.leafHasChildren = tree.ItemHasChildren(c);
    tree.SetHasChildrenIndicator(c, true);
    seen.indicator = tree.ItemHasChildren(c);
    tree.SetCheck(first, true);
    seen.checked = tree.GetCheck(first);
    seen.count = tree.GetCount();
    tree.SelectItem(afterB);
    seen.selected = tree.GetSelectedItem();
    tree.DeleteItem(b);
    seen.countAfterDelete = tree.GetCount();
    // The first child of TVI_ROOT is the top-level item, which here is root.
    seen.firstTop = tree.GetChildItem(TVI_ROOT);
  });
  worker.Join();

  EXPECT_EQ(seen.data, quintptr(0xFEDCBA9876543210ull));
  EXPECT_EQ(seen.rootText, "Top of Personal Folders");
  EXPECT_EQ(seen.firstChild, "first");
  EXPECT_EQ(seen.next, "afterB");
  EXPECT_EQ(seen.lastSibling, nullptr);
  EXPECT_EQ(seen.parentText, "Top of Personal Folders");
  EXPECT_EQ(seen.image, 1);
  EXPECT_EQ(seen.selectedImage, 2);
  EXPECT_TRUE(seen.rootHasChildren);
  EXPECT_FALSE(seen.leafHasChildren);
  EXPECT_TRUE(seen.indicator);
  EXPECT_TRUE(seen.checked);
  EXPECT_EQ(seen.count, 5);
  EXPECT_EQ(seen.selected, afterB);
  EXPECT_EQ(seen.countAfterDelete, 4);
  EXPECT_EQ(seen.firstTop, root);
  QStringList order;
  // Reads the children straight from the QTreeWidget, so the order is checked on the widget and
  // not only through the facade.
  for (int i = 0; i < widget.topLevelItem(0)->childCount(); ++i) order << widget.topLevelItem(0)->child(i)->text(0);
  EXPECT_EQ(order, QStringList({"first", "afterB", "c"}));
}

// Trace: SetPos returns the old position, and 140 is clamped to 100. SetStep(25) returns the old
// step of 10. StepIt from 90 returns 90 and lands on 115, which wraps to 15. OffsetPos(-30)
// returns 15, and -15 is clamped to 0.
TEST(ProgressBar, PositionsStepsAndWraps) {
  QProgressBar widget;
  ProgressBar bar(&widget);
  bar.SetRange32(0, 100);
  EXPECT_EQ(bar.SetPos(40), 0);
  EXPECT_EQ(bar.SetPos(140), 40);
  EXPECT_EQ(bar.GetPos(), 100) << "positions are clamped to the range";
  bar.SetPos(90);
  EXPECT_EQ(bar.SetStep(25), 10);
  EXPECT_EQ(bar.StepIt(), 90);
  EXPECT_EQ(bar.GetPos(), 15) << "a step past the end wraps to the start";
  EXPECT_EQ(bar.OffsetPos(-30), 15);
  EXPECT_EQ(bar.GetPos(), 0);
}

TEST(StaticText, AWorkersTextReachesTheLabel) {
  QLabel label;
  StaticText text(&label);
  QString readBack;
  WorkerThread([&] {
    text.SetWindowText("Process 3 of 10 Item");
    readBack = text.GetWindowText();
  }).Join();
  EXPECT_EQ(label.text(), "Process 3 of 10 Item");
  EXPECT_EQ(readBack, "Process 3 of 10 Item");
}

// Row 0 is shared and each writer appends its own row, so rows 1..8 belong to writers in an order
// set by thread timing. The loop at 226 checks every such row the same way, so that order does not
// matter. The shared total must be 8 × 400 = 3200.
TEST(GridControl, ConcurrentWritersAndTheViewAgree) {
  GridControl grid;
  grid.SetColumns({"Folder", "Total", "Saved"});
  QTableView view;
  view.setModel(&grid);
  constexpr int kThreads = 8, kSteps = 400;
  const int row = grid.AddRow({"Inbox", "", ""});
  std::vector<std::unique_ptr<WorkerThread>> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.push_back(std::make_unique<WorkerThread>([&grid, row, t] {
      const int own = grid.AddRow({QString("Folder %1").arg(t)});
      for (int i = 0; i < kSteps; ++i) {
        grid.IncrementCell(row, 1);
        grid.SetCellText(own, 2, QString::number(i + 1));
      }
      grid.SetRowColors(own, Qt::green);
    }));
  for (auto& writer : writers) writer->Join();
  // Rows added on worker threads are compared through the model's rowCount only after this pump.
  PumpPendingMessages();

  EXPECT_EQ(grid.GetCellText(row, 1), QString::number(kThreads * kSteps));
  ASSERT_EQ(grid.GetRowCount(), kThreads + 1);
  EXPECT_EQ(grid.rowCount(), kThreads + 1) << "the view was told about every row";
  EXPECT_EQ(view.model()->rowCount(), kThreads + 1);
  for (int r = 1; r <= kThreads; ++r) {
    EXPECT_EQ(grid.GetCellText(r, 2), QString::number(kSteps));
    EXPECT_EQ(grid.data(grid.index(r, 0), Qt::BackgroundRole).value<QColor>(), QColor(Qt::green));
  }
  EXPECT_EQ(grid.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "Total");
  grid.RemoveAll();
  EXPECT_EQ(grid.rowCount(), 0);
}

}  // namespace

// The writer makes 29,999 increments with a 1 ms sleep every 100, then one last increment. The
// test thread keeps processing events meanwhile and for 300 ms after. Refreshes may be at most one
// per 40 ms plus 3; for example, 3000 ms of counting allows 78. The last count must still produce
// a refresh.
TEST(GridControl, CountsFromAnotherThreadReachTheViewAFewTimesASecondAndTheLastOneAlways) {
  GridControl grid;
  grid.SetColumns({"Folder", "Total"});
  const int row = grid.AddRow({"Inbox", ""});
  PumpPendingMessages();
  QElapsedTimer clock;
  clock.start();
  int refreshes = 0;
  qint64 lastRefresh = -1;
  // dataChanged is handled on this thread, so refreshes are only counted while the loops below
  // process events.
  QObject::connect(&grid, &QAbstractItemModel::dataChanged, [&] {
    ++refreshes;
    lastRefresh = clock.elapsed();
  });
  std::atomic<qint64> countedUntil{-1};
  constexpr int kCounts = 30000;
  WorkerThread writer([&] {
    for (int i = 1; i < kCounts; ++i) {
      grid.IncrementCell(row, 1);
      // The sleeps stretch the counting over at least about 0.3 s, long enough for the throttling
      // to show.
      if (i % 100 == 0) std::this_thread::sleep_for(std::chrono::microseconds(1000));
    }
    // The time is taken before the last increment, so a refresh at or after it must have come from
    // that increment or a later one.
    const qint64 beforeLast = clock.elapsed();
    grid.IncrementCell(row, 1);
    countedUntil = beforeLast;
  });
  while (countedUntil < 0) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    PumpPendingMessages();
  }
  writer.Join();
  const qint64 counting = countedUntil;
  // Keeps serving for 300 ms so a deferred final refresh can arrive.
  while (clock.elapsed() < counting + 300) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    PumpPendingMessages();
  }
  EXPECT_EQ(grid.data(grid.index(row, 1), Qt::DisplayRole).toString(), QString::number(kCounts));
  EXPECT_GE(lastRefresh, counting) << "the view is told of the last count";
  EXPECT_LE(refreshes, counting / 40 + 3) << kCounts << " counts in " << counting << " ms";
  EXPECT_GE(refreshes, 2);
}
