#include "tests/support/DroppingProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <optional>

namespace pelinor::test {

namespace {

constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

std::int64_t Now() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

bool IsAppendCommand(const char* data, std::size_t size) {
  static constexpr char kAppend[] = " APPEND ";
  return std::search(data, data + size, kAppend, kAppend + sizeof kAppend - 1) != data + size;
}

bool SendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

}  // namespace

DroppingProxy::DroppingProxy(Options options) : m_options(options), m_random(options.seed) {}

DroppingProxy::~DroppingProxy() { Stop(); }

bool DroppingProxy::Start() {
  m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
  if (m_listener < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listener, 128) != 0 ||
      ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(m_listener);
    m_listener = -1;
    return false;
  }
  m_port = ntohs(address.sin_port);
  m_acceptor = std::thread([this] { AcceptLoop(); });
  return true;
}

void DroppingProxy::Stop() {
  if (m_listener < 0) return;
  m_stopping = true;
  ::shutdown(m_listener, SHUT_RDWR);  // wakes the acceptor
  m_acceptor.join();
  ::close(m_listener);
  m_listener = -1;
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(m_mutex);
    workers.swap(m_workers);
  }
  for (std::thread& worker : workers) worker.join();
}

std::size_t DroppingProxy::NextBudget() {
  std::lock_guard lock(m_mutex);
  if ( std::uniform_real_distribution<double>(0.0, 1.0)(m_random) >= m_options.cutShare) return kUnlimited;
  return std::uniform_int_distribution<std::size_t>(m_options.minBytes, std::max(m_options.minBytes, m_options.maxBytes))(m_random);
}

void DroppingProxy::DropNextAppendAnswer(std::chrono::milliseconds refuseFor) {
  m_refuseFor = std::chrono::duration_cast<std::chrono::steady_clock::duration>(refuseFor).count();
  m_dropAnswer = true;
}

bool DroppingProxy::Refusing() const { return Now() < m_refuseUntil; }

bool DroppingProxy::TakeAnswerDrop() {
  if (!m_dropAnswer.exchange(false)) return false;
  m_refuseUntil = Now() + m_refuseFor;
  ++m_cutAll;
  return true;
}

void DroppingProxy::AcceptLoop() {
  while (!m_stopping) {
    const int client = ::accept(m_listener, nullptr, nullptr);
    // A connection made before a cut of all goes with it, however late its thread starts.
    const int cutAll = m_cutAll;
    if (client < 0) {
      if (m_stopping) return;
      continue;
    }
    if (Refusing()) {
      ++m_refused;
      ::close(client);
      continue;
    }
    ++m_connections;
    std::lock_guard lock(m_mutex);
    m_workers.emplace_back([this, client, cutAll] { Forward(client, cutAll); });
  }
}

void DroppingProxy::Forward(int client, int cutAll) {
  // A connection opened while cutting was off gets its budget once cutting is on.
  std::optional<std::size_t> budget;
  const int server = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  target.sin_port = htons(m_options.targetPort);
  if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
    if (server >= 0) ::close(server);
    ::close(client);
    return;
  }
  ++m_open;
  pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
  char buffer[16384];
  bool open = true;
  bool appendSent = false;  // an APPEND went to the server, its answer is still to come
  while (open && !m_stopping && m_cutAll == cutAll) {
    if (::poll(fds, 2, 20) <= 0) continue;
    for (int i = 0; i < 2 && open; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t got = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
      if (got <= 0 || m_cutAll != cutAll) {
        open = false;
        break;
      }
      if (i == 0 && IsAppendCommand(buffer, std::size_t(got))) {
        if (m_cutAppend.exchange(false)) {
          ++m_cuts;
          open = false;
          break;
        }
        appendSent = true;
      }
      // The server's answer to the APPEND (a continuation request is no answer yet).
      if (i == 1 && appendSent && buffer[0] != '+') {
        appendSent = false;
        if (TakeAnswerDrop()) {
          ++m_cuts;
          open = false;
          break;
        }
      }
      if (!budget && m_cutting) budget = NextBudget();
      // Past the budget only the bytes it still allows go through; then both sides are cut.
      const std::size_t pass = std::min(static_cast<std::size_t>(got), budget.value_or(kUnlimited));
      if (budget && *budget != kUnlimited) *budget -= pass;
      if (pass > 0 && !SendAll(fds[1 - i].fd, buffer, pass)) open = false;
      if (budget == std::size_t{0}) {
        ++m_cuts;
        open = false;
      }
    }
  }
  ::shutdown(client, SHUT_RDWR);
  ::shutdown(server, SHUT_RDWR);
  ::close(client);
  ::close(server);
  --m_open;
}

}  // namespace pelinor::test
