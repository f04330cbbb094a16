// Which store of a logged-on session receives the items, and the root folder under which the
// target folder paths are opened or made.

#include "mailstore/TargetMailboxSession.h"

#include "mailstore/TargetSessionCalls.h"

using namespace target_session;

namespace {

bool IsPublicMode(int mode) { return mode == kTargetPublicFolder || mode == kTargetOffice365PublicFolder; }
bool IsArchiveMode(int mode) { return mode == kTargetArchive || mode == kTargetOffice365Archive; }

constexpr int kStorePstAnsi = 1;
constexpr int kStorePstUnicode = 2;

QString ArchiveMessage(bool root) {
  return (root ? QStringLiteral("Unable to access Archive Mailbox Root folder. \n\rPlease Contact ")
               : QStringLiteral("Unable to access Archive Mailbox. \n\rPlease Contact "))
      + SupportContactText() + QStringLiteral(" for accessing Archive Mailbox");
}

}  // namespace

// The collection is fetched once and kept for the session; false when there is no session or the
// get failed.
bool CTargetMailboxSession::FetchStores(QString* error) {
  if (!m_stores && m_session) m_stores = GetObject(m_session, dispid::kStores, error);
  return static_cast<bool>(m_stores);
}

// position is 1-based, as in the 1..count loop of ScanStoresForTarget.
DispatchDriver CTargetMailboxSession::OpenStoreAt(int position, int openFlags, QString* error) {
  return Object(m_stores, dispid::kStoresItem, DISPATCH_METHOD, {Variant(position), Variant(openFlags)}, error);
}

bool CTargetMailboxSession::ResolveTargetStore(QString& error) {
  // Returns false as soon as a root folder is held, even though the target is then already
  // resolved.
  if (!m_session || m_rootFolder) return false;
  // A mailbox with an archive name only uses an archive store that is already held; this path
  // never opens one.
  if (m_pMailbox && !m_pMailbox->m_strArchiveName.isEmpty())
    return m_archiveStore ? OpenArchiveStore(error) : false;
  if (IsPublicMode(m_nTargetMode)) return OpenPublicFoldersStore(error);
  if (IsArchiveMode(m_nTargetMode)) return OpenArchiveStore(error);
  return OpenDefaultStore(error);
}

bool CTargetMailboxSession::OpenDefaultStore(QString& error) {
  if (!m_session || m_rootFolder) return false;
  if (!FetchStores(&error)) return false;
  if (!m_defaultStore) m_defaultStore = GetObject(m_stores, dispid::kStoresDefault, &error);
  if (!m_defaultStore) return false;
  bool ok = false;
  // The name is kept only when the read worked; an empty name still counts as success.
  const QString name = GetText(m_defaultStore, dispid::kStoreName, &error, &ok);
  if (ok) m_strStoreName = name;
  return ok;
}

bool CTargetMailboxSession::OpenPublicFoldersStore(QString& error) {
  if (!m_session || m_rootFolder) return false;
  // Keeps the store in m_publicStore when it is named and of the public-folders kind.
  const auto acceptPublic = [&] {
    // A store with an empty or unreadable name is dropped before its kind is checked.
    if (m_publicStore && GetText(m_publicStore, dispid::kStoreName, &error).isEmpty()) Release(m_publicStore);
    if (m_publicStore && GetInt(m_publicStore, dispid::kStoreKind, &error) == kStoreKindPublicFolders) return true;
    Release(m_publicStore);
    return false;
  };
  // The collection's public entry is tried only when no store is held yet. A store that is already
  // held goes straight to the scan, which releases it if it finds nothing.
  if (!m_publicStore) {
    if (FetchStores(&error)) m_publicStore = GetObject(m_stores, dispid::kStoresPublic, &error);
    if (acceptPublic()) return true;
  }
  ScanStoresForTarget(error);
  if (m_publicStore) return true;
  QString scratch;
  // Its error text goes into scratch and is discarded; only m_strUserAddress is used, as the first
  // call argument.
  CheckCurrentUser(scratch, 0);
  if (m_strUserAddress.isEmpty()) return false;
  // The home open mode is tried first, then the admin mode; each result passes the same name and
  // kind checks.
  for (int openStore : {kOpenStorePublicHome, kOpenStorePublicAdmin}) {
    m_publicStore = Object(m_session, dispid::kGetPublicFoldersStore, DISPATCH_METHOD,
                           {Variant(m_strUserAddress), Variant(openStore), Variant(kStoreFlags)}, &error);
    if (acceptPublic()) return true;
  }
  return false;
}

