/*
 * Runs the search dialog: a folder tree of the current file, a tab of criteria pages and a result
 * list with export and save buttons. OnSearch fills a fresh criteria record from the General,
 * Advanced and Attachment pages. It then starts a worker on RunSearch, which walks the checked
 * folders and asks the engine to list each one. Items, counts and the end of the job come back as
 * window messages through OnMessage. The run state is shared with the worker, and each change of
 * it is copied to the engine's stop flag.
 */
#include "browse/searchui/DlgSearch.h"

#include "browse/ItemOpener.h"
#include "browse/QMFolderView.h"
#include "browse/search/SearchCriteria.h"
#include "engine/PSTEngineLibrary.h"
#include "engine/records/PstMessages.h"
#include "platform/UiHooks.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// This is the index passed to SaveSelectedItemsAs when the Save Item button itself is clicked,
// rather than an entry of its menu.
constexpr int kMsgUnicodeSaveType = 0;  // the save wizards' first type
// This separator appears inside the folder paths the tree returns; the user sees it as a
// backslash.
const QString kFolderTag = QStringLiteral("<<QvFolderTag>>");
const QString kConfirmation = QStringLiteral("Confirmation");
}  // namespace

CDlgSearch::CDlgSearch(CPSTEngineLibrary* engine, CQMFoldersTree* mainTree, CMailLibrary* mail, QWidget* parent)
    : QDialog(parent),
      m_pSearchCriteria(std::make_unique<ST_SEARCH_CRITERIA>()),
      m_pEngine(engine),
      m_pMainTree(mainTree),
      m_pMail(mail) {
  // With no item given, the main tree returns the path of its root.
  if (mainTree) m_strPstPath = mainTree->GetRootPath(nullptr);
  // The search covers the file of the main window's current folder: the title names it.
  setWindowTitle(m_strPstPath.isEmpty() ? QStringLiteral("Search")
                                        : QStringLiteral("Search in \"%1\"").arg(m_strPstPath));
  m_wndFolderTree = new CSourceFolderTree(this);
  m_wndFolderTree->SetMainTree(mainTree);
  m_wndSearchTab = new CSearchTab(this);
  m_btnSearch = new QPushButton(QStringLiteral("Search"), this);
  m_btnStop = new QPushButton(QStringLiteral("Stop"), this);
  m_btnClear = new QPushButton(QStringLiteral("Clear"), this);
  // With auto-default off, Return is not taken by a focused button but reaches keyPressEvent,
  // where OnOK chooses between Search and Stop.
  for (QPushButton* b : {m_btnSearch, m_btnStop, m_btnClear}) b->setAutoDefault(false);
  m_chkSubFolders = new QCheckBox(QStringLiteral("Check/Uncheck Sub Folders"), this);
  m_wndFolderLabel = new QLabel(this);
  m_wndCountLabel = new QLabel(this);
  // SearchFolder, which runs on the worker, sets the folder label through this attached wrapper
  // and not through the QLabel directly.
  m_folderLabel.Attach(m_wndFolderLabel);
  m_countLabel.Attach(m_wndCountLabel);
  m_btnExport = new QPushButton(QStringLiteral("Export in PST"), this);
  m_btnSaveItem = new QToolButton(this);
  m_btnSaveItem->setText(QStringLiteral(" Save Item"));
  // " Save Item" is a split button: its arrow drops down the save types of the result list's
  // menu, the button alone saves as MSG Unicode.
  m_btnSaveItem->setPopupMode(QToolButton::MenuButtonPopup);
  m_btnSaveItem->setToolButtonStyle(Qt::ToolButtonTextOnly);
  m_pSaveItemMenu = new QMenu(m_btnSaveItem);
  CQMSearchItemList::AddSaveTypeEntries(m_pSaveItemMenu, true);
  m_btnSaveItem->setMenu(m_pSaveItemMenu);
  connect(m_btnSaveItem, &QToolButton::clicked, this,
          [this] { m_wndResultList->SaveSelectedItemsAs(kMsgUnicodeSaveType); });
  m_btnSaveAttachment = new QPushButton(QStringLiteral("Save Attachment"), this);
  m_wndAnimation = new QProgressBar(this);
  // A range of 0 to 0 makes the bar a busy indicator; it is shown only while a search runs.
  m_wndAnimation->setRange(0, 0);
  m_wndAnimation->setTextVisible(false);
  m_wndAnimation->setFixedHeight(10);
  m_wndAnimation->hide();
  m_wndResultList = new CQMSearchItemList(this);
  m_wndResultList->SetupColumns();
  // Opening a result row is skipped when no engine was given.
  m_wndResultList->m_openItem = [this](const ST_SEARCH_ROW& row) {
    if (m_pEngine) OpenItemOfRow(m_pEngine, m_pMail, &row.m_item, kOpenSearchItemFolder);
  };
  // Rows keep their folder as an integer; the main tree turns it back into the path of that
  // folder's file.
  m_wndResultList->m_pstPathOf = [this](quintptr folder) {
    return m_pMainTree ? m_pMainTree->GetRootPath(reinterpret_cast<HTREEITEM>(folder)) : QString();
  };
  connect(m_btnSaveAttachment, &QPushButton::clicked, this, [this] { m_wndResultList->SaveSelectedAttachments(); });
  connect(m_btnExport, &QPushButton::clicked, this, [this] { m_wndResultList->ExportSelectedToPST(); });

  auto* top = new QHBoxLayout;
  auto* treeColumn = new QVBoxLayout;
  treeColumn->addWidget(m_wndFolderTree, 1);
  treeColumn->addWidget(m_chkSubFolders);
  top->addLayout(treeColumn, 1);
  top->addWidget(m_wndSearchTab, 2);
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(m_btnSearch);
  buttons->addWidget(m_btnStop);
  buttons->addWidget(m_btnClear);
  buttons->addSpacing(20);
  buttons->addWidget(m_wndAnimation);
  buttons->addStretch(1);
  top->addLayout(buttons);
  auto* resultBar = new QHBoxLayout;
  resultBar->addWidget(m_wndCountLabel, 1);
  resultBar->addWidget(m_btnExport);
  resultBar->addWidget(m_btnSaveItem);
  resultBar->addWidget(m_btnSaveAttachment);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top, 2);
  layout->addWidget(m_wndFolderLabel);
  layout->addLayout(resultBar);
  layout->addWidget(m_wndResultList, 3);
  resize(900, 640);

  connect(m_btnSearch, &QPushButton::clicked, this, &CDlgSearch::OnSearch);
  connect(m_btnStop, &QPushButton::clicked, this, &CDlgSearch::OnStop);
  connect(m_btnClear, &QPushButton::clicked, this, &CDlgSearch::OnClear);
  connect(m_chkSubFolders, &QCheckBox::clicked, this, &CDlgSearch::OnCheckSubFolders);
  connect(m_pSaveItemMenu, &QMenu::triggered, this,
          [this](QAction* action) { m_wndResultList->OnListMenuCommand(action->data().toUInt()); });
  connect(m_wndSearchTab, &QTabWidget::currentChanged, m_wndSearchTab, &CSearchTab::ShowPage);

  // Each run state change, including a stop confirmed in OnStop, is copied to the engine's stop
  // flag.
  m_nRunState.SetChangeSink([this](int state) {
    if (m_pEngine) m_pEngine->SetPSTStopProcessFlag(state);
  });
  RegisterWindow();
  m_chkSubFolders->setChecked(true);
  // The message is posted, not called, so the tree is filled only after construction has finished
  // and the window is registered.
  PostMessage(GetSafeHwnd(), WM_FILL_SEARCH_TREE, 0, 0);
  SetRunState(RUN_STATE_STOP);
  UpdateControls();
}

