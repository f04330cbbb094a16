#include "exchange/DlgPSTExportInExOffice.h"

#include "browse/ItemRow.h"
#include "browse/search/ExportFilter.h"
#include "browse/search/ItemFilter.h"
#include "jobs/JobItemFilter.h"
#include "engine/MailLibrary.h"
#include "engine/PSTEngineLibrary.h"
#include "engine/records/PropertyTags.h"
#include "engine/records/PstMessages.h"
#include "engine/records/QMRecords.h"
#include "companions/mapi/objects/MapiError.h"
#include "exchange/ItemsOnTheirWay.h"
#include "exchange/MailServerWaitWatch.h"
#include "exchange/StoreFailureText.h"
#include "jobs/EmailMapping.h"
#include "jobs/JobThread.h"
#include "jobs/SourceFolderTree.h"
#include "mailstore/TargetMailboxSession.h"
#include "mailstore/TargetStoreEngine.h"
#include "util/ItemKey.h"
#include "util/TextHelpers.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <set>
#include <thread>
#include <utility>

namespace {

const QString kFolderTag = QStringLiteral("<<QvFolderTag>>");
const QString kRunning = QStringLiteral("Running");
const QString kItemTable = QStringLiteral("ItemLog");

std::atomic<CMailLibrary*> g_mailLibrary{nullptr};
std::atomic<int> g_folderRetryMs{CDlgPSTExportInExOffice::kFolderRetryMs};
std::atomic<int> g_itemRetryMs{CDlgPSTExportInExOffice::kItemRetryMs};

QString DisplayPath(QString path) { return path.replace(kFolderTag, QStringLiteral("\\")); }

// "1 item is ..." or "3 items are ...".
QString Items(int count, const QString& singular, const QString& plural) {
  return count == 1 ? QStringLiteral("1 item ") + singular : QStringLiteral("%1 items ").arg(count) + plural;
}

// "1 item is in <where> twice", or as many times as the server holds it: extra is the copies past
// the first of all the items.
QString TimesIn(int count, int extra, const QString& where) {
  if (extra <= count)
    return Items(count, QStringLiteral("is in %1 twice").arg(where), QStringLiteral("are in %1 twice").arg(where));
  return Items(count, QStringLiteral("is in %1 %2 times").arg(where).arg(extra + 1),
               QStringLiteral("are in %1 more than once, %2 copies too many").arg(where).arg(extra));
}

// The alerts the mail server sent for the user to read, as it wrote them (one line each), one
// sentence each.
QString ServerAlertsText(CTargetMailboxSession* session) {
  QStringList told;
  if (session)
    for (const auto& [server, text] : session->TakeServerAlerts()) {
      const QString sentence = QStringLiteral("The mail server at ") + server + QStringLiteral(" says: \"") + ShownName(text) +
                               QStringLiteral("\".");
      if (!told.contains(sentence)) told << sentence;
    }
  return told.join(QLatin1Char(' '));
}

// The item as a sentence about it begins: "The item "Subject"", or the name it has without one.
QString ItemStartingASentence(const QString& subject) {
  QString name = ItemNameInMessage(subject);
  name[0] = name[0].toUpper();
  return name.startsWith(QLatin1Char('"')) ? QStringLiteral("The item ") + name : name;
}

}  // namespace

const QString CDlgPSTExportInExOffice::kDuplicateCheckNote = QStringLiteral("Duplicate check: ");
const QString CDlgPSTExportInExOffice::kEmptyFolderNotMade =
    QStringLiteral("The folder holds no items to write; its target folder could not be made or opened.");

void CDlgPSTExportInExOffice::Register() {
  static const bool registered = [] {
    CThreadExportPSTItem::RegisterJobType(CThreadExportPSTItem::kExportInLiveTarget, [](const ST_JOB_SETUP& setup) {
      return std::unique_ptr<CJobDialog>(new CDlgPSTExportInExOffice(setup));
    });
    return true;
  }();
  (void)registered;
}

void CDlgPSTExportInExOffice::SetMailLibrary(CMailLibrary* library) { g_mailLibrary = library; }

void CDlgPSTExportInExOffice::SetRetryDelays(int folderMs, int itemMs) {
  g_folderRetryMs = folderMs;
  g_itemRetryMs = itemMs;
}

CDlgPSTExportInExOffice::CDlgPSTExportInExOffice(const ST_JOB_SETUP& setup)
    : CJobDialog(setup), m_pSession(setup.m_pTargetSession) {
  // A stop reaches the session's engine too, so that a target folder read that keeps failing ends.
  CPSTEngineLibrary* engine = m_pEngine;
  CTargetMailboxSession* session = m_pSession;
  const CJobControl* control = &*m_pControl;
  m_pControl->AttachEngine([engine, session, control](int state) {
    if (engine) engine->SetPSTStopProcessFlag(state);
    if (session) session->Engine().SetRunState(state);
    // The job's stop ends the live connections' waits at once; a pause leaves them be, and so
    // does the engine held while the selection is counted (the job runs on).
    if (session && state != RUN_STATE_PAUSED)
      session->StopTraffic(state == RUN_STATE_STOP && control->GetRunState() == RUN_STATE_STOP);
  });
  SetRunState(RUN_STATE_RUNNING);
}

CDlgPSTExportInExOffice::~CDlgPSTExportInExOffice() { m_pWriterPool.reset(); }

bool CDlgPSTExportInExOffice::OnInitDialog() {
  m_pWriterPool = std::make_unique<CItemWriterPool>(
      m_pFilter ? CItemWriterPool::ClampCount(m_pFilter->m_nItemThreadCount) : CItemWriterPool::kDefaultWriters);
  return CJobDialog::OnInitDialog();
}

