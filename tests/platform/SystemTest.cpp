/*
 * Tests the platform layer's system services: settings files that round-trip, survive damage and a
 * full disk, a single-instance lock taken with flock, libraries loaded from the program folder,
 * and the user's data and temporary folders. Some cases need outside help. The full-disk case
 * skips unless the helper can mount a small file system. The temp-folder cleanup case runs this
 * test program again, once for each of two disabled tests, and reads the child's folder from its
 * standard output. Those child tests are disabled, so they run only when named with
 * --gtest_also_run_disabled_tests.
 */
#include "platform/Folders.h"
#include "platform/Library.h"
#include "platform/Settings.h"
#include "platform/SingleInstance.h"
#include "tests/support/SmallFileSystem.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <functional>
#include <QTemporaryDir>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A missing key gives back the caller's default. Written values are read back by a second object
// built with the same two names.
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
  // An object under another first name has its own file, so the value written above is not seen
  // and the default -1 comes back.
  EXPECT_EQ(AppSettings("Another Key", "Pelinor").GetProfileInt("Settings", "ApplicationLook", -1), -1);
}

// A settings file that cannot be parsed is set aside as it is, never written over; the user is
// told once, and the program goes on with its defaults and a new file.
TEST(AppSettings, ADamagedSettingsFileIsKeptAsideAndTheUserTold) {
  // Drains notices left by earlier tests, so the count below sees only this test's notice.
  AppSettings::TakeNotices();
  const QString path = AppSettings("Damaged Key", "Pelinor").FileName();
  QDir().mkpath(QFileInfo(path).absolutePath());
  // The third section header has no closing bracket, which is what makes this file damaged.
  const QByteArray damaged = "[Settings]\nApplicationLook=215\n[Recent File List\nFile1=/data/a.pst\n";
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(damaged);
  }
  AppSettings settings("Damaged Key", "Pelinor");
  // Nothing is taken from the damaged file, so the default -1 comes back even for the key written
  // in it.
  EXPECT_EQ(settings.GetProfileInt("Settings", "ApplicationLook", -1), -1);
  const QStringList notices = AppSettings::TakeNotices();
  ASSERT_EQ(notices.size(), 1) << notices.join('\n').toStdString();
  EXPECT_TRUE(notices[0].contains("cannot be used (it is damaged). It is kept as")) << notices[0].toStdString();
  // Exactly one copy named Pelinor.ini.unusable-something is kept beside the settings file, byte
  // for byte as it was written.
  const QStringList aside = QDir(QFileInfo(path).absolutePath()).entryList({"Pelinor.ini.unusable-*"}, QDir::Files);
  ASSERT_EQ(aside.size(), 1);
  QFile kept(QFileInfo(path).absolutePath() + "/" + aside[0]);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), damaged);

  // Writing after the damage creates a new file that a fresh object reads, and no second notice is
  // raised.
  EXPECT_TRUE(settings.WriteProfileInt("Settings", "ApplicationLook", 216));
  EXPECT_EQ(AppSettings("Damaged Key", "Pelinor").GetProfileInt("Settings", "ApplicationLook", -1), 216);
  EXPECT_TRUE(AppSettings::TakeNotices().isEmpty());
}

