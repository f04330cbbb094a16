/*
 * Copies a source item into a target folder through dispatch calls. A new item is added to the
 * folder's Items and the source is copied onto it; when that fails, the source is saved to a
 * temporary file and imported or opened from it. Every call goes through ComCallGuard via Step,
 * which keeps the latest failure in the caller's errorText and errorCode. A written copy is
 * stamped with a marker, made unread when the source was, and saved; a save that fails with a
 * retry code counts as written when the folder has an item with the marker. CopyMarker and
 * MarkerItemKey build and split those markers, and FindItemInFolder looks them up.
 */
#include "mailstore/TargetStoreEngine.h"

#include "mailstore/ComCallGuard.h"
#include "platform/automation/Recordset.h"
#include "util/FileHelpers.h"
#include "util/TextHelpers.h"

#include <QFile>

namespace {

constexpr DISPID kItemFields = 0x3;
constexpr DISPID kItemGetIdsFromNames = 0x2;
constexpr DISPID kItemCopyTo = 0x5;
constexpr DISPID kItemSave = 0x6;
constexpr DISPID kItemSent = 0x38;
constexpr DISPID kItemUnread = 0x41;
constexpr DISPID kItemDelete = 0x37;
constexpr DISPID kItemSaveAs = 0x48;
constexpr DISPID kItemImport = 0x47;
constexpr DISPID kFolderItems = 0x11;
constexpr DISPID kFolderSession = 0x3ef;
constexpr DISPID kItemsAdd = 0x4;
constexpr DISPID kItemsTable = 0xd;
constexpr DISPID kItemsCount = 0x1;
constexpr DISPID kTableExecSql = 0x6002000e;
constexpr DISPID kSessionOpenMessageFile = 0x14;

constexpr int PR_MESSAGE_FLAGS = 0x0E070003;
constexpr int MSGFLAG_READ = 0x1;
// StampMarker tries up to this many times.
constexpr int kMarkerTries = 5;
// Tried in this order by SaveItemToTempFile; 1024 also gets ".eml" appended to the path.
constexpr int kSaveFormats[] = {9, 3, 1024};

// Failures whose item may still have reached the store, or that a retry may get past.
constexpr const char* kRetryCodes[] = {"0x8004060C",    "0x8004060c",    "0x8004010D",          "0x8004010d",
                                       "0x80040115",    "NETWORK_ERROR", "network_error",       "MAPI_E_CORRUPT_DATA",
                                       "mapi_e_corrupt_data"};

bool HasRetryCode(const QString& text) {
  // The match is case-sensitive, so the list holds both spellings: "(0x8004060c)" matches the
  // lowercase entry.
  for (const char* code : kRetryCodes)
    if (text.contains(QLatin1String(code), Qt::CaseSensitive)) return true;
  return false;
}

// Where a copy keeps its last failure: the text, and its status code beside it (when asked).
struct Failure {
  // The caller's errorText; each Keep overwrites it, so it ends with the latest failure kept.
  QString& text;
  // May be null; the code is then not passed back.
  SCODE* code;
  void Keep(const QString& failure, SCODE failureCode) const {
    text = failure;
    if (code) *code = failureCode;
  }
};

// One step of a copy: a dispatch failure replaces the failure kept, an OLE failure only when
// oleToo is set. True when the call went through.
bool Step(const std::function<void()>& call, const Failure& failure, bool oleToo = false) {
  QString text;
  SCODE code = S_OK;
  const ComCallOutcome outcome = ComCallGuard(call, &text, &code);
  // Other outcomes keep no text, but still make the step return false.
  if (outcome == ComCallOutcome::DispatchFailure || (oleToo && outcome == ComCallOutcome::OleFailure))
    failure.Keep(text, code);
  return outcome == ComCallOutcome::Ok;
}

// True when the source is unread: flags without the read bit, or flags that cannot be read.
bool IsUnread(DispatchDriver& source, const Failure& error) {
  Variant flags;
  Step([&] { flags = source.InvokeHelper(kItemFields, DISPATCH_PROPERTYGET, {Variant(PR_MESSAGE_FLAGS)}); }, error);
  // A failed read leaves flags without VT_I4, which counts as unread; flags 0x1 mean read, 0x0
  // unread.
  if (flags.vt() != VT_I4) return true;
  return (flags.ToInt() & MSGFLAG_READ) == 0;
}

void StampMarker(DispatchDriver& item, const QString& markerValue, const Failure& error) {
  if (markerValue.isEmpty()) return;
  for (int attempt = 0; attempt < kMarkerTries; ++attempt) {
    const bool done = Step(
        [&] {
          // The marker's named property id is looked up, then the marker is written under it.
          const int id = item.InvokeHelper(kItemGetIdsFromNames, DISPATCH_METHOD,
                                            {Variant(QString::fromLatin1(CTargetStoreEngine::kMarkerPropertySet)),
                                             Variant(QString::fromLatin1(CTargetStoreEngine::kMarkerName))})
                               .ToInt();
          item.InvokeHelper(kItemFields, DISPATCH_PROPERTYPUT, {Variant(id | 0x1F), Variant(markerValue)});
        },
        error);
    // Stops at the first success; if all tries fail, the last failure stays kept.
    if (done) return;
  }
}

// Saves item. A save that failed with a code under which the item may still have landed counts
// as saved when the item is found in the folder by its marker.
bool SaveItem(DispatchDriver& item, DispatchDriver& folder, const QString& markerValue, const Failure& error) {
  QString text;
  SCODE code = S_OK;
  // The failure is kept locally, with OLE failures included, so its text can be tested for a retry
  // code.
  if (Step([&] { item.InvokeHelper(kItemSave, DISPATCH_METHOD); }, {text, &code}, true)) return true;
  if (!text.isEmpty()) error.Keep(text, code);  // a lost item never leaves the error text empty
  // Written only with a retry code, a non-empty marker and the marker found in the folder; a save
  // failing with "...0x8004060C..." whose item is found returns true.
  return HasRetryCode(text) && !markerValue.isEmpty() && CTargetStoreEngine::IsItemInFolder(folder, markerValue);
}

}  // namespace

