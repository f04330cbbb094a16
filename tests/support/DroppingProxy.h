#pragma once
// A loopback TCP proxy that cuts connections: it forwards each accepted connection to a server
// and, for a seeded random share of them, cuts both sides after a random number of bytes (in
// either direction), so a client sees its link die in the middle of a command or a reply. Runs
// on threads of its own inside the test process.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace pelinor::test {

class DroppingProxy {
 public:
  struct Options {
    std::uint16_t targetPort = 0;  // on 127.0.0.1
    std::uint32_t seed = 1;
    double cutShare = 0.3;          // share of connections that are cut
    std::size_t minBytes = 0;       // a cut connection carries at least this many bytes...
    std::size_t maxBytes = 20000;   // ...and at most this many
    // The receive buffer of each client's side (bytes), 0: the system's. A small one leaves what
    // the proxy does not read in the client's send queue.
    int clientReceiveBuffer = 0;

    // A proxy that cuts nothing of itself (only where a test asks it to).
    static Options Relay(std::uint16_t port) {
      Options options;
      options.targetPort = port;
      options.cutShare = 0;
      return options;
    }
  };

  explicit DroppingProxy(Options options);
  ~DroppingProxy();
  DroppingProxy(const DroppingProxy&) = delete;
  DroppingProxy& operator=(const DroppingProxy&) = delete;

  // Listens on a free loopback port; false when no socket could be made.
  bool Start();
  void Stop();
  std::uint16_t Port() const { return m_port; }
  // Whether connections may be cut: each gets its budget with its first bytes while cutting is
  // on, and keeps it.
  void SetCutting(bool cutting) { m_cutting = cutting; }
  int Connections() const { return m_connections; }
  // Connections still open on both sides.
  int OpenConnections() const { return m_open; }
  int Cuts() const { return m_cuts; }

  // The next IMAP APPEND goes to the server whole, but its answer never reaches the client: the
  // server stores the message while the client sees its link die. Every open connection is cut
  // with it, and new ones are closed at once for refuseFor, as a server that went away.
  void DropNextAppendAnswer(std::chrono::milliseconds refuseFor);
  // The next IMAP APPEND is cut before the server gets its first byte.
  void CutNextAppend() { m_cutAppend = true; }
  // Cutting starts with the next IMAP APPEND, which is cut before the server gets its first
  // byte: the faults come with the job's own traffic, however late it starts or quickly it ends.
  void CutFromNextAppend() {
    m_cutting = false;
    m_startCutting = true;
    m_cutAppend = true;
  }
  // Connections closed at once while refusing.
  int Refused() const { return m_refused; }
  // Connections accepted since the server fell silent.
  int SilentConnections() const { return m_silentConnections; }

