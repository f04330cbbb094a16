/*
 * Wraps the store engine library. Each call looks its function up by name in the loaded module,
 * and a missing module or function gives 0, -1, an empty string or no action. Besides passing
 * calls through, it keeps the path of the selected store, the window that receives progress ticks,
 * and a process-wide saver hook. SaveAllPSTAttachments and SavePSTAttachment hand embedded
 * messages to SaveEmbeddedAttachment. That method reads the nested record, saves its attachments
 * through SaveAllPSTAttachments again, and has the hook write the message file whose name
 * SaveEmbeddedMessageFile picks.
 */
#include "engine/PSTEngineLibrary.h"

#include "engine/records/PstMessages.h"
#include "platform/Folders.h"
#include "platform/UiHooks.h"
#include "util/CompanionLibrary.h"
#include "util/FileHelpers.h"
#include "util/TextHelpers.h"

#include <QFileInfo>
#include <atomic>

namespace {

using OpenPSTFileFn = BYTE (*)(QString, QString, BYTE);
using ClosePSTFileFn = BYTE (*)(QString);
using CloseAllPSTFileFn = void (*)();
using SelectedPSTFileFn = void (*)(QString);
using GetPSTErrorMessageFn = QString (*)();
using SetPSTParentGUIFn = void (*)(HWND, HWND);
using SetPSTStopProcessFlagFn = void (*)(int32_t);
using FillAllPstFolderInTreeFn = void (*)(TreeControl*, HTREEITEM, StaticText*, ProgressBar*);
using GetAllPSTItemFromFolderFn = void (*)(HTREEITEM);
using ListPSTFolderItemsFn = int32_t (*)(HTREEITEM, int32_t*);
using GetPSTMessageInformationFn = void (*)(uint64_t, uint32_t, uint64_t, CQMMessageInfo*, BYTE);
using MessageInfoFn = void (*)(CQMMessageInfo*);
using GetPSTItemTypeFlagFn = int32_t (*)(uint32_t, QString*);
using SaveAttachmentFn = QString (*)(QString, CQMAttachmentInfo*);
using ReadPSTAttachmentDataFn = BYTE (*)(CQMAttachmentInfo*, QByteArray*, int64_t);
using SaveAllPSTAttachmentsFn = uint32_t (*)(CQMMessageInfo*, QString);
using GetPSTEmbededAttachmentInfoFn = BYTE (*)(CQMAttachmentInfo*, CQMMessageInfo*);
using SetPSTAttachmentDataTimeFn = void (*)(CQMAttachmentInfo*);
using TextFn = QString (*)();
using SavePSTSnapInFn = BYTE (*)(QString, QString);
using LoadPSTSnapInFn = BYTE (*)(QString);

// Shared by every instance and read atomically. While it is null, no embedded message file is
// written and the reserved name is removed.
std::atomic<EmbeddedMessageSaver*> g_saver{nullptr};

}  // namespace

CPSTEngineLibrary::CPSTEngineLibrary()
    : CPSTEngineLibrary(ProgramFolder() + "/" + QString::fromLatin1(kLibraryName)) {}

CPSTEngineLibrary::CPSTEngineLibrary(const QString& libraryPath) { Load(libraryPath); }

// Stores are closed before the module is freed, while their close function can still be resolved.
CPSTEngineLibrary::~CPSTEngineLibrary() {
  CloseAllPSTFile();
  if (m_hModule) FreeNamedLibrary(m_hModule);
  m_hModule = nullptr;
}

// All state is reset before loading; on failure m_hModule stays null and m_strLoadError holds the
// reason.
void CPSTEngineLibrary::Load(const QString& libraryPath) {
  m_strSelectedPST.clear();
  m_strLoadError.clear();
  m_hModule = nullptr;
  m_hProgressWnd = HWND();
  m_hModule = LoadCompanionLibrary(libraryPath, QString::fromLatin1(kLibraryName), &m_strLoadError);
}

void CPSTEngineLibrary::SetEmbeddedMessageSaver(EmbeddedMessageSaver* saver) { g_saver = saver; }

EmbeddedMessageSaver* CPSTEngineLibrary::GetEmbeddedMessageSaver() { return g_saver; }

void* CPSTEngineLibrary::Function(const char* name) const {
  return m_hModule ? GetLibraryFunction(m_hModule, name) : nullptr;
}

