/*
 * Splits criteria texts into entries and keeps the search criteria. Reset switches every criterion
 * off, and SetDateCriterion turns a date choice of the criteria page into a stored operator and a
 * range cut to whole days.
 */
#include "browse/search/SearchCriteria.h"

namespace {

// Only semicolons at the two ends are removed; inner semicolons and any blanks stay.
QString StripSemicolons(const QString& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && text.at(begin) == QLatin1Char(';')) ++begin;
  while (end > begin && text.at(end - 1) == QLatin1Char(';')) --end;
  return text.mid(begin, end - begin);
}

QString StripBlanksAndSemicolons(const QString& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  const auto strippable = [](QChar c) { return c == QLatin1Char(';') || c.isSpace(); };
  while (begin < end && strippable(text.at(begin))) ++begin;
  while (end > begin && strippable(text.at(end - 1))) --end;
  return text.mid(begin, end - begin);
}

void AppendPiece(const QString& piece, QStringList& list) {
  if (!piece.trimmed().isEmpty()) list.append(piece);
}

// Gives midnight of the date's day; an invalid date comes back unchanged.
OleDateTime DayOf(const OleDateTime& date) {
  const QDate day = date.ToDate();
  if (!day.isValid()) return date;
  return OleDateTime(day.year(), day.month(), day.day(), 0, 0, 0);
}

OleDateTime DayOf(const QDate& day) {
  return OleDateTime(day.year(), day.month(), day.day(), 0, 0, 0);
}

}  // namespace

void SplitAtSemicolons(QString text, QStringList& list) {
  text = StripSemicolons(text);
  // The search starts at index 1 because the text has just lost its leading semicolons. Each pass
  // cuts off the piece before the first semicolon and strips the run that follows. Example:
  // "a;;b;" becomes "a;;b", which gives "a" and leaves "b", then "b".
  for (qsizetype pos = text.indexOf(QLatin1Char(';'), 1); pos > 0; pos = text.indexOf(QLatin1Char(';'), 1)) {
    AppendPiece(text.left(pos), list);
    text = StripSemicolons(text.mid(pos));
  }
  AppendPiece(text, list);
}

void SplitDisplayRecipients(QString text, QStringList& list) {
  SplitAtSemicolons(StripBlanksAndSemicolons(text), list);
}

ST_SEARCH_CRITERIA::ST_SEARCH_CRITERIA() {
  Reset();
}

void ST_SEARCH_CRITERIA::Reset() {
  for (QStringList* list : {&m_lstMessageClass, &m_lstAttachmentName, &m_lstAttachmentType, &m_lstSubject,
                            &m_lstFrom, &m_lstTo, &m_lstCc, &m_lstBcc})
    list->clear();
  m_bMessageClassOn = m_bDateOn = m_bAttachmentNameOn = m_bAttachmentTypeOn = 0;
  m_bSubjectOn = m_bFromOn = m_bToOn = m_bCcOn = m_bBccOn = 0;
  // Message classes alone default to include mode; every other text criterion starts in exclude
  // mode.
  m_bMessageClassInclude = 1;
  m_bSubjectInclude = m_bFromInclude = m_bToInclude = m_bCcInclude = m_bBccInclude = 0;
  m_dtFrom = m_dtTo = OleDateTime::CurrentTime();
  m_nDateOperator = kDateAll;
  m_nAttachmentMode = kAllItems;
  m_nReadStatus = kAnyReadState;
}

bool ST_SEARCH_CRITERIA::SetDateCriterion(int choice, const OleDateTime& first, const OleDateTime& second,
                                          const QDate& today) {
  const OleDateTime firstDay = DayOf(first);
  const OleDateTime secondDay = DayOf(second);
  // This is checked before any field changes, so a rejected range leaves the criteria as they
  // were.
  if (choice == kDateBetween && firstDay > secondDay) return false;

  m_bDateOn = 1;
  m_nDateOperator = choice;
  switch (choice) {
    case kDateAll:
      m_bDateOn = 0;
      break;
    case kDateLast7Days:
    case kDateLast30Days:
      m_dtTo = DayOf(today);
      // Example: with today the 10th, Last 7 Days gives From the 4th and To the 10th, seven days
      // counting both ends.
      m_dtFrom = DayOf(today.addDays(choice == kDateLast7Days ? -6 : -29));
      m_nDateOperator = kDateBetween;
      break;
    case kDateBetween:
      m_dtFrom = firstDay;
      m_dtTo = secondDay;
      break;
    default:
      // Equal, Less Than and Greater Than set only the first day; m_dtTo keeps its earlier value.
      m_dtFrom = firstDay;
      break;
  }
  return true;
}
