#include "sources/DlgPstFileSearch.h"

#include "engine/records/PstMessages.h"
#include "platform/UiHooks.h"
#include "sources/DiskSearch.h"
#include "util/FileHelpers.h"
#include "util/TextHelpers.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

namespace {
constexpr int IDC_SEARCH = 1119;
constexpr int IDC_STOP = 227;
constexpr int IDC_BROWSE = 1065;
constexpr int IDC_FOLDER = 1144;
constexpr int IDC_SUBFOLDERS = 1145;
constexpr int IDC_LABEL = 1243;
constexpr int IDC_ANIMATION = 231;
}  // namespace

CDlgPstFileSearch::CDlgPstFileSearch(QWidget* parent)
    : CSourceDialog(parent, QStringLiteral("PST File Search"), 422, 230)
{
    auto* ok = Place(new QPushButton(QStringLiteral("OK")), IDOK, 307, 209, 50, 14);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
    auto* cancel = Place(new QPushButton(QStringLiteral("Cancel")), IDCANCEL, 365, 209, 50, 14);
    connect(cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    auto* search = Place(new QPushButton(QStringLiteral("Search")), IDC_SEARCH, 310, 7, 50, 14);
    connect(search, &QPushButton::clicked, this, [this] { OnSearch(); });
    auto* stop = Place(new QPushButton(QStringLiteral("Stop")), IDC_STOP, 365, 7, 50, 14);
    connect(stop, &QPushButton::clicked, this, [this] { OnStop(); });
    m_wndSearchLabel = Place(new QLabel(QStringLiteral("IDC_STATIC_SEARCH")), IDC_LABEL, 7, 7, 247, 23);
    m_wndSearchLabel->setTextFormat(Qt::PlainText);  // the paths searched
    m_wndSearchLabel->setWordWrap(true);
    // Any looping animation serves: a busy bar.
    m_wndAnimation = Place(new QProgressBar, IDC_ANIMATION, 262, 8, 43, 14);
    m_wndAnimation->setRange(0, 0);
    m_wndAnimation->setTextVisible(false);

    m_wndResultGrid = new CCheckBoxBCGPReportCtrl(1);
    const QRect frame = Dlu(7, 36, 408, 168);
    PlaceWidget(m_wndResultGrid, 1, frame);

    // Kept hidden, as the dialog offers them only through Search.
    auto* folderLabel = Place(new QLabel(QStringLiteral("Folder Name")), 0, 7, 209, 41, 8);
    m_wndFolderEdit = Place(new QLineEdit, IDC_FOLDER, 60, 209, 66, 14);
    m_wndFolderEdit->setReadOnly(true);
    m_wndSubFolders = Place(new QCheckBox(QStringLiteral("Search in sub Folder")), IDC_SUBFOLDERS, 144, 209, 81, 10);
    auto* browse = Place(new QPushButton(QStringLiteral("Browse")), IDC_BROWSE, 243, 209, 50, 14);
    connect(browse, &QPushButton::clicked, this, [this] { OnBrowseFolder(); });
    for (QWidget* hidden : {static_cast<QWidget*>(folderLabel), static_cast<QWidget*>(m_wndFolderEdit),
                            static_cast<QWidget*>(m_wndSubFolders), static_cast<QWidget*>(browse)})
        hidden->hide();
}

CDlgPstFileSearch::~CDlgPstFileSearch()
{
    UnregisterWindow();
    m_bStopRequested = 1;
    WaitForWorkerEnd(m_worker);
}

void CDlgPstFileSearch::UpdateData(bool fromControls)
{
    if (fromControls) {
        m_strFolder = m_wndFolderEdit->text();
        m_bSubFolders = m_wndSubFolders->isChecked() ? 1 : 0;
    } else {
        m_wndFolderEdit->setText(m_strFolder);
        m_wndSubFolders->setChecked(m_bSubFolders == 1);
    }
}

void CDlgPstFileSearch::OnInitDialog()
{
    UpdateData(false);
    m_wndAnimation->hide();
    m_wndSearchLabel->clear();
    EnableSearchControls(true);
    const int w = m_wndResultGrid->width();
    m_wndResultGrid->SetColumns({QStringLiteral("File Name"), QStringLiteral("File Size (Bytes)")}, {w - 200, 120});
    m_wndResultGrid->UpdateHeaderCheck();
    setWindowTitle(QStringLiteral("PST Files Search"));
}

void CDlgPstFileSearch::EnableSearchControls(bool enable)
{
    for (int id : {IDC_BROWSE, IDC_SEARCH, int(IDOK), int(IDCANCEL), IDC_SUBFOLDERS})
        if (QWidget* control = GetDlgItem(id))
            control->setEnabled(enable);
}

void CDlgPstFileSearch::OnBrowseFolder()
{
    UpdateData(true);
    const QString chosen = AskFolder(QStringLiteral("Select Target Folder"), m_strFolder);
    if (!chosen.isEmpty()) {
        m_strFolder = StripTrailingSeparators(chosen);
        UpdateData(false);
    }
    EnableSearchControls(true);
}

void CDlgPstFileSearch::OnSearch()
{
    if (m_bSearching)
        return;
    OnBrowseFolder();
    UpdateData(true);
    m_wndSearchLabel->clear();
    if (m_strFolder.isEmpty())
        return;
    m_bSearching = 1;
    m_bStopRequested = 0;
    m_nPassedOver = 0;
    EnableSearchControls(false);
    GetDlgItem(IDC_STOP)->setEnabled(true);
    m_wndAnimation->show();
    m_worker.Start([this] { SearchPstThread(); });
}

void CDlgPstFileSearch::SearchPstThread()
{
    if (!m_strFolder.isEmpty())
        SearchFolder(m_strFolder);
    PostMessage(GetSafeHwnd(), WM_PST_SEARCH_FINISHED, 0, 0);
}

void CDlgPstFileSearch::SearchFolder(const QString& folder)
{
    DiskSearchCallbacks callbacks;
    callbacks.stopRequested = [this] { return m_bStopRequested.load() == 1; };
    callbacks.enteringFolder = [this](const QString& path) {
        RunOnGuiThread([&] { m_wndSearchLabel->setText(path); });
    };
    FoundFileBatches found([this](const std::vector<FoundFile>& files) {
        RunOnGuiThread([&] { AddFoundRows(files); });
    });
    callbacks.foundFile = [&](const QString& path) {
        if (IsPstFile(path))
            found.Add(path);
    };
    callbacks.passedOver = [this](const QString& shown) {
        if (IsPstFile(shown))
            ++m_nPassedOver;
    };
    SearchFolderTree(folder, m_bSubFolders == 1, callbacks);
    found.Flush();
}

bool CDlgPstFileSearch::IsPstFile(const QString& path) const
{
    return IsOutlookDataExtension(PathExtension(path));
}

void CDlgPstFileSearch::AddFoundRows(const std::vector<FoundFile>& files)
{
    m_wndResultGrid->AddRows(UnlistedFileRows(files, m_listedPaths));
    m_wndResultGrid->UpdateHeaderCheck();
}

void CDlgPstFileSearch::OnStop()
{
    GetDlgItem(IDC_STOP)->setEnabled(false);
    m_bStopRequested = 1;
}

void CDlgPstFileSearch::OnSearchDone()
{
    m_worker.Join();
    m_wndAnimation->hide();
    m_wndSearchLabel->clear();
    EnableSearchControls(true);
    m_bSearching = 0;
    GetDlgItem(IDC_STOP)->setEnabled(false);
    if (const int passedOver = m_nPassedOver.load(); passedOver > 0)
        FrameworkMessageBox(QStringLiteral("%1 PST %2 passed over: %3 not valid text, and no link to open %4 by "
                                           "could be made in the program's temporary folder.")
                                .arg(passedOver)
                                .arg(passedOver == 1 ? QStringLiteral("file was") : QStringLiteral("files were"),
                                     passedOver == 1 ? QStringLiteral("its name is") : QStringLiteral("their names are"),
                                     passedOver == 1 ? QStringLiteral("it") : QStringLiteral("them")),
                            MB_OK);
}

LRESULT CDlgPstFileSearch::OnMessage(UINT msg, WPARAM, LPARAM)
{
    if (msg == WM_PST_SEARCH_FINISHED)
        OnSearchDone();
    return 0;
}

void CDlgPstFileSearch::OnCancel()
{
    if (m_bSearching == 1)
        return;
    EndDialog(IDCANCEL);
}

void CDlgPstFileSearch::OnOK()
{
    // The rows are still being written while a search runs.
    if (m_bSearching == 1)
        return;
    m_lstFiles.clear();
    if (!m_wndResultGrid->AnyRowChecked()) {
        FrameworkMessageBox(QStringLiteral("Please check at least one PST file using checkbox."), MB_OK);
        return;
    }
    for (int i = 0; i < m_wndResultGrid->GetRowCount(); ++i) {
        if (m_wndResultGrid->GetRowCheck(i) != 1)
            continue;
        const QString path = m_wndResultGrid->GetCellText(i, 0).trimmed();
        if (!path.isEmpty())
            m_lstFiles.append(path);
    }
    EndDialog(IDOK);
}
