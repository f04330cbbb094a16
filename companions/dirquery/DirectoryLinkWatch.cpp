#include "companions/dirquery/DirectoryLinkWatch.h"

#include <ldap.h>

#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dirquery {

struct DirectoryLinkCallbacks {
  static int Added(LDAP*, Sockbuf* buffer, LDAPURLDesc*, sockaddr*, ldap_conncb* context) {
    ber_socket_t socket = -1;
    if (buffer && ber_sockbuf_ctrl(buffer, LBER_SB_OPT_GET_FD, &socket) == 1 && socket >= 0)
      static_cast<DirectoryLinkWatch*>(context->lc_arg)->Connected(socket);
    return 0;
  }
  // Also called with no buffer as the handle is freed.
  static void Removed(LDAP*, Sockbuf* buffer, ldap_conncb* context) {
    ber_socket_t socket = -1;
    if (buffer && ber_sockbuf_ctrl(buffer, LBER_SB_OPT_GET_FD, &socket) == 1 && socket >= 0)
      static_cast<DirectoryLinkWatch*>(context->lc_arg)->Disconnected(socket);
  }
};

DirectoryLinkWatch::DirectoryLinkWatch(int timeoutSeconds)
    : m_timeoutSeconds(timeoutSeconds), m_callbacks(std::make_unique<ldap_conncb>()) {
  m_callbacks->lc_add = &DirectoryLinkCallbacks::Added;
  m_callbacks->lc_del = &DirectoryLinkCallbacks::Removed;
  m_callbacks->lc_arg = this;
}

DirectoryLinkWatch::~DirectoryLinkWatch() { Forget(); }

bool DirectoryLinkWatch::Attach(LDAP* ldap) {
  return ldap_set_option(ldap, LDAP_OPT_CONNECT_CB, m_callbacks.get()) == LDAP_OPT_SUCCESS;
}

int DirectoryLinkWatch::Run(const std::function<int()>& exchange) {
  {
    std::lock_guard lock(m_lock);
    m_timedOut = false;
    if (m_stop) return LDAP_USER_CANCELLED;
    m_running = true;
    m_deadline = m_socket >= 0 ? Clock::now() + std::chrono::seconds(m_timeoutSeconds) : Clock::time_point::max();
  }
  std::thread guard([this] {
    std::unique_lock lock(m_lock);
    while (m_running) {
      if (m_deadline == Clock::time_point::max()) {
        m_changed.wait(lock);
      } else if (m_changed.wait_until(lock, m_deadline) == std::cv_status::timeout && m_running &&
                 Clock::now() >= m_deadline) {
        m_timedOut = true;
        Shut();
        m_deadline = Clock::time_point::max();
      }
    }
  });
  const int rc = exchange();
  {
    std::lock_guard lock(m_lock);
    m_running = false;
    if (rc == LDAP_TIMEOUT) m_timedOut = true;
    // Negative codes are the library's own (no connection, no answer, cancelled).
    if (rc >= 0 && !m_timedOut) m_answered = true;
  }
  m_changed.notify_all();
  guard.join();
  return rc;
}

void DirectoryLinkWatch::Stop(bool stop) {
  std::lock_guard lock(m_lock);
  m_stop = stop;
  if (stop) Shut();
}

bool DirectoryLinkWatch::Stopped() const {
  std::lock_guard lock(m_lock);
  return m_stop;
}

bool DirectoryLinkWatch::TimedOut() const {
  std::lock_guard lock(m_lock);
  return m_timedOut;
}

bool DirectoryLinkWatch::Answered() const {
  std::lock_guard lock(m_lock);
  return m_answered;
}

void DirectoryLinkWatch::Forget() {
  std::lock_guard lock(m_lock);
  if (m_watched >= 0) ::close(m_watched);
  m_watched = m_socket = -1;
}

void DirectoryLinkWatch::Connected(int socket) {
  {
    std::lock_guard lock(m_lock);
    if (m_watched >= 0) ::close(m_watched);
    m_socket = socket;
    m_watched = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
    m_answered = false;
    // The wait for the server starts now that it can answer.
    if (m_running) m_deadline = Clock::now() + std::chrono::seconds(m_timeoutSeconds);
    // A stop that came while connecting.
    if (m_stop) Shut();
  }
  m_changed.notify_all();
}

void DirectoryLinkWatch::Disconnected(int socket) {
  std::lock_guard lock(m_lock);
  if (socket != m_socket) return;
  if (m_watched >= 0) ::close(m_watched);
  m_watched = m_socket = -1;
  m_deadline = Clock::time_point::max();
}

void DirectoryLinkWatch::Shut() {
  if (m_watched < 0) return;
  // libldap still writes to the shut socket (an abandon, an unbind): that must fail, not end
  // the program.
  static std::once_flag ignorePipe;
  std::call_once(ignorePipe, [] { std::signal(SIGPIPE, SIG_IGN); });
  ::shutdown(m_watched, SHUT_RDWR);
}

}  // namespace dirquery
