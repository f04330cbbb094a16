/*
 * Writes a PST store: either a new file with the standard folders and template nodes, or an
 * existing file opened for append, whose folders, name map and store identity are loaded first. A
 * message goes through three steps. Prepare builds and seals its node image without the writer's
 * lock. Place gives it a nid under the lock, collects its block writes instead of doing them, and
 * notes which contents table gains its row. WritePlaced, or the PlacedMessage destructor, then
 * adds that row and writes the blocks. Flush waits for those writes, rewrites the store, every
 * folder in foldersToWrite and the name map, and commits. All per-file state lives in Impl behind
 * d, which Create and Open replace, so a message prepared for one file is refused by another.
 */
#include "companions/pstformat/MessageStoreWriter.h"

#include "companions/pstformat/PstContextReader.h"
#include "companions/pstformat/PstPassword.h"
#include "companions/pstformat/TableContextWriter.h"
#include "companions/pstformat/WriterFormat.h"
#include "companions/pstformat/NameToIdMapWriter.h"
#include "companions/pstformat/NodeDatabaseWriter.h"
#include "platform/AdaptiveMutex.h"

#include <QDateTime>
#include <QUuid>
#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <set>

namespace pelinor::pst {

namespace {

// Packs a property id into the high 16 bits and its type into the low 16, so one number names a
// table column. PickColumns splits it again with tag >> 16 and tag & 0xFFFF.
constexpr std::uint32_t Tag(std::uint16_t id, std::uint16_t type) { return (static_cast<std::uint32_t>(id) << 16) | type; }

// Columns every folder's tables carry, as the store's table templates define them.
const std::vector<std::uint32_t>& HierarchyColumns() {
  // Built once, on the first call. Callers that add columns (WriteHierarchy, EnsureContents,
  // BuildMessage) copy the vector first.
  static const std::vector<std::uint32_t> c = {
      Tag(0x0E30, kTypeInt32),   Tag(0x0E33, kTypeInt64),   Tag(0x0E34, kTypeBinary),  Tag(0x0E38, kTypeInt32),
      Tag(0x3001, kTypeUnicode), Tag(0x3602, kTypeInt32),   Tag(0x3603, kTypeInt32),   Tag(0x360A, kTypeBoolean),
      Tag(0x3613, kTypeUnicode), Tag(0x3635, kTypeInt32),   Tag(0x3636, kTypeInt32)};
  return c;
}

const std::vector<std::uint32_t>& ContentsColumns() {
  static const std::vector<std::uint32_t> c = {
      Tag(0x0017, kTypeInt32),   Tag(0x001A, kTypeUnicode), Tag(0x0036, kTypeInt32),   Tag(0x0037, kTypeUnicode),
      Tag(0x0039, kTypeSysTime), Tag(0x0042, kTypeUnicode), Tag(0x0057, kTypeBoolean), Tag(0x0058, kTypeBoolean),
      Tag(0x0070, kTypeUnicode), Tag(0x0071, kTypeBinary),  Tag(0x0E03, kTypeUnicode), Tag(0x0E04, kTypeUnicode),
      Tag(0x0E06, kTypeSysTime), Tag(0x0E07, kTypeInt32),   Tag(0x0E08, kTypeInt32),   Tag(0x0E17, kTypeInt32),
      Tag(0x0E30, kTypeInt32),   Tag(0x0E33, kTypeInt64),   Tag(0x0E34, kTypeBinary),  Tag(0x0E38, kTypeInt32),
      Tag(0x0E3C, kTypeBinary),  Tag(0x0E3D, kTypeBinary),  Tag(0x1097, kTypeInt32),   Tag(0x3008, kTypeSysTime),
      Tag(0x65C6, kTypeInt32)};
  return c;
}

const std::vector<std::uint32_t>& AssocContentsColumns() {
  static const std::vector<std::uint32_t> c = {
      Tag(0x001A, kTypeUnicode), Tag(0x0E07, kTypeInt32),   Tag(0x0E17, kTypeInt32),   Tag(0x3001, kTypeUnicode),
      Tag(0x0E30, kTypeInt32),   Tag(0x0E33, kTypeInt64),   Tag(0x0E34, kTypeBinary),  Tag(0x0E38, kTypeInt32),
      Tag(0x3008, kTypeSysTime), Tag(0x7003, kTypeInt32),   Tag(0x7005, kTypeBinary),  Tag(0x7006, kTypeBinary),
      Tag(0x7007, kTypeUnicode), Tag(0x7008, kTypeInt32),   Tag(0x7010, kTypeBinary)};
  return c;
}

const std::vector<std::uint32_t>& RecipientColumns() {
  static const std::vector<std::uint32_t> c = {
      Tag(0x0C15, kTypeInt32),   Tag(0x0E0F, kTypeBoolean), Tag(0x0FF9, kTypeBinary),  Tag(0x0FFE, kTypeInt32),
      Tag(0x0FFF, kTypeBinary),  Tag(0x3001, kTypeUnicode), Tag(0x3002, kTypeUnicode), Tag(0x3003, kTypeUnicode),
      Tag(0x300B, kTypeBinary),  Tag(0x3900, kTypeInt32),   Tag(0x39FF, kTypeUnicode), Tag(0x3A40, kTypeBoolean)};
  return c;
}

const std::vector<std::uint32_t>& AttachmentColumns() {
  static const std::vector<std::uint32_t> c = {Tag(0x0E20, kTypeInt32), Tag(0x3704, kTypeUnicode),
                                               Tag(0x3705, kTypeInt32), Tag(0x370B, kTypeInt32)};
  return c;
}

// Keeps only the values whose id and type both match a column. A value with a matching id but
// another type is left out, as is any column with no value. The result is ordered by id, since it
// is a std::map.
std::map<std::uint16_t, PropertyValue> PickColumns(const std::map<std::uint16_t, PropertyValue>& values,
                                                   const std::vector<std::uint32_t>& columns) {
  std::map<std::uint16_t, PropertyValue> picked;
  for (std::uint32_t tag : columns) {
    auto it = values.find(static_cast<std::uint16_t>(tag >> 16));
    if (it != values.end() && it->second.type == (tag & 0xFFFF)) picked.insert(*it);
  }
  return picked;
}

// Gives fallback when the id is absent, is not Int32, or holds fewer than 4 bytes. Otherwise the
// first four bytes are read unsigned and reinterpreted as signed.
std::int32_t ReadInt32(const std::map<std::uint16_t, PropertyValue>& values, std::uint16_t id, std::int32_t fallback) {
  auto it = values.find(id);
  if (it == values.end() || it->second.type != kTypeInt32 || it->second.data.size() < 4) return fallback;
  return static_cast<std::int32_t>(U32(it->second.data, 0));
}

// Decodes the data as UTF-16 code units, two bytes at a time. An odd trailing byte is ignored, so
// 5 bytes give 2 characters. An absent or non-Unicode value gives an empty string.
QString ReadString(const std::map<std::uint16_t, PropertyValue>& values, std::uint16_t id) {
  auto it = values.find(id);
  if (it == values.end() || it->second.type != kTypeUnicode) return QString();
  const QByteArray& d = it->second.data;
  QString s;
  for (int i = 0; i + 1 < d.size(); i += 2) s.append(QChar(U16(d, i)));
  return s;
}

}  // namespace

// All the state of one open file; ResetFile throws it away whole and starts a new one.
class PstWriter::Impl {
 public:
  // A folder as the writer keeps it in memory. The dirty flags decide which of its nodes
  // WriteFolder writes again.
  struct Folder {
    std::uint32_t nid = 0;
    std::uint32_t parent = 0;
    QString name;
    QString containerClass;
    // In the order folders were added or found. childrenInHierarchy is an index into this list.
    std::vector<std::uint32_t> children;
    std::unique_ptr<PstTableContextBuilder> contents;  // grows with each message
    // The contents table is in the file as last written and its builder was let go: the next
    // message continues the stored table.
    bool contentsStored = false;
    // Written as the folder's content count and into its row in the parent's table. It comes from
    // the loaded properties, or from the row count of a stored contents table that EnsureContents
    // continues.
    std::uint64_t messages = 0;
    std::uint32_t unread = 0;
    bool dirtyProperties = true;
    bool dirtyHierarchy = true;
    // The hierarchy table as last written, kept to grow by the sub-folders added since and to
    // take the sub-folders' new counts in place: a flush costs what changed, not the whole table.
    std::unique_ptr<PstTableContextBuilder> hierarchy;
    std::size_t childrenInHierarchy = 0;          // f.children before this have their rows in it
    std::set<std::uint32_t> changedChildRows;     // sub-folders whose counts or flags changed
    bool dirtyContents = true;
    bool assocWritten = false;
    // A folder that was in a file opened for append: its properties and its hierarchy table's
    // rows as they were, kept when they are written again.
    bool loaded = false;
    PropertyMap properties;
    bool hierarchyLoaded = false;
    std::vector<std::uint32_t> hierarchyTags;
    std::map<std::uint32_t, PropertyMap> hierarchyRows;
    std::vector<std::uint32_t> hierarchyOrder;
  };

