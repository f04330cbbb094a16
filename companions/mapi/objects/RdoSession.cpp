/*
 * Implements the session object: it logs on to a named profile, an Exchange-style account or a
 * hosted mailbox, then gives out stores, folders, address entries and profile objects built over a
 * shared SessionState. Each logon first logs off any earlier session and calls SetLoggedOn only
 * after every store has opened; any failure along the way throws first. Invoke reports each call
 * to MapiStandInControl with WithoutPassword applied at the password argument's position, except
 * the wait query that is polled during jobs. RegisterMapiClasses and UnregisterMapiClasses add and
 * remove the four creatable classes by program id.
 */
#include "companions/mapi/objects/MapiSession.h"

#include "companions/mapi/logon/AccountLogon.h"
#include "companions/o365list/SignInRefusals.h"
#include "companions/o365list/TokenClient.h"
#include "companions/mapi/objects/EntryIds.h"
#include "companions/mapi/logon/MapiDialogs.h"
#include "companions/mapi/objects/MapiStandInControl.h"
#include "companions/mapi/formats/MessageFiles.h"
#include "companions/mapi/logon/ProfileRegistry.h"
#include "companions/mapi/objects/RdoAddressBook.h"
#include "companions/mapi/objects/RdoFolder.h"
#include "companions/mapi/objects/RdoMail.h"
#include "companions/mapi/objects/RdoProfiles.h"
#include "companions/mapi/objects/RdoStores.h"
#include "platform/automation/ClassRegistry.h"

#include <QFileInfo>

