#include "companions/mapi/stores/ImapStore.h"

#include "companions/mapi/imap/ImapNames.h"

#include <libetpan/mailmime_decode.h>

#include <QScopeGuard>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>

namespace mapi {

namespace {
std::atomic<int> g_turnedAwayBudgetMs{0};
// The store's closing checks of a job the user stopped, made once the job let the account talk
// again: once and briefly, as under the stop.
thread_local bool t_checksAfterStop = false;

// An empty level would go out as a trailing delimiter, which servers take as the parent's name:
// the folder would seem made while nothing was. Refused as a PST target refuses it.
bool EveryLevelNamed(const QStringList& path, MapiFailure* failure) {
  if (std::none_of(path.begin(), path.end(), [](const QString& level) { return level.isEmpty(); })) return true;
  if (failure) *failure = {MapiCode::InvalidParameter, QStringLiteral("A folder needs a name.")};
  return false;
}

// A header's text as read: its encoded words decoded, else the bytes as UTF-8.
QString DecodeHeaderWords(const QByteArray& raw) {
  std::size_t index = 0;
  char* decoded = nullptr;
  if (mailmime_encoded_phrase_parse("utf-8", raw.constData(), std::size_t(raw.size()), &index, "utf-8", &decoded) !=
          MAILIMF_NO_ERROR ||
      !decoded)
    return QString::fromUtf8(raw).trimmed();
  const QString text = QString::fromUtf8(decoded).trimmed();
  std::free(decoded);
  return text;
}
}  // namespace

ImapStore::ImapStore(ImapAccount account, int maxConnections, QByteArray namespacePrefix, QList<QByteArray> hiddenPrefixes,
                     bool userMailboxRoot)
    : m_account(std::move(account)),
      m_max(std::max(1, maxConnections)),
      m_prefix(std::move(namespacePrefix)),
      m_hidden(std::move(hiddenPrefixes)),
      m_userMailboxRoot(userMailboxRoot),
      m_inboxAtTop(m_prefix.isEmpty() || userMailboxRoot),
      m_listed(QStringLiteral("%1:%2 %3 %4 ").arg(m_account.host).arg(m_account.port).arg(m_account.login, m_account.actFor) +
               QString::fromLatin1(m_prefix)) {
  if (!m_account.logonGate) m_account.logonGate = std::make_shared<ImapLogonGate>();
  m_member = m_account.logonGate->JoinAccount(m_account, [this] { return TakeIdle(); });
  m_stopsWhenWriting = m_account.logonGate->Stops();
}

ImapStore::~ImapStore() {
  m_account.logonGate->LeaveAccount(m_account, m_member);
  // The store closes with the job: a late copy that reached the server since its folder was
  // checked goes now.
  CheckLateCopies(std::nullopt);
  // A server that stopped answering gets no goodbyes to wait for.
  for (auto& connection : m_idle) {
    if (Silence())
      connection->Abandon();
    else
      m_account.logonGate->NoteWait(m_account, !connection->Logout());
  }
}

std::optional<MapiFailure> ImapStore::Silence() { return m_account.logonGate->Silence(m_account); }

void ImapStore::Settle(MapiFailure* failure) {
  if (!failure || failure->code != MapiCode::NetworkError) return;
  if (const auto silence = Silence()) *failure = *silence;
}

std::unique_ptr<ImapConnection> ImapStore::Acquire(MapiFailure* failure, ImapAcquireOptions options) {
  auto connection = AcquireLink(failure, options);
  // After a wait that ran out the server is asked whether it answers at all before the command
  // goes: one that answers some commands late (a search over a large folder) answers this at
  // once and the command is tried again; a silent one lets this wait run out too.
  if (!connection || options.despiteSilence || !m_account.logonGate->Doubts(m_account)) return connection;
  MapiFailure probe{};
  if (connection->Noop(&probe)) {
    m_account.logonGate->NoteWait(m_account, false);
    return connection;
  }
  Release(std::move(connection));
  if (m_account.logonGate->Blocked()) probe = StoppedFailure();
  Settle(&probe);
  if (failure) *failure = probe;
  return nullptr;
}

std::unique_ptr<ImapConnection> ImapStore::AcquireLink(MapiFailure* failure, ImapAcquireOptions options) {
  ImapLogonGate& gate = *m_account.logonGate;
  int tries = 0;            // logons of this call turned away for now
  bool startedRun = false;  // this call met the first of the store's run of them
  // This call rides out a run of logons turned away for the store (see kTurnedAwayBudgetMs).
  bool riding = false;
  const auto noneAtOnce = [&]() -> std::unique_ptr<ImapConnection> {
    if (failure) *failure = {MapiCode::NetworkError, QStringLiteral("no connection to %1 was free").arg(m_account.Endpoint())};
    return nullptr;
  };
  const auto rideEnd = qScopeGuard([&] {
    if (!riding) return;
    std::lock_guard lock(m_mutex);
    m_ridingOut = false;
    m_available.notify_all();
  });
  for (;;) {
    bool placed = false;  // this call holds a place among the account's connections
    int greetingTry = 0;  // this logon's try of the run's waits for a greeting
    bool lookOnLink = false;  // this call is a look after the stop, counted in m_stopLooksOnLink
    {
      std::unique_lock lock(m_mutex);
      // A last look-up after a stop goes on a link of its own: the others were shut.
      const bool lastLook = m_account.logonGate->Stopped() && ImapLastLook::Active();
      // While another caller rides out logons turned away, this one waits for its result.
      while (m_ridingOut && !riding && m_idle.empty() && !m_refusedLogon && !lastLook && !gate.Blocked()) {
        if (options.atOnce) return noneAtOnce();
        m_available.wait_for(lock, std::chrono::milliseconds(kStopLookMs));
      }
      // The looks after a stop share one logon: while another holds its link or opens it, this
      // one waits for the link, or for the logon's failure.
      while (lastLook && m_stopLooksOnLink > 0 && !m_stopLookFailed && gate.Stopped())
        m_available.wait_for(lock, std::chrono::milliseconds(kStopLookMs));
      // Looked at in slices: a stop wakes no one here. A connection more needs a place among
      // the account's: past their bound another store's idle one is closed for it, else this
      // caller waits for one to be let go.
      while (!((!m_idle.empty() && !options.fresh) || m_refusedLogon || lastLook || m_account.logonGate->Blocked())) {
        if (m_open < m_max) {
          if ((placed = gate.TakePlace(m_account))) break;
          lock.unlock();
          const bool reclaimed = gate.ReclaimIdle(m_account, m_member);
          lock.lock();
          if (reclaimed) continue;
        }
        if (options.fresh && !m_idle.empty()) {
          // The new logon takes the place of an idle connection, which says goodbye first.
          std::unique_ptr<ImapConnection> idle = std::move(m_idle.front());
          m_idle.pop_front();
          --m_open;
          lock.unlock();
          idle.reset();
          lock.lock();
          continue;
        }
        if (options.atOnce) return noneAtOnce();
        m_available.wait_for(lock, std::chrono::milliseconds(kStopLookMs));
      }
      const auto unplace = [&] {
        if (placed) gate.FreePlace(ImapLogonGate::AccountKey(m_account));
      };
      if (m_account.logonGate->Blocked()) {
        unplace();
        if (failure) *failure = StoppedFailure();
        return nullptr;
      }
      if (m_refusedLogon) {
        // The server refused this password: it is not offered again for every command.
        unplace();
        if (failure) *failure = *m_refusedLogon;
        return nullptr;
      }
      if (m_stopLookFailed && StopMet()) {
        // After a stop one look-up that got no logon is enough: the others make none.
        unplace();
        if (failure) *failure = *m_stopLookFailed;
        return nullptr;
      }
      if (const auto silence = Silence(); silence && !options.despiteSilence) {
        unplace();
        if (failure) *failure = *silence;
        return nullptr;
      }
      // Links a stop shut are let go; a last look takes one opened after it.
      if (lastLook)
        for (auto it = m_idle.begin(); it != m_idle.end();) {
          if (!(*it)->ShutAtStop()) {
            ++it;
            continue;
          }
          (*it)->Abandon();
          it = m_idle.erase(it);
          --m_open;
        }
      // Given back in Release, or below where the logon fails.
      if (lastLook) {
        ++m_stopLooksOnLink;
        lookOnLink = true;
      }
      if (!m_idle.empty() && !options.fresh) {
        unplace();
        auto connection = std::move(m_idle.front());
        m_idle.pop_front();
        return connection;
      }
      ++m_open;
      greetingTry = m_ungreetedLogons + 1;
    }
    // The logon goes through the account's gate: one at a time for every store of the logon, and
    // a password the server refused on any of them is not sent again, nor is a server that
    // stopped answering waited for again.
    auto connection = std::make_unique<ImapConnection>();
    if (placed) connection->HoldPlace(m_account.logonGate, ImapLogonGate::AccountKey(m_account));
    connection->TellGreetingWait(greetingTry, std::max(greetingTry, RunTries(options.brief)));
    MapiFailure opened{};
    bool ok = false;
    bool refused = false;
    bool late = false;  // the server greeted and did not answer the logon within the wait
    bool ungreeted = false;  // the server took the connection and did not greet it within the wait
    int waitedMs = 0;
    if (gate.Enter(m_account, &opened, options.despiteSilence)) {
      // A logon of another caller that ended while this one waited at the gate may have made the
      // server's refusal final for the store: no logon more is tried then.
      std::optional<MapiFailure> final;
      {
        std::lock_guard lock(m_mutex);
        final = m_refusedLogon;
        if (final) {
          --m_open;
          if (lookOnLink) --m_stopLooksOnLink;
          m_available.notify_all();
        }
      }
      if (final) {
        gate.Leave(m_account, nullptr);
        if (failure) *failure = *final;
        return nullptr;
      }
      const auto began = std::chrono::steady_clock::now();
      ok = connection->Open(m_account, &opened);
      waitedMs = int(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count());
      // A server that greeted and answers the logon later than the wait is no silent one: the
      // logon is tried again after a pause, as one turned away for now, its waits counted with
      // the pauses. One that never greeted is tried again so too, unless the gate gives the server
      // up: its wait counts only towards a silence another command's wait began (see NoteWait),
      // told before the gate lets the next logon in. The run's end gives the server up (below).
      late = !ok && connection->TimedOut() && connection->Greeted() && !m_account.logonGate->Stopped();
      ungreeted = !ok && connection->TimedOut() && !connection->Greeted() && !m_account.logonGate->Stopped();
      if (!ok && connection->TimedOut() && !late) gate.NoteWait(m_account, true, false, ungreeted);
      refused = gate.Leave(m_account, ok ? nullptr : &opened);
    } else {
      // A password refused stays so for the store; a server given up is the gate's to tell.
      refused = opened.code == MapiCode::LogonFailed;
    }
    // A logon that passes ends a run of them turned away only once its link has served a command
    // (see Release): a server that lets the logon in and drops the link at once keeps the run going.
    if (ok) return connection;
    Settle(&opened);
    const QByteArray passing = connection->LogonTurnedAway();
    connection.reset();  // its place among the account's is free again
    // The user has as many connections as the server allows: the account's stores keep to those
    // they have, and this caller waits for one of them, or closes another store's idle one.
    const bool limited = passing == "LIMIT" && gate.LowerBound(m_account);
    {
      std::lock_guard lock(m_mutex);
      --m_open;
      // A password the server refused stays refused: every later command of the store fails with it.
      if (refused) m_refusedLogon = opened;
      // Only a look made after the stop tells that looking is in vain: a logon the stop itself cut
      // (begun before it, or waiting at the gate then) tells nothing of the server.
      if (StopMet() && (ImapLastLook::Active() || t_checksAfterStop)) m_stopLookFailed = opened;
      if (lookOnLink) --m_stopLooksOnLink;
      m_available.notify_all();
      if (limited) continue;
    }
    // A logon turned away for now, or answered late, is tried again after a pause that doubles,
    // by one caller of the store at a time, until the run of them has lasted the budget. After a
    // stop it is not tried again: a last look gets its one try. A brief call (a logon that only
    // checks the server takes the account) tries a few times, then tells the server's own words,
    // or, where the server never greeted, the run as the budget's end tells it.
    // A server given up (its silence counted) is not waited for again.
    const bool waitRanOut = late || (ungreeted && !Silence());
    const bool briefEnds = options.brief && ++tries >= kLogonAttempts;
    if ((passing.isEmpty() && !waitRanOut) || StopMet() || options.atOnce || (briefEnds && !ungreeted)) {
      // A check that began the run ends it: a job that comes later rides out its own.
      if (options.brief && startedRun) {
        std::lock_guard lock(m_mutex);
        EndTurnedAwayRun();
      }
      if (failure) *failure = opened;
      return nullptr;
    }
    int pause = 0;
    {
      std::lock_guard lock(m_mutex);
      const auto now = std::chrono::steady_clock::now();
      if (!m_turnedAwaySince) {
        m_turnedAwaySince = now - std::chrono::milliseconds(waitRanOut ? waitedMs : 0);
        startedRun = true;
      }
      if (late) ++m_lateLogons;
      if (ungreeted) ++m_ungreetedLogons;
      // Another caller rides the run out: this one waits for its result.
      if (m_ridingOut && !riding) continue;
      m_ridingOut = riding = true;
      pause = TurnedAwayPauseMs(gate.TurnedAway(m_account));
      const int budget = g_turnedAwayBudgetMs.load() > 0 ? g_turnedAwayBudgetMs.load() : kTurnedAwayBudgetMs;
      const int spentMs = int(std::chrono::duration_cast<std::chrono::milliseconds>(now - *m_turnedAwaySince).count());
      if (spentMs + pause > budget || briefEnds) {
        // Refused for as long as the store waits: its other calls are not turned away one by one.
        m_refusedLogon =
            ungreeted ? MapiFailure{MapiCode::NetworkError,
                                    QStringLiteral("the mail server at %1 accepted the connection but did not greet within %2 "
                                                   "seconds, %3 times, through %4 seconds of waiting and tries")
                                        .arg(m_account.Endpoint())
                                        .arg(m_account.timeoutSeconds)
                                        .arg(m_ungreetedLogons)
                                        .arg((spentMs + 999) / 1000)}
            : late ? MapiFailure{MapiCode::NetworkError,
                               QStringLiteral("the mail server at %1 greeted but answered none of %2 logons within the wait "
                                              "of %3 seconds, through %4 seconds of waiting and tries")
                                   .arg(m_account.Endpoint())
                                   .arg(m_lateLogons)
                                   .arg(m_account.timeoutSeconds)
                                   .arg((spentMs + 999) / 1000)}
                 : MapiFailure{MapiCode::NetworkError,
                               QStringLiteral("the mail server at %1 kept turning the logon away (%2) through %3 "
                                              "seconds of waiting between tries")
                                   .arg(m_account.Endpoint(), QString::fromLatin1(passing))
                                   .arg((spentMs + 999) / 1000)};
        // A server that greeted no connection of the run, nor answered anything else, is not
        // waited for again by the account's other stores, nor by the job's later mailboxes.
        if (ungreeted) gate.GiveUpUngreeted(m_account, *m_refusedLogon, *m_turnedAwaySince);
        m_available.notify_all();
        if (failure) *failure = *m_refusedLogon;
        return nullptr;
      }
    }
    Pause(pause);
  }
}

void ImapStore::SetTurnedAwayBudget(int ms) { g_turnedAwayBudgetMs = ms; }

int ImapStore::StopLookLogonSeconds(int configuredSeconds) { return ImapLastLook::WaitSeconds(configuredSeconds); }

int ImapStore::TurnedAwayPauseMs(int tries) { return kLogonRetryMs << (std::min(tries, kLogonAttempts - 1) - 1); }

int ImapStore::RunTries(bool brief) const {
  const int budget = g_turnedAwayBudgetMs.load() > 0 ? g_turnedAwayBudgetMs.load() : kTurnedAwayBudgetMs;
  const qint64 waitMs = qint64(m_account.timeoutSeconds) * 1000;
  int tries = 1;
  for (qint64 spent = waitMs; !(brief && tries >= kLogonAttempts); ++tries) {
    const int pause = TurnedAwayPauseMs(tries);
    if (spent + pause > budget) break;
    spent += pause + waitMs;
  }
  return tries;
}

void ImapStore::EndTurnedAwayRun() {
  m_turnedAwaySince.reset();
  m_lateLogons = 0;
  m_ungreetedLogons = 0;
}

bool ImapStore::StopMet() const { return m_account.logonGate->Stopped() || t_checksAfterStop; }

void ImapStore::NoteJobWrites() {
  // A job makes its folders, reads them for the duplicate check and writes: from here on a stop
  // is this job's. The checks a stopped job makes as it closes do none of these.
  if (m_account.logonGate->Stopped()) return;
  m_stopsWhenWriting = m_account.logonGate->Stops();
  std::lock_guard lock(m_mutex);
  m_stopLookFailed.reset();
  m_stopLooksOnLink = 0;
}

std::unique_ptr<ImapConnection> ImapStore::TakeIdle() {
  std::lock_guard lock(m_mutex);
  if (m_idle.empty()) return nullptr;
  auto connection = std::move(m_idle.front());
  m_idle.pop_front();
  --m_open;
  m_available.notify_one();
  return connection;
}

void ImapStore::Pause(int ms) {
  for (int waited = 0; waited < ms && !m_account.logonGate->Stopped(); waited += kStopLookMs)
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(kStopLookMs, ms - waited)));
}

