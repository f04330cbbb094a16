/*
 * Builds the export filter with an owned heap list of date ranges, and frees every range before
 * freeing the list.
 */
#include "browse/search/ExportFilter.h"

ST_FILTER_DATE_RANGE::ST_FILTER_DATE_RANGE()
    : m_dtFrom(OleDateTime::CurrentTime()), m_dtTo(m_dtFrom) {}

ST_EXPORT_FILTER::ST_EXPORT_FILTER() : m_pDateRanges(new ST_FILTER_DATE_RANGE_LIST) {}

ST_EXPORT_FILTER::~ST_EXPORT_FILTER() {
  ClearDateRanges();
  delete m_pDateRanges;
}

void ST_EXPORT_FILTER::ClearDateRanges() {
  if (!m_pDateRanges) return;
  // The list holds raw owned pointers, so each entry is deleted before clearing.
  qDeleteAll(*m_pDateRanges);
  m_pDateRanges->clear();
}
