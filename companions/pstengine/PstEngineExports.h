#pragma once
// The functions pstengine.so exports, by name, with C linkage. QString and the shared records
// cross the boundary: the program and the library link the same Qt.

#include "engine/records/QMRecords.h"
#include "platform/Controls.h"
#include "platform/WinTypes.h"
#include "platform/Window.h"

#include <QString>
#include <cstdint>

// Format codes of GetPSTItemTypeFlag, handed to the mail item's save-as.
enum PstSaveFormat : int {
  PST_FORMAT_RTF = 1,
  PST_FORMAT_MSG = 3,
  PST_FORMAT_HTML = 5,
  PST_FORMAT_VCARD = 6,
  PST_FORMAT_VCAL = 7,
  PST_FORMAT_ICAL = 8,
  PST_FORMAT_MSG_UNICODE = 9,
  PST_FORMAT_EML = 1024,
};

extern "C" {
BYTE OpenPSTFile(QString pstPath, QString tempFolder, BYTE advancedScan);
BYTE ClosePSTFile(QString pstPath);
void CloseAllPSTFile();
void SelectedPSTFile(QString pstPath);
QString GetPSTErrorMessage();
void SetPSTParentGUI(HWND itemWindow, HWND progressWindow);
void SetPSTStopProcessFlag(int32_t runState);
void FillAllPstFolderInTree(TreeControl* tree, HTREEITEM parent, StaticText* status,
                            ProgressBar* progress);
void GetAllPSTItemFromFolder(HTREEITEM folder);
// GetAllPSTItemFromFolder that tells how it ended: 1 when every item was sent, 0 when a stop ended
// the listing first, 2 when the folder or items of it could not be read (GetPSTErrorMessage says
// which); total gets the items the folder holds (-1 when it cannot be read).
int32_t ListPSTFolderItems(HTREEITEM folder, int32_t* total);
void GetPSTMessageInformation(uint64_t locator1, uint32_t locator2, uint64_t locator3,
                              CQMMessageInfo* info, BYTE marker);
void MapPSTNamedProperty(CQMMessageInfo* info);
void RelesePSTData(CQMMessageInfo* info);
int32_t GetPSTItemTypeFlag(uint32_t saveType, QString* extension);
QString SavePSTAttachment(QString folder, CQMAttachmentInfo* attachment);
BYTE ReadPSTAttachmentData(CQMAttachmentInfo* attachment, QByteArray* data, int64_t limit);
uint32_t SaveAllPSTAttachments(CQMMessageInfo* info, QString folder);
BYTE GetPSTEmbededAttachmentInfo(CQMAttachmentInfo* attachment, CQMMessageInfo* info);
void SetPSTAttachmentDataTime(CQMAttachmentInfo* attachment);
QString SavePSTAttachmentForPriview(QString folder, CQMAttachmentInfo* attachment);
QString GetPSTTempFolderPath();
QString GetPSTTempFolderName();
// 1 when the snapshot was written; 0 with the reason in GetPSTErrorMessage.
BYTE SavePSTSnapIn(QString pstPath, QString snapshotPath);
BYTE LoadPSTSnapIn(QString snapshotPath);
}
