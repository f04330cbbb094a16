#include "browse/search/ItemFilter.h"

#include "browse/search/ItemProperties.h"

#include <QDate>
#include <iterator>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include "engine/RecordAttachments.h"
#include "engine/records/PropertyTags.h"

namespace {

constexpr std::uint32_t kRecipientTo = 1;
constexpr std::uint32_t kRecipientCc = 2;
constexpr std::uint32_t kRecipientBcc = 3;

// Case-blind comparisons fold case by Unicode's full rules, which do not depend on the locale:
// "résumé" finds "RÉSUMÉ", "straße" finds "STRASSE". Both sides are composed first, so a letter
// typed precomposed finds the same letter stored as base and accent. The dot that folding leaves
// on the capital dotted I ("İ" folds to "i" and a combining dot) goes too, so "istanbul" finds
// "İSTANBUL".
QString Folded(const QString& text) {
  const QString composed = text.normalized(QString::NormalizationForm_C);
  QString folded(composed.size() * 3 + 1, Qt::Uninitialized);
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = u_strFoldCase(reinterpret_cast<UChar*>(folded.data()), int32_t(folded.size()),
                                       reinterpret_cast<const UChar*>(composed.utf16()), int32_t(composed.size()),
                                       U_FOLD_CASE_DEFAULT, &status);
  if (U_FAILURE(status)) return composed.toCaseFolded();
  folded.truncate(length);
  folded.replace(QStringLiteral("i\u0307"), QStringLiteral("i"));
  return folded.normalized(QString::NormalizationForm_C);
}

bool HasEntries(const QStringList& list) {
  for (const QString& entry : list)
    if (!entry.trimmed().isEmpty()) return true;
  return false;
}

// A criterion counts only with at least one entry that is not blank.
bool IsOn(BYTE flag, const QStringList& list) {
  return flag != 0 && HasEntries(list);
}

bool HoldsAddress(const QString& text) {
  return text.indexOf(QLatin1Char('@')) > 0;
}

// An Exchange address: "/O=ORG/OU=SITE/CN=RECIPIENTS/CN=NAME".
bool HoldsExchangeAddress(const QString& text) {
  return text.startsWith(QLatin1Char('/')) && text.contains(QLatin1Char('='));
}

bool HoldsAnyAddress(const QString& text) {
  return HoldsAddress(text) || HoldsExchangeAddress(text);
}

QString NormalizedClass(const QString& messageClass) {
  return Folded(messageClass.trimmed()).replace(QLatin1String("ipm."), QLatin1String("ipf."));
}

// Classes compare whole; IPF.Note and IPM.Note are the same class here.
BYTE TestClassList(bool on, const QStringList& entries, BYTE include, const QString& messageClass) {
  if (!on || !HasEntries(entries)) return 1;
  if (messageClass.isEmpty()) return 0;
  const QString itemClass = NormalizedClass(messageClass);
  BYTE result = 0;
  for (const QString& entry : entries) {
    const QString wanted = NormalizedClass(entry);
    if (!wanted.isEmpty() && wanted == itemClass) {
      result = 1;
      break;
    }
  }
  CItemFilter::ApplyIncludeExclude(include, result);
  return result;
}

// Items without a date cannot be placed and pass every date test; so do the years up to 1900,
// where the zero date lies.
bool IsUndated(const OleDateTime& date) {
  return !date.IsValid() || date.GetYear() <= 1900;
}

BYTE TestDisplayList(BYTE on, const QStringList& entries, BYTE include, const QStringList& items) {
  if (!IsOn(on, entries)) return 1;
  BYTE result = 0;
  for (const QString& item : items) {
    if (!item.isEmpty() && CItemFilter::MatchTextList(entries, item)) {
      result = 1;
      break;
    }
  }
  CItemFilter::ApplyIncludeExclude(include, result);
  return result;
}

// The display list settles a criterion only where an entry is found on it. Not found there, the
// recipient may still be in the table: the list may be absent (not stored, or not in the row the
// search reads), and it shows each recipient by one text, the name, so the address of a
// recipient shown by name is only in the table.
BYTE IsDisplayListConclusive(BYTE on, const QStringList& entries, const QStringList& items) {
  if (!IsOn(on, entries)) return 1;
  for (const QString& item : items)
    if (!item.isEmpty() && CItemFilter::MatchTextList(entries, item)) return 1;
  return 0;
}

BYTE TestRecipientType(BYTE on, const QStringList& entries, BYTE include, std::uint32_t type,
                       const CQMRecipientList* recipients) {
  if (!IsOn(on, entries)) return 1;
  BYTE result = 0;
  const int count = recipients ? recipients->GetCount() : 0;
  for (int i = 0; i < count && !result; ++i) {
    const CQMRecipient* recipient = recipients->GetAt(i);
    if (!recipient) continue;
    QString name, addressType, address;
    std::uint32_t recipientType = 0;
    recipient->GetAddress(name, addressType, address, recipientType);
    if (recipientType != type) continue;
    result = CItemFilter::MatchTextList(entries, name);
    if (!result && HoldsAddress(address)) result = CItemFilter::MatchTextList(entries, address);
    // An Exchange recipient is found by its Exchange address too, beside its SMTP form.
    if (!result) {
      const QString exchange = recipient->GetExAddress();
      if (HoldsExchangeAddress(exchange)) result = CItemFilter::MatchTextList(entries, exchange);
    }
  }
  CItemFilter::ApplyIncludeExclude(include, result);
  return result;
}

}  // namespace

