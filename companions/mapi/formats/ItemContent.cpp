/*
 * Reads what a MAPI item holds and turns it into plain values: its kind from the message class,
 * named and tagged properties, file times, the people on it, its bodies, header lines and
 * attachments, plus an atomic file write for the formats that save it. People come from name, SMTP
 * and address properties through SmtpAddressOf and PersonOf, with OriginatorsOf merging sender and
 * represented sender when they are one. Bodies are tried as plain text, then HTML stripped by
 * WithoutHiddenParts and HtmlToText, then decompressed RTF. WriteWholeFile writes a uniquely named
 * temporary file beside the target with WriteNewFile and renames it over the target.
 */
#include "companions/mapi/formats/ItemContent.h"

#include "companions/mapi/formats/CodePageText.h"
#include "companions/mapi/formats/DirectoryText.h"
#include "companions/mapi/formats/ItemFields.h"
#include "companions/mapi/formats/RtfBody.h"
#include "companions/mapi/objects/EntryIds.h"
#include "util/UserAttachment.h"

#include <QFile>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>
#include <QtEndian>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <cstring>

namespace mapi {

namespace {

constexpr std::uint16_t PR_SENDER_SMTP_ADDRESS = 0x5D01;
constexpr std::uint16_t PR_SENT_REPRESENTING_SMTP_ADDRESS = 0x5D02;

}  // namespace

QUuid PsetidAppointment() { return QUuid(0x00062002, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46); }
QUuid PsetidTask() { return QUuid(0x00062003, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46); }
QUuid PsetidAddress() { return QUuid(0x00062004, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46); }
QUuid PsetidCommon() { return QUuid(0x00062008, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46); }
QUuid PsetidMeeting() { return QUuid(0x6ED8DA90, 0x450B, 0x101B, 0x98, 0xDA, 0x00, 0xAA, 0x00, 0x3F, 0x13, 0x05); }

ItemKind KindOf(const MapiMessage& msg) {
  const QString cls = msg.props.Text(PR_MESSAGE_CLASS).trimmed();
  const auto is = [&cls](const char* prefix) {
    const QString p = QString::fromLatin1(prefix);
    // The class matches exactly or as a prefix followed by a dot, case aside: "IPM.Appointment.X"
    // is an appointment, "IPM.AppointmentX" is not.
    return cls.compare(p, Qt::CaseInsensitive) == 0 || cls.startsWith(p + QLatin1Char('.'), Qt::CaseInsensitive);
  };
  if (is("IPM.Appointment")) return ItemKind::Appointment;
  if (is("IPM.Schedule.Meeting")) return ItemKind::MeetingRequest;
  if (is("IPM.Task")) return ItemKind::Task;
  if (is("IPM.Contact")) return ItemKind::Contact;
  if (is("IPM.DistList")) return ItemKind::DistList;
  // Checked after the specific kinds, so any other "IPM" class such as "IPM.Note", or no class at
  // all, is mail; a class like "REPORT.IPM.Note" is Other.
  if (cls.isEmpty() || is("IPM")) return ItemKind::Mail;
  return ItemKind::Other;
}

bool IsCalendarKind(ItemKind kind) {
  return kind == ItemKind::Appointment || kind == ItemKind::MeetingRequest || kind == ItemKind::Task;
}

const MapiValue* FindNamed(const MapiPropertySet& props, const QUuid& set, std::uint32_t lid) {
  // Only numerically named properties are looked up here: the key has isString false and no name.
  const auto it = props.Named().find(NamedPropertyKey{set, false, lid, QString()});
  return it == props.Named().end() ? nullptr : &it->second;
}

QString NamedText(const MapiPropertySet& props, const QUuid& set, std::uint32_t lid) {
  const MapiValue* v = FindNamed(props, set, lid);
  return v && v->IsText() ? v->text : QString();
}

std::int32_t NamedLong(const MapiPropertySet& props, const QUuid& set, std::uint32_t lid, std::int32_t fallback) {
  const MapiValue* v = FindNamed(props, set, lid);
  // A text value, or one with no bytes, yields the fallback instead of a number.
  return v && !v->IsText() && !v->data.isEmpty() ? v->ToLong() : fallback;
}

bool NamedBool(const MapiPropertySet& props, const QUuid& set, std::uint32_t lid) {
  return NamedLong(props, set, lid, 0) != 0;
}

QDateTime FileTimeOf(const MapiValue* value) {
  if (!value || value->IsText() || value->data.size() < 8) return QDateTime();
  // The first eight bytes are a little-endian count of 100-nanosecond ticks, so dividing by 10000
  // below gives milliseconds.
  const qint64 ticks = qFromLittleEndian<qint64>(value->data.constData());
  constexpr qint64 kUnixEpochTicks = 116444736000000000LL;
  constexpr qint64 kYear9999Ticks = 2650467743990000000LL;
  // Zero (1601) is the value of no date; a date before 1970 is one (a birthday, an old mail).
  if (ticks <= 0 || ticks >= kYear9999Ticks) return QDateTime();
  const qint64 since = ticks - kUnixEpochTicks;
  // Negative offsets round toward the earlier millisecond: since = -1 gives -((1 + 9999) / 10000)
  // = -1 ms, while since = 15000 gives 1 ms.
  return QDateTime::fromMSecsSinceEpoch(since >= 0 ? since / 10000 : -((-since + 9999) / 10000), Qt::UTC);
}

QDateTime FileTime(const MapiPropertySet& props, std::uint16_t id) { return FileTimeOf(props.Find(id)); }

QDateTime NamedFileTime(const MapiPropertySet& props, const QUuid& set, std::uint32_t lid) {
  return FileTimeOf(FindNamed(props, set, lid));
}

QDateTime UnlessNoDate(const QDateTime& when) {
  static const QDateTime kNoDateFrom(QDate(4500, 8, 31), QTime(23, 59), Qt::UTC);
  // Any valid time at or after that moment is treated as no date and becomes invalid; earlier and
  // invalid times pass unchanged.
  return when.isValid() && when >= kNoDateFrom ? QDateTime() : when;
}

QString SmtpFormOf(const QString& addressType, const QString& address) {
  const QString type = addressType.trimmed();
  // A non-empty type other than SMTP gives no address; an empty type is accepted when the address
  // holds an "@".
  if (!type.isEmpty() && type.compare(QLatin1String("SMTP"), Qt::CaseInsensitive) != 0) return QString();
  const QString clean = address.trimmed();
  return clean.contains(QLatin1Char('@')) ? clean : QString();
}

QString SmtpAddressOf(const MapiPropertySet& props, std::uint16_t smtpId, std::uint16_t addressId) {
  const QString smtp = props.Text(smtpId).trimmed();
  if (smtp.contains(QLatin1Char('@'))) return smtp;
  // The address type is read from the property whose id is one below addressId.
  return SmtpFormOf(props.Text(std::uint16_t(addressId - 1)), props.Text(addressId));
}

namespace {

// The text of a property kept under its tag's name as a string-named property
// ("http://schemas.microsoft.com/mapi/proptag/0x5D01001F"), as items converted through Exchange's
// Internet names hold the sender's SMTP address; empty when there is none.
QString TagNamedText(const MapiPropertySet& props, std::uint16_t id) {
  // The id becomes four lower-case hex digits (0x5D01 gives "5d01"), matching the lower-cased
  // names it is compared with, such as ".../proptag/0x5d01001f".
  const QString hex = QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0'));
  for (const auto& [key, value] : props.Named()) {
    if (!key.isString || !value.IsText()) continue;
    const QString name = key.name.trimmed().toLower();
    for (const char* type : {"001f", "001e"})
      if (name.endsWith(QStringLiteral("/proptag/0x") + hex + QLatin1String(type)) ||
          name.endsWith(QStringLiteral("/proptag/x") + hex + QLatin1String(type)))
        return value.text.trimmed();
  }
  return QString();
}

}  // namespace

namespace {

constexpr std::uint16_t PR_REPLY_RECIPIENT_ENTRIES = 0x004F;
constexpr std::uint16_t PR_REPLY_RECIPIENT_NAMES = 0x0050;

// A person of the item by name and address properties; an Exchange person keeps the SMTP address
// apart from the directory name: in its own property, else in the named ones.
Mailbox PersonOf(const MapiMessage& msg, std::uint16_t nameId, std::uint16_t smtpId, std::uint16_t addressId) {
  Mailbox box{msg.props.Text(nameId).trimmed(), SmtpAddressOf(msg.props, smtpId, addressId)};
  // Used only when the SMTP and address properties gave nothing and the tag-named text reads as a
  // mail address.
  if (box.address.isEmpty() && IsMailAddress(TagNamedText(msg.props, smtpId))) box.address = TagNamedText(msg.props, smtpId);
  return box;
}

// Whether two people of one item are one: the same address, else (one without an address) the
// same name.
bool SamePerson(const Mailbox& a, const Mailbox& b) {
  if (!a.address.isEmpty() && !b.address.isEmpty()) return a.address.compare(b.address, Qt::CaseInsensitive) == 0;
  // With an address missing on either side, an empty name on either side also counts as the same
  // person.
  return a.name.isEmpty() || b.name.isEmpty() || a.name.compare(b.name, Qt::CaseInsensitive) == 0;
}

struct Originators {
  Mailbox from, sender;  // sender empty when it is the one in from
};

Originators OriginatorsOf(const MapiMessage& msg) {
  const Mailbox sender = PersonOf(msg, PR_SENDER_NAME, PR_SENDER_SMTP_ADDRESS, PR_SENDER_EMAIL_ADDRESS);
  const Mailbox represented = PersonOf(msg, PR_SENT_REPRESENTING_NAME, PR_SENT_REPRESENTING_SMTP_ADDRESS, PR_SENT_REPRESENTING_EMAIL_ADDRESS);
  // With one of the two people empty, the other is the sole originator and no separate sender is
  // reported.
  if (represented.IsEmpty()) return {sender, {}};
  if (sender.IsEmpty()) return {represented, {}};
  // One directory entry is one person, however its two names are spelled.
  const QString senderEntry = msg.props.Text(PR_SENDER_EMAIL_ADDRESS).trimmed();
  const bool sameEntry = !senderEntry.isEmpty() &&
                         senderEntry.compare(msg.props.Text(PR_SENT_REPRESENTING_EMAIL_ADDRESS).trimmed(), Qt::CaseInsensitive) == 0;
  // Only two different entries that also differ by SamePerson produce a separate acting sender.
  if (!sameEntry && !SamePerson(sender, represented)) return {represented, sender};
  // One person: the sender's name and address win, each filled from the represented person when
  // empty.
  return {{sender.name.isEmpty() ? represented.name : sender.name, sender.address.isEmpty() ? represented.address : sender.address}, {}};
}

// The entries of a FLATENTRYLIST: a count, a size, and each entry as its size and bytes padded to
// four; what runs past the value's end is left out.
QList<QByteArray> FlatEntryListOf(const QByteArray& bytes) {
  QList<QByteArray> entries;
  // Fewer than eight bytes cannot hold the count and size header, so the list is empty.
  if (bytes.size() < 8) return entries;
  const quint32 count = qFromLittleEndian<quint32>(bytes.constData());
  qsizetype at = 8;
  for (quint32 i = 0; i < count && at + 4 <= bytes.size(); ++i) {
    const quint32 size = qFromLittleEndian<quint32>(bytes.constData() + at);
    at += 4;
    // An entry claiming more bytes than remain stops the walk; entries read before it are kept.
    if (size > quint32(bytes.size() - at)) break;
    entries << bytes.mid(at, qsizetype(size));
    // Each entry is padded to four bytes: a size of 5 advances 8, a size of 8 advances 8.
    at += (qsizetype(size) + 3) & ~qsizetype(3);
  }
  return entries;
}

}  // namespace

Mailbox SenderOf(const MapiMessage& msg) { return OriginatorsOf(msg).from; }

Mailbox ActingSenderOf(const MapiMessage& msg) { return OriginatorsOf(msg).sender; }

QList<Mailbox> ReplyToOf(const MapiMessage& msg) {
  const QList<QByteArray> entries = FlatEntryListOf(msg.props.Bytes(PR_REPLY_RECIPIENT_ENTRIES));
  // An empty names property still splits into one empty name, which is dropped below for lack of
  // an address.
  const QStringList names = msg.props.Text(PR_REPLY_RECIPIENT_NAMES).split(QLatin1Char(';'));
  QList<Mailbox> out;
  // With entries present, their count rules and names pair with them by position; otherwise each
  // name stands alone.
  const qsizetype count = entries.isEmpty() ? names.size() : entries.size();
  for (qsizetype i = 0; i < count; ++i) {
    Mailbox box{i < names.size() ? names[i].trimmed() : QString(), QString()};
    if (i < entries.size())
      if (const std::optional<OneOffAddress> entry = DecodeOneOffEntryId(entries[i])) {
        if (!entry->displayName.trimmed().isEmpty()) box.name = entry->displayName.trimmed();
        box.address = SmtpFormOf(entry->addressType, entry->address);
      }
    if (!IsMailAddress(box.address)) box.address.clear();
    // A person is kept only with a valid address, or when the name itself reads as a mail address.
    if (!box.address.isEmpty() || IsMailAddress(box.name)) out << box;
  }
  return out;
}

QList<Mailbox> RecipientsOf(const MapiMessage& msg, std::int32_t type) {
  QList<Mailbox> out;
  for (const MapiRecipient& r : msg.recipients) {
    // Only the low four bits give the kind, and anything that is not CC or BCC counts as To.
    std::int32_t kind = r.props.Long(PR_RECIPIENT_TYPE, MAPI_TO) & 0x0F;
    if (kind != MAPI_CC && kind != MAPI_BCC) kind = MAPI_TO;
    if (kind != type) continue;
    Mailbox box{r.props.Text(PR_DISPLAY_NAME), SmtpAddressOf(r.props, PR_SMTP_ADDRESS, PR_EMAIL_ADDRESS)};
    if (!box.IsEmpty()) out << box;
  }
  return out;
}

QDateTime SentTimeOf(const MapiMessage& msg) {
  // Submit time first, then delivery, then creation: the first valid one wins.
  for (std::uint16_t id : {PR_CLIENT_SUBMIT_TIME, PR_MESSAGE_DELIVERY_TIME, PR_CREATION_TIME}) {
    const QDateTime when = FileTime(msg.props, id);
    if (when.isValid()) return when;
  }
  return QDateTime();
}

qint64 ClockSecondsSinceEpoch(const QDateTime& when) {
  const qint64 msecs = when.toMSecsSinceEpoch();
  // Division rounds down for times before 1970: -1 ms gives -1 s, not 0.
  return msecs >= 0 ? msecs / 1000 : -((-msecs + 999) / 1000);
}

QString TextBodyOf(const MapiMessage& msg) { return msg.props.Text(PR_BODY); }

QString HtmlBodyOf(const MapiMessage& msg) {
  const MapiValue* html = msg.props.Find(PR_HTML);
  if (!html) return QString();
  if (html->IsText()) return html->text;
  // A binary HTML body is in the item's code page unless it names its own charset as UTF-8.
  static const QRegularExpression utf8(QStringLiteral("charset\\s*=\\s*[\"']?utf-8"),
                                       QRegularExpression::CaseInsensitiveOption);
  // The first 2048 bytes are read as Latin-1 only to search for a UTF-8 charset declaration.
  const QString head = QString::fromLatin1(html->data.left(2048));
  return utf8.match(head).hasMatch() ? QString::fromUtf8(html->data) : DecodeCodePage(html->data, msg.CodePage());
}

QByteArray RtfBodyOf(const MapiMessage& msg) { return DecompressRtf(msg.props.Bytes(PR_RTF_COMPRESSED)); }

QString BestTextOf(const MapiMessage& msg) {
  const QString text = TextBodyOf(msg);
  if (!text.isEmpty()) return text;
  const QString html = HtmlBodyOf(msg);
  if (!html.isEmpty()) return HtmlToText(html);
  const QByteArray rtf = RtfBodyOf(msg);
  // RTF is the last resort, converted to HTML in the item's code page and then stripped to text.
  return rtf.isEmpty() ? QString() : HtmlToText(RtfToHtml(rtf, msg.CodePage()));
}

namespace {

// html without its comments and its script, style, head and title elements, each up to its first
// end tag ("</script >" as well); an element or comment that is never closed stays. One forward
// pass: the end tag found for an element serves every later one that starts before it, so that
// a body of thousands of unclosed "<script" costs what its length does.
QString WithoutHiddenParts(const QString& html) {
  static const QString kNames[] = {QStringLiteral("script"), QStringLiteral("style"), QStringLiteral("head"), QStringLiteral("title")};
  // Marks a cache entry never searched; being below any position, the first lookup always
  // searches.
  constexpr qsizetype kUnknown = -2;
  struct Found {
    qsizetype at = kUnknown, end = 0;  // the next end tag: where it starts and ends; -1: none
  };
  Found ends[std::size(kNames)], commentEnd;
  // The first end tag of name at or after from ("</name", blanks, ">"), case aside.
  const auto endTag = [&html](const QString& name, qsizetype from, Found* found) {
    // Cached result reused: -1 means no end tag lies ahead at all, and a found tag at or after
    // from serves this start too.
    if (found->at == -1 || found->at >= from) return;
    const QString close = QStringLiteral("</") + name;
    for (qsizetype at = html.indexOf(close, from, Qt::CaseInsensitive); at >= 0; at = html.indexOf(close, at + 1, Qt::CaseInsensitive)) {
      qsizetype k = at + close.size();
      while (k < html.size() && html[k].unicode() < 0x80 && std::isspace(html[k].unicode())) ++k;
      if (k < html.size() && html[k] == QLatin1Char('>')) {
        *found = {at, k + 1};
        return;
      }
    }
    found->at = -1;
  };
  const auto isWordChar = [](QChar c) { return c.unicode() < 0x80 && (std::isalnum(c.unicode()) || c == QLatin1Char('_')); };
  QString out;
  out.reserve(html.size());
  qsizetype copied = 0;
  for (qsizetype i = html.indexOf(QLatin1Char('<')); i >= 0;) {
    qsizetype end = -1;
    if (QStringView(html).mid(i, 4) == QLatin1String("<!--")) {
      // The cached "-->" is searched again only when it lies before this comment's text; a missing
      // one (-1) is never searched again.
      if (commentEnd.at != -1 && commentEnd.at < i + 4) {
        const qsizetype at = html.indexOf(QLatin1String("-->"), i + 4);
        commentEnd = {at, at + 3};
      }
      if (commentEnd.at >= 0) end = commentEnd.end;
    } else {
      for (std::size_t n = 0; n < std::size(kNames); ++n) {
        const qsizetype after = i + 1 + kNames[n].size();
        // The name must not run on into a word character, so "<scripts" or "<titlebar" start
        // nothing hidden; "</script" never matches since "/" follows "<".
        if (QStringView(html).mid(i + 1, kNames[n].size()).compare(kNames[n], Qt::CaseInsensitive) != 0 ||
            (after < html.size() && isWordChar(html[after])))
          continue;
        endTag(kNames[n], after, &ends[n]);
        if (ends[n].at >= 0) end = ends[n].end;
        break;
      }
    }
    // With no end found the "<" is kept as text and scanning resumes just past it.
    if (end < 0) {
      i = html.indexOf(QLatin1Char('<'), i + 1);
      continue;
    }
    // Text since the last cut is copied, and copying restarts after the hidden part's end.
    out += QStringView(html).mid(copied, i - copied);
    copied = end;
    i = html.indexOf(QLatin1Char('<'), end);
  }
  out += QStringView(html).mid(copied);
  return out;
}

}  // namespace

QString HtmlToText(const QString& html) {
  static const QRegularExpression breaks(QStringLiteral("<(br|/p|/div|/tr|/h[1-6]|/li)\\b[^>]*>"),
                                         QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression cells(QStringLiteral("</t[dh]\\s*>"), QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
  static const QRegularExpression spaces(QStringLiteral("[ \\t\\r\\n]+"));
  static const QRegularExpression entity(QStringLiteral("&(#x[0-9a-fA-F]+|#[0-9]+|[a-zA-Z]+);"));
  QString text = WithoutHiddenParts(html);
  // Source line breaks collapse to spaces first, so only the break tags below create new lines.
  text.replace(spaces, QStringLiteral(" "));
  text.replace(breaks, QStringLiteral("\n"));
  // A closed table cell becomes a space so neighbouring cells' text does not run together.
  text.replace(cells, QStringLiteral(" "));
  text.remove(tags);
  QString out;
  qsizetype last = 0;
  for (auto it = entity.globalMatch(text); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    out += text.mid(last, m.capturedStart() - last);
    last = m.capturedEnd();
    const QString name = m.captured(1);
    char32_t code = 0;
    // Unknown named references keep code 0 and so stay as written; nbsp becomes a plain space.
    if (name.startsWith(QLatin1String("#x"), Qt::CaseInsensitive)) code = name.mid(2).toUInt(nullptr, 16);
    else if (name.startsWith(QLatin1Char('#'))) code = name.mid(1).toUInt();
    else if (name == QLatin1String("nbsp")) code = ' ';
    else if (name == QLatin1String("amp")) code = '&';
    else if (name == QLatin1String("lt")) code = '<';
    else if (name == QLatin1String("gt")) code = '>';
    else if (name == QLatin1String("quot")) code = '"';
    else if (name == QLatin1String("apos")) code = '\'';
    // Zero or a value past the Unicode range leaves the reference as written: "&#0;" stays "&#0;".
    if (code > 0 && code < 0x110000) out += QString::fromUcs4(&code, 1);
    else out += m.captured(0);
  }
  out += text.mid(last);
  // Each line is trimmed, which removes the spaces left where tags stood beside line breaks.
  QStringList lines = out.split(QLatin1Char('\n'));
  for (QString& line : lines) line = line.trimmed();
  return lines.join(QLatin1Char('\n')).trimmed();
}

QString EscapeHtml(const QString& text) { return text.toHtmlEscaped(); }

QString MailboxText(const Mailbox& box) {
  if (box.address.isEmpty()) return box.name;
  // A name equal to its address prints once: {"a@b", "a@b"} gives "a@b", {"Ann", "a@b"} gives "Ann
  // <a@b>".
  if (box.name.isEmpty() || box.name == box.address) return box.address;
  return QStringLiteral("%1 <%2>").arg(box.name, box.address);
}

QList<std::pair<QString, QString>> HeaderBlockOf(const MapiMessage& msg) {
  QList<std::pair<QString, QString>> out;
  const auto add = [&out](const char* label, const QString& value) {
    // Blank values add no line, so an item without a sender or subject omits those labels.
    if (!value.trimmed().isEmpty()) out.append({QString::fromLatin1(label), value.trimmed()});
  };
  const auto list = [&msg](std::int32_t type, std::uint16_t displayId) {
    QStringList names;
    for (const Mailbox& box : RecipientsOf(msg, type)) names << MailboxText(box);
    // Without recipients of that type the item's own display list is used as it stands.
    return names.isEmpty() ? msg.props.Text(displayId) : names.join(QStringLiteral("; "));
  };
  const Originators originators = OriginatorsOf(msg);
  add("From", MailboxText(originators.from));
  add("Sender", MailboxText(originators.sender));
  const QDateTime sent = SentTimeOf(msg);
  if (sent.isValid()) add("Sent", sent.toString(Qt::RFC2822Date));
  add("To", list(MAPI_TO, PR_DISPLAY_TO));
  add("Cc", list(MAPI_CC, PR_DISPLAY_CC));
  add("Subject", msg.props.Text(PR_SUBJECT));
  out += ItemFieldsOf(msg);
  // Each value is one line of the block, whatever breaks a recovered value holds.
  for (auto& field : out) field.second = SingleLineText(field.second).trimmed();
  return out;
}

QString AttachmentNameOf(const MapiAttachment& attachment) {
  // The long file name wins over the short one, which wins over the display name.
  for (std::uint16_t id : {PR_ATTACH_LONG_FILENAME, PR_ATTACH_FILENAME, PR_DISPLAY_NAME}) {
    const QString name = attachment.props.Text(id).trimmed();
    if (!name.isEmpty()) return name;
  }
  return QString();
}

bool IsUserAttachment(const MapiAttachment& attachment, const MapiMessage& owner) {
  constexpr std::uint16_t PR_ATTACHMENT_FLAGS = 0x7FFD;
  constexpr std::uint16_t PR_ATTACHMENT_HIDDEN = 0x7FFE;
  constexpr std::int32_t kAttachEmbeddedMessage = 5;
  // An attachment counts as embedded when flagged so or when its attach method is 5.
  const bool embedded = attachment.embedded || attachment.props.Long(PR_ATTACH_METHOD, 0) == kAttachEmbeddedMessage;
  return IsUserAttachment(attachment.props.Long(PR_ATTACHMENT_FLAGS, 0), (attachment.props.Long(PR_ATTACHMENT_HIDDEN, 0) & 0xFF) != 0,
                          embedded, owner.props.Text(PR_MESSAGE_CLASS));
}

int UserAttachmentsLeftOut(const MapiMessage& msg, const std::function<bool(const MapiAttachment&)>& kept) {
  return int(std::count_if(msg.attachments.begin(), msg.attachments.end(), [&](const MapiAttachment& a) {
    // With no kept callback every user attachment counts as left out.
    return IsUserAttachment(a, msg) && !(kept && kept(a));
  }));
}

QString ContentIdOf(const MapiAttachment& attachment) {
  QString cid = attachment.props.Text(PR_ATTACH_CONTENT_ID).trimmed();
  // Surrounding angle brackets are stripped: "<abc>" gives "abc".
  if (cid.startsWith(QLatin1Char('<')) && cid.endsWith(QLatin1Char('>'))) cid = cid.mid(1, cid.size() - 2).trimmed();
  return cid;
}

bool ReferencesContentId(const QString& html, const QString& contentId) {
  if (contentId.isEmpty()) return false;
  static const QString kEnds = QStringLiteral("\"'()<>");
  // The id is searched both as written and percent-encoded.
  for (const QString& id : {contentId, QString::fromLatin1(QUrl::toPercentEncoding(contentId))}) {
    const QString reference = QStringLiteral("cid:") + id;
    for (qsizetype at = html.indexOf(reference, 0, Qt::CaseInsensitive); at >= 0;
         at = html.indexOf(reference, at + 1, Qt::CaseInsensitive)) {
      const qsizetype end = at + reference.size();
      // A match must end the reference: "cid:a" inside "cid:ab" does not count, but before a
      // quote, bracket, blank or the end it does.
      if (end == html.size() || html[end].isSpace() || kEnds.contains(html[end])) return true;
    }
  }
  return false;
}

namespace {

// Creates path (never replacing a file) and writes size bytes to it; false with *reason.
bool WriteNewFile(const QByteArray& path, const char* data, qsizetype size, QString* reason) {
  // O_EXCL makes the call fail on any existing file, so nothing is ever overwritten here.
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    *reason = QString::fromLocal8Bit(std::strerror(errno));
    return false;
  }
  bool written = true;
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size_t(size));
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes is reported as out of space, since the loop would otherwise never end.
    if (n <= 0) {
      *reason = QString::fromLocal8Bit(std::strerror(n < 0 ? errno : ENOSPC));
      written = false;
      break;
    }
    data += n;
    size -= n;
  }
  // A close failure spoils an otherwise good write; a reason already set by a write error is kept.
  if (::close(fd) != 0 && written) {
    *reason = QString::fromLocal8Bit(std::strerror(errno));
    written = false;
  }
  // A failed file is removed so no partial file remains at the path.
  if (!written) ::unlink(path.constData());
  return written;
}

// A caller's own hidden temporary name (".<id>.part"): the caller moves it into place itself.
bool IsHiddenPartName(const QString& path) {
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  // True when the name after the last slash starts with a dot and ends in ".part": "/d/.x.part"
  // yes, "/d/x.part" no.
  return path.endsWith(QLatin1String(".part")) && path.size() > slash + 1 && path.at(slash + 1) == QLatin1Char('.');
}

}  // namespace

