/*
 * Implements the dialog that picks the target mailbox for one source. On first show the rows are
 * filled from the current group and then from the group of added mailboxes, and each row carries a
 * pointer to its mailbox record. Adding by address, whether typed in or taken from each line of a
 * CSV file, goes through AddAddress. AddAddress looks the address up in the directory groups first
 * and makes a new record only when no entry has it. OK or a double click takes the first selected
 * row's text and record as the result and closes the dialog.
 */
#include "exchange/DlgMapMailboxes.h"

#include "controls/CheckBoxGridCtrl.h"
#include "engine/records/MailboxRecords.h"
#include "exchange/ExportMultipleMailboxInLiveMappingPage.h"
#include "exchange/MailboxCSVImportExport.h"
#include "jobs/CSVImportExport.h"
#include "platform/UiHooks.h"
#include "util/TextHelpers.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// The two column widths derive from this value: 420/2 - 15 = 195 for the name and 420/2 + 10 = 220
// for the address.
constexpr int kListWidth = 420;
// The item data role under which each row's record pointer is stored as an integer.
constexpr int kRecordRole = Qt::UserRole;

// The name and address of each line of a mailbox list file, in the file's order.
class CMailboxListLines : public CCSVImportExport {
 public:
  QList<std::pair<QString, QString>> m_lines;
  void ImportLine(const QString& line) override {
    const QStringList fields = SplitLine(line.trimmed());
    // A line whose fields join to blank is skipped. value() gives an empty string for a missing
    // name or address field.
    if (!fields.join(QString()).trimmed().isEmpty()) m_lines.append({fields.value(0), fields.value(1)});
  }
};
}  // namespace

