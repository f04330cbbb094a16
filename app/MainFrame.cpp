/*
 * Builds and runs the main window: the ribbon, the status bar, a fixed folder pane on the left, a
 * movable preview pane below, a caption bar above the item view, and a timer that refreshes
 * command state. The constructor only sets the title, icon and size; Create must then run
 * OnCreate. OnCreate registers this frame as the browse frame and installs the list-save and
 * export-wizard callbacks, which the destructor removes again. Ribbon commands pass through
 * OnCommand and then UpdateCommandUI. ApplyLook pushes a look's colours into the widgets. Closing
 * asks for confirmation and then stores the geometry and dock layout.
 */
#include "app/MainFrame.h"

#include "app/AppLooks.h"
#include "app/AppSettingsNames.h"
#include "app/CommandIds.h"
#include "browse/preview/QMPreviewView.h"
#include "browse/QMFolderView.h"
#include "browse/QMItemView.h"
#include "browse/TreeWizardLauncher.h"
#include "companions/mapi/objects/MapiSession.h"
#include "app/QuomiraApp.h"
#include "app/ResourceImages.h"
#include "platform/Settings.h"
#include "platform/UiHooks.h"
#include "platform/ribbon/CaptionBar.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const char* const kProductTitle = "Tarvox Pelinor";
// UpdateCommandUI runs on this period, in milliseconds, for as long as the timer runs.
constexpr int kIdleUpdateMs = 150;
// The folder tree's commands whose wizards the frame installs (the ribbon's share their numbers).
constexpr UINT kTreeWizardCommands[] = {ID_EXPORT_ALL_TO_PST,        ID_EXPORT_EXCHANGE_MAILBOX,  ID_EXPORT_EXCHANGE_PUBLIC,
                                        ID_EXPORT_EXCHANGE_ARCHIVE,  ID_EXPORT_O365_MAILBOX, ID_EXPORT_O365_PUBLIC,
                                        ID_EXPORT_O365_ARCHIVE, ID_EXPORT_ALL_EXCHANGE,
                                        ID_EXPORT_ALL_OFFICE365};

// The title bar of a docking pane: its caption on the look's pane colour.
QLabel* MakePaneTitle(const QString& caption, QWidget* parent) {
  // The object name ties the label to the #PaneTitle rule in ApplyLook's style sheet; renaming it
  // loses the pane colours.
  auto* title = new QLabel(caption, parent);
  title->setObjectName(QStringLiteral("PaneTitle"));
  title->setContentsMargins(8, 5, 8, 5);
  return title;
}

// A single handler set shared by the whole process, created on first use. SetSourceHandlers
// replaces it and Sources reads it, with no frame object needed.
CMainFrame::SourceHandlers& Handlers() {
  static CMainFrame::SourceHandlers handlers;
  return handlers;
}

}  // namespace

// Replaces the whole previous set; there is no merging of individual handlers.
void CMainFrame::SetSourceHandlers(SourceHandlers handlers) { Handlers() = std::move(handlers); }

const CMainFrame::SourceHandlers& CMainFrame::Sources() { return Handlers(); }

CMainFrame::CMainFrame() : QMainWindow(nullptr) {
  // The frame owns the engine and deletes it in the destructor.
  m_pEngine = new CPSTEngineLibrary;
  PreCreateWindow();
}

CMainFrame::~CMainFrame() {
  // Teardown reverses OnCreate. The pending preview is dropped before FinishPreviewWork, and the
  // global registrations are cleared so that no stored lambda can reach this frame once it is
  // gone.
  UnregisterWindow();
  m_pPendingPreview.reset();
  FinishPreviewWork();
  // Clears the global only if it still points at this frame, leaving another frame's registration
  // in place.
  if (BrowseFrame() == this) SetBrowseFrame(nullptr);
  SetListSaveLauncher({});
  // Covers the same nine commands that OnCreate installs launchers for; a new wizard command needs
  // an entry in kTreeWizardCommands as well, or its lambda would outlive the frame.
  for (UINT command : kTreeWizardCommands) SetTreeWizardLauncher(command, {});
  // The engine is deleted last, after every callback that could reach it through this frame is
  // gone.
  delete m_pEngine;
  m_pEngine = nullptr;
}

