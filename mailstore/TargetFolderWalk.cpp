/*
 * Walks a path of folder names, each followed by the folder tag, down from a root folder, finding
 * or making each level. The last level is left in m_targetFolder, which also serves as the walk's
 * cursor. Each level is first asked of the Folders collection by name, then looked up in the
 * hierarchy table, then scanned in the collection. Only a level known to be missing is made, and
 * only while m_bCreateMissingFolders is set. The standard-folder overload replaces the first level
 * with the store's default folder of that kind; the caller sets m_pCurrentStore beforehand, and
 * failures are left in m_strLastError.
 */
#include "mailstore/TargetStoreEngine.h"

#include "mailstore/ComCallGuard.h"

namespace {

constexpr DISPID kFolderName = 0x0;
constexpr DISPID kFolderSave = 0x6;
constexpr DISPID kFolderFolders = 0x12;
constexpr DISPID kFoldersCount = 0x1;
constexpr DISPID kFoldersAdd = 0x4;
constexpr DISPID kFoldersItem = 0x9;
constexpr DISPID kFoldersTable = 0xD;
constexpr DISPID kFoldersSameName = 0x60030011;
constexpr DISPID kTableColumns = 0x3;
constexpr DISPID kTableRowCount = 0x2;
constexpr DISPID kTableGoToFirst = 0x4;
constexpr DISPID kTableGetRows = 0x8;
constexpr DISPID kStoreGetFolderFromID = 0x8;
constexpr DISPID kStoreGetDefaultFolder = 0x69;
constexpr int kRowsPerRead = 3486;
constexpr int kBestAccess = 16;
constexpr int kBestAccessNoCache = 528;

enum class ChildLookup { Found, Missing, Failed };

// Folding ignores letter case and surrounding spaces: " Sales " and "SALES" fold alike.
QString Folded(const QString& text) { return text.toUpper().trimmed(); }

// Whether a sub-folder listed under a name is the one looked for, as the store compares the names
// of its folders (an IMAP server holds "Sales" and "sales" apart). A store that does not say
// compares them as a PST does, letter case and surrounding spaces aside.
bool SameChildName(DispatchDriver& folders, const QString& listed, const QString& wanted) {
  if (listed == wanted) return true;
  if (Folded(listed) != Folded(wanted)) return false;
  // When the store cannot be asked, names that fold alike count as the same, as in a PST.
  bool same = true;
  ComCallGuard([&] {
    same = folders.InvokeHelper(kFoldersSameName, DISPATCH_METHOD, {Variant(listed), Variant(wanted)}).ToBool();
  });
  return same;
}

// Gives an entry ID as lowercase hex, two digits a byte. Byte elements held as 16- or 32-bit
// integers keep only their low byte, so -1 becomes "ff" and 10 becomes "0a". Any other kind of
// value gives empty text.
QString EntryIdText(const Variant& value) {
  QString text;
  if (value.vt() == VT_VARIANT_ARRAY) {
    for (const Variant& element : value.ToArray())
      if (element.vt() == VT_I2 || element.vt() == VT_I4)  // byte elements
        text += QStringLiteral("%1").arg(element.ToInt() & 0xFF, 2, 16, QLatin1Char('0'));
  } else if (value.vt() == VT_UI1_ARRAY) {
    text = QString::fromLatin1(value.ToBytes().toHex());
  }
  return text;
}

DispatchDriver SubFolders(DispatchDriver& folder) {
  DispatchDriver folders;
  ComCallGuard([&] { folders = folder.InvokeObject(kFolderFolders, DISPATCH_PROPERTYGET); });
  return folders;
}

}  // namespace

// Makes folder the target without auto-release, so the caller's driver keeps ownership of the
// reference. Passing m_targetFolder itself only drops its Items. Either way the register is reset
// and, since the Items were released, its target query is cleared.
void CTargetStoreEngine::SetTargetFolder(const DispatchDriver& folder) {
  if (&folder != &m_targetFolder) {
    SafeReleaseDispatch(m_targetItems);
    SafeReleaseDispatch(m_targetFolder);
    if (folder) m_targetFolder.AttachDispatch(folder.m_lpDispatch, false);
  } else {
    SafeReleaseDispatch(m_targetItems);
  }
  m_duplicates.Reset();
  m_duplicates.ResetAndReleaseTarget();
  LendTargetItems();
}