  // Replaced in LoadStore by the folder that the store's own entry id names.
  std::uint32_t ipmSubtree = kNidTopOfPersonalFolders;
  std::uint32_t deletedItems = kNidDeletedItems;

  // Each file a writer opens or makes: a message prepared for one is not written into another.
  const std::uint64_t serial = NextSerial();
  PstNodeDatabase db;
  PstNameToIdMap names;
  AdaptiveMutex namesMutex;  // messages are prepared outside the writer's lock
  AdaptiveMutex contentsMutex;  // contents tables gain rows of placed messages outside it
  // Keyed by nid. operator[] here creates an empty entry for a nid not yet present.
  std::map<std::uint32_t, Folder> folders;
  // Folders the next flush writes: those changed since the last one, and those whose contents
  // table it wrote (their builders are let go of at the flush after). A flush visits only these.
  std::set<std::uint32_t> foldersToWrite;
  QString displayName;
  QByteArray storeUid;
  std::uint32_t passwordCrc = 0;
  bool sync = true;
  bool storeDirty = true;

  // Fills in, or overwrites, the entry for nid and queues it for the next flush. The root has
  // parent == nid, so it is linked to no parent.
  Folder& AddFolder(std::uint32_t nid, std::uint32_t parent, const QString& name, const QString& cls) {
    Folder& f = folders[nid];
    f.nid = nid;
    f.parent = parent;
    f.name = name;
    f.containerClass = cls;
    foldersToWrite.insert(nid);
    // The parent's properties (its sub-folder flag) and its hierarchy table (the new row) both
    // change, so both are marked and the parent is queued too.
    if (parent != nid) {
      foldersToWrite.insert(parent);
      Folder& p = folders[parent];
      p.children.push_back(nid);
      p.dirtyHierarchy = p.dirtyProperties = true;
      // The parent's row in its own parent's table now says it has sub-folders.
      if (p.children.size() == 1) ChildRowChanged(p);
    }
    return f;
  }

  // Queues the child's row in its parent's hierarchy table to be rewritten in place with the
  // child's current counts and flags. The root is skipped: no table holds a row for it.
  void ChildRowChanged(const Folder& child) {
    if (child.parent == child.nid) return;
    Folder& p = folders[child.parent];
    p.changedChildRows.insert(child.nid);
    p.dirtyHierarchy = true;
    foldersToWrite.insert(p.nid);
  }

  // The folders of a new store as Outlook makes them: the root with the top of personal folders
  // and its standard folders, the search root, the views folders and the free/busy folder.
  void AddStandardFolders() {
    struct Standard {
      std::uint32_t nid, parent;
      const char* name;
      const char* containerClass;
    };
    // Each parent appears before its children, and the root comes first, so every parent has been
    // filled in by the time one of its children links to it.
    static const Standard kFolders[] = {
        {kNidRootFolder, kNidRootFolder, "", ""},
        {kNidTopOfPersonalFolders, kNidRootFolder, "Top of Personal Folders", ""},
        {kNidSearchRoot, kNidRootFolder, "Search Root", ""},
        {kNidIpmViews, kNidRootFolder, "IPM_VIEWS", ""},
        {kNidIpmCommonViews, kNidRootFolder, "IPM_COMMON_VIEWS", ""},
        {kNidFreebusyData, kNidRootFolder, "Freebusy Data", ""},
        {kNidDeletedItems, kNidTopOfPersonalFolders, "Deleted Items", ""},
        {kNidInbox, kNidTopOfPersonalFolders, "Inbox", ""},
        {kNidOutbox, kNidTopOfPersonalFolders, "Outbox", ""},
        {kNidSentItems, kNidTopOfPersonalFolders, "Sent Items", ""},
        {kNidCalendar, kNidTopOfPersonalFolders, "Calendar", "IPF.Appointment"},
        {kNidContacts, kNidTopOfPersonalFolders, "Contacts", "IPF.Contact"},
        {kNidJournal, kNidTopOfPersonalFolders, "Journal", "IPF.Journal"},
        {kNidNotes, kNidTopOfPersonalFolders, "Notes", "IPF.StickyNote"},
        {kNidTasks, kNidTopOfPersonalFolders, "Tasks", "IPF.Task"},
        {kNidDrafts, kNidTopOfPersonalFolders, "Drafts", "IPF.Note"},
        {kNidRssFeeds, kNidTopOfPersonalFolders, "RSS Feeds", "IPF.Note.OutlookHomepage"},
        {kNidJunkEmail, kNidTopOfPersonalFolders, "Junk E-mail", "IPF.Note"},
    };
    for (const Standard& s : kFolders) {
      AddFolder(s.nid, s.parent, QString::fromUtf8(s.name), QString::fromUtf8(s.containerClass));
      // Reserves the normal-folder nid index up to this standard folder's own index, so that later
      // folder nids from AllocateNid are not among the fixed ones.
      db.ReserveNidIndex(kNidTypeNormalFolder, NidIndex(s.nid) + 1);
    }
    // The root and the inbox name the folders of each kind of item.
    for (std::uint32_t holder : {kNidRootFolder, kNidInbox}) {
      PropertyMap& p = folders[holder].properties;
      p[0x36D0] = PropertyValue::Binary(EntryId(kNidCalendar));
      p[0x36D1] = PropertyValue::Binary(EntryId(kNidContacts));
      p[0x36D2] = PropertyValue::Binary(EntryId(kNidJournal));
      p[0x36D3] = PropertyValue::Binary(EntryId(kNidNotes));
      p[0x36D4] = PropertyValue::Binary(EntryId(kNidTasks));
      p[0x36D7] = PropertyValue::Binary(EntryId(kNidDrafts));
    }
  }

