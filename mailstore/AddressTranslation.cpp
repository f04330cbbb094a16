/*
 * Rewrites the sender, sent-on-behalf sender and recipient addresses of a mail item through a list
 * of source and target pairs. LoadEmailMapping stores the pairs. TranslateItemAddresses fetches
 * and caches the session's address book, then passes each sender slot and each recipient through
 * LookupMappedAddresses and writes the results back, with an entry identifier the address book
 * builds for the new address. Every automation call runs inside ComCallGuard, so a failing read
 * gives an empty text and a failing write is dropped. A pair whose target is not one mail address
 * is not applied and is reported as a note.
 */
#include "mailstore/TargetStoreEngine.h"

#include "mailstore/ComCallGuard.h"
#include "util/MailAddress.h"
#include "util/TextHelpers.h"

#include <cctype>

namespace {

constexpr DISPID kItemSession = 0x3EF;
constexpr DISPID kSessionAddressBook = 0x8;
constexpr DISPID kAddressBookEntryId = 0x6003000A;
constexpr DISPID kItemRecipients = 0x4D;
constexpr DISPID kRecipientsCount = 0x50;
constexpr DISPID kRecipientsItem = 0x0;
constexpr DISPID kRecipientName = 0x7;
constexpr DISPID kRecipientAddress = 0x8;
constexpr DISPID kRecipientSmtpAddress = 0x6002001B;
constexpr DISPID kRecipientFourthText = 0x3;
constexpr DISPID kRecipientFields = 0x1;

struct SenderDispids {
  DISPID name, address, type, entryId;
};
constexpr SenderDispids kSender{0x34, 0x32, 0x33, 0x35};
constexpr SenderDispids kSentRepresenting{0x3A, 0x3B, 0x3C, 0x3D};

constexpr int PR_ADDRTYPE_A = 0x3002001E;
constexpr int PR_SMTP_ADDRESS_A = 0x39FE001E;
constexpr int PR_ENTRYID = 0x0FFF0102;

// Marker put into an output whose key is empty, so that LookupMappedAddresses can stop once every
// output that can match is filled; it is removed from all outputs before they are returned.
const QString kNullTag = QStringLiteral("qeqwegdfg<<TarvoxsadasdNullTag>>1212");

QString Key(const QString& text) { return text.trimmed().toLower(); }

// A failing read leaves the text empty, which callers treat as no value.
QString ReadText(DispatchDriver& object, DISPID dispid) {
  QString text;
  ComCallGuard([&] { text = object.GetProperty(dispid).ToString(); });
  return text;
}

// A failing write is dropped without notice.
void PutText(DispatchDriver& object, DISPID dispid, const QString& value) {
  ComCallGuard([&] { object.SetProperty(dispid, Variant(value)); });
}

// The entry identifier the address book gives as hexadecimal text, in binary; empty when the
// text is no whole run of hexadecimal digit pairs.
QByteArray EntryIdBytes(const QString& text) {
  // Empty or odd-length text gives no bytes; for example "0A1B" gives the two bytes 0x0A and 0x1B.
  if (text.isEmpty() || text.size() % 2 != 0) return {};
  for (QChar c : text)
    if (!isxdigit(c.unicode() < 0x80 ? c.unicode() : 'x')) return {};
  return QByteArray::fromHex(text.toLatin1());
}

// The note of a pair whose target the item cannot carry: who (the sender, a recipient) as the
// item names it, and the target.
QString NotAppliedNote(const QString& who, const QString& name, const QString& address, const QString& target) {
  const QString entry = address.isEmpty() || name == address ? name
                        : name.isEmpty()                     ? address
                                                             : QStringLiteral("%1 <%2>").arg(name, address);
  return QStringLiteral("The translation of %1 \"%2\" into \"%3\" was not applied: it is not one mail address.")
      .arg(who, ShownName(entry), ShownName(target.trimmed()));
}

}  // namespace

void CTargetStoreEngine::LoadEmailMapping(int translateRecipients, const QStringList& sources,
                                          const QStringList& targets) {
  // This also releases the cached address book, so the next item fetches it again.
  ClearEmailMapping();
  m_bTranslateRecipients = translateRecipients;
  // Pairs beyond the shorter list are dropped, so both stored lists have the same length.
  const qsizetype pairs = qMin(sources.size(), targets.size());
  for (qsizetype i = 0; i < pairs; ++i) {
    m_lstSourceAddresses.append(sources[i]);
    m_lstTargetAddresses.append(targets[i]);
  }
}

void CTargetStoreEngine::ClearEmailMapping() {
  SafeReleaseDispatch(m_addressBook);
  // Recipients are translated by default until LoadEmailMapping sets otherwise.
  m_bTranslateRecipients = 1;
  m_lstSourceAddresses.clear();
  m_lstTargetAddresses.clear();
}

bool CTargetStoreEngine::HasEmailMapping() const {
  return !m_lstSourceAddresses.isEmpty() && !m_lstTargetAddresses.isEmpty();
}

