#pragma once
// A session on a temporary store, in which mail items are made.

#include "companions/mapi/objects/MapiMessage.h"
#include "platform/automation/DispatchObject.h"

#include <QString>
#include <memory>
#include <mutex>

namespace mapi {

class RdoMail;
class SessionState;

class MapiSession {
 public:
  // Opens the temporary store at storePath; its folder must exist and be writable. Opening an
  // open session again with the same path succeeds.
  bool Open(const QString& storePath, QString* error);
  void Close();
  bool IsOpen() const;
  QString StorePath() const;

  // A new mail item holding a copy of message (one reference for the caller), or null with
  // *error when the session is not open.
  RdoMail* CreateMail(MapiMessage message, QString* error);
  int ItemCount() const;

 private:
  mutable std::mutex m_mutex;
  QString m_storePath;
  bool m_open = false;
  int m_items = 0;
};

// The session automation object ("Redemption.RDOSession"): logons to profiles, stores, PST
// files, message files, the address book and the profiles (RdoSession.cpp).
class RdoSession : public DispatchObject {
 public:
  static constexpr char kProgId[] = "Redemption.RDOSession";
  static constexpr char kClsid[] = "{29AB7A12-B531-450E-8F7A-EA94C2F3C05F}";
  static constexpr DISPID kLoggedOn = 0x2;
  static constexpr DISPID kLogon = 0x4;
  static constexpr DISPID kLogonExchangeMailbox = 0x5;
  static constexpr DISPID kStores = 0x6;
  static constexpr DISPID kGetDefaultFolder = 0x7;
  static constexpr DISPID kAddressBook = 0x8;
  static constexpr DISPID kGetStoreFromID = 0xb;
  static constexpr DISPID kCurrentUser = 0xd;
  static constexpr DISPID kLogoff = 0x12;
  // The program's own member, no Redemption one: StopTraffic(stopped) ends the waits of the
  // session's live connections at the user's Stop, and StopTraffic(false) lets a new job talk.
  static constexpr DISPID kStopTraffic = 0x7fff0001;
  // The program's own too: the look into a folder (or the wait for the greeting of a new
  // connection) waiting the longest for the mail server, as [folder, answer wait in seconds, try,
  // tries, seconds waited, whether it is a greeting], or empty where none waits.
  static constexpr DISPID kLookWait = 0x7fff0002;
  // The program's own too: the alerts the mail server sent for the user to read, met since they
  // were last asked for, as an array of [server, text] (empty where there were none).
  static constexpr DISPID kServerAlerts = 0x7fff0003;
  static constexpr DISPID kAccounts = 0x13;
  static constexpr DISPID kGetMessageFromMsgFile = 0x14;
  static constexpr DISPID kProfiles = 0x60020018;
  static constexpr DISPID kExchangeServerName = 0x6002001b;
  static constexpr DISPID kOutlookVersion = 0x6002001d;
  static constexpr DISPID kCreatePstStore = 0x6002001f;
  static constexpr DISPID kParentWindow = 0x6002002b;
  static constexpr DISPID kGetPublicFoldersStore = 0x6002002f;
  static constexpr DISPID kGetArchiveStore = 0x6002003b;
  static constexpr DISPID kLogonHostedExchangeMailbox = 0x6002003e;
  static constexpr DISPID kOption1 = 0x60020029;
  static constexpr DISPID kOption2 = 0x6002002d;
  static constexpr DISPID kOption3 = 0x60020030;
  static constexpr DISPID kOption4 = 0x60020046;

  RdoSession();
  ~RdoSession() override;
  Variant Invoke(DISPID dispid, unsigned short flags, const VariantList& args) override;
  MapiSession& Session() { return m_session; }

 private:
  Variant Logon(const VariantList& args);
  Variant LogonHosted(const VariantList& args);
  // The archive or public-folders store of a user.
  Variant OtherStore(DISPID dispid, const VariantList& args);
  Variant CreatePstStore(const VariantList& args);

  MapiSession m_session;
  std::shared_ptr<SessionState> m_state;
  std::int32_t m_parentWindow = 0;
};

// Registers the stand-in's automation classes with the class registry (idempotent).
void RegisterMapiClasses();
void UnregisterMapiClasses();

}  // namespace mapi
