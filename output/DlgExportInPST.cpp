#include "output/DlgExportInPST.h"

#include "browse/ItemRow.h"
#include "browse/search/ExportFilter.h"
#include "browse/search/ItemFilter.h"
#include "jobs/JobItemFilter.h"
#include "engine/MailLibrary.h"
#include "engine/PSTEngineLibrary.h"
#include "engine/records/PropertyTags.h"
#include "engine/records/PstMessages.h"
#include "engine/records/QMRecords.h"
#include "jobs/EmailMapping.h"
#include "jobs/JobThread.h"
#include "jobs/SourceFolderTree.h"
#include "mailstore/PstTargetSession.h"
#include "output/ExportTargetPage.h"
#include "output/ListRowSaver.h"
#include "platform/UiHooks.h"
#include "util/FileHelpers.h"
#include "util/FileIdentity.h"
#include "util/ItemKey.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QThread>
#include <algorithm>
#include <mutex>

namespace {

const QString kFolderTag = QStringLiteral("<<QvFolderTag>>");
const QString kRunning = QStringLiteral("Running");
const QString kSkipped = QStringLiteral("Process Skipped");
constexpr int kSplitRetryDelayMs = 500;
constexpr std::uint32_t kSubjectPrefix = 0x003D;
constexpr std::uint32_t kSearchKey = 0x300B;
constexpr std::uint32_t kRecordKey = 0x0FF9;
constexpr std::uint32_t kIdentityBytesLimit = 1024;
constexpr std::uint32_t kTypeString8 = 0x001E;
constexpr std::uint32_t kTypeUnicode = 0x001F;
// The properties an item's digest is made of: class, subject, people, the times it was sent and
// received (or its start and end), and the name of a contact or a document.
constexpr std::uint32_t kContentProperties[] = {
    0x001A, 0x0037, kSubjectPrefix, 0x0070, 0x0C1A, 0x0C1F, 0x0042, 0x0065, 0x0E04, 0x0E03, 0x0E02,
    0x0039, 0x0E06, 0x0060, 0x0061, 0x3001, 0x3A06, 0x3A11};

QString TagsToBackslashes(QString path) { return path.replace(kFolderTag, QStringLiteral("\\")); }

// Asks for the password of an existing PST on the GUI thread; false when the user gives up.
bool AskPstPassword(const QString& path, bool again, QString& password) {
  bool given = false;
  RunOnGuiThread([&] {
    QInputDialog dialog;
    dialog.setWindowTitle(QStringLiteral("PST File Password"));
    dialog.setLabelText((again ? QStringLiteral("The password is not correct. ") : QString()) +
                        QStringLiteral("Please enter the password of \"%1\":").arg(path));
    dialog.setTextEchoMode(QLineEdit::Password);
    given = RunModal(dialog) == IDOK;
    if (given) password = dialog.textValue();
  });
  return given && !password.isEmpty();
}

// Takes the engine's items on the thread that registers it and hands them to the job.
class ItemReceiver : public MessageTarget {
 public:
  explicit ItemReceiver(CJobDialog& job) : m_job(job) { RegisterWindow(); }
  ~ItemReceiver() override { UnregisterWindow(); }
  LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
    return msg == WM_PST_ITEM ? m_job.OnMessage(msg, wParam, lParam) : 0;
  }

 private:
  CJobDialog& m_job;
};

}  // namespace

QString LegacyPstItemIdentity(const CQMPropertyBag& header, const QString& messageId, const QString& dateSubjectKey) {
  if (!messageId.isEmpty()) return messageId;
  for (const std::uint32_t id : {kSearchKey, kRecordKey}) {
    const CQMPropertyData* value = header.FindProperty(id);
    const QByteArray bytes = value ? value->ReadValue(kIdentityBytesLimit) : QByteArray();
    if (!bytes.isEmpty())
      return (id == kSearchKey ? QStringLiteral("SK:") : QStringLiteral("RK:")) + QString::fromLatin1(bytes.toHex());
  }
  return dateSubjectKey + QStringLiteral("#%1.%2").arg(header.m_nLocator1).arg(header.m_nLocator3);
}

QString CPstItemIdentities::Next(const CQMPropertyBag& item, const QString& messageId) {
  if (!messageId.isEmpty()) return messageId;
  // What the item holds, never what its file gave it (keys, places, the times of its copy).
  QCryptographicHash hash(QCryptographicHash::Sha256);
  for (const std::uint32_t id : kContentProperties) {
    const CQMPropertyData* value = item.FindProperty(id);
    if (!value) continue;
    const std::uint32_t type = value->m_nType & 0x0FFF;
    const QByteArray bytes = type == kTypeString8 || type == kTypeUnicode ? value->GetString().toUtf8()
                                                                          : value->ReadValue(kIdentityBytesLimit);
    const std::uint32_t tag = id;
    hash.addData(QByteArrayView(reinterpret_cast<const char*>(&tag), sizeof tag));
    const auto size = static_cast<std::uint32_t>(bytes.size());
    hash.addData(QByteArrayView(reinterpret_cast<const char*>(&size), sizeof size));
    hash.addData(bytes);
  }
  const QString digest = QStringLiteral("D:") + QString::fromLatin1(hash.result().toHex().left(40));
  return digest + QStringLiteral("#%1").arg(m_seen[digest]++);
}

QString PstItemMarker(const QString& folder, const QString& identity) {
  QCryptographicHash hash(QCryptographicHash::Sha256);
  for (const QString& part : {folder, identity}) {
    hash.addData(part.toUtf8());
    hash.addData(QByteArrayView("\0", 1));
  }
  return QStringLiteral("pst2:") + QString::fromLatin1(hash.result().toHex().left(40));
}

QString LegacyPstItemMarker(const QString& sourcePst, const QString& folder, const QString& legacyIdentity) {
  QCryptographicHash hash(QCryptographicHash::Sha256);
  for (const QString& part : {QFileInfo(sourcePst).fileName(), folder, legacyIdentity}) {
    hash.addData(part.toUtf8());
    hash.addData(QByteArrayView("\0", 1));
  }
  return QStringLiteral("pst:") + QString::fromLatin1(hash.result().toHex().left(40));
}

