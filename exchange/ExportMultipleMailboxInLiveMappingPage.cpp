/*
 * A wizard page that maps each checked source PST root from the folder page's tree to a target
 * mailbox of an on-premises Exchange server group, one grid row per root. Hidden grid columns hold
 * the root's item data, its tree handle and the chosen mailbox pointer, so the shown target text
 * and the held mailbox can differ. A row is mapped by automatic matching, the Map Source dialog or
 * a CSV import, where matching goes by address first and display name second, over the current
 * group and the page's own added group. Validate starts a worker thread that opens each mapped
 * mailbox through the target page's session, reaching the grid only through RunOnGuiThread and
 * ending with WM_JOB_FINISHED. m_nValidationState gates group changes and imports while that
 * thread runs, and Next requires at least one checked row that holds or re-matches a mailbox.
 */
#include "exchange/ExportMultipleMailboxInLiveMappingPage.h"

#include "controls/CheckBoxGridCtrl.h"
#include "engine/records/PstMessages.h"
#include "exchange/DlgMapMailboxes.h"
#include "exchange/DlgPSTExportInExchangeMultiMB.h"
#include "exchange/ExportMultipleMailboxInLiveSheet.h"
#include "exchange/ExportMultipleMailboxInLiveTargetPage.h"
#include "exchange/MailboxCSVImportExport.h"
#include "exchange/StoreFailureText.h"
#include "jobs/JobStatusPage.h"
#include "jobs/SourceFolderPage.h"
#include "mailstore/TargetMailboxSession.h"
#include "platform/HelpPage.h"
#include "platform/UiHooks.h"
#include "util/MailAddress.h"
#include "util/StopRelay.h"
#include "util/TextHelpers.h"

#include <QBrush>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <map>

namespace {

const QString kSelectMailbox = QStringLiteral("Please select at least one Mailbox.");
const QString kMapSource = QStringLiteral("Please map at least one Source.");
const QString kInvalidMailbox = QStringLiteral("Invalid Mailbox");
const QString kValidationStopped = QStringLiteral("Not validated: the validation was stopped");
// Hidden columns keep their pointers and handles under this role, stored as quintptr; a stored 0
// reads back as no mailbox.
constexpr int kReferenceRole = Qt::UserRole;

// Gives the display name together with the address, the form the same-address texts use to tell
// two entries apart.
QString Named(const ST_MAILBOX_DETAIL& mailbox) { return NamedMailbox(mailbox.m_strDisplayName, mailbox.m_strEmail); }

// Outcome phrase ending every same-address refusal this page builds for mapping, so the user
// learns that neither entry was taken.
const QString kNeitherMapped = QStringLiteral("neither is mapped");

}  // namespace

// Feeds the shared same-address text both mailboxes in their named form, followed by the outcome
// phrase the caller passes.
QString CExportMultipleMailboxInLiveMappingPage::SameAddressText(const ST_MAILBOX_DETAIL& one, const ST_MAILBOX_DETAIL& other,
                                                                 const QString& outcome) {
  return ::SameAddressText(Named(one), Named(other), outcome);
}

// The page owns m_pAddedGroup and its mailbox list, and deletes both in the destructor; that group
// is searched beside the current group in every lookup.
CExportMultipleMailboxInLiveMappingPage::CExportMultipleMailboxInLiveMappingPage(CExportMultipleMailboxInLiveSheet* sheet,
                                                                                 QWidget* parent)
    : QWidget(parent), m_pAddedGroup(new ST_EXCHANGE), m_pSheet(sheet) {
  RegisterWindow();
  m_pAddedGroup->m_pMailboxes = new ST_MAILBOX_LIST;
  auto* layout = new QVBoxLayout(this);
  auto* groupRow = new QHBoxLayout;
  m_GroupLabel = new QLabel(QStringLiteral("Destination On-Premises Exchange:"), this);
  SetControlId(m_GroupLabel, 1135);
  m_GroupCombo = new QComboBox(this);
  SetControlId(m_GroupCombo, 1140);
  groupRow->addWidget(m_GroupLabel);
  groupRow->addWidget(m_GroupCombo, 1);
  layout->addLayout(groupRow);

  m_NoteText = new QLabel(QStringLiteral("Select a row then click on \"Map Source\" Button or Double Click on the row to "
                                         "map source with target."),
                          this);
  SetControlId(m_NoteText, 1133);
  m_NoteText->setWordWrap(true);
  layout->addWidget(m_NoteText);
  m_MappingGrid = new CCheckBoxBCGPGridCtrl(1, this);
  layout->addWidget(m_MappingGrid, 1);

  auto* buttons = new QHBoxLayout;
  m_btnMapSource = new QPushButton(QStringLiteral("Map Source"), this);
  SetControlId(m_btnMapSource, 1146);
  m_btnValidate = new QPushButton(QStringLiteral("Validate Target"), this);
  SetControlId(m_btnValidate, 1149);
  m_btnExportCsv = new QPushButton(QStringLiteral("Export list to CSV"), this);
  SetControlId(m_btnExportCsv, 1155);
  m_btnImportCsv = new QPushButton(QStringLiteral("Map source using CSV"), this);
  SetControlId(m_btnImportCsv, 1156);
  auto* help = new QLabel(QStringLiteral("<a href=\"help\">How to map target mailboxes with source...</a>"), this);
  SetControlId(help, 32978);
  for (QWidget* w : {static_cast<QWidget*>(m_btnMapSource), static_cast<QWidget*>(m_btnValidate),
                     static_cast<QWidget*>(m_btnExportCsv), static_cast<QWidget*>(m_btnImportCsv)})
    buttons->addWidget(w);
  buttons->addStretch(1);
  buttons->addWidget(help);
  layout->addLayout(buttons);
  m_ValidationLabel = new QLabel(this);
  SetControlId(m_ValidationLabel, 1148);
  // Attaching the label lets the validation thread set its text through m_validationText rather
  // than touching the widget itself.
  m_validationText.Attach(m_ValidationLabel);
  layout->addWidget(m_ValidationLabel);

  connect(m_btnMapSource, &QPushButton::clicked, this, &CExportMultipleMailboxInLiveMappingPage::OnMapSource);
  connect(m_btnValidate, &QPushButton::clicked, this, &CExportMultipleMailboxInLiveMappingPage::OnValidate);
  connect(m_btnExportCsv, &QPushButton::clicked, this, &CExportMultipleMailboxInLiveMappingPage::OnExportCsv);
  connect(m_btnImportCsv, &QPushButton::clicked, this, &CExportMultipleMailboxInLiveMappingPage::OnImportCsv);
  // activated fires only on a user's choice; OnSetActive calls OnGroupChanged itself after setting
  // the index in code.
  connect(m_GroupCombo, &QComboBox::activated, this, [this] { OnGroupChanged(); });
  // The double-clicked item is turned into its top-level index, the form every row helper here
  // takes.
  connect(m_MappingGrid, &QTreeWidget::itemDoubleClicked, this,
          [this](QTreeWidgetItem* item, int) { OnGridDoubleClick(m_MappingGrid->indexOfTopLevelItem(item)); });
  connect(help, &QLabel::linkActivated, this, [] {
    OpenHelpPage(HelpPageAddress(QStringLiteral("MailboxMapping"), QStringLiteral("TarvoxPelinor-MailboxMapping.html")));
  });
}

