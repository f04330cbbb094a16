#include "platform/OleDateTime.h"

#include <cmath>

namespace {

constexpr double kMinDays = -657434.0;         // 0100-01-01 00:00:00
constexpr double kMaxDays = 2958465.99999999;  // 9999-12-31 23:59:59
constexpr int kSecondsPerDay = 86400;

qint64 BaseJulianDay() {
  static const qint64 base = QDate(1899, 12, 30).toJulianDay();
  return base;
}

const char* const kShortDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kLongDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kLongMonths[] = {"January", "February", "March", "April", "May", "June",
                                   "July", "August", "September", "October", "November", "December"};

QString Number(int value, int width, bool dropZeros) {
  if (dropZeros) return QString::number(value);
  if (value < 0) return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
  QString text = QString::number(value);
  if (text.size() < width) text.prepend(QString(width - text.size(), QLatin1Char('0')));
  return text;
}

}  // namespace

OleDateTime::OleDateTime(double days) {
  m_dt = days;
  m_status = (std::isfinite(days) && days >= kMinDays && days <= kMaxDays) ? valid : invalid;
}

OleDateTime::OleDateTime(int year, int month, int day, int hour, int minute, int second) {
  SetDateTime(year, month, day, hour, minute, second);
}

OleDateTime::OleDateTime(const QDateTime& dt) {
  if (!dt.isValid()) {
    m_status = invalid;
    return;
  }
  const QDate d = dt.date();
  const QTime t = dt.time();
  SetDateTime(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second());
}

OleDateTime OleDateTime::CurrentTime() {
  return OleDateTime(QDateTime::currentDateTime());
}

int OleDateTime::SetDateTime(int year, int month, int day, int hour, int minute, int second) {
  const QDate date(year, month, day);
  if (year < 100 || year > 9999 || !date.isValid() || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 59) {
    m_dt = 0.0;
    m_status = invalid;
    return 1;
  }
  const double days = double(date.toJulianDay() - BaseJulianDay());
  const double fraction = double(hour * 3600 + minute * 60 + second) / kSecondsPerDay;
  m_dt = days >= 0 ? days + fraction : days - fraction;
  m_status = valid;
  return 0;
}

bool OleDateTime::Split(Fields& f) const {
  if (m_status != valid) return false;
  qint64 day;
  double fraction;
  if (m_dt >= 0) {
    day = qint64(std::floor(m_dt));
    fraction = m_dt - double(day);
  } else {
    day = qint64(std::ceil(m_dt));
    fraction = double(day) - m_dt;
  }
  qint64 seconds = std::llround(fraction * kSecondsPerDay);
  if (seconds >= kSecondsPerDay) {
    day += m_dt >= 0 ? 1 : -1;
    seconds = 0;
  }
  const QDate date = QDate::fromJulianDay(BaseJulianDay() + day);
  if (!date.isValid()) return false;
  date.getDate(&f.year, &f.month, &f.day);  // one conversion for the three
  f.hour = int(seconds / 3600);
  f.minute = int(seconds / 60 % 60);
  f.second = int(seconds % 60);
  f.dayOfWeek = date.dayOfWeek() % 7 + 1;  // Qt: Monday = 1 .. Sunday = 7
  f.dayOfYear = int(QDate(f.year, 1, 1).daysTo(date)) + 1;
  return true;
}

#define OLE_FIELD(name, member)          \
  int OleDateTime::name() const {        \
    Fields f;                            \
    return Split(f) ? f.member : -1;     \
  }
OLE_FIELD(GetYear, year)
OLE_FIELD(GetMonth, month)
OLE_FIELD(GetDay, day)
OLE_FIELD(GetHour, hour)
OLE_FIELD(GetMinute, minute)
OLE_FIELD(GetSecond, second)
OLE_FIELD(GetDayOfWeek, dayOfWeek)
OLE_FIELD(GetDayOfYear, dayOfYear)
#undef OLE_FIELD