bool ImapStore::CountRecovered() {
  std::lock_guard lock(m_mutex);
  ++m_recovered;
  return true;
}

MapiFailure ImapStore::StoppedFailure() const {
  return {MapiCode::UserCancel, QStringLiteral("the process was stopped before the item was sent to %1").arg(m_account.Endpoint())};
}

bool ImapStore::AppendStopped(const QStringList& folder, const ImapAppend& item, bool inFlight, MapiFailure* failure) {
  if (!inFlight || item.marker.isEmpty()) {
    if (failure) *failure = StoppedFailure();
    return false;
  }
  // Never sent again: one look-up by marker says whether it landed.
  ImapLastLook look;
  const auto found = LastLookUp(folder, item.marker);
  if (found.value_or(false)) return CountRecovered();
  // Its body left whole: the server may hold it, or still get it (a hop may still be passing it
  // on, whatever became of the link), so a look that did not find it tells no more than that.
  if (failure)
    *failure = {found ? MapiCode::SaveUnconfirmed : MapiCode::SaveUnconfirmedUnlooked,
                QStringLiteral("the process was stopped while the item was on its way to %1%2")
                    .arg(m_account.Endpoint(), found ? QStringLiteral("; it had not come when the folder was looked into "
                                                                      "after the stop, and may still arrive there")
                                                     : QStringLiteral(", and it was not possible to look for it"))};
  return false;
}