BYTE CPSTEngineLibrary::OpenPSTFile(const QString& pstPath, const QString& tempFolder,
                                    BYTE advancedScan) {
  // Clearing first means a failed open leaves no selected store; only a result of 1 records
  // pstPath.
  m_strSelectedPST.clear();
  auto fn = reinterpret_cast<OpenPSTFileFn>(Function("OpenPSTFile"));
  if (!fn) return 0;
  const BYTE result = fn(pstPath, tempFolder, advancedScan);
  if (result == 1) m_strSelectedPST = pstPath;
  return result;
}

BYTE CPSTEngineLibrary::ClosePSTFile(const QString& pstPath) {
  // The selection is cleared whatever path is closed, even when it names another store.
  m_strSelectedPST.clear();
  auto fn = reinterpret_cast<ClosePSTFileFn>(Function("ClosePSTFile"));
  return fn ? fn(pstPath) : 0;
}

void CPSTEngineLibrary::CloseAllPSTFile() {
  m_strSelectedPST.clear();
  if (auto fn = reinterpret_cast<CloseAllPSTFileFn>(Function("CloseAllPSTFile"))) fn();
}

void CPSTEngineLibrary::SelectedPSTFile(const QString& pstPath) {
  m_strSelectedPST = pstPath;
  if (auto fn = reinterpret_cast<SelectedPSTFileFn>(Function("SelectedPSTFile"))) fn(pstPath);
}

// Tells the library only; m_strSelectedPST keeps its value.
void CPSTEngineLibrary::SelectPSTFileForThisThread(const QString& pstPath) {
  if (auto fn = reinterpret_cast<SelectedPSTFileFn>(Function("SelectedPSTFile"))) fn(pstPath);
}

QString CPSTEngineLibrary::GetPSTErrorMessage() {
  // Before the library is loaded the load error is returned; a missing function gives an empty
  // string.
  if (!m_hModule) return m_strLoadError;
  auto fn = reinterpret_cast<GetPSTErrorMessageFn>(Function("GetPSTErrorMessage"));
  return fn ? fn() : QString();
}

void CPSTEngineLibrary::SetPSTParentGUI(HWND itemWindow, HWND progressWindow) {
  // The progress window is kept even when the library lacks the function, so SendProgressTick
  // still reaches it.
  m_hProgressWnd = progressWindow;
  if (auto fn = reinterpret_cast<SetPSTParentGUIFn>(Function("SetPSTParentGUI")))
    fn(itemWindow, progressWindow);
}

void CPSTEngineLibrary::SetPSTStopProcessFlag(int runState) {
  if (auto fn = reinterpret_cast<SetPSTStopProcessFlagFn>(Function("SetPSTStopProcessFlag")))
    fn(runState);
}

void CPSTEngineLibrary::FillAllPstFolderInTree(TreeControl* tree, HTREEITEM parent,
                                               StaticText* status, ProgressBar* progress) {
  if (auto fn = reinterpret_cast<FillAllPstFolderInTreeFn>(Function("FillAllPstFolderInTree")))
    fn(tree, parent, status, progress);
}

bool CPSTEngineLibrary::GetAllPSTItemFromFolder(HTREEITEM folder, int* total, QString* failure) {
  // Outputs start at -1 and empty, so the fallback entry point or a missing function leaves total
  // at -1.
  if (total) *total = -1;
  if (failure) failure->clear();
  if (auto fn = reinterpret_cast<ListPSTFolderItemsFn>(Function("ListPSTFolderItems"))) {
    int32_t count = -1;
    const int32_t end = fn(folder, &count);
    if (total) *total = count;
    // Example: an end of 0 returns false. An end of 2 returns true with failure set from the
    // library's message, or the fixed text when that is empty. Any other non-zero end returns true
    // with failure empty.
    if (end == 2 && failure) {
      *failure = GetPSTErrorMessage();
      if (failure->isEmpty()) *failure = QStringLiteral("The folder cannot be read.");
    }
    return end != 0;
  }
  // This entry point gives no count or result, and the call counts as done.
  if (auto fn = reinterpret_cast<GetAllPSTItemFromFolderFn>(Function("GetAllPSTItemFromFolder")))
    fn(folder);
  return true;
}