void CDlgPSTExportInExOffice::ReleaseJobResources() {
  m_pWriterPool.reset();
  // The job is over: the session's connections may talk again (a later logon or job).
  if (m_pSession) m_pSession->StopTraffic(false);
  // What the mail server asked to be shown to the user goes beside the outcome, whatever it is.
  m_pControl->m_strNotes = ServerAlertsText(m_pSession);
  // Folders and mailboxes that failed whole are named beside the items that failed; without
  // them the page's own text tells the items.
  const QString unread = UnreadFoldersProblem();
  // What the job mended of an earlier one's is told beside its outcome.
  const QString removed =
      m_nRemoved == 0 ? QString()
                      : QStringLiteral(" %1 that an earlier job left in the target %2 removed: see the folder's row.")
                            .arg(m_nRemoved == 1 ? QStringLiteral("1 second copy") : QStringLiteral("%1 second copies").arg(m_nRemoved),
                                 m_nRemoved == 1 ? QStringLiteral("was") : QStringLiteral("were"));
  // After a stop the outcome always tells what was written of all the items chosen, as the
  // progress line counts them, and names the mailboxes the job did not begin.
  const bool stopped = IsStopRequested();
  if (!stopped && m_lstFailedFolders.isEmpty() && m_lstFailedMailboxes.isEmpty() && m_lstUnmappedSources.isEmpty() &&
      m_nDoubled == 0 && m_nUnchecked == 0 && m_nUnconfirmed == 0 && m_nPending == 0 && m_nHeldBack == 0 &&
      unread.isEmpty()) {
    if (!removed.isEmpty() && m_nFailed == 0 && !IsStopRequested())
      m_pControl->m_strOutcome = QStringLiteral("Process completed successfully.") + removed;
    return;
  }
  QStringList problems;
  if (stopped) {
    CEventGateHold hold(Gate());
    problems << StoppedItemsText();
  } else if (m_nFailed > 0) {
    problems << QStringLiteral("%1 of %2 items could not be processed").arg(m_nFailed).arg(m_nCounted);
  }
  if (!m_lstFailedFolders.isEmpty())
    problems << QStringLiteral("%1 of %2 folders could not be exported: %3")
                    .arg(m_lstFailedFolders.size())
                    .arg(m_nFolders)
                    .arg(QuotedNames(m_lstFailedFolders));
  if (!unread.isEmpty()) problems << unread;
  if (m_nDoubled > 0)
    problems << TimesIn(m_nDoubled, m_nDoubledCopies, QStringLiteral("the target")) +
                    (m_nDoubledCopies > m_nDoubled ? QStringLiteral(" (copies the server stored late could not be removed)")
                                                   : QStringLiteral(" (a second copy the server stored late could not be removed)"));
  if (m_nUnchecked > 0)
    problems << Items(m_nUnchecked, QStringLiteral("could not be checked for a second copy"),
                      QStringLiteral("could not be checked for a second copy")) +
                    QStringLiteral(" (the server could not be reached)");
  if (m_nUnconfirmed > 0) {
    // What the look for them afterwards met, as their rows tell it.
    const int notFound = m_nUnconfirmed - m_nUnlooked - m_nArrivedLate;
    const bool one = m_nUnconfirmed == 1;
    QStringList looks;
    if (m_nUnlooked > 0)
      looks << (m_nUnlooked == m_nUnconfirmed
                    ? (one ? QStringLiteral("the folder could not be looked into for it afterwards")
                           : QStringLiteral("the folder could not be looked into for them afterwards"))
                    : QStringLiteral("%1 could not be looked for afterwards").arg(m_nUnlooked));
    if (notFound > 0)
      // A look that did not find an item says nothing of a copy still on its way.
      looks << (notFound == m_nUnconfirmed ? (one ? QStringLiteral("it had not come there when looked for afterwards")
                                                  : QStringLiteral("they had not come there when looked for afterwards"))
                                           : QStringLiteral("%1 had not come there when looked for afterwards").arg(notFound));
    if (m_nArrivedLate > 0)
      looks << (m_nArrivedLate == m_nUnconfirmed
                    ? (one ? QStringLiteral("it came there after its sending was given up on")
                           : QStringLiteral("they came there after their sending was given up on"))
                    : QStringLiteral("%1 came there after their sending was given up on").arg(m_nArrivedLate));
    problems << Items(m_nUnconfirmed, QStringLiteral("may be in the target once"), QStringLiteral("may be in the target once")) +
                    (one ? QStringLiteral(" (the server did not answer its sending, and ")
                         : QStringLiteral(" (the server did not answer their sending, and ")) +
                    looks.join(QStringLiteral(", ")) + QStringLiteral(": see the folder's row)");
  }
  if (m_nPending > 0)
    problems << Items(m_nPending, QStringLiteral("may still arrive twice in the target"),
                      QStringLiteral("may still arrive twice in the target")) +
                    QStringLiteral(" (an earlier sending had not reached the server when the job ended: see the folder's row)");
  if (m_nHeldBack > 0)
    problems << Items(m_nHeldBack, QStringLiteral("was not sent again"), QStringLiteral("were not sent again")) +
                QStringLiteral(" (an earlier job sent %1, and %2 may still arrive in the target: see the folder's row)")
                    .arg(m_nHeldBack == 1 ? QStringLiteral("it") : QStringLiteral("them"),
                         m_nHeldBack == 1 ? QStringLiteral("it") : QStringLiteral("they"));
  if (!m_lstFailedMailboxes.isEmpty())
    problems << QStringLiteral("%1 of %2 mailboxes could not be exported: %3")
                    .arg(m_lstFailedMailboxes.size())
                    .arg(m_nMailboxes)
                    .arg(QuotedNames(m_lstFailedMailboxes)) +
                    (m_strMailboxesEndedBy.isEmpty()
                         ? QString()
                         : QStringLiteral(" (no mailbox was tried after the administrator's own logon was refused%1)")
                               .arg(m_strMailboxesEndedBy));
  if (!m_lstStoppedMailboxes.isEmpty())
    problems << QStringLiteral("%1 of %2 mailboxes were not begun: %3")
                    .arg(m_lstStoppedMailboxes.size())
                    .arg(m_nMailboxes)
                    .arg(QuotedNames(m_lstStoppedMailboxes));
  if (!m_lstUnmappedSources.isEmpty())
    problems << QStringLiteral("%1 of %2 sources had no target mailbox (not mapped): %3")
                    .arg(m_lstUnmappedSources.size())
                    .arg(m_nSources)
                    .arg(QuotedNames(m_lstUnmappedSources));
  m_pControl->m_strOutcome =
      (stopped ? QStringLiteral("Process stopped by the user. ") : QStringLiteral("Process completed with errors: ")) +
      problems.join(QStringLiteral("; ")) + QLatin1Char('.') + removed;
}

