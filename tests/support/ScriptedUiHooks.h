#pragma once
// UiHooks for tests: answers message boxes, dialogs, file and folder questions and shell opens
// from queued answers, and records everything that was shown. The test main installs one
// (TestUiHooks()) before the tests run and resets it before every test.

#include "platform/UiHooks.h"

#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

class QDialog;

namespace pelinor::test {

struct ShownMessageBox {
  MessageBoxKind kind;
  QString text;
  QString caption;
  UINT type;
  int answer;
};

struct ShownDialog {
  QString className;  // the dialog's metaObject()->className()
  QString title;
  int result;
};

class ScriptedUiHooks : public UiHooks {
 public:
  // The next message box returns answer (IDOK, IDCANCEL, IDYES, IDNO).
  void QueueMessageBoxAnswer(int answer);
  // The next dialog runs its modal loop and action(dialog) is called once it is shown; the
  // action ends it (accept(), reject(), done(n)) or leaves it to end itself.
  void QueueDialogAction(std::function<void(QDialog&)> action);
  // The next dialog is shown and then ended with done(result) (IDOK accepts, IDCANCEL rejects).
  void QueueDialogResult(int result);
  void QueueOpenFiles(const QStringList& files);
  void QueueSaveFile(const QString& file);
  void QueueFolder(const QString& folder);
  void QueueShellOpen(bool opened, const QString& error = QString());
  // While on, files and addresses go to the program's own opener (the desktop's, as installed on
  // the PATH) and are recorded; queued answers are not used. Reset turns it off.
  void UseDesktopOpener(bool on);

  // Unscripted message boxes and file questions add a test failure when set (default: off;
  // they then answer IDOK for MB_OK, IDNO for MB_YESNO, IDCANCEL otherwise, and cancel).
  void SetFailOnUnscripted(bool fail);

  std::vector<ShownMessageBox> MessageBoxes() const;
  QStringList MessageTexts() const;
  std::vector<ShownDialog> Dialogs() const;
  QStringList FileQuestions() const;  // titles of the open/save/folder questions, in order
  QStringList ShellOpened() const;
  // Pumps the calling thread until count message boxes were shown or timeoutMs passed.
  bool WaitForMessageBoxes(size_t count, int timeoutMs = 10000) const;
  // Forgets the queued answers and the records.
  void Reset();

  int ShowMessageBox(MessageBoxKind kind, const QString& text, const QString& caption, UINT type) override;
  int RunDialog(QDialog& dialog) override;
  QStringList AskOpenFiles(const QString& title, const QString& filter, bool multi) override;
  QString AskSaveFile(const QString& title, const QString& suggested, const QString& filter) override;
  QString AskFolder(const QString& title, const QString& start) override;
  bool ShellOpen(const QString& path, QString* error) override;

 private:
  mutable std::mutex m_mutex;
  std::deque<int> m_messageAnswers;
  std::deque<std::function<void(QDialog&)>> m_dialogActions;
  std::deque<QStringList> m_openFiles;
  std::deque<QString> m_saveFiles;
  std::deque<QString> m_folders;
  std::deque<std::pair<bool, QString>> m_shellOpens;
  bool m_desktopOpener = false;
  bool m_failOnUnscripted = false;
  std::vector<ShownMessageBox> m_messageBoxes;
  std::vector<ShownDialog> m_dialogs;
  QStringList m_fileQuestions;
  QStringList m_shellOpened;
};

// The hooks the test main installs.
ScriptedUiHooks& TestUiHooks();

// Installs TestUiHooks() (reset before every test) and the modal-window watchdog, which ends
// any modal window left open longer than PELINOR_MODAL_WATCHDOG_MS (default 30000) and fails
// the running test. Called by the test main.
void InstallPlatformTestSupport();

// Changes the watchdog's limit for modal windows (milliseconds); returns the previous one.
int SetModalWatchdogLimit(int limitMs);

// Serves Qt events and the platform's pending messages until done() holds or the timeout (scaled
// to the machine, ScaledMs) passes; returns done().
bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 60000);

// RAII: installs other hooks for a scope, then puts the previous ones back.
class ScopedUiHooks {
 public:
  explicit ScopedUiHooks(UiHooks* hooks) : m_previous(SetUiHooks(hooks)) {}
  ~ScopedUiHooks() { SetUiHooks(m_previous); }
  ScopedUiHooks(const ScopedUiHooks&) = delete;
  ScopedUiHooks& operator=(const ScopedUiHooks&) = delete;

 private:
  UiHooks* m_previous;
};

}  // namespace pelinor::test
