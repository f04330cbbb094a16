#pragma once
// The messaging layer: the store, its folders with their hierarchy and contents tables,
// messages with recipients and attachments (streamed on demand) and embedded messages.
// Nothing is read until asked; where a table cannot be read it is rebuilt from the objects'
// own parent links.

#include "companions/pstformat/NameToIdMap.h"
#include "companions/pstformat/TableContext.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

namespace pstformat {

constexpr uint16_t kPidDisplayName = 0x3001;
constexpr uint16_t kPidSubject = 0x0037;
constexpr uint16_t kPidMessageClass = 0x001A;
constexpr uint16_t kPidBody = 0x1000;
constexpr uint16_t kPidHtml = 0x1013;
constexpr uint16_t kPidRtfCompressed = 0x1009;
constexpr uint16_t kPidSenderName = 0x0C1A;
constexpr uint16_t kPidAttachData = 0x3701;
constexpr uint16_t kPidAttachMethod = 0x3705;
constexpr uint16_t kPidAttachSize = 0x0E20;
constexpr uint16_t kPidMessageFlags = 0x0E07;
constexpr uint16_t kPidHasAttachments = 0x0E1B;
constexpr uint32_t kMessageFlagHasAttach = 0x10;
// The message's recipients and attachments as a whole, where they are named as lost.
constexpr uint16_t kPidMessageRecipients = 0x0E12;
constexpr uint16_t kPidMessageAttachments = 0x0E13;

class MessageStore;

// An attachment's bytes, read one block at a time.
class AttachmentStream {
 public:
  int64_t Size() const { return m_size; }
  // Reads up to size bytes at offset; returns the bytes read, -1 where a block cannot be read.
  int64_t Read(int64_t offset, char* buffer, int64_t size);
  // The whole stream; false when it is larger than limit or could not be read whole, in which
  // case data keeps the part that could be read.
  bool ReadAll(QByteArray* data, int64_t limit = -1);
  // Whether the data is whole: its tree gives every block it names and as much as it declares,
  // and every block can be read (each is read once, nothing is kept).
  bool Readable();

 private:
  friend class Message;
  NodeDatabase* m_db = nullptr;
  QByteArray m_inline;  // a value held in the heap
  std::vector<uint64_t> m_blocks;
  std::vector<int64_t> m_blockStarts;  // offset of each block, then the end
  int64_t m_size = 0;
  bool m_whole = true;  // false: the data tree is short of what it declares or names
  int m_cachedIndex = -1;
  QByteArray m_cached;
};

struct Attachment {
  uint32_t nid = 0;
  bool readable = false;
  PropertyValues props;
  SubnodeMap subnodes;
  int method() const;  // PidTagAttachMethod, 0 when absent
  bool IsEmbeddedMessage() const;
};

class Message {
 public:
  bool IsValid() const { return m_valid; }
  // Whether the message's own properties could not be read and the row its folder's contents
  // table holds for it stands in for them.
  bool FromListing() const { return m_fromListing; }
  uint32_t Nid() const { return m_nid; }
  // Whether the message's recipient table, or its attachment table, is lost: it names a subnode
  // tree that gives nothing (its pointer does not resolve), or only part of what the tree names and
  // not that table. Values kept as subnodes that are lost say so themselves.
  bool RecipientTableLost() const { return m_recipientTableLost; }
  bool AttachmentTableLost() const { return m_attachmentTableLost; }
  // Whether the message's own property tree names nodes that cannot be read: some of its
  // properties are missing from Properties().
  bool PropertiesDamaged() const { return m_props.Damaged(); }
  // The blocks the message was read from.
  const NodeLocation& Location() const { return m_where; }
  // Values in subnodes larger than 1 MiB (a long body, a big RTF or HTML) are left unread here
  // (PropertyValue::subnode names them) until ReadLargeValues reads them.
  const PropertyValues& Properties() const { return m_props.Values(); }
  const PropertyValue* Find(uint16_t id) const { return m_props.Find(id); }
  // Reads whole the values Load left unread, for a job that hands the message on. A value that
  // cannot be read whole is marked not readable, with what could be read; one larger than 256 MiB
  // is not read and says so.
  void ReadLargeValues();

  std::vector<PropertyValues> Recipients() const;
  int AttachmentCount() const;
  Attachment AttachmentAt(int index) const;
  bool OpenAttachmentData(const Attachment& attachment, AttachmentStream* stream) const;
  // The message an attachment embeds; invalid when it has none or it cannot be read.
  Message EmbeddedMessage(const Attachment& attachment) const;

 private:
  friend class MessageStore;
  bool Load(MessageStore* store, uint32_t nid, const NodeLocation& where, QString* error);
  void LoadAttachmentTable() const;
  // Sets what is lost of the subnodes m_props holds; whole: the walk of the tree took in all of it.
  void NoteLostSubnodes(bool whole);

  MessageStore* m_store = nullptr;
  uint32_t m_nid = 0;
  bool m_valid = false;
  bool m_fromListing = false;
  bool m_recipientTableLost = false;
  bool m_attachmentTableLost = false;
  NodeLocation m_where;
  PropertyContext m_props;
  mutable bool m_attachmentTableLoaded = false;
  mutable std::shared_ptr<TableContext> m_attachments;
};

class MessageStore {
 public:
  bool Open(const QString& path, QString* reason, QString* detail);
  void Close();
  NodeDatabase& Nodes() { return m_db; }
  // The name-to-id map, read on first use; empty where it cannot be read.
  const NameToIdMap& Names();
  bool NamesReadable();

