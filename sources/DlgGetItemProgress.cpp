#include "sources/DlgGetItemProgress.h"

#include "browse/ItemListFeed.h"
#include "engine/PSTEngineLibrary.h"
#include "engine/records/PstMessages.h"
#include "platform/UiHooks.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace {
constexpr int IDC_PROGRESS = 1046;
constexpr int IDC_COUNT = 1228;
}  // namespace

CDlgGetItemProgress::CDlgGetItemProgress(QWidget* parent)
    : CSourceDialog(parent, QStringLiteral("Item Progress"), 316, 75)
{
    auto* ok = Place(new QPushButton(QStringLiteral("OK")), IDOK, 205, 54, 50, 14);
    ok->hide();
    m_wndCancel = Place(new QPushButton(QStringLiteral("Cancel")), IDCANCEL, 259, 54, 50, 14);
    connect(m_wndCancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    m_wndProgress = Place(new QProgressBar, IDC_PROGRESS, 7, 29, 302, 14);
    m_wndProgress->setRange(0, 100);
    m_wndProgress->setValue(0);
    m_wndProgress->setTextVisible(false);
    Place(new QLabel(QStringLiteral("Please Wait While Process Finish")), 0, 7, 7, 130, 8);
    Place(new QLabel(QStringLiteral("Item Found: ")), 0, 7, 54, 42, 8);
    m_wndCount = Place(new QLabel(QStringLiteral("0")), IDC_COUNT, 58, 54, 104, 8);
}

CDlgGetItemProgress::~CDlgGetItemProgress()
{
    UnregisterWindow();
    if (m_pThread.IsRunning())
        SetRunState(RUN_STATE_STOP);
    WaitForWorkerEnd(m_pThread);
}

void CDlgGetItemProgress::SetRunState(int state)
{
    m_nRunState.SetRunState(state);
    if (m_pEngine)
        m_pEngine->SetPSTStopProcessFlag(state);
}

void CDlgGetItemProgress::OnInitDialog()
{
    SetRunState(RUN_STATE_RUNNING);
    m_pThread.Start([this] { ListItemsThread(); });
}

void CDlgGetItemProgress::ListItemsThread()
{
    if (m_pEngine) {
        // The item list takes its rows in batches made here, on the listing thread; another
        // receiver gets the engine's messages as they are.
        const std::unique_ptr<CItemListFeed> feed = CItemListFeed::ForList(m_hItemListWnd, GetSafeHwnd());
        if (feed)
            m_pEngine->SetPSTParentGUI(feed->GetSafeHwnd(), feed->GetSafeHwnd());
        else
            m_pEngine->SetPSTParentGUI(m_hItemListWnd, GetSafeHwnd());
        m_pEngine->GetAllPSTItemFromFolder(m_hFolderItem);
        if (feed)
            feed->Finish();
        // The engine keeps its error text per thread: read it here, on the thread that listed.
        m_strEngineError = m_pEngine->GetPSTErrorMessage();
    }
    PostMessage(GetSafeHwnd(), WM_JOB_FINISHED, 0, 0);
}

void CDlgGetItemProgress::OnPstProgress(WPARAM code, LPARAM value)
{
    // A tick sent from the listing thread keeps this window's thread serving while it waits; a
    // batch's count is posted and arrives from the event loop already.
    if (code != PST_PROGRESS_ITEMS)
        PumpPendingMessages();
    if (code == PST_PROGRESS_TOTAL) {
        m_nTotal = static_cast<int>(static_cast<std::int32_t>(value));
    } else if (code == PST_PROGRESS_ITEM || code == PST_PROGRESS_ITEMS) {
        m_nCount += code == PST_PROGRESS_ITEM ? 1 : static_cast<int>(value);
        int pos = 0;
        if (m_nTotal > 0 && m_nCount > 0 && m_nCount < m_nTotal) {
            pos = static_cast<int>(static_cast<qint64>(m_nCount) * 100 / m_nTotal);
            if (pos > 99)
                pos = 97;
        }
        if (m_nTotal > 0 && m_nCount == m_nTotal) {
            pos = 100;  // every announced item is in: the bar is full
        } else if (m_nCount > m_nTotal) {
            // No total, or more items than announced: keep the bar cycling.
            pos = m_wndProgress->value() + 5;
            if (pos > 95)
                pos = 5;
        }
        m_wndProgress->setValue(pos);
        m_wndCount->setText(QString::number(m_nCount));
    }
}

void CDlgGetItemProgress::OnCancel()
{
    // A confirmed stop stands: asking again could only undo it.
    if (m_nRunState.Get() == RUN_STATE_STOP || m_bAsking)
        return;
    SetRunState(RUN_STATE_PAUSED);
    m_bAsking = true;
    const int answer = KitMessageBox(QStringLiteral("Would you like to stop the process?"), MB_YESNO | MB_ICONQUESTION,
                                     QStringLiteral("Confirmation"));
    m_bAsking = false;
    SetRunState(answer == IDYES ? RUN_STATE_STOP : RUN_STATE_RUNNING);
    if (m_bJobEndPending) {
        m_bJobEndPending = false;
        OnJobFinished();
    }
}

void CDlgGetItemProgress::OnJobFinished()
{
    if (m_bAsking) {
        m_bJobEndPending = true;
        return;
    }
    m_pThread.Join();
    // A listing that ran to its end leaves the bar full.
    if (m_nRunState.Get() != RUN_STATE_STOP)
        m_wndProgress->setValue(100);
    SetRunState(RUN_STATE_RUNNING);
    if (!m_strEngineError.isEmpty())
        KitMessageBox(QStringLiteral("The items of this folder could not be listed completely.\n\n%1")
                          .arg(m_strEngineError),
                      MB_OK | MB_ICONWARNING);
    EndDialog(IDOK);
}

LRESULT CDlgGetItemProgress::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_PST_PROGRESS)
        OnPstProgress(wParam, lParam);
    else if (msg == WM_JOB_FINISHED)
        OnJobFinished();
    return 0;
}
