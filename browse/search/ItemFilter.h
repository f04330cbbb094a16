#pragma once
// Decides whether one item passes the search criteria or a job's export filter. Each test
// returns 1 when the item passes and 0 when it fails. A filter object serves one item.

#include <QString>
#include <QStringList>

#include "browse/search/ExportFilter.h"
#include "browse/search/SearchCriteria.h"
#include "engine/records/QMRecords.h"
#include "platform/OleDateTime.h"
#include "platform/WinTypes.h"

class CItemProperties;

class CItemFilter {
public:
  CItemFilter() = default;

  // 1 when the item fails the job's filter and is to be skipped. The sender text takes no
  // part in the decision.
  BYTE IsFilteredOut(const ST_EXPORT_FILTER* pFilter, const QString& messageClass, const QString& senderText,
                     const OleDateTime& itemDate);
  // The same on a listed item: the date is the one the filter's field names, from the row or,
  // where the row lacks it, from the message.
  BYTE IsFilteredOut(const ST_EXPORT_FILTER* pFilter, CItemProperties& item, const QString& senderText);

  // The first search test on a fresh filter: it attaches the criteria that TestMessageClass
  // and TestDate read.
  BYTE TestClassSubjectDate(const ST_SEARCH_CRITERIA* pCriteria, const QString& messageClass,
                            const QString& subject, const OleDateTime& itemDate);
  BYTE TestFrom(const ST_SEARCH_CRITERIA* pCriteria, const QString& sentRepresentingName,
                const QString& sentRepresentingAddress, const QString& senderName, const QString& senderAddress);
  // The same on a listed item: the names, the addresses and the SMTP forms of Exchange senders,
  // each from the row where it has them, else from the message.
  BYTE TestFrom(const ST_SEARCH_CRITERIA* pCriteria, CItemProperties& item);

  // The recipient criteria against the item's display To, Cc and Bcc lists.
  BYTE TestDisplayRecipients(const ST_SEARCH_CRITERIA* pCriteria, const QStringList& to, const QStringList& cc,
                             const QStringList& bcc);
  BYTE TestDisplayTo(const ST_SEARCH_CRITERIA* pCriteria, const QStringList& to);
  BYTE TestDisplayCc(const ST_SEARCH_CRITERIA* pCriteria, const QStringList& cc);
  BYTE TestDisplayBcc(const ST_SEARCH_CRITERIA* pCriteria, const QStringList& bcc);

  // 0 when a recipient criterion finds none of its entries on the matching display list: the
  // list shows each recipient by one text, so the recipient table must decide such an item.
  BYTE AreDisplayListsConclusive(const ST_SEARCH_CRITERIA* pCriteria, const QStringList& to, const QStringList& cc,
                                 const QStringList& bcc);
  static BYTE ListHasAddress(const QStringList& list);

  // The recipient step of a search item on the display lists. decided becomes 0 (and the
  // result 1) when some criterion cannot be decided on them, in include and exclude mode
  // alike: TestRecipientTable on the full message then gives the result. Otherwise decided
  // is 1 and the result is final.
  BYTE DecideOnDisplayRecipients(const ST_SEARCH_CRITERIA* pCriteria, const QStringList& to, const QStringList& cc,
                                 const QStringList& bcc, BYTE& decided);

  // The recipient criteria against the message's recipient table (which may be null).
  BYTE TestRecipientTable(const ST_SEARCH_CRITERIA* pCriteria, const CQMRecipientList* pRecipients);
  BYTE TestRecipientTableTo(const ST_SEARCH_CRITERIA* pCriteria, const CQMRecipientList* pRecipients);
  BYTE TestRecipientTableCc(const ST_SEARCH_CRITERIA* pCriteria, const CQMRecipientList* pRecipients);
  BYTE TestRecipientTableBcc(const ST_SEARCH_CRITERIA* pCriteria, const CQMRecipientList* pRecipients);

  // "No Attachment" / "Attachment Item" and "Read Item" / "Unread Item", from the header's flags.
  BYTE TestPresence(const ST_SEARCH_CRITERIA* pCriteria, BYTE hasAttachments, BYTE isRead);
  // With "Attachment Item": some attachment passes the name and type criteria (any
  // attachment does when neither is set). The list may be null. Only the user's own attachments
  // count (engine/RecordAttachments): ownerClass is the item's message class.
  BYTE TestAttachments(const ST_SEARCH_CRITERIA* pCriteria, const CQMAttachmentList* pAttachments,
                       const QString& ownerClass);
  // The names are an attachment's file, long file and display names; the typed names those whose
  // endings give its type.
  BYTE TestAttachmentNameType(const ST_SEARCH_CRITERIA* pCriteria, const QStringList& names,
                              const QStringList& typedNames);

  // 1 when the item text contains one of the entries (trimmed, case-blind by Unicode folding). Blank
  // entries are ignored; a list without other entries matches everything.
  static BYTE MatchTextList(const QStringList& entries, const QString& itemText);
  static void ApplyIncludeExclude(BYTE include, BYTE& result);

  BYTE TestMessageClass(const QString& messageClass);
  BYTE TestDate(const OleDateTime& itemDate);
  BYTE TestExportMessageClass(const QString& messageClass);
  BYTE TestExportDateRanges(const OleDateTime& itemDate);

private:
  const ST_EXPORT_FILTER* m_pExportFilter = nullptr;
  const ST_SEARCH_CRITERIA* m_pCriteria = nullptr;
};
