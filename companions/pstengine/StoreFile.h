#pragma once
// The engine's view of a personal folders file over our format library: items (folders,
// messages, attachments) as owned handles, record sets as plain property values, and the
// deleted-item and orphan scan.

#include "companions/pstformat/MessageStore.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstdint>
#include <map>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace pstengine {

// Item kinds and attachment kinds as the engine names them.
enum ItemKind : int { kItemUndefined = 0, kItemFolder = 1, kItemMessage = 2, kItemAttachment = 3, kItemStore = 4 };
constexpr int kAttachmentData = 'd';
constexpr int kAttachmentItem = 'i';
constexpr int kAttachmentReference = 'r';

// One property value as the file stores it. Named properties (ids from 0x8000) carry
// what the file's name-to-id map says about them, when it says anything.
struct RawProperty {
  uint32_t id = 0;
  uint32_t type = 0;
  QByteArray data;
  bool hasName = false;
  bool numericName = false;
  uint32_t nameNumber = 0;
  QString guid;  // "{xxxxxxxx-xxxx-...}"
  QString name;
};
using PropertyList = std::vector<RawProperty>;

enum class ItemSource : uint32_t { Allocated = 0, Recovered = 1, Orphan = 2 };

enum class SpecialFolder { IpmSubtree, Inbox, Outbox, SentItems, DeletedItems, Drafts, Junk };

// A folder, message, attachment or the store, read on demand.
struct Item {
  int kind = kItemUndefined;
  uint32_t nid = 0;
  pstformat::MessageStore* store = nullptr;
  std::shared_ptr<pstformat::Message> message;  // a message, or the owner of an attachment
  pstformat::Attachment attachment;
  bool foldersLoaded = false;
  bool messagesLoaded = false;
  std::vector<uint32_t> subFolders;
  std::vector<uint32_t> subMessages;
};
using ItemHandle = std::unique_ptr<Item>;

class StoreFile {
 public:
  StoreFile();
  ~StoreFile();
  StoreFile(const StoreFile&) = delete;
  StoreFile& operator=(const StoreFile&) = delete;

  // Opens by path; on failure error is one plain sentence (the detail goes to the log).
  bool Open(const QString& path, QString* error);
  void Close();
  bool IsOpen() const { return m_open; }

  // What tells this file from another of the same size: a hash of its header and the root pages
  // of its node and block indexes (empty where they cannot be read).
  QByteArray Fingerprint();

  // 32, 64 or 65 (64-bit with 4 KiB pages); 'p', 'o' or 'a'.
  int FormatBits() const;
  int ContentType() const;
  // Whether what has been read so far found the file's node or block index damaged (pages that
  // failed their checks, keys out of order, entries pointing at the wrong pages).
  bool IndexDamaged() const;

  ItemHandle RootFolder(QString* error = nullptr);
  // The top of the folders the store shows its user: the folder the message store names as its
  // IPM subtree; where the store object cannot say, the root's child named as the top of the
  // personal folders; else the root itself. Folders outside it are the store's own (search
  // folders, views, reminders and the like).
  ItemHandle StoreRoot();
  // The store's display name, empty where the store object has none.
  QString StoreName();
  // The special folders as the store itself names them, by folder node: the message store's
  // entry ids of its IPM subtree, outbox, deleted items and sent mail, the root's and the Inbox's
  // of the drafts and the junk mail (PR_ADDITIONAL_REN_ENTRYIDS), whether they are entry ids of
  // this file or an Exchange mailbox's long-term ids (an offline store's, found by the folders'
  // own ids); where the message store names none of its mail folders (an offline store's does
  // not), the store's well-known folders by their ids.
  std::map<uint32_t, SpecialFolder> SpecialFolders();
  ItemHandle MessageStore();
  // Folders the root does not reach (their parents are lost or loop), one for each such chain:
  // the tree shows them, with what lies below them, below its top.
  std::vector<uint32_t> StrayFolders();
  ItemHandle ItemById(uint32_t identifier, QString* error = nullptr);

  // Finds the deleted messages still in the file; false when it was aborted.
  bool RecoverItems(QString* error);
  // Asks a running recovery to stop; safe from another thread.
  void SignalAbort();

  int RecoveredCount();
  int OrphanCount();
  ItemHandle RecoveredItem(int index);
  ItemHandle OrphanItem(int index);
  ItemHandle ItemFrom(ItemSource source, uint32_t identifier, int index);

 private:
  ItemHandle MessageItem(uint32_t nid, const pstformat::NodeLocation& where);
  uint32_t StoreRootNid();
  void FindOrphans();

  std::unique_ptr<pstformat::MessageStore> m_store;
  bool m_open = false;
  std::atomic<bool> m_abort{false};
  std::vector<pstformat::NodeEntry> m_recovered;
  std::mutex m_orphansMutex;  // the orphan list is made by the first reader that needs it
  bool m_orphansFound = false;
  std::vector<uint32_t> m_orphans;
};

// Whether a folder name is one that Outlook and other writers give the top of the personal
// folders (a name of the file's own, not the user's).
bool NamesTopOfFolders(const QString& name);

