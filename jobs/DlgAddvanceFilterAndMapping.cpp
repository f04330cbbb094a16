/*
 * Edits a filter record's thread count, date field, recipient, boost and hard-deleted settings and
 * its two mapping switches, with one pair grid for folder mapping and one for e-mail translation.
 * Widgets are built in the constructor, filled once on first show from m_pFilter and the two
 * mapping files, and read back by UpdateData(true). The switches are tracked in int members that
 * flip on each click rather than being read from the boxes. Each grid's five buttons share one
 * handler per action, told apart by the Grid value. OK validates, copies the members into the
 * record and writes the file of each switch that is on.
 */
#include "jobs/DlgAddvanceFilterAndMapping.h"

#include "browse/search/ExportFilter.h"
#include "controls/CheckBoxGridBase.h"
#include "jobs/CSVImportExport.h"
#include "jobs/DlgMappingPair.h"
#include "jobs/EmailMapping.h"
#include "jobs/FolderMappingFile.h"
#include "jobs/SourceFolderTree.h"
#include "platform/UiHooks.h"
#include "util/TextHelpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

namespace {
// Control ids handed to widgets through SetControlId.
constexpr int IDC_THREADS = 1142;
constexpr int IDC_DATE_FIELD = 1143;
constexpr int IDC_FOLDER_MAPPING = 1145;
constexpr int IDC_EMAIL_TRANSLATION = 1146;
constexpr int IDC_BOOST = 1148;
constexpr int IDC_HARD_DELETED = 1150;
constexpr int IDC_FOLDER_BUTTONS = 1155;  // Add, Edit, Import, Export, Remove: 1155 to 1159
constexpr int IDC_EMAIL_BUTTONS = 1160;   // the same for the e-mail grid: 1160 to 1164
constexpr int IDC_RECIPIENTS = 1229;
// Indexes both button arrays and kButtonTexts and gives the id offset firstId + b, so all of these
// must keep the same order.
enum { kAdd, kEdit, kImport, kExport, kRemove };
const char* const kButtonTexts[] = {"Add", "Edit", "Import from CSV", "Export in CSV", "Remove"};

// The e-mail grid's import: a line whose pair the translation dialog would refuse is not added,
// and the import's outcome names its row and why.
class CEmailTranslationImport : public CCSVImportExport {
 public:
  // m_nRow counts every line this method is given, refused ones too, so a reported row number
  // matches the line's place. A missing field reads as an empty string through value(), which
  // leaves the verdict to EmailTranslationProblem.
  void ImportLine(const QString& line) override {
    ++m_nRow;
    const QStringList fields = SplitLine(line.trimmed());
    const QString source = fields.value(0), target = fields.value(1);
    const QString problem = EmailTranslationProblem(source, target);
    if (problem.isEmpty())
      CDlgAddvanceFilterAndMapping::AddPairRow(m_pGrid, source, target);
    else
      m_lstRefusedLines << QStringLiteral("Row %1 (\"%2\"): %3.").arg(m_nRow).arg(ShownName(source.trimmed()), problem);
  }

 private:
  int m_nRow = 0;
};

// Extended selection lets Remove act on several rows at once; Edit uses only the first selected
// row.
CCheckBoxGridBase* MakeGrid(const QString& source, const QString& target, QWidget* parent) {
  auto* grid = new CCheckBoxGridBase(0, parent);
  grid->SetColumns({source, target}, {220, 220});
  grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
  grid->setRootIsDecorated(false);
  grid->header()->setSectionResizeMode(QHeaderView::Stretch);
  return grid;
}
}  // namespace