CDlgSearch::~CDlgSearch() {
  // When the worker has not finished, the state is set to stop, which also reaches the engine's
  // flag, and only then is the worker joined.
  if (m_worker.JoinFor(0) == false) {
    SetRunState(RUN_STATE_STOP);
    m_worker.Join();
  }
  UnregisterWindow();
}

LRESULT CDlgSearch::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_PST_ITEM: return OnSearchItem(wParam, lParam);
    case WM_JOB_FINISHED: OnSearchFinished(); return 0;
    case WM_JOB_COUNT: OnSearchCount(wParam); return 0;
    case WM_FILL_SEARCH_TREE: OnFillSearchTree(); return 0;
    default: return 0;
  }
}

void CDlgSearch::OnFillSearchTree() {
  m_wndFolderTree->SetCheckSubFolders(m_bCheckSubFolders);
  m_wndFolderTree->FillFromCurrentPst();
}

void CDlgSearch::OnCheckSubFolders() {
  m_bCheckSubFolders = !m_bCheckSubFolders;
  m_wndFolderTree->SetCheckSubFolders(m_bCheckSubFolders);
  m_chkSubFolders->setChecked(m_bCheckSubFolders);
}

void CDlgSearch::OnSearch() {
  // The criteria are reset before any check, so a refused search still leaves them cleared.
  m_pSearchCriteria->Reset();
  if (!m_pEngine || !m_pEngine->IsLoaded()) {
    KitMessageBox(QStringLiteral("The search cannot start: the PST engine (pstengine.so) is not loaded, so no "
                                 "folder can be read."),
                  MB_OK | MB_ICONERROR);
    return;
  }
  if (!m_wndFolderTree->HasFolderSelection()) {
    KitMessageBox(m_wndFolderTree->NoFolderSelectedText());
    return;
  }
  // The pages are filled in order. The first page that returns false ends the search before any
  // result or counter is touched.
  if (!m_wndSearchTab->m_pageGeneral->FillCriteria(m_pSearchCriteria.get())) return;
  if (!m_wndSearchTab->m_pageAdvanced->FillCriteria(m_pSearchCriteria.get())) return;
  if (!m_wndSearchTab->m_pageAttachment->FillCriteria(m_pSearchCriteria.get())) return;
  // Old results are removed only after the user agrees; answering No keeps them and starts
  // nothing.
  if (m_wndResultList->GetRowCount() > 0) {
    if (KitMessageBox(QStringLiteral("All previous search result will be removed.\nWould you like to continue with "
                                     "the search?"),
                      MB_YESNO | MB_ICONQUESTION, kConfirmation) != IDYES)
      return;
    m_wndResultList->RemoveAllRows();
  }
  // The worker's first step, done here so that the counts are only ever written on this thread.
  m_nTotalCount = 0;
  m_nFoundCount = 0;
  m_nMessagesFetched = 0;
  m_nUnreadableItems = 0;
  m_lstFailedFolders.clear();
  m_wndFolderLabel->clear();
  m_wndCountLabel->setText(FormatFoundLabel(0));
  // Running is set before the worker starts, so its first WaitWhilePaused lets it proceed.
  SetRunState(RUN_STATE_RUNNING);
  UpdateControls();
  m_wndAnimation->show();
  m_worker.Start([this] { RunSearch(); });
}

