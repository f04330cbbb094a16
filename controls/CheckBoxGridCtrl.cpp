/*
 * Adds two behaviours to the check-box grid. Rows counted since the last call take the header's
 * check state. A control of a linked dialog is enabled only while the first selected row holds the
 * integer 11 in its second column. Selection changes and row check clicks both lead to
 * UpdateLinkedControl, which skips a row it has already judged.
 */
#include "controls/CheckBoxGridCtrl.h"

#include <QMetaType>
#include <QVariant>

CCheckBoxBCGPGridCtrl::CCheckBoxBCGPGridCtrl(std::uint8_t checkBoxes, QWidget* parent)
    : CCheckBoxGridBase(checkBoxes, parent)
{
    connect(this, &QTreeWidget::itemSelectionChanged, this, &CCheckBoxBCGPGridCtrl::OnSelectionChanged);
    // A removed row's address may be reused by a new row: never take that for "the same row".
    connect(model(), &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex& parent, int first, int last) {
                // Removals under a child item are ignored; only top-level rows are compared with
                // the remembered one.
                if (parent.isValid())
                    return;
                for (int i = first; i <= last; ++i)
                    if (GetRow(i) == m_pLastLinkedRow)
                        m_bLastLinkedRowRemoved = true;
            });
}

void CCheckBoxBCGPGridCtrl::CheckNewRows(int state)
{
    // Example: with 2 stored, a call with 2 gives new rows state 1; a call with 0 stores 0 and
    // applies it.
    if (state != 2)
        m_nHeaderCheckState = state;
    if (m_nHeaderCheckState == 2)
        m_nHeaderCheckState = 1;
    const int count = GetRowCount();
    for (int i = m_nKnownRowCount; i < count; ++i)
        SetRowCheck(i, m_nHeaderCheckState);
    m_nKnownRowCount = count;
    UpdateHeaderCheck();
}

void CCheckBoxBCGPGridCtrl::UpdateLinkedControl()
{
    if (!m_pLinkedDialog || m_nLinkedControlId == 0)
        return;
    const QTreeWidgetItem* selected = nullptr;
    for (int i = 0; i < GetRowCount(); ++i) {
        if (GetRow(i)->isSelected()) {
            selected = GetRow(i);
            break;
        }
    }
    // An unchanged selection is not judged again unless its row was removed in between.
    if (selected == m_pLastLinkedRow && !m_bLastLinkedRowRemoved)
        return;
    m_bLastLinkedRowRemoved = false;
    bool enable = false;
    if (selected && selected->columnCount() >= 2) {
        const QVariant value = selected->data(1, Qt::DisplayRole);
        enable = value.typeId() == QMetaType::Int && value.toInt() == 11;
    }
    if (QWidget* control = FindDialogControl(m_pLinkedDialog, m_nLinkedControlId))
        control->setEnabled(enable);
    m_pLastLinkedRow = selected;
}

void CCheckBoxBCGPGridCtrl::OnRowCheckClick(int row)
{
    CCheckBoxGridBase::OnRowCheckClick(row);
    UpdateLinkedControl();
}

void CCheckBoxBCGPGridCtrl::OnSelectionChanged()
{
    UpdateLinkedControl();
}
