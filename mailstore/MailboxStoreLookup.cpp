// A listed mailbox record as the session's target: its directory name, its archive store, the
// lookups that open its store, and the chain SetMailboxDetail runs by lookup kind and mode.

#include "mailstore/TargetMailboxSession.h"

#include "mailstore/TargetSessionCalls.h"
#include "util/MailAddress.h"

using namespace target_session;

namespace {

constexpr DISPID kAddressBookResolve = 0x6003000b;
constexpr DISPID kResolvedCount = 0x1;
constexpr DISPID kResolvedFirst = 0x5;
constexpr DISPID kResolvedItem = 0x9;
constexpr DISPID kHelperStoreEntryID = 0x60020000;
// The W and A tags of each pair are read in that order, the second only when the first gives no
// text.
constexpr int kHomeMtaW = static_cast<int>(0x8007001F);
constexpr int kHomeMtaA = static_cast<int>(0x8007001E);
constexpr int kObjDistNameW = static_cast<int>(0x803C001F);
constexpr int kObjDistNameA = static_cast<int>(0x803C001E);

// Appended to the caller's error when no archive store could be opened.
QString ArchiveStoreMessage() {
  return QStringLiteral("Unable to access Archive Mailbox. \n\rPlease Contact ") + SupportContactText()
      + QStringLiteral(" for accessing Archive Mailbox");
}

// A mailbox is asked for by its display name only when the record gives neither an address nor
// a directory name: two users may share a display name.
QString DisplayNameToTry(const ST_MAILBOX_DETAIL& mailbox) {
  // Blank fields count as absent: an address of only spaces and no directory name still lets the
  // display name be tried.
  if (!mailbox.m_strEmail.trimmed().isEmpty() || !mailbox.m_strExchangeDN.trimmed().isEmpty()) return QString();
  return mailbox.m_strDisplayName;
}

}  // namespace

// Outputs are cleared first. The trimmed, lower-cased address is resolved through the address
// book; candidates are checked one by one and released unless they hold the address. Returns 1
// only when both a directory name and a server name were found.
unsigned char CTargetMailboxSession::ResolveMailboxDN(QString& mailboxDN, QString& homeServer, QString& serverName,
                                                      QString* refusal) {
  mailboxDN.clear();
  homeServer.clear();
  serverName.clear();
  if (!m_session || !m_pMailbox) return 0;
  const QString address = m_pMailbox->m_strEmail.trimmed().toLower();
  if (address.isEmpty()) return 0;
  DispatchDriver book = GetObject(m_session, dispid::kAddressBook, nullptr);
  DispatchDriver resolved =
      book ? Object(book, kAddressBookResolve, DISPATCH_METHOD, {Variant(address)}, nullptr) : DispatchDriver();
  const int count = resolved ? GetInt(resolved, kResolvedCount, nullptr) : 0;
  // The entry whose own address this is; one found by another of its names (an alias) only where
  // none holds it. Two that hold it are one mailbox to the mail server: neither is taken.
  DispatchDriver entry;
  QString holder;
  bool twoHolders = false;
  for (int i = 1; i <= count; ++i) {
    DispatchDriver candidate = Object(resolved, kResolvedItem, DISPATCH_METHOD, {Variant(i)}, nullptr);
    const QString mail = candidate ? GetText(candidate, dispid::kEntryAddress, nullptr) : QString();
    // Compared case-insensitively after trimming, so a stored " User@Host " matches "user@host".
    if (mail.trimmed().compare(address, Qt::CaseInsensitive) != 0) {
      Release(candidate);
      continue;
    }
    const QString named = NamedMailbox(GetText(candidate, dispid::kEntryName, nullptr), mail);
    // A second holder fills refusal, releases both entries and stops the scan; twoHolders then
    // keeps the first-entry fallback below from running.
    if (entry) {
      twoHolders = true;
      if (refusal) *refusal = SameAddressText(holder, named, QStringLiteral("nothing is written into either"));
      Release(candidate);
      Release(entry);
      break;
    }
    entry = candidate;
    holder = named;
  }
  // Reached when nothing resolved holds the address exactly, as when it is an alias; the first
  // resolved entry is taken.
  if (!entry && !twoHolders && count != 0) entry = Object(resolved, kResolvedFirst, DISPATCH_METHOD, {}, nullptr);
  // Reads one field of the chosen entry by tag; only text values count, others give an empty
  // string.
  const auto readText = [&](int tag) {
    const Variant value = Value(entry, dispid::kEntryFields, DISPATCH_PROPERTYGET, {Variant(tag)}, nullptr);
    return value.vt() == VT_BSTR ? value.ToString() : QString();
  };
  if (entry) {
    homeServer = readText(kHomeMtaW);
    if (homeServer.isEmpty()) homeServer = readText(kHomeMtaA);
    mailboxDN = readText(kObjDistNameW);
    if (mailboxDN.isEmpty()) mailboxDN = readText(kObjDistNameA);
  }
  const bool found = static_cast<bool>(entry);
  Release(entry);
  Release(resolved);
  Release(book);
  if (!found) return 0;

  // Example: "/O=ORG/OU=SITE/CN=CONFIGURATION/CN=SERVERS/CN=MBX01/CN=MTA" becomes "MBX01". The
  // marker must not open the text and a later "/CN" must follow; otherwise serverName stays empty
  // and homeServer keeps the whole text or its tail.
  homeServer = homeServer.toUpper();
  const QString marker = QStringLiteral("/CN=SERVERS/CN=");
  const qsizetype at = homeServer.indexOf(marker);
  if (!homeServer.isEmpty() && at > 0) {
    homeServer = homeServer.mid(at + marker.size());
    const qsizetype end = homeServer.indexOf(QLatin1String("/CN"));
    if (end > 0) {
      homeServer = homeServer.left(end);
      serverName = homeServer;
    }
  }
  // When home server text exists but gave no name, the given server name is used, else the
  // session's.
  if (serverName.isEmpty() && !homeServer.isEmpty()) {
    serverName = m_strGivenServerName;
    if (serverName.isEmpty()) serverName = GetExchangeServerName();
  }
  return !mailboxDN.isEmpty() && !serverName.isEmpty() ? 1 : 0;
}