void CMainFrame::PreCreateWindow() {
  setObjectName(QStringLiteral("MainFrame"));
  setWindowTitle(QString::fromLatin1(kProductTitle));
  setWindowIcon(LoadProgramIcon(IDR_MAINFRAME));
  resize(1180, 760);
}

// OnCreate returns 0 on success and -1 on any failed step; Create turns that into a bool.
bool CMainFrame::Create() { return OnCreate() == 0; }

int CMainFrame::OnCreate() {
  // The frame's own creation: its window handle and the client view.
  RegisterWindow();
  // Registered first; the lambdas below capture this, so they are valid only until the destructor
  // replaces them.
  SetBrowseFrame(this);
  SetListSaveLauncher([this](ListSaveKind kind, std::vector<ST_SAVE_ROW> rows, int saveType) {
    RunListSave(kind, std::move(rows), saveType);
  });
  SetTreeWizardLauncher(ID_EXPORT_ALL_TO_PST, [this] { RunExportToPstWizard(); });
  // Arguments 1 to 3 are the mailbox, public folder and archive targets of the first group; 4 to 6
  // are the same three for the second group.
  SetTreeWizardLauncher(ID_EXPORT_EXCHANGE_MAILBOX, [this] { RunLiveExport(1); });
  SetTreeWizardLauncher(ID_EXPORT_EXCHANGE_PUBLIC, [this] { RunLiveExport(2); });
  SetTreeWizardLauncher(ID_EXPORT_EXCHANGE_ARCHIVE, [this] { RunLiveExport(3); });
  SetTreeWizardLauncher(ID_EXPORT_O365_MAILBOX, [this] { RunLiveExport(4); });
  SetTreeWizardLauncher(ID_EXPORT_O365_PUBLIC, [this] { RunLiveExport(5); });
  SetTreeWizardLauncher(ID_EXPORT_O365_ARCHIVE, [this] { RunLiveExport(6); });
  SetTreeWizardLauncher(ID_EXPORT_ALL_EXCHANGE, [this] { RunManyMailboxExport(false); });
  SetTreeWizardLauncher(ID_EXPORT_ALL_OFFICE365, [this] { RunManyMailboxExport(true); });
  // The exports write through the MAPI stand-in's sessions.
  mapi::RegisterMapiClasses();
  // Built first, because CreateCaptionBar later inserts into the central widget's layout, which
  // exists only after this call.
  if (!OnCreateClient()) return -1;
  // Both left corners belong to the left dock area, so the folder pane runs the full height beside
  // the bottom preview pane.
  setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowTabbedDocks);
  setCorner(Qt::BottomLeftCorner, Qt::LeftDockWidgetArea);
  setCorner(Qt::TopLeftCorner, Qt::LeftDockWidgetArea);

  // A failing step returns -1 at once, leaving the later parts unbuilt.
  if (!CreateRibbon()) return -1;
  if (!CreateStatusBar()) return -1;

  m_FolderPane = new CQMFolderView(QStringLiteral("Folder List"), this);
  // No features, so the folder pane cannot be closed, moved or floated, and it may only sit in the
  // left area.
  m_FolderPane->setFeatures(QDockWidget::NoDockWidgetFeatures);
  m_FolderPane->setAllowedAreas(Qt::LeftDockWidgetArea);
  m_FolderPane->setProperty("controlId", ID_FOLDER_PANE);
  m_FolderPane->Tree()->setObjectName(QStringLiteral("FoldersTree"));
  m_FolderPane->setTitleBarWidget(MakePaneTitle(m_FolderPane->windowTitle(), m_FolderPane));
  // m_pFolderPane and m_FolderPane refer to the same pane, and FoldersTree reads through
  // m_pFolderPane.
  m_pFolderPane = m_FolderPane;
  addDockWidget(Qt::LeftDockWidgetArea, m_FolderPane);

  m_PreviewPane = new CQMPreviewView(QStringLiteral("Item Preview"), this);
  m_PreviewPane->setFeatures(QDockWidget::DockWidgetMovable);
  m_PreviewPane->setProperty("controlId", ID_PREVIEW_PANE);
  m_PreviewPane->setTitleBarWidget(MakePaneTitle(m_PreviewPane->windowTitle(), m_PreviewPane));
  m_pPreviewPane = m_PreviewPane;
  // The source asks SelectPSTFile for a file with an empty argument. It yields the previewed item
  // only while m_bItemPreviewed is set; otherwise it returns false and leaves the output
  // untouched. The frame owns it through a unique_ptr, and the pane gets only the raw pointer.
  m_pAttachmentSource = std::make_unique<EngineAttachmentSource>(
      [this] { return SelectPSTFile(QString()); },
      [this](SelectedItemLocators& item) {
        if (!m_bItemPreviewed) return false;
        item = m_previewedItem;
        return true;
      });
  m_PreviewPane->SetAttachmentSource(m_pAttachmentSource.get());
  m_PreviewPane->setAllowedAreas(Qt::AllDockWidgetAreas);
  addDockWidget(Qt::BottomDockWidgetArea, m_PreviewPane);
  // Starting sizes are 200 pixels wide for the folder pane and 300 pixels high for the preview
  // pane; a saved layout loaded below replaces them.
  resizeDocks({m_FolderPane}, {200}, Qt::Horizontal);
  resizeDocks({m_PreviewPane}, {300}, Qt::Vertical);

  if (!CreateCaptionBar()) return -1;
  // Loaded after every dock and bar exists, since restoring a layout can only place widgets
  // already added to the window.
  LoadWorkspaceState();

  m_pIdleUpdate = new QTimer(this);
  // Command state is polled on this timer; the direct call below sets it correctly before the
  // first tick.
  m_pIdleUpdate->setInterval(kIdleUpdateMs);
  connect(m_pIdleUpdate, &QTimer::timeout, this, &CMainFrame::UpdateCommandUI);
  m_pIdleUpdate->start();
  UpdateCommandUI();
  return 0;
}

