#pragma once
// The folder object, its sub-folder collection and its items collection.

#include "companions/mapi/stores/PstStore.h"
#include "companions/mapi/objects/RdoCommon.h"
#include "companions/mapi/logon/SessionState.h"

namespace mapi {

// Where a folder lives: the session that opened it and the store's backend.
struct FolderPlace {
  ObjectRef<DispatchObject> session;
  std::shared_ptr<SessionState> state;
  SessionStore store;
  std::uint32_t nid = 0;
  // Live mailboxes: the folder's path of display names under the namespace root, and whether it
  // is the store's root above the namespace root.
  QStringList path;
  bool storeRoot = false;
};

class RdoFolder : public DispatchObject {
 public:
  static constexpr DISPID kName = 0x0;
  // Live mailboxes: returns what the check of late copies tells (LateCopyNotesValue), else nothing.
  static constexpr DISPID kSave = 0x6;
  static constexpr DISPID kParent = 0xb;
  static constexpr DISPID kStore = 0xe;
  static constexpr DISPID kItems = 0x11;
  static constexpr DISPID kFolders = 0x12;
  static constexpr DISPID kSession = 0x3ef;
  // Live mailboxes: the folder's path as the server holds it, where that is not its path of
  // names (a name cut, or a level placed higher up); empty otherwise, and for every PST folder.
  static constexpr DISPID kHeldAs = 0x60030010;

  explicit RdoFolder(FolderPlace place) : m_place(std::move(place)) {}
  // A live mailbox's folder let go: the job is done with it, and the copies of its items whose
  // link died are looked at again (a body the server got late is stored twice).
  ~RdoFolder() override;
  Variant Invoke(DISPID dispid, unsigned short flags, const VariantList& args) override;
  const FolderPlace& Place() const { return m_place; }

 private:
  // The members every folder answers alike, whatever its store; nothing for the others.
  std::optional<Variant> InvokeCommon(DISPID dispid, unsigned short flags);
  // The members whose answer depends on a live mailbox's backend (RdoMailboxMembers.cpp).
  Variant InvokeMailbox(DISPID dispid, unsigned short flags, const VariantList& args);
  FolderPlace m_place;
};

class RdoFolders : public DispatchObject {
 public:
  static constexpr DISPID kCount = 0x1;
  static constexpr DISPID kAdd = 0x4;
  static constexpr DISPID kItem = 0x9;
  static constexpr DISPID kMAPITable = 0xd;
  // SameName(listed, wanted): whether a sub-folder listed under the first name is the one the
  // second names, as the store tells its folders' names apart (Item by name does the same).
  static constexpr DISPID kSameName = 0x60030011;

  explicit RdoFolders(FolderPlace parent) : m_parent(std::move(parent)) {}
  Variant Invoke(DISPID dispid, unsigned short flags, const VariantList& args) override;

 private:
  Variant InvokeMailbox(DISPID dispid, unsigned short flags, const VariantList& args);
  // The children of a live mailbox's folder, listed once per collection object.
  const std::vector<ImapFolderEntry>& MailboxChildren();

  FolderPlace m_parent;
  std::mutex m_mutex;
  std::optional<std::vector<ImapFolderEntry>> m_children;
};

class RdoItems : public DispatchObject {
 public:
  static constexpr DISPID kCount = 0x1;
  static constexpr DISPID kAdd = 0x4;
  static constexpr DISPID kMAPITable = 0xd;

  explicit RdoItems(FolderPlace folder) : m_folder(std::move(folder)) {}
  Variant Invoke(DISPID dispid, unsigned short flags, const VariantList& args) override;

 private:
  Variant InvokeMailbox(DISPID dispid, unsigned short flags, const VariantList& args);
  FolderPlace m_folder;
};

// A folder object for a node of the place's store.
Variant FolderObject(const FolderPlace& place, std::uint32_t nid);
// Appends an item to a folder of a live mailbox; failures raise as the item's Save.
void SaveToMailbox(const FolderPlace& folder, const MapiMessage& message);
// Removes a saved item from its live mailbox's folder, found by its marker or message id;
// failures raise as the item's Delete.
void DeleteFromMailbox(const FolderPlace& folder, const MapiMessage& message);
// A folder object of a live mailbox's store.
Variant MailboxFolderObject(const FolderPlace& place, const QStringList& path, bool storeRoot = false);

}  // namespace mapi