// Stop is set first so the worker leaves its loop at its next row check; the join then waits for
// it before the added group it may read is freed.
CExportMultipleMailboxInLiveMappingPage::~CExportMultipleMailboxInLiveMappingPage() {
  m_nValidationState.SetRunState(RUN_STATE_STOP);
  m_validationThread.JoinPumping();
  m_pAddedGroup->ClearMailboxes();
  delete m_pAddedGroup;
}

// Captures by reference, so RunOnGuiThread must have run the lambda before this returns; the
// worker thread reads cells only through here.
QString CExportMultipleMailboxInLiveMappingPage::Cell(int row, int column) const {
  QString text;
  RunOnGuiThread([&] { text = m_MappingGrid->GetCellText(row, column); });
  return text;
}

void CExportMultipleMailboxInLiveMappingPage::SetCell(int row, int column, const QString& text) {
  RunOnGuiThread([&] {
    // A row index with no row is ignored rather than created.
    if (QTreeWidgetItem* item = m_MappingGrid->GetRow(row)) item->setText(column, text);
  });
}

// Reads back the folder-tree root handle stored for the row when the grid was built; nullptr for a
// missing row.
HTREEITEM CExportMultipleMailboxInLiveMappingPage::RowRootItem(int row) const {
  HTREEITEM item = nullptr;
  RunOnGuiThread([&] {
    if (QTreeWidgetItem* r = m_MappingGrid->GetRow(row))
      item = reinterpret_cast<HTREEITEM>(r->data(kRootItemColumn, kReferenceRole).value<quintptr>());
  });
  return item;
}

// The pointer is not owned by the row: it points into a server group's or the added group's
// mailbox list, and 0 means unmapped.
ST_MAILBOX_DETAIL* CExportMultipleMailboxInLiveMappingPage::RowMailbox(int row) const {
  ST_MAILBOX_DETAIL* mailbox = nullptr;
  RunOnGuiThread([&] {
    if (QTreeWidgetItem* r = m_MappingGrid->GetRow(row))
      mailbox = reinterpret_cast<ST_MAILBOX_DETAIL*>(r->data(kMailboxColumn, kReferenceRole).value<quintptr>());
  });
  return mailbox;
}

// Passing nullptr unmaps the row without touching its shown target text.
void CExportMultipleMailboxInLiveMappingPage::SetRowMailbox(int row, ST_MAILBOX_DETAIL* mailbox) {
  RunOnGuiThread([&] {
    if (QTreeWidgetItem* r = m_MappingGrid->GetRow(row))
      r->setData(kMailboxColumn, kReferenceRole, QVariant::fromValue(reinterpret_cast<quintptr>(mailbox)));
  });
}

// The group name is handed to the session when a mailbox is validated; it is empty while no group
// is chosen.
QString CExportMultipleMailboxInLiveMappingPage::CurrentGroupName() const {
  return m_pCurrentGroup ? m_pCurrentGroup->m_strName : QString();
}

void CExportMultipleMailboxInLiveMappingPage::OnSetActive() {
  // The grid is rebuilt only while m_bRebuildGrid holds; OnWizardNext clears it, so coming back
  // from a later page keeps every mapping.
  if (m_bRebuildGrid) {
    m_MappingGrid->RemoveAllRows();
    // Six columns, the last three of width 0 and then hidden: they carry data under
    // kReferenceRole, not text.
    m_MappingGrid->SetColumns({QStringLiteral("PST File"), QStringLiteral("Target Mailbox"),
                               QStringLiteral("Target Validation"), QStringLiteral("Main hTreeItem"),
                               QStringLiteral("Current hTreeItem"), QStringLiteral("Target Mailbox Pointer")},
                              {120, 120, 100, 0, 0, 0});
    for (int column : {kMainItemColumn, kRootItemColumn, kMailboxColumn}) m_MappingGrid->setColumnHidden(column, true);
    CExportMultipleMailboxInLiveTargetPage* target = m_pSheet ? m_pSheet->TargetPage() : nullptr;
    m_pGroupList = nullptr;
    m_pCurrentGroup = nullptr;
    // In directory mode the target page supplies a list of server groups for the combo; otherwise
    // one group is taken from the session's server.
    if (target && target->IsDirectoryMode())
      m_pGroupList = *target->GetMailboxList();
    else if (target)
      m_pCurrentGroup = target->FindSessionServerGroup();

    if (m_pSheet && m_pSheet->FolderPage()) {
      CSourceFolderTree* tree = m_pSheet->FolderPage()->Tree();
      TreeControl& control = tree->Control();
      // One row per top-level PST root that is checked or has a checked descendant.
      for (HTREEITEM root = control.GetRootItem(); root; root = control.GetNextSiblingItem(root)) {
        // A checked PST whose levels are not loaded yet is chosen as a whole.
        if (!control.GetCheck(root) && !tree->HasCheckedDescendant(root)) continue;
        QTreeWidgetItem* row = m_MappingGrid->AddRow({control.GetItemText(root), QString(), QString()});
        // The main column keeps the root's item data and the root column the handle itself, read
        // back by RowRootItem.
        row->setData(kMainItemColumn, kReferenceRole, QVariant::fromValue(control.GetItemData(root)));
        row->setData(kRootItemColumn, kReferenceRole, QVariant::fromValue(reinterpret_cast<quintptr>(root)));
        row->setData(kMailboxColumn, kReferenceRole, QVariant::fromValue(quintptr(0)));
      }
    }
    m_MappingGrid->CheckNewRows(1);
    m_GroupLabel->setEnabled(false);
    m_GroupCombo->setEnabled(false);
    if (m_pGroupList) {
      m_GroupLabel->setEnabled(true);
      m_GroupCombo->setEnabled(true);
      m_GroupCombo->clear();
      // The session's server name, upper-cased, picks the combo entry without regard to letter
      // case; with no match the first entry is taken, and with an empty list the index is -1, so
      // OnGroupChanged sees no name and leaves no group.
      const QString server =
          target && target->m_pSession ? target->m_pSession->GetExchangeServerName().toUpper() : QString();
      int selected = -1;
      for (int i = 0; i < m_pGroupList->size(); ++i) {
        m_GroupCombo->addItem(m_pGroupList->at(i)->m_strName);
        if (selected < 0 && m_pGroupList->at(i)->m_strName.toUpper() == server) selected = i;
      }
      if (selected < 0 && !m_pGroupList->isEmpty()) selected = 0;
      m_GroupCombo->setCurrentIndex(selected);
      OnGroupChanged();
    } else {
      // Without a group list the single group is matched directly; if it is null, MatchMailbox
      // returns nullptr for every row and all rows stay unmapped.
      AutoMatchAllRows();
    }
  }
  // Set on every activation, rebuilt or not, since a later page may have changed the buttons.
  if (m_pSheet) m_pSheet->SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
}