bool CTargetStoreEngine::CopyItemToFolder(const QString& markerValue, DispatchDriver& sourceItem,
                                          DispatchDriver& targetFolder, QString& errorText, SCODE* errorCode) {
  // A missing item or folder returns false and leaves errorText as it was.
  if (!sourceItem || !targetFolder) return false;
  const Failure error{errorText, errorCode};
  const bool unread = IsUnread(sourceItem, error);
  DispatchDriver items;
  // A failure here is not kept in errorText; a null Items just returns false.
  ComCallGuard([&] { items = targetFolder.InvokeObject(kFolderItems, DISPATCH_PROPERTYGET); });
  if (!items) return false;

  DispatchDriver item;
  Step([&] { item = items.InvokeObject(kItemsAdd, DISPATCH_METHOD, {Variant(QStringLiteral("IPM.Post"))}); }, error,
       true);
  QString tempPath;
  bool written = false;
  // Copied only when the add succeeded and CopyTo went through.
  const bool copied =
      item && Step([&] { sourceItem.InvokeHelper(kItemCopyTo, DISPATCH_METHOD, {Variant(item.m_lpDispatch)}); }, error);
  if (copied) {
    StampMarker(item, markerValue, error);
    Step([&] { item.SetProperty(kItemSent, Variant(true)); }, error);
    if (unread) Step([&] { item.SetProperty(kItemUnread, Variant(true)); }, error);
    written = SaveItem(item, targetFolder, markerValue, error);
  } else {
    int format = 0;
    if (!SaveItemToTempFile(sourceItem, tempPath, format, false)) {
      // Without a temp file the added item is deleted, with argument 2 and then, if that fails, 0.
      if (item && !Step([&] { item.InvokeHelper(kItemDelete, DISPATCH_METHOD, {Variant(2)}); }, error))
        Step([&] { item.InvokeHelper(kItemDelete, DISPATCH_METHOD, {Variant(0)}); }, error);
    } else {
      // A new item is added only when the first add failed; otherwise the added post item receives
      // the import.
      if (!item)
        Step([&] { item = items.InvokeObject(kItemsAdd, DISPATCH_METHOD, {Variant(QStringLiteral("IPM.NOTE"))}); },
             error);
      if (item && Step([&] { item.InvokeHelper(kItemImport, DISPATCH_METHOD, {Variant(tempPath), Variant(format)}); },
                       error)) {
        Step([&] { item.SetProperty(kItemSent, Variant(true)); }, error);
        StampMarker(item, markerValue, error);
        if (unread) Step([&] { item.SetProperty(kItemUnread, Variant(true)); }, error);
        written = SaveItem(item, targetFolder, markerValue, error);
      }
    }
  }
  // Released on every path; DeleteTempFile ignores an empty path or a file that is gone.
  SafeReleaseDispatch(item);
  SafeReleaseDispatch(items);
  DeleteTempFile(tempPath);
  return written;
}