bool ImapStore::AppendOnItsWay(const QStringList& folder, const ImapAppend& item, int waitedSeconds, MapiFailure* failure) {
  MapiFailure lookup{};
  if (FindByHeader(folder, kMarkerHeader, item.marker, &lookup).value_or(0) != 0) return CountRecovered();
  {
    std::lock_guard lock(m_mutex);
    m_lateSuspects[{folder.join(QChar(0)), item.marker}].unfoundAfterSeconds = waitedSeconds;
  }
  if (failure)
    *failure = {MapiCode::SaveUnconfirmed,
                QStringLiteral("the mail server at %1 answered other commands but not the item's sending within %2 seconds, "
                               "and the item was not sent again: all of it had left, and over a slow link it may still be "
                               "on its way")
                    .arg(m_account.Endpoint())
                    .arg(waitedSeconds)};
  return false;
}

bool ImapStore::SentOnceUnanswered(const QStringList& folder, const ImapAppend& item, int waitedSeconds) {
  std::lock_guard lock(m_mutex);
  const auto it = m_lateSuspects.find({folder.join(QChar(0)), item.marker});
  if (it == m_lateSuspects.end() || it->second.sent != 1) return false;
  it->second.unfoundAfterSeconds = std::max(1, waitedSeconds);
  return true;
}

void ImapStore::Release(std::unique_ptr<ImapConnection> connection) {
  // A command answered starts the count of waits that ran out anew; one more may give the server up.
  if (connection && (connection->Healthy() || connection->TimedOut()))
    m_account.logonGate->NoteWait(m_account, !connection->Healthy(), connection->AppendRanOut());
  if (connection && Silence()) connection->Abandon();
  if (connection && connection->Healthy()) m_account.logonGate->EndTurnedAway(m_account);
  std::lock_guard lock(m_mutex);
  // A look after the stop gives the link of the looks' one logon to the next.
  if (ImapLastLook::Active() && m_stopLooksOnLink > 0) {
    --m_stopLooksOnLink;
    m_available.notify_all();
  }
  // A link that served its command ends a run of logons turned away; one whose session answers
  // for a folder as it no longer is (ImapConnection::Stale) is logged out, not kept.
  if (connection && connection->Healthy()) EndTurnedAwayRun();
  if (connection && connection->Healthy() && !connection->Stale())
    m_idle.push_back(std::move(connection));
  else
    --m_open;  // a dead link is dropped; the next caller opens a fresh one
  // Callers waiting for a connection learn at once that the server was given up.
  if (Silence())
    m_available.notify_all();
  else
    m_available.notify_one();
}

// Reads and other commands that may run twice: a link that dies is replaced and the command
// sent again, a bounded number of times.
template <typename Op>
auto ImapStore::Repeatable(MapiFailure* failure, Op op, const QStringList* look, bool byMarker)
    -> decltype(op(std::declval<ImapConnection&>(), failure)) {
  MapiFailure last{};
  const int kind = look ? (byMarker ? 2 : 1) : 0;
  if ((m_looksGivenUp & kind) != 0) {
    // The server left such a look unanswered on every try, and the next one too: it is not
    // asked again in this job, which would wait for it once more in every folder.
    if (failure)
      *failure = {MapiCode::Timeout, QStringLiteral("the mail server at %1 answered no look into a folder %2 within the wait "
                                                    "of %3 seconds, and was not asked again")
                                         .arg(m_account.Endpoint(), byMarker ? QStringLiteral("for an item") : QStringLiteral("'s items"))
                                         .arg(m_account.timeoutSeconds)};
    return {};
  }
  const int attempts = (m_looksUnanswered & kind) != 0 ? 1 : kLinkAttempts;
  int refusedForNow = 0;
  int ranOut = 0;  // tries whose answer wait ran out
  int tried = 0;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    auto connection = Acquire(&last);
    bool refused = false;
    if (connection) {
      last = {};
      ++tried;
      const int told = look ? m_account.logonGate->BeginLook({look->join(QLatin1Char('/')), m_account.timeoutSeconds,
                                                              attempt + 1, attempts})
                            : 0;
      auto result = op(*connection, &last);
      if (look) m_account.logonGate->EndLook(told);
      refused = look && !result && connection->RefusedForNow();
      if (!result && connection->TimedOut()) ++ranOut;
      Release(std::move(connection));
      if (result) {
        m_looksUnanswered &= ~kind;
        return result;
      }
    }
    // After a stop a look-up is made once: a link that dies then is not replaced.
    if (StopMet()) break;
    if (refused && ++refusedForNow < kLogonAttempts) {
      Pause(TurnedAwayPauseMs(refusedForNow));
      --attempt;  // a refusal for now is no try of the link's
      continue;
    }
    if (last.code != MapiCode::NetworkError) break;
  }
  if (look && tried > 0 && ranOut == tried && tried == attempts) {
    if ((m_looksUnanswered.fetch_or(kind) & kind) != 0) m_looksGivenUp |= kind;
  }
  Settle(&last);
  if (failure) *failure = last;
  return {};
}