void CExportMultipleMailboxInLiveMappingPage::OnGroupChanged() {
  // The worker walks the rows by index and reads their mailboxes, so a change of group waits for
  // it to end.
  if (m_nValidationState.Get() != RUN_STATE_STOP) return;  // the rows are being validated
  // Every target and mailbox is cleared because the held pointers belong to the previous group's
  // list; the validation column is left as it was.
  for (int row = 0; row < m_MappingGrid->GetRowCount(); ++row) {
    SetCell(row, kTargetColumn, QString());
    SetRowMailbox(row, nullptr);
  }
  m_pCurrentGroup = nullptr;
  const QString name = m_GroupCombo->currentText();
  if (m_pGroupList && !name.isEmpty()) {
    for (ST_EXCHANGE* group : *m_pGroupList) {
      if (group->m_strName == name) {
        m_pCurrentGroup = group;
        break;
      }
    }
    AutoMatchAllRows();
  }
}

void CExportMultipleMailboxInLiveMappingPage::AutoMatchAllRows() {
  // strip is true here so a source name written as "mailbox - something" matches on what follows
  // the prefix.
  for (int row = 0; row < m_MappingGrid->GetRowCount(); ++row) AutoMatchRow(Cell(row, kPstColumn), row, true);
}

// Returns the single mailbox a text names, or nullptr; when it refuses for a reason it puts that
// reason in why, and with no reason at all it leaves why untouched.
ST_MAILBOX_DETAIL* CExportMultipleMailboxInLiveMappingPage::MatchMailbox(const QString& text, bool strip,
                                                                          QString* why) const {
  if (!m_pCurrentGroup || text.isEmpty()) return nullptr;
  QString key = text.trimmed().toLower();
  // A mapped row shows "Name <address>": the address names its mailbox.
  if (const qsizetype open = key.lastIndexOf(QStringLiteral(" <")); open > 0 && key.endsWith(QLatin1Char('>')))
    key = key.mid(open + 2, key.size() - open - 3).trimmed();
  if (strip) key = key.remove(QStringLiteral("mailbox -")).trimmed();
  // A PST path is matched by its file name without the extension.
  const QString separator = key.contains(QLatin1Char('\\')) ? QStringLiteral("\\") : QStringLiteral("/");
  // Example: "pst/jsmith.pst" has no backslash, so '/' splits it; the name "jsmith.pst" is longer
  // than 4 and ends in ".pst", leaving the key "jsmith".
  if (key.contains(separator)) {
    const QString name = key.mid(key.lastIndexOf(separator) + 1);
    if (name.size() > 4 && (name.endsWith(QStringLiteral(".pst")) || name.endsWith(QStringLiteral(".ost"))))
      key = name.left(name.size() - 4);
  }
  // An address names one mailbox (and its archive); only where no address matches, a display
  // name, which several people may share.
  const ST_EXCHANGE* groups[] = {m_pCurrentGroup, m_pAddedGroup};
  ST_MAILBOX_LIST found;
  for (const ST_EXCHANGE* group : groups)
    if (group) found += group->MailboxesByEmail(key);
  const bool byAddress = !found.isEmpty();
  if (!byAddress)
    for (const ST_EXCHANGE* group : groups)
      if (group) found += group->MailboxesByName(key);
  if (found.isEmpty()) return nullptr;
  // The first entry found is the candidate; the rest only decide whether the name is ambiguous.
  ST_MAILBOX_DETAIL* mailbox = found.first();
  // A mailbox and its archive share an address; by name every entry is one of its own, whatever
  // its kind (a person may be named as another's archive is).
  QStringList addresses;
  // By address only entries of the candidate's kind (mailbox or archive) are counted; by name
  // every entry counts.
  for (const ST_MAILBOX_DETAIL* other : found)
    if (!byAddress || other->m_strArchiveName.isEmpty() == mailbox->m_strArchiveName.isEmpty()) addresses << ShownName(other->m_strEmail);
  // Only a name match refuses here for ambiguity; several entries with one address go on to
  // HasOwnAddress, which refuses them there.
  if (addresses.size() > 1 && !byAddress) {
    if (why)
      *why = QStringLiteral("Several mailboxes are named \"%1\" (%2): map the source to one of them with \"Map Source\".")
                 .arg(ShownName(mailbox->m_strDisplayName).trimmed(), addresses.join(QStringLiteral(", ")));
    return nullptr;
  }
  // Even a unique match is returned only if its address passes the checks of HasOwnAddress, which
  // may fill why.
  return HasOwnAddress(mailbox, why) ? mailbox : nullptr;
}

// Returns an empty text when there is nothing to object to; otherwise a message naming the
// mailbox, by display name or else by distinguished name.
QString CExportMultipleMailboxInLiveMappingPage::NoAddressText(const ST_MAILBOX_DETAIL& mailbox) {
  // A record without an address that no directory gave (a profile's store, a name added by hand)
  // is opened by other means; any address there is must be one the mail server takes.
  if (mailbox.m_strEmail.isEmpty() && mailbox.m_strDistinguishedName.isEmpty()) return {};
  const QString address = mailbox.m_strEmail.trimmed();
  // An address the CSV helper accepts as a target address is usable; only one it rejects is
  // complained of.
  if (CMailboxCSVImportExport::IsTargetAddress(address)) return {};
  QString name = ShownName(mailbox.m_strDisplayName).trimmed();
  if (name.isEmpty()) name = ShownName(mailbox.m_strDistinguishedName).trimmed();
  if (address.isEmpty())
    return QStringLiteral("The mailbox \"%1\" has no mail address in the directory: it is not mapped. Give the entry its "
                          "address in the directory.")
        .arg(name);
  return QStringLiteral("The mailbox \"%1\" has no usable mail address in the directory (\"%2\"): it is not mapped. "
                        "Correct the address in the directory.")
      .arg(name, ShownName(address));
}

