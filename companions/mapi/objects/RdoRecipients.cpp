/*
 * Exposes an item's recipient list and single recipients as automation objects over the RdoMail
 * they share through ObjectRef. Every read and write takes the mail's m_mutex; reads use Message()
 * and writes go through Edit(). A recipient object holds only an index into the list, so an index
 * that is out of range reads as empty text and writes to it are dropped without an error.
 */
#include "companions/mapi/objects/RdoRecipients.h"

#include "companions/mapi/objects/MapiStandInControl.h"

namespace mapi {

namespace {
constexpr std::uint16_t PR_TRANSMITABLE_DISPLAY_NAME = 0x3A20;
}

Variant RdoRecipients::Invoke(DISPID dispid, unsigned short flags, const VariantList& args) {
  MapiStandInControl::Instance().Enter(QStringLiteral("Recipients"), dispid, flags, args);
  // The lock is held for the whole call, so the count matches the list that Item checks against.
  std::lock_guard lock(m_mail->m_mutex);
  const int count = static_cast<int>(m_mail->Message().recipients.size());
  switch (dispid) {
    case kCount:
      Expect(flags, DISPATCH_PROPERTYGET);
      return Variant(count);
    case kItem: {
      Expect(flags, DISPATCH_PROPERTYGET | DISPATCH_METHOD);
      const int position = Arg(args, 0).ToInt();
      if (position < 1 || position > count)
        ThrowMapi(QStringLiteral("Recipients"), QStringLiteral("Item"), MapiCode::NotFound,
                  QStringLiteral("no recipient at position %1").arg(position));
      // The 1-based position becomes the 0-based index that RdoRecipient keeps.
      return Hand(new RdoRecipient(m_mail.get(), static_cast<std::size_t>(position - 1)));
    }
    default:
      ThrowMemberNotFound();
  }
}

Variant RdoRecipient::Text(std::uint16_t id) {
  std::lock_guard lock(m_mail->m_mutex);
  const auto& recipients = m_mail->Message().recipients;
  return Variant(m_index < recipients.size() ? recipients[m_index].props.Text(id) : QString());
}

void RdoRecipient::SetValue(std::uint16_t id, const MapiValue& value) {
  std::lock_guard lock(m_mail->m_mutex);
  auto& recipients = m_mail->Edit().recipients;
  if (m_index < recipients.size()) recipients[m_index].props.Set(id, value);
}

Variant RdoRecipient::Invoke(DISPID dispid, unsigned short flags, const VariantList& args) {
  MapiStandInControl::Instance().Enter(QStringLiteral("Recipient"), dispid, flags, args);
  const auto textMember = [&](std::uint16_t id) -> Variant {
    Expect(flags, DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT);
    if (flags & DISPATCH_PROPERTYPUT) {
      SetValue(id, MapiValue::Text(Arg(args, 0).ToString()));
      return Variant();
    }
    return Text(id);
  };
  switch (dispid) {
    case kFields: {
      // The tag splits into an id (TagId) for the lookup and a type (TagType) for converting the
      // value that is put.
      const std::uint32_t tag = static_cast<std::uint32_t>(Arg(args, 0).ToInt());
      if (flags & DISPATCH_PROPERTYGET) {
        std::lock_guard lock(m_mail->m_mutex);
        const auto& recipients = m_mail->Message().recipients;
        const MapiValue* value = m_index < recipients.size() ? recipients[m_index].props.Find(TagId(tag)) : nullptr;
        // A missing property reads as an empty Variant rather than an error.
        return value ? ToVariant(*value) : Variant();
      }
      Expect(flags, DISPATCH_PROPERTYPUT);
      // A value that FromVariant cannot convert to the tag's type is silently ignored.
      if (const auto value = FromVariant(Arg(args, 1), TagType(tag))) SetValue(TagId(tag), *value);
      return Variant();
    }
    case kTransmittableName:
      return textMember(PR_TRANSMITABLE_DISPLAY_NAME);
    case kName:
      return textMember(PR_DISPLAY_NAME);
    case kAddress:
      return textMember(PR_EMAIL_ADDRESS);
    case kSmtpAddress:
      Expect(flags, DISPATCH_PROPERTYGET);
      // The SMTP address can only be read.
      return Text(PR_SMTP_ADDRESS);
    default:
      ThrowMemberNotFound();
  }
}

}  // namespace mapi