CDlgAddvanceFilterAndMapping::CDlgAddvanceFilterAndMapping(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Advance Option"));
  auto* layout = new QVBoxLayout(this);

  auto* top = new QGridLayout;
  m_cbThreads = new QComboBox(this);
  m_cbDateField = new QComboBox(this);
  SetControlId(m_cbThreads, IDC_THREADS);
  SetControlId(m_cbDateField, IDC_DATE_FIELD);
  top->addWidget(new QLabel(QStringLiteral("Use Item Thread Count"), this), 0, 0);
  top->addWidget(m_cbThreads, 0, 1);
  top->addWidget(new QLabel(QStringLiteral("Apply Filter Using"), this), 1, 0);
  top->addWidget(m_cbDateField, 1, 1);
  layout->addLayout(top);
  m_chkHardDeleted = new QCheckBox(QStringLiteral("Process hard deleted items from 'Deleted' folder"), this);
  SetControlId(m_chkHardDeleted, IDC_HARD_DELETED);
  layout->addWidget(m_chkHardDeleted);

  // Fills the grid pointer and button array passed by reference, so those members are set once the
  // lambda returns. Each click handler captures which by value, so one set of handlers serves both
  // grids.
  const auto addGroup = [&](const QString& check, const QString& note, CCheckBoxGridBase*& grid, const QString& source,
                            const QString& target, QPushButton* (&buttons)[5], int firstId, Grid which) {
    auto* box = new QGroupBox(this);
    auto* boxLayout = new QVBoxLayout(box);
    auto* head = new QHBoxLayout;
    auto* checkBox = new QCheckBox(check, box);
    head->addWidget(checkBox);
    if (!note.isEmpty()) head->addWidget(new QLabel(note, box));
    head->addStretch(1);
    boxLayout->addLayout(head);
    auto* body = new QHBoxLayout;
    grid = MakeGrid(source, target, box);
    body->addWidget(grid, 1);
    auto* column = new QVBoxLayout;
    for (int b = 0; b < 5; ++b) {
      buttons[b] = new QPushButton(QString::fromLatin1(kButtonTexts[b]), box);
      SetControlId(buttons[b], firstId + b);
      column->addWidget(buttons[b]);
    }
    column->addStretch(1);
    body->addLayout(column);
    boxLayout->addLayout(body);
    connect(buttons[kAdd], &QPushButton::clicked, this, [this, which] { OnAdd(which); });
    connect(buttons[kEdit], &QPushButton::clicked, this, [this, which] { OnEdit(which); });
    connect(buttons[kImport], &QPushButton::clicked, this, [this, which] { OnImportCsv(which); });
    connect(buttons[kExport], &QPushButton::clicked, this, [this, which] { OnExportCsv(which); });
    connect(buttons[kRemove], &QPushButton::clicked, this, [this, which] { OnRemove(which); });
    layout->addWidget(box, 1);
    return checkBox;
  };
  m_chkFolderMapping = addGroup(QStringLiteral("Folder Mapping"), QStringLiteral("(Applicable only on Root Folders)"),
                                m_gridFolders, QStringLiteral("Source Folder"), QStringLiteral("Target Folder"),
                                m_folderButtons, IDC_FOLDER_BUTTONS, Grid::Folders);
  SetControlId(m_chkFolderMapping, IDC_FOLDER_MAPPING);
  m_chkEmailTranslation = addGroup(QStringLiteral("Email Translation"), QString(), m_gridEmails,
                                   QStringLiteral("Display Name/Email"), QStringLiteral("Translate Email Address"),
                                   m_emailButtons, IDC_EMAIL_BUTTONS, Grid::Emails);
  SetControlId(m_chkEmailTranslation, IDC_EMAIL_TRANSLATION);
  m_chkRecipients = new QCheckBox(
      QStringLiteral("Apply on Recipient too (By default Email Translation applies on \u2018From\u2019 field only)"), this);
  SetControlId(m_chkRecipients, IDC_RECIPIENTS);
  layout->addWidget(m_chkRecipients);
  m_chkBoost = new QCheckBox(QStringLiteral("Boost Item Fetching "), this);
  SetControlId(m_chkBoost, IDC_BOOST);
  m_lblBoostNote =
      new QLabel(QStringLiteral("(It accelerates the process by smartly fetching only item header properties)"), this);
  layout->addWidget(m_chkBoost);
  layout->addWidget(m_lblBoostNote);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  layout->addWidget(buttons);
  // OK may keep the dialog open after a message. Cancel leaves m_pFilter as it was, but mapping
  // files already rewritten by Add, Edit or Remove keep those changes.
  connect(buttons, &QDialogButtonBox::accepted, this, &CDlgAddvanceFilterAndMapping::OnOK);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // The two switches flip on every click; they are not read from the boxes.
  connect(m_chkFolderMapping, &QCheckBox::clicked, this, &CDlgAddvanceFilterAndMapping::OnFolderMappingClick);
  // QCheckBox::clicked comes only from user action, not from setChecked, so the setChecked calls
  // in OnInitDialog do not flip the counters.
  connect(m_chkEmailTranslation, &QCheckBox::clicked, this, &CDlgAddvanceFilterAndMapping::OnEmailTranslationClick);
  resize(720, 640);
}

