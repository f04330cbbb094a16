/*
 * Builds and runs the target page of the save wizards. The constructor lays out the target field
 * with its Browse button and the hierarchy checkboxes with a date-format box and a read-only
 * preview. It adds a subject checkbox for attachments or a save-type box for items. OnInitDialog
 * fills the boxes and copies the m_b* fields into the controls; UpdateData copies the controls
 * back, so the fields hold the user's choices only after it runs. OnBrowse and OnWizardNext both
 * call UpdateData first, and OnWizardNext lets the wizard go on only for a folder that exists, is
 * absolute and passes the write check.
 */
#include "output/SaveTargetPage.h"

#include "output/DlgListItemSave.h"
#include "output/ListSaveDialog.h"
#include "platform/OleDateTime.h"
#include "platform/UiHooks.h"
#include "sources/DiskSearch.h"
#include "util/FileHelpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

CSaveTargetPage::CSaveTargetPage(QWidget* parent) : CSaveTargetPage(false, parent) {}

// The attachments flag picks the variant. When it is true, m_chkSubject is built and m_wndSaveType
// stays null; when it is false, the reverse. Every later use of those two members tests for null
// first.
CSaveTargetPage::CSaveTargetPage(bool attachments, QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  auto* targetGroup = new QGroupBox(QStringLiteral("Select Target"), this);
  auto* targetRow = new QHBoxLayout(targetGroup);
  m_wndTarget = new QLineEdit(targetGroup);
  m_btnBrowse = new QPushButton(QStringLiteral("Browse..."), targetGroup);
  targetRow->addWidget(m_wndTarget, 1);
  targetRow->addWidget(m_btnBrowse);
  layout->addWidget(targetGroup);

  auto* hierarchy = new QGroupBox(QStringLiteral("Create Folder Hierarchy by"), this);
  auto* grid = new QGridLayout(hierarchy);
  m_chkFolderName = new QCheckBox(QStringLiteral("Folder Name"), hierarchy);
  grid->addWidget(m_chkFolderName, 0, 0);
  // The subject checkbox, when built, takes row 1 and pushes the message-date row down to row 2;
  // without it the message-date row is row 1.
  int row = 1;
  if (attachments) {
    m_chkSubject = new QCheckBox(QStringLiteral("Subject Name"), hierarchy);
    grid->addWidget(m_chkSubject, row++, 0);
  }
  m_chkMessageDate = new QCheckBox(QStringLiteral("Message Date"), hierarchy);
  m_wndDateFormat = new QComboBox(hierarchy);
  m_wndDatePreview = new QLineEdit(hierarchy);
  m_wndDatePreview->setReadOnly(true);
  grid->addWidget(m_chkMessageDate, row, 0);
  grid->addWidget(m_wndDateFormat, row, 1);
  grid->addWidget(m_wndDatePreview, row, 2);
  layout->addWidget(hierarchy);

  if (!attachments) {
    auto* typeGroup = new QGroupBox(QStringLiteral("Save Type"), this);
    auto* typeRow = new QHBoxLayout(typeGroup);
    m_wndSaveType = new QComboBox(typeGroup);
    typeRow->addWidget(m_wndSaveType);
    typeRow->addStretch(1);
    layout->addWidget(typeGroup);
  }
  layout->addStretch(1);

  connect(m_btnBrowse, &QPushButton::clicked, this, [this] { OnBrowse(); });
  // QCheckBox::clicked fires only on user action, not on setChecked, so OnInitDialog calls
  // OnMessageDateClick itself after restoring the checkbox state.
  connect(m_chkMessageDate, &QCheckBox::clicked, this, [this] { OnMessageDateClick(); });
  connect(m_wndDateFormat, &QComboBox::currentIndexChanged, this, [this] { OnDateFormatChange(); });
}