// Returns true for null, and otherwise only if the entry's address is usable and names it alone
// across every listed group; on false, why (when given) says which rule failed.
bool CExportMultipleMailboxInLiveMappingPage::HasOwnAddress(const ST_MAILBOX_DETAIL* mailbox, QString* why) const {
  if (!mailbox) return true;
  if (const QString none = NoAddressText(*mailbox); !none.isEmpty()) {
    if (why) *why = none;
    return false;
  }
  // A blank address has nothing to compare against other entries, so it passes.
  if (mailbox->m_strEmail.trimmed().isEmpty()) return true;
  // One address is one mailbox on the mail server, whichever server group lists its entries.
  const ST_EXCHANGE_LIST groups = ListedGroups();
  if (const QString refusal = SameAddressRefusal(groups, *mailbox, kNeitherMapped); !refusal.isEmpty()) {
    if (why) *why = refusal;
    return false;
  }
  // Letter case is left to MailboxesByEmail; only entries without an archive name are counted.
  ST_MAILBOX_LIST owners;  // mailboxes (not archives) with the address, letter case aside
  for (const ST_EXCHANGE* group : groups)
    for (ST_MAILBOX_DETAIL* entry : group->MailboxesByEmail(mailbox->m_strEmail))
      if (entry->m_strArchiveName.isEmpty()) owners << entry;
  // An archive is the archive of the server's one mailbox of its address: when two entries
  // carry that address, whose archive it is the directory does not settle.
  if (!mailbox->m_strArchiveName.isEmpty() && owners.size() > 1) {
    // The first two owners found are named in the refusal, whatever their number.
    if (why) *why = SameAddressText(*owners.at(0), *owners.at(1), kNeitherMapped);
    return false;
  }
  return true;
}

// On a match the row shows the mailbox's name and holds it; on a refusal with a reason it is
// unmapped and shows why; on a silent miss it is left exactly as it was.
void CExportMultipleMailboxInLiveMappingPage::AutoMatchRow(const QString& text, int row, bool strip) {
  QString why;
  ST_MAILBOX_DETAIL* mailbox = MatchMailbox(text, strip, &why);
  if (!mailbox) {
    if (!why.isEmpty()) {
      SetRowMailbox(row, nullptr);
      SetCell(row, kValidationColumn, why);
    }
    return;
  }
  // The validation column is not cleared on success, so a text left by an earlier pass stays until
  // something overwrites it.
  SetCell(row, kTargetColumn, CDlgPSTExportInExchangeMultiMB::MailboxName(*mailbox));
  SetRowMailbox(row, mailbox);
}

// For an entry the user picked explicitly: a refusal clears the whole mapping, shows why in the
// row and in a message box, and returns false.
bool CExportMultipleMailboxInLiveMappingPage::MapRowTo(int row, ST_MAILBOX_DETAIL* mailbox) {
  QString why;
  if (!HasOwnAddress(mailbox, &why)) {
    SetRowMailbox(row, nullptr);
    SetCell(row, kTargetColumn, QString());
    SetCell(row, kValidationColumn, why);
    KitMessageBox(why);
    return false;
  }
  SetCell(row, kTargetColumn, CDlgPSTExportInExchangeMultiMB::MailboxName(*mailbox));
  SetCell(row, kValidationColumn, QString());
  SetRowMailbox(row, mailbox);
  return true;
}

void CExportMultipleMailboxInLiveMappingPage::OnMapSource() {
  // Only the first selected row is mapped, through the same path as a double click.
  const QList<int> selected = m_MappingGrid->GetSelectedRows();
  if (selected.isEmpty()) {
    KitMessageBox(kSelectMailbox);
    return;
  }
  OnGridDoubleClick(selected.first());
}

// The dialog receives both groups and the directory list; on OK it yields either an entry pointer
// or a text.
void CExportMultipleMailboxInLiveMappingPage::OnGridDoubleClick(int row) {
  QTreeWidgetItem* item = m_MappingGrid->GetRow(row);
  if (!item) return;
  m_MappingGrid->setCurrentItem(item);
  CDlgMapMailboxes dialog(this);
  dialog.m_strSourceName = item->text(kPstColumn);
  dialog.m_pCurrentGroup = m_pCurrentGroup;
  dialog.m_pAddedGroup = m_pAddedGroup;
  dialog.m_pDirectory = m_pGroupList;
  // Any result other than IDOK leaves the row unchanged.
  if (RunModal(dialog) != IDOK) return;
  // The chosen entry itself: its name may be another's too.
  if (dialog.m_pChosen)
    MapRowTo(row, dialog.m_pChosen);
  else if (!dialog.m_strChosen.isEmpty())
    AutoMatchRow(dialog.m_strChosen, row, false);
}

// Only a check value of 1 counts as checked, here and in every other row loop of this page.
bool CExportMultipleMailboxInLiveMappingPage::AnyRowChecked() const {
  for (int row = 0; row < m_MappingGrid->GetRowCount(); ++row)
    if (m_MappingGrid->GetRowCheck(row) == 1) return true;
  return false;
}

// Returns true at the first checked row that holds a mailbox or whose target text matches one;
// otherwise it tells the user and returns false.
bool CExportMultipleMailboxInLiveMappingPage::FindMappedRow() {
  for (int row = 0; row < m_MappingGrid->GetRowCount(); ++row) {
    if (m_MappingGrid->GetRowCheck(row) != 1) continue;
    if (RowMailbox(row)) return true;
    const QString text = Cell(row, kTargetColumn);
    if (text.isEmpty()) continue;
    // The trial match may rewrite the row's target text or its validation reason, but the mailbox
    // it finds is dropped again at once, so a later pass must match the row again.
    AutoMatchRow(text, row, true);
    const bool found = RowMailbox(row) != nullptr;
    SetRowMailbox(row, nullptr);
    if (found) return true;
  }
  KitMessageBox(kMapSource);
  return false;
}

