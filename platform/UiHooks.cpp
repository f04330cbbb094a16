/*
 * Routes every dialog, message box and shell open through a replaceable hook object, with free
 * functions that move each call to the GUI thread first. The current hooks are an atomic pointer
 * that falls back to a never-freed built-in instance, so every caller gets an object. Results come
 * back through lambdas that capture locals by reference, which relies on RunOnGuiThread waiting
 * for the call. When the call is not run, each free function returns its initial value.
 * ToQtFileFilter turns Windows-style filters into the form the Qt file dialogs take.
 */
#include "platform/UiHooks.h"

#include "platform/Shell.h"
#include "platform/ThreadQueue.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QThread>
#include <QUrl>
#include <atomic>

const char* const kApplicationCaption = "Tarvox Pelinor";

namespace {

// Dialogs attach to whichever window is active, or to none when no window of the application is
// active.
QWidget* DialogParent() { return QApplication::activeWindow(); }

// A reason told after a sentence of ours: a sentence of its own, ended once.
QString SentenceOf(QString reason) {
  reason = reason.trimmed();
  if (reason.isEmpty()) return reason;
  const QChar last = reason.back();
  if (last != QLatin1Char('.') && last != QLatin1Char('!') && last != QLatin1Char('?')) reason += QLatin1Char('.');
  return reason;
}

UiHooks& BuiltInHooks() {
  // Allocated once and never freed, so the reference handed out never dangles.
  static UiHooks* hooks = new UiHooks;
  return *hooks;
}

std::atomic<UiHooks*> g_hooks{nullptr};

}  // namespace

UiHooks::~UiHooks() = default;

int UiHooks::ShowMessageBox(MessageBoxKind, const QString& text, const QString& caption, UINT type) {
  QMessageBox box(DialogParent());
  box.setWindowTitle(caption);
  // The text may hold names read from damaged files: never let it render as markup.
  box.setTextFormat(Qt::PlainText);
  box.setText(text);
  // The icon sits in the second four bits; for example MB_YESNO | MB_ICONQUESTION (0x24) masks to
  // 0x20 and shows the question icon. An unknown icon value shows none.
  switch (type & MB_ICONMASK) {
    case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: break;
  }
  struct Choice {
    QMessageBox::StandardButton button;
    int result;
  };
  // Each choice maps a Qt button back to its Win32 result. The first choice becomes the default
  // button.
  std::vector<Choice> choices;
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: choices = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}}; break;
    case MB_YESNOCANCEL:
      choices = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
      break;
    case MB_YESNO: choices = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}}; break;
    // MB_OK and any type not listed get a single OK button.
    default: choices = {{QMessageBox::Ok, IDOK}}; break;
  }
  QMessageBox::StandardButtons buttons;
  for (const Choice& choice : choices) buttons |= choice.button;
  box.setStandardButtons(buttons);
  box.setDefaultButton(choices.front().button);
  // exec returns the clicked standard button's value, which is matched back to its Win32 result.
  const int clicked = box.exec();
  for (const Choice& choice : choices)
    if (clicked == choice.button) return choice.result;
  // Closed without a button: the Escape answer of the box.
  const bool hasCancel = (type & MB_TYPEMASK) == MB_OKCANCEL || (type & MB_TYPEMASK) == MB_YESNOCANCEL;
  // With no Cancel button, closing the box gives IDNO for MB_YESNO and IDOK otherwise.
  if (hasCancel) return IDCANCEL;
  return (type & MB_TYPEMASK) == MB_YESNO ? IDNO : IDOK;
}

int UiHooks::RunDialog(QDialog& dialog) {
  const int result = dialog.exec();
  if (result == QDialog::Accepted) return IDOK;
  if (result == QDialog::Rejected) return IDCANCEL;
  // Any other value passed to done() is returned unchanged.
  return result;
}

QStringList UiHooks::AskOpenFiles(const QString& title, const QString& filter, bool multi) {
  const QString qtFilter = ToQtFileFilter(filter);
  // A filter's patterns may spell every letter case ("*.[pP][sS][tT]"): its name is shown alone.
  const auto options = QFileDialog::HideNameFilterDetails;
  if (multi) return QFileDialog::getOpenFileNames(DialogParent(), title, QString(), qtFilter, nullptr, options);
  const QString file = QFileDialog::getOpenFileName(DialogParent(), title, QString(), qtFilter, nullptr, options);
  // A cancelled single-file dialog gives an empty list, not a list holding an empty name.
  return file.isEmpty() ? QStringList() : QStringList{file};
}

QString UiHooks::AskSaveFile(const QString& title, const QString& suggested, const QString& filter) {
  return QFileDialog::getSaveFileName(DialogParent(), title, suggested, ToQtFileFilter(filter));
}