bool OpenExistingPstAskingPassword(CPstTargetSession& session, const QString& path, const QString& displayName,
                                   QString& password, QString& error, qint64 sizeLimit) {
  error.clear();
  if (session.OpenTargetPst(path, displayName, error, password, sizeLimit)) return true;
  bool again = !password.isEmpty();
  while (session.PasswordRefused()) {
    QString given;
    if (!AskPstPassword(path, again, given)) {
      error = QStringLiteral("The PST file \"%1\" is protected by a password that was not given.").arg(path);
      return false;
    }
    error.clear();
    if (session.OpenTargetPst(path, displayName, error, given, sizeLimit)) {
      password = given;
      return true;
    }
    again = true;
  }
  return false;
}

void RegisterExportInPstJob() {
  static const bool registered = [] {
    CThreadExportPSTItem::RegisterJobType(CThreadExportPSTItem::kExportInPst, [](const ST_JOB_SETUP& setup) {
      return std::unique_ptr<CJobDialog>(new CDlgExportInPST(setup));
    });
    return true;
  }();
  (void)registered;
}

CDlgExportInPST::CDlgExportInPST(const ST_JOB_SETUP& setup)
    : CJobDialog(setup), m_nYearLimit(QDate::currentDate().year() + 1) {
  if (const auto* settings = std::any_cast<ST_EXPORT_PST_SETTINGS>(&setup.m_JobSettings)) m_Settings = *settings;
  m_ItemLog.LoadDatabaseLibrary();
}

CDlgExportInPST::~CDlgExportInPST() {
  m_ItemLog.CloseItemLog();
  m_ItemLog.UnloadDatabaseLibrary();
}

QString CDlgExportInPST::BaseNameOf(const QString& sourcePstPath) {
  QString name = sourcePstPath.mid(sourcePstPath.lastIndexOf(QLatin1Char('/')) + 1);
  name = name.mid(name.lastIndexOf(QLatin1Char('\\')) + 1);
  const int dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot >= 0) name = name.left(dot);
  return name.isEmpty() ? QString::fromLatin1(kDefaultBaseName) : name;
}

bool CDlgExportInPST::OnInitDialog() {
  const int writers = m_pFilter ? CItemWriterPool::ClampCount(m_pFilter->m_nItemThreadCount)
                                : CItemWriterPool::kDefaultWriters;
  // Writing into a PST file is bound by the processor: more threads than cores only pre-empt the
  // one that holds the file, so the slots share a thread per core but the one this thread needs
  // to list the items.
  m_pWriterPool = std::make_unique<CItemWriterPool>(writers, std::max(1, QThread::idealThreadCount() - 1));
  m_bSkipSwitch = IsSkipIncrementalSet();
  return CJobDialog::OnInitDialog();
}

void CDlgExportInPST::ReleaseJobResources() {
  m_pWriterPool.reset();  // waits for every writer
  WaitForAllWriters();    // what no commit covered is counted lost
  const QString bookkeeping = m_ItemLog.ReportFailures();
  // A password the keyring could not keep or give loses no item and no bookkeeping: it is told
  // beside the outcome, about the files the target still holds (a new one left empty is gone).
  QStringList notes;
  for (const CIncrementalExportLog::PasswordNote& note : m_ItemLog.TakePasswordNotes())
    if (QFileInfo(note.pstPath).isFile()) notes << note.text;
  m_pControl->m_strNotes = notes.join(QLatin1Char(' '));
  // The page's outcome: what could not be opened or written counts as much as the items that
  // failed, the incremental record among them: a later run would trust what it lacks.
  QStringList problems;
  if (!m_strSessionError.isEmpty()) problems << QStringLiteral("the PST session could not be opened (%1)").arg(m_strSessionError);
  if (m_nTargetFailures > 0)
    problems << QStringLiteral("%1 of %2 target PST files could not be opened").arg(m_nTargetFailures).arg(m_nTargets);
  if (m_nFolderFailures > 0)
    problems << QStringLiteral("%1 of %2 target folders could not be opened").arg(m_nFolderFailures).arg(m_nFolders);
  int failedToWrite = 0;
  for (const auto& [reason, items] : m_WriteFailures) {
    problems << QStringLiteral("%1 of %2 items could not be written: %3").arg(items).arg(m_nCounted).arg(reason);
    failedToWrite += items;
  }
  const int otherFailures = m_nFailed - failedToWrite;
  if (otherFailures > 0) problems << QStringLiteral("%1 of %2 items could not be processed").arg(otherFailures).arg(m_nCounted);
  problems << m_lstCloseFailures;
  if (const QString unread = UnreadFoldersProblem(); !unread.isEmpty()) problems << unread;
  if (!bookkeeping.isEmpty())
    problems << QStringLiteral("the incremental record could not be kept (%1)").arg(bookkeeping.split(QLatin1Char('\n')).join(QStringLiteral("; ")));
  if (problems.isEmpty()) return;
  // The problems are the clauses of one sentence: a reason that is a sentence of its own ends
  // in none of their full stops.
  for (QString& problem : problems)
    while (problem.endsWith(QLatin1Char('.'))) problem.chop(1);
  const bool userStop = IsStopRequested() && !m_bAbandoned;
  m_pControl->m_strOutcome = (userStop ? QStringLiteral("Process stopped by the user. ")
                                       : QStringLiteral("Process completed with errors: ")) +
                             problems.join(QStringLiteral("; ")) + QLatin1Char('.');
}

void CDlgExportInPST::CountWriteFailures(const QString& reason, int items) {
  if (items <= 0) return;
  const auto same = std::find_if(m_WriteFailures.begin(), m_WriteFailures.end(),
                                 [&](const std::pair<QString, int>& failure) { return failure.first == reason; });
  if (same != m_WriteFailures.end())
    same->second += items;
  else
    m_WriteFailures.emplace_back(reason, items);
}

void CDlgExportInPST::WaitForAllWriters() {
  if (m_pWriterPool) m_pWriterPool->WaitForAllWriters();
  // A commit the dialog's thread took at a pause ends before the caller may close the target.
  for (;;) {
    {
      std::lock_guard lock(m_ItemLogMutex);
      if (!m_bCommitting) {
        if (m_Uncommitted.empty()) return;
        m_bCommitting = true;
        break;
      }
    }
    ServingSleep(10);
  }
  CommitWrittenItems();
}

