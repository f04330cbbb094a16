#include "sources/DlgAddFilesProgress.h"

#include "engine/PSTEngineLibrary.h"
#include "engine/records/PstMessages.h"
#include "platform/UiHooks.h"
#include "sources/PstSourceTree.h"
#include "util/TemplateText.h"

#include <QLabel>
#include <QPushButton>
#include <QTreeWidgetItem>

namespace {
constexpr int kPlaceholderImage = 13;
}

CDlgAddFilesProgress::CDlgAddFilesProgress(QWidget* parent)
    : CSourceDialog(parent, QStringLiteral("Please wait..."), 449, 183)
{
    auto* ok = Place(new QPushButton(QStringLiteral("OK")), IDOK, 17, 162, 50, 14);
    ok->hide();
    m_wndCancel = Place(new QPushButton(QStringLiteral("Cancel")), IDCANCEL, 199, 162, 50, 14);
    connect(m_wndCancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    m_wndStatusGrid = new CCheckBoxBCGPReportCtrl(0);
    PlaceWidget(m_wndStatusGrid, 1, Dlu(7, 7, 435, 118));
    m_wndDetails = Place(new QLabel, 1002, 7, 128, 435, 30);
    m_wndDetails->setTextFormat(Qt::PlainText);  // file names and the engine's words
    m_wndDetails->setWordWrap(true);
    m_wndDetails->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_wndDetails->setTextInteractionFlags(Qt::TextSelectableByMouse);
    connect(m_wndStatusGrid, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* row) { ShowDetails(row); });
}

void CDlgAddFilesProgress::ShowDetails(const QTreeWidgetItem* row)
{
    m_wndDetails->setText(row ? row->text(0) + QStringLiteral(": ") + row->text(1) : QString());
}

CDlgAddFilesProgress::~CDlgAddFilesProgress()
{
    UnregisterWindow();
    m_nRunState.SetRunState(RUN_STATE_STOP);
    WaitForWorkerEnd(m_worker);
}

void CDlgAddFilesProgress::OnInitDialog()
{
    const int half = m_wndStatusGrid->width() / 2;
    m_wndStatusGrid->SetColumns({QStringLiteral("PST File Name"), QStringLiteral("Add Status")}, {half + 50, half - 55});
    m_rowColors.AddHighlightColumn(0);
    m_rowColors.SetStatusColumn(1);
    m_wndCancel->setText(QStringLiteral("Stop"));
    m_worker.Start([this] { AddFilesThread(); });
}

