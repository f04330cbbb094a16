#include "companions/pstformat/MessageStore.h"

#include "companions/pstformat/Bytes.h"

#include <QCryptographicHash>
#include <algorithm>
#include <unordered_set>
#include <functional>
#include <map>
#include <optional>
#include <tuple>
#include <cstring>
#include <set>

namespace pstformat {

namespace {
constexpr int kAttachByValue = 1;
constexpr int kAttachEmbeddedMessage = 5;
constexpr int64_t kMaxPropertyInMemory = 1 << 20;
// The largest value of a message's own read whole: a body of tens of MB is real, one of
// hundreds is not a body a save could hold in memory.
constexpr int64_t kMaxWholeValue = int64_t(256) << 20;
}  // namespace

// --- AttachmentStream ---

int64_t AttachmentStream::Read(int64_t offset, char* buffer, int64_t size) {
  if (offset < 0 || size < 0) return -1;
  if (offset >= m_size) return 0;
  size = qMin(size, m_size - offset);
  if (m_blocks.empty()) {
    if (offset + size > m_inline.size()) return -1;
    std::memcpy(buffer, m_inline.constData() + offset, size_t(size));
    return size;
  }
  int64_t done = 0;
  while (done < size) {
    const int64_t at = offset + done;
    // m_blockStarts holds one more entry than m_blocks: the end of the last block.
    const auto next = std::upper_bound(m_blockStarts.begin(), m_blockStarts.end(), at);
    if (next == m_blockStarts.begin() || next == m_blockStarts.end()) break;
    const int index = int(next - m_blockStarts.begin()) - 1;
    if (index != m_cachedIndex) {
      if (!m_db->ReadBlock(m_blocks[size_t(index)], &m_cached)) return done > 0 ? done : -1;
      m_cachedIndex = index;
    }
    const int64_t inBlock = at - m_blockStarts[size_t(index)];
    const int64_t take = qMin<int64_t>(size - done, m_cached.size() - inBlock);
    if (take <= 0) break;
    std::memcpy(buffer + done, m_cached.constData() + inBlock, size_t(take));
    done += take;
  }
  return done;
}

bool AttachmentStream::Readable() {
  if (!m_whole) return false;
  if (m_blocks.empty()) return m_inline.size() >= m_size;
  QByteArray block;
  for (uint64_t bid : m_blocks)
    if (!m_db->ReadBlock(bid, &block)) return false;
  return true;
}

bool AttachmentStream::ReadAll(QByteArray* data, int64_t limit) {
  data->clear();
  if (limit >= 0 && m_size > limit) return false;
  if (m_size > (int64_t(1) << 31) - 64) return false;
  data->resize(qsizetype(m_size));
  // A damaged stream keeps what could be read; the caller learns that it is incomplete.
  const int64_t read = Read(0, data->data(), m_size);
  data->truncate(qsizetype(qMax<int64_t>(read, 0)));
  return read == m_size && m_whole;
}

// --- Attachment ---

int Attachment::method() const {
  for (const PropertyValue& v : props)
    if (v.id == kPidAttachMethod) return int(PropertyUInt32(&v));
  return 0;
}

bool Attachment::IsEmbeddedMessage() const { return method() == kAttachEmbeddedMessage; }

// --- Message ---

bool Message::Load(MessageStore* store, uint32_t nid, const NodeLocation& where, QString* error) {
  m_store = store;
  m_nid = nid;
  m_where = where;
  bool whole = true;
  const SubnodeMap subnodes = store->Nodes().Subnodes(where.bidSub, nullptr, &whole);
  m_valid = m_props.Load(store->Nodes(), where, subnodes, error, kMaxPropertyInMemory);
  NoteLostSubnodes(whole);
  return m_valid;
}

void Message::NoteLostSubnodes(bool whole) {
  const SubnodeMap& kept = m_props.Subnodes();
  const bool allLost = m_where.bidSub != 0 && kept.empty();
  m_recipientTableLost = allLost || (!whole && !kept.contains(kNidRecipientTable));
  m_attachmentTableLost = allLost || (!whole && !kept.contains(kNidAttachmentTable));
}

void Message::ReadLargeValues() {
  if (!m_valid) return;
  NodeDatabase& db = m_store->Nodes();
  for (PropertyValue& v : m_props.Values()) {
    if (!v.subnode) continue;
    // A message that stands on its contents-table row has such values in the table's subnodes,
    // not its own: they are not read.
    const auto it = m_fromListing ? m_props.Subnodes().end() : m_props.Subnodes().find(v.subnode);
    v.subnode = 0;
    if (it == m_props.Subnodes().end()) {
      v.readable = false;
      continue;
    }
    const int64_t declared = db.DataSize(it->second.bidData);
    v.lostSize = declared;
    if (declared > kMaxWholeValue) {
      v.readable = false;
      v.overLimit = kMaxWholeValue;
      continue;
    }
    // As with smaller values, blocks that cannot be read are left out and the value is then
    // recovered in part; a tree whose size cannot be read gives what its blocks hold.
    v.data = db.ReadData(it->second.bidData, kMaxWholeValue);
    v.readable = declared >= 0 && v.data.size() >= declared;
    if (v.readable) v.lostSize = -1;
    else v.keptSize = v.data.size();
  }
}

std::vector<PropertyValues> Message::Recipients() const {
  std::vector<PropertyValues> result;
  if (!m_valid) return result;
  auto it = m_props.Subnodes().find(kNidRecipientTable);
  if (it == m_props.Subnodes().end()) return result;
  NodeDatabase& db = m_store->Nodes();
  TableContext table;
  if (!table.Load(db, {it->second.bidData, it->second.bidSub}, nullptr)) return result;
  for (int r = 0; r < table.RowCount(); ++r) result.push_back(table.Row(db, r));
  return result;
}

void Message::LoadAttachmentTable() const {
  if (m_attachmentTableLoaded) return;
  m_attachmentTableLoaded = true;
  if (!m_valid) return;
  auto it = m_props.Subnodes().find(kNidAttachmentTable);
  if (it == m_props.Subnodes().end()) return;
  auto table = std::make_shared<TableContext>();
  if (table->Load(m_store->Nodes(), {it->second.bidData, it->second.bidSub}, nullptr))
    m_attachments = table;
}

int Message::AttachmentCount() const {
  LoadAttachmentTable();
  return m_attachments ? m_attachments->RowCount() : 0;
}

Attachment Message::AttachmentAt(int index) const {
  Attachment attachment;
  LoadAttachmentTable();
  if (!m_attachments || index < 0 || index >= m_attachments->RowCount()) return attachment;
  NodeDatabase& db = m_store->Nodes();
  attachment.nid = m_attachments->RowId(index);
  auto it = m_props.Subnodes().find(attachment.nid);
  if (it == m_props.Subnodes().end()) {
    // The attachment object is gone: what the table row says is all there is.
    attachment.props = m_attachments->Row(db, index, kMaxPropertyInMemory);
    return attachment;
  }
  PropertyContext pc;
  // Values in subnodes stay unread here; the data is streamed when asked for.
  attachment.readable = pc.Load(db, {it->second.bidData, it->second.bidSub}, nullptr, 0);
  if (!attachment.readable) {
    attachment.props = m_attachments->Row(db, index, kMaxPropertyInMemory);
    return attachment;
  }
  attachment.subnodes = pc.Subnodes();
  for (PropertyValue& v : pc.Values()) {
    if (!v.subnode || v.id == kPidAttachData) continue;
    auto sub = attachment.subnodes.find(v.subnode);
    if (sub != attachment.subnodes.end() && db.DataSize(sub->second.bidData) <= kMaxPropertyInMemory) {
      v.data = db.ReadData(sub->second.bidData, kMaxPropertyInMemory);
      v.subnode = 0;
    }
  }
  attachment.props = std::move(pc.Values());
  return attachment;
}

bool Message::OpenAttachmentData(const Attachment& attachment, AttachmentStream* stream) const {
  *stream = AttachmentStream();
  stream->m_db = &m_store->Nodes();
  for (const PropertyValue& v : attachment.props) {
    if (v.id != kPidAttachData) continue;
    if (v.type == kTypeObject) {
      // An OLE object: its storage is the subnode the value names.
      if (attachment.IsEmbeddedMessage()) return false;
      PropertyValue object = v;
      object.subnode = U32(v.data, 0);
      object.type = kTypeBinary;
      Attachment inner = attachment;
      inner.props = {object};
      return OpenAttachmentData(inner, stream);
    }
    if (!v.subnode) {
      stream->m_inline = v.data;
      stream->m_size = v.data.size();
      return v.readable;
    }
    auto it = attachment.subnodes.find(v.subnode);
    if (it == attachment.subnodes.end()) return false;
    NodeDatabase& db = m_store->Nodes();
    bool whole = true;
    stream->m_blocks = db.DataBlockIds(it->second.bidData, &whole);
    // Block sizes come from the index, so that nothing is read before it is asked for.
    int64_t start = 0;
    stream->m_blockStarts.push_back(0);
    for (uint64_t bid : stream->m_blocks) {
      auto block = db.FindBlock(bid);
      start += block ? int64_t(block->DataBytes()) : 0;
      stream->m_blockStarts.push_back(start);
    }
    const int64_t declared = db.DataSize(it->second.bidData);
    stream->m_size = declared >= 0 ? qMin(declared, start) : start;
    // Blocks the walk left out (the tree loops or names a block again) or that the index does not
    // hold: what can be read is given, but it is not the whole data.
    stream->m_whole = whole && declared >= 0 && start >= declared;
    // A damaged data tree may name the same blocks over and over: no data is larger than the
    // file's blocks can hold.
    stream->m_size = qMin(stream->m_size, int64_t(db.MaxDataBytes()));
    return !stream->m_blocks.empty();
  }
  return false;
}

Message Message::EmbeddedMessage(const Attachment& attachment) const {
  Message embedded;
  for (const PropertyValue& v : attachment.props) {
    if (v.id != kPidAttachData || v.type != kTypeObject) continue;
    const uint32_t nid = U32(v.data, 0);
    auto it = attachment.subnodes.find(nid);
    if (it == attachment.subnodes.end()) break;
    embedded.Load(m_store, nid, {it->second.bidData, it->second.bidSub}, nullptr);
    break;
  }
  return embedded;
}

// --- MessageStore ---

bool MessageStore::Open(const QString& path, QString* reason, QString* detail) {
  Close();
  if (!m_db.Open(path, reason, detail)) return false;
  // A file from which not even the store's own objects can be read is refused.
  if (!m_db.FindNode(kNidMessageStore) && !m_db.FindNode(kNidRootFolder)) {
    bool anyFolder = false;
    for (const NodeEntry& e : m_db.AllNodes())
      if (NidTypeOf(e.nid) == kNidTypeNormalFolder || NidTypeOf(e.nid) == kNidTypeNormalMessage) {
        anyFolder = true;
        break;
      }
    if (!anyFolder) {
      if (reason) *reason = QStringLiteral("The file holds no readable folder or message.");
      if (detail) *detail += QStringLiteral("; no message store, root folder or message in the index");
      m_db.Close();
      return false;
    }
  }
  return true;
}

void MessageStore::Close() {
  m_db.Close();
  {
    std::lock_guard lock(m_listedMutex);
    m_listedIn.clear();
  }
  {
    std::lock_guard lock(m_rowsMutex);
    m_rowsFolder = 0;
    m_rowsTable.reset();
  }
  std::lock_guard lock(m_namesMutex);
  m_namesLoaded = false;
  m_namesReadable = false;
  m_names = NameToIdMap();
}

const NameToIdMap& MessageStore::Names() {
  if (!m_namesLoaded.load(std::memory_order_acquire)) {
    std::lock_guard lock(m_namesMutex);
    if (!m_namesLoaded.load(std::memory_order_relaxed)) {
      m_namesReadable = m_names.Load(m_db, nullptr);
      m_namesLoaded.store(true, std::memory_order_release);
    }
  }
  return m_names;
}

bool MessageStore::NamesReadable() {
  Names();
  return m_namesReadable;
}

bool MessageStore::StoreProperties(PropertyContext* pc, QString* error) {
  auto node = m_db.FindNode(kNidMessageStore);
  if (!node) {
    if (error) *error = QStringLiteral("message store node missing");
    return false;
  }
  return pc->Load(m_db, {node->bidData, node->bidSub}, error);
}

bool MessageStore::FolderProperties(uint32_t nid, PropertyContext* pc, QString* error) {
  auto node = m_db.FindNode(nid);
  if (!node) {
    if (error) *error = QStringLiteral("folder node %1 missing").arg(nid, 0, 16);
    return false;
  }
  return pc->Load(m_db, {node->bidData, node->bidSub}, error);
}

QString MessageStore::FolderName(uint32_t nid) {
  PropertyContext pc;
  if (FolderProperties(nid, &pc)) return PropertyString(pc.Find(kPidDisplayName));
  // The folder's own properties cannot be read: its row in its parent's hierarchy table names it
  // (the parent its node names, else the folder whose table listed it).
  uint32_t parent = 0;
  if (const auto node = m_db.FindNode(nid)) {
    parent = node->nidParent;
  } else {
    std::lock_guard lock(m_listedMutex);
    const auto it = m_listedIn.find(nid);
    parent = it == m_listedIn.end() ? 0 : it->second;
  }
  const auto parentTable = parent ? m_db.FindNode(NidWithType(parent, kNidTypeHierarchyTable)) : std::nullopt;
  TableContext table;
  if (!parentTable || !table.Load(m_db, {parentTable->bidData, parentTable->bidSub}, nullptr)) return {};
  for (int r = 0; r < table.RowCount(); ++r) {
    if (table.RowId(r) != nid) continue;
    for (const PropertyValue& v : table.Row(m_db, r))
      if (v.id == kPidDisplayName) return PropertyString(&v);
    break;
  }
  return {};
}

std::vector<uint32_t> MessageStore::ChildrenByParent(uint32_t parentNid, bool folders) {
  std::vector<uint32_t> children;
  if (folders) {
    for (const NodeEntry& e : m_db.FolderChildren(parentNid)) children.push_back(e.nid);
    return children;
  }
  for (uint32_t nid : m_db.Children(parentNid).Nids())
    if (NidTypeOf(nid) == kNidTypeNormalMessage) children.push_back(nid);
  return children;
}

std::vector<uint32_t> MessageStore::WithUnlistedChildren(std::vector<uint32_t> listed, uint32_t parentNid,
                                                         bool folders) {
  std::vector<uint32_t> sorted = listed;
  std::sort(sorted.begin(), sorted.end());
  for (uint32_t nid : ChildrenByParent(parentNid, folders))
    if (!std::binary_search(sorted.begin(), sorted.end(), nid)) listed.push_back(nid);
  return listed;
}

std::vector<uint32_t> MessageStore::SubFolders(uint32_t folderNid, bool* rebuilt) {
  if (rebuilt) *rebuilt = false;
  TableContext table;
  auto node = m_db.FindNode(NidWithType(folderNid, kNidTypeHierarchyTable));
  if (node && table.Load(m_db, {node->bidData, node->bidSub}, nullptr)) {
    std::vector<uint32_t> folders;
    for (int r = 0; r < table.RowCount(); ++r) {
      const uint32_t nid = table.RowId(r);
      const uint32_t type = NidTypeOf(nid);
      if (nid != folderNid && (type == kNidTypeNormalFolder || type == kNidTypeSearchFolder))
        folders.push_back(nid);
    }
    {
      std::lock_guard lock(m_listedMutex);
      for (uint32_t nid : folders) m_listedIn.emplace(nid, folderNid);
    }
    // A table that still loads may have lost rows: the folders that name this one as their
    // parent belong here too.
    return WithUnlistedChildren(std::move(folders), folderNid, true);
  }
  if (rebuilt) *rebuilt = true;
  return ChildrenByParent(folderNid, true);
}

bool MessageStore::ContentsTable(uint32_t folderNid, TableContext* table, QString* error) {
  auto node = m_db.FindNode(NidWithType(folderNid, kNidTypeContentsTable));
  if (!node) {
    if (error) *error = QStringLiteral("contents table missing");
    return false;
  }
  return table->Load(m_db, {node->bidData, node->bidSub}, error);
}

std::vector<uint32_t> MessageStore::FolderMessages(uint32_t folderNid, bool* rebuilt) {
  if (rebuilt) *rebuilt = false;
  TableContext table;
  if (ContentsTable(folderNid, &table)) {
    std::vector<uint32_t> messages;
    messages.reserve(size_t(table.RowCount()));
    std::unordered_set<uint32_t> named, repeated;
    for (int r = 0; r < table.RowCount(); ++r)
      if (const uint32_t nid = table.RowId(r); nid != 0 && !named.insert(nid).second) repeated.insert(nid);
    // Rows naming one message (which of them stood for it cannot be told) and rows naming another
    // folder's message are damaged rows: this folder's messages come by their parent links below.
    for (int r = 0; r < table.RowCount(); ++r) {
      const uint32_t nid = table.RowId(r);
      if (nid != 0 && (repeated.count(nid) || MessageOfAnotherFolder(folderNid, nid))) continue;
      messages.push_back(nid);
    }
    return WithUnlistedChildren(std::move(messages), folderNid, false);
  }
  if (rebuilt) *rebuilt = true;
  return ChildrenByParent(folderNid, false);
}

bool MessageStore::MessageOfAnotherFolder(uint32_t folderNid, uint32_t nid) {
  if (NidTypeOf(folderNid) == kNidTypeSearchFolder) return false;
  const auto node = m_db.FindNode(nid);
  if (!node || node->nidParent == folderNid || NidTypeOf(node->nidParent) != kNidTypeNormalFolder) return false;
  // A parent that is no folder of the file leaves the message to the table that names it.
  return m_db.FindNode(node->nidParent).has_value();
}

bool MessageStore::HoldsMessages(uint32_t folderNid) {
  // The messages that name the folder in the index, whatever its table or its own count say;
  // then the rows of its table (a search folder's name messages elsewhere).
  const std::span<const uint32_t> children = m_db.Children(folderNid).Nids();
  if (std::any_of(children.begin(), children.end(), [](uint32_t nid) { return NidTypeOf(nid) == kNidTypeNormalMessage; }))
    return true;
  TableContext table;
  return ContentsTable(folderNid, &table) && table.RowCount() > 0;
}

std::vector<uint32_t> MessageStore::AssociatedMessages(uint32_t folderNid) {
  std::vector<uint32_t> messages;
  auto node = m_db.FindNode(NidWithType(folderNid, kNidTypeAssocContentsTable));
  TableContext table;
  if (node && table.Load(m_db, {node->bidData, node->bidSub}, nullptr))
    for (int r = 0; r < table.RowCount(); ++r) messages.push_back(table.RowId(r));
  return messages;
}

Message MessageStore::OpenMessage(uint32_t nid, QString* error) {
  Message message;
  auto node = m_db.FindNode(nid);
  if (!node) {
    if (error) *error = QStringLiteral("message node %1 missing").arg(nid, 0, 16);
    message.m_nid = nid;
    return message;
  }
  if (!message.Load(this, nid, {node->bidData, node->bidSub}, error) && LoadFromContentsRow(&message, *node) && error)
    error->clear();
  return message;
}

bool MessageStore::LoadFromContentsRow(Message* message, const NodeEntry& node) {
  const uint32_t parentType = NidTypeOf(node.nidParent);
  if (NidTypeOf(node.nid) != kNidTypeNormalMessage ||
      (parentType != kNidTypeNormalFolder && parentType != kNidTypeSearchFolder))
    return false;
  // The folder's table is kept while its messages are opened one after another.
  std::shared_ptr<TableContext> table;
  {
    std::lock_guard lock(m_rowsMutex);
    if (m_rowsFolder == node.nidParent) table = m_rowsTable;
  }
  if (!table) {
    table = std::make_shared<TableContext>();
    if (!ContentsTable(node.nidParent, table.get())) return false;
    std::lock_guard lock(m_rowsMutex);
    m_rowsFolder = node.nidParent;
    m_rowsTable = table;
  }
  for (int r = 0; r < table->RowCount(); ++r) {
    if (table->RowId(r) != node.nid) continue;
    PropertyValues row = table->Row(m_db, r, kMaxPropertyInMemory);
    if (row.empty()) return false;
    // The row's cells, with the message's own recipients and attachments where they still read.
    message->m_store = this;
    message->m_nid = node.nid;
    message->m_where = {node.bidData, node.bidSub};
    bool whole = true;
    message->m_props.Assign(std::move(row), m_db.Subnodes(node.bidSub, nullptr, &whole));
    message->m_valid = true;
    message->m_fromListing = true;
    message->NoteLostSubnodes(whole);
    return true;
  }
  return false;
}

bool MessageStore::ListingProperties(uint32_t nid, std::span<const uint16_t> ids, PropertyContext* properties) {
  constexpr int64_t kListingValueLimit = 4096;
  const auto node = m_db.FindNode(nid);
  return node && properties->LoadOnly(m_db, {node->bidData, node->bidSub}, ids, kListingValueLimit);
}

Message MessageStore::OpenMessageAt(uint32_t nid, const NodeLocation& where, QString* error) {
  Message message;
  message.Load(this, nid, where, error);
  return message;
}

std::set<uint32_t> MessageStore::FoldersBelow(uint32_t folderNid) {
  std::set<uint32_t> below;
  std::vector<uint32_t> pending{folderNid};
  while (!pending.empty()) {
    const uint32_t nid = pending.back();
    pending.pop_back();
    if (!below.insert(nid).second) continue;  // a damaged file may loop
    for (uint32_t sub : SubFolders(nid)) pending.push_back(sub);
  }
  return below;
}

std::vector<uint32_t> MessageStore::StrayFolders() {
  const std::vector<NodeEntry> folders = m_db.AllFolders();
  std::unordered_map<uint32_t, uint32_t> parentOf;
  for (const NodeEntry& e : folders) parentOf.emplace(e.nid, e.nidParent);
  // Whether a folder's chain of parents in the index ends at the root: then the root reaches it.
  std::unordered_map<uint32_t, bool> reachesRoot;
  std::vector<uint32_t> candidates;
  for (const NodeEntry& e : folders) {
    std::vector<uint32_t> chain;
    std::set<uint32_t> visited;
    bool reaches = false;
    for (uint32_t at = e.nid;;) {
      if (at == kNidRootFolder) {
        reaches = true;
        break;
      }
      if (const auto known = reachesRoot.find(at); known != reachesRoot.end()) {
        reaches = known->second;
        break;
      }
      if (!visited.insert(at).second) break;  // a loop
      chain.push_back(at);
      const auto parent = parentOf.find(at);
      if (parent == parentOf.end()) break;  // a lost folder
      at = parent->second;
    }
    for (uint32_t nid : chain) reachesRoot[nid] = reaches;
    if (!reaches) candidates.push_back(e.nid);
  }
  if (candidates.empty()) return {};
  // A chain that ends at a lost folder a hierarchy table still names is in the tree.
  const std::set<uint32_t> tree = FoldersBelow(kNidRootFolder);
  std::set<uint32_t> strays;
  for (uint32_t nid : candidates)
    if (!tree.count(nid)) strays.insert(nid);
  std::set<uint32_t> heads;
  for (uint32_t nid : strays) {
    std::vector<uint32_t> path;
    uint32_t at = nid;
    for (;;) {
      const auto again = std::find(path.begin(), path.end(), at);
      if (again != path.end()) {
        at = *std::min_element(again, path.end());  // the loop's lowest id
        break;
      }
      path.push_back(at);
      const uint32_t parent = parentOf.at(at);
      if (!strays.count(parent)) break;
      at = parent;
    }
    heads.insert(at);
  }
  return {heads.begin(), heads.end()};
}

std::set<uint32_t> MessageStore::TreeFolders() {
  std::set<uint32_t> tree = FoldersBelow(kNidRootFolder);
  for (uint32_t head : StrayFolders()) tree.merge(FoldersBelow(head));
  return tree;
}

std::vector<uint32_t> MessageStore::OrphanMessages() {
  // The folder listings hold each message whose parent is a folder of the tree, its node found
  // or not (a folder a hierarchy table names lists its messages by their parent).
  const std::set<uint32_t> tree = TreeFolders();
  std::vector<uint32_t> orphans;
  for (const NodeEntry& e : m_db.AllNodes())
    if (NidTypeOf(e.nid) == kNidTypeNormalMessage && !tree.count(e.nidParent)) orphans.push_back(e.nid);
  if (orphans.empty()) return orphans;
  // And each message a contents table of the tree lists, whatever parent its node names.
  std::set<uint32_t> listed;
  for (uint32_t folder : tree) {
    TableContext table;
    if (!ContentsTable(folder, &table)) continue;
    for (int r = 0; r < table.RowCount(); ++r) listed.insert(table.RowId(r));
  }
  std::erase_if(orphans, [&](uint32_t nid) { return listed.count(nid) > 0; });
  return orphans;
}

}  // namespace pstformat