bool CDlgPSTExportInExOffice::SkipDuplicates() const { return m_pFilter && m_pFilter->m_nSkipDuplicates != 0; }

void CDlgPSTExportInExOffice::RetryPause(int ms) const {
  for (int waited = 0; waited < ms && !IsStopRequested(); waited += 50) ServingSleep(qMin(50, ms - waited));
}

void CDlgPSTExportInExOffice::FolderRetryPause() const { RetryPause(g_folderRetryMs); }

void CDlgPSTExportInExOffice::RunWorker() {
  WatchingLookWaits([this] {
    if (m_pSession) WalkCheckedFolders(nullptr, [this](HTREEITEM folder) { ExportFolder(folder); });
    m_pWriterPool->WaitForAllWriters();
    CloseFolderRow();
    SaveTargetFoldersAgain();
  });
  AddUnreachedFolderRows();
}

void CDlgPSTExportInExOffice::WatchingLookWaits(const std::function<void()>& work) {
  // A look into a target folder that the mail server leaves unanswered holds the job for its
  // answer wait, and again for each try, as does a new connection the server does not greet:
  // the label tells that wait while it lasts.
  CMailServerWaitWatch::Run(m_pSession, [this](const QString& wait) { ShowLookWait(wait); }, work);
}

void CDlgPSTExportInExOffice::ShowLookWait(const QString& text) {
  {
    std::lock_guard lock(m_lookWaitLock);
    if (text == m_strLookWait) return;
    m_strLookWait = text;
  }
  CEventGateHold hold(Gate());
  UpdateLabel();
}

QString CDlgPSTExportInExOffice::ProgressText() const {
  const QString counts = CJobDialog::ProgressText();
  std::lock_guard lock(m_lookWaitLock);
  return m_strLookWait.isEmpty() ? counts : counts + QStringLiteral(", ") + m_strLookWait;
}

QString CDlgPSTExportInExOffice::NoteKeptCopies(const std::vector<mapi::LateCopyNote>* notes, const QString& failure,
                                                bool final, int row) {
  // The store's save tells each late copy it could not account for; a save that failed left the
  // folder unchecked (told by the job's last check only, as a later save may get through).
  QStringList doubled, unchecked, unconfirmed, pending, removed;
  int extra = 0;  // copies past the first of the doubled items
  int removedCopies = 0;
  if (!notes) {
    const QString why = FailureClause(PlainStoreFailure(failure));
    if (final)
      unchecked << QStringLiteral("the target folder could not be checked for a second copy") +
                       (why.isEmpty() ? QString() : QStringLiteral(": ") + why);
  } else {
    // One statement per item: one the row names as maybe in its folder once, not counted written,
    // is told no second copy that may be there or come (its row tells to look for it there).
    const auto namedOnce = [&](const mapi::LateCopyNote& note) {
      CEventGateHold hold(Gate());
      return NamedMaybeInTarget(row, note.subject);
    };
    for (const mapi::LateCopyNote& note : *notes) {
      const QString item = note.subject.isEmpty() ? QStringLiteral("(no subject)") : note.subject;
      // "a second copy" or "7 more copies" (the server's own count).
      const QString copies =
          note.copies <= 1 ? QStringLiteral("a second copy") : QStringLiteral("%1 more copies").arg(note.copies);
      // The store's reason is told as a row tells it, never as the command line it failed on.
      const QString reason = ReasonTold(note.reason);
      switch (note.kind) {
        case mapi::LateCopyKind::SecondCopyKept:
          doubled << QStringLiteral("%1 of the item \"%2\" in \"%3\" could not be removed: %4")
                         .arg(copies, item, note.folder, note.reason);
          extra += note.copies;
          break;
        case mapi::LateCopyKind::EarlierCopiesKept:
          doubled << QStringLiteral("%1 of the item \"%2\" that an earlier job left in \"%3\" could not be removed: %4")
                         .arg(copies, item, note.folder, note.reason);
          extra += note.copies;
          break;
        case mapi::LateCopyKind::Unchecked:
          if (namedOnce(note)) break;
          unchecked << QStringLiteral("the target folder \"%1\" could not be checked for a second copy of the item \"%2\"")
                               .arg(note.folder, item) +
                           reason;
          break;
        case mapi::LateCopyKind::MaybeInTarget:
        case mapi::LateCopyKind::MayStillArrive: {
          // Sent once, unanswered, and not found since: maybe in the folder. Its writer may have
          // named it already (stopped on its way); one that may still arrive is told by the last check.
          const bool arriving = note.kind == mapi::LateCopyKind::MayStillArrive;
          CEventGateHold hold(Gate());
          if ((final || !arriving) &&
              NoteMaybeInTarget(row, note.subject, arriving ? MaybeLook::NotFound : MaybeLook::Unlooked))
            unconfirmed << (arriving ? QStringLiteral("the item \"%1\" may still arrive in \"%2\" once: the server had not "
                                                      "answered its sending, and it had not come when the folder was last "
                                                      "checked")
                                           .arg(item, note.folder)
                                     : QStringLiteral("the item \"%1\" may be in the target folder \"%2\" once: the server "
                                                      "did not answer its sending, and the folder could not be looked into "
                                                      "for it")
                                               .arg(item, note.folder) +
                                           reason);
          break;
        }
        case mapi::LateCopyKind::ArrivedLate: {
          // Failed as still on its way, and come since: in the folder once, though not counted written.
          CEventGateHold hold(Gate());
          if (NoteMaybeInTarget(row, note.subject, MaybeLook::ArrivedLate))
            unconfirmed << QStringLiteral("the item \"%1\" is in the target folder \"%2\" once: it came after its sending "
                                          "was given up on (%3)")
                               .arg(item, note.folder, note.reason);
          break;
        }
        case mapi::LateCopyKind::SecondCopyMayStillArrive:
          if (namedOnce(note)) break;
          pending << QStringLiteral("a second copy of the item \"%1\" may still arrive in \"%2\": the server had not "
                                    "answered the item's first sending when the item was sent again, and that copy had not "
                                    "come when the folder was last checked")
                         .arg(item, note.folder);
          break;
        case mapi::LateCopyKind::EarlierCopiesRemoved:
          removed << QStringLiteral("%1 of the item \"%2\" that an earlier job left in \"%3\" %4 removed")
                         .arg(copies, item, note.folder, note.copies == 1 ? QStringLiteral("was") : QStringLiteral("were"));
          removedCopies += note.copies;
          break;
      }
    }
    const QStringList told = doubled + unchecked + unconfirmed + pending + removed;
    if (!told.isEmpty()) LogStoreFailure(QStringLiteral("the target folder's save: ") + told.join(QStringLiteral("; ")));
  }
  // A copy that may still arrive is looked for again by the job's last check: only that one's
  // word is told and counted.
  if (!final) pending.clear();
  {
    CEventGateHold hold(Gate());
    m_nDoubled += int(doubled.size());
    m_nDoubledCopies += extra;
    m_nUnchecked += int(unchecked.size());
    m_nPending += int(pending.size());
    m_nRemoved += removedCopies;
  }
  QStringList said;
  if (!doubled.isEmpty())
    said << TimesIn(int(doubled.size()), extra, QStringLiteral("the target folder")) +
                QStringLiteral(" (") + FailureClause(doubled.join(QStringLiteral("; "))) +
                (extra > int(doubled.size()) ? QStringLiteral("). Delete the copies past the first there.")
                                             : QStringLiteral("). Delete the second copy there."));
  if (!unchecked.isEmpty())
    said << Items(int(unchecked.size()), QStringLiteral("in the target folder could not be checked for a second copy"),
                  QStringLiteral("in the target folder could not be checked for a second copy")) +
                QStringLiteral(" (") + FailureClause(unchecked.join(QStringLiteral("; "))) +
                QStringLiteral("). Look there for a second copy.");
  // Sent once and not answered: the item may be there although the job could not count it written.
  if (!unconfirmed.isEmpty())
    said << Items(int(unconfirmed.size()), QStringLiteral("may be in the target folder once"),
                  QStringLiteral("may be in the target folder once")) +
                QStringLiteral(" (") + FailureClause(unconfirmed.join(QStringLiteral("; "))) +
                QStringLiteral("). ") + RerunAdvice();
  if (!pending.isEmpty())
    said << Items(int(pending.size()), QStringLiteral("may still arrive twice in the target folder"),
                  QStringLiteral("may still arrive twice in the target folder")) +
                QStringLiteral(" (") + FailureClause(pending.join(QStringLiteral("; "))) +
                QStringLiteral("). Look there again later and delete a second copy if it came.");
  if (!removed.isEmpty())
    said << QStringLiteral("Second copies that an earlier job left in the target folder were removed (") +
                FailureClause(removed.join(QStringLiteral("; "))) + QStringLiteral(").");
  return said.join(QLatin1Char(' '));
}