void CDlgAddFilesProgress::AddFilesThread()
{
    const QString tempFolder = m_pFileList ? m_pFileList->m_strTempFolder : QString();
    const BYTE advanced = (m_pFileList && m_pFileList->m_nAdvancedScan != 0) ? 1 : 0;
    const qsizetype count = m_pFileList ? m_pFileList->size() : 0;
    for (qsizetype i = 0; i < count; ++i) {
        if (WaitWhilePaused() != RUN_STATE_RUNNING)
            break;
        ST_OST_PST_FILE_NAME* entry = m_pFileList->at(i);
        if (!entry || entry->m_strPath.isEmpty())
            continue;
        const QString path = entry->m_strPath;
        ++m_nProcessed;
        QTreeWidgetItem* row = nullptr;
        RunOnGuiThread([&] {
            row = m_wndStatusGrid->AddRow({path, QStringLiteral("Adding File in Source.")});
            m_wndStatusGrid->scrollToItem(row);
            m_rowColors.MarkRunning(row);
        });
        if (IsFileInTree(path)) {
            RunOnGuiThread([&] {
                row->setText(1, QStringLiteral("File Already Added"));
                m_rowColors.MarkSkipped(row);
                m_rowColors.RestoreRow(row);
            });
            ++m_nAlreadyAdded;
            m_bAnyNotAdded = 1;
            continue;
        }
        const BYTE opened = m_pEngine ? m_pEngine->OpenPSTFile(path, tempFolder, advanced) : 0;
        if (opened == 1) {
            entry->m_bOpened = 1;
            RunOnGuiThread([&] {
                row->setText(1, QStringLiteral("File Added Successfully."));
                m_rowColors.MarkSucceeded(row);
            });
            if (m_pFolderTree) {
                HTREEITEM root = m_pFolderTree->InsertItem(path, 0, 0, TVI_ROOT, TVI_LAST);
                m_pFolderTree->SetItemData(root, 0);
                HTREEITEM placeholder =
                    m_pFolderTree->InsertItem(QString(), kPlaceholderImage, kPlaceholderImage, root, TVI_LAST);
                m_pFolderTree->SetItemData(placeholder, 0);
            }
        } else if (opened == 0) {
            const QString error = m_pEngine ? m_pEngine->GetPSTErrorMessage() : QString();
            const QString text = FillTemplate(QStringLiteral("File Added Failed : <<>>."), {{QStringLiteral("<<>>"), error}});
            if (m_pEngine)
                m_pEngine->ClosePSTFile(path);
            RunOnGuiThread([&] {
                row->setText(1, text);
                m_rowColors.MarkFailed(row);
                if (!m_wndStatusGrid->currentItem())
                    ShowDetails(row);
            });
            ++m_nFailed;
            m_bAnyNotAdded = 1;
        }
        RunOnGuiThread([&] { m_rowColors.RestoreRow(row); });
    }
    PostMessage(GetSafeHwnd(), WM_JOB_FINISHED, 0, 0);
}

bool CDlgAddFilesProgress::IsFileInTree(const QString& path) const
{
    if (!m_pFolderTree)
        return true;
    return FindPstRoot(*m_pFolderTree, path) != nullptr;
}

int CDlgAddFilesProgress::WaitWhilePaused() const
{
    return m_nRunState.WaitWhilePaused();
}

void CDlgAddFilesProgress::MarkStopped()
{
    m_wndCancel->setText(QStringLiteral("Stop"));
    m_wndCancel->setEnabled(false);
    m_bStopped = 1;
}

void CDlgAddFilesProgress::OnCancel()
{
    if (m_bFinished == 1) {
        EndDialog(IDCANCEL);
        return;
    }
    // A confirmed stop stands; the close box and Escape do not ask again.
    if (m_bStopped == 1)
        return;
    if (m_bAsking)
        return;
    m_bAsking = true;
    const bool stop = AskStopQuestion(m_nRunState);
    m_bAsking = false;
    if (stop)
        MarkStopped();
    if (m_bJobEndPending) {
        m_bJobEndPending = false;
        OnJobFinished();
    }
}

void CDlgAddFilesProgress::OnOK()
{
    OnCancel();
}

QString CDlgAddFilesProgress::SummaryText() const
{
    if (m_bStopped == 1)
        return QStringLiteral("Process stopped by the user");
    if (m_nFailed > 0)
        return QStringLiteral("Process completed with errors: %1 of %2 files could not be opened.")
            .arg(m_nFailed.load())
            .arg(m_nProcessed.load());
    return QStringLiteral("Process completed successfully");
}

void CDlgAddFilesProgress::OnJobFinished()
{
    if (m_bAsking) {
        m_bJobEndPending = true;
        return;
    }
    m_worker.Join();
    if (m_bAnyNotAdded == 0 && m_bStopped != 1) {
        EndDialog(IDOK);
        return;
    }
    m_bFinished = 1;
    m_wndCancel->setText(QStringLiteral("Finish"));
    m_wndCancel->setEnabled(true);
    KitMessageBox(SummaryText());
}

LRESULT CDlgAddFilesProgress::OnMessage(UINT msg, WPARAM, LPARAM)
{
    if (msg == WM_JOB_FINISHED)
        OnJobFinished();
    return 0;
}
