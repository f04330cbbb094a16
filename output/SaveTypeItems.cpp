/*
 * Decides which items a save type skips. A table lists the only save types that hold a limited set
 * of message classes; for any other type nothing is skipped. A second function builds the outcome
 * sentence that counts the skipped items.
 */
#include "output/SaveTypeItems.h"

#include <QStringList>

namespace {

struct SaveTypeItems {
  int saveType;
  QStringList classes;  // the classes held, each with the classes below it ("IPM.Task.X")
  const char* held;     // what the outcome names as held
  const char* format;
};

const SaveTypeItems kLimited[] = {
    {4, {"IPM.Appointment", "IPM.Schedule.Meeting", "IPM.Task"}, "appointments, meetings and tasks", "an iCalendar file"},
    {5, {"IPM.Appointment", "IPM.Schedule.Meeting", "IPM.Task"}, "appointments, meetings and tasks", "a vCalendar file"},
    {6, {"IPM.Contact"}, "contacts", "a vCard"},
};

// Linear search of the three entries; null means the save type holds every item.
const SaveTypeItems* LimitOf(int saveType) {
  for (const SaveTypeItems& limit : kLimited)
    if (limit.saveType == saveType) return &limit;
  return nullptr;
}

}  // namespace

bool IsPassedOverBySaveType(int saveType, const QString& messageClass) {
  const SaveTypeItems* limit = LimitOf(saveType);
  const QString cls = messageClass.trimmed();
  if (!limit || cls.isEmpty()) return false;
  // A class is held when it equals a listed class or is one of its subclasses. For save type 6,
  // "IPM.Contact" and "ipm.contact.Custom" are held, while "IPM.Note" and "IPM.ContactX" are
  // passed over, because a subclass needs the dot after the listed class.
  for (const QString& held : limit->classes)
    if (cls.compare(held, Qt::CaseInsensitive) == 0 || cls.startsWith(held + QLatin1Char('.'), Qt::CaseInsensitive))
      return false;
  return true;
}

QString PassedOverSentence(int saveType, int count) {
  const SaveTypeItems* limit = LimitOf(saveType);
  if (!limit || count <= 0) return QString();
  // For save type 6 and count 1 this gives "1 item was passed over: a vCard holds only contacts."
  return QStringLiteral("%1 %2 passed over: %3 holds only %4.")
      .arg(count)
      .arg(count == 1 ? QStringLiteral("item was") : QStringLiteral("items were"))
      .arg(QLatin1String(limit->format), QLatin1String(limit->held));
}
