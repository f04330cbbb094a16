#pragma once
// The engine behind the exported functions: the open files, the folders it put into the
// program's tree, item listing and fetching, attachments and snapshots.

#include "companions/pstengine/MessageContent.h"
#include "companions/pstengine/SnapshotFile.h"
#include "engine/records/QMRecords.h"
#include "platform/AdaptiveMutex.h"
#include "platform/Controls.h"
#include "platform/Window.h"
#include "util/FileIdentity.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>

namespace pstengine {

// One open file. Reads of the file share io (the format library reads from many threads at
// once); what reopens the file or changes the recovered list holds it alone. Nothing holds it
// across a message send.
struct OpenPst {
  uint32_t id = 0;
  QString path;
  QString tempFolder;
  bool advanced = false;
  // The file on disk as it was opened: a path opened again after the file there was replaced
  // or written reads it anew.
  FileIdentity identity;
  std::shared_mutex io;
  StoreFile file;
  // Counts the reopenings of file (after a skipped scan): handles from before are stale.
  uint32_t generation = 0;
  // Folder images by the identifier of the special folders the message store names.
  std::map<uint32_t, int> specialFolders;
  // The junk mail folder the store names, 0 where it names none.
  uint32_t junkFolder = 0;
  // Folders by identifier, kept from the fill: a lookup by identifier walks the whole index.
  std::map<uint32_t, ItemHandle> folderItems;
  // What the deleted-item scan (or a snapshot) found; filled once.
  bool recoveryDone = false;
  bool recoveryAborted = false;
  std::vector<SnapshotItem> recovered;  // content set only for items from a snapshot
  // What could not be recovered of the items read so far (by their locators 1 and 3), so that
  // a listing shows it again.
  std::mutex lostMutex;
  std::map<std::pair<uint64_t, uint64_t>, CQMLostValueList> lostByItem;
  // The items of the folders (by identifier) read so far: a listing gives what each holds, not
  // what its row in the folder's table says (a row may be stale). Under lostMutex; 4 bytes an
  // item read: the first readSortedCount are sorted without repeats, those read since follow
  // unsorted until a listing merges them in.
  std::vector<uint32_t> readItems;
  size_t readSortedCount = 0;
};

// Store: the store's own item, which lists no mail (what the top folder itself holds is listed by
// the folder of the top's name below it, once).
enum class FolderKind { Normal, Store, Recovered, Orphan };

struct FolderNode {
  std::weak_ptr<OpenPst> pst;
  uint32_t pstId = 0;
  FolderKind kind = FolderKind::Normal;
  uint32_t identifier = 0;  // the folder's identifier in the file (Normal)
};

class PstEngine {
 public:
  static PstEngine& Instance();

  bool Open(const QString& path, const QString& tempFolder, bool advanced);
  bool Close(const QString& path);
  void CloseAll();
  void Select(const QString& path);
  QString LastError() const;
  void SetParentWindows(HWND itemWindow, HWND progressWindow);
  void SetRunState(int state) { m_runState.store(state); }
  int RunState() const { return m_runState.load(); }

  void FillFolders(TreeControl* tree, HTREEITEM parent, StaticText* status, ProgressBar* bar);
  // Sends each item of the folder to the item window. False when a stop ended the listing before
  // its last item; total (when given) gets the items the folder holds (-1 when it cannot be read).
  // unreadable (when given) is set where the folder or items of it could not be read (LastError
  // says which).
  bool ListItems(HTREEITEM folder, int32_t* total = nullptr, bool* unreadable = nullptr);
  void FetchMessage(uint64_t locator1, uint32_t locator2, uint64_t locator3, CQMMessageInfo* info,
                    bool marked);
  void MapNamed(CQMMessageInfo* info);
  void Release(CQMMessageInfo* info);

  QString SaveAttachment(const QString& folder, CQMAttachmentInfo* attachment);
  // The data of an attachment that holds data (not an embedded item), into memory: false when
  // it has none or is larger than limit. Data that could be read only in part is given with
  // LastError saying so, as SaveAttachment does.
  bool ReadAttachmentData(CQMAttachmentInfo* attachment, QByteArray* data, int64_t limit);
  uint32_t SaveAllAttachments(CQMMessageInfo* info, const QString& folder);
  bool FillEmbedded(CQMAttachmentInfo* attachment, CQMMessageInfo* info);
  void SetAttachmentFileTime(CQMAttachmentInfo* attachment);
  QString TempFolderPath();
  QString TempFolderName();

  bool SaveSnapshot(const QString& pstPath, const QString& snapshotPath);
  bool LoadSnapshot(const QString& snapshotPath);

 private:
  PstEngine() = default;
  void SetError(const QString& text);
  std::shared_ptr<OpenPst> FindByPath(const QString& path) const;
  std::shared_ptr<OpenPst> FindById(uint32_t id) const;
  // The record that holds the attachment; false with the error set when it was released.
  bool FindAttachment(const CQMAttachmentInfo* attachment, std::shared_ptr<MessageContent>* content,
                      uint32_t* pstId);
  // Hands the attachment's data to sink in pieces; false when sink refused a piece or the file
  // is gone. *complete is false where the data could be read only in part.
  bool CopyAttachmentData(const MessageContent& content, size_t index, uint32_t pstId,
                          const std::function<bool(const char*, int64_t)>& sink, bool* complete);
  std::shared_ptr<OpenPst> Current() const;
  std::shared_ptr<OpenPst> OpenFile(const QString& path, const QString& tempFolder, bool advanced,
                                    QString* error);
  // Waits while the run state is 2; true when the caller should stop.
  bool ShouldStop();
  void RunRecovery(const std::shared_ptr<OpenPst>& pst);
  // Adds the file's orphans that the recovered list does not hold yet.
  void ListOrphans(OpenPst& pst);
  void InsertRecoveredFolders(TreeControl* tree, HTREEITEM under,
                              const std::shared_ptr<OpenPst>& pst);
  // The item shows image; its selected image is image too unless one is given.
  HTREEITEM InsertFolder(TreeControl* tree, HTREEITEM parent, const QString& name, int image,
                         FolderNode node, int selectedImage = -1);
  void FillRecord(const std::shared_ptr<MessageContent>& content, CQMMessageInfo* info,
                  uint32_t pstId);
  std::shared_ptr<MessageContent> ReadContent(const std::shared_ptr<OpenPst>& pst,
                                              uint64_t locator1, uint64_t locator3,
                                              QString* error);
  bool SendProgress(WPARAM code, LPARAM value);

  mutable AdaptiveMutex m_mutex;  // guards the maps below; never held across a send or a UI call
  std::map<uint32_t, std::shared_ptr<OpenPst>> m_files;
  uint32_t m_nextFileId = 1;
  std::map<HTREEITEM, FolderNode> m_folders;
  quintptr m_nextFolderToken = 0x100;
  struct RecordEntry {
    std::shared_ptr<MessageContent> content;
    uint32_t pstId = 0;
  };
  std::map<uint64_t, RecordEntry> m_records;  // by token, see FillRecord
  uint64_t m_nextRecordToken = 1;
  QString m_lastSelected;
  std::atomic<int> m_runState{0};
};

}  // namespace pstengine