// Releases any earlier root and archive store first. With at least two stores, archive stores are
// looked up by name, "online archive - " then "in place archive - ", with the address and, when
// different, the display name; one counts only if its root folder resolves. Otherwise the archive
// call is made with the home, then the admin flag.
unsigned char CTargetMailboxSession::OpenMailboxArchiveStore(QString& error) {
  if (!m_session) return 0;
  Release(m_rootFolder);
  Release(m_archiveStore);
  const int count = FetchStores(&error) ? GetInt(m_stores, dispid::kStoresCount, &error) : 0;
  if (count >= 2 && m_pMailbox) {
    const QString& email = m_pMailbox->m_strEmail;
    const QString& displayName = m_pMailbox->m_strDisplayName;
    QStringList candidates{QStringLiteral("online archive - ") + email, QStringLiteral("in place archive - ") + email};
    if (displayName != email)
      candidates << QStringLiteral("online archive - ") + displayName << QStringLiteral("in place archive - ") + displayName;
    for (const QString& candidate : candidates) {
      m_archiveStore = Object(m_stores, dispid::kStoresItemByName, DISPATCH_PROPERTYGET, {Variant(candidate)}, &error);
      if (m_archiveStore) {
        GetArchiveStoreRoot(error);
        if (m_rootFolder) return 1;
      }
      Release(m_archiveStore);
    }
  }
  const QString address = m_pMailbox ? m_pMailbox->m_strEmail : QString();
  for (int openStore : {kOpenStoreHome, kOpenStoreAdmin}) {
    m_archiveStore = Object(m_stores, dispid::kStoresArchive, DISPATCH_METHOD,
                            {Variant(address), Variant(openStore), Variant(kStoreFlags)}, &error);
    // An archive store with no name is dropped and the next flag is tried.
    if (m_archiveStore && GetText(m_archiveStore, dispid::kStoreName, &error).isEmpty()) Release(m_archiveStore);
    if (m_archiveStore) break;
  }
  if (m_archiveStore) {
    Release(m_rootFolder);
    GetArchiveStoreRoot(error);
    // A store whose root does not resolve returns 0 without the archive message.
    return m_rootFolder ? 1 : 0;
  }
  AppendMessage(error, ArchiveStoreMessage());
  return 0;
}

// The helper is kept for later calls; the window argument is not used.
bool CTargetMailboxSession::GetExchangeStoreHelper(QString& error, HWND) {
  if (m_exchangeStoreHelper) return true;
  if (!m_defaultStore) ResolveTargetStore(error);
  if (!m_defaultStore) return false;
  m_exchangeStoreHelper = GetObject(m_defaultStore, dispid::kStoreExchangeHelper, &error);
  return static_cast<bool>(m_exchangeStoreHelper);
}