void CDlgExportInPST::OnPaused() {
  // Items written before the pause wait for no later commit: they are made durable and counted
  // now. The writers still busy commit their items as they finish, as long as the pause lasts.
  {
    std::lock_guard lock(m_ItemLogMutex);
    if (m_Uncommitted.empty() || m_bCommitting || !m_pSession) return CJobDialog::OnPaused();
    m_bCommitting = true;
  }
  CommitWrittenItems();
  CJobDialog::OnPaused();
}

void CDlgExportInPST::NoteWrittenItem(const ST_ITEM_WRITER_SLOT& slot) {
  const SourceItem& source = m_SlotItems[static_cast<std::size_t>(m_pWriterPool->IndexOf(&slot))];
  WrittenItem item{NormaliseItemKey(slot.m_strItemKey),
                   slot.m_strTableName,
                   slot.m_pRow,
                   slot.m_strLost.isEmpty() ? QString()
                                            : IncompleteItemNote(slot.m_strSubject, QStringLiteral("exported"), slot.m_strLost),
                   source.folder,
                   source.marker,
                   m_CurrentPlace};
  // Only an incremental run into new PSTs looks items up.
  const bool lookups = IsIncrementalExportOn() && m_Settings.m_strExistingPst.isEmpty();
  const QString lookup = lookups ? item.table + QLatin1Char('\n') + item.folder + QLatin1Char('\n') + item.key : QString();
  {
    std::lock_guard lock(m_ItemLogMutex);
    if (lookups) ++m_UnloggedKeys[lookup];
    m_Uncommitted.push_back(std::move(item));
    if (m_bCommitting) return;  // one writer at a time commits; the others go on with their items
    const auto since = std::chrono::steady_clock::now() - m_LastCommit;
    // While the stop question is open (and after a stop) no item follows to take the commit.
    const bool due = (static_cast<int>(m_Uncommitted.size()) >= kCommitBatch && since >= m_LastCommitTook * kCommitCostShare) ||
                     since >= kCommitEvery || GetRunState() != RUN_STATE_RUNNING;
    if (!due) return;
    m_bCommitting = true;
  }
  CommitWrittenItems();
}

void CDlgExportInPST::CountCommittedItems(const std::vector<WrittenItem>& items) {
  m_nItemsInTarget += static_cast<int>(items.size());
  {
    std::map<QString, std::pair<QStringList, QStringList>> keysByTable;
    for (const WrittenItem& item : items) {
      auto& [keys, folders] = keysByTable[item.table];
      keys << item.key;
      folders << item.folder;
    }
    std::lock_guard db(m_ItemLogDbMutex);
    for (const auto& [table, keys] : keysByTable) m_ItemLog.LogItems(keys.first, table, keys.second);
  }
  {
    CEventGateHold hold(m_gate);
    for (const WrittenItem& item : items) {
      CountWriterResult(item.row, false, true, QString());
      KeepRowError(item.row, QString());
    }
    // A commit counts its items at once: the label shows the whole of it, not only the first.
    UpdateLabel();
  }
  NoteIncompleteItems(items);
}

void CDlgExportInPST::CommitWrittenItems() {
  while (CommitOnce()) {
  }
}

bool CDlgExportInPST::CommitOnce() {
  {
    std::lock_guard lock(m_ItemLogMutex);
    m_Committing.swap(m_Uncommitted);  // every item here was written before the commit begins
  }
  const auto start = std::chrono::steady_clock::now();
  QString error;
  const bool committed = m_pSession ? m_pSession->CommitPst(error) : false;
  if (!m_pSession) error = QStringLiteral("The target PST file was closed before its items were committed.");
  if (committed) {
    CountCommittedItems(m_Committing);
  } else if (!m_pSession) {
    CEventGateHold hold(m_gate);
    for (const WrittenItem& item : m_Committing) {
      CountWriterResult(item.row, false, false, error);
      KeepRowError(item.row, error);
    }
    UpdateLabel();
    CountWriteFailures(error, static_cast<int>(m_Committing.size()));
  }
  std::lock_guard lock(m_ItemLogMutex);
  if (!committed && m_pSession) {
    // A failed commit may still have put some of its items into the file, and a later commit
    // or the close may put the rest there: what the file holds is read once it is closed.
    m_Doubtful.insert(m_Doubtful.end(), m_Committing.begin(), m_Committing.end());
    m_strDoubtReason = error;
  } else if (!m_UnloggedKeys.isEmpty()) {
    for (const WrittenItem& item : m_Committing) {
      const auto it = m_UnloggedKeys.find(item.table + QLatin1Char('\n') + item.folder + QLatin1Char('\n') + item.key);
      if (it != m_UnloggedKeys.end() && --it.value() <= 0) m_UnloggedKeys.erase(it);
    }
  }
  m_Committing.clear();
  m_LastCommit = std::chrono::steady_clock::now();
  m_LastCommitTook = m_LastCommit - start;
  // Items a writer finished during the commit wait for no later one while the job is paused.
  if (!m_Uncommitted.empty() && GetRunState() != RUN_STATE_RUNNING) return true;
  m_bCommitting = false;
  return false;
}

bool CDlgExportInPST::SettleDoubtfulItems(bool readBack) {
  std::vector<WrittenItem> doubtful;
  QString reason;
  {
    std::lock_guard lock(m_ItemLogMutex);
    doubtful.swap(m_Doubtful);
    reason = m_strDoubtReason;
  }
  if (doubtful.empty() && !readBack) return true;
  std::vector<TargetPlace> places;
  for (const WrittenItem& item : doubtful) places.push_back(item.place);
  std::map<TargetPlace, ItemMarkerSet> held;
  bool opened = false;
  if (m_pSession) held = m_pSession->ReadMarkersBack(m_strTargetPst, m_strDisplayName, m_strPassword, places, &opened);
  std::vector<WrittenItem> written;
  std::vector<WrittenItem> lost;
  for (WrittenItem& item : doubtful) {
    const auto it = held.find(item.place);
    (it != held.end() && it->second.Contains(item.marker) ? written : lost).push_back(std::move(item));
  }
  CountCommittedItems(written);
  {
    CEventGateHold hold(m_gate);
    for (const WrittenItem& item : lost) {
      CountWriterResult(item.row, false, false, reason);
      KeepRowError(item.row, reason);
    }
    CountWriteFailures(reason, static_cast<int>(lost.size()));
  }
  // The lookups of this run go on passing over every item settled here (their keys stay among
  // the unlogged ones): the written ones are logged, the lost ones are not written twice.
  return opened;
}

