#pragma once
// The one top-level window: ribbon, "Folder List" and "Item Preview" panes, the caption bar
// above the item list, and an empty status bar. Commands arrive by number.

#include "browse/ListSaveLauncher.h"
#include "platform/Thread.h"
#include "platform/Window.h"
#include "platform/WinTypes.h"
#include "platform/ribbon/RibbonBar.h"

#include <QMainWindow>
#include <QTreeWidgetItem>
#include <functional>
#include <memory>
#include <optional>

#include "browse/BrowseFrame.h"
#include "browse/ItemRow.h"
#include "browse/preview/AttachmentSource.h"
#include "engine/PSTEngineLibrary.h"

class CaptionBar;
struct PreviewJob;
class CQMFolderView;
class CQMFoldersTree;
class CQMItemList;
class CQMItemView;
class CQMPreviewView;
class QMenu;
class QStatusBar;
class QTimer;

#include "engine/records/PstMessages.h"

class CMainFrame : public QMainWindow, public MessageTarget, public CBrowseFrame {
  Q_OBJECT

 public:
  // Replacements for the frame's own work on PST sources (tests script the frame with them); an
  // unset handler leaves the work to the frame.
  struct SourceHandlers {
    std::function<void(CMainFrame&)> addPSTFiles;    // Add PST Files, also at the end of start-up
    std::function<void(CMainFrame&)> closePSTFiles;  // Close PST Files
    std::function<void(CMainFrame&)> loadSnapshot;   // Load Snapin
    std::function<void(CMainFrame&)> saveSnapshots;  // Save Snapin and the offer at close
    std::function<void(CMainFrame&, HTREEITEM, const QString&)> expandFolder;     // first expansion
    std::function<void(CMainFrame&, HTREEITEM, const QString&)> loadFolderItems;  // folder selected
    std::function<void(CMainFrame&, const ST_ITEM_ROW*)> openListItem;            // row opened
    std::function<void(CMainFrame&, const ST_ITEM_ROW*)> previewItem;             // row selected
  };
  static void SetSourceHandlers(SourceHandlers handlers);
  static const SourceHandlers& Sources();

  CMainFrame();
  ~CMainFrame() override;

  // Builds the window (bars, panes, client view); false when a part cannot be created.
  bool Create();

  LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

  // Routing: the frame's own commands first, then the application (the looks).
  bool OnCommand(UINT command);
  // The update rule of a command: enabled or not, nullopt when it leaves the element as it is.
  std::optional<bool> OnUpdateCommand(UINT command) const;
  // The idle-time pass that enables the ribbon's elements from the current state.
  void UpdateCommandUI();
  // Commands whose dialogs this build does not have yet stay disabled whatever their rule says;
  // the rule tests switch this off to see the rules alone.
  static bool CommandHasDialog(UINT command);
  bool m_bDisableCommandsWithoutDialog = true;

  void ApplyLook(int theme);
  void OnSettingChange();
  void SetCaptionText(const QString& text) override;
  const ST_ITEM_ROW* GetSelectedItemRow() const;

  // What the folder tree and the item list ask of the frame.
  void ExpandFolder(HTREEITEM item, const QString& pstPath) override;
  void LoadFolderItems(HTREEITEM item, const QString& text) override;
  void OpenListItem(const ST_ITEM_ROW* row) override;
  void PreviewItem(const ST_ITEM_ROW* row) override;
  void OnFrameCommand(UINT command) override;
  void RunSaveWizard(bool attachments, int saveType) override;

  // The window's size, position and pane layout, kept with the workspace between runs.
  void SaveWorkspaceState() const;
  void LoadWorkspaceState();

  // True when the user confirmed; the window is then closed by its caller.
  bool OnClose();
  bool HasExpandedPST() const;
  // The folder tree's first top-level item exists and has a child.
  bool FirstRootHasChild() const;
  LRESULT OnStartup(WPARAM wParam, LPARAM lParam);

