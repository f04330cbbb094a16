#include "sources/DlgClosePst.h"

#include "platform/UiHooks.h"

#include <QLabel>
#include <QPushButton>

CDlgClosePst::CDlgClosePst(QWidget* parent)
    : CSourceDialog(parent, QStringLiteral("Close PST"), 234, 214)
{
    auto* ok = Place(new QPushButton(QStringLiteral("OK")), IDOK, 119, 193, 50, 14);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
    auto* cancel = Place(new QPushButton(QStringLiteral("Cancel")), IDCANCEL, 177, 193, 50, 14);
    connect(cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    Place(new QLabel(QStringLiteral("Please check the PST file using check box")), 0, 7, 7, 132, 8);
    m_wndPstGrid = new CCheckBoxBCGPGridCtrl(1);
    PlaceWidget(m_wndPstGrid, 1, Dlu(7, 23, 220, 162));
}

void CDlgClosePst::OnInitDialog()
{
    m_wndPstGrid->SetColumns({QStringLiteral("PST File Name")}, {m_wndPstGrid->width() - 20});
    for (const QString& path : std::as_const(m_lstOpenFiles)) {
        if (path.isEmpty())
            continue;
        m_wndPstGrid->AddRow({path});
    }
    m_wndPstGrid->UpdateHeaderCheck();
}

void CDlgClosePst::OnOK()
{
    m_lstSelected.clear();
    for (int i = 0; i < m_wndPstGrid->GetRowCount(); ++i) {
        if (m_wndPstGrid->GetRowCheck(i) != 1)
            continue;
        const QString path = m_wndPstGrid->GetCellText(i, 0);
        if (!path.isEmpty())
            m_lstSelected.append(path);
    }
    if (m_lstSelected.isEmpty()) {
        KitMessageBox(QStringLiteral("Please select at least one PST file."));
        return;
    }
    if (KitMessageBox(QStringLiteral("Are you sure you want to close selected PST file?"), MB_YESNO,
                      QStringLiteral("Confirmation"))
        == IDYES)
        EndDialog(IDOK);
}
