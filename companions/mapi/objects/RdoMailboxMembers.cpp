// The store, folder, sub-folder and items members of live mailboxes: folders are paths of
// display names under the namespace root, tables read UIDs in slices, queries search headers.

#include "companions/mapi/objects/EntryIds.h"
#include "companions/mapi/imap/ImapMime.h"
#include "companions/mapi/imap/ImapNames.h"
#include "companions/mapi/objects/MapiStandInControl.h"
#include "companions/mapi/objects/RdoExchangeStore.h"
#include "companions/mapi/objects/RdoFolder.h"
#include "companions/mapi/objects/RdoMail.h"
#include "companions/mapi/objects/RdoStores.h"
#include "companions/mapi/objects/RdoTable.h"

#include <QDateTime>
#include <map>

namespace mapi {

namespace {

const QString kStore = QStringLiteral("Store");
const QString kFolder = QStringLiteral("Folder");
const QString kFolders = QStringLiteral("Folders");
const QString kItems = QStringLiteral("Items");
const QString kTable = QStringLiteral("Table");
// This default-folder kind is answered by the fixed Inbox path rather than by a special-use mark.
constexpr int kInboxFolder = 6;

// The special-use mark (RFC 6154) of the object model's default folders that a mailbox server
// names that way; empty for the others.
QByteArray SpecialUseOf(int defaultFolder) {
  switch (defaultFolder) {
    case 3: return QByteArrayLiteral("Trash");   // deleted items
    case 5: return QByteArrayLiteral("Sent");    // sent mail
    case 16: return QByteArrayLiteral("Drafts");
    case 23: return QByteArrayLiteral("Junk");
    default: return {};
  }
}

constexpr std::uint16_t PR_LONGTERM_ENTRYID_FROM_TABLE = 0x6670;
constexpr std::uint16_t PR_ENTRYID = 0x0FFF;
constexpr std::uint16_t PR_CONTAINER_CLASS = 0x3613;
constexpr std::uint16_t PR_SUBFOLDERS = 0x360A;
constexpr std::uint16_t PR_CONTENT_COUNT = 0x3602;
constexpr std::uint16_t PR_ATTR_HIDDEN = 0x10F4;
constexpr std::int32_t MSGFLAG_READ = 0x1;
constexpr std::int32_t MSGFLAG_UNSENT = 0x8;

// Container classes given to folders of live mailboxes, by folder identifier, for this process.
std::mutex g_classMutex;
std::map<QByteArray, QString> g_classes;

void KeepContainerClass(const QByteArray& folderId, const QString& containerClass) {
  std::lock_guard lock(g_classMutex);
  g_classes[folderId] = containerClass;
}

QString ContainerClassOf(const QByteArray& folderId) {
  std::lock_guard lock(g_classMutex);
  auto it = g_classes.find(folderId);
  // An empty class, such as from an Add with no second argument, also reads as IPF.Note.
  return it == g_classes.end() || it->second.isEmpty() ? QStringLiteral("IPF.Note") : it->second;
}

// Because Raise never returns, callers can use it in the failure branch after an empty optional
// and then dereference that optional safely.
[[noreturn]] void Raise(const QString& object, const QString& member, const MapiFailure& failure) {
  ThrowMapi(object, member, failure.code, failure.detail);
}

// Items live in selectable folders only: the store root and the namespace root hold none.
bool HoldsItems(const FolderPlace& place) { return !place.storeRoot && !place.path.isEmpty(); }

Variant OleDateOf(const QByteArray& rfc5322) {
  // simplified() collapses folded header whitespace before parsing. A date that fails to parse
  // gives an empty variant.
  const QDateTime when = QDateTime::fromString(QString::fromLatin1(rfc5322).simplified(), Qt::RFC2822Date);
  if (!when.isValid()) return Variant();
  const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC);
  // Automation dates count days from 1899-12-30 UTC. For example, a header date of 2 January 1900
  // at 12:00 UTC gives 3.5.
  return Variant::Date(static_cast<double>(epoch.msecsTo(when.toUTC())) / 86400000.0);
}

// Maps one column tag of one header row to a value. Entry ids are derived from the path and UID,
// dates come from the Date header, and every other column is empty.
Variant ContentValue(MailboxStore& store, const QStringList& path, const ImapIndexRow& row, std::uint32_t tag) {
  const std::uint16_t id = TagId(tag);
  switch (id) {
    case PR_ENTRYID:
    case PR_LONGTERM_ENTRYID_FROM_TABLE:
      return Variant(store.ItemEntryId(path, row.uid));
    case PR_INTERNET_MESSAGE_ID:
      return row.messageId.isEmpty() ? Variant() : Variant(QString::fromUtf8(row.messageId));
    case PR_CLIENT_SUBMIT_TIME:
    case PR_MESSAGE_DELIVERY_TIME:
      return OleDateOf(row.date);
    default:
      break;
  }
  // The marker is the only named column answered. It is matched by name key because numeric named
  // ids differ per store.
  if (id >= 0x8000 && store.NamedIds().NameOf(id) == MarkerPropertyKey() && !row.marker.isEmpty())
    return Variant(DecodeMarkerHeader(row.marker));
  return Variant();
}

// The contents table: the folder's UIDs when the columns are set, their headers in slices.
Variant ContentsTable(const FolderPlace& folder) {
  auto uids = std::make_shared<std::vector<std::uint32_t>>();
  auto columns = std::make_shared<std::vector<std::uint32_t>>();
  std::shared_ptr<MailboxStore> store = folder.store.mailbox;
  const QStringList path = folder.path;
  RdoTable::Source source;
  source.take = [=](const std::vector<std::uint32_t>& set) -> std::size_t {
    *columns = set;
    MapiFailure failure{};
    auto taken = store->Imap().Uids(path, &failure);
    if (!taken) Raise(kTable, QStringLiteral("Columns"), failure);
    *uids = std::move(*taken);
    return uids->size();
  };
  source.read = [=](std::size_t from, std::size_t count) {
    // The slice end is capped at the list size. For example, with 250 UIDs, read(200, 100) takes
    // UIDs 200 to 249.
    const std::vector<std::uint32_t> slice(uids->begin() + static_cast<std::ptrdiff_t>(from),
                                           uids->begin() + static_cast<std::ptrdiff_t>(std::min(uids->size(), from + count)));
    MapiFailure failure{};
    const auto rows = store->Imap().IndexRows(path, slice, &failure);
    if (!rows) Raise(kTable, QStringLiteral("GetRows"), failure);
    std::vector<VariantList> out;
    for (const ImapIndexRow& row : *rows) {
      VariantList values;
      for (std::uint32_t tag : *columns) values.push_back(ContentValue(*store, path, row, tag));
      out.push_back(std::move(values));
    }
    return out;
  };
  // Only the duplicate-lookup query is understood. It searches by the marker header or by
  // Message-ID. A UID of 0 means no match and yields an empty recordset; a match yields one row
  // with the hex entry id.
  const auto query = [store, path](const QString& sql) -> Variant {
    const auto parsed = ParseDuplicateQuery(sql);
    if (!parsed) ThrowMapi(kTable, QStringLiteral("ExecSQL"), MapiCode::TooComplex);
    MapiFailure failure{};
    const auto uid = store->Imap().FindByHeader(path, parsed->byMarker ? QByteArray(kMarkerHeader) : QByteArray("Message-ID"),
                                                parsed->value, &failure);
    if (!uid) Raise(kTable, QStringLiteral("ExecSQL"), failure);
    std::vector<VariantList> rows;
    if (*uid) rows.push_back({Variant(HexText(store->ItemEntryId(path, *uid)))});
    return Hand(new RdoRecordset({QStringLiteral("DAV:id")}, std::move(rows)));
  };
  return Hand(new RdoTable(std::move(source), query));
}

}  // namespace

