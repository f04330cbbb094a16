#include "companions/pstengine/PstEngineExports.h"

#include "companions/pstengine/PstEngine.h"

using pstengine::PstEngine;

#define PST_EXPORT __attribute__((visibility("default")))

extern "C" {

PST_EXPORT BYTE OpenPSTFile(QString pstPath, QString tempFolder, BYTE advancedScan) {
  return PstEngine::Instance().Open(pstPath, tempFolder, advancedScan != 0) ? 1 : 0;
}

PST_EXPORT BYTE ClosePSTFile(QString pstPath) {
  return PstEngine::Instance().Close(pstPath) ? 1 : 0;
}

PST_EXPORT void CloseAllPSTFile() { PstEngine::Instance().CloseAll(); }

PST_EXPORT void SelectedPSTFile(QString pstPath) { PstEngine::Instance().Select(pstPath); }

PST_EXPORT QString GetPSTErrorMessage() { return PstEngine::Instance().LastError(); }

PST_EXPORT void SetPSTParentGUI(HWND itemWindow, HWND progressWindow) {
  PstEngine::Instance().SetParentWindows(itemWindow, progressWindow);
}

PST_EXPORT void SetPSTStopProcessFlag(int32_t runState) {
  PstEngine::Instance().SetRunState(runState);
}

PST_EXPORT void FillAllPstFolderInTree(TreeControl* tree, HTREEITEM parent, StaticText* status,
                                       ProgressBar* progress) {
  PstEngine::Instance().FillFolders(tree, parent, status, progress);
}

PST_EXPORT void GetAllPSTItemFromFolder(HTREEITEM folder) {
  PstEngine::Instance().ListItems(folder);
}

PST_EXPORT int32_t ListPSTFolderItems(HTREEITEM folder, int32_t* total) {
  bool unreadable = false;
  if (!PstEngine::Instance().ListItems(folder, total, &unreadable)) return 0;
  return unreadable ? 2 : 1;
}

PST_EXPORT void GetPSTMessageInformation(uint64_t locator1, uint32_t locator2, uint64_t locator3,
                                         CQMMessageInfo* info, BYTE marker) {
  PstEngine::Instance().FetchMessage(locator1, locator2, locator3, info, marker != 0);
}

PST_EXPORT void MapPSTNamedProperty(CQMMessageInfo* info) { PstEngine::Instance().MapNamed(info); }

PST_EXPORT void RelesePSTData(CQMMessageInfo* info) { PstEngine::Instance().Release(info); }

PST_EXPORT int32_t GetPSTItemTypeFlag(uint32_t saveType, QString* extension) {
  struct Entry {
    int32_t code;
    const char* extension;
  };
  // In the save dialogs' order: MSG Unicode, MSG, EML, RTF, Cal, VCal, VCard, HTML.
  static const Entry kTable[] = {
      {PST_FORMAT_MSG_UNICODE, ".msg"}, {PST_FORMAT_MSG, ".msg"},   {PST_FORMAT_EML, ".eml"},
      {PST_FORMAT_RTF, ".rtf"},         {PST_FORMAT_ICAL, ".ics"},  {PST_FORMAT_VCAL, ".vcs"},
      {PST_FORMAT_VCARD, ".vcf"},       {PST_FORMAT_HTML, ".html"},
  };
  if (saveType >= std::size(kTable)) {
    if (extension) extension->clear();
    return 0;
  }
  if (extension) *extension = QString::fromLatin1(kTable[saveType].extension);
  return kTable[saveType].code;
}

PST_EXPORT QString SavePSTAttachment(QString folder, CQMAttachmentInfo* attachment) {
  return PstEngine::Instance().SaveAttachment(folder, attachment);
}

PST_EXPORT BYTE ReadPSTAttachmentData(CQMAttachmentInfo* attachment, QByteArray* data, int64_t limit) {
  return PstEngine::Instance().ReadAttachmentData(attachment, data, limit) ? 1 : 0;
}

PST_EXPORT uint32_t SaveAllPSTAttachments(CQMMessageInfo* info, QString folder) {
  return PstEngine::Instance().SaveAllAttachments(info, folder);
}

PST_EXPORT BYTE GetPSTEmbededAttachmentInfo(CQMAttachmentInfo* attachment, CQMMessageInfo* info) {
  return PstEngine::Instance().FillEmbedded(attachment, info) ? 1 : 0;
}

PST_EXPORT void SetPSTAttachmentDataTime(CQMAttachmentInfo* attachment) {
  PstEngine::Instance().SetAttachmentFileTime(attachment);
}

PST_EXPORT QString SavePSTAttachmentForPriview(QString folder, CQMAttachmentInfo* attachment) {
  return PstEngine::Instance().SaveAttachment(folder, attachment);
}

PST_EXPORT QString GetPSTTempFolderPath() { return PstEngine::Instance().TempFolderPath(); }

PST_EXPORT QString GetPSTTempFolderName() { return PstEngine::Instance().TempFolderName(); }

PST_EXPORT BYTE SavePSTSnapIn(QString pstPath, QString snapshotPath) {
  return PstEngine::Instance().SaveSnapshot(pstPath, snapshotPath) ? 1 : 0;
}

PST_EXPORT BYTE LoadPSTSnapIn(QString snapshotPath) {
  return PstEngine::Instance().LoadSnapshot(snapshotPath) ? 1 : 0;
}

}  // extern "C"
