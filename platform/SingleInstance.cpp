/*
 * Takes an exclusive, non-blocking flock on a per-name file in XDG_RUNTIME_DIR, or in the user's
 * temp folder when that is unset or missing. The lock is held through the open descriptor for the
 * object's lifetime.
 */
#include "platform/SingleInstance.h"

#include "platform/Folders.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
QString LockFolder() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QDir(runtime).exists()) return runtime;
  return UserTempFolder();
}

QString LockFileName(QString name) {
  for (QChar& c : name)
    if (c == QLatin1Char('/') || c.unicode() < 32) c = QLatin1Char('_');
  // An empty, "." or ".." name would not name a usable file, so it becomes "_".
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) name = QStringLiteral("_");
  return name + QStringLiteral(".lock");
}
}  // namespace

SingleInstanceLock::SingleInstanceLock(const QString& name)
    : m_path(LockFolder() + QLatin1Char('/') + LockFileName(name)) {
  // O_NOFOLLOW makes open fail on a symlink at the lock path rather than lock the file it points
  // at.
  m_fd = open(QFile::encodeName(m_path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (m_fd < 0) return;  // no lock file: nothing can tell another instance apart
  int rc;
  do {
    rc = flock(m_fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Only EWOULDBLOCK means another holder. Any other flock failure leaves AlreadyExisted false
    // and no lock held.
    m_alreadyExisted = errno == EWOULDBLOCK;
    close(m_fd);
    m_fd = -1;
  }
}

SingleInstanceLock::~SingleInstanceLock() {
  if (m_fd >= 0) close(m_fd);
}