  // Four zero bytes, then the store's uid, then the nid. With the 16-byte uid that Create makes,
  // that is 24 bytes with the nid at offset 20, which is where LoadStore's entryNid reads it back.
  QByteArray EntryId(std::uint32_t nid) const {
    QByteArray id(4, '\0');
    id.append(storeUid);
    Append32(id, nid);
    return id;
  }

  // A node with no parent and an empty image.
  void WriteEmptyNode(std::uint32_t nid) { db.SetNode(nid, 0, db.WriteNode(NodeImage{})); }

  // Each table gets fresh subnode ids. ReplaceNode is used because the node may already be in the
  // file.
  void WriteTable(std::uint32_t nid, std::uint32_t parent, PstTableContextBuilder&& table) {
    SubnodeIds ids;
    db.ReplaceNode(nid, parent, table.Build(ids));
  }

  // Called only by Create. These are the nodes a new store needs besides its folders and messages:
  // empty placeholders, empty property templates and table templates with their columns.
  void WriteStaticNodes() {
    for (std::uint32_t nid : {kNidSearchManagementQueue, kNidSearchActivityList, kNidReserved1, kNidSearchDomainObject,
                              kNidSearchGathererQueue, kNidSearchGathererDescriptor, kNidReserved2, kNidReserved3,
                              kNidSearchGathererFolderQueue})
      WriteEmptyNode(nid);
    SubnodeIds ids;
    db.SetNode(kNidNormalFolderTemplate, 0, db.WriteNode(PstPropertyContextBuilder().Build(ids)));
    db.SetNode(kNidSearchFolderTemplate, 0, db.WriteNode(PstPropertyContextBuilder().Build(ids)));
    WriteTable(kNidHierarchyTableTemplate, 0, PstTableContextBuilder(HierarchyColumns()));
    WriteTable(kNidContentsTableTemplate, 0, PstTableContextBuilder(ContentsColumns()));
    WriteTable(kNidAssocContentsTableTemplate, 0, PstTableContextBuilder(AssocContentsColumns()));
    // The search contents template is the contents columns plus one more.
    std::vector<std::uint32_t> search = ContentsColumns();
    search.push_back(Tag(0x0E05, kTypeUnicode));  // parent display name
    WriteTable(kNidSearchContentsTableTemplate, 0, PstTableContextBuilder(search));
    WriteTable(kNidSmpTemplate, 0, PstTableContextBuilder({Tag(0x0E30, kTypeInt32), Tag(0x0E33, kTypeInt64)}));
    WriteTable(kNidTombstoneTableTemplate, 0, PstTableContextBuilder({Tag(0x0E30, kTypeInt32), Tag(0x0E33, kTypeInt64)}));
    WriteTable(kNidLazyPurgeTableTemplate, 0, PstTableContextBuilder({Tag(0x0E30, kTypeInt32)}));
    WriteTable(kNidAttachmentTable, 0, PstTableContextBuilder(AttachmentColumns()));
    WriteTable(kNidRecipientTable, 0, PstTableContextBuilder(RecipientColumns()));
  }

  // The store's property context is built whole each time, from displayName, storeUid and the
  // special-folder entry ids. The password value is written only when one is set.
  void WriteStore() {
    PstPropertyContextBuilder pc;
    pc.Set(prop::kRecordKey, PropertyValue::Binary(storeUid));
    pc.Set(prop::kDisplayName, PropertyValue::String(displayName));
    // The special folders, as an Outlook store lists them (every one valid: 0xFF).
    pc.Set(0x35E0, PropertyValue::Binary(EntryId(kNidTopOfPersonalFolders)));
    pc.Set(0x35E2, PropertyValue::Binary(EntryId(kNidOutbox)));
    pc.Set(0x35E3, PropertyValue::Binary(EntryId(kNidDeletedItems)));
    pc.Set(0x35E4, PropertyValue::Binary(EntryId(kNidSentItems)));
    pc.Set(0x35E5, PropertyValue::Binary(EntryId(kNidIpmViews)));
    pc.Set(0x35E6, PropertyValue::Binary(EntryId(kNidIpmCommonViews)));
    pc.Set(0x35E7, PropertyValue::Binary(EntryId(kNidSearchRoot)));
    pc.Set(0x35DF, PropertyValue::Int32(0xFF));
    pc.Set(0x6633, PropertyValue::Boolean(true));  // no restrictions on the local replica
    if (passwordCrc) pc.Set(prop::kPstPassword, PropertyValue::Int32(static_cast<std::int32_t>(passwordCrc)));
    SubnodeIds ids;
    db.ReplaceNode(kNidMessageStore, 0, pc.Build(ids));
    storeDirty = false;
  }

  // Writes only the parts whose flags are set. The count is cut to 32 bits.
  void WriteFolder(Folder& f) {
    const std::uint32_t count = static_cast<std::uint32_t>(f.messages);
    if (f.dirtyProperties) {
      PstPropertyContextBuilder pc;
      // Properties kept from a loaded folder are carried over, except object-typed ones. The
      // writer's own values set after this replace any stored ones with the same id.
      for (const auto& [id, v] : f.properties)
        if (v.type != kTypeObject) pc.Set(id, v);
      pc.Set(prop::kDisplayName, PropertyValue::String(f.name));
      pc.Set(prop::kContentCount, PropertyValue::Int32(static_cast<std::int32_t>(count)));
      pc.Set(prop::kContentUnreadCount, PropertyValue::Int32(static_cast<std::int32_t>(f.unread)));
      pc.Set(prop::kSubfolders, PropertyValue::Boolean(!f.children.empty()));
      if (!f.containerClass.isEmpty()) pc.Set(prop::kContainerClass, PropertyValue::String(f.containerClass));
      SubnodeIds ids;
      db.ReplaceNode(f.nid, f.parent, pc.Build(ids));
      f.dirtyProperties = false;
    }
    if (f.dirtyHierarchy) {
      WriteHierarchy(f);
      f.dirtyHierarchy = false;
    }
    if (f.dirtyContents) {
      // Only the rows added since the last flush are encoded; the rest of the table is shared.
      EnsureContents(f);
      const std::uint32_t contentsNid = NidWithType(f.nid, kNidTypeContentsTable);
      db.ReplaceNode(contentsNid, 0, f.contents->Build());
      f.contents->ReleaseWritten(db, contentsNid);
      f.dirtyContents = false;
    } else if (f.contents) {
      // No message came since the last flush wrote the table: its builder leaves memory (each
      // one holds some pages of its table, and a mailbox may have thousands of folders), and
      // a message that comes later continues the table from the file.
      f.contents.reset();
      f.contentsStored = true;
    }
    // An empty associated contents table, written once per new folder. Loaded folders have
    // assocWritten set, so the table they already have is kept.
    if (!f.assocWritten) {
      WriteTable(NidWithType(f.nid, kNidTypeAssocContentsTable), 0, PstTableContextBuilder(AssocContentsColumns()));
      f.assocWritten = true;
    }
  }

