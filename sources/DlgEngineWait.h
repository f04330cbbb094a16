#pragma once
// "Please wait...": runs one long engine call (opening a file, loading or saving a recovery
// snapshot) in a worker while the window stays responsive; the bar keeps moving until the
// worker posts WM_JOB_FINISHED, which ends the dialog. The call itself cannot be stopped from
// here, so the dialog offers no Cancel; Escape and the close box wait for the end as well.

#include "platform/Thread.h"
#include "sources/SourceDialog.h"

#include <functional>

class QLabel;
class QProgressBar;
class QTimer;

class CDlgEngineWait : public CSourceDialog
{
    Q_OBJECT
public:
    // task runs on the worker and must not touch a widget; detail is shown as plain text.
    CDlgEngineWait(QWidget* parent, const QString& detail, std::function<void()> task);
    ~CDlgEngineWait() override;

    void OnInitDialog() override;
    void OnOK() override {}
    void OnCancel() override {}
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnJobFinished();

    QProgressBar* m_wndProgress = nullptr;
    QLabel* m_wndMessage = nullptr;
    QLabel* m_wndDetail = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::function<void()> m_task;
    QTimer* m_pTicker = nullptr;
    WorkerThread m_worker;
};

// Runs task in a CDlgEngineWait and returns once it has ended.
void RunEngineWait(const QString& detail, std::function<void()> task);