// Setup waits for the first show so that m_pFilter, set by the caller after construction, is read;
// later shows keep the current state.
void CDlgAddvanceFilterAndMapping::showEvent(QShowEvent* event) {
  if (!m_bInitialised) OnInitDialog();
  QDialog::showEvent(event);
}

CCheckBoxGridBase* CDlgAddvanceFilterAndMapping::GridOf(Grid which) const {
  return which == Grid::Folders ? m_gridFolders : m_gridEmails;
}

void CDlgAddvanceFilterAndMapping::OnInitDialog() {
  m_bInitialised = true;
  m_chkBoost->hide();
  m_lblBoostNote->hide();
  // The hidden hard-deleted box is reset to 0 here, so OK stores 0 unless other code checks the
  // box.
  m_chkHardDeleted->hide();
  m_bHardDeletedChecked = 0;
  // The grids are filled only here; because this runs once, the rows are not added twice.
  ReadFolderMappingFile();
  ReadEmailMappingFile();
  m_cbThreads->clear();
  // The list holds 1 to 50, so an entry's index is the thread count minus one.
  for (int i = 1; i <= 50; ++i) m_cbThreads->addItem(QString::number(i));
  m_cbDateField->clear();
  m_cbDateField->addItems({QStringLiteral("Last Modification Time"), QStringLiteral("Message Creation Time"),
                           QStringLiteral("Message Delivery Time"), QStringLiteral("Client Submit Time")});
  if (m_pFilter) {
    m_bFolderMappingChecked = m_pFilter->m_bFolderMappingOn ? 1 : 0;
    m_bEmailTranslationChecked = m_pFilter->m_bEmailTranslationOn ? 1 : 0;
    m_bBoostChecked = m_pFilter->m_bBoostFetch ? 1 : 0;
    m_nDateFieldIndex = m_pFilter->m_nDateField;
    int threads = m_pFilter->m_nItemThreadCount;
    // Examples: 8 becomes index 7; 0 becomes index 0, shown as 1; 75 or -3 is clamped to 50, which
    // is index 49.
    if (threads < 0 || threads > 50) threads = 50;
    m_nThreadIndex = threads > 0 ? threads - 1 : 0;
    // The recipients box shows checked only when the stored value is exactly 1.
    m_bRecipientsChecked = m_pFilter->m_nTranslateRecipients;
  }
  UpdateData(false);
  m_chkEmailTranslation->setChecked(m_bEmailTranslationChecked == 1);
  m_chkFolderMapping->setChecked(m_bFolderMappingChecked == 1);
  EnableFolderGroup();
  EnableEmailGroup();
}

void CDlgAddvanceFilterAndMapping::UpdateData(bool fromControls) {
  if (fromControls) {
    // qMax turns a combo with no current entry (-1) into index 0.
    m_nThreadIndex = qMax(0, m_cbThreads->currentIndex());
    m_nDateFieldIndex = qMax(0, m_cbDateField->currentIndex());
    m_bHardDeletedChecked = m_chkHardDeleted->isChecked() ? 1 : 0;
    m_bRecipientsChecked = m_chkRecipients->isChecked() ? 1 : 0;
    m_bBoostChecked = m_chkBoost->isChecked() ? 1 : 0;
  } else {
    m_cbThreads->setCurrentIndex(m_nThreadIndex);
    m_cbDateField->setCurrentIndex(m_nDateFieldIndex);
    m_chkHardDeleted->setChecked(m_bHardDeletedChecked == 1);
    m_chkRecipients->setChecked(m_bRecipientsChecked == 1);
    m_chkBoost->setChecked(m_bBoostChecked == 1);
  }
}

