#include "sources/DlgEngineWait.h"

#include "engine/records/PstMessages.h"
#include "platform/PlainTextToolTip.h"
#include "platform/UiHooks.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

namespace {
constexpr int IDC_PROGRESS = 1046;
constexpr int IDC_MESSAGE = 1244;
constexpr int IDC_STATUS = 1234;
constexpr int IDC_STOP = 227;
constexpr int kTickMs = 100;
}  // namespace

CDlgEngineWait::CDlgEngineWait(QWidget* parent, const QString& detail, std::function<void()> task,
                               EngineWaitSteps* steps)
    : CSourceDialog(parent, QStringLiteral("Please wait..."), 353, steps ? 78 : 60), m_task(std::move(task)),
      m_pSteps(steps)
{
    m_wndDetail = Place(new QLabel, IDC_STATUS, 7, 7, 339, 8);
    m_wndDetail->setTextFormat(Qt::PlainText);
    m_wndDetail->setText(fontMetrics().elidedText(detail, Qt::ElideMiddle, Dlu(0, 0, 339, 8).width()));
    // Rich text with the path escaped: whatever the name holds shows as written.
    m_wndDetail->setToolTip(PlainTextToolTip(detail));
    m_wndProgress = Place(new QProgressBar, IDC_PROGRESS, 7, 22, 339, 14);
    m_wndProgress->setRange(0, 100);
    m_wndProgress->setValue(0);
    m_wndProgress->setTextVisible(false);
    m_wndMessage = Place(new QLabel(QStringLiteral("Please wait while process finish")), IDC_MESSAGE, 7, 42, 339, 12);
    QFont bold = font();
    bold.setBold(true);
    m_wndMessage->setFont(bold);
    m_pTicker = new QTimer(this);
    m_pTicker->setInterval(kTickMs);
    connect(m_pTicker, &QTimer::timeout, this, [this] {
        if (m_pSteps && m_pSteps->total.load() > 0) {
            m_wndProgress->setValue(int(100LL * m_pSteps->done.load() / m_pSteps->total.load()));
            return;
        }
        // The bar cycles while the length of the work is unknown.
        const int next = m_wndProgress->value() + 1;
        m_wndProgress->setValue(next > 99 ? 10 : next);
    });
    if (m_pSteps) {
        m_wndStop = Place(new QPushButton(QStringLiteral("Stop")), IDC_STOP, 296, 58, 50, 14);
        connect(m_wndStop, &QPushButton::clicked, this, [this] {
            m_pSteps->stopRequested = true;
            m_wndStop->setEnabled(false);
            m_wndMessage->setText(QStringLiteral("Stopping after the current item..."));
        });
    }
}

CDlgEngineWait::~CDlgEngineWait()
{
    UnregisterWindow();
    m_pTicker->stop();
    WaitForWorkerEnd(m_worker);
}

void CDlgEngineWait::OnInitDialog()
{
    m_pTicker->start();
    m_worker.Start([this] {
        if (m_task)
            m_task();
        PostMessage(GetSafeHwnd(), WM_JOB_FINISHED, 0, 0);
    });
}

void CDlgEngineWait::OnJobFinished()
{
    m_pTicker->stop();
    // The worker has posted its last message: it is ending, so this join is immediate.
    m_worker.Join();
    EndDialog(IDOK);
}

LRESULT CDlgEngineWait::OnMessage(UINT msg, WPARAM, LPARAM)
{
    if (msg == WM_JOB_FINISHED)
        OnJobFinished();
    return 0;
}

void CDlgEngineWait::closeEvent(QCloseEvent* event)
{
    if (m_worker.IsStarted())
        event->ignore();
    else
        CSourceDialog::closeEvent(event);
}

void RunEngineWait(const QString& detail, std::function<void()> task, EngineWaitSteps* steps)
{
    CDlgEngineWait dialog(nullptr, detail, std::move(task), steps);
    RunModal(dialog);
}
