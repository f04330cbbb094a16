#include "sources/DlgFileSearch.h"

#include "engine/records/PstMessages.h"
#include "platform/UiHooks.h"
#include "sources/DiskSearch.h"
#include "util/FileHelpers.h"
#include "util/TextHelpers.h"

#include <QLabel>
#include <QPushButton>

namespace {
constexpr int IDC_SEARCH = 1119;
constexpr int IDC_STOP = 227;
constexpr int IDC_LABEL = 1243;
}  // namespace

CDlgFileSearch::CDlgFileSearch(QWidget* parent)
    : CSourceDialog(parent, QStringLiteral("Search"), 420, 243)
{
    auto* ok = Place(new QPushButton(QStringLiteral("OK")), IDOK, 309, 222, 50, 14);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
    auto* cancel = Place(new QPushButton(QStringLiteral("Cancel")), IDCANCEL, 363, 222, 50, 14);
    connect(cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    auto* search = Place(new QPushButton(QStringLiteral("Search")), IDC_SEARCH, 306, 7, 50, 14);
    connect(search, &QPushButton::clicked, this, [this] { OnSearch(); });
    auto* stop = Place(new QPushButton(QStringLiteral("Stop")), IDC_STOP, 363, 7, 50, 14);
    connect(stop, &QPushButton::clicked, this, [this] { OnStop(); });
    m_wndSearchLabel = Place(new QLabel(QStringLiteral("Search Path")), IDC_LABEL, 7, 5, 289, 19);
    m_wndSearchLabel->setTextFormat(Qt::PlainText);  // the paths searched
    m_wndSearchLabel->setWordWrap(true);
    m_wndResultGrid = new CCheckBoxBCGPReportCtrl(0);
    m_wndResultGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    PlaceWidget(m_wndResultGrid, 1, Dlu(7, 31, 406, 185));
}

CDlgFileSearch::~CDlgFileSearch()
{
    UnregisterWindow();
    m_nRunState = RUN_STATE_STOP;
    WaitForWorkerEnd(m_worker);
}

void CDlgFileSearch::OnInitDialog()
{
    qsizetype start = 0;
    while (start < m_strExtension.size() && m_strExtension.at(start).isSpace())
        ++start;
    m_strExtension = m_strExtension.mid(start).toUpper();
    setWindowTitle(QStringLiteral("Search PST File(s)"));
    m_wndSearchLabel->clear();
    const int w = m_wndResultGrid->width();
    m_wndResultGrid->SetColumns({QStringLiteral("PST File(s)"), QStringLiteral("File Size (Bytes)")}, {w - 200, 120});
    EnableSearchControls(true);
}

void CDlgFileSearch::EnableSearchControls(bool enable)
{
    for (int id : {IDC_SEARCH, int(IDOK), int(IDCANCEL)})
        GetDlgItem(id)->setEnabled(enable);
    GetDlgItem(IDC_STOP)->setEnabled(!enable);
}

void CDlgFileSearch::OnSearch()
{
    if (m_bSearching)
        return;
    m_wndSearchLabel->clear();
    m_strFolder.clear();
    const QString chosen = AskFolder(QStringLiteral("Select The Target Folder"), QString());
    if (!chosen.isEmpty())
        m_strFolder = StripTrailingSeparators(chosen);
    if (m_strFolder.isEmpty())
        return;
    m_bSearching = 1;
    m_nRunState = RUN_STATE_RUNNING;
    EnableSearchControls(false);
    m_worker.Start([this] { SearchFilesThread(); });
}

void CDlgFileSearch::SearchFilesThread()
{
    if (!m_strFolder.isEmpty())
        SearchFolder(m_strFolder);
    PostMessage(GetSafeHwnd(), WM_JOB_FINISHED, 0, 0);
}

void CDlgFileSearch::SearchFolder(const QString& folder)
{
    DiskSearchCallbacks callbacks;
    callbacks.stopRequested = [this] { return m_nRunState.load() != RUN_STATE_RUNNING; };
    callbacks.enteringFolder = [this](const QString& path) {
        RunOnGuiThread([&] { m_wndSearchLabel->setText(path); });
    };
    FoundFileBatches found([this](const std::vector<FoundFile>& files) {
        RunOnGuiThread([&] { AddFoundRows(files); });
    });
    callbacks.foundFile = [&](const QString& path) {
        if (IsWantedFile(path))
            found.Add(path);
    };
    SearchFolderTree(folder, m_bSubFolders == 1, callbacks);
    found.Flush();
}

bool CDlgFileSearch::IsWantedFile(const QString& path) const
{
    const QString ext = PathExtension(path);
    if (ext.isEmpty())
        return false;
    return ext == m_strExtension || (m_strExtension == QLatin1String("OST") && ext == QLatin1String("NST"));
}

void CDlgFileSearch::AddFoundRows(const std::vector<FoundFile>& files)
{
    m_wndResultGrid->AddRows(UnlistedFileRows(files, m_listedPaths));
}

void CDlgFileSearch::OnStop()
{
    if (m_bSearching == 1)
        m_nRunState = RUN_STATE_STOP;
}

void CDlgFileSearch::OnCancel()
{
    if (m_bSearching == 1) {
        m_nRunState = RUN_STATE_STOP;
        return;
    }
    EndDialog(IDCANCEL);
}

void CDlgFileSearch::OnJobFinished()
{
    m_worker.Join();
    m_wndSearchLabel->clear();
    EnableSearchControls(true);
    m_bSearching = 0;
}

LRESULT CDlgFileSearch::OnMessage(UINT msg, WPARAM, LPARAM)
{
    if (msg == WM_JOB_FINISHED)
        OnJobFinished();
    return 0;
}

void CDlgFileSearch::OnOK()
{
    if (m_bSearching == 1)
        return;
    const QList<int> selected = m_wndResultGrid->GetSelectedRows();
    if (!selected.isEmpty()) {
        m_strResult = m_wndResultGrid->GetCellText(selected.first(), 0);
        if (!m_strResult.isEmpty()) {
            EndDialog(IDOK);
            return;
        }
    }
    KitMessageBox(QStringLiteral("Please select a PST File."));
}
