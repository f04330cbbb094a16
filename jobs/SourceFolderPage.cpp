/*
 * Hosts a check-box copy of the main folder tree and decides whether the wizard may leave this
 * page. The constructor registers the page for window messages and runs OnInitDialog, which picks
 * the engine's PST from the main tree's selection and posts WM_JOB_COUNT to the page; OnMessage
 * then fills the tree from one PST or from all. OnWizardNext needs at least one chosen folder and,
 * outside single-PST mode, records whether more than one file has checked items.
 */
#include "jobs/SourceFolderPage.h"

#include "browse/QMFolderView.h"
#include "engine/PSTEngineLibrary.h"
#include "engine/records/PstMessages.h"
#include "jobs/JobStatusPage.h"
#include "platform/UiHooks.h"

#include <QCheckBox>
#include <QLabel>
#include <QVBoxLayout>

CSourceFolderPage::CSourceFolderPage(CPSTEngineLibrary* engine, CQMFoldersTree* mainTree, CJobSheetHost* sheet,
                                     QWidget* parent)
    : QWidget(parent), m_pEngine(engine), m_pSheet(sheet), m_pMainTree(mainTree) {
  auto* label = new QLabel(QStringLiteral("Please select the folder from the folder list "), this);
  m_chkSubFolders = new QCheckBox(QStringLiteral("Check/Uncheck Sub Folders"), this);
  m_wndTree = new CSourceFolderTree(this);
  m_wndTree->SetMainTree(mainTree);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label);
  layout->addWidget(m_chkSubFolders);
  layout->addWidget(m_wndTree, 1);
  connect(m_chkSubFolders, &QCheckBox::clicked, this, [this] { OnCheckSubFolders(); });
  RegisterWindow();
  OnInitDialog();
}

CSourceFolderPage::~CSourceFolderPage() { UnregisterWindow(); }

void CSourceFolderPage::OnInitDialog() {
  m_chkSubFolders->setChecked(true);
  if (m_pEngine && m_pMainTree) {
    // The PST of the main tree's current item becomes the engine's selected one.
    TreeControl& main = m_pMainTree->Control();
    HTREEITEM root = main.GetSelectedItem();
    while (root && main.GetParentItem(root)) root = main.GetParentItem(root);
    if (root) m_pEngine->SelectedPSTFile(main.GetItemText(root));
  }
  // Posted, not called, so the fill runs when the message is handled, after construction.
  PostMessage(GetSafeHwnd(), WM_JOB_COUNT, 0, 0);
}

LRESULT CSourceFolderPage::OnMessage(UINT msg, WPARAM, LPARAM) {
  if (msg == WM_JOB_COUNT) OnFillTree();
  return 0;
}

void CSourceFolderPage::OnFillTree() {
  m_wndTree->SetCheckSubFolders(m_bCheckSubFolders);
  if (m_bSinglePSTMode)
    m_wndTree->FillFromCurrentPst();
  else
    m_wndTree->FillFromAllPsts();
  // Only once this is set does expanding an item load its subfolders.
  m_wndTree->m_bReady = true;
}

void CSourceFolderPage::OnCheckSubFolders() {
  // Flips the page's own flag, then sets the box to it so both agree.
  m_bCheckSubFolders = !m_bCheckSubFolders;
  m_wndTree->SetCheckSubFolders(m_bCheckSubFolders);
  m_chkSubFolders->setChecked(m_bCheckSubFolders);
}

void CSourceFolderPage::OnSetActive() {
  if (m_pSheet) m_pSheet->SetWizardButtons(PSWIZB_NEXT);
}

bool CSourceFolderPage::OnWizardNext() {
  if (!m_wndTree->HasFolderSelection()) {
    KitMessageBox(m_wndTree->NoFolderSelectedText());
    return false;
  }
  if (m_pSheet) m_pSheet->SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
  m_bSeveralPSTsChecked = false;
  TreeControl& tree = m_wndTree->Control();
  const HTREEITEM first = tree.GetChildItem(TVI_ROOT);
  if (m_bSinglePSTMode) {
    // Loads the subfolders under the first child of the single file.
    if (first && tree.GetChildItem(first)) m_wndTree->LoadSubFolders(tree.GetChildItem(first));
  } else {
    int checked = 0;
    for (HTREEITEM root = first; root; root = tree.GetNextSiblingItem(root)) {
      if (tree.GetCheck(root) || m_wndTree->HasCheckedDescendant(root)) ++checked;
      // Counting stops at two: with three files of which the first and third have checks, the loop
      // ends on the third with the flag set.
      if (checked > 1) {
        m_bSeveralPSTsChecked = true;
        break;
      }
    }
  }
  return true;
}
