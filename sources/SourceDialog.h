#pragma once
// Base of the PST-source dialogs: a modal dialog laid out in dialog units that receives private
// window messages, with the framework's OnInitDialog / OnOK / OnCancel flow.

#include "platform/Window.h"
#include "platform/WinTypes.h"

#include <QDialog>
#include <QRect>

class QAbstractButton;
class WorkerThread;

class CSourceDialog : public QDialog, public MessageTarget
{
    Q_OBJECT
public:
    CSourceDialog(QWidget* parent, const QString& title, int widthDlu, int heightDlu);
    ~CSourceDialog() override;

    // Dialog units of the 8-point dialog font to pixels.
    static QRect Dlu(int x, int y, int w, int h);

    // A control of this dialog by its numeric id.
    QWidget* GetDlgItem(int controlId) const;
    QAbstractButton* GetButton(int controlId) const;

    void EndDialog(int result) { done(result); }
    bool IsInitialized() const { return m_bInitialized; }

    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

    virtual void OnInitDialog() {}
    virtual void OnOK() { EndDialog(IDOK); }
    virtual void OnCancel() { EndDialog(IDCANCEL); }

    void accept() override { OnOK(); }
    void reject() override { OnCancel(); }

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Gives a child its id and its place in dialog units.
    template <class W>
    W* Place(W* control, int controlId, int x, int y, int w, int h)
    {
        PlaceWidget(control, controlId, Dlu(x, y, w, h));
        return control;
    }
    void PlaceWidget(QWidget* control, int controlId, const QRect& rect);
    // Waits for a worker that may still be writing into the dialog through the GUI thread:
    // keeps this thread's messages and events flowing until it ends, then joins it. Call after
    // UnregisterWindow() in a destructor.
    static void WaitForWorkerEnd(WorkerThread& worker);

private:
    bool m_bInitialized = false;
};
