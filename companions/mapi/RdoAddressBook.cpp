/*
 * Answers automation calls on address-book objects that have no directory behind them. The book
 * hands out empty lists, name resolution finds nothing, and entry ids are built from the address
 * text alone. Each Invoke first passes the call to MapiStandInControl::Enter. That logs the call
 * and throws any injected fault before the flags or arguments are checked.
 */
#include "companions/mapi/RdoAddressBook.h"

#include "companions/mapi/EntryIds.h"
#include "companions/mapi/MapiStandInControl.h"

namespace mapi {

Variant RdoAddressEntry::Invoke(DISPID dispid, unsigned short flags, const VariantList& args) {
  MapiStandInControl::Instance().Enter(QStringLiteral("AddressEntry"), dispid, flags, args);
  // Every member of an entry is a property get.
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
      // The argument is a whole property tag; only its id, as TagId gives it, is compared, so any
      // property type with that id matches.
      const std::uint32_t tag = static_cast<std::uint32_t>(Arg(args, 0).ToInt());
      if (TagId(tag) == PR_EMS_AB_OBJ_DIST_NAME && !m_data.exchangeAddress.isEmpty())
        return Variant(m_data.exchangeAddress);
      // Any other tag, or an entry without an Exchange address, gives an empty Variant.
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
      if (!count) ThrowMapi(QStringLiteral("AddressEntries"), QStringLiteral("ResolvedEntry"), MapiCode::NotFound);
      // The resolved entry is the first entry; an empty collection raises NotFound instead.
      return Hand(new RdoAddressEntry(m_entries.front()));
    case kItem: {
      Expect(flags, DISPATCH_METHOD | DISPATCH_PROPERTYGET);
      const int position = Arg(args, 0).ToInt();
      // Positions are 1-based: with three entries, 1 reads m_entries[0] and 3 reads m_entries[2],
      // while 0 or 4 raise NotFound naming the position.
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
  // The list never holds entries.
  return Hand(new RdoAddressEntries({}));
}

Variant RdoAddressBook::Invoke(DISPID dispid, unsigned short flags, const VariantList& args) {
  MapiStandInControl::Instance().Enter(QStringLiteral("AddressBook"), dispid, flags, args);
  switch (dispid) {
    case kAllUsers:
    case kGAL:
      Expect(flags, DISPATCH_PROPERTYGET);
      return Hand(new RdoAddressList);
    case kGetEntryIdFromAddress: {
      Expect(flags, DISPATCH_METHOD);
      const QString name = Arg(args, 0).ToString();
      const QString type = Arg(args, 1).ToString();
      const QString address = Arg(args, 2).ToString();
      // An address of only spaces is rejected like an empty one, before any id is built.
      if (address.trimmed().isEmpty())
        ThrowMapi(QStringLiteral("AddressBook"), QStringLiteral("GetEntryIdFromAddress"), MapiCode::InvalidParameter,
                  QStringLiteral("the address is empty"));
      // Type "EX" in any letter case gives an address-book entry id from the address alone; any
      // other type, empty included, gives a one-off id from name, type and address, returned as
      // hex text.
      const bool exchange = type.compare(QLatin1String("EX"), Qt::CaseInsensitive) == 0;
      return Variant(HexText(exchange ? AddressBookEntryId(address) : OneOffEntryId(name, type, address)));
    }
    case kResolveName:
      Expect(flags, DISPATCH_METHOD);
      return Hand(new RdoAddressEntries({}));  // no directory: nothing resolves
    default:
      ThrowMemberNotFound();
  }
}

}  // namespace mapi