// Records the store's name only when it could be read, then resolves the root folder afresh;
// success means a root folder now exists.
bool CTargetMailboxSession::FinishStore(DispatchDriver& slot, QString& error) {
  bool ok = false;
  const QString name = GetText(slot, dispid::kStoreName, &error, &ok);
  if (ok) m_strStoreName = name;
  Release(m_rootFolder);
  ResolveRootFolder(error);
  return static_cast<bool>(m_rootFolder);
}

// Only stores whose kind is above kStoreKindPublicFolders are replaced. If the kStoresStandIn call
// ran, the slot takes its result, which may be empty, and the original is released; if it did not
// run, the slot is kept.
void CTargetMailboxSession::ApplyStoreKindRule(DispatchDriver& slot, QString& error) {
  if (GetInt(slot, dispid::kStoreKind, &error) <= kStoreKindPublicFolders) return;
  bool called = false;
  DispatchDriver standIn =
      Object(m_stores, dispid::kStoresStandIn, DISPATCH_METHOD, {Variant(slot.m_lpDispatch)}, &error, &called);
  if (!called) return;
  Release(slot);
  slot = standIn;
}

// Runs four passes: open by name with best access, the by-name property, open with online access,
// the by-name property again. Each pass tries first then second, skipping empty names; the first
// store whose root resolves ends the search. m_bStoreFound is set once any pass opens a store,
// even if finishing it fails.
bool CTargetMailboxSession::NamePasses(DispatchDriver& slot, NamePassOrder order, QString& error) {
  FetchStores(&error);
  const int count = GetInt(m_stores, dispid::kStoresCount, &error);
  Release(m_rootFolder);
  Release(slot);
  if (count <= 0) return false;
  const QString email = m_pMailbox->m_strEmail;
  // The display name is tried only when the record has neither address nor directory name, so with
  // an address present one of the two names is empty.
  QString displayName = DisplayNameToTry(*m_pMailbox);
  // Dropped when equal to the address so the same name is not opened twice in one pass.
  if (displayName == email) displayName.clear();
  const QString first = order == NamePassOrder::DisplayNameFirst ? displayName : email;
  const QString second = order == NamePassOrder::DisplayNameFirst ? email : displayName;
  struct Pass {
    DISPID dispid;
    int openFlags;  // 0: no flags argument
  };
  for (const Pass pass : {Pass{dispid::kStoresItem, kOpenBestAccess}, Pass{dispid::kStoresItemByName, 0},
                          Pass{dispid::kStoresItem, kOpenBestAccessOnline}, Pass{dispid::kStoresItemByName, 0}}) {
    const auto open = [&](const QString& name) {
      VariantList args{Variant(name)};
      // A pass with openFlags 0 reads a property with the name alone; the others call a method
      // with the flags added.
      if (pass.openFlags) args.push_back(Variant(pass.openFlags));
      return Object(m_stores, pass.dispid, pass.openFlags ? DISPATCH_METHOD : DISPATCH_PROPERTYGET, args, &error);
    };
    if (!first.isEmpty()) slot = open(first);
    if (!slot && !second.isEmpty()) slot = open(second);
    if (slot) {
      m_bStoreFound = 1;
      ApplyStoreKindRule(slot, error);
    }
    if (slot && FinishStore(slot, error)) return true;
    Release(slot);
  }
  return false;
}

// Display name first, into m_profileMailboxStore.
bool CTargetMailboxSession::GetProfileMailboxStore(QString& error, HWND) {
  if (!m_session || !m_pMailbox) return false;
  return NamePasses(m_profileMailboxStore, NamePassOrder::DisplayNameFirst, error);
}

// Address first, into m_profileMailboxStore.
bool CTargetMailboxSession::GetDelegateOtherMailboxStore(QString& error, HWND) {
  if (!m_session || !m_pMailbox) return false;
  return NamePasses(m_profileMailboxStore, NamePassOrder::EmailFirst, error);
}

// Address first, into m_exchangeMailboxStore.
bool CTargetMailboxSession::GetDelegateMailboxStore(QString& error, HWND) {
  if (!m_session || !m_pMailbox) return false;
  return NamePasses(m_exchangeMailboxStore, NamePassOrder::EmailFirst, error);
}