BYTE CItemFilter::MatchTextList(const QStringList& entries, const QString& itemText) {
  if (!HasEntries(entries)) return 1;
  if (itemText.isEmpty()) return 0;
  const QString text = Folded(itemText.trimmed());
  for (const QString& entry : entries) {
    const QString wanted = Folded(entry.trimmed());
    if (!wanted.isEmpty() && text.contains(wanted)) return 1;
  }
  return 0;
}

void CItemFilter::ApplyIncludeExclude(BYTE include, BYTE& result) {
  if (include == 1)
    result = result == 1 ? 1 : 0;
  else if (include == 0)
    result = result == 0 ? 1 : 0;
  else
    result = 0;
}

BYTE CItemFilter::TestMessageClass(const QString& messageClass) {
  if (!m_pCriteria) return 1;
  return TestClassList(m_pCriteria->m_bMessageClassOn != 0, m_pCriteria->m_lstMessageClass,
                       m_pCriteria->m_bMessageClassInclude, messageClass);
}

BYTE CItemFilter::TestExportMessageClass(const QString& messageClass) {
  if (!m_pExportFilter) return 1;
  return TestClassList(m_pExportFilter->m_bClassFilterOn, m_pExportFilter->m_lstMessageClasses,
                       m_pExportFilter->m_bIncludeClasses ? 1 : 0, messageClass);
}

BYTE CItemFilter::TestDate(const OleDateTime& itemDate) {
  if (!m_pCriteria || !m_pCriteria->m_bDateOn || m_pCriteria->m_nDateOperator == ST_SEARCH_CRITERIA::kDateAll)
    return 1;
  if (IsUndated(itemDate)) return 1;
  const QDate day = itemDate.ToDate();
  const QDate from = m_pCriteria->m_dtFrom.ToDate();
  // A bound that is no date admits nothing.
  if (!from.isValid()) return 0;
  switch (m_pCriteria->m_nDateOperator) {
    case ST_SEARCH_CRITERIA::kDateEqual:
      return day == from ? 1 : 0;
    // "Greater Than" and "Less Than" a day leave that day out, as the words say.
    case ST_SEARCH_CRITERIA::kDateGreaterThan:
      return day > from ? 1 : 0;
    case ST_SEARCH_CRITERIA::kDateBetween: {
      const QDate to = m_pCriteria->m_dtTo.ToDate();
      return to.isValid() && day >= from && day <= to ? 1 : 0;
    }
    default:
      return day < from ? 1 : 0;
  }
}

