// The main frame's command map and update rules.
#include "app/CommandIds.h"
#include "app/DlgAbout.h"
#include "app/MainFrame.h"
#include "browse/preview/QMPreviewView.h"
#include "browse/QMFolderView.h"
#include "browse/QMItemView.h"
#include "browse/searchui/DlgSearch.h"
#include "app/QuomiraApp.h"
#include "app/WebAddress.h"
#include "platform/Folders.h"
#include "platform/HelpPage.h"
#include "platform/UiHooks.h"


namespace {

const char* const kHelpFileName = "TarvoxPelinor.html";

enum class Rule { Always, TreeHasRoot, TreeSelection, SaveSnapshots, ListSelection, ListSelectAll,
                  AttachmentSelection, AttachmentSelectAll };

// The commands of the frame's map with their update rules.
std::optional<Rule> RuleOf(UINT command) {
  if (command >= ID_SAVE_ALL_AS_FIRST && command <= ID_SAVE_ALL_AS_LAST) return Rule::TreeSelection;
  if (command >= ID_LIST_SAVE_AS_FIRST && command <= ID_LIST_SAVE_AS_LAST) return Rule::ListSelection;
  switch (command) {
    case ID_STYLE_MENU:
    case ID_ADD_PST_FILES:
    case ID_APP_EXIT:
    case ID_ABOUT:
    case ID_HELP_FILE:
    case ID_HOME_PAGE:
    case ID_LOAD_SNAPSHOT:
      return Rule::Always;
    case ID_CLOSE_PST_FILES:
      return Rule::TreeHasRoot;
    case ID_REFRESH_FOLDER:
    case ID_SAVE_ALL_ITEMS:
    case ID_SAVE_ALL_ATTACHMENTS:
    case ID_EXPORT_ALL_TO_PST:
    case ID_EXPORT_ALL_EXCHANGE:
    case ID_EXPORT_ALL_OFFICE365:
    case ID_EXPORT_EXCHANGE_MAILBOX:
    case ID_EXPORT_EXCHANGE_PUBLIC:
    case ID_EXPORT_EXCHANGE_ARCHIVE:
    case ID_SEARCH:
    case ID_EXPORT_O365_MAILBOX:
    case ID_EXPORT_O365_PUBLIC:
    case ID_EXPORT_O365_ARCHIVE:
      return Rule::TreeSelection;
    case ID_EXPORT_LIST_TO_PST:
    case ID_LIST_OPEN:
    case ID_LIST_SAVE_ATTACHMENTS:
    case ID_LIST_SAVE_ITEMS:
      return Rule::ListSelection;
    case ID_LIST_SELECT_ALL:
      return Rule::ListSelectAll;
    case ID_ATTACH_OPEN:
    case ID_ATTACH_SAVE:
      return Rule::AttachmentSelection;
    case ID_ATTACH_SELECT_ALL:
      return Rule::AttachmentSelectAll;
    case ID_SAVE_SNAPSHOTS:
      return Rule::SaveSnapshots;
    default:
      return std::nullopt;
  }
}

}  // namespace