void CDlgPSTExportInExOffice::FolderRowTexts(HTREEITEM folder, QString& description, QString& sourcePath,
                                             QString& targetPath) const {
  CJobDialog::FolderRowTexts(folder, description, sourcePath, targetPath);
  description = m_strRowHeader;
}

void CDlgPSTExportInExOffice::CloseFolderRow() {
  // Every writer of the folder is done: the target folder is saved and let go before its row
  // closes, and with it the store looks again for a second copy of an item whose link died (a
  // body the server got late) and removes it.
  int row = -1;
  {
    CEventGateHold hold(Gate());
    row = CurrentRow();
    UpdateLabel();  // the folder's last counts, shown while its target folder is saved
  }
  if (m_pSession) {
    // A second copy the server keeps is told on the row and in the outcome: the item is there
    // twice.
    std::vector<mapi::LateCopyNote> kept;
    QString failure;
    const bool saved = m_pSession->Engine().SaveTargetFolder(&kept, &failure);
    if (!saved || !kept.empty()) {
      const QString note = NoteKeptCopies(saved ? &kept : nullptr, failure, false, row);
      CEventGateHold hold(Gate());
      if (!note.isEmpty()) m_lstRowNotes << note;
    }
    // Kept for the job's end, when it is saved again.
    if (DispatchDriver folder = m_pSession->Engine().TargetFolder(); folder && row >= 0)
      m_writtenFolders.push_back({row, m_strCurrentTarget, std::move(folder)});
    m_pSession->Engine().ResetTarget();
  }
  QStringList notes;
  {
    CEventGateHold hold(Gate());
    notes.swap(m_lstRowNotes);
  }
  NameFailedItems(row);
  CloseCurrentRow();
  AppendRowNotes(row, notes);
}

void CDlgPSTExportInExOffice::SaveTargetFoldersAgain() {
  // A body the server got late may land after its folder's row closed: every folder is saved
  // again before the outcome is made, each store waiting (a bounded time) for the copies still
  // on their way, and a copy that stays, or may still come, is told on the folder's row and in
  // the outcome. This is the last check the report holds: the store's own at its log-off comes
  // after the report.
  std::set<QString> saved;
  for (auto it = m_writtenFolders.rbegin(); it != m_writtenFolders.rend(); ++it) {
    // A folder several rows wrote into is saved once, its notes on the last of them.
    if (saved.insert(it->target).second) {
      std::vector<mapi::LateCopyNote> kept;
      QString failure;
      const bool saved = CTargetStoreEngine::SaveFolder(it->folder, &kept, &failure);
      if (!saved || !kept.empty())
        if (const QString note = NoteKeptCopies(saved ? &kept : nullptr, failure, true, it->row); !note.isEmpty())
          AppendRowNotes(it->row, {note});
    }
    CTargetStoreEngine::SafeReleaseDispatch(it->folder);
  }
  m_writtenFolders.clear();
}

void CDlgPSTExportInExOffice::WaitForAllWriters() { m_pWriterPool->WaitForAllWriters(); }

