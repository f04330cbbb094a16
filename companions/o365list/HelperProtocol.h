#pragma once
// What the program and its Office 365 lister helper say to each other. The helper listens on a
// local socket in a private folder that the program made (mode 0700) and names on the command
// line; each command is one frame of two little-endian 32-bit integers (the command code and
// the value 10), answered by one 32-bit acknowledgement once the command has been handled.
// The request and output files live in the same private folder.

#include <cstdint>

namespace o365 {

enum Command : int32_t {
  kShutdownBegin = 2066,
  kShutdownEnd = 2067,
  kConnect = 2068,
  kStop = 2069,
  kReset = 2070,
  kListMailboxes = 2057,
  kListMailboxesGrantingAccess = 2071,
};

constexpr int32_t kCommandValue = 10;
constexpr const char* kHelperName = "o365list";
constexpr const char* kRequestFileName = "TarvoxOffice365.txt";
constexpr const char* kOutputFileName = "TarvoxOffice365Output.txt";
constexpr const char* kRecordTag = "<<TARVOX_TAG_123START>>";

}  // namespace o365