BYTE CItemFilter::TestExportDateRanges(const OleDateTime& itemDate) {
  if (!m_pExportFilter || !m_pExportFilter->m_bDateFilterOn) return 1;
  if (IsUndated(itemDate)) return 1;
  const ST_FILTER_DATE_RANGE_LIST* ranges = m_pExportFilter->m_pDateRanges;
  if (!ranges || ranges->isEmpty()) return 1;
  const QDate day = itemDate.ToDate();
  for (const ST_FILTER_DATE_RANGE* range : *ranges) {
    if (!range) continue;
    const QDate from = range->m_dtFrom.ToDate();
    const QDate to = range->m_dtTo.ToDate();
    if (from.isValid() && to.isValid() && day >= from && day <= to) return 1;
  }
  return 0;
}

BYTE CItemFilter::IsFilteredOut(const ST_EXPORT_FILTER* pFilter, const QString& messageClass,
                                const QString& senderText, const OleDateTime& itemDate) {
  Q_UNUSED(senderText);
  m_pExportFilter = pFilter;
  if (!pFilter) return 0;
  if (!pFilter->m_bClassFilterOn && !pFilter->m_bDateFilterOn) return 0;
  if (!TestExportMessageClass(messageClass)) return 1;
  if (!TestExportDateRanges(itemDate)) return 1;
  return 0;
}

BYTE CItemFilter::IsFilteredOut(const ST_EXPORT_FILTER* pFilter, CItemProperties& item,
                                const QString& senderText) {
  m_pExportFilter = pFilter;
  if (!pFilter) return 0;
  const QString messageClass = item.Row().GetString(PropId::MessageClass);
  if (!TestExportMessageClass(messageClass)) return 1;
  // The date is read only when it decides: the message may have to be read for it.
  OleDateTime date;
  const bool datesOn = pFilter->m_bDateFilterOn && pFilter->m_pDateRanges && !pFilter->m_pDateRanges->isEmpty();
  if (datesOn && !(item.GetDateField(pFilter->m_nDateField, date) && !IsUndated(date))) {
    // Without the chosen date an item is undated only when it has no date at all; one with other
    // dates (a draft never delivered) lies outside every range of this one.
    for (int field = ST_EXPORT_FILTER::kLastModificationTime; field <= ST_EXPORT_FILTER::kClientSubmitTime; ++field) {
      OleDateTime other;
      if (item.GetDateField(field, other) && !IsUndated(other)) return 1;
    }
  }
  return IsFilteredOut(pFilter, messageClass, senderText, date);
}

BYTE CItemFilter::TestClassSubjectDate(const ST_SEARCH_CRITERIA* pCriteria, const QString& messageClass,
                                       const QString& subject, const OleDateTime& itemDate) {
  m_pCriteria = pCriteria;
  if (!pCriteria) return 1;
  if (!pCriteria->m_bMessageClassOn && !pCriteria->m_bSubjectOn && !pCriteria->m_bDateOn) return 1;
  BYTE result = TestMessageClass(messageClass);
  if (result == 1 && IsOn(pCriteria->m_bSubjectOn, pCriteria->m_lstSubject)) {
    result = MatchTextList(pCriteria->m_lstSubject, subject);
    ApplyIncludeExclude(pCriteria->m_bSubjectInclude, result);
  }
  if (result == 1) result = TestDate(itemDate);
  return result;
}

