#pragma once
// The address book of a session, its address entries and the answer of a name resolution.
// Over the account's directory when it has one; without, it builds entry identifiers, answers
// empty containers and resolves nothing.

#include "companions/mapi/objects/RdoCommon.h"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace mapi {

struct AddressEntryData {
  QString name;
  QString address;          // SMTP
  QString exchangeAddress;  // the distinguished name
  QString homeMta;          // the Exchange DN of the home MTA
};

class MapiDirectory;

class RdoAddressEntry : public DispatchObject {
 public:
  static constexpr DISPID kName = 0x0;
  static constexpr DISPID kFields = 0x3;
  static constexpr DISPID kAddress = 0x7;
  static constexpr DISPID kExchangeAddress = 0x3003;

  explicit RdoAddressEntry(AddressEntryData data) : m_data(std::move(data)) {}
  Variant Invoke(DISPID dispid, unsigned short flags, const VariantList& args) override;

 private:
  AddressEntryData m_data;
};

// The entries of a container, or of a resolution.
class RdoAddressEntries : public DispatchObject {
 public:
  static constexpr DISPID kCount = 0x1;
  static constexpr DISPID kResolvedEntry = 0x5;
  static constexpr DISPID kItem = 0x9;

  explicit RdoAddressEntries(std::vector<AddressEntryData> entries) : m_entries(std::move(entries)) {}
  Variant Invoke(DISPID dispid, unsigned short flags, const VariantList& args) override;

 private:
  std::vector<AddressEntryData> m_entries;
};

// A container of the address book: the mailbox users, or the whole address list.
class RdoAddressList : public DispatchObject {
 public:
  static constexpr DISPID kAddressEntries = 0x8;
  RdoAddressList(std::shared_ptr<MapiDirectory> directory, bool wholeList)
      : m_directory(std::move(directory)), m_wholeList(wholeList) {}
  Variant Invoke(DISPID dispid, unsigned short flags, const VariantList& args) override;

 private:
  std::shared_ptr<MapiDirectory> m_directory;
  bool m_wholeList;
  std::mutex m_mutex;
  std::optional<std::vector<AddressEntryData>> m_entries;  // taken at first use
};

class RdoAddressBook : public DispatchObject {
 public:
  explicit RdoAddressBook(std::shared_ptr<MapiDirectory> directory = nullptr) : m_directory(std::move(directory)) {}
  static constexpr DISPID kAllUsers = 0x67;
  static constexpr DISPID kGAL = 0x6b;
  static constexpr DISPID kGetEntryIdFromAddress = 0x6003000A;
  static constexpr DISPID kResolveName = 0x6003000b;

  Variant Invoke(DISPID dispid, unsigned short flags, const VariantList& args) override;

 private:
  std::shared_ptr<MapiDirectory> m_directory;
};

}  // namespace mapi
