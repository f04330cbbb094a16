// Recovered values that become header fields: whatever an item holds (line breaks, NUL, very long
// ids, path look-alikes), every MIME writer keeps it inside its own header, so the written message
// parses with the headers and the bodies of the same message holding the value without its line
// breaks.

#include "companions/mapi/formats/EmlWriter.h"
#include "companions/mapi/imap/ImapMime.h"
#include "companions/mapi/formats/MhtmlWriter.h"
#include "companions/mapi/formats/MimeParts.h"

#include <QRegularExpression>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

using namespace mapi;

namespace {

// Ids with no PR_ name here, set by FullMessage and by the in-reply-to and references fields.
constexpr std::uint16_t kInternetReferences = 0x1039;
constexpr std::uint16_t kInReplyTo = 0x1042;

// What a reader sees of a message: each part's header names in order with their unfolded
// values, and each leaf's decoded content.
struct Parsed {
  bool ok = false;
  QString messageId;
  // There is one list of header names per part, while the values below run in a single flat list
  // across all parts.
  QList<QByteArrayList> headerNames;
  QByteArrayList values;
  QByteArrayList contents;
};

void AddObject(GMimeObject* object, Parsed* parsed) {
  GMimeHeaderList* list = g_mime_object_get_header_list(object);
  QByteArrayList names;
  for (int i = 0; i < g_mime_header_list_get_count(list); ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(list, i);
    names << QByteArray(g_mime_header_get_name(header)).toLower();
    QByteArray raw(g_mime_header_get_raw_value(header));
    // Folded lines are joined back by dropping the line break before each continuation blank or
    // tab. The values are then checked for stray CR or LF, which means a break GMime kept inside a
    // value.
    raw.replace("\r\n ", " ").replace("\r\n\t", "\t").replace("\n ", " ").replace("\n\t", "\t");
    parsed->values << raw.trimmed();
  }
  parsed->headerNames << names;
  if (GMIME_IS_PART(object)) {
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object));
    GMimeStream* decoded = g_mime_stream_mem_new();
    // A part with no content adds an empty entry, so contents stays index-aligned with the leaf
    // parts.
    if (content) g_mime_data_wrapper_write_to_stream(content, decoded);
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(decoded));
    parsed->contents << QByteArray(reinterpret_cast<const char*>(bytes->data), qsizetype(bytes->len));
    g_object_unref(decoded);
  }
}

Parsed Parse(const QByteArray& bytes) {
  Parsed parsed;
  EnsureGMime();
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bytes.constData(), size_t(bytes.size()));
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  // ok stays false when GMime cannot build a message, and each test asserts on that before
  // comparing.
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  if (message) {
    parsed.ok = true;
    parsed.messageId = QString::fromUtf8(g_mime_message_get_message_id(message));
    AddObject(GMIME_OBJECT(message), &parsed);
    g_mime_message_foreach(
        message, [](GMimeObject*, GMimeObject* part, gpointer data) { AddObject(part, static_cast<Parsed*>(data)); }, &parsed);
    g_object_unref(message);
  }
  g_object_unref(parser);
  g_object_unref(stream);
  return parsed;
}

MapiRecipient Person(const QString& name, const QString& address, std::int32_t type) {
  MapiRecipient r;
  r.props.Set(PR_DISPLAY_NAME, MapiValue::Text(name));
  r.props.Set(PR_EMAIL_ADDRESS, MapiValue::Text(address));
  r.props.Set(PR_RECIPIENT_TYPE, MapiValue::Long(type));
  return r;
}

