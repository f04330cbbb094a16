// The target folder of each source folder inside the session's root folder, and the choice of a
// public folder as the root.

#include "mailstore/TargetMailboxSession.h"

#include "mailstore/TargetSessionCalls.h"
#include "mailstore/TargetStoreEngine.h"
#include "util/TemplateText.h"

using namespace target_session;

namespace {

const QString kFolderTag = QLatin1String(CTargetStoreEngine::kFolderTag);

// Turns the tag-separated path into a backslash path for the message. With dropTrailingSeparator,
// trailing backslashes are removed too, so A, tag, B, tag reads A\B rather than A\B\.
QString FolderMessage(QString path, bool dropTrailingSeparator, const QString& reason) {
  path.replace(kFolderTag, QStringLiteral("\\"));
  if (dropTrailingSeparator)
    while (path.endsWith(QLatin1Char('\\'))) path.chop(1);
  return FillTemplate(QStringLiteral("Error found in getting \"<<>>\" Folder from target Error: <<Error>>"),
                      {{QStringLiteral("<<>>"), path}, {QStringLiteral("<<Error>>"), reason}});
}

}  // namespace

bool CTargetMailboxSession::GetOrCreateTargetFolder(const QString& folderPath, const QString& classPath,
                                                    QString& error, int standardFolder) {
  error.clear();
  if (folderPath.isEmpty()) {
    error = QStringLiteral("Create Folder Name is Empty");
    return false;
  }
  // Text that ResolveRootFolder leaves in error survives only when the path names the root itself.
  // In that case it makes the call fail; the walk branch overwrites error with the engine's last
  // error.
  ResolveRootFolder(error);
  if (!m_rootFolder) {
    error = QStringLiteral("Root Folder Pointer is Empty");
    return false;
  }
  bool messageBuilt = false;
  // A path that is just the store's name followed by one tag makes the root folder itself the
  // target, with no walk.
  if (folderPath == m_strStoreName + kFolderTag) {
    m_engine->SetTargetFolder(m_rootFolder);
  } else {
    m_engine->SetTargetFolder(DispatchDriver());
    // Outside a public folder tree the store's own folder of the kind takes the first level.
    const bool publicFolders = m_nTargetMode == kTargetPublicFolder || m_nTargetMode == kTargetOffice365PublicFolder;
    // The walk reads m_pCurrentStore for the store's standard folder and for opening folders by
    // entry ID. So the store is chosen before the walk and cleared right after it, leaving the
    // engine no pointer into this session's members.
    SelectCurrentStore();
    m_engine->SetCreateMissingFolders(1);
    m_engine->GetOrCreateFolderPath(folderPath, classPath, kFolderTag, m_rootFolder, publicFolders ? 0 : standardFolder);
    ClearCurrentStore();
    error = m_engine->m_strLastError.trimmed();
    if (!error.isEmpty()) {
      error = FolderMessage(folderPath, true, error);
      messageBuilt = true;
    }
    // SetCreateMissingFolders also clears the engine's last error, so the text just copied into
    // error is not seen again by the next call.
    m_engine->SetCreateMissingFolders(1);
  }
  // A walk that ended without a folder, but also without an error text (an empty level, say),
  // still fails here with a message of its own.
  if (!m_engine->m_targetFolder && error.isEmpty()) error = QStringLiteral("Problem to access Folder");
  if (error.isEmpty()) return true;
  if (!messageBuilt) error = FolderMessage(folderPath, false, error);
  return false;
}

// Picks the store the engine works in; the first match wins. First comes the archive store when
// the mailbox names an archive, with no fallback if that store is not open. Then come the public
// or archive store the target mode asks for, the profile's mailbox store, the Exchange mailbox
// store, and the default store only when no mailbox was set. No match leaves the engine with no
// store.
void CTargetMailboxSession::SelectCurrentStore() {
  m_engine->m_pCurrentStore = nullptr;
  DispatchDriver* store = nullptr;
  if (m_pMailbox && !m_pMailbox->m_strArchiveName.isEmpty()) {
    if (m_archiveStore) store = &m_archiveStore;
  } else if ((m_nTargetMode == kTargetPublicFolder || m_nTargetMode == kTargetOffice365PublicFolder) && m_publicStore) {
    store = &m_publicStore;
  } else if ((m_nTargetMode == kTargetArchive || m_nTargetMode == kTargetOffice365Archive) && m_archiveStore) {
    store = &m_archiveStore;
  } else if (m_profileMailboxStore) {
    store = &m_profileMailboxStore;
  } else if (m_exchangeMailboxStore) {
    store = &m_exchangeMailboxStore;
  } else if (!m_bMailboxSet && m_defaultStore) {
    store = &m_defaultStore;
  }
  m_engine->m_pCurrentStore = store;
}

void CTargetMailboxSession::ClearCurrentStore() { m_engine->m_pCurrentStore = nullptr; }

// Appends the non-empty names of the root's sub-folders without clearing names first. It returns
// true only when the count could be read, so a store with no sub-folders returns true with nothing
// added.
bool CTargetMailboxSession::ListRootSubfolders(QString& error, QStringList& names) {
  if (!m_rootFolder) return false;
  DispatchDriver folders = GetObject(m_rootFolder, dispid::kFolderFolders, &error);
  if (!folders) return false;
  // A store without sub-folders (a new public-folder store) lists nothing and still succeeds.
  bool counted = false;
  const int count = Value(folders, dispid::kCollectionCount, DISPATCH_PROPERTYGET, {}, &error, &counted).ToInt();
  // Collection positions run from 1 to count.
  for (int i = 1; counted && i <= count; ++i) {
    DispatchDriver folder = Object(folders, dispid::kCollectionItem, DISPATCH_METHOD, {Variant(i)}, &error);
    const QString name = GetText(folder, dispid::kFolderName, &error);
    if (!name.isEmpty()) names.append(name);
    Release(folder);
  }
  Release(folders);
  return counted;
}

// Makes the first sub-folder whose name equals name exactly the new root, releasing the old root.
// On no match the root is left as it was and false is returned.
bool CTargetMailboxSession::SelectRootSubfolder(QString& error, const QString& name) {
  if (!m_rootFolder) return false;
  DispatchDriver folders = GetObject(m_rootFolder, dispid::kFolderFolders, &error);
  const int count = GetInt(folders, dispid::kCollectionCount, &error);
  for (int i = 1; i <= count; ++i) {
    DispatchDriver folder = Object(folders, dispid::kCollectionItem, DISPATCH_METHOD, {Variant(i)}, &error);
    const QString folderName = GetText(folder, dispid::kFolderName, &error);
    if (!folderName.isEmpty() && folderName == name) {
      Release(m_rootFolder);
      m_rootFolder.AttachDispatch(folder.DetachDispatch());
      Release(folders);
      return true;
    }
    Release(folder);
  }
  Release(folders);
  return false;
}
