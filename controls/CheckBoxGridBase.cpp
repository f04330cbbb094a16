#include "controls/CheckBoxGridBase.h"

#include "platform/PlainTextToolTip.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QStyleOptionButton>
#include <QStyleOptionViewItem>
#include <QVariant>

namespace {
const char* const kControlIdProperty = "controlId";
}

void SetControlId(QWidget* control, int controlId)
{
    if (control)
        control->setProperty(kControlIdProperty, controlId);
}

QWidget* FindDialogControl(const QWidget* dialog, int controlId)
{
    if (!dialog)
        return nullptr;
    const auto children = dialog->findChildren<QWidget*>();
    for (QWidget* child : children) {
        const QVariant id = child->property(kControlIdProperty);
        if (id.isValid() && id.toInt() == controlId)
            return child;
    }
    return nullptr;
}

CCheckBoxGridHeader::CCheckBoxGridHeader(QWidget* parent)
    : QHeaderView(Qt::Horizontal, parent)
{
    setSectionsClickable(true);
    setSectionsMovable(true);
    setHighlightSections(false);
}

void CCheckBoxGridHeader::SetCheckState(int state)
{
    m_nShownState = state;
    viewport()->update();
}

void CCheckBoxGridHeader::SetCheckBoxVisible(bool visible)
{
    m_bCheckBoxVisible = visible;
    viewport()->update();
}

int CCheckBoxGridHeader::CheckBoxAreaWidth() const
{
    return style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this) + 12;
}

void CCheckBoxGridHeader::mousePressEvent(QMouseEvent* event)
{
    if (m_bCheckBoxVisible && event->button() == Qt::LeftButton) {
        const QPoint pos = event->position().toPoint();
        if (logicalIndexAt(pos) == 0 && pos.x() - sectionViewportPosition(0) < CheckBoxAreaWidth()) {
            event->accept();
            emit checkBoxClicked();
            return;
        }
    }
    QHeaderView::mousePressEvent(event);
}

CCheckBoxGridBase::CCheckBoxGridBase(std::uint8_t checkBoxes, QWidget* parent)
    : QTreeWidget(parent), m_bCheckBoxes(checkBoxes)
{
    m_pHeader = new CCheckBoxGridHeader(this);
    setHeader(m_pHeader);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::StyledPanel);
    m_pHeader->SetCheckBoxVisible(m_bCheckBoxes == 1);
    // Sorting only on request: rows stay in the order they were added until the user sorts.
    connect(m_pHeader, &QHeaderView::sectionClicked, this, [this](int section) {
        const Qt::SortOrder order =
            (m_pHeader->sortIndicatorSection() == section && m_pHeader->sortIndicatorOrder() == Qt::AscendingOrder)
                ? Qt::DescendingOrder
                : Qt::AscendingOrder;
        m_pHeader->setSortIndicatorShown(true);
        m_pHeader->setSortIndicator(section, order);
        sortItems(section, order);
    });
    connect(m_pHeader, &CCheckBoxGridHeader::checkBoxClicked, this, [this] { OnHeaderCheckClick(); });
    if (m_bCheckBoxes == 1)
        ShowHeaderState(0);
}

QTreeWidgetItem* CCheckBoxGridBase::GetRow(int index) const
{
    if (index < 0 || index >= topLevelItemCount())
        return nullptr;
    return topLevelItem(index);
}

namespace {

// A row whose cells show their whole text as a tooltip, for texts wider than their column.
class GridRowItem : public QTreeWidgetItem
{
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    QVariant data(int column, int role) const override
    {
        if (role == Qt::ToolTipRole) {
            const QVariant own = QTreeWidgetItem::data(column, role);
            if (own.isValid())
                return PlainTextToolTip(own.toString());
            const QString text = QTreeWidgetItem::data(column, Qt::DisplayRole).toString();
            return text.isEmpty() ? QVariant() : QVariant(PlainTextToolTip(text));
        }
        return QTreeWidgetItem::data(column, role);
    }
};

}  // namespace

QTreeWidgetItem* CCheckBoxGridBase::AddRow(const QStringList& cells)
{
    QTreeWidgetItem* row = MakeRow(cells);
    addTopLevelItem(row);
    return row;
}

void CCheckBoxGridBase::AddRows(const QList<QStringList>& rows)
{
    QList<QTreeWidgetItem*> items;
    items.reserve(rows.size());
    for (const QStringList& cells : rows)
        items << MakeRow(cells);
    addTopLevelItems(items);
}

QTreeWidgetItem* CCheckBoxGridBase::MakeRow(const QStringList& cells) const
{
    auto* row = new GridRowItem(cells);
    row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    if (m_bCheckBoxes == 1)
        row->setCheckState(0, Qt::Unchecked);
    return row;
}

