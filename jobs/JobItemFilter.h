#pragma once
// The export filter of a save or export job on one listed item.

#include <QString>

#include "browse/search/ExportFilter.h"
#include "engine/records/QMRecords.h"

class CPSTEngineLibrary;

// True when the job's filter skips the item. A date the item's row lacks (the contents table
// holds no creation time) is read from its message through the engine, on the calling thread,
// whose current PST is the item's.
bool IsJobItemFilteredOut(CPSTEngineLibrary* engine, const ST_EXPORT_FILTER* filter, const CQMPropertyBag& header,
                          const QString& senderText);
