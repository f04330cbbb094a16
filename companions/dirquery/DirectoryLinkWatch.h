#pragma once
// Bounds the waits of one directory connection's exchanges and lets another thread end them.
// libldap bounds the TCP connect and a search's wait for its result, but not a TLS handshake
// nor the wait for the answer to StartTLS or a bind: a server that accepts the connection and
// never answers would hold those for ever. The watch learns the connection's socket from
// libldap's connect callback; an exchange that runs past its deadline, and a stop, shut that
// socket, which ends any read, write or poll on it at once.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

typedef struct ldap LDAP;
struct ldap_conncb;

namespace dirquery {

class DirectoryLinkWatch {
 public:
  explicit DirectoryLinkWatch(int timeoutSeconds);
  ~DirectoryLinkWatch();
  DirectoryLinkWatch(const DirectoryLinkWatch&) = delete;
  DirectoryLinkWatch& operator=(const DirectoryLinkWatch&) = delete;

  // Watches the connections the handle makes from now on. The watch must outlive the handle.
  bool Attach(LDAP* ldap);
  // Runs one exchange (a blocking libldap call) and returns its code. The wait for the server
  // is bounded by the timeout, counted from the start of the exchange or, where the exchange
  // makes the connection, from the moment it is made (libldap bounds the connect itself).
  // After a stop nothing is run: LDAP_USER_CANCELLED.
  int Run(const std::function<int()>& exchange);
  // From any thread: ends the exchange under way and refuses later ones; false allows them again.
  void Stop(bool stop);
  bool Stopped() const;
  // The last exchange found no answer in time: it was cut at its deadline, or libldap's own
  // wait for its result ran out.
  bool TimedOut() const;
  // The server of the watched connection has answered an exchange.
  bool Answered() const;
  int TimeoutSeconds() const { return m_timeoutSeconds; }
  // Lets go of the connection, for a handle freed without a word from libldap.
  void Forget();

 private:
  friend struct DirectoryLinkCallbacks;
  void Connected(int socket);
  void Disconnected(int socket);
  void Shut();  // under m_lock

  using Clock = std::chrono::steady_clock;
  const int m_timeoutSeconds;
  std::unique_ptr<ldap_conncb> m_callbacks;
  mutable std::mutex m_lock;
  std::condition_variable m_changed;
  int m_socket = -1;   // libldap's descriptor of the watched connection
  int m_watched = -1;  // a duplicate of it of our own: its number cannot be reused by another file while held
  bool m_stop = false;
  bool m_running = false;
  bool m_timedOut = false;
  bool m_answered = false;
  Clock::time_point m_deadline = Clock::time_point::max();
};

}  // namespace dirquery
