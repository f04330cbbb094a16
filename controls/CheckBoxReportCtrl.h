#pragma once
// Result list with a check box per row and a three-state header check box.

#include "controls/CheckBoxGridBase.h"

class CCheckBoxBCGPReportCtrl : public CCheckBoxGridBase
{
    Q_OBJECT
public:
    explicit CCheckBoxBCGPReportCtrl(std::uint8_t checkBoxes = 1, QWidget* parent = nullptr);

    bool AnyRowChecked() const;
};
