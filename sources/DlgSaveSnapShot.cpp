#include "sources/DlgSaveSnapShot.h"

#include "platform/UiHooks.h"
#include "sources/DiskSearch.h"
#include "util/TextHelpers.h"

#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

namespace {
constexpr int IDC_PST_LABEL = 1042;
constexpr int IDC_FOLDER = 1235;
constexpr int IDC_BROWSE = 1065;
constexpr int IDC_NAME = 1148;
}  // namespace

CDlgSaveSnapShot::CDlgSaveSnapShot(QWidget* parent)
    : CSourceDialog(parent, QStringLiteral("Save Recovery Snapshots"), 316, 113)
{
    auto* ok = Place(new QPushButton(QStringLiteral("OK")), IDOK, 205, 92, 50, 14);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
    auto* cancel = Place(new QPushButton(QStringLiteral("Cancel")), IDCANCEL, 259, 92, 50, 14);
    connect(cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    m_wndPstLabel = Place(new QLabel(QStringLiteral("PST File:")), IDC_PST_LABEL, 7, 7, 302, 22);
    m_wndPstLabel->setTextFormat(Qt::PlainText);
    m_wndPstLabel->setWordWrap(true);
    Place(new QLabel(QStringLiteral("Target:")), 0, 7, 44, 25, 8);
    m_wndFolder = Place(new QLineEdit, IDC_FOLDER, 65, 44, 188, 14);
    m_wndFolder->setReadOnly(true);
    auto* browse = Place(new QPushButton(QStringLiteral("Browse...")), IDC_BROWSE, 259, 44, 50, 14);
    connect(browse, &QPushButton::clicked, this, [this] { OnBrowseFolder(); });
    auto* nameLabel = Place(new QLabel(QStringLiteral("Snapshot Name:")), 0, 7, 73, 54, 8);
    m_wndName = Place(new QLineEdit, IDC_NAME, 65, 71, 244, 14);
    // Both edits start after the longer label.
    const int shift = std::max(0, nameLabel->geometry().right() + 6 - m_wndName->x());
    for (QLineEdit* edit : {m_wndFolder, m_wndName})
        edit->setGeometry(edit->geometry().adjusted(shift, 0, 0, 0));
}

void CDlgSaveSnapShot::UpdateData(bool fromControls)
{
    if (fromControls) {
        m_strFolder = m_wndFolder->text();
        m_strName = m_wndName->text();
    } else {
        m_wndFolder->setText(m_strFolder);
        m_wndName->setText(m_strName);
    }
}

void CDlgSaveSnapShot::OnInitDialog()
{
    UpdateData(false);
    m_wndPstLabel->setText(m_strPSTPath);
}

void CDlgSaveSnapShot::OnBrowseFolder()
{
    UpdateData(true);
    const QString chosen = AskFolder(QStringLiteral("Please select the target folder"), m_strFolder);
    if (!chosen.isEmpty()) {
        m_strFolder = StripTrailingSeparators(chosen);
        UpdateData(false);
    }
}

QString CDlgSaveSnapShot::GetSnapshotFilePath() const
{
    const QString folder = m_strFolder.endsWith(QLatin1Char('/')) ? m_strFolder : m_strFolder + QLatin1Char('/');
    return folder + m_strName + QStringLiteral(".svspt");
}

void CDlgSaveSnapShot::OnOK()
{
    UpdateData(true);
    m_strFolder = m_strFolder.trimmed();
    // The name becomes one visible file name: no separators, no "." or "..", no leading dot.
    QString name = RemoveInvalidFileNameChars(m_strName);
    while (name.startsWith(QLatin1Char('.')) || name.startsWith(QLatin1Char(' ')))
        name.remove(0, 1);
    // Once more for what the leading dots hid (". CON"), with room for ".svspt".
    m_strName = CleanFileNameLevel(name, {.maxBytes = kMaxPathLevelBytes - 6});
    UpdateData(false);
    if (m_strFolder.isEmpty()) {
        KitMessageBox(QStringLiteral("Please select the Snapshot Folder Path"));
        return;
    }
    if (m_strName.isEmpty()) {
        KitMessageBox(QStringLiteral("Please select the Snapshot File Name"));
        return;
    }
    const QString target = GetSnapshotFilePath();
    if (QFileInfo::exists(target)
        && KitMessageBox(QStringLiteral("The file \"%1\" already exists.\n\nDo you want to replace it?").arg(target),
                         MB_YESNO, QStringLiteral("Confirmation"))
               != IDYES)
        return;
    EndDialog(IDOK);
}
