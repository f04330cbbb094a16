/*
 * Destruction and lookup rules of the records, and the sentences that describe lost values. Each
 * owner's destructor calls its Clear or ReleaseParts, and these delete the owned lists and their
 * entries, so deleting a CQMMessageInfo frees the whole tree beneath it, down to every
 * attachment's unkept temporary file. Lookups go through CQMPropertyBag::FindProperty, which
 * searches the named list for ids above 0x7FFF and the tagged list otherwise.
 * CQMLostValue::Describe turns one lost value into a sentence, and DescribeLostValues joins those
 * sentences one to a line.
 */
#include <QFile>
#include <QFileInfo>

#include "engine/records/QMRecords.h"
#include "platform/Folders.h"

namespace {

// Tagged ids read directly here: attachment size and attachment method.
constexpr std::uint32_t kIdAttachSize = 0x0E20;
constexpr std::uint32_t kIdAttachMethod = 0x3705;
// Attachment method value that IsEmbeddedMessage tests for.
constexpr std::uint32_t kAttachEmbeddedMessage = 5;

// Attachment files a record may delete live in the program's private temporary folder (the
// engine's temporary folder is below it); a path recorded elsewhere is never deleted.
bool IsInsideTemporaryRoot(const QString& path) {
  // Canonical paths resolve links and "..", so a path that only appears to lie below the root does
  // not match; a folder that does not exist gives an empty path and so false.
  const QString root = QFileInfo(PrivateTempFolder()).canonicalFilePath();
  if (root.isEmpty()) return false;
  const QFileInfo file(path);
  const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
  if (folder.isEmpty()) return false;
  // The "/" keeps a sibling such as ".../tmp2" from matching a root ".../tmp".
  return folder == root || folder.startsWith(root + QLatin1Char('/'));
}

// Each pointer is taken off the list before it is deleted, so the list never holds a freed entry;
// the list itself is left empty, not deleted.
template <typename T>
void DeleteAll(QList<T*>& list) {
  while (!list.isEmpty()) delete list.takeFirst();
}

}  // namespace

CQMNamedProperty::~CQMNamedProperty() {
  Clear();
}

// Also serves the destructor; the value is owned, so the entry must not share it.
void CQMNamedProperty::Clear() {
  delete m_pValue;
  m_pValue = nullptr;
  m_nId = 0;
  m_strGuid.clear();
  m_strName.clear();
}

// Clear frees every owned list, value and entry of the bag.
CQMPropertyBag::~CQMPropertyBag() {
  Clear();
}

// The list is created on first use; a duplicate id is appended, and FindProperty then returns the
// earlier one.
CQMPropertyData* CQMPropertyBag::AddTagged(std::int32_t id, std::uint32_t type, const void* data,
                                           std::uint32_t size) {
  if (!m_pTagged) m_pTagged = new CQMPropertyList;
  auto* value = new CQMPropertyData(id, type);
  value->SetValue(data, size);
  m_pTagged->append(value);
  return value;
}

// The value carries the entry's id as its own m_nId.
CQMNamedProperty* CQMPropertyBag::AddNamed(std::uint32_t id, std::uint32_t type, const void* data,
                                           std::uint32_t size, const QString& guid, const QString& name) {
  if (!m_pNamed) m_pNamed = new CQMNamedPropertyList;
  auto* entry = new CQMNamedProperty;
  entry->m_nId = id;
  entry->m_strGuid = guid;
  entry->m_strName = name;
  entry->m_pValue = new CQMPropertyData(std::int32_t(id), type);
  entry->m_pValue->SetValue(data, size);
  m_pNamed->append(entry);
  return entry;
}

// Ids above 0x7FFF are matched against entry ids in the named list, where entries without a value
// are skipped; lower ids go to the tagged list. The first match wins, and a missing list gives
// null.
CQMPropertyData* CQMPropertyBag::FindProperty(std::uint32_t id) const {
  if (id > 0x7FFF) {
    if (!m_pNamed) return nullptr;
    for (CQMNamedProperty* entry : *m_pNamed)
      if (entry && entry->m_nId == id && entry->m_pValue) return entry->m_pValue;
    return nullptr;
  }
  if (!m_pTagged) return nullptr;
  for (CQMPropertyData* value : *m_pTagged)
    if (value && std::uint32_t(value->m_nId) == id) return value;
  return nullptr;
}

// A missing property gives 0, the same as a stored 0.
std::uint32_t CQMPropertyBag::GetULong(std::uint32_t id) const {
  const CQMPropertyData* value = FindProperty(id);
  return value ? value->GetULong() : 0;
}

QString CQMPropertyBag::GetString(std::uint32_t id) const {
  const CQMPropertyData* value = FindProperty(id);
  return value ? value->GetString() : QString();
}

std::uint32_t CQMPropertyBag::GetAttachSize() const {
  return GetULong(kIdAttachSize);
}

// Deletes the entries but keeps the list; Clear deletes the list itself afterwards.
void CQMPropertyBag::ClearTagged() {
  if (m_pTagged) DeleteAll(*m_pTagged);
}