bool CMainFrame::OnCommand(UINT command) {
  CQMFoldersTree* tree = FoldersTree();
  CQMItemList* list = ItemList();
  if (command >= ID_SAVE_ALL_AS_FIRST && command <= ID_SAVE_ALL_AS_LAST) {
    if (tree) tree->RunSaveItemsWizard(command);
    return true;
  }
  if (command >= ID_LIST_SAVE_AS_FIRST && command <= ID_LIST_SAVE_AS_LAST) {
    if (list) list->SaveSelectedItems(command);
    return true;
  }
  switch (command) {
    case ID_STYLE_MENU:
      return true;
    case ID_ADD_PST_FILES:
      OnAddPSTFiles();
      return true;
    case ID_CLOSE_PST_FILES:
      OnClosePSTFiles();
      return true;
    case ID_APP_EXIT:
      close();
      return true;
    case ID_REFRESH_FOLDER:
      if (tree) tree->RefreshSelectedFolder();
      return true;
    case ID_SAVE_ALL_ITEMS:
      if (tree) tree->RunSaveItemsWizard(0);
      return true;
    case ID_SAVE_ALL_ATTACHMENTS:
      if (tree) tree->RunSaveAttachmentsWizard();
      return true;
    case ID_EXPORT_ALL_TO_PST:
      if (tree) tree->RunExportToPSTWizard();
      return true;
    case ID_EXPORT_LIST_TO_PST:
      if (list) list->ExportSelectedToPST();
      return true;
    case ID_EXPORT_ALL_EXCHANGE:
      if (tree) tree->RunExportAllToExchangeWizard();
      return true;
    case ID_EXPORT_ALL_OFFICE365:
      if (tree) tree->RunExportAllToOffice365Wizard();
      return true;
    case ID_EXPORT_EXCHANGE_MAILBOX:
      if (tree) tree->RunExportToExchangeMailboxWizard();
      return true;
    case ID_EXPORT_EXCHANGE_PUBLIC:
      if (tree) tree->RunExportToExchangePublicFolderWizard();
      return true;
    case ID_EXPORT_EXCHANGE_ARCHIVE:
      if (tree) tree->RunExportToExchangeArchiveWizard();
      return true;
    case ID_LIST_OPEN:
      if (list) list->OpenSelectedItem();
      return true;
    case ID_LIST_SAVE_ATTACHMENTS:
      if (list) list->SaveSelectedAttachments();
      return true;
    case ID_LIST_SAVE_ITEMS:
      if (list) list->SaveSelectedItems(0);
      return true;
    case ID_LIST_SELECT_ALL:
      if (list) list->SelectAllRows();
      return true;
    case ID_ATTACH_OPEN:
      if (m_pPreviewPane) m_pPreviewPane->OpenSelectedAttachment();
      return true;
    case ID_ATTACH_SAVE:
      if (m_pPreviewPane) m_pPreviewPane->SaveSelectedAttachments();
      return true;
    case ID_ATTACH_SELECT_ALL:
      if (m_pPreviewPane) m_pPreviewPane->SelectAllAttachmentRows();
      return true;
    case ID_ABOUT:
      OnAbout();
      return true;
    case ID_HELP_FILE:
      OnHelp();
      return true;
    case ID_HOME_PAGE:
      OnHomePage();
      return true;
    case ID_SEARCH:
      // The ribbon asks the tree, which checks for a selected folder and comes back here (the
      // tree's own search command has the same number) with its dialog flag raised.
      if (tree && tree->m_bSearchDialogOpen) {
        CQuomiraApp* app = GetQuomiraApp();
        FinishPreviewWork();
        ::RunSearchDialog(m_pEngine, tree, app ? &app->m_MailLibrary : nullptr);
      } else if (tree) {
        tree->RunSearchDialog();
      }
      return true;
    case ID_EXPORT_O365_MAILBOX:
      if (tree) tree->RunExportToOffice365Wizard(4);
      return true;
    case ID_EXPORT_O365_PUBLIC:
      if (tree) tree->RunExportToOffice365Wizard(5);
      return true;
    case ID_EXPORT_O365_ARCHIVE:
      if (tree) tree->RunExportToOffice365Wizard(6);
      return true;
    case ID_LOAD_SNAPSHOT:
      OnLoadSnapshot();
      return true;
    case ID_SAVE_SNAPSHOTS:
      OnSaveSnapshots();
      return true;
    default:
      break;
  }
  CQuomiraApp* app = GetQuomiraApp();
  return app && app->OnCommand(command);
}

bool CMainFrame::CommandHasDialog(UINT command) {
  // Every command of the ribbon has its dialog in this build.
  Q_UNUSED(command);
  return true;
}

std::optional<bool> CMainFrame::OnUpdateCommand(UINT command) const {
  if (m_bDisableCommandsWithoutDialog && !CommandHasDialog(command)) return false;
  const std::optional<Rule> rule = RuleOf(command);
  if (!rule) {
    CQuomiraApp* app = GetQuomiraApp();
    bool checked = false;
    return app ? app->OnUpdateCommand(command, &checked) : std::nullopt;
  }
  CQMFoldersTree* tree = FoldersTree();
  CQMItemList* list = ItemList();
  switch (*rule) {
    case Rule::Always:
      return true;
    case Rule::TreeHasRoot:
      return tree && tree->topLevelItemCount() > 0;
    case Rule::TreeSelection:
      return tree && tree->currentItem() != nullptr;
    case Rule::SaveSnapshots:
      return FirstRootHasChild();
    case Rule::ListSelection:
      if (tree && tree->m_bSearchDialogOpen == 1) return std::nullopt;
      return list && list->GetFirstSelectedRow() != nullptr;
    case Rule::ListSelectAll: {
      if (tree && tree->m_bSearchDialogOpen == 1) return std::nullopt;
      if (!list) return false;
      int selected = 0;
      const int rows = list->CountSelectedRows(selected);
      return selected != rows;
    }
    case Rule::AttachmentSelection:
      return m_pPreviewPane && m_pPreviewPane->HasSelectedAttachment();
    case Rule::AttachmentSelectAll: {
      if (!m_pPreviewPane) return false;
      int selected = 0;
      const int rows = m_pPreviewPane->CountAttachmentRows(selected);
      return rows != selected;
    }
  }
  return std::nullopt;
}

void CMainFrame::UpdateCommandUI() {
  if (!m_wndRibbonBar) return;
  CQuomiraApp* app = GetQuomiraApp();
  for (UINT command : m_wndRibbonBar->Commands()) {
    if (RuleOf(command)) {
      if (const std::optional<bool> enable = OnUpdateCommand(command))
        m_wndRibbonBar->SetCommandEnabled(command, *enable);
      continue;
    }
    if (!app) continue;
    bool checked = false;
    if (const std::optional<bool> enable = app->OnUpdateCommand(command, &checked)) {
      m_wndRibbonBar->SetCommandEnabled(command, *enable);
      m_wndRibbonBar->SetCommandChecked(command, checked);
    }
  }
}

void CMainFrame::OnHelp() { OpenHelpPage(ProgramFolder() + QLatin1Char('/') + QString::fromLatin1(kHelpFileName)); }

void CMainFrame::OnHomePage() {
  CQuomiraApp* app = GetQuomiraApp();
  if (app) OpenWebAddress(app->HomePageAddress());
}

void CMainFrame::OnAbout() {
  CDlgAbout dialog(nullptr);
  RunModal(dialog);
}