bool CDlgExportInPST::IsItemInLog(const QString& key, const QString& table, const QString& folder,
                                  const QStringList& olderKeys, bool askLog) {
  {
    // Written items are seen before the log has them.
    const QString lookup = table + QLatin1Char('\n') + folder + QLatin1Char('\n') + NormaliseItemKey(key);
    std::lock_guard lock(m_ItemLogMutex);
    if (m_UnloggedKeys.contains(lookup)) return true;
  }
  if (!askLog) return false;
  std::lock_guard db(m_ItemLogDbMutex);
  if (m_ItemLog.IsItemLogged(key, table, folder)) return true;
  // Earlier versions logged an item by its key or place in the file, and one without a message
  // id earlier still by its dates and subject alone.
  const QString& earlierKey = olderKeys.value(0);
  const QString& legacyKey = olderKeys.value(1);
  if (earlierKey != key && !earlierKey.isEmpty() && m_ItemLog.IsItemLogged(earlierKey, table, folder)) return true;
  return legacyKey != key && !legacyKey.isEmpty() && m_ItemLog.IsItemLogged(legacyKey, table, QStringLiteral("\x01"));
}

void CDlgExportInPST::CloseTargetPst() {
  QString error;
  const bool closed = m_pSession->ClosePst(&error);
  // A close that fails (a full disk) leaves the file as its last commit made it: one that opens
  // again holds every item counted written into it, and the items it lacks are counted failed
  // with their reason. Only a file that no longer opens is told as not closed.
  const bool readable = SettleDoubtfulItems(!closed);
  if (!closed && !readable) {
    const QString text = QStringLiteral("the target PST file \"%1\" could not be closed: %2").arg(m_strTargetPst, error);
    m_lstCloseFailures << text;
    AddFailureRow(m_strRowHeader, m_strSourcePst, QString(), text);
  }
  if (!m_strMadeTarget.isEmpty() && error.isEmpty() && m_nItemsInTarget == 0 && QFileInfo(m_strMadeTarget).isFile())
    QFile::remove(m_strMadeTarget);
  m_strMadeTarget.clear();
}

void CDlgExportInPST::ClaimTargetForLog(const QString& logName, const QString& previousTarget) {
  std::lock_guard db(m_ItemLogDbMutex);
  m_ItemLog.ClaimTarget(m_strTargetFolder, logName, m_strTargetPst, m_pSession->TargetRecordKey(), previousTarget);
}

void CDlgExportInPST::RunWorker() {
  CPstTargetSession session;
  QString error;
  if (!session.OpenSession(error, GetSafeHwnd())) {
    m_strSessionError = error.isEmpty() ? QStringLiteral("no reason was given") : error;
    KitMessageBox(error.isEmpty() ? QStringLiteral("The PST session could not be opened.") : error, MB_OK);
    return;
  }
  {
    std::lock_guard lock(m_ItemLogMutex);
    m_pSession = &session;
  }
  ExportAllPsts();
  WaitForAllWriters();
  CloseTargetPst();
  session.CloseAll();
  std::lock_guard lock(m_ItemLogMutex);
  m_pSession = nullptr;
}

void CDlgExportInPST::ExportAllPsts() {
  m_strTargetPst.clear();
  TreeControl& tree = m_pSourceTree->Control();
  for (HTREEITEM root = tree.GetChildItem(TVI_ROOT); root; root = tree.GetNextSiblingItem(root)) {
    PumpPendingMessages();
    if (ShouldStop()) break;
    if (!tree.GetCheck(root) && !m_pSourceTree->HasCheckedDescendant(root)) continue;
    m_pSourceTree->LoadSubFolders(root);
    if (m_pSourceTree->HasCheckedDescendant(root)) {
      if (OpenTargetForPst(root)) ExportFolderTree(root);
      WaitForAllWriters();
      CloseFolderRow();
    }
    CloseTargetPst();
    m_ItemLog.CloseItemLog();
  }
  CloseFolderRow();
  AddUnreachedFolderRows();
}

void CDlgExportInPST::FolderRowTexts(HTREEITEM folder, QString& description, QString& sourcePath,
                                     QString& targetPath) const {
  CJobDialog::FolderRowTexts(folder, description, sourcePath, targetPath);
  // A file the job did not come to has no target PST yet.
  const QString source = SourceFileOf(folder);
  description = source == m_strSourcePst ? m_strRowHeader : QStringLiteral("Source File \"%1\"").arg(source);
}

void CDlgExportInPST::RebuildRowHeader() {
  m_strRowHeader = QStringLiteral("Source File \"%1\" Items to Target PST \"%2\"").arg(m_strSourcePst, m_strTargetPst);
}

void CDlgExportInPST::AddTargetFailureRow(const QString& error) {
  ++m_nTargetFailures;
  AddFailureRow(m_strRowHeader, m_strSourcePst, QString(),
                error.isEmpty() ? QStringLiteral("Failed to open  %1").arg(m_strTargetPst) : error);
}

bool CDlgExportInPST::OpenTargetPst(const QString& path, const QString& displayName, const QString& password,
                                    QString& error) {
  // A name reserved by an empty file is made into a new PST.
  const QFileInfo info(path);
  if (info.exists() && info.isFile() && info.size() == 0) QFile::remove(path);
  error.clear();
  return m_pSession->OpenTargetPst(path, displayName, error, password, m_Settings.m_bSplit ? m_Settings.m_nSplitSize : 0);
}

QString CDlgExportInPST::ReserveTargetName(const QString& base, const QString& logName, qint64 splitSize) {
  // The next run takes up the file recorded as the target. A new file's name is recorded before
  // the name is reserved and the file made, so that a run stopped in between leaves no file that
  // the next run would pass over for another.
  QString name = base, extension = QStringLiteral("pst");
  return GetUniqueFilePath(m_strTargetFolder, name, extension, [&](const QString& path) {
    m_ItemLog.SaveLastExport(m_strTargetFolder, path, logName, PasswordToKeep(), splitSize);
  });
}

QString CDlgExportInPST::PasswordToKeep() const {
  // Only an incremental export takes up its target again and needs the file's password then;
  // any other keeps it nowhere.
  return IsIncrementalExportOn() && m_Settings.m_strExistingPst.isEmpty() ? m_strPassword : QString();
}