// On a full disk a settings write fails and says so; the earlier settings file stays as it was
// and no temporary file is left beside it. (Qt's own write put a file cut short in its place: a
// file smaller than its buffer is written at the last flush, whose failure it does not see.)
TEST(AppSettings, AWriteOnAFullDiskLeavesTheEarlierFileWhole) {
  pelinor::test::SmallFileSystem disk(1024 * 1024);
  // Skips rather than fails when the helper could not mount its file system.
  if (!disk.IsMounted()) GTEST_SKIP() << "needs a small file system mounted";
  const QByteArray config = qgetenv("XDG_CONFIG_HOME");
  // Qt settles the settings folder once per process; it is moved for this test and back.
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(disk.Path()));
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, disk.Path());
  // Puts both back on every way out of the test, a failed ASSERT included.
  const auto restore = qScopeGuard([&] {
    qputenv("XDG_CONFIG_HOME", config);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QFile::decodeName(config));
  });

  AppSettings settings("Full Key", "Pelinor");
  // One hundred lines such as File100=/data/mail/archive 100/ followed by 70 letters, close to 100
  // bytes each, make a file of roughly 10 KB.
  for (int i = 1; i <= 100; ++i)
    ASSERT_TRUE(settings.WriteProfileString("Recent File List", QString("File%1").arg(i),
                                            QString("/data/mail/archive %1/").arg(i) + QString(70, QChar('a'))));
  const QString path = settings.FileName();
  ASSERT_TRUE(path.startsWith(disk.Path()));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray before = file.readAll();
  file.close();
  // The file must be larger than 8192 bytes yet smaller than Qt's buffer, which is the case whose
  // failing last flush Qt does not see.
  ASSERT_GT(before.size(), 8192);
  ASSERT_LT(before.size(), 16000);  // under Qt's write buffer

  // The disk is filled so that the file of roughly 10 KB cannot be written again in full.
  ASSERT_TRUE(disk.FillLeaving(4096));
  EXPECT_FALSE(settings.WriteProfileInt("Settings", "ApplicationLook", 216));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), before);
  file.close();
  // Only Pelinor.ini remains, hidden files counted, so the failed write left no temporary file
  // behind.
  EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden), QStringList{"Pelinor.ini"});
  EXPECT_EQ(AppSettings("Full Key", "Pelinor").GetProfileString("Recent File List", "File100"),
            "/data/mail/archive 100/" + QString(70, QChar('a')));

  // Once the disk has grown, the same object writes again, and the entries written before the
  // failure are still there.
  ASSERT_TRUE(disk.Grow(4 * 1024 * 1024));
  EXPECT_TRUE(settings.WriteProfileInt("Settings", "ApplicationLook", 216));
  EXPECT_EQ(AppSettings("Full Key", "Pelinor").GetProfileInt("Settings", "ApplicationLook", -1), 216);
  EXPECT_EQ(AppSettings("Full Key", "Pelinor").GetProfileString("Recent File List", "File1"),
            "/data/mail/archive 1/" + QString(70, QChar('a')));
}

TEST(SingleInstanceLock, ASecondHolderIsRefusedUntilTheFirstLetsGo) {
  // Held in a unique_ptr so the first holder can be let go partway through the test with reset.
  auto first = std::make_unique<SingleInstanceLock>("TARVOX_PELINOR-test-one");
  EXPECT_FALSE(first->AlreadyExisted());
  EXPECT_TRUE(first->LockFilePath().startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR")));
  // A second lock under the same name in the same process reports the name as taken, while any
  // other name is free.
  EXPECT_TRUE(SingleInstanceLock("TARVOX_PELINOR-test-one").AlreadyExisted());
  EXPECT_FALSE(SingleInstanceLock("TARVOX_PELINOR-test-other").AlreadyExisted());
  first.reset();
  // Once the first holder is destroyed, the name is free again.
  EXPECT_FALSE(SingleInstanceLock("TARVOX_PELINOR-test-one").AlreadyExisted());
}

TEST(SingleInstanceLock, ALockLeftByADeadProcessDoesNotBlock) {
  // A temporary lock object only gives the lock file's path. It is destroyed at the end of the
  // statement, before the fork.
  const QByteArray path = QFile::encodeName(SingleInstanceLock("TARVOX_PELINOR-test-dead").LockFilePath());
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // The child takes the flock and holds it until it is killed.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only async-signal-safe calls here.
    const int fd = open(path.constData(), O_RDWR | O_CREAT, 0600);
    // The child writes '1' only when it holds the lock. Any other answer fails the test before the
    // check.
    const char ok = (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) ? '1' : '0';
    if (write(ready[1], &ok, 1) != 1) _exit(2);
    // Waits for a signal, keeping the lock held.
    for (;;) pause();
  }
  // Closing the parent's copy of the write end means read returns 0 instead of blocking if the
  // child ends without writing.
  close(ready[1]);
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  close(ready[0]);
  ASSERT_EQ(ok, '1');
  // While the child lives, its lock blocks.
  EXPECT_TRUE(SingleInstanceLock("TARVOX_PELINOR-test-dead").AlreadyExisted());
  kill(child, SIGKILL);
  int status = 0;
  // Waiting until the child is gone ensures its descriptor, and with it the flock, is released
  // before the next check.
  waitpid(child, &status, 0);
  EXPECT_FALSE(SingleInstanceLock("TARVOX_PELINOR-test-dead").AlreadyExisted());
}

