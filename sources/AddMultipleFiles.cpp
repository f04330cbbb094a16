/*
 * Runs a dialog for choosing what to load: either a checked list of Outlook data files plus a
 * temporary folder, or a single snapshot file. Controls are placed with dialog ids and later
 * looked up by id, so the two radio buttons can enable one mode's controls and disable the
 * other's. UpdateData copies between the member strings and the edit fields in either direction.
 * OnOK checks the active mode. On success it leaves the checked files in m_lstFiles and a new
 * private folder in m_strPrivateTempFolder, then closes with IDOK.
 */
#include "sources/AddMultipleFiles.h"

#include "platform/Folders.h"
#include "platform/UiHooks.h"
#include "sources/DiskSearch.h"
#include "sources/DlgFileSearch.h"
#include "sources/DlgPstFileSearch.h"
#include "util/FileHelpers.h"
#include "util/TextHelpers.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>

#include <algorithm>

namespace {
// Room either side of a size in its cell, beside the style's own text margins.
constexpr int kSizeCellMargin = 8;
constexpr int IDC_PST_GROUP = 1245;
constexpr int IDC_SNAPSHOT_GROUP = 1246;
constexpr int IDC_PST_RADIO = 1249;
constexpr int IDC_SNAPSHOT_RADIO = 1250;
constexpr int IDC_ADVANCED = 1232;
constexpr int IDC_ADD = 1150;
constexpr int IDC_REMOVE = 1114;
constexpr int IDC_REMOVE_ALL = 1201;
constexpr int IDC_SEARCH = 1119;
constexpr int IDC_TEMP_LABEL = 1045;
constexpr int IDC_TEMP_PATH = 1048;
constexpr int IDC_BROWSE_TEMP = 1050;
constexpr int IDC_SNAPSHOT_PATH = 1140;
constexpr int IDC_BROWSE_SNAPSHOT = 1141;
constexpr int IDC_SEARCH_SNAPSHOT = 1142;

// Outlook data files in any letter case (file names are case-sensitive here). The open dialogs
// show a filter's name without its patterns: the name says the extensions plainly.
const char* const kOutlookFilter = "Outlook Files *.pst *.ost *.nst (*.[pP][sS][tT] *.[oO][sS][tT] *.[nN][sS][tT])";
const char* const kSnapshotFilter = "Snapshots *.svspt (*.[sS][vV][sS][pP][tT])";
}  // namespace