void CQMPropertyBag::ClearNamed() {
  if (m_pNamed) DeleteAll(*m_pNamed);
}

// The lost-value list is emptied along with the values, so a cleared bag reports nothing lost.
void CQMPropertyBag::Clear() {
  DeleteAll(m_lstValues);
  m_lstLost.clear();
  ClearTagged();
  delete m_pTagged;
  m_pTagged = nullptr;
  ClearNamed();
  delete m_pNamed;
  m_pNamed = nullptr;
  delete m_pExtra;
  m_pExtra = nullptr;
}

CQMRecipient::~CQMRecipient() {
  Release();
}

// The pointer is nulled, so a later call, e.g. from the destructor, deletes nothing twice.
void CQMRecipient::Release() {
  delete m_pProps;
  m_pProps = nullptr;
}

CQMRecipientList::~CQMRecipientList() {
  Clear();
}

int CQMRecipientList::GetCount() const {
  return m_pList ? int(m_pList->size()) : 0;
}

// An index out of range, or a list not yet created, gives null.
CQMRecipient* CQMRecipientList::GetAt(int index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return m_pList->at(index);
}

// Release frees the bag first; the destructor run by delete then finds a null bag.
void CQMRecipientList::DeleteEntries() {
  if (!m_pList) return;
  while (!m_pList->isEmpty()) {
    CQMRecipient* recipient = m_pList->takeFirst();
    if (recipient) recipient->Release();
    delete recipient;
  }
}

// After Clear, GetCount is 0 and GetAt gives null.
void CQMRecipientList::Clear() {
  DeleteEntries();
  delete m_pList;
  m_pList = nullptr;
  delete m_pExtra;
  m_pExtra = nullptr;
}

CQMAttachmentInfo::~CQMAttachmentInfo() {
  Clear();
}

// Scans only the tagged list; 0 when there is no bag, no tagged list or no method value.
std::uint32_t CQMAttachmentInfo::GetAttachMethod() const {
  if (!m_pProps || !m_pProps->m_pTagged) return 0;
  for (const CQMPropertyData* value : *m_pProps->m_pTagged)
    if (value && value->m_nId == std::int32_t(kIdAttachMethod)) return value->GetULong();
  return 0;
}

bool CQMAttachmentInfo::IsEmbeddedMessage() const {
  return GetAttachMethod() == kAttachEmbeddedMessage;
}

std::uint32_t CQMAttachmentInfo::GetSize() const {
  return m_pProps ? m_pProps->GetAttachSize() : 0;
}

// A name is used only when its first character is not NUL, so a name whose first character is NUL
// counts as empty; without a bag the name is "Unknown".
QString CQMAttachmentInfo::GetFileName() const {
  if (!m_strFileName.isEmpty() && m_strFileName.at(0).unicode() != 0) return m_strFileName;
  if (!m_pProps) return QStringLiteral("Unknown");
  return m_pProps->GetAttachFileName();
}

// Deletes only when the file is unkept, the path is set, it names a file or link (never a folder)
// and it lies inside the temporary root; this also runs on destruction.
void CQMAttachmentInfo::Clear() {
  if (m_bKeep == 0 && !m_strFile.isEmpty()) {
    const QFileInfo info(m_strFile);
    if ((info.isFile() || info.isSymLink()) && IsInsideTemporaryRoot(m_strFile)) QFile::remove(m_strFile);
  }
  delete m_pProps;
  m_pProps = nullptr;
  for (CQMPropertyData*& value : m_pEngineValues) {
    delete value;
    value = nullptr;
  }
}

CQMAttachmentList::~CQMAttachmentList() {
  Clear();
}

int CQMAttachmentList::GetCount() const {
  return m_pList ? int(m_pList->size()) : 0;
}

// An index out of range, or a list not yet created, gives null.
CQMAttachmentInfo* CQMAttachmentList::GetAt(int index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return m_pList->at(index);
}

// Deleting each entry runs its Clear, so unkept attachment files are removed too.
void CQMAttachmentList::DeleteEntries() {
  if (m_pList) DeleteAll(*m_pList);
}

// After Clear, GetCount is 0 and GetAt gives null.
void CQMAttachmentList::Clear() {
  DeleteEntries();
  delete m_pList;
  m_pList = nullptr;
  delete m_pExtra;
  m_pExtra = nullptr;
}

CQMMessageInfo::~CQMMessageInfo() {
  ReleaseParts();
}

// Each delete runs the part's own destructor, which empties its entries before the part is freed.
void CQMMessageInfo::ReleaseParts() {
  delete m_pRecipients;
  m_pRecipients = nullptr;
  delete m_pAttachments;
  m_pAttachments = nullptr;
  delete m_pProps;
  m_pProps = nullptr;
}