void CDlgAddvanceFilterAndMapping::EnableFolderGroup() {
  const bool on = m_bFolderMappingChecked == 1;
  m_gridFolders->setEnabled(on);
  for (QPushButton* button : m_folderButtons) button->setEnabled(on);
}

void CDlgAddvanceFilterAndMapping::EnableEmailGroup() {
  const bool on = m_bEmailTranslationChecked == 1;
  m_gridEmails->setEnabled(on);
  for (QPushButton* button : m_emailButtons) button->setEnabled(on);
  m_chkRecipients->setEnabled(on);
}

void CDlgAddvanceFilterAndMapping::OnFolderMappingClick() {
  // Any nonzero value counts as on and becomes 0.
  m_bFolderMappingChecked = m_bFolderMappingChecked ? 0 : 1;
  EnableFolderGroup();
}

void CDlgAddvanceFilterAndMapping::OnEmailTranslationClick() {
  m_bEmailTranslationChecked = m_bEmailTranslationChecked ? 0 : 1;
  EnableEmailGroup();
  // The controls are read into the members first, so the push back below does not undo what the
  // user changed. Turning translation on also clears boost.
  UpdateData(true);
  if (m_bBoostChecked == 1 && m_bEmailTranslationChecked == 1) {
    m_bBoostChecked = 0;
    UpdateData(false);
  }
}

// Returns false, leaving the grid unchanged, when either trimmed text is empty.
bool CDlgAddvanceFilterAndMapping::AddPairRow(CCheckBoxGridBase* grid, const QString& source, const QString& target) {
  const QString s = source.trimmed();
  const QString t = target.trimmed();
  if (s.isEmpty() || t.isEmpty()) return false;
  grid->AddRow({s, t});
  return true;
}

// Example: "Inbox " matches a row holding "inbox". Pass -1 as exceptRow to check every row.
bool CDlgAddvanceFilterAndMapping::IsSourceMapped(const CCheckBoxGridBase* grid, const QString& source, int exceptRow) {
  const QString wanted = source.trimmed().toLower();
  for (int row = 0; row < grid->GetRowCount(); ++row) {
    if (row != exceptRow && grid->GetCellText(row, 0).trimmed().toLower() == wanted) return true;
  }
  return false;
}

// The dialog starts with source and target filled in, and both are changed only when it returns
// IDOK. The unique_ptr deletes the dialog when the function returns.
bool CDlgAddvanceFilterAndMapping::RunPairDialog(Grid which, QString& source, QString& target) {
  std::unique_ptr<CDlgMappingPair> dialog;
  if (which == Grid::Folders)
    dialog = std::make_unique<CDlgFolderMapping>(this);
  else
    dialog = std::make_unique<CDlgEmailTranslation>(this);
  dialog->m_strSource = source;
  dialog->m_strTarget = target;
  if (RunModal(*dialog) != IDOK) return false;
  source = dialog->m_strSource;
  target = dialog->m_strTarget;
  return true;
}

void CDlgAddvanceFilterAndMapping::OnAdd(Grid which) {
  QString source, target;
  if (!RunPairDialog(which, source, target)) return;
  CCheckBoxGridBase* grid = GridOf(which);
  // The pair dialog has already trimmed both texts and refused an empty one, so AddPairRow below
  // adds the row.
  if (IsSourceMapped(grid, source, -1)) {
    KitMessageBox(QStringLiteral("Source folder is already mapped"));
    return;
  }
  AddPairRow(grid, source, target);
  // The whole grid is saved, not only the new row.
  WriteMappingFile(which);
}

