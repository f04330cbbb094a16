#pragma once
// The folder object, its sub-folder collection and its items collection.

#include "companions/mapi/PstStore.h"
#include "companions/mapi/RdoCommon.h"
#include "companions/mapi/SessionState.h"

namespace mapi {

// Where a folder lives: the session that opened it and the store's backend.
struct FolderPlace {
  ObjectRef<DispatchObject> session;
  std::shared_ptr<SessionState> state;
  SessionStore store;
  std::uint32_t nid = 0;
};

class RdoFolder : public DispatchObject {
 public:
  static constexpr DISPID kName = 0x0;
  static constexpr DISPID kSave = 0x6;
  static constexpr DISPID kParent = 0xb;
  static constexpr DISPID kStore = 0xe;
  static constexpr DISPID kItems = 0x11;
  static constexpr DISPID kFolders = 0x12;
  static constexpr DISPID kSession = 0x3ef;

  explicit RdoFolder(FolderPlace place) : m_place(std::move(place)) {}
  Variant Invoke(DISPID dispid, unsigned short flags, const VariantList& args) override;
  const FolderPlace& Place() const { return m_place; }

 private:
  FolderPlace m_place;
};

class RdoFolders : public DispatchObject {
 public:
  static constexpr DISPID kCount = 0x1;
  static constexpr DISPID kAdd = 0x4;
  static constexpr DISPID kItem = 0x9;
  static constexpr DISPID kMAPITable = 0xd;

  explicit RdoFolders(FolderPlace parent) : m_parent(std::move(parent)) {}
  Variant Invoke(DISPID dispid, unsigned short flags, const VariantList& args) override;

 private:
  FolderPlace m_parent;
};

class RdoItems : public DispatchObject {
 public:
  static constexpr DISPID kCount = 0x1;
  static constexpr DISPID kAdd = 0x4;
  static constexpr DISPID kMAPITable = 0xd;

  explicit RdoItems(FolderPlace folder) : m_folder(std::move(folder)) {}
  Variant Invoke(DISPID dispid, unsigned short flags, const VariantList& args) override;

 private:
  FolderPlace m_folder;
};

// A folder object for a node of the place's store.
Variant FolderObject(const FolderPlace& place, std::uint32_t nid);

}  // namespace mapi
