#include "sources/SourceDialog.h"

#include "controls/CheckBoxGridBase.h"
#include "platform/Thread.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

CSourceDialog::CSourceDialog(QWidget* parent, const QString& title, int widthDlu, int heightDlu)
    : QDialog(parent)
{
    setWindowTitle(title);
    setModal(true);
    setFixedSize(Dlu(0, 0, widthDlu, heightDlu).size());
    RegisterWindow();
}

CSourceDialog::~CSourceDialog()
{
    UnregisterWindow();
}

QRect CSourceDialog::Dlu(int x, int y, int w, int h)
{
    // The 8-point dialog font averages 6 by 13 pixels: a dialog unit is a quarter of the width
    // and an eighth of the height.
    return QRect(x * 6 / 4, y * 13 / 8, w * 6 / 4, h * 13 / 8);
}

QWidget* CSourceDialog::GetDlgItem(int controlId) const
{
    return FindDialogControl(this, controlId);
}

QAbstractButton* CSourceDialog::GetButton(int controlId) const
{
    return qobject_cast<QAbstractButton*>(GetDlgItem(controlId));
}

void CSourceDialog::PlaceWidget(QWidget* control, int controlId, const QRect& rect)
{
    control->setParent(this);
    control->setGeometry(rect);
    if (controlId != 0)
        SetControlId(control, controlId);
    // The dialog font here may be wider than the one the layout was drawn for.
    auto* label = qobject_cast<QLabel*>(control);
    // Labels here show paths and folder names read from damaged files: plain text only.
    if (label)
        label->setTextFormat(Qt::PlainText);
    const bool checkOrRadio = qobject_cast<QAbstractButton*>(control) && !qobject_cast<QPushButton*>(control);
    if ((label && !label->wordWrap()) || checkOrRadio) {
        const QSize hint = control->sizeHint();
        if (hint.width() > rect.width())
            control->resize(hint.width(), rect.height());
    }
    // Enter is the dialog's OK, whichever button has the focus.
    if (auto* button = qobject_cast<QPushButton*>(control))
        button->setAutoDefault(false);
}

LRESULT CSourceDialog::OnMessage(UINT, WPARAM, LPARAM)
{
    return 0;
}

void CSourceDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!m_bInitialized) {
        m_bInitialized = true;
        OnInitDialog();
    }
}

void CSourceDialog::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        OnOK();
        event->accept();
        return;
    case Qt::Key_Escape:
        OnCancel();
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void CSourceDialog::WaitForWorkerEnd(WorkerThread& worker)
{
    while (worker.IsRunning()) {
        PumpPendingMessages();
        ServingSleep(2);
    }
    worker.Join();
}
