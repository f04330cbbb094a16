#pragma once
// A live mailbox over IMAP: a bounded pool of connections shared by the writer threads, folders
// got or created by their display names, and items appended as MIME with their marker in a
// header. An append whose connection died is looked up by its marker on a fresh connection and
// sent again only when it is not there (one whose message never left whole is sent again at once),
// so a retry within the store's own few attempts never stores a second copy; a longer outage
// fails the append, and its caller looks again before it sends the item anew. An append whose
// answer wait ran out after its message left whole is waited for on while the server answers on
// another connection (the message may still be on its way through a buffering hop); past the
// longest such wait it is not sent again, but fails as one that may still arrive, as does one sent
// once whose server stopped answering while its answer was awaited.

#include "companions/mapi/imap/ImapConnection.h"
#include "companions/mapi/objects/LateCopyNotes.h"
#include "companions/mapi/stores/ListedFolderNames.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <set>
#include <mutex>

namespace mapi {

constexpr char kMarkerHeader[] = "X-TarvoxID";

struct ImapAppend {
  QByteArray mime;       // the whole message, CRLF line ends
  QString marker;        // may be empty: then an append whose link died is not retried
  QString subject;       // names the item where a check of its copies tells something
  bool seen = true;
  bool draft = false;
  QDateTime date;
};

struct ImapFolderEntry {
  QString name;  // display name
  bool hasChildren = false;
  bool noSelect = false;
};

// How the store gets a connection for a call (ImapStore::Acquire).
struct ImapAcquireOptions {
  // A connection is opened or taken even where the server was given up on.
  bool despiteSilence = false;
  // Logons turned away for now are tried ImapStore::kLogonAttempts times by this call alone (a
  // check that the account is taken), not ridden out for the store's budget.
  bool brief = false;
  // Only a connection to be had now (an idle one, or a place free and a logon let in at its first
  // try); nothing where the store would wait for one.
  bool atOnce = false;
  // A new logon, never an idle connection (one of the store's idle ones is closed for its place
  // where the store holds as many as it may).
  bool fresh = false;
};

class ImapStore {
 public:
  // namespacePrefix: the wire prefix of the namespace the folder paths are under ("" for the
  // personal one, else e.g. "Archive."); hiddenPrefixes: namespace roots to keep out of the top
  // level of this one; userMailboxRoot: the prefix is another user's mailbox in the other-users
  // namespace, whose top level holds that user's INBOX.
  explicit ImapStore(ImapAccount account, int maxConnections = 8, QByteArray namespacePrefix = {},
                     QList<QByteArray> hiddenPrefixes = {}, bool userMailboxRoot = false);
  ~ImapStore();

  // The hierarchy delimiter and the mailbox name of a folder path of display names (empty:
  // INBOX's level); each level is escaped so a delimiter inside a name never makes a level. A
  // level whose name is too long is cut (EscapeFolderName); one whose whole mailbox name would
  // pass kMaxMailboxNameBytes is placed under a level above its parent (MarkedFolderName).
  QByteArray MailboxName(const QStringList& path);
  // Whether the folder's parent lists it under its own name: not where its name was cut or it
  // was placed away from its parent.
  bool HeldUnderItsName(const QStringList& path);
  // The folder's path on the server, its levels as the server lists them joined by "\", where
  // a level of it is not held under its own name; empty where every level is.
  QString HeldElsewhereAs(const QStringList& path);
  // Whether a child of parent shown as listed is the folder named wanted: mailbox names differ by
  // letter case, save the server's INBOX at the top.
  bool SameFolderName(const QStringList& parent, const QString& listed, const QString& wanted) const;
  // Finds or makes each level of the path.
  bool GetOrCreateFolder(const QStringList& path, MapiFailure* failure);
  bool Append(const QStringList& folder, const ImapAppend& item, MapiFailure* failure);
  std::optional<int> Count(const QStringList& folder, MapiFailure* failure);
  // Whether an item with exactly this marker is in the folder.
  std::optional<bool> HasMarker(const QStringList& folder, const QString& marker, MapiFailure* failure);
  // Display names of the folder's children.
  std::optional<QStringList> Children(const QStringList& folder, MapiFailure* failure);
  std::optional<std::vector<ImapFolderEntry>> ChildEntries(const QStringList& folder, MapiFailure* failure);
  // As ChildEntries; where the store holds no connection yet, read on a link of its own that is
  // logged out at once, so that a look made before a job writes keeps none of the user's.
  std::optional<std::vector<ImapFolderEntry>> ChildEntriesHoldingNone(const QStringList& folder, MapiFailure* failure);
  // Whether the folder exists (LIST of its exact name).
  std::optional<bool> Exists(const QStringList& folder, MapiFailure* failure);
  // The folder path of the mailbox the server marks for this special use ("Sent", "Trash",
  // "Drafts", "Junk"); an empty list where it marks none.
  std::optional<QStringList> SpecialUseFolder(const QByteArray& use, MapiFailure* failure);
  // Makes one new folder; MAPI_E_COLLISION when it exists.
  bool CreateNew(const QStringList& folder, MapiFailure* failure);
  std::optional<std::vector<std::uint32_t>> Uids(const QStringList& folder, MapiFailure* failure);
  std::optional<std::vector<ImapIndexRow>> IndexRows(const QStringList& folder, const std::vector<std::uint32_t>& uids,
                                                     MapiFailure* failure);
  // The UID of an item whose header (the marker or Message-ID) equals value exactly, or 0.
  std::optional<std::uint32_t> FindByHeader(const QStringList& folder, const QByteArray& header, const QString& value,
                                            MapiFailure* failure);
  bool Delete(const QStringList& folder, std::uint32_t uid, MapiFailure* failure);
  std::optional<std::vector<ImapNamespace>> Namespaces(MapiFailure* failure);
  QString Host() const { return m_account.host; }
  // Opens (or reuses) a connection: false with the failure when the server refuses the login or
  // cannot be reached.
  bool Reachable(MapiFailure* failure);

