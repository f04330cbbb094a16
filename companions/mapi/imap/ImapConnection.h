#pragma once
// One IMAP connection through libetpan (a libetpan session serves one command at a time).
// TLS is required except on loopback; a password never crosses a plain link elsewhere.

#include "companions/mapi/objects/MapiError.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <set>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct mailimap;
struct mailimap_set;

namespace mapi {

struct ImapAccount;
class ImapCommandLine;
class ImapConnection;

// After the user's Stop (ImapLogonGate::Stop) a thread may still make the job's last look-ups
// (whether an item on its way landed) under a LastLook: on a link of their own, waiting briefly.
class ImapLastLook {
 public:
  ImapLastLook();
  ~ImapLastLook();
  ImapLastLook(const ImapLastLook&) = delete;
  ImapLastLook& operator=(const ImapLastLook&) = delete;
  static bool Active();
  // The wait, in seconds, of a last look-up.
  static constexpr int kSeconds = 5;
  // The wait after a stop where the profile's is configuredSeconds: the shorter.
  static int WaitSeconds(int configuredSeconds) { return std::min(configuredSeconds, kSeconds); }

 private:
  bool m_outer;
};

// What the connections of one logon share, whichever store or thread opens them: their logons go
// one at a time, and a password the server refused is never offered again by any of them (a
// server that counts failed logons may lock the account; a job's threads must not each try it).
class ImapLogonGate {
 public:
  // Waits until no other logon through the gate is under way; false, with the server's refusal,
  // where it refused this account's login and password already (nothing is then sent).
  // despiteSilence: a server given up on is asked all the same (a last look-up).
  bool Enter(const ImapAccount& account, MapiFailure* refusal, bool despiteSilence = false);
  // Ends the logon Enter began, with its failure (none: it logged on). A refused password is
  // kept; a token or a ticket may be renewed, and a server only unavailable for now may take the
  // password later. Returns whether the password now stands refused.
  bool Leave(const ImapAccount& account, const MapiFailure* failed);

  // A server that accepts connections but stops answering: waits for it that ran out are counted,
  // an answer starts the count anew, and after kSilentWaits of them in a row its connections give
  // up: no logon is tried and no command sent any more, each failing at once with the failure
  // Silence gives (waited out once each, a job's many commands would take hours).
  static constexpr int kSilentWaits = 2;
  // A wait for the server ran out (ranOut), or it answered (which takes back giving it up: a
  // last look-up made despite the silence was answered). Waits that ran out count in a row
  // only one after the other: one that began before the last counted one ran out, or before a
  // command of another connection was answered, tells nothing new (a server that answers late
  // but answers is not silent, however many writers were waiting on it at once).
  // appendWait: the wait was for an APPEND's answer, which a server that answers every other
  // command at once may give late (it stores the message first). Such a wait may begin a run but
  // never lengthens one, so that such waits alone, however many and whatever the account's bound,
  // never give the server up: with one connection each late APPEND's wait runs out before any
  // other command could be answered, and with several a writer may send an APPEND before another
  // writer's look-up was answered. One wait more for another command (the look-up by marker that
  // follows) tells; late APPEND answers of other writers meanwhile do not hide it.
  // greetingWait: the wait was for a new connection's greeting. A server may take connections and
  // greet none while it serves those it has, or before it serves any: such a wait never begins a
  // run, it only lengthens one another command's wait began (the logon is tried again for the
  // store's budget, see ImapStore::AcquireLink, and GiveUpUngreeted ends that).
  void NoteWait(const ImapAccount& account, bool ranOut, bool appendWait = false, bool greetingWait = false);
  // The failure every call to a server given up on meets; nothing while it still counts as live.
  std::optional<MapiFailure> Silence(const ImapAccount& account);
  // A server that took a store's connections and greeted none of them for the whole run the
  // store rode out (since it began), and answered nothing else meanwhile: given up with the
  // store's sentence, as one silent kSilentWaits times in a row is.
  void GiveUpUngreeted(const ImapAccount& account, const MapiFailure& why, std::chrono::steady_clock::time_point since);
  // Whether a wait for the server ran out since it last answered, and it is not given up: a
  // server that answers some commands late is no silent one, so a connection taken then first
  // asks it something it answers at once (NOOP) and notes the wait, before its command goes.
  bool Doubts(const ImapAccount& account);
  // The user's Stop: every connection's wait ends at once (its link is shut), but a brief one for
  // an APPEND's answer (AwaitAnswer), and no connection opens or sends any more but under an
  // ImapLastLook. Stop(false): a new job may talk again.
  void Stop(bool stopped);
  bool Stopped() const { return m_stopped.load(); }
  // How many times talk was stopped: a store that compares it with the count when it last began
  // to write knows that its job was stopped, also once the gate lets talk again.
  int Stops() const { return m_stops.load(); }
  // Whether this thread may not talk to the server (stopped, and no last look).
  bool Blocked() const { return m_stopped.load() && !ImapLastLook::Active(); }
  // A connection's link, shut at a stop; false for a last look's link, which is not.
  bool Track(int fd);
  void Untrack(int fd);
  // A tracked link that carried an APPEND's message whole and awaits its answer: a stop leaves it
  // open, as closing it tells nothing of whether the server stores what it has on its way. Its
  // answer is waited for until StopAnswerDeadline, then the link is shut. False where the stop
  // came first (the link is shut already).
  bool AwaitAnswer(int fd);
  void EndAwaitAnswer(int fd);
  // Where the job was stopped: the end of the wait for an answer awaited so, waitSeconds after the
  // stop.
  std::optional<std::chrono::steady_clock::time_point> StopAnswerDeadline(int waitSeconds) const;

