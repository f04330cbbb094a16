#pragma once
// The program's only door to the PST engine library (pstengine.so in the program folder):
// loads it once, looks each export up by name at every call, and supplies the defaults when
// the library or an export is missing. Attachments that are embedded messages are saved here
// as message files.

#include "engine/records/QMRecords.h"
#include "platform/Controls.h"
#include "platform/Library.h"
#include "platform/WinTypes.h"
#include "platform/Window.h"

#include <QString>
#include <atomic>
#include <cstdint>

// Writes a filled message record as a message file (the mail session library's mail item and
// its save-as). The application installs one; without it embedded messages are not saved.
class EmbeddedMessageSaver {
 public:
  virtual ~EmbeddedMessageSaver() = default;
  // True when the file at path was written.
  virtual bool SaveMessageFile(CQMMessageInfo& record, const QString& path) = 0;
};

class CPSTEngineLibrary {
 public:
  static constexpr const char* kLibraryName = "pstengine.so";

  // Loads pstengine.so from the program folder.
  CPSTEngineLibrary();
  // Loads the library at the given path (tests name a missing or a private copy).
  explicit CPSTEngineLibrary(const QString& libraryPath);
  ~CPSTEngineLibrary();
  CPSTEngineLibrary(const CPSTEngineLibrary&) = delete;
  CPSTEngineLibrary& operator=(const CPSTEngineLibrary&) = delete;

  static void SetEmbeddedMessageSaver(EmbeddedMessageSaver* saver);
  static EmbeddedMessageSaver* GetEmbeddedMessageSaver();

  BYTE OpenPSTFile(const QString& pstPath, const QString& tempFolder, BYTE advancedScan);
  BYTE ClosePSTFile(const QString& pstPath);
  void CloseAllPSTFile();
  void SelectedPSTFile(const QString& pstPath);
  // The engine keeps the current file per thread: a worker names its file with this, which
  // leaves the loader's own record of the selection (owned by the GUI thread) untouched.
  void SelectPSTFileForThisThread(const QString& pstPath);
  QString GetPSTErrorMessage();
  void SetPSTParentGUI(HWND itemWindow, HWND progressWindow);
  void SetPSTStopProcessFlag(int runState);
  void FillAllPstFolderInTree(TreeControl* tree, HTREEITEM parent, StaticText* status,
                              ProgressBar* progress);
  // Sends each item of the folder to the item window. False when a stop ended the listing before
  // the folder's last item; total (when given) gets the items the folder holds, -1 when that is
  // not known (an engine without the telling entry). failure (when given) gets the engine's
  // sentence where the folder, or items of it, could not be read (empty otherwise).
  bool GetAllPSTItemFromFolder(HTREEITEM folder, int* total = nullptr, QString* failure = nullptr);
  // Note the order: locator 3, locator 1, locator 2 (the export takes 1, 2, 3).
  void GetPSTMessageInformation(uint64_t locator3, uint64_t locator1, uint32_t locator2,
                                CQMMessageInfo* info, BYTE marker);
  void MapPSTNamedProperty(CQMMessageInfo* info);
  void RelesePSTData(CQMMessageInfo* info);
  int GetPSTItemTypeFlag(uint32_t saveType, QString* extension);
  QString SavePSTAttachment(const QString& folder, CQMAttachmentInfo* attachment);
  // The data of an attachment that holds data, into memory, when it is at most limit bytes; false
  // otherwise (an embedded item, a larger one, or an engine without this entry).
  bool ReadPSTAttachmentData(CQMAttachmentInfo* attachment, QByteArray* data, int64_t limit);
  uint32_t SaveAllPSTAttachments(CQMMessageInfo* info, const QString& folder);
  BYTE GetPSTEmbededAttachmentInfo(CQMAttachmentInfo* attachment, CQMMessageInfo* info);
  void SetPSTAttachmentDataTime(CQMAttachmentInfo* attachment);
  QString SavePSTAttachmentForPriview(const QString& folder, CQMAttachmentInfo* attachment);
  QString GetPSTTempFolderPath();
  QString GetPSTTempFolderName();
  // True when the engine wrote the snapshot; otherwise GetPSTErrorMessage says why.
  bool SavePSTSnapIn(const QString& pstPath, const QString& snapshotPath);
  BYTE LoadPSTSnapIn(const QString& snapshotPath);

  bool IsLoaded() const { return m_hModule != nullptr; }

  QString m_strSelectedPST;
  LibraryHandle m_hModule = nullptr;
  QString m_strLoadError;
  // Set by the thread that lists a folder, read by every thread that saves an item's attachments.
  std::atomic<HWND> m_hProgressWnd;

 private:
  void Load(const QString& libraryPath);
  void* Function(const char* name) const;
  void SendProgressTick();
  void SaveEmbeddedAttachment(const QString& folder, CQMAttachmentInfo* attachment);
  QString SaveEmbeddedMessageFile(const QString& folder, CQMMessageInfo& nested,
                                  CQMAttachmentInfo* attachment);
};
