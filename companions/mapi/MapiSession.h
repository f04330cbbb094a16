#pragma once
// A session on a temporary store, in which mail items are made.

#include "companions/mapi/MapiMessage.h"
#include "platform/automation/DispatchObject.h"

#include <QString>
#include <memory>
#include <mutex>

namespace mapi {

class RdoMail;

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

// The session automation object ("Redemption.RDOSession"). It grows with the mail-store code.
class RdoSession : public DispatchObject {
 public:
  static constexpr char kProgId[] = "Redemption.RDOSession";
  static constexpr char kClsid[] = "{29AB7A12-B531-450E-8F7A-EA94C2F3C05F}";

  Variant Invoke(DISPID dispid, unsigned short flags, const VariantList& args) override;
  MapiSession& Session() { return m_session; }

 private:
  MapiSession m_session;
};

// Registers the stand-in's automation classes with the class registry (idempotent).
void RegisterMapiClasses();
void UnregisterMapiClasses();

}  // namespace mapi
