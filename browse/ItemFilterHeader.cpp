#include "browse/ItemFilterHeader.h"

#include <QAbstractItemModel>
#include <QEvent>
#include <QLineEdit>

CItemFilterHeader::CItemFilterHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
  setSectionsClickable(true);
  setSectionsMovable(true);
  setHighlightSections(false);
  connect(this, &QHeaderView::sectionResized, this, &CItemFilterHeader::PlaceFilterEdits);
  connect(this, &QHeaderView::sectionMoved, this, &CItemFilterHeader::PlaceFilterEdits);
  connect(this, &QHeaderView::geometriesChanged, this, &CItemFilterHeader::PlaceFilterEdits);
}

void CItemFilterHeader::CreateFilterEdits() {
  qDeleteAll(m_edits);
  m_edits.clear();
  const int columns = model() ? model()->columnCount() : 0;
  for (int column = 0; column < columns; ++column) {
    auto* edit = new QLineEdit(this);
    edit->setPlaceholderText(QStringLiteral("<all>"));
    edit->setFrame(false);
    connect(edit, &QLineEdit::textChanged, this,
            [this, column](const QString& text) { emit FilterChanged(column, text); });
    m_edits << edit;
  }
  updateGeometry();
  PlaceFilterEdits();
}

QLineEdit* CItemFilterHeader::FilterEdit(int column) const {
  return column >= 0 && column < m_edits.size() ? m_edits[column] : nullptr;
}

int CItemFilterHeader::FilterHeight() const {
  return m_edits.isEmpty() ? 0 : m_edits.first()->sizeHint().height();
}

QSize CItemFilterHeader::sizeHint() const {
  QSize size = QHeaderView::sizeHint();
  size.setHeight(size.height() + FilterHeight());
  return size;
}

void CItemFilterHeader::PlaceFilterEdits() {
  const int filterHeight = FilterHeight();
  const int top = height() - filterHeight;
  for (int column = 0; column < m_edits.size(); ++column) {
    QLineEdit* edit = m_edits[column];
    if (isSectionHidden(column) || sectionSize(column) == 0) {
      edit->hide();
      continue;
    }
    edit->setGeometry(sectionViewportPosition(column), top, sectionSize(column) - 1, filterHeight);
    edit->show();
  }
}

void CItemFilterHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
  QRect section = rect;
  section.setHeight(rect.height() - FilterHeight());
  QHeaderView::paintSection(painter, section, logicalIndex);
}

bool CItemFilterHeader::viewportEvent(QEvent* event) {
  const bool result = QHeaderView::viewportEvent(event);
  if (event->type() == QEvent::Resize || event->type() == QEvent::Show) PlaceFilterEdits();
  return result;
}