  bool StoreProperties(PropertyContext* pc, QString* error = nullptr);
  bool FolderProperties(uint32_t nid, PropertyContext* pc, QString* error = nullptr);
  // The folder's display name; where its own properties cannot be read, the name its row in its
  // parent's hierarchy table gives.
  QString FolderName(uint32_t nid);

  // Sub-folders from the hierarchy table, then those that name the folder as their parent and
  // the table does not list; rebuilt from parent links alone when it cannot be read.
  std::vector<uint32_t> SubFolders(uint32_t folderNid, bool* rebuilt = nullptr);
  // Messages from the contents table (in its row order; rows naming one message more than once,
  // or a message of another folder, are passed over), then those that name the folder as their parent and the table
  // does not list; rebuilt from parent links alone when it cannot be read.
  std::vector<uint32_t> FolderMessages(uint32_t folderNid, bool* rebuilt = nullptr);
  // Whether a contents-table row of the folder that names nid names a message another folder
  // holds by its node: not an item of this folder (only a search folder's rows name messages
  // elsewhere), but a damaged row.
  bool MessageOfAnotherFolder(uint32_t folderNid, uint32_t nid);
  // Whether the folder holds any message: one the index says is its own, or a row of its
  // contents table.
  bool HoldsMessages(uint32_t folderNid);
  // The contents table itself, for listing without opening each message.
  bool ContentsTable(uint32_t folderNid, TableContext* table, QString* error = nullptr);
  // The folder's sub-folders (folders) or messages that name it as their parent.
  std::vector<uint32_t> ChildrenByParent(uint32_t parentNid, bool folders);
  // Folder-associated messages.
  std::vector<uint32_t> AssociatedMessages(uint32_t folderNid);

  // A message by its node; where its own properties cannot be read, its folder's contents-table
  // row stands in for them (see Message::FromListing).
  Message OpenMessage(uint32_t nid, QString* error = nullptr);
  // Some of a message's own properties (ids) as a list shows them: values kept in subnodes
  // larger than a few KB are left unread, and nothing else of the message is read. False where
  // its properties cannot be read.
  bool ListingProperties(uint32_t nid, std::span<const uint16_t> ids, PropertyContext* properties);
  Message OpenMessageAt(uint32_t nid, const NodeLocation& where, QString* error = nullptr);

  // The folder and every folder below it as the tree finds them (SubFolders: hierarchy tables and
  // parent links), each once however the file loops.
  std::set<uint32_t> FoldersBelow(uint32_t folderNid);
  // Folder nodes of the index that the root does not reach: their chain of parents ends at a
  // folder that is lost, or turns in a loop (a folder its own parent, folders each other's). One
  // folder heads each such chain (the last before the lost one; in a loop its lowest id); the
  // rest lie below the heads. Found from the index alone where every chain reaches the root.
  std::vector<uint32_t> StrayFolders();
  // Every folder the tree shows: those the root reaches, then those below the stray folders.
  std::set<uint32_t> TreeFolders();
  // Messages of the index that no folder of the tree lists: their parent is no folder of the tree
  // and no contents table of one names them.
  std::vector<uint32_t> OrphanMessages();
  // Deleted messages still in the file: nodes the index no longer holds whose property context
  // reads as a real message, each message once (the newest of its versions and copies). Stops
  // early when abort becomes true.
  std::vector<NodeEntry> DeletedMessages(const std::atomic<bool>* abort = nullptr);
  // Whether a message is an item a person would see (not settings, views or other associated
  // contents) with anything a person would call content: a subject, sender, body, recipients
  // or an attachment.
  static bool IsRealMessage(const Message& message);

 private:
  // listed, then the children by parent it does not hold.
  std::vector<uint32_t> WithUnlistedChildren(std::vector<uint32_t> listed, uint32_t parentNid, bool folders);
  // Gives messages found only by their property-context block (bidSub 0) the subnode block of
  // unreferenced ones (looseTrees) whose attachments and recipients fit them.
  void TieSubnodeTrees(std::vector<NodeEntry>* messages, const std::vector<uint64_t>& looseTrees);
  bool LoadFromContentsRow(Message* message, const NodeEntry& node);
  NodeDatabase m_db;
  // Each folder a hierarchy table listed, with the folder whose table it is: where a folder's own
  // node is lost, its row there still names it.
  std::mutex m_listedMutex;
  std::unordered_map<uint32_t, uint32_t> m_listedIn;
  // The contents table LoadFromContentsRow read last, and its folder.
  std::mutex m_rowsMutex;
  uint32_t m_rowsFolder = 0;
  std::shared_ptr<TableContext> m_rowsTable;
  // The name map is read once, by whichever reader asks first; after that it only is read.
  std::mutex m_namesMutex;
  std::atomic<bool> m_namesLoaded{false};
  bool m_namesReadable = false;
  NameToIdMap m_names;
};

}  // namespace pstformat
