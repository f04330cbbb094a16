#include "companions/mapi/EmlWriter.h"

#include "companions/mapi/ItemContent.h"
#include "companions/mapi/MimeParts.h"
#include "companions/mapi/RtfBody.h"

namespace mapi {

namespace {

constexpr std::uint16_t PR_INTERNET_REFERENCES = 0x1039;
constexpr std::uint16_t PR_IN_REPLY_TO_ID = 0x1042;
constexpr int kMaxNesting = 16;  // embedded messages deeper than this are left out

QByteArray Bare(QString id) {
  id = id.trimmed();
  if (id.startsWith(QLatin1Char('<')) && id.endsWith(QLatin1Char('>'))) id = id.mid(1, id.size() - 2);
  return id.trimmed().toUtf8();
}

// The text/HTML body: alternatives when both exist, wrapped with the images the HTML references.
GMimeObject* BodyPart(const MapiMessage& msg, std::vector<bool>* used) {
  QString text = TextBodyOf(msg);
  QString html = HtmlBodyOf(msg);
  if (text.isEmpty() && html.isEmpty()) {
    const QByteArray rtf = RtfBodyOf(msg);
    if (!rtf.isEmpty()) {
      html = RtfToHtml(rtf, msg.CodePage());
      text = HtmlToText(html);
    }
  } else if (text.isEmpty()) {
    text = HtmlToText(html);
  }
  GMimeObject* textPart = GMIME_OBJECT(NewTextPart("plain", text));
  if (html.isEmpty()) return textPart;

  GMimeObject* htmlPart = GMIME_OBJECT(NewTextPart("html", html));
  const QString lowerHtml = html.toLower();
  GMimeMultipart* related = nullptr;
  for (size_t i = 0; i < msg.attachments.size(); ++i) {
    const MapiAttachment& attachment = msg.attachments[i];
    const QString cid = ContentIdOf(attachment);
    if (attachment.embedded || cid.isEmpty() || !lowerHtml.contains(QStringLiteral("cid:") + cid.toLower())) continue;
    if (!related) {
      related = g_mime_multipart_new_with_subtype("related");
      g_mime_object_set_content_type_parameter(GMIME_OBJECT(related), "type", "text/html");
      g_mime_multipart_add(related, htmlPart);
      g_object_unref(htmlPart);
    }
    GMimePart* part = NewAttachmentPart(attachment, cid);
    g_mime_multipart_add(related, GMIME_OBJECT(part));
    g_object_unref(part);
    (*used)[i] = true;
  }
  if (related) htmlPart = GMIME_OBJECT(related);

  GMimeMultipart* alternative = g_mime_multipart_new_with_subtype("alternative");
  g_mime_multipart_add(alternative, textPart);
  g_mime_multipart_add(alternative, htmlPart);
  g_object_unref(textPart);
  g_object_unref(htmlPart);
  return GMIME_OBJECT(alternative);
}

GMimeMessage* BuildMessage(const MapiMessage& msg, int depth) {
  GMimeMessage* message = g_mime_message_new(TRUE);
  AddMailboxes(message, GMIME_ADDRESS_TYPE_FROM, {SenderOf(msg)});
  for (const auto& [kind, type] : {std::pair{MAPI_TO, GMIME_ADDRESS_TYPE_TO}, std::pair{MAPI_CC, GMIME_ADDRESS_TYPE_CC},
                                   std::pair{MAPI_BCC, GMIME_ADDRESS_TYPE_BCC}})
    AddMailboxes(message, type, RecipientsOf(msg, kind));
  g_mime_message_set_subject(message, msg.props.Text(PR_SUBJECT).toUtf8().constData(), "utf-8");
  const QDateTime date = SentTimeOf(msg);
  if (date.isValid()) {
    GDateTime* when = g_date_time_new_from_unix_utc(date.toSecsSinceEpoch());
    g_mime_message_set_date(message, when);
    g_date_time_unref(when);
  }
  const QByteArray messageId = Bare(msg.props.Text(PR_INTERNET_MESSAGE_ID));
  if (!messageId.isEmpty()) g_mime_message_set_message_id(message, messageId.constData());
  const QByteArray inReplyTo = msg.props.Text(PR_IN_REPLY_TO_ID).simplified().toUtf8();
  if (!inReplyTo.isEmpty()) g_mime_object_set_header(GMIME_OBJECT(message), "In-Reply-To", inReplyTo.constData(), nullptr);
  const QByteArray references = msg.props.Text(PR_INTERNET_REFERENCES).simplified().toUtf8();
  if (!references.isEmpty()) g_mime_object_set_header(GMIME_OBJECT(message), "References", references.constData(), nullptr);

  std::vector<bool> used(msg.attachments.size(), false);
  GMimeObject* body = BodyPart(msg, &used);
  GMimeMultipart* mixed = nullptr;
  for (size_t i = 0; i < msg.attachments.size(); ++i) {
    const MapiAttachment& attachment = msg.attachments[i];
    if (used[i] || (attachment.embedded && depth >= kMaxNesting)) continue;
    if (!mixed) {
      mixed = g_mime_multipart_new_with_subtype("mixed");
      g_mime_multipart_add(mixed, body);
      g_object_unref(body);
    }
    GMimeObject* part = nullptr;
    if (attachment.embedded) {
      GMimeMessage* inner = BuildMessage(*attachment.embedded, depth + 1);
      part = GMIME_OBJECT(g_mime_message_part_new_with_message("rfc822", inner));
      g_object_unref(inner);
      const QString name = AttachmentNameOf(attachment);
      if (!name.isEmpty()) {
        g_mime_object_set_content_disposition_parameter(part, "filename", name.toUtf8().constData());
      }
    } else {
      part = GMIME_OBJECT(NewAttachmentPart(attachment, ContentIdOf(attachment)));
    }
    g_mime_multipart_add(mixed, part);
    g_object_unref(part);
  }
  g_mime_message_set_mime_part(message, mixed ? GMIME_OBJECT(mixed) : body);
  g_object_unref(mixed ? GMIME_OBJECT(mixed) : body);
  return message;
}

// About the size of the formatted message: bodies and attachment data as quoted-printable and
// base64 make them, and room for the headers.
qsizetype ExpectedSize(const MapiMessage& msg) {
  qsizetype size = 4096;
  for (std::uint16_t id : {PR_BODY, PR_HTML}) {
    if (const MapiValue* body = msg.props.Find(id)) size += (body->IsText() ? body->text.size() : body->data.size()) * 9 / 8;
  }
  for (const MapiAttachment& attachment : msg.attachments) {
    if (const MapiValue* data = attachment.props.Find(PR_ATTACH_DATA)) size += data->data.size() * 4 / 3 + data->data.size() / 38 + 512;
  }
  return size;
}

}  // namespace

bool EmlWriter::Write(const MapiMessage& msg, const QString& path, QString* error) {
  EnsureGMime();
  GMimeMessage* message = BuildMessage(msg, 0);
  const bool ok = WriteMimeFile(GMIME_OBJECT(message), path, error, ExpectedSize(msg));
  g_object_unref(message);
  return ok;
}

QByteArray EmlWriter::Format(const MapiMessage& msg) {
  EnsureGMime();
  GMimeMessage* message = BuildMessage(msg, 0);
  const QByteArray bytes = FormatMime(GMIME_OBJECT(message), ExpectedSize(msg));
  g_object_unref(message);
  return bytes;
}

}  // namespace mapi
