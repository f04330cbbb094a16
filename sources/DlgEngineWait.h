#pragma once
// "Please wait...": runs one long engine call (opening a file, loading or saving a recovery
// snapshot) in a worker while the window stays responsive; the bar keeps moving until the
// worker posts WM_JOB_FINISHED, which ends the dialog. A single call cannot be stopped from
// here, so the dialog offers no Cancel; Escape and the close box wait for the end as well.
// Work made of many steps (saving many attachments) passes an EngineWaitSteps: the bar then
// shows the steps done, and a Stop button asks the work to end after the step it is in.

#include "platform/Thread.h"
#include "sources/SourceDialog.h"

#include <atomic>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

// Shared between the wait dialog and the work it runs.
struct EngineWaitSteps
{
    std::atomic<int> total{0};
    std::atomic<int> done{0};
    // Set by Stop; the work reads it before each step.
    std::atomic<bool> stopRequested{false};
};

class CDlgEngineWait : public CSourceDialog
{
    Q_OBJECT
public:
    // task runs on the worker and must not touch a widget; detail is shown as plain text.
    CDlgEngineWait(QWidget* parent, const QString& detail, std::function<void()> task,
                   EngineWaitSteps* steps = nullptr);
    ~CDlgEngineWait() override;

    void OnInitDialog() override;
    void OnOK() override {}
    void OnCancel() override {}
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnJobFinished();

    QProgressBar* m_wndProgress = nullptr;
    QLabel* m_wndMessage = nullptr;
    QLabel* m_wndDetail = nullptr;
    QPushButton* m_wndStop = nullptr;  // only for work of many steps

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::function<void()> m_task;
    EngineWaitSteps* m_pSteps = nullptr;
    QTimer* m_pTicker = nullptr;
    WorkerThread m_worker;
};

// Runs task in a CDlgEngineWait and returns once it has ended; with steps, the dialog shows
// their progress and offers Stop.
void RunEngineWait(const QString& detail, std::function<void()> task, EngineWaitSteps* steps = nullptr);
