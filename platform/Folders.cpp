#include "platform/Folders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <climits>
#include <fcntl.h>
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

QString PrivateTempFolder() {
  const QString base = WithoutTrailingSeparators(QDir::tempPath());
  const QString folder = base + QStringLiteral("/pelinor-%1").arg(geteuid());
  const QByteArray native = QFile::encodeName(folder);
  if (mkdir(native.constData(), 0700) == 0 || errno == EEXIST) {
    if (IsPrivateFolder(native)) return folder;
  }
  // The name is taken by someone else (or is not a folder): use a fresh private one instead.
  QByteArray pattern = QFile::encodeName(folder + QStringLiteral("-XXXXXX"));
  if (mkdtemp(pattern.data())) return QFile::decodeName(pattern);
  return base;
}
