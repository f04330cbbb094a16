/*
 * Answers the folder, sub-folder collection and items collection objects for PST-backed stores.
 * Each Invoke logs its call and, when the place holds a live mailbox, hands the whole call to
 * InvokeMailbox instead. Every object carries a FolderPlace copied from its parent with only the
 * node id changed, so the session, state and store follow down the tree. Each MAPITable member
 * returns a table built from two lambdas: a snapshot that makes one row per child or item with one
 * value per requested tag, and an ExecSQL handler.
 */
#include "companions/mapi/objects/RdoFolder.h"

#include "companions/mapi/objects/EntryIds.h"
#include "companions/mapi/objects/MapiStandInControl.h"
#include "companions/mapi/objects/RdoMail.h"
#include "companions/mapi/objects/RdoStores.h"
#include "companions/mapi/objects/RdoTable.h"

namespace mapi {

namespace {

const QString kFolder = QStringLiteral("Folder");
const QString kFolders = QStringLiteral("Folders");
const QString kItems = QStringLiteral("Items");

constexpr std::uint16_t PR_LONGTERM_ENTRYID_FROM_TABLE = 0x6670;
constexpr std::uint16_t PR_ENTRYID = 0x0FFF;
constexpr std::uint16_t PR_CONTAINER_CLASS = 0x3613;
constexpr std::uint16_t PR_SUBFOLDERS = 0x360A;
constexpr std::uint16_t PR_CONTENT_COUNT = 0x3602;
constexpr std::uint16_t PR_ATTR_HIDDEN = 0x10F4;
constexpr std::int32_t MSGFLAG_READ = 0x1;
constexpr std::int32_t MSGFLAG_UNSENT = 0x8;

FolderPlace At(const FolderPlace& place, std::uint32_t nid) {
  FolderPlace at = place;
  at.nid = nid;
  return at;
}

// Answers a hierarchy-table column by the tag's id alone, so both entry-id tags give the same
// store entry id. Unknown ids and an empty container class give an empty variant.
Variant HierarchyValue(const PstStore& store, std::uint32_t nid, std::uint32_t tag) {
  switch (TagId(tag)) {
    case PR_LONGTERM_ENTRYID_FROM_TABLE:
    case PR_ENTRYID:
      return Variant(store.EntryId(nid));
    case PR_DISPLAY_NAME:
      return Variant(store.FolderName(nid));
    case PR_CONTAINER_CLASS: {
      const QString cls = store.ContainerClass(nid);
      return cls.isEmpty() ? Variant() : Variant(cls);
    }
    case PR_SUBFOLDERS:
      return Variant(!store.Children(nid).empty());
    case PR_CONTENT_COUNT:
      return Variant(store.ContentCount(nid));
    case PR_ATTR_HIDDEN:
      return Variant(false);
    default:
      return Variant();
  }
}

Variant ContentValue(PstStore& store, const ContentRow& row, std::uint32_t tag) {
  const std::uint16_t id = TagId(tag);
  if (id == PR_ENTRYID || id == PR_LONGTERM_ENTRYID_FROM_TABLE) return Variant(row.entryId);
  const MapiValue* value = nullptr;
  // Ids from 0x8000 up are named properties. The id is turned into its name through the store's
  // map and then looked up among the row's named values. An id the map does not know gives an
  // empty variant.
  if (id >= 0x8000) {
    if (const auto key = store.NamedIds().NameOf(id)) {
      auto it = row.props.Named().find(*key);
      if (it != row.props.Named().end()) value = &it->second;
    }
  } else {
    value = row.props.Find(id);
  }
  return value ? ToVariant(*value) : Variant();
}

Variant RunDuplicateQuery(const FolderPlace& folder, const QString& sql) {
  const auto query = ParseDuplicateQuery(sql);
  // Only query shapes that ParseDuplicateQuery accepts are run; anything else raises too complex.
  if (!query) ThrowMapi(QStringLiteral("Table"), QStringLiteral("ExecSQL"), MapiCode::TooComplex);
  PstStore& store = *folder.store.pst;
  const NamedPropertyKey marker = MarkerPropertyKey();
  std::vector<VariantList> rows;
  store.VisitContents(folder.nid, [&](const ContentRow& row) {
    const MapiValue* value = nullptr;
    // The query asks either by the marker named property or by the internet message id, and the
    // text must match exactly.
    if (query->byMarker) {
      auto it = row.props.Named().find(marker);
      if (it != row.props.Named().end()) value = &it->second;
    } else {
      value = row.props.Find(PR_INTERNET_MESSAGE_ID);
    }
    if (value && value->IsText() && value->text == query->value) {
      rows.push_back({Variant(HexText(row.entryId))});
      // Returning false stops the visit at the first match, so the recordset holds at most one
      // row. No match gives an empty recordset.
      return false;
    }
    return true;
  });
  return Hand(new RdoRecordset({QStringLiteral("DAV:id")}, std::move(rows)));
}

}  // namespace

// Hand gives the new folder's only reference to the returned variant.
Variant FolderObject(const FolderPlace& place, std::uint32_t nid) { return Hand(new RdoFolder(At(place, nid))); }

RdoFolder::~RdoFolder() {
  // Only folders of a live mailbox below the store root check late copies; PST folders and the
  // store root do nothing here.
  if (m_place.store.mailbox && !m_place.storeRoot) m_place.store.mailbox->Imap().CheckLateCopies(m_place.path);
}

Variant RdoFolder::Invoke(DISPID dispid, unsigned short flags, const VariantList& args) {
  MapiStandInControl::Instance().Enter(kFolder, dispid, flags, args);
  // Store, Items, Folders and Session are answered before the backend split, the same way for both
  // kinds of store.
  if (auto common = InvokeCommon(dispid, flags)) return std::move(*common);
  if (m_place.store.mailbox) return InvokeMailbox(dispid, flags, args);
  PstStore& store = *m_place.store.pst;
  switch (dispid) {
    case kName:
      Expect(flags, DISPATCH_PROPERTYGET);
      return Variant(store.FolderName(m_place.nid));
    case kSave:
      Expect(flags, DISPATCH_METHOD);
      // Save only checks that the node still exists in the store.
      if (!store.HasFolder(m_place.nid)) ThrowMapi(kFolder, QStringLiteral("Save"), MapiCode::NotFound);
      return Variant();  // the folder and its class were written when it was added
    case kHeldAs:
      Expect(flags, DISPATCH_PROPERTYGET);
      return Variant(QString());
    case kParent: {
      Expect(flags, DISPATCH_PROPERTYGET);
      const std::uint32_t parent = store.Parent(m_place.nid);
      // A parent of 0, or this node being the store's root, means there is nothing above it.
      if (!parent || m_place.nid == store.Root())
        ThrowMapi(kFolder, QStringLiteral("Parent"), MapiCode::NotFound, QStringLiteral("the root has no parent"));
      return FolderObject(m_place, parent);
    }
    default:
      ThrowMemberNotFound();
  }
}

std::optional<Variant> RdoFolder::InvokeCommon(DISPID dispid, unsigned short flags) {
  switch (dispid) {
    case kStore:
      Expect(flags, DISPATCH_PROPERTYGET);
      return Hand(new RdoStore(m_place.session.get(), m_place.state, m_place.store));
    case kItems:
      Expect(flags, DISPATCH_PROPERTYGET);
      return Hand(new RdoItems(m_place));
    case kFolders:
      Expect(flags, DISPATCH_PROPERTYGET);
      return Hand(new RdoFolders(m_place));
    case kSession:
      Expect(flags, DISPATCH_PROPERTYGET);
      // The session already exists and the place keeps its reference, so it does not go through
      // Hand, whose Release is meant for objects just created.
      return Variant(m_place.session.get());
    default:
      return std::nullopt;
  }
}

Variant RdoFolders::Invoke(DISPID dispid, unsigned short flags, const VariantList& args) {
  MapiStandInControl::Instance().Enter(kFolders, dispid, flags, args);
  if (m_parent.store.mailbox) return InvokeMailbox(dispid, flags, args);
  // The store is held as a shared pointer, so the table lambdas below keep it alive for as long as
  // the table lives.
  const std::shared_ptr<PstStore> store = m_parent.store.pst;
  switch (dispid) {
    case kCount:
      Expect(flags, DISPATCH_PROPERTYGET);
      return Variant(static_cast<int>(store->Children(m_parent.nid).size()));
    case kAdd: {
      Expect(flags, DISPATCH_METHOD);
      const QString name = Arg(args, 0).ToString();
      // The container class is optional; without it the folder is added with an empty class.
      const QString containerClass = args.size() > 1 ? args[1].ToString() : QString();
      if (name.isEmpty())
        ThrowMapi(kFolders, QStringLiteral("Add"), MapiCode::InvalidParameter, QStringLiteral("the name is empty"));
      MapiFailure failure{};
      const std::uint32_t nid = store->AddFolder(m_parent.nid, name, containerClass, &failure);
      // AddFolder gives node 0 on failure and fills in the failure, which is raised unchanged.
      if (!nid) ThrowMapi(kFolders, QStringLiteral("Add"), failure.code, failure.detail);
      return FolderObject(m_parent, nid);
    }
    case kItem: {
      Expect(flags, DISPATCH_METHOD | DISPATCH_PROPERTYGET);
      if (Arg(args, 0).vt() == VT_BSTR) {
        // By name: nothing when no sub-folder has it, without a row for every sibling.
        const std::uint32_t child = store->FindChildShownAs(m_parent.nid, args[0].ToString());
        return child ? FolderObject(m_parent, child) : Variant();
      }
      const std::vector<std::uint32_t> children = store->Children(m_parent.nid);
      // Positions are 1-based. With three children, 3 gives children[2], while 0 or 4 raise not
      // found.
      const int position = Arg(args, 0).ToInt();
      if (position < 1 || position > static_cast<int>(children.size()))
        ThrowMapi(kFolders, QStringLiteral("Item"), MapiCode::NotFound,
                  QStringLiteral("no folder at position %1").arg(position));
      return FolderObject(m_parent, children[static_cast<std::size_t>(position - 1)]);
    }
    case kSameName:
      Expect(flags, DISPATCH_METHOD);
      return Variant(SameShownFolderName(Arg(args, 0).ToString(), Arg(args, 1).ToString()));
    case kMAPITable: {
      Expect(flags, DISPATCH_PROPERTYGET);
      const std::uint32_t parent = m_parent.nid;
      // Rows follow the order that Children gives, with one value per requested tag in column
      // order.
      auto snapshot = [store, parent](const std::vector<std::uint32_t>& columns) {
        std::vector<VariantList> rows;
        for (std::uint32_t child : store->Children(parent)) {
          VariantList row;
          for (std::uint32_t tag : columns) row.push_back(HierarchyValue(*store, child, tag));
          rows.push_back(std::move(row));
        }
        return rows;
      };
      // The hierarchy table takes no queries: any ExecSQL raises too complex.
      auto query = [](const QString&) -> Variant {
        ThrowMapi(QStringLiteral("Table"), QStringLiteral("ExecSQL"), MapiCode::TooComplex);
      };
      return Hand(new RdoTable(snapshot, query));
    }
    default:
      ThrowMemberNotFound();
  }
}

Variant RdoItems::Invoke(DISPID dispid, unsigned short flags, const VariantList& args) {
  MapiStandInControl::Instance().Enter(kItems, dispid, flags, args);
  if (m_folder.store.mailbox) return InvokeMailbox(dispid, flags, args);
  const std::shared_ptr<PstStore> store = m_folder.store.pst;
  switch (dispid) {
    case kCount:
      Expect(flags, DISPATCH_PROPERTYGET);
      return Variant(store->ContentCount(m_folder.nid));
    case kAdd: {
      Expect(flags, DISPATCH_METHOD);
      MapiMessage message;
      // The message class comes from the first argument, or is empty when none is given. A new
      // item starts flagged read and unsent.
      message.props.Set(PR_MESSAGE_CLASS, MapiValue::Text(args.empty() ? QString() : args[0].ToString()));
      message.props.Set(PR_MESSAGE_FLAGS, MapiValue::Long(MSGFLAG_READ | MSGFLAG_UNSENT));
      // This case writes nothing to the store; the new item only carries its folder's place.
      return Hand(new RdoMail(std::move(message), m_folder));
    }
    case kMAPITable: {
      Expect(flags, DISPATCH_PROPERTYGET);
      const std::uint32_t folder = m_folder.nid;
      auto snapshot = [store, folder](const std::vector<std::uint32_t>& columns) {
        std::vector<VariantList> rows;
        for (const ContentRow& content : store->Contents(folder)) {
          VariantList row;
          for (std::uint32_t tag : columns) row.push_back(ContentValue(*store, content, tag));
          rows.push_back(std::move(row));
        }
        return rows;
      };
      // The place is copied into the query lambda so that ExecSQL can still run after this
      // collection is released.
      const FolderPlace place = m_folder;
      return Hand(new RdoTable(snapshot, [place](const QString& sql) { return RunDuplicateQuery(place, sql); }));
    }
    default:
      ThrowMemberNotFound();
  }
}

}  // namespace mapi
