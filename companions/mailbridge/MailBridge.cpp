#include "companions/mailbridge/MailBridge.h"

#include "companions/mailbridge/RecordToMessage.h"
#include "companions/mapi/objects/RdoMail.h"

MailBridge& MailBridge::Instance() {
  static MailBridge* bridge = [] {
    mapi::RegisterMapiClasses();
    return new MailBridge;
  }();
  return *bridge;
}

bool MailBridge::OpenSession(const QString& path) {
  QString error;
  if (m_session.Open(path, &error)) return true;
  SetError(error);
  return false;
}

void MailBridge::CloseSession() { m_session.Close(); }

bool MailBridge::CreateMail(DispatchDriver* item, const CQMMessageInfo* info) {
  if (!item) {
    SetError(QStringLiteral("No mail item holder was given."));
    return false;
  }
  if (!info || !info->GetProperties()) {
    SetError(QStringLiteral("The message has no properties to build a mail item from."));
    return false;
  }
  QString error;
  mapi::RdoMail* mail = m_session.CreateMail(RecordToMessage(*info), &error);
  if (!mail) {
    SetError(error);
    return false;
  }
  item->AttachDispatch(mail, true);
  return true;
}

bool MailBridge::SaveMht(DispatchDriver* item, const QString& path) {
  if (!item || !item->m_lpDispatch) {
    SetError(QStringLiteral("No mail item to save."));
    return false;
  }
  try {
    item->InvokeHelper(mapi::RdoMail::kSaveAs, DISPATCH_METHOD, {Variant(path), Variant(mapi::olMHTML)});
  } catch (const AutomationException& e) {
    SetError(e.GetErrorMessage());
    return false;
  }
  return true;
}

void MailBridge::ReleaseItem(DispatchDriver* item) {
  if (!item) return;
  DispatchObject* object = item->DetachDispatch();
  if (object) object->Release();
}

namespace {
// Each thread reads the failure of its own last call: save jobs build mail items on several
// threads at once.
QString& ThreadError() {
  thread_local QString error;
  return error;
}
}  // namespace

QString MailBridge::LastError() const { return ThreadError(); }

void MailBridge::SetError(const QString& text) { ThreadError() = text; }
