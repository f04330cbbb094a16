#include "util/StatusRowColors.h"

#include "platform/Controls.h"
#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <QBrush>
#include <QCoreApplication>
#include <QTreeWidget>
#include <QTreeWidgetItem>

namespace {

constexpr int kDefault = -1;

int Rgb(int r, int g, int b) { return (r << 16) | (g << 8) | b; }

int RgbOf(const QBrush& brush) {
  return brush.style() == Qt::NoBrush ? kDefault : int(brush.color().rgb() & 0xFFFFFF);
}

int RgbOfRole(const QVariant& value) {
  if (value.typeId() == QMetaType::QBrush) return RgbOf(value.value<QBrush>());
  if (value.typeId() == QMetaType::QColor && value.value<QColor>().isValid())
    return int(value.value<QColor>().rgb() & 0xFFFFFF);
  return kDefault;
}

TEST(StatusRowColors, ColoursComeBackAsTheirRgbValues) {
  const CStatusRowColors colors;
  const std::pair<QColor, int> cases[] = {
      {colors.m_clrRunningBack, Rgb(255, 255, 0)},   {colors.m_clrRunningText, Rgb(0, 0, 0)},
      {colors.m_clrSucceededBack, Rgb(25, 150, 27)}, {colors.m_clrSucceededText, Rgb(255, 255, 255)},
      {colors.m_clrFailedBack, Rgb(172, 25, 61)},    {colors.m_clrFailedText, Rgb(255, 255, 255)},
      {colors.m_clrSkippedBack, Rgb(37, 113, 235)},  {colors.m_clrSkippedText, Rgb(255, 255, 255)},
      {colors.m_clrHighlightBack, Rgb(255, 255, 0)}, {colors.m_clrHighlightText, Rgb(0, 0, 0)},
  };
  for (const auto& [color, rgb] : cases) EXPECT_EQ(int(color.rgb() & 0xFFFFFF), rgb);
  EXPECT_EQ(colors.m_nStatusColumn, -1);
  EXPECT_EQ(colors.m_clrSavedBack, kDefault);
  EXPECT_EQ(colors.m_clrSavedText, kDefault);
}

// The add-files layout: path in column 0 (highlighted), state in column 1, size in column 2.
class TreeRow : public ::testing::Test {
 protected:
  void SetUp() override {
    m_tree.setColumnCount(3);
    m_item = new QTreeWidgetItem(&m_tree, QStringList{"/data/a.pst", "", "1,024"});
    m_colors.SetStatusColumn(1);
    m_colors.AddHighlightColumn(0);
  }
  int Back(int column) const { return RgbOf(m_item->background(column)); }
  int Text(int column) const { return RgbOf(m_item->foreground(column)); }

