#include "exchange/DlgPSTExportInExchangeMultiMB.h"

#include "controls/CheckBoxGridCtrl.h"
#include "engine/PSTEngineLibrary.h"
#include "exchange/ExportMultipleMailboxInLiveMappingPage.h"
#include "exchange/StoreFailureText.h"
#include "jobs/JobThread.h"
#include "jobs/SourceFolderTree.h"
#include "mailstore/TargetMailboxSession.h"
#include "platform/UiHooks.h"
#include "util/TemplateText.h"
#include "util/TextHelpers.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>

void CDlgPSTExportInExchangeMultiMB::Register() {
  static const bool registered = [] {
    CThreadExportPSTItem::RegisterJobType(CThreadExportPSTItem::kExportInManyMailboxes, [](const ST_JOB_SETUP& setup) {
      return std::unique_ptr<CJobDialog>(new CDlgPSTExportInExchangeMultiMB(setup));
    });
    return true;
  }();
  (void)registered;
}

CDlgPSTExportInExchangeMultiMB::CDlgPSTExportInExchangeMultiMB(const ST_JOB_SETUP& setup)
    : CDlgPSTExportInExOffice(setup) {
  if (const auto* job = std::any_cast<ST_MANY_MAILBOX_JOB>(&setup.m_JobSettings)) m_job = *job;
}

QString CDlgPSTExportInExchangeMultiMB::RowHeader(const QString& source, const QString& target) {
  return FillTemplate(QStringLiteral("From Source \"S<>\" To Target\"T<>\" "),
                      {{QStringLiteral("S<>"), source}, {QStringLiteral("T<>"), target}});
}

void CDlgPSTExportInExchangeMultiMB::RunWorker() {
  WatchingLookWaits([this] { ExportMappingRows(); });
  if (IsStopRequested()) AddUnreachedFolderRows(MappedRoots());
}

void CDlgPSTExportInExchangeMultiMB::ExportMappingRows() {
  CExportMultipleMailboxInLiveMappingPage* mapping = m_job.m_pMappingPage;
  int rows = 0;
  if (mapping) RunOnGuiThread([&] { rows = mapping->Grid()->GetRowCount(); });
  // The directory may have changed since the rows were mapped: each mapped address is looked up
  // in it again before any mailbox is opened.
  if (mapping && !IsStopRequested())
    m_DirectoryRefusals = mapping->MappedAddressRefusals([this] { return GetRunState() == RUN_STATE_STOP || IsStopRequested(); });
  for (int row = 0; row < rows; ++row) {
    // After a stop the rows left are still looked at: their mailboxes are named as not begun.
    const bool stopped = WaitWhilePaused() != RUN_STATE_RUNNING || IsStopRequested();
    int checked = 0;
    QString target;
    QString source;
    RunOnGuiThread([&] {
      checked = mapping->Grid()->GetRowCheck(row);
      target = mapping->Grid()->GetCellText(row, CExportMultipleMailboxInLiveMappingPage::kTargetColumn);
      source = mapping->Grid()->GetCellText(row, CExportMultipleMailboxInLiveMappingPage::kPstColumn);
    });
    if (checked != 1) continue;
    ++m_nSources;
    ST_MAILBOX_DETAIL* mailbox = mapping->RowMailbox(row);
    HTREEITEM root = mapping->RowRootItem(row);
    if (target.isEmpty() || !mailbox || !root) {
      // A checked source without a mailbox to go to is named as a source, never passed over in
      // silence; it is no mailbox, and its items are not among those the job counts.
      m_lstUnmappedSources << ShownName(source);
      AddFailureRow(RowHeader(source, target), source, target,
                    QStringLiteral("No target mailbox is mapped to this source; it was not exported."));
      continue;
    }
    ++m_nMailboxes;
    if (stopped) {
      const QString name = MailboxName(*mailbox);
      m_lstStoppedMailboxes << (name.isEmpty() ? target : name);
      continue;
    }
    ExportMappingRow(root, mailbox);
  }
  WaitForAllWriters();
  CloseFolderRow();
  SaveTargetFoldersAgain();
}

