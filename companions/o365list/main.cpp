// o365list: lists an Office 365 tenant's mailboxes for Pelinor. Started by the program as its
// child with the private socket and folder it made and the names of its settings file (the
// sign-in service, Graph address and authority it reads must be the program's); ends when the
// program is gone.

#include "companions/o365list/CommandServer.h"
#include "companions/o365list/HelperProtocol.h"
#include "platform/Settings.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

#include <unistd.h>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  const auto valueOf = [&args](const char* option) {
    const qsizetype at = args.indexOf(QLatin1String(option));
    return at >= 0 && at + 1 < args.size() ? args[at + 1] : QString();
  };
  const QString socket = valueOf("--socket"), folder = valueOf("--folder");
  const QString registryKey = valueOf(o365::kRegistryKeyOption), profileName = valueOf(o365::kProfileNameOption);
  if (socket.isEmpty() || folder.isEmpty() || registryKey.isEmpty() || profileName.isEmpty()) {
    std::fprintf(stderr, "usage: o365list --socket PATH --folder DIR %s KEY %s NAME\n", o365::kRegistryKeyOption,
                 o365::kProfileNameOption);
    return 2;
  }
  AppSettings::SetRegistryKey(registryKey);
  AppSettings::SetProfileName(profileName);
  o365::CommandServer server(socket, folder);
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
