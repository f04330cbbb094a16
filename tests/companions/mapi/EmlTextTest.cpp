// The EML text against the same message built as a GMime message tree and formatted by GMime:
// the bytes must be the same but for the random multipart boundaries.

#include "companions/mapi/formats/EmlWriter.h"
#include "companions/mapi/formats/ItemContent.h"
#include "companions/mapi/formats/MimeParts.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace mapi;

namespace {

// Property ids that have no PR_ name here; GMimeTree reads them as text and turns them into the
// In-Reply-To and References headers, and the message cases below set them.
constexpr std::uint16_t kInternetReferences = 0x1039;
constexpr std::uint16_t kInReplyTo = 0x1042;

// The message as a GMime tree, the way GMime's own objects lay it out.
GMimeObject* GMimeBody(const MapiMessage& msg, std::vector<bool>* used) {
  // The plain part falls back to a text rendering of the HTML only when the message has no text of
  // its own, so an HTML-only message still gets a plain alternative. With no HTML, the plain part
  // alone is the body, even when its text is empty.
  QString text = TextBodyOf(msg);
  const QString html = HtmlBodyOf(msg);
  if (text.isEmpty() && !html.isEmpty()) text = HtmlToText(html);
  GMimeObject* textPart = GMIME_OBJECT(NewTextPart("plain", text));
  if (html.isEmpty()) return textPart;
  GMimeObject* htmlPart = GMIME_OBJECT(NewTextPart("html", html));
  // The related container is made only when the first attachment qualifies, so HTML with no
  // referenced pictures stays a bare text/html part inside the alternative.
  GMimeMultipart* related = nullptr;
  for (size_t i = 0; i < msg.attachments.size(); ++i) {
    const MapiAttachment& attachment = msg.attachments[i];
    const QString cid = ContentIdOf(attachment);
    // An attachment goes inline only if it is not an embedded message, has a content id, and the
    // HTML holds cid: plus that id, compared case-insensitively. In the related case, the id pic2
    // appears in the HTML and goes inline, while nowhere does not and is left for mixed.
    if (attachment.embedded || cid.isEmpty() || !html.toLower().contains(QStringLiteral("cid:") + cid.toLower())) continue;
    if (!related) {
      related = g_mime_multipart_new_with_subtype("related");
      g_mime_object_set_content_type_parameter(GMIME_OBJECT(related), "type", "text/html");
      g_mime_multipart_add(related, htmlPart);
      g_object_unref(htmlPart);
    }
    GMimePart* part = NewAttachmentPart(attachment, cid, true);
    g_mime_multipart_add(related, GMIME_OBJECT(part));
    g_object_unref(part);
    (*used)[i] = true;
  }
  if (related) htmlPart = GMIME_OBJECT(related);
  // The text part goes before the HTML, the order the writer is expected to match.
  GMimeMultipart* alternative = g_mime_multipart_new_with_subtype("alternative");
  g_mime_multipart_add(alternative, textPart);
  g_mime_multipart_add(alternative, htmlPart);
  g_object_unref(textPart);
  g_object_unref(htmlPart);
  return GMIME_OBJECT(alternative);
}

GMimeMessage* GMimeTree(const MapiMessage& msg) {
  GMimeMessage* message = g_mime_message_new(TRUE);
  // Addresses are written by the writers' own encoder, which GMime's tree carries as they are.
  SetAddressHeader(message, "From", {SenderOf(msg)});
  SetAddressHeader(message, "To", RecipientsOf(msg, MAPI_TO));
  SetAddressHeader(message, "Cc", RecipientsOf(msg, MAPI_CC));
  SetAddressHeader(message, "Bcc", RecipientsOf(msg, MAPI_BCC));
  // The subject goes through the same HeaderValue cleaning the writer uses, so only GMime's
  // encoding and folding are compared.
  g_mime_message_set_subject(message, HeaderValue(msg.props.Text(PR_SUBJECT)).toUtf8().constData(), "utf-8");
  const QDateTime date = SentTimeOf(msg);
  // The Date header is written only for a valid sent time. It is given in whole seconds, so any
  // fraction of a second never reaches either output.
  if (date.isValid()) {
    GDateTime* when = g_date_time_new_from_unix_utc(date.toSecsSinceEpoch());
    g_mime_message_set_date(message, when);
    g_date_time_unref(when);
  }
  const QByteArray id = MessageIdOf(msg.props.Text(PR_INTERNET_MESSAGE_ID));
  // The first and last characters, the angle brackets, are dropped because GMime's setter writes
  // the id inside brackets of its own. An empty id leaves out the Message-ID header entirely.
  if (!id.isEmpty()) g_mime_message_set_message_id(message, id.mid(1, id.size() - 2).constData());
  const QByteArray inReplyTo = MessageIdListOf(msg.props.Text(kInReplyTo));
  if (!inReplyTo.isEmpty()) g_mime_object_set_header(GMIME_OBJECT(message), "In-Reply-To", inReplyTo.constData(), nullptr);
  const QByteArray references = MessageIdListOf(msg.props.Text(kInternetReferences));
  if (!references.isEmpty()) g_mime_object_set_header(GMIME_OBJECT(message), "References", references.constData(), nullptr);

  // Shared with GMimeBody, which marks the attachments it has already placed in the related part.
  std::vector<bool> used(msg.attachments.size(), false);
  GMimeObject* body = GMimeBody(msg, &used);
  GMimeMultipart* mixed = nullptr;
  for (size_t i = 0; i < msg.attachments.size(); ++i) {
    const MapiAttachment& attachment = msg.attachments[i];
    if (used[i]) continue;
    if (!mixed) {
      mixed = g_mime_multipart_new_with_subtype("mixed");
      g_mime_multipart_add(mixed, body);
      g_object_unref(body);
    }
    GMimeObject* part = nullptr;
    // An embedded message becomes a message/rfc822 part built by the same function, so nesting
    // repeats to any depth.
    if (attachment.embedded) {
      GMimeMessage* inner = GMimeTree(*attachment.embedded);
      part = GMIME_OBJECT(g_mime_message_part_new_with_message("rfc822", inner));
      g_object_unref(inner);
      const QString name = AttachmentNameOf(attachment);
      // The header is set first so it exists, then its raw value is replaced with the filename
      // parameter made by the writers' own FileNameParameter. That way the name is encoded the
      // same way on both sides, and the trailing newline ends the raw value.
      if (!name.isEmpty()) {
        g_mime_object_set_header(part, "Content-Disposition", "attachment", nullptr);
        GMimeHeader* header = g_mime_header_list_get_header(g_mime_object_get_header_list(part), "Content-Disposition");
        g_mime_header_set_raw_value(header, (" attachment" + FileNameParameter("filename", name) + '\n').constData());
      }
    } else {
      // A plain file attachment keeps its content id but is made without the third argument that
      // inline parts pass.
      part = GMIME_OBJECT(NewAttachmentPart(attachment, ContentIdOf(attachment)));
    }
    g_mime_multipart_add(mixed, part);
    g_object_unref(part);
  }
  // Whichever of mixed or body became the top part, the message takes it, and the matching unref
  // drops this function's own reference.
  g_mime_message_set_mime_part(message, mixed ? GMIME_OBJECT(mixed) : body);
  g_object_unref(mixed ? GMIME_OBJECT(mixed) : body);
  return message;
}

QByteArray ByGMime(const MapiMessage& msg) {
  // GMime must be set up before the first GMime call. Unreffing the message afterwards frees the
  // whole tree built by GMimeTree.
  EnsureGMime();
  GMimeMessage* message = GMimeTree(msg);
  const QByteArray bytes = FormatMime(GMIME_OBJECT(message));
  g_object_unref(message);
  return bytes;
}

// Boundaries numbered in the order they first appear.
QByteArray WithoutBoundaries(QByteArray text) {
  // Each distinct boundary parameter is collected in order of first appearance and then replaced
  // everywhere, both in the parameter and in the delimiter lines. The first boundary becomes
  // BOUNDARY0, the next BOUNDARY1, so two texts that differ only in their random boundaries
  // compare equal.
  static const QRegularExpression boundary(QStringLiteral("boundary=\"([^\"]+)\""));
  QStringList seen;
  for (auto it = boundary.globalMatch(QString::fromLatin1(text)); it.hasNext();) {
    const QString b = it.next().captured(1);
    if (!seen.contains(b)) seen << b;
  }
  for (int i = 0; i < seen.size(); ++i) text.replace(seen[i].toLatin1(), "BOUNDARY" + QByteArray::number(i));
  return text;
}

MapiRecipient Person(const QString& name, const QString& address, std::int32_t type) {
  MapiRecipient r;
  // A null name or address leaves the property unset, while an empty one is set, so a recipient
  // can carry a name alone or an address alone.
  if (!name.isNull()) r.props.Set(PR_DISPLAY_NAME, MapiValue::Text(name));
  if (!address.isNull()) r.props.Set(PR_EMAIL_ADDRESS, MapiValue::Text(address));
  r.props.Set(PR_RECIPIENT_TYPE, MapiValue::Long(type));
  return r;
}

MapiAttachment File(const QString& name, const QByteArray& data, const QString& mime, const QString& cid = QString()) {
  MapiAttachment a;
  if (!name.isNull()) a.props.Set(PR_ATTACH_LONG_FILENAME, MapiValue::Text(name));
  // The data is set even when empty, while a null name, type or content id leaves that property
  // out.
  a.props.Set(PR_ATTACH_DATA, MapiValue::Binary(data));
  if (!mime.isNull()) a.props.Set(PR_ATTACH_MIME_TAG, MapiValue::Text(mime));
  if (!cid.isNull()) a.props.Set(PR_ATTACH_CONTENT_ID, MapiValue::Text(cid));
  return a;
}

// Every case gets the same sender, submit time and one To recipient, so From, To and Date appear
// unless a case removes them.
MapiMessage Mail(const QString& subject, const QString& text, const QString& html = QString()) {
  MapiMessage m;
  m.props.Set(PR_SUBJECT, MapiValue::Text(subject));
  if (!text.isNull()) m.props.Set(PR_BODY, MapiValue::Text(text));
  if (!html.isNull()) m.props.Set(PR_HTML, MapiValue::Text(html));
  m.props.Set(PR_SENDER_NAME, MapiValue::Text(QStringLiteral("Søren Ødegård")));
  m.props.Set(PR_SENDER_EMAIL_ADDRESS, MapiValue::Text(QStringLiteral("soren@example.org")));
  m.props.Set(PR_CLIENT_SUBMIT_TIME, MapiValue::Int64(133537608000000000LL, PT_SYSTIME));
  m.recipients.push_back(Person(QStringLiteral("Empfänger"), QStringLiteral("to@example.org"), MAPI_TO));
  return m;
}

QByteArray Binary(int size) {
  QByteArray bytes;
  // Since 31 is odd, i*31 % 256 passes through each of the 256 byte values once in every 256
  // steps, so the data holds every byte and is not text.
  for (int i = 0; i < size; ++i) bytes += char(i * 31 % 256);
  return bytes;
}

// Each case is formatted by EmlWriter and by GMime's tree, and the two outputs must match byte for
// byte once boundaries are numbered.
TEST(EmlText, SameBytesAsAGMimeTreeForEveryShapeOfMessage) {
  const QString longText = QStringLiteral("word ").repeated(40);
  std::vector<std::pair<const char*, MapiMessage>> cases;
  // Subjects: empty, blank, long, non-ASCII, with line breaks. (An encoded-word look-alike is
  // written as encoded words, which GMime's tree does not do: it reads back as other text.)
  for (const QString& subject :
       {QString(), QStringLiteral(" "), QStringLiteral("  both ends  "), QStringLiteral("plain"), longText, QStringLiteral("Grüße – Ærø ✓ 日本 ") + longText,
        QStringLiteral("line\r\nbreak\tand tab"), QStringLiteral("Ελληνικά και русский текст")})
    cases.push_back({"subject", Mail(subject, QStringLiteral("body"))});
  // Text bodies: line ends of every kind, trailing blanks, long lines, '=' and 8-bit text.
  for (const QString& text :
       {QString(), QStringLiteral("no newline at the end"), QStringLiteral("ends with a newline\r\n"),
        QStringLiteral("unix\nline\nends\n"), QStringLiteral("lone\rcarriage return"), QStringLiteral("trailing blanks   \r\nand tabs\t\r\n"),
        QStringLiteral("x").repeated(200), QStringLiteral("a=b ==c\r\n.\r\nFrom the start\r\n"), QStringLiteral("Ünïcödé ™ ") + longText + QStringLiteral(" "),
        QStringLiteral("\r\n\r\n\r\n")})
    cases.push_back({"text", Mail(QStringLiteral("s"), text)});
  cases.push_back({"html only", Mail(QStringLiteral("s"), QString(), QStringLiteral("<p>Hello <b>world</b></p>"))});
  cases.push_back({"text and html", Mail(QStringLiteral("s"), QStringLiteral("Hello"), QStringLiteral("<p>Hello</p>\r\n"))});
  {
    // The two img sources reference pic1 and pic2. The unused.gif attachment is not referenced and
    // falls to mixed, and the third file has no name and no type.
    MapiMessage m = Mail(QStringLiteral("pictures"), QStringLiteral("see"), QStringLiteral("<img src=\"cid:Pic1@Here\"><img src=\"cid:pic2\">"));
    m.attachments.push_back(File(QStringLiteral("pic1.png"), Binary(3000), QStringLiteral("image/png"), QStringLiteral("<pic1@here>")));
    m.attachments.push_back(File(QStringLiteral("unused.gif"), Binary(10), QStringLiteral("image/gif"), QStringLiteral("nowhere")));
    m.attachments.push_back(File(QString(), Binary(57), QString(), QStringLiteral("pic2")));
    cases.push_back({"related", m});
  }
  {
    MapiMessage m = Mail(QStringLiteral("files"), QStringLiteral("attached"));
    // A long non-ASCII name and a mixed-case type carrying a parameter put name encoding, folding
    // and type cleaning to the test.
    m.attachments.push_back(File(QStringLiteral("Datei – ä with a very long name that goes on and on and on and on.bin"), Binary(100000),
                                 QStringLiteral("Application/PDF; charset=x")));
    m.attachments.push_back(File(QStringLiteral("plain.txt"), QByteArray(), QStringLiteral("text/plain")));
    m.attachments.push_back(File(QString(), Binary(1), QStringLiteral("nonsense")));
    m.attachments.push_back(File(QStringLiteral("quote\" and ; semicolon.txt"), Binary(5), QString()));
    cases.push_back({"attachments", m});
  }
  {
    MapiMessage m = Mail(QStringLiteral("people"), QStringLiteral("x"));
    // Only the sender's address is left, so From is written without a display name.
    m.props.Remove(PR_SENDER_NAME);
    m.recipients = {Person(QStringLiteral("Smith, John"), QStringLiteral("john@EXAMPLE.org"), MAPI_TO),
                    Person(QStringLiteral("\"Quoted\" (comment) <angle>"), QStringLiteral("q@example.org"), MAPI_TO),
                    Person(QStringLiteral("Only A Name"), QString(), MAPI_CC),
                    Person(QString(), QStringLiteral("bare@example.org"), MAPI_CC),
                    Person(QStringLiteral("日本語の名前"), QStringLiteral("jp@例え.jp"), MAPI_BCC),
                    Person(QStringLiteral("Punycode"), QStringLiteral("p@xn--mnchen-3ya.de"), MAPI_BCC),
                    Person(QStringLiteral("Not an address"), QStringLiteral("/O=ORG/OU=EXCHANGE/CN=X"), MAPI_TO)};
    // Twelve more Cc recipients with non-ASCII names make the Cc header long enough that it has to
    // fold.
    for (int i = 0; i < 12; ++i)
      m.recipients.push_back(Person(QStringLiteral("Person Number %1 Ünïcödé").arg(i), QStringLiteral("p%1@example.org").arg(i), MAPI_CC));
    cases.push_back({"recipients", m});
  }
  {
    MapiMessage m = Mail(QStringLiteral("ids"), QStringLiteral("x"));
    m.props.Remove(PR_CLIENT_SUBMIT_TIME);
    // The id has blanks around it and is long enough to need folding; without a submit time, this
    // case also has no Date header.
    m.props.Set(PR_INTERNET_MESSAGE_ID, MapiValue::Text(QStringLiteral(" <") + QStringLiteral("id").repeated(50) + QStringLiteral("@host.example> ")));
    m.props.Set(kInReplyTo, MapiValue::Text(QStringLiteral("<a@b>\r\n <c@d>")));
    // Because arg(1) replaces every %1, all six repeated ids are the same id.
    m.props.Set(kInternetReferences, MapiValue::Text(QStringLiteral("<ref%1@example.org> ").repeated(6).arg(1)));
    cases.push_back({"ids", m});
  }
  {
    // The inner message has no subject and no body, and holds a file plus a further embedded
    // message, giving two levels of message/rfc822.
    MapiMessage inner = Mail(QString(), QString());
    inner.attachments.push_back(File(QStringLiteral("inner.bin"), Binary(200), QStringLiteral("application/octet-stream")));
    auto deeper = std::make_shared<MapiMessage>(Mail(QStringLiteral("deepest"), QStringLiteral("deep text")));
    MapiAttachment deep;
    deep.embedded = deeper;
    inner.attachments.push_back(deep);
    MapiMessage m = Mail(QStringLiteral("forward"), QStringLiteral("see attached"));
    MapiAttachment attached;
    attached.props.Set(PR_DISPLAY_NAME, MapiValue::Text(QStringLiteral("The forwarded message with a long name – ü")));
    attached.embedded = std::make_shared<MapiMessage>(inner);
    m.attachments.push_back(attached);
    cases.push_back({"embedded", m});
  }

  for (const auto& [name, msg] : cases) {
    const QByteArray ours = EmlWriter::Format(msg);
    ASSERT_FALSE(ours.isEmpty()) << name;
    // Boundaries are numbered separately in each output, so matching only requires the multipart
    // nesting to appear in the same order.
    EXPECT_EQ(WithoutBoundaries(ours).toStdString(), WithoutBoundaries(ByGMime(msg)).toStdString())
        << name << ": " << msg.props.Text(PR_SUBJECT).toStdString();
  }
}

TEST(EmlText, BoundariesDifferFromMessageToMessage) {
  MapiMessage m = Mail(QStringLiteral("s"), QStringLiteral("text"), QStringLiteral("<p>html</p>"));
  // Formatting the same message twice must give different boundaries, yet text that is otherwise
  // identical.
  const QByteArray first = EmlWriter::Format(m);
  const QByteArray second = EmlWriter::Format(m);
  EXPECT_NE(first, second);
  EXPECT_EQ(WithoutBoundaries(first), WithoutBoundaries(second));
}

}  // namespace

// The text of an HTML body leaves out comments and script, style, head and title elements up to
// their first end tag; one never closed, and a longer tag name, stay as the rest of the text does.
TEST(EmlText, AnHtmlBodysTextLeavesOutHiddenPartsUpToTheirEndTags) {
  // Each pair is HTML input and the exact text HtmlToText must return. Between them they cover
  // case-insensitive and spaced end tags, comments, a longer tag name, and an element that is
  // never closed.
  const std::pair<const char*, const char*> cases[] = {
      {"<html><head><title>T</title></head><body><p>Hi</p></body></html>", "Hi"},
      {"a<SCRIPT type=x>var s = '<p>';</Script >b<style>p{}</style\t>c", "abc"},
      {"a<script>x</script b>c", "axc"},
      {"a<!-- <p>hidden</p> -->b<!-->c", "abc"},
      {"<p>a<scripts>b</scripts>c</p>", "abc"},
      {"<p>a</p><script>never closed<p>b</p>", "a\nnever closedb"},
      {"<p>a</p><title>x<title>y</title>z", "a\nz"},
  };
  for (const auto& [html, text] : cases) EXPECT_EQ(HtmlToText(QString::fromUtf8(html)).toStdString(), text) << html;
}