CAddMultipleFiles::CAddMultipleFiles(QWidget* parent)
    : CSourceDialog(parent, QStringLiteral("Add Files"), 429, 270)
{
    // The temp path starts as GetTempFolder's result; OnInitDialog's UpdateData(false) puts it
    // into its field.
    m_strTempPath = GetTempFolder();

    m_wndPstGroup = Place(new CTarvoxGroupStatic, IDC_PST_GROUP, 7, 7, 415, 177);
    m_wndSnapshotGroup = Place(new CTarvoxGroupStatic, IDC_SNAPSHOT_GROUP, 7, 193, 415, 46);
    QFont bold = font();
    bold.setBold(true);
    m_wndPstRadio = Place(new QRadioButton(QStringLiteral("Add PST Files")), IDC_PST_RADIO, 15, 4, 60, 10);
    m_wndSnapshotRadio = Place(new QRadioButton(QStringLiteral("Load Snapshots")), IDC_SNAPSHOT_RADIO, 15, 190, 73, 10);
    m_wndAdvanced = Place(new QCheckBox(QStringLiteral("Advanced Scan")), IDC_ADVANCED, 23, 25, 72, 10);
    // The radio buttons and the checkbox sit on or near the top edges of the group frames. They
    // are bold, fill their background over the frame line, and are raised above the groups placed
    // before them.
    for (QWidget* w : {static_cast<QWidget*>(m_wndPstRadio), static_cast<QWidget*>(m_wndSnapshotRadio),
                       static_cast<QWidget*>(m_wndAdvanced)}) {
        w->setFont(bold);
        w->setAutoFillBackground(true);
        w->raise();
    }
    // The checkbox shrinks to its text so the note can follow right after it.
    m_wndAdvanced->resize(m_wndAdvanced->sizeHint().width(), m_wndAdvanced->height());
    connect(m_wndPstRadio, &QRadioButton::clicked, this, [this] { OnSelectPstList(); });
    connect(m_wndSnapshotRadio, &QRadioButton::clicked, this, [this] { OnSelectSnapshot(); });

    auto* note = Place(new QLabel(QStringLiteral("(For Highly corrupted PST files and recover deleted Items)")), 0, 95, 26, 252, 8);
    // The note keeps its placed x unless the checkbox ends past it; in that case it starts 8
    // pixels after the checkbox.
    note->move(std::max(note->x(), m_wndAdvanced->geometry().right() + 8), note->y());
    m_wndFileGrid = new CCheckBoxBCGPGridCtrl(1);
    PlaceWidget(m_wndFileGrid, 1, Dlu(23, 41, 325, 104));

    // Places a 50 by 14 button and connects its click to the given member handler.
    auto button = [this](const char* text, int id, int x, int y, void (CAddMultipleFiles::*handler)()) {
        auto* b = Place(new QPushButton(QString::fromLatin1(text)), id, x, y, 50, 14);
        connect(b, &QPushButton::clicked, this, [this, handler] { (this->*handler)(); });
        return b;
    };
    button("Add", IDC_ADD, 355, 40, &CAddMultipleFiles::OnAddFiles);
    button("Remove", IDC_REMOVE, 355, 62, &CAddMultipleFiles::OnRemoveFiles);
    button("Remove All", IDC_REMOVE_ALL, 355, 84, &CAddMultipleFiles::OnRemoveAllFiles);
    button("Search", IDC_SEARCH, 355, 106, &CAddMultipleFiles::OnSearchFiles);
    Place(new QLabel(QStringLiteral("Temp Path")), IDC_TEMP_LABEL, 23, 161, 35, 8);
    m_wndTempPath = Place(new QLineEdit, IDC_TEMP_PATH, 69, 159, 279, 14);
    m_wndTempPath->setReadOnly(true);
    button("Browse...", IDC_BROWSE_TEMP, 355, 159, &CAddMultipleFiles::OnBrowseTempPath);
    m_wndSnapshotPath = Place(new QLineEdit, IDC_SNAPSHOT_PATH, 23, 212, 266, 14);
    m_wndSnapshotPath->setReadOnly(true);
    button("Browse...", IDC_BROWSE_SNAPSHOT, 298, 212, &CAddMultipleFiles::OnBrowseSnapshot);
    button("Search", IDC_SEARCH_SNAPSHOT, 355, 212, &CAddMultipleFiles::OnSearchSnapshot);
    auto* ok = button("OK", IDOK, 313, 249, &CAddMultipleFiles::OnOK);
    // As the default button, OK is what Enter presses.
    ok->setDefault(true);
    button("Cancel", IDCANCEL, 372, 249, &CAddMultipleFiles::OnCancel);
}

void CAddMultipleFiles::UpdateData(bool fromControls)
{
    if (fromControls) {
        m_strTempPath = m_wndTempPath->text();
        m_strSnapshotPath = m_wndSnapshotPath->text();
        // The checkbox state is kept as 1 or 0.
        m_bAdvancedScan = m_wndAdvanced->isChecked() ? 1 : 0;
    } else {
        m_wndTempPath->setText(m_strTempPath);
        m_wndSnapshotPath->setText(m_strSnapshotPath);
        m_wndAdvanced->setChecked(m_bAdvancedScan != 0);
    }
}

void CAddMultipleFiles::OnInitDialog()
{
    UpdateData(false);
    m_wndPstGroup->FitCaptionControl(this, IDC_PST_RADIO, 20);
    m_wndSnapshotGroup->FitCaptionControl(this, IDC_SNAPSHOT_RADIO, 20);
    const int w = m_wndFileGrid->width();
    // The name column takes the grid width less 100, and the size column takes 80.
    m_wndFileGrid->SetColumns({QStringLiteral("PST File Name"), QStringLiteral("File Size")}, {w - 100, 80});
    m_wndFileGrid->UpdateHeaderCheck();
    m_wndPstRadio->setChecked(true);
    // The dialog opens in list mode with the snapshot controls disabled.
    EnableModeControls(false);
}

void CAddMultipleFiles::EnableModeControls(bool snapshotMode)
{
    for (int id : {IDC_SNAPSHOT_PATH, IDC_BROWSE_SNAPSHOT, IDC_SEARCH_SNAPSHOT})
        GetDlgItem(id)->setEnabled(snapshotMode);
    m_wndFileGrid->setEnabled(!snapshotMode);
    for (int id : {IDC_ADD, IDC_REMOVE, IDC_REMOVE_ALL, IDC_SEARCH, IDC_TEMP_LABEL, IDC_TEMP_PATH, IDC_BROWSE_TEMP})
        GetDlgItem(id)->setEnabled(!snapshotMode);
    // In list mode, the Remove buttons further depend on whether the grid has rows.
    if (!snapshotMode)
        UpdateRemoveButtons();
}