// A message with every field a writer takes into a header, and an HTML body that shows its
// picture by content id.
MapiMessage FullMessage() {
  MapiMessage m;
  m.props.Set(PR_SUBJECT, MapiValue::Text(QStringLiteral("subject")));
  m.props.Set(PR_BODY, MapiValue::Text(QStringLiteral("the body")));
  m.props.Set(PR_HTML, MapiValue::Text(QStringLiteral("<p>the body <img src=\"cid:pic@here\"></p>")));
  m.props.Set(PR_MESSAGE_CLASS, MapiValue::Text(QStringLiteral("IPM.Note")));
  m.props.Set(PR_SENDER_NAME, MapiValue::Text(QStringLiteral("Sender")));
  m.props.Set(PR_SENDER_EMAIL_ADDRESS, MapiValue::Text(QStringLiteral("sender@example.org")));
  m.props.Set(PR_CLIENT_SUBMIT_TIME, MapiValue::Int64(133537608000000000LL, PT_SYSTIME));
  m.props.Set(PR_INTERNET_MESSAGE_ID, MapiValue::Text(QStringLiteral("<id@example.org>")));
  m.props.Set(kInReplyTo, MapiValue::Text(QStringLiteral("<parent@example.org>")));
  m.props.Set(kInternetReferences, MapiValue::Text(QStringLiteral("<root@example.org> <parent@example.org>")));
  // Fields picks recipients by index, so they must stay in this order: To is 0, Cc is 1, Bcc is 2.
  m.recipients = {Person(QStringLiteral("To"), QStringLiteral("to@example.org"), MAPI_TO),
                  Person(QStringLiteral("Cc"), QStringLiteral("cc@example.org"), MAPI_CC),
                  Person(QStringLiteral("Bcc"), QStringLiteral("bcc@example.org"), MAPI_BCC)};
  MapiAttachment picture;
  picture.props.Set(PR_ATTACH_LONG_FILENAME, MapiValue::Text(QStringLiteral("pic.png")));
  picture.props.Set(PR_ATTACH_DATA, MapiValue::Binary(QByteArray("picture bytes")));
  picture.props.Set(PR_ATTACH_MIME_TAG, MapiValue::Text(QStringLiteral("image/png")));
  picture.props.Set(PR_ATTACH_CONTENT_ID, MapiValue::Text(QStringLiteral("pic@here")));
  MapiAttachment file;
  file.props.Set(PR_ATTACH_LONG_FILENAME, MapiValue::Text(QStringLiteral("file.txt")));
  file.props.Set(PR_ATTACH_DATA, MapiValue::Binary(QByteArray("file bytes")));
  file.props.Set(PR_ATTACH_MIME_TAG, MapiValue::Text(QStringLiteral("text/plain")));
  file.props.Set(PR_ATTACH_CONTENT_ID, MapiValue::Text(QStringLiteral("file@here")));
  // Fields relies on the picture being index 0 and the file being index 1.
  m.attachments = {picture, file};
  return m;
}

using Writer = std::function<QByteArray(const MapiMessage&)>;

QByteArray Mhtml(const MapiMessage& msg) {
  // The temporary directory and its file are removed on return. A failed write gives empty bytes,
  // which Parse reports as not ok.
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("item.mht"));
  QString error;
  if (!MhtmlWriter::Write(msg, path, &error)) return QByteArray();
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const std::vector<std::pair<const char*, Writer>>& Writers() {
  // The list is built once and reused across every test iteration.
  static const std::vector<std::pair<const char*, Writer>> writers = {
      {"eml", [](const MapiMessage& m) { return EmlWriter::Format(m); }},
      {"imap", [](const MapiMessage& m) { return BuildImapMime(m, QStringLiteral("marker")); }},
      {"mhtml", Mhtml},
  };
  return writers;
}

using Setter = std::function<void(MapiMessage&, const QString&)>;