  // A logon the server turned away for now (a response code such as UNAVAILABLE or LIMIT) is
  // tried again after a pause, the first kLogonRetryMs long, each next one twice the last up to
  // the kLogonAttempts-th; after LIMIT the account's stores keep to the connections they have
  // open (ImapLogonGate::LowerBound), trying one more now and then. One caller of the store tries
  // the logons of such a run while the others wait for its result; the pauses lengthen with the
  // account's logons turned away in a row (ImapLogonGate::TurnedAway), not each caller's or store's.
  static constexpr int kLogonAttempts = 5;
  static constexpr int kLogonRetryMs = 500;
  // A logon the server greeted and did not answer within the wait is tried again so too, as is
  // one whose connection the server took and did not greet (until the logon's gate gives the
  // server up: ImapLogonGate::kSilentWaits).
  // How long, in real time from the first logon of a run turned away, the store rides it out:
  // past it the server's refusal is final for the store, and every later call fails with it at
  // once. A link that serves a command after its logon ends the run. After a stop no logon is
  // tried again.
  static constexpr int kTurnedAwayBudgetMs = 120000;
  // After a stop the job's looks (whether an item on its way landed) share one logon, made by the
  // first of them while the others wait for its link. The user waits for the job's end, so its
  // answer is waited for briefly (ImapLastLook), never the profile's whole wait: an item whose look
  // got no answer is named as maybe in its folder, and a rerun finds it by its marker. A logon that
  // fails so makes every later look of the stopped job fail at once.
  static int StopLookLogonSeconds(int configuredSeconds);
  // Tests: a shorter budget (0: the one above).
  static void SetTurnedAwayBudget(int ms);

  // Tests: how many appends were found stored after their connection died.
  int RecoveredAppends() const;

  // An append sent on a link that died may reach the server later than any look-up made at the
  // time (a body held up in the network): each such item's copies are looked for again by its
  // marker when its folder is saved or let go and when the store closes, and every copy past the
  // first is removed. Until as many copies as were sent are found, the item is looked for again
  // until one answer wait has passed since the sending whose link died (one more since the client
  // gave up, where it gave up waiting for the answer). Checks the folder's items of that kind (every
  // folder's when folder is nothing) and returns how many items the check could not account for,
  // with a note of each added to kept, when given (LateCopyNotes.h):
  // - a copy the server would not let go (SecondCopyKept), or copies that could not be looked for
  //   (Unchecked, or MaybeInTarget for an item sent once): told by the first check that meets them;
  // - a body given up on that had still not come when the wait ended, so that a second copy may
  //   still arrive (SecondCopyMayStillArrive, or MayStillArrive for an item sent once): told by
  //   every check that ends so, since a later check may yet find and remove it.
  // A check without kept tells nobody: it leaves what it met for a check that tells.
  // A check that tells (kept given, of one folder) also looks through the folder for items that
  // carry one marker more than once and are no item of this store's sending: copies an earlier
  // job left (a body the server got after that job ended). Every copy past the first is removed,
  // and each such item is told (EarlierCopiesRemoved), or EarlierCopiesKept where its copies could
  // not be removed.
  int CheckLateCopies(const std::optional<QStringList>& folder, std::vector<LateCopyNote>* kept = nullptr);

