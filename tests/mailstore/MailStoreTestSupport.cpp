#include "tests/mailstore/MailStoreTestSupport.h"

#include "companions/mapi/objects/MapiSession.h"
#include "companions/mapi/objects/MapiStandInControl.h"
#include "companions/mapi/objects/MapiTags.h"
#include "companions/mapi/logon/ProfileRegistry.h"
#include "companions/mapi/objects/RdoMail.h"
#include "engine/records/PstMessages.h"
#include "util/FileHelpers.h"

#include <QDir>
#include <QFile>

using namespace mapi;

namespace mailstore::test {

void ResetStandIn() {
  RegisterMapiClasses();
  MapiStandInControl::Instance().ClearFaults();
  MapiStandInControl::Instance().ClearCalls();
  // Deleting the registry file means that profiles written by an earlier test never show up in
  // ProfileNames.
  QFile::remove(ProfileRegistry::FilePath());
}

MapiMessage SampleMessage(const QString& subject, const QString& messageId) {
  MapiMessage m;
  m.props.Set(PR_MESSAGE_CLASS, MapiValue::Text(QStringLiteral("IPM.Note")));
  m.props.Set(PR_SUBJECT, MapiValue::Text(subject));
  m.props.Set(PR_BODY, MapiValue::Text(QStringLiteral("Body of ") + subject));
  // An empty messageId leaves the property unset, so an item can be built with no message id at
  // all.
  if (!messageId.isEmpty()) m.props.Set(PR_INTERNET_MESSAGE_ID, MapiValue::Text(messageId));
  m.props.Set(PR_SENDER_NAME, MapiValue::Text(QStringLiteral("Alice Smith")));
  m.props.Set(PR_SENDER_EMAIL_ADDRESS, MapiValue::Text(QStringLiteral("alice@example.org")));
  m.props.Set(PR_SENDER_ADDRTYPE, MapiValue::Text(QStringLiteral("SMTP")));
  m.props.Set(PR_MESSAGE_FLAGS, MapiValue::Long(0));  // unread
  for (int i = 0; i < 2; ++i) {
    MapiRecipient r;
    r.props.Set(PR_DISPLAY_NAME, MapiValue::Text(QStringLiteral("Empfänger %1").arg(i)));
    r.props.Set(PR_ADDRTYPE, MapiValue::Text(QStringLiteral("SMTP")));
    r.props.Set(PR_EMAIL_ADDRESS, MapiValue::Text(QStringLiteral("r%1@example.org").arg(i)));
    // The first recipient (i == 0) is a To recipient and the second is a CC recipient.
    r.props.Set(PR_RECIPIENT_TYPE, MapiValue::Long(i == 0 ? MAPI_TO : MAPI_CC));
    m.recipients.push_back(r);
  }
  MapiAttachment file;
  file.props.Set(PR_ATTACH_METHOD, MapiValue::Long(ATTACH_BY_VALUE));
  file.props.Set(PR_ATTACH_LONG_FILENAME, MapiValue::Text(QStringLiteral("data.bin")));
  // The length is passed explicitly because the bytes begin with a zero byte, which would
  // otherwise end the data early; the tests compare against exactly these 10 bytes.
  file.props.Set(PR_ATTACH_DATA, MapiValue::Binary(QByteArray("\x00\x01payload\xFF", 10)));
  m.attachments.push_back(file);
  MapiAttachment embedded;
  embedded.props.Set(PR_ATTACH_METHOD, MapiValue::Long(ATTACH_EMBEDDED_MSG));
  embedded.props.Set(PR_DISPLAY_NAME, MapiValue::Text(QStringLiteral("Inner")));
  embedded.embedded = std::make_shared<MapiMessage>();
  embedded.embedded->props.Set(PR_MESSAGE_CLASS, MapiValue::Text(QStringLiteral("IPM.Note")));
  embedded.embedded->props.Set(PR_SUBJECT, MapiValue::Text(QStringLiteral("Inner message")));
  m.attachments.push_back(embedded);
  return m;
}

DispatchDriver SourceItem(const MapiMessage& message) {
  // Every call shares this one session, created on the first call. Each call reopens the same
  // store file in the temporary folder and then creates the mail there.
  static MapiSession* library = new MapiSession;
  library->Open(GetTempFolder() + QStringLiteral("/mail-library.store"), nullptr);
  return DispatchDriver(library->CreateMail(message, nullptr));
}

QStringList TempPstFiles() { return QDir(GetTempFolder()).entryList({QStringLiteral("*.pst")}, QDir::Files); }

QStringList ProfileNames() {
  QStringList names;
  for (const Profile& p : ProfileRegistry::Read().profiles) names << p.name;
  return names;
}

LRESULT AlertWindow::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  // Any other message is ignored and answered with 0.
  if (msg != WM_DESKTOP_ALERT) return 0;
  // A nonzero lParam is read as a pointer to a QString and copied while the message is being
  // handled, so the sender's string only has to live for the duration of the call; a zero lParam
  // records empty text.
  alerts.emplace_back(wParam, lParam ? *reinterpret_cast<const QString*>(lParam) : QString());
  if (onAlert) onAlert();
  return 0;
}

}  // namespace mailstore::test