const std::vector<std::pair<const char*, Setter>>& Fields() {
  // Each setter writes the value as text into one property of the message, a recipient or an
  // attachment, and indexes rows that FullMessage creates.
  const auto prop = [](std::uint16_t id) { return [id](MapiMessage& m, const QString& v) { m.props.Set(id, MapiValue::Text(v)); }; };
  const auto recipient = [](int index, std::uint16_t id) {
    return [index, id](MapiMessage& m, const QString& v) { m.recipients[index].props.Set(id, MapiValue::Text(v)); };
  };
  const auto attachment = [](int index, std::uint16_t id) {
    return [index, id](MapiMessage& m, const QString& v) { m.attachments[index].props.Set(id, MapiValue::Text(v)); };
  };
  static const std::vector<std::pair<const char*, Setter>> fields = {
      {"subject", prop(PR_SUBJECT)},
      {"message class", prop(PR_MESSAGE_CLASS)},
      {"sender name", prop(PR_SENDER_NAME)},
      {"sender address", prop(PR_SENDER_EMAIL_ADDRESS)},
      {"message id", prop(PR_INTERNET_MESSAGE_ID)},
      {"in-reply-to", prop(kInReplyTo)},
      {"references", prop(kInternetReferences)},
      {"to name", recipient(0, PR_DISPLAY_NAME)},
      {"to address", recipient(0, PR_EMAIL_ADDRESS)},
      {"cc name", recipient(1, PR_DISPLAY_NAME)},
      {"bcc address", recipient(2, PR_EMAIL_ADDRESS)},
      {"picture name", attachment(0, PR_ATTACH_LONG_FILENAME)},
      {"picture content id",
       [](MapiMessage& m, const QString& v) {
         m.attachments[0].props.Set(PR_ATTACH_CONTENT_ID, MapiValue::Text(v));
         // The HTML is rewritten to reference the new id, so the picture stays inline in the
         // related part. Without this, the parse would differ from the baseline for a reason
         // unrelated to the value itself.
         m.props.Set(PR_HTML, MapiValue::Text(QStringLiteral("<p>the body <img src=\"cid:%1\"></p>").arg(v)));
       }},
      {"file name", attachment(1, PR_ATTACH_LONG_FILENAME)},
      {"file type", attachment(1, PR_ATTACH_MIME_TAG)},
      {"file content id", attachment(1, PR_ATTACH_CONTENT_ID)},
  };
  return fields;
}

TEST(HeaderValues, HostileValuesStayInsideTheirHeader) {
  // Each value tries to end its header, add a header of its own and start a body.
  const QString forged = QStringLiteral("\r\nX-Injected: yes\r\n\r\nforged body\r\n");
  const QStringList hostile = {
      QStringLiteral("<a@example.org>") + forged,
      QStringLiteral("a\nX-Injected: yes\n\nforged body"),
      QStringLiteral("a\rX-Injected: yes\r\rforged body"),
      QStringLiteral("a") + QChar(0) + QStringLiteral("\r\nX-Injected: yes"),
      QStringLiteral("../../") + forged,
      QStringLiteral("<") + QStringLiteral("x").repeated(290) + QStringLiteral("@host.x>") + forged,
  };
  // A break parts words as a blank does: a value is written as if it held one there.
  const auto withoutBreaks = [](QByteArray text) {
    // NUL bytes are dropped, and each run of CR, LF and tab becomes one blank. For example, a
    // followed by a newline, X-Injected: yes, and two newlines, then forged body, becomes "a
    // X-Injected: yes forged body".
    text.removeIf([](char c) { return c == '\0'; });
    return QString::fromUtf8(text).replace(QRegularExpression(QStringLiteral("[\r\n\t]+")), QStringLiteral(" ")).toUtf8();
  };
  const auto contents = [&](const Parsed& parsed) {
    QByteArrayList out;
    // Bodies are flattened the same way, so a value a writer carries into a body compares equal to
    // its unbroken form.
    for (const QByteArray& content : parsed.contents) out << withoutBreaks(content);
    return out;
  };
  // The loops cover 3 writers, 16 fields and 6 values, 288 messages in all, each checked against
  // its own baseline.
  for (const auto& [writerName, write] : Writers()) {
    for (const auto& [fieldName, set] : Fields()) {
      for (const QString& value : hostile) {
        SCOPED_TRACE(testing::Message() << writerName << ", " << fieldName << ": " << value.toUtf8().toPercentEncoding().constData());
        MapiMessage expected = FullMessage();
        set(expected, QString::fromUtf8(withoutBreaks(value.toUtf8())));
        const Parsed plain = Parse(write(expected));
        ASSERT_TRUE(plain.ok);
        ASSERT_FALSE(plain.contents.isEmpty());
        MapiMessage msg = FullMessage();
        set(msg, value);
        const QByteArray bytes = write(msg);
        const Parsed parsed = Parse(bytes);
        ASSERT_TRUE(parsed.ok);
        EXPECT_EQ(parsed.headerNames, plain.headerNames);
        EXPECT_EQ(contents(parsed), contents(plain));
        EXPECT_EQ(parsed.messageId, plain.messageId);
        // The raw output must not contain a NUL, and no unfolded header value may keep a CR or LF.
        EXPECT_FALSE(bytes.contains('\0'));
        for (const QByteArray& v : parsed.values) EXPECT_FALSE(v.contains('\r') || v.contains('\n')) << v.constData();
      }
    }
  }
}

}  // namespace
