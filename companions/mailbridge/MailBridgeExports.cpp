#include "companions/mailbridge/MailBridgeExports.h"

#include "companions/mailbridge/MailBridge.h"

#include "companions/mapi/objects/MapiSession.h"

#define MAILBRIDGE_EXPORT __attribute__((visibility("default")))

namespace {

// The class registry outlives this library: take the stand-in's classes out when it unloads.
struct UnregisterAtUnload {
  ~UnregisterAtUnload() { mapi::UnregisterMapiClasses(); }
} g_unregisterAtUnload;

}  // namespace

extern "C" {

MAILBRIDGE_EXPORT BYTE OpenPSTSession(QString path) { return MailBridge::Instance().OpenSession(path) ? 1 : 0; }

MAILBRIDGE_EXPORT void ClosePSTSession() { MailBridge::Instance().CloseSession(); }

MAILBRIDGE_EXPORT BYTE CreateMailInPST(DispatchDriver* item, CQMMessageInfo* info, int32_t /*flag*/) {
  return MailBridge::Instance().CreateMail(item, info) ? 1 : 0;
}

MAILBRIDGE_EXPORT BYTE SaveRDOMailInMHTFormate(DispatchDriver* item, QString path) {
  return MailBridge::Instance().SaveMht(item, path) ? 1 : 0;
}

MAILBRIDGE_EXPORT void ReleaseRedemptionPointer(DispatchDriver* item) { MailBridge::Instance().ReleaseItem(item); }

MAILBRIDGE_EXPORT void GetPSTError(QString* error) {
  if (error) *error = MailBridge::Instance().LastError();
}

MAILBRIDGE_EXPORT mapi::MapiStandInControl* GetMapiStandInControl() { return &mapi::MapiStandInControl::Instance(); }

}  // extern "C"
