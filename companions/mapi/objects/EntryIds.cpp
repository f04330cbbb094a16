/*
 * Builds and parses the binary entry identifiers the program exchanges: its own store identifiers,
 * one-off address identifiers and address-book identifiers, plus hex conversion for carrying them
 * as text. Each builder writes four zero flag bytes and a 16-byte provider GUID, then a version
 * and data specific to the kind. Each decoder checks the fixed parts of that prefix before reading
 * the rest. Store identifiers carry UTF-8 text, while one-off identifiers carry little-endian
 * UTF-16 texts, each ended by two zero bytes.
 */
#include "companions/mapi/objects/EntryIds.h"

#include <QtEndian>

namespace mapi {

namespace {

// The stand-in's own store provider.
const QByteArray kStandInProvider =
    QByteArray::fromHex("5045c1a0b3e44d6f9b1c2a7d33f0e901");
constexpr char kStoreIdVersion = 1;
const QByteArray kOneOffProvider = QByteArray::fromHex("812B1FA4BEA310199D6E00DD010F5402");
const QByteArray kAddressBookProvider = QByteArray::fromHex("DCA740C8C042101AB4B908002B2FE182");

// Writes each UTF-16 unit low byte first, whatever the host order, then two zero bytes; for
// example, "A" becomes 41 00 00 00.
void AppendUtf16z(QByteArray& out, const QString& text) {
  for (QChar c : text) {
    const char16_t u = c.unicode();
    out.append(static_cast<char>(u & 0xFF));
    out.append(static_cast<char>(u >> 8));
  }
  out.append(2, '\0');
}

}  // namespace

// For example, the bytes 0x0a 0xff give "0AFF".
QString HexText(const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex()).toUpper(); }

// Whitespace at the ends is trimmed, and an empty text gives an empty array rather than nothing.
// The character check comes first because QByteArray::fromHex silently skips characters that are
// not hex.
std::optional<QByteArray> HexBytes(const QString& text) {
  const QString t = text.trimmed();
  if (t.size() % 2 != 0) return std::nullopt;
  for (QChar c : t)
    if (!c.isDigit() && !(c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'))) return std::nullopt;
  return QByteArray::fromHex(t.toLatin1());
}

// Layout: 4 zero bytes, the 16-byte provider, a version byte, a kind byte, then the UTF-8 identity
// with no terminator. For example, the path "/a.pst" gives 22 + 6 bytes.
QByteArray StoreEntryId(StoreIdKind kind, const QString& identity) {
  QByteArray id(4, '\0');
  id.append(kStandInProvider);
  id.append(kStoreIdVersion);
  id.append(static_cast<char>(kind));
  id.append(identity.toUtf8());
  return id;
}

std::optional<DecodedStoreId> DecodeStoreEntryId(const QByteArray& bytes) {
  // The fixed header is 22 bytes, so an input of exactly 22 bytes decodes to an empty identity.
  if (bytes.size() < 22 || !bytes.startsWith(QByteArray(4, '\0')) || bytes.mid(4, 16) != kStandInProvider ||
      bytes[20] != kStoreIdVersion)
    return std::nullopt;
  const auto kind = static_cast<StoreIdKind>(bytes[21]);
  // Kind bytes other than the two enum values are rejected.
  if (kind != StoreIdKind::PstFile && kind != StoreIdKind::Mailbox) return std::nullopt;
  return DecodedStoreId{kind, QString::fromUtf8(bytes.mid(22))};
}

QByteArray OneOffEntryId(const QString& displayName, const QString& addressType, const QString& address) {
  QByteArray id(4, '\0');
  id.append(kOneOffProvider);
  id.append(QByteArray::fromHex("0000"));  // version
  id.append(QByteArray::fromHex("0190"));  // Unicode texts, no rich information
  AppendUtf16z(id, displayName);
  AppendUtf16z(id, addressType);
  AppendUtf16z(id, address);
  return id;
}

std::optional<OneOffAddress> DecodeOneOffEntryId(const QByteArray& bytes) {
  if (bytes.size() < 24 || bytes.mid(4, 16) != kOneOffProvider) return std::nullopt;
  // The flags are the two bytes at offset 22, and the high bit of the second one selects UTF-16
  // texts. OneOffEntryId writes 0x90 there, so its output decodes as Unicode.
  const bool unicode = (quint8(bytes[23]) & 0x80) != 0;  // MAPI_UNICODE in the flags' high byte
  qsizetype at = 24;
  const auto next = [&]() -> std::optional<QString> {
    if (unicode) {
      // Scans in two-byte steps from at, so a terminator is found only at an even offset from the
      // start of the text. A missing terminator makes decoding give nothing.
      for (qsizetype end = at; end + 1 < bytes.size(); end += 2)
        if (bytes[end] == 0 && bytes[end + 1] == 0) {
          const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + at), (end - at) / 2);
          at = end + 2;
          return text;
        }
      return std::nullopt;
    }
    // 8-bit texts end in a single zero byte and are read as Latin-1.
    const qsizetype end = bytes.indexOf('\0', at);
    if (end < 0) return std::nullopt;
    const QString text = QString::fromLatin1(bytes.mid(at, end - at));
    at = end + 1;
    return text;
  };
  // The three texts are read in order, each starting where the previous terminator ended. Any
  // bytes after the third text are ignored.
  const std::optional<QString> name = next(), type = next(), address = next();
  if (!name || !type || !address) return std::nullopt;
  return OneOffAddress{*name, *type, *address};
}

// Layout: flags, provider, version and type, then the name as Latin-1 bytes ending in one zero
// byte.
QByteArray AddressBookEntryId(const QString& distinguishedName) {
  QByteArray id(4, '\0');
  id.append(kAddressBookProvider);
  id.append(QByteArray::fromHex("01000000"));  // version
  id.append(QByteArray::fromHex("00000000"));  // a local mail user
  id.append(distinguishedName.toLatin1());
  id.append('\0');
  return id;
}

}  // namespace mapi