  // The connections of one account (the mailbox a logon opens: the one acted for, else the
  // login's own; the server counts them so) that all stores of the logon hold together are
  // bounded: at first by kAccountConnections, after the server's LIMIT by those it held then.
  // The places the user's other clients held may be let go: kBoundRiseSeconds after the bound
  // was last lowered or raised, one connection more is tried, up to kAccountConnections (a LIMIT
  // lowers it again).
  // A store joins with the way to take one of its idle connections (nothing where it has none),
  // which another store of the account closes to open one of its own past the bound.
  static constexpr int kAccountConnections = 8;
  static constexpr int kBoundRiseSeconds = 30;
  // Tests: a shorter time before the bound rises (0: the one above).
  static void SetBoundRiseAfter(std::chrono::milliseconds after);
  using IdleTaker = std::function<std::unique_ptr<ImapConnection>()>;
  int JoinAccount(const ImapAccount& account, IdleTaker takeIdle);
  // Returns once no other store is taking the store's idle connection.
  void LeaveAccount(const ImapAccount& account, int member);
  // A place for one more connection of the account, false at the bound (past a lowered bound
  // once it may rise); FreePlace gives it back (the connection holding it does as it closes).
  bool TakePlace(const ImapAccount& account);
  void FreePlace(const QString& accountKey);
  // The server said LIMIT: the bound becomes the connections the account holds now. Whether it
  // holds any (one of them may then be freed for the logon; with none, waiting is all that helps,
  // and the bound stays).
  bool LowerBound(const ImapAccount& account);
  // Closes one idle connection of another store of the account than member's (its goodbye said
  // outside every store's lock); whether there was one.
  bool ReclaimIdle(const ImapAccount& account, int member);
  // The account's logons turned away for now in a row, whichever of its stores tried them: a
  // store opened anew while the server keeps turning the account away goes on lengthening the
  // pauses. TurnedAway counts one more and returns the count; a link that served a command ends
  // the run (EndTurnedAway).
  int TurnedAway(const ImapAccount& account);
  void EndTurnedAway(const ImapAccount& account);
  static QString AccountKey(const ImapAccount& account);