void CAddMultipleFiles::OnSelectPstList()
{
    m_nMode = 0;
    m_wndPstRadio->setChecked(true);
    EnableModeControls(false);
}

void CAddMultipleFiles::OnSelectSnapshot()
{
    m_nMode = 1;
    m_wndSnapshotRadio->setChecked(true);
    EnableModeControls(true);
}

void CAddMultipleFiles::UpdateRemoveButtons()
{
    const bool any = m_wndFileGrid->GetRowCount() > 0;
    GetDlgItem(IDC_REMOVE)->setEnabled(any);
    GetDlgItem(IDC_REMOVE_ALL)->setEnabled(any);
}

void CAddMultipleFiles::AddFileRow(const QString& path)
{
    const int row = m_wndFileGrid->GetRowCount();
    // The size is read from disk and grouped in thousands once, when the row is added.
    const QString size = FormatThousands(GetFileSize64(path));
    m_wndFileGrid->AddRow({path, size});
    // Sizes show in full: the size column grows to the widest, the name column gives the room.
    const int sizeWidth = m_wndFileGrid->fontMetrics().horizontalAdvance(size) + 2 * kSizeCellMargin;
    // Example: columns of 300 and 80, and a size text 90 pixels wide, give a needed width of 106,
    // which exceeds 80. The total is 380, so the size column becomes 106 and the name column 274.
    // The name column never drops below the size column's width.
    if (sizeWidth > m_wndFileGrid->columnWidth(1)) {
        const int total = m_wndFileGrid->columnWidth(0) + m_wndFileGrid->columnWidth(1);
        m_wndFileGrid->setColumnWidth(1, sizeWidth);
        m_wndFileGrid->setColumnWidth(0, qMax(total - sizeWidth, sizeWidth));
    }
    // New rows start checked; 1 is the value OnOK counts as checked.
    m_wndFileGrid->SetRowCheck(row, 1);
    UpdateRemoveButtons();
}

void CAddMultipleFiles::AddFileRows(const QStringList& paths)
{
    // The listed paths are gathered once: thousands of files come from one search.
    QSet<QString> listed;
    // Paths are compared by SamePathKey. Each added path joins the set, so duplicates within the
    // new list are caught too.
    for (int i = 0; i < m_wndFileGrid->GetRowCount(); ++i)
        listed.insert(SamePathKey(m_wndFileGrid->GetCellText(i, 0)));
    // Repainting is held off while many rows go in, then turned back on once.
    m_wndFileGrid->setUpdatesEnabled(false);
    for (const QString& path : paths) {
        if (path.isEmpty() || listed.contains(SamePathKey(path)))
            continue;
        listed.insert(SamePathKey(path));
        AddFileRow(path);
    }
    m_wndFileGrid->setUpdatesEnabled(true);
    m_wndFileGrid->UpdateHeaderCheck();
}

void CAddMultipleFiles::OnAddFiles()
{
    // A file dialog gives a name that is not valid text back decoded, and that path opens nothing.
    QStringList chosen;
    for (const QString& path : AskOpenFiles(QStringLiteral("Open"), QString::fromLatin1(kOutlookFilter), true)) {
        // An empty result marks a name that cannot be opened. That file gets a message, and the
        // others are still added.
        const QString openable = ChosenFilePath(path);
        if (openable.isEmpty())
            FrameworkMessageBox(QStringLiteral("\"%1\" cannot be opened: its name is not valid text. Please use Search "
                                               "to list it.")
                                    .arg(path),
                                MB_OK);
        else
            chosen << openable;
    }
    AddFileRows(chosen);
}

void CAddMultipleFiles::OnRemoveFiles()
{
    QList<int> selected = m_wndFileGrid->GetSelectedRows();
    if (selected.isEmpty()) {
        FrameworkMessageBox(QStringLiteral("Please Select at Least one File."), MB_OK);
        return;
    }
    // Rows are removed from the highest index down, so each removal leaves the lower indexes
    // valid. For example, selected rows 2 and 5 are removed as 5, then 2.
    std::sort(selected.begin(), selected.end(), std::greater<int>());
    for (int row : selected)
        m_wndFileGrid->RemoveRow(row);
    UpdateRemoveButtons();
    m_wndFileGrid->UpdateHeaderCheck();
}

