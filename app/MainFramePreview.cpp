#include "app/MainFrame.h"
#include "app/QuomiraApp.h"
#include "browse/ItemRow.h"
#include "browse/preview/QMPreviewView.h"
#include "engine/MailLibrary.h"
#include "engine/PSTEngineLibrary.h"
#include "engine/records/QMRecords.h"
#include "platform/Folders.h"
#include "platform/automation/DispatchDriver.h"
#include "util/FileHelpers.h"
#include "util/TextHelpers.h"

#include <QFileInfo>
#include <memory>

namespace {

const QString kPreviewFolderName = QStringLiteral("QuomiraPreview");

void ReleaseMailItem(CMailLibrary* mail, DispatchDriver& item) {
  try {
    if (mail && item) mail->ReleaseRedemptionPointer(&item);
    item.ReleaseDispatch();
  } catch (...) {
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
  CPSTEngineLibrary* engine = SelectPSTFile(QString());
  // Without the engine the previous item must not stay on show as if it were this row's.
  if (!engine || !engine->IsLoaded()) {
    ResetPreview();
    return;
  }
  RunPreviewPipeline(engine, *row);
}

void CMainFrame::RunPreviewPipeline(CPSTEngineLibrary* engine, const ST_ITEM_ROW& row) {
  m_previewedItem.locator1 = row.m_nLocator1;
  m_previewedItem.locator2 = static_cast<std::uint32_t>(row.m_nLocator2);
  m_previewedItem.locator3 = row.m_nLocator3;
  m_previewedItem.marker = row.MarkerByte();
  m_bItemPreviewed = true;

  auto record = std::make_unique<CQMMessageInfo>();
  engine->GetPSTMessageInformation(m_previewedItem.locator3, m_previewedItem.locator1, m_previewedItem.locator2,
                                   record.get(), m_previewedItem.marker);
  engine->MapPSTNamedProperty(record.get());
  if (CQMAttachmentList* attachments = record->GetAttachments()) {
    for (int i = 0; i < attachments->GetCount(); ++i) {
      if (CQMAttachmentInfo* attachment = attachments->GetAt(i))
        attachment->m_strFile = engine->SavePSTAttachmentForPriview(QString(), attachment);
    }
  }

  CQuomiraApp* app = GetQuomiraApp();
  CMailLibrary* mail = app ? &app->m_MailLibrary : nullptr;
  DispatchDriver item;
  QString error;
  BYTE built = 0;
  if (!record->GetProperties()) {
    error = engine->GetPSTErrorMessage();
    if (error.isEmpty()) error = QStringLiteral("The PST file gave no content for this item.");
  } else if (!mail || !mail->m_hModule) {
    error = mail && !mail->m_strLoadError.isEmpty() ? mail->m_strLoadError
                                                    : QStringLiteral("The mail session library is not available.");
  } else {
    built = mail->CreateMailInPST(&item, record.get(), error, 0);
    if (!built && error.isEmpty()) error = mail->GetPSTError();
  }

  m_pPreviewPane->ShowItem(record.get());
  engine->RelesePSTData(record.get());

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

  m_pPreviewPane->SetHeader(row.m_strSubject, row.m_strFrom, row.m_strDate);
  if (saved && QFileInfo(path).isFile()) {
    m_pPreviewPane->ShowBody(path);
  } else {
    if (error.isEmpty()) error = QStringLiteral("The mail item could not be written as a web page.");
    m_pPreviewPane->ShowBodyProblem(QStringLiteral("The body of this item cannot be shown: ") + error);
  }
  ReleaseMailItem(mail, item);
}
