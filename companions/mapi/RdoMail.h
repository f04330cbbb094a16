#pragma once
// The mail item automation object.

#include "companions/mapi/MapiMessage.h"
#include "platform/automation/DispatchObject.h"

#include <memory>

namespace mapi {

// Save formats of the item's save-as (Outlook's save-as type numbers).
constexpr std::int32_t olRTF = 1;
constexpr std::int32_t olMSG = 3;
constexpr std::int32_t olHTML = 5;
constexpr std::int32_t olVCard = 6;
constexpr std::int32_t olVCal = 7;
constexpr std::int32_t olICal = 8;
constexpr std::int32_t olMSGUnicode = 9;
constexpr std::int32_t olMHTML = 10;
constexpr std::int32_t olRFC822 = 1024;

class RdoMail : public DispatchObject {
 public:
  static constexpr DISPID kFields = 0x3;   // property get: a property by tag
  static constexpr DISPID kSaveAs = 0x48;  // method: path, format

  explicit RdoMail(std::shared_ptr<const MapiMessage> message) : m_message(std::move(message)) {}

  Variant Invoke(DISPID dispid, unsigned short flags, const VariantList& args) override;

  const MapiMessage& Message() const { return *m_message; }
  // Writes the item in one of the save-as formats; a failure raises a dispatch exception.
  void SaveAs(const QString& path, std::int32_t format) const;

 private:
  Variant Field(std::uint32_t tag) const;

  std::shared_ptr<const MapiMessage> m_message;
};

}  // namespace mapi