bool CTargetStoreEngine::CopyItemToTargetFolder(DispatchDriver& sourceItem, QString& errorText, const QString& markerValue,
                                                SCODE* errorCode) {
  if (!sourceItem || !m_targetFolder) return false;
  const Failure error{errorText, errorCode};
  const bool unread = IsUnread(sourceItem, error);
  // Uses the engine's m_targetFolder and its Items from GetTargetItems.
  if (!GetTargetItems()) return false;
  DispatchDriver item;
  Step([&] { item = m_targetItems.InvokeObject(kItemsAdd, DISPATCH_METHOD, {Variant(QStringLiteral("IPM.Post"))}); },
       error);
  if (!item) return false;
  // Unlike CopyItemToFolder, this direct copy sets no Sent flag.
  if (Step([&] { sourceItem.InvokeHelper(kItemCopyTo, DISPATCH_METHOD, {Variant(item.m_lpDispatch)}); }, error)) {
    StampMarker(item, markerValue, error);
    if (unread) Step([&] { item.SetProperty(kItemUnread, Variant(true)); }, error);
    const bool written = SaveItem(item, m_targetFolder, markerValue, error);
    SafeReleaseDispatch(item);
    return written;
  }
  // The failed item is released before the file fallbacks.
  SafeReleaseDispatch(item);

  QString tempPath;
  int format = 0;
  bool written = false;
  if (SaveItemToTempFile(sourceItem, tempPath, format, true)) {
    DispatchDriver opened;
    // Opens the temp file as a message through the target folder's session.
    Step(
        [&] {
          DispatchDriver session = m_targetFolder.InvokeObject(kFolderSession, DISPATCH_PROPERTYGET);
          opened = session.InvokeObject(kSessionOpenMessageFile, DISPATCH_METHOD, {Variant(tempPath), Variant(false)});
          SafeReleaseDispatch(session);
        },
        error);
    // The message opened from the file carries the marker into the folder's copy.
    if (opened) StampMarker(opened, markerValue, error);
    written = opened && Step(
                            [&] {
                              opened.InvokeHelper(kItemCopyTo, DISPATCH_METHOD,
                                                  {Variant(m_targetFolder.m_lpDispatch)});
                            },
                            error);
    // A copy that failed where the item may still have landed is looked for before a second way.
    if (opened && !written && HasRetryCode(errorText) && !markerValue.isEmpty())
      written = IsItemInFolder(m_targetFolder, markerValue);
    SafeReleaseDispatch(opened);
    // The second way adds an item with an empty class to the folder's Items and imports the file
    // into it.
    if (!written) {
      if (!m_targetItems) GetTargetItems();
      Step([&] { item = m_targetItems.InvokeObject(kItemsAdd, DISPATCH_METHOD, {Variant(QString())}); }, error);
      if (item && Step([&] { item.InvokeHelper(kItemImport, DISPATCH_METHOD, {Variant(tempPath), Variant(format)}); },
                       error)) {
        StampMarker(item, markerValue, error);
        if (unread) Step([&] { item.SetProperty(kItemUnread, Variant(true)); }, error);
        written = SaveItem(item, m_targetFolder, markerValue, error);
      }
      SafeReleaseDispatch(item);
    }
  }
  DeleteTempFile(tempPath);
  return written;
}

