#include "sources/DlgGetFolderProgress.h"

#include "engine/PSTEngineLibrary.h"
#include "engine/records/PstMessages.h"
#include "platform/UiHooks.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

namespace {
constexpr int IDC_PROGRESS = 1046;
constexpr int IDC_MESSAGE = 1244;
constexpr int IDC_STATUS = 1234;
const char* const kWaitText = "Please wait while process finish";
}  // namespace

CDlgGetFolderProgress::CDlgGetFolderProgress(QWidget* parent)
    : CSourceDialog(parent, QStringLiteral("Folder Progress"), 353, 77)
{
    auto* ok = Place(new QPushButton(QStringLiteral("OK")), IDOK, 0, 0, 12, 14);
    ok->hide();
    m_wndCancel = Place(new QPushButton(QStringLiteral("Cancel")), IDCANCEL, 296, 56, 50, 14);
    connect(m_wndCancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    m_wndProgress = Place(new QProgressBar, IDC_PROGRESS, 7, 25, 339, 14);
    m_wndProgress->setRange(0, 100);
    m_wndProgress->setValue(0);
    m_wndProgress->setTextVisible(false);
    m_wndMessage = Place(new QLabel(QStringLiteral("Please Wait While Process Finish")), IDC_MESSAGE, 7, 46, 284, 27);
    m_wndMessage->setTextFormat(Qt::PlainText);  // may name a recovered folder
    m_wndMessage->setWordWrap(true);
    m_wndMessage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_wndStatusText = Place(new QLabel(QStringLiteral("Static")), IDC_STATUS, 7, 7, 339, 8);
    m_progressFacade.Attach(m_wndProgress);
    m_statusFacade.Attach(m_wndStatusText);
    m_nBlinkTimer = new QTimer(this);
    m_nBlinkTimer->setSingleShot(true);
    connect(m_nBlinkTimer, &QTimer::timeout, this, [this] { BlinkStep(); });
}

CDlgGetFolderProgress::~CDlgGetFolderProgress()
{
    UnregisterWindow();
    m_nBlinkTimer->stop();
    if (m_worker.IsRunning())
        SetRunState(RUN_STATE_STOP);
    WaitForWorkerEnd(m_worker);
}

void CDlgGetFolderProgress::SetRunState(int state)
{
    m_nRunState.SetRunState(state);
    if (m_pEngine)
        m_pEngine->SetPSTStopProcessFlag(state);
}

void CDlgGetFolderProgress::ShowMessage(const QString& text, const QColor& color)
{
    QFont bold = font();
    bold.setBold(true);
    m_wndMessage->setFont(bold);
    QPalette palette = m_wndMessage->palette();
    palette.setColor(QPalette::WindowText, color);
    m_wndMessage->setPalette(palette);
    if (!text.isNull())
        m_wndMessage->setText(text);
}

void CDlgGetFolderProgress::OnInitDialog()
{
    m_wndStatusText->clear();
    m_clrNormal = palette().color(QPalette::ButtonText);
    m_clrNormal.setAlphaF(1.0);
    ShowMessage(QString::fromLatin1(kWaitText), m_clrNormal);
    SetRunState(RUN_STATE_RUNNING);
    m_worker.Start([this] { FillFoldersThread(); });
}

void CDlgGetFolderProgress::FillFoldersThread()
{
    if (m_pEngine) {
        m_pEngine->SetPSTParentGUI(GetSafeHwnd(), GetSafeHwnd());
        m_pEngine->FillAllPstFolderInTree(m_pTree, m_hRootItem, &m_statusFacade, &m_progressFacade);
        // The engine keeps its error text per thread: read it here, on the thread that filled.
        m_strEngineError = m_pEngine->GetPSTErrorMessage();
    }
    PostMessage(GetSafeHwnd(), WM_JOB_FINISHED, 0, 0);
}

void CDlgGetFolderProgress::OnPstProgress(WPARAM code)
{
    if (code == PST_PROGRESS_RECOVERY_BEGIN) {
        BlinkStep();
        m_wndMessage->setText(QStringLiteral(
            "Recovery process Completed, now software is recovering deleted Items, if you do not want to "
            "recover deleted items then please click on \"Skip\" button"));
        m_wndCancel->setText(QStringLiteral("Skip"));
    } else if (code == PST_PROGRESS_RECOVERY_END) {
        m_wndCancel->setText(QStringLiteral("Cancel"));
        m_wndCancel->setEnabled(true);
    }
}

void CDlgGetFolderProgress::BlinkStep()
{
    m_nBlinkTimer->stop();
    m_nBlinkPhase = m_nBlinkPhase == 5 ? 0 : 5;
    if (m_nBlinkPhase == 5) {
        ShowMessage(QString(), QColor(172, 25, 61));
        m_nBlinkTimer->start(1500);
    } else {
        ShowMessage(QString(), m_clrNormal);
        m_nBlinkTimer->start(1000);
    }
}

void CDlgGetFolderProgress::OnCancel()
{
    // After a confirmed stop or skip the button stays disabled until the engine moves on; a
    // second question (Escape, the close box) could only undo the answer.
    if (!m_wndCancel->isEnabled() || m_bAsking)
        return;
    const bool skip = m_wndCancel->text().trimmed().toLower() == QLatin1String("skip");
    SetRunState(RUN_STATE_PAUSED);
    m_bAsking = true;
    const int answer = KitMessageBox(skip ? QStringLiteral("Would you like to skip the process?")
                                          : QStringLiteral("Would you like to stop the process?"),
                                     MB_YESNO | MB_ICONQUESTION, QStringLiteral("Confirmation"));
    m_bAsking = false;
    if (answer == IDYES) {
        SetRunState(RUN_STATE_STOP);
        m_wndCancel->setEnabled(false);
        m_nBlinkTimer->stop();
        ShowMessage(QString::fromLatin1(kWaitText), m_clrNormal);
    } else {
        SetRunState(RUN_STATE_RUNNING);
    }
    if (m_bJobEndPending) {
        m_bJobEndPending = false;
        OnJobFinished();
    }
}

void CDlgGetFolderProgress::OnJobFinished()
{
    if (m_bAsking) {
        m_bJobEndPending = true;
        return;
    }
    m_nBlinkTimer->stop();
    m_worker.Join();
    SetRunState(RUN_STATE_RUNNING);
    if (!m_strEngineError.isEmpty()) {
        const QString name = m_pTree && m_hRootItem ? m_pTree->GetItemText(m_hRootItem) : QString();
        KitMessageBox(QStringLiteral("The folders of \"%1\" could not be read completely.\n\n%2")
                          .arg(name, m_strEngineError),
                      MB_OK | MB_ICONWARNING);
    }
    EndDialog(IDOK);
}

LRESULT CDlgGetFolderProgress::OnMessage(UINT msg, WPARAM wParam, LPARAM)
{
    if (msg == WM_PST_PROGRESS)
        OnPstProgress(wParam);
    else if (msg == WM_JOB_FINISHED)
        OnJobFinished();
    return 0;
}
