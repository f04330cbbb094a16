/*
 * Lists the sub-folders of the session's public-folder root in a one-column grid, lets the user
 * narrow them by text and hands the chosen folder to the session. The constructor posts
 * WM_PST_ITEM to the dialog itself, and OnMessage answers it with FillFolderList, so the listing
 * runs after construction. If listing or choosing fails, a message is shown and the dialog ends
 * with kFailed. Cancel and OK both end the dialog only through OnCancel and OnOK.
 */
#include "exchange/DlgPFMailboxSelection.h"

#include "engine/records/PstMessages.h"
#include "mailstore/TargetMailboxSession.h"
#include "platform/UiHooks.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTableWidget>
#include <QVBoxLayout>
#include <set>

namespace {

// An empty error closes the text with a full stop; otherwise the error follows a colon, as in "The
// public folders could not be listed: timeout".
QString WithReason(const QString& text, const QString& error) {
  return error.isEmpty() ? text + QLatin1Char('.') : text + QStringLiteral(": ") + error;
}

}  // namespace

const QString CDlgPFMailboxSelection::kEmptyStoreText = QStringLiteral(
    "The public folder store has no folders yet. Click OK to export into the root of the public folders.");

CDlgPFMailboxSelection::CDlgPFMailboxSelection(CTargetMailboxSession* session, QWidget* parent)
    : QDialog(parent), m_pSession(session) {
  setWindowTitle(QStringLiteral("Select Public Folder"));
  m_label = new QLabel(QStringLiteral("Select Public Folder from list, where you want to Migrate data"), this);
  m_filter = new QLineEdit(this);
  m_filter->setPlaceholderText(QStringLiteral("<all>"));
  auto* clearFilters = new QPushButton(QStringLiteral("Clear All Filters"), this);
  // Starts with no rows; FillFolderList adds one row per listed name.
  m_grid = new QTableWidget(0, 1, this);
  m_grid->setHorizontalHeaderLabels({QStringLiteral("Public Folder Name")});
  m_grid->horizontalHeader()->setStretchLastSection(true);
  m_grid->verticalHeader()->hide();
  m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);

  auto* filterRow = new QHBoxLayout;
  filterRow->addWidget(m_filter, 1);
  filterRow->addWidget(clearFilters);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_label);
  layout->addLayout(filterRow);
  layout->addWidget(m_grid, 1);
  layout->addWidget(buttons);

  connect(m_filter, &QLineEdit::textChanged, this, [this] { ApplyFilter(); });
  // Clearing the edit fires textChanged, so ApplyFilter runs again and every row shows.
  connect(clearFilters, &QPushButton::clicked, m_filter, &QLineEdit::clear);
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
  connect(buttons, &QDialogButtonBox::rejected, this, [this] { OnCancel(); });
  // Paired with UnregisterWindow in the destructor.
  RegisterWindow();
  // The list is read once the dialog is on screen.
  PostMessage(GetSafeHwnd(), WM_PST_ITEM, 0, 0);
}

CDlgPFMailboxSelection::~CDlgPFMailboxSelection() { UnregisterWindow(); }

LRESULT CDlgPFMailboxSelection::OnMessage(UINT msg, WPARAM, LPARAM) {
  if (msg == WM_PST_ITEM) FillFolderList();
  return 0;
}

void CDlgPFMailboxSelection::FillFolderList() {
  if (!m_pSession) {
    KitMessageBox(QStringLiteral("The public folders could not be listed: there is no session."));
    done(kFailed);
    return;
  }
  QString error;
  QStringList names;
  if (!m_pSession->ListRootSubfolders(error, names)) {
    KitMessageBox(WithReason(QStringLiteral("The public folders could not be listed"), error));
    done(kFailed);
    return;
  }
  // Names that draw alike (one composed, one decomposed) are told apart as the store's own
  // look-alikes are; the row keeps the name the store knows the folder by.
  QSet<QString> looks;
  for (const QString& name : names) {
    if (name.isEmpty()) continue;
    QString text = name;
    // Two names that become equal after NFC normalisation, such as a composed and a decomposed
    // "Café", are shown as "Café" and "Café (2)". A third one would be shown as "Café (3)". Each
    // candidate is checked against the normalised texts already shown.
    for (int n = 2; looks.contains(text.normalized(QString::NormalizationForm_C)); ++n)
      text = QStringLiteral("%1 (%2)").arg(name, QString::number(n));
    looks.insert(text.normalized(QString::NormalizationForm_C));
    const int row = m_grid->rowCount();
    m_grid->insertRow(row);
    auto* item = new QTableWidgetItem(text);
    // The store's own name is kept, because the shown text may carry a " (n)" suffix.
    item->setData(Qt::UserRole, name);
    m_grid->setItem(row, 0, item);
  }
  // Rows with empty names are never added, so a listing that holds only empty names also counts as
  // an empty store.
  m_bStoreEmpty = m_grid->rowCount() == 0;
  if (m_bStoreEmpty) {
    m_label->setText(kEmptyStoreText);
    m_filter->setEnabled(false);
  }
  // Runs so that text typed before the listing arrived hides rows at once.
  ApplyFilter();
}

void CDlgPFMailboxSelection::ApplyFilter() {
  const QString text = m_filter->text();
  for (int row = 0; row < m_grid->rowCount(); ++row) {
    const QTableWidgetItem* item = m_grid->item(row, 0);
    // A row is hidden only if the filter is non-empty and the row's shown text lacks it, ignoring
    // case: "arc" keeps "Archive".
    m_grid->setRowHidden(row, !text.isEmpty() && !(item && item->text().contains(text, Qt::CaseInsensitive)));
  }
}

void CDlgPFMailboxSelection::OnOK() {
  // Nothing to choose from: the public root itself, as the dialog says.
  if (m_bStoreEmpty) {
    done(IDOK);
    return;
  }
  std::set<int> rows;
  // The std::set sorts the rows, so with several selected only the topmost is used.
  for (const QModelIndex& index : m_grid->selectionModel()->selectedRows()) rows.insert(index.row());
  const QTableWidgetItem* item = rows.empty() ? nullptr : m_grid->item(*rows.begin(), 0);
  const QString name = item ? item->data(Qt::UserRole).toString() : QString();
  if (name.isEmpty()) {
    KitMessageBox(QStringLiteral("Please select at least one Public Folder from list"));
    return;
  }
  QString error;
  if (!m_pSession->SelectRootSubfolder(error, name)) {
    // The message quotes the shown text, not the store's name.
    KitMessageBox(WithReason(QStringLiteral("The public folder \"%1\" could not be opened").arg(item->text()), error));
    done(kFailed);
    return;
  }
  done(IDOK);
}

void CDlgPFMailboxSelection::OnCancel() {
  // Answering No leaves the dialog open.
  if (KitMessageBox(QStringLiteral("Would you like to stop the process?"), MB_YESNO | MB_ICONQUESTION,
                    QStringLiteral("Confirmation")) == IDYES)
    done(IDCANCEL);
}