void CAddMultipleFiles::OnRemoveAllFiles()
{
    // With an empty list, no question is asked.
    if (m_wndFileGrid->GetRowCount() == 0)
        return;
    if (KitMessageBox(QStringLiteral("Do you want to remove all Files?"), MB_YESNO, QStringLiteral("Confirmation"))
        != IDYES)
        return;
    m_wndFileGrid->RemoveAllRows();
    UpdateRemoveButtons();
    m_wndFileGrid->UpdateHeaderCheck();
}

void CAddMultipleFiles::OnSearchFiles()
{
    CDlgPstFileSearch search(this);
    if (RunModal(search) != IDOK)
        return;
    // Found files pass through the same duplicate filter as files added by hand.
    AddFileRows(search.m_lstFiles);
}

void CAddMultipleFiles::OnBrowseTempPath()
{
    const QString chosen = AskFolder(QStringLiteral("Please select the target folder"), m_strTempPath);
    // Cancelling the folder chooser leaves the path as it was.
    if (chosen.isEmpty())
        return;
    m_strTempPath = StripTrailingSeparators(chosen);
    UpdateData(false);
}

void CAddMultipleFiles::OnBrowseSnapshot()
{
    const QStringList chosen = AskOpenFiles(QStringLiteral("Open"), QString::fromLatin1(kSnapshotFilter), false);
    // Only an existing regular file replaces the snapshot path.
    if (chosen.isEmpty() || chosen.first().isEmpty() || !QFileInfo(chosen.first()).isFile())
        return;
    m_strSnapshotPath = chosen.first();
    UpdateData(false);
}

void CAddMultipleFiles::OnSearchSnapshot()
{
    CDlgFileSearch search(this);
    search.m_strExtension = QStringLiteral("svspt");
    // A cancel or an empty result keeps the current path.
    if (RunModal(search) != IDOK || search.m_strResult.isEmpty())
        return;
    m_strSnapshotPath = search.m_strResult;
    UpdateData(false);
}

void CAddMultipleFiles::OnOK()
{
    // The fields are read, trimmed and written back, so they show the trimmed values being
    // checked. m_lstFiles is emptied on every attempt, so a failed check leaves it empty.
    UpdateData(true);
    m_lstFiles.clear();
    m_strTempPath = m_strTempPath.trimmed();
    m_strSnapshotPath = m_strSnapshotPath.trimmed();
    UpdateData(false);
    // Snapshot mode needs only the path; the file list and temp path are not checked.
    if (m_nMode == 1) {
        if (m_strSnapshotPath.isEmpty()) {
            KitMessageBox(QStringLiteral("Please Select snapin Path."));
            return;
        }
        EndDialog(IDOK);
        return;
    }
    const int rows = m_wndFileGrid->GetRowCount();
    bool anyChecked = false;
    for (int i = 0; i < rows; ++i)
        anyChecked = anyChecked || m_wndFileGrid->GetRowCheck(i) == 1;
    // The checks run in this order: rows present but none checked, then an empty temp path, then
    // an empty list. The first check that fails shows its message and keeps the dialog open.
    if (rows > 0 && !anyChecked) {
        KitMessageBox(QStringLiteral("Please check at least one file."));
        return;
    }
    if (m_strTempPath.isEmpty()) {
        KitMessageBox(QStringLiteral("Please select Temp Path using Browse Button."));
        return;
    }
    if (rows == 0) {
        KitMessageBox(QStringLiteral("Please add at least one PST file."));
        return;
    }
    // The files' temporary data goes to a private folder of its own inside the chosen path.
    m_strPrivateTempFolder = MakePrivateFolderIn(m_strTempPath);
    // An empty result means no folder could be made there, so the user is asked to pick another
    // path.
    if (m_strPrivateTempFolder.isEmpty()) {
        KitMessageBox(QStringLiteral("The Temp Path \"%1\" is not a folder in which a temporary folder can be "
                                     "created. Please select another one using Browse Button.")
                          .arg(m_strTempPath));
        return;
    }
    // Only checked rows with a non-empty name are returned, in grid order.
    for (int i = 0; i < rows; ++i) {
        if (m_wndFileGrid->GetRowCheck(i) != 1)
            continue;
        const QString path = m_wndFileGrid->GetCellText(i, 0);
        if (!path.isEmpty())
            m_lstFiles.append(path);
    }
    EndDialog(IDOK);
}
