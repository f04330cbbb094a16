#include "browse/ItemOpener.h"

#include "engine/MailLibrary.h"
#include "engine/PSTEngineLibrary.h"
#include "engine/records/QMRecords.h"
#include "platform/Folders.h"
#include "platform/Shell.h"
#include "platform/UiHooks.h"
#include "platform/automation/DispatchDriver.h"
#include "platform/automation/DispatchException.h"
#include "util/FileHelpers.h"
#include "util/TextHelpers.h"

#include <QFileInfo>

namespace {

void ShowOpenFailure(const QString& reason) {
  KitMessageBox(QStringLiteral("The item could not be opened.\n\n") + reason, MB_OK | MB_ICONERROR);
}

void ReleaseMailItem(CMailLibrary* mail, DispatchDriver& item) {
  try {
    if (mail) mail->ReleaseRedemptionPointer(&item);
    item.ReleaseDispatch();
  } catch (...) {
  }
}

}  // namespace

QString OpenItemOfRow(CPSTEngineLibrary* loader, CMailLibrary* mail, const ST_ITEM_ROW* row,
                      const QString& subFolder) {
  if (!row || !loader) return QString();

  CQMMessageInfo record;
  loader->GetPSTMessageInformation(row->m_nLocator3, row->m_nLocator1,
                                   static_cast<uint32_t>(row->m_nLocator2), &record, row->MarkerByte());
  loader->MapPSTNamedProperty(&record);
  if (CQMAttachmentList* attachments = record.GetAttachments()) {
    for (int i = 0; i < attachments->GetCount(); ++i) {
      CQMAttachmentInfo* attachment = attachments->GetAt(i);
      if (attachment) attachment->m_strFile = loader->SavePSTAttachment(QString(), attachment);
    }
  }

  DispatchDriver item;
  QString error;
  BYTE ok = 0;
  if (!record.GetProperties()) {
    error = loader->GetPSTErrorMessage();
    if (error.isEmpty()) error = QStringLiteral("The PST file gave no content for this item.");
  } else if (!mail) {
    error = QStringLiteral("The mail session library is not available.");
  } else {
    ok = mail->CreateMailInPST(&item, &record, error, 0);
    if (!ok && error.isEmpty()) error = mail->m_hModule ? mail->GetPSTError() : mail->m_strLoadError;
  }
  loader->RelesePSTData(&record);

  if (!ok || !item) {
    if (error.isEmpty()) error = QStringLiteral("The mail item could not be built.");
    ShowOpenFailure(error);
    ReleaseMailItem(mail, item);
    return QString();
  }

  // A missing engine folder must never turn the sub-folder into a path at the file-system root.
  QString base = loader->GetPSTTempFolderPath();
  while (base.endsWith(QLatin1Char('/'))) base.chop(1);
  if (base.isEmpty()) base = PrivateTempFolder();
  const QString folder = base + QLatin1Char('/') + subFolder;
  DeleteFolderTree(folder);
  EnsureFolderExists(folder);
  const QString path = folder + QLatin1Char('/') + NewGuidString() + QStringLiteral(".msg");

  QString saveError;
  try {
    item.InvokeHelper(kMailItemSaveAs, DISPATCH_METHOD, {Variant(path), Variant(kSaveAsMsgUnicode)});
  } catch (const AutomationException& e) {
    saveError = e.GetErrorMessage();
    if (saveError.isEmpty()) saveError = QStringLiteral("The mail item refused to be saved.");
  } catch (...) {
    saveError = QStringLiteral("The mail item refused to be saved.");
  }
  ReleaseMailItem(mail, item);
  if (saveError.isEmpty() && !QFileInfo(path).isFile())
    saveError = QStringLiteral("No message file was written to \"%1\".").arg(path);
  if (!saveError.isEmpty()) {
    ShowOpenFailure(saveError);
    return QString();
  }

  QString openError;
  if (!ShellOpen(path, &openError)) {
    if (openError.isEmpty()) openError = QStringLiteral("No application is set to open message files.");
    KitMessageBox(QStringLiteral("No application could open \"%1\".\n\n%2").arg(path, openError),
                  MB_OK | MB_ICONWARNING);
    return QString();
  }
  return path;
}
