#pragma once
// Which attachments of an item are the user's own, for every place that shows or saves them.

#include <QString>
#include <cstdint>

// False for the hidden embedded object that holds a changed occurrence of a recurring
// appointment: its attachment flags mark it an exception, or it is hidden on an appointment.
// Such an object is part of the appointment's recurrence, not a file the user attached.
bool IsUserAttachment(std::int32_t attachFlags, bool hidden, bool embedded, const QString& ownerClass);
