#pragma once
// The functions mailbridge.so exports, by name, with C linkage. QString, the dispatch driver
// and the message record cross the boundary: the program and the library link the same Qt and
// platform library.

#include "companions/mapi/objects/MapiStandInControl.h"
#include "engine/records/QMRecords.h"
#include "platform/WinTypes.h"
#include "platform/automation/DispatchDriver.h"

#include <QString>
#include <cstdint>

extern "C" {
// Opens the session on the temporary store at path; nonzero when open.
BYTE OpenPSTSession(QString path);
void ClosePSTSession();
// Builds a mail item from the record into the empty driver; 1 when built.
BYTE CreateMailInPST(DispatchDriver* item, CQMMessageInfo* info, int32_t flag);
// Writes the item held by the driver as MHTML at path; nonzero when written.
BYTE SaveRDOMailInMHTFormate(DispatchDriver* item, QString path);
// Releases the item held by the driver; the driver is left empty.
void ReleaseRedemptionPointer(DispatchDriver* item);
// The text of the last failure.
void GetPSTError(QString* error);
// The stand-in's call log and fault injection, for tests.
mapi::MapiStandInControl* GetMapiStandInControl();
}
