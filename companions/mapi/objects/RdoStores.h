/*
 * Declares the store collection and the single-store dispatch objects with the DISPIDs each Invoke
 * switches on. Both keep the session object and the shared SessionState; RdoStore also holds one
 * SessionStore, which carries either a PST file or a live mailbox.
 */
#pragma once
// The store collection of a session and the store object.

#include "companions/mapi/objects/RdoCommon.h"
#include "companions/mapi/logon/SessionState.h"

namespace mapi {

class RdoStore : public DispatchObject {
 public:
  static constexpr DISPID kFields = 0x3;  // property get: PR_RECORD_KEY of a PST store
  static constexpr DISPID kCommit = 0x6;
  static constexpr DISPID kGetFolderFromID = 0x8;
  static constexpr DISPID kEntryID = 0x9;
  static constexpr DISPID kName = 0xa;
  static constexpr DISPID kRemove = 0xb;
  static constexpr DISPID kStoreKind = 0x65;
  static constexpr DISPID kRootFolder = 0x67;
  static constexpr DISPID kIPMRootFolder = 0x68;
  static constexpr DISPID kGetDefaultFolder = 0x69;
  static constexpr DISPID kFlush = 0x60040001;
  // The stand-in's own: the most bytes the PST file may take (property put; 0 for no limit).
  static constexpr DISPID kSizeLimit = 0x60040100;
  // On a PST store these fall to the default case of Invoke and raise member-not-found.
  static constexpr DISPID kExchangeStore = 0x6005000c;
  static constexpr DISPID kServerDN = 0x6005000e;
  static constexpr DISPID kServerName = 0x6005000f;
  static constexpr DISPID kIsArchive = 0x60050025;

  RdoStore(DispatchObject* session, std::shared_ptr<SessionState> state, SessionStore store)
      : m_session(session), m_state(std::move(state)), m_store(std::move(store)) {}
  Variant Invoke(DISPID dispid, unsigned short flags, const VariantList& args) override;

  // Null for a store opened as another user's mailbox, which holds no PST.
  const std::shared_ptr<PstStore>& Pst() const { return m_store.pst; }
  QString EntryIdText() const;

 private:
  // The members of a live mailbox's store (RdoMailboxMembers.cpp).
  Variant InvokeMailbox(DISPID dispid, unsigned short flags, const VariantList& args);

  ObjectRef<DispatchObject> m_session;
  std::shared_ptr<SessionState> m_state;
  // Held by value; whether its mailbox member is set decides which Invoke path runs.
  SessionStore m_store;
};

class RdoStores : public DispatchObject {
 public:
  static constexpr DISPID kItem = 0x0;
  static constexpr DISPID kCount = 0x2;
  static constexpr DISPID kGetStore = 0x3;
  static constexpr DISPID kDefaultStore = 0x4;
  static constexpr DISPID kAddPSTStore = 0x5;
  static constexpr DISPID kGetStoreByName = 0x6;
  static constexpr DISPID kGetPublicFolders = 0x7;
  static constexpr DISPID kAddPstStoreWithPassword = 0x6002000E;
  static constexpr DISPID kGetSharedMailbox = 0x6002000f;
  static constexpr DISPID kGetStoreFromStore = 0x60020010;
  static constexpr DISPID kGetArchiveMailbox = 0x60020011;

  RdoStores(DispatchObject* session, std::shared_ptr<SessionState> state)
      : m_session(session), m_state(std::move(state)) {}
  Variant Invoke(DISPID dispid, unsigned short flags, const VariantList& args) override;

 private:
  // Shared by Item and GetStore: by name or 1-based position, with member naming the caller in
  // errors.
  Variant Find(const QString& member, const Variant& key) const;
  Variant AddPst(const QString& member, const QString& path, int format, const QString& displayName,
                 const QString& password);
  // Another user's mailbox or archive over the session's account.
  Variant OpenUserStore(const QString& member, const QString& owner, bool archive, bool admin, bool addToSession);
  // Passed to every RdoStore the collection creates, so each store reaches the same session and
  // state.
  ObjectRef<DispatchObject> m_session;
  std::shared_ptr<SessionState> m_state;
};

}  // namespace mapi
