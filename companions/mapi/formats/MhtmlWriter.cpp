/*
 * Turns an item into an MHTML file. It sets GMime address headers, the subject, the date and the
 * message id. The body is a multipart/related part holding one quoted-printable HTML part,
 * followed by each non-embedded attachment whose content id the HTML refers to. PickBody decides
 * which of the item's bodies becomes that HTML and in which charset. The finished message is
 * written to the path with CR-LF line ends, and a partial file is removed on failure.
 */
#include "companions/mapi/formats/MhtmlWriter.h"

#include "companions/mapi/formats/CodePageText.h"
#include "companions/mapi/formats/ItemContent.h"
#include "companions/mapi/formats/MimeParts.h"
#include "companions/mapi/formats/RtfBody.h"

#include <QFile>

#include <fcntl.h>

namespace mapi {

namespace {

// The HTML bytes together with the charset label they are written in, which goes on the text part.
struct Body {
  QByteArray bytes;
  QByteArray charset;
};

// Tries the sources in this order: HTML text (as UTF-8), then HTML bytes (labelled with the item's
// code-page charset), then the plain body escaped to HTML, then the decompressed RTF rendered as
// HTML, and finally an empty page. An empty value at any step falls through to the next one.
Body PickBody(const MapiMessage& msg) {
  const int codePage = msg.CodePage();
  if (const MapiValue* html = msg.props.Find(PR_HTML)) {
    if (html->IsText() && !html->text.isEmpty()) return {html->text.toUtf8(), "utf-8"};
    if (!html->IsText() && !html->data.isEmpty()) return {html->data, CodePageCharset(codePage)};
  }
  const QString text = msg.props.Text(PR_BODY);
  if (!text.isEmpty()) return {TextToHtml(text).toUtf8(), "utf-8"};
  const QByteArray rtf = DecompressRtf(msg.props.Bytes(PR_RTF_COMPRESSED));
  if (!rtf.isEmpty()) return {RtfToHtml(rtf, codePage).toUtf8(), "utf-8"};
  return {TextToHtml(QString()).toUtf8(), "utf-8"};
}

}  // namespace

bool MhtmlWriter::Write(const MapiMessage& msg, const QString& path, QString* error) {
  EnsureGMime();
  GMimeMessage* message = g_mime_message_new(TRUE);

  const Mailbox sender = SenderOf(msg);
  // GMime writes a long address on one line and an ASCII look-alike of an encoded word in a name
  // as it is: the address headers are written as the other writers write them.
  QList<Mailbox> to, cc, bcc;
  for (const MapiRecipient& r : msg.recipients) {
    // Only the low four bits give the kind. Anything that is neither CC nor BCC, a missing type
    // included (it defaults to MAPI_TO), lands in To.
    const std::int32_t kind = r.props.Long(PR_RECIPIENT_TYPE, MAPI_TO) & 0x0F;
    (kind == MAPI_CC ? cc : kind == MAPI_BCC ? bcc : to) << Mailbox{r.props.Text(PR_DISPLAY_NAME), SmtpAddressOf(r.props, PR_SMTP_ADDRESS, PR_EMAIL_ADDRESS)};
  }
  SetAddressHeader(message, "From", {sender});
  // A Sender header is written only when an acting sender differs from nothing; otherwise From
  // stands alone.
  if (const Mailbox acting = ActingSenderOf(msg); !acting.IsEmpty()) SetAddressHeader(message, "Sender", {acting});
  SetAddressHeader(message, "Reply-To", ReplyToOf(msg));
  SetAddressHeader(message, "To", to);
  SetAddressHeader(message, "Cc", cc);
  SetAddressHeader(message, "Bcc", bcc);
  const QString subject = HeaderValue(msg.props.Text(PR_SUBJECT));
  g_mime_message_set_subject(message, subject.toUtf8().constData(), "utf-8");
  if (subject.contains(QLatin1String("=?"))) {
    // GMime writes an ASCII look-alike of an encoded word as it is, and readers decode it.
    GMimeHeader* header = g_mime_header_list_get_header(g_mime_object_get_header_list(GMIME_OBJECT(message)), "Subject");
    // Replaces the header GMime built with the encoded words themselves, one per folded line.
    if (header) g_mime_header_set_raw_value(header, (' ' + EncodedWords(subject).join("\n ") + '\n').constData());
  }
  // Falls back to the delivery time; with neither time valid, no Date header is set.
  QDateTime date = FileTime(msg.props, PR_CLIENT_SUBMIT_TIME);
  if (!date.isValid()) date = FileTime(msg.props, PR_MESSAGE_DELIVERY_TIME);
  if (date.isValid()) {
    GDateTime* when = g_date_time_new_from_unix_utc(ClockSecondsSinceEpoch(date));
    g_mime_message_set_date(message, when);
    g_date_time_unref(when);
  }
  // Only a well-formed id, and one a header line can hold.
  const QByteArray messageId = MessageIdOf(msg.props.Text(PR_INTERNET_MESSAGE_ID));
  // FoldedHeader is empty when the id is empty or longer than a header line can hold. The brackets
  // MessageIdOf wraps around the id are stripped before it is passed to GMime.
  if (!FoldedHeader("Message-Id", messageId).isEmpty())
    g_mime_message_set_message_id(message, messageId.mid(1, messageId.size() - 2).constData());

  const Body body = PickBody(msg);
  GMimeMultipart* related = g_mime_multipart_new_with_subtype("related");
  g_mime_object_set_content_type_parameter(GMIME_OBJECT(related), "type", "text/html");
  GMimeTextPart* html = g_mime_text_part_new_with_subtype("html");
  g_mime_text_part_set_charset(html, body.charset.constData());
  SetPartContent(GMIME_PART(html), body.bytes);
  g_mime_part_set_content_encoding(GMIME_PART(html), GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
  g_mime_multipart_add(related, GMIME_OBJECT(html));
  // The multipart has taken its own reference to the part, so the local one is dropped; the same
  // holds for the attachment parts and for related below.
  g_object_unref(html);

  // Ids are ASCII: the page's bytes read as Latin-1 hold them as any ASCII-based charset does.
  const QString page = QString::fromLatin1(body.bytes);
  for (const MapiAttachment& attachment : msg.attachments) {
    // Embedded messages are never carried, even when the page references them.
    if (attachment.embedded) continue;
    const QString cid = ContentIdOf(attachment);
    // Only attachments the page actually references by content id are added, so unrelated files
    // stay out of the document.
    if (!ReferencesContentId(page, cid)) continue;
    GMimePart* part = NewAttachmentPart(attachment, cid, true);
    g_mime_multipart_add(related, GMIME_OBJECT(part));
    g_object_unref(part);
  }
  g_mime_message_set_mime_part(message, GMIME_OBJECT(related));
  g_object_unref(related);

  bool ok = false;
  GError* gerr = nullptr;
  // Creates the file or truncates an existing one, with mode 0644.
  GMimeStream* out = g_mime_stream_fs_open(QFile::encodeName(path).constData(), O_CREAT | O_TRUNC | O_WRONLY, 0644, &gerr);
  if (out) {
    // MHTML readers (browsers among them) expect the standard CR-LF line ends.
    GMimeFormatOptions* options = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
    ok = g_mime_object_write_to_stream(GMIME_OBJECT(message), options, out) >= 0;
    g_mime_format_options_free(options);
    // Flush and close are attempted even after a failed write; the && keeps ok false once any step
    // has failed.
    ok = g_mime_stream_flush(out) == 0 && ok;
    ok = g_mime_stream_close(out) == 0 && ok;
    g_object_unref(out);
  }
  g_object_unref(message);
  if (!ok) {
    if (error) {
      *error = QStringLiteral("Cannot write the file \"%1\"").arg(path);
      if (gerr) *error += QStringLiteral(": ") + QString::fromUtf8(gerr->message);
      *error += QLatin1Char('.');
    }
    // Removes the file only when it was opened, since only then could a partial file have been
    // left behind.
    if (out) QFile::remove(path);
  }
  if (gerr) g_error_free(gerr);
  return ok;
}

}  // namespace mapi