bool CDlgExportInPST::OpenTargetForPst(HTREEITEM root) {
  ++m_nTargets;
  m_bTargetLost = false;
  m_strTargetLostError.clear();
  m_strSourcePst = m_pSourceTree->Control().GetItemText(root);
  m_pEngine->SelectedPSTFile(m_strSourcePst);
  QString error;
  const qint64 splitSize = m_Settings.m_bSplit ? m_Settings.m_nSplitSize : 0;
  if (m_Settings.m_strExistingPst.isEmpty()) {
    const QString base = BaseNameOf(m_strSourcePst);
    m_strBaseName = m_strDisplayName = base;
    m_strTargetFolder = m_Settings.m_strTargetFolder;
    const bool incremental = IsIncrementalExportOn();
    const QString logName = CIncrementalExportLog::ItemLogName(m_strSourcePst);
    m_ItemLog.CloseItemLog();
    if (incremental) CIncrementalExportLog::AdoptLegacyLog(m_strTargetFolder, CIncrementalExportLog::LegacyItemLogName(m_strSourcePst), logName);
    m_ItemLog.OpenItemLog(m_strTargetFolder, logName, incremental);
    // A reused target keeps the password it was made with.
    m_strPassword = m_Settings.m_strPassword;
    QString path;
    ST_LAST_EXPORT_INFO last;
    if (incremental) {
      CIncrementalExportLog::ReadLastExport(CIncrementalExportLog::LastExportPath(m_strTargetFolder, logName), last);
      path = m_ItemLog.GetTargetPath(m_strTargetFolder, logName, QStringLiteral("pst"), m_strPassword, splitSize);
      // A fresh target is named after the source, not after its log.
      if (path != last.m_strTargetPstPath) {
        if (!path.isEmpty() && QFileInfo(path).size() == 0) QFile::remove(path);
        path.clear();
      }
      // An earlier target the user has since opened as a source of this job is never written
      // into (by file identity, whatever its name): a new file is started.
      TreeControl& sources = m_pSourceTree->Control();
      for (HTREEITEM source = sources.GetChildItem(TVI_ROOT); source && !path.isEmpty(); source = sources.GetNextSiblingItem(source))
        if (IsSameFile(sources.GetItemText(source), path)) path.clear();
    }
    const bool made = path.isEmpty();
    if (made)
      path = ReserveTargetName(base, logName, splitSize);
    else
      m_ItemLog.SaveLastExport(m_strTargetFolder, path, logName, PasswordToKeep(), splitSize);
    CloseTargetPst();
    m_nItemsInTarget = 0;
    if (incremental) ReadEarlierParts(root, logName, path);
    m_strTargetPst = path;
    const bool opened = !path.isEmpty() && OpenTargetPst(path, m_strDisplayName, m_strPassword, error);
    RebuildRowHeader();
    if (opened) {
      // Only a file this run opened is its own to take out again should it stay empty: one another
      // program was making under the name is never.
      if (made && incremental) m_strMadeTarget = path;
      ClaimTargetForLog(logName, last.m_strTargetPstPath);
      return true;
    }
    // The folders' rows tell the file's refusal and count their items failed, as when a split part
    // cannot be made.
    ++m_nTargetFailures;
    m_bTargetLost = true;
    m_strTargetLostError = error.isEmpty() ? QStringLiteral("Failed to open  %1").arg(m_strTargetPst) : error;
    return true;
  }

  CloseTargetPst();
  const QString& existing = m_Settings.m_strExistingPst;
  const QFileInfo info(existing);
  m_strBaseName = info.completeBaseName();
  m_strTargetFolder = info.absolutePath();
  m_strDisplayName = m_strBaseName;
  m_strTargetPst = existing;
  if (m_strRowHeader.isEmpty()) RebuildRowHeader();
  if (OpenExistingPst(error)) {
    m_ItemLog.SaveLastExport(m_strTargetFolder, m_strTargetPst, m_strBaseName, PasswordToKeep(), splitSize);
    return true;
  }
  ++m_nTargetFailures;
  KitMessageBox(error.isEmpty() ? QStringLiteral("Failed to open  %1").arg(existing) : error, MB_OK);
  WaitForAllWriters();
  return false;
}

bool CDlgExportInPST::OpenExistingPst(QString& error) {
  // The password given once is kept for the other source PSTs of the run.
  return OpenExistingPstAskingPassword(*m_pSession, m_strTargetPst, m_strBaseName, m_strPassword, error,
                                       m_Settings.m_bSplit ? m_Settings.m_nSplitSize : 0);
}

CDlgExportInPST::TargetPlace CDlgExportInPST::PlaceOf(HTREEITEM item, QString* sourcePath, QString* targetPath) const {
  QString classes;
  const QString path = m_pSourceTree->GetFolderPathAndClasses(item, classes);
  const QString target = m_pSourceTree->MapFolderPath(path);
  if (sourcePath) *sourcePath = path;
  if (targetPath) *targetPath = target;
  return TargetPlace{target + kFolderTag, classes + kFolderTag, m_pSourceTree->StandardFolderOf(item, target)};
}


void CDlgExportInPST::ReadEarlierParts(HTREEITEM root, const QString& logName, const QString& target) {
  m_EarlierPartMarkers.clear();
  const QString current = QFileInfo(target).absoluteFilePath();
  QStringList parts = CIncrementalExportLog::KeptTargets(m_strTargetFolder, logName);
  const QStringList kept = parts;
  // The target is the folder: a PST the user renamed in it, or an older copy put back under
  // another name, holds its items all the same, whatever the log recorded.
  for (const QFileInfo& file :
       QDir(m_strTargetFolder).entryInfoList({QStringLiteral("*.pst")}, QDir::Files | QDir::NoSymLinks, QDir::Name))
    parts << file.absoluteFilePath();
  // A PST another source's log lists as its target holds that source's items: alike in content
  // as they may be, they are not this source's and would otherwise never be written.
  for (const QString& foreign : CIncrementalExportLog::TargetsOfOtherLogs(m_strTargetFolder, logName))
    if (!kept.contains(foreign)) parts.removeAll(foreign);
  parts.removeDuplicates();
  parts.removeAll(current);
  if (parts.isEmpty()) return;
  // Every part of an earlier run is read, not the log alone: an item whose copy reached a part
  // but not the log (the log could not be written) is in the target all the same.
  std::vector<TargetPlace> places;
  for (HTREEITEM folder : m_pSourceTree->CheckedFoldersBelow(root)) places.push_back(PlaceOf(folder));
  if (places.empty()) return;
  for (const QString& part : parts) {
    if (ShouldStop()) break;
    for (auto& [place, markers] : m_pSession->ReadMarkersBack(part, m_strDisplayName, m_strPassword, places))
      m_EarlierPartMarkers[place].Unite(markers);
  }
}