void CExportMultipleMailboxInLiveMappingPage::OnValidate() {
  const QString question = QStringLiteral(
      "Mailbox validation process is usually slow. Even, the validation process is not mandatory.\n\r\n\rDuring the "
      "validation period, you can stop the process any time using \"Stop\" button.\n\r\n\rDo you want to validate now?");
  // Both the confirmation and the checked-row test come before any state changes, so declining
  // leaves the page as it was.
  if (KitMessageBox(question, MB_YESNO | MB_ICONQUESTION, QStringLiteral("Confirmation")) != IDYES) return;
  if (!AnyRowChecked()) {
    KitMessageBox(kSelectMailbox);
    return;
  }
  if (!FindMappedRow()) return;
  // Reset to stop first: without a session the method returns with validation not running and
  // every control still enabled.
  m_nValidationState.SetRunState(RUN_STATE_STOP);
  CExportMultipleMailboxInLiveTargetPage* target = m_pSheet ? m_pSheet->TargetPage() : nullptr;
  m_pSession = target ? target->m_pSession.get() : nullptr;
  if (!m_pSession) return;
  m_nValidationState.SetRunState(RUN_STATE_RUNNING);
  EnableMappingControls(false);
  // Next and Back are removed for the run; OnValidationFinished puts them back.
  if (m_pSheet) m_pSheet->SetWizardButtons(PSWIZB_DISABLEDFINISH);
  // A row keeps the mailbox it was mapped to: its target text may name several.
  for (int row = 0; row < m_MappingGrid->GetRowCount(); ++row) {
    if (m_MappingGrid->GetRowCheck(row) != 1) continue;
    SetCell(row, kValidationColumn, QString());
  }
  // A previous run's thread is joined before a new one starts on the same thread object.
  m_validationThread.JoinPumping();
  m_validationThread.Start([this] { ValidationThread(); });
}

// Decides from the failure code that FindDispatchFailure extracts from a store failure text; only
// the three listed codes count as passing, so any other failure, or none, is a verdict.
bool CExportMultipleMailboxInLiveMappingPage::IsPassingOpenFailure(const QString& failure) {
  // A logon turned away for now (its response code), a link that broke, a server that did not
  // answer in time, a stop: the mailbox may open the next time. Only a refusal is a verdict.
  static const QStringList passing = {QStringLiteral("MAPI_E_NETWORK_ERROR"), QStringLiteral("MAPI_E_TIMEOUT"),
                                      QStringLiteral("MAPI_E_USER_CANCEL")};
  return passing.contains(FindDispatchFailure(failure).code);
}

// Runs on the worker thread: every grid read and write here goes through RunOnGuiThread, Cell,
// SetCell or the row mailbox helpers.
void CExportMultipleMailboxInLiveMappingPage::ValidationThread() {
  m_validationText.SetWindowText(QStringLiteral("Please wait until validation process is completed"));
  int rows = 0;
  // The row count is read once; the controls that change rows stay disabled for the whole run, so
  // the indexes stay valid.
  RunOnGuiThread([&] { rows = m_MappingGrid->GetRowCount(); });
  for (int row = 0; row < rows; ++row) {
    // Checked before each row, so a stop or any state other than running ends the walk at a row
    // boundary.
    if (WaitWhileValidationPaused() != RUN_STATE_RUNNING) break;
    int checked = 0;
    RunOnGuiThread([&] { checked = m_MappingGrid->GetRowCheck(row); });
    if (checked != 1) continue;
    const QString target = Cell(row, kTargetColumn);
    // A checked row without a target text is cleared and skipped, not reported invalid.
    if (target.isEmpty()) {
      SetCell(row, kValidationColumn, QString());
      SetRowMailbox(row, nullptr);
      continue;
    }
    SetCell(row, kValidationColumn, QStringLiteral("In Progress..."));
    QString result;
    ST_MAILBOX_DETAIL* mailbox = RowMailbox(row);
    // A row with only text is matched again; on a silent miss its column still shows "In
    // Progress...", which is dropped so the result falls back to "Invalid Mailbox".
    if (!mailbox) {
      AutoMatchRow(target, row, true);
      mailbox = RowMailbox(row);
      if (!mailbox) result = Cell(row, kValidationColumn);  // why the text maps no mailbox
      if (result == QLatin1String("In Progress...")) result.clear();
    }
    // On failure SetMailboxDetail leaves its failure text in result, which the branches below
    // classify.
    if (mailbox && m_pSession->SetMailboxDetail(result, GetSafeHwnd(), mailbox, CurrentGroupName())) {
      result = QStringLiteral("Valid Mailbox");
    } else if (mailbox && m_nValidationState.Get() == RUN_STATE_STOP) {
      // The user's stop ended the mailbox's logon: no verdict, and no fault to tell.
      result = kValidationStopped;
    } else if (mailbox && IsPassingOpenFailure(result)) {
      // Turned away for now, or not reached: no verdict on the mailbox, which the row keeps.
      result = QStringLiteral("Not validated now: ") + PlainStoreFailure(result);
    } else {
      // Every other outcome unmaps the row: a refusal, a permanent open failure, or a text that
      // names no mailbox.
      SetRowMailbox(row, nullptr);
      // What the status page would say of the mailbox, without the store's call names and codes.
      result = result.isEmpty() ? kInvalidMailbox : PlainStoreFailure(result);
    }
    SetCell(row, kValidationColumn, result);
  }
  m_validationText.SetWindowText(QString());
  // Hands the end of the run to the page's window, where OnMessage calls OnValidationFinished.
  SendMessage(GetSafeHwnd(), WM_JOB_FINISHED, 0, 0);
}

LRESULT CExportMultipleMailboxInLiveMappingPage::OnMessage(UINT msg, WPARAM, LPARAM) {
  if (msg == WM_JOB_FINISHED) OnValidationFinished();
  return 0;
}

// The state is read before it is reset: a state already at stop when the run ends is reported as a
// user's stop, and a run that went through every row still reads running.
void CExportMultipleMailboxInLiveMappingPage::OnValidationFinished() {
  const QString text = m_nValidationState.Get() == RUN_STATE_STOP
                           ? QStringLiteral("Validation Process has been Stopped by the User")
                           : QStringLiteral("Validation Process is completed successfully");
  m_nValidationState.SetRunState(RUN_STATE_STOP);
  // Clears the stop that StopValidation may have set on the session, so later logons are not cut
  // off.
  if (m_pSession) m_pSession->StopTraffic(false);
  if (m_pSheet) m_pSheet->SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
  EnableMappingControls(true);
  // The close command turned off by StopValidation comes back here; EnableMappingControls has
  // already enabled Cancel again.
  if (m_pSheet) m_pSheet->EnableCloseCommand(true);
  KitMessageBox(text);
}

// Ends the current mailbox's logon at once and disables Cancel and close until
// OnValidationFinished enables them again.
void CExportMultipleMailboxInLiveMappingPage::StopValidation() {
  // The logon of the mailbox being validated ends at once.
  if (m_pSession) m_pSession->StopTraffic(true);
  if (!m_pSheet) return;
  m_pSheet->SetCancelText(QStringLiteral("Cancel"));
  m_pSheet->EnableCancel(false);
  m_pSheet->EnableCloseCommand(false);
}