  // A look into a folder (a read of its items, or of one by its marker), or a wait for the
  // server's greeting, under way: the job tells the user what it waits for once it has waited
  // kLookToldAfterMs.
  struct LookWait {
    QString folder;    // its path of display names, joined by "/"
    int seconds = 0;   // the answer wait of one try
    int attempt = 1;   // this try, of attempts
    int attempts = 1;
    std::chrono::steady_clock::time_point since{};
    bool greeting = false;  // the wait is for the server's greeting of a new connection
  };
  static constexpr int kLookToldAfterMs = 1000;
  int BeginLook(LookWait wait);
  void EndLook(int token);
  // The look under way the longest, where it has waited kLookToldAfterMs.
  std::optional<LookWait> LongestLook() const;

  // The words of the server's [ALERT]s, which the user is to be shown (RFC 3501 7.1): each
  // distinct text once per endpoint, in the order met, at most kAlertsKept of an endpoint, each
  // cut at a word to kAlertChars. TakeAlerts hands them over, as (endpoint, text), and forgets them.
  static constexpr int kAlertsKept = 5;
  static constexpr int kAlertChars = 300;
  void NoteAlert(const QString& endpoint, const QByteArray& text);
  std::vector<std::pair<QString, QString>> TakeAlerts();

 private:
  std::mutex m_alertMutex;
  std::vector<std::pair<QString, QString>> m_alerts;  // under m_alertMutex
  mutable std::mutex m_lookMutex;
  std::map<int, LookWait> m_looks;  // by token, under m_lookMutex
  int m_nextLook = 0;
  std::atomic<bool> m_stopped{false};
  std::atomic<int> m_stops{0};
  std::set<int> m_tracked;
  std::set<int> m_awaitingAnswer;  // of m_tracked, left open at a stop (AwaitAnswer)
  std::chrono::steady_clock::time_point m_stoppedAt{};  // under m_mutex
  static QByteArray Credential(const ImapAccount& account);

  std::mutex m_mutex;
  std::condition_variable m_turn;
  bool m_busy = false;
  std::map<QByteArray, MapiFailure> m_refused;  // by login, acting-for and password
  struct Silent {
    int waits = 0;  // in a row
    std::chrono::steady_clock::time_point counted{};   // when the last wait counted ran out
    std::chrono::steady_clock::time_point answered{};  // when a command was last answered
    std::optional<MapiFailure> gaveUp;
  };
  std::map<QString, Silent> m_silent;  // by endpoint
  struct Member {
    std::mutex mutex;  // held while the store's idle connection is taken; the store leaves under it
    IdleTaker takeIdle;  // empty once the store left
  };
  struct AccountPlaces {
    int open = 0;
    int bound = kAccountConnections;
    std::chrono::steady_clock::time_point moved{};  // when the bound was last lowered or raised
    int turnedAway = 0;  // logons turned away for now in a row
    std::map<int, std::shared_ptr<Member>> members;
  };
  std::map<QString, AccountPlaces> m_accounts;  // by AccountKey
  int m_nextMember = 0;
};

struct ImapAccount {
  QString host;
  std::uint16_t port = 993;
  QString login;
  QString password;
  // For administrative access: the mailbox to act for, logged in as "<target>*<admin>" (the
  // master-user form of the server).
  QString actFor;
  // Authenticate with the user's Kerberos ticket (SASL GSSAPI for the service imap/<host>)
  // instead of the password.
  bool kerberos = false;
  // Log on with this OAuth 2 access token instead of the password: SASL OAUTHBEARER where the
  // server offers it, else XOAUTH2.
  QByteArray accessToken;
  // Where each connection takes its token as it logs on, in place of accessToken: a token runs
  // out within the hour, and connections are opened (and reopened) all through a long export.
  // The source keeps the rule of renewal: it hears which tokens the server took and refused.
  class TokenSource {
   public:
    virtual ~TokenSource() = default;
    // The token to log on with; empty, with *why, when there is none.
    virtual QByteArray Token(QString* why) = 0;
    // The server took the token for the account's mailbox.
    virtual void Taken(const ImapAccount& account, const QByteArray& token) = 0;
    // What the server's refusal of the token for the account's mailbox says: kRenewed, a token it
    // took before (for whichever mailbox) that it stopped taking, in place of which *renewed is
    // to be tried (empty, with *why, where the sign-in gave none); kSignIn, a new token refused
    // where the sign-in's tokens were taken before: the sign-in is no longer taken; kMailbox, the
    // mailbox's own refusal.
    enum class Refusal { kRenewed, kSignIn, kMailbox };
    virtual Refusal Refused(const ImapAccount& account, const QByteArray& token, QByteArray* renewed, QString* why) = 0;
  };
  std::shared_ptr<TokenSource> accessTokenSource;
  int timeoutSeconds = 30;
  // TLS from the first byte (imaps) with the certificate checked, on loopback too. Without it
  // (imap) a host other than loopback is asked for STARTTLS, and refused where it offers none.
  bool implicitTls = false;
  // Shared by the copies of the account a logon makes (its stores, their connections).
  std::shared_ptr<ImapLogonGate> logonGate = std::make_shared<ImapLogonGate>();

