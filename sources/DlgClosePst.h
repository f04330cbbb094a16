#pragma once
// "Close PST": the open PST files with a check box each; returns the checked ones after a
// confirmation.

#include "controls/CheckBoxGridCtrl.h"
#include "sources/SourceDialog.h"

#include <QStringList>

class CDlgClosePst : public CSourceDialog
{
    Q_OBJECT
public:
    explicit CDlgClosePst(QWidget* parent = nullptr);

    void OnInitDialog() override;
    void OnOK() override;

    CCheckBoxBCGPGridCtrl* m_wndPstGrid = nullptr;
    // Input: the paths of the open PSTs, in tree order.
    QStringList m_lstOpenFiles;
    // Result: the checked paths.
    QStringList m_lstSelected;
};
