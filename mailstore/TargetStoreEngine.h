#pragma once
// The object through which the program works on one target inside a mail store: the target
// folder and its Items, the store through which folders are opened by entry ID, the duplicate
// register of a live target, the e-mail mapping of the address translation and the cached
// Outlook version. Folder walk, item copy, address translation, target folder index and the
// profile operations are members too (one source file per group).
//
// An engine is used by one thread at a time; only the run state is written from another thread.

#include "companions/mapi/objects/LateCopyNotes.h"
#include "mailstore/DuplicateRegister.h"
#include "mailstore/ItemMarkerSet.h"
#include "platform/WinTypes.h"
#include "platform/Window.h"
#include "platform/automation/DispatchDriver.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <optional>
#include <vector>

// One parsed row of a folder's hierarchy table.
struct ST_FOLDER_ROW {
  QString m_strEntryID;
  QString m_strName;
  int m_bSubfolders = 0;
  int m_nContentCount = 0;
  QString m_strContainerClass = QStringLiteral("IPF.Note");
  int m_bHidden = 0;
};

// The number of non-overlapping occurrences of part in text, left to right; 0 when either is empty.
int CountOccurrences(const QString& text, const QString& part);

class CTargetStoreEngine {
 public:
  // The tag that follows every name of a folder path.
  static constexpr char kFolderTag[] = "<<QvFolderTag>>";
  // The marker property the live-store copies carry.
  static constexpr char kMarkerPropertySet[] = "{00062008-0000-0000-C000-000000000046}";
  static constexpr char kMarkerName[] = "TarvoxID";
  // Run states of the target folder index.
  static constexpr int kRunning = 0;
  static constexpr int kStop = 1;
  static constexpr int kPaused = 2;

  CTargetStoreEngine();
  ~CTargetStoreEngine();
  CTargetStoreEngine(const CTargetStoreEngine&) = delete;
  CTargetStoreEngine& operator=(const CTargetStoreEngine&) = delete;

  // ---- core ----------------------------------------------------------------------------------
  // Releases the address book, clears the e-mail mapping, resets the target, clears the
  // register's caches.
  void ReleaseAll();
  // Back to no target: the register reset, the Items and the folder released, no current store.
  void ResetTarget();
  // Saves the target folder once its items are written: a live mailbox then removes a second
  // copy the server stored late, and tells in notes what it could not account for (a copy that
  // stays, an item that may be there or may still arrive) and earlier jobs' copies it removed.
  // False with the store's words in why where the save failed (nothing was checked).
  bool SaveTargetFolder(std::vector<mapi::LateCopyNote>* notes, QString* why);
  // The same for a folder kept by the caller (a job saves each of its folders again at its end).
  static bool SaveFolder(DispatchDriver& folder, std::vector<mapi::LateCopyNote>* notes, QString* why);
  // Where the server holds the target folder when that is not under its path of names (a name
  // it does not take as it stands); empty otherwise or where the store does not say.
  QString TargetFolderHeldAs();
  // The target folder, shared (empty when there is none).
  DispatchDriver TargetFolder() const { return m_targetFolder; }
  // Makes sure m_targetItems belongs to m_targetFolder and lends it to the register.
  bool GetTargetItems();
  int GetRunState() const { return m_nRunState.load(); }
  // The owner of a running index keeps the run state in step with its job (any thread).
  void SetRunState(int state) { m_nRunState.store(state); }
  // 0 at once without a notify window; otherwise waits while paused and returns the run state.
  int WaitWhilePaused();
  // Fills the version text (from the cache, else from a new session object) and m_nOutlookMajor.
  int GetOutlookMajorVersion(QString& version);
  // Releases one driver inside the call guard (when it owns its object) and empties it.
  static void SafeReleaseDispatch(DispatchDriver& driver);
  bool IsProfileUsable(const QString& profileName) const;
  // True when property-tag lists take the 8-bit string type (Outlook 10 or older).
  bool UsesAnsiTags() const;