// Mailbox folders are addressed by path, so nid is 0. storeRoot marks the store's top level, while
// an empty path without it is the namespace root.
Variant MailboxFolderObject(const FolderPlace& place, const QStringList& path, bool storeRoot) {
  FolderPlace at = place;
  at.path = path;
  at.storeRoot = storeRoot;
  at.nid = 0;
  return Hand(new RdoFolder(std::move(at)));
}

Variant RdoStore::InvokeMailbox(DISPID dispid, unsigned short flags, const VariantList& args) {
  MailboxStore& store = *m_store.mailbox;
  const FolderPlace place{m_session, m_state, m_store, 0, {}, false};
  switch (dispid) {
    case kCommit:
    case kFlush:
      Expect(flags, DISPATCH_METHOD);
      // Commit and Flush do nothing, because each item is appended to the server when it is saved.
      return Variant();  // every save is on the server already
    // Bad hex or an unknown id fails as InvalidEntryId. The empty path of the namespace root needs
    // no server check, while any other path must exist on the server.
    case kGetFolderFromID: {
      Expect(flags, DISPATCH_METHOD);
      const auto bytes = HexBytes(Arg(args, 0).ToString());
      const auto path = bytes ? store.PathOfFolderEntryId(*bytes) : std::nullopt;
      if (!path) ThrowMapi(kStore, QStringLiteral("GetFolderFromID"), MapiCode::InvalidEntryId);
      if (!path->isEmpty()) {
        MapiFailure failure{};
        const auto exists = store.Imap().Exists(*path, &failure);
        if (!exists) Raise(kStore, QStringLiteral("GetFolderFromID"), failure);
        if (!*exists) ThrowMapi(kStore, QStringLiteral("GetFolderFromID"), MapiCode::NotFound);
      }
      return MailboxFolderObject(place, *path);
    }
    case kEntryID:
      Expect(flags, DISPATCH_PROPERTYGET);
      return Variant(EntryIdText());
    case kName:
      Expect(flags, DISPATCH_PROPERTYGET);
      return Variant(store.DisplayName());
    case kRemove:
      Expect(flags, DISPATCH_METHOD);
      m_state->RemoveStore(m_store);
      return Variant();
    case kStoreKind:
      Expect(flags, DISPATCH_PROPERTYGET);
      return Variant(store.Kind());
    case kRootFolder:
      Expect(flags, DISPATCH_PROPERTYGET);
      return MailboxFolderObject(place, {}, true);
    case kIPMRootFolder:
      Expect(flags, DISPATCH_PROPERTYGET);
      return MailboxFolderObject(place, {});
    // Special-use kinds are asked of the server only for own and other users' mailboxes. Other
    // roles get an empty path, which reports NotFound. The Inbox is looked up by its fixed name,
    // and every other kind is refused.
    case kGetDefaultFolder: {
      Expect(flags, DISPATCH_METHOD);
      const int kind = Arg(args, 0).ToInt();
      MapiFailure failure{};
      const bool mailbox = store.Identity().role == MailboxRole::Own || store.Identity().role == MailboxRole::Other;
      if (const QByteArray use = SpecialUseOf(kind); !use.isEmpty()) {
        // The server's own mailbox for the purpose, as it marks it.
        const auto path = mailbox ? store.Imap().SpecialUseFolder(use, &failure) : std::optional<QStringList>(QStringList());
        if (!path) Raise(kStore, QStringLiteral("GetDefaultFolder"), failure);
        if (path->isEmpty()) ThrowMapi(kStore, QStringLiteral("GetDefaultFolder"), MapiCode::NotFound);
        return MailboxFolderObject(place, *path);
      }
      if (kind != kInboxFolder)
        ThrowMapi(kStore, QStringLiteral("GetDefaultFolder"), MapiCode::NoSupport, QStringLiteral("default folder %1").arg(kind));
      const QStringList inbox{QStringLiteral("Inbox")};
      const auto exists = mailbox ? store.Imap().Exists(inbox, &failure) : std::optional<bool>(false);
      if (!exists) Raise(kStore, QStringLiteral("GetDefaultFolder"), failure);
      if (!*exists) ThrowMapi(kStore, QStringLiteral("GetDefaultFolder"), MapiCode::NotFound);
      return MailboxFolderObject(place, inbox);
    }
    case kExchangeStore:
      Expect(flags, DISPATCH_PROPERTYGET);
      return Hand(new RdoExchangeStore(m_state));
    case kServerDN:
    case kServerName: {
      Expect(flags, DISPATCH_PROPERTYGET);
      const auto account = m_state->Account();
      const DirectoryPerson owner = account ? DirectoryEntryOf(*account, store.Identity().owner) : DirectoryPerson{};
      if (dispid == kServerDN) return Variant(owner.homeServer);  // known from the directory only
      // The server name falls back to the store's host when there is no account or the directory
      // names no home server.
      return Variant(owner.HomeServerName().isEmpty() ? store.Host() : owner.HomeServerName());
    }
    case kIsArchive:
      Expect(flags, DISPATCH_PROPERTYGET);
      return Variant(store.IsArchive());
    default:
      ThrowMemberNotFound();
  }
}

