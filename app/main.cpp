// The process's spine: the application object, then the single-instance guard, then the
// start-up; the message loop runs until the main frame closes.
#include "app/QuomiraApp.h"
#include "app/SingleInstanceGuard.h"
#include "app/StartupEnvironment.h"
#include "platform/ProcessHeap.h"

#include <QApplication>
#include <QStyleFactory>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
  ConfigureProcessHeap();
  const QString sandboxNote = DisableWebViewSandboxForRoot(geteuid() == 0);
  if (!sandboxNote.isEmpty()) std::fprintf(stderr, "%s\n", sandboxNote.toLocal8Bit().constData());
  // The item viewer needs shared GL contexts, set before the application object exists.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tarvox Pelinor"));
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

  CQuomiraApp theApp;
  CSingleInstanceGuard g_InstanceGuard(QString::fromLatin1(kInstanceMutexName));
  if (!theApp.InitInstance(g_InstanceGuard)) return 1;
  const int result = application.exec();
  theApp.ExitInstance();
  return result;
}