  // A sub-folder's row in its parent's hierarchy table.
  std::map<std::uint16_t, PropertyValue> HierarchyRow(const Folder& f, std::uint32_t child) {
    const Folder& c = folders[child];
    auto old = f.hierarchyRows.find(child);
    std::map<std::uint16_t, PropertyValue> v = old == f.hierarchyRows.end() ? PropertyMap() : old->second;
    v[prop::kDisplayName] = PropertyValue::String(c.name);
    v[prop::kContentCount] = PropertyValue::Int32(static_cast<std::int32_t>(c.messages));
    v[prop::kContentUnreadCount] = PropertyValue::Int32(static_cast<std::int32_t>(c.unread));
    v[prop::kSubfolders] = PropertyValue::Boolean(!c.children.empty());
    if (!c.containerClass.isEmpty()) v[prop::kContainerClass] = PropertyValue::String(c.containerClass);
    return v;
  }

  // The folder's hierarchy table: made whole the first time, then only the rows of sub-folders
  // added since and the counts that changed.
  void WriteHierarchy(Folder& f) {
    const std::uint32_t nid = NidWithType(f.nid, kNidTypeHierarchyTable);
    if (!f.hierarchy) {
      // The stored table is read at most once per folder. After a reset (see below) hierarchyOrder
      // and hierarchyRows are reused instead of reading again.
      if (f.loaded && !f.hierarchyLoaded) {
        TableContents old;
        PstContextReader(db).ReadTable(nid, &old);
        f.hierarchyTags = old.tags;
        for (auto& [rowId, values] : old.rows) {
          f.hierarchyOrder.push_back(rowId);
          f.hierarchyRows[rowId] = std::move(values);
        }
        f.hierarchyLoaded = true;
      }
      std::vector<std::uint32_t> tags = HierarchyColumns();
      // Columns the stored table had beyond the standard ones are appended, so the old rows lose
      // none of their values.
      for (std::uint32_t t : f.hierarchyTags)
        if (std::find(tags.begin(), tags.end(), t) == tags.end()) tags.push_back(t);
      f.hierarchy = std::make_unique<PstTableContextBuilder>(tags);
      // Rows the table had stay in their order, search folders and others the writer does not
      // manage included; sub-folders added since follow.
      const std::set<std::uint32_t> children(f.children.begin(), f.children.end());
      for (std::uint32_t rowId : f.hierarchyOrder)
        f.hierarchy->AddRow(rowId, children.count(rowId) ? HierarchyRow(f, rowId) : f.hierarchyRows[rowId]);
      for (std::uint32_t child : f.children)
        if (!f.hierarchyRows.count(child)) f.hierarchy->AddRow(child, HierarchyRow(f, child));
    } else {
      // Sub-folders added since the last build get their rows below, with their counts as now.
      for (std::uint32_t child : f.changedChildRows) f.hierarchy->SetFixedValues(child, HierarchyRow(f, child));
      // Only children past childrenInHierarchy are new since the last build. Those the stored
      // table already listed have their rows already.
      for (std::size_t i = f.childrenInHierarchy; i < f.children.size(); ++i)
        if (!f.hierarchyRows.count(f.children[i])) f.hierarchy->AddRow(f.children[i], HierarchyRow(f, f.children[i]));
    }
    f.childrenInHierarchy = f.children.size();
    f.changedChildRows.clear();
    db.ReplaceNode(nid, 0, f.hierarchy->Build());
    // A table without rows is made again when it gains one: thousands of folders without
    // sub-folders keep no builder.
    if (f.hierarchy->RowCount() == 0) f.hierarchy.reset();
  }

  // The folder's contents table, with the rows it had when the file was opened.
  void EnsureContents(Folder& f) {
    // Either a new folder, never written before, gets an empty builder with the standard columns;
    // or the stored table is continued as it is; or, when it cannot be continued, the stored table
    // is read whole, its extra columns merged in and its rows copied. In the last two cases
    // messages is reset to the table's row count, not the stored content count.
    if (f.contents) return;
    if (!f.loaded && !f.contentsStored) {
      f.contents = std::make_unique<PstTableContextBuilder>(ContentsColumns());
      return;
    }
    const std::uint32_t nid = NidWithType(f.nid, kNidTypeContentsTable);
    // The stored table grows as it is, with its own columns; its rows are not read again.
    if ((f.contents = PstTableContextBuilder::Continue(db, nid))) {
      f.messages = f.contents->RowCount();
      return;
    }
    TableContents old;
    PstContextReader(db).ReadTable(nid, &old);
    std::vector<std::uint32_t> tags = ContentsColumns();
    for (std::uint32_t t : old.tags)
      if (std::find(tags.begin(), tags.end(), t) == tags.end()) tags.push_back(t);
    f.contents = std::make_unique<PstTableContextBuilder>(tags);
    f.messages = old.rows.size();
    for (auto& [rowId, values] : old.rows) f.contents->AddRow(rowId, std::move(values));
  }

