#include "companions/pstengine/StoreFile.h"

#include "engine/records/QMRecords.h"
#include "util/UserAttachment.h"

#include <QCryptographicHash>

#include <QStringDecoder>
#include <QtEndian>
#include <QtGlobal>
#include <algorithm>
#include <cstring>
#include <optional>
#include <set>

namespace pstengine {

using namespace pstformat;

namespace {

constexpr int kAttachByValue = 1;
constexpr int kAttachByReference = 2;
constexpr int kAttachByRefResolve = 3;
constexpr int kAttachByRefOnly = 4;
constexpr int kAttachEmbeddedMessage = 5;
constexpr int kAttachOle = 6;

bool IsMessageNid(uint32_t nid) {
  const uint32_t type = NidTypeOf(nid);
  return type == kNidTypeNormalMessage || type == kNidTypeAssocMessage;
}

// The values a listed row's header commonly gets past its cells: its sender, an appointment's
// start and end twice over (the message's own, and as the list dates them). A header that
// gets more still grows.
constexpr size_t kRowRoom = 7;

// room: how many values the caller may add, reserved with the rest.
PropertyList ToPropertyList(MessageStore* store, const PropertyValues& values, size_t room = 0) {
  PropertyList props;
  props.reserve(values.size() + room);
  for (const PropertyValue& v : values) {
    RawProperty p;
    p.id = v.id;
    p.type = v.type;
    p.data = v.data;
    if (p.id >= kFirstNamedId && store) {
      if (const NamedProperty* named = store->Names().Find(uint16_t(p.id))) {
        p.hasName = true;
        p.guid = named->guidText;
        p.numericName = named->numeric;
        p.nameNumber = named->number;
        p.name = named->name;
      }
    }
    props.push_back(std::move(p));
  }
  return props;
}

ItemHandle NewItem(int kind, uint32_t nid, MessageStore* store) {
  auto item = std::make_unique<Item>();
  item->kind = kind;
  item->nid = nid;
  item->store = store;
  return item;
}

// A message's item; none where the message could not be opened.
ItemHandle NewMessageItem(MessageStore* store, uint32_t nid, Message opened) {
  if (!opened.IsValid()) return {};
  ItemHandle item = NewItem(kItemMessage, nid, store);
  item->message = std::make_shared<Message>(std::move(opened));
  return item;
}

void LoadFolders(Item* folder) {
  if (folder->foldersLoaded || !folder->store) return;
  folder->foldersLoaded = true;
  folder->subFolders = folder->store->SubFolders(folder->nid);
}

void LoadMessages(Item* folder) {
  if (folder->messagesLoaded || !folder->store) return;
  folder->messagesLoaded = true;
  folder->subMessages = folder->store->FolderMessages(folder->nid);
}

constexpr uint32_t kPidIpmSubtreeEntryId = 0x35E0;
constexpr uint16_t kPidOfflineFolderId = 0x67F4;  // an offline store's id of a folder: replica, counter
constexpr uint32_t kNidReceiveFolderTable = 0x62B;  // message class, folder node
constexpr uint16_t kPidReceiveFolderNid = 0x6605;
constexpr uint32_t kPidSenderName = 0x0C1A;
constexpr uint32_t kPidSenderEmail = 0x0C1F;
constexpr uint32_t kPidSentRepresentingName = 0x0042;
constexpr uint16_t kPidStartDate = 0x0060, kPidEndDate = 0x0061;

}  // namespace

// Names Outlook and other writers give the top of the personal folders, for a store object that
// no longer names it.
bool NamesTopOfFolders(const QString& name) {
  const QString n = name.trimmed();
  static const char* const kNames[] = {"Top of Personal Folders", "Top of Outlook data file",
                                       "Top of Information Store", "IPM_SUBTREE"};
  for (const char* known : kNames)
    if (n.compare(QLatin1String(known), Qt::CaseInsensitive) == 0) return true;
  return n.startsWith(QLatin1String("Top of "), Qt::CaseInsensitive);
}

QString DecodeAnsi(const QByteArray& bytes) {
  QStringDecoder decoder("windows-1252");
  if (!decoder.isValid()) return QString::fromLatin1(bytes);
  return decoder.decode(bytes);
}

StoreFile::StoreFile() = default;

StoreFile::~StoreFile() { Close(); }

bool StoreFile::Open(const QString& path, QString* error) {
  Close();
  auto store = std::make_unique<pstformat::MessageStore>();
  QString reason, detail;
  if (!store->Open(path, &reason, &detail)) {
    qWarning("pstengine: %s refused: %s (%s)", qUtf8Printable(path), qUtf8Printable(reason),
             qUtf8Printable(detail));
    // One sentence naming the file; the detail is in the log.
    if (error)
      *error = reason.startsWith(QStringLiteral("The file "))
                   ? QStringLiteral("The file \"%1\" %2").arg(path, reason.mid(9))
                   : reason;
    return false;
  }

  m_store = std::move(store);
  m_open = true;
  m_abort = false;
  return true;
}

void StoreFile::Close() {
  m_store.reset();
  m_open = false;
  m_recovered.clear();
  std::lock_guard lock(m_orphansMutex);
  m_orphans.clear();
  m_orphansFound = false;
}

QByteArray StoreFile::Fingerprint() {
  if (!m_open) return {};
  pstformat::NodeDatabase& db = m_store->Nodes();
  const qsizetype page = db.FormatBits() == 65 ? 4096 : 512;
  QCryptographicHash hash(QCryptographicHash::Sha256);
  QByteArray bytes;
  for (const auto& [at, size] : {std::pair<uint64_t, qsizetype>{0, 564}, {db.NodeTreeRootOffset(), page},
                                 {db.BlockTreeRootOffset(), page}}) {
    if (!db.ReadAt(at, qMin<qsizetype>(size, qsizetype(db.FileSize() - qMin<uint64_t>(at, db.FileSize()))), &bytes)) return {};
    hash.addData(bytes);
  }
  return hash.result();
}

int StoreFile::FormatBits() const { return m_open ? m_store->Nodes().FormatBits() : 0; }

int StoreFile::ContentType() const { return m_open ? m_store->Nodes().ContentType() : 0; }

bool StoreFile::IndexDamaged() const {
  if (!m_open) return false;
  const pstformat::SalvageReport salvage = m_store->Nodes().Salvage();
  return salvage.nodeTreeDamaged || salvage.blockTreeDamaged || salvage.damagedPages > 0;
}

ItemHandle StoreFile::RootFolder(QString* error) {
  if (!m_open) return {};
  if (!m_store->Nodes().FindNode(kNidRootFolder)) {
    // Without its own node the root still has a place: its children name it as their parent.
    if (m_store->Nodes().Children(kNidRootFolder).empty()) {
      if (error) *error = QStringLiteral("The file has no readable root folder.");
      return {};
    }
  }
  return NewItem(kItemFolder, kNidRootFolder, m_store.get());
}

ItemHandle StoreFile::MessageStore() {
  if (!m_open || !m_store->Nodes().FindNode(kNidMessageStore)) return {};
  return NewItem(kItemStore, kNidMessageStore, m_store.get());
}

uint32_t StoreFile::StoreRootNid() {
  if (!m_open) return 0;
  if (ItemHandle store = MessageStore()) {
    const PropertyList props = ReadRecordSet(store.get(), 0);
    const uint32_t nid = EntryIdNid(FindProperty(props, kPidIpmSubtreeEntryId));
    if (nid && nid != kNidRootFolder && IsFolderNid(nid) && m_store->Nodes().FindNode(nid)) return nid;
  }
  // Without the store's word, the root's child that calls itself the top of the folders, or else
  // the one at the place Outlook gives that folder, stands for it; a cached Exchange mailbox keeps
  // it one level further down, below "Root - Mailbox".
  const std::vector<uint32_t> children = m_store->SubFolders(kNidRootFolder);
  for (uint32_t child : children)
    if (NamesTopOfFolders(m_store->FolderName(child))) return child;
  for (uint32_t child : children)
    if (child == kNidTopOfPersonalFolders) return child;  // where Outlook puts it
  for (uint32_t child : children)
    if (m_store->FolderName(child).startsWith(QLatin1String("Root - Mailbox"), Qt::CaseInsensitive))
      for (uint32_t grandchild : m_store->SubFolders(child))
        if (NamesTopOfFolders(m_store->FolderName(grandchild))) return grandchild;
  return kNidRootFolder;
}

ItemHandle StoreFile::StoreRoot() {
  const uint32_t nid = StoreRootNid();
  if (nid == kNidRootFolder || nid == 0) return RootFolder();
  return NewItem(kItemFolder, nid, m_store.get());
}

QString StoreFile::StoreName() {
  ItemHandle store = MessageStore();
  return store ? PropertyText(FindProperty(ReadRecordSet(store.get(), 0), kPidDisplayName)) : QString();
}

std::map<uint32_t, SpecialFolder> StoreFile::SpecialFolders() {
  std::map<uint32_t, SpecialFolder> special;
  if (!m_open) return special;
  // The folders below the top of the user's folders by the ids they carry (an offline store's:
  // a replica number, then a global counter), apart for the store's well-known ones (replica 0).
  std::map<uint64_t, uint32_t> byCounter, wellKnown;
  bool indexed = false;
  const auto index = [&] {
    if (indexed) return;
    indexed = true;
    for (uint32_t nid : m_store->SubFolders(StoreRootNid())) {
      PropertyContext pc;
      const PropertyValue* id = m_store->FolderProperties(nid, &pc) ? pc.Find(kPidOfflineFolderId) : nullptr;
      if (!id || id->data.size() != 8) continue;
      const auto* bytes = reinterpret_cast<const uint8_t*>(id->data.constData());
      uint64_t counter = 0;
      for (int i = 2; i < 8; ++i) counter = counter << 8 | bytes[i];
      (bytes[0] == 0 && bytes[1] == 0 ? wellKnown : byCounter).emplace(counter, nid);
    }
  };
  const auto folderOf = [&](const QByteArray& entryId) -> uint32_t {
    if (entryId.size() == 24) {  // this file's: flags, the store's record key, the node
      uint32_t nid = 0;
      std::memcpy(&nid, entryId.constData() + 20, 4);
      return IsFolderNid(nid) && m_store->Nodes().FindNode(nid) ? nid : 0;
    }
    if (entryId.size() == 46) {  // a mailbox's: flags, provider, type, database, global counter
      const auto* bytes = reinterpret_cast<const uint8_t*>(entryId.constData());
      uint64_t counter = 0;
      for (int i = 38; i < 44; ++i) counter = counter << 8 | bytes[i];
      index();
      const auto found = byCounter.find(counter);
      return found == byCounter.end() ? 0 : found->second;
    }
    return 0;
  };
  const auto name = [&](const PropertyValue* entryId, SpecialFolder kind) {
    if (!entryId) return;
    if (const uint32_t nid = folderOf(entryId->data)) special.emplace(nid, kind);
  };
  PropertyContext store;
  if (m_store->StoreProperties(&store)) {
    name(store.Find(0x35E0), SpecialFolder::IpmSubtree);    // PR_IPM_SUBTREE_ENTRYID
    name(store.Find(0x35E2), SpecialFolder::Outbox);        // PR_IPM_OUTBOX_ENTRYID
    name(store.Find(0x35E3), SpecialFolder::DeletedItems);  // PR_IPM_WASTEBASKET_ENTRYID
    name(store.Find(0x35E4), SpecialFolder::SentItems);     // PR_IPM_SENTMAIL_ENTRYID
  }
  const auto named = [&](SpecialFolder kind) {
    return std::any_of(special.begin(), special.end(), [&](const auto& entry) { return entry.second == kind; });
  };
  if (!named(SpecialFolder::SentItems) && !named(SpecialFolder::DeletedItems)) {
    index();
    const std::pair<uint64_t, SpecialFolder> kWellKnown[] = {{0x0B, SpecialFolder::DeletedItems},
                                                             {0x0C, SpecialFolder::Inbox},
                                                             {0x0D, SpecialFolder::Outbox},
                                                             {0x0E, SpecialFolder::SentItems}};
    for (const auto& [counter, kind] : kWellKnown)
      if (const auto found = wellKnown.find(counter); found != wellKnown.end()) special.emplace(found->second, kind);
  }
  // A personal folders file names its Inbox in its receive folder table: the folder that mail of
  // any class (the row of the empty class, else of IPM) is delivered to, where that is not the
  // root or the top of the user's folders (a file that never received mail names the root).
  if (!named(SpecialFolder::Inbox)) {
    TableContext receive;
    const auto node = m_store->Nodes().FindNode(kNidReceiveFolderTable);
    if (node && receive.Load(m_store->Nodes(), {node->bidData, node->bidSub}, nullptr)) {
      uint32_t inbox = 0;
      for (const QString& wanted : {QString(), QStringLiteral("IPM")}) {
        for (int r = 0; r < receive.RowCount() && !inbox; ++r) {
          PropertyValue messageClass, folder;
          const QString rowClass = receive.Cell(m_store->Nodes(), r, kPidMessageClass, &messageClass)
                                       ? PropertyText(ToPropertyList(m_store.get(), {messageClass}).data())
                                       : QStringLiteral("-");  // a row without a class names nothing
          if (rowClass.compare(wanted, Qt::CaseInsensitive) != 0) continue;
          if (!receive.Cell(m_store->Nodes(), r, kPidReceiveFolderNid, &folder) || folder.data.size() != 4) continue;
          uint32_t nid = 0;
          std::memcpy(&nid, folder.data.constData(), 4);
          if (IsFolderNid(nid) && nid != kNidRootFolder && nid != StoreRootNid() && m_store->Nodes().FindNode(nid))
            inbox = nid;
        }
        if (inbox) break;
      }
      if (inbox) special.emplace(inbox, SpecialFolder::Inbox);
    }
  }
  // The root and the Inbox name the drafts and the junk mail folders.
  std::vector<uint32_t> holders{kNidRootFolder};
  for (const auto& [nid, kind] : special)
    if (kind == SpecialFolder::Inbox) holders.push_back(nid);
  for (uint32_t holder : holders) {
    PropertyContext pc;
    if (!m_store->FolderProperties(holder, &pc)) continue;
    name(pc.Find(0x36D7), SpecialFolder::Drafts);  // PR_IPM_DRAFTS_ENTRYID
    // PR_ADDITIONAL_REN_ENTRYIDS: conflicts, sync issues, local failures, server failures, junk.
    const PropertyValue* additional = pc.Find(0x36D8);
    if (!additional || additional->type != kTypeMultiBinary || additional->data.size() < 4) continue;
    const QByteArray& d = additional->data;
    uint32_t count = 0;
    std::memcpy(&count, d.constData(), 4);
    constexpr uint32_t kJunk = 4;
    if (count <= kJunk || d.size() < qsizetype(4 + 4 * count)) continue;
    uint32_t from = 0, to = 0;
    std::memcpy(&from, d.constData() + 4 + 4 * kJunk, 4);
    if (kJunk + 1 < count) std::memcpy(&to, d.constData() + 8 + 4 * kJunk, 4);
    else to = uint32_t(d.size());
    if (from <= to && to <= uint32_t(d.size())) {
      if (const uint32_t nid = folderOf(d.mid(from, to - from))) special.emplace(nid, SpecialFolder::Junk);
    }
  }
  return special;
}

std::vector<uint32_t> StoreFile::StrayFolders() {
  return m_open ? m_store->StrayFolders() : std::vector<uint32_t>();
}

ItemHandle StoreFile::MessageItem(uint32_t nid, const NodeLocation& where) {
  return NewMessageItem(m_store.get(), nid, m_store->OpenMessageAt(nid, where));
}

ItemHandle StoreFile::ItemById(uint32_t identifier, QString* error) {
  if (!m_open) return {};
  if (identifier == kNidRootFolder) return RootFolder(error);
  auto node = m_store->Nodes().FindNode(identifier);
  if (!node) {
    if (error) *error = QStringLiteral("The item %1 is not in the file's index.").arg(identifier);
    return {};
  }
  if (IsFolderNid(identifier)) return NewItem(kItemFolder, identifier, m_store.get());
  if (IsMessageNid(identifier)) {
    // By its node, so that a message whose properties cannot be read is given by its row.
    ItemHandle item = NewMessageItem(m_store.get(), identifier, m_store->OpenMessage(identifier));
    if (!item && error) *error = QStringLiteral("The item %1 cannot be read.").arg(identifier);
    return item;
  }
  if (error) *error = QStringLiteral("The item %1 is not a folder or message.").arg(identifier);
  return {};
}

bool StoreFile::RecoverItems(QString* error) {
  if (!m_open) return false;
  m_recovered = m_store->DeletedMessages(&m_abort);
  FindOrphans();
  if (m_abort.load()) {
    if (error) *error = QStringLiteral("The scan for deleted items was stopped.");
    return false;
  }
  return true;
}

void StoreFile::SignalAbort() { m_abort = true; }

int StoreFile::RecoveredCount() { return int(m_recovered.size()); }

void StoreFile::FindOrphans() {
  std::lock_guard lock(m_orphansMutex);
  if (m_orphansFound || !m_open) return;
  m_orphansFound = true;
  m_orphans = m_store->OrphanMessages();
  // Messages of folders the store keeps for itself are not shown with any folder: they are
  // listed after the orphans, so that the orphans keep their places.
  const uint32_t shownRoot = StoreRootNid();
  if (shownRoot == kNidRootFolder || shownRoot == 0) return;
  // The tree shows the stray folders below its top.
  std::set<uint32_t> shown = m_store->FoldersBelow(shownRoot);
  for (uint32_t head : m_store->StrayFolders()) shown.merge(m_store->FoldersBelow(head));
  for (uint32_t folder : m_store->FoldersBelow(kNidRootFolder)) {
    if (shown.count(folder)) continue;
    for (uint32_t nid : m_store->FolderMessages(folder))
      if (NidTypeOf(nid) == kNidTypeNormalMessage) m_orphans.push_back(nid);
  }
}

int StoreFile::OrphanCount() {
  FindOrphans();
  return int(m_orphans.size());
}

ItemHandle StoreFile::RecoveredItem(int index) {
  if (!m_open || index < 0 || size_t(index) >= m_recovered.size()) return {};
  const NodeEntry& e = m_recovered[size_t(index)];
  return MessageItem(e.nid, {e.bidData, e.bidSub});
}

ItemHandle StoreFile::OrphanItem(int index) {
  FindOrphans();
  if (!m_open || index < 0 || size_t(index) >= m_orphans.size()) return {};
  return ItemById(m_orphans[size_t(index)]);
}

ItemHandle StoreFile::ItemFrom(ItemSource source, uint32_t identifier, int index) {
  switch (source) {
    case ItemSource::Allocated: return ItemById(identifier);
    case ItemSource::Recovered: {
      ItemHandle item = RecoveredItem(index);
      return item && item->nid == identifier ? std::move(item) : ItemHandle();
    }
    case ItemSource::Orphan: {
      ItemHandle item = OrphanItem(index);
      return item && item->nid == identifier ? std::move(item) : ItemHandle();
    }
  }
  return {};
}

uint32_t EntryIdNid(const RawProperty* entryId) {
  uint32_t nid = 0;
  if (entryId && entryId->data.size() >= 24) std::memcpy(&nid, entryId->data.constData() + 20, 4);
  return nid;
}

uint32_t ItemIdentifier(Item* item) { return item ? item->nid : 0; }

int ItemType(Item* item) { return item ? item->kind : kItemUndefined; }

bool IsFolderType(int itemType) { return itemType == kItemFolder; }

QString FolderName(Item* folder) {
  if (!folder || !folder->store) return {};
  return folder->store->FolderName(folder->nid);
}

int SubFolderCount(Item* folder) {
  if (!folder || folder->kind != kItemFolder) return 0;
  LoadFolders(folder);
  return int(folder->subFolders.size());
}

ItemHandle SubFolder(Item* folder, int index) {
  if (index < 0 || index >= SubFolderCount(folder)) return {};
  return NewItem(kItemFolder, folder->subFolders[size_t(index)], folder->store);
}

int SubMessageCount(Item* folder) {
  if (!folder || folder->kind != kItemFolder) return 0;
  LoadMessages(folder);
  return int(folder->subMessages.size());
}

bool HoldsMessages(Item* folder) {
  if (!folder || folder->kind != kItemFolder || !folder->store) return false;
  if (folder->messagesLoaded) return !folder->subMessages.empty();
  return folder->store->HoldsMessages(folder->nid);
}

ItemHandle SubMessage(Item* folder, int index) {
  if (index < 0 || index >= SubMessageCount(folder)) return {};
  const uint32_t nid = folder->subMessages[size_t(index)];
  return NewMessageItem(folder->store, nid, folder->store->OpenMessage(nid));
}

int SubAssociatedCount(Item* folder) {
  if (!folder || folder->kind != kItemFolder || !folder->store) return 0;
  return int(folder->store->AssociatedMessages(folder->nid).size());
}

FolderListing::FolderListing(Item* folder) {
  if (!folder || folder->kind != kItemFolder || !folder->store) return;
  m_store = folder->store;
  auto table = std::make_unique<TableContext>();
  if (!m_store->ContentsTable(folder->nid, table.get())) {
    bool rebuilt = false;
    m_byParent = m_store->FolderMessages(folder->nid, &rebuilt);
    m_unreadable = m_store->Nodes().Lost();
    return;
  }
  m_table = std::move(table);
  Reconcile(folder->nid);
  // Columns whose cells are garbage are taken from each message as its row is read: the
  // messages' blocks are inflated all at once, side by side, beforehand.
  if (!m_table->UntrustedColumns().empty()) {
    NodeDatabase& db = m_store->Nodes();
    std::vector<uint64_t> messageBlocks;
    for (int r = 0; r < m_table->RowCount(); ++r)
      if (const auto node = m_table->RowId(r) ? db.FindNode(m_table->RowId(r)) : std::nullopt)
        messageBlocks.push_back(node->bidData);
    db.KeepInflated(messageBlocks);
  }
}

void FolderListing::Reconcile(uint32_t folderNid) {
  // The table is checked against the messages that name the folder as their parent: where they
  // agree (every row names one of them, each once, whose data is in the file, and none is left
  // out) the rows are listed as they stand and nothing more is done.
  NodeDatabase& db = m_store->Nodes();
  // Every node of the folder, by node id: entries that are not messages are never listed.
  const ChildNodes children = db.Children(folderNid);
  const std::span<const uint32_t> nids = children.Nids();
  std::vector<bool> listed(children.size(), false);
  for (size_t i = 0; i < children.size(); ++i) listed[i] = NidTypeOf(nids[i]) != kNidTypeNormalMessage;
  const int rows = m_table->RowCount();
  // The child a row names, from next on first (rows mostly come by node id); children.size() where
  // none has its id.
  const auto childOf = [&](uint32_t id, size_t next) {
    if (next < nids.size() && nids[next] == id) return next;
    const size_t at = size_t(std::lower_bound(nids.begin(), nids.end(), id) - nids.begin());
    return at < nids.size() && nids[at] == id ? at : nids.size();
  };
  // Rows that name no message of the folder (or one an earlier row named), and rows whose
  // message's data is not in the file.
  std::vector<int> unmatched, unreadable;
  std::vector<uint64_t> bids;  // of the messages the rows name
  bids.reserve(size_t(rows));
  std::vector<bool> repeated;  // messages more than one row names
  size_t next = 0;
  for (int r = 0; r < rows; ++r) {
    const size_t at = childOf(m_table->RowId(r), next);
    if (at == nids.size() || listed[at]) {
      if (at != nids.size() && NidTypeOf(nids[at]) == kNidTypeNormalMessage) {
        if (repeated.empty()) repeated.assign(children.size(), false);
        repeated[at] = true;
      }
      unmatched.push_back(r);
      continue;
    }
    listed[at] = true;
    next = at + 1;
    bids.push_back(children.BidData(at) & ~uint64_t(1));
  }
  // Which of the rows that name one message stood for it cannot be told, and the cells of a row
  // that stood for another would name this one's content: none of them stands, the message is
  // given by its node.
  if (!repeated.empty()) {
    for (int r = 0; r < rows; ++r) {
      const size_t at = childOf(m_table->RowId(r), 0);
      if (at != nids.size() && repeated[at] && listed[at]) {
        listed[at] = false;
        unmatched.push_back(r);
      }
    }
    std::sort(unmatched.begin(), unmatched.end());
  }
  if (!std::is_sorted(bids.begin(), bids.end())) std::sort(bids.begin(), bids.end());
  bids.erase(std::unique(bids.begin(), bids.end()), bids.end());
  const std::vector<bool> indexed = db.IndexedBlocks(bids);
  std::vector<uint64_t> lost;
  for (size_t i = 0; i < bids.size(); ++i)
    if (!indexed[i] && !db.FindBlock(bids[i])) lost.push_back(bids[i]);
  bids = {};
  // The rows of the blocks that are not there, found again (rare): the rows are not kept with
  // their blocks, a million of them in a large folder.
  if (!lost.empty()) {
    next = 0;
    for (int r = 0; r < rows; ++r) {
      if (std::binary_search(unmatched.begin(), unmatched.end(), r)) continue;
      const size_t at = childOf(m_table->RowId(r), next);
      next = at + 1;
      if (std::binary_search(lost.begin(), lost.end(), children.BidData(at) & ~uint64_t(1))) unreadable.push_back(r);
    }
  }
  std::vector<uint32_t> unlisted;
  for (size_t i = 0; i < children.size(); ++i)
    if (!listed[i]) unlisted.push_back(nids[i]);
  if (unmatched.empty() && unlisted.empty() && unreadable.empty()) return;

  // A row that names a message elsewhere in the file (a search folder's) stands; one that names
  // nothing, a message of this folder again or a message another folder holds is a damaged row,
  // given by the message it stood for where one is left unlisted, else counted as an item that
  // cannot be read. A row whose message's data is gone is given by the message, which says it
  // cannot be read.
  std::vector<uint8_t> kind(size_t(rows), 0);  // 0: the row; 1: garbled; 2: from its node
  int garbledCount = 0;
  for (int r : unmatched) {
    const uint32_t id = m_table->RowId(r);
    const bool again = childOf(id, 0) != nids.size();
    if (!again && id != 0 && IsMessageNid(id) && db.FindNode(id).has_value() &&
        !m_store->MessageOfAnotherFolder(folderNid, id))
      continue;
    kind[size_t(r)] = 1;
    ++garbledCount;
  }
  for (int r : unreadable) kind[size_t(r)] = 2;
  m_entries.reserve(size_t(rows) + unlisted.size());
  for (int r = 0; r < rows; ++r) {
    if (kind[size_t(r)] == 0) m_entries.push_back({r, 0});
    if (kind[size_t(r)] == 2) m_entries.push_back({-1, m_table->RowId(r)});
  }
  for (uint32_t nid : unlisted) m_entries.push_back({-1, nid});
  for (int i = int(unlisted.size()); i < garbledCount; ++i) m_entries.push_back({-1, 0});
}

int FolderListing::Count() const {
  if (!m_table) return int(m_byParent.size());
  return m_entries.empty() ? m_table->RowCount() : int(m_entries.size());
}

bool FolderListing::ItemRow(uint32_t nid, PropertyList* header) const {
  if (nid == 0 || !m_store) return false;  // a row that names no message
  // What the message itself holds: a message that stands only on its row here has nothing.
  Message message = m_store->OpenMessage(nid);
  if (!message.IsValid() || message.FromListing()) return false;
  *header = ToPropertyList(m_store, message.Properties());
  return true;
}

void FolderListing::CheckRow(uint32_t nid, PropertyList* header) const {
  PropertyList own;
  if (!ItemRow(nid, &own)) return;
  for (RawProperty& value : *header)
    if (const RawProperty* held = FindProperty(own, value.id)) value = *held;
  // The sender a row gives may stand in for one the table does not have.
  if (const RawProperty* sender = FindProperty(own, kPidSenderName)) {
    bool replaced = false;
    for (RawProperty& value : *header)
      if (value.id == kPidSenderName) value = *sender, replaced = true;
    if (!replaced) header->push_back(*sender);
  }
}

const std::vector<uint16_t>& FolderListing::AppointmentDateIds() const {
  if (m_appointmentDateIds.empty()) {
    // The start date, the named start, the end date, the named end (0 where the file names none).
    static const QByteArray kSet = StoredGuid(kPsetidAppointment);
    m_appointmentDateIds = {kPidStartDate, m_store->Names().IdOf(kSet, 0x820D), kPidEndDate,
                            m_store->Names().IdOf(kSet, 0x820E)};
  }
  return m_appointmentDateIds;
}

bool FolderListing::Row(int index, uint32_t* identifier, PropertyList* header) const {
  if (index < 0 || index >= Count()) return false;
  const auto fromNode = [&](uint32_t nid) {
    if (!ItemRow(nid, header)) return false;
    *identifier = nid;
    return true;
  };
  if (!m_table) return fromNode(m_byParent[size_t(index)]);
  if (!m_entries.empty()) {
    const Entry& entry = m_entries[size_t(index)];
    if (entry.row < 0) return fromNode(entry.nid);
    index = entry.row;
  }
  *identifier = m_table->RowId(index);
  if (*identifier == 0) return false;  // a row of a block that could not be read
  // The row's values are read where the table holds them, not copied: the listing hands the
  // header on before it goes.
  // Room for what is added below and where the header is handed on (a sender, an appointment's
  // dates, the garbage columns' values): a list that grows by doubling leaves a listing's batch
  // of rows holding twice what it needs.
  *header = ToPropertyList(m_store, m_table->Row(m_store->Nodes(), index, 1 << 20, true),
                           kRowRoom + m_table->UntrustedColumns().size());
  // The message itself is read only where the row cannot say enough, and then only for the
  // values a row may need from it: its garbage columns' and its sender's.
  std::optional<PropertyContext> message;
  bool readable = false;
  const auto fromMessage = [&](uint16_t id) {
    if (!message) {
      std::vector<uint16_t> wanted{uint16_t(kPidSenderName), uint16_t(kPidSenderEmail)};
      for (const TableColumn& column : m_table->UntrustedColumns()) wanted.push_back(uint16_t(column.tag >> 16));
      readable = m_store->ListingProperties(*identifier, wanted, &message.emplace());
    }
    if (const PropertyValue* value = readable ? message->Find(id) : nullptr)
      header->push_back(ToPropertyList(m_store, {*value}).front());
  };
  // Columns whose cells are garbage in this table are taken from the message.
  for (const TableColumn& column : m_table->UntrustedColumns()) fromMessage(uint16_t(column.tag >> 16));
  // An appointment whose row gives no start (a meeting item's in a mail folder) is listed by the
  // start its message gives.
  if (IsAppointmentItem(*header)) {
    const std::vector<uint16_t>& dates = AppointmentDateIds();
    const bool rowHasStart = FindProperty(*header, dates[0]) || FindProperty(*header, dates[1]);
    PropertyContext own;
    if (!rowHasStart && m_store->ListingProperties(*identifier, dates, &own))
      for (uint16_t id : dates)
        if (const PropertyValue* value = own.Find(id); value && !FindProperty(*header, id))
          header->push_back(ToPropertyList(m_store, {*value}).front());
  }
  // A message read anyway gives its own sender.
  if (message && !FindProperty(*header, kPidSenderName)) fromMessage(kPidSenderName);
  if (FindProperty(*header, kPidSenderName)) return true;
  // Contents tables carry the name the mail was sent in (what a mail program shows as "From"),
  // rarely the sender's own: the header gives it as the sender where the table has no other.
  if (const RawProperty* name = FindProperty(*header, kPidSentRepresentingName)) {
    RawProperty sender = *name;
    sender.id = kPidSenderName;
    header->push_back(std::move(sender));
    return true;
  }
  // A table without either (files of other writers): the sender comes from the message.
  for (uint16_t id : {uint16_t(kPidSenderName), uint16_t(kPidSenderEmail)}) fromMessage(id);
  return true;
}

int RecordSetCount(Item* item) {
  if (!item) return 0;
  return item->kind == kItemUndefined ? 0 : 1;
}

PropertyList ReadRecordSet(Item* item, int setIndex) {
  if (!item || setIndex != 0 || !item->store) return {};
  switch (item->kind) {
    case kItemMessage:
      return item->message ? ToPropertyList(item->store, item->message->Properties()) : PropertyList();
    case kItemAttachment: return ToPropertyList(item->store, item->attachment.props);
    case kItemFolder: {
      PropertyContext pc;
      if (!item->store->FolderProperties(item->nid, &pc)) return {};
      return ToPropertyList(item->store, pc.Values());
    }
    case kItemStore: {
      PropertyContext pc;
      if (!item->store->StoreProperties(&pc)) return {};
      return ToPropertyList(item->store, pc.Values());
    }
  }
  return {};
}

std::vector<PropertyList> ReadRecipients(Item* message) {
  std::vector<PropertyList> result;
  if (!message || message->kind != kItemMessage || !message->message) return result;
  for (const PropertyValues& r : message->message->Recipients())
    result.push_back(ToPropertyList(message->store, r));
  return result;
}

int AttachmentCount(Item* message) {
  if (!message || message->kind != kItemMessage || !message->message) return 0;
  return message->message->AttachmentCount();
}

ItemHandle Attachment(Item* message, int index) {
  if (index < 0 || index >= AttachmentCount(message)) return {};
  auto item = std::make_unique<Item>();
  item->kind = kItemAttachment;
  item->store = message->store;
  item->message = message->message;
  item->attachment = message->message->AttachmentAt(index);
  item->nid = item->attachment.nid;
  return item;
}

int AttachmentKind(Item* attachment) {
  if (!attachment || attachment->kind != kItemAttachment) return 0;
  switch (attachment->attachment.method()) {
    case kAttachEmbeddedMessage: return kAttachmentItem;
    case kAttachByReference:
    case kAttachByRefResolve:
    case kAttachByRefOnly: return kAttachmentReference;
    case kAttachByValue:
    case kAttachOle: return kAttachmentData;
    default: break;
  }
  // No method: what the value holds decides.
  for (const PropertyValue& v : attachment->attachment.props)
    if (v.id == kPidAttachData) return kAttachmentData;
  return 0;
}

qint64 AttachmentDataSize(Item* attachment) {
  if (!attachment || attachment->kind != kItemAttachment || !attachment->message) return -1;
  AttachmentStream stream;
  if (!attachment->message->OpenAttachmentData(attachment->attachment, &stream)) return -1;
  return stream.Size();
}

bool OpenAttachmentStream(Item* attachment, AttachmentStream* stream) {
  if (!attachment || attachment->kind != kItemAttachment || !attachment->message) return false;
  return attachment->message->OpenAttachmentData(attachment->attachment, stream);
}

bool AttachmentData(Item* attachment, QByteArray* data, qint64 limit) {
  data->clear();
  if (!attachment || attachment->kind != kItemAttachment || !attachment->message) return false;
  AttachmentStream stream;
  if (!attachment->message->OpenAttachmentData(attachment->attachment, &stream)) return false;
  return stream.ReadAll(data, limit);
}

std::vector<LostValue> LostValues(Item* item) {
  std::vector<LostValue> lost;
  if (!item || item->kind != kItemMessage || !item->message) return lost;
  // What the folder's list gave stands in for properties that could not be read at all.
  if (item->message->FromListing()) lost.push_back({CQMLostValue::kOwnProperties, -1});
  else if (item->message->PropertiesDamaged()) lost.push_back({CQMLostValue::kSomeOwnProperties, -1});
  for (const PropertyValue& v : item->message->Properties())
    if (!v.readable) lost.push_back({v.id, v.lostSize, v.keptSize, v.overLimit});
  // Its subnode tree is lost, or the part that held these tables: its recipients, and the
  // attachments it says it has, with them.
  if (item->message->RecipientTableLost()) lost.push_back({kPidMessageRecipients, -1});
  if (item->message->AttachmentTableLost()) {
    const PropertyValue* flags = item->message->Find(kPidMessageFlags);
    const PropertyValue* has = item->message->Find(kPidHasAttachments);
    if ((flags && (PropertyUInt32(flags) & kMessageFlagHasAttach)) || (has && PropertyUInt32(has)))
      lost.push_back({kPidMessageAttachments, -1});
  }
  return lost;
}

bool AttachmentReadable(Item* attachment) {
  if (!attachment || attachment->kind != kItemAttachment || !attachment->message) return false;
  if (!attachment->attachment.readable) return false;
  if (AttachmentKind(attachment) != kAttachmentData) return true;
  AttachmentStream stream;
  return attachment->message->OpenAttachmentData(attachment->attachment, &stream) && stream.Readable();
}

ItemHandle EmbeddedItem(Item* attachment) {
  if (!attachment || attachment->kind != kItemAttachment || !attachment->message) return {};
  Message embedded = attachment->message->EmbeddedMessage(attachment->attachment);
  const uint32_t nid = embedded.Nid();
  return NewMessageItem(attachment->store, nid, std::move(embedded));
}

void CheckAppointmentAttachments(PropertyList* header, const std::function<ItemHandle()>& message) {
  constexpr uint32_t kPidAttachmentFlags = 0x7FFD, kPidAttachmentHidden = 0x7FFE;
  RawProperty* flags = nullptr;
  for (RawProperty& value : *header)
    if (value.id == kPidMessageFlags && value.data.size() >= 4) flags = &value;
  if (!flags || !(qFromLittleEndian<quint32>(flags->data.constData()) & kMessageFlagHasAttach) || !IsAppointmentItem(*header))
    return;
  ItemHandle item = message();
  if (!item) return;
  const QString messageClass = PropertyText(FindProperty(*header, kPidMessageClass));
  for (int i = 0; i < AttachmentCount(item.get()); ++i) {
    ItemHandle attachment = Attachment(item.get(), i);
    if (!attachment) return;  // one that cannot be read may be the user's
    const PropertyList props = ReadRecordSet(attachment.get(), 0);
    const RawProperty* hidden = FindProperty(props, kPidAttachmentHidden);  // a Boolean: its first byte
    if (IsUserAttachment(std::int32_t(PropertyULong(FindProperty(props, kPidAttachmentFlags))),
                         hidden && !hidden->data.isEmpty() && hidden->data[0] != 0,
                         AttachmentKind(attachment.get()) == kAttachmentItem, messageClass))
      return;
  }
  qToLittleEndian<quint32>(qFromLittleEndian<quint32>(flags->data.constData()) & ~quint32(kMessageFlagHasAttach),
                           flags->data.data());
  for (RawProperty& value : *header)
    if (value.id == kPidHasAttachments && !value.data.isEmpty()) value.data.fill(0);
}

bool IsAppointmentItem(const PropertyList& props) {
  // Asked of every listed row: the class is looked at where it lies, without making a string.
  const RawProperty* messageClass = FindProperty(props, kPidMessageClass);
  if (!messageClass || messageClass->data.isEmpty()) return false;
  const auto isAppointment = [](auto text) {
    return text.startsWith(QLatin1String("IPM.APPOINTMENT"), Qt::CaseInsensitive) ||
           text.startsWith(QLatin1String("IPM.SCHEDULE.MEETING"), Qt::CaseInsensitive);
  };
  const QByteArray& d = messageClass->data;
  if (messageClass->type == kTypeUnicode)
    return isAppointment(QStringView(reinterpret_cast<const char16_t*>(d.constData()), d.size() / 2));
  return isAppointment(QLatin1String(d.constData(), d.size()));  // the class's letters are ASCII
}

const RawProperty* FindProperty(const PropertyList& props, uint32_t id) {
  for (const RawProperty& p : props)
    if (p.id == id) return &p;
  return nullptr;
}

QString PropertyText(const RawProperty* prop, NulInText nulRule) {
  if (!prop || prop->data.isEmpty()) return {};
  const QByteArray& d = prop->data;
  if (prop->type == kTypeUnicode) {
    QString s = QString::fromUtf16(reinterpret_cast<const char16_t*>(d.constData()), d.size() / 2);
    if (nulRule == NulInText::Dropped) return s.remove(QChar(0));
    const qsizetype nul = s.indexOf(QChar(0));
    return nul >= 0 ? s.left(nul) : s;
  }
  QByteArray bytes = d;
  if (nulRule == NulInText::Dropped) return DecodeAnsi(bytes.replace(QByteArray(1, '\0'), QByteArray()));
  const qsizetype nul = bytes.indexOf('\0');
  if (nul >= 0) bytes.truncate(nul);
  return DecodeAnsi(bytes);
}

uint32_t PropertyULong(const RawProperty* prop) {
  if (!prop || prop->data.size() < 4) return 0;
  uint32_t v = 0;
  std::memcpy(&v, prop->data.constData(), 4);
  return v;
}

}  // namespace pstengine