bool CTargetMailboxSession::OpenArchiveStore(QString& error) {
  if (!m_session || m_rootFolder) return false;
  if (!FetchStores(&error)) return false;
  QString scratch;
  CheckCurrentUser(scratch, 0);
  if (m_strUserAddress.isEmpty()) return false;
  if (!m_archiveStore) {
    for (int openStore : {kOpenStoreHome, kOpenStoreAdmin}) {
      bool called = false;
      m_archiveStore = Object(m_session, dispid::kGetArchiveStore, DISPATCH_METHOD,
                              {Variant(m_strUserAddress), Variant(openStore), Variant(kStoreFlags)}, &error, &called);
      // A failed call, or a store without a name, is released so that the next open mode is tried.
      if (!called || GetText(m_archiveStore, dispid::kStoreName, &error).isEmpty()) Release(m_archiveStore);
      if (m_archiveStore) break;
    }
  }
  if (!m_archiveStore) ScanStoresForTarget(error);
  // Success needs the store to have a name at this point, whichever path found it.
  if (m_archiveStore) return !GetText(m_archiveStore, dispid::kStoreName, &error).isEmpty();
  AppendMessage(error, ArchiveMessage(false));
  return false;
}

bool CTargetMailboxSession::NameMatchesArchive(const QString& storeName) const {
  // "Archive Mailbox" matches because MAILBOX is found at 8. "Mailbox Archive" does not: MAILBOX
  // is at 0, and ARCHIVE at the end has no trailing blank.
  const QString n = storeName.toUpper();
  if (!n.contains(QLatin1String("ARCHIVE"))) return false;
  return n.indexOf(QLatin1String("MAILBOX")) > 0 || n.indexOf(QLatin1String("FOLDER")) > 0
      || n.contains(QLatin1String(" ARCHIVE "));
}

bool CTargetMailboxSession::ScanStoresForTarget(QString& error) {
  const bool publicMode = IsPublicMode(m_nTargetMode);
  if (!publicMode && !IsArchiveMode(m_nTargetMode)) return false;
  if (!m_session || m_rootFolder) return false;
  if (!FetchStores(&error)) return false;
  const int count = GetInt(m_stores, dispid::kStoresCount, &error);
  // A count of one or less, including a failed count read as 0, ends the scan.
  if (count <= 1) return false;
  // A reference to the member the mode fills, so assignments inside pass land there directly.
  DispatchDriver& slot = publicMode ? m_publicStore : m_archiveStore;
  const auto pass = [&](int openFlags) {
    // Overwritten by every Item call, so it ends up telling only about the last one: at the
    // matching index, or at count.
    bool lastCallWorked = true;
    for (int i = 1; i <= count; ++i) {
      DispatchDriver candidate =
          Object(m_stores, dispid::kStoresItem, DISPATCH_METHOD, {Variant(i), Variant(openFlags)}, &error, &lastCallWorked);
      if (!candidate) continue;
      const int kind = GetInt(candidate, dispid::kStoreKind, &error);
      const QString name = GetText(candidate, dispid::kStoreName, &error);
      Release(candidate);
      // A local PST whose name looks like an archive's is not the user's online archive.
      const bool match = publicMode ? kind == kStoreKindPublicFolders
                                    : NameMatchesArchive(name) && kind != kStorePstAnsi && kind != kStorePstUnicode;
      if (match) {
        // The match is opened again by index with the same flags, because candidate was released
        // after its kind and name were read.
        slot = OpenStoreAt(i, openFlags, &error);
        break;
      }
    }
    return lastCallWorked;
  };
  const bool lastWorked = pass(kOpenBestAccess);
  // A named result from the best-access pass ends the scan. Otherwise both the public and the
  // archive store are released. The online pass runs only if the last Item call of the first pass
  // worked.
  if (slot && !GetText(slot, dispid::kStoreName, &error).isEmpty()) return true;
  Release(m_publicStore);
  Release(m_archiveStore);
  if (!lastWorked) return false;
  pass(kOpenBestAccessOnline);
  return slot && !GetText(slot, dispid::kStoreName, &error).isEmpty();
}