// Item helpers.
uint32_t ItemIdentifier(Item* item);
int ItemType(Item* item);
bool IsFolderType(int itemType);
QString FolderName(Item* folder);
int SubFolderCount(Item* folder);
ItemHandle SubFolder(Item* folder, int index);
int SubMessageCount(Item* folder);
// Whether the folder holds any message, without listing them where its table and its own count
// agree that it holds none.
bool HoldsMessages(Item* folder);
ItemHandle SubMessage(Item* folder, int index);
int SubAssociatedCount(Item* folder);

// The messages of a folder as its contents table lists them: each row gives the message's
// identifier and header without the message being opened. The messages that name the folder as
// their parent and the table leaves out (or lists in rows too damaged to name them) are opened
// one by one after the rows; where the table cannot be read, all of them are.
class FolderListing {
 public:
  explicit FolderListing(Item* folder);
  int Count() const;
  // Whether the folder's contents could not be read at all (the file shrank or went away): a
  // Count() of 0 then says nothing of what the folder holds.
  bool Unreadable() const { return m_unreadable; }
  // False where the row (or, without a table, the message) cannot be read. The header's values
  // may be the listing's own bytes: it is valid while the listing lives (copy it to keep it).
  bool Row(int index, uint32_t* identifier, PropertyList* header) const;
  // The header of the message itself, in place of its row: false (header left as it was) where
  // the message cannot be read.
  bool ItemRow(uint32_t nid, PropertyList* header) const;
  // A row checked against the message it names: each value the row holds, and its sender, as the
  // message holds them (a row may be stale). The row is left as it was where the message cannot
  // be read.
  void CheckRow(uint32_t nid, PropertyList* header) const;

 private:
  void Reconcile(uint32_t folderNid);
  // The ids this file gives an appointment's start and end: the start date, the named start of the
  // appointment set, the end date, the named end (0 where the file's map names none).
  const std::vector<uint16_t>& AppointmentDateIds() const;

  pstformat::MessageStore* m_store = nullptr;
  bool m_unreadable = false;
  std::unique_ptr<pstformat::TableContext> m_table;
  std::vector<uint32_t> m_byParent;
  // Where the table and the folder's messages disagree: each item listed, a row of the table
  // (row >= 0) or a message read from its node (nid; 0 where a damaged row names nothing).
  struct Entry {
    int row = -1;
    uint32_t nid = 0;
  };
  std::vector<Entry> m_entries;
  mutable std::vector<uint16_t> m_appointmentDateIds;
};

// Every property of the given record set of an item (the item's own set is 0).
PropertyList ReadRecordSet(Item* item, int setIndex);
int RecordSetCount(Item* item);

// Recipients: one property list per recipient.
std::vector<PropertyList> ReadRecipients(Item* message);

int AttachmentCount(Item* message);
ItemHandle Attachment(Item* message, int index);
// kAttachmentData, kAttachmentItem, kAttachmentReference or 0.
int AttachmentKind(Item* attachment);
// The attachment's data; false when it cannot be read whole or is larger than limit.
bool AttachmentData(Item* attachment, QByteArray* data, qint64 limit = -1);
qint64 AttachmentDataSize(Item* attachment);
// The attachment's data as a stream read block by block; valid while the file stays open.
bool OpenAttachmentStream(Item* attachment, pstformat::AttachmentStream* stream);
ItemHandle EmbeddedItem(Item* attachment);

// A value of an item's own record set that the file names but whose data could not be read,
// with the size the file gives it (-1 when unknown).
struct LostValue {
  uint32_t id = 0;
  int64_t size = -1;
  int64_t kept = 0;        // bytes of it read and handed on, where it was read in part
  int64_t overLimit = -1;  // where it is sound but larger than the most read of one value: that most
};
std::vector<LostValue> LostValues(Item* item);
// Whether an attachment's object and data can be read whole.
bool AttachmentReadable(Item* attachment);

// Whether the item's message class is an appointment's or a meeting item's.
bool IsAppointmentItem(const PropertyList& props);

// The store counts a recurring appointment's changed occurrences, kept in hidden embedded items,
// among its attachments. For an appointment row that says it has attachments, message (the item
// itself, opened only then) decides: when none of them is the user's own (util/UserAttachment),
// the row's has-attachments flags are cleared, so that the list, search and saves count the
// attachments the user sees.
void CheckAppointmentAttachments(PropertyList* header, const std::function<ItemHandle()>& message);

// Value lookups in a property list.
const RawProperty* FindProperty(const PropertyList& props, uint32_t id);
// A text value ends at its first NUL (Ended), or is read whole with its NULs left out (Dropped).
enum class NulInText { Ended, Dropped };
QString PropertyText(const RawProperty* prop, NulInText nul = NulInText::Ended);
QString DecodeAnsi(const QByteArray& bytes);
uint32_t PropertyULong(const RawProperty* prop);
// The node an entry identifier of this file names (its last four bytes), or 0.
uint32_t EntryIdNid(const RawProperty* entryId);

}  // namespace pstengine