void CExportMultipleMailboxInLiveMappingPage::EnableMappingControls(bool on) {
  if (m_pSheet) {
    m_pSheet->EnableCancel(true);
    // During a run the Cancel button reads "Stop", and it is enabled in both states.
    m_pSheet->SetCancelText(on ? QStringLiteral("Cancel") : QStringLiteral("Stop"));
  }
  // Everything that changes or reorders the rows waits for the validation thread, which works
  // through them by index.
  for (QWidget* w : {static_cast<QWidget*>(m_btnMapSource), static_cast<QWidget*>(m_btnValidate),
                     static_cast<QWidget*>(m_btnExportCsv), static_cast<QWidget*>(m_btnImportCsv),
                     static_cast<QWidget*>(m_MappingGrid)})
    w->setEnabled(on);
  // The group label and combo come back only when a directory group list exists, matching their
  // state in OnSetActive.
  const bool groups = on && m_pGroupList;
  m_GroupLabel->setEnabled(groups);
  m_GroupCombo->setEnabled(groups);
}

// Next goes on only if a checked row is mapped or matches, and, when fewer rows are usable than
// are checked, only after the user agrees.
bool CExportMultipleMailboxInLiveMappingPage::OnWizardNext() {
  if (!AnyRowChecked()) {
    KitMessageBox(kSelectMailbox);
    return false;
  }
  if (!FindMappedRow()) return false;
  int checked = 0;
  for (int row = 0; row < m_MappingGrid->GetRowCount(); ++row) checked += m_MappingGrid->GetRowCheck(row) == 1;
  // Example: three checked rows of which two hold or re-match a mailbox give usable 2 < checked 3,
  // so the user is asked before going on.
  const int usable = CountUsableRows();
  if (usable == 0) {
    KitMessageBox(kMapSource);
    return false;
  }
  if (usable < checked &&
      KitMessageBox(QStringLiteral("One or more Mailboxes are not validated."), MB_YESNO | MB_ICONQUESTION,
                    QStringLiteral("Confirmation")) != IDYES)
    return false;
  // Mappings are kept from here on: returning to this page does not rebuild the grid.
  m_bRebuildGrid = false;
  return true;
}

// Unlike FindMappedRow, a row matched again here keeps its mailbox, and every checked row's
// validation column is rewritten with its outcome.
int CExportMultipleMailboxInLiveMappingPage::CountUsableRows() {
  // Every row that goes on holds its mailbox: a row with only a target text is matched again
  // from it, and a checked row without any target is not counted, so the question names it.
  int usable = 0;
  for (int row = 0; row < m_MappingGrid->GetRowCount(); ++row) {
    if (m_MappingGrid->GetRowCheck(row) != 1) continue;
    if (RowMailbox(row)) {
      ++usable;
      continue;
    }
    const QString text = Cell(row, kTargetColumn);
    if (text.isEmpty()) {
      SetCell(row, kValidationColumn, QString());
      continue;
    }
    AutoMatchRow(text, row, true);
    if (RowMailbox(row)) {
      SetCell(row, kValidationColumn, QStringLiteral("Found in Target List"));
      ++usable;
    } else {
      SetCell(row, kValidationColumn, QStringLiteral("Not Found in Target List"));
    }
  }
  return usable;
}

int CExportMultipleMailboxInLiveMappingPage::OnWizardBack() const {
  // An explicit back page wins; otherwise the fetch mode decides between the profile page and the
  // target page.
  if (m_nBackPage >= 0) return m_nBackPage;
  CExportMultipleMailboxInLiveTargetPage* target = m_pSheet ? m_pSheet->TargetPage() : nullptr;
  return target && target->GetFetchMode() > 3 ? CExportMultipleMailboxInLiveSheet::kProfilePage
                                              : CExportMultipleMailboxInLiveSheet::kTargetPage;
}

void CExportMultipleMailboxInLiveMappingPage::OnExportCsv() {
  if (m_MappingGrid->GetRowCount() == 0) {
    KitMessageBox(QStringLiteral("List is Empty."));
    return;
  }
  // The import takes only a target that looks like an address and matches it as Next does: a
  // mapped row is written with the mailbox's address or else the shown text, whichever the import
  // takes back to this very mailbox, so that an exported mapping imports as it was.
  CCheckBoxBCGPGridCtrl exported(0);
  exported.SetColumns({QStringLiteral("PST File"), QStringLiteral("Target Mailbox")}, {120, 120});
  for (int row = 0; row < m_MappingGrid->GetRowCount(); ++row) {
    QString target = Cell(row, kTargetColumn);
    ST_MAILBOX_DETAIL* mailbox = RowMailbox(row);
    const auto importsAsMapped = [&](const QString& text) {
      // MatchMailbox is called without a reason pointer: only whether the address comes back to
      // this exact mailbox matters.
      return CMailboxCSVImportExport::IsTargetAddress(text.trimmed()) && MatchMailbox(text, true) == mailbox;
    };
    if (mailbox && importsAsMapped(mailbox->m_strEmail)) target = mailbox->m_strEmail.trimmed();
    exported.AddRow({Cell(row, kPstColumn), target});
  }
  CMailboxCSVImportExport csv;
  csv.AddColumn(kPstColumn);
  csv.AddColumn(kTargetColumn);
  csv.ExportToFile(this, &exported);
}

