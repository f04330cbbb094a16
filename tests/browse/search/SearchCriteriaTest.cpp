/*
 * Checks the semicolon splitting of criterion text and the state kept by ST_SEARCH_CRITERIA: what
 * Reset restores, how SetDateCriterion turns a date choice from the criteria page into an on flag,
 * a stored operator and from/to bounds, and how CItemFilter::TestClassSubjectDate applies the
 * resulting "last N days" ranges. The date tests pass a fixed today, so the expected bounds do not
 * depend on the clock.
 */
#include <gtest/gtest.h>

#include "browse/search/ItemFilter.h"
#include "browse/search/SearchCriteria.h"

namespace {

// SplitAtSemicolons appends to the list it is given, so this wrapper starts from an empty list and
// each case compares only its own pieces.
QStringList Split(const QString& text) {
  QStringList list;
  SplitAtSemicolons(text, list);
  return list;
}

TEST(SplitAtSemicolons, PiecesAndSeparators) {
  // Pieces keep their surrounding spaces, and runs of semicolons produce no empty pieces, as the
  // cases with leading, doubled and trailing separators show.
  const struct {
    const char* text;
    QStringList expected;
  } cases[] = {
      {"invoice", {"invoice"}},
      {"a;b", {"a", "b"}},
      {";;a;;;b;;", {"a", "b"}},
      {" a ; b ", {" a ", " b "}},
      // Blank pieces would match every text, so they are dropped.
      {"invoice; ", {"invoice"}},
      {"a; ;b", {"a", "b"}},
      {" ; ; ", {}},
      {"", {}},
  };
  // The case text is streamed into the failure message so a broken case names its input.
  for (const auto& c : cases) EXPECT_EQ(Split(QString::fromUtf8(c.text)), c.expected) << c.text;

  // A list that already holds "first" keeps it, and the new piece is added after it rather than
  // replacing it.
  QStringList appended{"first"};
  SplitAtSemicolons(QStringLiteral("second"), appended);
  EXPECT_EQ(appended, (QStringList{"first", "second"}));
}

TEST(SplitAtSemicolons, DisplayRecipientText) {
  QStringList list;
  // Unlike SplitAtSemicolons, this drops blank pieces and removes a piece's trailing spaces but
  // keeps its leading one: " Ann Lee " comes back as " Ann Lee".
  SplitDisplayRecipients(QStringLiteral(" ;Bob Smith; Ann Lee ;; "), list);
  EXPECT_EQ(list, (QStringList{"Bob Smith", " Ann Lee"}));
}

TEST(SearchCriteria, ResetSwitchesEverythingOff) {
  ST_SEARCH_CRITERIA criteria;
  criteria.m_lstSubject = {"x"};
  criteria.m_lstBcc = {"y"};
  // Every kind of field is set away from its reset value, so each check below shows Reset
  // restoring that field.
  criteria.m_bSubjectOn = criteria.m_bBccOn = criteria.m_bDateOn = 1;
  criteria.m_bMessageClassInclude = 0;
  criteria.m_bToInclude = 1;
  criteria.m_nDateOperator = 6;
  criteria.m_nAttachmentMode = 2;
  criteria.m_nReadStatus = 1;
  criteria.Reset();
  EXPECT_TRUE(criteria.m_lstSubject.isEmpty());
  EXPECT_TRUE(criteria.m_lstBcc.isEmpty());
  // Summing the three on flags checks that all of them are cleared at once.
  EXPECT_EQ(criteria.m_bSubjectOn + criteria.m_bBccOn + criteria.m_bDateOn, 0);
  // Unlike the other flags, the class include flag resets to 1, so the case sets it to 0 first to
  // see Reset restore it.
  EXPECT_EQ(criteria.m_bMessageClassInclude, 1);
  EXPECT_EQ(criteria.m_bToInclude, 0);
  EXPECT_EQ(criteria.m_nDateOperator, 0);
  EXPECT_EQ(criteria.m_nAttachmentMode, 0);
  EXPECT_EQ(criteria.m_nReadStatus, 0);
  EXPECT_TRUE(criteria.m_dtFrom.IsValid());
}

// The date choices as the criteria page stores them, against a fixed today.
TEST(SearchCriteria, DateChoicesCoverTheirDays) {
  // The choice is the page's index and storedOperator is what it becomes: choices 1 and 2 are
  // stored as the range operator 6. With today as the tenth, Last 7 Days runs from six days
  // earlier to today, and Last 30 days from 29 days earlier. Times drop to midnight, a Between
  // whose days match is accepted whatever the hours, and reversed days are refused and leave the
  // date off.
  const QDate today(2026, 3, 10);
  const OleDateTime first(2026, 3, 5, 14, 30, 0);
  const OleDateTime second(2026, 3, 8, 9, 0, 0);
  const struct {
    const char* name;
    int choice;
    OleDateTime first, second;
    bool accepted;
    BYTE dateOn;
    int storedOperator;
    OleDateTime from, to;  // to checked only for "Between"
  } cases[] = {
      {"All", 0, first, second, true, 0, 0, {}, {}},
      {"Last 7 Days", 1, first, second, true, 1, 6, OleDateTime(2026, 3, 4, 0, 0, 0), OleDateTime(2026, 3, 10, 0, 0, 0)},
      {"Last 30 days", 2, first, second, true, 1, 6, OleDateTime(2026, 2, 9, 0, 0, 0), OleDateTime(2026, 3, 10, 0, 0, 0)},
      {"Equal", 3, first, second, true, 1, 3, OleDateTime(2026, 3, 5, 0, 0, 0), {}},
      {"Less Than", 4, first, second, true, 1, 4, OleDateTime(2026, 3, 5, 0, 0, 0), {}},
      {"Between", 6, first, second, true, 1, 6, OleDateTime(2026, 3, 5, 0, 0, 0), OleDateTime(2026, 3, 8, 0, 0, 0)},
      {"Between one day", 6, OleDateTime(2026, 3, 5, 18, 0, 0), OleDateTime(2026, 3, 5, 8, 0, 0), true, 1, 6,
       OleDateTime(2026, 3, 5, 0, 0, 0), OleDateTime(2026, 3, 5, 0, 0, 0)},
      {"Between reversed", 6, second, first, false, 0, 0, {}, {}},
  };
  for (const auto& c : cases) {
    ST_SEARCH_CRITERIA criteria;
    // A fresh criteria object's from date is kept so that refused and "All" cases can be shown to
    // leave it untouched.
    const OleDateTime resetFrom = criteria.m_dtFrom;
    EXPECT_EQ(criteria.SetDateCriterion(c.choice, c.first, c.second, today), c.accepted) << c.name;
    EXPECT_EQ(criteria.m_bDateOn, c.dateOn) << c.name;
    EXPECT_EQ(criteria.m_nDateOperator, c.storedOperator) << c.name;
    if (!c.accepted || c.dateOn == 0) {
      EXPECT_EQ(criteria.m_dtFrom, resetFrom) << c.name;
      continue;
    }
    EXPECT_EQ(criteria.m_dtFrom, c.from) << c.name;
    // Only the range operator stores a To bound; Equal and Less Than use the from date alone.
    if (c.storedOperator == 6) {
      EXPECT_EQ(criteria.m_dtTo, c.to) << c.name;
    }
  }
}

// Counts the admitted days out of 42, from two days after today back to 39 days before, with each
// item timed 23:59. Even though the stored To bound is today at midnight, a late item on today
// passes, while the two future days do not.
TEST(SearchCriteria, LastDaysRangesAdmitExactlyTheirDays) {
  const QDate today(2026, 3, 10);
  const struct {
    int choice;
    int days;
  } cases[] = {{1, 7}, {2, 30}};
  for (const auto& c : cases) {
    ST_SEARCH_CRITERIA criteria;
    // Choices 1 and 2 take their range from today, so empty first and second dates are passed.
    ASSERT_TRUE(criteria.SetDateCriterion(c.choice, OleDateTime(), OleDateTime(), today));
    int admitted = 0;
    for (int back = -2; back < 40; ++back) {  // two days after today to 40 days before
      const QDate day = today.addDays(-back);
      CItemFilter filter;
      // The class and subject are empty, so the bool result, which adds as 0 or 1, turns on the
      // date alone.
      admitted += filter.TestClassSubjectDate(&criteria, QString(), QString(),
                                              OleDateTime(day.year(), day.month(), day.day(), 23, 59, 0));
    }
    EXPECT_EQ(admitted, c.days) << c.choice;  // today and the days before it; no future day
  }
}

}  // namespace
