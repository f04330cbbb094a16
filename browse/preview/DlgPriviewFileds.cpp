#include "browse/preview/DlgPriviewFileds.h"

#include <QApplication>
#include <QHeaderView>
#include <QResizeEvent>
#include <QStyle>
#include <QTableView>

#include "browse/preview/PropertyGridRows.h"

#include <algorithm>

namespace {
constexpr int kGridMargin = 10;
constexpr int kGridControlId = 10;
}  // namespace

CDlgPriviewFileds::CDlgPriviewFileds(QWidget* parent) : QWidget(parent) {
  m_sorted.setSourceModel(&m_model);
  OnInitDialog();
}

CDlgPriviewFileds::~CDlgPriviewFileds() {
  delete m_pGrid;
  m_pGrid = nullptr;
}

int CDlgPriviewFileds::OnInitDialog() {
  if (m_pGrid) return 1;
  m_pGrid = new QTableView(this);
  m_pGrid->setObjectName(QStringLiteral("PropertyGrid%1").arg(kGridControlId));
  m_pGrid->setFrameShape(QFrame::StyledPanel);
  ApplyLook();
  m_pGrid->setModel(&m_sorted);
  for (int column = 0; column < kPropertyGridColumnCount; ++column)
    m_pGrid->setColumnWidth(column, PropertyGridModel::ColumnWidth(column));
  m_pGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_pGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_pGrid->verticalHeader()->hide();
  m_pGrid->verticalHeader()->setDefaultSectionSize(m_pGrid->fontMetrics().height() + 6);
  m_pGrid->setWordWrap(false);
  m_pGrid->horizontalHeader()->setSectionsMovable(true);
  m_pGrid->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  m_pGrid->setSortingEnabled(true);
  m_bInitialized = true;
  m_pGrid->setGeometry(kGridMargin, kGridMargin, std::max(0, width() - 2 * kGridMargin),
                       std::max(0, height() - 2 * kGridMargin));
  return 1;
}

void CDlgPriviewFileds::ApplyLook() {
  if (!m_pGrid) return;
  m_pGrid->setPalette(QApplication::palette(m_pGrid));
  m_pGrid->setAlternatingRowColors(true);
  m_pGrid->setShowGrid(true);
  m_pGrid->viewport()->update();
}

void CDlgPriviewFileds::FillProperties(const CQMMessageInfo* record) {
  m_model.SetRows(BuildPropertyGridRows(record));
  // The columns of names are as wide as their longest name (never narrower than at the start),
  // so that no name is cut; the values may be long and keep their width.
  if (!m_pGrid) return;
  const QFontMetrics metrics(m_pGrid->font());
  const int margins = 2 * (m_pGrid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_pGrid) + 1) + 2;
  for (int column : {int(kColumnPropTagName), int(kColumnNamedPropName), int(kColumnNamedPropGuid)}) {
    int width = PropertyGridModel::ColumnWidth(column);
    for (const PropertyGridRow& row : m_model.Rows())
      width = std::max(width, metrics.horizontalAdvance(row.cells[std::size_t(column)]) + margins);
    m_pGrid->setColumnWidth(column, width);
  }
}

void CDlgPriviewFileds::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (!m_bInitialized || !m_pGrid) return;
  const QSize size = event->size();
  m_pGrid->setGeometry(kGridMargin, kGridMargin, std::max(0, size.width() - 2 * kGridMargin),
                       std::max(0, size.height() - 2 * kGridMargin));
}