void CDlgPSTExportInExOffice::ExportFolder(HTREEITEM item) {
  m_pWriterPool->WaitForAllWriters();  // no writer may still copy into the previous target folder
  if (!item || !m_pSourceTree->IsFolderItem(item) || !m_pEngine) return;
  CloseFolderRow();
  {
    std::lock_guard guard(m_keysLock);
    m_passedKeys.clear();
  }

  QString classPath;
  const QString sourcePath = m_pSourceTree->GetFolderPathAndClasses(item, classPath);
  const QString targetPath = m_pSourceTree->MapFolderPath(sourcePath);
  OpenFolderRow(m_strRowHeader, SourceFolderText(item), DisplayPath(targetPath),
                QStringLiteral("Creating destination folder"));
  m_strCurrentTarget = DisplayPath(targetPath);
  NoteCurrentRowFolder(item);

  ++m_nFolders;
  QString error;
  const bool found = GetTargetFolder(targetPath + kFolderTag, classPath + kFolderTag,
                                     m_pSourceTree->StandardFolderOf(item, targetPath), error);
  if (!found && IsStopRequested()) {
    // Stopped before the folder was reached: it is neither exported nor failed.
    --m_nFolders;
    MarkRowStopped();
    return;
  }
  if (!found) {
    // Named among the failed folders only where items of it failed, as the grid counts them: an
    // empty folder lost nothing, and its row says no more than that its target was not made.
    const auto counted = [this] {
      CEventGateHold hold(Gate());
      return CountedItems();
    };
    const int before = counted();
    if (FailFolderItems(item, error) > 0)
      m_lstFailedFolders << SourceFolderText(item);
    else if (counted() == before && !IsStopRequested())
      SetCurrentStatus(kEmptyFolderNotMade);
    return;
  }
  if (const QString held = m_pSession->Engine().TargetFolderHeldAs(); !held.isEmpty()) {
    CEventGateHold hold(Gate());
    m_lstRowNotes << QStringLiteral("The mail server does not take the folder's name or path as it stands: its items are "
                                    "in \"%1\".").arg(ShownName(held));
  }
  SetCurrentStatus(kRunning);
  WaitWhilePaused();
  if (IsStopRequested()) return MarkRowStopped();

  // Known without asking the server anything more (its name may take a directory look-up).
  m_strTargetOfRecord =
      CItemsOnTheirWay::TargetOf(m_pSession->GetUserAddress(), m_pSession->GetTargetStoreName(), m_strCurrentTarget);
  if (SkipDuplicates()) {
    SetCurrentStatus(QStringLiteral("Collecting data from the target folder to check duplicates."));
    QString indexFailure;
    if (!m_pSession->Engine().IndexTargetFolder(m_hStatusPage, &indexFailure))
      AddNoteRow(m_strRowHeader, SourceFolderText(item), DisplayPath(targetPath),
                 kDuplicateCheckNote + QStringLiteral("the target folder could not be read whole (") +
                     FailureClause(PlainStoreFailure(indexFailure)) +
                     QStringLiteral("); each item is looked for in the target folder before it is written."));
    SetCurrentStatus(kRunning);
  }
  WaitWhilePaused();
  if (IsStopRequested()) return MarkRowStopped();
  // The run state is not set here: a stop question opened meanwhile keeps the job paused.
  m_pEngine->SetPSTParentGUI(GetSafeHwnd(), GetSafeHwnd());
  ListFolderItems(item);
}

bool CDlgPSTExportInExOffice::IsFinalFailure(const QString& error) {
  return error.contains(QLatin1String("MAPI_E_LOGON_FAILED")) || error.contains(QLatin1String("MAPI_E_TIMEOUT"));
}

QString CDlgPSTExportInExOffice::FinalReason(const QString& error) {
  // A server that stopped answering is told in the store's own sentence, which names it.
  static const QRegularExpression silent(QStringLiteral("MAPI_E_TIMEOUT \\(0x[0-9A-Fa-f]+\\): *(.+)"));
  if (const QRegularExpressionMatch match = silent.match(error); match.hasMatch()) return match.captured(1).trimmed();
  // A refused logon in the store's words, not a folder's message around them.
  const int at = error.lastIndexOf(QLatin1String("Error: "), error.indexOf(QLatin1String("MAPI_E_LOGON_FAILED")));
  return at >= 0 ? error.mid(at + 7) : error;
}

void CDlgPSTExportInExOffice::KeepFinalFailure(const QString& failure) {
  if (!m_strFinalFailure.isEmpty()) return;
  m_strFinalFailure = FinalReason(failure);
  m_bFinalLogonRefused = failure.contains(QLatin1String("MAPI_E_LOGON_FAILED"));
}

bool CDlgPSTExportInExOffice::ForgetFinalFailure(QString* failure) {
  std::lock_guard guard(m_keysLock);
  if (failure) *failure = m_strFinalFailure;
  m_strFinalFailure.clear();
  return std::exchange(m_bFinalLogonRefused, false);
}

bool CDlgPSTExportInExOffice::GetTargetFolder(const QString& targetPath, const QString& classPath, int standardFolder,
                                              QString& error) {
  WaitWhilePaused();
  {
    // The server refused the logon or stopped answering already: asking again gets no further.
    std::lock_guard guard(m_keysLock);
    if (!m_strFinalFailure.isEmpty()) {
      error = m_strFinalFailure;
      return false;
    }
  }
  for (int attempt = 1; attempt <= kFolderAttempts && !IsStopRequested(); ++attempt) {
    if (m_pSession->GetOrCreateTargetFolder(targetPath, classPath, error, standardFolder)) return true;
    if (IsFinalFailure(error)) {
      // Later folders are told the store's words, not this folder's message around them.
      std::lock_guard guard(m_keysLock);
      KeepFinalFailure(error);
      if (error.contains(QLatin1String("MAPI_E_TIMEOUT"))) error = m_strFinalFailure;
      break;
    }
    // A name or right the server refused is refused again: only faults on the way are retried.
    if (IsStoreRefusal(error) || attempt == kFolderAttempts) break;
    RetryPause(g_folderRetryMs);
    WaitWhilePaused();
  }
  return false;
}

int CDlgPSTExportInExOffice::FailFolderItems(HTREEITEM item, const QString& error) {
  if (!item || !m_pSourceTree->IsFolderItem(item) || !m_pEngine) return 0;
  // The row keeps the folder's reason; it closes as failed with its items counted in it.
  const QString shown = PlainStoreFailure(error);
  SetCurrentStatus(shown);
  if (IsStopRequested()) return 0;
  const auto failed = [this] {
    CEventGateHold hold(Gate());
    return FailedItems();
  };
  const int before = failed();
  m_strFolderFailure = shown.isEmpty() ? QStringLiteral("The target folder could not be made or opened.") : shown;
  m_pEngine->SetPSTParentGUI(GetSafeHwnd(), GetSafeHwnd());
  m_pEngine->GetAllPSTItemFromFolder(m_pSourceTree->MainItem(item));
  m_strFolderFailure.clear();
  return failed() - before;
}