bool CMainFrame::OnCreateClient() {
  auto* client = new QWidget(this);
  client->setObjectName(QStringLiteral("FrameClient"));
  auto* layout = new QVBoxLayout(client);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  m_pItemView = new CQMItemView(client);
  layout->addWidget(m_pItemView);
  m_pItemView->OnInitialUpdate();
  setCentralWidget(client);
  return true;
}

bool CMainFrame::CreateRibbon() {
  m_wndRibbonBar = new RibbonBar(this);
  m_wndRibbonBar->setProperty("controlId", AFX_IDW_RIBBON_BAR);
  m_PanelImages = LoadImageList(IDB_PANEL_IMAGES);
  // An empty panel image list fails the ribbon, and through it the whole of OnCreate.
  if (m_PanelImages.Count() == 0) return false;
  CreateApplicationButton();
  CreateMainCategory();
  // Beside the tabs: About, Help, Home Page, Style.
  m_wndRibbonBar->AddTabButton(QStringLiteral("About"), ID_ABOUT);
  m_wndRibbonBar->AddTabButton(QStringLiteral("Help"), ID_HELP_FILE);
  m_wndRibbonBar->AddTabButton(QStringLiteral("Home Page"), ID_HOME_PAGE);
  m_pStyleMenu = CreateStyleMenu();
  // The button opens the menu built from AppLooks; the menu's actions carry the look commands.
  m_wndRibbonBar->AddTabMenuButton(QStringLiteral("Style"), ID_STYLE_MENU, m_pStyleMenu,
                                   QStringLiteral("Modify Visual Style"),
                                   QStringLiteral("Choose one of the following looks:\r\nBlue, Black, Silver or Aqua"));
  // Each ribbon command runs OnCommand and then refreshes command state at once, instead of
  // waiting up to 150 ms for the timer.
  connect(m_wndRibbonBar, &RibbonBar::CommandIssued, this, [this](unsigned int command) {
    OnCommand(command);
    UpdateCommandUI();
  });
  setMenuWidget(m_wndRibbonBar);
  return true;
}