 private:
  // The display name of one level of a mailbox name on the wire (top: the namespace's first
  // level, where the server's INBOX is "Inbox").
  QString FolderLevelName(const QByteArray& level, bool top) const;
  // That level's name as the server and other mail programs show it: its escapes kept.
  QString HeldLevelName(const QByteArray& level, bool top) const;
  // The shown names of a parent's children as listed (wire names whole): a level the program would
  // not have written so shows its wire text, made unlike its siblings' names where it is alike,
  // and is kept in m_listed to be opened by its wire name.
  std::vector<QString> ListedLevelNames(const QStringList& parent, const QByteArray& parentWire,
                                        const std::vector<QByteArray>& wireNames);
  // The children of folder (parent: its wire name with the delimiter after it) among entries
  // listed, each with its shown name (as ListedLevelNames gives it) and its wire name.
  std::vector<std::pair<ImapFolderEntry, QByteArray>> ListedChildren(const QStringList& folder, const QByteArray& parent,
                                                                     const std::vector<ImapListEntry>& entries);
  // Appends whose link dies are tried this often in all, each on a fresh connection; other
  // commands that may run twice kLinkAttempts times.
  static constexpr int kAppendAttempts = 6;
  static constexpr int kLinkAttempts = 4;
  // How often an item whose body may still be on its way is looked for.
  static constexpr int kLateLookMs = 250;
  // How often a wait looks whether the user stopped the job.
  static constexpr int kStopLookMs = 50;

  // A pause that a stop ends.
  void Pause(int ms);
  // Whether the user stopped the job: also in the checks the store makes as it closes, after the
  // job let the account talk again.
  bool StopMet() const;
  // Ends the run of logons turned away for now (the caller holds m_mutex).
  void EndTurnedAwayRun();
  void NoteJobWrites();
  MapiFailure StoppedFailure() const;
  // An append found stored after all: counted, and told as written.
  bool CountRecovered();
  // An append met by a stop: never sent again; one in flight (inFlight) is looked for once by
  // its marker and counts written where the server holds it, else it may still arrive. A sending
  // whose message left whole had its own answer waited for briefly first, on its link left open
  // by the stop (ImapLogonGate::AwaitAnswer): the look comes after that link is closed.
  bool AppendStopped(const QStringList& folder, const ImapAppend& item, bool inFlight, MapiFailure* failure);
  // An append whose answer was waited for up to AppendLongestWaitSeconds while the server answered
  // elsewhere, waitedSeconds long, or a later append of that item: never sent (again) while it may be
  // on its way. Looked for by its marker, it counts written where the server holds it; else it fails
  // as one that may still arrive, and the folder's checks look for it again.
  bool AppendOnItsWay(const QStringList& folder, const ImapAppend& item, int waitedSeconds, MapiFailure* failure);
  // Whether the item was sent once, its answer waited for waitedSeconds and never come: then it
  // is kept as one that failed still on its way (not sent again; a check that finds it tells it).
  bool SentOnceUnanswered(const QStringList& folder, const ImapAppend& item, int waitedSeconds);

  // The pause before the tries-th try again of a logon or a look the server turned away for now:
  // kLogonRetryMs, each next one twice the last.
  static int TurnedAwayPauseMs(int tries);
  // How many logons a run of them answered late or never greeted makes within the budget, where
  // each waits out the answer wait (brief: a call that tries kLogonAttempts at most).
  int RunTries(bool brief) const;

  // look: the folder the command reads (its items, or one by its marker), each try told on the
  // logon's gate while it runs (ImapLogonGate::BeginLook). A look the server refuses
  // for now (UNAVAILABLE, LIMIT, INUSE, SERVERBUG) is tried again as a logon so turned away is,
  // kLogonAttempts times in all. One whose every try ran out its wait makes the store's next
  // look of its kind (byMarker, or a read of the folder's items) one try; where that one goes
  // unanswered too, no look of that kind is made again by the store, each failing at once: a
  // server that never answers such a look holds the whole job kLinkAttempts + 1 waits.
  template <typename Op>
  auto Repeatable(MapiFailure* failure, Op op, const QStringList* look = nullptr, bool byMarker = false)
      -> decltype(op(std::declval<ImapConnection&>(), failure));