void CExportMultipleMailboxInLiveMappingPage::OnImportCsv() {
  // An import rewrites rows, so it waits for the validation thread to end.
  if (m_nValidationState.Get() != RUN_STATE_STOP) return;  // the rows are being validated
  if (AnyRowChecked() && KitMessageBox(QStringLiteral("Do you want to deselect all the source?"),
                                       MB_YESNO | MB_ICONQUESTION, QStringLiteral("Confirmation")) == IDYES)
    ResetRowMarks();
  std::map<const QTreeWidgetItem*, QString> before;
  // Targets are remembered by item pointer, not index, because MoveUncheckedRowsToEnd reorders
  // rows during the import.
  for (int row = 0; row < m_MappingGrid->GetRowCount(); ++row) before[m_MappingGrid->GetRow(row)] = Cell(row, kTargetColumn);
  CMailboxCSVImportExport csv;
  csv.AddColumn(kPstColumn);
  csv.SetMatchMode();
  csv.m_pCurrentGroup = m_pCurrentGroup;
  csv.m_pDirectory = m_pGroupList;
  csv.m_pAddedGroup = m_pAddedGroup;
  const int result = csv.ImportFromFile(this, m_MappingGrid);
  // A result of 2 leaves the grid as the import left it, without the row pass below; 1 also moves
  // unchecked rows to the end before it.
  if (result == 2) return;
  if (result == 1) MoveUncheckedRowsToEnd();
  // A row the file mapped takes the mailbox of its new target, never the one it had before, by
  // the check Validate makes; only a row that holds its mailbox then counts as matched, and one
  // refused is left unchecked and unmarked, and says why in its row and in the list below.
  int matched = 0;
  QStringList refused;
  for (int row = 0; row < m_MappingGrid->GetRowCount(); ++row) {
    const QTreeWidgetItem* item = m_MappingGrid->GetRow(row);
    // A line the import refused clears the row's target and mailbox and shows the reason the
    // import gave for it.
    if (const auto refusedLine = csv.m_refusedRows.constFind(item); refusedLine != csv.m_refusedRows.constEnd()) {
      SetRowMailbox(row, nullptr);
      SetCell(row, kTargetColumn, QString());
      SetCell(row, kValidationColumn, *refusedLine);
      // Unmarked, but checked as the user left it: Next stops at a checked row without a mailbox.
      const int check = m_MappingGrid->GetRowCheck(row);
      // UnmarkRow also unchecks the row, so its check state is read first and set back afterwards.
      UnmarkRow(row);
      m_MappingGrid->SetRowCheck(row, check);
      continue;  // the line is listed among the unmapped below
    }
    // Rows the file neither matched nor refused keep their earlier state and are not counted.
    if (!csv.m_matchedRows.contains(item)) continue;
    const QString text = Cell(row, kTargetColumn);
    // An unchanged text that still holds a mailbox keeps it; any other matched row is resolved
    // afresh from its new text.
    if (text != before[item] || !RowMailbox(row)) {
      SetRowMailbox(row, nullptr);
      // A row mapped to an entry its address alone does not name here (an archive) was written as
      // it showed: it takes that entry again. An address is the one entry that has it, in
      // whichever server group of the directory.
      QString why;
      // A text equal to exactly one entry's shown name takes that entry; otherwise the text is
      // read as an address.
      ST_MAILBOX_DETAIL* entry = EntryShownAs(text);
      const bool byAddress = !entry;
      if (byAddress) entry = EntryOfAddress(CMailboxCSVImportExport::TargetAddress(text), &why);
      if (entry && HasOwnAddress(entry, &why)) {
        SetRowMailbox(row, entry);
        // Only an address match rewrites the row's text to the entry's shown name; a shown-name
        // match already reads that way.
        if (byAddress) SetCell(row, kTargetColumn, CDlgPSTExportInExchangeMultiMB::MailboxName(*entry));
      } else {
        if (why.isEmpty())
          why = QStringLiteral("No mailbox in the list has the address \"%1\"")
                    .arg(ShownName(CMailboxCSVImportExport::TargetAddress(text)));
        SetCell(row, kValidationColumn, why);
      }
    }
    // Every row that reaches here unmapped is unchecked and listed with its source, target and
    // reason.
    if (RowMailbox(row)) {
      ++matched;
    } else {
      UnmarkRow(row);
      refused << QStringLiteral("\t<SOURCE - \"%1\">\t\t<TARGET - \"%2\">\t\t<ERROR - \"%3\">")
                     .arg(Cell(row, kPstColumn), text, Cell(row, kValidationColumn));
    }
  }
  QString message = QStringLiteral("\"%1\" Matches Found.").arg(matched);
  // Lines the import could not place are appended after the refused rows, giving display name,
  // address and account name in the three fields.
  const ST_MAILBOX_LIST* unmapped = csv.m_pUnmapped ? csv.m_pUnmapped->m_pMailboxes : nullptr;
  if ((unmapped && !unmapped->isEmpty()) || !refused.isEmpty()) {
    message += QStringLiteral("\n\r\n\rSome source is not mapped with the target mailboxes, the CSV file unmapped list "
                              "is given below.\n\r\n\r");
    QStringList lines = refused;
    for (const ST_MAILBOX_DETAIL* line : unmapped ? *unmapped : ST_MAILBOX_LIST())
      lines << QStringLiteral("\t<SOURCE - \"%1\">\t\t<TARGET - \"%2\">\t\t<ERROR - \"%3\">")
                   .arg(ShownName(line->m_strDisplayName), ShownName(line->m_strEmail), line->m_strAccountName);
    message += lines.join(QStringLiteral("\n\r")) + QStringLiteral("\n\r\n\rPlease update CSV file.");
  }
  KitMessageBox(message);
}

// Returns every directory group, or else the current group alone, then the current group if the
// list lacks it, then the added group; null groups are left out.
ST_EXCHANGE_LIST CExportMultipleMailboxInLiveMappingPage::ListedGroups() const {
  ST_EXCHANGE_LIST groups;
  for (ST_EXCHANGE* group : m_pGroupList ? *m_pGroupList : ST_EXCHANGE_LIST{m_pCurrentGroup})
    if (group) groups << group;
  if (m_pCurrentGroup && !groups.contains(m_pCurrentGroup)) groups << m_pCurrentGroup;
  if (m_pAddedGroup) groups << m_pAddedGroup;
  return groups;
}

ST_MAILBOX_DETAIL* CExportMultipleMailboxInLiveMappingPage::EntryShownAs(const QString& text) const {
  // A bare address names no shown entry: it returns nullptr so the caller looks it up as an
  // address instead.
  if (CMailboxCSVImportExport::TargetAddress(text) == text) return nullptr;
  ST_MAILBOX_DETAIL* shown = nullptr;
  for (const ST_EXCHANGE* group : ListedGroups()) {
    if (!group->m_pMailboxes) continue;
    for (ST_MAILBOX_DETAIL* entry : *group->m_pMailboxes) {
      // Meeting the same entry again is not a second match; only a different entry with the same
      // shown name makes the text ambiguous.
      if (entry == shown || CDlgPSTExportInExchangeMultiMB::MailboxName(*entry) != text) continue;
      if (shown) return nullptr;  // two entries show alike: the text names neither
      shown = entry;
    }
  }
  return shown;
}

// Resets the colours of the source and target cells, unchecks the row and refreshes the header
// check box.
void CExportMultipleMailboxInLiveMappingPage::UnmarkRow(int row) {
  QTreeWidgetItem* item = m_MappingGrid->GetRow(row);
  for (int column : {kPstColumn, kTargetColumn}) {
    item->setBackground(column, QBrush(Qt::white));
    item->setForeground(column, QBrush(Qt::black));
  }
  if (m_MappingGrid->GetRowCheck(row) == 1) m_MappingGrid->SetRowCheck(row, 0);
  m_MappingGrid->UpdateHeaderCheck();
}