void CMainFrame::CreateApplicationButton() {
  m_wndRibbonBar->SetApplicationButton(
      LoadProgramIcon(IDB_MAIN_BUTTON), QStringLiteral("Main Button"),
      QStringLiteral("Click here to see everything you can do with your selected PST file, including item saving, "
                     "exporting or search etc."),
      ID_MAIN_BUTTON);
  // Icon arguments are positions in the small image list; for example, Exit uses image 13.
  const RibbonImageList small = LoadImageList(IDB_SMALL_IMAGES);
  m_wndRibbonBar->AddMainMenuCommand(QStringLiteral("Add PST Files"), ID_ADD_PST_FILES, small.Icon(0));
  m_wndRibbonBar->AddMainMenuCommand(QStringLiteral("Close PST Files"), ID_CLOSE_PST_FILES, small.Icon(1));
  m_wndRibbonBar->AddMainMenuSeparator();
  m_wndRibbonBar->AddMainMenuCommand(QStringLiteral("Exit"), ID_APP_EXIT, small.Icon(13));
  m_wndRibbonBar->AddMainMenuSeparator();
  m_wndRibbonBar->AddMainMenuCommand(QStringLiteral("Save Snapin"), ID_SAVE_SNAPSHOTS, small.Icon(26));
  m_wndRibbonBar->AddMainMenuCommand(QStringLiteral("Load Snapin"), ID_LOAD_SNAPSHOT, small.Icon(27));
}

void CMainFrame::CreateMainCategory() {
  RibbonCategory* category = m_wndRibbonBar->AddCategory(
      QStringLiteral("Pelinor"), LoadImageList(IDB_SMALL_IMAGES), LoadImageList(IDB_LARGE_IMAGES));
  const QStringList saveTypes = {QStringLiteral("MSG"), QStringLiteral("EML"),  QStringLiteral("HTML"),
                                 QStringLiteral("Rtf"), QStringLiteral("Cal"),  QStringLiteral("VCal"),
                                 QStringLiteral("VCard")};

  RibbonPanel* actions = category->AddPanel(QStringLiteral("Actions"), m_PanelImages.Icon(0));
  actions->AddButton(QStringLiteral("Add PST Files"), ID_ADD_PST_FILES, 0, 0);
  actions->AddButton(QStringLiteral("Close PST Files"), ID_CLOSE_PST_FILES, 1, 1);
  actions->AddSeparator();
  actions->AddButton(QStringLiteral("Refresh"), ID_REFRESH_FOLDER, 2, 2);

  RibbonPanel* saveAll = category->AddPanel(QStringLiteral("Save All File Items"), m_PanelImages.Icon(3));
  saveAll->AddButton(QStringLiteral("Outlook PST"), ID_EXPORT_ALL_TO_PST, 5, 5);
  saveAll->AddSeparator();
  RibbonButton* saveAs = saveAll->AddButton(QStringLiteral("MSG/EML etc."), ID_SAVE_ALL_ITEMS, 3, -1, true);
  // Sub-item commands count up from ID_SAVE_ALL_AS_FIRST + 1 in list order: MSG gets +1 and VCard
  // gets +7.
  for (int i = 0; i < saveTypes.size(); ++i) saveAs->AddSubItem(saveTypes[i], ID_SAVE_ALL_AS_FIRST + 1 + i);
  saveAll->AddButton(QStringLiteral("All Attachments"), ID_SAVE_ALL_ATTACHMENTS, 4, -1);

  RibbonPanel* exportAll = category->AddPanel(QStringLiteral("Export All File Items"), m_PanelImages.Icon(5));
  exportAll->AddButton(QStringLiteral("On-Premises Exchange Mailboxes"), ID_EXPORT_ALL_EXCHANGE, 28, -1);
  exportAll->AddButton(QStringLiteral("Office 365 Mailboxes"), ID_EXPORT_ALL_OFFICE365, 29, -1);

  RibbonPanel* exportSelected =
      category->AddPanel(QStringLiteral("Export Selected File Items"), m_PanelImages.Icon(5));
  RibbonButton* exchange =
      exportSelected->AddButton(QStringLiteral("On-Premises Exchange"), ID_EXPORT_EXCHANGE_MAILBOX, 19, -1, true);
  exchange->AddSubItem(QStringLiteral("Mailbox"), ID_EXPORT_EXCHANGE_MAILBOX, 19);
  exchange->AddSubItem(QStringLiteral("Public Folder"), ID_EXPORT_EXCHANGE_PUBLIC, 20);
  exchange->AddSubItem(QStringLiteral("Archive Mailbox"), ID_EXPORT_EXCHANGE_ARCHIVE, 21);
  RibbonButton* office365 =
      exportSelected->AddButton(QStringLiteral("Office 365"), ID_EXPORT_O365_MAILBOX, 22, -1, true);
  office365->AddSubItem(QStringLiteral("Mailbox"), ID_EXPORT_O365_MAILBOX, 22);
  // Exchange Online shows no public folders over IMAP: Office 365 offers no public folder target.
  office365->AddSubItem(QStringLiteral("Archive Mailbox"), ID_EXPORT_O365_ARCHIVE, 24);

  RibbonPanel* tools = category->AddPanel(QStringLiteral("Tools"), m_PanelImages.Icon(25));
  tools->AddButton(QStringLiteral("Search"), ID_SEARCH, 25, 25);

  RibbonPanel* listActions = category->AddPanel(QStringLiteral("List Item Actions"), m_PanelImages.Icon(7));
  listActions->AddButton(QStringLiteral("Export in PST"), ID_EXPORT_LIST_TO_PST, 5, 5);
  RibbonButton* saveItems = listActions->AddButton(QStringLiteral("Save Items"), ID_LIST_SAVE_ITEMS, 7, 7, true);
  // Uses the same numbering from ID_LIST_SAVE_AS_FIRST + 1, so reordering saveTypes changes which
  // format each of both menus' commands means.
  for (int i = 0; i < saveTypes.size(); ++i) saveItems->AddSubItem(saveTypes[i], ID_LIST_SAVE_AS_FIRST + 1 + i);
  listActions->AddButton(QStringLiteral("Open"), ID_LIST_OPEN, 6, -1);
  listActions->AddButton(QStringLiteral("Save Attachments"), ID_LIST_SAVE_ATTACHMENTS, 8, -1);
  listActions->AddButton(QStringLiteral("Select All"), ID_LIST_SELECT_ALL, 9, -1);

  RibbonPanel* snapshots = category->AddPanel(QStringLiteral("Recovery Snapshots"), m_PanelImages.Icon(26));
  snapshots->AddButton(QStringLiteral("Save"), ID_SAVE_SNAPSHOTS, 26, 26);
  snapshots->AddButton(QStringLiteral("Load"), ID_LOAD_SNAPSHOT, 27, 27);

  RibbonPanel* exitPanel = category->AddPanel(QStringLiteral("Exit"), m_PanelImages.Icon(13));
  exitPanel->AddButton(QStringLiteral("Exit"), ID_APP_EXIT, 13, 13);
}

