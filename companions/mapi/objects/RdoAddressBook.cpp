/*
 * Serves the address book's automation objects. The book hands out address lists and resolves
 * names against an optional directory; a list fetches its people once and passes them to an
 * entries collection, which gives single entries by position. Every Invoke first goes through the
 * call log and fault injection, so an injected fault is raised before any flag or member check.
 */
#include "companions/mapi/objects/RdoAddressBook.h"

#include "companions/mapi/objects/EntryIds.h"
#include "companions/mapi/stores/MapiDirectory.h"
#include "companions/mapi/objects/MapiStandInControl.h"

namespace mapi {

Variant RdoAddressEntry::Invoke(DISPID dispid, unsigned short flags, const VariantList& args) {
  MapiStandInControl::Instance().Enter(QStringLiteral("AddressEntry"), dispid, flags, args);
  // Every member here is a property read; the flags are checked before the dispid is looked at.
  Expect(flags, DISPATCH_PROPERTYGET);
  switch (dispid) {
    case kName:
      return Variant(m_data.name);
    case kAddress:
      return Variant(m_data.address);
    case kExchangeAddress:
      return Variant(m_data.exchangeAddress);
    case kFields: {
      constexpr std::uint16_t PR_EMS_AB_OBJ_DIST_NAME = 0x803C;
      constexpr std::uint16_t PR_EMS_AB_HOME_MTA = 0x8007;
      // The argument is a full tag and only its id half is compared, so both 0x803C001F and
      // 0x803C001E give the Exchange address.
      const std::uint32_t tag = static_cast<std::uint32_t>(Arg(args, 0).ToInt());
      if (TagId(tag) == PR_EMS_AB_OBJ_DIST_NAME && !m_data.exchangeAddress.isEmpty())
        return Variant(m_data.exchangeAddress);
      if (TagId(tag) == PR_EMS_AB_HOME_MTA && !m_data.homeMta.isEmpty()) return Variant(m_data.homeMta);
      // An unknown tag, or a known one whose value is empty, reads as empty.
      return Variant();
    }
    default:
      ThrowMemberNotFound();
  }
}

Variant RdoAddressEntries::Invoke(DISPID dispid, unsigned short flags, const VariantList& args) {
  MapiStandInControl::Instance().Enter(QStringLiteral("AddressEntries"), dispid, flags, args);
  const int count = static_cast<int>(m_entries.size());
  switch (dispid) {
    case kCount:
      Expect(flags, DISPATCH_PROPERTYGET);
      return Variant(count);
    case kResolvedEntry:
      Expect(flags, DISPATCH_METHOD | DISPATCH_PROPERTYGET);
      // ResolvedEntry is the first entry; an empty collection raises NotFound.
      if (!count) ThrowMapi(QStringLiteral("AddressEntries"), QStringLiteral("ResolvedEntry"), MapiCode::NotFound);
      return Hand(new RdoAddressEntry(m_entries.front()));
    case kItem: {
      Expect(flags, DISPATCH_METHOD | DISPATCH_PROPERTYGET);
      const int position = Arg(args, 0).ToInt();
      // Positions are 1-based: with three entries, Item(1) to Item(3) work, while Item(0) or
      // Item(4) raise NotFound naming the position.
      if (position < 1 || position > count)
        ThrowMapi(QStringLiteral("AddressEntries"), QStringLiteral("Item"), MapiCode::NotFound,
                  QStringLiteral("no entry at position %1").arg(position));
      return Hand(new RdoAddressEntry(m_entries[static_cast<std::size_t>(position - 1)]));
    }
    default:
      ThrowMemberNotFound();
  }
}

Variant RdoAddressList::Invoke(DISPID dispid, unsigned short flags, const VariantList& args) {
  MapiStandInControl::Instance().Enter(QStringLiteral("AddressList"), dispid, flags, args);
  if (dispid != kAddressEntries) ThrowMemberNotFound();
  Expect(flags, DISPATCH_PROPERTYGET);
  // The lock guards the one-time fill of m_entries, so concurrent first reads query the directory
  // only once.
  std::lock_guard lock(m_mutex);
  // Once filled, even with an empty list, the entries are reused and the directory is not asked
  // again. A failed query throws before the assignment, so the next read tries again.
  if (!m_entries) {
    std::vector<AddressEntryData> entries;
    if (m_directory) {
      MapiFailure failure{};
      // A list made for GAL asks for the whole address list; one made for AllUsers asks for the
      // mailbox users.
      const auto people = m_wholeList ? m_directory->AddressList(&failure) : m_directory->MailboxUsers(&failure);
      if (!people) ThrowMapi(QStringLiteral("AddressList"), QStringLiteral("AddressEntries"), failure.code, failure.detail);
      // Entries from a list carry no home MTA, unlike those from ResolveName.
      for (const DirectoryPerson& p : *people) entries.push_back({p.name, p.mail, p.legacyDn, {}});
    }
    m_entries = std::move(entries);
  }
  return Hand(new RdoAddressEntries(*m_entries));
}

Variant RdoAddressBook::Invoke(DISPID dispid, unsigned short flags, const VariantList& args) {
  MapiStandInControl::Instance().Enter(QStringLiteral("AddressBook"), dispid, flags, args);
  switch (dispid) {
    case kAllUsers:
    case kGAL:
      Expect(flags, DISPATCH_PROPERTYGET);
      return Hand(new RdoAddressList(m_directory, dispid == kGAL));
    case kGetEntryIdFromAddress: {
      Expect(flags, DISPATCH_METHOD);
      const QString name = Arg(args, 0).ToString();
      const QString type = Arg(args, 1).ToString();
      const QString address = Arg(args, 2).ToString();
      // An address made only of blanks is rejected before any id is built.
      if (address.trimmed().isEmpty())
        ThrowMapi(QStringLiteral("AddressBook"), QStringLiteral("GetEntryIdFromAddress"), MapiCode::InvalidParameter,
                  QStringLiteral("the address is empty"));
      // Only type EX, in any case, gets an address-book entry id built from the address alone; any
      // other type gets a one-off id from name, type and address, and both are returned as hex
      // text.
      const bool exchange = type.compare(QLatin1String("EX"), Qt::CaseInsensitive) == 0;
      return Variant(HexText(exchange ? AddressBookEntryId(address) : OneOffEntryId(name, type, address)));
    }
    case kResolveName: {
      Expect(flags, DISPATCH_METHOD);
      if (!m_directory) return Hand(new RdoAddressEntries({}));  // no directory: nothing resolves
      MapiFailure failure{};
      const auto people = m_directory->Resolve(Arg(args, 0).ToString(), &failure);
      if (!people) ThrowMapi(QStringLiteral("AddressBook"), QStringLiteral("ResolveName"), failure.code, failure.detail);
      std::vector<AddressEntryData> entries;
      // Each resolved person also gets its home MTA from the directory, which the entry's Fields
      // member can then return.
      for (const DirectoryPerson& p : *people) entries.push_back({p.name, p.mail, p.legacyDn, m_directory->HomeMtaDn(p)});
      return Hand(new RdoAddressEntries(std::move(entries)));
    }
    default:
      ThrowMemberNotFound();
  }
}

}  // namespace mapi