Variant RdoFolder::InvokeMailbox(DISPID dispid, unsigned short flags, const VariantList&) {
  MailboxStore& store = *m_place.store.mailbox;
  switch (dispid) {
    case kName:
      Expect(flags, DISPATCH_PROPERTYGET);
      if (m_place.storeRoot) return Variant(QString());
      // The store root has an empty name, and the namespace root answers the store's root name.
      return Variant(m_place.path.isEmpty() ? store.RootName() : m_place.path.last());
    case kSave: {
      Expect(flags, DISPATCH_METHOD);
      // The folder was made on the server when it was added. Saved once its items are written,
      // a second copy of an item whose link died (a body the server got late) is removed; one
      // the server keeps is told, so that the job does not count the item once. What an earlier
      // job's copies came to is told in the same way, removed or not.
      std::vector<LateCopyNote> kept;
      // The store root holds no items, so its late-copy check is skipped and it answers an empty
      // list of notes.
      if (!m_place.storeRoot) store.Imap().CheckLateCopies(m_place.path, &kept);
      return LateCopyNotesValue(kept);
    }
    case kHeldAs:
      Expect(flags, DISPATCH_PROPERTYGET);
      return Variant(m_place.storeRoot ? QString() : store.Imap().HeldElsewhereAs(m_place.path));
    // The namespace root's parent is the store root. Any other folder drops its last path part, so
    // a path of Inbox then Sub gives Inbox.
    case kParent:
      Expect(flags, DISPATCH_PROPERTYGET);
      if (m_place.storeRoot)
        ThrowMapi(kFolder, QStringLiteral("Parent"), MapiCode::NotFound, QStringLiteral("the root has no parent"));
      if (m_place.path.isEmpty()) return MailboxFolderObject(m_place, {}, true);
      return MailboxFolderObject(m_place, m_place.path.mid(0, m_place.path.size() - 1));
    default:
      ThrowMemberNotFound();
  }
}

