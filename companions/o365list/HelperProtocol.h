#pragma once
// What the program and its Office 365 lister helper say to each other. The helper listens on a
// local socket in a private folder that the program made (mode 0700) and names on the command
// line; each command is one frame of two little-endian 32-bit integers (the command code and
// the value 10), answered by one 32-bit acknowledgement once the command has been handled.
// kConnect's value is instead the length of the sign-in request that follows the frame on the
// socket: lines (address, password or access token, server address, method: "Basic" for a
// password, "Bearer" for a token) in UTF-8, each ending in LF. A credential never goes into a
// file. The output file (the list, or a reason) lives in the same private folder.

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
  // Goes on with the listing that stopped at an expired token, with the token of the kConnect
  // just sent.
  kResumeListing = 2072,
};

constexpr int32_t kCommandValue = 10;
constexpr const char* kHelperName = "o365list";
// The helper's options naming the program's settings file (AppSettings' registry key and profile
// name): the helper reads the sign-in settings where the program keeps them.
constexpr const char* kRegistryKeyOption = "--settings-key";
constexpr const char* kProfileNameOption = "--settings-profile";
// The longest sign-in request the helper reads.
constexpr int32_t kMaxRequestBytes = 1 << 20;
constexpr const char* kOutputFileName = "TarvoxOffice365Output.txt";
constexpr const char* kRecordTag = "<<TARVOX_TAG_123START>>";
// The whole output of a listing whose token Graph refused as expired: the program sends a fresh
// token (kConnect) and kResumeListing.
constexpr const char* kRenewTokenTag = "<<TARVOX_RENEW_TOKEN>>";
// How the refusals whose cause is known begin: a listing that failed with one is put on no failed
// sign-in or missing permission of Graph's.
// A next page's link to another origin.
constexpr const char* kOtherAddressRefused = "Office 365 pointed the mailbox list to another address: ";
// Pages given again, or more of them than any tenant has.
constexpr const char* kPagesRefused = "Office 365 sent ";
// A TLS handshake with the sign-in service or Graph that failed.
constexpr const char* kTlsRefused = "The secure connection (TLS) to ";
// A sign-in service, or Graph, still busy or failing after Pelinor waited and asked again.
constexpr const char* kSignInServiceBusy = "The Office 365 sign-in service is busy or failing for now";
constexpr const char* kGraphBusy = "Microsoft Graph is busy";
// Graph refused the list's query as malformed (HTTP 400), or failed with a fault of its own (5xx).
constexpr const char* kGraphQueryRefused = "Microsoft Graph did not take Pelinor's query for the tenant's users";
constexpr const char* kGraphFault = "Microsoft Graph failed with a fault of its own";
constexpr const char* kCauseToldOpenings[] = {kOtherAddressRefused, kPagesRefused,      kTlsRefused, kSignInServiceBusy,
                                              kGraphBusy,           kGraphQueryRefused, kGraphFault};

}  // namespace o365
