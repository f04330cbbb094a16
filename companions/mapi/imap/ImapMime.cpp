#include "companions/mapi/imap/ImapMime.h"

#include "companions/mapi/formats/EmlWriter.h"
#include "companions/mapi/imap/ImapNames.h"
#include "companions/mapi/formats/MimeParts.h"
#include "companions/mapi/objects/RdoCommon.h"

#include <QDateTime>
#include <QLocale>
#include <QtEndian>

namespace mapi {

namespace {

// A header text: ASCII as is, anything else (or what a reader would decode) as encoded words.
QByteArray HeaderText(const QString& text) {
  const QString clean = HeaderValue(text);
  return NeedsEncodedWords(clean) ? EncodedWords(clean).join(' ') : clean.toLatin1();
}

// A header line folded as a header must be, CR-LF line ends; nothing for an empty value.
QByteArray HeaderLine(const char* name, const QByteArray& value) {
  return value.isEmpty() ? QByteArray() : FoldedHeader(name, value).replace('\n', "\r\n");
}

QList<Mailbox> Recipients(const MapiMessage& message, std::int32_t type) {
  QList<Mailbox> list;
  for (const MapiRecipient& r : message.recipients) {
    if (r.props.Long(PR_RECIPIENT_TYPE, MAPI_TO) != type) continue;
    QString address = r.props.Text(PR_SMTP_ADDRESS);
    if (address.isEmpty()) address = r.props.Text(PR_EMAIL_ADDRESS);
    if (!address.isEmpty()) list << mapi::Mailbox{r.props.Text(PR_DISPLAY_NAME), address};
  }
  return list;
}

// The least form of the message when the writer cannot format it: addresses, subject, date and
// the plain-text body.
QByteArray PlainMessage(const MapiMessage& message) {
  const MapiPropertySet& p = message.props;
  QByteArray out;
  const auto header = [&](const char* name, const QByteArray& value) { out += HeaderLine(name, value); };
  QString from = p.Text(PR_SENT_REPRESENTING_EMAIL_ADDRESS);
  QString fromName = p.Text(PR_SENT_REPRESENTING_NAME);
  if (from.isEmpty()) {
    from = p.Text(PR_SENDER_EMAIL_ADDRESS);
    fromName = p.Text(PR_SENDER_NAME);
  }
  out += AddressHeader("From", {mapi::Mailbox{fromName, from}}).replace('\n', "\r\n");
  out += AddressHeader("To", Recipients(message, MAPI_TO)).replace('\n', "\r\n");
  out += AddressHeader("Cc", Recipients(message, MAPI_CC)).replace('\n', "\r\n");
  header("Subject", HeaderText(p.Text(PR_SUBJECT)));
  if (const MapiValue* submit = p.Find(PR_CLIENT_SUBMIT_TIME); submit && submit->data.size() >= 8) {
    const double ole = FileTimeToOleDate(qFromLittleEndian<quint64>(submit->data.constData()));
    const QDateTime when = QDateTime(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC).addMSecs(static_cast<qint64>(ole * 86400000.0));
    header("Date", QLocale::c().toString(when, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss +0000")).toLatin1());
  }
  out += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  const QByteArray body = p.Text(PR_BODY).toUtf8().toBase64();
  for (int i = 0; i < body.size(); i += 76) out += body.mid(i, 76) + "\r\n";
  return out;
}

}  // namespace

QByteArray BuildImapMime(const MapiMessage& message, const QString& marker) {
  const MapiPropertySet& p = message.props;
  // The headers the index and the duplicate queries read back are written here, as the item
  // holds them but for what would end a header; the rest is the Internet message the save-as
  // writes.
  QByteArray own;
  const auto header = [&](const char* name, const QByteArray& value) { own += HeaderLine(name, value); };
  header("Message-ID", MessageIdOf(p.Text(PR_INTERNET_MESSAGE_ID)));
  if (!marker.isEmpty()) header("X-TarvoxID", EncodeMarkerHeader(marker));
  header("X-Pelinor-Message-Class", HeaderText(p.Text(PR_MESSAGE_CLASS)));
  const QByteArray written = EmlWriter::FormatWithItemContent(message);
  const int end = written.indexOf("\r\n\r\n");
  if (written.isEmpty() || end < 0) return own + PlainMessage(message);
  QByteArray kept;
  bool skipping = false;
  for (const QByteArray& line : written.left(end + 2).split('\n')) {
    if (line.isEmpty()) continue;
    const bool continuation = line.startsWith(' ') || line.startsWith('\t');
    if (!continuation) skipping = line.toLower().startsWith("message-id:");
    if (!skipping) kept += line + '\n';
  }
  return own + kept + written.mid(end + 2);
}

}  // namespace mapi
