#include "app/MainFrame.h"
#include "app/QuomiraApp.h"
#include "browse/ItemRow.h"
#include "browse/QMFolderView.h"
#include "browse/QMItemView.h"
#include "browse/preview/QMPreviewView.h"
#include "engine/MailLibrary.h"
#include "engine/PSTEngineLibrary.h"
#include "engine/records/PstMessages.h"
#include "engine/records/QMRecords.h"
#include "platform/Folders.h"
#include "platform/automation/DispatchDriver.h"
#include "util/FileHelpers.h"
#include "util/TextHelpers.h"

#include <QFileInfo>
#include <atomic>
#include <memory>

// One preview request: what the worker is given and what it hands back.
struct PreviewJob {
  unsigned request = 0;
  ST_ITEM_ROW row;
  SelectedItemLocators item;
  CPSTEngineLibrary* engine = nullptr;
  QString pstPath;
  CMailLibrary* mail = nullptr;
  std::unique_ptr<CQMMessageInfo> record;
  QString path;  // the MHTML file, empty when it could not be written
  QString error;
  std::atomic<bool> done{false};
};

namespace {

const QString kPreviewFolderName = QStringLiteral("QuomiraPreview");
// PR_ATTACH_CONTENT_ID: the name an HTML body uses for an attachment ("cid:...").
constexpr std::uint32_t kContentIdProperty = 0x3712;

void ReleaseMailItem(CMailLibrary* mail, DispatchDriver& item) {
  try {
    if (mail && item) mail->ReleaseRedemptionPointer(&item);
    item.ReleaseDispatch();
  } catch (...) {
  }
}

// The worker's part: every step that can take long on a large or damaged message.
void BuildPreview(PreviewJob& job) {
  CPSTEngineLibrary* engine = job.engine;
  CMailLibrary* mail = job.mail;
  // The engine keeps the current file per thread.
  engine->SelectPSTFileForThisThread(job.pstPath);
  job.record = std::make_unique<CQMMessageInfo>();
  engine->GetPSTMessageInformation(job.item.locator3, job.item.locator1, job.item.locator2, job.record.get(),
                                   job.item.marker);
  engine->MapPSTNamedProperty(job.record.get());
  // Only what the page can show is read: attachments the HTML names by content id travel with
  // it. The others are listed by the attachment tab and read when opened or saved, so that a
  // message of thousands of attachments costs neither their data nor a file each.
  if (CQMAttachmentList* attachments = job.record->GetAttachments()) {
    for (int i = 0; i < attachments->GetCount(); ++i) {
      CQMAttachmentInfo* attachment = attachments->GetAt(i);
      const CQMPropertyBag* props = attachment ? attachment->GetProperties() : nullptr;
      if (props && !props->GetString(kContentIdProperty).trimmed().isEmpty())
        attachment->m_strFile = engine->SavePSTAttachmentForPriview(QString(), attachment);
    }
  }

  DispatchDriver item;
  QString error;
  BYTE built = 0;
  if (!job.record->GetProperties()) {
    error = engine->GetPSTErrorMessage();
    if (error.isEmpty()) error = QStringLiteral("The PST file gave no content for this item.");
  } else if (!mail || !mail->m_hModule) {
    error = mail && !mail->m_strLoadError.isEmpty() ? mail->m_strLoadError
                                                    : QStringLiteral("The mail session library is not available.");
  } else {
    built = mail->CreateMailInPST(&item, job.record.get(), error, 0);
    if (!built && error.isEmpty()) error = mail->GetPSTError();
  }

  // An engine without a temporary folder must not turn the preview folder into one at the root.
  QString base = engine->GetPSTTempFolderPath();
  while (base.endsWith(QLatin1Char('/'))) base.chop(1);
  if (base.isEmpty()) base = PrivateTempFolder();
  const QString folder = base + QLatin1Char('/') + kPreviewFolderName;
  DeleteFolderTree(folder);
  EnsureFolderExists(folder);
  const QString path = folder + QLatin1Char('/') + NewGuidString() + QStringLiteral(".mht");

  BYTE saved = 0;
  if (built && item) {
    saved = mail->SaveRDOMailInMHTFormate(&item, path);
    if (!saved) error = mail->GetPSTError();
  }
  ReleaseMailItem(mail, item);
  if (saved && QFileInfo(path).isFile()) {
    job.path = path;
  } else {
    if (error.isEmpty()) error = QStringLiteral("The mail item could not be written as a web page.");
    job.error = error;
  }
}

}  // namespace