  std::unique_ptr<ImapConnection> Acquire(MapiFailure* failure, ImapAcquireOptions options = {});
  // While an APPEND's answer is awaited past its wait: whether the server answers a NOOP on another
  // connection, or nothing tells that it does not (see ImapConnection::ServerAnswers).
  bool AnswersElsewhere();
  // After the server was given up on while an item's answer was awaited: whether it holds the item
  // (nothing where that could not be told). Asked despite the silence, until such a look-up
  // itself goes unanswered.
  std::optional<bool> LastLookUp(const QStringList& folder, const QString& marker);
  // Acquire's connection, before the server is asked whether it answers at all (ImapLogonGate::Doubts).
  std::unique_ptr<ImapConnection> AcquireLink(MapiFailure* failure, ImapAcquireOptions options);
  // The failure every call meets once the server stopped answering (the logon's gate gave it up).
  std::optional<MapiFailure> Silence();
  // A link failure met as the server was given up is told as that: its last wait ran out.
  void Settle(MapiFailure* failure);
  // UIDs of the items whose header equals value exactly.
  std::optional<std::vector<std::uint32_t>> ExactHits(const QStringList& folder, const QByteArray& header, const QString& value,
                                                      MapiFailure* failure);
  // Removes every copy past the first of the item with this marker; false where a copy could
  // not be looked for or removed (why in failure); unseen, when given, tells the copies could not
  // be counted (the server was not reached), so that nothing is known of a second one.
  bool DropLateCopies(const QStringList& folder, const QString& marker, MapiFailure* failure, bool* unseen = nullptr);
  // An append of the item was sent at sentAt; abandoned: its answer never came, its link died
  // (gaveUp: the wait for it ran out).
  void NoteLateSuspect(const QStringList& folder, const ImapAppend& item, std::chrono::steady_clock::time_point sentAt,
                       bool abandoned, bool gaveUp);
  void Release(std::unique_ptr<ImapConnection> connection);
  // One idle connection taken out of the pool for another store of the account (nothing where
  // none is idle): ImapLogonGate::ReclaimIdle.
  std::unique_ptr<ImapConnection> TakeIdle();
  // The earlier jobs' second copies in the folder (see CheckLateCopies): notes added to kept,
  // returns how many of them stay.
  int DropEarlierCopies(const QStringList& folder, std::vector<LateCopyNote>& kept);
  QChar Delimiter(MapiFailure* failure);

  ImapAccount m_account;
  int m_max;  // the store's own; the account's bound follows the server's limit
  const QByteArray m_prefix;
  const QList<QByteArray> m_hidden;
  const bool m_userMailboxRoot;
  const bool m_inboxAtTop;  // "Inbox" at the top level is the server's INBOX
  ListedFolderNames m_listed;
  std::mutex m_mutex;
  std::condition_variable m_available;
  std::deque<std::unique_ptr<ImapConnection>> m_idle;
  int m_open = 0;
  int m_member = 0;  // of the account's stores at the logon's gate
  QChar m_delimiter;
  int m_recovered = 0;
  bool m_lastLookUpsUnanswered = false;  // a look-up made despite the silence went unanswered
  // The kinds of look (1: a read of a folder's items, 2: by marker) that went unanswered on every
  // try (Repeatable), and none of that kind was answered since.
  std::atomic<int> m_looksUnanswered{0};
  std::atomic<int> m_looksGivenUp{0};  // kinds of look not made again (Repeatable)
  // The server's refusal of the password, once met: every later command fails with it at once.
  std::optional<MapiFailure> m_refusedLogon;
  // A logon that failed after the job was stopped: the stopped job's later look-ups make none.
  std::optional<MapiFailure> m_stopLookFailed;
  // Looks after the stop that hold the link of their one logon, or open it: the others wait.
  int m_stopLooksOnLink = 0;
  // The run of logons turned away for now or answered late: when its first began, and whether a
  // caller is riding it out (the others wait for its result).
  std::optional<std::chrono::steady_clock::time_point> m_turnedAwaySince;
  bool m_ridingOut = false;
  std::atomic<int> m_stopsWhenWriting{0};  // the gate's Stops() when the store's job last wrote (NoteJobWrites)
  int m_lateLogons = 0;    // logons the server answered later than the wait
  int m_ungreetedLogons = 0;  // links the server took and did not greet within the wait
  // Items sent on a link that died, by folder (its path joined by NUL) and marker.
  struct LateSuspect {
    QStringList folder;
    QString subject;
    int sent = 0;      // appends of the item sent, each a copy the server may store
    int found = 0;     // copies found at the last look
    int removed = 0;   // copies removed
    bool told = false; // a copy that stays was told by a check
    bool toldUnseen = false; // a check that could not look for the copies was told
    bool gaveUp = false;     // the client gave up waiting for an answer: the body may still come
    // Failed as one still on its way (AppendOnItsWay) after its answer was waited for this many
    // seconds, and not found since: a check that finds it tells it.
    int unfoundAfterSeconds = 0;
    std::chrono::steady_clock::time_point lookUntil{};  // a body sent on a link that died may come until then
  };
  std::map<std::pair<QString, QString>, LateSuspect> m_lateSuspects;
  // Earlier jobs' copies the server would not let go, told once (folder and marker as above).
  std::set<std::pair<QString, QString>> m_toldEarlierCopies;
};

}  // namespace mapi
