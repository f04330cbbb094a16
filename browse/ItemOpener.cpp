#include "browse/ItemOpener.h"

#include "engine/MailLibrary.h"
#include "engine/PSTEngineLibrary.h"
#include "engine/records/QMRecords.h"
#include "platform/Folders.h"
#include "platform/Shell.h"
#include "platform/UiHooks.h"
#include "platform/automation/DispatchDriver.h"
#include "platform/automation/DispatchException.h"
#include "sources/DlgEngineWait.h"
#include "util/FileHelpers.h"
#include "util/TextHelpers.h"

#include <QFileInfo>
#include <QStringList>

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

  // A missing engine folder must never turn the sub-folder into a path at the file-system root.
  QString base = loader->GetPSTTempFolderPath();
  while (base.endsWith(QLatin1Char('/'))) base.chop(1);
  if (base.isEmpty()) base = PrivateTempFolder();
  const QString folder = base + QLatin1Char('/') + subFolder;
  const QString path = folder + QLatin1Char('/') + NewGuidString() + QStringLiteral(".msg");

  // The item is read, its attachments written out and the message file built in the wait
  // dialog's worker, so that a message of thousands of attachments leaves the window free; the
  // bar counts the attachments, and Stop ends the work before the next one.
  const ST_ITEM_ROW locators = *row;
  DispatchDriver item;
  QString error;
  QString saveError;
  BYTE ok = 0;
  bool built = false;
  bool stopped = false;
  EngineWaitSteps steps;
  RunEngineWait(QStringLiteral("Opening the item"), [&] {
    CQMMessageInfo record;
    loader->GetPSTMessageInformation(locators.m_nLocator3, locators.m_nLocator1,
                                     static_cast<uint32_t>(locators.m_nLocator2), &record, locators.MarkerByte());
    loader->MapPSTNamedProperty(&record);
    QStringList written;
    CQMAttachmentList* attachments = record.GetAttachments();
    const int count = attachments ? attachments->GetCount() : 0;
    steps.total = count + 1;
    for (int i = 0; i < count; ++i) {
      if (steps.stopRequested) break;
      CQMAttachmentInfo* attachment = attachments->GetAt(i);
      if (attachment) attachment->m_strFile = loader->SavePSTAttachment(QString(), attachment);
      if (attachment && !attachment->m_strFile.isEmpty()) written << attachment->m_strFile;
      ++steps.done;
    }
    stopped = steps.stopRequested;
    if (!stopped && !record.GetProperties()) {
      error = loader->GetPSTErrorMessage();
      if (error.isEmpty()) error = QStringLiteral("The PST file gave no content for this item.");
    } else if (!stopped && !mail) {
      error = QStringLiteral("The mail session library is not available.");
    } else if (!stopped) {
      ok = mail->CreateMailInPST(&item, &record, error, 0);
      if (!ok && error.isEmpty()) error = mail->m_hModule ? mail->GetPSTError() : mail->m_strLoadError;
    }
    loader->RelesePSTData(&record);
    // The mail item holds what it read of them: the engine's copies go at once.
    for (const QString& file : written) DeleteFileIn(QFileInfo(file).path(), QFileInfo(file).fileName());
    built = ok && item;
    if (built) {
      // Earlier opens stay: the desktop's opener returns at once and its program may read the
      // file later. The run's temporary folder goes with the run (and a crashed run's at the next).
      EnsureFolderExists(folder);
      try {
        item.InvokeHelper(kMailItemSaveAs, DISPATCH_METHOD, {Variant(path), Variant(kSaveAsMsgUnicode)});
      } catch (const AutomationException& e) {
        saveError = e.GetErrorMessage();
        if (saveError.isEmpty()) saveError = QStringLiteral("The mail item refused to be saved.");
      } catch (...) {
        saveError = QStringLiteral("The mail item refused to be saved.");
      }
    }
    ReleaseMailItem(mail, item);
    ++steps.done;
  }, &steps);
  if (stopped) return QString();

  if (!built) {
    if (error.isEmpty()) error = QStringLiteral("The mail item could not be built.");
    ShowOpenFailure(error);
    return QString();
  }
  if (saveError.isEmpty() && !QFileInfo(path).isFile())
    saveError = QStringLiteral("No message file was written to \"%1\".").arg(path);
  if (!saveError.isEmpty()) {
    ShowOpenFailure(saveError);
    return QString();
  }

  QString openError;
  if (!ShellOpen(path, &openError)) {
    // The opener's text names the file already where it says why.
    const QString opening = QStringLiteral("No application could open \"%1\".").arg(path);
    if (openError.isEmpty()) openError = QStringLiteral("No application is set to open message files.");
    KitMessageBox(openError.startsWith(opening) ? openError : opening + QStringLiteral("\n\n") + openError,
                  MB_OK | MB_ICONWARNING);
    return QString();
  }
  return path;
}