// The listing is cached until Add resets it. Under the store root it is a single entry for the
// namespace root. A listing failure is reported under the Count member, whichever member asked for
// it.
const std::vector<ImapFolderEntry>& RdoFolders::MailboxChildren() {
  std::lock_guard lock(m_mutex);
  if (!m_children) {
    if (m_parent.storeRoot) {
      m_children = std::vector<ImapFolderEntry>{{m_parent.store.mailbox->RootName(), true, true}};
    } else {
      MapiFailure failure{};
      // The public folders are listed for the user to choose one while the wizard waits: a store
      // that holds no connection yet keeps none after that look.
      ImapStore& imap = m_parent.store.mailbox->Imap();
      auto children = m_parent.store.mailbox->Identity().role == MailboxRole::Public
                          ? imap.ChildEntriesHoldingNone(m_parent.path, &failure)
                          : imap.ChildEntries(m_parent.path, &failure);
      if (!children) Raise(kFolders, QStringLiteral("Count"), failure);
      m_children = std::move(*children);
    }
  }
  return *m_children;
}

Variant RdoFolders::InvokeMailbox(DISPID dispid, unsigned short flags, const VariantList& args) {
  const std::shared_ptr<MailboxStore> store = m_parent.store.mailbox;
  // Under the store root every child maps to the empty path, which is the namespace root.
  const auto childPath = [&](const ImapFolderEntry& entry) {
    return m_parent.storeRoot ? QStringList() : m_parent.path + QStringList{entry.name};
  };
  switch (dispid) {
    case kCount:
      Expect(flags, DISPATCH_PROPERTYGET);
      return Variant(static_cast<int>(MailboxChildren().size()));
    // The class is remembered under the new folder's entry id so that the folder table can show
    // it. The cached listing is dropped so that the next Count or Item relists the children.
    case kAdd: {
      Expect(flags, DISPATCH_METHOD);
      const QString name = Arg(args, 0).ToString();
      const QString containerClass = args.size() > 1 ? args[1].ToString() : QString();
      if (name.isEmpty())
        ThrowMapi(kFolders, QStringLiteral("Add"), MapiCode::InvalidParameter, QStringLiteral("the name is empty"));
      if (m_parent.storeRoot)
        ThrowMapi(kFolders, QStringLiteral("Add"), MapiCode::NoSupport, QStringLiteral("the store's root holds no folders"));
      const QStringList path = m_parent.path + QStringList{name};
      MapiFailure failure{};
      if (!store->Imap().CreateNew(path, &failure)) Raise(kFolders, QStringLiteral("Add"), failure);
      KeepContainerClass(store->FolderEntryId(path), containerClass);
      std::lock_guard lock(m_mutex);
      m_children.reset();
      return MailboxFolderObject(m_parent, path);
    }
    // A text argument selects by name; anything else is a 1-based position. With three children,
    // position 3 gives the third child, and 0 or 4 throws NotFound.
    case kItem: {
      Expect(flags, DISPATCH_METHOD | DISPATCH_PROPERTYGET);
      const std::vector<ImapFolderEntry>& children = MailboxChildren();
      if (Arg(args, 0).vt() == VT_BSTR) {
        // By name, from the one listing: no count asked of the server for every sibling.
        const QString name = args[0].ToString();
        for (const ImapFolderEntry& entry : children)
          if (m_parent.storeRoot ? SameShownFolderName(entry.name, name)
                                 : store->Imap().SameFolderName(m_parent.path, entry.name, name))
            return MailboxFolderObject(m_parent, childPath(entry));
        // A folder made under a name the server does not list as this one (cut, or placed
        // higher up) is opened by the name it was made under.
        const QStringList path = m_parent.path + QStringList{name};
        // A name that is missing from the listing answers empty, not an error, and so does a name
        // at the store root or an empty name. When HeldUnderItsName says the server lists the
        // folder under this name, the missing entry is final.
        if (m_parent.storeRoot || name.isEmpty() || store->Imap().HeldUnderItsName(path)) return Variant();
        MapiFailure failure{};
        const auto exists = store->Imap().Exists(path, &failure);
        if (!exists) Raise(kFolders, QStringLiteral("Item"), failure);
        return *exists ? MailboxFolderObject(m_parent, path) : Variant();
      }
      const int position = Arg(args, 0).ToInt();
      if (position < 1 || position > static_cast<int>(children.size()))
        ThrowMapi(kFolders, QStringLiteral("Item"), MapiCode::NotFound, QStringLiteral("no folder at position %1").arg(position));
      return MailboxFolderObject(m_parent, childPath(children[static_cast<std::size_t>(position - 1)]));
    }
    case kSameName: {
      // This is the same comparison Item uses, offered so that callers can match names the way it
      // does.
      Expect(flags, DISPATCH_METHOD);
      const QString listed = Arg(args, 0).ToString();
      const QString wanted = Arg(args, 1).ToString();
      return Variant(m_parent.storeRoot ? SameShownFolderName(listed, wanted)
                                        : store->Imap().SameFolderName(m_parent.path, listed, wanted));
    }
    case kMAPITable: {
      Expect(flags, DISPATCH_PROPERTYGET);
      // Children and paths are copied into the lambda, so the table shows the listing as it was at
      // this get. Content counts are asked of the server per row, and only when that column is
      // requested.
      const std::vector<ImapFolderEntry> children = MailboxChildren();
      std::vector<QStringList> paths;
      for (const ImapFolderEntry& entry : children) paths.push_back(childPath(entry));
      auto snapshot = [store, children, paths](const std::vector<std::uint32_t>& columns) {
        std::vector<VariantList> rows;
        for (std::size_t i = 0; i < children.size(); ++i) {
          VariantList row;
          for (std::uint32_t tag : columns) {
            switch (TagId(tag)) {
              case PR_LONGTERM_ENTRYID_FROM_TABLE:
              case PR_ENTRYID:
                row.push_back(Variant(store->FolderEntryId(paths[i])));
                break;
              case PR_DISPLAY_NAME:
                row.push_back(Variant(children[i].name));
                break;
              case PR_CONTAINER_CLASS:
                row.push_back(Variant(ContainerClassOf(store->FolderEntryId(paths[i]))));
                break;
              case PR_SUBFOLDERS:
                row.push_back(Variant(children[i].hasChildren));
                break;
              case PR_CONTENT_COUNT: {
                MapiFailure failure{};
                // Folders that cannot be selected, and the namespace root, count 0 without asking
                // the server.
                const auto count = children[i].noSelect || paths[i].isEmpty() ? std::optional<int>(0)
                                                                              : store->Imap().Count(paths[i], &failure);
                if (!count) Raise(kTable, QStringLiteral("Columns"), failure);
                row.push_back(Variant(*count));
                break;
              }
              case PR_ATTR_HIDDEN:
                row.push_back(Variant(false));
                break;
              default:
                row.push_back(Variant());
            }
          }
          rows.push_back(std::move(row));
        }
        return rows;
      };
      // Folder tables take no queries.
      auto query = [](const QString&) -> Variant { ThrowMapi(kTable, QStringLiteral("ExecSQL"), MapiCode::TooComplex); };
      return Hand(new RdoTable(snapshot, query));
    }
    default:
      ThrowMemberNotFound();
  }
}