void CDlgAddvanceFilterAndMapping::OnEdit(Grid which) {
  CCheckBoxGridBase* grid = GridOf(which);
  const QList<int> selected = grid->GetSelectedRows();
  if (selected.isEmpty()) {
    KitMessageBox(QStringLiteral("Please select at least one row"));
    return;
  }
  // Only the first selected row is edited.
  const int row = selected.first();
  QString source = grid->GetCellText(row, 0);
  QString target = grid->GetCellText(row, 1);
  if (!RunPairDialog(which, source, target)) return;
  // Leaving the edited row out of the check lets its own unchanged source pass.
  if (IsSourceMapped(grid, source, row)) {
    KitMessageBox(QStringLiteral("Source folder is already mapped"));
    return;
  }
  // The texts come back trimmed from the pair dialog's OK.
  grid->GetRow(row)->setText(0, source);
  grid->GetRow(row)->setText(1, target);
  WriteMappingFile(which);
}

void CDlgAddvanceFilterAndMapping::OnRemove(Grid which) {
  CCheckBoxGridBase* grid = GridOf(which);
  const QList<int> selected = grid->GetSelectedRows();
  if (selected.isEmpty()) {
    KitMessageBox(QStringLiteral("Please select at least one row"));
    return;
  }
  // Walks the selection from its last entry back. When the rows come in ascending order, each
  // removal then leaves the indices still to be removed pointing at the same rows.
  for (int i = static_cast<int>(selected.size()) - 1; i >= 0; --i) grid->RemoveRow(selected.at(i));
  WriteMappingFile(which);
}

void CDlgAddvanceFilterAndMapping::OnImportCsv(Grid which) {
  // Both importers exist so the reference can bind to either; only the e-mail one refuses lines.
  // Imported rows reach the mapping file at the next Add, Edit or Remove, or at OK while the
  // switch is on.
  CEmailTranslationImport emails;
  CCSVImportExport folders;
  CCSVImportExport& csv = which == Grid::Emails ? emails : folders;
  csv.AddColumn(0);
  csv.AddColumn(1);
  csv.ImportFromFile(this, GridOf(which));
}

void CDlgAddvanceFilterAndMapping::OnExportCsv(Grid which) {
  CCheckBoxGridBase* grid = GridOf(which);
  if (grid->GetRowCount() == 0) {
    KitMessageBox(QStringLiteral("Please add at least one mapping folder"));
    return;
  }
  CCSVImportExport csv;
  csv.AddColumn(0);
  csv.AddColumn(1);
  csv.ExportToFile(this, grid);
}

void CDlgAddvanceFilterAndMapping::WriteMappingFile(Grid which) {
  if (which == Grid::Folders)
    WriteFolderMappingFile();
  else
    WriteEmailMappingFile();
}

void CDlgAddvanceFilterAndMapping::WriteFolderMappingFile() {
  FolderMappingPairs pairs;
  for (int row = 0; row < m_gridFolders->GetRowCount(); ++row)
    pairs.append({m_gridFolders->GetCellText(row, 0), m_gridFolders->GetCellText(row, 1)});
  const QString path = CSourceFolderTree::FolderMappingFilePath();
  QString error;
  // The leading :: calls the free function, which this member of the same name would otherwise
  // hide.
  if (!::WriteFolderMappingFile(path, pairs, &error))
    KitMessageBox(QStringLiteral("The folder mapping could not be saved to \"%1\": %2").arg(path, error),
                  MB_OK | MB_ICONWARNING);
}

void CDlgAddvanceFilterAndMapping::ReadFolderMappingFile() {
  const QString path = CSourceFolderTree::FolderMappingFilePath();
  FolderMappingPairs pairs;
  QString error;
  // A failure that leaves error empty shows no message and adds no rows.
  if (!::ReadFolderMappingFile(path, pairs, &error)) {
    if (!error.isEmpty())
      KitMessageBox(QStringLiteral("The folder mapping file \"%1\" could not be read: %2").arg(path, error),
                    MB_OK | MB_ICONWARNING);
    return;
  }
  // Rows go through AddPairRow, so they are trimmed and a pair with an empty side is dropped.
  for (const auto& pair : pairs) AddPairRow(m_gridFolders, pair.first, pair.second);
}