QString CTargetStoreEngine::AddressTypeOf(const QString& address) {
  // Any local part before the "@" makes an Internet address.
  if (address.indexOf(QLatin1Char('@')) >= 1) return QStringLiteral("SMTP");
  // With no local part before "@", text containing a slash counts as an Exchange address, and
  // anything else has no type, so callers write nothing. For example "@x.com" has its "@" at index
  // 0 and is not SMTP.
  if (address.contains(QLatin1Char('/'))) return QStringLiteral("EX");
  return QString();
}

// fourthText is both an input (its key) and an output (its mapped text). Returns the mapped
// address, with mappedName and fourthText set to their mapped values; each output is empty when
// nothing matched.
QString CTargetStoreEngine::LookupMappedAddresses(QString nameKey, QString addressKey, QString secondAddressKey,
                                                  QString& mappedName, QString& fourthText, QStringList* refused) {
  const QString fourthKey = Key(fourthText);
  fourthText.clear();
  mappedName.clear();
  nameKey = Key(nameKey);
  secondAddressKey = Key(secondAddressKey);
  addressKey = Key(addressKey);
  QString mappedAddress;
  // A key that is empty can never match, so its output is filled with the marker and counts as
  // done for the early stop.
  if (fourthKey.isEmpty()) fourthText = kNullTag;
  if (nameKey.isEmpty()) mappedName = kNullTag;
  if (addressKey.isEmpty() && secondAddressKey.isEmpty()) mappedAddress = kNullTag;
  const qsizetype pairs = qMin(m_lstSourceAddresses.size(), m_lstTargetAddresses.size());
  // A later matching pair overwrites an earlier one until all three outputs are filled, and then
  // the scan stops.
  for (qsizetype i = 0; i < pairs; ++i) {
    const QString source = Key(m_lstSourceAddresses[i]);
    if (source.isEmpty()) continue;  // a blank entry maps nothing (it would match every empty key)
    const QString& target = m_lstTargetAddresses[i];
    // A refused target is reported only when its source matches one of the keys; such a pair
    // leaves that field unmapped, and a later valid pair can still map it.
    if (!IsMailAddress(target.trimmed())) {
      // Written, it would stand in no header as an address: the item keeps its own.
      if (refused && (source == nameKey || source == addressKey || source == secondAddressKey || source == fourthKey))
        *refused << target;
      continue;
    }
    if (source == nameKey) mappedName = target;
    if (source == addressKey) mappedAddress = target;
    if (source == secondAddressKey) mappedAddress = target;
    if (source == fourthKey) fourthText = target;
    if (!mappedName.isEmpty() && !mappedAddress.isEmpty() && !fourthText.isEmpty()) break;
  }
  fourthText.remove(kNullTag);
  mappedName.remove(kNullTag);
  mappedAddress.remove(kNullTag);
  return mappedAddress;
}

// Returns false and writes nothing when the item is null, no pairs are loaded or no address book
// can be got; otherwise it returns true, even when no field changed.
bool CTargetStoreEngine::TranslateItemAddresses(DispatchDriver& item, QStringList* notApplied) {
  if (!item || !HasEmailMapping()) return false;
  // The address book comes from the first item's session and is kept until ClearEmailMapping
  // releases it.
  if (!m_addressBook) {
    ComCallGuard([&] {
      DispatchDriver session = item.InvokeObject(kItemSession, DISPATCH_PROPERTYGET);
      m_addressBook = session.InvokeObject(kSessionAddressBook, DISPATCH_PROPERTYGET);
      SafeReleaseDispatch(session);
    });
  }
  if (!m_addressBook) return false;

  // Flag 0 handles the sender fields and flag 1 the sent-on-behalf fields; both use the same
  // lookup with no second address key.
  for (BYTE flag : {BYTE(0), BYTE(1)}) {
    const SenderDispids& ids = flag == 0 ? kSender : kSentRepresenting;
    const QString name = ReadText(item, ids.name);
    const QString address = ReadText(item, ids.address);
    QString mappedName;
    QString fourth;
    QStringList refused;
    QString mappedAddress = LookupMappedAddresses(name, address, QString(), mappedName, fourth, &refused);
    const QString who = flag == 0 ? QStringLiteral("the sender") : QStringLiteral("the sender it was sent on behalf of");
    for (const QString& target : refused)
      if (notApplied) *notApplied << NotAppliedNote(who, name, address, target);
    // A half that did not match keeps the item's own value, so mapping only the address keeps the
    // shown name.
    if (mappedName.isEmpty() && mappedAddress.isEmpty()) continue;
    if (mappedName.isEmpty()) mappedName = name;
    if (mappedAddress.isEmpty()) mappedAddress = address;
    WriteSenderFields(item, mappedName, mappedAddress, flag);
  }

  if (m_bTranslateRecipients) {
    DispatchDriver recipients;
    ComCallGuard([&] { recipients = item.InvokeObject(kItemRecipients, DISPATCH_PROPERTYGET); });
    int count = 0;
    if (recipients) ComCallGuard([&] { count = recipients.GetProperty(kRecipientsCount).ToInt(); });
    // Recipients are fetched by 1-based position up to a count read once; a failed count read
    // leaves zero and skips the loop.
    for (int position = 1; position <= count; ++position) {
      DispatchDriver recipient;
      ComCallGuard([&] {
        recipient = recipients.InvokeObject(kRecipientsItem, DISPATCH_PROPERTYGET, {Variant(position)});
      });
      if (recipient) TranslateRecipient(recipient, notApplied);
      SafeReleaseDispatch(recipient);
    }
    SafeReleaseDispatch(recipients);
  }
  // A target refused with the same wording for several fields or recipients is reported once.
  if (notApplied) notApplied->removeDuplicates();
  return true;
}