  // The last `tail` bytes of the next IMAP APPEND's literal are held back from the server until
  // the client has given up on the command (closed its link) and had `lookups` searches for that
  // item (by the program's marker header, which the held body carries) answered; the answer to
  // the last of them reaches the client only once the held bytes went to the server, which
  // stores the item a second time, and answered: every command the client sends after that
  // look-up finds the late copy, and none before it does. A late body, in the order that no
  // look-up made before it can see.
  void HoldNextAppendTail(std::size_t tail, int lookups = 2) { ArmHold(tail, lookups, kAnyLiteral); }
  // The last `tail` bytes of the next IMAP APPEND's literal are held back from the server until
  // the test calls ReleaseHeldAppendTail (and the client has given up on the command): a body
  // that arrives after whatever the client did meanwhile, however long that took. With
  // literalBelow, only an APPEND whose literal is shorter than that is held (the next such one):
  // the held item does not depend on which of the client's links sends first.
  void HoldNextAppendTailUntilReleased(std::size_t tail, std::size_t literalBelow = kAnyLiteral) {
    m_releaseHeld = false;
    ArmHold(tail, std::numeric_limits<int>::max(), literalBelow);
  }
  void ReleaseHeldAppendTail() { m_releaseHeld = true; }
  // The last `tail` bytes of the next IMAP APPEND's literal are held back, and the client's side
  // of its link is cut as soon as the rest has gone to the server, before any answer; the held
  // bytes reach the server `after` the cut, on the link kept open to it: a middlebox that cuts a
  // connection and still delivers what it had taken from it.
  void CutNextAppendDeliveringItsTailAfter(std::size_t tail, std::chrono::milliseconds after) {
    m_deliverAfterMs = after.count();
    m_cutHolder = true;
    ArmHold(tail, std::numeric_limits<int>::max(), kAnyLiteral);
  }
  // After `count` more APPEND commands, the next ones wait in the proxy until ReleaseAppends:
  // a test does what it must while the job is surely mid-way (AppendsHeld tells it has begun).
  void HoldAppendsAfter(int count) {
    m_appendsBeforeHold = count;
    m_appendsReleased = false;
  }
  bool AppendsHeld() const { return m_appendsWaiting > 0; }
  // The IMAP APPEND commands clients have begun sending (held ones included).
  int Appends() const { return m_appends; }
  // The IMAP CREATE commands clients have sent for a mailbox whose name holds this text.
  int Creates(const std::string& name) const;
  // The next IMAP command of this name ("CREATE", "APPEND") is answered by the proxy itself with
  // a tagged NO carrying these words and never reaches the server: a server that turns a command
  // down for a moment ("[INUSE] Mailbox is locked, try again").
  void TurnDownNext(const std::string& command, const std::string& words) { TurnDownNextNaming(command, {}, words); }
  // The same, for the next such command whose line holds this text (a LOGIN naming one user).
  void TurnDownNextNaming(const std::string& command, const std::string& naming, const std::string& words);
  // The same for every such command from now on, until StopTurningDown.
  void TurnDownEvery(const std::string& command, const std::string& words);
  void StopTurningDown();
  // The commands turned down so far.
  int TurnedDown() const { return m_turnedDown; }
  // The next `count` IMAP commands of this name ("APPEND", "LOGIN") get "* OK [ALERT] <text>" from
  // the proxy before the server's answer: a server with words for the user. Each call arms one more.
  void AlertBeforeAnswer(const std::string& command, int count, const std::string& text);
  // The alerts sent so far.
  int AlertsSent() const { return m_alertsSent; }
  // From now on every command whose line holds this text ("UID SEARCH ALL") is kept by the proxy:
  // it never reaches the server and its client waits for an answer that never comes.
  void HoldCommands(const std::string& text) {
    std::lock_guard lock(m_mutex);
    m_holdText = text;
  }
  // The commands kept so far.
  int CommandsHeld() const { return m_commandsHeld; }
  // The server's answers to the next `count` commands whose line holds this text reach their
  // clients this much later (a server slow to answer some commands, and quick with the rest).
  void AnswerLate(const std::string& text, int count, std::chrono::milliseconds by);
  // The answers so delayed so far (counted as their commands go).
  int AnsweredLate() const { return m_answeredLate; }
  // The server's answer to every IMAP APPEND from now on reaches the client this much later (the
  // server has stored the item by then); 0: at once.
  void DelayAppendAnswers(std::chrono::milliseconds by) { m_appendAnswerDelayMs = by.count(); }
  // The next `count` logons (LOGIN, AUTHENTICATE) are cut before the server gets them: their
  // links break off during the logon.
  void CutNextLogons(int count) { m_logonsToCut = count; }
  // The server's answers to the next `count` logons (LOGIN, AUTHENTICATE) reach their clients
  // this much later.
  void DelayLogonAnswers(int count, std::chrono::milliseconds by) {
    m_logonAnswerDelayMs = by.count();
    m_logonAnswersToDelay = count;
  }
  // From the APPEND answer DropNextAppendAnswer drops on, every logon's answer reaches its client
  // this much later, until DelayLogonAnswers says otherwise: the links that replace the cut ones
  // are all still logging on a moment later.
  void DelayLogonAnswersFromAnswerDrop(std::chrono::milliseconds by) { m_logonDelayAtDropMs = by.count(); }
  // How many of the logon answers DelayLogonAnswers named are still to be delayed.
  int LogonAnswersLeftToDelay() const { return m_logonAnswersToDelay; }
  // Each connection's bytes from the client go on at most this many a second, and the proxy takes
  // in little more than that ahead of them (a slow uplink); 0: as fast as they come.
  // With buffered, the proxy takes in whatever the client sends at once and passes it on at
  // that rate (a buffering hop: the client's send queue empties long before the server has it).
  // With deliversAfterClientEnds too, what the hop took in goes on to the server at that rate after
  // the client closed its side, and the server's answer is awaited (BodiesDeliveredAfterClientEnded).
  void ThrottleUplink(std::size_t bytesPerSecond, bool buffered = false, bool deliversAfterClientEnds = false) {
    m_uplinkBuffered = buffered;
    m_uplinkDeliversAtEnd = buffered && deliversAfterClientEnds;
    m_uplinkRate = bytesPerSecond;
  }
  // The connections whose bytes the hop held when their client closed, passed on whole and
  // answered OK by the server since.
  int BodiesDeliveredAfterClientEnded() const { return m_deliveredAtEnd; }
  // With hold, the hop takes in each IMAP APPEND's literal whole and keeps it (the command line
  // goes on at once) until ReleaseAppendBodiesAfter's time has come; a body whose client closed
  // its side meanwhile still goes on then, and its answer is awaited. Without, bodies go on as
  // they come.
  void HoldAppendBodies(bool hold) {
    m_bodiesReleaseAt = 0;
    m_holdBodies = hold;
  }
  void ReleaseAppendBodiesAfter(std::chrono::milliseconds after) {
    m_bodiesReleaseAt = std::chrono::steady_clock::now().time_since_epoch().count() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(after).count();
  }
  // Bodies taken in whole and not yet passed on (or, passed on after their client closed, not
  // yet answered).
  int AppendBodiesHeld() const { return m_bodiesHeld; }
  // The proxy stops reading the next IMAP APPEND's connection from the client once its command
  // line is in, until ResumeStalledAppend: the body waits on the client's side (with a small
  // clientReceiveBuffer, in its send queue), as on a link that stalled.
  void StallNextAppend() { m_stallNext = true; }
  void ResumeStalledAppend() { m_stallResumed = true; }
  // Whether the stalled connection ended after its resumption, and whether the server got its
  // APPEND whole (and answered it).
  bool StalledAppendEnded() const { return m_stallEnded; }
  bool StalledAppendDelivered() const { return m_stallDelivered; }
  // Cuts every open connection (a server that went away takes its links with it).
  void CutAll() { ++m_cutAll; }
  void ReleaseAppends() { m_appendsReleased = true; }
  // The server falls silent with the next IMAP APPEND: from then on nothing it sends reaches a
  // client, on the connections open then and on later ones, which the proxy still accepts (a
  // server that takes connections and never answers); with afterLogon a later connection still
  // gets its greeting and the answer to its logon first (a server that hangs after the logon).
  void SilenceFromNextAppend(bool afterLogon) { m_silence = afterLogon ? kSilentAfterLogon : kSilentAll; }
  // The server falls silent now, as above (nothing reaches a client from then on): a connection
  // accepted later is never greeted.
  void SilenceFromNow() { m_silent = kSilentAll; }
  // The server falls silent as it answers the count-th IMAP APPEND from now on: that answer, and
  // nothing it sends after it, reaches a client (a connection accepted later is never greeted).
  // The server stored that message whole, and any other whose body was on its way then.
  void SilenceAtAppendAnswer(int count) { m_appendAnswersToSilence = count; }
  // From the count-th IMAP APPEND answer from now on (which reaches its client), the connections
  // accepted are never greeted, nor told anything else the server says; those open then go on (a
  // server that stopped taking on new sessions, the old ones served), until GreetAgain.
  void WithholdGreetingsFromAppendAnswer(int count) { m_appendAnswersToWithhold = count; }
  // From now on, as above.
  void WithholdGreetings() { m_withholdGreetings = true; }
  void GreetAgain() { m_withholdGreetings = false; }
  // The connections accepted and never greeted so far.
  int UngreetedConnections() const { return m_ungreetedConnections; }
  // Whether the silence began.
  bool Silent() const { return m_silent != kSilentNone; }
  // Whether the held bytes reached the server and it answered them.
  bool LateAppendDelivered() const { return m_late == kLateDone; }

