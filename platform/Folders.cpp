#include "platform/Folders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <ftw.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString WithoutTrailingSeparators(QString path) {
  while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
  return path;
}

// True when path is a real directory (not a link) of ours that nobody else can enter.
bool IsPrivateFolder(const QByteArray& path) {
  struct stat info;
  if (lstat(path.constData(), &info) != 0) return false;
  if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid()) return false;
  if ((info.st_mode & 0777) != 0700 && chmod(path.constData(), 0700) != 0) return false;
  return true;
}

// folder, created 0700 when missing; empty unless it ends up a private folder of ours.
QString MakePrivateFolder(const QString& folder) {
  const QByteArray native = QFile::encodeName(folder);
  if (mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return {};
  return IsPrivateFolder(native) ? folder : QString();
}

// True when the runtime folder is one the session gave us: absolute, ours, closed to others.
bool IsUsableRuntimeFolder(const QString& runtime) {
  if (runtime.isEmpty() || !QDir::isAbsolutePath(runtime)) return false;
  struct stat info;
  if (stat(QFile::encodeName(runtime).constData(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 0077) == 0;
}

int RemoveEntry(const char* path, const struct stat*, int type, struct FTW*) {
  if (type == FTW_DP) rmdir(path);
  else unlink(path);
  return 0;
}

// Removes the folder at path with everything in it; links are removed, never followed.
void RemoveFolderTree(const QString& path) {
  nftw(QFile::encodeName(path).constData(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

constexpr char kRunPrefix[] = "run-";

}  // namespace

namespace platform_detail {

QString ChooseUserTempFolder(const QString& runtimeIn, const QString& tempIn, const QString& cacheIn) {
  const QString runtime = WithoutTrailingSeparators(runtimeIn);
  if (IsUsableRuntimeFolder(runtime)) {
    const QString folder = MakePrivateFolder(runtime + QStringLiteral("/pelinor"));
    if (!folder.isEmpty()) return folder;
  }
  const QString temp = MakePrivateFolder(WithoutTrailingSeparators(tempIn) + QStringLiteral("/pelinor-%1").arg(geteuid()));
  if (!temp.isEmpty()) return temp;
  // The shared name is taken by someone else: a folder under the user's cache instead.
  const QString parent = WithoutTrailingSeparators(cacheIn) + QStringLiteral("/Tarvox Pelinor");
  QDir().mkpath(parent);
  const QString folder = parent + QStringLiteral("/tmp");
  MakePrivateFolder(folder);
  return folder;  // when it is no private folder, writes there fail rather than go elsewhere
}

void RemoveStaleRunFolders(const QString& base) {
  const QStringList locks = QDir(base).entryList({QString::fromLatin1(kRunPrefix) + QStringLiteral("*.lock")},
                                                 QDir::Files | QDir::Hidden | QDir::System);
  for (const QString& lockName : locks) {
    const QString lockPath = base + u'/' + lockName;
    const int fd = open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      RemoveFolderTree(lockPath.chopped(5));
      unlink(QFile::encodeName(lockPath).constData());
    }
    close(fd);
  }
}

}  // namespace platform_detail

namespace {

struct RunFolder {
  QString path;
  QByteArray lockPath;
  pid_t owner = 0;
  std::mutex mutex;
  QStringList extraFolders;  // MakePrivateFolderIn's, removed with the run folder
};

RunFolder& ThisRun() {
  static RunFolder run;
  return run;
}

void RemoveRunFolderAtExit() {
  RunFolder& run = ThisRun();
  // A forked child that exits must not take its parent's files.
  if (run.path.isEmpty() || run.owner != getpid()) return;
  RemoveFolderTree(run.path);
  unlink(run.lockPath.constData());
  std::lock_guard lock(run.mutex);
  for (const QString& folder : run.extraFolders) RemoveFolderTree(folder);
}

QString DecidePrivateTempFolder() {
  const QString base = UserTempFolder();
  platform_detail::RemoveStaleRunFolders(base);
  for (int attempt = 0; attempt < 100; ++attempt) {
    QByteArray pattern = QFile::encodeName(base + u'/' + QString::fromLatin1(kRunPrefix) + QStringLiteral("XXXXXX"));
    if (!mkdtemp(pattern.data())) break;
    const QByteArray lockPath = pattern + ".lock";
    const int fd = open(lockPath.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      rmdir(pattern.constData());
      continue;
    }
    // Held for the life of the process (the descriptor is never closed).
    flock(fd, LOCK_EX);
    struct stat held, named;
    if (fstat(fd, &held) != 0 || stat(lockPath.constData(), &named) != 0 || held.st_ino != named.st_ino) {
      // Another starting process took this name for a stale one in between: try another.
      close(fd);
      continue;
    }
    RunFolder& run = ThisRun();
    run.path = QFile::decodeName(pattern);
    run.lockPath = lockPath;
    run.owner = getpid();
    std::atexit(RemoveRunFolderAtExit);
    return run.path;
  }
  return base;
}

}  // namespace

QString ProgramFolder() {
  char buffer[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return QDir::currentPath();
  const QString exe = QString::fromLocal8Bit(buffer, static_cast<int>(length));
  return WithoutTrailingSeparators(QFileInfo(exe).absolutePath());
}

QString UserDataFolder() {
  QString base = qEnvironmentVariable("XDG_DATA_HOME");
  if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.local/share");
  const QString folder = WithoutTrailingSeparators(base) + QStringLiteral("/Tarvox Pelinor");
  QDir().mkpath(folder);
  return folder;
}

QString UserTempFolder() {
  static const QString folder = [] {
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (cache.isEmpty() || !QDir::isAbsolutePath(cache)) cache = QDir::homePath() + QStringLiteral("/.cache");
    return platform_detail::ChooseUserTempFolder(qEnvironmentVariable("XDG_RUNTIME_DIR"), QDir::tempPath(), cache);
  }();
  return folder;
}

QString PrivateTempFolder() {
  static const QString folder = DecidePrivateTempFolder();
  // Recreated when something removed it while the process runs.
  if (!QFileInfo::exists(folder)) MakePrivateFolder(folder);
  return folder;
}

QString MakePrivateFolderIn(const QString& parentIn) {
  const QString parent = WithoutTrailingSeparators(parentIn);
  if (parent.isEmpty() || !QDir::isAbsolutePath(parent) || !QFileInfo(parent).isDir()) return {};
  PrivateTempFolder();  // the exit handler that removes the folder is in place from here on
  QByteArray pattern = QFile::encodeName(parent + QStringLiteral("/pelinor-XXXXXX"));
  if (!mkdtemp(pattern.data())) return {};
  const QString folder = QFile::decodeName(pattern);
  RunFolder& run = ThisRun();
  std::lock_guard lock(run.mutex);
  run.extraFolders << folder;
  return folder;
}
