/*
 * Builds the property bags the tests give the item list in place of the item headers the engine
 * sends. A Header holds the fields of one row, and Build writes each field that is set into a
 * CQMPropertyBag as a tagged or named property. The marker and locators are copied straight
 * across. Strings are stored as UTF-16 without a terminator, numbers as four bytes and the
 * delivery time as a FILETIME.
 */
#pragma once
// Item headers as the engine sends them with WM_PST_ITEM.

#include "engine/records/QMRecords.h"

#include <QDateTime>
#include <memory>
#include <optional>

namespace browse_test {

inline void AddText(CQMPropertyBag& bag, std::uint32_t id, const QString& text, bool named = false) {
  // The byte count is the UTF-16 length; for example, "Hi" gives 4 bytes with no terminator.
  const QByteArray bytes(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
  if (named)
    bag.AddNamed(id, 0x001F, bytes.constData(), static_cast<std::uint32_t>(bytes.size()));
  else
    bag.AddTagged(static_cast<std::int32_t>(id), 0x001F, bytes.constData(), static_cast<std::uint32_t>(bytes.size()));
}

inline void AddLong(CQMPropertyBag& bag, std::uint32_t id, std::uint32_t value) {
  bag.AddTagged(static_cast<std::int32_t>(id), 0x0003, &value, 4);
}

// Delivery time (0x0E06) as a FILETIME.
inline void AddDelivery(CQMPropertyBag& bag, const QDateTime& when) {
  // Adds the milliseconds between 1601 and 1970, then multiplies by 10000 to get 100-nanosecond
  // ticks. For example, the Unix epoch becomes 116444736000000000.
  const std::uint64_t fileTime =
      static_cast<std::uint64_t>(when.toMSecsSinceEpoch() + 11644473600000LL) * 10000ULL;
  bag.AddTagged(0x0E06, 0x0040, &fileTime, 8);
}

struct Header {
  QString name, address, subject, messageClass = "IPM.Note";
  std::optional<std::uint32_t> importance;
  std::uint32_t flags = 0;
  QString namedSmtp;
  std::optional<QDateTime> delivered;
  std::uint8_t marked = 0;
  std::uint64_t locator1 = 0, locator3 = 0;
  std::uint32_t locator2 = 0;

  // Empty strings and unset optionals are left out of the bag. Flags under 0x0E07 are always
  // written, even when they are 0.
  std::unique_ptr<CQMPropertyBag> Build() const {
    auto bag = std::make_unique<CQMPropertyBag>();
    if (!name.isEmpty()) AddText(*bag, 0x0C1A, name);
    if (!address.isEmpty()) AddText(*bag, 0x0C1F, address);
    if (!subject.isEmpty()) AddText(*bag, 0x0037, subject);
    if (!messageClass.isEmpty()) AddText(*bag, 0x001A, messageClass);
    if (importance) AddLong(*bag, 0x0017, *importance);
    AddLong(*bag, 0x0E07, flags);
    // The SMTP address is stored as named property 0x8235, not as a tagged one.
    if (!namedSmtp.isEmpty()) AddText(*bag, 0x8235, namedSmtp, true);
    if (delivered) AddDelivery(*bag, *delivered);
    bag->m_bMarked = marked;
    bag->m_nLocator1 = locator1;
    bag->m_nLocator2 = locator2;
    bag->m_nLocator3 = locator3;
    return bag;
  }
};

}  // namespace browse_test