QChar ImapStore::Delimiter(MapiFailure* failure) {
  {
    std::lock_guard lock(m_mutex);
    if (!m_delimiter.isNull()) return m_delimiter;
  }
  const auto entries = Repeatable(failure, [](ImapConnection& c, MapiFailure* f) { return c.List("", "", f); });
  if (!entries) return {};
  std::lock_guard lock(m_mutex);
  m_delimiter = entries->empty() ? QLatin1Char('.') : entries->front().delimiter;
  return m_delimiter;
}

QByteArray ImapStore::MailboxName(const QStringList& path) {
  const QChar found = Delimiter(nullptr);
  const QChar delimiter = found.isNull() ? QLatin1Char('.') : found;
  const char wireDelimiter = delimiter.toLatin1();
  if (path.isEmpty()) return m_prefix.endsWith(found.toLatin1()) ? m_prefix.chopped(1) : m_prefix;
  // The name under the namespace prefix of each level of the path so far, the top's first.
  QList<QByteArray> placed{QByteArray()};
  // A folder the server listed under a name the program would not write is opened by that name;
  // the levels below it are placed as any others.
  const auto [levels, wire] = m_listed.Longest(path);
  if (levels > 0) {
    for (qsizetype depth = 1; depth < levels; ++depth) placed << MailboxName(path.mid(0, depth)).mid(m_prefix.size());
    placed << wire.mid(m_prefix.size());
  }
  for (const QString& name : path.mid(levels)) {
    const bool top = placed.size() == 1;
    const QByteArray level = EncodeModifiedUtf7(top && m_inboxAtTop && name.compare(QLatin1String("Inbox"), Qt::CaseInsensitive) == 0
                                                    ? QStringLiteral("INBOX")
                                                    : EscapeFolderName(name, delimiter));
    const QByteArray whole = top ? level : placed.last() + wireDelimiter + level;
    if (whole.size() <= kMaxMailboxNameBytes) {
      placed << whole;
      continue;
    }
    // Past what a server takes whole: the level goes under the deepest level of its path that
    // leaves it room, under its own name marked as placed there (see MarkedFolderName).
    const QByteArray marked = EncodeModifiedUtf7(MarkedFolderName(name, delimiter, whole));
    for (qsizetype at = placed.size() - 1; at >= 0; --at) {
      if (at > 0 && placed[at].size() + 1 + marked.size() > kMaxMailboxNameBytes) continue;
      placed << (at > 0 ? placed[at] + wireDelimiter + marked : marked);
      break;
    }
  }
  return m_prefix + placed.last();
}

bool ImapStore::HeldUnderItsName(const QStringList& path) {
  if (path.isEmpty()) return true;
  // A folder listed by the server is held under the name it was listed by.
  if (m_listed.Longest(path).first == path.size()) return true;
  const QChar delimiter = Delimiter(nullptr);
  const QByteArray parent = path.size() == 1 ? m_prefix : MailboxName(path.mid(0, path.size() - 1)) + delimiter.toLatin1();
  const QByteArray name = MailboxName(path);
  if (!name.startsWith(parent)) return false;
  const QByteArray level = name.mid(parent.size());
  return !level.contains(delimiter.toLatin1()) &&
         SameFolderName(path.mid(0, path.size() - 1), HeldLevelName(level, path.size() == 1), path.last());
}

bool ImapStore::SameFolderName(const QStringList& parent, const QString& listed, const QString& wanted) const {
  if (listed == wanted) return true;
  const QLatin1String inbox("Inbox");
  return parent.isEmpty() && m_inboxAtTop && listed.compare(inbox, Qt::CaseInsensitive) == 0 &&
         wanted.compare(inbox, Qt::CaseInsensitive) == 0;
}

QString ImapStore::HeldElsewhereAs(const QStringList& path) {
  bool elsewhere = false;
  for (qsizetype depth = 1; depth <= path.size() && !elsewhere; ++depth) elsewhere = !HeldUnderItsName(path.mid(0, depth));
  if (!elsewhere) return {};
  const char delimiter = Delimiter(nullptr).toLatin1();
  const QByteArray name = MailboxName(path);
  // The levels of a folder the server listed are shown as it was listed; those below as named.
  QStringList shown;
  QByteArray below = name.mid(m_prefix.size());
  for (QStringList under = path.mid(0, path.size() - 1); !under.isEmpty(); under.removeLast()) {
    const auto [levels, wire] = m_listed.Longest(under);
    if (levels == 0) break;
    under = under.mid(0, levels);
    if (name.startsWith(wire + delimiter)) {
      shown = under;
      below = name.mid(wire.size() + 1);
      break;
    }
  }
  for (const QByteArray& level : below.split(delimiter)) shown << HeldLevelName(level, shown.isEmpty());
  return shown.join(QLatin1Char('\\'));
}

bool ImapStore::GetOrCreateFolder(const QStringList& path, MapiFailure* failure) {
  NoteJobWrites();
  if (!EveryLevelNamed(path, failure)) return false;
  if (Delimiter(failure).isNull()) return false;
  std::vector<QByteArray> names;
  for (int depth = 1; depth <= path.size(); ++depth) names.push_back(MailboxName(path.mid(0, depth)));
  // Each level is found or made; made again after a lost link it is found (a collision is fine).
  return Repeatable(failure, [&](ImapConnection& connection, MapiFailure* f) -> std::optional<bool> {
    for (const QByteArray& name : names) {
      const auto existing = connection.List("", name, f);
      // "%" and "*" in a name are wildcards to LIST: only the exact name counts.
      if (!existing) return std::nullopt;
      if (std::any_of(existing->begin(), existing->end(), [&](const ImapListEntry& e) { return e.name == name; })) continue;
      MapiFailure created{};
      if (!connection.Create(name, &created) && created.code != MapiCode::Collision) {
        *f = created;
        return std::nullopt;
      }
    }
    return true;
  }).has_value();
}

std::optional<bool> ImapStore::HasMarker(const QStringList& folder, const QString& marker, MapiFailure* failure) {
  const auto uid = FindByHeader(folder, kMarkerHeader, marker, failure);
  if (!uid) return std::nullopt;
  return *uid != 0;
}

