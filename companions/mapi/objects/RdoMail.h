#pragma once
// The mail item automation object.

#include "companions/mapi/objects/MapiMessage.h"
#include "companions/mapi/objects/NamedIdTable.h"
#include "companions/mapi/objects/RdoFolder.h"
#include "platform/automation/DispatchObject.h"

#include <memory>
#include <mutex>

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
  static constexpr DISPID kGetIDsFromNames = 0x2;
  static constexpr DISPID kCopyTo = 0x5;
  static constexpr DISPID kSave = 0x6;
  static constexpr DISPID kSenderEmailAddress = 0x32;
  static constexpr DISPID kSenderEmailType = 0x33;
  static constexpr DISPID kSenderName = 0x34;
  static constexpr DISPID kSenderEntryID = 0x35;
  static constexpr DISPID kDelete = 0x37;
  static constexpr DISPID kSent = 0x38;
  static constexpr DISPID kSentOnBehalfOfName = 0x3A;
  static constexpr DISPID kSentOnBehalfOfEmailAddress = 0x3B;
  static constexpr DISPID kSentOnBehalfOfEmailType = 0x3C;
  static constexpr DISPID kSentOnBehalfOfEntryID = 0x3D;
  static constexpr DISPID kUnRead = 0x41;
  static constexpr DISPID kImport = 0x47;
  static constexpr DISPID kRecipients = 0x4D;
  static constexpr DISPID kSession = 0x3EF;

  explicit RdoMail(std::shared_ptr<const MapiMessage> message) : m_message(std::move(message)) {}
  // A new item of a folder, saved into it by Save.
  RdoMail(MapiMessage message, FolderPlace folder);

  Variant Invoke(DISPID dispid, unsigned short flags, const VariantList& args) override;

  const MapiMessage& Message() const { return *m_message; }
  // What a save-as file holds no place for, so that the caller can say so: how many of the item's
  // own attachments (an HTML page keeps only the pictures it shows, a vCard its photo, RTF and
  // calendar files none), and whether an event went without its dates. The save-as member answers
  // them as an array of the two.
  struct SaveGaps {
    std::int32_t attachments = 0;
    bool undated = false;
  };
  // Writes the item in one of the save-as formats; a failure raises a dispatch exception.
  SaveGaps SaveAs(const QString& path, std::int32_t format) const;

 private:
  friend class RdoRecipient;
  friend class RdoRecipients;

  Variant Field(std::uint32_t tag) const;
  // The members beyond save-as and the property get (RdoMailMembers.cpp).
  Variant InvokeItem(DISPID dispid, unsigned short flags, const VariantList& args);
  void SetField(std::uint32_t tag, const Variant& value);
  const MapiValue* FindNamed(std::uint16_t id) const;
  // The content to change: the item's own copy, made on the first change.
  MapiMessage& Edit();
  NamedIdTable& Names() const;
  void CopyInto(DispatchObject* target);
  void Save();

  std::shared_ptr<const MapiMessage> m_message;
  std::shared_ptr<MapiMessage> m_own;
  std::recursive_mutex m_mutex;
  FolderPlace m_folder;  // empty for stand-alone items
  bool m_saved = false;
  bool m_deleted = false;
};

}  // namespace mapi