void CTargetStoreEngine::SetCreateMissingFolders(BYTE flag) {
  m_bCreateMissingFolders = flag;
  m_strLastError.clear();
}

// Asks the collection for its sub-folder of that name, which costs one folder where the table
// costs a row for every sibling. Failed when the store does not answer by name (the table then
// decides); a folder it gives whose name does not fold to name's counts as no answer.
static ChildLookup ChildNamed(const QString& name, DispatchDriver& folders, DispatchDriver& child) {
  if (!folders) return ChildLookup::Failed;
  QString childName;
  if (ComCallGuard([&] {
        child = folders.InvokeObject(kFoldersItem, DISPATCH_METHOD, {Variant(name)});
        if (child) childName = child.GetProperty(kFolderName).ToString();
      }) != ComCallOutcome::Ok) {
    CTargetStoreEngine::SafeReleaseDispatch(child);
    return ChildLookup::Failed;
  }
  if (!child) return ChildLookup::Missing;
  if (Folded(childName) == Folded(name)) return ChildLookup::Found;
  CTargetStoreEngine::SafeReleaseDispatch(child);
  return ChildLookup::Failed;
}

// Looks name up in the hierarchy table; Failed when the table could not be read, so that a
// folder that may exist is never made a second time.
// why, when given, gets the store's words for a table that could not be read.
static ChildLookup LookupChild(CTargetStoreEngine& engine, const QString& name, DispatchDriver& folders,
                               QString& entryId, QString* why = nullptr) {
  if (!folders) return ChildLookup::Failed;
  DispatchDriver table;
  if (ComCallGuard([&] { table = folders.InvokeObject(kFoldersTable, DISPATCH_PROPERTYGET); }, why) != ComCallOutcome::Ok ||
      !table)
    return ChildLookup::Failed;
  // The hierarchy columns' text type depends on the Outlook major version, so the version is
  // learned before the columns are set.
  if (engine.m_nOutlookMajor == 0) {
    QString version;
    engine.GetOutlookMajorVersion(version);
  }
  int total = 0;
  const bool prepared = ComCallGuard([&] {
                          table.SetProperty(kTableColumns, CTargetStoreEngine::BuildHierarchyColumns(engine.m_nOutlookMajor));
                          total = table.GetProperty(kTableRowCount).ToInt();
                          table.InvokeHelper(kTableGoToFirst, DISPATCH_METHOD);
                        }) == ComCallOutcome::Ok;
  if (!prepared) {
    CTargetStoreEngine::SafeReleaseDispatch(table);
    return ChildLookup::Failed;
  }
  ChildLookup result = ChildLookup::Missing;
  // The loop stops at the first match. Missing stands only after every counted row was read and
  // none matched.
  for (int position = 0; position < total && result == ChildLookup::Missing;) {
    Variant rows;
    const int chunk = qMin(total - position, kRowsPerRead);
    if (ComCallGuard([&] { rows = table.InvokeHelper(kTableGetRows, DISPATCH_METHOD, {Variant(chunk)}); }) !=
        ComCallOutcome::Ok) {
      result = ChildLookup::Failed;
      break;
    }
    const VariantList& block = rows.ToArray();
    if (block.empty()) break;  // the table shrank since it was counted
    position += static_cast<int>(block.size());
    for (const Variant& row : block) {
      ST_FOLDER_ROW parsed;
      CTargetStoreEngine::ParseFolderRow(row, parsed);
      if (SameChildName(folders, parsed.m_strName, name)) {
        entryId = parsed.m_strEntryID;
        result = ChildLookup::Found;
        break;
      }
    }
    CTargetStoreEngine::FreeRowsVariant(rows);
  }
  CTargetStoreEngine::SafeReleaseDispatch(table);
  return result;
}

