#include "tests/support/ScriptedUiHooks.h"
#include "tests/support/TestSupport.h"

#include "platform/Window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace pelinor::test {

namespace {

int DefaultAnswer(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OK: return IDOK;
    case MB_YESNO: return IDNO;
    default: return IDCANCEL;
  }
}

template <typename T>
bool PopFront(std::deque<T>& queue, T& value) {
  if (queue.empty()) return false;
  value = std::move(queue.front());
  queue.pop_front();
  return true;
}

class ResetHooksListener : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    TestUiHooks().Reset();
    SetUiHooks(&TestUiHooks());
  }
};

// Ends modal windows that nobody answers, so a broken script fails instead of hanging.
class ModalWatchdog : public QObject {
 public:
  explicit ModalWatchdog(int limitMs) : m_timer(new QTimer(this)) {
    connect(m_timer, &QTimer::timeout, this, [this] { Check(); });
    SetLimit(limitMs);
  }
  int SetLimit(int limitMs) {
    const int previous = m_limitMs;
    m_limitMs = limitMs;
    m_timer->start(qBound(20, limitMs / 4, 500));
    return previous;
  }

 private:
  void Check() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal != m_watched) {
      m_watched = modal;
      m_since.start();
      return;
    }
    if (!modal || m_since.elapsed() < m_limitMs) return;
    ADD_FAILURE() << "modal window left open and closed by the watchdog: "
                  << modal->metaObject()->className() << " \"" << modal->windowTitle().toStdString() << "\"";
    if (auto* dialog = qobject_cast<QDialog*>(modal))
      dialog->reject();
    else
      modal->close();
    m_since.start();
  }

  QTimer* m_timer;
  int m_limitMs = 0;
  QPointer<QWidget> m_watched;
  QElapsedTimer m_since;
};

ModalWatchdog* g_watchdog = nullptr;

}  // namespace

int SetModalWatchdogLimit(int limitMs) { return g_watchdog ? g_watchdog->SetLimit(limitMs) : 0; }

void ScriptedUiHooks::QueueMessageBoxAnswer(int answer) {
  std::lock_guard lock(m_mutex);
  m_messageAnswers.push_back(answer);
}

void ScriptedUiHooks::QueueDialogAction(std::function<void(QDialog&)> action) {
  std::lock_guard lock(m_mutex);
  m_dialogActions.push_back(std::move(action));
}

void ScriptedUiHooks::QueueDialogResult(int result) {
  QueueDialogAction([result](QDialog& dialog) {
    if (result == IDOK)
      dialog.accept();
    else if (result == IDCANCEL)
      dialog.reject();
    else
      dialog.done(result);
  });
}

void ScriptedUiHooks::QueueOpenFiles(const QStringList& files) {
  std::lock_guard lock(m_mutex);
  m_openFiles.push_back(files);
}

void ScriptedUiHooks::QueueSaveFile(const QString& file) {
  std::lock_guard lock(m_mutex);
  m_saveFiles.push_back(file);
}

void ScriptedUiHooks::QueueFolder(const QString& folder) {
  std::lock_guard lock(m_mutex);
  m_folders.push_back(folder);
}

void ScriptedUiHooks::QueueShellOpen(bool opened, const QString& error) {
  std::lock_guard lock(m_mutex);
  m_shellOpens.emplace_back(opened, error);
}

void ScriptedUiHooks::SetFailOnUnscripted(bool fail) {
  std::lock_guard lock(m_mutex);
  m_failOnUnscripted = fail;
}

std::vector<ShownMessageBox> ScriptedUiHooks::MessageBoxes() const {
  std::lock_guard lock(m_mutex);
  return m_messageBoxes;
}

QStringList ScriptedUiHooks::MessageTexts() const {
  std::lock_guard lock(m_mutex);
  QStringList texts;
  for (const auto& shown : m_messageBoxes) texts << shown.text;
  return texts;
}

std::vector<ShownDialog> ScriptedUiHooks::Dialogs() const {
  std::lock_guard lock(m_mutex);
  return m_dialogs;
}

QStringList ScriptedUiHooks::FileQuestions() const {
  std::lock_guard lock(m_mutex);
  return m_fileQuestions;
}

QStringList ScriptedUiHooks::ShellOpened() const {
  std::lock_guard lock(m_mutex);
  return m_shellOpened;
}

bool ScriptedUiHooks::WaitForMessageBoxes(size_t count, int timeoutMs) const {
  QDeadlineTimer deadline(timeoutMs);
  for (;;) {
    {
      std::lock_guard lock(m_mutex);
      if (m_messageBoxes.size() >= count) return true;
    }
    if (deadline.hasExpired()) return false;
    PumpPendingMessages();
    ServingSleep(2);
  }
}

