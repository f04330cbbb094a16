#pragma once
// Every message box, modal dialog, file or folder question and shell open of the program goes
// through one UiHooks object, which tests replace to answer and to record what was shown.
// The free functions may be called from any thread; they run on the GUI thread.

#include "platform/WinTypes.h"

#include <QString>
#include <QStringList>
#include <functional>

class QDialog;

enum class MessageBoxKind { Kit, Framework };

class UiHooks {
 public:
  virtual ~UiHooks();

  // Called on the GUI thread. Results are IDOK, IDCANCEL, IDYES or IDNO.
  virtual int ShowMessageBox(MessageBoxKind kind, const QString& text, const QString& caption,
                             UINT type);
  // Runs the dialog modally; returns IDOK for accept, IDCANCEL for reject, else done()'s value.
  virtual int RunDialog(QDialog& dialog);
  virtual QStringList AskOpenFiles(const QString& title, const QString& filter, bool multi);
  virtual QString AskSaveFile(const QString& title, const QString& suggested, const QString& filter);
  virtual QString AskFolder(const QString& title, const QString& start);
  // Opens the file with its associated application; false with a reason when that fails.
  virtual bool ShellOpen(const QString& path, QString* error);
};

// Installs hooks (nullptr: the built-in ones); the caller keeps ownership. Returns the previous.
UiHooks* SetUiHooks(UiHooks* hooks);
UiHooks& CurrentUiHooks();

// The application name that message boxes show as caption when none is given.
extern const char* const kApplicationCaption;  // "Tarvox Pelinor"

int KitMessageBox(const QString& text, UINT type = MB_OK, const QString& caption = QString());
int FrameworkMessageBox(const QString& text, UINT type = MB_OK);
// The dialog must live on the GUI thread (create it inside RunOnGuiThread when on a worker).
int RunModal(QDialog& dialog);
QStringList AskOpenFiles(const QString& title, const QString& filter, bool multi);
QString AskSaveFile(const QString& title, const QString& suggested, const QString& filter);
QString AskFolder(const QString& title, const QString& start);

// A filter in the Windows form ("PST Files (*.pst)|*.pst|All Files (*.*)|*.*||") in Qt's form
// ("PST Files (*.pst);;All Files (*)"); a filter without "|" is returned unchanged.
QString ToQtFileFilter(const QString& filter);

// Runs fn on the GUI thread and waits for it; a direct call on the GUI thread. While waiting,
// the calling thread serves the sends addressed to it.
void RunOnGuiThread(const std::function<void()>& fn);
bool IsGuiThread();
