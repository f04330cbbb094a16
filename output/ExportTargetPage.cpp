#include "output/ExportTargetPage.h"

#include "browse/QMFolderView.h"
#include "platform/HelpPage.h"
#include "platform/UiHooks.h"
#include "sources/DiskSearch.h"
#include "util/FileHelpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <atomic>

namespace {
std::atomic<bool> g_bIncrementalExport{true};
}  // namespace

bool IsIncrementalExportOn() { return g_bIncrementalExport.load(); }
void SetIncrementalExportOn(bool on) { g_bIncrementalExport = on; }

CExportTargetPage::CExportTargetPage(QWidget* parent) : QWidget(parent) {
  m_rdExisting = new QRadioButton(QStringLiteral("Export in Existing PST"), this);
  m_grpExisting = new QGroupBox(this);
  m_edExisting = new QLineEdit(m_grpExisting);
  m_edExisting->setReadOnly(true);
  m_btnBrowsePst = new QPushButton(QStringLiteral("Browse..."), m_grpExisting);
  auto* existingLayout = new QGridLayout(m_grpExisting);
  existingLayout->addWidget(new QLabel(QStringLiteral("Select File"), m_grpExisting), 0, 0, 1, 2);
  existingLayout->addWidget(m_edExisting, 1, 0);
  existingLayout->addWidget(m_btnBrowsePst, 1, 1);

  m_rdNew = new QRadioButton(QStringLiteral("Export and Create New  PST Files"), this);
  m_grpNew = new QGroupBox(this);
  m_edFolder = new QLineEdit(m_grpNew);
  m_edFolder->setReadOnly(true);
  m_btnBrowseFolder = new QPushButton(QStringLiteral("Browse..."), m_grpNew);
  m_chkUnicode = new QCheckBox(QStringLiteral("Create Unicode PST"), m_grpNew);
  m_chkUnicode->hide();
  m_chkPassword = new QCheckBox(QStringLiteral("Set PST file password"), m_grpNew);
  m_edPassword = new QLineEdit(m_grpNew);
  m_edPassword->setEchoMode(QLineEdit::Password);
  m_chkIncremental = new QCheckBox(QStringLiteral("Incremental Export"), m_grpNew);
  m_btnReadMore = new QPushButton(QStringLiteral("Read More..."), m_grpNew);
  m_btnReadMore->setFlat(true);
  auto* newLayout = new QGridLayout(m_grpNew);
  newLayout->addWidget(new QLabel(QStringLiteral("Select Folder"), m_grpNew), 0, 0, 1, 2);
  newLayout->addWidget(m_edFolder, 1, 0);
  newLayout->addWidget(m_btnBrowseFolder, 1, 1);
  newLayout->addWidget(m_chkUnicode, 2, 0);
  newLayout->addWidget(m_chkPassword, 3, 0);
  newLayout->addWidget(m_edPassword, 4, 0);
  newLayout->addWidget(m_chkIncremental, 5, 0);
  newLayout->addWidget(m_btnReadMore, 5, 1);

  m_chkSplit = new QCheckBox(QStringLiteral("Split PST File Size After"), this);
  m_edSplit = new QLineEdit(this);
  m_edSplit->setValidator(new QIntValidator(0, 999999, m_edSplit));
  m_cbSplitUnit = new QComboBox(this);
  m_chkAddToProfile = new QCheckBox(QStringLiteral("Add PST File in Profile"), this);
  m_chkAddToProfile->hide();
  m_cbProfile = new QComboBox(this);
  m_cbProfile->hide();
  auto* splitRow = new QHBoxLayout;
  splitRow->addWidget(m_chkSplit);
  splitRow->addWidget(m_edSplit);
  splitRow->addWidget(m_cbSplitUnit);
  splitRow->addStretch(1);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_rdExisting);
  layout->addWidget(m_grpExisting);
  layout->addWidget(m_rdNew);
  layout->addWidget(m_grpNew);
  layout->addLayout(splitRow);
  layout->addStretch(1);

  connect(m_rdExisting, &QRadioButton::clicked, this, [this] { OnExistingMode(); });
  connect(m_rdNew, &QRadioButton::clicked, this, [this] { OnNewMode(); });
  connect(m_chkPassword, &QCheckBox::clicked, this, [this] { OnPasswordClick(); });
  connect(m_chkSplit, &QCheckBox::clicked, this, [this] { OnSplitClick(); });
  connect(m_chkIncremental, &QCheckBox::clicked, this, [this](bool on) { m_bIncremental = on ? 1 : 0; });
  connect(m_btnBrowsePst, &QPushButton::clicked, this, [this] { OnBrowsePst(); });
  connect(m_btnBrowseFolder, &QPushButton::clicked, this, [this] { OnBrowseFolder(); });
  connect(m_btnReadMore, &QPushButton::clicked, this, [] {
    OpenHelpPage(
        HelpPageAddress(QStringLiteral("IncrementalExportPage"), QStringLiteral("TarvoxPelinor-IncrementalExport.html")));
  });
  OnInitDialog();
}

void CExportTargetPage::OnInitDialog() {
  m_cbSplitUnit->addItems({QStringLiteral("MB"), QStringLiteral("GB")});
  m_cbSplitUnit->setCurrentIndex(0);
  m_chkUnicode->setChecked(m_bUnicode != 0);
  m_chkIncremental->setChecked(m_bIncremental != 0);
  m_chkPassword->setChecked(m_bPassword != 0);
  m_edPassword->setEnabled(m_bPassword != 0);
  m_chkSplit->setChecked(m_bSplit != 0);
  m_edSplit->setText(QString::number(m_nSplitValue));
  m_edSplit->setEnabled(m_bSplit != 0);
  m_cbSplitUnit->setEnabled(m_bSplit != 0);
  m_cbProfile->setEnabled(m_bAddToProfile != 0);
  OnNewMode();
  m_rdNew->setChecked(true);
}