bool ImapStore::Append(const QStringList& folder, const ImapAppend& item, MapiFailure* failure) {
  NoteJobWrites();
  const QByteArray mailbox = MailboxName(folder);
  // Only the marker tells the copy sent here from another message in the folder (one with the
  // same Message-ID may be there already): without one an append whose link died is not retried.
  const bool findable = !item.marker.isEmpty();
  if (findable) {
    int waited = 0;
    {
      std::lock_guard lock(m_mutex);
      const auto it = m_lateSuspects.find({folder.join(QChar(0)), item.marker});
      if (it != m_lateSuspects.end()) waited = it->second.unfoundAfterSeconds;
    }
    if (waited > 0) return AppendOnItsWay(folder, item, waited, failure);
  }
  MapiFailure last{};
  bool mayBeStored = false;  // an append was sent on a link that died before its answer
  int waitedSeconds = 0;     // how long that append's answer was waited for
  bool retried = false;
  // The server said the folder does not exist for the link's session ([TRYCREATE]), or refused
  // the item without a code: a session may answer so for a folder deleted (and made again under
  // its name) while it wrote there. The item is sent again once, on a new logon that finds the
  // folder; the folder is never made anew, which is the user's to do.
  bool folderGone = false;
  QString goneAnswer;  // the server's refusal of the item's sending
  for (int attempt = 0; attempt < kAppendAttempts; ++attempt) {
    if (attempt > 0) {
      // Give the server a moment to finish an append it read whole before the link died.
      Pause(25 * attempt);
      if (m_account.logonGate->Stopped()) return AppendStopped(folder, item, mayBeStored, failure);
    }
    if (mayBeStored) {
      MapiFailure lookup{};
      const auto found = FindByHeader(folder, kMarkerHeader, item.marker, &lookup);
      // A look-up the stop cut (its logon waiting, or under way): the item is looked for once
      // more, as any other on its way at the stop.
      if (!found && m_account.logonGate->Stopped()) return AppendStopped(folder, item, true, failure);
      if (!found) {
        last = lookup;
        if (lookup.code == MapiCode::NetworkError) continue;
        break;
      }
      if (*found) return CountRecovered();
      mayBeStored = false;
    }
    auto connection = Acquire(&last, {.fresh = folderGone});
    if (!connection) {
      if (m_account.logonGate->Stopped()) return AppendStopped(folder, item, mayBeStored, failure);
      if (last.code == MapiCode::NetworkError) continue;
      break;
    }
    if (folderGone) {
      // "%" and "*" in a name are wildcards to LIST: only the exact name counts.
      const auto listed = connection->List("", mailbox, &last);
      const bool there =
          listed && std::any_of(listed->begin(), listed->end(), [&](const ImapListEntry& e) { return e.name == mailbox; });
      if (!there) Release(std::move(connection));
      if (!listed) {
        if (last.code == MapiCode::NetworkError) continue;
        break;
      }
      if (!there) {
        if (failure)
          *failure = {MapiCode::NotFound, QStringLiteral("the target folder \"%1\" no longer exists on the mail server at %2 "
                                                         "(deleted or renamed while the job ran); the server answered the "
                                                         "item's sending: %3")
                                              .arg(folder.join(QLatin1Char('/')), m_account.Endpoint(), goneAnswer)};
        return false;
      }
      // Sent on the new logon that found the folder: a second such answer is the server's last.
    }
    MapiFailure appended{};
    const auto sentAt = std::chrono::steady_clock::now();
    // A body that left whole is waited for while the server answers elsewhere: on a slow uplink
    // behind a hop that took it in at once, it is still on its way when the answer wait runs out.
    // An item that could not be told from others by its marker is never sent again anyway.
    const bool ok = connection->Append(mailbox, item.mime, item.seen, item.draft, item.date, &appended,
                                       findable ? ImapConnection::ServerAnswers([this] { return AnswersElsewhere(); })
                                                : ImapConnection::ServerAnswers());
    const bool sent = connection->AppendSent();
    const bool begun = connection->AppendBegun();
    const bool outlasted = connection->AppendOutlasted();
    const int waited = connection->AppendWaitedSeconds();
    // A refusal without a code may be a sending under way as the folder went: looked at so too.
    const bool gone = !ok && !folderGone &&
                      (connection->FolderGone() || (appended.code == MapiCode::NoAccess && connection->RefusedWithoutCode()));
    const bool gaveUp = std::chrono::steady_clock::now() - sentAt >=
                        std::chrono::seconds(ImapConnection::AppendWaitSeconds(m_account.timeoutSeconds, item.mime.size()));
    Release(std::move(connection));
    if (ok) {
      if (retried) {
        NoteLateSuspect(folder, item, sentAt, false, false);
        DropLateCopies(folder, item.marker, nullptr);
      }
      return true;
    }
    last = appended;
    if (m_account.logonGate->Stopped() && begun && !sent && !mayBeStored) {
      // Cut on its way by the stop, the message never left whole: the server cannot store it.
      if (failure)
        *failure = {MapiCode::UserCancel, QStringLiteral("the process was stopped while the item was on its way to %1, "
                                                         "before all of it was sent: the server keeps no part of it")
                                              .arg(m_account.Endpoint())};
      return false;
    }
    if (m_account.logonGate->Stopped()) return AppendStopped(folder, item, mayBeStored || sent, failure);
    if (gone) {
      // Refused before it was stored: sending it again makes no second copy.
      folderGone = true;
      goneAnswer = appended.detail;
      continue;
    }
    if (appended.code != MapiCode::NetworkError || !findable) break;
    // A message that never left whole cannot be stored: it is simply sent again.
    if (!sent) continue;
    // Sent again at once where the look-up finds nothing: a body still held on its way is found
    // and removed by the folder's checks, which watch for it (see CheckLateCopies).
    NoteLateSuspect(folder, item, sentAt, true, gaveUp);
    // Waited for as long as a body may take while the server answered elsewhere: one still held
    // on its way through a slow hop would land beside a second sending.
    if (outlasted) return AppendOnItsWay(folder, item, waited, failure);
    mayBeStored = true;
    waitedSeconds = waited;
    retried = true;
  }
  if (mayBeStored && last.code == MapiCode::Timeout) {
    // Given up on while a sending's answer was awaited: a server that answers late may hold it.
    const std::optional<bool> found = LastLookUp(folder, item.marker);
    if (found.value_or(false)) return CountRecovered();
    if (SentOnceUnanswered(folder, item, waitedSeconds)) {
      // All of it had left, and the server stopped answering before it answered the sending: the
      // item fails at once as one that may be in the folder. Not sent again; the folder's checks
      // look for it again and tell what they find.
      if (failure)
        *failure = {found ? MapiCode::SaveUnconfirmed : MapiCode::SaveUnconfirmedUnlooked,
                    QStringLiteral("all of the item had left for the mail server at %1, which answered neither its sending "
                                   "within %2 seconds nor any command since%3")
                        .arg(m_account.Endpoint())
                        .arg(waitedSeconds)
                        .arg(found ? QStringLiteral(", and it was not there when looked for") : QString())};
      return false;
    }
  }
  Settle(&last);
  if (failure) *failure = last;
  return false;
}

bool ImapStore::AnswersElsewhere() {
  if (Silence() || m_account.logonGate->Blocked()) return false;
  // Another connection, only where one is to be had now: every one of the store's may be held by
  // a writer waiting so. Where none is, nothing says the server fell silent.
  MapiFailure failure{};
  auto connection = Acquire(&failure, {.brief = true, .atOnce = true});
  if (!connection) return !Silence() && !m_account.logonGate->Blocked();
  const bool silent = !connection->Noop(&failure) && connection->TimedOut();
  Release(std::move(connection));
  return !silent && !Silence();
}