TEST(NamedLibrary, LoadsFromTheProgramFolderAndReportsTheLoadersText) {
  QString error;
  // Given only a file name, which is looked for in the program folder, as the missing-library case
  // below shows.
  LibraryHandle probe = LoadNamedLibrary("platform_probe.so", &error);
  ASSERT_NE(probe, nullptr) << error.toStdString();
  auto answer = reinterpret_cast<int (*)()>(GetLibraryFunction(probe, "PelinorProbeAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  // A name the library lacks gives null rather than an error.
  EXPECT_EQ(GetLibraryFunction(probe, "NoSuchFunction"), nullptr);
  FreeNamedLibrary(probe);

  error.clear();
  EXPECT_EQ(LoadNamedLibrary("missing_companion.so", &error), nullptr);
  // The error text names the full path that was tried in the program folder, together with the
  // system's no-such-file reason.
  EXPECT_TRUE(error.contains(ProgramFolder() + "/missing_companion.so")) << error.toStdString();
  EXPECT_TRUE(error.contains("No such file")) << error.toStdString();
}

// Functions are looked up once per thread; a library let go takes what was looked up in it
// along, even where the next library is loaded at the same address.
TEST(NamedLibrary, LookupsDoNotOutliveTheirLibrary) {
  QString error;
  LibraryHandle probe = LoadNamedLibrary("platform_probe.so", &error);
  ASSERT_NE(probe, nullptr) << error.toStdString();
  EXPECT_EQ(GetLibraryFunction(probe, "PelinorOtherProbeAnswer"), nullptr);
  void* answer = GetLibraryFunction(probe, "PelinorProbeAnswer");
  // A second lookup of the same name gives the same address.
  EXPECT_EQ(GetLibraryFunction(probe, "PelinorProbeAnswer"), answer);
  FreeNamedLibrary(probe);

  // The second library may be loaded at the freed library's address. The failure message tells
  // which case happened, since a lookup kept from the first library could only show up there.
  LibraryHandle other = LoadNamedLibrary("platform_probe2.so", &error);
  ASSERT_NE(other, nullptr) << error.toStdString();
  auto otherAnswer = reinterpret_cast<int (*)()>(GetLibraryFunction(other, "PelinorOtherProbeAnswer"));
  ASSERT_NE(otherAnswer, nullptr) << (other == probe ? "at the first one's address" : "elsewhere");
  EXPECT_EQ(otherAnswer(), 7);
  // A name looked up in the first library must not be found through the second.
  EXPECT_EQ(GetLibraryFunction(other, "PelinorProbeAnswer"), nullptr);
  FreeNamedLibrary(other);
}

TEST(Folders, ProgramDataAndTempFolders) {
  EXPECT_EQ(ProgramFolder(), QCoreApplication::applicationDirPath());

  const QString data = UserDataFolder();
  // The data folder is made under XDG_DATA_HOME from the test environment and must exist after the
  // call.
  EXPECT_EQ(data, qEnvironmentVariable("XDG_DATA_HOME") + "/Tarvox Pelinor");
  EXPECT_TRUE(QFileInfo(data).isDir());

  // The runtime folder is preferred; the process's own folder lies inside the user's.
  EXPECT_EQ(UserTempFolder(), qEnvironmentVariable("XDG_RUNTIME_DIR") + "/pelinor");
  // The private folder sits directly inside the user's temp folder and is the same on each call.
  const QString temp = PrivateTempFolder();
  EXPECT_EQ(QFileInfo(temp).absolutePath(), UserTempFolder());
  EXPECT_EQ(PrivateTempFolder(), temp);
  // Both folders must be real directories, since lstat reports a link as a link, and owner-only,
  // 0700.
  for (const QString& folder : {UserTempFolder(), temp}) {
    struct stat info;
    ASSERT_EQ(lstat(QFile::encodeName(folder).constData(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
  }
}

// Each case plants what another user could have left; the choice is always a private folder of
// ours and never the shared temporary folder itself.
TEST(Folders, TheUsersTempFolderIsPrivateWhateverIsPlanted) {
  QTemporaryDir root(pelinor::test::SandboxDir() + "/choice-XXXXXX");
  const QString uid = QString::number(geteuid());
  struct Case {
    const char* name;
    std::function<void(const QString& runtime, const QString& temp)> plant;
    const char* expected;  // relative to the case folder
  };
  // A private runtime folder wins. Without one, or when it is open to others, tmp/pelinor-UID is
  // used. When that name is already taken by a link or a file, the cache folder's tmp is chosen.
  const Case cases[] = {
      {"private runtime folder", [](const QString&, const QString&) {}, "runtime/pelinor"},
      {"runtime folder open to others",
       [](const QString& runtime, const QString&) { QFile::setPermissions(runtime, QFile::Permissions(0x7777)); },
       "tmp/pelinor-UID"},
      {"no runtime folder", [](const QString& runtime, const QString&) { QDir(runtime).removeRecursively(); },
       "tmp/pelinor-UID"},
      {"link planted under the temporary name",
       [&](const QString& runtime, const QString& temp) {
         QDir(runtime).removeRecursively();
         QDir().mkpath(temp + "/elsewhere");
         QFile::link(temp + "/elsewhere", temp + "/pelinor-" + uid);
       },
       "cache/Tarvox Pelinor/tmp"},
      {"file planted under the temporary name",
       [&](const QString& runtime, const QString& temp) {
         QDir(runtime).removeRecursively();
         QFile file(temp + "/pelinor-" + uid);
         ASSERT_TRUE(file.open(QIODevice::WriteOnly));
       },
       "cache/Tarvox Pelinor/tmp"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString dir = root.filePath(QString::number(index++));
    // Each case gets its own numbered folder with runtime, tmp and cache inside.
    for (const char* sub : {"runtime", "tmp", "cache"}) ASSERT_TRUE(QDir().mkpath(dir + "/" + sub));
    // runtime is made owner-only first, so a case that plants nothing finds a private runtime
    // folder.
    QFile::setPermissions(dir + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    c.plant(dir + "/runtime", dir + "/tmp");
    const QString chosen =
        platform_detail::ChooseUserTempFolder(dir + "/runtime", dir + "/tmp/", dir + "/cache");
    // UID in the expected text is replaced by this process's effective user id.
    EXPECT_EQ(chosen, dir + "/" + QString::fromLatin1(c.expected).replace("UID", uid));
    struct stat info;
    ASSERT_EQ(lstat(QFile::encodeName(chosen).constData(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
  }
}

// Runs this test program again for one disabled test; its output is the child's temporary folder.
QString RunChild(const char* test, QString* extra = nullptr) {
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Keeps the child's sandbox, so its folders can be looked at afterwards. The parent removes them
  // at the end of the test.
  env.insert("PELINOR_KEEP_SANDBOX", "1");
  child.setProcessEnvironment(env);
  child.start(QCoreApplication::applicationFilePath(),
              {QString("--gtest_filter=Folders.DISABLED_%1").arg(test), "--gtest_also_run_disabled_tests"});
  // Waits up to 60 seconds.
  EXPECT_TRUE(child.waitForFinished(60000));
  const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split('\n');
  // The extra= line fills *extra when it is asked for. The temp= line is returned, or else an
  // empty string with a test failure.
  for (const QString& line : lines)
    if (extra && line.startsWith("extra=")) *extra = line.mid(6);
  for (const QString& line : lines)
    if (line.startsWith("temp=")) return line.mid(5);
  ADD_FAILURE() << "no temporary folder in the child's output";
  return {};
}

TEST(Folders, DISABLED_ChildWritesIntoItsTempFolder) {
  const QString temp = PrivateTempFolder();
  QFile file(temp + "/opened.msg");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  const QString chosen = pelinor::test::SandboxDir() + "/chosen";
  ASSERT_TRUE(QDir().mkpath(chosen));
  // A private folder made in a chosen place must also go at exit, while the chosen folder itself
  // stays.
  const QString extra = MakePrivateFolderIn(chosen);
  ASSERT_TRUE(extra.startsWith(chosen + "/pelinor-"));
  QFile inside(extra + "/work.tmp");
  ASSERT_TRUE(inside.open(QIODevice::WriteOnly));
  printf("temp=%s\nextra=%s\n", qPrintable(temp), qPrintable(extra));
  fflush(stdout);
}

TEST(Folders, DISABLED_ChildCrashesWithFilesInItsTempFolder) {
  const QString temp = PrivateTempFolder();
  QFile file(temp + "/preview.mht");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  // Printed for RunChild and flushed here, because _exit skips stdio's own flush.
  printf("temp=%s\n", qPrintable(temp));
  fflush(stdout);
  _exit(3);  // no exit handlers: as a crash leaves things
}

TEST(Folders, TempFilesGoAtExitAndThoseOfEndedProcessesAtTheNextStart) {
  QString extra;
  const QString exited = RunChild("ChildWritesIntoItsTempFolder", &extra);
  ASSERT_FALSE(exited.isEmpty());
  ASSERT_FALSE(extra.isEmpty());
  // After a normal exit, the child's temp folder, its extra folder and the lock file are gone,
  // while the folder that held extra stays.
  EXPECT_FALSE(QFileInfo::exists(exited));
  EXPECT_FALSE(QFileInfo::exists(extra));
  EXPECT_TRUE(QFileInfo(QFileInfo(extra).absolutePath()).isDir());
  EXPECT_FALSE(QFileInfo::exists(exited + ".lock"));

  const QString crashed = RunChild("ChildCrashesWithFilesInItsTempFolder");
  ASSERT_FALSE(crashed.isEmpty());
  // After the crash, the child's folder and its file are still there.
  ASSERT_TRUE(QFileInfo::exists(crashed + "/preview.mht"));
  const QString base = QFileInfo(crashed).absolutePath();
  // A live process's folder (its lock held) stays.
  QDir().mkpath(base + "/run-live");
  QFile lock(base + "/run-live.lock");
  ASSERT_TRUE(lock.open(QIODevice::ReadWrite));
  // Locked here, so the cleanup sees this folder's owner as alive.
  ASSERT_EQ(flock(lock.handle(), LOCK_EX), 0);
  platform_detail::RemoveStaleRunFolders(base);
  EXPECT_FALSE(QFileInfo::exists(crashed));
  EXPECT_FALSE(QFileInfo::exists(crashed + ".lock"));
  EXPECT_TRUE(QFileInfo::exists(base + "/run-live"));
  lock.close();
  // The children kept their sandboxes: remove them.
  for (const QString& temp : {exited, crashed}) {
    QString sandbox = temp;
    // Climbs from each child folder up to its pelinor-test- sandbox. The size check keeps an empty
    // path or the root from being removed.
    while (!sandbox.isEmpty() && !QFileInfo(sandbox).fileName().startsWith("pelinor-test-"))
      sandbox = QFileInfo(sandbox).absolutePath();
    if (sandbox.size() > 1) QDir(sandbox).removeRecursively();
  }
}

}  // namespace