  // ---- target folder walk --------------------------------------------------------------------
  // Makes folder the target (not owned); tells the register the target changed.
  void SetTargetFolder(const DispatchDriver& folder);
  void SetCreateMissingFolders(BYTE flag);
  // Walks folderPath (names each followed by tag) under rootFolder, making missing levels when
  // m_bCreateMissingFolders is set. The outcome is m_targetFolder and m_strLastError.
  void GetOrCreateFolderPath(QString folderPath, QString classPath, QString tag, DispatchDriver& rootFolder);
  // The same, where the path's first level is the source store's standard folder of the given
  // kind (a StandardFolder, 0 for none): that level is the current store's own folder of the kind
  // where it has one, else found or made by its name under rootFolder.
  void GetOrCreateFolderPath(const QString& folderPath, const QString& classPath, const QString& tag,
                             DispatchDriver& rootFolder, int standardFolder);
  bool FindChildFolderEntryID(const QString& name, DispatchDriver& folders, QString& entryId);
  bool OpenChildFolder(const QString& entryId, const QString& name, DispatchDriver& folders,
                       DispatchDriver& folder);
  bool CreateChildFolder(const QString& name, DispatchDriver& folders, DispatchDriver& folder,
                         const QString& itemClass, QString& error);
  static QString GetCreateFolderClass(const QString& itemClass);
  static Variant BuildHierarchyColumns(int outlookMajor);
  static void ParseFolderRow(const Variant& row, ST_FOLDER_ROW& parsed);
  static void FreeRowsVariant(Variant& rows);

  // ---- Outlook profiles ----------------------------------------------------------------------
  // A profile without services; an empty name becomes a new GUID text.
  bool CreateProfile(QString& name, QString& error);
  // A profile holding one configured PST service. true only when the profile exists with a
  // configured service; otherwise the profile is removed again and the name emptied.
  bool CreatePstProfile(QString& name, QString pstPath, QString displayName, int configuration, QString& error);
  // Deletes the first profile whose name matches (blanks and letter case ignored).
  void DeleteProfileByName(QString name);
  // Removes every profile whose name matches; true when the profiles object could be made.
  bool RemoveProfileByName(QString name);

  // ---- PST files -----------------------------------------------------------------------------
  // Makes a PST file through a session object of its own and leaves it closed. A failure leaves
  // its text in error and its status code in *errorCode (when given).
  bool CreatePstFile(QString path, QString displayName, QString password, QString& error, SCODE* errorCode = nullptr);

  // ---- item copy -----------------------------------------------------------------------------
  // Copies sourceItem into targetFolder (not owned); stamps markerValue when not empty. A failure
  // leaves its text in error and its status code in *errorCode (when given).
  bool CopyItemToFolder(const QString& markerValue, DispatchDriver& sourceItem, DispatchDriver& targetFolder,
                        QString& error, SCODE* errorCode = nullptr);
  // Copies sourceItem into m_targetFolder, keeping m_targetItems for the next item; stamps
  // markerValue when not empty. A failure is told as by CopyItemToFolder.
  bool CopyItemToTargetFolder(DispatchDriver& sourceItem, QString& error, const QString& markerValue = QString(),
                              SCODE* errorCode = nullptr);
  bool SaveItemToTempFile(DispatchDriver& sourceItem, QString& path, int& format, bool requireTargetFolder);
  static void DeleteTempFile(const QString& path);
  // True when folder holds an item with this marker value (asked before a copy is retried).
  static bool IsItemInFolder(DispatchDriver& folder, const QString& markerValue);
  // Whether folder holds the item: looked up by its marker value, then (when messageId is not
  // empty) by its Internet message ID; nullopt when the folder could not be asked (the store's
  // words in why, when given and the store gave some).
  static std::optional<bool> FindItemInFolder(DispatchDriver& folder, const QString& markerValue, const QString& messageId,
                                              QString* why = nullptr);
  // The marker of one copy of an item: the item's key (where it has one) and a value of this
  // copy's own, so that a lookup after a failed attempt finds this copy and never an earlier copy
  // of the same item.
  static QString CopyMarker(const QString& itemKey);
  // The item key a marker carries: the marker without a copy's own value (a marker of a single
  // copy is the key itself).
  static QString MarkerItemKey(const QString& markerValue);

