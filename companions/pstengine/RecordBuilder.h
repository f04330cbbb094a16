#pragma once
// Turns what was read from the file into the shared records the program reads.

#include "companions/pstengine/MessageContent.h"
#include "engine/records/QMRecords.h"

namespace pstengine {

// The Windows code page the item's 8-bit texts are written in (0 when the item does not say).
uint32_t ItemCodePage(const PropertyList& props);

// A value record holding a copy of the property.
CQMPropertyData* NewValue(const RawProperty& p, uint32_t codePage);

// A bag with every property: ids up to 0x7FFF as tagged values, the rest as named entries
// under the id the item stores them with (MapNamedProperties gives them their names).
CQMPropertyBag* BuildBag(const PropertyList& props, uint32_t codePage);

// Gives the named entries of a bag the property set and name the file's map records, and the
// long id as their id when they are named by number.
void MapNamedProperties(CQMPropertyBag* bag, const PropertyList& props);

// A list header of an appointment (or meeting item) whose start or end the contents table gives
// only as the named values of the appointment set (0x820D, 0x820E), as Outlook's tables do:
// they are added as its start and end dates (0x0060, 0x0061), which the list reads from a header
// whose named values carry no names. Other headers are left as they are.
void AddAppointmentDates(PropertyList* header);

// The file name an attachment supplies: long name, short name, then display name.
QString AttachmentFileName(const PropertyList& props);

// What of a message could not be recovered: its lost values, then each attachment whose object
// or data could not be read, with the size the attachment gives, then each embedded message left
// out at any level below it.
CQMLostValueList LostValueRecords(const MessageContent& content);

}  // namespace pstengine
