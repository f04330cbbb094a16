/*
 * Turns a calendar item, task, contact or distribution list into labelled lines of text for the
 * header block. ItemFieldsOf picks what to read by KindOf: calendar kinds go through
 * CalendarItemOf, contacts through EmailsOf, PhonesOf and AddressesOf, and distribution lists
 * through DistListMembersOf. DistListMembersOf decodes the list's one-off entry ids into
 * mailboxes. Each field is trimmed and left out when blank, so the list holds only fields with a
 * value, in a fixed order per kind.
 */
#include "companions/mapi/formats/ItemFields.h"

#include "companions/mapi/formats/CalendarContent.h"
#include "companions/mapi/formats/ContactContent.h"
#include "companions/mapi/objects/EntryIds.h"

#include <QLocale>

namespace mapi {

namespace {

constexpr std::uint16_t PR_COMPANY_NAME = 0x3A16;
constexpr std::uint16_t PR_TITLE = 0x3A17;
constexpr std::uint32_t kLidDistributionListOneOffMembers = 0x8054;

QString DayText(const QDate& day) { return day.toString(QStringLiteral("ddd, d MMM yyyy")); }
QString DayText(const QDateTime& when) { return DayText(when.date()); }

// All-day items show only the day; others show the full RFC 2822 date and time with its offset.
QString WhenText(const QDateTime& when, bool allDay) {
  return allDay ? DayText(when) : when.toString(Qt::RFC2822Date);
}

// Builds one sentence from the rule. It starts with the unit and interval ("Every 2 weeks"), then
// adds weekdays, month day, month, count or end day, deleted days and moved occurrences.
QString RecurrenceText(const Recurrence& r, const QList<Occurrence>& changed, bool allDay) {
  static const char* kUnits[] = {"day", "week", "month", "year"};
  const QString unit = QString::fromLatin1(kUnits[int(r.frequency)]);
  QString text = r.interval > 1 ? QStringLiteral("Every %1 %2s").arg(r.interval).arg(unit) : QStringLiteral("Every ") + unit;
  if (!r.byDay.isEmpty()) {
    static const char* kPositions[] = {"last", "", "first", "second", "third", "fourth"};
    static const QStringList kCodes = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
    QStringList days;
    // Only a code's last two letters are matched, so "2TU" reads as Tuesday. QLocale counts Monday
    // as 1, hence the +1. A code that matches none is kept as written.
    for (const QString& code : r.byDay)
      days << (kCodes.contains(code.right(2)) ? QLocale::c().dayName(int(kCodes.indexOf(code.right(2))) + 1) : code);
    // The position is offset by one in the table, so -1 gives "last", 1 "first" and 4 "fourth".
    const QString position = r.setPosition != 0 ? QStringLiteral("the ") + QString::fromLatin1(kPositions[r.setPosition + 1]) + QLatin1Char(' ') : QString();
    text += QStringLiteral(" on %1%2").arg(position, days.join(QStringLiteral(", ")));
  }
  if (r.byMonthDay > 0) text += QStringLiteral(" on day %1").arg(r.byMonthDay);
  // Any negative month day reads as the last day, whatever its value.
  if (r.byMonthDay < 0) text += QStringLiteral(" on the last day");
  if (r.byMonth > 0) text += QStringLiteral(" of ") + QLocale::c().monthName(r.byMonth);
  // A count wins over an end day when both are set.
  if (r.count > 0) text += QStringLiteral(", %1 times").arg(r.count);
  else if (r.until.isValid()) text += QStringLiteral(", until ") + DayText(r.until);
  if (!r.deletedDates.isEmpty()) {
    QStringList days;
    for (const QDate& day : r.deletedDates) days << DayText(day);
    text += QStringLiteral("; not on ") + days.join(QStringLiteral(", "));
  }
  QStringList moves;
  // Only occurrences whose start really moved are listed; one changed in other ways adds nothing.
  for (const Occurrence& o : changed)
    if (o.start != o.originalStart) moves << DayText(o.originalStart) + QStringLiteral(" moved to ") + WhenText(o.start, allDay);
  if (!moves.isEmpty()) text += QStringLiteral("; ") + moves.join(QStringLiteral(", "));
  return text;
}

// Any status outside 1 to 4 reads as "Not started".
QString TaskStatusText(int status) {
  switch (status) {
    case 1: return QStringLiteral("In progress");
    case 2: return QStringLiteral("Completed");
    case 3: return QStringLiteral("Waiting on someone else");
    case 4: return QStringLiteral("Deferred");
    default: return QStringLiteral("Not started");
  }
}

}  // namespace

QList<std::pair<QString, QString>> ItemFieldsOf(const MapiMessage& msg) {
  QList<std::pair<QString, QString>> out;
  // Blank values are dropped here, so callers may pass empty text without checking.
  const auto add = [&out](const QString& label, const QString& value) {
    if (!value.trimmed().isEmpty()) out.append({label, value.trimmed()});
  };
  switch (KindOf(msg)) {
    case ItemKind::Appointment:
    case ItemKind::MeetingRequest:
    case ItemKind::Task: {
      const std::optional<CalendarItem> item = CalendarItemOf(msg, QString(), nullptr);
      // An item CalendarItemOf cannot read gives no fields at all.
      if (!item) break;
      if (item->isTask) {
        if (item->start.isValid()) add(QStringLiteral("Start date"), DayText(item->start));
        if (item->end.isValid()) add(QStringLiteral("Due date"), DayText(item->end));
        add(QStringLiteral("Status"), TaskStatusText(item->status));
        // A completed task always shows 100%, whatever percentage it stores.
        add(QStringLiteral("% Complete"), QStringLiteral("%1%").arg(item->status == 2 ? 100 : item->percentComplete));
        if (item->completed.isValid()) add(QStringLiteral("Date completed"), DayText(item->completed));
        break;
      }
      if (item->start.isValid()) add(QStringLiteral("Start"), WhenText(item->start, item->allDay));
      // An all-day item ends at the midnight after its last day.
      if (item->end.isValid()) add(QStringLiteral("End"), WhenText(item->allDay ? item->end.addDays(-1) : item->end, item->allDay));
      if (item->allDay) add(QStringLiteral("All day"), QStringLiteral("Yes"));
      add(QStringLiteral("Location"), item->location);
      if (item->recurrence) add(QStringLiteral("Recurrence"), RecurrenceText(*item->recurrence, item->occurrences, item->allDay));
      break;
    }
    case ItemKind::Contact:
      add(QStringLiteral("Company"), msg.props.Text(PR_COMPANY_NAME));
      add(QStringLiteral("Job title"), msg.props.Text(PR_TITLE));
      for (const QString& address : EmailsOf(msg)) add(QStringLiteral("E-mail"), address);
      for (const ContactPhone& phone : PhonesOf(msg)) add(phone.label, phone.number);
      for (const ContactAddress& address : AddressesOf(msg)) {
        QStringList parts;
        for (const QString& field : address.fields)
          if (!field.trimmed().isEmpty()) parts << field.trimmed();
        // Blank address fields are skipped, so there are no doubled commas. An address with no
        // fields at all is dropped by add.
        add(address.label + QStringLiteral(" address"), parts.join(QStringLiteral(", ")));
      }
      break;
    case ItemKind::DistList: {
      QStringList members;
      for (const Mailbox& member : DistListMembersOf(msg)) members << MailboxText(member);
      add(QStringLiteral("Members"), members.join(QStringLiteral("; ")));
      break;
    }
    default:
      break;
  }
  return out;
}

QList<Mailbox> DistListMembersOf(const MapiMessage& msg) {
  QList<Mailbox> members;
  // Other kinds give an empty list, even when they carry the same named property.
  if (KindOf(msg) != ItemKind::DistList) return members;
  if (const MapiValue* list = FindNamed(msg.props, PsetidAddress(), kLidDistributionListOneOffMembers))
    for (const QByteArray& id : list->binaries)
      if (const std::optional<OneOffAddress> member = DecodeOneOffEntryId(id)) {
        // A non-SMTP address becomes empty here, so the member keeps only its name, and one with
        // neither name nor address is dropped.
        const Mailbox box{member->displayName.trimmed(), SmtpFormOf(member->addressType, member->address)};
        if (!box.IsEmpty()) members << box;
      }
  return members;
}

}  // namespace mapi
