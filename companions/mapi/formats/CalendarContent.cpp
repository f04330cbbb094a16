#include "companions/mapi/formats/CalendarContent.h"

#include <QCryptographicHash>
#include <QtEndian>
#include <cstring>

namespace mapi {

namespace {

// Appointment, common, task and meeting named properties.
constexpr std::uint32_t kLidLocation = 0x8208;
constexpr std::uint32_t kLidStartWhole = 0x820D;
constexpr std::uint32_t kLidEndWhole = 0x820E;
constexpr std::uint32_t kLidSubType = 0x8215;  // all-day
constexpr std::uint32_t kLidAppointmentRecur = 0x8216;
constexpr std::uint32_t kLidRecurring = 0x8223;
constexpr std::uint32_t kLidReminderDelta = 0x8501;
constexpr std::uint32_t kLidReminderSet = 0x8503;
constexpr std::uint32_t kLidCommonStart = 0x8516;
constexpr std::uint32_t kLidCommonEnd = 0x8517;
constexpr std::uint32_t kLidTaskStatus = 0x8101;
constexpr std::uint32_t kLidPercentComplete = 0x8102;
constexpr std::uint32_t kLidTaskStartDate = 0x8104;
constexpr std::uint32_t kLidTaskDueDate = 0x8105;
constexpr std::uint32_t kLidTaskDateCompleted = 0x810F;
constexpr std::uint32_t kLidTaskComplete = 0x811C;
constexpr std::uint32_t kLidGlobalObjectId = 0x0003;

constexpr std::uint16_t PR_IMPORTANCE = 0x0017;
constexpr std::uint16_t PR_SEARCH_KEY = 0x300B;
constexpr std::uint16_t PR_RECIPIENT_FLAGS = 0x5FFD;
constexpr std::uint16_t PR_RECIPIENT_TRACKSTATUS = 0x5FFF;
constexpr std::int32_t kRecipientOrganizer = 0x0002;

// Dates of a recurrence pattern are minutes since 1601-01-01.
QDate MinutesToDate(quint32 minutes) { return QDate(1601, 1, 1).addDays(qint64(minutes) / 1440); }

QStringList DaysOfMask(quint32 mask, const QString& prefix = QString()) {
  static const char* kDays[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
  QStringList days;
  for (int i = 0; i < 7; ++i)
    if (mask & (1u << i)) days << prefix + QLatin1String(kDays[i]);
  return days;
}

double DoubleOf(const MapiValue* value) {
  if (!value || value->data.size() < 8) return 0;
  double d = 0;
  const quint64 bits = qFromLittleEndian<quint64>(value->data.constData());
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// A whole day kept as a UTC instant sits within half a day of local midnight.
QDateTime AtNearestMidnight(const QDateTime& when) {
  return QDateTime(when.addSecs(12 * 3600).date(), QTime(0, 0), Qt::UTC);
}

Attendee::Response ResponseOf(std::int32_t trackStatus) {
  switch (trackStatus) {
    case 2: return Attendee::Response::Tentative;
    case 3: return Attendee::Response::Accepted;
    case 4: return Attendee::Response::Declined;
    default: return Attendee::Response::None;
  }
}

// A person as a calendar names one: an address that is no single mail address (line breaks,
// blanks, quotes, several "@") is no address to write after "mailto:"; the name stays.
Mailbox CheckedMailbox(Mailbox box) {
  if (!IsMailAddress(box.address)) box.address.clear();
  return box;
}

}  // namespace

std::optional<Recurrence> ParseRecurrencePattern(const QByteArray& blob) {
  const auto* p = reinterpret_cast<const uchar*>(blob.constData());
  const qsizetype size = blob.size();
  qsizetype at = 0;
  bool ok = true;
  const auto u16 = [&]() -> quint32 {
    if (at + 2 > size) { ok = false; return 0; }
    at += 2;
    return qFromLittleEndian<quint16>(p + at - 2);
  };
  const auto u32 = [&]() -> quint32 {
    if (at + 4 > size) { ok = false; return 0; }
    at += 4;
    return qFromLittleEndian<quint32>(p + at - 4);
  };
  u16();  // reader version
  u16();  // writer version
  const quint32 frequency = u16();
  const quint32 patternType = u16();
  u16();  // calendar type
  u32();  // first date-time
  const quint32 period = u32();
  u32();  // sliding flag
  Recurrence r;
  switch (patternType) {
    case 0:  // day
      break;
    case 1:  // week
      r.byDay = DaysOfMask(u32());
      break;
    case 2:  // month (day of month)
    case 4:  // month end
    case 0xA:
    case 0xC: {
      const quint32 day = u32();
      r.byMonthDay = (patternType == 4 || patternType == 0xC || day == 31) ? -1 : int(day);
      break;
    }
    case 3:  // the Nth weekday of the month
    case 0xB: {
      r.byDay = DaysOfMask(u32());
      const quint32 n = u32();
      r.setPosition = n >= 5 ? -1 : int(n);
      break;
    }
    default:
      return std::nullopt;
  }
  const quint32 endType = u32();
  const quint32 occurrences = u32();
  u32();  // first day of the week
  const quint32 deleted = u32();
  if (deleted > quint32(size) / 4) return std::nullopt;
  at += qsizetype(deleted) * 4;
  const quint32 modified = u32();
  if (modified > quint32(size) / 4) return std::nullopt;
  at += qsizetype(modified) * 4;
  u32();  // start date
  const quint32 endDate = u32();
  if (!ok) return std::nullopt;

  switch (frequency) {
    case 0x200A:
      r.frequency = Recurrence::Frequency::Daily;
      // A daily pattern by week days ("every weekday") is held as a weekly one.
      r.interval = patternType == 1 ? 1 : std::max<int>(1, int(period / 1440));
      if (patternType == 1) r.frequency = Recurrence::Frequency::Weekly;
      break;
    case 0x200B:
      r.frequency = Recurrence::Frequency::Weekly;
      r.interval = std::max<int>(1, int(period));
      break;
    case 0x200C:
      r.frequency = Recurrence::Frequency::Monthly;
      r.interval = std::max<int>(1, int(period));
      break;
    case 0x200D:
      r.frequency = Recurrence::Frequency::Yearly;
      r.interval = std::max<int>(1, int(period / 12));
      break;
    default:
      return std::nullopt;
  }
  if (endType == 0x2022) r.count = int(std::min<quint32>(occurrences, 99999));
  else if (endType == 0x2021) r.until = MinutesToDate(endDate);
  return r;
}

std::optional<CalendarItem> CalendarItemOf(const MapiMessage& msg, const QString& format, QString* error) {
  const ItemKind kind = KindOf(msg);
  if (!IsCalendarKind(kind)) {
    if (error) *error = FormatDoesNotFit(format, msg);
    return std::nullopt;
  }
  const MapiPropertySet& props = msg.props;
  CalendarItem item;
  item.isTask = kind == ItemKind::Task;
  item.summary = props.Text(PR_SUBJECT);
  item.description = BestTextOf(msg);
  item.stamp = FileTime(props, PR_LAST_MODIFICATION_TIME);
  if (!item.stamp.isValid()) item.stamp = SentTimeOf(msg);
  if (!item.stamp.isValid()) item.stamp = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
  const std::int32_t importance = props.Long(PR_IMPORTANCE, -1);
  item.priority = importance == 2 ? 1 : importance == 0 ? 9 : importance == 1 ? 5 : 0;
  if (NamedBool(props, PsetidCommon(), kLidReminderSet))
    item.reminderMinutes = std::max(0, NamedLong(props, PsetidCommon(), kLidReminderDelta, 15));

  const QString cls = props.Text(PR_MESSAGE_CLASS);
  if (item.isTask) {
    item.method = QStringLiteral("PUBLISH");
    item.start = NamedFileTime(props, PsetidTask(), kLidTaskStartDate);
    item.end = NamedFileTime(props, PsetidTask(), kLidTaskDueDate);
    item.status = NamedLong(props, PsetidTask(), kLidTaskStatus, 0);
    if (NamedBool(props, PsetidTask(), kLidTaskComplete)) item.status = 2;
    item.percentComplete = qBound(0, int(DoubleOf(FindNamed(props, PsetidTask(), kLidPercentComplete)) * 100 + 0.5), 100);
    item.completed = NamedFileTime(props, PsetidTask(), kLidTaskDateCompleted);
  } else {
    item.method = cls.contains(QLatin1String(".Canceled"), Qt::CaseInsensitive) ? QStringLiteral("CANCEL")
                  : cls.contains(QLatin1String(".Resp."), Qt::CaseInsensitive) ? QStringLiteral("REPLY")
                  : kind == ItemKind::MeetingRequest                            ? QStringLiteral("REQUEST")
                                                                                : QStringLiteral("PUBLISH");
    item.location = NamedText(props, PsetidAppointment(), kLidLocation);
    item.start = NamedFileTime(props, PsetidAppointment(), kLidStartWhole);
    item.end = NamedFileTime(props, PsetidAppointment(), kLidEndWhole);
    if (!item.start.isValid()) item.start = NamedFileTime(props, PsetidCommon(), kLidCommonStart);
    if (!item.end.isValid()) item.end = NamedFileTime(props, PsetidCommon(), kLidCommonEnd);
    item.allDay = NamedBool(props, PsetidAppointment(), kLidSubType);
    if (item.allDay && item.start.isValid()) {
      item.start = AtNearestMidnight(item.start);
      item.end = item.end.isValid() ? AtNearestMidnight(item.end) : item.start.addDays(1);
      if (item.end <= item.start) item.end = item.start.addDays(1);
    }
    if (item.start.isValid() && (!item.end.isValid() || item.end < item.start)) item.end = item.start;
    const MapiValue* recur = FindNamed(props, PsetidAppointment(), kLidAppointmentRecur);
    if (recur && NamedBool(props, PsetidAppointment(), kLidRecurring)) item.recurrence = ParseRecurrencePattern(recur->data);
    if (item.recurrence && item.recurrence->frequency == Recurrence::Frequency::Yearly && item.start.isValid())
      item.recurrence->byMonth = item.start.date().month();
    item.organizer = CheckedMailbox(SenderOf(msg));
    for (const MapiRecipient& r : msg.recipients) {
      Attendee a;
      a.box = CheckedMailbox({r.props.Text(PR_DISPLAY_NAME), SmtpAddressOf(r.props, PR_SMTP_ADDRESS, PR_EMAIL_ADDRESS)});
      if (a.box.IsEmpty()) continue;
      if (r.props.Long(PR_RECIPIENT_FLAGS, 0) & kRecipientOrganizer) {
        if (item.organizer.address.isEmpty()) item.organizer = a.box;
        continue;
      }
      const std::int32_t type = r.props.Long(PR_RECIPIENT_TYPE, MAPI_TO) & 0x0F;
      a.role = type == MAPI_CC ? Attendee::Role::Optional : type == MAPI_BCC ? Attendee::Role::Resource : Attendee::Role::Required;
      a.response = ResponseOf(r.props.Long(PR_RECIPIENT_TRACKSTATUS, 0));
      item.attendees << a;
    }
  }

  const QByteArray globalId = FindNamed(props, PsetidMeeting(), kLidGlobalObjectId)
                                  ? FindNamed(props, PsetidMeeting(), kLidGlobalObjectId)->data
                                  : QByteArray();
  const QByteArray searchKey = props.Bytes(PR_SEARCH_KEY);
  if (!globalId.isEmpty()) {
    item.uid = QString::fromLatin1(globalId.toHex().toUpper());
  } else if (!searchKey.isEmpty()) {
    item.uid = QString::fromLatin1(searchKey.toHex().toUpper());
  } else {
    const QByteArray seed = (item.summary + item.start.toString(Qt::ISODate) + item.location).toUtf8();
    item.uid = QString::fromLatin1(QCryptographicHash::hash(seed, QCryptographicHash::Sha1).toHex());
  }
  return item;
}

}  // namespace mapi
