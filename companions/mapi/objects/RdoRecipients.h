/*
 * Declares the recipients collection and a single recipient. Both hold an ObjectRef to the RdoMail
 * whose content they read and change. The collection's Item is 1-based, while RdoRecipient keeps
 * the 0-based index it was created with.
 */
#pragma once
// The recipients of an item and one recipient, reading and changing the item's content.

#include "companions/mapi/objects/RdoCommon.h"
#include "companions/mapi/objects/RdoMail.h"

namespace mapi {

class RdoRecipients : public DispatchObject {
 public:
  static constexpr DISPID kItem = 0x0;
  static constexpr DISPID kCount = 0x50;

  explicit RdoRecipients(RdoMail* mail) : m_mail(mail) {}
  Variant Invoke(DISPID dispid, unsigned short flags, const VariantList& args) override;

 private:
  // Keeps the mail alive for as long as this collection exists.
  ObjectRef<RdoMail> m_mail;
};

class RdoRecipient : public DispatchObject {
 public:
  static constexpr DISPID kFields = 0x1;
  static constexpr DISPID kTransmittableName = 0x3;
  static constexpr DISPID kName = 0x7;
  static constexpr DISPID kAddress = 0x8;
  static constexpr DISPID kSmtpAddress = 0x6002001B;

  RdoRecipient(RdoMail* mail, std::size_t index) : m_mail(mail), m_index(index) {}
  Variant Invoke(DISPID dispid, unsigned short flags, const VariantList& args) override;

 private:
  Variant Text(std::uint16_t id);
  void SetValue(std::uint16_t id, const MapiValue& value);

  ObjectRef<RdoMail> m_mail;
  // The index is fixed when the object is created and is not adjusted if the recipient list
  // changes later.
  std::size_t m_index;
};

}  // namespace mapi
