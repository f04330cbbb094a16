#pragma once
// File and class lists with a check box per row; can keep one control of its dialog enabled
// only while the selected row is of a given kind.

#include "controls/CheckBoxGridBase.h"

class CCheckBoxBCGPGridCtrl : public CCheckBoxGridBase
{
    Q_OBJECT
public:
    explicit CCheckBoxBCGPGridCtrl(std::uint8_t checkBoxes = 1, QWidget* parent = nullptr);

    // Gives every row added since the last count the header's state (2 keeps the stored one).
    void CheckNewRows(int state);
    void UpdateLinkedControl();

    void OnRowCheckClick(int row) override;

    QWidget* m_pLinkedDialog = nullptr;
    std::int32_t m_nLinkedControlId = 0;

private:
    void OnSelectionChanged();

    // Compared only, never dereferenced.
    const QTreeWidgetItem* m_pLastLinkedRow = nullptr;
    bool m_bLastLinkedRowRemoved = false;
};