QMenu* CMainFrame::CreateStyleMenu() {
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("StyleMenu"));
  for (const AppLook& look : AppLooks()) {
    // Entries without a menu text, such as the table's final nameless one, get no menu item.
    if (look.menuText.isEmpty()) continue;
    QAction* action = m_wndRibbonBar->MakeCommandAction(look.menuText, look.command, {}, menu);
    // Every look action is checkable; nothing here decides which one is checked.
    action->setCheckable(true);
    menu->addAction(action);
  }
  return menu;
}

bool CMainFrame::CreateStatusBar() {
  m_wndStatusBar = new QStatusBar(this);
  m_wndStatusBar->setObjectName(QStringLiteral("StatusBar"));
  m_wndStatusBar->setProperty("controlId", AFX_IDW_STATUS_BAR);
  m_wndStatusBar->setSizeGripEnabled(true);
  setStatusBar(m_wndStatusBar);
  return true;
}

bool CMainFrame::CreateCaptionBar() {
  // Depends on the central widget built by OnCreateClient, so this must run after it.
  m_wndCaptionBar = new CaptionBar(centralWidget());
  m_wndCaptionBar->setProperty("controlId", ID_CAPTION_BAR);
  m_wndCaptionBar->SetFlatBorder(true);
  m_wndCaptionBar->SetText(QStringLiteral("<Put your caption here>"), Qt::AlignRight);
  // The cast relies on OnCreateClient having given the central widget a QVBoxLayout. Index 0 puts
  // the bar above the item view.
  static_cast<QVBoxLayout*>(centralWidget()->layout())->insertWidget(0, m_wndCaptionBar);
  m_pItemView->SetListCaption(QString());
  return true;
}