bool CDlgPSTExportInExOffice::IsDuplicate(const QString& keys, const QString& messageId, const QString& olderKey) {
  if (!m_pSession->IsDuplicateInTarget(keys, messageId, olderKey, kItemTable)) {
    std::lock_guard guard(m_keysLock);
    m_passedKeys.insert(keys, KeyState::Pending);
    return false;
  }
  for (;;) {
    KeyState state;
    {
      std::lock_guard guard(m_keysLock);
      auto it = m_passedKeys.find(keys);
      if (it == m_passedKeys.end()) return true;  // in the target before this run
      state = it.value();
      if (state == KeyState::Failed) {
        it.value() = KeyState::Pending;  // this item takes the failed one's place
        return false;
      }
    }
    if (state == KeyState::Written) return true;
    PumpPendingMessages();
    ServingSleep(10);
  }
}

LRESULT CDlgPSTExportInExOffice::OnPstItem(WPARAM, LPARAM lParam) {
  const auto* header = reinterpret_cast<const CQMPropertyBag*>(lParam);
  if (!header) return 0;
  const QString messageClass = header->GetString(PropId::MessageClass);
  const QString subject = header->GetString(PropId::Subject);
  const QString prefix = header->GetString(0x003D);  // the subject prefix
  const QString sender = GetItemFromText(*header);
  // The item's older key: its message id, or without one its dates, subject and subject prefix.
  QString olderKey;
  const QString messageId = header->GetMessageIdOrDateKey(olderKey);
  if (messageId.isEmpty())
    olderKey += subject + prefix;
  else
    olderKey.clear();

  bool skip = IsJobItemFilteredOut(m_pEngine, m_pFilter, *header, sender);
  if (!m_strFolderFailure.isEmpty()) {
    // The folder has no target: the item is counted, failed with the folder's reason.
    {
      CEventGateHold hold(Gate());
      CountWriterResult(CurrentRow(), skip, false, skip ? m_strFolderFailure : RowFailureStatus(CurrentRow(), m_strFolderFailure));
    }
    if (skip) SetCurrentStatus(m_strFolderFailure);  // a filtered item does not hide the reason
    return 0;
  }
  std::unique_ptr<CQMMessageInfo> info;
  QString markerKey;
  if (!skip) {
    info = std::make_unique<CQMMessageInfo>();
    m_pEngine->GetPSTMessageInformation(header->m_nLocator3, header->m_nLocator1, header->m_nLocator2, info.get(),
                                        header->IsMarked());
    PumpPendingMessages();
    // The item is known by its older key and its body: items differing in body alone stay apart.
    markerKey = ContentItemKey(messageId.isEmpty() ? olderKey : messageId,
                               info->GetProperties() ? info->GetProperties()->GetBodyContent() : QByteArray());
    if (SkipDuplicates()) {
      skip = IsDuplicate(markerKey, messageId, olderKey);
      // One an earlier job gave up on on its way has come since, or may still come.
      if (skip)
        CItemsOnTheirWay::Drop(m_strTargetOfRecord, markerKey);
      else
        skip = PassOverItemOnItsWay(markerKey, subject);
    }
    if (skip) {
      m_pEngine->RelesePSTData(info.get());
      info.reset();
    }
  }
  if (!skip) {
    m_pEngine->MapPSTNamedProperty(info.get());
    PumpPendingMessages();
    if (CQMAttachmentList* attachments = info->GetAttachments()) {
      for (int i = 0; i < attachments->GetCount(); ++i) {
        if (CQMAttachmentInfo* attachment = attachments->GetAt(i))
          attachment->m_strFile = m_pEngine->SavePSTAttachment(QString(), attachment);
        PumpPendingMessages();
      }
    }
  }

  ST_ITEM_WRITER_SLOT* slot = m_pWriterPool->TakeWriterSlot();
  slot->m_FreeEvent.Reset();
  if (!skip) {
    CMailLibrary* library = g_mailLibrary.load();
    if (!library) {
      slot->m_strError = QStringLiteral("The mail session library is not available.");
    } else if (library->CreateMailInPST(&slot->m_MailItem, info.get(), slot->m_strError, 0) == 1) {
      slot->m_pMailLibrary = library;
    } else if (slot->m_strError.isEmpty()) {
      slot->m_strError = QStringLiteral("The mail item could not be built.");
    }
  }
  slot->m_strSubject = subject;
  slot->m_strLost = info && info->GetProperties() ? DescribeLostValues(info->GetProperties()->m_lstLost) : QString();
  slot->m_strItemKey = markerKey;
  slot->m_strMessageId = messageId;
  slot->m_bSkip = skip;
  slot->m_pTargetEngine = &m_pSession->Engine();
  slot->m_hJobWindow = GetSafeHwnd();
  slot->m_pJob = this;
  slot->m_pRow = CurrentRow();
  slot->m_pLabel = m_pProgressLabel;
  slot->m_strTableName = kItemTable;
  m_pWriterPool->StartWriter(slot, [this, slot] { WriteItemThread(slot); });

  if (info) m_pEngine->RelesePSTData(info.get());
  info.reset();
  if (IsStopRequested()) SetRunState(RUN_STATE_STOP);
  return 0;
}

