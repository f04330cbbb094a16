#pragma once
// Paints one row of a status grid (files or folders being processed) in the colours of its
// state: running, succeeded, failed or skipped.

#include <QColor>
#include <QList>

class GridControl;
class QTreeWidgetItem;

// One row of a status grid: an item of a tree-widget grid (painted on the GUI thread) or a row
// of a GridControl (any thread). Cell colours are RGB values 0xRRGGBB; -1 is the grid's default.
class StatusGridRow {
 public:
  StatusGridRow() = default;
  StatusGridRow(QTreeWidgetItem* item) : m_item(item) {}  // NOLINT: a row is an item
  StatusGridRow(GridControl* grid, int row) : m_grid(grid), m_row(grid ? row : -1) {}

  bool IsNone() const { return !m_item && (!m_grid || m_row < 0); }
  int ColumnCount() const;
  void GetCellColors(int column, int& background, int& text) const;
  void SetCellColors(int column, int background, int text) const;

 private:
  QTreeWidgetItem* m_item = nullptr;
  GridControl* m_grid = nullptr;
  int m_row = -1;
};

class CStatusRowColors {
 public:
  CStatusRowColors();
  ~CStatusRowColors();

  void ResetColors();
  void SetStatusColumn(int column) { m_nStatusColumn = column; }
  void AddHighlightColumn(int column) { m_lstHighlight.append(column); }

  void MarkRunning(const StatusGridRow& row);
  void RestoreRow(const StatusGridRow& row);
  void MarkSucceeded(const StatusGridRow& row);
  void MarkFailed(const StatusGridRow& row);
  void MarkSkipped(const StatusGridRow& row);

  const StatusGridRow* m_pRow = nullptr;
  QList<int> m_lstHighlight;
  int m_nStatusColumn = -1;
  QColor m_clrRunningBack;
  QColor m_clrRunningText;
  QColor m_clrSucceededBack;
  QColor m_clrSucceededText;
  QColor m_clrFailedBack;
  QColor m_clrFailedText;
  QColor m_clrSkippedBack;
  QColor m_clrSkippedText;
  QColor m_clrHighlightBack;
  QColor m_clrHighlightText;
  int m_clrSavedBack = -1;
  int m_clrSavedText = -1;

 private:
  void PaintStatusCell(const QColor& background, const QColor& text, bool save);
  void PaintHighlightColumns(int background, int text);
  void MarkState(const StatusGridRow& row, const QColor& background, const QColor& text);
};
