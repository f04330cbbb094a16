#include "companions/mapi/formats/EmlWriter.h"

#include "companions/mapi/formats/ICalendarWriter.h"
#include "companions/mapi/formats/ItemContent.h"
#include "companions/mapi/formats/ItemFields.h"
#include "companions/mapi/formats/MimeParts.h"
#include "companions/mapi/formats/RtfBody.h"
#include "companions/mapi/formats/VCardWriter.h"

#include <QHash>
#include <QRegularExpression>

#include <cstring>
#include <functional>
#include <memory>
#include <random>

namespace mapi {

namespace {

constexpr std::uint16_t PR_INTERNET_REFERENCES = 0x1039;
constexpr std::uint16_t PR_IN_REPLY_TO_ID = 0x1042;
constexpr int kMaxNesting = 16;  // embedded messages deeper than this are left out

// GMime's formatting options with Unix line ends, made once per thread: the text is put
// together with LF and turned to CR-LF in one pass at the end.
GMimeFormatOptions* UnixOptions() {
  struct Options {
    GMimeFormatOptions* options = g_mime_format_options_new();
    ~Options() { g_mime_format_options_free(options); }
  };
  thread_local Options perThread;
  return perThread.options;
}

// Takes a string GMime allocated.
QByteArray Take(char* text) {
  QByteArray bytes(text ? text : "");
  g_free(text);
  return bytes;
}

// Header lines that depend on their inputs only, kept per thread: the same senders, recipients
// and kinds of part come back item after item, and GMime's encoding of them costs more than the
// rest of a line's work.
const QByteArray& CachedLine(const QByteArray& key, const std::function<QByteArray()>& make) {
  constexpr qsizetype kMaxLines = 512;
  thread_local QHash<QByteArray, QByteArray> lines;
  const auto found = lines.constFind(key);
  if (found != lines.constEnd()) return *found;
  if (lines.size() >= kMaxLines) lines.clear();
  return *lines.insert(key, make());
}

// Appends a field to a cache key, its length first, so that no two lists of fields give one key.
void AddKeyField(QByteArray* key, const QByteArray& field) {
  *key += QByteArray::number(field.size()) + ':' + field;
}

// A fresh multipart boundary, as GMime makes them: "=-" and 20 base64 characters.
QByteArray NewBoundary() {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  thread_local std::mt19937_64 random{std::random_device{}()};
  QByteArray boundary("=-");
  std::uint64_t bits = 0;
  for (int i = 0; i < 20; ++i) {
    if (i % 10 == 0) bits = random();
    boundary += kAlphabet[bits & 63];
    bits >>= 6;
  }
  return boundary;
}

// One part of the message as it is written: its header lines and its content, encoded as it
// is written.
struct Part {
  QByteArray headers;                 // whole header lines, LF line ends
  QByteArray content;                 // a leaf's bytes before encoding
  GMimeContentEncoding encoding = GMIME_CONTENT_ENCODING_DEFAULT;
  QByteArray boundary;                // set for a multipart
  std::vector<Part> children;         // a multipart's parts
  QByteArray message;                 // an embedded message, already written (LF line ends)
};

// The subject encoded as UTF-8 words where it is not ASCII, folded as an unstructured header. A
// subject that holds "=?" is encoded whole: written as it is, a reader would decode the part that
// looks like an encoded word and show other text than the item's.
QByteArray SubjectLine(const QString& subject) {
  const QString clean = HeaderValue(subject);
  if (clean.contains(QLatin1String("=?"))) return "Subject: " + EncodedWords(clean).join("\n ") + '\n';
  const QByteArray line = "Subject: " + Take(g_mime_utils_header_encode_text(UnixOptions(), clean.toUtf8().constData(), "utf-8"));
  return Take(g_mime_utils_unstructured_header_fold(nullptr, UnixOptions(), line.constData()));
}

// The Content-Type line of type/subtype with its parameters in the order given.
QByteArray ContentTypeLine(const QByteArray& major, const QByteArray& minor,
                           std::initializer_list<std::pair<const char*, QByteArray>> parameters) {
  const auto clean = [](const QByteArray& value) { return HeaderValue(QString::fromUtf8(value)).toUtf8(); };
  std::vector<std::pair<const char*, QByteArray>> values;
  for (const auto& [name, value] : parameters) values.emplace_back(name, clean(value));
  QByteArray key = "Content-Type";
  AddKeyField(&key, clean(major));
  AddKeyField(&key, clean(minor));
  for (const auto& [name, value] : values) {
    AddKeyField(&key, name);
    AddKeyField(&key, value);
  }
  return CachedLine(key, [&] {
    GMimeContentType* type = g_mime_content_type_new(clean(major).constData(), clean(minor).constData());
    for (const auto& [name, value] : values) g_mime_content_type_set_parameter(type, name, value.constData());
    QByteArray line = "Content-Type:" + Take(g_mime_content_type_encode(type, UnixOptions()));
    g_object_unref(type);
    return line;
  });
}

// A header line with the file name parameter added to its value.
QByteArray WithFileName(const QByteArray& line, const char* param, const QString& fileName) {
  return line.chopped(1) + FileNameParameter(param, fileName) + '\n';
}

// An attachment, or a picture the HTML shows where it references it (inline).
QByteArray DispositionLine(const QString& fileName, bool inlinePart = false) {
  return WithFileName(inlinePart ? "Content-Disposition: inline\n" : "Content-Disposition: attachment\n", "filename", fileName);
}

Part TextPart(const char* subtype, const QString& text) {
  Part part;
  part.headers = ContentTypeLine("text", subtype, {{"charset", "utf-8"}}) + "Content-Transfer-Encoding: quoted-printable\n";
  part.content = text.toUtf8();
  part.encoding = GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE;
  return part;
}

Part AttachmentPart(const MapiAttachment& attachment, const QString& contentId, bool inlinePart = false) {
  const auto [major, minor] = MimeTypeOf(attachment);
  const QString name = AttachmentNameOf(attachment);
  Part part;
  part.headers = WithFileName(ContentTypeLine(major, minor, {}), "name", name) + "Content-Transfer-Encoding: base64\n";
  // An id that is none, or too long for a line, is left out.
  if (const QByteArray cid = MessageIdOf(contentId); !cid.isEmpty()) part.headers += FoldedHeader("Content-Id", cid);
  if (!name.isEmpty()) part.headers += DispositionLine(name, inlinePart);
  part.content = attachment.props.Bytes(PR_ATTACH_DATA);
  part.encoding = GMIME_CONTENT_ENCODING_BASE64;
  return part;
}

Part Multipart(const char* subtype, std::vector<Part> children, const char* typeParameter = nullptr) {
  Part part;
  part.boundary = NewBoundary();
  // Every boundary has the same length and kind of characters, so the line is the same but for
  // the boundary itself.
  const QByteArray placeholder = "=-" + QByteArray(20, 'A');
  part.headers = typeParameter ? ContentTypeLine("multipart", subtype, {{"boundary", placeholder}, {"type", typeParameter}})
                               : ContentTypeLine("multipart", subtype, {{"boundary", placeholder}});
  part.headers.replace(placeholder, part.boundary);
  part.children = std::move(children);
  return part;
}

// The text/HTML body: alternatives when both exist, wrapped with the images the HTML references.
Part BodyPart(const MapiMessage& msg, std::vector<bool>* used) {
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
  // A distribution list holds its members, not a text: they are its text, one a line, before
  // any notes the list has.
  if (const QList<Mailbox> members = DistListMembersOf(msg); !members.isEmpty()) {
    QStringList lines;
    for (const Mailbox& member : members) lines << MailboxText(member);
    text = lines.join(QLatin1Char('\n')) + (text.isEmpty() ? QString() : QStringLiteral("\n\n") + text);
  }
  Part textPart = TextPart("plain", text);
  if (html.isEmpty()) return textPart;

  Part htmlPart = TextPart("html", html);
  std::vector<Part> related;
  for (size_t i = 0; i < msg.attachments.size(); ++i) {
    const MapiAttachment& attachment = msg.attachments[i];
    const QString cid = ContentIdOf(attachment);
    if (attachment.embedded || !ReferencesContentId(html, cid)) continue;
    if (related.empty()) related.push_back(std::move(htmlPart));
    related.push_back(AttachmentPart(attachment, cid, true));
    (*used)[i] = true;
  }
  if (!related.empty()) htmlPart = Multipart("related", std::move(related), "text/html");
  std::vector<Part> alternatives;
  alternatives.push_back(std::move(textPart));
  alternatives.push_back(std::move(htmlPart));
  return Multipart("alternative", std::move(alternatives));
}

// What a calendar item, task or contact holds, in the form mail programs exchange it: an iCalendar
// part (with the calendar's method, as an invitation carries it) or a vCard file; an empty part
// for other items and for an item whose content cannot be written.
Part ItemContentPart(const MapiMessage& msg, bool* calendar) {
  Part part;
  const ItemKind kind = KindOf(msg);
  *calendar = IsCalendarKind(kind);
  QString error;
  if (*calendar) {
    part.content = ICalendarWriter::Format(msg, &error);
    if (part.content.isEmpty()) return {};
    // The calendar's own METHOD, before its first component, and only as the token it must be.
    QByteArray method = "PUBLISH";
    static const QRegularExpression methodLine(QStringLiteral("^METHOD:([A-Za-z0-9-]{1,32})\r?$"));
    for (const QByteArray& line : part.content.split('\n')) {
      if (line.startsWith("BEGIN:") && !line.startsWith("BEGIN:VCALENDAR")) break;
      const QRegularExpressionMatch match = methodLine.match(QString::fromLatin1(line));
      if (match.hasMatch()) method = match.captured(1).toLatin1().toUpper();
    }
    part.headers = ContentTypeLine("text", "calendar", {{"charset", "utf-8"}, {"method", method}}) +
                   "Content-Transfer-Encoding: base64\n";
  } else if (kind == ItemKind::Contact) {
    part.content = VCardWriter::Format(msg, &error);
    if (part.content.isEmpty()) return {};
    QString name = msg.props.Text(PR_DISPLAY_NAME).trimmed();
    if (name.isEmpty()) name = msg.props.Text(PR_SUBJECT).trimmed();
    if (name.isEmpty()) name = QStringLiteral("contact");
    const QString fileName = name + QStringLiteral(".vcf");
    part.headers = WithFileName(ContentTypeLine("text", "vcard", {{"charset", "utf-8"}}), "name", fileName) +
                   "Content-Transfer-Encoding: base64\n" + DispositionLine(fileName);
  } else {
    return {};
  }
  part.encoding = GMIME_CONTENT_ENCODING_BASE64;
  return part;
}

void AppendEncoded(QByteArray* out, const QByteArray& content, GMimeContentEncoding encoding) {
  GMimeEncoding state;
  g_mime_encoding_init_encode(&state, encoding);
  const qsizetype start = out->size();
  out->resize(start + qsizetype(g_mime_encoding_outlen(&state, size_t(content.size()))));
  const size_t written = g_mime_encoding_flush(&state, content.constData(), size_t(content.size()), out->data() + start);
  out->resize(start + qsizetype(written));
}

void AppendPart(QByteArray* out, const Part& part) {
  *out += part.headers;
  *out += '\n';
  if (!part.boundary.isEmpty()) {
    for (const Part& child : part.children) {
      *out += "--" + part.boundary + '\n';
      AppendPart(out, child);
      *out += '\n';
    }
    *out += "--" + part.boundary + "--\n";
  } else if (!part.message.isNull()) {
    *out += part.message;
  } else {
    AppendEncoded(out, part.content, part.encoding);
  }
}

void AppendAddresses(QByteArray* out, const char* header, const QList<Mailbox>& boxes) {
  QByteArray key = header;
  for (const Mailbox& box : boxes) {
    AddKeyField(&key, box.name.toUtf8());
    AddKeyField(&key, box.address.toUtf8());
  }
  *out += CachedLine(key, [&] { return AddressHeader(header, boxes); });
}

// The message with LF line ends, with what a calendar item, task or contact holds.
QByteArray MessageText(const MapiMessage& msg, int depth) {
  QByteArray out;
  const QDateTime date = SentTimeOf(msg);
  if (date.isValid()) {
    GDateTime* when = g_date_time_new_from_unix_utc(ClockSecondsSinceEpoch(date));
    out += "Date: " + Take(g_mime_utils_header_format_date(when)) + '\n';
    g_date_time_unref(when);
  }
  AppendAddresses(&out, "From", {SenderOf(msg)});
  if (const Mailbox sender = ActingSenderOf(msg); !sender.IsEmpty()) AppendAddresses(&out, "Sender", {sender});
  AppendAddresses(&out, "Reply-To", ReplyToOf(msg));
  out += SubjectLine(msg.props.Text(PR_SUBJECT));
  AppendAddresses(&out, "To", RecipientsOf(msg, MAPI_TO));
  AppendAddresses(&out, "Cc", RecipientsOf(msg, MAPI_CC));
  AppendAddresses(&out, "Bcc", RecipientsOf(msg, MAPI_BCC));
  // Only well-formed ids are written, folded between each other; one longer than a header line
  // can hold is left out.
  out += FoldedHeader("Message-Id", MessageIdOf(msg.props.Text(PR_INTERNET_MESSAGE_ID)));
  out += FoldedHeader("In-Reply-To", MessageIdListOf(msg.props.Text(PR_IN_REPLY_TO_ID)));
  out += FoldedHeader("References", MessageIdListOf(msg.props.Text(PR_INTERNET_REFERENCES)));
  out += "MIME-Version: 1.0\n";

  std::vector<bool> used(msg.attachments.size(), false);
  Part body = BodyPart(msg, &used);
  std::vector<Part> mixed;
  bool calendar = false;
  if (Part content = ItemContentPart(msg, &calendar); !content.headers.isEmpty()) {
    if (calendar) {
      // The calendar is the text's alternative, as invitations carry it.
      if (body.boundary.isEmpty()) {
        std::vector<Part> alternatives;
        alternatives.push_back(std::move(body));
        body = Multipart("alternative", std::move(alternatives));
      }
      body.children.push_back(std::move(content));
    } else {
      mixed.push_back(std::move(body));
      mixed.push_back(std::move(content));
    }
  }
  for (size_t i = 0; i < msg.attachments.size(); ++i) {
    const MapiAttachment& attachment = msg.attachments[i];
    if (used[i] || !IsUserAttachment(attachment, msg) || (attachment.embedded && depth >= kMaxNesting)) continue;
    if (mixed.empty()) mixed.push_back(std::move(body));
    if (attachment.embedded) {
      Part part;
      part.headers = ContentTypeLine("message", "rfc822", {});
      const QString name = AttachmentNameOf(attachment);
      if (!name.isEmpty()) part.headers += DispositionLine(name);
      part.message = MessageText(*attachment.embedded, depth + 1);
      mixed.push_back(std::move(part));
    } else {
      mixed.push_back(AttachmentPart(attachment, ContentIdOf(attachment)));
    }
  }
  AppendPart(&out, mixed.empty() ? body : Multipart("mixed", std::move(mixed)));
  if (!out.endsWith('\n')) out += '\n';  // a message always ends with a line end
  return out;
}

// LF line ends to CR-LF, as GMime's newline filter turns them: an LF already after a CR stays.
QByteArray WithCrLf(const QByteArray& text) {
  const char* from = text.constData();
  const char* const end = from + text.size();
  QByteArray out(text.size() + text.count('\n'), Qt::Uninitialized);
  char* to = out.data();
  while (from < end) {
    const char* lf = static_cast<const char*>(std::memchr(from, '\n', size_t(end - from)));
    const char* stop = lf ? lf : end;
    std::memcpy(to, from, size_t(stop - from));
    to += stop - from;
    if (!lf) break;
    if (lf == text.constData() || lf[-1] != '\r') *to++ = '\r';
    *to++ = '\n';
    from = lf + 1;
  }
  out.truncate(to - out.constData());
  return out;
}

QByteArray Formatted(const MapiMessage& msg) {
  EnsureGMime();
  return WithCrLf(MessageText(msg, 0));
}

}  // namespace

bool EmlWriter::Write(const MapiMessage& msg, const QString& path, QString* error) {
  const QByteArray bytes = Formatted(msg);
  return WriteWholeFile(path, bytes, error);
}

QByteArray EmlWriter::Format(const MapiMessage& msg) { return Formatted(msg); }

}  // namespace mapi