void CDlgExportInPST::ExportFolderTree(HTREEITEM root) {
  WaitForAllWriters();
  // Each folder waits for the writers of the one before (ExportFolder): they write into the
  // session's one open target folder, and the folder's row closes on their counts.
  for (HTREEITEM folder : m_pSourceTree->CheckedFoldersBelow(root)) {
    PumpPendingMessages();
    if (ShouldStop()) break;
    NoteFolderReached(folder);
    ExportFolder(folder, true);
  }
  WaitForAllWriters();
}

void CDlgExportInPST::NoteIncompleteItems(const std::vector<WrittenItem>& items) {
  std::map<int, QStringList> closedRows;
  {
    // The current row is read as the row's close sets it.
    CEventGateHold hold(m_gate);
    std::lock_guard lock(m_RowNotesMutex);
    for (const WrittenItem& item : items) {
      if (item.note.isEmpty()) continue;
      CountIncompleteItem(QStringLiteral("exported"));
      if (item.row == CurrentRow())
        m_RowNotes[item.row] << item.note;
      else
        closedRows[item.row] << item.note;
    }
  }
  for (const auto& [row, notes] : closedRows) AppendRowNotes(row, notes);
}

void CDlgExportInPST::CloseFolderRow() {
  if (m_bAbandoned && CurrentRow() >= 0) SetCurrentStatus(kSkipped);
  const int row = CurrentRow();
  CloseCurrentRow();
  m_strRowError.clear();
  QStringList notes;
  {
    std::lock_guard lock(m_RowNotesMutex);
    if (auto it = m_RowNotes.find(row); it != m_RowNotes.end()) {
      notes = std::move(it->second);
      m_RowNotes.erase(it);
    }
  }
  AppendRowNotes(row, notes);
}

void CDlgExportInPST::ExportFolder(HTREEITEM item, bool fresh) {
  if (fresh) WaitForAllWriters();
  m_hCurrentFolder = item;
  if (!item || !m_pSourceTree->IsFolderItem(item) || !m_pEngine) return;
  CloseFolderRow();

  QString path, target;
  m_CurrentPlace = PlaceOf(item, &path, &target);
  m_strTargetPath = m_CurrentPlace.path;
  m_strClassPath = m_CurrentPlace.classes;
  m_strSourceFolder = NormaliseItemKey(path);
  if (fresh) m_Identities.Reset();
  OpenFolderRow(m_strRowHeader, SourceFolderText(item), TagsToBackslashes(target),
                QStringLiteral("Creating destination folder"));
  if (fresh) ++m_nFolders;
  QString error;
  if (m_bTargetLost) {
    // The target could not be made: the folder's items are listed and counted failed.
    m_bFolderOpen = false;
    m_strRowError = m_strTargetLostError;
    SetCurrentStatus(m_strRowError);
    if (!fresh) return;
    ItemReceiver receiver(*this);
    m_pEngine->SetPSTParentGUI(receiver.GetSafeHwnd(), HWND());
    ListFolderItems(item);
    m_pEngine->SetPSTParentGUI(HWND(), HWND());
    return;
  }
  m_bFolderOpen = m_pSession->GetOrCreateTargetFolder(m_strTargetPath, m_strClassPath, error,
                                                       m_CurrentPlace.standardFolder);
  if (m_bFolderOpen && fresh) {
    // What the target folder holds already: an earlier run's copies, found by their markers.
    m_TargetMarkers = {};
    int unmarked = 0;
    auto markers = CTargetStoreEngine::ReadFolderMarkers(m_pSession->m_engine.m_targetFolder, nullptr, &unmarked);
    m_bTargetCannotTell = !markers || unmarked > 0;
    if (markers) m_TargetMarkers = std::move(*markers);
    if (m_bTargetCannotTell && IsIncrementalExportOn() && m_Settings.m_strExistingPst.isEmpty()) {
      std::lock_guard lock(m_RowNotesMutex);
      m_RowNotes[CurrentRow()] << (markers ? QStringLiteral("%1 items of the target folder carry no marker").arg(unmarked)
                                           : QStringLiteral("The target folder's markers could not be read")) +
                                      QStringLiteral("; the item log decided which items it holds already.");
    }
    if (const auto earlier = m_EarlierPartMarkers.find(m_CurrentPlace); earlier != m_EarlierPartMarkers.end())
      m_TargetMarkers.Unite(earlier->second);
  }
  if (!m_bFolderOpen) {
    // The folder's items would all fail: the row says why and the folder is left out.
    if (fresh) ++m_nFolderFailures;
    m_strRowError = error.isEmpty() ? QStringLiteral("Can't find \"%1\" Folder").arg(TagsToBackslashes(target)) : error;
    SetCurrentStatus(m_strRowError);
    return;
  }
  SetCurrentStatus(kRunning);
  WaitWhilePaused();
  if (IsStopRequested()) {
    if (fresh) {
      WaitForAllWriters();
      m_pSession->DropTargetFolder();
    }
    MarkRowStopped();
    return;
  }
  if (!fresh) return;  // a split part continues the folder whose items are being delivered
  m_bAbandoned = false;
  // The items are taken on this thread, which lists them: handing each to the job's window
  // thread and waiting for it was two thread switches per item. The job counts items as they
  // arrive and ignores the engine's progress ticks, so none are sent.
  ItemReceiver receiver(*this);
  m_pEngine->SetPSTParentGUI(receiver.GetSafeHwnd(), HWND());
  ListFolderItems(item);
  m_pEngine->SetPSTParentGUI(HWND(), HWND());
  SendRefusedItems();
  m_pSession->DropTargetFolder();
}

