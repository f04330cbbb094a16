/*
 * Adds a query for whether any row's check box holds state 1; an empty list answers false.
 */
#include "controls/CheckBoxReportCtrl.h"

CCheckBoxBCGPReportCtrl::CCheckBoxBCGPReportCtrl(std::uint8_t checkBoxes, QWidget* parent)
    : CCheckBoxGridBase(checkBoxes, parent)
{
}

bool CCheckBoxBCGPReportCtrl::AnyRowChecked() const
{
    for (int i = 0; i < GetRowCount(); ++i)
        if (GetRowCheck(i) == 1)
            return true;
    return false;
}