  bool IsLoopback() const;
  QString Endpoint() const { return QStringLiteral("%1:%2").arg(host, QString::number(port)); }
};

// The file of certificate authorities (PEM) trusted for mail servers beside the system's: the
// setting MailServer/CaFile; empty where none is named.
QString TrustedCaFile();

struct ImapListEntry {
  QByteArray name;  // on the wire
  QChar delimiter;
  bool noSelect = false;
  bool hasChildren = false;
  QByteArray specialUse;  // the server's mark of a special mailbox ("Sent", "Trash", ...), else empty
};

struct ImapNamespace {
  enum Type { Personal, Other, Shared } type = Personal;
  QByteArray prefix;  // on the wire, with the delimiter at its end unless empty
  QChar delimiter;
};

// The headers a contents table reads of one message.
struct ImapIndexRow {
  std::uint32_t uid = 0;
  QByteArray messageId;
  QByteArray marker;
  QByteArray date;
  QByteArray subject;  // as the header holds it (encoded words and all)
};

class ImapConnection {
 public:
  ImapConnection();
  ~ImapConnection();
  ImapConnection(const ImapConnection&) = delete;
  ImapConnection& operator=(const ImapConnection&) = delete;

  bool Open(const ImapAccount& account, MapiFailure* failure);
  // The try of the logon Open makes, of those its run may make: its wait for the greeting is
  // told on the logon's gate (ImapLogonGate::BeginLook) while it lasts.
  void TellGreetingWait(int attempt, int attempts) {
    m_greetingTry = attempt;
    m_greetingTries = attempts;
  }
  // False once the link failed: the connection is thrown away, never reused.
  bool Healthy() const { return m_healthy; }
  // Whether the link failed because a wait for the server ran out (it was open but said nothing
  // in time), not because it was closed or broke.
  bool TimedOut() const { return m_timedOut; }
  // Whether the wait that ran out was for an APPEND's answer, after its message left whole.
  bool AppendRanOut() const { return m_appendRanOut; }
  // Whether that wait ran to AppendLongestWaitSeconds while the server answered elsewhere: the
  // message may still be on its way through a buffering hop, and how long it was waited for.
  bool AppendOutlasted() const { return m_appendOutlasted; }
  int AppendWaitedSeconds() const { return m_appendWaitedSeconds; }
  // Whether the server answered the last refused command [TRYCREATE]: the folder does not exist
  // for this session.
  bool FolderGone() const { return m_folderGone; }
  // Whether the server refused the last command without a response code (Dovecot's "Mailbox was
  // deleted under us" to a sending under way as the folder went).
  bool RefusedWithoutCode() const { return m_refusedWithoutCode; }
  // Whether the server answered a command TRYCREATE or SERVERBUG: its session may answer so for a
  // folder that a new session sees (one deleted and made again), and the link is not used again.
  bool Stale() const { return m_stale; }
  // Whether the server greeted: a logon whose wait ran out after it was answered late, not by a
  // silent server.
  bool Greeted() const { return m_greeted; }

