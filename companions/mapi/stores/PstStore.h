#pragma once
// A PST file as a store of the stand-in: the writer, the folder tree and the rows of every
// folder's contents, the store's named-property ids. Stores are shared process-wide by canonical
// path, so a file made in one session and added in another is the same open store; the file is
// closed when the last session, folder or item holding its store lets go.

#include "companions/mapi/stores/ContentRows.h"
#include "companions/mapi/objects/MapiError.h"
#include "companions/mapi/objects/MapiMessage.h"
#include "companions/mapi/objects/NamedIdTable.h"
#include "platform/AdaptiveMutex.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace pelinor::pst {
class PstWriter;
}

namespace mapi {

class PstStore {
 public:
  ~PstStore();

  // Makes a new Unicode file, or hands back the store already open at that path. A file that
  // exists but is not open in this process cannot be appended to yet: MAPI_E_NO_SUPPORT.
  static std::shared_ptr<PstStore> Create(const QString& path, const QString& displayName, const QString& password,
                                          MapiFailure* failure);
  // The store already open at path, with its password checked when one is given (a file
  // without password takes any); a missing file is made (Unicode) with displayName.
  static std::shared_ptr<PstStore> Add(const QString& path, const QString& displayName, const QString* password,
                                       MapiFailure* failure);
  // Writes out every store still open in the process (tests, and the program's end), so that
  // another reader sees all that was written. False, with the reasons, when a flush failed or a
  // store let go of since the last call could not be closed.
  static bool CloseAll(QString* error = nullptr);
  static QString CanonicalPath(const QString& path);

  QString Path() const { return m_path; }
  QString DisplayName() const;
  QByteArray RecordKey() const;

  std::uint32_t Root() const;
  std::uint32_t TopOfPersonalFolders() const;
  bool HasFolder(std::uint32_t nid) const;
  QString FolderName(std::uint32_t nid) const;
  QString ContainerClass(std::uint32_t nid) const;
  std::uint32_t Parent(std::uint32_t nid) const;  // 0 for the root
  std::vector<std::uint32_t> Children(std::uint32_t nid) const;
  std::uint32_t FindChild(std::uint32_t parent, const QString& name) const;
  // The sub-folder whose name is shown as name (SameShownFolderName), or 0.
  std::uint32_t FindChildShownAs(std::uint32_t parent, const QString& name) const;
  std::uint32_t AddFolder(std::uint32_t parent, const QString& name, const QString& containerClass,
                          MapiFailure* failure);

  QByteArray EntryId(std::uint32_t nid) const;
  // The node of an entry identifier of this store, or 0.
  std::uint32_t NidOfEntryId(const QByteArray& entryId) const;

  // Keeps the file at or under `bytes` from now on (0: only Outlook's limit): a message that would
  // take it past the limit, with the flush after it, is refused with MAPI_E_STORE_FULL, saying
  // "the file is full" when a file of its own would take it, "too big" when not even that would.
  // A file holding no message yet takes a message larger than the limit whole; only Outlook's
  // limit bounds it.
  void LimitSize(std::uint64_t bytes);
  // Writes a message into a folder; its row joins the folder's contents.
  bool AppendMessage(std::uint32_t folder, const MapiMessage& message, MapiFailure* failure);
  std::vector<ContentRow> Contents(std::uint32_t folder) const;
  // The folder's rows in order until visit returns false, with the rows locked meanwhile.
  void VisitContents(std::uint32_t folder, const std::function<bool(const ContentRow&)>& visit) const;
  int ContentCount(std::uint32_t folder) const;

  NamedIdTable& NamedIds() { return m_namedIds; }

  bool Flush(MapiFailure* failure);

 private:
  // Names in the order of a comparison without regard to letter case: names it finds alike are
  // one key.
  struct CaseInsensitiveOrder {
    bool operator()(const QString& a, const QString& b) const { return a.compare(b, Qt::CaseInsensitive) < 0; }
  };
  using ChildNames = std::map<QString, std::uint32_t, CaseInsensitiveOrder>;

  struct Folder {
    QString name;
    QString containerClass;
    std::uint32_t parent = 0;
    std::vector<std::uint32_t> children;
    // The sub-folders by name and by name as shown (trimmed), each the first of the children
    // with that name: a lookup or a new folder does not walk every sibling.
    ChildNames childByName;
    ChildNames childByShownName;
    ContentRows rows;

    void AddChild(std::uint32_t nid, const QString& childName);
  };

  PstStore() = default;
  // The deleter of every store: closes the file, then lets a waiting Create open it afresh.
  static void Release(PstStore* store);
  bool StillOnDisk() const;
  bool FlushLocked(MapiFailure* failure);
  const ContentRows* RowsOf(std::uint32_t folder) const;
  // Why a message of `bytes` may not go into the file (empty when it may); m_mutex is held.
  QString SizeRefusalLocked(std::uint64_t bytes) const;

  QString m_path;
  std::unique_ptr<pelinor::pst::PstWriter> m_writer;
  std::uint32_t m_passwordCrc = 0;
  std::uint64_t m_inode = 0;
  bool m_registered = false;  // set under the registry's lock before any other holder has it
  mutable AdaptiveMutex m_mutex;
  // Where the folders' rows go past a budget of memory; under m_rowsMutex. Made before the
  // folders and let go of after them.
  std::unique_ptr<RowSpill> m_rowSpill;
  std::map<std::uint32_t, Folder> m_folders;  // never loses a folder: a folder's address stays
  // Guards every folder's rows, apart from the store's lock: a message's row is added beside the
  // next message's placing. Never held together with m_mutex.
  mutable AdaptiveMutex m_rowsMutex;
  NamedIdTable m_namedIds;
  int m_unflushed = 0;
  bool m_flushTaken = false;  // a writer will flush once its message is written
  std::chrono::steady_clock::time_point m_lastFlush;  // when the last flush ended
  std::chrono::steady_clock::duration m_lastFlushTook{};
  std::uint64_t m_sizeCap = 0;  // read from the settings when the file is opened
  std::uint64_t m_sizeLimit = 0;  // the caller's, under m_mutex; 0 when none
  bool m_holdsMessages = false;  // the file held messages when opened, or one was placed since
};

// Whether two folder names are shown alike: letter case and surrounding spaces aside, as a folder
// walk matches a level against the sub-folders it finds.
bool SameShownFolderName(const QString& a, const QString& b);

}  // namespace mapi
