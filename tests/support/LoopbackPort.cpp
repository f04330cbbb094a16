/*
 * Gives the test servers a loopback port, waits for them to listen and stops them.
 * FreeLoopbackPort binds port 0 so the kernel picks a port, then closes the socket for the server
 * to bind it; WaitForLoopbackPort polls that port with TCP connects until one succeeds.
 */
#include "tests/support/LoopbackPort.h"
#include "tests/support/TestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <QProcess>

namespace pelinor::test {

namespace {
// Port and address are put in network byte order; port 0 lets bind choose.
sockaddr_in LoopbackAddress(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}
}  // namespace

// Returns 0 when the socket, bind or getsockname fails.
int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address = LoopbackAddress(0);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

bool WaitForLoopbackPort(int port, std::chrono::milliseconds timeout) {
  // The given timeout passes through ScaledMs before the deadline is set.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ScaledMs(int(timeout.count())));
  while (std::chrono::steady_clock::now() < deadline) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address = LoopbackAddress(port);
    const bool connected =
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (connected) return true;
    // Each attempt uses a new socket, closed at once; 20 ms pause between attempts.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void StopServerProcess(QProcess& process) {
  if (process.state() == QProcess::NotRunning) return;
  process.terminate();
  // On Unix terminate sends SIGTERM; after 10 s the process is killed and waited on for up to 5 s
  // more, neither limit scaled.
  if (!process.waitForFinished(10000)) {
    process.kill();
    process.waitForFinished(5000);
  }
}

}  // namespace pelinor::test