// Runs on the worker thread. A checked top-level folder gets its subfolders loaded before the
// walk, so the walk can reach them. The loop ends on any state other than running, and
// WM_JOB_FINISHED is posted whether the search was stopped or not.
void CDlgSearch::RunSearch() {
  TreeControl& tree = m_wndFolderTree->Control();
  const HTREEITEM root = tree.GetRootItem();
  for (HTREEITEM child = tree.GetChildItem(root); child; child = tree.GetNextSiblingItem(child)) {
    if (WaitWhilePaused() != RUN_STATE_RUNNING) break;
    if (tree.GetCheck(child)) m_wndFolderTree->LoadSubFolders(child);
    SearchFolderTree(child);
  }
  PostMessage(GetSafeHwnd(), WM_JOB_FINISHED, 0, 0);
}

// The walk is depth first: a checked folder is searched before its children, and it returns as
// soon as the state leaves running.
void CDlgSearch::SearchFolderTree(HTREEITEM item) {
  if (!item) return;
  TreeControl& tree = m_wndFolderTree->Control();
  if (tree.GetCheck(item)) SearchFolder(item);
  for (HTREEITEM child = tree.GetChildItem(item); child; child = tree.GetNextSiblingItem(child)) {
    if (WaitWhilePaused() != RUN_STATE_RUNNING) return;
    SearchFolderTree(child);
  }
}

