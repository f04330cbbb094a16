/*
 * Non-embedded attachments always count. Embedded ones are dropped when they are flagged as an
 * exception or hidden on an appointment-class owner.
 */
#include "util/UserAttachment.h"

bool IsUserAttachment(std::int32_t attachFlags, bool hidden, bool embedded, const QString& ownerClass) {
  constexpr std::int32_t kAttachFlagException = 0x0002;
  if (!embedded) return true;
  return !(attachFlags & kAttachFlagException) &&
         !(hidden && ownerClass.startsWith(QLatin1String("IPM.Appointment"), Qt::CaseInsensitive));
}