std::vector<HTREEITEM> CDlgPSTExportInExchangeMultiMB::MappedRoots() {
  std::vector<HTREEITEM> roots;
  CExportMultipleMailboxInLiveMappingPage* mapping = m_job.m_pMappingPage;
  if (!mapping) return roots;
  int rows = 0;
  RunOnGuiThread([&] { rows = mapping->Grid()->GetRowCount(); });
  for (int row = 0; row < rows; ++row) {
    int checked = 0;
    QString target, source;
    RunOnGuiThread([&] {
      checked = mapping->Grid()->GetRowCheck(row);
      target = mapping->Grid()->GetCellText(row, CExportMultipleMailboxInLiveMappingPage::kTargetColumn);
      source = mapping->Grid()->GetCellText(row, CExportMultipleMailboxInLiveMappingPage::kPstColumn);
    });
    const ST_MAILBOX_DETAIL* mailbox = mapping->RowMailbox(row);
    const HTREEITEM root = mapping->RowRootItem(row);
    if (checked != 1 || target.isEmpty() || !mailbox || !root) continue;
    roots.push_back(root);
    const QString name = MailboxName(*mailbox);
    m_RowHeaders.emplace(m_pSourceTree->Control().GetItemText(root), RowHeader(source, name.isEmpty() ? target : name));
  }
  return roots;
}

QString CDlgPSTExportInExchangeMultiMB::MailboxName(const ST_MAILBOX_DETAIL& mailbox) {
  // Two mailboxes may share a display name: the address tells them apart.
  // A directory's values may hold line breaks: shown on one line.
  const QString name = ShownName(mailbox.m_strDisplayName).trimmed();
  const QString address = ShownName(mailbox.m_strEmail).trimmed();
  if (name.isEmpty() || address.isEmpty() || name.compare(address, Qt::CaseInsensitive) == 0)
    return name.isEmpty() ? address : name;
  return QStringLiteral("%1 <%2>").arg(name, address);
}

void CDlgPSTExportInExchangeMultiMB::RetellRowsFrom(int first, const QString& failure, const QString& told) {
  const QString was = FailureClause(FindDispatchFailure(failure).detail);
  const QString now = FailureClause(FindDispatchFailure(told).detail);
  if (!m_pStatusGrid || was.isEmpty() || now.isEmpty()) return;
  CEventGateHold hold(Gate());
  const int status = m_pStatusGrid->GetColumnCount() - 1;  // the grid's last column
  for (int row = std::max(first, 0); row < m_pStatusGrid->GetRowCount(); ++row) {
    QString text = m_pStatusGrid->GetCellText(row, status);
    if (text.contains(was)) m_pStatusGrid->SetCellText(row, status, text.replace(was, now));
  }
}

bool CDlgPSTExportInExchangeMultiMB::AdministratorLogonHolds(QString* refusal) {
  const QString administrator = m_pSession ? m_pSession->GetUserAddress().trimmed() : QString();
  if (administrator.isEmpty()) return true;
  // The administrator's own mailbox opened anew logs on with the administrator's credential alone.
  ST_MAILBOX_DETAIL own;
  own.m_strDisplayName = own.m_strEmail = administrator;
  QString error;
  const bool holds = m_pSession->SetMailboxDetail(error, GetSafeHwnd(), &own, m_job.m_strGroupName);
  QString ignored;
  m_pSession->SetMailboxDetail(ignored, GetSafeHwnd(), nullptr, m_job.m_strGroupName);  // forgets the record
  if (holds || !error.contains(QLatin1String("MAPI_E_LOGON_FAILED"))) return true;
  *refusal = error;
  return false;
}

namespace {
std::atomic<qint64> g_turnedAwayBudgetMs{0};
}  // namespace

void CDlgPSTExportInExchangeMultiMB::SetTurnedAwayBudget(qint64 ms) { g_turnedAwayBudgetMs = ms; }

bool CDlgPSTExportInExchangeMultiMB::OpenMailbox(ST_MAILBOX_DETAIL* mailbox, QString& error) {
  if (const auto refused = m_DirectoryRefusals.find(mailbox); refused != m_DirectoryRefusals.end()) {
    error = refused->second;
    return false;
  }
  // Each try opens the mailbox's store anew, whose own tries of the logon end after a few
  // seconds: the budget is the job's, counted from the first try.
  QElapsedTimer waited;
  waited.start();
  for (;;) {
    error.clear();
    if (m_pSession->SetMailboxDetail(error, GetSafeHwnd(), mailbox, m_job.m_strGroupName)) return true;
    if (IsStopRequested() || !IsLogonTurnedAwayForNow(error)) return false;
    if (waited.elapsed() >= (g_turnedAwayBudgetMs > 0 ? g_turnedAwayBudgetMs.load() : kTurnedAwayBudgetMs)) {
      // Told as the stores tell a run of logons they rode out: with the wait it took.
      static const QRegularExpression turnedAway(QStringLiteral(R"((?:LOGIN|AUTHENTICATE) on (\S+): \[([A-Z]+)\].*$)"),
                                                 QRegularExpression::DotMatchesEverythingOption);
      const QRegularExpressionMatch away = turnedAway.match(error);
      if (away.hasMatch())
        error.replace(away.capturedStart(), away.capturedLength(),
                      QStringLiteral("the mail server at %1 kept turning the logon away (%2) through %3 seconds of waiting "
                                     "between tries")
                          .arg(away.captured(1), away.captured(2))
                          .arg((waited.elapsed() + 999) / 1000));
      return false;
    }
    FolderRetryPause();
    if (IsStopRequested() || WaitWhilePaused() != RUN_STATE_RUNNING) return false;
  }
}