LRESULT CDlgExportInPST::OnPstItem(WPARAM, LPARAM lParam) {
  const auto* header = reinterpret_cast<const CQMPropertyBag*>(lParam);
  if (!header) return 0;
  const QString subject = header->GetString(PropId::Subject);
  const QString prefix = header->GetString(kSubjectPrefix);
  const QString sender = GetItemFromText(*header);
  QString dateKey;
  const QString messageId = header->GetMessageIdOrDateKey(dateKey);
  const QString legacyKey = messageId.isEmpty() ? dateKey + subject + prefix : messageId;
  const QString key = m_Identities.Next(*header, messageId);
  const QString marker = PstItemMarker(m_strSourceFolder, key);
  const QString earlierKey = LegacyPstItemIdentity(*header, messageId, legacyKey);
  const QString table = header->GetYearTableName(m_nYearLimit, 1);
  bool skipped = IsJobItemFilteredOut(m_pEngine, m_pFilter, *header, sender);
  // What the target holds decides: a copy it holds already (an earlier run's, whether it was
  // logged or not, made by this version or an earlier one) is not written again, and one it lacks
  // (a target restored from an older copy) is written whatever the item log says.
  if (!skipped && m_bFolderOpen)
    skipped = m_TargetMarkers.Contains(marker) ||
              m_TargetMarkers.Contains(LegacyPstItemMarker(m_strSourcePst, m_strSourceFolder, earlierKey));
  if (!skipped && IsIncrementalExportOn() && m_Settings.m_strExistingPst.isEmpty()) {
    skipped = IsItemInLog(key, table, m_strSourceFolder, {earlierKey, legacyKey}, m_bTargetCannotTell || !m_bFolderOpen);
    if (!skipped && m_bSkipSwitch) {
      // The switch passes over the first new item of the run; it stays unlogged, so a later run
      // exports it.
      if (CountedItems() > 0) skipped = true;
      m_bSkipSwitch = false;
    }
  }
  if (skipped) {
    SendMessage(GetSafeHwnd(), WM_JOB_COUNT, JOB_COUNT_COUNTED, 0);
    SendMessage(GetSafeHwnd(), WM_JOB_COUNT, JOB_COUNT_SKIPPED, 0);
    if (IsStopRequested()) SetRunState(RUN_STATE_STOP);
    return 0;
  }
  if (!m_bFolderOpen) {
    CountFailedItem(m_strRowError);
    if (IsStopRequested()) SetRunState(RUN_STATE_STOP);
    return 0;
  }

  if (!StartNextSplitPart()) {
    // The next part could not be made: the items it was for, the item in hand and every item
    // left are counted failed, so that the outcome names all that is missing.
    m_bTargetLost = true;
    if (m_strTargetLostError.isEmpty())
      m_strTargetLostError = m_strRowError.isEmpty() ? QStringLiteral("Failed to open  %1").arg(m_strTargetPst) : m_strRowError;
    m_bFolderOpen = false;
    m_strRowError = m_strTargetLostError;
    FailRefusedItems(m_strTargetLostError);
    CountFailedItem(m_strTargetLostError);
    if (IsStopRequested()) SetRunState(RUN_STATE_STOP);
    return 0;
  }

  SendToWriter(SourceItem{header->m_nLocator1, header->m_nLocator2, header->m_nLocator3, header->IsMarked() == 1, marker,
                          m_strSourceFolder},
               key, messageId, table, subject);
  if (IsStopRequested()) SetRunState(RUN_STATE_STOP);
  return 0;
}

void CDlgExportInPST::SendToWriter(const SourceItem& source, const QString& key, const QString& messageId,
                                   const QString& table, const QString& subject) {
  // The writer reads the item from the source by its locators (the header lives only while this
  // message is handled), builds the mail item and copies it: many items at a time, as the engine
  // serves readers of one file at once.
  ST_ITEM_WRITER_SLOT* slot = m_pWriterPool->TakeWriterSlot();
  m_SlotItems[static_cast<std::size_t>(m_pWriterPool->IndexOf(slot))] = source;
  slot->m_FreeEvent.Reset();
  slot->m_pMailLibrary = m_Settings.m_pMail;
  slot->m_bSkip = false;
  slot->m_strItemKey = key;
  slot->m_strMessageId = messageId;
  slot->m_strTableName = table;
  slot->m_strSubject = subject;
  slot->m_pTargetEngine = &m_pSession->m_engine;
  slot->m_hJobWindow = GetSafeHwnd();
  slot->m_pJob = this;
  slot->m_pLabel = m_pProgressLabel;
  slot->m_pRow = CurrentRow();
  m_pWriterPool->StartWriter(slot, [this, slot] {
    // An item not yet begun waits while the job is paused, and is left unwritten after a stop.
    if (!m_pControl->MayStartItem()) {
      MarkRowStopped(slot->m_pRow);
      CItemWriterPool::ReleaseMailItem(slot);
      slot->m_FreeEvent.Set();
      return;
    }
    const SourceItem& item = m_SlotItems[static_cast<std::size_t>(m_pWriterPool->IndexOf(slot))];
    const std::shared_ptr<CQMMessageInfo> info = ReadSourceItem(item.locator1, item.locator2, item.locator3, item.marked);
    BuildMailItem(slot, *info);
    WriteItemThread(slot);
  });
}

std::shared_ptr<CQMMessageInfo> CDlgExportInPST::ReadSourceItem(uint64_t locator1, uint32_t locator2,
                                                                uint64_t locator3, bool marked) {
  auto info = std::make_shared<CQMMessageInfo>();
  m_pEngine->GetPSTMessageInformation(locator3, locator1, locator2, info.get(), marked);
  m_pEngine->MapPSTNamedProperty(info.get());
  if (CQMAttachmentList* attachments = info->GetAttachments())
    for (int i = 0; i < attachments->GetCount(); ++i)
      if (CQMAttachmentInfo* attachment = attachments->GetAt(i))
        if (!PutAttachmentDataInRecord(*m_pEngine, attachment))
          attachment->m_strFile = m_pEngine->SavePSTAttachment(QString(), attachment);
  return info;
}

void CDlgExportInPST::BuildMailItem(ST_ITEM_WRITER_SLOT* slot, CQMMessageInfo& info) {
  slot->m_strLost = info.GetProperties() ? DescribeLostValues(info.GetProperties()->m_lstLost) : QString();
  if (!slot->m_pMailLibrary || slot->m_pMailLibrary->CreateMailInPST(&slot->m_MailItem, &info, slot->m_strError, 0) != 1) {
    if (slot->m_strError.isEmpty()) slot->m_strError = QStringLiteral("The mail item could not be built.");
  }
  m_pEngine->RelesePSTData(&info);
}