void CDlgPSTExportInExOffice::WriteItemThread(ST_ITEM_WRITER_SLOT* slot) {
  bool written = false;
  // Nothing is written while the stop question is open; an item not begun when the user stops
  // is neither written nor counted.
  if (WaitWhilePaused() != RUN_STATE_RUNNING || IsStopRequested()) return LeaveNotReached(slot);
  QString sentMarker;
  if (!slot->m_bSkip && slot->m_MailItem) {
    slot->TranslateAddresses(Gate());
    // Every item carries a marker, so that a copy stored before its link died is found again.
    // Under the duplicate check it is the item's key, which no earlier copy in the folder holds
    // (the item would have been passed over); otherwise it holds a value of this copy's own, so
    // that an earlier copy of the item is never taken for this one. The marker alone finds the
    // item: a message with its message id may be another item whose body differs.
    const QString marker = SkipDuplicates() ? slot->m_strItemKey : CTargetStoreEngine::CopyMarker(slot->m_strItemKey);
    sentMarker = marker;
    const QString messageId;
    // A logon the server refused, or a server that stopped answering, ends the item with the
    // store's words, and every later one without asking again.
    const auto takeFinal = [&](const QString& failure) {
      std::lock_guard guard(m_keysLock);
      if (!failure.isEmpty()) KeepFinalFailure(failure);
      if (m_strFinalFailure.isEmpty()) return false;
      slot->m_strError = m_strFinalFailure;
      return true;
    };
    // A sending that left whole and was never answered: the item may be in the folder, whatever a
    // later attempt meets, unless one finds it there.
    QString unconfirmed;
    for (int attempt = 1; attempt <= kItemAttempts; ++attempt) {
      if (takeFinal(QString())) break;
      if (attempt > 1) {
        // A failed attempt may have stored the item all the same: it is sent again only when the
        // folder says it is not there. A look-up that meets the server given up since ends it.
        QString unasked;
        const std::optional<bool> found =
            CTargetStoreEngine::FindItemInFolder(slot->m_pTargetEngine->m_targetFolder, marker, messageId, &unasked);
        if (found.value_or(false)) {
          written = true;
          slot->m_strError.clear();
          break;
        }
        if (!found && IsFinalFailure(unasked) && takeFinal(unasked)) break;
        if (!found) {
          if (attempt == kItemAttempts) break;
          RetryPause(g_itemRetryMs);
          continue;
        }
      }
      slot->m_strError.clear();
      {
        CTargetStoreEngine engine;
        written = engine.CopyItemToFolder(marker, slot->m_MailItem, slot->m_pTargetEngine->m_targetFolder,
                                          slot->m_strError);
      }
      if (!written && !MaybeInTargetReason(slot->m_strSubject, slot->m_strError).isEmpty()) unconfirmed = slot->m_strError;
      if (!written && IsFinalFailure(slot->m_strError) && takeFinal(slot->m_strError)) break;
      // The server's refusal (a full mailbox) is its answer to this item: it is not sent again.
      if (written || attempt == kItemAttempts || IsStoreRefusal(slot->m_strError)) break;
      RetryPause(g_itemRetryMs);
    }
    if (!written && !unconfirmed.isEmpty() && MaybeInTargetReason(slot->m_strSubject, slot->m_strError).isEmpty())
      slot->m_strError = unconfirmed;
    // The stop kept the item from being sent, or cut it before all of it had left: the server
    // holds no part of it, and it is not reached, as an item no writer had begun.
    if (!written && IsStopRequested() && KeptBackByStop(slot->m_strError)) {
      LogStoreFailure(slot->m_strError);
      return LeaveNotReached(slot);
    }
  }
  slot->m_bWritten = written;
  bool looked = true;
  QString maybe =
      written || slot->m_bSkip ? QString() : MaybeInTargetReason(slot->m_strSubject, slot->m_strError, &looked);
  if (!maybe.isEmpty()) {
    // Kept before it is told: a rerun waits for its body rather than send it again.
    QString notNoted;
    if (!CItemsOnTheirWay::Add({m_strTargetOfRecord, slot->m_strItemKey, sentMarker, slot->m_strSubject,
                                QDateTime::currentDateTimeUtc()},
                               &notNoted)) {
      LogStoreFailure(QStringLiteral("the item \"%1\" could not be kept among the items on their way: %2")
                          .arg(slot->m_strSubject, notNoted));
      maybe = MaybeInTargetReason(slot->m_strSubject, slot->m_strError, &looked, false);
    }
  }
  // The store's whole words go to the log, as PlainStoreFailure logs every other failure's.
  if (!maybe.isEmpty()) LogStoreFailure(slot->m_strError);
  const QString shown = written || slot->m_bSkip ? slot->m_strError : maybe.isEmpty() ? PlainStoreFailure(slot->m_strError) : maybe;
  // A failed item is named on its row beside its reason; one that may be there, by its reason.
  const QString failedItem =
      written || slot->m_bSkip || !maybe.isEmpty() ? QString() : ItemNameInMessage(slot->m_strSubject);
  {
    CEventGateHold hold(Gate());
    if (!maybe.isEmpty())
      NoteMaybeInTarget(slot->m_pRow, slot->m_strSubject, looked ? MaybeLook::NotFound : MaybeLook::Unlooked);
    CountWriterResult(slot->m_pRow, slot->m_bSkip, written,
                      written || slot->m_bSkip || shown.isEmpty() ? shown
                                                                  : RowFailureStatus(slot->m_pRow, shown, failedItem));
    // Written, but without what could not be recovered: its row says so when it closes.
    if (written && !slot->m_strLost.isEmpty()) {
      m_lstRowNotes << IncompleteItemNote(slot->m_strSubject, QStringLiteral("exported"), slot->m_strLost);
      CountIncompleteItem(QStringLiteral("exported"));
    }
  }
  if (!slot->m_bSkip && SkipDuplicates()) {
    std::lock_guard guard(m_keysLock);
    auto it = m_passedKeys.find(slot->m_strItemKey);
    if (it != m_passedKeys.end()) it.value() = written ? KeyState::Written : KeyState::Failed;
  }
  slot->m_FreeEvent.Set();
}

void CDlgPSTExportInExOffice::LeaveNotReached(ST_ITEM_WRITER_SLOT* slot) {
  if (!slot->m_bSkip && SkipDuplicates()) {
    std::lock_guard guard(m_keysLock);
    auto it = m_passedKeys.find(slot->m_strItemKey);
    if (it != m_passedKeys.end()) it.value() = KeyState::Failed;
  }
  slot->m_bWritten = false;
  MarkRowStopped(slot->m_pRow);  // its folder was not exported whole
  slot->m_FreeEvent.Set();
}

bool CDlgPSTExportInExOffice::KeptBackByStop(const QString& failure) {
  return FindDispatchFailure(failure).code == QLatin1String("MAPI_E_USER_CANCEL");
}

QString CDlgPSTExportInExOffice::RowFailureStatus(int row, const QString& reason, const QString& item) {
  std::vector<RowReason>& reasons = m_rowReasons[row];
  auto met = std::find_if(reasons.begin(), reasons.end(), [&](const RowReason& r) { return r.reason == reason; });
  if (met == reasons.end()) met = reasons.insert(reasons.end(), RowReason{reason, 0, {}});
  ++met->count;
  if (!item.isEmpty()) met->items << item;
  return RowFailureText(row, false);
}