QString UiHooks::AskFolder(const QString& title, const QString& start) {
  return QFileDialog::getExistingDirectory(DialogParent(), title, start);
}

bool UiHooks::ShellOpen(const QString& path, QString* error) {
  // Only http, https and mailto count as web addresses. Anything else must exist as a local path
  // before the opener is tried.
  const QUrl address(path);
  const QString scheme = address.scheme().toLower();
  const bool web = scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto");
  if (!web && !QFileInfo::exists(path)) {
    if (error) *error = QStringLiteral("The file \"%1\" does not exist.").arg(path);
    return false;
  }
  QString reason;
  if (OpenWithDesktop(path, &reason)) return true;
  // The message names the target and ends with a full stop. The opener's reason, when there is
  // one, follows as its own sentence.
  if (error)
    *error = (web ? QStringLiteral("No program could open \"%1\"") : QStringLiteral("No application could open \"%1\""))
                 .arg(path) +
             QStringLiteral(".");
  // The opener's reason is a sentence of its own, with its own end.
  if (error && !reason.isEmpty()) *error += QLatin1Char(' ') + SentenceOf(reason);
  return false;
}

// The exchange returns the previous hooks, so a test can put them back.
UiHooks* SetUiHooks(UiHooks* hooks) { return g_hooks.exchange(hooks); }

UiHooks& CurrentUiHooks() {
  UiHooks* hooks = g_hooks.load();
  // No installed hooks means the built-in ones.
  return hooks ? *hooks : BuiltInHooks();
}

bool IsGuiThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

void RunOnGuiThread(const std::function<void()>& fn) {
  if (IsGuiThread()) {
    fn();
    return;
  }
  auto gui = platform_detail::GuiQueue();
  if (gui) {
    // When the GUI queue is dead, fn is not run and the caller keeps its initial result, such as
    // IDCANCEL.
    platform_detail::CallOnQueue(gui, fn);
    return;
  }
  // No application object (or it is gone): run on the calling thread.
  fn();
}

int KitMessageBox(const QString& text, UINT type, const QString& caption) {
  // Stays IDCANCEL when the GUI thread could not run the box.
  int result = IDCANCEL;
  // An empty caption falls back to kApplicationCaption.
  const QString shown = caption.isEmpty() ? QString::fromLatin1(kApplicationCaption) : caption;
  RunOnGuiThread([&] { result = CurrentUiHooks().ShowMessageBox(MessageBoxKind::Kit, text, shown, type); });
  return result;
}

int FrameworkMessageBox(const QString& text, UINT type) {
  int result = IDCANCEL;
  RunOnGuiThread([&] {
    result = CurrentUiHooks().ShowMessageBox(MessageBoxKind::Framework, text,
                                             QString::fromLatin1(kApplicationCaption), type);
  });
  return result;
}

int RunModal(QDialog& dialog) {
  int result = IDCANCEL;
  RunOnGuiThread([&] { result = CurrentUiHooks().RunDialog(dialog); });
  return result;
}

QStringList AskOpenFiles(const QString& title, const QString& filter, bool multi) {
  QStringList result;
  RunOnGuiThread([&] { result = CurrentUiHooks().AskOpenFiles(title, filter, multi); });
  return result;
}

QString AskSaveFile(const QString& title, const QString& suggested, const QString& filter) {
  QString result;
  RunOnGuiThread([&] { result = CurrentUiHooks().AskSaveFile(title, suggested, filter); });
  return result;
}

QString AskFolder(const QString& title, const QString& start) {
  QString result;
  RunOnGuiThread([&] { result = CurrentUiHooks().AskFolder(title, start); });
  return result;
}

QString ToQtFileFilter(const QString& filter) {
  if (!filter.contains(QLatin1Char('|'))) return filter;
  const QStringList parts = filter.split(QLatin1Char('|'));
  QStringList entries;
  // Walks label and pattern pairs. An empty label, such as the one the closing "||" leaves, or a
  // last part without a partner ends the list.
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    const QString label = parts[i].trimmed();
    if (label.isEmpty()) break;
    QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (QString& pattern : patterns) {
      pattern = pattern.trimmed();
      // "*.*" becomes "*" so that files without an extension also match.
      if (pattern == QLatin1String("*.*")) pattern = QStringLiteral("*");
    }
    // The patterns in the label's last parentheses are dropped and rebuilt from the pattern part,
    // while a label that starts with "(" is kept whole. For example, "All Files (*.*)" with "*.*"
    // gives "All Files (*)".
    const int open = label.lastIndexOf(QLatin1Char('('));
    const QString name = (open > 0 ? label.left(open) : label).trimmed();
    entries << QStringLiteral("%1 (%2)").arg(name, patterns.join(QLatin1Char(' ')));
  }
  return entries.join(QStringLiteral(";;"));
}