Variant RdoItems::InvokeMailbox(DISPID dispid, unsigned short flags, const VariantList& args) {
  switch (dispid) {
    case kCount: {
      Expect(flags, DISPATCH_PROPERTYGET);
      // The roots hold no items, so their count is 0 without asking the server.
      if (!HoldsItems(m_folder)) return Variant(0);
      MapiFailure failure{};
      const auto count = m_folder.store.mailbox->Imap().Count(m_folder.path, &failure);
      if (!count) Raise(kItems, QStringLiteral("Count"), failure);
      return Variant(*count);
    }
    case kAdd: {
      Expect(flags, DISPATCH_METHOD);
      if (!HoldsItems(m_folder))
        ThrowMapi(kItems, QStringLiteral("Add"), MapiCode::NoSupport, QStringLiteral("the namespace root holds no items"));
      // The new item reaches the server only on Save. It starts flagged read and unsent, so it is
      // stored as a seen draft unless UnRead or Sent is changed first. Its message class is the
      // first argument, or empty when none is given.
      MapiMessage message;
      message.props.Set(PR_MESSAGE_CLASS, MapiValue::Text(args.empty() ? QString() : args[0].ToString()));
      message.props.Set(PR_MESSAGE_FLAGS, MapiValue::Long(MSGFLAG_READ | MSGFLAG_UNSENT));
      return Hand(new RdoMail(std::move(message), m_folder));
    }
    case kMAPITable:
      Expect(flags, DISPATCH_PROPERTYGET);
      // The roots answer an empty table whose queries always give an empty recordset.
      if (!HoldsItems(m_folder))
        return Hand(new RdoTable([](const std::vector<std::uint32_t>&) { return std::vector<VariantList>(); },
                                 [](const QString&) -> Variant {
                                   return Hand(new RdoRecordset({QStringLiteral("DAV:id")}, {}));
                                 }));
      return ContentsTable(m_folder);
    default:
      ThrowMemberNotFound();
  }
}