void CDlgExportInPST::CountFailedItem(const QString& error) {
  CEventGateHold hold(m_gate);
  CountWriterResult(CurrentRow(), false, false, error);
  KeepRowError(CurrentRow(), error);
}

void CDlgExportInPST::KeepRowError(int row, const QString& error) {
  // The gate is held. An error shown in the row stays there until the row closes.
  if (row < 0 || row != CurrentRow() || !m_pStatusGrid) return;
  if (!error.isEmpty()) m_strRowError = error;
  if (!m_strRowError.isEmpty()) {
    const int status = m_pStatusGrid->GetColumnCount() - 1;
    if (m_pStatusGrid->GetCellText(row, status) != m_strRowError) m_pStatusGrid->SetCellText(row, status, m_strRowError);
  }
}

bool CDlgExportInPST::HasRefusedItems() {
  std::lock_guard lock(m_RefusedMutex);
  return !m_Refused.empty();
}

void CDlgExportInPST::FailRefusedItems(const QString& error) {
  std::vector<RefusedItem> refused;
  {
    std::lock_guard lock(m_RefusedMutex);
    refused.swap(m_Refused);
  }
  for (std::size_t i = 0; i < refused.size(); ++i) CountFailedItem(error);
}

void CDlgExportInPST::SendRefusedItems() {
  for (;;) {
    WaitForAllWriters();
    if (!HasRefusedItems()) return;
    if (IsStopRequested()) {
      // Like the items not yet begun at a stop: left unwritten, and no part is made for them.
      {
        std::lock_guard lock(m_RefusedMutex);
        m_Refused.clear();
      }
      MarkRowStopped();
      return;
    }
    if (!StartNextSplitPart()) {
      // As in the middle of a folder: the folders left fail with the reason.
      m_bTargetLost = true;
      m_bFolderOpen = false;
      m_strRowError = m_strTargetLostError;
      FailRefusedItems(m_strTargetLostError);
      return;
    }
  }
}

bool CDlgExportInPST::StartNextSplitPart() {
  // The part in progress holds every item it took: the store refuses an item that would take it
  // past the split size. A new part is made only for an item it refused, so none is left empty.
  if (!m_Settings.m_bSplit || m_Settings.m_nSplitSize <= 0 || !HasRefusedItems()) return true;
  WaitForAllWriters();
  QString base = m_strBaseName;
  const int dot = base.lastIndexOf(QLatin1Char('.'));
  if (dot >= 2 && base.mid(dot + 1).toUpper() == QLatin1String("PST")) base = base.left(dot);
  const QString logName =
      m_Settings.m_strExistingPst.isEmpty() ? CIncrementalExportLog::ItemLogName(m_strSourcePst) : m_strBaseName;
  QString path = ReserveTargetName(base, logName, m_Settings.m_nSplitSize);
  m_pSession->DropTargetFolder();
  CloseTargetPst();
  QString error;
  bool opened = false;
  for (int attempt = 1; attempt <= kSplitOpenTries && !path.isEmpty(); ++attempt) {
    if (OpenTargetPst(path, m_strDisplayName, m_strPassword, error)) {
      opened = true;
      break;
    }
    if (attempt == kSplitOpenTries) break;
    ServingSleep(kSplitRetryDelayMs);
    if (QFileInfo::exists(path)) QFile::remove(path);
    path = ReserveTargetName(base, logName, m_Settings.m_nSplitSize);
  }
  m_strTargetPst = path;
  RebuildRowHeader();
  ++m_nTargets;  // every part counts, so the outcome tells how many of them failed
  if (!opened) {
    AddTargetFailureRow(error);
    m_strTargetLostError = error.isEmpty() ? QStringLiteral("Failed to open  %1").arg(m_strTargetPst) : error;
    return false;
  }
  if (m_Settings.m_strExistingPst.isEmpty()) ClaimTargetForLog(logName, QString());
  ExportFolder(m_hCurrentFolder, false);
  if (!m_bFolderOpen) {
    m_strTargetLostError = m_strRowError;
    return false;
  }
  std::vector<RefusedItem> refused;
  {
    std::lock_guard lock(m_RefusedMutex);
    refused.swap(m_Refused);
  }
  for (const RefusedItem& item : refused) SendToWriter(item.item, item.key, item.messageId, item.table, item.subject);
  return true;
}

void CDlgExportInPST::WriteItemThread(ST_ITEM_WRITER_SLOT* slot) {
  SCODE failure = S_OK;  // the status code of the copy's failure
  if (!slot->m_bSkip && slot->m_MailItem) {
    slot->TranslateAddresses(m_gate);
    CTargetStoreEngine own;
    const QString& marker = m_SlotItems[static_cast<std::size_t>(m_pWriterPool->IndexOf(slot))].marker;
    slot->m_bWritten = own.CopyItemToFolder(marker, slot->m_MailItem, slot->m_pTargetEngine->m_targetFolder,
                                            slot->m_strError, &failure);
  }
  if (slot->m_bWritten) {
    // Logged and counted once a commit of the target covers it.
    NoteWrittenItem(*slot);
  } else if (!slot->m_bSkip && m_Settings.m_bSplit && slot->m_strError.contains(QLatin1String("MAPI_E_STORE_FULL")) &&
             slot->m_strError.contains(QLatin1String("the file is full: "))) {
    // The part is full: the item goes to the next one (one too big for any part is failed).
    const SourceItem& source = m_SlotItems[static_cast<std::size_t>(m_pWriterPool->IndexOf(slot))];
    std::lock_guard lock(m_RefusedMutex);
    m_Refused.push_back({source, slot->m_strItemKey, slot->m_strMessageId, slot->m_strTableName, slot->m_strSubject});
  } else {
    const QString sized = CPstTargetSession::RoomFailureShown(slot->m_strError, failure);
    const QString& error = sized.isEmpty() ? slot->m_strError : sized;
    CEventGateHold hold(m_gate);
    // A full disk fails the commits too: its items are told with theirs, under one reason.
    if (!slot->m_bSkip && CPstTargetSession::IsDiskFull(failure)) CountWriteFailures(sized, 1);
    CountWriterResult(slot->m_pRow, slot->m_bSkip, false, error);
    KeepRowError(slot->m_pRow, slot->m_bSkip ? QString() : error);
  }
  CItemWriterPool::ReleaseMailItem(slot);
  slot->m_FreeEvent.Set();
}