std::optional<bool> ImapStore::LastLookUp(const QStringList& folder, const QString& marker) {
  {
    std::lock_guard lock(m_mutex);
    if (m_lastLookUpsUnanswered) return std::nullopt;
  }
  MapiFailure failure{};
  // Named before a link is held: after a stop the looks share one.
  const QByteArray mailbox = MailboxName(folder);
  // After a stop the user waits for the job's end: told what it waits for (StopLookLogonSeconds).
  ImapLogonGate& gate = *m_account.logonGate;
  const int told =
      gate.Stopped() ? gate.BeginLook({folder.join(QLatin1Char('/')), StopLookLogonSeconds(m_account.timeoutSeconds), 1, 1}) : 0;
  const auto untell = qScopeGuard([&] {
    if (told) gate.EndLook(told);
  });
  auto connection = Acquire(&failure, {.despiteSilence = true});
  if (!connection) return std::nullopt;
  bool unanswered = false;  // another look, whose link this one waited for, went unanswered
  {
    std::lock_guard lock(m_mutex);
    unanswered = m_lastLookUpsUnanswered;
  }
  if (unanswered) {
    Release(std::move(connection));
    return std::nullopt;
  }
  const auto hits = connection->SearchHeader(mailbox, kMarkerHeader, EncodeMarkerHeader(marker), &failure);
  if (!hits && connection->TimedOut()) {
    std::lock_guard lock(m_mutex);
    m_lastLookUpsUnanswered = true;
  }
  // An answer takes back giving the server up (see ImapLogonGate::NoteWait).
  Release(std::move(connection));
  if (!hits) return std::nullopt;
  return std::any_of(hits->begin(), hits->end(), [&](const auto& hit) { return DecodeMarkerHeader(hit.second) == marker; });
}

bool ImapStore::DropLateCopies(const QStringList& folder, const QString& marker, MapiFailure* failure, bool* unseen) {
  // An earlier attempt the server committed only after the lookup leaves a second copy: the
  // marker is the item's own, so every copy but the first goes.
  const auto note = [&](std::size_t found, std::size_t removed) {
    std::lock_guard lock(m_mutex);
    const auto it = m_lateSuspects.find({folder.join(QChar(0)), marker});
    if (it == m_lateSuspects.end()) return;
    it->second.found = int(found);
    it->second.removed += int(removed);
  };
  if (unseen) *unseen = false;
  const auto uids = ExactHits(folder, kMarkerHeader, marker, failure);
  if (!uids) {
    if (unseen) *unseen = true;
    return false;
  }
  if (uids->size() < 2) {
    note(uids->size(), 0);
    return true;
  }
  const std::uint32_t first = *std::min_element(uids->begin(), uids->end());
  bool all = true;
  for (std::uint32_t uid : *uids)
    if (uid != first && !Delete(folder, uid, failure)) all = false;
  // A server may answer a removal it did not make (the user lacks the right): the copies are
  // counted again.
  MapiFailure recount{};
  const auto left = ExactHits(folder, kMarkerHeader, marker, &recount);
  if (!left) {
    if (all && failure) *failure = recount;
    // Removals the server answered but that could not be counted again are not known made.
    if (unseen) *unseen = all;
    return false;
  }
  note(left->size(), uids->size() > left->size() ? uids->size() - left->size() : 0);
  if (left->size() < 2) return true;
  if (all && failure) *failure = {MapiCode::NoAccess, QStringLiteral("the server did not remove it")};
  return false;
}

void ImapStore::NoteLateSuspect(const QStringList& folder, const ImapAppend& item, std::chrono::steady_clock::time_point sentAt,
                                bool abandoned, bool gaveUp) {
  std::lock_guard lock(m_mutex);
  LateSuspect& suspect = m_lateSuspects[{folder.join(QChar(0)), item.marker}];
  suspect.folder = folder;
  suspect.subject = item.subject;
  ++suspect.sent;
  if (!abandoned) return;
  // A body sent lands, if at all, within one answer wait of its sending; one the client gave up
  // waiting for was still unanswered then, so it is given one more wait from giving up.
  const auto wait = std::chrono::seconds(ImapConnection::AppendWaitSeconds(m_account.timeoutSeconds, item.mime.size()));
  suspect.lookUntil = std::max(suspect.lookUntil, gaveUp ? std::chrono::steady_clock::now() + wait : sentAt + wait);
  suspect.gaveUp = suspect.gaveUp || gaveUp;
}

int ImapStore::CheckLateCopies(const std::optional<QStringList>& folder, std::vector<LateCopyNote>* kept) {
  // After a stop the copies are still looked for, once and briefly, also when the job has ended
  // and let the account talk again.
  const bool stopped = m_account.logonGate->Stopped() || m_account.logonGate->Stops() != m_stopsWhenWriting;
  std::optional<ImapLastLook> look;
  if (stopped) look.emplace();
  const bool outer = std::exchange(t_checksAfterStop, stopped);
  const auto restore = qScopeGuard([outer] { t_checksAfterStop = outer; });
  std::vector<std::pair<QString, QString>> checks;
  {
    std::lock_guard lock(m_mutex);
    for (const auto& [key, suspect] : m_lateSuspects)
      if (!folder || suspect.folder == *folder) checks.push_back(key);
  }
  // Kept for the store's last check: a copy may still come after this one.
  int left = 0;
  for (const auto& key : checks) {
    QStringList path;
    QString subject;
    {
      std::lock_guard lock(m_mutex);
      path = m_lateSuspects[key].folder;
      subject = m_lateSuspects[key].subject;
    }
    MapiFailure failure{};
    bool dropped = false;
    bool unseen = false;
    bool unaccounted = false;  // fewer copies found or removed than were sent
    bool givenUp = false;      // the client gave up waiting for one of them
    bool once = false;         // sent once: a copy that comes is its only one
    int unfoundAfter = 0;      // failed as still on its way after this wait (seconds), not found since
    for (;;) {
      failure = {};
      dropped = DropLateCopies(path, key.second, &failure, &unseen);
      if (!dropped) break;
      // A body sent on a link that died may still be on its way: looked for again until every
      // copy sent is seen or the time it may take is over.
      bool settled = false;
      {
        std::lock_guard lock(m_mutex);
        const LateSuspect& suspect = m_lateSuspects[key];
        unaccounted = suspect.found + suspect.removed < suspect.sent;
        settled = !unaccounted || std::chrono::steady_clock::now() >= suspect.lookUntil;
        givenUp = suspect.gaveUp;
        once = suspect.sent < 2;
        unfoundAfter = suspect.unfoundAfterSeconds;
      }
      // After a stop nothing is waited for: the copy not seen yet is named below.
      if (settled || stopped) break;
      Pause(kLateLookMs);
    }
    const QString folderName = path.join(QLatin1Char('/'));
    if (dropped && !unaccounted && unfoundAfter > 0) {
      // Failed as still on its way, it came since: the job did not count it written.
      ++left;
      if (!kept) continue;
      {
        std::lock_guard lock(m_mutex);
        m_lateSuspects[key].unfoundAfterSeconds = 0;
      }
      kept->push_back({LateCopyKind::ArrivedLate, subject, folderName, 1,
                       QStringLiteral("the server had not answered its sending within %1 seconds").arg(unfoundAfter)});
      continue;
    }
    if (dropped) {
      // A body given up on that has not come may come after any check: every check that ends
      // so says it (a later one may find the copy and remove it). One whose link was cut did not
      // come in its time: a server reached directly drops an append it did not get whole.
      if (!unaccounted || (!givenUp && !stopped)) continue;
      ++left;
      if (kept)
        kept->push_back({once ? LateCopyKind::MayStillArrive : LateCopyKind::SecondCopyMayStillArrive, subject, folderName});
      continue;
    }
    if (!kept) {
      ++left;  // told to nobody: left for a check that tells
      continue;
    }
    bool sentOnce = false;
    int copies = 0;
    {
      // A copy that stays is told once, by the first check that finds it.
      std::lock_guard lock(m_mutex);
      // One that could not be looked for is told once as such; a later check may still find
      // a copy that stays.
      LateSuspect& suspect = m_lateSuspects[key];
      bool& told = unseen ? suspect.toldUnseen : suspect.told;
      if (told) continue;
      told = true;
      sentOnce = suspect.sent < 2;
      copies = suspect.found;
    }
    ++left;
    // A check that could not reach the server found nothing: the item is not said to be there
    // twice. Sent once, it is there once at most, whatever the job counted of it.
    if (unseen)
      kept->push_back({sentOnce ? LateCopyKind::MaybeInTarget : LateCopyKind::Unchecked, subject, folderName, 1, failure.detail});
    else
      kept->push_back({LateCopyKind::SecondCopyKept, subject, folderName, std::max(1, copies - 1), failure.detail});
  }
  // A reading of the whole folder is no last look: after a stop it waits for the rerun.
  if (kept && folder && !stopped) left += DropEarlierCopies(*folder, *kept);
  return left;
}