void CTargetStoreEngine::GetOrCreateFolderPath(const QString& folderPath, const QString& classPath,
                                               const QString& tag, DispatchDriver& rootFolder, int standardFolder) {
  DispatchDriver standard;
  if (standardFolder && m_pCurrentStore && *m_pCurrentStore) {
    // A store without such a folder is answered by a folder of the level's name: no error.
    ComCallGuard([&] {
      standard = m_pCurrentStore->InvokeObject(kStoreGetDefaultFolder, DISPATCH_METHOD, {Variant(standardFolder)});
    });
  }
  const qsizetype firstEnd = folderPath.indexOf(tag);
  // Without the store's standard folder, or with a path that has no tag, the whole path is walked
  // from rootFolder as usual.
  if (!standard || firstEnd < 0) {
    SafeReleaseDispatch(standard);
    GetOrCreateFolderPath(folderPath, classPath, tag, rootFolder);
    return;
  }
  // Example: the path Inbox, tag, Sub, tag with the Inbox kind walks Sub, tag under the store's
  // Inbox. The class path is also stripped of its first entry, and becomes empty if it has no tag.
  const QString below = folderPath.mid(firstEnd + tag.size());
  const qsizetype firstClassEnd = classPath.indexOf(tag);
  m_strLastError.clear();
  // A path of one level makes the standard folder itself the target.
  if (below.isEmpty()) {
    SetTargetFolder(standard);
    // The target keeps the folder: it is released with the target, as a folder the walk made.
    standard.DetachDispatch();
    m_targetFolder.m_bAutoRelease = true;
    return;
  }
  GetOrCreateFolderPath(below, firstClassEnd < 0 ? QString() : classPath.mid(firstClassEnd + tag.size()), tag, standard);
  SafeReleaseDispatch(standard);
}

void CTargetStoreEngine::GetOrCreateFolderPath(QString folderPath, QString classPath, QString tag,
                                               DispatchDriver& rootFolder) {
  DispatchDriver folders = SubFolders(rootFolder);
  m_strLastError.clear();
  // Each tag ends one level, so A, tag, B, tag is two levels; text after the last tag is ignored.
  const int levels = CountOccurrences(folderPath, tag);
  for (int level = 0; level < levels; ++level) {
    const qsizetype end = folderPath.indexOf(tag);
    const QString name = end < 0 ? QString() : folderPath.left(end);
    if (name.isEmpty()) {
      // An empty level names no folder: the path cannot be reached.
      SafeReleaseDispatch(m_targetItems);
      SafeReleaseDispatch(m_targetFolder);
      break;
    }
    folderPath = folderPath.mid(end + tag.size());
    // A level's item class comes from the matching entry of classPath with IPF. turned to IPM.,
    // and is IPM.Note once classPath runs out. For example IPF.Contact becomes IPM.Contact, which
    // CreateChildFolder turns back into IPF.Contact.
    QString itemClass = QStringLiteral("IPM.Note");
    const qsizetype classEnd = classPath.indexOf(tag);
    if (classEnd >= 0) {
      itemClass = classPath.left(classEnd).replace(QStringLiteral("IPF."), QStringLiteral("IPM."));
      classPath = classPath.mid(classEnd + tag.size());
    }
    const bool lastLevel = level == levels - 1;

    DispatchDriver named;
    ChildLookup lookup = ChildNamed(name, folders, named);
    if (lookup == ChildLookup::Found) {
      SafeReleaseDispatch(m_targetItems);
      SafeReleaseDispatch(m_targetFolder);
      // The found folder becomes the cursor, and its sub-folders become the next level's
      // collection. A level without sub-folders ends the path there unless it is the last one: the
      // target is dropped, and the next level fails for lack of a collection.
      m_targetFolder = named;
      SafeReleaseDispatch(named);
      SafeReleaseDispatch(folders);
      folders = SubFolders(m_targetFolder);
      if (!folders && !lastLevel) SafeReleaseDispatch(m_targetFolder);
      continue;
    }
    QString entryId;
    QString unreadable;  // why the level could not be read
    // Failed from ChildNamed only means the store did not answer by name, so the hierarchy table
    // is tried next. Its failure text is kept in unreadable.
    if (lookup == ChildLookup::Failed) lookup = LookupChild(*this, name, folders, entryId, &unreadable);
    if (lookup == ChildLookup::Failed && folders) {
      // The table gave no answer: the collection, scanned by name, decides.
      int count = -1;
      ComCallGuard([&] { count = folders.GetProperty(kFoldersCount).ToInt(); }, &unreadable);
      // A count that could be read turns the level from Failed to Missing, so a level the
      // collection scan does not find can still be made. A count that failed keeps the level
      // Failed, and nothing is made.
      if (count >= 0) lookup = ChildLookup::Missing;
      SafeReleaseDispatch(m_targetFolder);
      if (count > 0 && OpenChildFolder(QString(), name, folders, m_targetFolder)) lookup = ChildLookup::Found;
      if (lookup == ChildLookup::Found) {
        SafeReleaseDispatch(folders);
        if (m_targetFolder) folders = SubFolders(m_targetFolder);
        if (!folders && !lastLevel) SafeReleaseDispatch(m_targetFolder);
        continue;
      }
    }
    if (lookup == ChildLookup::Found) {
      SafeReleaseDispatch(m_targetFolder);
      // The table found the level: it is opened by entry ID, or by name when that fails.
      const bool opened = OpenChildFolder(entryId, name, folders, m_targetFolder);
      SafeReleaseDispatch(folders);
      if (opened && m_targetFolder) folders = SubFolders(m_targetFolder);
      if (!folders && !lastLevel) SafeReleaseDispatch(m_targetFolder);
      continue;
    }
    if (lookup == ChildLookup::Missing && m_bCreateMissingFolders) {
      SafeReleaseDispatch(m_targetFolder);
      // After a folder is made, a missing sub-folder collection ends the walk; on the last level
      // the new folder stays the target.
      const bool made = CreateChildFolder(name, folders, m_targetFolder, itemClass, m_strLastError);
      SafeReleaseDispatch(folders);
      if (made && m_targetFolder) folders = SubFolders(m_targetFolder);
      if (!folders) {
        if (!lastLevel) SafeReleaseDispatch(m_targetFolder);
        break;
      }
      continue;
    }
    // Missing with creation off, or the level could not be read at all (said in the store's
    // words: a logon the server refused is not a folder fault).
    if (lookup == ChildLookup::Failed && m_strLastError.isEmpty()) m_strLastError = unreadable;
    SafeReleaseDispatch(folders);
    SafeReleaseDispatch(m_targetItems);
    SafeReleaseDispatch(m_targetFolder);
    break;
  }
  SafeReleaseDispatch(folders);
}