namespace mapi {

namespace {

const QString kSession = QStringLiteral("Session");
const QString kOutlookVersionText = QStringLiteral("16.0.0.0");
// The only default-folder number that GetDefaultFolder accepts.
constexpr int kInboxFolder = 6;
// The property key Logon reads for a PST store's display name. It uses the eight-hex-digit form
// that property-bag tags are stored under, so a value set through ProfManService::Configure takes
// precedence over the service's displayName.
constexpr char kDisplayNameTag[] = "3001001E";

}  // namespace

// The state is shared with every store, folder and mail handed out, which receive the same
// pointer.
RdoSession::RdoSession() : m_state(std::make_shared<SessionState>()) {}

RdoSession::~RdoSession() { m_state->LogOff(); }

Variant RdoSession::Logon(const VariantList& args) {
  QString name = Arg(args, 0).ToString().trimmed();
  if (m_state->LoggedOn()) m_state->LogOff();
  const ProfileList list = ProfileRegistry::Read();
  // A profile file just set aside is the reason no profile is found: the logon says so.
  if (!list.problem.isEmpty()) ThrowMapi(kSession, QStringLiteral("Logon"), MapiCode::DiskError, list.problem);
  if (name.isEmpty()) {
    // Without a name the user chooses, where the caller allows a dialog.
    constexpr int kShowDialog = 1;
    // The chooser opens only when the third argument is exactly 1; a missing or different value
    // raises LogonFailed.
    if (args.size() < 3 || Arg(args, 2).ToInt() != kShowDialog)
      ThrowMapi(kSession, QStringLiteral("Logon"), MapiCode::LogonFailed, QStringLiteral("no profile name was given"));
    QStringList names;
    for (const Profile& p : list.profiles) names << p.name;
    const auto chosen = ChooseProfile(names, list.DefaultName());
    if (!chosen) {
      // When there are no profiles, a cancel is reported as "there is no profile" rather than as a
      // user cancel.
      if (names.isEmpty()) ThrowMapi(kSession, QStringLiteral("Logon"), MapiCode::LogonFailed, QStringLiteral("there is no profile"));
      ThrowMapi(kSession, QStringLiteral("Logon"), MapiCode::UserCancel);
    }
    name = *chosen;
  }
  const int at = list.Find(name);
  if (at < 0)
    ThrowMapi(kSession, QStringLiteral("Logon"), MapiCode::LogonFailed, QStringLiteral("no profile named \"%1\"").arg(name));
  const Profile& profile = list.profiles[static_cast<std::size_t>(at)];
  std::vector<SessionStore> stores;
  std::optional<SessionAccount> sessionAccount;
  for (const ProfileService& service : profile.services) {
    if (service.service == QLatin1String(kAccountService)) {
      MapiFailure failure{};
      auto account = AccountOfService(service, &failure);
      // BeginLogon receives the account's logon gate before its stores are opened.
      if (account) m_state->BeginLogon(account->imap.logonGate);
      auto opened = account ? OpenAccountStores(*account, service.isDefault, &failure) : std::nullopt;
      // Any account that cannot be opened aborts the whole logon, including the stores already
      // opened for earlier services.
      if (!opened) ThrowMapi(kSession, QStringLiteral("Logon"), failure.code, failure.detail);
      stores.insert(stores.end(), opened->begin(), opened->end());
      // The first account service becomes the session's account; the stores of later accounts are
      // still added.
      if (!sessionAccount) sessionAccount = std::move(account);
      continue;
    }
    // Services of any other kind are skipped.
    if (service.service != QLatin1String(kPstService)) continue;
    const QString path = service.PstPath();
    if (path.isEmpty())
      ThrowMapi(kSession, QStringLiteral("Logon"), MapiCode::Unconfigured,
                QStringLiteral("the service \"%1\" names no file").arg(service.displayName));
    QString displayName = service.props.value(QLatin1String(kDisplayNameTag)).toString();
    if (displayName.isEmpty()) displayName = service.displayName;
    MapiFailure failure{};
    // A null password pointer opens the file without one, unlike CreatePstStore, which passes the
    // caller's password.
    const std::shared_ptr<PstStore> pst = PstStore::Add(path, displayName, nullptr, &failure);
    if (!pst) ThrowMapi(kSession, QStringLiteral("Logon"), failure.code, failure.detail);
    // The service's default flag carries over to the store, which is how GetDefaultFolder picks
    // it.
    stores.push_back(SessionStore{pst, kStorePstUnicode, service.isDefault});
  }
  m_state->SetLoggedOn(profile.name, std::move(stores), std::move(sessionAccount));
  return Variant();
}

Variant RdoSession::LogonHosted(const VariantList& args) {
  if (m_state->LoggedOn()) m_state->LogOff();
  // Arguments: the address, the login, the password and an optional server URL.
  const QString address = Arg(args, 0).ToString().trimmed();
  const QString login = Arg(args, 1).ToString().trimmed();
  MapiFailure failure{};
  // The server the caller chose ("imap://host:port", TLS except on loopback), else the one of
  // the address's domain: for the Office 365 sign-in (no password) Exchange Online of the chosen
  // cloud, without a DNS lookup.
  const QString chosen = args.size() > 3 ? args[3].ToString().trimmed() : QString();
  const QString password = Arg(args, 2).ToString();
  // HostedServer is told whether a token sign-in is wanted, which is signalled by an empty
  // password.
  auto server = chosen.isEmpty() ? HostedServer(address, &failure, password.isEmpty()) : ServerOfUrl(chosen);
  // A chosen URL that cannot be parsed becomes a NetworkError; a failure of HostedServer keeps its
  // own code and detail.
  if (!server && !chosen.isEmpty())
    failure = {MapiCode::NetworkError, QStringLiteral("\"%1\" is not a mail server address").arg(chosen)};
  if (!server) ThrowMapi(kSession, QStringLiteral("LogonHostedExchangeMailbox"), failure.code, failure.detail);
  if (!password.isEmpty() && o365::Cloud::IsMicrosoftHost(server->host))
    ThrowMapi(kSession, QStringLiteral("LogonHostedExchangeMailbox"), MapiCode::LogonFailed,
              QString::fromLatin1(o365::kNoPasswordForExchangeOnline));
  // Without a password the logon carries the Office 365 sign-in's token, which goes to Exchange
  // Online of the chosen cloud only, whatever server was typed or listed for the domain.
  if (password.isEmpty() && !o365::Cloud::TakesTokens(server->host))
    ThrowMapi(kSession, QStringLiteral("LogonHostedExchangeMailbox"), MapiCode::LogonFailed, o365::NoTokenForHost(server->host));
  SessionAccount account;
  account.imap = *server;
  // The login defaults to the address. A login that differs from the address, ignoring case, also
  // sets actFor, so the mailbox is opened on the address's behalf.
  account.imap.login = login.isEmpty() ? address : login;
  if (!login.isEmpty() && login.compare(address, Qt::CaseInsensitive) != 0) account.imap.actFor = address;
  account.imap.password = password;
  account.address = address;
  // Without a password the mailbox is reached as Exchange Online allows: with an OAuth 2 token
  // of the user's own sign-in, or of the tenant's application where one is set. The chosen cloud
  // (setting Office365/Cloud) gives the sign-in, as it gives Graph and the server.
  const bool application = !o365::SignInSettings::Load().appClientId.isEmpty();
  if (account.imap.password.isEmpty()) {
    const o365::AccessToken token = Office365Token(account.imap.login, QString(), true);
    if (!token.Ok()) ThrowMapi(kSession, QStringLiteral("LogonHostedExchangeMailbox"), MapiCode::LogonFailed, token.error);
    account.imap.accessToken = token.token;
    // The token source is kept alongside the token, keyed by the same login.
    account.imap.accessTokenSource = Office365TokenSource(account.imap.login, QString());
  }
  m_state->BeginLogon(account.imap.logonGate);
  auto stores = OpenAccountStores(account, true, &failure);
  // For a rejected token logon, the failure text gains the setup steps for either application or
  // user sign-in, depending on whether an application client id is set.
  if (!stores && !account.imap.accessToken.isEmpty() && failure.code == MapiCode::LogonFailed)
    failure.detail += QString::fromLatin1(application ? o365::kApplicationMailboxSteps : o365::kUserMailboxSteps);
  if (!stores) ThrowMapi(kSession, QStringLiteral("LogonHostedExchangeMailbox"), failure.code, failure.detail);
  // A hosted logon has no profile name, so Accounts for this session counts nothing.
  m_state->SetLoggedOn(QString(), std::move(*stores), std::move(account));
  return Variant();
}

Variant RdoSession::OtherStore(DISPID dispid, const VariantList& args) {
  const QString member = dispid == kGetArchiveStore ? QStringLiteral("GetArchiveStore") : QStringLiteral("GetPublicFoldersStore");
  if (!m_state->LoggedOn()) ThrowMapi(kSession, member, MapiCode::NotInitialized);
  const auto account = m_state->Account();
  const QString user = Arg(args, 0).ToString();
  if (!account) ThrowMapi(kSession, member, MapiCode::NotFound, QStringLiteral("no mailbox of \"%1\" in this profile").arg(user));
  // The archive member is refused for token logons; the public folders member is not.
  if (dispid == kGetArchiveStore && !account->imap.accessToken.isEmpty())
    ThrowMapi(kSession, member, MapiCode::NoSupport,
              QStringLiteral("Exchange Online does not open archive mailboxes over IMAP, so export into the primary "
                             "mailbox instead."));
  MapiFailure failure{};
  // Open flags 9 and 11 ask for administrative rights.
  const int openFlags = Arg(args, 1).ToInt();
  // Open flags of 9 for the archive, or 11 for public folders, request administrative rights; any
  // other value opens normally.
  const auto store = dispid == kGetArchiveStore ? OpenUserMailbox(*account, user, true, openFlags == 9, &failure)
                                                : OpenPublicFolders(*account, user, openFlags == 11, &failure);
  if (!store) ThrowMapi(kSession, member, failure.code, failure.detail);
  // The store wraps the opened mailbox with no PST file and is not the default.
  return Hand(new RdoStore(this, m_state, SessionStore{nullptr, store->Kind(), false, store}));
}

Variant RdoSession::CreatePstStore(const VariantList& args) {
  const QString path = Arg(args, 0).ToString();
  const int format = Arg(args, 1).ToInt();
  const QString displayName = args.size() > 2 ? args[2].ToString() : QString();
  const QString password = args.size() > 3 ? args[3].ToString() : QString();
  // Only the Unicode PST format can be created; any other format raises NoSupport.
  if (format != kStorePstUnicode)
    ThrowMapi(kSession, QStringLiteral("CreatePstStore"), MapiCode::NoSupport, QStringLiteral("PST format %1").arg(format));
  MapiFailure failure{};
  const std::shared_ptr<PstStore> pst = PstStore::Add(path, displayName, &password, &failure);
  if (!pst) ThrowMapi(kSession, QStringLiteral("CreatePstStore"), failure.code, failure.detail);
  // The store is added to the session, and the object wraps what AddStore returns.
  const SessionStore store = m_state->AddStore(SessionStore{pst, kStorePstUnicode, false});
  return Hand(new RdoStore(this, m_state, store));
}

Variant RdoSession::Invoke(DISPID dispid, unsigned short flags, const VariantList& args) {
  // The index of each member's password argument; for example, Logon passes its second argument
  // (index 1). SIZE_MAX means the member has none.
  const std::size_t passwordAt = dispid == kCreatePstStore ? 3 : dispid == kLogon ? 1 : dispid == kLogonHostedExchangeMailbox ? 2 : SIZE_MAX;
  if (dispid == kLookWait) {
    // Asked over and over while a job runs: not one of the calls the stand-in records.
    Expect(flags, DISPATCH_PROPERTYGET);
    const auto look = m_state->LongestLook();
    if (!look) return Variant();
    // The whole seconds waited so far, returned with the folder, limit, attempt counts and
    // greeting as an array of six values.
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - look->since);
    return Variant::Array({Variant(look->folder), Variant(look->seconds), Variant(look->attempt), Variant(look->attempts),
                           Variant(int(waited.count())), Variant(look->greeting)});
  }
  MapiStandInControl::Instance().Enter(kSession, dispid, flags, WithoutPassword(args, passwordAt));
  switch (dispid) {
    case kServerAlerts: {
      Expect(flags, DISPATCH_PROPERTYGET);
      VariantList alerts;
      for (const auto& [server, text] : m_state->TakeServerAlerts())
        alerts.push_back(Variant::Array({Variant(server), Variant(text)}));
      // An empty Variant, rather than an empty array, when there are no alerts.
      return alerts.empty() ? Variant() : Variant::Array(std::move(alerts));
    }
    case kStopTraffic:
      Expect(flags, DISPATCH_METHOD);
      m_state->StopTraffic(Arg(args, 0).ToBool());
      return Variant();
    case kLoggedOn:
      Expect(flags, DISPATCH_PROPERTYGET);
      return Variant(m_state->LoggedOn());
    case kLogon:
      Expect(flags, DISPATCH_METHOD);
      return Logon(args);
    case kLogonExchangeMailbox: {
      Expect(flags, DISPATCH_METHOD);
      if (m_state->LoggedOn()) m_state->LogOff();
      MapiFailure failure{};
      auto account = ExchangeAccount(Arg(args, 0).ToString(), Arg(args, 1).ToString(), &failure);
      if (account) m_state->BeginLogon(account->imap.logonGate);
      auto stores = account ? OpenAccountStores(*account, true, &failure) : std::nullopt;
      if (!stores) ThrowMapi(kSession, QStringLiteral("LogonExchangeMailbox"), failure.code, failure.detail);
      m_state->SetLoggedOn(QString(), std::move(*stores), std::move(account));
      return Variant();
    }
    case kLogonHostedExchangeMailbox:
      Expect(flags, DISPATCH_METHOD);
      return LogonHosted(args);
    case kStores:
      Expect(flags, DISPATCH_PROPERTYGET);
      return Hand(new RdoStores(this, m_state));
    case kGetDefaultFolder: {
      Expect(flags, DISPATCH_METHOD);
      if (!m_state->LoggedOn()) ThrowMapi(kSession, QStringLiteral("GetDefaultFolder"), MapiCode::NotInitialized);
      if (Arg(args, 0).ToInt() != kInboxFolder)
        ThrowMapi(kSession, QStringLiteral("GetDefaultFolder"), MapiCode::NoSupport,
                  QStringLiteral("default folder %1").arg(Arg(args, 0).ToInt()));
      const std::vector<SessionStore> stores = m_state->Stores();
      // The store flagged as default is used, or the first store when none is flagged.
      auto it = std::find_if(stores.begin(), stores.end(), [](const SessionStore& s) { return s.isDefault; });
      if (it == stores.end()) it = stores.begin();
      // A mailbox store first checks on the server that its Inbox exists; an error and a missing
      // Inbox raise different failures.
      if (it != stores.end() && it->mailbox) {
        const QStringList inbox{QStringLiteral("Inbox")};
        MapiFailure failure{};
        const auto exists = InboxExists(m_state->Account(), *it->mailbox, &failure);
        if (!exists) ThrowMapi(kSession, QStringLiteral("GetDefaultFolder"), failure.code, failure.detail);
        if (!*exists) ThrowMapi(kSession, QStringLiteral("GetDefaultFolder"), MapiCode::NotFound);
        return MailboxFolderObject(FolderPlace{ObjectRef<DispatchObject>(this), m_state, *it, 0, {}, false}, inbox);
      }
      const std::uint32_t inbox =
          it == stores.end() ? 0 : it->pst->FindChild(it->pst->TopOfPersonalFolders(), QStringLiteral("Inbox"));
      if (!inbox) ThrowMapi(kSession, QStringLiteral("GetDefaultFolder"), MapiCode::NotFound);
      return FolderObject(FolderPlace{ObjectRef<DispatchObject>(this), m_state, *it, 0}, inbox);
    }
    case kAddressBook: {
      Expect(flags, DISPATCH_PROPERTYGET);
      const auto account = m_state->Account();
      return Hand(new RdoAddressBook(account ? account->directory : nullptr));
    }
    case kGetStoreFromID: {
      Expect(flags, DISPATCH_METHOD);
      const auto bytes = HexBytes(Arg(args, 0).ToString());
      const auto id = bytes ? DecodeStoreEntryId(*bytes) : std::nullopt;
      // Only a mailbox-kind entry id is parsed as a mailbox identity; other kinds carry a file
      // path.
      const auto mailbox = id && id->kind == StoreIdKind::Mailbox ? MailboxIdentity::FromText(id->identity) : std::nullopt;
      if (!id || (id->kind == StoreIdKind::Mailbox && !mailbox))
        ThrowMapi(kSession, QStringLiteral("GetStoreFromID"), MapiCode::InvalidEntryId);
      if (mailbox) {
        const auto account = m_state->Account();
        if (!account)
          ThrowMapi(kSession, QStringLiteral("GetStoreFromID"), MapiCode::NotFound,
                    QStringLiteral("the session has no mailbox account"));
        MapiFailure failure{};
        // Reopening a mailbox needs the session's own account, whatever mailbox the id names.
        const auto store = ReopenMailbox(*account, *mailbox, &failure);
        if (!store) ThrowMapi(kSession, QStringLiteral("GetStoreFromID"), failure.code, failure.detail);
        return Hand(new RdoStore(this, m_state, SessionStore{nullptr, store->Kind(), false, store}));
      }
      if (!QFileInfo(id->identity).isFile())
        ThrowMapi(kSession, QStringLiteral("GetStoreFromID"), MapiCode::NotFound,
                  QStringLiteral("\"%1\" does not exist").arg(id->identity));
      MapiFailure failure{};
      // Each call opens a new store object for the file; it is not added to the session's stores.
      const std::shared_ptr<PstStore> pst = PstStore::Add(id->identity, QString(), nullptr, &failure);
      if (!pst) ThrowMapi(kSession, QStringLiteral("GetStoreFromID"), failure.code, failure.detail);
      return Hand(new RdoStore(this, m_state, SessionStore{pst, kStorePstUnicode, false}));
    }
    case kCurrentUser:
      Expect(flags, DISPATCH_PROPERTYGET);
      if (!m_state->LoggedOn()) ThrowMapi(kSession, QStringLiteral("CurrentUser"), MapiCode::NotInitialized);
      if (const auto account = m_state->Account()) {
        // The logged-on address as it is, so the program can see which mailbox it reached.
        AddressEntryData user{account->name, account->address, {}, {}};
        MapiFailure failure{};
        // Directory lookup errors are ignored; the account's own name and address stand when
        // nothing is found.
        const auto self = account->directory ? account->directory->FindLogin(OwnerLogin(account->imap), &failure) : std::nullopt;
        if (self && !self->empty()) user = {self->front().name, self->front().mail, self->front().legacyDn, {}};
        return Hand(new RdoAddressEntry(user));
      }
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
      // The mail is not bound to any store, so its place has an empty SessionStore.
      return Hand(new RdoMail(std::move(*message), FolderPlace{ObjectRef<DispatchObject>(this), m_state, {}, 0}));
    }
    case kProfiles:
      Expect(flags, DISPATCH_PROPERTYGET);
      return Hand(new RdoSessionProfiles);
    case kAccounts:
      Expect(flags, DISPATCH_PROPERTYGET);
      // When logged off, the accounts object receives an empty name and counts nothing.
      return Hand(new RdoAccounts(m_state->LoggedOn() ? m_state->ProfileName() : QString()));
    case kExchangeServerName: {
      Expect(flags, DISPATCH_PROPERTYGET);
      const auto account = m_state->Account();
      if (!account) return Variant(QString());
      MapiFailure failure{};
      // This lookup uses the plain login, whereas CurrentUser looks up OwnerLogin of the same
      // account.
      const auto self = account->directory ? account->directory->FindLogin(account->imap.login, &failure) : std::nullopt;
      if (self && !self->empty() && !self->front().HomeServerName().isEmpty()) return Variant(self->front().HomeServerName());
      // The IMAP host is the fallback when the directory gives no home server name.
      return Variant(account->imap.host);
    }
    case kOutlookVersion:
      Expect(flags, DISPATCH_PROPERTYGET);
      return Variant(kOutlookVersionText);
    case kCreatePstStore:
      Expect(flags, DISPATCH_METHOD);
      return CreatePstStore(args);
    case kParentWindow:
      Expect(flags, DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT);
      if (flags & DISPATCH_PROPERTYGET) return Variant(m_parentWindow);
      // The value is only kept and read back here.
      m_parentWindow = Arg(args, 0).ToInt();
      return Variant();
    case kGetPublicFoldersStore:
    case kGetArchiveStore:
      Expect(flags, DISPATCH_METHOD);
      return OtherStore(dispid, args);
    case kOption1:
    case kOption2:
    case kOption3:
    case kOption4:
      // These options are accepted only as property puts and change nothing.
      Expect(flags, DISPATCH_PROPERTYPUT);
      return Variant();  // recorded by the call log; no effect on the stand-in
    default:
      ThrowMemberNotFound();
  }
}

void RegisterMapiClasses() {
  ClassRegistry& registry = ClassRegistry::Instance();
  // Each registration pairs a program id and class id with a factory that makes a fresh object per
  // request.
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
  // Removes the same four classes that RegisterMapiClasses adds, by program id.
  for (const char* progId : {RdoSession::kProgId, RdoMapiUtils::kProgId, ProfManProfiles::kProgId, ProfManPropertyBag::kProgId})
    registry.Unregister(QString::fromLatin1(progId));
}

}  // namespace mapi