int ImapStore::DropEarlierCopies(const QStringList& folder, std::vector<LateCopyNote>& kept) {
  MapiFailure failure{};
  const auto uids = Uids(folder, &failure);
  // A folder that cannot be read tells nothing of earlier copies; the job tells where it reads it.
  if (!uids) return 0;
  std::map<QString, std::vector<std::uint32_t>> byMarker;
  std::map<QString, QString> subjects;
  constexpr std::size_t kUidsPerFetch = 500;
  for (std::size_t from = 0; from < uids->size(); from += kUidsPerFetch) {
    const std::vector<std::uint32_t> slice(uids->begin() + std::ptrdiff_t(from),
                                           uids->begin() + std::ptrdiff_t(std::min(uids->size(), from + kUidsPerFetch)));
    const auto rows = IndexRows(folder, slice, &failure);
    if (!rows) return 0;
    for (const ImapIndexRow& row : *rows)
      if (const QString marker = DecodeMarkerHeader(row.marker); !marker.isEmpty()) {
        byMarker[marker].push_back(row.uid);
        if (!subjects.count(marker)) subjects[marker] = DecodeHeaderWords(row.subject);
      }
  }
  const QString key = folder.join(QChar(0));
  const QString folderName = folder.join(QLatin1Char('/'));
  int left = 0;
  for (const auto& [marker, copies] : byMarker) {
    if (copies.size() < 2) continue;
    {
      // An item this store sent is its own checks' matter.
      std::lock_guard lock(m_mutex);
      if (m_lateSuspects.count({key, marker})) continue;
    }
    // The marker is the program's own and holds the item's key: one copy of it stands for the item.
    MapiFailure removal{};
    const std::uint32_t first = *std::min_element(copies.begin(), copies.end());
    int removed = 0;
    for (std::uint32_t uid : copies)
      if (uid != first && Delete(folder, uid, &removal)) ++removed;
    // Counted again on the server: a removal it answered need not be made.
    const auto stay = ExactHits(folder, kMarkerHeader, marker, &removal);
    const int extra = stay ? int(stay->size()) - 1 : int(copies.size()) - 1 - removed;
    const int gone = int(copies.size()) - 1 - std::max(0, extra);
    if (gone > 0) kept.push_back({LateCopyKind::EarlierCopiesRemoved, subjects[marker], folderName, gone});
    if (extra <= 0) continue;
    {
      std::lock_guard lock(m_mutex);
      if (!m_toldEarlierCopies.insert({key, marker}).second) continue;
    }
    ++left;
    kept.push_back({LateCopyKind::EarlierCopiesKept, subjects[marker], folderName, extra,
                    removal.detail.isEmpty() ? QStringLiteral("the server did not remove it") : removal.detail});
  }
  return left;
}

std::optional<int> ImapStore::Count(const QStringList& folder, MapiFailure* failure) {
  const QByteArray mailbox = MailboxName(folder);
  return Repeatable(failure, [&](ImapConnection& c, MapiFailure* f) { return c.MessageCount(mailbox, f); });
}

std::optional<QStringList> ImapStore::Children(const QStringList& folder, MapiFailure* failure) {
  const auto entries = ChildEntries(folder, failure);
  if (!entries) return std::nullopt;
  QStringList names;
  for (const ImapFolderEntry& entry : *entries) names << entry.name;
  return names;
}

std::optional<std::vector<ImapFolderEntry>> ImapStore::ChildEntries(const QStringList& folder, MapiFailure* failure) {
  const QChar delimiter = Delimiter(failure);
  if (delimiter.isNull()) return std::nullopt;
  const QByteArray parent = folder.isEmpty() ? m_prefix : MailboxName(folder) + delimiter.toLatin1();
  const auto entries = Repeatable(failure, [&](ImapConnection& c, MapiFailure* f) { return c.List("", parent + '%', f); });
  if (!entries) return std::nullopt;
  std::vector<ImapFolderEntry> children;
  for (auto& listed : ListedChildren(folder, parent, *entries)) children.push_back(std::move(listed.first));
  return children;
}

std::vector<std::pair<ImapFolderEntry, QByteArray>> ImapStore::ListedChildren(const QStringList& folder, const QByteArray& parent,
                                                                              const std::vector<ImapListEntry>& entries) {
  const char delimiter = Delimiter(nullptr).toLatin1();
  std::vector<std::pair<ImapFolderEntry, QByteArray>> children;
  std::vector<QByteArray> wireNames;
  for (const ImapListEntry& entry : entries) {
    if (!entry.name.startsWith(parent) || entry.name.mid(parent.size()).contains(delimiter)) continue;
    if (entry.name == parent.chopped(parent.isEmpty() ? 0 : 1)) continue;
    if (folder.isEmpty() && m_hidden.contains(entry.name + delimiter)) continue;  // another namespace
    children.push_back({{QString(), entry.hasChildren, entry.noSelect}, entry.name});
    wireNames.push_back(entry.name);
  }
  const std::vector<QString> names = ListedLevelNames(folder, parent, wireNames);
  for (std::size_t i = 0; i < children.size(); ++i) children[i].first.name = names[i];
  return children;
}

std::optional<std::vector<ImapFolderEntry>> ImapStore::ChildEntriesHoldingNone(const QStringList& folder, MapiFailure* failure) {
  bool holdsOne = false;
  {
    std::lock_guard lock(m_mutex);
    holdsOne = m_open > 0;
  }
  if (holdsOne) return ChildEntries(folder, failure);
  // The same login and namespace: the names it lists are kept for this store too (m_listed).
  return ImapStore(m_account, 1, m_prefix, m_hidden, m_userMailboxRoot).ChildEntries(folder, failure);
}

std::vector<QString> ImapStore::ListedLevelNames(const QStringList& parent, const QByteArray& parentWire,
                                                 const std::vector<QByteArray>& wireNames) {
  const QChar delimiter = Delimiter(nullptr);
  const bool top = parent.isEmpty();
  std::vector<QString> names(wireNames.size());
  std::vector<std::size_t> foreign;
  QSet<QString> shown;
  for (std::size_t i = 0; i < wireNames.size(); ++i) {
    const QByteArray level = wireNames[i].mid(parentWire.size());
    const QString name = FolderLevelName(level, top);
    const bool inbox = top && m_inboxAtTop && name.compare(QLatin1String("Inbox"), Qt::CaseInsensitive) == 0;
    if (EncodeModifiedUtf7(inbox ? QStringLiteral("INBOX") : EscapeFolderName(name, delimiter)) == level) {
      names[i] = name;
      shown.insert(name);
    } else {
      foreign.push_back(i);
    }
  }
  // The program's own names keep theirs (its later runs find its folders by them).
  std::vector<std::pair<QString, QByteArray>> listed;
  for (const std::size_t i : foreign) {
    const QString text = DecodeModifiedUtf7(wireNames[i].mid(parentWire.size()));
    QString name = text;
    for (int n = 2; shown.contains(name); ++n) name = QStringLiteral("%1 (%2)").arg(text, QString::number(n));
    names[i] = name;
    shown.insert(name);
    listed.emplace_back(name, wireNames[i]);
  }
  m_listed.Relist(parent, listed);
  return names;
}