void CDlgAddvanceFilterAndMapping::WriteEmailMappingFile() {
  // The two lists are filled row by row, so index i of each list holds one pair.
  ST_EMAIL_MAPPING record;
  for (int row = 0; row < m_gridEmails->GetRowCount(); ++row) {
    record.m_lstSource << m_gridEmails->GetCellText(row, 0);
    record.m_lstTarget << m_gridEmails->GetCellText(row, 1);
  }
  const QString path = EmailMappingFilePath();
  QString error;
  if (!SaveEmailMappingFile(path, record, error))
    KitMessageBox(QStringLiteral("The e-mail mapping could not be saved to \"%1\": %2").arg(path, error),
                  MB_OK | MB_ICONWARNING);
}

void CDlgAddvanceFilterAndMapping::ReadEmailMappingFile() {
  ST_EMAIL_MAPPING record;
  const QString path = EmailMappingFilePath();
  QString error;
  // Checked before loading so that a failure on a file that does not exist shows no message.
  const bool exists = QFileInfo::exists(path);
  if (!LoadEmailMappingFile(path, record, error) && exists) {
    // A failure with no reason on an existing file is reported as damage; the pairs read before it
    // are still added below.
    KitMessageBox(error.isEmpty()
                      ? QStringLiteral("The e-mail mapping file \"%1\" is damaged; only the pairs before the damage "
                                       "were read.").arg(path)
                      : QStringLiteral("The e-mail mapping file \"%1\" could not be read: %2").arg(path, error),
                  MB_OK | MB_ICONWARNING);
  }
  // AddPairRow trims each pair and drops any with an empty side.
  for (int i = 0; i < record.PairCount(); ++i) AddPairRow(m_gridEmails, record.m_lstSource.at(i), record.m_lstTarget.at(i));
}

void CDlgAddvanceFilterAndMapping::OnOK() {
  // The combo and box states are read first, so the record gets what is on screen.
  UpdateData(true);
  // A switch left on with an empty grid keeps the dialog open.
  if (m_bFolderMappingChecked == 1 && m_gridFolders->GetRowCount() == 0) {
    KitMessageBox(QStringLiteral("Please add at least one mapping folder"));
    return;
  }
  if (m_bEmailTranslationChecked == 1 && m_gridEmails->GetRowCount() == 0) {
    KitMessageBox(QStringLiteral("Please add at least one EmailTran"));
    return;
  }
  // A pair read from the mapping file is held to the rule the dialog and the import keep to.
  for (int row = 0; m_bEmailTranslationChecked == 1 && row < m_gridEmails->GetRowCount(); ++row) {
    const QString source = m_gridEmails->GetCellText(row, 0);
    // Rows are reported 1-based: grid row 0 appears as Row 1.
    if (const QString problem = EmailTranslationProblem(source, m_gridEmails->GetCellText(row, 1)); !problem.isEmpty()) {
      KitMessageBox(QStringLiteral("Row %1 of the e-mail translation (\"%2\") cannot be used: %3. Edit or remove it.")
                        .arg(row + 1)
                        .arg(ShownName(source.trimmed()), problem));
      return;
    }
  }
  if (m_pFilter) {
    // Example: index 7 stores 8 threads.
    m_pFilter->m_nItemThreadCount = m_nThreadIndex + 1;
    // Both switches are cleared and set again only when on, so a switch turned off is saved as off
    // and its file is not written.
    m_pFilter->m_bFolderMappingOn = false;
    m_pFilter->m_bEmailTranslationOn = false;
    m_pFilter->m_bBoostFetch = m_bBoostChecked == 1;
    m_pFilter->m_nDateField = m_nDateFieldIndex;
    m_pFilter->m_nTranslateRecipients = m_bRecipientsChecked;
    m_pFilter->m_nHardDeletedItems = m_bHardDeletedChecked;
    if (m_bFolderMappingChecked == 1) {
      m_pFilter->m_bFolderMappingOn = true;
      WriteFolderMappingFile();
    }
    if (m_bEmailTranslationChecked == 1) {
      m_pFilter->m_bEmailTranslationOn = true;
      WriteEmailMappingFile();
    }
  }
  // Without m_pFilter the checks still run, but nothing is stored beyond the files the grid
  // buttons already rewrote.
  accept();
}