  // PST sources: each open PST is one top-level item of the folder tree named by its path.
  void OnAddPSTFiles();
  void AddPSTFiles();
  void OnLoadSnapshot();
  void LoadSnapshot(const QString& snapshotPath);
  void OnSaveSnapshots();
  void SaveSnapshots();
  void OnClosePSTFiles();
  // Closes the PST whose root is named exactly by pstPath.
  void ClosePSTFile(const QString& pstPath);
  void CloseRootItem(HTREEITEM item);
  // Makes the PST current in the engine (empty: the PST of the tree's current item); null when
  // there is no such PST or no engine.
  CPSTEngineLibrary* SelectPSTFile(QString pstPath);
  CPSTEngineLibrary* SelectPSTFileOfItem(HTREEITEM item);
  // The current folder's names below its PST joined by "\\"; empty without a current PST.
  QString GetSelectedFolderPath();
  // Runs the list save dialog of the kind for the rows (launched by the item and search lists);
  // rows without their own PST and folder take the folder tree's current ones.
  void RunListSave(ListSaveKind kind, std::vector<ST_SAVE_ROW> rows, int saveType);
  // The single-target live export wizard for the tree's current PST (target kinds 1 to 6).
  void RunLiveExport(int targetKind);
  // The many-mailbox live export wizard, on-premises or Office 365.
  void RunManyMailboxExport(bool office365);
  void RunExportToPstWizard();
  void OnHelp();
  void OnHomePage();
  void OnAbout();

  CPSTEngineLibrary* Engine() const { return m_pEngine; }
  RibbonBar* Ribbon() const { return m_wndRibbonBar; }
  CaptionBar* Caption() const { return m_wndCaptionBar; }
  CQMFolderView* FolderPane() const { return m_pFolderPane; }
  CQMFoldersTree* FoldersTree() const;
  CQMItemView* ItemView() const { return m_pItemView; }
  CQMItemList* ItemList() const;
  CQMPreviewView* PreviewPane() const { return m_pPreviewPane; }
  QStatusBar* StatusBar() const { return m_wndStatusBar; }
  QMenu* StyleMenu() const { return m_pStyleMenu; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void PreCreateWindow();
  int OnCreate();
  bool OnCreateClient();
  bool CreateRibbon();
  void CreateApplicationButton();
  void CreateMainCategory();
  bool CreateStatusBar();
  bool CreateCaptionBar();
  QMenu* CreateStyleMenu();
  // The preview's default page with empty tabs.
  void ResetPreview();
  // The row's item in the preview: fetched, made into a mail item and written as MHTML in a
  // worker, then shown in the tabs when the worker posts WM_JOB_FINISHED. A selection made while
  // a preview is being built replaces the one waiting; only the newest is shown.
  void RunPreviewPipeline(CPSTEngineLibrary* engine, const ST_ITEM_ROW& row);
  void OnPreviewWorkerFinished();
  // Shows the finished preview when it is still wanted and releases its record.
  void TakePreviewResult();
  void ClearItemList();
  // Lets a running preview worker end and takes its result: the engine serves one caller at a
  // time and its current file must not change under the worker. Waits serving sends only.
  void FinishPreviewWork();
  // Has the engine insert the folders below item of the tree.
  void FillFolders(HTREEITEM item);
  bool IsExpandedRoot(const QTreeWidgetItem* root) const;

  CaptionBar* m_wndCaptionBar = nullptr;
  CQMFolderView* m_FolderPane = nullptr;
  CQMPreviewView* m_PreviewPane = nullptr;
  CQMFolderView* m_pFolderPane = nullptr;
  CQMItemView* m_pItemView = nullptr;
  CQMPreviewView* m_pPreviewPane = nullptr;
  QStatusBar* m_wndStatusBar = nullptr;
  CPSTEngineLibrary* m_pEngine = nullptr;
  RibbonImageList m_PanelImages;
  RibbonBar* m_wndRibbonBar = nullptr;
  QMenu* m_pStyleMenu = nullptr;
  QTimer* m_pIdleUpdate = nullptr;
  QString m_strOldCaption;
  // The item the preview shows; the attachment grid fetches it again for Open and Save.
  SelectedItemLocators m_previewedItem;
  bool m_bItemPreviewed = false;
  std::unique_ptr<EngineAttachmentSource> m_pAttachmentSource;
  // The preview being built in m_previewWorker, the row waiting for it, and the number of the
  // newest request: a result of an older one is dropped.
  std::shared_ptr<PreviewJob> m_pPreviewJob;
  std::unique_ptr<ST_ITEM_ROW> m_pPendingPreview;
  unsigned m_nPreviewRequest = 0;
  WorkerThread m_previewWorker;

 public:
  // True while a preview is being built or waits to be.
  bool IsPreviewPending() const { return m_pPreviewJob != nullptr || m_pPendingPreview != nullptr; }
};
