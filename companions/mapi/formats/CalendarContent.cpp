#include "companions/mapi/formats/CalendarContent.h"

#include "companions/mapi/formats/CodePageText.h"
#include "companions/mapi/formats/DirectoryText.h"

#include <QCryptographicHash>
#include <QTimeZone>
#include <QtEndian>
#include <algorithm>
#include <cstring>

namespace mapi {

namespace {

// Appointment, common, task and meeting named properties.
constexpr std::uint32_t kLidLocation = 0x8208;
constexpr std::uint32_t kLidStartWhole = 0x820D;
constexpr std::uint32_t kLidEndWhole = 0x820E;
constexpr std::uint32_t kLidSubType = 0x8215;  // all-day
constexpr std::uint32_t kLidAppointmentRecur = 0x8216;
constexpr std::uint32_t kLidAppointmentStateFlags = 0x8217;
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

// A zone's key name as the id a calendar knows it by. The id is written twice: as the zone's TZID
// property (a text, where "\", ";" and "," are escaped) and as the TZID parameter of every time in
// it (quoted where it holds ":", ";" or ",", unable to hold a double quote or a control, with "^"
// an escape to some readers). Readers do not all undo those escapes, and one that reads the two
// differently floats the series: those characters are replaced, so the id reads the same in both.
QString ZoneIdText(const QString& name) {
  QString id = SingleLineText(name);
  for (QChar& c : id) {
    if (c == QLatin1Char('"')) c = QLatin1Char('\'');
    else if (c == QLatin1Char('\\') || c == QLatin1Char(';') || c == QLatin1Char(',') || c == QLatin1Char('^')) c = QLatin1Char('_');
  }
  return id.trimmed();
}

constexpr std::uint32_t kLidTimeZoneStruct = 0x8233;
constexpr std::uint32_t kLidTimeZoneDefinitionStart = 0x825E;

std::optional<TimeZoneRule> TimeZoneRuleAt(const QByteArray& data, qsizetype at) {
  if (at < 0 || data.size() < at + 44) return std::nullopt;
  const auto* p = reinterpret_cast<const uchar*>(data.constData()) + at;
  TimeZoneRule rule;
  rule.bias = qFromLittleEndian<qint32>(p);
  rule.standardBias = qFromLittleEndian<qint32>(p + 4);
  rule.daylightBias = qFromLittleEndian<qint32>(p + 8);
  for (int i = 0; i < 8; ++i) rule.standard[i] = qFromLittleEndian<quint16>(p + 12 + 2 * i);
  for (int i = 0; i < 8; ++i) rule.daylight[i] = qFromLittleEndian<quint16>(p + 28 + 2 * i);
  if (rule.bias < -24 * 60 || rule.bias > 24 * 60) return std::nullopt;
  return rule;
}

// The appointment's time zone: the rule of its start's time-zone definition in force in that
// year (a TZDEFINITION), else its time-zone structure (a TZSTRUCT, whose years come first).
std::optional<TimeZoneRule> TimeZoneRuleOf(const MapiPropertySet& props, int year) {
  const MapiValue* definition = FindNamed(props, PsetidAppointment(), kLidTimeZoneDefinitionStart);
  if (definition && definition->data.size() >= 6) {
    const QByteArray& d = definition->data;
    const auto* p = reinterpret_cast<const uchar*>(d.constData());
    // A valid key name (flag 2) follows the header's flags as a counted UTF-16 text.
    QString name;
    const int nameLength = d.size() >= 8 ? qFromLittleEndian<quint16>(p + 6) : 0;
    if (d.size() >= 8 && (qFromLittleEndian<quint16>(p + 4) & 0x0002) && 8 + 2 * nameLength <= d.size()) {
      name = QString(qsizetype(nameLength), Qt::Uninitialized);
      for (int i = 0; i < nameLength; ++i) name[i] = QChar(qFromLittleEndian<quint16>(p + 8 + 2 * i));
      name = ZoneIdText(name);
    }
    const qsizetype rules = 4 + qFromLittleEndian<quint16>(p + 2);
    if (rules >= 6 && rules <= d.size()) {
      const int count = qFromLittleEndian<quint16>(p + rules - 2);
      std::optional<TimeZoneRule> chosen;
      int chosenYear = -1;
      for (int i = 0; i < count && rules + (i + 1) * 66 <= d.size(); ++i) {
        const qsizetype at = rules + i * 66;
        const int ruleYear = qFromLittleEndian<quint16>(p + at + 6);
        const std::optional<TimeZoneRule> rule = TimeZoneRuleAt(d, at + 22);
        if (rule && (!chosen || (ruleYear <= year && ruleYear > chosenYear))) {
          chosen = rule;
          chosenYear = ruleYear <= year ? ruleYear : -1;
        }
      }
      if (chosen) {
        chosen->name = name;
        return chosen;
      }
    }
  }
  const MapiValue* zone = FindNamed(props, PsetidAppointment(), kLidTimeZoneStruct);
  if (!zone || zone->data.size() < 48) return std::nullopt;
  // TZSTRUCT: three biases, then a year before each of the two transitions.
  QByteArray rule = zone->data.left(12);
  rule += zone->data.mid(14, 16);
  rule += zone->data.mid(32, 16);
  return TimeZoneRuleAt(rule, 0);
}

// The local time of a transition in year, from a SYSTEMTIME that gives a fixed date (its year
// set) or "the Nth day of week of the month" (5: the last).
QDateTime TransitionIn(int year, const quint16* t) {
  if (t[1] < 1 || t[1] > 12) return QDateTime();
  QDate date;
  if (t[0] != 0) {
    date = QDate(year, t[1], t[3]);
  } else {
    const QDate first(year, t[1], 1);
    date = first.addDays((t[2] % 7 - first.dayOfWeek() % 7 + 7) % 7 + 7 * (std::clamp<int>(t[3], 1, 5) - 1));
    while (date.month() != t[1]) date = date.addDays(-7);
  }
  return QDateTime(date, QTime(std::min<int>(t[4], 23), std::min<int>(t[5], 59)), Qt::UTC);
}

}  // namespace

qint64 TimeZoneRule::OffsetAt(const QDateTime& utc) const {
  const qint64 standardOffset = StandardOffset(), daylightOffset = DaylightOffset();
  if (!HasDaylight()) return standardOffset;
  const int year = utc.addSecs(standardOffset).date().year();
  const QDateTime begins = ChangeIn(year, true).addSecs(-standardOffset);
  const QDateTime ends = ChangeIn(year, false).addSecs(-daylightOffset);
  if (!begins.isValid() || !ends.isValid()) return standardOffset;
  const bool inDaylight = begins < ends ? utc >= begins && utc < ends : utc >= begins || utc < ends;
  return inDaylight ? daylightOffset : standardOffset;
}

QDateTime TimeZoneRule::ToUtc(const QDateTime& local) const {
  const QDateTime guess = local.addSecs(-OffsetAt(local.addSecs(-StandardOffset())));
  return local.addSecs(-OffsetAt(guess));
}

QString TimeZoneRule::Id() const {
  if (!name.isEmpty()) return name;
  const qint64 minutes = StandardOffset() / 60;
  return QStringLiteral("Local Time (UTC%1%2:%3)")
      .arg(minutes < 0 ? QLatin1Char('-') : QLatin1Char('+'))
      .arg(qAbs(minutes) / 60, 2, 10, QLatin1Char('0'))
      .arg(qAbs(minutes) % 60, 2, 10, QLatin1Char('0'));
}

QDateTime TimeZoneRule::ChangeIn(int year, bool toDaylight) const { return TransitionIn(year, toDaylight ? daylight : standard); }

namespace {

// The offset of the item's own time zone at utc; without one, the machine's when that puts an
// all-day item at local midnight (or the item is no all-day one), else none.
qint64 LocalOffset(const MapiPropertySet& props, const QDateTime& utc, bool allDay) {
  if (const std::optional<TimeZoneRule> rule = TimeZoneRuleOf(props, utc.date().year())) return rule->OffsetAt(utc);
  const qint64 machine = QTimeZone::systemTimeZone().offsetFromUtc(utc);
  return !allDay || utc.addSecs(machine).time() == QTime(0, 0) ? machine : 0;
}

// A time of the item, or none where it holds the value Outlook writes for "None".
QDateTime CalendarTime(const MapiPropertySet& props, const QUuid& set, std::uint32_t lid) {
  return UnlessNoDate(NamedFileTime(props, set, lid));
}

QDateTime TaskDate(const MapiPropertySet& props, std::uint32_t lid) { return CalendarTime(props, PsetidTask(), lid); }

// The day an all-day item's UTC instant falls on in its own time zone, as that date at 00:00.
QDateTime LocalDay(const MapiPropertySet& props, const QDateTime& utc) {
  return AtNearestMidnight(utc.addSecs(LocalOffset(props, utc, true)));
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

// Little-endian values read in turn from a blob; ok turns false (and stays) once one runs past
// its end.
struct BlobReader {
  const QByteArray& blob;
  qsizetype at = 0;
  bool ok = true;

  quint32 U16() { return Take(2) ? qFromLittleEndian<quint16>(blob.constData() + at - 2) : 0; }
  quint32 U32() { return Take(4) ? qFromLittleEndian<quint32>(blob.constData() + at - 4) : 0; }
  void Skip(quint32 bytes) { Take(bytes); }
  bool Take(quint32 bytes) {
    if (!ok || bytes > quint64(blob.size() - at)) ok = false;
    else at += bytes;
    return ok;
  }
};

// Date-times of the recurrence blob's exceptions are local minutes since 1601-01-01.
QDateTime MinutesToLocal(quint32 minutes) {
  return QDateTime(QDate(1601, 1, 1), QTime(0, 0), Qt::UTC).addSecs(qint64(minutes) * 60);
}

// The changed occurrences held after the recurrence pattern: one fixed part per occurrence with
// its 8-bit subject and location, then (from writer version 0x3009) one extended part each with
// the Unicode forms. None when the blob ends early or a length runs past it.
QList<Recurrence::Modified> ModifiedOccurrences(BlobReader in, int codePage) {
  const QByteArray& blob = in.blob;
  bool& ok = in.ok;
  qsizetype& at = in.at;
  const auto u16 = [&in] { return in.U16(); };
  const auto u32 = [&in] { return in.U32(); };
  const auto skip = [&in](quint32 bytes) { in.Skip(bytes); };
  constexpr quint32 kSubject = 0x0001, kMeetingType = 0x0002, kReminderDelta = 0x0004, kReminder = 0x0008,
                    kLocation = 0x0010, kBusyStatus = 0x0020, kAttachment = 0x0040, kSubType = 0x0080,
                    kColor = 0x0100;
  u32();  // reader version 2
  const quint32 writerVersion2 = u32();
  u32();  // start time offset
  u32();  // end time offset
  const quint32 count = u16();
  if (!ok || count > quint32(blob.size() - at) / 14) return {};
  QList<Recurrence::Modified> out;
  QList<quint32> flags;
  for (quint32 i = 0; i < count && ok; ++i) {
    Recurrence::Modified m;
    m.start = MinutesToLocal(u32());
    m.end = MinutesToLocal(u32());
    m.originalStart = MinutesToLocal(u32());
    const quint32 overrides = u16();
    const auto text8 = [&]() {
      u16();  // length with the terminator
      const quint32 length = u16();
      const qsizetype from = at;
      skip(length);
      return ok ? DecodeCodePage(blob.mid(from, length), codePage) : QString();
    };
    if (overrides & kSubject) m.subject = text8();
    for (const quint32 field : {kMeetingType, kReminderDelta, kReminder})
      if (overrides & field) u32();
    if (overrides & kLocation) m.location = text8();
    for (const quint32 field : {kBusyStatus, kAttachment, kSubType, kColor})
      if (overrides & field) u32();
    flags << overrides;
    out << m;
  }
  if (!ok) return {};
  skip(u32());  // reserved block 1
  if (!ok || writerVersion2 < 0x3009) return out;
  // The Unicode texts; where these cannot be read the 8-bit ones stay.
  QList<Recurrence::Modified> wide = out;
  for (qsizetype i = 0; i < wide.size() && ok; ++i) {
    skip(u32());  // change highlight
    skip(u32());  // reserved block EE1
    if (!(flags[i] & (kSubject | kLocation))) continue;
    skip(12);  // start, end and original start again
    const auto text16 = [&]() {
      const quint32 length = u16();
      const qsizetype from = at;
      skip(length * 2);
      QString text(qsizetype(ok ? length : 0), Qt::Uninitialized);
      if (ok) std::memcpy(text.data(), blob.constData() + from, length * 2);
      return text;
    };
    if (flags[i] & kSubject) wide[i].subject = text16();
    if (flags[i] & kLocation) wide[i].location = text16();
    skip(u32());  // reserved block EE2
  }
  return ok ? wide : out;
}

}  // namespace

std::optional<Recurrence> ParseRecurrencePattern(const QByteArray& blob, int codePage) {
  BlobReader in{blob};
  const bool& ok = in.ok;
  const qsizetype size = blob.size();
  const auto u16 = [&in] { return in.U16(); };
  const auto u32 = [&in] { return in.U32(); };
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
  // The deleted instance dates hold the moved occurrences too; those listed as modified still
  // take place (at another time), the others are gone.
  const quint32 deleted = u32();
  if (deleted > quint32(size) / 4) return std::nullopt;
  QList<quint32> deletedMinutes;
  for (quint32 i = 0; i < deleted && ok; ++i) deletedMinutes << u32();
  const quint32 modified = u32();
  if (modified > quint32(size) / 4) return std::nullopt;
  QList<quint32> modifiedMinutes;
  for (quint32 i = 0; i < modified && ok; ++i) modifiedMinutes << u32();
  for (const quint32 minutes : deletedMinutes)
    if (!modifiedMinutes.contains(minutes)) r.deletedDates << MinutesToDate(minutes);
  const quint32 startDate = u32();
  const quint32 endDate = u32();
  if (!ok) return std::nullopt;
  const BlobReader exceptions = in;
  // The exception part begins with two versions, then the series' local start time of day.
  BlobReader startTime = in;
  startTime.Skip(8);
  const quint32 startMinute = startTime.U32();
  if (startTime.ok && startMinute < 1440) r.localStart = MinutesToLocal(startDate).addSecs(qint64(startMinute) * 60);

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
  r.modified = ModifiedOccurrences(exceptions, codePage);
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
    item.start = TaskDate(props, kLidTaskStartDate);
    item.end = TaskDate(props, kLidTaskDueDate);
    item.status = NamedLong(props, PsetidTask(), kLidTaskStatus, 0);
    if (NamedBool(props, PsetidTask(), kLidTaskComplete)) item.status = 2;
    item.percentComplete = qBound(0, int(DoubleOf(FindNamed(props, PsetidTask(), kLidPercentComplete)) * 100 + 0.5), 100);
    item.completed = TaskDate(props, kLidTaskDateCompleted);
  } else {
    item.method = cls.contains(QLatin1String(".Canceled"), Qt::CaseInsensitive) ? QStringLiteral("CANCEL")
                  : cls.contains(QLatin1String(".Resp."), Qt::CaseInsensitive) ? QStringLiteral("REPLY")
                  : kind == ItemKind::MeetingRequest                            ? QStringLiteral("REQUEST")
                                                                                : QStringLiteral("PUBLISH");
    item.location = NamedText(props, PsetidAppointment(), kLidLocation);
    item.start = CalendarTime(props, PsetidAppointment(), kLidStartWhole);
    item.end = CalendarTime(props, PsetidAppointment(), kLidEndWhole);
    if (!item.start.isValid()) item.start = CalendarTime(props, PsetidCommon(), kLidCommonStart);
    if (!item.end.isValid()) item.end = CalendarTime(props, PsetidCommon(), kLidCommonEnd);
    // An end without a start places the appointment nowhere: it has no dates.
    if (!item.start.isValid()) item.end = QDateTime();
    item.allDay = NamedBool(props, PsetidAppointment(), kLidSubType);
    constexpr std::int32_t kStateCanceled = 0x0004;
    item.cancelled = item.method == QLatin1String("CANCEL") ||
                     (NamedLong(props, PsetidAppointment(), kLidAppointmentStateFlags, 0) & kStateCanceled);
    const QDateTime utcStart = item.start;
    if (item.allDay && item.start.isValid()) {
      item.start = LocalDay(props, item.start);
      item.end = item.end.isValid() ? LocalDay(props, item.end) : item.start.addDays(1);
      if (item.end <= item.start) item.end = item.start.addDays(1);
    }
    if (item.start.isValid() && (!item.end.isValid() || item.end < item.start)) item.end = item.start;
    const MapiValue* recur = FindNamed(props, PsetidAppointment(), kLidAppointmentRecur);
    if (recur && NamedBool(props, PsetidAppointment(), kLidRecurring))
      item.recurrence = ParseRecurrencePattern(recur->data, msg.CodePage());
    // A zone of one offset all year repeats the same in UTC: only one with daylight time is named.
    if (item.recurrence && item.start.isValid() && !item.allDay)
      item.zone = TimeZoneRuleOf(props, utcStart.addSecs(LocalOffset(props, utcStart, false)).date().year());
    if (item.zone && !item.zone->HasDaylight()) item.zone.reset();
    if (item.recurrence && item.start.isValid()) {
      // A series with no zone of its own repeats on UTC instants: its local days and times are
      // read with the one offset its start was made with (never the machine's zone), so that
      // each deleted or moved occurrence names an instant the rule makes.
      std::optional<qint64> fixedOffset;
      if (!item.allDay && !TimeZoneRuleOf(props, utcStart.date().year())) {
        const QDateTime& localStart = item.recurrence->localStart;
        const qint64 made = localStart.isValid() ? utcStart.secsTo(localStart) : 0;
        fixedOffset = qAbs(made) <= 14 * 3600 && made % 900 == 0 ? made : 0;
      }
      const auto offsetAt = [&](const QDateTime& utc) {
        return fixedOffset ? *fixedOffset : LocalOffset(props, utc, item.allDay);
      };
      // A deleted occurrence is named by its local day; it started at the series' local time.
      const qint64 offset = offsetAt(utcStart);
      const QTime localTime = utcStart.addSecs(offset).time();
      const auto toUtc = [&](const QDateTime& local) {
        if (item.allDay) return AtNearestMidnight(local);
        return local.addSecs(-offsetAt(local.addSecs(-offset)));
      };
      for (const Recurrence::Modified& m : item.recurrence->modified) {
        Occurrence o{toUtc(m.originalStart), toUtc(m.start), toUtc(m.end), m.subject.value_or(item.summary),
                     m.location.value_or(item.location)};
        if (item.allDay && o.end <= o.start) o.end = o.start.addDays(1);
        if (o.end < o.start) o.end = o.start;
        item.occurrences << o;
      }
      for (const QDate& day : item.recurrence->deletedDates) {
        if (item.allDay) {
          item.excluded << QDateTime(day, QTime(0, 0), Qt::UTC);
        } else {
          item.excluded << toUtc(QDateTime(day, localTime, Qt::UTC));
        }
      }
    }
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