void CPSTEngineLibrary::GetPSTMessageInformation(uint64_t locator3, uint64_t locator1,
                                                 uint32_t locator2, CQMMessageInfo* info,
                                                 BYTE marker) {
  // The wrapper takes locator3 first, but the library receives locator1, locator2 and locator3 in
  // that order.
  if (auto fn =
          reinterpret_cast<GetPSTMessageInformationFn>(Function("GetPSTMessageInformation")))
    fn(locator1, locator2, locator3, info, marker);
}

void CPSTEngineLibrary::MapPSTNamedProperty(CQMMessageInfo* info) {
  if (auto fn = reinterpret_cast<MessageInfoFn>(Function("MapPSTNamedProperty"))) fn(info);
}

void CPSTEngineLibrary::RelesePSTData(CQMMessageInfo* info) {
  if (auto fn = reinterpret_cast<MessageInfoFn>(Function("RelesePSTData"))) fn(info);
}

int CPSTEngineLibrary::GetPSTItemTypeFlag(uint32_t saveType, QString* extension) {
  auto fn = reinterpret_cast<GetPSTItemTypeFlagFn>(Function("GetPSTItemTypeFlag"));
  // Gives -1 when the library lacks the function.
  return fn ? fn(saveType, extension) : -1;
}

QString CPSTEngineLibrary::SavePSTAttachmentForPriview(const QString& folder,
                                                       CQMAttachmentInfo* attachment) {
  auto fn = reinterpret_cast<SaveAttachmentFn>(Function("SavePSTAttachmentForPriview"));
  return fn ? fn(folder, attachment) : QString();
}

BYTE CPSTEngineLibrary::GetPSTEmbededAttachmentInfo(CQMAttachmentInfo* attachment,
                                                    CQMMessageInfo* info) {
  auto fn =
      reinterpret_cast<GetPSTEmbededAttachmentInfoFn>(Function("GetPSTEmbededAttachmentInfo"));
  return fn ? fn(attachment, info) : 0;
}

void CPSTEngineLibrary::SetPSTAttachmentDataTime(CQMAttachmentInfo* attachment) {
  if (auto fn =
          reinterpret_cast<SetPSTAttachmentDataTimeFn>(Function("SetPSTAttachmentDataTime")))
    fn(attachment);
}

QString CPSTEngineLibrary::GetPSTTempFolderPath() {
  auto fn = reinterpret_cast<TextFn>(Function("GetPSTTempFolderPath"));
  return fn ? fn() : QString();
}

QString CPSTEngineLibrary::GetPSTTempFolderName() {
  auto fn = reinterpret_cast<TextFn>(Function("GetPSTTempFolderName"));
  return fn ? fn() : QString();
}

bool CPSTEngineLibrary::SavePSTSnapIn(const QString& pstPath, const QString& snapshotPath) {
  auto fn = reinterpret_cast<SavePSTSnapInFn>(Function("SavePSTSnapIn"));
  // Any non-zero answer counts as saved; a missing function counts as not saved.
  return fn && fn(pstPath, snapshotPath) != 0;
}

BYTE CPSTEngineLibrary::LoadPSTSnapIn(const QString& snapshotPath) {
  auto fn = reinterpret_cast<LoadPSTSnapInFn>(Function("LoadPSTSnapIn"));
  return fn ? fn(snapshotPath) : 0;
}

void CPSTEngineLibrary::SendProgressTick() {
  // No tick is sent while no progress window has been set.
  if (const HWND window = m_hProgressWnd.load()) SendMessage(window, WM_PST_ITEM, PST_ITEM_LOADER_TICK, 0);
}

bool CPSTEngineLibrary::ReadPSTAttachmentData(CQMAttachmentInfo* attachment, QByteArray* data, int64_t limit) {
  if (!m_hModule) return false;
  auto fn = reinterpret_cast<ReadPSTAttachmentDataFn>(Function("ReadPSTAttachmentData"));
  // Only a result of exactly 1 counts as read.
  return fn && fn(attachment, data, limit) == 1;
}

QString CPSTEngineLibrary::SavePSTAttachment(const QString& folder,
                                             CQMAttachmentInfo* attachment) {
  if (!m_hModule) return {};
  auto fn = reinterpret_cast<SaveAttachmentFn>(Function("SavePSTAttachment"));
  QString result = fn ? fn(folder, attachment) : QString();
  // When the library saves nothing, the attachment is tried as an embedded message; its file
  // counts only if it exists.
  if (result.isEmpty() && attachment) {
    SaveEmbeddedAttachment(folder, attachment);
    if (attachment->m_strFile.isEmpty() || !QFileInfo::exists(attachment->m_strFile))
      attachment->m_strFile.clear();
    else
      result = attachment->m_strFile;
  }
  // The keep flag is set for any non-empty folder, even when nothing was saved.
  if (!folder.isEmpty() && attachment) attachment->m_bKeep = 1;
  return result;
}

