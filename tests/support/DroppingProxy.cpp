#include "tests/support/DroppingProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>
#include <string>
#include <string_view>

namespace pelinor::test {

namespace {

constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

std::int64_t Now() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

// Whether the bytes read hold the command word (" APPEND ").
bool HoldsCommand(const char* data, std::size_t size, std::string_view command) {
  return std::search(data, data + size, command.begin(), command.end()) != data + size;
}

bool IsAppendCommand(const char* data, std::size_t size) { return HoldsCommand(data, size, " APPEND "); }

bool IsCreateCommand(const char* data, std::size_t size) {
  const std::string_view line(data, size);
  const std::size_t tagEnd = line.find(' ');
  return tagEnd != std::string_view::npos && line.substr(tagEnd).rfind(" CREATE ", 0) == 0;
}

bool IsLogonCommand(const char* data, std::size_t size) {
  return HoldsCommand(data, size, " LOGIN ") || HoldsCommand(data, size, " AUTHENTICATE ");
}

bool IsSearchCommand(const char* data, std::size_t size) { return HoldsCommand(data, size, " SEARCH "); }

// The size of the literal an APPEND command announces ("{123}" or "{123+}" at its line's end).
std::optional<std::size_t> LiteralSize(const char* data, std::size_t size) {
  const std::string text(data, size);
  const std::size_t open = text.find('{', text.find(" APPEND "));
  if (open == std::string::npos) return std::nullopt;
  const std::size_t close = text.find('}', open);
  if (close == std::string::npos) return std::nullopt;
  return static_cast<std::size_t>(std::stoull(text.substr(open + 1, close - open - 1)));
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

void DroppingProxy::TurnDownNextNaming(const std::string& command, const std::string& naming, const std::string& words) {
  std::lock_guard lock(m_mutex);
  m_turnDowns.push_back({command, naming, words});
}

std::optional<std::string> DroppingProxy::TakeTurnDown(const char* data, std::size_t size) {
  const std::string_view line(data, std::min(size, std::string_view(data, size).find("\r\n")));
  const std::size_t tagEnd = line.find(' ');
  if (tagEnd == std::string_view::npos) return std::nullopt;
  std::lock_guard lock(m_mutex);
  for (auto it = m_turnDowns.begin(); it != m_turnDowns.end(); ++it) {
    if (line.substr(tagEnd + 1).rfind(it->command + ' ', 0) != 0) continue;
    if (!it->naming.empty() && line.find(it->naming) == std::string_view::npos) continue;
    std::string answer = std::string(line.substr(0, tagEnd)) + " NO " + it->words + "\r\n";
    if (!it->every) m_turnDowns.erase(it);
    ++m_turnedDown;
    return answer;
  }
  return std::nullopt;
}

void DroppingProxy::AlertBeforeAnswer(const std::string& command, int count, const std::string& text) {
  std::lock_guard lock(m_mutex);
  m_alerts.push_back({command, text, count});
}

std::optional<std::string> DroppingProxy::TakeAlert(const char* data, std::size_t size) {
  const std::string_view line(data, std::min(size, std::string_view(data, size).find("\r\n")));
  const std::size_t tagEnd = line.find(' ');
  if (tagEnd == std::string_view::npos) return std::nullopt;
  std::lock_guard lock(m_mutex);
  for (Alert& alert : m_alerts)
    if (alert.left > 0 && line.substr(tagEnd + 1).rfind(alert.command + ' ', 0) == 0) {
      --alert.left;
      return "* OK [ALERT] " + alert.text + "\r\n";
    }
  return std::nullopt;
}

void DroppingProxy::TurnDownEvery(const std::string& command, const std::string& words) {
  std::lock_guard lock(m_mutex);
  m_turnDowns.push_back({command, {}, words, true});
}

void DroppingProxy::StopTurningDown() {
  std::lock_guard lock(m_mutex);
  m_turnDowns.clear();
}

void DroppingProxy::AnswerLate(const std::string& text, int count, std::chrono::milliseconds by) {
  std::lock_guard lock(m_mutex);
  m_lateText = text;
  m_lateAnswers = count;
  m_lateAnswerMs = by.count();
}

bool DroppingProxy::TakeLateAnswer(const char* data, std::size_t size) {
  const std::string_view line(data, std::min(size, std::string_view(data, size).find("\r\n")));
  std::lock_guard lock(m_mutex);
  if (m_lateAnswers <= 0 || line.find(m_lateText) == std::string_view::npos) return false;
  --m_lateAnswers;
  ++m_answeredLate;
  return true;
}

bool DroppingProxy::TakeHeldCommand(const char* data, std::size_t size) {
  const std::string_view line(data, std::min(size, std::string_view(data, size).find("\r\n")));
  std::lock_guard lock(m_mutex);
  if (m_holdText.empty() || line.find(m_holdText) == std::string_view::npos) return false;
  ++m_commandsHeld;
  return true;
}

DroppingProxy::DroppingProxy(Options options) : m_options(options), m_random(options.seed) {}

DroppingProxy::~DroppingProxy() { Stop(); }

int DroppingProxy::Creates(const std::string& name) const {
  std::lock_guard lock(m_mutex);
  return int(std::count_if(m_createLines.begin(), m_createLines.end(),
                           [&](const std::string& line) { return line.find(name) != std::string::npos; }));
}

bool DroppingProxy::Start() {
  m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
  if (m_listener < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Set before listening: accepted sockets take it, and their first window with it.
  if (m_options.clientReceiveBuffer > 0)
    ::setsockopt(m_listener, SOL_SOCKET, SO_RCVBUF, &m_options.clientReceiveBuffer, sizeof m_options.clientReceiveBuffer);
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
  {
    std::lock_guard lock(m_mutex);
  }
  m_lateMarkerKnown.notify_all();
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
  if (const std::int64_t delay = m_logonDelayAtDropMs.exchange(0); delay > 0)
    DelayLogonAnswers(std::numeric_limits<int>::max(), std::chrono::milliseconds(delay));
  m_refuseUntil = Now() + m_refuseFor;
  ++m_cutAll;
  return true;
}

void DroppingProxy::LearnLateMarker(const std::string& body) {
  static const std::string kHeader = "\r\nX-TarvoxID:";
  const std::size_t at = body.find(kHeader);
  if (at == std::string::npos) return;
  const std::size_t end = body.find("\r\n", at + kHeader.size());
  if (end == std::string::npos) return;
  std::string value = body.substr(at + kHeader.size(), end - at - kHeader.size());
  value.erase(0, value.find_first_not_of(' '));
  {
    std::lock_guard lock(m_mutex);
    if (!m_lateMarker.empty()) return;
    m_lateMarker = value;
  }
  m_lateMarkerKnown.notify_all();
}

bool DroppingProxy::IsLookupOfHeld(const char* data, std::size_t size) {
  std::unique_lock lock(m_mutex);
  // The held body's first bytes went on long before any look-up of it; a generous bound keeps a
  // broken body from stopping the relay.
  m_lateMarkerKnown.wait_for(lock, std::chrono::seconds(120), [&] { return !m_lateMarker.empty() || m_stopping; });
  return !m_lateMarker.empty() &&
         std::search(data, data + size, m_lateMarker.begin(), m_lateMarker.end()) != data + size;
}

bool DroppingProxy::BodiesReleased() const {
  const std::int64_t at = m_bodiesReleaseAt;
  return at != 0 && std::chrono::steady_clock::now().time_since_epoch().count() >= at;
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
    if (Silent()) ++m_silentConnections;
    const bool ungreeted = m_withholdGreetings;
    if (ungreeted) ++m_ungreetedConnections;
    std::lock_guard lock(m_mutex);
    m_workers.emplace_back([this, client, cutAll, ungreeted] { Forward(client, cutAll, ungreeted); });
  }
}

void DroppingProxy::Forward(int client, int cutAll, bool ungreeted) {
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
  bool searchSent = false;  // a SEARCH went to the server, its answer is still to come
  bool lateAnswer = false;  // the answer to the command sent is one to pass on late
  std::optional<std::string> alert;  // to go before the answer to the command sent
  // The APPEND whose tail is held: bytes of its literal (with the command's CRLF) still to come
  // from the client, how many of them go on, and the bytes held.
  bool holder = false;
  bool cutHolder = false;  // the proxy cuts the client's side once the held literal is in
  std::size_t literalLeft = 0;
  std::size_t literalPass = 0;
  std::string held;
  std::string body;  // the held literal as read, until its marker is known
  std::size_t dropLeft = 0;  // bytes of a turned-down command's literal still to come and be dropped
  bool lookupSent = false;  // the SEARCH whose answer is awaited looks for the held item
  bool throttled = false;   // the client's side has the slow link's small receive buffer
  bool logonSent = false;   // the client asked to log on...
  bool loggedOn = false;    // ...and the server's answer went to it
  // The held literal read whole: where the proxy cuts it, the client's side goes now (the relay
  // then meets its end and delivers the held bytes in their time).
  const auto cutHeldWhenIn = [&] {
    if (!cutHolder || literalLeft > 0) return;
    ++m_cuts;
    ::shutdown(client, SHUT_RDWR);
  };
  // A buffering hop's bytes from the client not yet passed on, and when the next slice may go.
  std::string uplinkQueue;
  auto uplinkNext = std::chrono::steady_clock::now();
  // An APPEND literal the hop keeps (HoldAppendBodies), and its bytes still to come from the client.
  std::string keptBody;
  std::size_t keptLeft = 0;
  bool stalled = false;                  // the stalled APPEND's connection
  std::optional<std::size_t> stallLeft;  // bytes of its literal (and CRLF) still to come
  // The server's answer to a command it got whole, awaited for a while.
  const auto awaitAnswer = [&](std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string answer;
    while (answer.find(" OK ") == std::string::npos && answer.find(" NO ") == std::string::npos &&
           answer.find(" BAD ") == std::string::npos && !m_stopping && std::chrono::steady_clock::now() < deadline) {
      pollfd one{server, POLLIN, 0};
      if (::poll(&one, 1, 20) <= 0) continue;
      const ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      answer.append(buffer, std::size_t(n));
    }
    return answer.find(" OK ") != std::string::npos;
  };
  while (open && !m_stopping && m_cutAll == cutAll) {
    if (!uplinkQueue.empty() && std::chrono::steady_clock::now() >= uplinkNext) {
      const std::size_t rate = std::max<std::size_t>(m_uplinkRate.load(), 1);
      const std::size_t slice = std::min(uplinkQueue.size(), std::clamp<std::size_t>(rate / 20, 1, sizeof buffer));
      if (!SendAll(server, uplinkQueue.data(), slice)) break;
      uplinkQueue.erase(0, slice);
      uplinkNext = std::chrono::steady_clock::now() + std::chrono::microseconds(std::int64_t(slice) * 1000000 / std::int64_t(rate));
    }
    if (!keptBody.empty() && keptLeft == 0 && BodiesReleased()) {
      if (!SendAll(server, keptBody.data(), keptBody.size())) break;
      keptBody.clear();
      --m_bodiesHeld;
    }
    // While the late body is on its way, the other connections' commands wait for its answer.
    fds[0].events = (!holder && m_late == kLateReleasing) || (stalled && !m_stallResumed) ? 0 : POLLIN;
    if (::poll(fds, 2, 20) <= 0) continue;
    for (int i = 0; i < 2 && open; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const bool buffered = i == 0 && m_uplinkBuffered && m_uplinkRate > 0;
      const std::size_t rate = i == 0 && !buffered ? m_uplinkRate.load() : 0;
      if (rate > 0 && !throttled) {
        // A small receive buffer: what the client wrote waits on its side of the slow link.
        const int size = 4096;
        ::setsockopt(client, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        throttled = true;
      }
      ssize_t got = ::recv(fds[i].fd, buffer, rate > 0 ? std::clamp<std::size_t>(rate / 20, 1, sizeof buffer) : sizeof buffer, 0);
      if (rate > 0 && got > 0) std::this_thread::sleep_for(std::chrono::microseconds(std::int64_t(got) * 1000000 / std::int64_t(rate)));
      if (got <= 0 && i == 0 && holder) {
        // The client gave up on the held APPEND: once the look-ups of the item are answered
        // (the last answer waits), the held bytes go to the server as a body that arrived late,
        // and its answer is awaited.
        // Held for the test's release has no bound but the proxy's stop; held past a cut of the
        // proxy's own, for the time the test set.
        const bool untilReleased = m_holdLookups == std::numeric_limits<int>::max() && !cutHolder;
        auto deadline = std::chrono::steady_clock::now() +
                        (cutHolder ? std::chrono::milliseconds(m_deliverAfterMs.load()) : std::chrono::milliseconds(120000));
        while (m_late != kLateReleasing && !m_releaseHeld && !m_stopping &&
               (untilReleased || std::chrono::steady_clock::now() < deadline))
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        m_late = kLateReleasing;
        SendAll(server, held.data(), held.size());
        awaitAnswer(std::chrono::seconds(120));
        m_late = kLateDone;
        open = false;
        break;
      }
      if (got <= 0 && i == 0 && stalled) {
        // The stalled connection ended: a body that reached the server whole is stored.
        if (stallLeft == std::size_t{0}) m_stallDelivered = awaitAnswer(std::chrono::seconds(30));
        open = false;
        break;
      }
      if (got <= 0 && i == 0 && !keptBody.empty()) {
        // The client let its link go: a body the hop kept whole still goes on in its time.
        while (keptLeft == 0 && !BodiesReleased() && !m_stopping) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (keptLeft == 0 && SendAll(server, keptBody.data(), keptBody.size()) && awaitAnswer(std::chrono::seconds(120)))
          ++m_deliveredAtEnd;
        if (keptLeft == 0) --m_bodiesHeld;
        open = false;
        break;
      }
      if (got <= 0 && i == 0 && m_cutAll == cutAll && m_uplinkDeliversAtEnd && !uplinkQueue.empty()) {
        // The client let its link go: the hop still passes on what it took in.
        while (!uplinkQueue.empty() && !m_stopping && m_cutAll == cutAll) {
          const std::size_t rate = m_uplinkRate.load();
          const std::size_t slice = rate == 0 ? uplinkQueue.size() : std::min(uplinkQueue.size(), std::clamp<std::size_t>(rate / 20, 1, sizeof buffer));
          if (!SendAll(server, uplinkQueue.data(), slice)) break;
          uplinkQueue.erase(0, slice);
          if (rate > 0) std::this_thread::sleep_for(std::chrono::microseconds(std::int64_t(slice) * 1000000 / std::int64_t(rate)));
        }
        if (uplinkQueue.empty() && awaitAnswer(std::chrono::seconds(120))) ++m_deliveredAtEnd;
        open = false;
        break;
      }
      if (got <= 0 || m_cutAll != cutAll) {
        open = false;
        break;
      }
      if (i == 0 && keptLeft > 0) {
        const std::size_t take = std::min(std::size_t(got), keptLeft);
        keptBody.append(buffer, std::size_t(got));
        keptLeft -= take;
        if (keptLeft == 0) ++m_bodiesHeld;
        continue;
      }
      if (i == 0 && stallLeft) *stallLeft -= std::min(*stallLeft, std::size_t(got));
      if (i == 0 && IsAppendCommand(buffer, std::size_t(got)) && m_stallNext.exchange(false)) {
        stalled = true;
        if (const auto size = LiteralSize(buffer, std::size_t(got))) {
          const char* lineEnd = std::search(buffer, buffer + got, "\r\n", "\r\n" + 2);
          const std::size_t head = lineEnd == buffer + got ? std::size_t(got) : std::size_t(lineEnd - buffer) + 2;
          stallLeft = *size + 2 - std::min(*size + 2, std::size_t(got) - head);
        }
      }
      if (i == 0 && dropLeft > 0) {
        // The rest of a literal the client sent on without waiting for a go-ahead: dropped.
        const std::size_t drop = std::min(std::size_t(got), dropLeft);
        dropLeft -= drop;
        if (std::size_t(got) == drop) continue;
        std::memmove(buffer, buffer + drop, std::size_t(got) - drop);
        got -= ssize_t(drop);
      }
      if (i == 0 && holder && literalLeft > 0) {
        // The held literal: what comes before its tail goes on, the tail is kept.
        const std::size_t take = std::min(std::size_t(got), literalLeft);
        const std::size_t pass = std::min(take, literalPass);
        literalPass -= pass;
        literalLeft -= take;
        held.append(buffer + pass, take - pass);
        body.append(buffer, take);
        LearnLateMarker(body);
        if (pass > 0 && !SendAll(server, buffer, pass)) open = false;
        cutHeldWhenIn();
        continue;
      }
      if (i == 0 && IsSearchCommand(buffer, std::size_t(got))) {
        searchSent = true;
        lookupSent = m_late == kLateHolding && IsLookupOfHeld(buffer, std::size_t(got));
      }
      if (i == 1 && searchSent) {
        // A look-up of the held item answered: after the last one the late body goes, before
        // the client reads this answer (the relay reads nothing more from any client until the
        // server has stored it).
        searchSent = false;
        if (lookupSent && m_late == kLateHolding && ++m_lateSearches >= m_holdLookups) m_late = kLateReleasing;
        lookupSent = false;
      }
      if (i == 0 && IsAppendCommand(buffer, std::size_t(got))) {
        ++m_appends;
        if (const int silence = m_silence.exchange(kSilentNone); silence != kSilentNone) m_silent = silence;
      }
      if (i == 0 && IsCreateCommand(buffer, std::size_t(got))) {
        const std::string_view read(buffer, std::size_t(got));
        std::lock_guard lock(m_mutex);
        m_createLines.emplace_back(read.substr(0, read.find("\r\n")));
      }
      if (i == 0 && TakeHeldCommand(buffer, std::size_t(got))) continue;
      if (i == 0 && TakeLateAnswer(buffer, std::size_t(got))) lateAnswer = true;
      if (i == 0 && !alert) alert = TakeAlert(buffer, std::size_t(got));
      if (i == 1 && std::exchange(lateAnswer, false)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(m_lateAnswerMs.load()));
        if (m_stopping || m_cutAll != cutAll) break;
      }
      if (i == 0) {
        if (const auto answer = TakeTurnDown(buffer, std::size_t(got))) {
          // A literal announced as "{n+}" follows unasked and is dropped; "{n}" waits for a
          // go-ahead that never comes.
          const std::string_view read(buffer, std::size_t(got));
          const std::size_t lineEnd = read.find("\r\n");
          const std::string_view line = read.substr(0, lineEnd);
          if (line.size() > 2 && line.substr(line.size() - 2) == "+}") {
            const std::size_t open = line.rfind('{');
            const std::size_t literal = std::stoull(std::string(line.substr(open + 1))) + 2;  // and the line's CRLF
            const std::size_t after = lineEnd == std::string_view::npos ? 0 : std::size_t(got) - lineEnd - 2;
            dropLeft = literal > after ? literal - after : 0;
          }
          if (!SendAll(client, answer->data(), answer->size())) open = false;
          continue;
        }
      }
      if (i == 0 && IsLogonCommand(buffer, std::size_t(got)) && m_logonsToCut.fetch_sub(1) > 0) {
        ++m_cuts;
        open = false;
        break;
      }
      if (i == 0 && IsLogonCommand(buffer, std::size_t(got))) logonSent = true;
      if (i == 1 && m_silent != kSilentNone && (m_silent == kSilentAll || loggedOn)) continue;  // read, never told
      if (i == 1 && ungreeted) continue;  // the greeting too
      if (i == 1 && logonSent && !loggedOn && m_logonAnswersToDelay.fetch_sub(1) > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(m_logonAnswerDelayMs.load()));
        if (m_stopping || m_cutAll != cutAll) break;
      }
      if (i == 1 && logonSent) loggedOn = true;
      if (i == 0 && IsAppendCommand(buffer, std::size_t(got)) && m_holdTail > 0) {
        const auto size = LiteralSize(buffer, std::size_t(got));
        // Another link may have taken the hold meanwhile: this APPEND then goes on as any other.
        if (const std::size_t tail = size && *size < m_holdLiteralBelow ? m_holdTail.exchange(0) : 0; tail > 0) {
          holder = true;
          cutHolder = m_cutHolder.exchange(false);
          m_lateSearches = 0;
          {
            std::lock_guard lock(m_mutex);
            m_lateMarker.clear();
          }
          m_late = kLateHolding;
          // The literal and the CRLF that ends the command; bytes of it in this read are the
          // literal's first ones.
          literalLeft = *size + 2;
          literalPass = literalLeft - std::min(tail, literalLeft);
          const char* lineEnd = std::search(buffer, buffer + got, "\r\n", "\r\n" + 2);
          const std::size_t head = lineEnd == buffer + got ? std::size_t(got) : std::size_t(lineEnd - buffer) + 2;
          if (!SendAll(server, buffer, head)) open = false;
          const std::size_t rest = std::size_t(got) - head;
          const std::size_t take = std::min(rest, literalLeft);
          const std::size_t pass = std::min(take, literalPass);
          literalPass -= pass;
          literalLeft -= take;
          held.append(buffer + head + pass, take - pass);
          body.append(buffer + head, take);
          LearnLateMarker(body);
          if (pass > 0 && !SendAll(server, buffer + head, pass)) open = false;
          cutHeldWhenIn();
          continue;
        }
      }
      if (i == 0 && IsAppendCommand(buffer, std::size_t(got)) && m_appendsBeforeHold >= 0 &&
          m_appendsBeforeHold.fetch_sub(1) <= 0) {
        m_appendsBeforeHold = 0;
        ++m_appendsWaiting;
        while (!m_appendsReleased && !m_stopping) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        --m_appendsWaiting;
        if (m_cutAll != cutAll) {
          // Every connection was cut meanwhile: the held command never reaches the server.
          ++m_cuts;
          open = false;
          break;
        }
      }
      if (i == 0 && IsAppendCommand(buffer, std::size_t(got))) {
        if (m_cutAppend.exchange(false)) {
          if (m_startCutting.exchange(false)) m_cutting = true;
          ++m_cuts;
          open = false;
          break;
        }
        appendSent = true;
        if (const auto size = LiteralSize(buffer, std::size_t(got)); size && m_holdBodies) {
          // The command line goes on; its literal (and the CRLF that ends the command) is kept.
          const char* lineEnd = std::search(buffer, buffer + got, "\r\n", "\r\n" + 2);
          const std::size_t head = lineEnd == buffer + got ? std::size_t(got) : std::size_t(lineEnd - buffer) + 2;
          if (!SendAll(server, buffer, head)) open = false;
          keptLeft = *size + 2;
          const std::size_t rest = std::size_t(got) - head;
          keptBody.assign(buffer + head, rest);
          keptLeft -= std::min(rest, keptLeft);
          if (keptLeft == 0) ++m_bodiesHeld;
          continue;
        }
      }
      // The server's answer to the APPEND (a continuation request is no answer yet).
      if (i == 1 && appendSent && buffer[0] != '+') {
        appendSent = false;
        if (m_appendAnswersToSilence > 0 && m_appendAnswersToSilence.fetch_sub(1) == 1) {
          m_silent = kSilentAll;
          continue;  // read, never told
        }
        if (m_appendAnswersToWithhold > 0 && m_appendAnswersToWithhold.fetch_sub(1) == 1) m_withholdGreetings = true;
        if (const std::int64_t delay = m_appendAnswerDelayMs; delay > 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(delay));
          if (m_stopping || m_cutAll != cutAll) break;
        }
        if (TakeAnswerDrop()) {
          ++m_cuts;
          open = false;
          break;
        }
      }
      // The alert goes before the answer (a continuation request is no answer yet).
      if (i == 1 && alert && buffer[0] != '+') {
        if (!SendAll(client, alert->data(), alert->size())) open = false;
        alert.reset();
        ++m_alertsSent;
      }
      if (!budget && m_cutting) budget = NextBudget();
      // Past the budget only the bytes it still allows go through; then both sides are cut.
      const std::size_t pass = std::min(static_cast<std::size_t>(got), budget.value_or(kUnlimited));
      if (budget && *budget != kUnlimited) *budget -= pass;
      if (buffered || (i == 0 && !uplinkQueue.empty()))
        uplinkQueue.append(buffer, pass);
      else if (pass > 0 && !SendAll(fds[1 - i].fd, buffer, pass))
        open = false;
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
  if (stalled) m_stallEnded = true;
  --m_open;
}

}  // namespace pelinor::test
