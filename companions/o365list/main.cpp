// o365list: lists an Office 365 tenant's mailboxes for Pelinor. Started by the program as its
// child with the private socket and folder it made; ends when the program is gone.

#include "companions/o365list/CommandServer.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

#include <unistd.h>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  const int socketAt = args.indexOf("--socket");
  const int folderAt = args.indexOf("--folder");
  if (socketAt < 0 || folderAt < 0 || socketAt + 1 >= args.size() || folderAt + 1 >= args.size()) {
    std::fprintf(stderr, "usage: o365list --socket PATH --folder DIR\n");
    return 2;
  }
  o365::CommandServer server(args[socketAt + 1], args[folderAt + 1]);
  QString error;
  if (!server.Listen(&error)) {
    std::fprintf(stderr, "o365list: %s\n", qPrintable(error));
    return 1;
  }
  const pid_t parent = getppid();
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, &app, [parent] {
    if (getppid() != parent) QCoreApplication::quit();
  });
  watch.start(500);
  return app.exec();
}