void ScriptedUiHooks::Reset() {
  std::lock_guard lock(m_mutex);
  m_messageAnswers.clear();
  m_dialogActions.clear();
  m_openFiles.clear();
  m_saveFiles.clear();
  m_folders.clear();
  m_shellOpens.clear();
  m_desktopOpener = false;
  m_failOnUnscripted = false;
  m_messageBoxes.clear();
  m_dialogs.clear();
  m_fileQuestions.clear();
  m_shellOpened.clear();
}

int ScriptedUiHooks::ShowMessageBox(MessageBoxKind kind, const QString& text, const QString& caption, UINT type) {
  std::lock_guard lock(m_mutex);
  int answer;
  if (!PopFront(m_messageAnswers, answer)) {
    answer = DefaultAnswer(type);
    if (m_failOnUnscripted) ADD_FAILURE() << "unscripted message box: " << text.toStdString();
  }
  m_messageBoxes.push_back({kind, text, caption, type, answer});
  return answer;
}

int ScriptedUiHooks::RunDialog(QDialog& dialog) {
  std::function<void(QDialog&)> action;
  {
    std::lock_guard lock(m_mutex);
    PopFront(m_dialogActions, action);
  }
  if (action) {
    QPointer<QDialog> target(&dialog);
    QTimer::singleShot(0, &dialog, [target, action] {
      if (target) action(*target);
    });
  }
  // Noted before the loop: a dialog may delete itself when it closes.
  ShownDialog shown{QString::fromLatin1(dialog.metaObject()->className()), dialog.windowTitle(), 0};
  QPointer<QDialog> alive(&dialog);
  shown.result = UiHooks::RunDialog(dialog);
  if (alive) shown.title = alive->windowTitle();  // set during initialisation
  std::lock_guard lock(m_mutex);
  m_dialogs.push_back(shown);
  return shown.result;
}

QStringList ScriptedUiHooks::AskOpenFiles(const QString& title, const QString&, bool) {
  std::lock_guard lock(m_mutex);
  m_fileQuestions << title;
  QStringList files;
  if (!PopFront(m_openFiles, files) && m_failOnUnscripted) ADD_FAILURE() << "unscripted open question: " << title.toStdString();
  return files;
}

QString ScriptedUiHooks::AskSaveFile(const QString& title, const QString&, const QString&) {
  std::lock_guard lock(m_mutex);
  m_fileQuestions << title;
  QString file;
  if (!PopFront(m_saveFiles, file) && m_failOnUnscripted) ADD_FAILURE() << "unscripted save question: " << title.toStdString();
  return file;
}

QString ScriptedUiHooks::AskFolder(const QString& title, const QString&) {
  std::lock_guard lock(m_mutex);
  m_fileQuestions << title;
  QString folder;
  if (!PopFront(m_folders, folder) && m_failOnUnscripted) ADD_FAILURE() << "unscripted folder question: " << title.toStdString();
  return folder;
}

void ScriptedUiHooks::UseDesktopOpener(bool on) {
  std::lock_guard lock(m_mutex);
  m_desktopOpener = on;
}

bool ScriptedUiHooks::ShellOpen(const QString& path, QString* error) {
  bool desktop = false;
  {
    std::lock_guard lock(m_mutex);
    desktop = m_desktopOpener;
    if (desktop) m_shellOpened << path;
  }
  if (desktop) return UiHooks::ShellOpen(path, error);  // not under the lock: it runs an event loop
  std::lock_guard lock(m_mutex);
  m_shellOpened << path;
  std::pair<bool, QString> answer{true, QString()};
  PopFront(m_shellOpens, answer);
  if (!answer.first && error) *error = answer.second;
  return answer.first;
}

ScriptedUiHooks& TestUiHooks() {
  static ScriptedUiHooks* hooks = new ScriptedUiHooks;
  return *hooks;
}

void InstallPlatformTestSupport() {
  SetUiHooks(&TestUiHooks());
  ::testing::UnitTest::GetInstance()->listeners().Append(new ResetHooksListener);
  bool ok = false;
  int limit = qEnvironmentVariableIntValue("PELINOR_MODAL_WATCHDOG_MS", &ok);
  if (!ok || limit <= 0) limit = 30000;
  g_watchdog = new ModalWatchdog(limit);  // lives as long as the test program
}

bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  const qint64 timeout = ScaledMs(timeoutMs);
  while (!done() && timer.elapsed() < timeout) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    PumpPendingMessages();
  }
  return done();
}

}  // namespace pelinor::test