// Opens another user's mailbox named by the record's address, else its directory name, else its
// display name, first with the home flag, then the admin flag; root and slot are released before
// the loop and after each failed try.
bool CTargetMailboxSession::OpenOtherUserStore(DispatchDriver& slot, QString& error) {
  if (!m_session || !m_pMailbox) return false;
  FetchStores(&error);
  QString name = m_pMailbox->m_strEmail;
  if (name.isEmpty()) name = m_pMailbox->m_strExchangeDN;
  if (name.isEmpty()) name = m_pMailbox->m_strDisplayName;
  if (name.isEmpty()) return false;
  Release(m_rootFolder);
  Release(slot);
  for (int openStore : {kOpenStoreHome, kOpenStoreAdmin}) {
    slot = Object(m_stores, dispid::kStoresSharedMailbox, DISPATCH_METHOD,
                  {Variant(name), Variant(openStore), Variant(kStoreFlags)}, &error);
    if (slot && FinishStore(slot, error)) return true;
    Release(m_rootFolder);
    Release(slot);
  }
  return false;
}

bool CTargetMailboxSession::GetSharedMailboxStore(QString& error, HWND) {
  return OpenOtherUserStore(m_profileMailboxStore, error);
}

bool CTargetMailboxSession::GetAddAndDelegateMailboxStore(QString& error, HWND) {
  return OpenOtherUserStore(m_exchangeMailboxStore, error);
}

bool CTargetMailboxSession::GetAddAndOtherDelegateMailboxStore(QString& error, HWND) {
  // Skipped once an earlier lookup set m_bStoreFound, even if that store's root did not resolve.
  if (!m_session || m_bStoreFound) return false;
  if (!m_pMailbox) return false;
  FetchStores(&error);
  const ST_MAILBOX_DETAIL& mailbox = *m_pMailbox;
  if (mailbox.m_strEmail.isEmpty() && mailbox.m_strExchangeDN.isEmpty() && mailbox.m_strDisplayName.isEmpty())
    return false;
  Release(m_rootFolder);
  Release(m_profileMailboxStore);
  QStringList names;
  if (!mailbox.m_strEmail.isEmpty()) names << mailbox.m_strEmail;
  // A record with a directory name but no address yields no name at all, and the lookup returns
  // false.
  const QString displayName = DisplayNameToTry(mailbox);
  if (!displayName.isEmpty() && displayName != mailbox.m_strEmail) names << displayName;
  for (const QString& name : names) {
    m_profileMailboxStore = Object(m_stores, dispid::kStoresByName, DISPATCH_METHOD, {Variant(name)}, &error);
    if (m_profileMailboxStore && FinishStore(m_profileMailboxStore, error)) return true;
    Release(m_profileMailboxStore);
  }
  return false;
}

// Builds the private store's path from dn and serverName, e.g. "/o=org/cn=user" with "MBX01" gives
// "/o=org/cn=user/CN=Configuration/CN=Servers/CN=MBX01/CN=Microsoft Private MDB". The helper is
// asked for that store's entry ID with the home, then the admin flag, and the store is opened by
// ID with best, then online access.
bool CTargetMailboxSession::StoreByHelperEntryID(DispatchDriver& slot, const QString& dn, const QString& serverName,
                                                 QString& error, HWND parent) {
  if (!GetExchangeStoreHelper(error, parent)) return false;
  if (!FetchStores(&error)) return false;
  const QString privateStoreDN = dn + QStringLiteral("/CN=Configuration/CN=Servers/CN=") + serverName
      + QStringLiteral("/CN=Microsoft Private MDB");
  QString entryId;
  for (int flags : {kOpenStoreHome, kOpenStoreAdmin}) {
    entryId = Value(m_exchangeStoreHelper, kHelperStoreEntryID, DISPATCH_METHOD,
                    {Variant(privateStoreDN), Variant(dn), Variant(flags)}, &error)
                  .ToString();
    if (!entryId.isEmpty()) break;
  }
  // Without an entry ID the slot keeps whatever it held.
  if (entryId.isEmpty()) return false;
  Release(slot);
  for (int openFlags : {kOpenBestAccess, kOpenBestAccessOnline}) {
    slot = Object(m_session, dispid::kGetStoreFromID, DISPATCH_METHOD, {Variant(entryId), Variant(openFlags)}, &error);
    if (slot) break;
  }
  return slot && FinishStore(slot, error);
}