// Returns nullptr before the folder pane exists, so callers must check the result.
CQMFoldersTree* CMainFrame::FoldersTree() const { return m_pFolderPane ? m_pFolderPane->Tree() : nullptr; }

CQMItemList* CMainFrame::ItemList() const { return m_pItemView ? m_pItemView->List() : nullptr; }

const ST_ITEM_ROW* CMainFrame::GetSelectedItemRow() const {
  CQMItemList* list = ItemList();
  return list ? list->GetFirstSelectedRow() : nullptr;
}

void CMainFrame::SetCaptionText(const QString& text) {
  // Does nothing until CreateCaptionBar has run.
  if (!m_wndCaptionBar) return;
  m_strOldCaption = m_wndCaptionBar->Text();
  m_wndCaptionBar->SetText(text, Qt::AlignLeft);
  // Forces an immediate repaint only when changing to or from an empty caption; other text changes
  // wait for the normal update.
  if (text.isEmpty() || m_strOldCaption.isEmpty()) m_wndCaptionBar->repaint();
}

void CMainFrame::ApplyLook(int theme) {
  setWindowTitle(QString::fromLatin1(kProductTitle));
  // The preview pane and caption bar are refreshed only if they exist, so this can run before
  // creation finishes.
  if (m_pPreviewPane) m_pPreviewPane->RefreshLook();
  if (m_wndCaptionBar) m_wndCaptionBar->SetFlatBorder(IsFlatTheme(theme));

  const LookPalette look = PaletteForTheme(theme);
  RibbonColors colors;
  colors.tabRow = look.tabRow;
  colors.tabText = look.tabText;
  colors.body = look.body;
  colors.panelBorder = look.border;
  colors.panelCaption = look.panelCaption;
  colors.buttonText = look.buttonText;
  colors.hover = look.hover;
  colors.accent = AccentColorForTheme(theme);
  colors.accentText = QColor(255, 255, 255);
  // A coloured tab row carries the accent itself; the application button then stands out in white.
  if (look.tabRow == colors.accent) {
    colors.accent = colors.accent.darker(125);
  }
  if (m_wndRibbonBar) m_wndRibbonBar->SetColors(colors);
  if (m_wndCaptionBar) m_wndCaptionBar->SetColors(look.captionBar, look.captionBarText, look.border);

  // Built from the current style's standard palette each time, not from the previous look's
  // palette, so colours from one look never carry over into the next.
  QApplication::setPalette(ApplicationPaletteForTheme(theme, QApplication::style()->standardPalette()));
  // Only the colourful look paints the status bar in its accent.
  const QColor statusBar = look.tabRow == AccentColorForTheme(theme) ? colors.accent : look.paneTitle;
  // The placeholders are, in argument order, window, pane title text, pane title, border, status
  // bar, base and alternate base. Qt numbers them by argument, so %3 appearing before %2 in the
  // text is fine.
  setStyleSheet(QStringLiteral(
      "QMainWindow::separator { background: %1; width: 4px; height: 4px; }"
      "#PaneTitle { background: %3; color: %2; font-weight: bold; border-bottom: 1px solid %4; }"
      "#FoldersTree, #PreviewPane QStackedWidget { border: 1px solid %4; border-top: none; }"
      "#StatusBar { background: %5; border-top: 1px solid %4; }"
      "#PreviewDefaultPage { background: %6; }"
      "QHeaderView::section { background: %7; color: %2; border: none; border-right: 1px solid %4;"
      "  border-bottom: 1px solid %4; padding: 3px 4px; }")
                    .arg(look.window.name(), look.paneTitleText.name(), look.paneTitle.name(), look.border.name(),
                         statusBar.name(), look.base.name(), look.alternateBase.name()));
}

void CMainFrame::OnSettingChange() {
  CQuomiraApp* app = GetQuomiraApp();
  // Without an application object, theme 27 (white) is applied.
  ApplyLook(app ? app->CurrentTheme() : THEME_OFFICE_2016_WHITE);
}

void CMainFrame::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // Re-applies the look after the base class has handled the event, whenever the platform theme
  // changes.
  if (event->type() == QEvent::ThemeChange) OnSettingChange();
}

