/*
 * Gives a test a folder that runs out of room. It mounts a tmpfs of the given size where asked and
 * permitted; otherwise it lowers the process's soft limit on file size and keeps the old limit.
 * Grow and FillLeaving act on whichever bound was set, and the destructor detaches the mount or
 * restores the limit.
 */
#include "tests/support/SmallFileSystem.h"

#include <QByteArray>
#include <QFile>
#include <csignal>
#include <sys/mount.h>

namespace pelinor::test {

namespace {

QByteArray SizeOption(qint64 bytes) { return "size=" + QByteArray::number(bytes); }

}  // namespace

SmallFileSystem::SmallFileSystem(qint64 bytes, Bound bound) {
  if (!m_dir.isValid()) return;
  const QByteArray path = QFile::encodeName(m_dir.path());
  m_mounted = bound == Bound::DiskWherePossible &&
              ::mount("tmpfs", path.constData(), "tmpfs", 0, SizeOption(bytes).constData()) == 0;
  // A failed mount falls back to the size limit, so m_mounted and m_limited are never both set.
  if (!m_mounted) LimitFileSize(bytes);
}

SmallFileSystem::~SmallFileSystem() {
  if (m_mounted) ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
  if (m_limited) ::setrlimit(RLIMIT_FSIZE, &m_oldLimit);
}

void SmallFileSystem::LimitFileSize(qint64 bytes) {
  if (::getrlimit(RLIMIT_FSIZE, &m_oldLimit) != 0) return;
  // A write past the limit then fails with EFBIG instead of ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit = m_oldLimit;
  limit.rlim_cur = static_cast<rlim_t>(bytes);
  m_limited = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

bool SmallFileSystem::FillLeaving(qint64 room) {
  if (!m_mounted) return false;
  QFile filler(m_dir.filePath(QStringLiteral("filler")));
  if (!filler.open(QIODevice::WriteOnly | QIODevice::Append)) return false;
  const QByteArray block(4096, 'f');
  // Writes blocks until one is short or a flush fails. For example, a full 1048576-byte filler
  // with room 8192 is cut to 1040384 bytes.
  while (filler.write(block) == block.size() && filler.flush()) {
  }
  filler.close();
  const qint64 full = filler.size();
  return filler.resize(qMax<qint64>(0, full - room));
}

bool SmallFileSystem::Grow(qint64 bytes) {
  if (m_mounted)
    return ::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", MS_REMOUNT,
                   SizeOption(bytes).constData()) == 0;
  // Without a mount, Grow restores the old limit whatever bytes asks for.
  return m_limited && ::setrlimit(RLIMIT_FSIZE, &m_oldLimit) == 0;
}

}  // namespace pelinor::test
