#include "util/WholeFile.h"

#include "platform/OwnTemporaryFiles.h"
#include "util/TextHelpers.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 kBufferSize = 256 * 1024;

mode_t ModeBits(QFileDevice::Permissions permissions) {
  mode_t mode = 0;
  if (permissions & QFileDevice::ReadOwner) mode |= S_IRUSR;
  if (permissions & QFileDevice::WriteOwner) mode |= S_IWUSR;
  if (permissions & QFileDevice::ExeOwner) mode |= S_IXUSR;
  if (permissions & QFileDevice::ReadGroup) mode |= S_IRGRP;
  if (permissions & QFileDevice::WriteGroup) mode |= S_IWGRP;
  if (permissions & QFileDevice::ExeGroup) mode |= S_IXGRP;
  if (permissions & QFileDevice::ReadOther) mode |= S_IROTH;
  if (permissions & QFileDevice::WriteOther) mode |= S_IWOTH;
  if (permissions & QFileDevice::ExeOther) mode |= S_IXOTH;
  return mode;
}

}  // namespace

WholeFileWriter::WholeFileWriter(const QString& path, QFileDevice::Permissions mode) : m_path(path), m_mode(mode) {}

WholeFileWriter::~WholeFileWriter() {
  Discard();
  if (isOpen()) QIODevice::close();
}

bool WholeFileWriter::Fail(int code) {
  if (m_error.isEmpty()) m_error = FileErrorText(code);
  setErrorString(m_error);
  Discard();
  return false;
}

void WholeFileWriter::Discard() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  if (!m_tempPath.isEmpty()) ::unlink(QFile::encodeName(m_tempPath).constData());
  m_tempPath.clear();
  m_buffer.clear();
}

bool WholeFileWriter::Open() {
  const QByteArray target = QFile::encodeName(m_path);
  struct stat info;
  mode_t mode = m_mode ? ModeBits(m_mode) : mode_t(0666);
  bool keepMode = false;
  if (::lstat(target.constData(), &info) == 0) {
    if (S_ISLNK(info.st_mode)) {
      m_error = QStringLiteral("a symbolic link is in the file's place");
      return Fail(0);
    }
    if (!S_ISREG(info.st_mode)) {
      m_error = S_ISDIR(info.st_mode) ? QStringLiteral("a folder is in the file's place")
                                      : QStringLiteral("something that is not a file is in the file's place");
      return Fail(0);
    }
    // A file replaced keeps its mode, unless the caller names one (a file of secrets stays 0600).
    if (!m_mode) mode = info.st_mode & 07777;
    keepMode = true;
  } else if (errno != ENOENT) {
    return Fail(errno);
  }
  // What a killed run left beside this file goes first.
  RemoveStaleTemporaryFiles(m_path);
  // A new name each time, created exclusively: a link or file planted there is never written
  // through.
  for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
    m_tempPath = OwnTemporaryName(m_path);
    m_fd = ::open(QFile::encodeName(m_tempPath).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (m_fd < 0) {
      const int code = errno;
      m_tempPath.clear();
      if (code != EEXIST) return Fail(code);
    }
  }
  if (m_fd < 0) return Fail(EEXIST);
  // The umask trims the mode at creation; a file replaced keeps exactly the mode it had.
  if ((keepMode || m_mode) && ::fchmod(m_fd, mode) != 0) return Fail(errno);
  return QIODevice::open(QIODevice::WriteOnly);
}

bool WholeFileWriter::WriteOut(const char* data, qint64 size) {
  while (size > 0) {
    const ssize_t n = ::write(m_fd, data, size_t(size));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail(n < 0 ? errno : ENOSPC);
    data += n;
    size -= n;
  }
  return true;
}

bool WholeFileWriter::seek(qint64 pos) {
  if (m_fd < 0 || !WriteOut(m_buffer.constData(), m_buffer.size())) return false;
  m_buffer.clear();
  if (::lseek(m_fd, pos, SEEK_SET) < 0) return Fail(errno);
  return QIODevice::seek(pos);
}

qint64 WholeFileWriter::writeData(const char* data, qint64 size) {
  if (m_fd < 0) return -1;
  m_end = qMax(m_end, pos() + size);
  if (m_buffer.size() + size > kBufferSize) {
    if (!WriteOut(m_buffer.constData(), m_buffer.size())) return -1;
    m_buffer.clear();
    if (size > kBufferSize) return WriteOut(data, size) ? size : -1;
  }
  m_buffer.append(data, size);
  return size;
}

bool WholeFileWriter::Commit() {
  if (m_fd < 0) return false;
  if (!WriteOut(m_buffer.constData(), m_buffer.size())) return false;
  m_buffer.clear();
  // The data reaches the disk before the name does: a commit never puts a short file in the old one's place.
  if (::fsync(m_fd) != 0) return Fail(errno);
  const int fd = m_fd;
  m_fd = -1;
  if (::close(fd) != 0) return Fail(errno);
  if (::rename(QFile::encodeName(m_tempPath).constData(), QFile::encodeName(m_path).constData()) != 0)
    return Fail(errno);
  m_tempPath.clear();
  QIODevice::close();
  // The new name itself reaches the disk; a folder that cannot be synced leaves the file written.
  const int folder = ::open(QFile::encodeName(QFileInfo(m_path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return true;
}

bool WriteWholeFile(const QString& path, const QByteArray& bytes, QString* error, QFileDevice::Permissions mode) {
  WholeFileWriter file(path, mode);
  if (file.Open() && file.write(bytes) == bytes.size() && file.Commit()) return true;
  if (error) *error = file.Error();
  return false;
}
