#include "tests/support/SecretService.h"

#include "tests/support/TestSupport.h"

#include <QDir>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <csignal>
#include <sys/prctl.h>

namespace pelinor::test {

namespace {

constexpr char kSecretsName[] = "org.freedesktop.secrets";

// Children end with the test program, however it ends.
void EndWithParent(QProcess& process) {
  process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

void End(QProcess*& process) {
  if (!process) return;
  process->terminate();
  if (!process->waitForFinished(5000)) {
    process->kill();
    process->waitForFinished(5000);
  }
  delete process;
  process = nullptr;
}

// Ended when the test program ends, the keyring before its bus.
struct Session {
  QProcess* bus = nullptr;
  QProcess* keyring = nullptr;
  QString address;
  ~Session() {
    End(keyring);
    End(bus);
  }
};

Session& TheSession() {
  static Session session;
  return session;
}

bool StartBus(Session& session, QString* error) {
  if (session.bus) return true;
  const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
  if (daemon.isEmpty()) {
    *error = "dbus-daemon is not installed";
    return false;
  }
  const QString folder = SandboxDir() + "/secret-service";
  QDir().mkpath(folder);
  QFile config(folder + "/bus.conf");
  if (!config.open(QIODevice::WriteOnly)) {
    *error = "cannot write " + config.fileName();
    return false;
  }
  config.write(QStringLiteral("<busconfig>\n<type>session</type>\n<listen>unix:dir=%1</listen>\n"
                              "<auth>EXTERNAL</auth>\n<policy context=\"default\">\n<allow send_destination=\"*\"/>\n"
                              "<allow receive_sender=\"*\"/>\n<allow own=\"*\"/>\n</policy>\n</busconfig>\n")
                   .arg(folder)
                   .toUtf8());
  config.close();
  auto* bus = new QProcess;
  EndWithParent(*bus);
  bus->start(daemon, {"--config-file=" + config.fileName(), "--nofork", "--print-address=1"});
  QElapsedTimer clock;
  clock.start();
  while (!bus->canReadLine() && bus->state() != QProcess::NotRunning && clock.elapsed() < 20000)
    bus->waitForReadyRead(100);
  session.address = QString::fromUtf8(bus->readLine()).trimmed();
  if (session.address.isEmpty()) {
    *error = "dbus-daemon did not start: " + QString::fromUtf8(bus->readAllStandardError());
    delete bus;
    return false;
  }
  session.bus = bus;
  qputenv("DBUS_SESSION_BUS_ADDRESS", session.address.toUtf8());
  // Ending the bus with the program must not end the program early.
  if (GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    g_object_unref(connection);
  }
  return true;
}

bool SecretsNameOwned() {
  GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!connection) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kSecretsName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_object_unref(connection);
  return owned;
}

}  // namespace

bool StartSecretService(QString* error) {
  Session& session = TheSession();
  if (!StartBus(session, error)) return false;
  if (session.keyring && session.keyring->state() == QProcess::Running) return true;
  const QString daemon = QStandardPaths::findExecutable("gnome-keyring-daemon");
  if (daemon.isEmpty()) {
    *error = "gnome-keyring-daemon is not installed";
    return false;
  }
  End(session.keyring);
  session.keyring = new QProcess;
  EndWithParent(*session.keyring);
  session.keyring->setProcessChannelMode(QProcess::MergedChannels);
  session.keyring->start(daemon, {"--foreground", "--components=secrets", "--unlock"});
  if (!session.keyring->waitForStarted(ScaledMs(10000))) {
    *error = "gnome-keyring-daemon did not start";
    return false;
  }
  // The login keyring's password: made with it on the first start, opening it later.
  session.keyring->write("pelinor-test-keyring");
  session.keyring->waitForBytesWritten(10000);
  session.keyring->closeWriteChannel();
  const QDeadlineTimer deadline(ScaledMs(20000));
  while (!SecretsNameOwned()) {
    if (session.keyring->state() != QProcess::Running || deadline.hasExpired()) {
      *error = "gnome-keyring-daemon did not take the Secret Service: " + QString::fromUtf8(session.keyring->readAll());
      return false;
    }
    QThread::msleep(20);
  }
  return true;
}

void StopSecretService() {
  Session& session = TheSession();
  if (!session.keyring) return;
  End(session.keyring);
  while (SecretsNameOwned()) QThread::msleep(20);
  // libsecret keeps its connection to the service it found; the next call looks again.
  secret_service_disconnect();
}

}  // namespace pelinor::test
