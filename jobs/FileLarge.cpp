#include "jobs/FileLarge.h"

#include "util/TextHelpers.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

CFileLarge::~CFileLarge() { Close(); }

QString CFileLarge::ErrorText(int code) {
  QString text = GetSystemErrorText(code);
  const int lineEnd = text.indexOf(QLatin1Char('\r'));
  if (lineEnd >= 0) text.truncate(lineEnd);
  return text.isEmpty() ? QStringLiteral("Unknown Error") : text;
}

bool CFileLarge::Open(const QString& path, bool shareNone) {
  Close();
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    m_strLastError = ErrorText(errno);
    return false;
  }
  struct stat info;
  const int statError = fstat(fd, &info) != 0 ? errno : (S_ISDIR(info.st_mode) ? EISDIR : 0);
  if (statError != 0) {
    m_strLastError = ErrorText(statError);
    ::close(fd);
    return false;
  }
  if (shareNone && flock(fd, LOCK_EX | LOCK_NB) != 0) {
    m_strLastError = ErrorText(errno);
    ::close(fd);
    return false;
  }
  m_hFile = fd;
  m_strLastError.clear();
  m_nSize = info.st_size;
  return true;
}

qint64 CFileLarge::GetSize() {
  if (m_nSize == 0 && m_hFile >= 0) {
    struct stat info;
    if (fstat(m_hFile, &info) != 0) {
      m_strLastError = ErrorText(errno);
      return -1;
    }
    m_nSize = info.st_size;
  }
  return m_hFile >= 0 ? m_nSize : -1;
}

qint64 CFileLarge::Seek(qint64 offset, int origin) {
  if (m_hFile < 0) return -1;
  const off_t position = lseek(m_hFile, static_cast<off_t>(offset), origin);
  if (position < 0) {
    m_strLastError = ErrorText(errno);
    return -1;
  }
  return position;
}

qint64 CFileLarge::Read(void* buffer, qint64 count) {
  if (m_hFile < 0) {
    m_strLastError = ErrorText(EBADF);
    return -1;
  }
  qint64 done = 0;
  while (done < count) {
    const ssize_t n = ::read(m_hFile, static_cast<char*>(buffer) + done, static_cast<size_t>(count - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      m_strLastError = ErrorText(errno);
      return -1;
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

void CFileLarge::Close() {
  if (m_hFile >= 0) {
    ::close(m_hFile);  // also drops the lock
    m_hFile = -1;
  }
}
