// The main() of every test program: a private sandbox for settings, data and temporary
// folders, the offscreen platform, and a QApplication that outlives every test.
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <unistd.h>

#if defined(PELINOR_HAVE_PLATFORM)
#include "tests/support/ScriptedUiHooks.h"
#endif

#if defined(PELINOR_TSAN)
// A race report fails the test at once instead of only changing the exit code at the end.
extern "C" const char* __tsan_default_options() { return "halt_on_error=1:second_deadlock_stack=1"; }
#endif

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (geteuid() == 0) qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox");

  QTemporaryDir sandbox(QDir::tempPath() + "/pelinor-test-XXXXXX");
  sandbox.setAutoRemove(qEnvironmentVariableIsEmpty("PELINOR_KEEP_SANDBOX"));
  const QString root = sandbox.path();
  for (const char* sub : {"runtime", "data", "config", "cache", "tmp"}) QDir(root).mkpath(sub);
  QFile::setPermissions(root + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  qputenv("PELINOR_TEST_SANDBOX", root.toUtf8());
  qputenv("XDG_RUNTIME_DIR", (root + "/runtime").toUtf8());
  qputenv("XDG_DATA_HOME", (root + "/data").toUtf8());
  qputenv("XDG_CONFIG_HOME", (root + "/config").toUtf8());
  qputenv("XDG_CACHE_HOME", (root + "/cache").toUtf8());
  qputenv("TMPDIR", (root + "/tmp").toUtf8());
  // No Kerberos ticket of the person running the tests: logons take a ticket only where a test
  // gets one.
  qputenv("KRB5CCNAME", ("FILE:" + root + "/no-kerberos-ticket").toUtf8());
  // Nor the session bus, and with it the keyring, of that person: a test that needs a keyring
  // starts one of its own (SecretService.h).
  qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + root + "/runtime/no-session-bus").toUtf8());

  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QSettings::setDefaultFormat(QSettings::IniFormat);
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, root + "/config");
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, root + "/config");

  ::testing::InitGoogleTest(&argc, argv);
#if defined(PELINOR_HAVE_PLATFORM)
  pelinor::test::InstallPlatformTestSupport();
#endif
  pelinor::test::RunStartupHooks();
  return RUN_ALL_TESTS();
}
