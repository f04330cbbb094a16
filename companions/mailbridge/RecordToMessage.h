#pragma once
// Turns a filled message record into a mail item's content, reading every attachment file.

#include "companions/mapi/objects/MapiMessage.h"
#include "engine/records/QMRecords.h"

// The content does not refer to the record or its files afterwards. An embedded message is
// read from the message file its attachment was saved to.
mapi::MapiMessage RecordToMessage(const CQMMessageInfo& info);