void CCheckBoxGridBase::RemoveRow(int index)
{
    delete GetRow(index);
}

void CCheckBoxGridBase::RemoveAllRows()
{
    clear();
}

int CCheckBoxGridBase::GetRowCheck(int index) const
{
    const QTreeWidgetItem* row = GetRow(index);
    if (!row || m_bCheckBoxes != 1)
        return 0;
    return row->checkState(0) == Qt::Checked ? 1 : 0;
}

void CCheckBoxGridBase::SetRowCheck(int index, int state)
{
    QTreeWidgetItem* row = GetRow(index);
    if (!row || m_bCheckBoxes != 1)
        return;
    row->setCheckState(0, state != 0 ? Qt::Checked : Qt::Unchecked);
}

QString CCheckBoxGridBase::GetCellText(int row, int column) const
{
    const QTreeWidgetItem* item = GetRow(row);
    return item ? item->text(column) : QString();
}

QList<int> CCheckBoxGridBase::GetSelectedRows() const
{
    QList<int> rows;
    for (int i = 0; i < topLevelItemCount(); ++i)
        if (topLevelItem(i)->isSelected())
            rows.append(i);
    return rows;
}

void CCheckBoxGridBase::SetColumns(const QStringList& titles, const QList<int>& widths)
{
    setColumnCount(int(titles.size()));
    setHeaderLabels(titles);
    for (int i = 0; i < widths.size() && i < titles.size(); ++i)
        setColumnWidth(i, widths[i]);
    if (m_bCheckBoxes == 1)
        ShowHeaderState(m_pHeader->GetCheckState());
}

void CCheckBoxGridBase::ShowHeaderState(int state)
{
    m_pHeader->SetCheckState(state);
    if (columnCount() == 0)
        return;
    const int w = style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this);
    const int h = style()->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, this);
    QPixmap box(w, h);
    box.fill(Qt::transparent);
    {
        QPainter painter(&box);
        QStyleOptionButton option;
        option.rect = QRect(0, 0, w, h);
        option.state = QStyle::State_Enabled
                       | (state == 1 ? QStyle::State_On : state == 2 ? QStyle::State_NoChange : QStyle::State_Off);
        style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &painter, this);
    }
    headerItem()->setIcon(0, QIcon(box));
}

void CCheckBoxGridBase::UpdateHeaderCheck()
{
    const int n = GetRowCount();
    m_nKnownRowCount = n;
    int state = 0;
    if (n > 0) {
        int checked = 0;
        for (int i = 0; i < n; ++i)
            if (GetRow(i) && GetRowCheck(i) == 1)
                ++checked;
        state = checked == 0 ? 0 : checked == n ? 1 : 2;
    }
    m_nHeaderCheckState = state;
    ShowHeaderState(state);
}

void CCheckBoxGridBase::CheckAllRows(int state)
{
    m_nKnownRowCount = GetRowCount();
    for (int i = 0; i < m_nKnownRowCount; ++i)
        SetRowCheck(i, state);
}

void CCheckBoxGridBase::OnRowCheckClick(int row)
{
    if (!GetRow(row))
        return;
    const int newState = GetRowCheck(row) == 0 ? 1 : 0;
    SetRowCheck(row, newState);
    UpdateHeaderCheck();
    // The header keeps the computed look; the remembered state is the row's, so that a click on an
    // indeterminate header follows what the user did last.
    m_nHeaderCheckState = newState;
}

void CCheckBoxGridBase::OnHeaderCheckClick()
{
    const int shown = m_pHeader->GetCheckState();
    int newState = 0;
    if (shown == 1)
        newState = 0;
    else if (shown == 0)
        newState = 1;
    else
        newState = m_nHeaderCheckState != 0 ? 1 : 0;
    m_nHeaderCheckState = newState;
    ShowHeaderState(newState);
    CheckAllRows(newState);
}

QRect CCheckBoxGridBase::CheckIndicatorRect(const QModelIndex& index) const
{
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(index);
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
    option.index = index;
    return style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, this);
}

void CCheckBoxGridBase::mousePressEvent(QMouseEvent* event)
{
    if (m_bCheckBoxes == 1 && event->button() == Qt::LeftButton) {
        const QPoint pos = event->position().toPoint();
        const QModelIndex index = indexAt(pos);
        if (index.isValid() && index.column() == 0 && !index.parent().isValid()
            && CheckIndicatorRect(index).contains(pos)) {
            event->accept();
            OnRowCheckClick(index.row());
            return;
        }
    }
    QTreeWidget::mousePressEvent(event);
}

void CCheckBoxGridBase::keyPressEvent(QKeyEvent* event)
{
    if (m_bCheckBoxes == 1 && event->key() == Qt::Key_Space && currentItem()) {
        OnRowCheckClick(indexOfTopLevelItem(currentItem()));
        event->accept();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}