bool WriteWholeFile(const QString& path, const QByteArray& bytes, QString* error) {
  return WriteWholeFile(path, bytes.constData(), bytes.size(), error);
}

bool WriteWholeFile(const QString& path, const char* data, qsizetype size, QString* error) {
  // Written beside the target and renamed over it, so a reader never sees half a file; a path
  // that is a hidden temporary name already is written straight. No sync to disk per file: a
  // save job writes many thousands of them, and none is the only copy.
  QString reason;
  const QByteArray target = QFile::encodeName(path);
  if (IsHiddenPartName(path)) {
    if (WriteNewFile(target, data, size, &reason)) return true;
  } else {
    // The temporary name appends a random id and ".part" to the whole path, so it sits in the
    // target's directory and does not start with a dot unless the target's name does.
    const QString temp = QStringLiteral("%1.%2.part").arg(path, QUuid::createUuid().toString(QUuid::Id128));
    const QByteArray native = QFile::encodeName(temp);
    if (WriteNewFile(native, data, size, &reason)) {
      // The rename replaces any existing target in one step; on failure the temporary file is
      // removed.
      if (::rename(native.constData(), target.constData()) == 0) return true;
      reason = QString::fromLocal8Bit(std::strerror(errno));
      ::unlink(native.constData());
    }
  }
  // The message is only filled when the caller passed somewhere to put it.
  if (error) *error = QStringLiteral("Cannot write the file \"%1\": %2.").arg(path, reason);
  return false;
}

QString FormatDoesNotFit(const QString& format, const MapiMessage& msg) {
  QString cls = msg.props.Text(PR_MESSAGE_CLASS).trimmed();
  // An item without a class is named as IPM.Note in the message.
  if (cls.isEmpty()) cls = QStringLiteral("IPM.Note");
  return QStringLiteral("The item (%1) cannot be saved as %2.").arg(cls, format);
}

}  // namespace mapi
