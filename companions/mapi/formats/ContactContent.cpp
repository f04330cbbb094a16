#include "companions/mapi/formats/ContactContent.h"

#include "companions/mapi/formats/ItemContent.h"

namespace mapi {

namespace {

constexpr std::uint32_t kLidWorkAddressStreet = 0x8045;  // then city, state, postal code, country

struct Phone {
  std::uint16_t id;
  const char* types;
  const char* label;
};
constexpr Phone kPhones[] = {
    {0x3A08, "WORK,VOICE", "Business phone"}, {0x3A1B, "WORK,VOICE", "Business phone 2"},
    {0x3A09, "HOME,VOICE", "Home phone"},     {0x3A2F, "HOME,VOICE", "Home phone 2"},
    {0x3A1C, "CELL,VOICE", "Mobile phone"},   {0x3A24, "WORK,FAX", "Business fax"},
    {0x3A25, "HOME,FAX", "Home fax"},         {0x3A21, "PAGER", "Pager"},
    {0x3A1E, "CAR,VOICE", "Car phone"},       {0x3A1A, "PREF,VOICE", "Primary phone"},
    {0x3A1F, "VOICE", "Other phone"},         {0x3A23, "FAX", "Fax"},
};

struct Address {
  const char* type;
  const char* label;
  std::uint16_t street, city, state, postal, country;
};
constexpr Address kAddresses[] = {
    {"WORK", "Business", 0x3A29, 0x3A27, 0x3A28, 0x3A2A, 0x3A26},
    {"HOME", "Home", 0x3A5D, 0x3A59, 0x3A5C, 0x3A5B, 0x3A5A},
    {"OTHER", "Other", 0x3A63, 0x3A5F, 0x3A62, 0x3A61, 0x3A60},
};

bool AllEmpty(const QStringList& fields) {
  for (const QString& field : fields)
    if (!field.trimmed().isEmpty()) return false;
  return true;
}

}  // namespace

QList<ContactPhone> PhonesOf(const MapiMessage& msg) {
  QList<ContactPhone> out;
  for (const Phone& phone : kPhones) {
    const QString number = msg.props.Text(phone.id).trimmed();
    if (!number.isEmpty()) out << ContactPhone{number, phone.types, QString::fromLatin1(phone.label)};
  }
  return out;
}

QList<ContactAddress> AddressesOf(const MapiMessage& msg) {
  QList<ContactAddress> out;
  for (const Address& address : kAddresses) {
    QStringList fields{QString(), QString()};
    for (std::uint16_t id : {address.street, address.city, address.state, address.postal, address.country})
      fields << msg.props.Text(id);
    if (QByteArray(address.type) == "WORK" && AllEmpty(fields)) {
      for (std::uint32_t i = 0; i < 5; ++i) fields[2 + i] = NamedText(msg.props, PsetidAddress(), kLidWorkAddressStreet + i);
    }
    if (!AllEmpty(fields)) out << ContactAddress{address.type, QString::fromLatin1(address.label), fields};
  }
  return out;
}

QStringList EmailsOf(const MapiMessage& msg) {
  QStringList out;
  for (std::uint32_t lid : {0x8083u, 0x8093u, 0x80A3u}) {  // e-mail 1, 2 and 3
    const QString address = NamedText(msg.props, PsetidAddress(), lid).trimmed();
    if (address.contains(QLatin1Char('@'))) out << address;
  }
  return out;
}

}  // namespace mapi
