/*
 * Exposes a session's stores as dispatch objects: RdoStores looks up, adds and opens stores over
 * the shared SessionState and wraps each result in a new RdoStore, while RdoStore answers the
 * members of one store. An RdoStore holding a live mailbox hands every call to InvokeMailbox;
 * otherwise it works on the PST file through PstStore and builds folder objects from a FolderPlace
 * made of session, state and store. Every Invoke first reports the call to MapiStandInControl,
 * then checks the dispatch flags with Expect before acting. Failures surface as MAPI errors raised
 * with the object name, the member name and a code.
 */
#include "companions/mapi/objects/RdoStores.h"

#include "companions/mapi/logon/AccountLogon.h"
#include "companions/mapi/objects/EntryIds.h"
#include "companions/mapi/objects/MapiStandInControl.h"
#include "companions/mapi/objects/RdoFolder.h"

namespace mapi {

namespace {

const QString kStore = QStringLiteral("Store");
const QString kStores = QStringLiteral("Stores");
constexpr std::uint32_t kRecordKeyTag = 0x0FF90102;  // PR_RECORD_KEY
// The names Outlook gives its standard folders in the files it makes (and our writer too), by
// the numbers GetDefaultFolder takes; empty for the folders a store answers no other way.
QString StandardFolderName(int defaultFolder) {
  // Maps a GetDefaultFolder number to the name looked up under the top of personal folders; e.g. 6
  // gives "Inbox", while 4 falls to default and yields an empty string, which the caller turns
  // into NoSupport.
  switch (defaultFolder) {
    case 3: return QStringLiteral("Deleted Items");
    case 5: return QStringLiteral("Sent Items");
    case 6: return QStringLiteral("Inbox");
    case 16: return QStringLiteral("Drafts");
    case 23: return QStringLiteral("Junk E-mail");
    default: return {};
  }
}

// Surrounding whitespace and case are ignored on both sides, so " Inbox " and "inbox" match.
bool SameName(const QString& a, const QString& b) { return a.trimmed().compare(b.trimmed(), Qt::CaseInsensitive) == 0; }

}  // namespace

QString RdoStore::EntryIdText() const { return HexText(m_store.EntryId()); }

Variant RdoStore::Invoke(DISPID dispid, unsigned short flags, const VariantList& args) {
  MapiStandInControl::Instance().Enter(kStore, dispid, flags, args);
  // Mailbox stores are sent on before pst is dereferenced: a store opened as another user's
  // mailbox carries a null pst.
  if (m_store.mailbox) return InvokeMailbox(dispid, flags, args);
  const FolderPlace place{m_session, m_state, m_store, 0};
  PstStore& pst = *m_store.pst;
  switch (dispid) {
    // Commit and Flush run the same flush; only the member name in the raised error tells them
    // apart.
    case kCommit:
    case kFlush: {
      Expect(flags, DISPATCH_METHOD);
      MapiFailure failure{};
      if (!pst.Flush(&failure))
        ThrowMapi(kStore, dispid == kCommit ? QStringLiteral("Commit") : QStringLiteral("Flush"), failure.code,
                  failure.detail);
      return Variant();
    }
    case kSizeLimit: {
      Expect(flags, DISPATCH_PROPERTYPUT);
      const std::int64_t bytes = Arg(args, 0).ToInt64();
      // Zero and negative sizes both become 0, e.g. -5 gives 0, which the header gives as no
      // limit.
      pst.LimitSize(bytes > 0 ? static_cast<std::uint64_t>(bytes) : 0);
      return Variant();
    }
    case kGetFolderFromID: {
      Expect(flags, DISPATCH_METHOD);
      const auto bytes = HexBytes(Arg(args, 0).ToString());
      // Text that isn't hex, or an entry id the file maps to no node id, leaves nid at 0 and
      // raises InvalidEntryId; a known node that isn't a folder raises NotFound instead.
      const std::uint32_t nid = bytes ? pst.NidOfEntryId(*bytes) : 0;
      if (!nid) ThrowMapi(kStore, QStringLiteral("GetFolderFromID"), MapiCode::InvalidEntryId);
      if (!pst.HasFolder(nid)) ThrowMapi(kStore, QStringLiteral("GetFolderFromID"), MapiCode::NotFound);
      return FolderObject(place, nid);
    }
    case kEntryID:
      Expect(flags, DISPATCH_PROPERTYGET);
      return Variant(EntryIdText());
    case kName:
      Expect(flags, DISPATCH_PROPERTYGET);
      return Variant(pst.DisplayName());
    case kRemove: {
      Expect(flags, DISPATCH_METHOD);
      // The file stays open in the process (flushed complete) so a later add finds it. A flush
      // that fails is the caller's to know: what it wrote since the last commit is not kept.
      m_state->RemoveStore(m_store);
      MapiFailure failure{};
      if (!pst.Flush(&failure)) ThrowMapi(kStore, QStringLiteral("Remove"), failure.code, failure.detail);
      return Variant();
    }
    case kFields: {
      Expect(flags, DISPATCH_PROPERTYGET);
      // Only the record key tag is answered; any other property tag raises NotFound.
      if (static_cast<std::uint32_t>(Arg(args, 0).ToInt()) != kRecordKeyTag)
        ThrowMapi(kStore, QStringLiteral("Fields"), MapiCode::NotFound);
      return Variant(pst.RecordKey());
    }
    case kStoreKind:
      Expect(flags, DISPATCH_PROPERTYGET);
      return Variant(m_store.kind);
    case kRootFolder:
      Expect(flags, DISPATCH_PROPERTYGET);
      return FolderObject(place, pst.Root());
    case kIPMRootFolder:
      Expect(flags, DISPATCH_PROPERTYGET);
      return FolderObject(place, pst.TopOfPersonalFolders());
    case kGetDefaultFolder: {
      Expect(flags, DISPATCH_METHOD);
      const QString name = StandardFolderName(Arg(args, 0).ToInt());
      if (name.isEmpty())
        ThrowMapi(kStore, QStringLiteral("GetDefaultFolder"), MapiCode::NoSupport,
                  QStringLiteral("default folder %1").arg(Arg(args, 0).ToInt()));
      // The name is sought only among the children of the top of personal folders; a renamed or
      // missing folder raises NotFound.
      const std::uint32_t folder = pst.FindChild(pst.TopOfPersonalFolders(), name);
      if (!folder) ThrowMapi(kStore, QStringLiteral("GetDefaultFolder"), MapiCode::NotFound);
      return FolderObject(place, folder);
    }
    default:
      ThrowMemberNotFound();  // the Exchange-only members: a PST store has none
  }
}

Variant RdoStores::Find(const QString& member, const Variant& key) const {
  // Stores() is held in a local vector, so the lookup works on the list as it stood at the call.
  const std::vector<SessionStore> stores = m_state->Stores();
  // A string key selects by display name, the first match winning; any other key is read as a
  // 1-based position, e.g. 1 gives stores[0], while 0 or Count + 1 raise NotFound.
  if (key.vt() == VT_BSTR) {
    const QString name = key.ToString();
    for (const SessionStore& s : stores)
      if (SameName(s.DisplayName(), name))
        return Hand(new RdoStore(m_session.get(), m_state, s));
    ThrowMapi(kStores, member, MapiCode::NotFound, QStringLiteral("no store named \"%1\"").arg(name));
  }
  const int position = key.ToInt();
  if (position < 1 || position > static_cast<int>(stores.size()))
    ThrowMapi(kStores, member, MapiCode::NotFound, QStringLiteral("no store at position %1").arg(position));
  return Hand(new RdoStore(m_session.get(), m_state, stores[position - 1]));
}

Variant RdoStores::AddPst(const QString& member, const QString& path, int format, const QString& displayName,
                          const QString& password) {
  // Only the Unicode PST format is created; any other format number raises NoSupport naming that
  // number.
  if (format != kStorePstUnicode)
    ThrowMapi(kStores, member, MapiCode::NoSupport, QStringLiteral("PST format %1").arg(format));
  MapiFailure failure{};
  const std::shared_ptr<PstStore> pst = PstStore::Add(path, displayName, &password, &failure);
  if (!pst) ThrowMapi(kStores, member, failure.code, failure.detail);
  // The new RdoStore wraps the entry AddStore returns, not the one passed in.
  const SessionStore added = m_state->AddStore(SessionStore{pst, kStorePstUnicode, false});
  return Hand(new RdoStore(m_session.get(), m_state, added));
}

Variant RdoStores::OpenUserStore(const QString& member, const QString& owner, bool archive, bool admin, bool addToSession) {
  const auto account = m_state->Account();
  // Without an account the error depends on logon: NotInitialized before logon, NotFound after it.
  if (!account) {
    if (!m_state->LoggedOn()) ThrowMapi(kStores, member, MapiCode::NotInitialized);
    ThrowMapi(kStores, member, MapiCode::NotFound, QStringLiteral("no mailbox account resolves \"%1\"").arg(owner));
  }
  MapiFailure failure{};
  const auto store = OpenUserMailbox(*account, owner, archive, admin, &failure);
  if (!store) ThrowMapi(kStores, member, failure.code, failure.detail);
  // The entry has no PST and carries the opened mailbox, so the RdoStore sends its calls to
  // InvokeMailbox; it joins the session's list only when addToSession is set.
  SessionStore entry{nullptr, store->Kind(), false, store};
  if (addToSession) entry = m_state->AddStore(entry);
  return Hand(new RdoStore(m_session.get(), m_state, entry));
}

Variant RdoStores::Invoke(DISPID dispid, unsigned short flags, const VariantList& args) {
  // Arguments reach Enter through WithoutPassword, given 3, the password's position, for
  // AddPstStoreWithPassword, and SIZE_MAX, a position no argument list reaches, for every other
  // member.
  MapiStandInControl::Instance().Enter(kStores, dispid, flags,
                                       WithoutPassword(args, dispid == kAddPstStoreWithPassword ? 3 : SIZE_MAX));
  switch (dispid) {
    case kItem:
      Expect(flags, DISPATCH_PROPERTYGET | DISPATCH_METHOD);
      return Find(QStringLiteral("Item"), Arg(args, 0));
    case kCount:
      Expect(flags, DISPATCH_PROPERTYGET);
      return Variant(static_cast<int>(m_state->Stores().size()));
    case kGetStore:
      Expect(flags, DISPATCH_METHOD);
      return Find(QStringLiteral("GetStore"), Arg(args, 0));  // open flags: no cached mode to choose
    case kDefaultStore: {
      Expect(flags, DISPATCH_PROPERTYGET);
      const std::vector<SessionStore> stores = m_state->Stores();
      // An empty session gives an empty Variant; otherwise the first store flagged default is
      // returned, else the first store.
      if (stores.empty()) return Variant();
      for (const SessionStore& s : stores)
        if (s.isDefault) return Hand(new RdoStore(m_session.get(), m_state, s));
      return Hand(new RdoStore(m_session.get(), m_state, stores.front()));
    }
    case kAddPSTStore:
      Expect(flags, DISPATCH_METHOD);
      // The display name is optional here and the password is always empty.
      return AddPst(QStringLiteral("AddPSTStore"), Arg(args, 0).ToString(), Arg(args, 1).ToInt(),
                    args.size() > 2 ? args[2].ToString() : QString(), QString());
    case kAddPstStoreWithPassword:
      Expect(flags, DISPATCH_METHOD);
      return AddPst(QStringLiteral("AddPstStoreWithPassword"), Arg(args, 0).ToString(), Arg(args, 1).ToInt(),
                    Arg(args, 2).ToString(), Arg(args, 3).ToString());
    case kGetStoreByName: {
      Expect(flags, DISPATCH_METHOD);
      const QString name = Arg(args, 0).ToString();
      for (const SessionStore& s : m_state->Stores())
        if (SameName(s.DisplayName(), name)) return Hand(new RdoStore(m_session.get(), m_state, s));
      // Not one of the session's stores: another user's mailbox, found through the directory (any
      // of the user's names), else taken by its address.
      const auto account = m_state->Account();
      // With no account, or an account without a directory and a name lacking '@', NotFound is
      // raised before any open is tried; a mailbox that opens is added to the session.
      if (!account || (!account->directory && !name.contains(QLatin1Char('@'))))
        ThrowMapi(kStores, QStringLiteral("GetStoreByName"), MapiCode::NotFound, QStringLiteral("no store named \"%1\"").arg(name));
      return OpenUserStore(QStringLiteral("GetStoreByName"), name, false, false, true);
    }
    case kGetPublicFolders: {
      Expect(flags, DISPATCH_METHOD);
      // The first store of the public-folders kind is returned.
      for (const SessionStore& s : m_state->Stores())
        if (s.kind == kStorePublicFolders) return Hand(new RdoStore(m_session.get(), m_state, s));
      ThrowMapi(kStores, QStringLiteral("GetPublicFolders"), MapiCode::NotFound, QStringLiteral("the profile has no public folders"));
    }
    case kGetSharedMailbox:
      Expect(flags, DISPATCH_METHOD);
      // Shared and archive mailboxes are not added to the session; admin is set only when the
      // second argument equals 9.
      return OpenUserStore(QStringLiteral("GetSharedMailbox"), Arg(args, 0).ToString(), false, Arg(args, 1).ToInt() == 9, false);
    case kGetArchiveMailbox:
      Expect(flags, DISPATCH_METHOD);
      return OpenUserStore(QStringLiteral("GetArchiveMailbox"), Arg(args, 0).ToString(), true, Arg(args, 1).ToInt() == 9, false);
    case kGetStoreFromStore: {
      Expect(flags, DISPATCH_METHOD);
      DispatchObject* store = Arg(args, 0).ToDispatch();
      // The argument comes back unchanged when it is already a store object; anything else raises
      // a type mismatch.
      if (!dynamic_cast<RdoStore*>(store)) throw OleException(DISP_E_TYPEMISMATCH);
      return Variant(store);
    }
    default:
      ThrowMemberNotFound();
  }
}

}  // namespace mapi