bool CTargetStoreEngine::SaveItemToTempFile(DispatchDriver& sourceItem, QString& path, int& format,
                                            bool requireTargetFolder) {
  if (!sourceItem || (requireTargetFolder && !m_targetFolder)) return false;
  // Each try writes to a new path under the temp folder.
  path = GetTempFolder() + QLatin1Char('/') + NewGuidString() + QStringLiteral(".msg");
  for (int candidate : kSaveFormats) {
    format = candidate;
    // After 9 and 3 fail, the path becomes "<guid>.msg.eml"; if that fails too, the path and
    // format of the last try are left.
    if (candidate == 1024) path += QStringLiteral(".eml");
    if (ComCallGuard([&] {
          sourceItem.InvokeHelper(kItemSaveAs, DISPATCH_METHOD, {Variant(path), Variant(format)});
        }) == ComCallOutcome::Ok)
      return true;
    QFile::remove(path);  // what a failed save may have left
  }
  return false;
}

void CTargetStoreEngine::DeleteTempFile(const QString& path) {
  if (!path.isEmpty() && QFile::exists(path)) QFile::remove(path);
}

namespace {

// Parts a copy's marker: the item key, then the copy's own GUID.
constexpr QChar kCopySeparator(0x1F);

}  // namespace

QString CTargetStoreEngine::CopyMarker(const QString& itemKey) {
  // An empty key gives a bare GUID; otherwise the key, the separator and a GUID.
  return itemKey.isEmpty() ? NewGuidString() : itemKey + kCopySeparator + NewGuidString();
}

QString CTargetStoreEngine::MarkerItemKey(const QString& markerValue) {
  const qsizetype separator = markerValue.lastIndexOf(kCopySeparator);
  // A marker without the separator is returned whole.
  if (separator < 0) return markerValue;
  const QString copy = markerValue.mid(separator + 1);
  // Cut only when the tail after the last separator is 38 characters starting with '{'; "K",
  // separator, "{...}" gives "K", and any other tail keeps the whole marker.
  return copy.size() == 38 && copy.startsWith(QLatin1Char('{')) ? markerValue.left(separator) : markerValue;
}

bool CTargetStoreEngine::IsItemInFolder(DispatchDriver& folder, const QString& markerValue) {
  // An unknown answer (nullopt) counts as not found.
  return FindItemInFolder(folder, markerValue, QString()).value_or(false);
}

std::optional<bool> CTargetStoreEngine::FindItemInFolder(DispatchDriver& folder, const QString& markerValue,
                                                         const QString& messageId, QString* why) {
  // With neither key there is nothing to find: false. A missing folder gives nullopt, because the
  // answer is unknown.
  if (markerValue.isEmpty() && messageId.isEmpty()) return false;
  if (!folder) return std::nullopt;
  DispatchDriver items;
  ComCallGuard([&] { items = folder.InvokeObject(kFolderItems, DISPATCH_PROPERTYGET); }, why);
  std::optional<bool> found = markerValue.isEmpty() ? false : LookUpTargetItems(items, QString(), markerValue, why);
  // The id is tried only when the marker lookup answered a definite false; a nullopt answer is
  // kept as the result.
  if (found && !*found && !messageId.isEmpty()) found = LookUpTargetItems(items, messageId, QString(), why);
  SafeReleaseDispatch(items);
  return found;
}
