#include "companions/pstengine/PstEngine.h"

#include "companions/pstengine/AttachmentFiles.h"
#include "companions/pstengine/RecordBuilder.h"
#include "engine/records/PstMessages.h"
#include "platform/Folders.h"

#include <QDateTime>
#include <algorithm>
#include <cstring>
#include <functional>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <set>
#include <thread>

namespace pstengine {

namespace {

// What one thread has chosen: the engine's current file, the windows it reports to and the
// text of its last failure. Kept per thread so that concurrent callers never redirect one
// another.
struct ThreadState {
  QString currentPath;
  HWND itemWindow;
  HWND progressWindow;
  QString lastError;
};
ThreadState& Local() {
  thread_local ThreadState state;
  return state;
}

constexpr WPARAM kItemCode = 1060;  // WM_PST_ITEM code of a delivered item
constexpr uint32_t kPidAttrHidden = 0x10F4;  // PR_ATTR_HIDDEN

// Folder images of the folder tree.
constexpr int kImageCalendar = 1, kImageDrafts = 2, kImageInbox = 3, kImageJournal = 4,
              kImageNote = 5, kImageOutbox = 6, kImageSent = 7, kImageTask = 8,
              kImageDeleted = 9, kImageFolder = 10, kImageContact = 11, kImageStore = 12;
// The junk mail folder shows as a mail folder; its selected image (the tree draws only the image)
// tells the jobs which folder it is.
constexpr int kSelectedImageJunk = 16;

int ImageForFolder(const QString& containerClass, const QString& name, uint32_t identifier,
                   const std::map<uint32_t, int>& special) {
  const auto it = special.find(identifier);
  if (it != special.end()) return it->second;
  const QString cls = containerClass.toLower();
  if (cls.startsWith("ipf.appointment")) return kImageCalendar;
  if (cls.startsWith("ipf.contact")) return kImageContact;
  if (cls.startsWith("ipf.task")) return kImageTask;
  if (cls.startsWith("ipf.stickynote")) return kImageNote;
  if (cls.startsWith("ipf.journal")) return kImageJournal;
  // Only a store that names no Inbox of its own has it found by its English name.
  const bool inboxNamed =
      std::any_of(special.begin(), special.end(), [](const auto& entry) { return entry.second == kImageInbox; });
  if (!inboxNamed && name.compare("Inbox", Qt::CaseInsensitive) == 0) return kImageInbox;
  return kImageFolder;
}

struct FolderEntry {
  uint32_t identifier = 0;
  QString name;
  int image = kImageFolder;
  int selectedImage = kImageFolder;
  int parent = -1;
  bool recordLost = false;  // its own properties could not be read
  bool stray = false;       // found outside the tree (its parents lost or looping), shown below the top
};

bool IsHiddenFolder(const PropertyList& props) {
  const RawProperty* hidden = FindProperty(props, kPidAttrHidden);
  return hidden && hidden->type == pstformat::kTypeBoolean && !hidden->data.isEmpty() && hidden->data.at(0) != 0;
}

using FolderStop = std::function<bool()>;

// A folder as the tree shows it, or false when it is not shown (seen before or hidden).
bool ReadFolderEntry(Item* folder, int parent, const std::map<uint32_t, int>& special, std::set<uint32_t>& seen,
                     FolderEntry& entry) {
  entry.identifier = ItemIdentifier(folder);
  if (!seen.insert(entry.identifier).second) return false;  // a damaged file may loop
  entry.name = FolderName(folder);
  const PropertyList props = ReadRecordSet(folder, 0);
  // Folders Outlook hides (the store's own settings, other applications' data) are neither
  // shown nor, with all below them, saved or exported.
  if (IsHiddenFolder(props)) return false;
  entry.image = ImageForFolder(PropertyText(FindProperty(props, 0x3613)), entry.name,
                               entry.identifier, special);
  // A folder whose own record is lost is shown by the name its parent's table gives it.
  entry.recordLost = props.empty();
  if (entry.name.trimmed().isEmpty())
    entry.name = QStringLiteral("Folder %1").arg(entry.identifier);
  entry.parent = parent;
  return true;
}

// The folders below top (parent: top's place in out, -1 for the tree's root), each after its
// parent. Walked without recursion: a file may nest folders thousands of levels deep, and loops
// are stopped by the folders' identities, so no depth is too deep to be shown.
void CollectFolders(Item* top, int parent, const std::map<uint32_t, int>& special, std::set<uint32_t>& seen,
                    std::vector<FolderEntry>& out, std::map<uint32_t, ItemHandle>& items, const FolderStop& stop) {
  struct Level {
    Item* folder;
    int place;  // the folder's place in out
    int count;
    int next = 0;
  };
  std::vector<Level> path{{top, parent, SubFolderCount(top)}};
  while (!path.empty() && !stop()) {
    Level& level = path.back();
    if (level.next >= level.count) {
      path.pop_back();
      continue;
    }
    ItemHandle sub = SubFolder(level.folder, level.next++);
    FolderEntry entry;
    if (!sub || !ReadFolderEntry(sub.get(), level.place, special, seen, entry)) continue;
    out.push_back(entry);
    Item* held = sub.get();
    items[entry.identifier] = std::move(sub);
    path.push_back({held, int(out.size()) - 1, SubFolderCount(held)});
  }
}

// A folder and every folder below it, as the tree shows them.
void AddFolder(ItemHandle sub, int parent, const std::map<uint32_t, int>& special, std::set<uint32_t>& seen,
               std::vector<FolderEntry>& out, std::map<uint32_t, ItemHandle>& items, const FolderStop& stop) {
  FolderEntry entry;
  if (!ReadFolderEntry(sub.get(), parent, special, seen, entry)) return;
  out.push_back(entry);
  Item* held = sub.get();
  items[entry.identifier] = std::move(sub);
  CollectFolders(held, int(out.size()) - 1, special, seen, out, items, stop);
}

// What the user is told of the folders the tree could show only in part or elsewhere than the
// file puts them; empty where there is nothing to tell.
QString FolderNote(const std::vector<FolderEntry>& folders) {
  QStringList lines;
  for (const FolderEntry& f : folders) {
    if (f.recordLost)
      lines << QStringLiteral("The folder \"%1\" could not be recovered completely: its own record is lost.").arg(f.name);
    if (f.stray)
      lines << QStringLiteral("The folder \"%1\" is shown below the top of the folders: the folder above it "
                              "is lost, or the folders name each other as their parents.").arg(f.name);
  }
  return lines.join(u'\n');
}

QDateTime FileTimeToDateTime(const RawProperty* p) {
  if (!p || p->data.size() < 8) return {};
  quint64 ft = 0;
  std::memcpy(&ft, p->data.constData(), 8);
  if (ft == 0) return {};
  const qint64 msecs = qint64(ft / 10000) - 11644473600000LL;
  return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
}

// Opens an attachment's data where it was left: in a snapshot the content came from, or in the
// PST, found again by the content's locators. The caller holds the file's io lock.
// The message a thread read last, kept so that its attachments are read without loading the
// message from the file again. Used and replaced only under its file's io lock.
struct LastMessage {
  const OpenPst* pst = nullptr;  // compared only, never followed
  uint32_t pstId = 0;
  uint32_t generation = 0;
  ItemSource source = ItemSource::Allocated;
  uint32_t identifier = 0;
  int index = 0;
  ItemHandle item;

