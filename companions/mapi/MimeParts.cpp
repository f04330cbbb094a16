/*
 * Builds and formats GMime message pieces for the MIME writers. EnsureGMime starts the library
 * once per process and has to run before the other functions use GMime. Every part gets its bytes
 * through SetPartContent: text parts as UTF-8 quoted-printable, attachments as base64 typed from
 * their MIME tag. AddMailbox fills a message's address lists. FormatMime and WriteMimeFile both
 * format through one memory stream with CR-LF line ends.
 */
#include "companions/mapi/MimeParts.h"

#include "companions/mapi/ItemContent.h"

#include <mutex>

namespace mapi {

void EnsureGMime() {
  static std::once_flag once;
  // call_once makes concurrent first callers wait until g_mime_init has finished, and every later
  // call does nothing.
  std::call_once(once, [] { g_mime_init(); });
}

void SetPartContent(GMimePart* part, const QByteArray& bytes) {
  // The bytes are copied into a new array that the memory stream is given, so the part does not
  // depend on the QByteArray living on.
  GByteArray* array = g_byte_array_new();
  g_byte_array_append(array, reinterpret_cast<const guint8*>(bytes.constData()), static_cast<guint>(bytes.size()));
  GMimeStream* stream = g_mime_stream_mem_new_with_byte_array(array);
  // The default encoding marks the stream as raw content; the transfer encoding set on the part
  // afterwards is applied when it is written.
  GMimeDataWrapper* content = g_mime_data_wrapper_new_with_stream(stream, GMIME_CONTENT_ENCODING_DEFAULT);
  g_mime_part_set_content(part, content);
  // These unrefs drop only this function's references; the part keeps the content it was given.
  g_object_unref(content);
  g_object_unref(stream);
}

GMimeTextPart* NewTextPart(const char* subtype, const QString& text) {
  GMimeTextPart* part = g_mime_text_part_new_with_subtype(subtype);
  g_mime_text_part_set_charset(part, "utf-8");
  SetPartContent(GMIME_PART(part), text.toUtf8());
  g_mime_part_set_content_encoding(GMIME_PART(part), GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
  return part;
}

GMimePart* NewAttachmentPart(const MapiAttachment& attachment, const QString& contentId) {
  QString mimeTag = attachment.props.Text(PR_ATTACH_MIME_TAG).trimmed().toLower();
  // A tag without a slash, an empty tag included, falls back to application/octet-stream.
  if (!mimeTag.contains(QLatin1Char('/'))) mimeTag = QStringLiteral("application/octet-stream");
  const QByteArray type = mimeTag.section(QLatin1Char('/'), 0, 0).trimmed().toUtf8();
  // The subtype stops at the first semicolon: " Text/Plain; name=a" is lowered and trimmed, then
  // gives type "text" and subtype "plain".
  const QByteArray subtype = mimeTag.section(QLatin1Char('/'), 1).section(QLatin1Char(';'), 0, 0).trimmed().toUtf8();
  GMimePart* part = g_mime_part_new_with_type(type.constData(), subtype.constData());
  SetPartContent(part, attachment.props.Bytes(PR_ATTACH_DATA));
  g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
  if (!contentId.isEmpty()) g_mime_part_set_content_id(part, contentId.toUtf8().constData());
  const QString name = AttachmentNameOf(attachment);
  if (!name.isEmpty()) g_mime_part_set_filename(part, name.toUtf8().constData());
  return part;
}

void AddMailbox(GMimeMessage* message, GMimeAddressType type, const QString& name, const QString& address) {
  // With neither a name nor an address, nothing is added.
  if (name.isEmpty() && address.isEmpty()) return;
  if (address.isEmpty()) {
    // "Name <>" is no address at all: a name without one is kept as an empty group.
    InternetAddress* group = internet_address_group_new(name.toUtf8().constData());
    internet_address_list_add(g_mime_message_get_addresses(message, type), group);
    g_object_unref(group);
    return;
  }
  g_mime_message_add_mailbox(message, type, name.toUtf8().constData(), address.toUtf8().constData());
}

namespace {

// The object formatted with CR-LF line ends into a memory stream (the caller unrefs it); null
// when it cannot be formatted.
GMimeStream* FormatToStream(GMimeObject* object) {
  GMimeStream* memory = g_mime_stream_mem_new();
  GMimeFormatOptions* options = g_mime_format_options_new();
  g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
  // A negative result from the write marks failure; the stream is then released and null returned.
  const bool formatted = g_mime_object_write_to_stream(object, options, memory) >= 0;
  g_mime_format_options_free(options);
  if (formatted) return memory;
  g_object_unref(memory);
  return nullptr;
}

}  // namespace

QByteArray FormatMime(GMimeObject* object) {
  GMimeStream* memory = FormatToStream(object);
  if (!memory) return QByteArray();
  GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(memory));
  // The bytes are copied out before the unref, because the array belongs to the stream.
  QByteArray bytes(reinterpret_cast<const char*>(array->data), qsizetype(array->len));
  g_object_unref(memory);
  return bytes;
}

bool WriteMimeFile(GMimeObject* object, const QString& path, QString* error) {
  GMimeStream* memory = FormatToStream(object);
  GByteArray* array = memory ? g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(memory)) : nullptr;
  // An empty result counts as a failure as well, with the same error naming the path.
  if (!array || array->len == 0) {
    if (memory) g_object_unref(memory);
    if (error) *error = QStringLiteral("Cannot format the message for \"%1\".").arg(path);
    return false;
  }
  const bool ok = WriteWholeFile(path, reinterpret_cast<const char*>(array->data), qsizetype(array->len), error);
  g_object_unref(memory);
  return ok;
}

}  // namespace mapi
