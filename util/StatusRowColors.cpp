#include "util/StatusRowColors.h"

#include "platform/Controls.h"
#include "platform/UiHooks.h"

#include <QBrush>
#include <QTreeWidget>
#include <QTreeWidgetItem>

namespace {

// Kit colours are fractions; handed to cells as RGB they must come back as these 0..255 values.
QColor KitColor(int red, int green, int blue) {
  return QColor::fromRgbF(float(red) / 255.0f, float(green) / 255.0f, float(blue) / 255.0f, 1.0f);
}

int ToRgb(const QColor& color) { return color.isValid() ? int(color.rgb() & 0xFFFFFF) : -1; }

QColor FromRgb(int rgb) { return rgb < 0 ? QColor() : QColor(QRgb(0xFF000000u | unsigned(rgb))); }

int RgbOfBrush(const QBrush& brush) { return brush.style() == Qt::NoBrush ? -1 : ToRgb(brush.color()); }

int RgbOfRole(const QVariant& value) {
  if (value.typeId() == QMetaType::QBrush) return RgbOfBrush(value.value<QBrush>());
  if (value.typeId() == QMetaType::QColor) return ToRgb(value.value<QColor>());
  return -1;
}

QBrush BrushOf(int rgb) { return rgb < 0 ? QBrush() : QBrush(FromRgb(rgb)); }

}  // namespace

int StatusGridRow::ColumnCount() const {
  if (m_item) {
    int count = 0;
    RunOnGuiThread([&] {
      count = m_item->treeWidget() ? m_item->treeWidget()->columnCount() : m_item->columnCount();
    });
    return count;
  }
  return m_grid ? m_grid->GetColumnCount() : 0;
}

void StatusGridRow::GetCellColors(int column, int& background, int& text) const {
  background = text = -1;
  if (m_item) {
    RunOnGuiThread([&] {
      background = RgbOfBrush(m_item->background(column));
      text = RgbOfBrush(m_item->foreground(column));
    });
  } else if (m_grid && m_row >= 0) {
    // The model's indexes belong to the GUI thread; a row not shown yet reads as default.
    RunOnGuiThread([&] {
      const QModelIndex index = m_grid->index(m_row, column);
      background = RgbOfRole(m_grid->data(index, Qt::BackgroundRole));
      text = RgbOfRole(m_grid->data(index, Qt::ForegroundRole));
    });
  }
}

void StatusGridRow::SetCellColors(int column, int background, int text) const {
  if (m_item) {
    RunOnGuiThread([&] {
      m_item->setBackground(column, BrushOf(background));
      m_item->setForeground(column, BrushOf(text));
    });
  } else if (m_grid && m_row >= 0) {
    m_grid->SetCellColors(m_row, column, FromRgb(background), FromRgb(text));
  }
}

CStatusRowColors::CStatusRowColors() { ResetColors(); }

CStatusRowColors::~CStatusRowColors() { ResetColors(); }

void CStatusRowColors::ResetColors() {
  m_pRow = nullptr;
  m_nStatusColumn = -1;
  m_lstHighlight.clear();
  m_clrRunningBack = KitColor(255, 255, 0);
  m_clrRunningText = KitColor(0, 0, 0);
  m_clrSucceededBack = KitColor(25, 150, 27);
  m_clrSucceededText = KitColor(255, 255, 255);
  m_clrFailedBack = KitColor(172, 25, 61);
  m_clrFailedText = KitColor(255, 255, 255);
  m_clrSkippedBack = KitColor(37, 113, 235);
  m_clrSkippedText = KitColor(255, 255, 255);
  m_clrHighlightBack = KitColor(255, 255, 0);
  m_clrHighlightText = KitColor(0, 0, 0);
  m_clrSavedBack = -1;
  m_clrSavedText = -1;
}

void CStatusRowColors::PaintStatusCell(const QColor& background, const QColor& text, bool save) {
  if (!m_pRow || m_nStatusColumn < 0 || m_nStatusColumn >= m_pRow->ColumnCount()) return;
  if (save) m_pRow->GetCellColors(m_nStatusColumn, m_clrSavedBack, m_clrSavedText);
  m_pRow->SetCellColors(m_nStatusColumn, ToRgb(background), ToRgb(text));
}

void CStatusRowColors::PaintHighlightColumns(int background, int text) {
  if (!m_pRow) return;
  const int columns = m_pRow->ColumnCount();
  for (int column : m_lstHighlight)
    if (column >= 0 && column < columns) m_pRow->SetCellColors(column, background, text);
}

void CStatusRowColors::MarkRunning(const StatusGridRow& row) {
  if (row.IsNone()) return;
  m_pRow = &row;
  m_clrSavedBack = m_clrSavedText = -1;
  PaintStatusCell(m_clrRunningBack, m_clrRunningText, true);
  PaintHighlightColumns(ToRgb(m_clrHighlightBack), ToRgb(m_clrHighlightText));
  m_pRow = nullptr;
}

void CStatusRowColors::RestoreRow(const StatusGridRow& row) {
  if (row.IsNone()) return;
  m_pRow = &row;
  PaintHighlightColumns(m_clrSavedBack, m_clrSavedText);
  m_pRow = nullptr;
}

void CStatusRowColors::MarkState(const StatusGridRow& row, const QColor& background, const QColor& text) {
  if (row.IsNone()) return;
  m_pRow = &row;
  PaintStatusCell(background, text, false);
  m_pRow = nullptr;
}

void CStatusRowColors::MarkSucceeded(const StatusGridRow& row) {
  MarkState(row, m_clrSucceededBack, m_clrSucceededText);
}

void CStatusRowColors::MarkFailed(const StatusGridRow& row) { MarkState(row, m_clrFailedBack, m_clrFailedText); }

void CStatusRowColors::MarkSkipped(const StatusGridRow& row) { MarkState(row, m_clrSkippedBack, m_clrSkippedText); }