bool CTargetStoreEngine::FindChildFolderEntryID(const QString& name, DispatchDriver& folders, QString& entryId) {
  return LookupChild(*this, name, folders, entryId) == ChildLookup::Found;
}

bool CTargetStoreEngine::OpenChildFolder(const QString& entryId, const QString& name, DispatchDriver& folders,
                                         DispatchDriver& folder) {
  // A blank name is looked for as Unknown, the name CreateChildFolder gives such a folder, so a
  // folder made that way is found again.
  const QString wanted = name.trimmed().isEmpty() ? QStringLiteral("Unknown") : name;
  if (!folders) return false;
  SafeReleaseDispatch(m_targetItems);
  SafeReleaseDispatch(folder);
  // Opening by entry ID needs the current store, and the two access flags are tried in turn. When
  // both fail, the collection is scanned by name from position 1 and the first match wins.
  if (!entryId.isEmpty() && m_pCurrentStore && *m_pCurrentStore) {
    for (int flags : {kBestAccess, kBestAccessNoCache}) {
      const ComCallOutcome outcome = ComCallGuard([&] {
        folder = m_pCurrentStore->InvokeObject(kStoreGetFolderFromID, DISPATCH_METHOD, {Variant(entryId), Variant(flags)});
      });
      if (outcome == ComCallOutcome::Ok && folder) return true;
      SafeReleaseDispatch(folder);
    }
  }
  int count = 0;
  ComCallGuard([&] { count = folders.GetProperty(kFoldersCount).ToInt(); });
  for (int position = 1; position <= count; ++position) {
    QString childName;
    ComCallGuard([&] {
      folder = folders.InvokeObject(kFoldersItem, DISPATCH_METHOD, {Variant(position)});
      childName = folder.GetProperty(kFolderName).ToString();
    });
    if (folder && SameChildName(folders, childName, wanted)) return true;
    SafeReleaseDispatch(m_targetItems);
    SafeReleaseDispatch(folder);
  }
  SafeReleaseDispatch(m_targetItems);
  SafeReleaseDispatch(folder);
  return false;
}