void CTargetMailboxSession::ResolveRootFolder(QString& error) {
  if (!m_session || m_rootFolder) return;
  // The target store name is cached before the root is looked up.
  if (m_strStoreName.isEmpty()) CacheTargetStoreName();
  if (m_pMailbox && !m_pMailbox->m_strArchiveName.isEmpty()) {
    if (m_archiveStore) GetArchiveStoreRoot(error);
    return;
  }
  // Stores are chosen in a fixed order: the profile-list mode, the public modes, the archive
  // modes, then any profile mailbox store, the Exchange mailbox store, and the default store only
  // when no mailbox is set. ResolveTargetStoreName follows the same order.
  if (m_nTargetMode == kTargetProfileMailboxList && m_profileMailboxStore) return GetProfileStoreRoot(error);
  if (IsPublicMode(m_nTargetMode) && m_publicStore) return GetPublicStoreRoot(error);
  if (IsArchiveMode(m_nTargetMode) && m_archiveStore) return GetArchiveStoreRoot(error);
  if (m_profileMailboxStore) return GetProfileStoreRoot(error);
  if (m_exchangeMailboxStore) return GetExchangeStoreRoot(error);
  if (!m_bMailboxSet && m_defaultStore) return GetDefaultStoreRoot(error);
}

// Starts with the visible root. If that is missing, or unnamed while fallbackOnEmptyName is set,
// the main root is used instead, and with inboxStep the Inbox's parent replaces it. finalCheck
// drops a root whose name is empty.
void CTargetMailboxSession::ReadRootFolder(DispatchDriver& store, bool fallbackOnEmptyName, bool inboxStep,
                                           bool finalCheck, QString& error) {
  const auto readName = [&] {
    if (!m_rootFolder) return QString();
    bool ok = false;
    const QString name = GetText(m_rootFolder, dispid::kFolderName, &error, &ok);
    // A root whose name cannot be read is released, so later steps treat it as missing.
    if (!ok) Release(m_rootFolder);
    return ok ? name : QString();
  };
  m_rootFolder = GetObject(store, dispid::kStoreVisibleRoot, &error);
  QString name = readName();
  if (!m_rootFolder || (fallbackOnEmptyName && name.isEmpty())) {
    Release(m_rootFolder);
    m_rootFolder = GetObject(store, dispid::kStoreMainRoot, &error);
    // If the parent read fails, the root ends up empty even though the main root had opened.
    if (inboxStep && m_rootFolder) {
      DispatchDriver inbox =
          Object(store, dispid::kStoreDefaultFolder, DISPATCH_METHOD, {Variant(kInboxFolder)}, &error);
      if (inbox) {
        Release(m_rootFolder);
        m_rootFolder = GetObject(inbox, dispid::kFolderParent, &error);
        Release(inbox);
      }
    }
    name = readName();
  }
  if (finalCheck && name.isEmpty()) Release(m_rootFolder);
}

void CTargetMailboxSession::GetDefaultStoreRoot(QString& error) { ReadRootFolder(m_defaultStore, true, true, true, error); }

void CTargetMailboxSession::GetExchangeStoreRoot(QString& error) {
  ReadRootFolder(m_exchangeMailboxStore, true, true, true, error);
}

void CTargetMailboxSession::GetProfileStoreRoot(QString& error) {
  // Profile roots keep an unnamed visible root, and public roots are never dropped for an empty
  // name.
  ReadRootFolder(m_profileMailboxStore, false, true, true, error);
}

void CTargetMailboxSession::GetPublicStoreRoot(QString& error) { ReadRootFolder(m_publicStore, false, false, false, error); }