  // Folders, names and store properties of a file opened for append.
  bool LoadStore(const QString& password, QString* error, OpenRefusal* refusal) {
    PstContextReader reader(db);
    PropertyMap store;
    if (!reader.ReadProperties(kNidMessageStore, &store)) {
      if (error) *error = QStringLiteral("The message store of the PST file cannot be read.");
      return false;
    }
    auto stored = store.find(prop::kPstPassword);
    // A password value that is absent or shorter than 4 bytes counts as no password.
    const std::uint32_t storedCrc = stored != store.end() && stored->second.data.size() >= 4 ? U32(stored->second.data, 0) : 0;
    if (storedCrc != 0) {
      if (password.isEmpty()) {
        if (error) *error = QStringLiteral("The PST file is protected by a password.");
        if (refusal) *refusal = OpenRefusal::PasswordMissing;
        return false;
      }
      if (!PasswordMatches(password, storedCrc)) {
        if (error) *error = QStringLiteral("The password of the PST file is not correct.");
        if (refusal) *refusal = OpenRefusal::PasswordWrong;
        return false;
      }
      // Kept so that WriteStore writes the same password back.
      passwordCrc = storedCrc;
    }
    displayName = ReadString(store, prop::kDisplayName);
    auto key = store.find(prop::kRecordKey);
    if (key != store.end()) storeUid = key->second.data;
    // Reads the nid at offset 20 of an entry id of at least 24 bytes, the layout EntryId makes. A
    // shorter or absent value gives the fallback.
    auto entryNid = [&](std::uint16_t id, std::uint32_t fallback) {
      auto it = store.find(id);
      return it != store.end() && it->second.data.size() >= 24 ? U32(it->second.data, 20) : fallback;
    };
    ipmSubtree = entryNid(0x35E0, kNidTopOfPersonalFolders);
    deletedItems = entryNid(0x35E3, kNidDeletedItems);
    PropertyMap nameMap;
    // A name map that cannot be read leaves names empty; opening still goes on.
    if (reader.ReadProperties(kNidNameToIdMap, &nameMap)) names.Load(nameMap);

    std::vector<std::pair<std::uint32_t, std::uint32_t>> found;  // folder, parent
    // Folders are found by the nid type of every node in the index, not by walking hierarchy
    // tables, so folders that no table lists are loaded too.
    db.ForEachNode([&](const NodeEntry& e) {
      if (NidTypeOf(e.nid) == kNidTypeNormalFolder) found.emplace_back(e.nid, e.nidParent);
    });
    for (const auto& [nid, parent] : found) {
      Folder& f = folders[nid];
      f.nid = nid;
      f.parent = parent;
      f.loaded = true;
      // The result is not checked: a folder whose properties cannot be read keeps an empty name
      // and zero counts.
      reader.ReadProperties(nid, &f.properties);
      f.name = ReadString(f.properties, prop::kDisplayName);
      f.containerClass = ReadString(f.properties, prop::kContainerClass);
      f.messages = static_cast<std::uint64_t>(std::max(0, ReadInt32(f.properties, prop::kContentCount, 0)));
      f.unread = static_cast<std::uint32_t>(std::max(0, ReadInt32(f.properties, prop::kContentUnreadCount, 0)));
      // Loaded folders are written again only once something changes them.
      f.dirtyProperties = f.dirtyHierarchy = f.dirtyContents = false;
      f.assocWritten = true;
    }
    // A second pass, because a parent may come after its child in node order. A folder whose
    // parent is not a loaded folder, and the root (its own parent), are linked to no parent.
    for (const auto& [nid, parent] : found)
      if (nid != parent && folders.count(parent)) folders[parent].children.push_back(nid);
    // Of the special folders, only the top of personal folders must exist for the file to be
    // accepted.
    if (!folders.count(ipmSubtree)) {
      if (error) *error = QStringLiteral("The PST file has no top of personal folders.");
      return false;
    }
    storeDirty = false;
    return true;
  }

  // Starts at 1 and is shared by every writer in the process.
  static std::uint64_t NextSerial() {
    static std::atomic<std::uint64_t> next{1};
    return next++;
  }

  // Tagged and named properties of a bag, named ones mapped to their ids.
  std::map<std::uint16_t, PropertyValue> Resolve(const PropertyBag& bag) {
    std::map<std::uint16_t, PropertyValue> values;
    for (const auto& [id, value] : bag.Tagged())
      if (id < 0x8000) values[id] = value;  // ids from 0x8000 on belong to the name map
    if (bag.Named().empty()) return values;
    std::lock_guard lock(namesMutex);
    for (const auto& [key, value] : bag.Named()) {
      const std::uint16_t id = names.IdFor(key);
      if (id) values[id] = value;
    }
    return values;
  }