void CExportTargetPage::OnSetActive(bool severalPsts) {
  // Every visit starts in new-PST mode; one existing PST takes one source PST only.
  m_rdExisting->setEnabled(!severalPsts);
  m_rdExisting->setChecked(false);
  OnNewMode();
  m_rdNew->setChecked(true);
}

void CExportTargetPage::OnExistingMode() {
  m_bNewPstMode = false;
  EnableModeControls(true);
}

void CExportTargetPage::OnNewMode() {
  m_bNewPstMode = true;
  EnableModeControls(false);
}

void CExportTargetPage::EnableModeControls(bool existingMode) {
  for (QWidget* w : std::initializer_list<QWidget*>{m_grpExisting, m_edExisting, m_btnBrowsePst})
    w->setEnabled(existingMode);
  for (QWidget* w : std::initializer_list<QWidget*>{m_grpNew, m_edFolder, m_btnBrowseFolder, m_chkUnicode,
                                                    m_chkPassword, m_btnReadMore, m_chkIncremental})
    w->setEnabled(!existingMode);
  m_edPassword->setEnabled(!existingMode && m_bPassword != 0);
  if (m_bIncremental) {
    // Incremental export continues a PST of its own making: never an existing one.
    m_bIncremental = existingMode ? 0 : 1;
    m_chkIncremental->setChecked(!existingMode);
  }
}

void CExportTargetPage::OnPasswordClick() {
  m_bPassword = m_bPassword ? 0 : 1;
  m_chkPassword->setChecked(m_bPassword != 0);
  m_edPassword->setEnabled(m_bPassword != 0);
}

void CExportTargetPage::OnSplitClick() {
  m_bSplit = m_bSplit ? 0 : 1;
  m_chkSplit->setChecked(m_bSplit != 0);
  m_edSplit->setEnabled(m_bSplit != 0);
  m_cbSplitUnit->setEnabled(m_bSplit != 0);
}

void CExportTargetPage::OnBrowsePst() {
  const QStringList files = AskOpenFiles(QString(), QStringLiteral("PST Files (*.pst)|*.pst;*.PST||"), false);
  if (files.isEmpty() || files.front().isEmpty()) return;
  m_strExistingPst = files.front();
  m_edExisting->setText(m_strExistingPst);
}

void CExportTargetPage::OnBrowseFolder() {
  UpdateData();
  const QString chosen = AskFolder(QStringLiteral("Please select the target folder"), m_strTargetFolder);
  if (chosen.isEmpty()) return;
  m_strTargetFolder = StripTrailingSeparators(chosen);
  m_edFolder->setText(m_strTargetFolder);
}

void CExportTargetPage::UpdateData() {
  m_strExistingPst = m_edExisting->text();
  m_strTargetFolder = m_edFolder->text();
  m_strPassword = m_edPassword->text();  // never trimmed
  m_nSplitValue = m_edSplit->text().toInt();
  m_bUnicode = m_chkUnicode->isChecked() ? 1 : 0;
  m_bIncremental = m_chkIncremental->isChecked() ? 1 : 0;
  m_bSplit = m_chkSplit->isChecked() ? 1 : 0;
  m_bPassword = m_chkPassword->isChecked() ? 1 : 0;
  m_bAddToProfile = m_chkAddToProfile->isChecked() ? 1 : 0;
}

bool CExportTargetPage::OnWizardNext() {
  if (m_edSplit->text().isEmpty()) m_edSplit->setText(QStringLiteral("0"));
  UpdateData();
  auto refuse = [](const QString& text) {
    KitMessageBox(text, MB_OK);
    return false;
  };
  if (m_bNewPstMode) {
    if (m_strTargetFolder.isEmpty()) return refuse(QStringLiteral("Please select the folder path to save file."));
    if (m_bPassword && m_strPassword.isEmpty())
      return refuse(QStringLiteral("Please enter the password to protect the PST file."));
    if (QString problem; MakeChosenFolder(m_strTargetFolder, &problem).isEmpty()) return refuse(problem);
  } else if (m_strExistingPst.isEmpty()) {
    return refuse(QStringLiteral("Please select the PST file"));
  } else if (const QString open = m_pOpenFiles ? m_pOpenFiles->OpenTargetRefusal(m_strExistingPst) : QString();
             !open.isEmpty()) {
    return refuse(open);
  }
  if (m_bSplit) {
    if (m_cbSplitUnit->currentIndex() == 1) {
      if (m_nSplitValue < kMinSplitGb || m_nSplitValue > kMaxSplitGb)
        return refuse(QStringLiteral("PST file's size should be between \"1 GB\" to \"50 GB\"."));
      m_nSplitSize = qint64(m_nSplitValue) << 30;
    } else {
      if (m_nSplitValue < kMinSplitMb || m_nSplitValue > kMaxSplitMb)
        return refuse(QStringLiteral("PST file's size should be between \"100 MB\" to \"51200 MB\"."));
      m_nSplitSize = qint64(m_nSplitValue) << 20;
    }
  }
  m_strProfile = m_cbProfile->currentText();
  SetIncrementalExportOn(m_bIncremental != 0);
  return true;
}
