#include "platform/Folders.h"
#include "platform/Library.h"
#include "platform/Settings.h"
#include "platform/SingleInstance.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(AppSettings, ValuesRoundTripUnderTheProgramsKeyNames) {
  AppSettings settings("Tarvox Quomira Applications Settings 20.12", "Pelinor");
  EXPECT_TRUE(settings.FileName().startsWith(pelinor::test::SandboxDir()));
  EXPECT_TRUE(settings.FileName().contains("Tarvox Quomira Applications Settings 20.12"));
  EXPECT_EQ(settings.GetProfileInt("Settings", "Missing", 32832), 32832);
  EXPECT_EQ(settings.GetProfileString("Settings", "Missing", "fallback"), "fallback");
  EXPECT_TRUE(settings.WriteProfileInt("Settings", "ApplicationLook", 215));
  EXPECT_TRUE(settings.WriteProfileString("Recent File List", "File1", "/data/x y.pst"));
  EXPECT_TRUE(settings.WriteProfileString("Workspace\\Grid", "Widths", "10,20"));

  AppSettings reread("Tarvox Quomira Applications Settings 20.12", "Pelinor");
  EXPECT_EQ(reread.GetProfileInt("Settings", "ApplicationLook", 0), 215);
  EXPECT_EQ(reread.GetProfileString("Recent File List", "File1"), "/data/x y.pst");
  EXPECT_EQ(reread.GetProfileString("Workspace\\Grid", "Widths"), "10,20");
  EXPECT_EQ(AppSettings("Another Key", "Pelinor").GetProfileInt("Settings", "ApplicationLook", -1), -1);
}

TEST(SingleInstanceLock, ASecondHolderIsRefusedUntilTheFirstLetsGo) {
  auto first = std::make_unique<SingleInstanceLock>("TARVOX_PELINOR-test-one");
  EXPECT_FALSE(first->AlreadyExisted());
  EXPECT_TRUE(first->LockFilePath().startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR")));
  EXPECT_TRUE(SingleInstanceLock("TARVOX_PELINOR-test-one").AlreadyExisted());
  EXPECT_FALSE(SingleInstanceLock("TARVOX_PELINOR-test-other").AlreadyExisted());
  first.reset();
  EXPECT_FALSE(SingleInstanceLock("TARVOX_PELINOR-test-one").AlreadyExisted());
}

TEST(SingleInstanceLock, ALockLeftByADeadProcessDoesNotBlock) {
  const QByteArray path = QFile::encodeName(SingleInstanceLock("TARVOX_PELINOR-test-dead").LockFilePath());
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only async-signal-safe calls here.
    const int fd = open(path.constData(), O_RDWR | O_CREAT, 0600);
    const char ok = (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) ? '1' : '0';
    if (write(ready[1], &ok, 1) != 1) _exit(2);
    for (;;) pause();
  }
  close(ready[1]);
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  close(ready[0]);
  ASSERT_EQ(ok, '1');
  EXPECT_TRUE(SingleInstanceLock("TARVOX_PELINOR-test-dead").AlreadyExisted());
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_FALSE(SingleInstanceLock("TARVOX_PELINOR-test-dead").AlreadyExisted());
}

TEST(NamedLibrary, LoadsFromTheProgramFolderAndReportsTheLoadersText) {
  QString error;
  LibraryHandle probe = LoadNamedLibrary("platform_probe.so", &error);
  ASSERT_NE(probe, nullptr) << error.toStdString();
  auto answer = reinterpret_cast<int (*)()>(GetLibraryFunction(probe, "PelinorProbeAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(GetLibraryFunction(probe, "NoSuchFunction"), nullptr);
  FreeNamedLibrary(probe);

  error.clear();
  EXPECT_EQ(LoadNamedLibrary("missing_companion.so", &error), nullptr);
  EXPECT_TRUE(error.contains(ProgramFolder() + "/missing_companion.so")) << error.toStdString();
  EXPECT_TRUE(error.contains("No such file")) << error.toStdString();
}

TEST(Folders, ProgramDataAndTempFolders) {
  EXPECT_EQ(ProgramFolder(), QCoreApplication::applicationDirPath());

  const QString data = UserDataFolder();
  EXPECT_EQ(data, qEnvironmentVariable("XDG_DATA_HOME") + "/Tarvox Pelinor");
  EXPECT_TRUE(QFileInfo(data).isDir());

  const QString temp = PrivateTempFolder();
  EXPECT_EQ(temp, QDir::tempPath() + QString("/pelinor-%1").arg(geteuid()));
  EXPECT_FALSE(temp.endsWith('/'));
  struct stat info;
  ASSERT_EQ(lstat(QFile::encodeName(temp).constData(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(Folders, APlantedLinkIsNotUsedAsThePrivateTempFolder) {
  const QByteArray savedTmp = qgetenv("TMPDIR");
  QTemporaryDir planted(pelinor::test::SandboxDir() + "/planted-XXXXXX");
  const QString base = planted.path();
  QDir().mkpath(base + "/elsewhere");
  const QString expected = base + QString("/pelinor-%1").arg(geteuid());
  ASSERT_TRUE(QFile::link(base + "/elsewhere", expected));
  qputenv("TMPDIR", base.toUtf8());
  const QString temp = PrivateTempFolder();
  qputenv("TMPDIR", savedTmp);

  EXPECT_NE(temp, expected);
  EXPECT_TRUE(temp.startsWith(expected + "-")) << temp.toStdString();
  struct stat info;
  ASSERT_EQ(lstat(QFile::encodeName(temp).constData(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

}  // namespace