void CMainFrame::PreviewItem(const ST_ITEM_ROW* row) {
  if (Sources().previewItem) {
    Sources().previewItem(*this, row);
    return;
  }
  if (!m_pPreviewPane) return;
  if (!row) {
    ResetPreview();
    return;
  }
  if (m_pPreviewJob) {
    // The running preview is dropped when it ends; this row is built next.
    ++m_nPreviewRequest;
    m_pPendingPreview = std::make_unique<ST_ITEM_ROW>(*row);
    return;
  }
  CPSTEngineLibrary* engine = SelectPSTFile(QString());
  // Without the engine the previous item must not stay on show as if it were this row's.
  if (!engine || !engine->IsLoaded()) {
    ResetPreview();
    return;
  }
  RunPreviewPipeline(engine, *row);
}

void CMainFrame::RunPreviewPipeline(CPSTEngineLibrary* engine, const ST_ITEM_ROW& row) {
  auto job = std::make_shared<PreviewJob>();
  job->request = ++m_nPreviewRequest;
  job->row = row;
  job->item.locator1 = row.m_nLocator1;
  job->item.locator2 = static_cast<std::uint32_t>(row.m_nLocator2);
  job->item.locator3 = row.m_nLocator3;
  job->item.marker = row.MarkerByte();
  job->engine = engine;
  if (CQMFoldersTree* tree = FoldersTree()) job->pstPath = tree->GetRootPath(nullptr);
  CQuomiraApp* app = GetQuomiraApp();
  job->mail = app ? &app->m_MailLibrary : nullptr;
  m_pPreviewJob = job;
  const HWND self = GetSafeHwnd();
  m_previewWorker.Start([job, self] {
    BuildPreview(*job);
    job->done = true;
    PostMessage(self, WM_JOB_FINISHED, 0, 0);
  });
}

void CMainFrame::TakePreviewResult() {
  if (!m_pPreviewJob || !m_pPreviewJob->done) return;
  // The worker's last step was its post: this join returns at once.
  m_previewWorker.Join();
  const std::shared_ptr<PreviewJob> job = std::move(m_pPreviewJob);
  if (job->request == m_nPreviewRequest && m_pPreviewPane) {
    m_previewedItem = job->item;
    m_bItemPreviewed = true;
    m_pPreviewPane->ShowItem(job->record.get());
    // What the engine found missing while reading the item shows on its row too.
    if (const CQMPropertyBag* props = job->record->GetProperties())
      if (CQMItemList* list = ItemList()) list->SetLostNote(job->row, DescribeLostValues(props->m_lstLost));
    OleDateTime start, end;
    const CQMPropertyBag* props = job->record->GetProperties();
    if (props && GetAppointmentTimes(*props, start, end)) {
      // An appointment shows when it is, not when it was saved.
      const QString pattern = CQMPropertyBag::kDefaultDatePattern;
      const QString when = end.IsValid() ? start.Format(pattern) + QStringLiteral(" - ") + end.Format(pattern)
                                         : start.Format(pattern);
      m_pPreviewPane->SetHeader(job->row.m_strSubject, job->row.m_strFrom, when, QStringLiteral("When:"));
    } else {
      m_pPreviewPane->SetHeader(job->row.m_strSubject, job->row.m_strFrom, job->row.DateText());
    }
    if (!job->path.isEmpty())
      m_pPreviewPane->ShowBody(job->path);
    else
      m_pPreviewPane->ShowBodyProblem(QStringLiteral("The body of this item cannot be shown: ") + job->error);
  }
  job->engine->RelesePSTData(job->record.get());
}

void CMainFrame::OnPreviewWorkerFinished() {
  TakePreviewResult();
  if (m_pPreviewJob || !m_pPendingPreview) return;
  const std::unique_ptr<ST_ITEM_ROW> next = std::move(m_pPendingPreview);
  CPSTEngineLibrary* engine = SelectPSTFile(QString());
  if (!engine || !engine->IsLoaded()) {
    ResetPreview();
    return;
  }
  RunPreviewPipeline(engine, *next);
}

void CMainFrame::FinishPreviewWork() {
  if (!m_pPreviewJob) return;
  m_previewWorker.Join();
  TakePreviewResult();
  // The row still waiting is built once the caller's work is done.
  if (m_pPendingPreview) PostMessage(GetSafeHwnd(), WM_JOB_FINISHED, 0, 0);
}
