#pragma once
// The criteria a search runs with, and the rule that splits a criteria text into entries.

#include <QDate>
#include <QString>
#include <QStringList>

#include "platform/OleDateTime.h"
#include "platform/WinTypes.h"

// Appends the pieces of a criteria text separated by ";" to list. Runs of semicolons yield no
// piece, and a piece that is blank after trimming is dropped: "invoice; " gives one entry.
void SplitAtSemicolons(QString text, QStringList& list);

// Splits an item's display recipient text (To, Cc or Bcc) into names by the same rule, after
// blanks and semicolons have been stripped from both ends of the whole text.
void SplitDisplayRecipients(QString text, QStringList& list);

struct ST_SEARCH_CRITERIA {
  // Date operators as stored; the two relative choices are stored as kDateBetween.
  enum DateOperator {
    kDateAll = 0,
    kDateLast7Days = 1,
    kDateLast30Days = 2,
    kDateEqual = 3,
    kDateLessThan = 4,
    kDateGreaterThan = 5,
    kDateBetween = 6
  };
  enum AttachmentMode { kAllItems = 0, kNoAttachment = 1, kWithAttachment = 2 };
  enum ReadStatus { kAnyReadState = 0, kReadItems = 1, kUnreadItems = 2 };

  ST_SEARCH_CRITERIA();

  // Empties the lists, switches every criterion off and sets the dates to now.
  void Reset();

  // Sets the date criterion from the date choice of the criteria page (0 to 6), the two
  // picked dates and today. Every date is cut to its day. "Last 7 Days" and "Last 30 days"
  // become a "Between" range ending today that covers 7 and 30 days, today included.
  // Returns false, changing nothing, when "Between" has a first day later than its second.
  bool SetDateCriterion(int choice, const OleDateTime& first, const OleDateTime& second, const QDate& today);

  QStringList m_lstMessageClass;
  BYTE m_bMessageClassInclude = 1;
  BYTE m_bMessageClassOn = 0;
  BYTE m_bDateOn = 0;
  OleDateTime m_dtFrom;
  OleDateTime m_dtTo;
  int m_nDateOperator = kDateAll;
  int m_nAttachmentMode = kAllItems;
  QStringList m_lstAttachmentName;
  BYTE m_bAttachmentNameOn = 0;
  QStringList m_lstAttachmentType;
  BYTE m_bAttachmentTypeOn = 0;
  QStringList m_lstSubject;
  BYTE m_bSubjectInclude = 0;
  BYTE m_bSubjectOn = 0;
  QStringList m_lstFrom;
  BYTE m_bFromInclude = 0;
  BYTE m_bFromOn = 0;
  QStringList m_lstTo;
  BYTE m_bToInclude = 0;
  BYTE m_bToOn = 0;
  QStringList m_lstCc;
  BYTE m_bCcInclude = 0;
  BYTE m_bCcOn = 0;
  QStringList m_lstBcc;
  BYTE m_bBccInclude = 0;
  BYTE m_bBccOn = 0;
  int m_nReadStatus = kAnyReadState;
};