namespace pstformat {

namespace {

constexpr uint16_t kPidSenderEmailAddress = 0x0C1F;
constexpr uint16_t kPidSentRepresentingName = 0x0042;
constexpr uint16_t kPidMessageFlagsValue = 0x0E07;
constexpr uint32_t kMessageFlagAssociated = 0x40;
constexpr uint16_t kPidSearchKey = 0x300B;
constexpr uint16_t kPidInternetMessageId = 0x1035;
constexpr uint16_t kPidLastModificationTime = 0x3008;

// Classes of what a mail program keeps for itself (settings, views, rules, sync state) rather
// than shows as an item.
bool HiddenMessageClass(const QString& messageClass) {
  static const char* const kHidden[] = {
      "IPM.Configuration.", "IPM.Microsoft.", "IPM.ExtendedRule.", "IPM.Rule.", "IPM.RuleOrganizer",
      "IPM.ConversationAction", "IPM.Sharing.SyncState", "IPM.Sharing.Binding", "IPM.View",
      "IPM.Aggregation", "IPM.Storage.", "IPM.InferenceClassification", "IPM.Outlook.Sync"};
  for (const char* prefix : kHidden)
    if (messageClass.startsWith(QLatin1String(prefix), Qt::CaseInsensitive)) return true;
  return false;
}

bool UserVisibleClass(const QString& messageClass) {
  const bool item = messageClass.compare(QLatin1String("IPM"), Qt::CaseInsensitive) == 0 ||
                    messageClass.startsWith(QLatin1String("IPM."), Qt::CaseInsensitive) ||
                    messageClass.startsWith(QLatin1String("REPORT.IPM"), Qt::CaseInsensitive);
  return item && !HiddenMessageClass(messageClass);
}

bool HasText(const PropertyValue* v) { return v && !PropertyString(v).trimmed().isEmpty(); }

}  // namespace

bool MessageStore::IsRealMessage(const Message& message) {
  if (!message.IsValid() || NidTypeOf(message.Nid()) == kNidTypeAssocMessage) return false;
  if (!UserVisibleClass(PropertyString(message.Find(kPidMessageClass)).trimmed())) return false;
  if (const PropertyValue* flags = message.Find(kPidMessageFlagsValue);
      flags && (PropertyUInt32(flags) & kMessageFlagAssociated))
    return false;
  for (uint16_t id : {kPidSubject, kPidSenderName, kPidSenderEmailAddress, kPidSentRepresentingName, kPidBody})
    if (HasText(message.Find(id))) return true;
  for (uint16_t id : {kPidHtml, kPidRtfCompressed})
    if (const PropertyValue* v = message.Find(id); v && !v->data.isEmpty()) return true;
  return !message.Recipients().empty() || message.AttachmentCount() > 0;
}

std::vector<NodeEntry> MessageStore::DeletedMessages(const std::atomic<bool>* abort) {
  std::vector<NodeEntry> found;
  std::set<uint64_t> referenced;
  std::function<void(uint64_t, uint64_t, int)> reference = [&](uint64_t bidData, uint64_t bidSub, int depth) {
    for (uint64_t bid : m_db.DataBlockIds(bidData)) referenced.insert(bid & ~uint64_t(1));
    if (depth >= 3 || !bidSub) return;
    std::vector<uint64_t> subnodeBlocks;
    for (const auto& [nid, sub] : m_db.Subnodes(bidSub, &subnodeBlocks))
      reference(sub.bidData, sub.bidSub, depth + 1);
    for (uint64_t bid : subnodeBlocks) referenced.insert(bid & ~uint64_t(1));
  };
  for (const NodeEntry& e : m_db.AllNodes()) {
    if (abort && abort->load()) return found;
    reference(e.bidData, e.bidSub, 0);
  }
  // Each message once: versions of the same node, or copies of the same message (its search
  // key or Internet message id), are one entry, the newest (the most complete among equals).
  struct Kept {
    uint64_t modified = 0;
    size_t weight = 0;
  };
  std::vector<Kept> kept;
  std::set<QByteArray> contents;
  std::map<uint32_t, size_t> byNid;
  std::map<QByteArray, size_t> byIdentity;
  auto keep = [&](const NodeEntry& e, const Message& m, bool nidKnown) {
    if (!IsRealMessage(m)) return;
    const QByteArray digest = QCryptographicHash::hash(m_db.ReadData(e.bidData), QCryptographicHash::Sha1);
    if (!contents.insert(digest).second) return;
    QByteArray identity;
    if (const PropertyValue* key = m.Find(kPidSearchKey); key && !key->data.isEmpty())
      identity = "k" + key->data;
    else if (const PropertyValue* id = m.Find(kPidInternetMessageId); HasText(id))
      identity = "i" + PropertyString(id).trimmed().toUtf8();
    const PropertyValue* time = m.Find(kPidLastModificationTime);
    const Kept candidate{time && time->data.size() >= 8 ? U64(time->data, 0) : 0,
                         m.Properties().size() + m.Recipients().size() + size_t(m.AttachmentCount())};
    std::optional<size_t> same;
    if (auto it = byNid.find(e.nid); nidKnown && it != byNid.end()) same = it->second;
    if (auto it = byIdentity.find(identity); !same && !identity.isEmpty() && it != byIdentity.end()) same = it->second;
    if (!same) {
      same = found.size();
      found.push_back(e);
      kept.push_back(candidate);
    } else {
      const Kept& old = kept[*same];
      if (candidate.modified < old.modified || (candidate.modified == old.modified && candidate.weight <= old.weight))
        return;
      found[*same] = e;
      kept[*same] = candidate;
    }
    if (nidKnown) byNid[e.nid] = *same;
    if (!identity.isEmpty()) byIdentity[identity] = *same;
  };
  // Older versions of nodes that index pages still name.
  for (const NodeEntry& e : m_db.UnindexedNodes()) {
    if (abort && abort->load()) return found;
    const uint32_t type = NidTypeOf(e.nid);
    if (type != kNidTypeNormalMessage && type != kNidTypeAssocMessage) continue;
    reference(e.bidData, e.bidSub, 0);
    keep(e, OpenMessageAt(e.nid, {e.bidData, e.bidSub}), true);
  }
  // Blocks nothing refers to any more that still hold a message's properties, and subnode
  // blocks nothing refers to that may hold their attachments and recipients.
  std::vector<NodeEntry> loose;
  std::vector<uint64_t> looseTrees;
  QByteArray block;
  for (const BlockEntry& b : m_db.AllBlocks()) {
    if (abort && abort->load()) return found;
    if (referenced.count(b.bid & ~uint64_t(1)) || !m_db.ReadBlock(b.bid, &block)) continue;
    if (b.bid & 2) {
      if (U8(block, kInternalTypeAt) == kBlockTypeSubnodes) looseTrees.push_back(b.bid);
      continue;
    }
    if (U8(block, 2) != kHeapSignature || U8(block, 3) != kHeapClientProperties) continue;
    NodeEntry e;
    e.nid = NidWithType(uint32_t(b.bid) << 3, kNidTypeNormalMessage);  // the node id is lost
    e.bidData = b.bid;
    Message m = OpenMessageAt(e.nid, {e.bidData, 0});
    if (PropertyString(m.Find(kPidMessageClass)).isEmpty()) continue;  // folders and the like
    loose.push_back(e);
  }
  TieSubnodeTrees(&loose, looseTrees);
  for (const NodeEntry& e : loose) keep(e, OpenMessageAt(e.nid, {e.bidData, e.bidSub}), false);
  return found;
}

namespace {

constexpr uint16_t kPidDisplayBcc = 0x0E02, kPidDisplayCc = 0x0E03, kPidDisplayTo = 0x0E04;

// What a message's subnodes must hold for its own properties to be true: whether it has
// attachments, and its recipients' names. known is false where the message says neither.
struct SubnodeSignature {
  bool known = false;
  bool attachments = false;
  QStringList recipients;  // sorted
  QString Key() const { return QString(attachments ? u'A' : u'-') + recipients.join(u'\n'); }
};

SubnodeSignature MessageSignature(const PropertyContext& pc) {
  SubnodeSignature s;
  const PropertyValue* flags = pc.Find(kPidMessageFlags);
  const PropertyValue* has = pc.Find(kPidHasAttachments);
  s.attachments = (flags && (PropertyUInt32(flags) & kMessageFlagHasAttach)) ||
                  (has && PropertyUInt32(has) != 0);
  bool displayed = false;
  for (uint16_t id : {kPidDisplayTo, kPidDisplayCc, kPidDisplayBcc}) {
    const PropertyValue* v = pc.Find(id);
    if (!v) continue;
    displayed = true;
    for (const QString& name : PropertyString(v).split(QStringLiteral("; "), Qt::SkipEmptyParts))
      s.recipients << name.trimmed();
  }
  s.recipients.sort();
  // A message with neither attachments nor recipients has nothing worth tying.
  s.known = s.attachments || (displayed && !s.recipients.isEmpty());
  return s;
}

// The signature of a loose subnode tree; known is false where its chain does not hold together
// (a table that does not read, an attachment row whose object is not in the tree).
SubnodeSignature TreeSignature(NodeDatabase& db, const SubnodeMap& tree) {
  SubnodeSignature s;
  TableContext table;
  if (auto it = tree.find(kNidAttachmentTable); it != tree.end()) {
    if (!table.Load(db, {it->second.bidData, it->second.bidSub}, nullptr) || table.RowCount() == 0)
      return s;
    for (int r = 0; r < table.RowCount(); ++r) {
      const auto object = tree.find(table.RowId(r));
      PropertyContext pc;
      if (object == tree.end() ||
          !pc.Load(db, {object->second.bidData, object->second.bidSub}, nullptr, 0))
        return s;
    }
    s.attachments = true;
  }
  if (auto it = tree.find(kNidRecipientTable); it != tree.end()) {
    if (!table.Load(db, {it->second.bidData, it->second.bidSub}, nullptr)) return s;
    for (int r = 0; r < table.RowCount(); ++r)
      for (const PropertyValue& v : table.Row(db, r, 0))
        if (v.id == kPidDisplayName) s.recipients << PropertyString(&v).trimmed();
    s.recipients.sort();
  } else if (!s.attachments) {
    return s;  // not a message's subnodes
  }
  s.known = true;
  return s;
}

}  // namespace

void MessageStore::TieSubnodeTrees(std::vector<NodeEntry>* messages,
                                   const std::vector<uint64_t>& looseTrees) {
  // Subnode blocks that another loose tree refers to (an attachment's or embedded message's
  // own subnodes, a branch of a larger tree) are not a message's top tree.
  std::set<uint64_t> inner;
  std::vector<std::pair<uint64_t, SubnodeMap>> trees;
  std::function<void(const SubnodeMap&, int)> markInner = [&](const SubnodeMap& map, int depth) {
    for (const auto& [nid, sub] : map) {
      if (!sub.bidSub || depth > 3) continue;
      std::vector<uint64_t> blocks;
      const SubnodeMap below = m_db.Subnodes(sub.bidSub, &blocks);
      for (uint64_t bid : blocks) inner.insert(bid & ~uint64_t(1));
      markInner(below, depth + 1);
    }
  };
  for (uint64_t bid : looseTrees) {
    std::vector<uint64_t> blocks;
    SubnodeMap map = m_db.Subnodes(bid, &blocks);
    for (size_t i = 1; i < blocks.size(); ++i) inner.insert(blocks[i] & ~uint64_t(1));
    markInner(map, 0);
    trees.emplace_back(bid, std::move(map));
  }
  // The trees that hold together, by what they hold, each list in block-id order.
  std::vector<uint64_t> candidates;
  std::map<QString, std::vector<std::pair<uint64_t, size_t>>> bySignature;
  for (const auto& [bid, map] : trees) {
    if (inner.count(bid & ~uint64_t(1))) continue;
    const SubnodeSignature s = TreeSignature(m_db, map);
    if (!s.known) continue;
    bySignature[s.Key()].emplace_back(bid, candidates.size());
    candidates.push_back(bid);
  }
  if (candidates.empty()) return;
  for (auto& [signature, list] : bySignature) std::sort(list.begin(), list.end());

  // A tree fits a message when it holds exactly the attachments and recipients the message
  // says it has. Among the trees that fit, a message takes the nearest one written after its
  // properties (block ids grow as a file is written; a tree written before only where none
  // after fits), each tree going to one message.
  struct Pair {
    uint64_t distance;
    size_t message, tree;
  };
  std::vector<Pair> pairs;
  constexpr qsizetype kNearest = 4;  // on each side
  for (size_t m = 0; m < messages->size(); ++m) {
    const NodeEntry& e = (*messages)[m];
    PropertyContext pc;
    if (e.bidSub || !pc.Load(m_db, {e.bidData, 0}, nullptr, 0)) continue;
    const SubnodeSignature wanted = MessageSignature(pc);
    const auto bucket = bySignature.find(wanted.Key());
    if (!wanted.known || bucket == bySignature.end()) continue;
    const auto& list = bucket->second;
    const qsizetype at = std::lower_bound(list.begin(), list.end(), std::make_pair(e.bidData, size_t(0))) - list.begin();
    for (qsizetype i = qMax<qsizetype>(0, at - kNearest); i < qMin<qsizetype>(qsizetype(list.size()), at + kNearest); ++i) {
      const uint64_t tree = list[size_t(i)].first;
      pairs.push_back({tree > e.bidData ? tree - e.bidData : (e.bidData - tree) | (uint64_t(1) << 62), m, list[size_t(i)].second});
    }
  }
  std::sort(pairs.begin(), pairs.end(), [](const Pair& x, const Pair& y) {
    return std::tie(x.distance, x.message, x.tree) < std::tie(y.distance, y.message, y.tree);
  });
  std::set<size_t> tiedMessages, usedTrees;
  for (const Pair& p : pairs) {
    if (tiedMessages.count(p.message) || usedTrees.count(p.tree)) continue;
    tiedMessages.insert(p.message);
    usedTrees.insert(p.tree);
    (*messages)[p.message].bidSub = candidates[p.tree];
  }
}

}  // namespace pstformat