  // Builds a message node (properties, recipient and attachment tables, attachments) and
  // returns it together with the properties its contents-table row shows.
  NodeImage BuildMessage(const PstMessage& m, std::map<std::uint16_t, PropertyValue>* summary) {
    NodeImage node;
    SubnodeIds ids;
    std::map<std::uint16_t, PropertyValue> values = Resolve(m.properties);

    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (!values.count(prop::kMessageClass)) values[prop::kMessageClass] = PropertyValue::String(QStringLiteral("IPM.Note"));
    std::int32_t flags = ReadInt32(values, prop::kMessageFlags, 0);
    if (!m.attachments.empty()) flags |= static_cast<std::int32_t>(kMessageFlagHasAttach);
    values[prop::kMessageFlags] = PropertyValue::Int32(flags);
    values[prop::kHasAttachments] = PropertyValue::Boolean(!m.attachments.empty());
    if (!values.count(prop::kCreationTime)) values[prop::kCreationTime] = PropertyValue::Time(now);
    if (!values.count(prop::kLastModificationTime)) values[prop::kLastModificationTime] = PropertyValue::Time(now);
    if (!values.count(prop::kMessageStatus)) values[prop::kMessageStatus] = PropertyValue::Int32(0);
    // Capped at 0x7FFFFFFF so that it fits an Int32.
    if (!values.count(prop::kMessageSize))
      values[prop::kMessageSize] = PropertyValue::Int32(static_cast<std::int32_t>(std::min<std::int64_t>(m.PayloadSize(), 0x7FFFFFFF)));

    // Recipients: the table's rows are the recipients.
    std::vector<std::uint32_t> recipientTags = RecipientColumns();
    std::vector<std::map<std::uint16_t, PropertyValue>> recipients;
    QStringList to, cc, bcc;
    for (const PstRecipient& r : m.recipients) {
      auto rv = Resolve(r.properties);
      if (!rv.count(prop::kRecipientType)) rv[prop::kRecipientType] = PropertyValue::Int32(1);
      if (!rv.count(prop::kObjectType)) rv[prop::kObjectType] = PropertyValue::Int32(6);   // mail user
      if (!rv.count(prop::kDisplayType)) rv[prop::kDisplayType] = PropertyValue::Int32(0);
      if (!rv.count(0x3000)) rv[0x3000] = PropertyValue::Int32(static_cast<std::int32_t>(recipients.size()));  // row id
      // The recipient table gains a column for every id and type any recipient carries, so no
      // value is lost. The same id with another type adds a second column.
      for (const auto& [id, v] : rv) {
        const std::uint32_t tag = Tag(id, v.type);
        if (std::find(recipientTags.begin(), recipientTags.end(), tag) == recipientTags.end()) recipientTags.push_back(tag);
      }
      const QString name = ReadString(rv, prop::kDisplayName);
      // Uses the low four bits of the type: 2 goes to Cc, 3 to Bcc, anything else (1, or a missing
      // type) to To. A recipient of type 3 named B thus adds "B" to bcc.
      switch (ReadInt32(rv, prop::kRecipientType, 1) & 0xF) {
        case 2: cc << name; break;
        case 3: bcc << name; break;
        default: to << name; break;
      }
      recipients.push_back(std::move(rv));
    }
    // Filled in only when the caller gave none: two To recipients A and B give "A; B".
    if (!values.count(prop::kDisplayTo)) values[prop::kDisplayTo] = PropertyValue::String(to.join(QStringLiteral("; ")));
    if (!values.count(prop::kDisplayCc)) values[prop::kDisplayCc] = PropertyValue::String(cc.join(QStringLiteral("; ")));
    if (!values.count(prop::kDisplayBcc)) values[prop::kDisplayBcc] = PropertyValue::String(bcc.join(QStringLiteral("; ")));
    PstTableContextBuilder recipientTable(recipientTags);
    // Row ids are the recipients' positions, 0 upward.
    for (std::size_t i = 0; i < recipients.size(); ++i) recipientTable.AddRowRef(static_cast<std::uint32_t>(i), recipients[i]);

    // Attachments: each one a subnode, listed in the attachment table.
    PstTableContextBuilder attachmentTable(AttachmentColumns());
    std::map<std::uint32_t, NodeImage> attachmentNodes;
    for (std::size_t i = 0; i < m.attachments.size(); ++i) {
      const PstAttachment& a = m.attachments[i];
      // Taken from the message's own subnode ids, so each attachment nid is unique within the
      // message.
      const std::uint32_t nid = ids.Next(kNidTypeAttachment);
      auto av = Resolve(a.properties);
      NodeImage attachment;
      SubnodeIds attachmentIds;
      PstPropertyContextBuilder pc;
      // Starts from the size of the attachment's properties; the data or embedded message is added
      // below.
      std::int64_t size = a.properties.PayloadSize();
      // An embedded message always gets method 5. It is built recursively into a subnode of the
      // attachment, and the data property names that subnode together with the total byte size of
      // its blocks.
      if (a.embedded) {
        av[prop::kAttachMethod] = PropertyValue::Int32(5);
        const std::uint32_t objectNid = attachmentIds.Next(kNidTypeNormalMessage);
        NodeImage embedded = BuildMessage(*a.embedded, nullptr);
        std::uint32_t objectSize = 0;
        for (const QByteArray& b : embedded.blocks) objectSize += static_cast<std::uint32_t>(b.size());
        attachment.subnodes[objectNid] = std::move(embedded);
        pc.SetObject(prop::kAttachDataBinary, objectNid, objectSize);
        size += a.embedded->PayloadSize();
      } else {
        // A method the caller gave is kept; 1 is only the default.
        if (!av.count(prop::kAttachMethod)) av[prop::kAttachMethod] = PropertyValue::Int32(1);
        av[prop::kAttachDataBinary] = PropertyValue::Binary(a.data);
        size += a.data.size();
      }
      if (!av.count(prop::kAttachSize)) av[prop::kAttachSize] = PropertyValue::Int32(static_cast<std::int32_t>(std::min<std::int64_t>(size, 0x7FFFFFFF)));
      if (!av.count(prop::kRenderingPosition)) av[prop::kRenderingPosition] = PropertyValue::Int32(-1);
      if (!av.count(prop::kAttachNumber)) av[prop::kAttachNumber] = PropertyValue::Int32(static_cast<std::int32_t>(i));
      if (!av.count(prop::kObjectType)) av[prop::kObjectType] = PropertyValue::Int32(7);  // attachment
      for (const auto& [id, v] : av) pc.Set(id, v);
      // The attachment's property context is built with its own subnode ids. The subnodes it makes
      // join the embedded message's subnode, if there is one.
      NodeImage built = pc.Build(attachmentIds);
      attachment.blocks = std::move(built.blocks);
      for (auto& [snid, sn] : built.subnodes) attachment.subnodes[snid] = std::move(sn);
      attachmentNodes[nid] = std::move(attachment);
      // The attachment table row carries only the values that match AttachmentColumns by id and
      // type.
      attachmentTable.AddRow(nid, PickColumns(av, AttachmentColumns()));
    }

    PstPropertyContextBuilder pc;
    for (const auto& [id, v] : values) pc.Set(id, v);
    node = pc.Build(ids);
    // The recipient table is always written, even with no rows; the attachment table only when
    // there are attachments.
    node.subnodes[kNidRecipientTable] = recipientTable.Build(ids);
    if (!m.attachments.empty()) node.subnodes[kNidAttachmentTable] = attachmentTable.Build(ids);
    for (auto& [nid, a] : attachmentNodes) node.subnodes[nid] = std::move(a);
    // The contents-table row: only the values that match ContentsColumns by id and type.
    if (summary) *summary = PickColumns(values, ContentsColumns());
    return node;
  }
};

PstWriter::PstWriter() : d(std::make_unique<Impl>()) {}

// Closing flushes first; its error is dropped.
PstWriter::~PstWriter() {
  if (IsOpen()) Close(nullptr);
}

bool PstWriter::IsOpen() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return d->db.IsOpen();
}
QString PstWriter::DisplayName() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return d->displayName;
}
std::uint32_t PstWriter::RootFolder() const { return kNidRootFolder; }
std::uint32_t PstWriter::TopOfPersonalFolders() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return d->ipmSubtree;
}
std::uint32_t PstWriter::DeletedItemsFolder() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return d->deletedItems;
}
// Breadth first from the root. The root is reported with parent 0. Folders that no chain of
// children lists starting from the root are not returned.
std::vector<PstWriter::FolderInfo> PstWriter::Folders() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  std::vector<FolderInfo> result;
  std::vector<std::uint32_t> pending{kNidRootFolder};
  while (!pending.empty()) {
    const std::uint32_t nid = pending.front();
    pending.erase(pending.begin());
    const auto it = d->folders.find(nid);
    if (it == d->folders.end()) continue;
    result.push_back({nid, nid == kNidRootFolder ? 0 : it->second.parent, it->second.name,
                      it->second.containerClass});
    pending.insert(pending.end(), it->second.children.begin(), it->second.children.end());
  }
  return result;
}

QByteArray PstWriter::RecordKey() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return d->storeUid;
}

QByteArray PstWriter::EntryId(std::uint32_t nid) const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return d->EntryId(nid);
}

std::uint64_t PstWriter::FileSize() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return d->db.FileSize();
}

std::uint64_t PstWriter::SizeAfterAdding(std::uint64_t bytes) const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return d->db.SizeAfterAdding(bytes);
}

std::uint64_t PstWriter::SizeAfterAdding(std::uint64_t bytes, std::uint64_t eof, std::uint64_t used) {
  return PstNodeDatabase::SizeAfterAdding(bytes, eof, used);
}

std::uint64_t PstWriter::UsedEnd() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return d->db.UsedEnd();
}

// Deferred syncing begins under the lock, and the sync itself runs after the lock is released, so
// other calls can go on during it. Does nothing when the file is closed or syncing is off.
void PstWriter::SyncWritten() {
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!IsOpen() || !d->sync) return;
    d->db.BeginDeferred();
  }
  d->db.SyncDeferred();
}

// The new Impl has a new serial, so messages prepared before are refused by Place. Only the sync
// setting survives.
void PstWriter::ResetFile() {
  const bool sync = d->sync;  // a setting of the writer, not of one file
  d = std::make_unique<Impl>();
  d->sync = sync;
}