  QTreeWidget m_tree;
  QTreeWidgetItem* m_item = nullptr;
  CStatusRowColors m_colors;
};

TEST_F(TreeRow, RowLifecyclePerFinalState) {
  struct {
    const char* label;
    void (CStatusRowColors::*mark)(const StatusGridRow&);
    int back;
  } cases[] = {
      {"succeeded", &CStatusRowColors::MarkSucceeded, Rgb(25, 150, 27)},
      {"failed", &CStatusRowColors::MarkFailed, Rgb(172, 25, 61)},
      {"skipped", &CStatusRowColors::MarkSkipped, Rgb(37, 113, 235)},
  };
  for (const auto& c : cases) {
    m_item->setBackground(1, QBrush());
    m_item->setForeground(1, QBrush());
    m_colors.MarkRunning(m_item);
    EXPECT_EQ(m_colors.m_clrSavedBack, kDefault) << c.label;
    EXPECT_EQ(m_colors.m_clrSavedText, kDefault) << c.label;
    EXPECT_EQ(Back(1), Rgb(255, 255, 0)) << c.label;
    EXPECT_EQ(Text(1), Rgb(0, 0, 0)) << c.label;
    EXPECT_EQ(Back(0), Rgb(255, 255, 0)) << c.label;
    EXPECT_EQ(Back(2), kDefault) << c.label;

    (m_colors.*c.mark)(m_item);
    m_colors.RestoreRow(m_item);
    EXPECT_EQ(Back(1), c.back) << c.label;
    EXPECT_EQ(Text(1), Rgb(255, 255, 255)) << c.label;
    EXPECT_EQ(Back(0), kDefault) << c.label;
    EXPECT_EQ(Text(0), kDefault) << c.label;
    EXPECT_EQ(m_colors.m_pRow, nullptr) << c.label;
  }
}

TEST_F(TreeRow, SavedStatusColoursAreWhatRestoreGivesTheHighlightColumns) {
  m_item->setBackground(1, QColor(10, 20, 30));
  m_item->setForeground(1, QColor(40, 50, 60));
  m_colors.MarkRunning(m_item);
  EXPECT_EQ(m_colors.m_clrSavedBack, Rgb(10, 20, 30));
  EXPECT_EQ(m_colors.m_clrSavedText, Rgb(40, 50, 60));
  m_colors.MarkFailed(m_item);
  m_colors.RestoreRow(m_item);
  EXPECT_EQ(Back(0), Rgb(10, 20, 30));
  EXPECT_EQ(Text(0), Rgb(40, 50, 60));
  EXPECT_EQ(Back(1), Rgb(172, 25, 61));
}

TEST_F(TreeRow, MissingColumnsAndRowsChangeNothing) {
  CStatusRowColors noStatus;
  noStatus.MarkSucceeded(m_item);
  noStatus.MarkRunning(m_item);  // no highlight columns either
  for (int column = 0; column < 3; ++column) EXPECT_EQ(Back(column), kDefault);

  CStatusRowColors outOfRange;
  outOfRange.SetStatusColumn(7);
  outOfRange.AddHighlightColumn(9);
  outOfRange.AddHighlightColumn(-2);
  outOfRange.MarkRunning(m_item);
  outOfRange.MarkFailed(m_item);
  for (int column = 0; column < 3; ++column) EXPECT_EQ(Back(column), kDefault);

  m_colors.MarkRunning(StatusGridRow());
  m_colors.MarkRunning(static_cast<QTreeWidgetItem*>(nullptr));
  m_colors.MarkRunning(StatusGridRow(nullptr, 0));
  for (int column = 0; column < 3; ++column) EXPECT_EQ(Back(column), kDefault);

  CStatusRowColors statusOnly;
  statusOnly.SetStatusColumn(1);
  statusOnly.MarkRunning(m_item);
  EXPECT_EQ(Back(1), Rgb(255, 255, 0));
  EXPECT_EQ(Back(0), kDefault);
}

TEST(StatusRowColorsGrid, WorkerThreadMarksAGridRow) {
  GridControl grid;
  grid.SetColumns({"Source", "Target", "Items", "Status"});
  const int row = grid.AddRow({"a.pst", "Inbox", "0", "Running"});
  CStatusRowColors colors;
  colors.SetStatusColumn(3);
  colors.AddHighlightColumn(0);
  colors.AddHighlightColumn(1);
  grid.SetCellColors(row, 3, QColor(10, 20, 30), QColor(40, 50, 60));
  QCoreApplication::processEvents();  // the row is shown
  // The writer reaches the GUI thread, so the GUI thread joins while serving it.
  WorkerThread writer([&] {
    const StatusGridRow gridRow(&grid, row);
    colors.MarkRunning(gridRow);
    colors.MarkSkipped(gridRow);
    colors.RestoreRow(gridRow);
  });
  writer.Join();
  QCoreApplication::processEvents();
  const auto back = [&](int column) { return RgbOfRole(grid.data(grid.index(row, column), Qt::BackgroundRole)); };
  const auto text = [&](int column) { return RgbOfRole(grid.data(grid.index(row, column), Qt::ForegroundRole)); };
  EXPECT_EQ(back(3), Rgb(37, 113, 235));
  EXPECT_EQ(text(3), Rgb(255, 255, 255));
  // Restored to the status cell's colours from before the run.
  EXPECT_EQ(back(0), Rgb(10, 20, 30));
  EXPECT_EQ(text(1), Rgb(40, 50, 60));
  EXPECT_EQ(back(2), kDefault);
}

}  // namespace
