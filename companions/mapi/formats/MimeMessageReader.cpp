/*
 * Parses raw bytes with GMime into an item. ReadMimeMessage rejects input that carries none of the
 * usual message headers. FromGMime fills in the class, the read flag, the subject, the id, the
 * dates, the sender and the recipients, then hands the body to Walk. Walk descends the MIME tree
 * depth first. The first non-attachment plain part and the first non-attachment HTML part become
 * the bodies. Attached messages become embedded attachments, built by recursing into FromGMime.
 * Every other leaf becomes a by-value attachment with its name, MIME type and bytes.
 */
#include "companions/mapi/formats/MimeMessageReader.h"

#include "companions/mapi/formats/MimeParts.h"
#include "companions/mapi/objects/RdoCommon.h"

#include <QDateTime>
#include <QtEndian>

namespace mapi {

namespace {

// Every imported message is marked as read.
constexpr std::int32_t MSGFLAG_READ = 0x1;
constexpr std::int64_t kFileTimeEpochOffset = 116444736000000000LL;  // 1601 to 1970 in 100 ns

// A null C string from GMime becomes a null QString instead of crashing fromUtf8.
QString Utf8(const char* text) { return text ? QString::fromUtf8(text) : QString(); }

// Copies the part's content out through a memory stream. The copy is made before the stream is
// released, because its byte array goes away with it. A part with no content gives empty bytes.
QByteArray PartBytes(GMimePart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (!content) return {};
  GMimeStream* stream = g_mime_stream_mem_new();
  g_mime_data_wrapper_write_to_stream(content, stream);
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
  QByteArray out(reinterpret_cast<const char*>(bytes->data), static_cast<int>(bytes->len));
  g_object_unref(stream);
  return out;
}

// Group entries are skipped; only mailboxes become recipients. A mailbox without a display name is
// shown by its address. Each recipient gets SMTP as its address type and the same address in both
// address properties.
void AddAddresses(MapiMessage& message, InternetAddressList* list, std::int32_t type) {
  for (int i = 0; list && i < internet_address_list_length(list); ++i) {
    InternetAddress* address = internet_address_list_get_address(list, i);
    if (!INTERNET_ADDRESS_IS_MAILBOX(address)) continue;
    MapiRecipient r;
    const QString mail = Utf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)));
    const QString name = Utf8(internet_address_get_name(address));
    r.props.Set(PR_DISPLAY_NAME, MapiValue::Text(name.isEmpty() ? mail : name));
    r.props.Set(PR_ADDRTYPE, MapiValue::Text(QStringLiteral("SMTP")));
    r.props.Set(PR_EMAIL_ADDRESS, MapiValue::Text(mail));
    r.props.Set(PR_SMTP_ADDRESS, MapiValue::Text(mail));
    r.props.Set(PR_RECIPIENT_TYPE, MapiValue::Long(type));
    message.recipients.push_back(std::move(r));
  }
}

// Declared ahead of Walk so that an attached message can be converted recursively.
MapiMessage FromGMime(GMimeMessage* mime);

void Walk(GMimeObject* object, MapiMessage& message) {
  if (GMIME_IS_MULTIPART(object)) {
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    // Children are visited in order, which is why the first text part of each kind wins the body.
    for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i) Walk(g_mime_multipart_get_part(multipart, i), message);
    return;
  }
  if (GMIME_IS_MESSAGE_PART(object)) {
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
    if (!inner) return;
    MapiAttachment attachment;
    attachment.props.Set(PR_ATTACH_METHOD, MapiValue::Long(ATTACH_EMBEDDED_MSG));
    // The nested message is converted in full, and its subject becomes the attachment's display
    // name.
    attachment.embedded = std::make_shared<MapiMessage>(FromGMime(inner));
    attachment.props.Set(PR_DISPLAY_NAME, MapiValue::Text(attachment.embedded->props.Text(PR_SUBJECT)));
    message.attachments.push_back(std::move(attachment));
    return;
  }
  // Object kinds other than multipart, message part and leaf part are dropped.
  if (!GMIME_IS_PART(object)) return;
  GMimePart* part = GMIME_PART(object);
  GMimeContentType* type = g_mime_object_get_content_type(object);
  const char* disposition = g_mime_object_get_disposition(object);
  const bool attached = disposition && g_ascii_strcasecmp(disposition, "attachment") == 0;
  const bool plain = g_mime_content_type_is_type(type, "text", "plain");
  const bool html = g_mime_content_type_is_type(type, "text", "html");
  // A text part whose disposition is attachment never becomes a body.
  if (!attached && (plain || html) && GMIME_IS_TEXT_PART(object)) {
    const std::uint16_t id = plain ? PR_BODY : PR_HTML;
    // Once a body of this kind is set, a later plain or HTML part is kept as an attachment. For
    // example, a second text/plain part after a multipart/alternative is attached, not merged.
    if (!message.props.Find(id)) {
      char* text = g_mime_text_part_get_text(GMIME_TEXT_PART(object));
      message.props.Set(id, MapiValue::Text(Utf8(text)));
      g_free(text);
      return;
    }
  }
  MapiAttachment attachment;
  attachment.props.Set(PR_ATTACH_METHOD, MapiValue::Long(ATTACH_BY_VALUE));
  const QString name = Utf8(g_mime_part_get_filename(part));
  if (!name.isEmpty()) attachment.props.Set(PR_ATTACH_LONG_FILENAME, MapiValue::Text(name));
  char* mimeType = g_mime_content_type_get_mime_type(type);
  attachment.props.Set(PR_ATTACH_MIME_TAG, MapiValue::Text(Utf8(mimeType)));
  g_free(mimeType);
  attachment.props.Set(PR_ATTACH_DATA, MapiValue::Binary(PartBytes(part)));
  message.attachments.push_back(std::move(attachment));
}

