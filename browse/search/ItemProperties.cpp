/*
 * Answers each property lookup from the contents-table row first and from the full message only on
 * a miss. Find, GetString and GetDateField call Message only when the row lacks the value, and
 * Recipients and Attachments always go through it. Message runs the reader at most once per item.
 */
#include "browse/search/ItemProperties.h"

#include "browse/search/ExportFilter.h"

CItemProperties::CItemProperties(const CQMPropertyBag& row, MessageReader read, MessageRelease release)
    : m_row(row), m_read(std::move(read)), m_release(std::move(release)) {}

CItemProperties::~CItemProperties() {
  // Release runs only after Message has been asked for. An item decided on its row alone never
  // reads or releases its message.
  if (m_bRead && m_release) m_release(m_message);
}

const CQMMessageInfo& CItemProperties::Message() {
  if (!m_bRead) {
    // This is set before the reader runs, so a missing reader still counts as the one read. Later
    // calls return the same, possibly empty, record and do not retry.
    m_bRead = true;
    if (m_read) m_read(m_message);
  }
  return m_message;
}

const CQMPropertyData* CItemProperties::Find(std::uint32_t id) {
  if (const CQMPropertyData* value = m_row.FindProperty(id)) return value;
  const CQMPropertyBag* props = Message().GetProperties();
  return props ? props->FindProperty(id) : nullptr;
}

QString CItemProperties::GetString(std::uint32_t id) {
  const CQMPropertyData* value = Find(id);
  return value ? value->GetString() : QString();
}

bool CItemProperties::GetDateField(int which, OleDateTime& date) {
  if (m_row.GetDateField(which, date)) return true;
  const CQMPropertyBag* props = Message().GetProperties();
  return props && props->GetDateField(which, date);
}

bool CItemProperties::GetDisplayDate(OleDateTime& date) {
  // The row holds no creation time: a date the row lacks is the message's.
  for (int which : {ST_EXPORT_FILTER::kDeliveryTime, ST_EXPORT_FILTER::kClientSubmitTime,
                    ST_EXPORT_FILTER::kCreationTime, ST_EXPORT_FILTER::kLastModificationTime})
    if (GetDateField(which, date)) return true;
  return false;
}

const CQMRecipientList* CItemProperties::Recipients() {
  return Message().GetRecipients();
}

const CQMAttachmentList* CItemProperties::Attachments() {
  return Message().GetAttachments();
}
