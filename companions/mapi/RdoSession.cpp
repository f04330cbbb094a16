/*
 * Serves the session automation object: Invoke logs each call, checks its dispatch flags and
 * answers the member from SessionState, which it shares with the stores, folders and items it
 * hands out. Logon reads the profile registry and opens the profile's PST files as the session's
 * stores. CreatePstStore adds a store to the session, while GetStoreFromID opens one without
 * adding it. Members that need a live mailbox, an archive or public folders raise a MAPI error.
 * RegisterMapiClasses and UnregisterMapiClasses add and remove four creatable classes.
 */
#include "companions/mapi/MapiSession.h"

#include "companions/mapi/EntryIds.h"
#include "companions/mapi/MapiStandInControl.h"
#include "companions/mapi/MessageFiles.h"
#include "companions/mapi/ProfileRegistry.h"
#include "companions/mapi/RdoAddressBook.h"
#include "companions/mapi/RdoFolder.h"
#include "companions/mapi/RdoMail.h"
#include "companions/mapi/RdoProfiles.h"
#include "companions/mapi/RdoStores.h"
#include "platform/automation/ClassRegistry.h"

#include <QFileInfo>

namespace mapi {

namespace {

const QString kSession = QStringLiteral("Session");
const QString kOutlookVersionText = QStringLiteral("16.0.0.0");
constexpr int kInboxFolder = 6;
constexpr char kDisplayNameTag[] = "3001001E";

}  // namespace

RdoSession::RdoSession() : m_state(std::make_shared<SessionState>()) {}

// Destroying the session logs off the shared state, which objects still holding that state share.
RdoSession::~RdoSession() { m_state->LogOff(); }

Variant RdoSession::Logon(const VariantList& args) {
  const QString name = Arg(args, 0).ToString().trimmed();
  // An earlier logon ends first, so a failing Logon leaves the session logged off rather than on
  // its old profile.
  if (m_state->LoggedOn()) m_state->LogOff();
  if (name.isEmpty())
    ThrowMapi(kSession, QStringLiteral("Logon"), MapiCode::LogonFailed, QStringLiteral("no profile name was given"));
  const ProfileList list = ProfileRegistry::Read();
  const int at = list.Find(name);
  if (at < 0)
    ThrowMapi(kSession, QStringLiteral("Logon"), MapiCode::LogonFailed, QStringLiteral("no profile named \"%1\"").arg(name));
  const Profile& profile = list.profiles[static_cast<std::size_t>(at)];
  std::vector<SessionStore> stores;
  // Services other than PST files and mailbox accounts are skipped; a mailbox account fails the
  // whole logon. For services [default PST, other, PST] the session gets two stores, the first
  // marked default.
  for (const ProfileService& service : profile.services) {
    if (service.service == QLatin1String(kAccountService))
      ThrowMapi(kSession, QStringLiteral("Logon"), MapiCode::NoSupport,
                QStringLiteral("the mailbox account \"%1\" cannot be opened: live mailboxes are not available")
                    .arg(service.displayName));
    if (service.service != QLatin1String(kPstService)) continue;
    const QString path = service.PstPath();
    if (path.isEmpty())
      ThrowMapi(kSession, QStringLiteral("Logon"), MapiCode::Unconfigured,
                QStringLiteral("the service \"%1\" names no file").arg(service.displayName));
    // The store's display name is the service property under kDisplayNameTag, or else the
    // service's own display name.
    QString displayName = service.props.value(QLatin1String(kDisplayNameTag)).toString();
    if (displayName.isEmpty()) displayName = service.displayName;
    MapiFailure failure{};
    const std::shared_ptr<PstStore> pst = PstStore::Add(path, displayName, nullptr, &failure);
    if (!pst) ThrowMapi(kSession, QStringLiteral("Logon"), failure.code, failure.detail);
    stores.push_back(SessionStore{pst, kStorePstUnicode, service.isDefault});
  }
  // Stores are set only after every service has opened, so a failure part way leaves the session
  // with no stores.
  m_state->SetLoggedOn(profile.name, std::move(stores));
  return Variant();
}

Variant RdoSession::CreatePstStore(const VariantList& args) {
  const QString path = Arg(args, 0).ToString();
  const int format = Arg(args, 1).ToInt();
  // The display name and password are optional and default to empty strings; only this path passes
  // a password to PstStore::Add.
  const QString displayName = args.size() > 2 ? args[2].ToString() : QString();
  const QString password = args.size() > 3 ? args[3].ToString() : QString();
  // Only the Unicode PST format is accepted; any other number raises NoSupport naming it.
  if (format != kStorePstUnicode)
    ThrowMapi(kSession, QStringLiteral("CreatePstStore"), MapiCode::NoSupport, QStringLiteral("PST format %1").arg(format));
  MapiFailure failure{};
  const std::shared_ptr<PstStore> pst = PstStore::Add(path, displayName, &password, &failure);
  if (!pst) ThrowMapi(kSession, QStringLiteral("CreatePstStore"), failure.code, failure.detail);
  // The new store joins the session's list as a non-default store, and the returned object carries
  // the store that AddStore gives back.
  const SessionStore store = m_state->AddStore(SessionStore{pst, kStorePstUnicode, false});
  return Hand(new RdoStore(this, m_state, store));
}

Variant RdoSession::Invoke(DISPID dispid, unsigned short flags, const VariantList& args) {
  // The logged arguments come from WithoutPassword given the password's position: 3 for
  // CreatePstStore, 1 for Logon, 2 for LogonHostedExchangeMailbox; the other members pass
  // SIZE_MAX, a position no argument list reaches.
  const std::size_t passwordAt = dispid == kCreatePstStore ? 3 : dispid == kLogon ? 1 : dispid == kLogonHostedExchangeMailbox ? 2 : SIZE_MAX;
  MapiStandInControl::Instance().Enter(kSession, dispid, flags, WithoutPassword(args, passwordAt));
  switch (dispid) {
    case kLoggedOn:
      Expect(flags, DISPATCH_PROPERTYGET);
      return Variant(m_state->LoggedOn());
    case kLogon:
      Expect(flags, DISPATCH_METHOD);
      return Logon(args);
    case kLogonExchangeMailbox:
    case kLogonHostedExchangeMailbox:
      Expect(flags, DISPATCH_METHOD);
      // Like Logon, these end an earlier logon before raising NoSupport.
      if (m_state->LoggedOn()) m_state->LogOff();
      ThrowMapi(kSession,
                dispid == kLogonExchangeMailbox ? QStringLiteral("LogonExchangeMailbox")
                                                : QStringLiteral("LogonHostedExchangeMailbox"),
                MapiCode::NoSupport, QStringLiteral("live mailboxes are not available"));
    case kStores:
      Expect(flags, DISPATCH_PROPERTYGET);
      return Hand(new RdoStores(this, m_state));
    case kGetDefaultFolder: {
      Expect(flags, DISPATCH_METHOD);
      if (!m_state->LoggedOn()) ThrowMapi(kSession, QStringLiteral("GetDefaultFolder"), MapiCode::NotInitialized);
      // Only the folder number kInboxFolder is served; any other raises NoSupport naming it.
      if (Arg(args, 0).ToInt() != kInboxFolder)
        ThrowMapi(kSession, QStringLiteral("GetDefaultFolder"), MapiCode::NoSupport,
                  QStringLiteral("default folder %1").arg(Arg(args, 0).ToInt()));
      const std::vector<SessionStore> stores = m_state->Stores();
      auto it = std::find_if(stores.begin(), stores.end(), [](const SessionStore& s) { return s.isDefault; });
      // The first store marked default is used, else the first store; with no stores, inbox stays
      // 0 and NotFound is raised.
      if (it == stores.end()) it = stores.begin();
      // The Inbox is the child named "Inbox" under the store's top of personal folders; zero means
      // no such child.
      const std::uint32_t inbox =
          it == stores.end() ? 0 : it->pst->FindChild(it->pst->TopOfPersonalFolders(), QStringLiteral("Inbox"));
      if (!inbox) ThrowMapi(kSession, QStringLiteral("GetDefaultFolder"), MapiCode::NotFound);
      return FolderObject(FolderPlace{ObjectRef<DispatchObject>(this), m_state, *it, 0}, inbox);
    }
    case kAddressBook:
      Expect(flags, DISPATCH_PROPERTYGET);
      return Hand(new RdoAddressBook);
    case kGetStoreFromID: {
      Expect(flags, DISPATCH_METHOD);
      const auto bytes = HexBytes(Arg(args, 0).ToString());
      const auto id = bytes ? DecodeStoreEntryId(*bytes) : std::nullopt;
      if (!id || id->kind != StoreIdKind::PstFile)
        ThrowMapi(kSession, QStringLiteral("GetStoreFromID"), MapiCode::InvalidEntryId);
      // Unreadable hex or an id of another kind raises InvalidEntryId; the file is checked before
      // opening, so a missing one raises NotFound with its path.
      if (!QFileInfo(id->identity).isFile())
        ThrowMapi(kSession, QStringLiteral("GetStoreFromID"), MapiCode::NotFound,
                  QStringLiteral("\"%1\" does not exist").arg(id->identity));
      MapiFailure failure{};
      const std::shared_ptr<PstStore> pst = PstStore::Add(id->identity, QString(), nullptr, &failure);
      if (!pst) ThrowMapi(kSession, QStringLiteral("GetStoreFromID"), failure.code, failure.detail);
      // The store is handed out but not added to the session's store list.
      return Hand(new RdoStore(this, m_state, SessionStore{pst, kStorePstUnicode, false}));
    }
    case kCurrentUser:
      Expect(flags, DISPATCH_PROPERTYGET);
      if (!m_state->LoggedOn()) ThrowMapi(kSession, QStringLiteral("CurrentUser"), MapiCode::NotInitialized);
      // Once logged on, the current user is an entry with an empty name and addresses.
      return Hand(new RdoAddressEntry({}));  // a profile of PST files has no user address
    case kLogoff:
      Expect(flags, DISPATCH_METHOD);
      m_state->LogOff();
      return Variant();
    case kGetMessageFromMsgFile: {
      Expect(flags, DISPATCH_METHOD);
      MapiFailure failure{};
      auto message = ReadMessageFile(Arg(args, 0).ToString(), kImportAnyByContent, &failure);
      if (!message) ThrowMapi(kSession, QStringLiteral("GetMessageFromMsgFile"), failure.code, failure.detail);
      // The item gets the session but no store.
      return Hand(new RdoMail(std::move(*message), FolderPlace{ObjectRef<DispatchObject>(this), m_state, {}, 0}));
    }
    case kProfiles:
      Expect(flags, DISPATCH_PROPERTYGET);
      return Hand(new RdoSessionProfiles);
    case kExchangeServerName:
      Expect(flags, DISPATCH_PROPERTYGET);
      return Variant(QString());
    case kOutlookVersion:
      Expect(flags, DISPATCH_PROPERTYGET);
      return Variant(kOutlookVersionText);
    case kCreatePstStore:
      Expect(flags, DISPATCH_METHOD);
      return CreatePstStore(args);
    case kParentWindow:
      Expect(flags, DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT);
      // A get returns the last value put; a put stores the first argument as an integer.
      if (flags & DISPATCH_PROPERTYGET) return Variant(m_parentWindow);
      m_parentWindow = Arg(args, 0).ToInt();
      return Variant();
    case kGetPublicFoldersStore:
    case kGetArchiveStore:
      Expect(flags, DISPATCH_METHOD);
      // These members always raise: NotInitialized when logged off, otherwise NotFound naming the
      // first argument.
      if (!m_state->LoggedOn())
        ThrowMapi(kSession, dispid == kGetArchiveStore ? QStringLiteral("GetArchiveStore") : QStringLiteral("GetPublicFoldersStore"),
                  MapiCode::NotInitialized);
      ThrowMapi(kSession, dispid == kGetArchiveStore ? QStringLiteral("GetArchiveStore") : QStringLiteral("GetPublicFoldersStore"),
                MapiCode::NotFound, QStringLiteral("no mailbox of \"%1\" in this profile").arg(Arg(args, 0).ToString()));
    case kOption1:
    case kOption2:
    case kOption3:
    case kOption4:
      // The option properties accept only a put and keep nothing.
      Expect(flags, DISPATCH_PROPERTYPUT);
      return Variant();  // recorded by the call log; no effect on the stand-in
    default:
      ThrowMemberNotFound();
  }
}

void RegisterMapiClasses() {
  ClassRegistry& registry = ClassRegistry::Instance();
  // Each class is registered under its ProgID and CLSID with a factory that makes a new instance
  // on every call.
  registry.Register(QString::fromLatin1(RdoSession::kProgId), QString::fromLatin1(RdoSession::kClsid),
                    [] { return new RdoSession; });
  registry.Register(QString::fromLatin1(RdoMapiUtils::kProgId), QString::fromLatin1(RdoMapiUtils::kClsid),
                    [] { return new RdoMapiUtils; });
  registry.Register(QString::fromLatin1(ProfManProfiles::kProgId), QString::fromLatin1(ProfManProfiles::kClsid),
                    [] { return new ProfManProfiles; });
  registry.Register(QString::fromLatin1(ProfManPropertyBag::kProgId), QString::fromLatin1(ProfManPropertyBag::kClsid),
                    [] { return new ProfManPropertyBag; });
}

void UnregisterMapiClasses() {
  ClassRegistry& registry = ClassRegistry::Instance();
  // Removal goes by ProgID alone.
  for (const char* progId : {RdoSession::kProgId, RdoMapiUtils::kProgId, ProfManProfiles::kProgId, ProfManPropertyBag::kProgId})
    registry.Unregister(QString::fromLatin1(progId));
}

}  // namespace mapi