void SaveToMailbox(const FolderPlace& folder, const MapiMessage& message) {
  if (!HoldsItems(folder))
    ThrowMapi(QStringLiteral("Mail"), QStringLiteral("Save"), MapiCode::NoSupport, QStringLiteral("the namespace root holds no items"));
  ImapAppend item;
  // The marker travels into the MIME and the append, so that DeleteFromMailbox and the table query
  // can find the item by it later.
  const auto marker = message.props.Named().find(MarkerPropertyKey());
  if (marker != message.props.Named().end() && marker->second.IsText()) item.marker = marker->second.text;
  item.mime = BuildImapMime(message, item.marker);
  item.subject = message.props.Text(PR_SUBJECT);
  const std::int32_t flags = message.props.Long(PR_MESSAGE_FLAGS);
  item.seen = (flags & MSGFLAG_READ) != 0;
  item.draft = (flags & MSGFLAG_UNSENT) != 0;
  // The delivery time is used when it is a date, otherwise the submit time. With neither,
  // item.date is left unset.
  for (std::uint16_t id : {PR_MESSAGE_DELIVERY_TIME, PR_CLIENT_SUBMIT_TIME}) {
    const Variant when = [&] {
      const MapiValue* value = message.props.Find(id);
      return value ? ToVariant(*value) : Variant();
    }();
    if (when.vt() != VT_DATE) continue;
    // This reverses OleDateOf: for example, 3.5 becomes 2 January 1900 at 12:00 UTC.
    item.date = QDateTime(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC).addMSecs(static_cast<qint64>(when.ToDouble() * 86400000.0));
    break;
  }
  MapiFailure failure{};
  if (!folder.store.mailbox->Imap().Append(folder.path, item, &failure)) Raise(QStringLiteral("Mail"), QStringLiteral("Save"), failure);
}

void DeleteFromMailbox(const FolderPlace& folder, const MapiMessage& message) {
  const QString member = QStringLiteral("Delete");
  const auto marker = message.props.Named().find(MarkerPropertyKey());
  // A non-empty text marker is preferred as the search key, with Message-ID as the fallback.
  const bool byMarker = marker != message.props.Named().end() && marker->second.IsText() && !marker->second.text.isEmpty();
  const QString value = byMarker ? marker->second.text : message.props.Text(PR_INTERNET_MESSAGE_ID);
  if (value.isEmpty())
    ThrowMapi(QStringLiteral("Mail"), member, MapiCode::NoSupport, QStringLiteral("the saved item carries no key to find it by"));
  ImapStore& imap = folder.store.mailbox->Imap();
  MapiFailure failure{};
  const auto uid = imap.FindByHeader(folder.path, byMarker ? QByteArray(kMarkerHeader) : QByteArray("Message-ID"), value, &failure);
  if (!uid) Raise(QStringLiteral("Mail"), member, failure);
  // A UID of 0 means the item was not found on the server, so nothing is deleted and no error is
  // raised.
  if (*uid && !imap.Delete(folder.path, *uid, &failure)) Raise(QStringLiteral("Mail"), member, failure);
}

}  // namespace mapi