// Both names come from ResolveMailboxDN; either one empty returns false before anything is
// released.
bool CTargetMailboxSession::GetProfileSMTPMailboxStore(QString& error, HWND parent, const QString& mailboxDN,
                                                       const QString& serverName) {
  if (mailboxDN.isEmpty() || serverName.isEmpty()) return false;
  Release(m_rootFolder);
  Release(m_profileMailboxStore);
  if (!m_session || !m_pMailbox) return false;
  return StoreByHelperEntryID(m_profileMailboxStore, mailboxDN, serverName, error, parent);
}

bool CTargetMailboxSession::GetSMTPMailboxStore(QString& error, HWND parent, const QString& mailboxDN,
                                                const QString& serverName) {
  if (mailboxDN.isEmpty() || serverName.isEmpty()) return false;
  Release(m_rootFolder);
  Release(m_exchangeMailboxStore);
  if (!m_session || !m_pMailbox) return false;
  // Unlike the profile variant, this one also needs a non-blank address on the record.
  if (m_pMailbox->m_strEmail.trimmed().isEmpty()) return false;
  return StoreByHelperEntryID(m_exchangeMailboxStore, mailboxDN, serverName, error, parent);
}

// The record's directory name, trimmed and lower-cased, is preferred, else the one
// ResolveMailboxDN stored in m_strMailboxDN. A blank display name refuses. The server is the given
// one, else the session's.
bool CTargetMailboxSession::GetDNMailboxStore(QString& error, HWND parent) {
  QString dn;
  if (m_pMailbox) dn = m_pMailbox->m_strExchangeDN.trimmed().toLower();
  if (dn.isEmpty()) dn = m_strMailboxDN;
  Release(m_rootFolder);
  Release(m_exchangeMailboxStore);
  if (!m_session || !m_pMailbox) return false;
  if (m_pMailbox->m_strDisplayName.trimmed().isEmpty() || dn.isEmpty()) return false;
  if (!GetExchangeStoreHelper(error, parent) || !FetchStores(&error)) return false;
  QString serverName = m_strGivenServerName;
  if (serverName.isEmpty()) serverName = GetExchangeServerName();
  if (serverName.isEmpty()) return false;
  return StoreByHelperEntryID(m_exchangeMailboxStore, dn, serverName, error, parent);
}

// Opens the store by the record's entry ID, with best then online access, passing it through
// ApplyStoreKindRule first. Needs at least one profile store and a non-blank display name.
bool CTargetMailboxSession::GetProfileStoreByEntryID(QString& error, HWND) {
  if (!m_session || !m_pMailbox) return false;
  FetchStores(&error);
  const int count = GetInt(m_stores, dispid::kStoresCount, &error);
  Release(m_rootFolder);
  Release(m_profileMailboxStore);
  if (count <= 0 || m_pMailbox->m_strDisplayName.trimmed().isEmpty()) return false;
  for (int openFlags : {kOpenBestAccess, kOpenBestAccessOnline}) {
    m_profileMailboxStore = Object(m_session, dispid::kGetStoreFromID, DISPATCH_METHOD,
                                   {Variant(m_pMailbox->m_strProfileStore), Variant(openFlags)}, &error);
    if (m_profileMailboxStore) {
      m_bStoreFound = 1;
      ApplyStoreKindRule(m_profileMailboxStore, error);
      if (m_profileMailboxStore && FinishStore(m_profileMailboxStore, error)) return true;
    }
    Release(m_profileMailboxStore);
  }
  return false;
}

// Compares five fields of the two records; the caller compares the pointers separately.
bool CTargetMailboxSession::SameMailbox(const ST_MAILBOX_DETAIL& a, const ST_MAILBOX_DETAIL& b) {
  return a.m_strDisplayName == b.m_strDisplayName && a.m_strExchangeDN == b.m_strExchangeDN
      && a.m_strEmail == b.m_strEmail && a.m_strArchiveName == b.m_strArchiveName
      && a.m_strProfileStore == b.m_strProfileStore;
}

void CTargetMailboxSession::ClearStoreNames() {
  m_strTargetStoreNameCache.clear();
  m_strStoreName.clear();
}