void PstWriter::SetSyncOnFlush(bool sync) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  d->sync = sync;
}

// A file still open is closed first. Then the file is created, given its identity, its standard
// folders, its pre-registered names and its static nodes, flushed and published. A failure at any
// step discards the file and resets the state.
bool PstWriter::Create(const QString& path, const QString& displayName, const QString& password, QString* error,
                       WriteFailure* failure) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (d->db.IsOpen()) Close(nullptr);  // a file still open is finished first
  ResetFile();
  if (!d->db.Create(path, error, failure)) {
    d->db.Discard();
    return false;
  }
  d->displayName = displayName;
  const QUuid uid = QUuid::createUuid();
  d->storeUid = PropertyValue::Guid(uid).data;
  // Only the CRC of the password is kept, and written into the store by WriteStore.
  if (!password.isEmpty()) d->passwordCrc = PasswordCrc(password);
  d->AddStandardFolders();
  // Named properties a new store already knows, as Outlook registers them on creation.
  const QUuid common(0x00062008, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
  const QUuid address(0x00062004, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
  // IdFor is called for its effect: each key is registered, in this order, in the new map.
  for (std::uint32_t lid : {0x8501u, 0x8503u, 0x8506u, 0x8510u, 0x8514u, 0x8516u, 0x8517u, 0x8580u})
    d->names.IdFor(NamedPropertyKey::ById(common, lid));
  for (std::uint32_t lid : {0x8005u, 0x8080u, 0x8083u, 0x8084u})
    d->names.IdFor(NamedPropertyKey::ById(address, lid));
  d->names.IdFor(NamedPropertyKey::ByName(PsPublicStrings(), QStringLiteral("Keywords")));
  d->WriteStaticNodes();
  // Publish follows the first flush, once the file holds a whole store.
  if (Flush(error, failure) && d->db.Publish(d->sync, error, failure)) return true;
  d->db.Discard();
  ResetFile();
  return false;
}

// Opens for append. A store that cannot be loaded, or a password that is missing or wrong, closes
// the file and resets the state; refusal stays None unless one of the calls sets it.
bool PstWriter::Open(const QString& path, const QString& password, QString* error, OpenRefusal* refusal) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (d->db.IsOpen()) Close(nullptr);
  ResetFile();
  if (refusal) *refusal = OpenRefusal::None;
  // Nothing is written before the file is known to be ours to add to.
  if (!d->db.Open(path, error, refusal)) return false;
  if (!d->LoadStore(password, error, refusal)) {
    d->db.Close();
    ResetFile();
    return false;
  }
  return true;
}

// Case-insensitive, first match in the order of children. Gives 0 for an unknown parent or when no
// child matches.
std::uint32_t PstWriter::FindFolder(std::uint32_t parent, const QString& name) const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto it = d->folders.find(parent);
  if (it == d->folders.end()) return 0;
  for (std::uint32_t child : it->second.children)
    if (d->folders.at(child).name.compare(name, Qt::CaseInsensitive) == 0) return child;
  return 0;
}

// Does not check whether the parent already holds a folder of that name; GetOrCreateFolderPath
// does, through FindFolder. The folder reaches the file at the next flush.
std::uint32_t PstWriter::CreateFolder(std::uint32_t parent, const QString& name, const QString& containerClass, QString* error) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!IsOpen()) {
    if (error) *error = QStringLiteral("The PST file is not open.");
    return 0;
  }
  if (!d->folders.count(parent)) {
    if (error) *error = QStringLiteral("Unknown parent folder.");
    return 0;
  }
  if (name.isEmpty()) {
    if (error) *error = QStringLiteral("A folder needs a name.");
    return 0;
  }
  const std::uint32_t nid = d->db.AllocateNid(kNidTypeNormalFolder);
  d->AddFolder(nid, parent, name, containerClass);
  return nid;
}

// Starts at the top of personal folders, so an empty list gives that folder. Names past the end of
// classes get an empty class. For {"A","B"} with A present, A is found and B is made below it. At
// the first failure it returns 0, and folders made before it stay.
std::uint32_t PstWriter::GetOrCreateFolderPath(const QStringList& names, const QStringList& classes, QString* error) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  std::uint32_t folder = d->ipmSubtree;
  for (int i = 0; i < names.size(); ++i) {
    std::uint32_t next = FindFolder(folder, names[i]);
    if (!next) next = CreateFolder(folder, names[i], i < classes.size() ? classes[i] : QString(), error);
    if (!next) return 0;
    folder = next;
  }
  return folder;
}

// A message built and sealed for one file, waiting to be placed.
struct PstWriter::PreparedMessage::Image {
  std::uint64_t file = 0;  // the serial of the file it was built for
  NodeImage node;
  std::map<std::uint16_t, PropertyValue> summary;  // its contents-table row
};

PstWriter::PreparedMessage::PreparedMessage() = default;
PstWriter::PreparedMessage::~PreparedMessage() = default;
PstWriter::PreparedMessage::PreparedMessage(PreparedMessage&&) noexcept = default;
PstWriter::PreparedMessage& PstWriter::PreparedMessage::operator=(PreparedMessage&&) noexcept = default;

// 0 for a message that holds no image, as after a move.
std::uint64_t PstWriter::PreparedMessage::Bytes() const {
  return m_image ? PstNodeDatabase::SealedBytes(m_image->node) : 0;
}

PstWriter::PreparedMessage PstWriter::Prepare(const PstMessage& message) {
  // Without the writer's lock: d is replaced only by Create() and Open(), the name map has its
  // own lock, and sealing reads only the file's block encoding, fixed while the file is open.
  PreparedMessage prepared;
  prepared.m_image = std::make_unique<PreparedMessage::Image>();
  // Place compares this serial with the open file's.
  prepared.m_image->file = d->serial;
  prepared.m_image->node = d->BuildMessage(message, &prepared.m_image->summary);
  d->db.Seal(prepared.m_image->node);
  return prepared;
}

// The path for one message at a time: prepare, place and write in a row.
bool PstWriter::AppendMessage(std::uint32_t folder, const PstMessage& message, QString* error, std::uint32_t* nidOut) {
  return AppendPrepared(folder, Prepare(message), error, nidOut);
}

// A placed message's deferred block writes and the row its folder's contents table is still to
// gain.
struct PstWriter::PlacedMessage::Blocks {
  PstNodeDatabase* db = nullptr;
  std::vector<PstNodeDatabase::DeferredBlock> blocks;
  // The row the folder's contents table gains, added beside the write: a flush waits for both.
  PstTableContextBuilder* contents = nullptr;
  AdaptiveMutex* contentsMutex = nullptr;
  std::uint32_t nid = 0;
  std::map<std::uint16_t, PropertyValue> summary;

  // The row is added under contentsMutex first, then the blocks are written. The row is added even
  // when the write fails, and the write's result is returned.
  bool AddRowAndWrite(QString* error, WriteFailure* failure = nullptr) {
    {
      std::lock_guard lock(*contentsMutex);
      contents->AddEncodedRow(nid, summary);
    }
    return db->WriteDeferred(blocks, error, failure);
  }
};

