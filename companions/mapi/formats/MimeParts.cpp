#include "companions/mapi/formats/MimeParts.h"

#include "companions/mapi/formats/ItemContent.h"
#include "util/FileNames.h"

#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace mapi {

namespace {

// The address of a person the item names without one (RFC 2606's reserved domain).
const QByteArray kUnknownAddress = "unknown@unknown.invalid";

}  // namespace

void EnsureGMime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

QString HeaderValue(const QString& value) {
  // A line break or tab inside a value parts two words, as a blank does.
  static const QRegularExpression breaks(QStringLiteral("[\r\n\t]+"));
  QString clean = value;
  clean.remove(QChar(0));
  clean.replace(breaks, QStringLiteral(" "));
  return clean;
}

QByteArrayList EncodedWords(const QString& text) {
  // 45 octets give 60 base64 characters: "=?utf-8?B?" and "?=" make a word of 72.
  constexpr qsizetype kChunk = 45;
  const QByteArray utf8 = text.toUtf8();
  QByteArrayList words;
  for (qsizetype start = 0; start < utf8.size();) {
    qsizetype end = std::min(start + kChunk, utf8.size());
    while (end < utf8.size() && end > start + 1 && (uchar(utf8[end]) & 0xC0) == 0x80) --end;
    words << "=?utf-8?B?" + utf8.mid(start, end - start).toBase64() + "?=";
    start = end;
  }
  return words;
}

bool IsPlainHeaderText(const QString& text) {
  for (const QChar c : text)
    if (c.unicode() < 0x20 || c.unicode() >= 0x7F) return false;
  return true;
}

bool NeedsEncodedWords(const QString& text) { return !IsPlainHeaderText(text) || text.contains(QLatin1String("=?")); }

QByteArray FoldedHeader(const QByteArray& name, const QByteArray& value) {
  constexpr qsizetype kSoftLimit = 78;
  constexpr qsizetype kHardLimit = 998;
  // Folded only at a blank the value holds, which becomes the tab that starts the next line (as
  // GMime folds); runs of blanks are kept, so that a reader that takes out the line ends and
  // reads that tab as the blank it stands for gets back the value exactly: the item's marker is
  // compared byte for byte when it is read back.
  QByteArray flat = value;
  for (char& c : flat)
    if (c == '\r' || c == '\n' || c == '\t' || c == '\v' || c == '\f') c = ' ';
  QByteArray out = name + ':';
  qsizetype column = out.size();
  bool any = false;
  QByteArray pending;  // blanks met since the last word, written before the next one
  for (const QByteArray& word : flat.split(' ')) {
    if (word.isEmpty()) {
      if (any) pending += ' ';
      continue;
    }
    if (name.size() + 2 + word.size() > kHardLimit) continue;
    const QByteArray gap = any ? " " + pending : QByteArray(" ");
    const bool fold = any && column + gap.size() + word.size() > kSoftLimit;
    out += (fold ? "\n\t" + gap.mid(1) : gap) + word;
    column = (fold ? 0 : column) + gap.size() + word.size();
    pending.clear();
    any = true;
  }
  return any ? out + '\n' : QByteArray();
}

namespace {

bool IsAtomText(QChar c) {
  static const QString kSpecials = QStringLiteral("!#$%&'*+-/=?^_`{|}~");
  return c.unicode() < 0x80 && (c.isLetterOrNumber() || kSpecials.contains(c));
}

// Atoms joined by single dots.
bool IsDotAtom(QStringView text) {
  if (text.isEmpty() || text.front() == QLatin1Char('.') || text.back() == QLatin1Char('.') || text.contains(QLatin1String("..")))
    return false;
  for (const QChar c : text)
    if (c != QLatin1Char('.') && !IsAtomText(c)) return false;
  return true;
}

}  // namespace

QByteArray MessageIdOf(const QString& text) {
  QString id = HeaderValue(text).trimmed();
  if (id.startsWith(QLatin1Char('<')) && id.endsWith(QLatin1Char('>'))) id = id.mid(1, id.size() - 2);
  const qsizetype at = id.indexOf(QLatin1Char('@'));
  const bool ok = at < 0 ? IsDotAtom(id) : IsDotAtom(QStringView(id).left(at)) && IsDotAtom(QStringView(id).mid(at + 1));
  return ok ? '<' + id.toLatin1() + '>' : QByteArray();
}