namespace {
// Sender properties: names, then addresses, in their SMTP and Exchange forms alike.
constexpr std::uint32_t kSentRepresentingName = 0x0042;
constexpr std::uint32_t kSentRepresentingAddress = 0x0065;
constexpr std::uint32_t kSenderName = 0x0C1A;
constexpr std::uint32_t kSenderAddress = 0x0C1F;
constexpr std::uint32_t kSenderSmtpAddress = 0x5D01;
constexpr std::uint32_t kSentRepresentingSmtpAddress = 0x5D02;

struct FromCandidate {
  std::uint32_t id;
  bool isAddress;
};
constexpr FromCandidate kFromCandidates[] = {{kSentRepresentingName, false},
                                             {kSenderName, false},
                                             {kSentRepresentingAddress, true},
                                             {kSenderAddress, true},
                                             {kSentRepresentingSmtpAddress, true},
                                             {kSenderSmtpAddress, true}};

// Whether one sender text passes an entry; text is read only when asked for, so that a name
// the row holds settles the item without its message.
template <class TextOf>
BYTE MatchFrom(const ST_SEARCH_CRITERIA* pCriteria, std::size_t count, TextOf textOf, const bool* isAddress) {
  BYTE result = 0;
  for (std::size_t i = 0; i < count && !result; ++i) {
    const QString text = textOf(i);
    if (text.isEmpty()) continue;
    if (isAddress[i] && !HoldsAnyAddress(text)) continue;
    result = CItemFilter::MatchTextList(pCriteria->m_lstFrom, text);
  }
  CItemFilter::ApplyIncludeExclude(pCriteria->m_bFromInclude, result);
  return result;
}
}  // namespace

BYTE CItemFilter::TestFrom(const ST_SEARCH_CRITERIA* pCriteria, const QString& sentRepresentingName,
                           const QString& sentRepresentingAddress, const QString& senderName,
                           const QString& senderAddress) {
  if (!pCriteria || !IsOn(pCriteria->m_bFromOn, pCriteria->m_lstFrom)) return 1;
  const QString* texts[] = {&sentRepresentingName, &sentRepresentingAddress, &senderName, &senderAddress};
  const bool isAddress[] = {false, true, false, true};
  return MatchFrom(pCriteria, 4, [&](std::size_t i) { return *texts[i]; }, isAddress);
}

BYTE CItemFilter::TestFrom(const ST_SEARCH_CRITERIA* pCriteria, CItemProperties& item) {
  if (!pCriteria || !IsOn(pCriteria->m_bFromOn, pCriteria->m_lstFrom)) return 1;
  constexpr std::size_t count = std::size(kFromCandidates);
  bool isAddress[count];
  for (std::size_t i = 0; i < count; ++i) isAddress[i] = kFromCandidates[i].isAddress;
  return MatchFrom(pCriteria, count, [&](std::size_t i) { return item.GetString(kFromCandidates[i].id); },
                   isAddress);
}

BYTE CItemFilter::TestDisplayTo(const ST_SEARCH_CRITERIA* pCriteria, const QStringList& to) {
  if (!pCriteria) return 1;
  return TestDisplayList(pCriteria->m_bToOn, pCriteria->m_lstTo, pCriteria->m_bToInclude, to);
}

BYTE CItemFilter::TestDisplayCc(const ST_SEARCH_CRITERIA* pCriteria, const QStringList& cc) {
  if (!pCriteria) return 1;
  return TestDisplayList(pCriteria->m_bCcOn, pCriteria->m_lstCc, pCriteria->m_bCcInclude, cc);
}

BYTE CItemFilter::TestDisplayBcc(const ST_SEARCH_CRITERIA* pCriteria, const QStringList& bcc) {
  if (!pCriteria) return 1;
  return TestDisplayList(pCriteria->m_bBccOn, pCriteria->m_lstBcc, pCriteria->m_bBccInclude, bcc);
}

BYTE CItemFilter::TestDisplayRecipients(const ST_SEARCH_CRITERIA* pCriteria, const QStringList& to,
                                        const QStringList& cc, const QStringList& bcc) {
  if (!pCriteria || (!pCriteria->m_bToOn && !pCriteria->m_bCcOn && !pCriteria->m_bBccOn)) return 1;
  BYTE result = TestDisplayTo(pCriteria, to);
  if (result == 1) result = TestDisplayCc(pCriteria, cc);
  if (result == 1) result = TestDisplayBcc(pCriteria, bcc);
  return result;
}

