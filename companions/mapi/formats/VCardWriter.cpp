#include "companions/mapi/formats/VCardWriter.h"

#include "companions/mapi/formats/ContactContent.h"
#include "companions/mapi/formats/DirectoryText.h"
#include "companions/mapi/formats/ItemContent.h"

namespace mapi {

namespace {

constexpr std::uint16_t PR_GENERATION = 0x3A05;
constexpr std::uint16_t PR_GIVEN_NAME = 0x3A06;
constexpr std::uint16_t PR_SURNAME = 0x3A11;
constexpr std::uint16_t PR_COMPANY_NAME = 0x3A16;
constexpr std::uint16_t PR_TITLE = 0x3A17;
constexpr std::uint16_t PR_DEPARTMENT_NAME = 0x3A18;
constexpr std::uint16_t PR_BIRTHDAY = 0x3A42;
constexpr std::uint16_t PR_MIDDLE_NAME = 0x3A44;
constexpr std::uint16_t PR_DISPLAY_NAME_PREFIX = 0x3A45;
constexpr std::uint16_t PR_NICKNAME = 0x3A4F;
constexpr std::uint16_t PR_PERSONAL_HOME_PAGE = 0x3A50;
constexpr std::uint16_t PR_BUSINESS_HOME_PAGE = 0x3A51;
constexpr std::uint16_t PR_ATTACHMENT_CONTACTPHOTO = 0x7FFF;
constexpr std::uint32_t kLidFileUnder = 0x8005;
constexpr std::uint32_t kLidBirthdayLocal = 0x80DE;

QString Structured(const QStringList& fields) {
  QStringList escaped;
  for (const QString& field : fields) escaped << EscapeVCardText(field.trimmed());
  return escaped.join(QLatin1Char(';'));
}

bool AllEmpty(const QStringList& fields) {
  for (const QString& field : fields)
    if (!field.trimmed().isEmpty()) return false;
  return true;
}

QByteArray PhotoType(const MapiAttachment& photo) {
  const QString mime = photo.props.Text(PR_ATTACH_MIME_TAG).toLower();
  const QString name = AttachmentNameOf(photo).toLower();
  if (mime.contains(QLatin1String("png")) || name.endsWith(QLatin1String(".png"))) return "PNG";
  if (mime.contains(QLatin1String("gif")) || name.endsWith(QLatin1String(".gif"))) return "GIF";
  if (mime.contains(QLatin1String("bmp")) || name.endsWith(QLatin1String(".bmp"))) return "BMP";
  return "JPEG";
}

// The photo the card holds: the contact's first photo attachment that has data.
const MapiAttachment* CardPhotoOf(const MapiMessage& msg) {
  for (const MapiAttachment& attachment : msg.attachments)
    if (!attachment.embedded && attachment.props.Long(PR_ATTACHMENT_CONTACTPHOTO, 0) &&
        !attachment.props.Bytes(PR_ATTACH_DATA).isEmpty())
      return &attachment;
  return nullptr;
}

// Zones run from UTC-12 to UTC+14.
constexpr int kHour = 3600;
constexpr int kWestmostOffset = -12 * kHour;
constexpr int kEastmostOffset = 14 * kHour;

// Whether the instant is the local midnight that begins day in some zone.
bool IsMidnightOf(const QDateTime& when, const QDate& day) {
  const qint64 offset = when.secsTo(QDateTime(day, QTime(0, 0), Qt::UTC));
  return offset >= kWestmostOffset && offset <= kEastmostOffset;
}

// The day whose local midnight the instant is, in a zone the card does not name. An instant from
// 10:00 to 12:00 UTC is the midnight of two days (Hawaii's or Kiribati's, Niue's or Tonga's): this
// machine's zone picks one where it is either, else the zone more people live in (UTC-10 before
// UTC+14, UTC+13 and +12 before UTC-11 and -12).
QDate DayOfLocalMidnight(const QDateTime& when) {
  const QDateTime utc = when.toUTC();
  const int second = utc.time().msecsSinceStartOfDay() / 1000;
  const QDate day = utc.date();
  if (second < 24 * kHour - kEastmostOffset) return day;
  if (second > -kWestmostOffset) return day.addDays(1);
  const int here = utc.toLocalTime().offsetFromUtc();
  if (here == -second) return day;
  if (here == 24 * kHour - second) return day.addDays(1);
  return second >= 11 * kHour ? day.addDays(1) : day;
}

// A birthday is a day, not an instant. PR_BIRTHDAY is its midnight as UTC in the zone it was
// entered in; Outlook keeps the day itself too, as the local birthday (midnight, written without
// a zone). The local one names the day where the instant is that day's midnight; one that
// disagrees was left behind by a change made elsewhere. Outlook's "no date" is no birthday.
QDate BirthdayOf(const MapiPropertySet& p) {
  const QDateTime local = UnlessNoDate(NamedFileTime(p, PsetidAddress(), kLidBirthdayLocal));
  const QDateTime when = UnlessNoDate(FileTime(p, PR_BIRTHDAY));
  if (!when.isValid()) return local.isValid() ? local.date() : QDate();
  if (local.isValid() && IsMidnightOf(when, local.date())) return local.date();
  return DayOfLocalMidnight(when);
}

}  // namespace

bool VCardWriter::Write(const MapiMessage& msg, const QString& path, QString* error, int* leftOut) {
  const QByteArray bytes = Format(msg, error);
  if (bytes.isEmpty() || !WriteWholeFile(path, bytes, error)) return false;
  const MapiAttachment* photo = CardPhotoOf(msg);
  if (leftOut) *leftOut = UserAttachmentsLeftOut(msg, [photo](const MapiAttachment& a) { return &a == photo; });
  return true;
}

QByteArray VCardWriter::Format(const MapiMessage& msg, QString* error) {
  if (KindOf(msg) != ItemKind::Contact) {
    if (error) *error = FormatDoesNotFit(QStringLiteral("vCard"), msg);
    return {};
  }
  const MapiPropertySet& p = msg.props;
  QByteArray out = "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Pelinor//Recovered items//EN\r\n";
  const QStringList name{p.Text(PR_SURNAME), p.Text(PR_GIVEN_NAME), p.Text(PR_MIDDLE_NAME), p.Text(PR_DISPLAY_NAME_PREFIX),
                         p.Text(PR_GENERATION)};
  QString full = p.Text(PR_DISPLAY_NAME).trimmed();
  if (full.isEmpty()) full = QStringList{name[3], name[1], name[2], name[0], name[4]}.join(QLatin1Char(' ')).simplified();
  if (full.isEmpty()) full = NamedText(p, PsetidAddress(), kLidFileUnder).trimmed();
  if (full.isEmpty()) full = p.Text(PR_SUBJECT).trimmed();
  out += ContentLine("FN", EscapeVCardText(full));
  out += ContentLine("N", Structured(name));  // required by 3.0, even when empty
  if (!p.Text(PR_NICKNAME).isEmpty()) out += ContentLine("NICKNAME", EscapeVCardText(p.Text(PR_NICKNAME)));
  const QStringList org{p.Text(PR_COMPANY_NAME), p.Text(PR_DEPARTMENT_NAME)};
  if (!AllEmpty(org)) out += ContentLine("ORG", Structured(org));
  if (!p.Text(PR_TITLE).isEmpty()) out += ContentLine("TITLE", EscapeVCardText(p.Text(PR_TITLE)));
  for (const ContactPhone& phone : PhonesOf(msg)) out += ContentLine("TEL;TYPE=" + phone.types, EscapeVCardText(phone.number));
  for (const QString& address : EmailsOf(msg)) out += ContentLine("EMAIL;TYPE=INTERNET", EscapeVCardText(address));
  for (const ContactAddress& address : AddressesOf(msg)) out += ContentLine("ADR;TYPE=" + address.type, Structured(address.fields));
  for (std::uint16_t id : {PR_BUSINESS_HOME_PAGE, PR_PERSONAL_HOME_PAGE}) {
    // One line, escaped as text: readers unescape every value.
    const QString url = SingleLineText(p.Text(id)).trimmed();
    if (!url.isEmpty()) out += ContentLine("URL", EscapeVCardText(url));
  }
  const QDate birthday = BirthdayOf(p);
  if (birthday.isValid()) out += ContentLine("BDAY", birthday.toString(Qt::ISODate));
  const QString note = BestTextOf(msg).trimmed();
  if (!note.isEmpty()) out += ContentLine("NOTE", EscapeVCardText(note));
  if (const MapiAttachment* photo = CardPhotoOf(msg))
    out += ContentLine("PHOTO;ENCODING=b;TYPE=" + PhotoType(*photo),
                       QString::fromLatin1(photo->props.Bytes(PR_ATTACH_DATA).toBase64()));
  out += "END:VCARD\r\n";
  return out;
}

}  // namespace mapi