namespace {

// Below 1024 bytes the size shows in bytes; from 1024 up it shows in KB rounded up, e.g. 1025
// gives "2 KB" and 19000 gives "19 KB".
QString SizeText(std::int64_t size) {
  if (size < 1024) return QStringLiteral("%1 bytes").arg(size);
  return QStringLiteral("%1 KB").arg((size + 1023) / 1024);
}

// An unknown size (-1) adds nothing; 19000 adds " (19 KB)".
QString LostSizeText(std::int64_t size) {
  if (size < 0) return QString();
  return QStringLiteral(" (%1)").arg(SizeText(size));
}

// The most read of one value, as the user set no such figure: in MB where it is whole MB.
QString LimitText(std::int64_t limit) {
  // 2097152 gives "2 MB", while 1572864, not whole MB, gives "1536 KB".
  if (limit >= (1 << 20) && limit % (1 << 20) == 0) return QStringLiteral("%1 MB").arg(limit >> 20);
  return SizeText(limit);
}

}  // namespace

// Attachment data (0x3701) is handled first; for the other ids the cut is not read.
QString CQMLostValue::Describe() const {
  const QString size = LostSizeText(m_nSize);
  if (m_nId == 0x3701) {
    const QString name = m_strName.isEmpty() ? QString() : QStringLiteral(" \"%1\"").arg(m_strName);
    // A cut with a known size is a summary, and m_nSize is its count of messages, not a byte size.
    const bool summary = m_cut != Cut::None && m_nSize >= 0;
    switch (summary ? m_cut : Cut::None) {
      case Cut::Loop:
        return QStringLiteral("%1 embedded messages in all could not be recovered as the file names a message they "
                              "lie within as their content (the file loops there).").arg(m_nSize);
      case Cut::TooDeep:
        return QStringLiteral("%1 embedded messages in all could not be recovered as they lie deeper than %2 levels "
                              "of embedded messages.").arg(m_nSize).arg(kMaxEmbeddingLevels);
      case Cut::TooMany:
        return QStringLiteral("Embedded messages past the first %1 of the item could not be recovered (%2 in all).")
            .arg(kMaxEmbeddedMessages).arg(m_nSize);
      case Cut::Repeat:
        return QStringLiteral("%1 embedded messages in all could not be recovered as the file repeats as their "
                              "content a message read already in this item.").arg(m_nSize);
      case Cut::None:
        break;
    }
    // Without a count each cut names one message; TooMany does not use the name.
    switch (m_cut) {
      case Cut::Loop:
        return QStringLiteral("The embedded message%1 could not be recovered: the file names a message it lies "
                              "within as its content (the file loops there).").arg(name);
      case Cut::TooDeep:
        return QStringLiteral("The embedded message%1 could not be recovered: it lies deeper than %2 levels of "
                              "embedded messages.").arg(name, QString::number(kMaxEmbeddingLevels));
      case Cut::TooMany:
        return QStringLiteral("Embedded messages past the first %1 of the item could not be recovered.")
            .arg(kMaxEmbeddedMessages);
      case Cut::Repeat:
        return QStringLiteral("The embedded message%1 could not be recovered: the file repeats as its content a "
                              "message read already in this item.").arg(name);
      case Cut::None:
        break;
    }
    // No cut: a plain lost attachment, with its name and size where known.
    return QStringLiteral("The attachment%1%2 could not be recovered.").arg(name, size);
  }
  if (m_nId == kOwnProperties)
    return QStringLiteral("The item's own properties could not be read; it holds only what its folder's list gives "
                          "of it (such as its subject, sender and date).");
  if (m_nId == kSomeOwnProperties) return QStringLiteral("Some of the item's own properties could not be recovered.");
  QString what;
  // Other ids show as four upper-case hex digits, e.g. 0x3A gives "The property 0x003A".
  switch (m_nId) {
    case 0x1000: what = QStringLiteral("The plain-text body"); break;
    case 0x1013: what = QStringLiteral("The HTML body"); break;
    case 0x1009: what = QStringLiteral("The RTF body"); break;
    case 0x0E12: what = QStringLiteral("The recipients"); break;
    case 0x0E13: what = QStringLiteral("The attachments"); break;
    default:
      what = QStringLiteral("The property 0x%1").arg(QString::number(m_nId, 16).toUpper().rightJustified(4, QLatin1Char('0')));
      break;
  }
  // A sound value past the most read of one value is not damage; one read in part is not lost whole.
  if (m_nLimit >= 0)
    return QStringLiteral("%1%2 is larger than the %3 the program reads of one value.").arg(what, size, LimitText(m_nLimit));
  // Size 10000 with 6000 kept gives "was recovered with 4 KB of its 10 KB missing".
  if (m_nKept > 0 && m_nSize > m_nKept)
    return QStringLiteral("%1 was recovered with %2 of its %3 missing.")
        .arg(what, SizeText(m_nSize - m_nKept), SizeText(m_nSize));
  // Reached with a part kept but the size unknown or not above what was kept.
  if (m_nKept > 0) return QStringLiteral("%1 was recovered in part (%2 of it could be read).").arg(what, SizeText(m_nKept));
  return QStringLiteral("%1%2 could not be recovered.").arg(what, size);
}

// An empty list gives an empty text.
QString DescribeLostValues(const CQMLostValueList& lost) {
  QStringList lines;
  for (const CQMLostValue& v : lost) lines << v.Describe();
  return lines.join(QLatin1Char('\n'));
}
