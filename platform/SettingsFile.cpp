/*
 * Reads a file only after checking, both by name and again on the opened descriptor, that it is a
 * regular file, telling a missing file apart from other failures. Files that cannot be used are
 * renamed to a free name beside them without replacing anything.
 */
#include "platform/SettingsFile.h"

#include <QDateTime>
#include <QFile>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

RegularFileRead ReadRegularFile(const QString& path, QByteArray& bytes, int* code) {
  bytes.clear();
  const QByteArray name = QFile::encodeName(path);
  // Maps an errno to a result: ENOENT gives Missing and any other value gives Failed. When code is
  // given, *code is set in both cases.
  const auto failed = [code](int error) {
    if (code) *code = error;
    return error == ENOENT ? RegularFileRead::Missing : RegularFileRead::Failed;
  };
  struct stat info;
  if (::stat(name.constData(), &info) != 0) return failed(errno);
  if (!S_ISREG(info.st_mode)) return RegularFileRead::NotRegular;
  // Opened without waiting: a FIFO put in the file's place after the check does not block here.
  const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return failed(errno);
  // Checked again on the descriptor, since the name may point at something else between stat and
  // open. A non-regular file here is closed without any read.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return RegularFileRead::NotRegular;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read cut short by a signal is retried. Any other error drops the bytes read so far, so
    // bytes is empty on every result but Read.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      bytes.clear();
      return failed(error);
    }
    if (n == 0) break;
    bytes.append(buffer, n);
  }
  ::close(fd);
  return RegularFileRead::Read;
}

bool IsMissingOrRegularFile(const QString& path) {
  struct stat info;
  // A missing name, or a path whose parent part is not a folder (ENOTDIR), counts as missing. Any
  // other stat failure, such as a denied permission, gives false.
  if (::stat(QFile::encodeName(path).constData(), &info) != 0) return errno == ENOENT || errno == ENOTDIR;
  return S_ISREG(info.st_mode);
}

QString SetFileAside(const QString& path) {
  const QString stem =
      path + QStringLiteral(".unusable-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  // Tries the stem, then "<stem>-2" up to "<stem>-999", so files set aside in the same second
  // still get distinct names.
  for (int n = 1; n < 1000; ++n) {
    const QString aside = n == 1 ? stem : stem + QStringLiteral("-%1").arg(n);
    // Never over another file: a name taken since the last try is skipped.
    if (::renameat2(AT_FDCWD, QFile::encodeName(path).constData(), AT_FDCWD, QFile::encodeName(aside).constData(),
                    RENAME_NOREPLACE) == 0)
      return aside;
    // Only a taken name moves on to the next try. Any other rename failure, or 999 taken names,
    // gives an empty string.
    if (errno != EEXIST) return {};
  }
  return {};
}