uint32_t CPSTEngineLibrary::SaveAllPSTAttachments(CQMMessageInfo* info, const QString& folder) {
  if (!m_hModule || !info) return 0;
  auto fn = reinterpret_cast<SaveAllPSTAttachmentsFn>(Function("SaveAllPSTAttachments"));
  // Starts from the library's own count; each embedded message that ends up with a file adds one.
  uint32_t count = fn ? fn(info, folder) : 0;
  SendProgressTick();
  CQMAttachmentList* attachments = info->GetAttachments();
  if (!attachments || !attachments->GetList()) return count;
  // The list is walked by index: saving an embedded message never changes this record.
  for (int i = 0; i < attachments->GetCount(); ++i) {
    CQMAttachmentInfo* attachment = attachments->GetAt(i);
    // A tick is sent for every attachment, embedded or not.
    SendProgressTick();
    if (!attachment || !attachment->IsEmbeddedMessage()) continue;
    SaveEmbeddedAttachment(folder, attachment);
    SetPSTAttachmentDataTime(attachment);
    if (!attachment->m_strFile.isEmpty()) ++count;
  }
  return count;
}

void CPSTEngineLibrary::SaveEmbeddedAttachment(const QString& folder,
                                               CQMAttachmentInfo* attachment) {
  if (!m_hModule || !attachment || !attachment->IsEmbeddedMessage()) return;
  CQMMessageInfo nested;
  const BYTE ok = GetPSTEmbededAttachmentInfo(attachment, &nested);
  SendProgressTick();
  if (ok == 1) {
    MapPSTNamedProperty(&nested);  // an appointment's dates and a contact's addresses are named
    // The nested message's attachments are saved with an empty folder, so into the temporary
    // folder, before the saver writes the message that refers to them. Embedded messages inside it
    // recurse through here.
    SaveAllPSTAttachments(&nested, QString());
    attachment->m_strFile = SaveEmbeddedMessageFile(folder, nested, attachment);
    // A path whose file was removed or never written is cleared, so a non-empty m_strFile means a
    // file exists.
    if (!QFileInfo::exists(attachment->m_strFile)) attachment->m_strFile.clear();
    if (!folder.isEmpty()) attachment->m_bKeep = 1;
  }
  // The nested record is released whether or not it was read.
  RelesePSTData(&nested);
}

QString CPSTEngineLibrary::SaveEmbeddedMessageFile(const QString& folder, CQMMessageInfo& nested,
                                                   CQMAttachmentInfo* attachment) {
  const QString name = attachment->GetFileName();
  // An empty folder means the engine's temporary folder.
  const QString target = folder.isEmpty() ? GetPSTTempFolderName() : folder;
  QString base = ReplaceInvalidPathChars(name);
  QString extension;
  const qsizetype dot = base.lastIndexOf('.');
  // The test dot > 0 keeps a name that starts with its only dot, such as .msg, whole as the base.
  if (dot > 0) {
    extension = base.mid(dot);
    base = base.left(dot);
  }
  const QString lower = extension.toLower();
  // A file for the user keeps an .eml name and is written as EML; one the program reads back to
  // build the message that holds it is an MSG file.
  if ((lower != ".msg" && lower != ".eml") || (folder.isEmpty() && lower == ".eml")) {
    base += extension;
    extension.clear();
  }
  if (extension.isEmpty()) extension = ".msg";
  // The helper takes the extension without its dot and reserves the name by creating it.
  QString ext = extension.mid(1);
  // An empty path means no name could be reserved, and it is passed back as the result.
  const QString path = GetUniqueFilePath(target, base, ext);
  if (path.isEmpty()) return path;

  bool written = false;
  // Without a saver, written stays false.
  if (EmbeddedMessageSaver* saver = g_saver.load()) written = saver->SaveMessageFile(nested, path);
  // Nothing written: drop the empty file that reserved the name, so that no file exists there.
  if (!written || QFileInfo(path).size() == 0) QFile::remove(path);
  // The path is returned even when its file was removed; callers check that it exists.
  return path;
}