  bool Holds(const OpenPst& file, const MessageContent& content) const {
    return item && pst == &file && pstId == file.id && generation == file.generation && content.embeddingPath.empty() &&
           source == content.source && identifier == content.identifier && index == content.index;
  }
};
LastMessage& ThreadLastMessage() {
  thread_local LastMessage last;
  return last;
}

AttachmentOpener DataOpener(OpenPst& pst) {
  return [&pst](const MessageContent& owner, int index, int64_t* size, ChunkReader* read) {
    if (index < 0 || size_t(index) >= owner.attachments.size()) return false;
    const AttachmentContent& a = owner.attachments[size_t(index)];
    if (a.snapshotFile) return OpenSnapshotData(a, size, read);
    LastMessage& last = ThreadLastMessage();
    ItemHandle found = last.Holds(pst, owner) ? ItemHandle() : FindContentItem(pst.file, owner);
    if (found && owner.embeddingPath.empty()) {
      // Kept for this thread's next attachment of the message: a worker saving thousands of them
      // must not look the message up (all its subnodes) again for each.
      last.item.reset();
      last = LastMessage{&pst, pst.id, pst.generation, owner.source, owner.identifier, owner.index, std::move(found)};
    }
    Item* message = found ? found.get() : (last.Holds(pst, owner) ? last.item.get() : nullptr);
    ItemHandle item = message ? Attachment(message, index) : ItemHandle();
    auto stream = std::make_shared<pstformat::AttachmentStream>();
    if (!item || !OpenAttachmentStream(item.get(), stream.get())) return false;
    *size = stream->Size();
    *read = [stream](int64_t offset, char* buffer, int64_t n) { return stream->Read(offset, buffer, n); };
    return true;
  };
}

// Brings the items read since the last listing into the sorted part of pst.readItems (under
// lostMutex). Only what was read since is sorted, and only the part of the sorted items above its
// smallest is merged with it: a listing costs what was read since, not all items read before.
void MergeReadItems(OpenPst& pst) {
  std::vector<uint32_t>& items = pst.readItems;
  if (pst.readSortedCount == items.size()) return;
  const auto sortedEnd = items.begin() + std::ptrdiff_t(pst.readSortedCount);
  // An item read again is already among the sorted ones, or twice among those read since.
  auto newEnd = std::remove_if(sortedEnd, items.end(),
                               [&](uint32_t id) { return std::binary_search(items.begin(), sortedEnd, id); });
  std::sort(sortedEnd, newEnd);
  newEnd = std::unique(sortedEnd, newEnd);
  items.erase(newEnd, items.end());
  const auto middle = items.begin() + std::ptrdiff_t(pst.readSortedCount);
  if (middle != items.end())
    std::inplace_merge(std::upper_bound(items.begin(), middle, *middle), middle, items.end());
  pst.readSortedCount = items.size();
}

}  // namespace

PstEngine& PstEngine::Instance() {
  // Never destroyed: threads may call in while static objects are torn down.
  static PstEngine* engine = new PstEngine;
  return *engine;
}

void PstEngine::SetError(const QString& text) { Local().lastError = text; }

QString PstEngine::LastError() const { return Local().lastError; }

void PstEngine::SetParentWindows(HWND itemWindow, HWND progressWindow) {
  Local().itemWindow = itemWindow;
  Local().progressWindow = progressWindow;
}

std::shared_ptr<OpenPst> PstEngine::FindByPath(const QString& path) const {
  std::lock_guard lock(m_mutex);
  for (auto it = m_files.rbegin(); it != m_files.rend(); ++it)
    if (it->second->path == path) return it->second;
  return {};
}

std::shared_ptr<OpenPst> PstEngine::FindById(uint32_t id) const {
  std::lock_guard lock(m_mutex);
  const auto it = m_files.find(id);
  return it == m_files.end() ? nullptr : it->second;
}

std::shared_ptr<OpenPst> PstEngine::Current() const {
  if (auto pst = FindByPath(Local().currentPath)) return pst;
  std::lock_guard lock(m_mutex);
  return m_files.size() == 1 ? m_files.begin()->second : nullptr;
}

std::shared_ptr<OpenPst> PstEngine::OpenFile(const QString& path, const QString& tempFolder,
                                             bool advanced, QString* error) {
  auto pst = std::make_shared<OpenPst>();
  pst->path = path;
  pst->tempFolder = tempFolder;
  pst->advanced = advanced;
  QString pffError;
  if (path.isEmpty()) {
    *error = QStringLiteral("No file name was given.");
    return nullptr;
  }
  if (!QFileInfo(path).isFile()) {
    *error = QStringLiteral("The file \"%1\" does not exist or is not a file.").arg(path);
    return nullptr;
  }
  pst->identity = FileIdentityOf(path);
  if (!pst->file.Open(path, &pffError)) {
    *error = pffError;
    return nullptr;
  }
  // Special folders as the store names them; their images tell the jobs which they are.
  for (const auto& [nid, kind] : pst->file.SpecialFolders()) {
    switch (kind) {
      case SpecialFolder::IpmSubtree: pst->specialFolders[nid] = kImageFolder; break;
      case SpecialFolder::Inbox: pst->specialFolders[nid] = kImageInbox; break;
      case SpecialFolder::Outbox: pst->specialFolders[nid] = kImageOutbox; break;
      case SpecialFolder::SentItems: pst->specialFolders[nid] = kImageSent; break;
      case SpecialFolder::DeletedItems: pst->specialFolders[nid] = kImageDeleted; break;
      case SpecialFolder::Drafts: pst->specialFolders[nid] = kImageDrafts; break;
      case SpecialFolder::Junk: pst->junkFolder = nid; break;  // no image of its own
    }
  }
  return pst;
}

bool PstEngine::Open(const QString& path, const QString& tempFolder, bool advanced) {
  SetError({});
  auto existing = FindByPath(path);
  if (existing && existing->identity != FileIdentityOf(path)) {
    // Another file is at the path now, or the file was written since it was opened: what was
    // read of the old one (its index, folders and items) must not stand for the new content.
    Close(path);
    existing.reset();
  }
  if (existing) {
    // Already open: the same file serves both tree items.
    if (advanced) {
      std::lock_guard io(existing->io);
      existing->advanced = true;
    }
    Local().currentPath = path;
    return true;
  }
  QString error;
  auto pst = OpenFile(path, tempFolder, advanced, &error);
  if (!pst) {
    SetError(error);
    return false;
  }
  {
    std::lock_guard lock(m_mutex);
    pst->id = m_nextFileId++;
    m_files[pst->id] = pst;
  }
  Local().currentPath = path;
  return true;
}

bool PstEngine::Close(const QString& path) {
  std::vector<std::shared_ptr<OpenPst>> closing;
  {
    std::lock_guard lock(m_mutex);
    for (auto it = m_files.begin(); it != m_files.end();) {
      if (it->second->path == path) {
        closing.push_back(it->second);
        it = m_files.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = m_folders.begin(); it != m_folders.end();)
      it = it->second.pst.expired() || std::any_of(closing.begin(), closing.end(),
                                                   [&](auto& p) { return p->id == it->second.pstId; })
               ? m_folders.erase(it)
               : std::next(it);
  }
  if (Local().currentPath == path) Local().currentPath.clear();
  // The files close when the last reader lets go of them.
  return !closing.empty();
}

void PstEngine::CloseAll() {
  std::lock_guard lock(m_mutex);
  m_files.clear();
  m_folders.clear();
  Local().currentPath.clear();
}

void PstEngine::Select(const QString& path) { Local().currentPath = path; }

bool PstEngine::ShouldStop() {
  for (;;) {
    const int state = m_runState.load();
    if (state == RUN_STATE_STOP) return true;
    if (state != RUN_STATE_PAUSED) return false;
    ServingSleep(10);
  }
}

bool PstEngine::SendProgress(WPARAM code, LPARAM value) {
  const HWND window = Local().progressWindow;
  if (!window) return false;
  SendMessage(window, WM_PST_PROGRESS, code, value);
  return true;
}

HTREEITEM PstEngine::InsertFolder(TreeControl* tree, HTREEITEM parent, const QString& name,
                                  int image, FolderNode node, int selectedImage) {
  const HTREEITEM item = tree->InsertItem(name, image, selectedImage < 0 ? image : selectedImage, parent, TVI_LAST);
  if (!item) return nullptr;
  quintptr token;
  {
    std::lock_guard lock(m_mutex);
    token = m_nextFolderToken++;
    m_folders[item] = std::move(node);
  }
  tree->SetItemData(item, token);
  return item;
}

void PstEngine::FillFolders(TreeControl* tree, HTREEITEM parent, StaticText* status,
                            ProgressBar* bar) {
  SetError({});
  if (!tree || !parent) return;
  std::shared_ptr<OpenPst> pst;
  {
    std::lock_guard lock(m_mutex);
    const auto it = m_folders.find(parent);
    if (it != m_folders.end()) {
      // Every folder level is filled at once, so a folder item has nothing left to load.
      return;
    }
  }
  pst = FindByPath(tree->GetItemText(parent));
  if (!pst) pst = Current();
  if (!pst) {
    SetError(QStringLiteral("No open file belongs to this tree item."));
    return;
  }
  // A second fill of the same item (nothing removed in between) would duplicate the folders.
  for (HTREEITEM child = tree->GetChildItem(parent); child; child = tree->GetNextSiblingItem(child)) {
    std::lock_guard lock(m_mutex);
    const auto it = m_folders.find(child);
    if (it != m_folders.end() && it->second.pstId == pst->id) return;
  }

  if (status) status->SetWindowText(QStringLiteral("Reading folders of %1").arg(pst->path));
  std::vector<FolderEntry> folders;
  QString rootName;
  uint32_t rootId = 0;
  {
    std::lock_guard io(pst->io);
    if (!pst->file.RootFolder()) {
      SetError(QStringLiteral("The file \"%1\" has no readable root folder.").arg(pst->path));
      return;
    }
    // The tree shows the store as Outlook does: its visible root under the store's name.
    ItemHandle root = pst->file.StoreRoot();
    rootId = ItemIdentifier(root.get());
    rootName = pst->file.StoreName();
    // A store without a name of its own (an offline store's) is shown under its file's name, as
    // Outlook names the file after the account: the name its top folder has inside the file
    // ("IPM_SUBTREE") is no name for the user.
    if (rootName.trimmed().isEmpty() && !NamesTopOfFolders(FolderName(root.get()))) rootName = FolderName(root.get());
    if (rootName.trimmed().isEmpty()) rootName = QFileInfo(pst->path).completeBaseName();
    if (rootName.trimmed().isEmpty()) rootName = QStringLiteral("Root Folder");
    // Mail kept in the top folder itself gets a folder of the top's name beside the user's
    // folders: the store's item is no folder that is searched, saved or exported.
    if (HoldsMessages(root.get())) {
      FolderEntry own;
      own.identifier = rootId;
      own.name = FolderName(root.get());
      if (own.name.trimmed().isEmpty()) own.name = QStringLiteral("Top of Personal Folders");
      own.recordLost = ReadRecordSet(root.get(), 0).empty();
      folders.push_back(own);
    }
    std::set<uint32_t> seen{rootId};
    const FolderStop stop = [this] { return m_runState.load() == RUN_STATE_STOP; };
    CollectFolders(root.get(), -1, pst->specialFolders, seen, folders, pst->folderItems, stop);
    // Folders the root does not reach, their parents lost or looping, are shown below the top
    // with every folder below them.
    for (uint32_t head : pst->file.StrayFolders()) {
      if (stop() || seen.count(head)) continue;
      ItemHandle stray = pst->file.ItemById(head);
      if (!stray || !IsFolderType(ItemType(stray.get()))) continue;
      const size_t at = folders.size();
      AddFolder(std::move(stray), -1, pst->specialFolders, seen, folders, pst->folderItems, stop);
      if (folders.size() > at) folders[at].stray = true;
    }
    for (FolderEntry& f : folders)
      f.selectedImage = f.identifier == pst->junkFolder ? kSelectedImageJunk : f.image;
    pst->folderItems[rootId] = std::move(root);
    // The folders were read: whatever the index lost was looked for in the file's own pages. The
    // user is told that the index was damaged, so that what is shown is not taken for the whole.
    if (pst->file.IndexDamaged())
      SetError(QStringLiteral("The file's index is damaged: its folders and items were read from what is left of the "
                              "index and from the file's own pages, and some may be missing."));
  }
  const QString folderNote = FolderNote(folders);

  if (bar) {
    bar->SetRange32(0, int(folders.size()) + 1);
    bar->SetPos(0);
  }
  FolderNode rootNode{pst, pst->id, FolderKind::Store, rootId};
  const HTREEITEM rootItem = InsertFolder(tree, parent, rootName, kImageStore, rootNode);
  if (!rootItem) return;
  std::vector<HTREEITEM> items(folders.size(), nullptr);
  for (size_t i = 0; i < folders.size(); ++i) {
    if (ShouldStop()) break;
    const FolderEntry& f = folders[i];
    const HTREEITEM under = f.parent < 0 ? rootItem : items[size_t(f.parent)];
    if (!under) continue;
    if (status) status->SetWindowText(f.name);
    items[i] = InsertFolder(tree, under, f.name, f.image,
                            FolderNode{pst, pst->id, FolderKind::Normal, f.identifier}, f.selectedImage);
    if (bar) bar->SetPos(int(i) + 1);
  }
  tree->Expand(rootItem, TVE_EXPAND);

  if (pst->advanced && m_runState.load() != RUN_STATE_STOP) {
    bool scan;
    {
      std::shared_lock io(pst->io);
      scan = !pst->recoveryDone;
    }
    if (scan) {
      SendProgress(PST_PROGRESS_RECOVERY_BEGIN, 0);
      if (status) status->SetWindowText(QStringLiteral("Recovering deleted items..."));
      RunRecovery(pst);
      SendProgress(PST_PROGRESS_RECOVERY_END, 0);
    }
    InsertRecoveredFolders(tree, rootItem, pst);
  }
  if (bar) bar->SetPos(int(folders.size()) + 1);
  if (status) status->SetWindowText(QString());
  if (!folderNote.isEmpty() && LastError().isEmpty()) SetError(folderNote);
}

void PstEngine::RunRecovery(const std::shared_ptr<OpenPst>& pst) {
  std::mutex doneMutex;
  bool done = false;
  bool ok = false;
  QString error;
  // The scan runs on its own thread, holding the file; this thread only watches the run
  // state, holds no lock and serves what is sent to it meanwhile.
  std::thread scanner([&] {
    bool result;
    {
      std::lock_guard io(pst->io);
      result = pst->file.RecoverItems(&error);
    }
    std::lock_guard lock(doneMutex);
    ok = result;
    done = true;
  });
  bool aborted = false;
  {
    std::unique_lock lock(doneMutex);
    while (!done) {
      if (!aborted && m_runState.load() == RUN_STATE_STOP) {
        pst->file.SignalAbort();
        aborted = true;
      }
      lock.unlock();
      ServingSleep(10);
      lock.lock();
    }
  }
  scanner.join();

  std::lock_guard io(pst->io);
  pst->recovered.clear();
  if (aborted) {
    // The reader keeps the abort flag; reopen so the file reads normally again.
    QString reopenError;
    pst->folderItems.clear();  // handles of the closed file
    ++pst->generation;
    pst->file.Close();
    if (!pst->file.Open(pst->path, &reopenError)) SetError(reopenError);
    pst->recoveryAborted = true;
  } else {
    if (!ok && !error.isEmpty()) SetError(error);
    const int count = pst->file.RecoveredCount();
    for (int i = 0; i < count; ++i) {
      ItemHandle item = pst->file.RecoveredItem(i);
      if (!item || IsFolderType(ItemType(item.get()))) continue;
      pst->recovered.push_back({ItemSource::Recovered, ItemIdentifier(item.get()), i, nullptr});
    }
  }
  ListOrphans(*pst);
  pst->recoveryDone = true;
}

void PstEngine::ListOrphans(OpenPst& pst) {
  // Orphans are found while the file's index is read; they need no scan. A list from a snapshot
  // may lack some (those of the folders the store keeps for itself): only those are added.
  std::set<uint32_t> listed;
  for (const SnapshotItem& item : pst.recovered)
    if (item.source == ItemSource::Orphan) listed.insert(item.identifier);
  const int orphans = pst.file.OrphanCount();
  for (int i = 0; i < orphans; ++i) {
    ItemHandle item = pst.file.OrphanItem(i);
    if (!item || IsFolderType(ItemType(item.get())) || listed.count(ItemIdentifier(item.get()))) continue;
    pst.recovered.push_back({ItemSource::Orphan, ItemIdentifier(item.get()), i, nullptr});
  }
}

void PstEngine::InsertRecoveredFolders(TreeControl* tree, HTREEITEM under,
                                       const std::shared_ptr<OpenPst>& pst) {
  bool hasRecovered = false, hasOrphans = false;
  {
    std::shared_lock io(pst->io);
    for (const SnapshotItem& item : pst->recovered)
      (item.source == ItemSource::Orphan ? hasOrphans : hasRecovered) = true;
  }
  if (hasRecovered)
    InsertFolder(tree, under, QStringLiteral("Recovered Items"), kImageDeleted,
                 FolderNode{pst, pst->id, FolderKind::Recovered, 0});
  if (hasOrphans)
    InsertFolder(tree, under, QStringLiteral("Orphan Items"), kImageFolder,
                 FolderNode{pst, pst->id, FolderKind::Orphan, 0});
}

bool PstEngine::ListItems(HTREEITEM folderItem, int32_t* total, bool* unreadable) {
  SetError({});
  if (total) *total = -1;
  if (unreadable) *unreadable = false;
  // A folder, or items of it, that could not be read: the error says which, and the caller is told.
  const auto failListing = [&](const QString& error) {
    SetError(error);
    if (unreadable) *unreadable = true;
    return true;
  };
  FolderNode node;
  {
    std::lock_guard lock(m_mutex);
    const auto it = m_folders.find(folderItem);
    if (it == m_folders.end()) return true;
    node = it->second;
  }
  std::shared_ptr<OpenPst> pst = node.pst.lock();
  if (!pst) return true;

  auto deliver = [&](PropertyList props, uint64_t locator1, uint64_t locator3, bool marked) {
    AddAppointmentDates(&props);
    CQMPropertyBag* header = BuildBag(props, ItemCodePage(props));
    header->m_nLocator1 = locator1;
    header->m_nLocator2 = pst->id;
    header->m_nLocator3 = locator3;
    header->m_bMarked = marked ? 1 : 0;
    {
      std::lock_guard lock(pst->lostMutex);
      const auto lost = pst->lostByItem.find({locator1, locator3});
      if (lost != pst->lostByItem.end()) header->m_lstLost = lost->second;
    }
    if (HWND window = Local().itemWindow)
      SendMessage(window, WM_PST_ITEM, kItemCode, reinterpret_cast<LPARAM>(header));
    delete header;
    SendProgress(PST_PROGRESS_ITEM, 0);
  };

  if (node.kind == FolderKind::Store) {
    if (total) *total = 0;
    SendProgress(PST_PROGRESS_TOTAL, 0);
    return true;
  }
  if (node.kind == FolderKind::Normal) {
    // The folder's contents table gives every item's header; no message is opened.
    std::unique_ptr<FolderListing> listing;
    uint32_t generation = 0;
    // Called with io shared: the folder's handle from the fill is only looked up, never added.
    const auto openListing = [&]() -> bool {
      ItemHandle found;
      Item* folder = nullptr;
      if (const auto it = pst->folderItems.find(node.identifier); it != pst->folderItems.end()) {
        folder = it->second.get();
      } else {
        found = pst->file.ItemById(node.identifier);
        if (!found) {
          ItemHandle root = pst->file.RootFolder();
          if (root && ItemIdentifier(root.get()) == node.identifier) found = std::move(root);
        }
        folder = found.get();
      }
      if (!folder) return false;
      listing = std::make_unique<FolderListing>(folder);
      generation = pst->generation;
      return true;
    };
    int count = 0;
    {
      std::shared_lock io(pst->io);
      if (openListing()) count = listing->Count();
    }
    if (!listing || listing->Unreadable()) return failListing(QStringLiteral("The folder cannot be read."));
    if (total) *total = count;
    SendProgress(PST_PROGRESS_TOTAL, count);
    int unreadRows = 0;
    // Items left out are counted and told, never dropped without a word.
    const auto tellUnreadable = [&] {
      if (unreadRows > 0)
        failListing(QStringLiteral("%1 of %2 items of this folder could not be read.").arg(unreadRows).arg(count));
    };
    // Rows are read a batch per hold of the file's lock, so that a reopen of the file (a skipped
    // scan) never waits for a whole folder.
    constexpr int kRowsPerLock = 16;
    struct Row {
      PropertyList props;
      uint32_t identifier = 0;
    };
    std::vector<Row> rows;
    rows.reserve(kRowsPerLock);

    for (int start = 0; start < count; start += kRowsPerLock) {
      if (ShouldStop()) {
        tellUnreadable();
        return false;
      }
      rows.clear();
      {
        std::shared_lock io(pst->io);
        // A skipped scan reopens the file: the listing is read again from the new handles.
        if (generation != pst->generation && (!openListing() || listing->Unreadable()))
          return failListing(QStringLiteral("The folder cannot be read."));
        std::lock_guard read(pst->lostMutex);
        MergeReadItems(*pst);
        for (int i = start; i < std::min(count, start + kRowsPerLock); ++i) {
          Row row;
          if (listing->Row(i, &row.identifier, &row.props)) {
            // An item read already is listed as it holds, its row checked against it.
            if (std::binary_search(pst->readItems.begin(), pst->readItems.end(), row.identifier))
              listing->CheckRow(row.identifier, &row.props);
            CheckAppointmentAttachments(&row.props, [&] { return pst->file.ItemById(row.identifier); });
            rows.push_back(std::move(row));
          } else {
            ++unreadRows;
          }
        }
      }
      for (size_t r = 0; r < rows.size(); ++r) {
        if (r > 0 && ShouldStop()) {
          tellUnreadable();
          return false;
        }
        deliver(std::move(rows[r].props), rows[r].identifier, 0, false);
      }
    }
    tellUnreadable();
    return true;
  }

  const ItemSource wanted =
      node.kind == FolderKind::Orphan ? ItemSource::Orphan : ItemSource::Recovered;
  std::vector<SnapshotItem> entries;
  {
    std::shared_lock io(pst->io);
    for (const SnapshotItem& item : pst->recovered)
      if (item.source == wanted) entries.push_back(item);
  }
  if (total) *total = static_cast<int32_t>(entries.size());
  SendProgress(PST_PROGRESS_TOTAL, LPARAM(entries.size()));
  for (const SnapshotItem& entry : entries) {
    if (ShouldStop()) return false;
    PropertyList props;
    if (entry.content) {
      props = entry.content->props;
    } else {
      std::shared_lock io(pst->io);
      ItemHandle item = pst->file.ItemFrom(entry.source, entry.identifier, entry.index);
      if (item) {
        props = ReadRecordSet(item.get(), 0);
        CheckAppointmentAttachments(&props, [&] { return std::move(item); });
      }
    }
    const uint64_t locator3 = (uint64_t(entry.source) << 32) | uint32_t(entry.index);
    deliver(std::move(props), entry.identifier, locator3, true);
  }
  return true;
}

std::shared_ptr<MessageContent> PstEngine::ReadContent(const std::shared_ptr<OpenPst>& pst,
                                                       uint64_t locator1, uint64_t locator3,
                                                       QString* error) {
  const auto source = ItemSource(locator3 >> 32);
  const int index = int(locator3 & 0xFFFFFFFF);
  const auto identifier = uint32_t(locator1);
  std::shared_lock io(pst->io);
  if (source != ItemSource::Allocated) {
    for (const SnapshotItem& item : pst->recovered)
      if (item.source == source && item.index == index && item.identifier == identifier &&
          item.content)
        return item.content;
  }
  ItemHandle item = pst->file.ItemFrom(source, identifier, index);
  if (!item) {
    *error = QStringLiteral("The item %1 cannot be read from \"%2\".").arg(identifier).arg(pst->path);
    return nullptr;
  }
  auto content = ReadMessageContent(item.get());
  // Every level remembers the item, so that attachment data can be found again when saved.
  SetContentLocation(content.get(), source, identifier, index);
  LastMessage& last = ThreadLastMessage();
  last.item.reset();
  last = LastMessage{pst.get(), pst->id, pst->generation, source, identifier, index, std::move(item)};
  return content;
}

void PstEngine::FillRecord(const std::shared_ptr<MessageContent>& content, CQMMessageInfo* info,
                           uint32_t pstId) {
  uint64_t token;
  {
    std::lock_guard lock(m_mutex);
    token = m_nextRecordToken++;
    m_records[token] = RecordEntry{content, pstId};
  }
  info->m_strEngineText = QString::number(token);
  info->m_bEngineFlag = 1;
  const uint32_t codePage = ItemCodePage(content->props);
  info->m_pProps = BuildBag(content->props, codePage);
  info->m_pProps->m_lstLost = LostValueRecords(*content);

  info->m_pRecipients = new CQMRecipientList;
  info->m_pRecipients->m_pList = new CQMRecipientPtrList;
  for (const PropertyList& r : content->recipients) {
    auto* recipient = new CQMRecipient;
    recipient->m_pProps = BuildBag(r, codePage);
    info->m_pRecipients->m_pList->append(recipient);
  }

  info->m_pAttachments = new CQMAttachmentList;
  info->m_pAttachments->m_pList = new CQMAttachmentPtrList;
  for (size_t i = 0; i < content->attachments.size(); ++i) {
    const AttachmentContent& a = content->attachments[i];
    auto* attachment = new CQMAttachmentInfo;
    attachment->m_pProps = BuildBag(a.props, codePage);
    attachment->m_strFileName = AttachmentFileName(a.props);
    attachment->m_nEngineData1[0] = token;
    attachment->m_nEngineData1[1] = i;
    attachment->m_nEngineData1[2] = pstId;
    attachment->m_nEngineData2[0] = uint64_t(a.kind);
    info->m_pAttachments->m_pList->append(attachment);
  }
}

void PstEngine::FetchMessage(uint64_t locator1, uint32_t locator2, uint64_t locator3,
                             CQMMessageInfo* info, bool marked) {
  SetError({});
  if (!info) return;
  std::shared_ptr<OpenPst> pst = FindById(locator2);
  if (!pst) {
    SetError(QStringLiteral("The file of this item is no longer open."));
    return;
  }
  // The marker and the locator agree for items we listed; an item marked recovered must not
  // be looked up among the allocated ones.
  if (marked && (locator3 >> 32) == 0) return;
  QString error;
  std::shared_ptr<MessageContent> content = ReadContent(pst, locator1, locator3, &error);
  if (!content) {
    SetError(error);
    return;
  }
  if (info->m_pProps || info->m_pRecipients || info->m_pAttachments) Release(info);
  FillRecord(content, info, pst->id);
  info->m_pProps->m_nLocator1 = locator1;
  info->m_pProps->m_nLocator2 = locator2;
  info->m_pProps->m_nLocator3 = locator3;
  info->m_pProps->m_bMarked = marked ? 1 : 0;
  std::lock_guard lock(pst->lostMutex);
  if (!info->m_pProps->m_lstLost.isEmpty()) pst->lostByItem[{locator1, locator3}] = info->m_pProps->m_lstLost;
  if (ItemSource(locator3 >> 32) == ItemSource::Allocated) {
    pst->readItems.push_back(uint32_t(locator1));
  }
}

void PstEngine::MapNamed(CQMMessageInfo* info) {
  if (!info) return;
  std::shared_ptr<MessageContent> content;
  {
    std::lock_guard lock(m_mutex);
    const auto it = m_records.find(info->m_strEngineText.toULongLong());
    if (it == m_records.end()) return;
    content = it->second.content;
  }
  MapNamedProperties(info->m_pProps, content->props);
  if (info->m_pRecipients && info->m_pRecipients->m_pList) {
    const auto& list = *info->m_pRecipients->m_pList;
    for (qsizetype i = 0; i < list.size() && size_t(i) < content->recipients.size(); ++i)
      if (list[i]) MapNamedProperties(list[i]->m_pProps, content->recipients[size_t(i)]);
  }
  if (info->m_pAttachments && info->m_pAttachments->m_pList) {
    const auto& list = *info->m_pAttachments->m_pList;
    for (qsizetype i = 0; i < list.size() && size_t(i) < content->attachments.size(); ++i)
      if (list[i]) MapNamedProperties(list[i]->m_pProps, content->attachments[size_t(i)].props);
  }
}

void PstEngine::Release(CQMMessageInfo* info) {
  if (!info) return;
  // The message kept for its attachments goes with the record (its memory only: no file access).
  ThreadLastMessage().item.reset();
  {
    std::lock_guard lock(m_mutex);
    m_records.erase(info->m_strEngineText.toULongLong());
  }
  info->m_strEngineText.clear();
  info->m_bEngineFlag = 0;
  info->ReleaseParts();
}

QString PstEngine::TempFolderPath() {
  const QString folder = PrivateTempFolder() + QStringLiteral("/PSTEngine");
  QDir().mkpath(folder);
  return folder;
}

QString PstEngine::TempFolderName() {
  const QString folder = TempFolderPath() + QStringLiteral("/Attachments");
  QDir().mkpath(folder);
  return folder;
}

bool PstEngine::FindAttachment(const CQMAttachmentInfo* attachment, std::shared_ptr<MessageContent>* content,
                               uint32_t* pstId) {
  {
    std::lock_guard lock(m_mutex);
    const auto it = m_records.find(attachment->m_nEngineData1[0]);
    if (it != m_records.end()) {
      *content = it->second.content;
      *pstId = it->second.pstId;
    }
  }
  if (*content && attachment->m_nEngineData1[1] < (*content)->attachments.size()) return true;
  SetError(QStringLiteral("The attachment's message has been released."));
  return false;
}

bool PstEngine::CopyAttachmentData(const MessageContent& content, size_t index, uint32_t pstId,
                                   const std::function<bool(const char*, int64_t)>& sink, bool* complete) {
  const AttachmentContent& a = content.attachments[index];
  *complete = false;
  if (!a.dataInFile) return true;
  std::shared_ptr<OpenPst> pst = FindById(pstId);
  if (!pst) {
    SetError(QStringLiteral("The file of this item is no longer open."));
    return false;
  }
  // The data is copied from where it was left a chunk at a time, never held whole.
  std::shared_lock io(pst->io);
  int64_t size = 0;
  ChunkReader read;
  if (!DataOpener(*pst)(content, int(index), &size, &read)) return true;
  bool copied = true;
  const bool written = CopyData(size, read, sink, &copied);
  *complete = copied && a.dataComplete;
  return written;
}

QString PstEngine::SaveAttachment(const QString& folder, CQMAttachmentInfo* attachment) {
  SetError({});
  if (!attachment) return {};
  std::shared_ptr<MessageContent> content;
  uint32_t pstId = 0;
  if (!FindAttachment(attachment, &content, &pstId)) return {};
  const size_t index = attachment->m_nEngineData1[1];
  const AttachmentContent& a = content->attachments[index];
  if (a.kind == kAttachmentItem || a.embedded) return {};
  if (a.kind != kAttachmentData) return {};
  QString name = attachment->GetFileName();
  if (name.isEmpty()) name = AttachmentFileName(a.props);
  const QString target = folder.isEmpty() ? TempFolderName() : folder;
  QString error;
  bool complete = false;
  const QString path = WriteUniqueFile(
      target, name,
      [&](QFile& file, QString* why) {
        const bool copied = CopyAttachmentData(*content, index, pstId, [&](const char* bytes, int64_t size) {
          if (file.write(bytes, size) == size) return true;
          *why = QStringLiteral("Cannot write \"%1\": %2").arg(file.fileName(), file.errorString());
          return false;
        }, &complete);
        if (!copied && why->isEmpty()) *why = LastError();
        return copied;
      },
      &error);
  if (path.isEmpty()) SetError(error);
  // What could be read is saved; the error text with a path tells the caller it is incomplete.
  else if (!complete) SetError(QStringLiteral("The attachment's data could not be read completely."));
  return path;
}

bool PstEngine::ReadAttachmentData(CQMAttachmentInfo* attachment, QByteArray* data, int64_t limit) {
  SetError({});
  if (!attachment || !data) return false;
  data->clear();
  std::shared_ptr<MessageContent> content;
  uint32_t pstId = 0;
  if (!FindAttachment(attachment, &content, &pstId)) return false;
  const size_t index = attachment->m_nEngineData1[1];
  const AttachmentContent& a = content->attachments[index];
  if (a.kind != kAttachmentData || a.embedded) return false;
  bool complete = false;
  const bool copied = CopyAttachmentData(*content, index, pstId, [&](const char* bytes, int64_t size) {
    if (data->size() + size > limit) return false;
    data->append(bytes, qsizetype(size));
    return true;
  }, &complete);
  if (!copied) {
    data->clear();
    if (LastError().isEmpty()) SetError(QStringLiteral("The attachment is larger than %1 bytes.").arg(limit));
    return false;
  }
  if (!complete) SetError(QStringLiteral("The attachment's data could not be read completely."));
  return true;
}

uint32_t PstEngine::SaveAllAttachments(CQMMessageInfo* info, const QString& folder) {
  if (!info || !info->m_pAttachments || !info->m_pAttachments->m_pList) return 0;
  uint32_t count = 0;
  for (CQMAttachmentInfo* attachment : *info->m_pAttachments->m_pList) {
    if (!attachment || attachment->IsEmbeddedMessage() ||
        attachment->m_nEngineData2[0] == uint64_t(kAttachmentItem))
      continue;
    const QString path = SaveAttachment(folder, attachment);
    if (path.isEmpty()) continue;
    attachment->m_strFile = path;
    if (!folder.isEmpty()) attachment->m_bKeep = 1;
    ++count;
  }
  return count;
}

bool PstEngine::FillEmbedded(CQMAttachmentInfo* attachment, CQMMessageInfo* info) {
  SetError({});
  if (!attachment || !info) return false;
  std::shared_ptr<MessageContent> content;
  uint32_t pstId = 0;
  {
    std::lock_guard lock(m_mutex);
    const auto it = m_records.find(attachment->m_nEngineData1[0]);
    if (it != m_records.end()) {
      content = it->second.content;
      pstId = it->second.pstId;
    }
  }
  const size_t index = attachment->m_nEngineData1[1];
  if (!content || index >= content->attachments.size()) return false;
  std::shared_ptr<MessageContent> embedded = content->attachments[index].embedded;
  if (!embedded) {
    SetError(QStringLiteral("The embedded message cannot be read."));
    return false;
  }
  if (info->m_pProps || info->m_pRecipients || info->m_pAttachments) Release(info);
  FillRecord(embedded, info, pstId);
  return true;
}

void PstEngine::SetAttachmentFileTime(CQMAttachmentInfo* attachment) {
  if (!attachment || attachment->m_strFile.isEmpty()) return;
  std::shared_ptr<MessageContent> content;
  {
    std::lock_guard lock(m_mutex);
    const auto it = m_records.find(attachment->m_nEngineData1[0]);
    if (it != m_records.end()) content = it->second.content;
  }
  const size_t index = attachment->m_nEngineData1[1];
  if (!content || index >= content->attachments.size()) return;
  const PropertyList& props = content->attachments[index].props;
  QDateTime when = FileTimeToDateTime(FindProperty(props, 0x3008));
  if (!when.isValid()) when = FileTimeToDateTime(FindProperty(props, 0x3007));
  if (!when.isValid()) return;
  QFile file(attachment->m_strFile);
  if (file.open(QIODevice::ReadWrite)) file.setFileTime(when, QFileDevice::FileModificationTime);
}

bool PstEngine::SaveSnapshot(const QString& pstPath, const QString& snapshotPath) {
  SetError({});
  std::shared_ptr<OpenPst> pst = FindByPath(pstPath);
  if (!pst) {
    SetError(QStringLiteral("The file \"%1\" is not open.").arg(pstPath));
    return false;
  }
  Snapshot snapshot;
  snapshot.pstPath = pst->path;
  const QFileInfo pstInfo(pst->path);
  snapshot.pstSize = pstInfo.size();
  snapshot.pstModified = pstInfo.lastModified().toMSecsSinceEpoch();
  int unreadable = 0;
  QString error;
  {
    std::shared_lock io(pst->io);
    snapshot.pstFingerprint = pst->file.Fingerprint();
    snapshot.advanced = pst->advanced && pst->recoveryDone;
    // A skipped scan stays skipped: a reload scans again.
    snapshot.scanSkipped = snapshot.advanced && pst->recoveryAborted;
    snapshot.items = pst->recovered;
    // Each item is read while it is written; its attachments' data is copied from the file a
    // chunk at a time.
    const auto contentOf = [&](const SnapshotItem& item) {
      ItemHandle found = pst->file.ItemFrom(item.source, item.identifier, item.index);
      if (!found) {
        ++unreadable;
        return std::make_shared<MessageContent>();
      }
      auto content = ReadMessageContent(found.get());
      SetContentLocation(content.get(), item.source, item.identifier, item.index);
      return content;
    };
    if (!WriteSnapshot(snapshotPath, snapshot, &error, contentOf, DataOpener(*pst))) {
      SetError(error);
      return false;
    }
  }
  // Saved, but the caller learns what is missing from it.
  if (unreadable > 0)
    SetError(QStringLiteral("%1 recovered item(s) could not be read and were saved without their content.")
                 .arg(unreadable));
  return true;
}

bool PstEngine::LoadSnapshot(const QString& snapshotPath) {
  SetError({});
  Snapshot snapshot;
  QString error;
  if (!ReadSnapshot(snapshotPath, &snapshot, &error)) {
    SetError(error);
    return false;
  }
  const QFileInfo pstInfo(snapshot.pstPath);
  if (!pstInfo.exists()) {
    SetError(QStringLiteral("The file \"%1\" that the snapshot was made from is not there: it was moved, renamed "
                            "or deleted.").arg(snapshot.pstPath));
    return false;
  }
  const QString changed = QStringLiteral("The file \"%1\" is not the one the snapshot was made from, or has changed "
                                         "since the snapshot was saved.").arg(snapshot.pstPath);
  if (pstInfo.size() != snapshot.pstSize ||
      (snapshot.pstModified >= 0 && pstInfo.lastModified().toMSecsSinceEpoch() != snapshot.pstModified)) {
    SetError(changed);
    return false;
  }
  auto pst = OpenFile(snapshot.pstPath, QString(), snapshot.advanced, &error);
  if (!pst) {
    SetError(QStringLiteral("The file \"%1\" that the snapshot was made from cannot be opened: %2")
                 .arg(snapshot.pstPath, error));
    return false;
  }
  // A file of the same size and time is the same file only where its header and index roots are
  // (older snapshots recorded neither: their size is all there is to go by).
  if (!snapshot.pstFingerprint.isEmpty() && pst->file.Fingerprint() != snapshot.pstFingerprint) {
    SetError(changed);
    return false;
  }
  if (FindByPath(snapshot.pstPath)) Close(snapshot.pstPath);
  pst->recovered = std::move(snapshot.items);
  pst->recoveryDone = snapshot.advanced && !snapshot.scanSkipped;
  if (pst->recoveryDone) ListOrphans(*pst);
  {
    std::lock_guard lock(m_mutex);
    pst->id = m_nextFileId++;
    m_files[pst->id] = pst;
  }
  Local().currentPath = pst->path;
  return true;
}

}  // namespace pstengine
