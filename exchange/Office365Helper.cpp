#include "exchange/Office365Helper.h"

#include "companions/o365list/HelperProtocol.h"
#include "platform/Folders.h"
#include "platform/Settings.h"

#include <QDir>
#include <QFile>
#include <QtEndian>
#include <chrono>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <cerrno>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written <= 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

bool ReadAll(int fd, char* data, size_t size) {
  while (size > 0) {
    const ssize_t got = ::read(fd, data, size);
    if (got <= 0) return false;
    data += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}
}  // namespace

COffice365Helper& COffice365Helper::Instance() {
  static COffice365Helper helper;
  return helper;
}

QString COffice365Helper::ProgramPath() {
  return ProgramFolder() + "/" + QString::fromLatin1(o365::kHelperName);
}

QString COffice365Helper::Folder() {
  std::lock_guard guard(m_lock);
  return m_folder;
}

bool COffice365Helper::IsRunning() {
  std::lock_guard guard(m_lock);
  if (m_pid <= 0) return false;
  int status = 0;
  if (::waitpid(m_pid, &status, WNOHANG) == 0) return true;
  m_pid = 0;
  return false;
}

void COffice365Helper::End() {
  std::lock_guard guard(m_lock);
  if (m_pid <= 0) return;
  ::kill(m_pid, SIGTERM);
  // Asked to end, it quits at once; one that does not within 3 seconds is killed.
  int status = 0;
  for (int waited = 0; ::waitpid(m_pid, &status, WNOHANG) == 0; waited += 20) {
    if (waited == 3000) ::kill(m_pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  m_pid = 0;
}

bool COffice365Helper::Start() {
  if (IsRunning()) return true;
  {
    std::lock_guard guard(m_lock);
    if (m_folder.isEmpty()) {
      // Folders and sockets a crashed run left behind.
      QDir temp(PrivateTempFolder());
      for (const QString& name : temp.entryList({"o365-*"}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        const pid_t owner = name.mid(5).toInt();
        if (owner > 0 && owner != ::getpid() && ::kill(owner, 0) != 0 && errno == ESRCH)
          QDir(temp.filePath(name)).removeRecursively();
      }
      // Short names: a socket path must fit in 108 bytes.
      m_folder = PrivateTempFolder() + QStringLiteral("/o365-%1").arg(::getpid());
      QDir().mkpath(m_folder);
      QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner);
      m_socketPath = m_folder + "/s";
    }
    QFile::remove(m_socketPath);
    const QByteArray program = QFile::encodeName(ProgramPath());
    const QByteArray socket = QFile::encodeName(m_socketPath);
    const QByteArray folder = QFile::encodeName(m_folder);
    const QByteArray registryKey = AppSettings::RegistryKey().toLocal8Bit();
    const QByteArray profileName = AppSettings::ProfileName().toLocal8Bit();
    char* argv[] = {const_cast<char*>(program.constData()),     const_cast<char*>("--socket"),
                    const_cast<char*>(socket.constData()),      const_cast<char*>("--folder"),
                    const_cast<char*>(folder.constData()),      const_cast<char*>(o365::kRegistryKeyOption),
                    const_cast<char*>(registryKey.constData()), const_cast<char*>(o365::kProfileNameOption),
                    const_cast<char*>(profileName.constData()), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.constData(), nullptr, nullptr, argv, environ) != 0)
      return false;
    m_pid = pid;
  }
  // As long as a helper window would be waited for: 100 ms, then 49 looks 100 ms apart.
  for (int attempt = 0; attempt < 50; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int fd = ConnectToHelper();
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    if (!IsRunning()) return false;
  }
  return false;
}

int COffice365Helper::ConnectToHelper() {
  pid_t expected = 0;
  QByteArray path;
  {
    std::lock_guard guard(m_lock);
    expected = m_pid;
    path = QFile::encodeName(m_socketPath);
  }
  if (expected <= 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= static_cast<int>(sizeof address.sun_path)) return -1;
  std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.pid != expected ||
      peer.uid != ::getuid()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool COffice365Helper::Send(int code, const QByteArray& request) {
  if (!IsRunning()) return false;
  if (request.size() > o365::kMaxRequestBytes) return false;
  const int fd = ConnectToHelper();
  if (fd < 0) return false;
  char frame[8];
  qToLittleEndian<int32_t>(code, frame);
  qToLittleEndian<int32_t>(code == o365::kConnect ? static_cast<int32_t>(request.size()) : o365::kCommandValue,
                           frame + 4);
  char ack[4];
  const bool done = WriteAll(fd, frame, sizeof frame) &&
                    (code != o365::kConnect || WriteAll(fd, request.constData(), static_cast<size_t>(request.size()))) &&
                    ReadAll(fd, ack, sizeof ack);
  ::close(fd);
  return done;
}
