#pragma once
// A folder on a file system that fills up: a tmpfs of the given size mounted for the test where
// the test may mount one (run as root), else an ordinary folder whose files the process may not
// grow past the size (RLIMIT_FSIZE: a write past it fails with EFBIG, as a full disk fails with
// ENOSPC). Unmounted, or the limit restored, when it goes.

#include <QString>
#include <QTemporaryDir>
#include <sys/resource.h>

namespace pelinor::test {

class SmallFileSystem {
 public:
  // What bounds the room: a mounted tmpfs where one may be mounted (else the limit on a file's
  // size), or the limit on a file's size alone.
  enum class Bound { DiskWherePossible, FileSizeOnly };
  explicit SmallFileSystem(qint64 bytes, Bound bound = Bound::DiskWherePossible);
  ~SmallFileSystem();
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool IsValid() const { return m_mounted || m_limited; }
  bool IsMounted() const { return m_mounted; }
  QString Path() const { return m_dir.path(); }
  // Gives the file system room again (a remount, or the old limit).
  bool Grow(qint64 bytes);
  // Fills a mounted file system with a filler file up to about room free bytes (a page at least).
  bool FillLeaving(qint64 room);

 private:
  void LimitFileSize(qint64 bytes);

  QTemporaryDir m_dir;
  bool m_mounted = false;
  bool m_limited = false;
  rlimit m_oldLimit{};
};

}  // namespace pelinor::test