PstWriter::PlacedMessage::PlacedMessage() = default;
// A placed message never passed to WritePlaced is still written and given its row when it goes,
// with any error dropped. Place has already counted it in its folder.
PstWriter::PlacedMessage::~PlacedMessage() {
  if (m_blocks) m_blocks->AddRowAndWrite(nullptr);
}
PstWriter::PlacedMessage::PlacedMessage(PlacedMessage&&) noexcept = default;
// The blocks this object held move into old, whose destructor writes them, so assigning over a
// placed message does not lose it.
PstWriter::PlacedMessage& PstWriter::PlacedMessage::operator=(PlacedMessage&& other) noexcept {
  if (this != &other) {
    PlacedMessage old(std::move(*this));
    m_blocks = std::move(other.m_blocks);
  }
  return *this;
}

// An empty PlacedMessage means Place refused, and its error is already set.
bool PstWriter::AppendPrepared(std::uint32_t folder, PreparedMessage&& message, QString* error, std::uint32_t* nidOut) {
  PlacedMessage placed = Place(folder, std::move(message), error, nidOut);
  return placed && WritePlaced(std::move(placed), error);
}

// Refuses when the file is closed, the message was prepared for another file, the folder is
// unknown or an I/O error is pending. Otherwise the message gets a nid, its block writes are
// collected, its folder's counts change and the folder is queued for the next flush.
PstWriter::PlacedMessage PstWriter::Place(std::uint32_t folder, PreparedMessage&& message, QString* error,
                                          std::uint32_t* nidOut, WriteFailure* failure) {
  // Declared before the lock, so that the image is let go of after it.
  const std::unique_ptr<PreparedMessage::Image> image = std::move(message.m_image);
  PlacedMessage placed;
  const auto refuse = [&](const QString& text, WriteFailure kind) {
    if (error) *error = text;
    if (failure) *failure = kind;
    return PlacedMessage();
  };
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!IsOpen()) return refuse(QStringLiteral("The PST file is not open."), WriteFailure::Other);
  if (!image || image->file != d->serial)
    return refuse(QStringLiteral("The message was prepared for another file."), WriteFailure::Other);
  auto it = d->folders.find(folder);
  if (it == d->folders.end()) return refuse(QStringLiteral("Unknown folder."), WriteFailure::Other);
  // An I/O error from earlier refuses the message before a nid is taken.
  if (d->db.HasError()) return refuse(d->db.IoError(), d->db.IoFailure());
  auto blocks = std::make_unique<PlacedMessage::Blocks>();
  blocks->db = &d->db;
  const std::map<std::uint16_t, PropertyValue>& summary = image->summary;
  const std::uint32_t nid = d->db.AllocateNid(kNidTypeNormalMessage);
  // While set, blocks WriteNode makes are collected in blocks->blocks rather than written. SetNode
  // records the node with the folder as its parent.
  d->db.DeferBlockWrites(&blocks->blocks);
  const NodeRef ref = d->db.WriteNode(image->node);
  d->db.DeferBlockWrites(nullptr);
  d->db.SetNode(nid, folder, ref);
  if (d->db.HasError()) return refuse(d->db.IoError(), d->db.IoFailure());
  Impl::Folder& f = it->second;
  // The message counts as unread when the read flag is clear in its row's flags.
  if (!(ReadInt32(summary, prop::kMessageFlags, 0) & static_cast<std::int32_t>(kMessageFlagRead))) ++f.unread;
  d->EnsureContents(f);
  // The row is encoded into the contents table as the message is written, under the tables'
  // own lock: the next message can be placed meanwhile, and a flush only lays out the table's index.
  blocks->contents = f.contents.get();
  blocks->contentsMutex = &d->contentsMutex;
  blocks->nid = nid;
  blocks->summary = std::move(image->summary);
  ++f.messages;
  if (nidOut) *nidOut = nid;
  f.dirtyContents = f.dirtyProperties = true;
  d->foldersToWrite.insert(folder);
  // The folder's counts changed, and they sit in its row in the parent's hierarchy table.
  d->ChildRowChanged(f);
  // Begins the deferred write that AddRowAndWrite completes; Flush's WaitForDeferredWrites waits
  // for it.
  d->db.BeginDeferred();
  placed.m_blocks = std::move(blocks);
  return placed;
}

// Fails only when message holds no blocks; otherwise the row is added and the blocks are written.
bool PstWriter::WritePlaced(PlacedMessage&& message, QString* error, WriteFailure* failure) {
  const std::unique_ptr<PlacedMessage::Blocks> blocks = std::move(message.m_blocks);
  if (!blocks) {
    if (error) *error = QStringLiteral("The message was not placed.");
    if (failure) *failure = WriteFailure::Other;
    return false;
  }
  return blocks->AddRowAndWrite(error, failure);
}

// 0 for an unknown folder.
std::uint64_t PstWriter::MessageCount(std::uint32_t folder) const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto it = d->folders.find(folder);
  return it == d->folders.end() ? 0 : it->second.messages;
}

// Fails when the file is not open. Otherwise it writes everything changed since the last flush and
// commits.
bool PstWriter::Flush(QString* error, WriteFailure* failure) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!IsOpen()) {
    if (error) *error = QStringLiteral("The PST file is not open.");
    if (failure) *failure = WriteFailure::Other;
    return false;
  }
  // The placed messages' rows are in their tables once their writes are done.
  d->db.WaitForDeferredWrites();
  if (d->storeDirty) d->WriteStore();
  std::set<std::uint32_t> toWrite;
  // Swapped out, so that folders queued while writing go to the next flush. Folders that still
  // hold a contents builder are queued again, so the next flush can let it go.
  toWrite.swap(d->foldersToWrite);
  for (std::uint32_t nid : toWrite) {
    Impl::Folder& f = d->folders[nid];
    d->WriteFolder(f);
    if (f.contents) d->foldersToWrite.insert(nid);
  }
  std::optional<PstPropertyContextBuilder> nameMap;
  {
    // A name registered after this takes the map dirty again, for the flush of its message.
    std::lock_guard names(d->namesMutex);
    // The dirty mark is cleared under the same lock that registering a name takes, so a name
    // registered while the map is written marks it dirty again.
    if (d->names.IsDirty()) nameMap = d->names.BuildContext();
    d->names.ClearDirty();
  }
  if (nameMap) {
    SubnodeIds ids;
    d->db.ReplaceNode(kNidNameToIdMap, 0, nameMap->Build(ids));
  }
  // Commits with the writer's sync setting; failures come back through error and failure.
  return d->db.Commit(d->sync, error, failure);
}

// The file is closed even when the flush failed. The result is true only when both steps succeed,
// and true at once when nothing is open.
bool PstWriter::Close(QString* error) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!IsOpen()) return true;
  const bool ok = Flush(error);
  return d->db.Close() && ok;
}

}  // namespace pelinor::pst