  std::optional<std::vector<ImapListEntry>> List(const QByteArray& reference, const QByteArray& pattern, MapiFailure* failure);
  bool Create(const QByteArray& mailbox, MapiFailure* failure);
  bool Noop(MapiFailure* failure);
  // Asked while an APPEND's answer is awaited past AppendWaitSeconds: whether the server answers
  // at all (a command of another connection). False ends the wait; true keeps it on.
  using ServerAnswers = std::function<bool()>;
  // answers: where given, a message that left whole is waited for past AppendWaitSeconds while
  // the server answers elsewhere, asked every kAppendLookSeconds, up to AppendLongestWaitSeconds.
  bool Append(const QByteArray& mailbox, const QByteArray& message, bool seen, bool draft, const QDateTime& date,
              MapiFailure* failure, const ServerAnswers& answers = {});
  // Whether the last APPEND's message left whole (every byte handed to the link): one that did
  // not cannot reach the server later, however its link died.
  bool AppendSent() const { return m_appendSent; }
  // Whether any of the last APPEND left (its command at least): one stopped then was on its way.
  bool AppendBegun() const { return m_appendBegun; }
  // The wait for an APPEND's answer: the configured wait and the time a body of that size takes
  // at kSlowestUplink. A hop that buffers the body (a proxy, a VPN) empties the send queue at
  // once, and the body is still on its way long after.
  static int AppendWaitSeconds(int configuredSeconds, qint64 bytes) {
    return configuredSeconds + int(bytes / kSlowestUplink);
  }
  static constexpr qint64 kSlowestUplink = 16 * 1024;  // bytes a second
  // The longest wait for an APPEND's answer while the server answers other commands: the body
  // may still be on its way through a buffering hop on an uplink slower than kSlowestUplink. A body
  // slower than kSlowestBufferedUplink is given up on then, and never sent again (AppendOutlasted).
  static int AppendLongestWaitSeconds(int configuredSeconds, qint64 bytes) {
    return configuredSeconds + int(bytes / kSlowestBufferedUplink);
  }
  static constexpr qint64 kSlowestBufferedUplink = 2 * 1024;  // bytes a second
  static constexpr int kAppendLookSeconds = 2;
  // The end of the text of a logon whose link broke off before the server answered it: a
  // passing failure, unlike a refused STARTTLS or an untrusted certificate.
  static constexpr const char* kBrokeOffAtLogon = "broke off during the logon";
  static bool BrokeOffAtLogon(const MapiFailure& failure) {
    return failure.code == MapiCode::NetworkError && failure.detail.endsWith(QLatin1String(kBrokeOffAtLogon));
  }
  // The response code with which the server turned the logon away for now ("LIMIT",
  // "UNAVAILABLE", "INUSE", "SERVERBUG"); empty where it did not. Such a logon fails as a link
  // failure: it is tried again, and the credential is not taken for refused.
  const QByteArray& LogonTurnedAway() const { return m_turnedAway; }
  // Whether the server refused the last command for now, with a response code a logon turned
  // away for now carries too (the link still serves): the command may be sent again later.
  bool RefusedForNow() const;
  std::optional<int> MessageCount(const QByteArray& mailbox, MapiFailure* failure);
  // UIDs of the messages whose header holds the value (a substring match on the server), with
  // the header's value of each, read back for an exact comparison.
  std::optional<std::vector<std::pair<std::uint32_t, QByteArray>>> SearchHeader(const QByteArray& mailbox,
                                                                               const QByteArray& header,
                                                                               const QByteArray& value,
                                                                               MapiFailure* failure);
  std::optional<std::vector<ImapNamespace>> Namespaces(MapiFailure* failure);
  // Every UID of the mailbox, ascending.
  std::optional<std::vector<std::uint32_t>> Uids(const QByteArray& mailbox, MapiFailure* failure);
  // Message-ID, marker and Date of the messages of the mailbox last examined; an expunged UID
  // gives no row.
  std::optional<std::vector<ImapIndexRow>> FetchIndexRows(const std::vector<std::uint32_t>& uids, MapiFailure* failure);
  bool DeleteMessage(const QByteArray& mailbox, std::uint32_t uid, MapiFailure* failure);
  // Says goodbye, waiting at most kLogoutSeconds for the answer; the destructor does it too.
  // False where that wait ran out.
  bool Logout();
  static constexpr int kLogoutSeconds = 2;
  // Lets the connection go without a goodbye (its server no longer answers).
  void Abandon() { m_healthy = false; }
  // Whether a stop shuts this connection's link (all but a last look's).
  bool ShutAtStop() const { return m_trackedFd >= 0; }
  // The connection holds a place of its account (ImapLogonGate::TakePlace), given back as it closes.
  void HoldPlace(std::shared_ptr<ImapLogonGate> gate, QString accountKey) {
    m_placeGate = std::move(gate);
    m_placeKey = std::move(accountKey);
  }