void CDlgSearch::SearchFolder(HTREEITEM item) {
  TreeControl& tree = m_wndFolderTree->Control();
  const HTREEITEM parent = tree.GetParentItem(item);
  // Only folder items at least two levels below the root are listed; the root and its direct
  // children are skipped.
  if (!m_wndFolderTree->IsFolderItem(item) || !parent || !tree.GetParentItem(parent)) return;
  QString classes;
  const QString path = m_wndFolderTree->GetFolderPathAndClasses(item, classes);
  {
    // The path and the main-tree folder are written together under m_folderLock, so a reader
    // holding the lock sees a matching pair.
    QMutexLocker lock(&m_folderLock);
    m_strCurrentFolderPath = path;
    m_hCurrentFolder = m_wndFolderTree->MainItem(item);
  }
  m_folderLabel.SetWindowText(QString(path).replace(kFolderTag, QStringLiteral("\\")));
  // A stop confirmed since the last wait stands: the run state is only ever changed by the
  // dialog, never reset here.
  if (!m_pEngine || GetRunState() != RUN_STATE_RUNNING) return;
  // The engine is pointed at this dialog's window before the folder is listed.
  m_pEngine->SetPSTParentGUI(GetSafeHwnd(), GetSafeHwnd());
  m_pEngine->GetAllPSTItemFromFolder(m_hCurrentFolder);
  // The engine keeps its error text per thread: this worker's listing.
  const QString error = m_pEngine->GetPSTErrorMessage();
  if (!error.isEmpty())
    m_lstFailedFolders << QStringLiteral("%1: %2").arg(QString(path).replace(kFolderTag, QStringLiteral("\\")), error);
}

void CDlgSearch::OnStop() {
  // Only a running search can be stopped. When the user confirms, the controls are disabled until
  // OnSearchFinished enables them again.
  if (GetRunState() != RUN_STATE_RUNNING) return;
  if (AskStopQuestion(m_nRunState, QStringLiteral("Would you like to stop the current search process?")))
    DisableForStop();
}

void CDlgSearch::DisableForStop() {
  for (QWidget* w : std::initializer_list<QWidget*>{m_btnStop, m_chkSubFolders, m_btnSearch, m_wndResultList,
                                                    m_wndSearchTab, m_btnClear, m_btnExport, m_btnSaveItem,
                                                    m_btnSaveAttachment})
    w->setEnabled(false);
}

void CDlgSearch::OnOK() {
  // Return starts a search when idle and asks to stop when running; any other state ignores it.
  switch (GetRunState()) {
    case RUN_STATE_STOP: OnSearch(); break;
    case RUN_STATE_RUNNING: OnStop(); break;
    default: break;
  }
}

void CDlgSearch::OnCancel() {
  // The dialog closes only when idle; during a run, closing asks to stop instead.
  switch (GetRunState()) {
    case RUN_STATE_STOP: QDialog::reject(); break;
    case RUN_STATE_RUNNING: OnStop(); break;
    default: break;
  }
}

void CDlgSearch::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    OnOK();
    return;
  }
  QDialog::keyPressEvent(event);
}