void CExportMultipleMailboxInLiveMappingPage::ResetRowMarks() {
  for (int row = 0; row < m_MappingGrid->GetRowCount(); ++row) UnmarkRow(row);
}

ST_MAILBOX_DETAIL* CExportMultipleMailboxInLiveMappingPage::EntryOfAddress(const QString& address, QString* why) const {
  // Looks across every listed group, so an address shared by entries of two server groups names
  // neither.
  return MailboxOfAddress(ListedGroups(), address, kNeitherMapped, why);
}

ST_MAILBOX_DETAIL* CExportMultipleMailboxInLiveMappingPage::MailboxOfAddress(const ST_EXCHANGE_LIST& groups,
                                                                              const QString& address,
                                                                              const QString& outcome, QString* why) {
  // Entries are deduplicated, so one entry listed in two groups still counts once.
  ST_MAILBOX_LIST owners;  // mailboxes, not archives: an address names the mailbox
  for (const ST_EXCHANGE* group : groups) {
    if (!group) continue;
    for (ST_MAILBOX_DETAIL* entry : group->MailboxesByEmail(address))
      if (entry->m_strArchiveName.isEmpty() && !owners.contains(entry)) owners << entry;
  }
  // Two or more owners fill why with the first two and return nullptr; no owner returns nullptr
  // without filling why.
  if (owners.size() > 1) {
    if (why) *why = SameAddressText(*owners.at(0), *owners.at(1), outcome);
    return nullptr;
  }
  return owners.isEmpty() ? nullptr : owners.first();
}

QString CExportMultipleMailboxInLiveMappingPage::SameAddressRefusal(const ST_EXCHANGE_LIST& groups,
                                                                   const ST_MAILBOX_DETAIL& mailbox, const QString& outcome) {
  // A blank address cannot clash; otherwise the first group that reports another entry with the
  // same address decides the text.
  if (mailbox.m_strEmail.trimmed().isEmpty()) return {};
  for (const ST_EXCHANGE* group : groups)
    if (const ST_MAILBOX_DETAIL* other = group ? group->OtherWithSameAddress(&mailbox) : nullptr)
      return SameAddressText(mailbox, *other, outcome);
  return {};
}

// Rereads the directory and returns, keyed by mailbox, why a checked row's mapped mailbox must not
// be written into; the map is empty when nothing is refused, outside directory mode, or on a stop.
std::map<const ST_MAILBOX_DETAIL*, QString> CExportMultipleMailboxInLiveMappingPage::MappedAddressRefusals(
    const std::function<bool()>& stopped) {
  std::map<const ST_MAILBOX_DETAIL*, QString> refusals;
  CExportMultipleMailboxInLiveTargetPage* target = m_pSheet ? m_pSheet->TargetPage() : nullptr;
  if (!m_pGroupList || !target || !target->IsDirectoryMode()) return refusals;
  ST_MAILBOX_LIST mapped;
  int rows = 0;
  // Grid reads go through RunOnGuiThread, so this can run off the GUI thread.
  RunOnGuiThread([&] { rows = m_MappingGrid->GetRowCount(); });
  for (int row = 0; row < rows; ++row) {
    int checked = 0;
    RunOnGuiThread([&] { checked = m_MappingGrid->GetRowCheck(row); });
    if (ST_MAILBOX_DETAIL* mailbox = checked == 1 ? RowMailbox(row) : nullptr) mapped << mailbox;
  }
  if (mapped.isEmpty()) return refusals;
  ST_EXCHANGE_LIST* directory = nullptr;
  QString error;
  // A directory that does not answer would hold the job's start for its whole wait: the user's
  // stop ends the reading (it shuts the directory's link).
  bool read = false;
  RunRelayingStop([&] { read = target->ListDirectory(&directory, &error); }, stopped,
                  [&] { target->m_DirectoryLibrary.RequestStop(true); });
  // The stop request is cleared again whether or not it was used, so later reads of the directory
  // are not cut short.
  target->m_DirectoryLibrary.RequestStop(false);
  // On a stop the fresh list is released and no refusal is returned.
  if (stopped()) {
    target->m_DirectoryLibrary.ReleaseList(&directory);
    return refusals;
  }
  // A failed read refuses every mapped mailbox with one shared reason that names the domain and
  // the error.
  if (!read) {
    // Not read, no address is confirmed: none is written into on the strength of the old list.
    const QString why = QStringLiteral("The directory of \"%1\" could not be read again to look up the mailbox's address, "
                                       "so nothing is written into it: %2")
                            .arg(target->m_strDomain.trimmed(), error);
    for (ST_MAILBOX_DETAIL* mailbox : mapped) refusals[mailbox] = why;
    return refusals;
  }
  for (ST_MAILBOX_DETAIL* mailbox : mapped) {
    QString why;
    // Mailboxes held by the added group did not come from the directory, so their absence from it
    // is no reason to refuse them.
    const bool fromDirectory = !m_pAddedGroup->m_pMailboxes->contains(mailbox);
    // An address added by hand that no entry holds was never the directory's: it stays as mapped.
    if (!MailboxOfAddress(*directory, mailbox->m_strEmail, QStringLiteral("nothing is written into either"), &why) &&
        why.isEmpty() && fromDirectory)
      why = QStringLiteral("No entry of the directory holds the address \"%1\" any more: nothing is written into its "
                           "mailbox.")
                .arg(ShownName(mailbox->m_strEmail.trimmed()));
    if (!why.isEmpty()) refusals[mailbox] = why;
  }
  target->m_DirectoryLibrary.ReleaseList(&directory);
  return refusals;
}

// Checked rows keep their order and lose their validation text; each unchecked row is taken out
// and appended, and count shrinks so each row is visited once.
void CExportMultipleMailboxInLiveMappingPage::MoveUncheckedRowsToEnd() {
  int count = m_MappingGrid->GetRowCount();
  for (int row = 0; row < count;) {
    if (m_MappingGrid->GetRowCheck(row) == 1) {
      m_MappingGrid->GetRow(row)->setText(kValidationColumn, QString());
      ++row;
      continue;
    }
    // An unchecked row goes to the end as it was, without its mailbox; it is not examined again.
    QTreeWidgetItem* moved = m_MappingGrid->takeTopLevelItem(row);
    moved->setData(kMailboxColumn, kReferenceRole, QVariant::fromValue(quintptr(0)));
    m_MappingGrid->addTopLevelItem(moved);
    // Example: rows A (unchecked), B, C (unchecked): A moves, giving B C A with count 2; B is
    // kept; C moves, giving B A C with count 1, and the loop ends.
    --count;
  }
  m_MappingGrid->UpdateHeaderCheck();
}
