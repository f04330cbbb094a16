#pragma once
// FILETIME (100 ns ticks since 1601-01-01 UTC) to local wall-clock time, with the system's
// historical time-zone rules.

#include <cstdint>

#include "platform/OleDateTime.h"

namespace QMFileTime {

// Sets date to the local time of fileTime (to the second). True when the conversion
// succeeds, survives a round trip through OleDateTime unchanged and the year is after 1900;
// when false, date is set as far as the conversion went (invalid when it failed).
bool ToLocalOleDate(std::uint64_t fileTime, OleDateTime& date);

}  // namespace QMFileTime