bool CTargetStoreEngine::CreateChildFolder(const QString& name, DispatchDriver& folders, DispatchDriver& folder,
                                           const QString& itemClass, QString& error) {
  const QString folderClass = GetCreateFolderClass(itemClass.isEmpty() ? QStringLiteral("IPM.Note") : itemClass);
  const QString folderName = name.trimmed().isEmpty() ? QStringLiteral("Unknown") : name;
  SafeReleaseDispatch(m_targetItems);
  if (!folders) return false;
  QString text;
  // Only a failure the outcome reports as a dispatch failure is written to error. The result is
  // whether Add gave a folder, even when the Save after it failed.
  if (ComCallGuard([&] {
        folder = folders.InvokeObject(kFoldersAdd, DISPATCH_METHOD, {Variant(folderName), Variant(folderClass)});
      }, &text) == ComCallOutcome::DispatchFailure)
    error = text;
  if (folder &&
      ComCallGuard([&] { folder.InvokeHelper(kFolderSave, DISPATCH_METHOD); }, &text) == ComCallOutcome::DispatchFailure)
    error = text;
  return static_cast<bool>(folder);
}

// Maps an item class to the class for a new folder, ignoring case and turning IPM. into IPF. So
// IPM.Appointment gives IPF.Appointment and IPM.Activity gives IPF.Journal. Any class not listed,
// IPM.Note.Custom say, gives IPF.Note.
QString CTargetStoreEngine::GetCreateFolderClass(const QString& itemClass) {
  const QString upper = itemClass.toUpper().replace(QStringLiteral("IPM."), QStringLiteral("IPF."));
  static const std::pair<const char*, const char*> kClasses[] = {
      {"IPF.ACTIVITY", "IPF.Journal"}, {"IPF.JOURNAL", "IPF.Journal"},         {"IPF.STICKYNOTE", "IPF.StickyNote"},
      {"IPF.CONTACT", "IPF.Contact"},  {"IPF.APPOINTMENT", "IPF.Appointment"}, {"IPF.TASK", "IPF.Task"},
  };
  for (const auto& [key, folderClass] : kClasses)
    if (upper == QLatin1String(key)) return QString::fromLatin1(folderClass);
  return QStringLiteral("IPF.Note");
}

Variant CTargetStoreEngine::BuildHierarchyColumns(int outlookMajor) {
  // String columns use the ANSI type for Outlook majors 1 to 10 and Unicode otherwise, including
  // while the major is still unknown (0). ParseFolderRow reads the columns by position: two
  // entry-ID candidates, name, container class, sub-folders flag, content count and hidden flag.
  const int textType = outlookMajor > 0 && outlookMajor <= 10 ? 0x001E : 0x001F;
  return Variant::Array({Variant(0x66700102), Variant(0x0FFF0102), Variant(0x30010000 | textType),
                         Variant(0x36130000 | textType), Variant(0x360A000B), Variant(0x36020003),
                         Variant(0x10F4000B)});
}

// Column 0 gives the entry ID, and column 1 is used only when column 0 gave none; binary values
// are turned to hex only while no entry ID is held. Container class, flags and count are set only
// from non-empty text or a value of the expected type, and otherwise keep what parsed already
// held.
void CTargetStoreEngine::ParseFolderRow(const Variant& row, ST_FOLDER_ROW& parsed) {
  const VariantList& columns = row.ToArray();
  for (std::size_t column = 0; column < columns.size(); ++column) {
    const Variant& value = columns[column];
    QString text;
    if (value.vt() == VT_VARIANT_ARRAY || value.vt() == VT_UI1_ARRAY) {
      if (parsed.m_strEntryID.isEmpty()) text = EntryIdText(value);
    } else if (value.vt() == VT_BSTR) {
      text = value.ToString();
    }
    switch (column) {
      case 0:
        parsed.m_strEntryID = text;
        break;
      case 1:
        if (parsed.m_strEntryID.isEmpty()) parsed.m_strEntryID = text;
        break;
      case 2:
        parsed.m_strName = text;
        break;
      case 3:
        if (!text.isEmpty()) parsed.m_strContainerClass = text;
        break;
      case 4:
        if (value.vt() == VT_BOOL && value.ToBool()) parsed.m_bSubfolders = 1;
        break;
      case 5:
        if (value.vt() == VT_I4) parsed.m_nContentCount = value.ToInt();
        break;
      case 6:
        if (value.vt() == VT_BOOL && value.ToBool()) parsed.m_bHidden = 1;
        break;
      default:
        break;
    }
  }
}

void CTargetStoreEngine::FreeRowsVariant(Variant& rows) { rows.Clear(); }
