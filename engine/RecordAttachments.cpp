#include "engine/RecordAttachments.h"

#include "engine/records/PropertyTags.h"
#include "engine/records/QMRecords.h"
#include "util/UserAttachment.h"

bool IsUserAttachmentOf(const CQMAttachmentInfo& attachment, const QString& ownerClass) {
  constexpr std::uint32_t kAttachmentFlags = 0x7FFD, kAttachmentHidden = 0x7FFE;
  const CQMPropertyBag* props = attachment.GetProperties();
  return IsUserAttachment(props ? std::int32_t(props->GetULong(kAttachmentFlags)) : 0,
                          props && (props->GetULong(kAttachmentHidden) & 0xFF) != 0, attachment.IsEmbeddedMessage(),
                          ownerClass);
}

bool IsUserAttachmentOf(const CQMMessageInfo& owner, const CQMAttachmentInfo& attachment) {
  const CQMPropertyBag* props = owner.GetProperties();
  return IsUserAttachmentOf(attachment, props ? props->GetString(PropId::MessageClass) : QString());
}