std::optional<QStringList> ImapStore::SpecialUseFolder(const QByteArray& use, MapiFailure* failure) {
  const QChar delimiter = Delimiter(failure);
  if (delimiter.isNull()) return std::nullopt;
  const auto entries = Repeatable(failure, [&](ImapConnection& c, MapiFailure* f) { return c.List("", m_prefix + '*', f); });
  if (!entries) return std::nullopt;
  for (const ImapListEntry& entry : *entries) {
    if (entry.noSelect || entry.specialUse.compare(use, Qt::CaseInsensitive) != 0 || !entry.name.startsWith(m_prefix)) continue;
    if (std::any_of(m_hidden.begin(), m_hidden.end(), [&](const QByteArray& hidden) { return entry.name.startsWith(hidden); }))
      continue;  // another namespace's
    // Each level is named as the listing of its parent names it, so that the path opens this
    // mailbox (see ListedLevelNames).
    QStringList path;
    QByteArray parent = m_prefix;
    for (const QByteArray& level : entry.name.mid(m_prefix.size()).split(delimiter.toLatin1())) {
      const QByteArray wire = parent + level;
      const auto children = ListedChildren(path, parent, *entries);
      const auto listed = std::find_if(children.begin(), children.end(), [&](const auto& child) { return child.second == wire; });
      path << (listed != children.end() ? listed->first.name : FolderLevelName(level, path.isEmpty()));
      parent = wire + delimiter.toLatin1();
    }
    return path;
  }
  return QStringList();
}

QString ImapStore::FolderLevelName(const QByteArray& level, bool top) const {
  return UnescapeFolderName(HeldLevelName(level, top));
}

QString ImapStore::HeldLevelName(const QByteArray& level, bool top) const {
  const QString name = DecodeModifiedUtf7(level);
  return top && m_inboxAtTop && name == QLatin1String("INBOX") ? QStringLiteral("Inbox") : name;
}

std::optional<bool> ImapStore::Exists(const QStringList& folder, MapiFailure* failure) {
  if (Delimiter(failure).isNull()) return std::nullopt;
  const QByteArray name = MailboxName(folder);
  const auto entries = Repeatable(failure, [&](ImapConnection& c, MapiFailure* f) { return c.List("", name, f); });
  if (!entries) return std::nullopt;
  if (std::any_of(entries->begin(), entries->end(), [&](const ImapListEntry& e) { return e.name == name; })) return true;
  // Another user's INBOX may be listed as the mailbox root only (Dovecot's other-users namespace
  // over maildir++) while its own name opens it: the server's answer to STATUS decides.
  if (!m_userMailboxRoot || folder.size() != 1 || name != m_prefix + "INBOX") return false;
  MapiFailure status{};
  if (Count(folder, &status)) return true;
  if (status.code != MapiCode::NetworkError && status.code != MapiCode::Timeout) return false;
  if (failure) *failure = status;
  return std::nullopt;
}

bool ImapStore::CreateNew(const QStringList& folder, MapiFailure* failure) {
  NoteJobWrites();
  if (!EveryLevelNamed(folder, failure)) return false;
  const auto exists = Exists(folder, failure);
  if (!exists) return false;
  if (*exists) {
    if (failure) *failure = {MapiCode::Collision, QStringLiteral("a folder named \"%1\" exists").arg(folder.value(folder.size() - 1))};
    return false;
  }
  auto connection = Acquire(failure);
  if (!connection) return false;
  const bool ok = connection->Create(MailboxName(folder), failure);
  Release(std::move(connection));
  if (!ok) Settle(failure);
  return ok;
}

std::optional<std::vector<std::uint32_t>> ImapStore::Uids(const QStringList& folder, MapiFailure* failure) {
  NoteJobWrites();
  const QByteArray mailbox = MailboxName(folder);
  return Repeatable(failure, [&](ImapConnection& c, MapiFailure* f) { return c.Uids(mailbox, f); }, &folder);
}

std::optional<std::vector<ImapIndexRow>> ImapStore::IndexRows(const QStringList& folder, const std::vector<std::uint32_t>& uids,
                                                              MapiFailure* failure) {
  const QByteArray mailbox = MailboxName(folder);
  return Repeatable(failure, [&](ImapConnection& c, MapiFailure* f) -> std::optional<std::vector<ImapIndexRow>> {
    if (!c.Uids(mailbox, f)) return std::nullopt;  // examines the mailbox
    return c.FetchIndexRows(uids, f);
  }, &folder);
}

std::optional<std::vector<std::uint32_t>> ImapStore::ExactHits(const QStringList& folder, const QByteArray& header,
                                                               const QString& value, MapiFailure* failure) {
  const bool marker = header.compare(kMarkerHeader, Qt::CaseInsensitive) == 0;
  const QByteArray wire = marker ? EncodeMarkerHeader(value) : value.toUtf8();
  const QByteArray mailbox = MailboxName(folder);
  const auto hits =
      Repeatable(failure, [&](ImapConnection& c, MapiFailure* f) { return c.SearchHeader(mailbox, header, wire, f); }, &folder, true);
  if (!hits) return std::nullopt;
  // The server's header search matches substrings in any letter case: compare exactly.
  std::vector<std::uint32_t> uids;
  for (const auto& [uid, text] : *hits)
    if ((marker ? DecodeMarkerHeader(text) : QString::fromUtf8(text)) == value) uids.push_back(uid);
  return uids;
}

std::optional<std::uint32_t> ImapStore::FindByHeader(const QStringList& folder, const QByteArray& header, const QString& value,
                                                     MapiFailure* failure) {
  const auto uids = ExactHits(folder, header, value, failure);
  if (!uids) return std::nullopt;
  if (!uids->empty() && header.compare(kMarkerHeader, Qt::CaseInsensitive) == 0) {
    // The caller learns that an item failed as still on its way is there: no check tells it again.
    std::lock_guard lock(m_mutex);
    if (const auto it = m_lateSuspects.find({folder.join(QChar(0)), value}); it != m_lateSuspects.end())
      it->second.unfoundAfterSeconds = 0;
  }
  return uids->empty() ? 0u : uids->front();
}

bool ImapStore::Delete(const QStringList& folder, std::uint32_t uid, MapiFailure* failure) {
  const QByteArray mailbox = MailboxName(folder);
  return Repeatable(failure, [&](ImapConnection& c, MapiFailure* f) -> std::optional<bool> {
    if (!c.DeleteMessage(mailbox, uid, f)) return std::nullopt;
    return true;
  }).has_value();
}

std::optional<std::vector<ImapNamespace>> ImapStore::Namespaces(MapiFailure* failure) {
  return Repeatable(failure, [](ImapConnection& c, MapiFailure* f) { return c.Namespaces(f); });
}

bool ImapStore::Reachable(MapiFailure* failure) {
  // A link that broke off during the logon is a passing failure, as for any other command.
  for (int attempt = 0; attempt < kLinkAttempts; ++attempt) {
    auto connection = Acquire(failure, {.brief = true});
    if (connection) {
      Release(std::move(connection));
      return true;
    }
    if (!failure || !ImapConnection::BrokeOffAtLogon(*failure)) break;
  }
  return false;
}

int ImapStore::RecoveredAppends() const {
  std::lock_guard lock(const_cast<std::mutex&>(m_mutex));
  return m_recovered;
}

}  // namespace mapi
