/*
 * Reads the messages a PST file already holds into content rows, using the project's PST reader.
 * For each folder node given, each message is opened in turn, and its row gets the entry
 * identifier the caller's function makes from the message's node. The row keeps the unnamed
 * properties KeptInContentRow accepts and the named text properties whose names the file's
 * name-to-id map resolves. Each row goes to add as soon as it is built. A file that cannot be
 * opened gives no rows and no error.
 */
#include "companions/mapi/stores/PstExistingRows.h"

#include "companions/pstformat/MessageStore.h"

#include <QtEndian>

namespace mapi {

namespace {

// The row keeps the properties the tables and queries read, texts no longer than this.
constexpr int kMaxRowText = 512;
constexpr std::uint16_t kRowIds[] = {PR_MESSAGE_CLASS, PR_SUBJECT,        PR_MESSAGE_FLAGS,        PR_INTERNET_MESSAGE_ID,
                                     PR_CLIENT_SUBMIT_TIME, PR_MESSAGE_DELIVERY_TIME};

// Values that are unreadable or kept in a subnode are left out, as are texts longer than
// kMaxRowText, which are dropped rather than cut short.
std::optional<MapiValue> RowValue(const pstformat::PropertyValue& value) {
  if (!value.readable || value.subnode) return std::nullopt;
  switch (value.type) {
    case PT_UNICODE:
    case PT_STRING8: {
      const QString text = pstformat::PropertyString(&value);
      if (text.size() > kMaxRowText) return std::nullopt;
      return MapiValue::Text(text);
    }
    case PT_LONG:
      // The stored 32 bits are reinterpreted as a signed long.
      return MapiValue::Long(static_cast<std::int32_t>(pstformat::PropertyUInt32(&value)));
    case PT_SYSTIME:
      // A time needs its full 8 little-endian bytes; a shorter value is left out.
      if (value.data.size() < 8) return std::nullopt;
      return MapiValue::Int64(qFromLittleEndian<qint64>(value.data.constData()), PT_SYSTIME);
    default:
      return std::nullopt;
  }
}

std::optional<NamedPropertyKey> KeyOf(const pstformat::NamedProperty* named) {
  if (!named || named->guid.size() != 16) return std::nullopt;
  const char* b = named->guid.constData();
  NamedPropertyKey key;
  // A GUID's 16 bytes in the file hold a little-endian 32-bit field and two little-endian 16-bit
  // fields, then 8 single bytes.
  key.guid = QUuid(qFromLittleEndian<quint32>(b), qFromLittleEndian<quint16>(b + 4), qFromLittleEndian<quint16>(b + 6),
                   static_cast<uchar>(b[8]), static_cast<uchar>(b[9]), static_cast<uchar>(b[10]), static_cast<uchar>(b[11]),
                   static_cast<uchar>(b[12]), static_cast<uchar>(b[13]), static_cast<uchar>(b[14]), static_cast<uchar>(b[15]));
  // Both the number and the name are copied; isString tells which of them the key stands for.
  key.isString = !named->numeric;
  key.lid = named->number;
  key.name = named->name;
  return key;
}

}  // namespace

bool KeptInContentRow(std::uint16_t id) {
  return std::find(std::begin(kRowIds), std::end(kRowIds), id) != std::end(kRowIds);
}

void ReadExistingRows(const QString& path, const std::vector<std::uint32_t>& folders,
                      const std::function<QByteArray(std::uint32_t)>& entryId,
                      const std::function<void(std::uint32_t folder, const ContentRow& row)>& add) {
  pstformat::MessageStore store;
  QString reason;
  QString detail;
  if (!store.Open(path, &reason, &detail)) return;
  const pstformat::NameToIdMap& names = store.Names();
  for (std::uint32_t folder : folders) {
    for (std::uint32_t nid : store.FolderMessages(folder)) {
      const pstformat::Message message = store.OpenMessage(nid);
      if (!message.IsValid()) continue;
      ContentRow row;
      row.entryId = entryId(nid);
      for (const pstformat::PropertyValue& value : message.Properties()) {
        // Ids at or above the first named id are resolved through the file's name-to-id map; only
        // text values of those are kept.
        const bool named = value.id >= pstformat::kFirstNamedId;
        if (!named && !KeptInContentRow(value.id)) continue;
        if (named && value.type != PT_UNICODE && value.type != PT_STRING8) continue;
        const auto converted = RowValue(value);
        if (!converted) continue;
        if (!named) {
          row.props.Set(value.id, *converted);
        } else if (const auto key = KeyOf(names.Find(value.id))) {
          row.props.SetNamed(*key, *converted);
        }
      }
      // Every readable message yields a row, even one where no property was kept, so its entry
      // identifier still joins the contents.
      add(folder, row);
    }
  }
  store.Close();
}

}  // namespace mapi
