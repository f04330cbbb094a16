#pragma once
// MAPI failure codes and the dispatch exception text the program reads them from:
// "<Object>.<Member>: MAPI_E_NAME (0x8004xxxx)[: detail]".

#include "platform/automation/DispatchException.h"

#include <QString>
#include <cstdint>

namespace mapi {

enum class MapiCode : std::uint32_t {
  NotFound = 0x8004010F,
  InvalidEntryId = 0x80040107,
  InvalidParameter = 0x80070057,
  NoAccess = 0x80070005,
  LogonFailed = 0x80040111,
  UserCancel = 0x80040113,
  NetworkError = 0x80040115,
  Timeout = 0x80040401,  // the server stopped answering: no retry gets past it
  StoreFull = 0x8004060C,
  CorruptData = 0x8004011B,
  Collision = 0x80040604,
  NoSupport = 0x80040102,
  TooComplex = 0x80040117,
  NotInitialized = 0x80040605,
  Unconfigured = 0x8004011C,
  DiskError = 0x80040116,
  NotEnoughDisk = 0x8004010D,  // the disk, or the user's quota on it, has no room left
  // The stand-in's own (MAPI has none for it): an item's save whose answer never came, and that
  // could not be found afterwards, so that the store may hold it or may still get it. The detail
  // is the reason alone; the caller knows the item and its folder.
  SaveUnconfirmed = 0x80040620,
  // As SaveUnconfirmed, where the folder could not be looked into for the item afterwards.
  SaveUnconfirmedUnlooked = 0x80040621,
};

// SaveUnconfirmed's name in a failure text, by which the program tells such an item apart.
inline constexpr char kSaveUnconfirmedName[] = "MAPI_E_SAVE_UNCONFIRMED";
inline constexpr char kSaveUnconfirmedUnlookedName[] = "MAPI_E_SAVE_UNCONFIRMED_UNLOOKED";

// "MAPI_E_NOT_FOUND" and so on.
QString MapiCodeName(MapiCode code);
// The failure text; control characters of the detail become blanks.
QString MapiErrorText(const QString& object, const QString& member, MapiCode code, const QString& detail = {});
DispatchException MapiError(const QString& object, const QString& member, MapiCode code, const QString& detail = {});
[[noreturn]] void ThrowMapi(const QString& object, const QString& member, MapiCode code, const QString& detail = {});

// A backend failure carried up to the automation object, which names the member.
struct MapiFailure {
  MapiCode code;
  QString detail;
};

}  // namespace mapi
