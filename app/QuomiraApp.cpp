/*
 * Keeps the one application object reachable through GetQuomiraApp and runs start-up, exit and the
 * visual look. InitInstance sets the settings names, builds the context menu, reads the saved look
 * and theme, then creates and shows the frame; ExitInstance writes the same two values back. Look
 * commands and the alert link arrive through OnCommand, and theme changes reach the frame through
 * OnAfterLookChange. The desktop alert is a single popup tracked by a guarded pointer.
 */
#include "app/QuomiraApp.h"

#include "app/AppLooks.h"
#include "app/AppSettingsNames.h"
#include "app/CommandIds.h"
#include "app/MainFrame.h"
#include "app/ResourceImages.h"
#include "app/SingleInstanceGuard.h"
#include "app/WebAddress.h"
#include "platform/Settings.h"
#include "platform/UiHooks.h"
#include "platform/Window.h"
#include "platform/ribbon/PopupWindow.h"

#include <QGuiApplication>
#include <QScreen>

// Shared across threads by name only; nothing in this file writes it.
QString g_strLastJobStatus;

namespace {

CQuomiraApp* s_pApp = nullptr;

constexpr UINT ID_EDIT_CUT = 57635;
constexpr UINT ID_EDIT_COPY = 57634;
constexpr UINT ID_EDIT_PASTE = 57637;

// Each call builds a fresh settings object on the same key and profile names, so readers and
// writers here always address the same store.
AppSettings ProgramSettings() {
  return AppSettings(QString::fromLatin1(kRegistryKey), QString::fromLatin1(kProfileName));
}

}  // namespace

CQuomiraApp* GetQuomiraApp() { return s_pApp; }

CQuomiraApp::CQuomiraApp() : m_nCurrentTheme(THEME_OFFICE_2016_WHITE) {
  // Registered first, so code run from the constructor's later calls can already find the
  // application through GetQuomiraApp.
  s_pApp = this;
  InitProgramResources();
  CPSTEngineLibrary::SetEmbeddedMessageSaver(&m_EmbeddedMessageSaver);
}

CQuomiraApp::~CQuomiraApp() {
  CloseDesktopAlert();
  delete m_pMainWnd.data();
  // The saver is cleared only if it is still this object's, so a saver installed later by other
  // code stays in place.
  if (CPSTEngineLibrary::GetEmbeddedMessageSaver() == &m_EmbeddedMessageSaver)
    CPSTEngineLibrary::SetEmbeddedMessageSaver(nullptr);
  if (s_pApp == this) s_pApp = nullptr;
}

bool CQuomiraApp::InitInstance(const CSingleInstanceGuard& guard) {
  if (guard.IsAnotherInstance()) {
    KitMessageBox(QStringLiteral("Another instance running."));
    return false;
  }
  // The key and profile names are set before any settings are read below; reading first would
  // address a different store.
  AppSettings::SetRegistryKey(QString::fromLatin1(kRegistryKey));
  AppSettings::SetProfileName(QString::fromLatin1(kProfileName));
  PreLoadState();
  const AppSettings settings = ProgramSettings();
  m_nAppLook = settings.GetProfileInt(QString::fromLatin1(kWorkspaceSection),
                                      QString::fromLatin1(kApplicationLookEntry), DEFAULT_APPLICATION_LOOK);
  // The look the user chose last time, kept with the workspace's state.
  const int saved = settings.GetProfileInt(QString::fromLatin1(kWorkspaceSection),
                                           QString::fromLatin1(kRecentVisualThemeEntry), -1);
  // A saved theme that no look matches, including the default -1, leaves the constructor's default
  // theme.
  if (FindLookByTheme(saved)) m_nCurrentTheme = saved;

  auto* frame = new CMainFrame;
  if (!frame->Create()) {
    delete frame;
    return false;
  }
  // The frame deletes itself when closed; m_pMainWnd is a guarded pointer, so it reads null
  // afterwards and the later deletes pass a null pointer, which does nothing.
  frame->setAttribute(Qt::WA_DeleteOnClose);
  m_pMainWnd = frame;
  frame->show();
  PostMessage(frame->GetSafeHwnd(), WM_APP_STARTUP, 0, 0);
  return true;
}