void CMainFrame::OnFrameCommand(UINT command) {
  OnCommand(command);
  UpdateCommandUI();
}

bool CMainFrame::FirstRootHasChild() const {
  const CQMFoldersTree* tree = FoldersTree();
  const QTreeWidgetItem* first = tree ? tree->topLevelItem(0) : nullptr;
  // True only when the tree has a first top-level item with at least one child; an empty tree
  // gives false.
  return first && first->childCount() > 0;
}

bool CMainFrame::OnClose() {
  // Any answer other than Yes cancels the close, and closeEvent then ignores the event.
  if (KitMessageBox(QStringLiteral("Are you sure, you want to close the application?"), MB_YESNO | MB_ICONQUESTION,
                    QStringLiteral("Confirmation")) != IDYES)
    return false;
  CQMFoldersTree* tree = FoldersTree();
  // The snapshot offer appears only when an engine exists, the tree has content under its first
  // root and HasExpandedPST reports true. Declining still closes the window.
  if (m_pEngine && tree && FirstRootHasChild() && HasExpandedPST()) {
    if (KitMessageBox(QStringLiteral("Would you like to save recovery snapshot?"), MB_YESNO | MB_ICONQUESTION,
                      QStringLiteral("Confirmation")) == IDYES)
      SaveSnapshots();
  }
  return true;
}

namespace {
// Both saving and loading open the same key and profile, so the geometry written on close is what
// the next creation reads.
AppSettings WorkspaceSettings() {
  return AppSettings(QString::fromLatin1(kRegistryKey), QString::fromLatin1(kProfileName));
}
}  // namespace

void CMainFrame::SaveWorkspaceState() const {
  AppSettings settings = WorkspaceSettings();
  const QString section = QString::fromLatin1(kWorkspaceSection);
  settings.WriteProfileBinary(section, QString::fromLatin1(kFrameGeometryEntry), saveGeometry());
  settings.WriteProfileBinary(section, QString::fromLatin1(kFrameLayoutEntry), saveState());
}

void CMainFrame::LoadWorkspaceState() {
  const AppSettings settings = WorkspaceSettings();
  const QString section = QString::fromLatin1(kWorkspaceSection);
  const QByteArray geometry = settings.GetProfileBinary(section, QString::fromLatin1(kFrameGeometryEntry));
  const QByteArray layout = settings.GetProfileBinary(section, QString::fromLatin1(kFrameLayoutEntry));
  // A damaged value leaves the built-in layout as it is.
  if (!geometry.isEmpty()) restoreGeometry(geometry);
  if (!layout.isEmpty()) restoreState(layout);
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  if (OnClose()) {
    // State is saved only after closing is confirmed. The timer is stopped so UpdateCommandUI no
    // longer fires while the window is torn down.
    SaveWorkspaceState();
    if (m_pIdleUpdate) m_pIdleUpdate->stop();
    event->accept();
  } else {
    event->ignore();
  }
}

LRESULT CMainFrame::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  // Unknown messages return 0, the same value the handled job-finished case returns.
  switch (msg) {
    case WM_APP_STARTUP:
      return OnStartup(wParam, lParam);
    case WM_JOB_FINISHED:
      OnPreviewWorkerFinished();
      return 0;
    default:
      return 0;
  }
}

LRESULT CMainFrame::OnStartup(WPARAM, LPARAM) {
  // Startup order is: default preview page, look, mail session, queued settings notices, then the
  // file prompt.
  if (m_pPreviewPane) m_pPreviewPane->ShowDefaultPage();
  setWindowTitle(QString::fromLatin1(kProductTitle));
  if (CQuomiraApp* app = GetQuomiraApp()) {
    app->ApplyCurrentLook();
    QString error;
    if (!app->m_MailLibrary.OpenPSTSession(error)) {
      // A failed open with no error text gets a generic message before it is shown.
      if (error.isEmpty()) error = QStringLiteral("Cannot login to the temp PST file.");
      KitMessageBox(error);
    }
  }
  // Settings files that could not be used were set aside while the program started.
  for (const QString& notice : AppSettings::TakeNotices()) KitMessageBox(notice, MB_OK | MB_ICONWARNING);
  // Runs even when opening the session failed.
  OnAddPSTFiles();
  return 0;
}