BYTE CItemFilter::ListHasAddress(const QStringList& list) {
  for (const QString& entry : list)
    if (entry.contains(QLatin1Char('@'))) return 1;
  return 0;
}

BYTE CItemFilter::AreDisplayListsConclusive(const ST_SEARCH_CRITERIA* pCriteria, const QStringList& to,
                                            const QStringList& cc, const QStringList& bcc) {
  if (!pCriteria) return 1;
  return IsDisplayListConclusive(pCriteria->m_bToOn, pCriteria->m_lstTo, to) &&
                 IsDisplayListConclusive(pCriteria->m_bCcOn, pCriteria->m_lstCc, cc) &&
                 IsDisplayListConclusive(pCriteria->m_bBccOn, pCriteria->m_lstBcc, bcc)
             ? 1
             : 0;
}

BYTE CItemFilter::DecideOnDisplayRecipients(const ST_SEARCH_CRITERIA* pCriteria, const QStringList& to,
                                            const QStringList& cc, const QStringList& bcc, BYTE& decided) {
  decided = 1;
  if (!pCriteria) return 1;
  // A member that the display list settles ends the step at its first failure; one that it
  // cannot settle leaves the item to the recipient table.
  const struct {
    BYTE on;
    const QStringList& entries;
    BYTE include;
    const QStringList& items;
  } members[] = {{pCriteria->m_bToOn, pCriteria->m_lstTo, pCriteria->m_bToInclude, to},
                 {pCriteria->m_bCcOn, pCriteria->m_lstCc, pCriteria->m_bCcInclude, cc},
                 {pCriteria->m_bBccOn, pCriteria->m_lstBcc, pCriteria->m_bBccInclude, bcc}};
  bool deferred = false;
  for (const auto& member : members) {
    if (!IsDisplayListConclusive(member.on, member.entries, member.items)) {
      deferred = true;
      continue;
    }
    const BYTE result = TestDisplayList(member.on, member.entries, member.include, member.items);
    if (result != 1) return result;
  }
  if (deferred) decided = 0;
  return 1;
}

BYTE CItemFilter::TestRecipientTableTo(const ST_SEARCH_CRITERIA* pCriteria, const CQMRecipientList* pRecipients) {
  if (!pCriteria) return 1;
  return TestRecipientType(pCriteria->m_bToOn, pCriteria->m_lstTo, pCriteria->m_bToInclude, kRecipientTo,
                           pRecipients);
}

BYTE CItemFilter::TestRecipientTableCc(const ST_SEARCH_CRITERIA* pCriteria, const CQMRecipientList* pRecipients) {
  if (!pCriteria) return 1;
  return TestRecipientType(pCriteria->m_bCcOn, pCriteria->m_lstCc, pCriteria->m_bCcInclude, kRecipientCc,
                           pRecipients);
}

BYTE CItemFilter::TestRecipientTableBcc(const ST_SEARCH_CRITERIA* pCriteria, const CQMRecipientList* pRecipients) {
  if (!pCriteria) return 1;
  return TestRecipientType(pCriteria->m_bBccOn, pCriteria->m_lstBcc, pCriteria->m_bBccInclude, kRecipientBcc,
                           pRecipients);
}

BYTE CItemFilter::TestRecipientTable(const ST_SEARCH_CRITERIA* pCriteria, const CQMRecipientList* pRecipients) {
  if (!pCriteria || (!pCriteria->m_bToOn && !pCriteria->m_bCcOn && !pCriteria->m_bBccOn)) return 1;
  BYTE result = TestRecipientTableTo(pCriteria, pRecipients);
  if (result == 1) result = TestRecipientTableCc(pCriteria, pRecipients);
  if (result == 1) result = TestRecipientTableBcc(pCriteria, pRecipients);
  return result;
}