void CSaveTargetPage::OnInitDialog() {
  // The preview formats this one stored time, so switching formats shows the same moment in each
  // format rather than a clock that moves.
  m_dtOpened = QDateTime::currentDateTime();
  if (m_wndSaveType) {
    m_wndSaveType->clear();
    m_wndSaveType->addItems(CDlgListItemSave::SaveTypes());
    const int count = int(CDlgListItemSave::SaveTypes().size());
    // A default outside the list of save types (negative, or past its end) falls back to the first
    // type instead of leaving the box with no selection.
    m_wndSaveType->setCurrentIndex(m_nDefaultSaveType >= 0 && m_nDefaultSaveType < count ? m_nDefaultSaveType : 0);
  }
  m_wndDateFormat->clear();
  m_wndDateFormat->addItems(CListSaveDialog::DateFormats());
  m_wndDateFormat->setCurrentIndex(0);
  m_chkFolderName->setChecked(m_bByFolderName);
  m_chkMessageDate->setChecked(m_bByDate);
  if (m_chkSubject) m_chkSubject->setChecked(m_bBySubject);
  // Runs both handlers by hand so the enabled state and the preview match the restored values,
  // whatever signals the loading fired.
  OnMessageDateClick();
  OnDateFormatChange();
}

void CSaveTargetPage::UpdateData() {
  // Typed or chosen: the folder as the field shows it, without trailing separators.
  const QString typed = m_wndTarget->text().trimmed();
  // A field with only spaces counts as empty, which makes OnWizardNext refuse it.
  m_strTargetFolder = typed.isEmpty() ? QString() : StripTrailingSeparators(typed);
  m_bByFolderName = m_chkFolderName->isChecked() ? 1 : 0;
  m_bByDate = m_chkMessageDate->isChecked() ? 1 : 0;
  // On the items page there is no subject checkbox, so m_bBySubject is always 0 there.
  m_bBySubject = m_chkSubject && m_chkSubject->isChecked() ? 1 : 0;
  m_strDateFormat = m_wndDateFormat->currentText();
  // On the attachments page m_nSaveType keeps whatever value it already had, because there is no
  // box to read it from.
  if (m_wndSaveType) m_nSaveType = m_wndSaveType->currentIndex();
}

void CSaveTargetPage::OnBrowse() {
  // Reads the field first so the folder dialog opens at the folder the user typed.
  UpdateData();
  const QString chosen = AskFolder(QStringLiteral("Please select the target folder"), m_strTargetFolder);
  // An empty answer means the dialog was dismissed, and the field keeps what it showed.
  if (chosen.isEmpty()) return;
  m_strTargetFolder = StripTrailingSeparators(chosen);
  m_wndTarget->setText(m_strTargetFolder);
}

void CSaveTargetPage::OnMessageDateClick() {
  const bool on = m_chkMessageDate->isChecked();
  m_wndDateFormat->setEnabled(on);
  m_wndDatePreview->setEnabled(on);
}

void CSaveTargetPage::OnDateFormatChange() {
  m_wndDatePreview->setText(OleDateTime(m_dtOpened).Format(m_wndDateFormat->currentText()));
}

bool CSaveTargetPage::OnWizardNext() {
  UpdateData();
  if (m_strTargetFolder.isEmpty()) {
    KitMessageBox(QStringLiteral("Please select the folder path to save file."));
    return false;
  }
  // A relative path such as "docs" is refused here even if it exists under the current directory:
  // the save needs a full path.
  if (!QFileInfo(m_strTargetFolder).isAbsolute() || !QFileInfo(m_strTargetFolder).isDir()) {
    // When FileInFolderPathProblem returns text, that text replaces the generic "does not exist"
    // sentence in the message; the closing advice is appended either way.
    const QString file = FileInFolderPathProblem(m_strTargetFolder, QStringLiteral("does not exist"));
    KitMessageBox((file.isEmpty() ? QStringLiteral("The folder \"%1\" does not exist").arg(m_strTargetFolder) : file) +
                  QStringLiteral(". Please type the full path of an existing folder, or choose one with \"Browse...\"."));
    return false;
  }
  // The write check comes last, so it only runs on a folder already known to exist.
  if (const QString refused = FolderWriteProblem(m_strTargetFolder); !refused.isEmpty()) {
    KitMessageBox(refused);
    return false;
  }
  return true;
}