void CDlgSearch::OnSearchFinished() {
  // The worker posts WM_JOB_FINISHED as its last step, so this join waits at most for it to
  // return.
  m_worker.Join();
  m_wndAnimation->hide();
  m_wndFolderLabel->clear();
  m_wndCountLabel->setText(FormatFoundLabel(m_nFoundCount));
  // The counters are cleared only after the label has taken the final found count.
  m_nTotalCount = 0;
  m_nFoundCount = 0;
  QString message = GetRunState() == RUN_STATE_STOP ? QStringLiteral("Search process stopped by the user")
                                                    : QStringLiteral("Search process completed successfully");
  if (!m_lstFailedFolders.isEmpty() || m_nUnreadableItems > 0) {
    // What could not be searched is told, never passed off as a complete search.
    message = GetRunState() == RUN_STATE_STOP ? message + QStringLiteral(".")
                                              : QStringLiteral("Search process completed with errors.");
    if (!m_lstFailedFolders.isEmpty())
      message += QStringLiteral("\n\n%1 folder(s) could not be searched completely:\n%2")
                     .arg(m_lstFailedFolders.size())
                     .arg(m_lstFailedFolders.mid(0, 10).join(u'\n'));
    if (m_nUnreadableItems > 0)
      message += QStringLiteral("\n\n%1 item(s) could not be read and were tested by their headers only.")
                     .arg(m_nUnreadableItems);
  }
  // Setting the state to stop here lets UpdateControls enable the idle controls again.
  SetRunState(RUN_STATE_STOP);
  UpdateControls();
  KitMessageBox(message);
}

void CDlgSearch::OnSearchCount(WPARAM code) {
  switch (code) {
    // Example: after three COUNTED and one WRITTEN the label reads "Found 1 of the 3 items
    // searched". SKIPPED only redraws it.
    case JOB_COUNT_COUNTED: ++m_nTotalCount; break;
    case JOB_COUNT_WRITTEN:
      ++m_nFoundCount;
      m_wndCountLabel->setText(FormatFoundLabel(m_nFoundCount));
      break;
    case JOB_COUNT_SKIPPED: m_wndCountLabel->setText(FormatFoundLabel(m_nFoundCount)); break;
    default: break;
  }
}

QString CDlgSearch::FormatFoundLabel(int found) const {
  // Of the items read so far in the checked folders, not of every item the file holds.
  return QStringLiteral("Found %1 of the %2 items searched").arg(found).arg(m_nTotalCount);
}

void CDlgSearch::UpdateControls() {
  const bool idle = GetRunState() == RUN_STATE_STOP;
  m_btnStop->setEnabled(!idle);
  for (QWidget* w : std::initializer_list<QWidget*>{m_chkSubFolders, m_btnSearch, m_wndFolderTree, m_wndSearchTab})
    w->setEnabled(idle);
  // The list stays enabled during a run; SetActive with the idle flag switches between its running
  // and idle behaviour.
  m_wndResultList->setEnabled(true);
  m_wndResultList->SetActive(idle);
  EnableResultButtons(idle);
}

void CDlgSearch::EnableResultButtons(bool idle) {
  // Clear, the save buttons and Export need both an idle dialog and at least one row.
  const bool enable = idle && m_wndResultList->GetRowCount() > 0;
  m_btnClear->setEnabled(enable);
  for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{m_btnSaveAttachment, m_btnSaveItem}) b->setEnabled(enable);
  m_btnExport->setEnabled(enable);
}

void CDlgSearch::OnClear() {
  if (KitMessageBox(QStringLiteral("Are you sure you want to clear search Item list?"), MB_YESNO | MB_ICONQUESTION,
                    kConfirmation) != IDYES)
    return;
  m_wndResultList->RemoveAllRows();
  // The list is now empty, so this disables Clear, the save buttons and Export.
  EnableResultButtons(true);
  m_wndFolderLabel->clear();
  m_wndCountLabel->clear();
}

QString CDlgSearch::FolderLabelText() const { return m_wndFolderLabel->text(); }
QString CDlgSearch::CountLabelText() const { return m_wndCountLabel->text(); }

int RunSearchDialog(CPSTEngineLibrary* engine, CQMFoldersTree* mainTree, CMailLibrary* mail) {
  // Without a main tree, no dialog is shown and IDCANCEL is returned.
  if (!mainTree) return IDCANCEL;
  const QString pst = mainTree->GetRootPath(nullptr);
  // The engine is told the main tree's file before the dialog is built.
  if (engine && !pst.isEmpty()) engine->SelectedPSTFile(pst);
  CDlgSearch dialog(engine, mainTree, mail);
  return RunModal(dialog);
}