MapiMessage FromGMime(GMimeMessage* mime) {
  MapiMessage message;
  GMimeObject* top = GMIME_OBJECT(mime);
  const QString storedClass = Utf8(g_mime_object_get_header(top, "X-Pelinor-Message-Class"));
  // Without the stored class header, the item is an ordinary note.
  message.props.Set(PR_MESSAGE_CLASS, MapiValue::Text(storedClass.isEmpty() ? QStringLiteral("IPM.Note") : storedClass));
  message.props.Set(PR_MESSAGE_FLAGS, MapiValue::Long(MSGFLAG_READ));
  message.props.Set(PR_SUBJECT, MapiValue::Text(Utf8(g_mime_message_get_subject(mime))));
  const QString id = Utf8(g_mime_message_get_message_id(mime));
  if (!id.isEmpty()) message.props.Set(PR_INTERNET_MESSAGE_ID, MapiValue::Text(QLatin1Char('<') + id + QLatin1Char('>')));
  if (GDateTime* date = g_mime_message_get_date(mime)) {
    // Converts Unix seconds to FILETIME ticks. For example, 1 second past the epoch gives 10000000
    // + 116444736000000000 = 116444736010000000. The same value fills both the submit time and the
    // delivery time.
    const std::int64_t filetime = g_date_time_to_unix(date) * 10000000LL + kFileTimeEpochOffset;
    message.props.Set(PR_CLIENT_SUBMIT_TIME, MapiValue::Int64(filetime, PT_SYSTIME));
    message.props.Set(PR_MESSAGE_DELIVERY_TIME, MapiValue::Int64(filetime, PT_SYSTIME));
  }
  InternetAddressList* from = g_mime_message_get_from(mime);
  if (from && internet_address_list_length(from) > 0) {
    // Only the first From entry is used; if that entry is a group, no sender is set.
    InternetAddress* sender = internet_address_list_get_address(from, 0);
    if (INTERNET_ADDRESS_IS_MAILBOX(sender)) {
      const QString mail = Utf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(sender)));
      const QString name = Utf8(internet_address_get_name(sender));
      // The sender and the sent-representing properties receive identical values.
      for (auto [nameId, addressId, typeId] : {std::tuple{PR_SENDER_NAME, PR_SENDER_EMAIL_ADDRESS, PR_SENDER_ADDRTYPE},
                                               std::tuple{PR_SENT_REPRESENTING_NAME, PR_SENT_REPRESENTING_EMAIL_ADDRESS,
                                                          PR_SENT_REPRESENTING_ADDRTYPE}}) {
        message.props.Set(nameId, MapiValue::Text(name.isEmpty() ? mail : name));
        message.props.Set(addressId, MapiValue::Text(mail));
        message.props.Set(typeId, MapiValue::Text(QStringLiteral("SMTP")));
      }
    }
  }
  AddAddresses(message, g_mime_message_get_addresses(mime, GMIME_ADDRESS_TYPE_TO), MAPI_TO);
  AddAddresses(message, g_mime_message_get_addresses(mime, GMIME_ADDRESS_TYPE_CC), MAPI_CC);
  AddAddresses(message, g_mime_message_get_addresses(mime, GMIME_ADDRESS_TYPE_BCC), MAPI_BCC);
  if (GMimeObject* body = g_mime_message_get_mime_part(mime)) Walk(body, message);
  // Called after all recipients have been added.
  message.UpdateDisplayLists();
  return message;
}

}  // namespace

std::optional<MapiMessage> ReadMimeMessage(const QByteArray& bytes) {
  EnsureGMime();
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bytes.constData(), static_cast<size_t>(bytes.size()));
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* mime = g_mime_parser_construct_message(parser, nullptr);
  g_object_unref(parser);
  g_object_unref(stream);
  if (!mime) return std::nullopt;
  // A file of anything at all parses as a message with no headers: that is no message.
  GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(mime));
  // At least one header must exist, and at least one of From (with an address), Subject,
  // Message-Id or Date. A file whose only header is something like "X-Foo: 1" is therefore still
  // rejected.
  const bool any = headers && g_mime_header_list_get_count(headers) > 0 &&
                   (g_mime_message_get_from(mime) && internet_address_list_length(g_mime_message_get_from(mime)) > 0 ||
                    g_mime_message_get_subject(mime) || g_mime_message_get_message_id(mime) || g_mime_message_get_date(mime));
  std::optional<MapiMessage> message;
  if (any) message = FromGMime(mime);
  // FromGMime has already copied everything it needs out of the message, so the message can be
  // released in both outcomes.
  g_object_unref(mime);
  return message;
}

}  // namespace mapi