 private:
  bool Check(int result, const QString& what, MapiFailure* failure);
  // Sends a command built with values from files or people; one that cannot carry them fails
  // with why, nothing sent.
  bool Run(const ImapCommandLine& line, const QString& what, MapiFailure* failure);
  // LOGIN, its names written as every other value is; a MAILIMAP_ result as libetpan's own LOGIN
  // gives, or *refused where the password cannot be sent.
  int Login(const QByteArray& user, const QByteArray& password, MapiFailure* refused);
  // SELECT (readOnly: EXAMINE) of the mailbox.
  bool OpenMailbox(const QByteArray& mailbox, bool readOnly, MapiFailure* failure);
  bool AuthenticateKerberos(const ImapAccount& account, const QByteArray& host, MapiFailure* failure);
  bool AuthenticateWithToken(const ImapAccount& account, MapiFailure* failure);
  // A MAILIMAP_ result, as libetpan's own authentications give.
  int AuthenticateOAuthBearer(const QByteArray& user, const QByteArray& token, const ImapAccount& account);
  bool OffersMechanism(const char* name);
  // The [ALERT] of the server's last answer, noted on the logon's gate (once: it is taken).
  void KeepAlert();
  // After a logon the server refused: whether its response code says "not now" (the failure is
  // then a link failure naming the command, the code and the server's words).
  bool TurnedAwayForNow(const QString& command, MapiFailure* failure);
  // UID FETCH of the named header fields for the set (which it frees): each answer's UID with its
  // header block. Untagged answers without a UID (flag changes) are left out.
  std::optional<std::vector<std::pair<std::uint32_t, QByteArray>>> FetchHeaderBlocks(
      mailimap_set* set, std::initializer_list<const char*> names, MapiFailure* failure);

  mailimap* m_imap = nullptr;
  QString m_endpoint;
  bool m_healthy = false;
  bool m_timedOut = false;
  bool m_appendRanOut = false;
  bool m_appendOutlasted = false;
  int m_appendWaitedSeconds = 0;
  bool m_appendSent = false;
  bool m_appendBegun = false;
  QByteArray m_turnedAway;
  bool m_greeted = false;
  bool m_folderGone = false;
  bool m_refusedWithoutCode = false;
  bool m_stale = false;
  int m_greetingTry = 0;  // TellGreetingWait; 0: not told
  int m_greetingTries = 0;
  int m_trackedFd = -1;
  std::shared_ptr<ImapLogonGate> m_gate;  // of the tracked link
  std::shared_ptr<ImapLogonGate> m_placeGate;  // of the account's place held
  std::shared_ptr<ImapLogonGate> m_alertGate;  // where the server's alerts are noted
  QString m_placeKey;
};

}  // namespace mapi