// Builds the widgets only. OnInitDialog fills the prompt and the rows at first show, after the
// caller has set the source name and groups.
CDlgMapMailboxes::CDlgMapMailboxes(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Map Mailboxes"));
  auto* layout = new QVBoxLayout(this);
  m_Prompt = new QLabel(this);
  m_Prompt->setWordWrap(true);
  m_Prompt->setTextFormat(Qt::PlainText);  // shows names from outside
  SetControlId(m_Prompt, kPromptId);
  layout->addWidget(m_Prompt);
  m_MailboxList = new CCheckBoxBCGPGridCtrl(0, this);
  m_MailboxList->setSelectionMode(QAbstractItemView::SingleSelection);
  layout->addWidget(m_MailboxList, 1);

  auto* addRow = new QHBoxLayout;
  addRow->addWidget(new QLabel(QStringLiteral("User Email"), this));
  m_edUserEmail = new QLineEdit(this);
  SetControlId(m_edUserEmail, kUserEmailId);
  addRow->addWidget(m_edUserEmail, 1);
  auto* btnAdd = new QPushButton(QStringLiteral("Add"), this);
  SetControlId(btnAdd, kAddId);
  addRow->addWidget(btnAdd);
  layout->addLayout(addRow);

  auto* csvRow = new QHBoxLayout;
  auto* btnExport = new QPushButton(QStringLiteral("Export list to CSV"), this);
  SetControlId(btnExport, kExportCsvId);
  auto* btnImport = new QPushButton(QStringLiteral("Add from CSV"), this);
  SetControlId(btnImport, kImportCsvId);
  csvRow->addWidget(btnExport);
  csvRow->addWidget(btnImport);
  csvRow->addStretch(1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  csvRow->addWidget(buttons);
  layout->addLayout(csvRow);

  connect(buttons, &QDialogButtonBox::accepted, this, &CDlgMapMailboxes::OnOK);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(btnAdd, &QPushButton::clicked, this, &CDlgMapMailboxes::OnAddMailbox);
  connect(btnExport, &QPushButton::clicked, this, &CDlgMapMailboxes::OnExportCsv);
  connect(btnImport, &QPushButton::clicked, this, &CDlgMapMailboxes::OnImportCsv);
  // The clicked item is turned back into a row index, so the double click goes through the same
  // row lookup as the other paths.
  connect(m_MailboxList, &QTreeWidget::itemDoubleClicked, this,
          [this](QTreeWidgetItem* item, int) { OnGridDoubleClick(m_MailboxList->indexOfTopLevelItem(item)); });
}

void CDlgMapMailboxes::showEvent(QShowEvent* event) {
  // The flag makes the rows load only once, so rows added by hand are not wiped by a later show.
  if (!m_bInitialised) OnInitDialog();
  QDialog::showEvent(event);
}

void CDlgMapMailboxes::OnInitDialog() {
  m_bInitialised = true;
  m_Prompt->setText(QStringLiteral("Please Double Click on Target Mailbox to map with source \"%1\" file.")
                        .arg(m_strSourceName));
  m_MailboxList->SetColumns({QStringLiteral("Mailbox Name"), QStringLiteral("E-Mail Address")},
                            {kListWidth / 2 - 15, kListWidth / 2 + 10});
  // Clears the grid before the two groups are listed, the current group first.
  m_MailboxList->RemoveAllRows();
  AddGroupRows(m_pCurrentGroup);
  AddGroupRows(m_pAddedGroup);
}

void CDlgMapMailboxes::AddGroupRows(const ST_EXCHANGE* group) {
  // A null group, or one without a mailbox list, adds nothing.
  if (!group || !group->m_pMailboxes) return;
  for (ST_MAILBOX_DETAIL* mailbox : *group->m_pMailboxes)
    AddMailboxRow(mailbox->m_strDisplayName, mailbox->m_strEmail, mailbox);
}

// Each row carries its record: two rows may show one name, and the choice is the row's entry.
void CDlgMapMailboxes::AddMailboxRow(const QString& name, const QString& address, ST_MAILBOX_DETAIL* mailbox) {
  // A directory's values may hold line breaks: one line per entry.
  QTreeWidgetItem* row = m_MailboxList->AddRow({ShownName(name), ShownName(address)});
  // The pointer is stored as quintptr so it fits in a QVariant, and RowRecord casts it back. A
  // null record is stored the same way.
  row->setData(0, kRecordRole, QVariant::fromValue(reinterpret_cast<quintptr>(mailbox)));
}

ST_MAILBOX_DETAIL* CDlgMapMailboxes::RowRecord(int row) const {
  QTreeWidgetItem* item = m_MailboxList->GetRow(row);
  // A row the grid does not return gives null.
  return item ? reinterpret_cast<ST_MAILBOX_DETAIL*>(item->data(0, kRecordRole).value<quintptr>()) : nullptr;
}

void CDlgMapMailboxes::OnOK() {
  // The grid allows single selection only, so just the first selected row is used.
  const QList<int> selected = m_MailboxList->GetSelectedRows();
  if (selected.isEmpty()) {
    KitMessageBox(QStringLiteral("Please select at least one Mailbox."));
    return;
  }
  // The column-0 text is kept alongside the record, for rows whose record is null.
  m_strChosen = m_MailboxList->GetCellText(selected.first(), 0);
  m_pChosen = RowRecord(selected.first());
  accept();
}

void CDlgMapMailboxes::OnGridDoubleClick(int row) {
  QTreeWidgetItem* item = m_MailboxList->GetRow(row);
  if (!item) return;
  // The row is made current before OnOK, which reads the grid's selected rows.
  m_MailboxList->setCurrentItem(item);
  m_strChosen = item->text(0);
  OnOK();
}

bool CDlgMapMailboxes::IsInList(const QString& text) const {
  // Compares the trimmed, lower-cased text against both columns, so an address already shown as a
  // name also counts as listed.
  const QString wanted = text.trimmed().toLower();
  for (int row = 0; row < m_MailboxList->GetRowCount(); ++row) {
    if (m_MailboxList->GetCellText(row, 0).trimmed().toLower() == wanted ||
        m_MailboxList->GetCellText(row, 1).trimmed().toLower() == wanted)
      return true;
  }
  return false;
}

void CDlgMapMailboxes::AppendToAddedGroup(ST_MAILBOX_DETAIL* mailbox) {
  // Creates the added group's list on first use.
  if (!m_pAddedGroup->m_pMailboxes) m_pAddedGroup->m_pMailboxes = new ST_MAILBOX_LIST;
  m_pAddedGroup->m_pMailboxes->append(mailbox);
}

void CDlgMapMailboxes::OnAddMailbox() {
  m_strUserEmail = m_edUserEmail->text().trimmed();
  if (m_strUserEmail.isEmpty()) {
    KitMessageBox(QStringLiteral("Please Enter the User Email"));
    return;
  }
  // The checks run in order: empty, address form, then already listed. Each one stops with its own
  // message.
  if (!CMailboxCSVImportExport::IsTargetAddress(m_strUserEmail)) {
    KitMessageBox(QStringLiteral("Please Enter the User Email like \"john.smith@example.com\""));
    return;
  }
  if (IsInList(m_strUserEmail)) {
    KitMessageBox(QStringLiteral("User Email already exist."));
    return;
  }
  // The address doubles as the name, so a typed address the directory does not know is listed
  // under itself.
  if (const QString why = AddAddress(m_strUserEmail, m_strUserEmail); !why.isEmpty()) KitMessageBox(why);
}

bool CDlgMapMailboxes::IsListed(const ST_MAILBOX_DETAIL* mailbox) const {
  // Compares record pointers rather than text, so two rows with the same name stay distinct.
  for (int row = 0; row < m_MailboxList->GetRowCount(); ++row)
    if (RowRecord(row) == mailbox) return true;
  return false;
}

QString CDlgMapMailboxes::AddAddress(const QString& name, const QString& address) {
  // The directory's entry of the address, letter case and server group aside, is the one listed,
  // with its archive where the directory gives it one: the mail server takes the address in any
  // letters for that mailbox, and an archive the directory does not give has no owner to check it
  // against. An entry listed already is not listed again.
  ST_EXCHANGE_LIST groups = m_pDirectory ? *m_pDirectory : ST_EXCHANGE_LIST{m_pCurrentGroup};
  // The added group is searched too, so an address added earlier by hand is found again rather
  // than duplicated. With no directory set, only the current group and the added group are
  // searched.
  groups << m_pAddedGroup;
  QString why;
  if (ST_MAILBOX_DETAIL* owner = CExportMultipleMailboxInLiveMappingPage::MailboxOfAddress(
          groups, address, QStringLiteral("neither is added"), &why)) {
    // An entry that is already listed counts as success, with nothing to add.
    if (IsListed(owner)) return {};
    ST_MAILBOX_LIST rows{owner};
    for (const ST_EXCHANGE* group : groups) {
      if (!group) continue;
      // The owner comes first, then every other entry with this address that has an archive, each
      // listed once.
      for (ST_MAILBOX_DETAIL* entry : group->MailboxesByEmail(address))
        if (!entry->m_strArchiveName.isEmpty() && !rows.contains(entry)) rows << entry;
    }
    for (ST_MAILBOX_DETAIL* entry : rows) AddMailboxRow(entry->m_strDisplayName, entry->m_strEmail, entry);
    return {};
  }
  // A null result with a message means the lookup refused the address. A null result without a
  // message means no entry has the address.
  if (!why.isEmpty()) return why;
  // An address the directory does not know is added as given, without an archive.
  ST_MAILBOX_DETAIL* mailbox = nullptr;
  // Without an added group the row still appears, but it carries a null record.
  if (m_pAddedGroup) {
    mailbox = new ST_MAILBOX_DETAIL;
    mailbox->m_strDisplayName = name;
    mailbox->m_strEmail = address;
    AppendToAddedGroup(mailbox);
  }
  AddMailboxRow(name, address, mailbox);
  return {};
}

void CDlgMapMailboxes::OnExportCsv() {
  // Nothing is written for an empty grid.
  if (m_MailboxList->GetRowCount() == 0) {
    KitMessageBox(QStringLiteral("Mailbox List is Empty."));
    return;
  }
  CCSVImportExport csv;
  // Exports column 0 then column 1, the name and the address.
  csv.AddColumn(0);
  csv.AddColumn(1);
  csv.ExportToFile(this, m_MailboxList);
}

void CDlgMapMailboxes::OnImportCsv() {
  CMailboxListLines csv;
  csv.AddColumn(0);
  csv.AddColumn(1);
  csv.ImportFromFile(this, m_MailboxList);
  QStringList refused;
  for (const auto& [name, field] : csv.m_lines) {
    const QString address = field.trimmed();
    const QString shownName = ShownName(name.trimmed().isEmpty() ? address : name).trimmed();
    // Each failing line is recorded and the loop goes on, so one bad line does not stop the rest.
    if (address.isEmpty())
      refused << QStringLiteral("The mailbox \"%1\" has no mail address: it is not added.").arg(shownName);
    else if (!CMailboxCSVImportExport::IsTargetAddress(address))
      refused << QStringLiteral("The mailbox \"%1\" has no usable mail address (\"%2\"): it is not added.")
                     .arg(shownName, ShownName(address));
    else if (const QString why = AddAddress(name, address); !why.isEmpty())
      refused << why;
  }
  // All refusals are shown together in one warning, one per line, after every line has been tried.
  if (!refused.isEmpty()) KitMessageBox(refused.join(QLatin1Char('\n')), MB_OK | MB_ICONWARNING);
}
