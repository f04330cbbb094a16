#include "platform/OwnTemporaryFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool IsAlphanumeric(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The process id in a name "<prefix><pid>-<4 hex>[.<6 alphanumerics>]", or 0 when the rest of
// the name is anything else.
pid_t ProcessOfTemporaryName(const char* rest) {
  pid_t pid = 0;
  int digits = 0;
  for (; *rest >= '0' && *rest <= '9'; ++rest, ++digits) {
    if (digits == 9) return 0;
    pid = pid * 10 + (*rest - '0');
  }
  if (digits == 0 || *rest++ != '-') return 0;
  for (int i = 0; i < 4; ++i)
    if (!IsHexDigit(*rest++)) return 0;
  if (*rest == '\0') return pid;
  if (*rest++ != '.') return 0;
  for (int i = 0; i < 6; ++i)
    if (!IsAlphanumeric(*rest++)) return 0;
  return *rest == '\0' ? pid : 0;
}

}  // namespace

QString OwnTemporaryName(const QString& path) {
  return path + QStringLiteral(".~%1-%2")
                    .arg(::getpid())
                    .arg(QRandomGenerator::global()->generate() & 0xFFFF, 4, 16, QLatin1Char('0'));
}

void RemoveStaleTemporaryFiles(const QString& path) {
  const QFileInfo target(path);
  const QByteArray prefix = QFile::encodeName(target.fileName()) + ".~";
  DIR* folder = ::opendir(QFile::encodeName(target.absolutePath()).constData());
  if (!folder) return;
  const int folderFd = ::dirfd(folder);
  while (const dirent* entry = ::readdir(folder)) {
    if (std::strncmp(entry->d_name, prefix.constData(), size_t(prefix.size())) != 0) continue;
    const pid_t pid = ProcessOfTemporaryName(entry->d_name + prefix.size());
    // A live process (or one not ours to signal) may still be writing its file.
    if (pid <= 0 || pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    struct stat info;
    if (::fstatat(folderFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
    ::unlinkat(folderFd, entry->d_name, 0);
  }
  ::closedir(folder);
}
