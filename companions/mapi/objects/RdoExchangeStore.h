#pragma once
// The Exchange-store helper of a live mailbox's store: store identifiers built from directory
// names, and the table of a server's mailboxes.

#include "companions/mapi/objects/RdoCommon.h"
#include "companions/mapi/logon/SessionState.h"

namespace mapi {

class RdoExchangeStore : public DispatchObject {
 public:
  static constexpr DISPID kStoreEntryIdFromDns = 0x60020000;
  static constexpr DISPID kServerMailboxTable = 0x60020002;

  explicit RdoExchangeStore(std::shared_ptr<SessionState> state) : m_state(std::move(state)) {}
  Variant Invoke(DISPID dispid, unsigned short flags, const VariantList& args) override;

 private:
  Variant StoreEntryIdFromDns(const VariantList& args);
  Variant ServerMailboxTable(const VariantList& args);

  std::shared_ptr<SessionState> m_state;
};

// The home server of a mailbox owner in the directory: its legacy DN and cn; empty without.
DirectoryPerson DirectoryEntryOf(const SessionAccount& account, const QString& owner);

}  // namespace mapi
