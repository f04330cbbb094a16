/*
 * Opens targets in two layers. ShellOpen forwards to the current UiHooks on the GUI thread, and
 * OpenWithDesktop, which the built-in hooks call, starts xdg-open and judges success from how it
 * ends. An opener still running after kOpenerAnswerMs counts as having launched the application.
 * One that exits earlier is judged by its exit status, code and standard error.
 */
#include "platform/Shell.h"

#include "platform/UiHooks.h"

#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

namespace {
// How long the opener is given to say it failed; one that runs longer opened the application.
constexpr int kOpenerAnswerMs = 8000;
}  // namespace

bool ShellOpen(const QString& path, QString* error) {
  bool opened = false;
  QString reason;
  // The hook runs on the GUI thread, and its reason is copied out only on failure.
  RunOnGuiThread([&] { opened = CurrentUiHooks().ShellOpen(path, &reason); });
  if (!opened && error) *error = reason;
  return opened;
}

bool OpenWithDesktop(const QString& target, QString* error) {
  const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  if (opener.isEmpty()) {
    if (error) *error = QStringLiteral("No program to open files with is installed (xdg-open was not found).");
    return false;
  }
  auto* process = new QProcess;
  process->setProgram(opener);
  process->setArguments({target});
  // Standard output is discarded, while standard error stays readable for the failure message
  // below.
  process->setStandardOutputFile(QProcess::nullDevice());
  process->start();
  if (!process->waitForStarted(kOpenerAnswerMs)) {
    if (error) *error = QStringLiteral("%1 could not be started: %2").arg(opener, process->errorString());
    delete process;
    return false;
  }
  // A local event loop keeps this thread's events processed while waiting. It quits on whichever
  // comes first, the opener finishing or the timer.
  if (process->state() != QProcess::NotRunning) {
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(kOpenerAnswerMs);
    loop.exec();
  }
  if (process->state() != QProcess::NotRunning) {
    // The opener waits for the application it started: it is left to end on its own.
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    return true;
  }
  // A crash or a non-zero exit code is a failure. The opener's own standard error text is
  // preferred over the generic message with the code.
  const bool opened = process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
  if (!opened && error) {
    const QString said = QString::fromLocal8Bit(process->readAllStandardError()).trimmed();
    *error = said.isEmpty() ? QStringLiteral("The desktop's opener ended with code %1.").arg(process->exitCode()) : said;
  }
  delete process;
  return opened;
}
