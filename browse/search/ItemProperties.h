#pragma once
// One listed item's properties for the search and filter tests: the contents-table row holds
// only some of them, so a property the row lacks is read from the message, which is read at
// most once for the item.

#include <QString>
#include <cstdint>
#include <functional>

#include "engine/records/QMRecords.h"
#include "platform/OleDateTime.h"

class CItemProperties {
public:
  // Fills the record with the row's message; the second gives the record's parts back.
  using MessageReader = std::function<void(CQMMessageInfo&)>;
  using MessageRelease = std::function<void(CQMMessageInfo&)>;

  CItemProperties(const CQMPropertyBag& row, MessageReader read, MessageRelease release = {});
  ~CItemProperties();
  CItemProperties(const CItemProperties&) = delete;
  CItemProperties& operator=(const CItemProperties&) = delete;

  const CQMPropertyBag& Row() const { return m_row; }
  // The row's value, else the message's; null when neither has it.
  const CQMPropertyData* Find(std::uint32_t id);
  QString GetString(std::uint32_t id);
  // The date the export filter's field names (CQMPropertyBag::GetDateField), read the same way.
  bool GetDateField(int which, OleDateTime& date);
  // The date the program shows for the item (delivery, else submit, else creation, else
  // modification time), each read the same way.
  bool GetDisplayDate(OleDateTime& date);
  const CQMRecipientList* Recipients();
  const CQMAttachmentList* Attachments();
  bool MessageWasRead() const { return m_bRead; }

private:
  const CQMMessageInfo& Message();

  const CQMPropertyBag& m_row;
  MessageReader m_read;
  MessageRelease m_release;
  CQMMessageInfo m_message;
  bool m_bRead = false;
};