QString CDlgPSTExportInExOffice::RowFailureText(int row, bool named) const {
  const auto found = m_rowReasons.find(row);
  if (found == m_rowReasons.end() || found->second.empty()) return {};
  const std::vector<RowReason>& reasons = found->second;
  const auto told = [named](const RowReason& r) {
    if (!named || r.items.isEmpty()) return r.reason;
    // Names are joined as they are: a subject's own "%1" or quotes stay its own.
    return (r.reason.endsWith(QLatin1Char('.')) ? r.reason + QLatin1Char(' ') : r.reason + QStringLiteral(". ")) +
           QStringLiteral("Not written: ") + r.items.join(QStringLiteral(", ")) + QLatin1Char('.');
  };
  if (reasons.size() == 1) return told(reasons.front());
  QStringList groups;
  for (const RowReason& r : reasons) {
    const QString sentence = told(r);
    groups << (r.count == 1 ? QStringLiteral("1 item: ") : QStringLiteral("%1 items: ").arg(r.count)) +
                  (sentence.endsWith(QLatin1Char('.')) ? sentence : sentence + QLatin1Char('.'));
  }
  return groups.join(QLatin1Char(' '));
}

void CDlgPSTExportInExOffice::NameFailedItems(int row) {
  CEventGateHold hold(Gate());
  const auto found = m_rowReasons.find(row);
  if (!m_pStatusGrid || row < 0 || found == m_rowReasons.end() ||
      std::none_of(found->second.begin(), found->second.end(), [](const RowReason& r) { return !r.items.isEmpty(); }))
    return;
  m_pStatusGrid->SetCellText(row, m_pStatusGrid->GetColumnCount() - 1, RowFailureText(row, true));
}

bool CDlgPSTExportInExOffice::NoteMaybeInTarget(int row, const QString& subject, MaybeLook look) {
  const auto counter = [this](MaybeLook kind) {
    return kind == MaybeLook::Unlooked ? &m_nUnlooked : kind == MaybeLook::ArrivedLate ? &m_nArrivedLate : nullptr;
  };
  const auto [it, added] = m_maybeInTarget.try_emplace({row, subject.simplified()}, look);
  if (added) {
    ++m_nUnconfirmed;
  } else {
    // A later look refines what an earlier one told of the item; the item stays counted once.
    if (look <= it->second) return false;
    if (int* was = counter(it->second)) --*was;
    it->second = look;
  }
  if (int* now = counter(look)) ++*now;
  return true;
}

bool CDlgPSTExportInExOffice::NamedMaybeInTarget(int row, const QString& subject) const {
  return m_maybeInTarget.count({row, subject.simplified()}) > 0;
}

QString CDlgPSTExportInExOffice::RerunAdvice(bool noted) {
  // A rerun with every item chosen stamps its copies anew and writes the item again; the duplicate
  // check passes over the copy already there, and waits for one kept among the items on their way.
  if (!noted)
    return QStringLiteral("Look for it there before you write it into the folder another way, and wait until it has "
                          "come or surely will not: a rerun of this export sends an item not yet there again.");
  const long long minutes = (CItemsOnTheirWay::ArrivalWait().count() + 59) / 60;
  return QStringLiteral("Look for it there before you write it into the folder another way: a rerun of this export "
                        "with \"Export All Items\" unchecked passes over an item already there, and does not send it "
                        "again within %1 after this job gave it up, while it may still arrive; run it again after "
                        "that if the item has not come.")
      .arg(minutes == 1 ? QStringLiteral("1 minute") : QStringLiteral("%1 minutes").arg(minutes));
}

bool CDlgPSTExportInExOffice::PassOverItemOnItsWay(const QString& key, const QString& subject) {
  const std::optional<CItemsOnTheirWay::Item> sent = CItemsOnTheirWay::Find(m_strTargetOfRecord, key);
  if (!sent) return false;
  // It may have come since the folder was read: looked for by the marker its copy carries and by
  // its key (a copy of this run's form). A look that cannot be made finds nothing.
  DispatchDriver& folder = m_pSession->Engine().m_targetFolder;
  const bool found = CTargetStoreEngine::FindItemInFolder(folder, sent->marker, QString()).value_or(false) ||
                     (sent->marker != key && CTargetStoreEngine::FindItemInFolder(folder, key, QString()).value_or(false));
  const QDateTime now = QDateTime::currentDateTimeUtc();
  const bool waited = !found && CItemsOnTheirWay::MayStillArrive(*sent, now);
  if (!waited) {
    CItemsOnTheirWay::Drop(m_strTargetOfRecord, key);
    if (!found) return false;  // its wait is over: it is sent as any item not there
  }
  {
    // Accounted for: a twin later in the folder is passed over as well.
    std::lock_guard guard(m_keysLock);
    m_passedKeys.insert(key, KeyState::Written);
  }
  if (waited) {
    const QString until =
        QLocale().toString(sent->left.addSecs(CItemsOnTheirWay::ArrivalWait().count()).toLocalTime(), QLocale::ShortFormat);
    CEventGateHold hold(Gate());
    ++m_nHeldBack;
    m_lstRowNotes << QStringLiteral("%1 was not sent again: an earlier job sent it into this folder and gave it up while "
                                    "it was on its way, and it may still arrive there. Run the export again after %2 if "
                                    "it has not come.")
                         .arg(ItemStartingASentence(subject), until);
  }
  return true;
}

QString CDlgPSTExportInExOffice::MaybeInTargetReason(const QString& subject, const QString& failure, bool* looked,
                                                     bool noted) {
  // The store's code of an item stopped on its way whose body had left whole; one stopped before
  // its body left whole is not there.
  const DispatchFailureParts parts = FindDispatchFailure(failure);
  const bool unlooked = parts.code == QLatin1String(mapi::kSaveUnconfirmedUnlookedName);
  if (parts.code != QLatin1String(mapi::kSaveUnconfirmedName) && !unlooked) return {};
  if (looked) *looked = !unlooked;
  return QStringLiteral("%1 may be in the target folder once: %2. ").arg(ItemStartingASentence(subject), FailureClause(parts.detail)) +
         RerunAdvice(noted);
}