QByteArray MessageIdListOf(const QString& text) {
  QString spaced = HeaderValue(text);
  spaced.replace(QLatin1String("><"), QLatin1String("> <"));
  QByteArrayList ids;
  for (const QString& word : spaced.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
    if (const QByteArray id = MessageIdOf(word); !id.isEmpty() && word.startsWith(QLatin1Char('<'))) ids << id;
  return ids.join(' ');
}

namespace {

// A display name as a header phrase.
QByteArray Phrase(const QString& name) {
  const QString clean = HeaderValue(name).trimmed();
  bool plain = !NeedsEncodedWords(clean) && !clean.contains(QLatin1String("  "));
  for (const QString& word : clean.split(QLatin1Char(' ')))
    plain = plain && word.size() <= 60;  // longer runs would pass a line's length
  if (!plain) return EncodedWords(clean).join(' ');
  bool atoms = true;
  for (const QChar c : clean) atoms = atoms && (IsAtomText(c) || c == QLatin1Char(' '));
  if (atoms) return clean.toLatin1();
  QByteArray quoted = clean.toLatin1();
  quoted.replace('\\', "\\\\").replace('"', "\\\"");
  return '"' + quoted + '"';
}

// The address as a header writes it (its domain in ASCII form); empty for what is no mail address.
QByteArray AddressText(const QString& address) {
  const QString clean = HeaderValue(address).trimmed();
  if (!IsMailAddress(clean)) return QByteArray();
  const qsizetype at = clean.lastIndexOf(QLatin1Char('@'));
  const QByteArray domain = IsPlainHeaderText(clean.mid(at + 1)) ? clean.mid(at + 1).toLatin1() : QUrl::toAce(clean.mid(at + 1));
  if (domain.isEmpty()) return QByteArray();
  return clean.left(at).toUtf8() + '@' + domain;
}

}  // namespace

QByteArray AddressHeader(const QByteArray& name, const QList<Mailbox>& boxes) {
  QByteArrayList entries;
  for (const Mailbox& box : boxes) {
    QByteArray phrase = Phrase(box.name);
    QByteArray address = AddressText(box.address);
    // A person known only by a directory name whose display name is an address (as Outlook
    // names an outlook.com account) is that address; one known by a name alone keeps the name
    // beside an address under the reserved .invalid domain, which no mail can reach: an empty
    // group or a name without an address is shown by mail programs as no one.
    if (address.isEmpty()) {
      address = AddressText(box.name);
      if (!address.isEmpty()) phrase.clear();
      else if (!phrase.isEmpty()) address = kUnknownAddress;
    }
    if (!address.isEmpty()) entries << (phrase.isEmpty() ? address : phrase + " <" + address + '>');
  }
  return entries.isEmpty() ? QByteArray() : FoldedHeader(name, entries.join(", "));
}

void SetAddressHeader(GMimeMessage* message, const char* name, const QList<Mailbox>& boxes) {
  GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message));
  const QByteArray line = AddressHeader(name, boxes);
  if (line.isEmpty()) {
    g_mime_header_list_remove(headers, name);
    return;
  }
  if (!g_mime_header_list_get_header(headers, name)) g_mime_object_set_header(GMIME_OBJECT(message), name, "", nullptr);
  if (GMimeHeader* header = g_mime_header_list_get_header(headers, name))
    g_mime_header_set_raw_value(header, line.mid(qstrlen(name) + 1).constData());
}

QByteArray FileNameParameter(const char* param, const QString& value) {
  // A reader shows "\u202Etxt.exe" as "exe.txt": the name is given as the saved file has it.
  const QString clean = HeaderValue(WithoutFormatCharacters(value));
  if (clean.isEmpty()) return QByteArray();
  const QByteArray name(param);
  if (!NeedsEncodedWords(clean) && clean.size() <= 60 && !clean.contains(QLatin1Char('"')) && !clean.contains(QLatin1Char('\\')))
    return ";\n\t" + name + "=\"" + clean.toLatin1() + '"';
  if (name != "filename") return ";\n\t" + name + "=\"" + EncodedWords(clean).join("\n ") + '"';
  // RFC 2231: percent-encoded UTF-8 in numbered pieces short enough for a line each.
  static const QByteArray kAttributeChars = "!#$&+-.^_`|~";
  QByteArray encoded;
  for (const char c : clean.toUtf8())
    encoded += (uchar(c) < 0x80 && (std::isalnum(uchar(c)) || kAttributeChars.contains(c)))
                   ? QByteArray(1, c)
                   : '%' + QByteArray(1, "0123456789ABCDEF"[uchar(c) >> 4]) + QByteArray(1, "0123456789ABCDEF"[uchar(c) & 15]);
  QByteArray out;
  int piece = 0;
  for (qsizetype start = 0; start < encoded.size(); ++piece) {
    qsizetype end = std::min(start + 60, encoded.size());
    if (end < encoded.size() && end >= 1 && encoded[end - 1] == '%') end -= 1;
    else if (end < encoded.size() && end >= 2 && encoded[end - 2] == '%') end -= 2;
    out += ";\n\t" + name + '*' + QByteArray::number(piece) + "*=" + (piece == 0 ? "utf-8''" : "") + encoded.mid(start, end - start);
    start = end;
  }
  return out;
}

void SetPartContent(GMimePart* part, const QByteArray& bytes) {
  // The stream reads the bytes where they are: a shared copy of the array keeps them alive as
  // long as the stream lives, and the stream never frees or grows the wrapper it is given.
  auto* kept = new QByteArray(bytes);
  GByteArray* array = g_byte_array_new_take(reinterpret_cast<guint8*>(const_cast<char*>(kept->constData())), gsize(kept->size()));
  GMimeStream* stream = g_mime_stream_mem_new_with_byte_array(array);
  g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream), FALSE);
  struct Holder {
    QByteArray* bytes;
    GByteArray* array;
  };
  g_object_set_data_full(G_OBJECT(stream), "pelinor-bytes", new Holder{kept, array}, [](gpointer data) {
    auto* holder = static_cast<Holder*>(data);
    g_byte_array_free(holder->array, FALSE);  // the wrapper only: the bytes belong to the array
    delete holder->bytes;
    delete holder;
  });
  GMimeDataWrapper* content = g_mime_data_wrapper_new_with_stream(stream, GMIME_CONTENT_ENCODING_DEFAULT);
  g_mime_part_set_content(part, content);
  g_object_unref(content);
  g_object_unref(stream);
}