void CTargetMailboxSession::GetArchiveStoreRoot(QString& error) {
  if (!m_archiveStore) return;
  const QString expected = GetText(m_archiveStore, dispid::kStoreName, nullptr);
  QString working = expected;
  bool accepted = false;
  // A store that reports itself as an archive gets a direct root read, accepted when the root has
  // a non-empty name.
  if (Value(m_archiveStore, dispid::kStoreIsArchive, DISPATCH_PROPERTYGET, {}, &error).ToBool()) {
    const auto readName = [&] {
      bool ok = false;
      const QString name = m_rootFolder ? GetText(m_rootFolder, dispid::kFolderName, &error, &ok) : QString();
      if (m_rootFolder && !ok) Release(m_rootFolder);
      return name;
    };
    Release(m_rootFolder);
    m_rootFolder = GetObject(m_archiveStore, dispid::kStoreVisibleRoot, &error);
    QString name = readName();
    if (!m_rootFolder || name.isEmpty()) {
      name.clear();
      Release(m_rootFolder);
      m_rootFolder = GetObject(m_archiveStore, dispid::kStoreMainRoot, &error);
    }
    if (m_rootFolder && name.isEmpty()) name = readName();
    accepted = !name.isEmpty();
  }
  if (accepted) return;
  // Otherwise the general read runs without a final check. The root's own store must then carry
  // the archive's entry ID and the same name, compared ignoring case and outer blanks.
  const QString archiveId = GetText(m_archiveStore, dispid::kStoreEntryID, nullptr);
  Release(m_rootFolder);
  ReadRootFolder(m_archiveStore, true, true, false, error);
  // The root must belong to the archive store itself.
  DispatchDriver holder = m_rootFolder ? GetObject(m_rootFolder, dispid::kFolderStore, &error) : DispatchDriver();
  QString holderName = GetText(holder, dispid::kStoreName, &error);
  // A root held by another store has its holder name cleared, so the comparison fails. An empty
  // expected name always fails too, since working starts as expected.
  if (GetText(holder, dispid::kStoreEntryID, nullptr) != archiveId) holderName.clear();
  if (expected.trimmed().toLower() != holderName.trimmed().toLower()) working.clear();
  Release(holder);
  if (working.isEmpty()) {
    AppendMessage(error, ArchiveMessage(true));
    // The root is released after the message is added, so the caller sees no root.
    Release(m_rootFolder);
  }
}

QString CTargetMailboxSession::ResolveTargetStoreName() {
  // An empty result is also stored, but it does not stop the next call from reading again.
  if (!m_strTargetStoreNameCache.isEmpty()) return m_strTargetStoreNameCache;
  if (!m_session) return QString();
  DispatchDriver* store = nullptr;
  if (m_pMailbox && !m_pMailbox->m_strArchiveName.isEmpty())
    store = &m_archiveStore;
  else if (m_nTargetMode == kTargetProfileMailboxList && m_profileMailboxStore)
    store = &m_profileMailboxStore;
  else if (IsPublicMode(m_nTargetMode) && m_publicStore)
    store = &m_publicStore;
  else if (IsArchiveMode(m_nTargetMode) && m_archiveStore)
    store = &m_archiveStore;
  else if (m_profileMailboxStore)
    store = &m_profileMailboxStore;
  else if (m_exchangeMailboxStore)
    store = &m_exchangeMailboxStore;
  else if (!m_bMailboxSet && m_defaultStore)
    store = &m_defaultStore;
  // Names here are read without error text.
  const QString name = store ? GetText(*store, dispid::kStoreName, nullptr) : QString();
  m_strTargetStoreNameCache = name;
  m_strStoreName = name;
  return name;
}

void CTargetMailboxSession::CacheTargetStoreName() {
  // Nothing is done once a store name is known.
  if (!m_session || !m_strStoreName.isEmpty()) return;
  if (!FetchStores(nullptr)) return;
  // The default store is fetched so that the choice in ResolveTargetStoreName has its last
  // fallback.
  if (!m_defaultStore) m_defaultStore = GetObject(m_stores, dispid::kStoresDefault, nullptr);
  ResolveTargetStoreName();
}