void CDlgPSTExportInExchangeMultiMB::FolderRowTexts(HTREEITEM folder, QString& description, QString& sourcePath,
                                                    QString& targetPath) const {
  CDlgPSTExportInExOffice::FolderRowTexts(folder, description, sourcePath, targetPath);
  if (const auto it = m_RowHeaders.find(SourceFileOf(folder)); it != m_RowHeaders.end()) description = it->second;
}

void CDlgPSTExportInExchangeMultiMB::ExportMappingRow(HTREEITEM root, ST_MAILBOX_DETAIL* mailbox) {
  WaitForAllWriters();
  if (!root || !mailbox || !m_pSession) return;
  CloseFolderRow();
  // The previous mailbox's folders are saved again before another mailbox is made current, so
  // that its store and its connections go with it.
  SaveTargetFoldersAgain();
  // A failure belongs to its mailbox: the next one starts without it, unless the refused logon
  // was the administrator's own, which no later mailbox gets past. The rows of the mailbox whose
  // logon was refused then say so as the later ones do, not as a logon acting for the mailbox.
  QString refused;
  if (ForgetFinalFailure(&refused) && m_strAdministratorRefusal.isEmpty() &&
      !AdministratorLogonHolds(&m_strAdministratorRefusal))
    RetellRowsFrom(m_nMailboxFirstRow, refused, m_strAdministratorRefusal);
  m_nMailboxFirstRow = m_pStatusGrid ? m_pStatusGrid->GetRowCount() : 0;
  QString error = m_strAdministratorRefusal;
  const bool opened = error.isEmpty() && OpenMailbox(mailbox, error);
  // A refused logon for the mailbox may be the administrator's password refused: no later mailbox
  // gets past that, and none is tried with it again.
  QString ownRefusal;
  if (!opened && m_strAdministratorRefusal.isEmpty() && !IsStopRequested() &&
      error.contains(QLatin1String("MAPI_E_LOGON_FAILED")) && !AdministratorLogonHolds(&ownRefusal))
    m_strAdministratorRefusal = error;
  if (!m_strAdministratorRefusal.isEmpty() && m_strMailboxesEndedBy.isEmpty())
    m_strMailboxesEndedBy = ReasonTold(FailureClause(FindDispatchFailure(m_strAdministratorRefusal).detail));
  QString targetName = MailboxName(*mailbox);
  if (targetName.isEmpty()) targetName = m_pSession->GetTargetStoreName();
  TreeControl& tree = m_pSourceTree->Control();
  const QString sourceText = tree.GetItemText(root);
  m_strRowHeader = RowHeader(sourceText, targetName);
  m_RowHeaders[sourceText] = m_strRowHeader;
  if (!opened && IsStopRequested()) {
    // The user stopped the job while the mailbox was being opened: not begun, and no failure
    // of the mailbox or its server; its folders get the rows of folders not reached.
    m_lstStoppedMailboxes << targetName;
    return;
  }
  m_pSourceTree->LoadSubFolders(root);
  if (m_pEngine) m_pEngine->SelectedPSTFile(sourceText);
  // A server that stopped answering is told in the store's own sentence, as the folders of the
  // single-target job tell it.
  const QString reason = error.isEmpty() ? QStringLiteral("Can not open target Mailbox")
                                         : PlainStoreFailure(error.contains(QLatin1String("MAPI_E_TIMEOUT")) ? FinalReason(error) : error);
  if (!opened) {
    // The mailbox's items are counted in its row, each failed with the mailbox's reason, so
    // that the progress and the totals hold every mapped mailbox's items.
    m_lstFailedMailboxes << targetName;
    OpenFolderRow(m_strRowHeader, sourceText, QString(), reason);
  }
  // The root's children are the store's top items, no folders: the walk starts below them.
  for (HTREEITEM top = tree.GetChildItem(root); top && !IsStopRequested(); top = tree.GetNextSiblingItem(top)) {
    if (WaitWhilePaused() != RUN_STATE_RUNNING) break;
    if (opened)
      WalkBelow(top, [this](HTREEITEM folder) { ExportFolder(folder); });
    else
      WalkBelow(top, [this, &reason](HTREEITEM folder) { FailFolderItems(folder, reason); });
  }
  WaitForAllWriters();
  if (!opened) CloseFolderRow();
}