int CQuomiraApp::ExitInstance() {
  CloseDesktopAlert();
  m_MailLibrary.ClosePSTSession();
  AppSettings settings = ProgramSettings();
  settings.WriteProfileInt(QString::fromLatin1(kWorkspaceSection), QString::fromLatin1(kApplicationLookEntry),
                           m_nAppLook);
  settings.WriteProfileInt(QString::fromLatin1(kWorkspaceSection), QString::fromLatin1(kRecentVisualThemeEntry),
                           m_nCurrentTheme);
  delete m_pMainWnd.data();
  return 0;
}

void CQuomiraApp::PreLoadState() {
  // ContextMenu finds this menu only by this exact title.
  m_pContextMenu = std::make_unique<QMenu>(QStringLiteral("My menu"));
  const struct {
    const char* text;
    UINT command;
  } entries[] = {{"Cu&t", ID_EDIT_CUT}, {"&Copy", ID_EDIT_COPY}, {"&Paste", ID_EDIT_PASTE}};
  for (const auto& entry : entries)
    m_pContextMenu->addAction(QString::fromLatin1(entry.text))->setData(entry.command);
}

QMenu* CQuomiraApp::ContextMenu(const QString& name) const {
  return m_pContextMenu && m_pContextMenu->title() == name ? m_pContextMenu.get() : nullptr;
}

void CQuomiraApp::SetCurrentTheme(int theme) {
  // Unknown themes are ignored without touching the frame's look.
  if (!FindLookByTheme(theme)) return;
  m_nCurrentTheme = theme;
  OnAfterLookChange();
}

void CQuomiraApp::ApplyCurrentLook() { SetCurrentTheme(m_nCurrentTheme); }

void CQuomiraApp::OnAfterLookChange() {
  if (m_pMainWnd) m_pMainWnd->ApplyLook(m_nCurrentTheme);
}

bool CQuomiraApp::OnCommand(UINT command) {
  // True means handled here; false leaves the command to other handlers.
  if (const AppLook* look = FindLookByCommand(command)) {
    SetCurrentTheme(look->theme);
    return true;
  }
  if (command == ID_ALERT_LINK) {
    OpenWebAddress(HomePageAddress());
    return true;
  }
  return false;
}

std::optional<bool> CQuomiraApp::OnUpdateCommand(UINT command, bool* checked) const {
  // An answer means the command is a look command and enabled, with checked set for the look now
  // in use; nullopt means the command is not one of the looks.
  if (const AppLook* look = FindLookByCommand(command)) {
    if (checked) *checked = look->theme == m_nCurrentTheme;
    return true;
  }
  return std::nullopt;
}

QString CQuomiraApp::HomePageAddress() const {
  return ProgramSettings().GetProfileString(QString::fromLatin1(kAddressesSection),
                                            QString::fromLatin1(kHomePageEntry),
                                            QString::fromLatin1(kDefaultHomePage));
}

void CQuomiraApp::ShowDesktopAlert(const QString& text) {
  // One alert at a time: while one is on screen a new text is dropped.
  if (m_hAlertWnd && m_hAlertWnd->isVisible()) return;
  if (!QGuiApplication::primaryScreen()) return;
  // A hidden earlier popup is let go; from here on only the new popup is tracked.
  m_hAlertWnd = nullptr;
  // The icon is loaded once and reused by every later alert.
  if (m_hAlertIcon.isNull()) m_hAlertIcon = LoadProgramIcon(IDR_MAINFRAME);
  auto* popup = new PopupWindow(m_hAlertIcon, text, HomePageAddress(), PopupColors{}, m_nAlertAutoCloseMs);
  // The link goes through OnCommand, which opens the home page read from the settings.
  connect(popup, &PopupWindow::LinkActivated, this, [this] { OnCommand(ID_ALERT_LINK); });
  popup->setWindowIcon(m_hAlertIcon);
  popup->setWindowTitle(QStringLiteral("Tarvox Pelinor"));
  popup->ShowAtDefaultPosition();
  m_hAlertWnd = popup;
}

void CQuomiraApp::CloseDesktopAlert() {
  if (m_hAlertWnd) m_hAlertWnd->close();
  m_hAlertWnd = nullptr;
}