BYTE CItemFilter::TestPresence(const ST_SEARCH_CRITERIA* pCriteria, BYTE hasAttachments, BYTE isRead) {
  if (!pCriteria) return 1;
  if (pCriteria->m_nAttachmentMode == ST_SEARCH_CRITERIA::kNoAttachment && hasAttachments) return 0;
  if (pCriteria->m_nAttachmentMode == ST_SEARCH_CRITERIA::kWithAttachment && !hasAttachments) return 0;
  if (pCriteria->m_nReadStatus == ST_SEARCH_CRITERIA::kReadItems && !isRead) return 0;
  if (pCriteria->m_nReadStatus == ST_SEARCH_CRITERIA::kUnreadItems && isRead) return 0;
  return 1;
}

namespace {
// A type is an ending after a dot: "gz" and "tar.gz" both find "archive.tar.gz", "bashrc" finds
// ".bashrc". An entry may be typed with its leading dot.
BYTE MatchTypeList(const QStringList& entries, const QStringList& names) {
  for (const QString& name : names) {
    const QString folded = Folded(name.trimmed());
    for (const QString& entry : entries) {
      QString wanted = Folded(entry.trimmed());
      while (wanted.startsWith(QLatin1Char('.'))) wanted.remove(0, 1);
      if (!wanted.isEmpty() && folded.endsWith(QLatin1Char('.') + wanted)) return 1;
    }
  }
  return 0;
}

BYTE MatchNameList(const QStringList& entries, const QStringList& names) {
  for (const QString& name : names)
    if (!name.isEmpty() && CItemFilter::MatchTextList(entries, name)) return 1;
  return 0;
}
}  // namespace

BYTE CItemFilter::TestAttachmentNameType(const ST_SEARCH_CRITERIA* pCriteria, const QStringList& names,
                                         const QStringList& typedNames) {
  if (!pCriteria) return 0;
  const bool nameOn = IsOn(pCriteria->m_bAttachmentNameOn, pCriteria->m_lstAttachmentName);
  const bool typeOn = IsOn(pCriteria->m_bAttachmentTypeOn, pCriteria->m_lstAttachmentType);
  if (!nameOn && !typeOn) return 0;
  if (nameOn && !MatchNameList(pCriteria->m_lstAttachmentName, names)) return 0;
  if (typeOn && !MatchTypeList(pCriteria->m_lstAttachmentType, typedNames)) return 0;
  return 1;
}

BYTE CItemFilter::TestAttachments(const ST_SEARCH_CRITERIA* pCriteria, const CQMAttachmentList* pAttachments,
                                  const QString& ownerClass) {
  if (!pCriteria || pCriteria->m_nAttachmentMode != ST_SEARCH_CRITERIA::kWithAttachment) return 1;
  if (!pAttachments) return 0;
  const bool anyAttachment = !IsOn(pCriteria->m_bAttachmentNameOn, pCriteria->m_lstAttachmentName) &&
                             !IsOn(pCriteria->m_bAttachmentTypeOn, pCriteria->m_lstAttachmentType);
  for (int i = 0; i < pAttachments->GetCount(); ++i) {
    const CQMAttachmentInfo* attachment = pAttachments->GetAt(i);
    if (!attachment || !IsUserAttachmentOf(*attachment, ownerClass)) continue;
    if (anyAttachment) return 1;
    // A name matches the file name, the long file name or the display name, whole or in part;
    // the type is the ending of a file name. An embedded item is of type .msg.
    QStringList names{attachment->GetFileName()};
    QStringList typedNames = names;
    if (const CQMPropertyBag* props = attachment->GetProperties()) {
      for (std::uint32_t id : {PropId::AttachLongFileName, PropId::AttachFileName, PropId::DisplayName}) {
        const QString text = props->GetString(id);
        if (text.isEmpty()) continue;
        names.append(text);
        if (id != PropId::DisplayName) typedNames.append(text);
      }
    }
    if (attachment->IsEmbeddedMessage()) typedNames = {QStringLiteral(".msg")};
    if (TestAttachmentNameType(pCriteria, names, typedNames)) return 1;
  }
  return 0;
}
