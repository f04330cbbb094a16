#pragma once
// The item filter of a save or export job, filled by the wizard's filter page and read by
// the job for every item.

#include <QList>
#include <QStringList>

#include "platform/OleDateTime.h"

// One message date range; both ends start at the current time.
struct ST_FILTER_DATE_RANGE {
  ST_FILTER_DATE_RANGE();
  ST_FILTER_DATE_RANGE(const OleDateTime& from, const OleDateTime& to) : m_dtFrom(from), m_dtTo(to) {}

  OleDateTime m_dtFrom;
  OleDateTime m_dtTo;
};

using ST_FILTER_DATE_RANGE_LIST = QList<ST_FILTER_DATE_RANGE*>;

struct ST_EXPORT_FILTER {
  // Item date the date filter uses (m_nDateField).
  enum DateField { kLastModificationTime = 0, kCreationTime = 1, kDeliveryTime = 2, kClientSubmitTime = 3 };

  ST_EXPORT_FILTER();
  ST_EXPORT_FILTER(const ST_EXPORT_FILTER&) = delete;
  ST_EXPORT_FILTER& operator=(const ST_EXPORT_FILTER&) = delete;
  ~ST_EXPORT_FILTER();

  // Deletes every range; the list itself stays.
  void ClearDateRanges();

  QStringList m_lstMessageClasses;
  bool m_bIncludeClasses = true;
  bool m_bClassFilterOn = false;
  int m_nSkipDuplicates = 0;
  bool m_bDateFilterOn = false;
  ST_FILTER_DATE_RANGE_LIST* m_pDateRanges = nullptr;  // owned, entries owned
  bool m_bBoostFetch = true;
  bool m_bFolderMappingOn = false;
  bool m_bEmailTranslationOn = false;
  int m_nDateField = kLastModificationTime;
  int m_nItemThreadCount = 30;
  int m_nTranslateRecipients = 1;
  int m_nHardDeletedItems = 0;
};