namespace {

// An RFC 2045 token: printable ASCII but blanks and the special characters.
bool IsMimeToken(const QString& text) {
  static const QString kSpecials = QStringLiteral("()<>@,;:\\\"/[]?=");
  if (text.isEmpty() || text.size() > 127) return false;
  for (const QChar c : text)
    if (c.unicode() <= 0x20 || c.unicode() >= 0x7F || kSpecials.contains(c)) return false;
  return true;
}

}  // namespace

std::pair<QByteArray, QByteArray> MimeTypeOf(const MapiAttachment& attachment) {
  const QString mimeTag = HeaderValue(attachment.props.Text(PR_ATTACH_MIME_TAG)).trimmed().toLower();
  const QString type = mimeTag.section(QLatin1Char('/'), 0, 0).trimmed();
  const QString subtype = mimeTag.section(QLatin1Char('/'), 1).section(QLatin1Char(';'), 0, 0).trimmed();
  // An attachment's data is one leaf, written in base64: a multipart or message type would
  // promise a structure (boundaries, headers) the part does not have.
  static const QStringList kLeafTypes = {QStringLiteral("application"), QStringLiteral("audio"), QStringLiteral("font"),
                                         QStringLiteral("image"),       QStringLiteral("model"), QStringLiteral("text"),
                                         QStringLiteral("video")};
  if (!(kLeafTypes.contains(type) || (type.startsWith(QLatin1String("x-")) && IsMimeToken(type))) || !IsMimeToken(subtype))
    return {"application", "octet-stream"};
  return {type.toLatin1(), subtype.toLatin1()};
}

GMimeTextPart* NewTextPart(const char* subtype, const QString& text) {
  GMimeTextPart* part = g_mime_text_part_new_with_subtype(subtype);
  g_mime_text_part_set_charset(part, "utf-8");
  SetPartContent(GMIME_PART(part), text.toUtf8());
  g_mime_part_set_content_encoding(GMIME_PART(part), GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
  return part;
}

GMimePart* NewAttachmentPart(const MapiAttachment& attachment, const QString& contentId, bool inlinePart) {
  const auto [type, subtype] = MimeTypeOf(attachment);
  GMimePart* part = g_mime_part_new_with_type(type.constData(), subtype.constData());
  SetPartContent(part, attachment.props.Bytes(PR_ATTACH_DATA));
  g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
  // An id that is none, or too long for a line, is left out.
  const QByteArray cid = MessageIdOf(contentId);
  if (!FoldedHeader("Content-Id", cid).isEmpty()) g_mime_part_set_content_id(part, cid.mid(1, cid.size() - 2).constData());
  const QString name = HeaderValue(AttachmentNameOf(attachment));
  if (!name.isEmpty()) {
    // The name parameters as the EML save writes them: GMime writes a look-alike of an encoded
    // word as it is.
    g_mime_part_set_filename(part, "x");
    GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(part));
    if (GMimeHeader* header = g_mime_header_list_get_header(headers, "Content-Type"))
      g_mime_header_set_raw_value(header, (' ' + type + '/' + subtype + FileNameParameter("name", name) + '\n').constData());
    if (GMimeHeader* header = g_mime_header_list_get_header(headers, "Content-Disposition"))
      g_mime_header_set_raw_value(header, (QByteArray(inlinePart ? " inline" : " attachment") + FileNameParameter("filename", name) + '\n').constData());
  }
  return part;
}

namespace {

// The options every message is formatted with, made once per thread.
const GMimeFormatOptions* DosFormatOptions() {
  struct Options {
    GMimeFormatOptions* options = g_mime_format_options_new();
    Options() { g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS); }
    ~Options() { g_mime_format_options_free(options); }
  };
  thread_local Options dos;
  return dos.options;
}

// The object formatted with CR-LF line ends into a memory stream (the caller unrefs it); null
// when it cannot be formatted.
GMimeStream* FormatToStream(GMimeObject* object) {
  GMimeStream* memory = g_mime_stream_mem_new();
  const bool formatted = g_mime_object_write_to_stream(object, const_cast<GMimeFormatOptions*>(DosFormatOptions()), memory) >= 0;
  if (formatted) return memory;
  g_object_unref(memory);
  return nullptr;
}

}  // namespace

QByteArray FormatMime(GMimeObject* object) {
  GMimeStream* memory = FormatToStream(object);
  if (!memory) return QByteArray();
  GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(memory));
  QByteArray bytes(reinterpret_cast<const char*>(array->data), qsizetype(array->len));
  g_object_unref(memory);
  return bytes;
}

}  // namespace mapi