 private:
  static constexpr std::size_t kAnyLiteral = std::numeric_limits<std::size_t>::max();
  // The tail is set last: a connection that sees it sees the rest of the hold's terms.
  void ArmHold(std::size_t tail, int lookups, std::size_t literalBelow) {
    m_holdLookups = lookups;
    m_holdLiteralBelow = literalBelow;
    m_holdTail = tail;
  }
  void AcceptLoop();
  void Forward(int client, int cutAll, bool ungreeted);
  std::size_t NextBudget();
  bool Refusing() const;
  // Whether the answer of an APPEND sent on a connection is the one to drop (once).
  bool TakeAnswerDrop();
  // Reads the held item's marker from its body, once the body holds that header's line whole.
  void LearnLateMarker(const std::string& body);
  // Whether a SEARCH command is a look-up of the held item (waits for its marker to be known).
  bool IsLookupOfHeld(const char* data, std::size_t size);

  Options m_options;
  int m_listener = -1;
  std::uint16_t m_port = 0;
  std::atomic<bool> m_stopping{false};
  std::atomic<bool> m_cutting{true};
  std::atomic<int> m_connections{0};
  std::atomic<int> m_open{0};
  std::atomic<int> m_cuts{0};
  std::atomic<bool> m_dropAnswer{false};
  std::atomic<bool> m_cutAppend{false};
  std::atomic<bool> m_startCutting{false};
  std::atomic<int> m_appendsBeforeHold{-1};  // -1: no hold
  std::atomic<bool> m_appendsReleased{false};
  std::atomic<int> m_appendsWaiting{0};
  std::atomic<int> m_appends{0};
  std::atomic<int> m_cutAll{0};  // raised to cut every open connection
  std::atomic<bool> m_stallNext{false};
  std::atomic<bool> m_stallResumed{false};
  std::atomic<bool> m_stallEnded{false};
  std::atomic<bool> m_stallDelivered{false};
  std::atomic<std::size_t> m_uplinkRate{0};  // bytes a second, 0: unthrottled
  std::atomic<bool> m_uplinkBuffered{false};
  std::atomic<bool> m_uplinkDeliversAtEnd{false};
  std::atomic<int> m_deliveredAtEnd{0};
  std::atomic<bool> m_holdBodies{false};
  std::atomic<std::int64_t> m_bodiesReleaseAt{0};  // steady clock ticks, 0: not yet
  std::atomic<int> m_bodiesHeld{0};
  bool BodiesReleased() const;
  std::atomic<int> m_logonsToCut{0};
  std::atomic<std::int64_t> m_appendAnswerDelayMs{0};
  std::atomic<std::int64_t> m_logonAnswerDelayMs{0};
  std::atomic<int> m_logonAnswersToDelay{0};
  std::atomic<std::int64_t> m_logonDelayAtDropMs{0};
  std::atomic<std::int64_t> m_refuseUntil{0};  // steady clock, nanoseconds
  std::atomic<std::int64_t> m_refuseFor{0};
  std::atomic<int> m_refused{0};
  enum : int { kSilentNone, kSilentAll, kSilentAfterLogon };
  std::atomic<int> m_silence{kSilentNone};  // armed: begins with the next APPEND
  std::atomic<int> m_silent{kSilentNone};
  std::atomic<int> m_silentConnections{0};
  std::atomic<int> m_appendAnswersToSilence{0};  // the APPEND answers until the silence, 0: none armed
  std::atomic<int> m_appendAnswersToWithhold{0};  // the APPEND answers until greetings are withheld, 0: none armed
  std::atomic<bool> m_withholdGreetings{false};
  std::atomic<int> m_ungreetedConnections{0};
  // The held APPEND's course, and the searches answered since its hold began.
  enum : int { kLateNone, kLateHolding, kLateReleasing, kLateDone };
  std::atomic<std::size_t> m_holdTail{0};
  std::atomic<std::size_t> m_holdLiteralBelow{kAnyLiteral};
  std::atomic<int> m_late{kLateNone};
  std::atomic<int> m_lateSearches{0};
  std::atomic<int> m_holdLookups{2};
  std::atomic<bool> m_releaseHeld{false};  // the test let the held bytes go
  std::atomic<bool> m_cutHolder{false};     // the held APPEND's link is cut, its tail sent later
  std::atomic<std::int64_t> m_deliverAfterMs{0};
  // The held item's marker, once read from its body (under m_mutex).
  std::string m_lateMarker;
  std::vector<std::string> m_createLines;  // each CREATE command's line (under m_mutex)
  struct TurnDown {
    std::string command, naming, words;
    bool every = false;
  };
  std::vector<TurnDown> m_turnDowns;  // under m_mutex
  std::atomic<int> m_turnedDown{0};
  struct Alert {
    std::string command, text;
    int left = 0;
  };
  std::vector<Alert> m_alerts;  // under m_mutex
  std::atomic<int> m_alertsSent{0};
  // The alert line to send before the answer to the command this read begins, if it is one.
  std::optional<std::string> TakeAlert(const char* data, std::size_t size);
  std::string m_holdText;  // under m_mutex
  std::atomic<int> m_commandsHeld{0};
  bool TakeHeldCommand(const char* data, std::size_t size);
  std::string m_lateText;  // under m_mutex
  int m_lateAnswers = 0;   // under m_mutex
  std::atomic<std::int64_t> m_lateAnswerMs{0};
  std::atomic<int> m_answeredLate{0};
  bool TakeLateAnswer(const char* data, std::size_t size);
  // The answer for a command the proxy turns down itself, if this read begins one.
  std::optional<std::string> TakeTurnDown(const char* data, std::size_t size);
  std::condition_variable m_lateMarkerKnown;
  mutable std::mutex m_mutex;  // guards m_random, m_workers, m_lateMarker, m_createLines and m_turnDowns
  std::mt19937 m_random;
  std::thread m_acceptor;
  std::vector<std::thread> m_workers;
};

}  // namespace pelinor::test
