#pragma once
// Entry identifiers as the program carries them: hex texts of the stand-in's store identifiers,
// of the file's folder and message identifiers, and of address-book identifiers.

#include <QByteArray>
#include <QString>
#include <optional>

namespace mapi {

// Upper-case hex text of bytes.
QString HexText(const QByteArray& bytes);
// Bytes of a hex text, either letter case; nothing for an odd length or a non-hex character.
std::optional<QByteArray> HexBytes(const QString& text);

enum class StoreIdKind : std::uint8_t { PstFile = 1, Mailbox = 2 };

// A store identifier of the stand-in: flags, the stand-in's provider GUID, a version, the kind
// and an identity (the canonical path of a PST file). The same store always gives the same bytes.
QByteArray StoreEntryId(StoreIdKind kind, const QString& identity);
struct DecodedStoreId {
  StoreIdKind kind;
  QString identity;
};
std::optional<DecodedStoreId> DecodeStoreEntryId(const QByteArray& bytes);

// A one-off entry identifier for an address (Unicode form) and an address-book identifier for
// an Exchange distinguished name.
QByteArray OneOffEntryId(const QString& displayName, const QString& addressType, const QString& address);
QByteArray AddressBookEntryId(const QString& distinguishedName);
// The name, address type and address of a one-off entry identifier (Unicode or 8-bit texts);
// nothing for any other identifier.
struct OneOffAddress {
  QString displayName, addressType, address;
};
std::optional<OneOffAddress> DecodeOneOffEntryId(const QByteArray& bytes);

}  // namespace mapi
