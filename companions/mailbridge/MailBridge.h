#pragma once
// The library's one session, and the last error text of each calling thread.

#include "companions/mapi/objects/MapiSession.h"
#include "engine/records/QMRecords.h"
#include "platform/automation/DispatchDriver.h"

#include <QString>

class MailBridge {
 public:
  static MailBridge& Instance();

  bool OpenSession(const QString& path);
  void CloseSession();
  bool CreateMail(DispatchDriver* item, const CQMMessageInfo* info);
  bool SaveMht(DispatchDriver* item, const QString& path);
  void ReleaseItem(DispatchDriver* item);
  QString LastError() const;

 private:
  void SetError(const QString& text);

  mapi::MapiSession m_session;
};