  // ---- e-mail address translation ------------------------------------------------------------
  // Clears the mapping, sets the recipients flag and takes the pairs of the mapping file as its
  // reader gave them (the i-th source with the i-th target; surplus entries dropped).
  void LoadEmailMapping(int translateRecipients, const QStringList& sources, const QStringList& targets);
  void ClearEmailMapping();
  // True when both lists hold entries.
  bool HasEmailMapping() const;
  // A pair whose target is not one mail address (IsMailAddress) is not applied: the entry keeps
  // its own name and address, and notApplied, when given, gets a sentence for each such entry.
  bool TranslateItemAddresses(DispatchDriver& item, QStringList* notApplied = nullptr);
  // refused, when given, gets the targets of matching pairs that were passed over as no mail address.
  QString LookupMappedAddresses(QString nameKey, QString addressKey, QString secondAddressKey, QString& mappedName,
                                QString& fourthText, QStringList* refused = nullptr);
  // flag 0 the sender, 1 the sent-representing sender.
  void WriteSenderFields(DispatchDriver& item, QString name, QString address, BYTE flag);
  void TranslateRecipient(DispatchDriver& recipient, QStringList* notApplied = nullptr);
  // "SMTP", "EX" or "" (no type: nothing is written).
  static QString AddressTypeOf(const QString& address);

  // ---- target folder index -------------------------------------------------------------------
  // Reads the target folder's contents into the duplicate register (index mode). False, with
  // the reason in failure, when the folder could not be read whole; the register then also asks
  // the folder itself for every item it does not know. A stop by the user is not a failure.
  bool IndexTargetFolder(HWND progressWindow, QString* failure = nullptr);
  bool CheckDuplicate(const QString& messageId, const QString& markerKey, const QString& tableName);
  // By the item's content key, its older keys naming items of earlier runs (CheckAndRecordItem).
  bool CheckDuplicate(const QString& contentKey, const QString& olderId, const QString& olderKey,
                      const QString& tableName);
  // The marker values the items of folder carry (one table read of the folder); nullopt, with
  // the reason in failure, when the folder could not be read whole. unmarked, when given: how many
  // of its items carry none.
  static std::optional<ItemMarkerSet> ReadFolderMarkers(DispatchDriver& folder, QString* failure = nullptr,
                                                        int* unmarked = nullptr);
  Variant MakeIndexColumns(int markerPropertyId);
  void ReleaseTargetItems();

  // ---- members -------------------------------------------------------------------------------
  DispatchDriver m_addressBook;
  int m_bTranslateRecipients = 1;
  QStringList m_lstSourceAddresses;
  QStringList m_lstTargetAddresses;
  QString m_strLastError;
  DispatchDriver m_targetFolder;
  DispatchDriver* m_pCurrentStore = nullptr;  // owned by the session that embeds the engine
  DispatchDriver m_targetItems;
  CDuplicateRegister m_duplicates;
  HWND m_hNotifyWnd;
  std::atomic<int> m_nRunState{kRunning};
  int m_nOutlookMajor = 0;
  BYTE m_bCreateMissingFolders = 1;
  QString m_strOutlookVersion;

 private:
  // Lends the current Items to the register's query mode (or none).
  void LendTargetItems();
  // The register's query-mode test: one SQL query on the Items' contents table.
  static bool IsInTargetItems(DispatchDriver& items, const QString& messageId, const QString& markerKey);
  // The same query: nullopt when it could not be asked (why as for FindItemInFolder).
  static std::optional<bool> LookUpTargetItems(DispatchDriver& items, const QString& messageId, const QString& markerKey,
                                               QString* why = nullptr);
  void EnsureOutlookMajor();
  // The id under which items has the marker property (a scratch item asked); 0 when unknown.
  static int MarkerPropertyId(DispatchDriver& items, QString* reason);
};

// The process-wide engine that holds the e-mail mapping: loaded and cleared by the filter page,
// read by the item writers under their job's gate. Made on first use, destroyed at exit.
CTargetStoreEngine& GlobalTargetStoreEngine();