QDateTime OleDateTime::ToDateTime(Qt::TimeSpec spec) const {
  Fields f;
  if (!Split(f)) return QDateTime();
  return QDateTime(QDate(f.year, f.month, f.day), QTime(f.hour, f.minute, f.second), spec);
}

bool OleDateTime::GetFields(int& year, int& month, int& day, int& hour, int& minute, int& second) const {
  Fields f;
  if (!Split(f)) return false;
  year = f.year, month = f.month, day = f.day, hour = f.hour, minute = f.minute, second = f.second;
  return true;
}

QDate OleDateTime::ToDate() const {
  Fields f;
  if (!Split(f)) return QDate();
  return QDate(f.year, f.month, f.day);
}

QString OleDateTime::Format(const QString& pattern) const {
  Fields f;
  if (!Split(f)) return QString();
  QString out;
  const int n = int(pattern.size());
  for (int i = 0; i < n; ++i) {
    const QChar c = pattern.at(i);
    if (c != QLatin1Char('%') || i + 1 >= n) {
      out += c;
      continue;
    }
    ++i;
    bool dropZeros = false;
    if (pattern.at(i) == QLatin1Char('#') && i + 1 < n) {
      dropZeros = true;
      ++i;
    }
    const int hour12 = f.hour % 12 == 0 ? 12 : f.hour % 12;
    const int weekday = f.dayOfWeek - 1;  // 0 = Sunday
    switch (pattern.at(i).unicode()) {
      case 'a': out += QLatin1String(kShortDays[weekday]); break;
      case 'A': out += QLatin1String(kLongDays[weekday]); break;
      case 'b': out += QLatin1String(kShortMonths[f.month - 1]); break;
      case 'B': out += QLatin1String(kLongMonths[f.month - 1]); break;
      case 'c':
        out += Format(dropZeros ? QStringLiteral("%A, %B %#d, %Y %H:%M:%S")
                                : QStringLiteral("%m/%d/%y %H:%M:%S"));
        break;
      case 'd': out += Number(f.day, 2, dropZeros); break;
      case 'H': out += Number(f.hour, 2, dropZeros); break;
      case 'I': out += Number(hour12, 2, dropZeros); break;
      case 'j': out += Number(f.dayOfYear, 3, dropZeros); break;
      case 'm': out += Number(f.month, 2, dropZeros); break;
      case 'M': out += Number(f.minute, 2, dropZeros); break;
      case 'p': out += f.hour < 12 ? QStringLiteral("AM") : QStringLiteral("PM"); break;
      case 'S': out += Number(f.second, 2, dropZeros); break;
      case 'U': out += Number((f.dayOfYear + 6 - weekday) / 7, 2, dropZeros); break;
      case 'w': out += QString::number(weekday); break;
      case 'x':
        out += Format(dropZeros ? QStringLiteral("%A, %B %#d, %Y") : QStringLiteral("%m/%d/%y"));
        break;
      case 'X': out += Format(QStringLiteral("%H:%M:%S")); break;
      case 'y': out += Number(f.year % 100, 2, dropZeros); break;
      case 'Y': out += Number(f.year, 4, dropZeros); break;
      case 'z':
      case 'Z': out += ToDateTime().timeZoneAbbreviation(); break;
      case '%': out += QLatin1Char('%'); break;
      default:  // unknown directive: kept as written
        out += QLatin1Char('%');
        if (dropZeros) out += QLatin1Char('#');
        out += pattern.at(i);
        break;
    }
  }
  return out;
}

bool OleDateTime::operator==(const OleDateTime& other) const {
  return m_status == other.m_status && (m_status != valid || m_dt == other.m_dt);
}

bool OleDateTime::operator<(const OleDateTime& other) const {
  // Negative day counts carry the time of day as a positive fraction; compare the instants.
  auto instant = [](double dt) {
    if (dt >= 0) return dt;
    const double day = std::ceil(dt);
    return day + (day - dt);
  };
  return instant(m_dt) < instant(other.m_dt);
}
