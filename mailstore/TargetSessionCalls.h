#pragma once
// Guarded calls of the target mailbox session's source files. Each runs inside the COM call
// guard; a dispatch exception's text replaces *error when error is given, every other failure
// leaves it alone. A failed call answers like an empty driver: no object, "", 0 or false.

#include "mailstore/ComCallGuard.h"
#include "platform/Window.h"
#include "platform/automation/DispatchDriver.h"

namespace target_session {

inline bool Guarded(const std::function<void()>& call, QString* error) {
  QString text;
  const ComCallOutcome outcome = ComCallGuard(call, &text);
  if (outcome == ComCallOutcome::DispatchFailure && error) *error = text;
  return outcome == ComCallOutcome::Ok;
}

// A property get or method call whose answer is an object; an empty driver when none came.
inline DispatchDriver Object(DispatchDriver& on, DISPID dispid, unsigned short flags, const VariantList& args,
                             QString* error, bool* ok = nullptr) {
  DispatchDriver result;
  const bool done = Guarded([&] { result = on.InvokeObject(dispid, flags, args); }, error);
  if (ok) *ok = done;
  return result;
}

inline DispatchDriver GetObject(DispatchDriver& on, DISPID dispid, QString* error) {
  return Object(on, dispid, DISPATCH_PROPERTYGET, {}, error);
}

inline Variant Value(DispatchDriver& on, DISPID dispid, unsigned short flags, const VariantList& args,
                     QString* error, bool* ok = nullptr) {
  Variant result;
  const bool done = Guarded([&] { result = on.InvokeHelper(dispid, flags, args); }, error);
  if (ok) *ok = done;
  return result;
}

// A text property; *ok (when given) says whether the read worked.
inline QString GetText(DispatchDriver& on, DISPID dispid, QString* error, bool* ok = nullptr) {
  bool done = false;
  const Variant value = Value(on, dispid, DISPATCH_PROPERTYGET, {}, error, &done);
  if (ok) *ok = done && static_cast<bool>(on);
  return done ? value.ToString() : QString();
}

inline int GetInt(DispatchDriver& on, DISPID dispid, QString* error) {
  return Value(on, dispid, DISPATCH_PROPERTYGET, {}, error).ToInt();
}

inline bool Put(DispatchDriver& on, DISPID dispid, const Variant& value, QString* error) {
  return Guarded([&] { on.SetProperty(dispid, value); }, error);
}

// Window handles travel as their low 32 bits.
inline Variant WindowArg(HWND parent) { return Variant(static_cast<int>(static_cast<quint32>(parent.id()))); }

// Session, store collection, store and folder members the session calls.
namespace dispid {
// session
constexpr DISPID kLogon = 0x4;
constexpr DISPID kLogonExchangeMailbox = 0x5;
constexpr DISPID kStores = 0x6;
constexpr DISPID kGetDefaultFolder = 0x7;
constexpr DISPID kAddressBook = 0x8;
constexpr DISPID kGetStoreFromID = 0xb;
constexpr DISPID kCurrentUser = 0xd;
constexpr DISPID kLogoff = 0x12;
constexpr DISPID kStopTraffic = 0x7fff0001;
constexpr DISPID kLookWait = 0x7fff0002;
constexpr DISPID kServerAlerts = 0x7fff0003;
constexpr DISPID kAccounts = 0x13;
constexpr DISPID kProfiles = 0x60020018;
constexpr DISPID kExchangeServerName = 0x6002001b;
constexpr DISPID kParentWindow = 0x6002002b;
constexpr DISPID kGetPublicFoldersStore = 0x6002002f;
constexpr DISPID kGetArchiveStore = 0x6002003b;
constexpr DISPID kLogonHostedExchangeMailbox = 0x6002003e;
constexpr DISPID kOptionA = 0x6002002d;
constexpr DISPID kOptionB = 0x60020029;
constexpr DISPID kOptionC = 0x60020030;
constexpr DISPID kOptionD = 0x60020046;
// address entry (the current user, address-book entries)
constexpr DISPID kEntryName = 0x0;
constexpr DISPID kEntryFields = 0x3;
constexpr DISPID kEntryAddress = 0x7;
constexpr DISPID kEntryExchangeAddress = 0x3003;
// store collection
constexpr DISPID kStoresItemByName = 0x0;
constexpr DISPID kStoresCount = 0x2;
constexpr DISPID kStoresItem = 0x3;
constexpr DISPID kStoresDefault = 0x4;
constexpr DISPID kStoresByName = 0x6;
constexpr DISPID kStoresPublic = 0x7;
constexpr DISPID kStoresSharedMailbox = 0x6002000f;
constexpr DISPID kStoresStandIn = 0x60020010;
constexpr DISPID kStoresArchive = 0x60020011;
// store
constexpr DISPID kStoreEntryID = 0x9;
constexpr DISPID kStoreName = 0xa;
constexpr DISPID kStoreKind = 0x65;
constexpr DISPID kStoreMainRoot = 0x67;
constexpr DISPID kStoreVisibleRoot = 0x68;
constexpr DISPID kStoreDefaultFolder = 0x69;
constexpr DISPID kStoreExchangeHelper = 0x6005000c;
constexpr DISPID kStoreServerText = 0x6005000e;
constexpr DISPID kStoreServerName = 0x6005000f;
constexpr DISPID kStoreIsArchive = 0x60050025;
// folder
constexpr DISPID kFolderName = 0x0;
constexpr DISPID kFolderParent = 0xb;
constexpr DISPID kFolderStore = 0xe;
constexpr DISPID kFolderFolders = 0x12;
// collections
constexpr DISPID kCollectionCount = 0x1;
constexpr DISPID kCollectionItem = 0x9;
}  // namespace dispid

constexpr int kOpenBestAccess = 16;
constexpr int kOpenBestAccessOnline = 272;
constexpr int kOpenStoreHome = 12;
constexpr int kOpenStoreAdmin = 9;
constexpr int kOpenStorePublicHome = 14;
constexpr int kOpenStorePublicAdmin = 11;
constexpr int kStoreFlags = 177;
constexpr int kStoreKindPublicFolders = 5;
constexpr int kInboxFolder = 6;

// Appends message to error after "\n\r", or makes it the text when error is empty.
inline void AppendMessage(QString& error, const QString& message) {
  error = error.isEmpty() ? message : error + QStringLiteral("\n\r") + message;
}

}  // namespace target_session
