#pragma once
// The application object: start-up and exit, the chosen visual look, the desktop alert and the
// mail session library client.

#include "app/MainFrame.h"
#include "platform/WinTypes.h"
#include "platform/ribbon/PopupWindow.h"

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <memory>
#include <optional>

#include "engine/MailLibrary.h"

class CSingleInstanceGuard;

class CQuomiraApp : public QObject {
  Q_OBJECT

 public:
  CQuomiraApp();
  ~CQuomiraApp() override;

  // The start-up; false ends the process without a window.
  bool InitInstance(const CSingleInstanceGuard& guard);
  int ExitInstance();

  void ShowDesktopAlert(const QString& text);
  void CloseDesktopAlert();
  PopupWindow* AlertWindow() const { return m_hAlertWnd; }
  // The time after which an alert closes itself (15000 ms; tests shorten it).
  void SetAlertAutoCloseMs(int ms) { m_nAlertAutoCloseMs = ms; }

  void ApplyCurrentLook();
  void OnAfterLookChange();
  void PreLoadState();

  // The look commands, which reach the application when the frame has no entry for them.
  bool OnCommand(UINT command);
  std::optional<bool> OnUpdateCommand(UINT command, bool* checked) const;

  int CurrentTheme() const { return m_nCurrentTheme; }
  void SetCurrentTheme(int theme);
  int ApplicationLook() const { return m_nAppLook; }

  CMainFrame* MainFrame() const { return m_pMainWnd; }
  QMenu* ContextMenu(const QString& name) const;
  QString HomePageAddress() const;

  CMailLibrary m_MailLibrary;
  // Saves the engine's embedded messages through m_MailLibrary while the application lives.
  CMailItemFileSaver m_EmbeddedMessageSaver{m_MailLibrary};

 private:
  QIcon m_hAlertIcon;
  QPointer<PopupWindow> m_hAlertWnd;
  int m_nAppLook = 0;
  int m_nCurrentTheme;
  int m_nAlertAutoCloseMs = 15000;
  QPointer<CMainFrame> m_pMainWnd;
  std::unique_ptr<QMenu> m_pContextMenu;
};

// The one application object of the process, or null outside its lifetime.
CQuomiraApp* GetQuomiraApp();

// The text the export threads last wrote into a status grid.
extern QString g_strLastJobStatus;