// Makes mailbox the target and opens its store. A null record returns 1 when no mailbox is current
// and m_bMailboxSet is clear; otherwise it forgets the target and returns 0. A record with a
// profile store entry ID, or else an archive name, is opened by that alone; any other resolves its
// directory name and runs a chain of lookups picked by lookup kind and target mode, stopping at
// the first that opens a store with a root.
unsigned char CTargetMailboxSession::SetMailboxDetail(QString& error, HWND parent, ST_MAILBOX_DETAIL* mailbox,
                                                      QString serverName) {
  const auto forgetCurrent = [&] {
    Release(m_rootFolder);
    ClearStoreNames();
    m_bStoreFound = 0;
    m_strMailboxDN.clear();
    Release(m_profileMailboxStore);
    Release(m_exchangeMailboxStore);
    Release(m_archiveStore);
    m_pMailbox = nullptr;
  };
  if (!mailbox) {
    // Without a record there is no target: the previous mailbox's root must not take the items.
    if (!m_pMailbox && !m_bMailboxSet) return 1;
    forgetCurrent();
    return 0;
  }
  // Set before the session check, so a later null record forgets even a target that never opened.
  m_bMailboxSet = 1;
  m_strGivenServerName = serverName;
  if (!m_session) return 0;
  Put(m_session, dispid::kParentWindow, WindowArg(parent), &error);
  // The current record is known by its fields as they were when it was made current: a list
  // reloaded in between may hand another mailbox at the same address.
  if (mailbox == m_pMailbox && SameMailbox(*mailbox, m_currentMailboxCopy) && m_rootFolder) return 1;
  forgetCurrent();
  m_pMailbox = mailbox;
  // The copy is what the early return compares against on the next call.
  m_currentMailboxCopy = *mailbox;

  if (!mailbox->m_strProfileStore.isEmpty()) {
    const bool found = GetProfileStoreByEntryID(error, parent);
    if (!found) m_pMailbox = nullptr;
    return found ? 1 : 0;
  }
  if (!mailbox->m_strArchiveName.isEmpty()) {
    const unsigned char found = OpenMailboxArchiveStore(error);
    if (found) ResolveTargetStoreName();
    else m_pMailbox = nullptr;
    return found;
  }
  QString mailboxDN, homeServer, dnServerName, refusal;
  // Its return value is not used: each lookup checks the names it needs.
  ResolveMailboxDN(mailboxDN, homeServer, dnServerName, &refusal);
  if (!refusal.isEmpty()) {
    // No other lookup may open the address: the mail server would take it for either entry.
    error = refusal;
    m_pMailbox = nullptr;
    return 0;
  }
  m_strMailboxDN = mailboxDN;

  using Lookup = std::function<bool()>;
  const Lookup profileSmtp = [&] { return GetProfileSMTPMailboxStore(error, parent, mailboxDN, dnServerName); };
  const Lookup shared = [&] { return GetSharedMailboxStore(error, parent); };
  const Lookup addAndOther = [&] { return GetAddAndOtherDelegateMailboxStore(error, parent); };
  const Lookup addAndDelegate = [&] { return GetAddAndDelegateMailboxStore(error, parent); };
  const Lookup byDN = [&] { return GetDNMailboxStore(error, parent); };
  std::vector<Lookup> chain;
  // Profile-store listings take precedence over the target mode.
  if (m_nMailboxLookupKind == kLookupProfileStores) {
    chain = {[&] { return GetProfileMailboxStore(error, parent); }, shared, profileSmtp, addAndOther};
  } else if (m_nTargetMode == kTargetProfileMailboxList) {
    chain = {profileSmtp};
    // The directory-name lookup joins only when a home server was read, giving profileSmtp, byDN,
    // delegate-other, shared, addAndOther.
    if (!homeServer.isEmpty()) chain.push_back(byDN);
    chain.insert(chain.end(), {[&] { return GetDelegateOtherMailboxStore(error, parent); }, shared, addAndOther});
  } else if (m_nMailboxLookupKind == kLookupOffice365) {
    chain = {[&] { return GetDelegateMailboxStore(error, parent); }, shared, addAndOther, addAndDelegate};
  } else if (m_nMailboxLookupKind == kLookupOnPremises) {
    chain = {[&] { return GetSMTPMailboxStore(error, parent, mailboxDN, dnServerName); }, byDN, addAndDelegate};
  } else {
    // Every other lookup kind tries only the add-and-delegate lookup.
    chain = {addAndDelegate};
  }
  for (const Lookup& lookup : chain) {
    if (lookup()) {
      ResolveTargetStoreName();
      return 1;
    }
  }
  // All lookups failed: the record is dropped and no root of it stays.
  m_pMailbox = nullptr;
  Release(m_rootFolder);
  return 0;
}