// The name and address stand in for each other when one is empty. Nothing is written unless the
// address has a type, the address book exists and it returns a non-empty entry identifier; fields
// with empty values are skipped.
void CTargetStoreEngine::WriteSenderFields(DispatchDriver& item, QString name, QString address, BYTE flag) {
  if (name.isEmpty()) name = address;
  if (address.isEmpty()) address = name;
  if (name.isEmpty()) return;
  const QString type = AddressTypeOf(address);
  if (type.isEmpty()) return;
  QString entryId;
  if (!m_addressBook) return;
  ComCallGuard([&] {
    entryId = m_addressBook
                  .InvokeHelper(kAddressBookEntryId, DISPATCH_METHOD,
                                {Variant(name), Variant(type), Variant(address), Variant(false), Variant(true)})
                  .ToString();
  });
  if (entryId.isEmpty()) return;
  const SenderDispids& ids = flag == 0 ? kSender : kSentRepresenting;
  const std::pair<DISPID, QString> writes[] = {{ids.name, name}, {ids.address, address}, {ids.type, type},
                                               {ids.entryId, entryId}};
  for (const auto& [dispid, value] : writes)
    if (!value.isEmpty()) PutText(item, dispid, value);
}

void CTargetStoreEngine::TranslateRecipient(DispatchDriver& recipient, QStringList* notApplied) {
  const QString name = ReadText(recipient, kRecipientName);
  const QString address = ReadText(recipient, kRecipientAddress);
  const QString smtpAddress = ReadText(recipient, kRecipientSmtpAddress);
  // The fourth text is looked up as a key too, and is replaced by its target when one matches.
  QString fourth = ReadText(recipient, kRecipientFourthText);
  QString mappedName;
  QStringList refused;
  QString mappedAddress = LookupMappedAddresses(name, address, smtpAddress, mappedName, fourth, &refused);
  // Notes show the plain address, or the SMTP address when the plain one is empty.
  const QString shownAddress = address.isEmpty() ? smtpAddress : address;
  for (const QString& target : refused)
    if (notApplied) *notApplied << NotAppliedNote(QStringLiteral("the recipient"), name, shownAddress, target);
  if (mappedName.isEmpty() && mappedAddress.isEmpty()) return;
  if (mappedName.isEmpty()) mappedName = name;
  // Only the plain address is the fallback, so a recipient matched by name whose plain address is
  // empty is left unchanged by the next check.
  if (mappedAddress.isEmpty()) mappedAddress = address;
  if (mappedName.isEmpty() || mappedAddress.isEmpty()) return;
  const QString type = AddressTypeOf(mappedAddress);
  if (type.isEmpty()) return;
  QString entryId;
  // Unlike the sender path, the name and address are written even when no entry identifier comes
  // back; in that case only the entry identifier field is left as it was.
  if (m_addressBook) {
    ComCallGuard([&] {
      entryId = m_addressBook
                    .InvokeHelper(kAddressBookEntryId, DISPATCH_METHOD,
                                  {Variant(mappedName), Variant(type), Variant(mappedAddress), Variant(false),
                                   Variant(true)})
                    .ToString();
    });
  }
  PutText(recipient, kRecipientName, mappedName);
  PutText(recipient, kRecipientAddress, mappedAddress);
  if (!fourth.isEmpty()) PutText(recipient, kRecipientFourthText, fourth);
  // Property-tag writes go through the recipient's fields object, each one guarded on its own, so
  // one failure does not stop the rest.
  const auto putField = [&](int tag, const Variant& value) {
    ComCallGuard([&] { recipient.InvokeHelper(kRecipientFields, DISPATCH_PROPERTYPUT, {Variant(tag), value}); });
  };
  putField(PR_ADDRTYPE_A, Variant(type));
  // An Exchange address is no SMTP address: that property is left as it was.
  if (type == QLatin1String("SMTP")) putField(PR_SMTP_ADDRESS_A, Variant(mappedAddress));
  const QByteArray entryIdBytes = EntryIdBytes(entryId);
  if (!entryIdBytes.isEmpty()) putField(PR_ENTRYID, Variant(entryIdBytes));
}
