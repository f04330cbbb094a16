/*
 * Wraps libpff's C calls for the rest of the engine: PffFile owns the open file handle, and the
 * free functions turn item handles into PffItem owners, counts, property lists and decoded values.
 * Every libpff failure becomes an empty handle, a zero or negative count, or an empty list, so
 * callers test results rather than catch errors; only Open, RootFolder, ItemById and RecoverItems
 * pass libpff's error text on. ReadRecordSet is the main data path: each record entry becomes a
 * RawProperty whose bytes FindProperty, PropertyText and PropertyULong read later.
 */
#include "companions/pstengine/PffFile.h"

#include <QStringDecoder>
#include <QUuid>
#include <cstring>

namespace pstengine {

namespace {

// libpff types its handles as intptr_t; the error type too.
struct ErrorSlot {
  libpff_error_t* error = nullptr;
  // Frees an error that was never taken, so a failed call whose text nobody asked for does not
  // leak it.
  ~ErrorSlot() {
    if (error) libpff_error_free(&error);
  }
  // Lets `&err` be passed straight to libpff as its `libpff_error_t**` out-argument.
  libpff_error_t** operator&() { return &error; }
  // TakeErrorText frees the error; the slot is cleared so that the destructor does not free it a
  // second time.
  QString Take() {
    QString text = TakeErrorText(error);
    error = nullptr;
    return text;
  }
};

QString GuidText(const uint8_t* g) {
  // Stored little-endian as in Windows' GUID structure.
  const uint32_t d1 = g[0] | (g[1] << 8) | (g[2] << 16) | (uint32_t(g[3]) << 24);
  const uint16_t d2 = g[4] | (g[5] << 8);
  const uint16_t d3 = g[6] | (g[7] << 8);
  return QUuid(d1, d2, d3, g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15])
      .toString(QUuid::WithBraces)
      .toUpper();
}

}  // namespace

QString DecodeAnsi(const QByteArray& bytes) {
  QStringDecoder decoder("windows-1252");
  // Without a windows-1252 codec each byte is mapped to the code point of the same value.
  if (!decoder.isValid()) return QString::fromLatin1(bytes);
  return decoder.decode(bytes);
}

void ItemDeleter::operator()(libpff_item_t* item) const {
  if (item) libpff_item_free(&item, nullptr);
}

QString TakeErrorText(void* errorPtr) {
  auto* error = static_cast<libpff_error_t*>(errorPtr);
  if (!error) return {};
  // A zero-filled buffer keeps the text NUL-terminated whichever call writes into it.
  std::vector<char> buffer(8192, 0);
  QString text;
  // The backtrace is tried first because it names every level of the failure; the single message
  // is the fallback.
  if (libpff_error_backtrace_sprint(error, buffer.data(), buffer.size()) > 0)
    text = QString::fromUtf8(buffer.data()).trimmed();
  else if (libpff_error_sprint(error, buffer.data(), buffer.size()) > 0)
    text = QString::fromUtf8(buffer.data()).trimmed();
  // Freed on every path, including when neither call produced text.
  libpff_error_free(&error);
  return text;
}

PffFile::PffFile() = default;

PffFile::~PffFile() { Close(); }

bool PffFile::Open(const QString& path, QString* error) {
  // Opening again first releases the file held before.
  Close();
  ErrorSlot err;
  if (libpff_file_initialize(&m_file, &err) != 1) {
    if (error) *error = err.Take();
    m_file = nullptr;
    return false;
  }
  const QByteArray utf8 = path.toUtf8();
  if (libpff_file_open(m_file, utf8.constData(), LIBPFF_OPEN_READ, &err) != 1) {
    if (error) *error = err.Take();
    // The initialized handle is freed here because m_open stays false, and Close would only free
    // it, not close it.
    libpff_file_free(&m_file, nullptr);
    m_file = nullptr;
    return false;
  }
  m_open = true;
  return true;
}

void PffFile::Close() {
  if (!m_file) return;
  // A handle that was initialized but never opened is freed without being closed.
  if (m_open) libpff_file_close(m_file, nullptr);
  libpff_file_free(&m_file, nullptr);
  m_file = nullptr;
  m_open = false;
}

int PffFile::FormatBits() const {
  uint8_t type = 0;
  // 0 stands for both a closed file and a failed query.
  if (!m_open || libpff_file_get_type(m_file, &type, nullptr) != 1) return 0;
  return type;
}

int PffFile::ContentType() const {
  uint8_t type = 0;
  if (!m_open || libpff_file_get_content_type(m_file, &type, nullptr) != 1) return 0;
  return type;
}

PffItem PffFile::RootFolder(QString* error) {
  libpff_item_t* item = nullptr;
  ErrorSlot err;
  if (!m_open || libpff_file_get_root_folder(m_file, &item, &err) != 1) {
    if (error) *error = err.Take();
    return {};
  }
  return PffItem(item);
}

PffItem PffFile::MessageStore() {
  libpff_item_t* item = nullptr;
  if (!m_open || libpff_file_get_message_store(m_file, &item, nullptr) != 1) return {};
  return PffItem(item);
}

PffItem PffFile::ItemById(uint32_t identifier, QString* error) {
  libpff_item_t* item = nullptr;
  ErrorSlot err;
  if (!m_open || libpff_file_get_item_by_identifier(m_file, identifier, &item, &err) != 1) {
    if (error) *error = err.Take();
    return {};
  }
  return PffItem(item);
}

bool PffFile::RecoverItems(QString* error) {
  if (!m_open) return false;
  ErrorSlot err;
  // The 0 passes libpff no recovery flags.
  if (libpff_file_recover_items(m_file, 0, &err) != 1) {
    if (error) *error = err.Take();
    return false;
  }
  return true;
}

void PffFile::SignalAbort() {
  // Checks only m_file, not m_open, so an abort can be signalled while another thread is inside a
  // libpff call.
  if (m_file) libpff_file_signal_abort(m_file, nullptr);
}

int PffFile::RecoveredCount() {
  int count = 0;
  if (!m_open || libpff_file_get_number_of_recovered_items(m_file, &count, nullptr) != 1) return 0;
  return count;
}

int PffFile::OrphanCount() {
  int count = 0;
  if (!m_open || libpff_file_get_number_of_orphan_items(m_file, &count, nullptr) != 1) return 0;
  return count;
}

PffItem PffFile::RecoveredItem(int index) {
  libpff_item_t* item = nullptr;
  if (!m_open || libpff_file_get_recovered_item_by_index(m_file, index, &item, nullptr) != 1)
    return {};
  return PffItem(item);
}

PffItem PffFile::OrphanItem(int index) {
  libpff_item_t* item = nullptr;
  if (!m_open || libpff_file_get_orphan_item_by_index(m_file, index, &item, nullptr) != 1)
    return {};
  return PffItem(item);
}

// Allocated items are found by identifier, with the index ignored; recovered and orphan items are
// found by index.
PffItem PffFile::ItemFrom(ItemSource source, uint32_t identifier, int index) {
  switch (source) {
    case ItemSource::Allocated: return ItemById(identifier);
    case ItemSource::Recovered: {
      PffItem item = RecoveredItem(index);
      // An index that now leads to an item with another identifier yields an empty handle rather
      // than the wrong item.
      return item && ItemIdentifier(item.get()) == identifier ? std::move(item) : PffItem();
    }
    case ItemSource::Orphan: {
      PffItem item = OrphanItem(index);
      return item && ItemIdentifier(item.get()) == identifier ? std::move(item) : PffItem();
    }
  }
  return {};
}

uint32_t ItemIdentifier(libpff_item_t* item) {
  uint32_t id = 0;
  // A null item or a failed query leaves 0.
  if (item) libpff_item_get_identifier(item, &id, nullptr);
  return id;
}

int ItemType(libpff_item_t* item) {
  uint8_t type = 0;
  if (!item || libpff_item_get_type(item, &type, nullptr) != 1) return LIBPFF_ITEM_TYPE_UNDEFINED;
  return type;
}

bool IsFolderType(int itemType) { return itemType == LIBPFF_ITEM_TYPE_FOLDER; }

QString FolderName(libpff_item_t* folder) {
  size_t size = 0;
  // A zero size, or one above 1 MiB, gives an empty name.
  if (libpff_folder_get_utf8_name_size(folder, &size, nullptr) != 1 || size == 0 ||
      size > (1u << 20))
    return {};
  QByteArray buffer(int(size), '\0');
  if (libpff_folder_get_utf8_name(folder, reinterpret_cast<uint8_t*>(buffer.data()), size,
                                  nullptr) != 1)
    return {};
  return QString::fromUtf8(buffer.constData());
}

int SubFolderCount(libpff_item_t* folder) {
  int count = 0;
  if (libpff_folder_get_number_of_sub_folders(folder, &count, nullptr) != 1) return 0;
  return count;
}

PffItem SubFolder(libpff_item_t* folder, int index) {
  libpff_item_t* item = nullptr;
  if (libpff_folder_get_sub_folder(folder, index, &item, nullptr) != 1) return {};
  return PffItem(item);
}

int SubMessageCount(libpff_item_t* folder) {
  int count = 0;
  if (libpff_folder_get_number_of_sub_messages(folder, &count, nullptr) != 1) return 0;
  return count;
}

PffItem SubMessage(libpff_item_t* folder, int index) {
  libpff_item_t* item = nullptr;
  if (libpff_folder_get_sub_message(folder, index, &item, nullptr) != 1) return {};
  return PffItem(item);
}

int SubAssociatedCount(libpff_item_t* folder) {
  int count = 0;
  if (libpff_folder_get_number_of_sub_associated_contents(folder, &count, nullptr) != 1) return 0;
  return count;
}

int RecordSetCount(libpff_item_t* item) {
  int count = 0;
  if (!item || libpff_item_get_number_of_record_sets(item, &count, nullptr) != 1) return 0;
  return count;
}

// Set 0 holds the item's own properties; recipient tables keep one set per recipient.
PropertyList ReadRecordSet(libpff_item_t* item, int setIndex) {
  PropertyList props;
  libpff_record_set_t* set = nullptr;
  // A missing item or set gives an empty list, which callers read as a lost record.
  if (!item || libpff_item_get_record_set_by_index(item, setIndex, &set, nullptr) != 1)
    return props;
  int entries = 0;
  if (libpff_record_set_get_number_of_entries(set, &entries, nullptr) == 1 && entries > 0) {
    props.reserve(size_t(entries));
    for (int i = 0; i < entries; ++i) {
      libpff_record_entry_t* entry = nullptr;
      // An entry that cannot be fetched is skipped, so the list may hold fewer properties than the
      // set has entries.
      if (libpff_record_set_get_entry_by_index(set, i, &entry, nullptr) != 1) continue;
      RawProperty prop;
      uint32_t entryType = 0, valueType = 0;
      libpff_record_entry_get_entry_type(entry, &entryType, nullptr);
      libpff_record_entry_get_value_type(entry, &valueType, nullptr);
      // Only the low 16 bits of each value are kept.
      prop.id = entryType & 0xFFFF;
      prop.type = valueType & 0xFFFF;
      size_t size = 0;
      // Data is read only for sizes from 1 up to 2^31 - 1, which fit a QByteArray; larger or empty
      // values keep no bytes.
      if (libpff_record_entry_get_data_size(entry, &size, nullptr) == 1 && size > 0 &&
          size < (size_t(1) << 31)) {
        prop.data.resize(qsizetype(size));
        if (libpff_record_entry_get_data(entry, reinterpret_cast<uint8_t*>(prop.data.data()), size,
                                         nullptr) != 1)
          prop.data.clear();
      }
      // Only ids from 0x8000 up are looked up in the name-to-id map.
      if (prop.id >= 0x8000) {
        libpff_name_to_id_map_entry_t* mapEntry = nullptr;
        if (libpff_record_entry_get_name_to_id_map_entry(entry, &mapEntry, nullptr) == 1 &&
            mapEntry) {
          prop.hasName = true;
          uint8_t kind = 0;
          libpff_name_to_id_map_entry_get_type(mapEntry, &kind, nullptr);
          uint8_t guid[16] = {};
          if (libpff_name_to_id_map_entry_get_guid(mapEntry, guid, sizeof guid, nullptr) == 1)
            prop.guid = GuidText(guid);
          // A numeric name stores its number; any other kind is read as a UTF-8 string of under 64
          // KiB.
          if (kind == LIBPFF_NAME_TO_ID_MAP_ENTRY_TYPE_NUMERIC) {
            prop.numericName = true;
            libpff_name_to_id_map_entry_get_number(mapEntry, &prop.nameNumber, nullptr);
          } else {
            size_t nameSize = 0;
            if (libpff_name_to_id_map_entry_get_utf8_string_size(mapEntry, &nameSize, nullptr) ==
                    1 &&
                nameSize > 0 && nameSize < (1u << 16)) {
              QByteArray name(int(nameSize), '\0');
              if (libpff_name_to_id_map_entry_get_utf8_string(
                      mapEntry, reinterpret_cast<uint8_t*>(name.data()), nameSize, nullptr) == 1)
                prop.name = QString::fromUtf8(name.constData());
            }
          }
        }
      }
      // The entry is freed before the property is stored; the property's data is held in its own
      // buffer.
      libpff_record_entry_free(&entry, nullptr);
      props.push_back(std::move(prop));
    }
  }
  libpff_record_set_free(&set, nullptr);
  return props;
}

std::vector<PropertyList> ReadRecipients(libpff_item_t* message) {
  std::vector<PropertyList> result;
  libpff_item_t* recipients = nullptr;
  // A message without a recipients item gives an empty list.
  if (libpff_message_get_recipients(message, &recipients, nullptr) != 1 || !recipients)
    return result;
  // Each record set of the recipients item becomes one list in the result, in set order.
  const int sets = RecordSetCount(recipients);
  for (int i = 0; i < sets; ++i) result.push_back(ReadRecordSet(recipients, i));
  libpff_item_free(&recipients, nullptr);
  return result;
}

int AttachmentCount(libpff_item_t* message) {
  int count = 0;
  if (libpff_message_get_number_of_attachments(message, &count, nullptr) != 1) return 0;
  return count;
}

PffItem Attachment(libpff_item_t* message, int index) {
  libpff_item_t* item = nullptr;
  if (libpff_message_get_attachment(message, index, &item, nullptr) != 1) return {};
  return PffItem(item);
}

int AttachmentKind(libpff_item_t* attachment) {
  int kind = 0;
  if (libpff_attachment_get_type(attachment, &kind, nullptr) != 1) return 0;
  return kind;
}

qint64 AttachmentDataSize(libpff_item_t* attachment) {
  size64_t size = 0;
  // -1 marks a failed query, so that it is not mistaken for empty data (0).
  if (libpff_attachment_get_data_size(attachment, &size, nullptr) != 1) return -1;
  return qint64(size);
}

bool AttachmentData(libpff_item_t* attachment, QByteArray* data, qint64 limit) {
  data->clear();
  const qint64 size = AttachmentDataSize(attachment);
  if (size < 0) return false;
  if (size == 0) return true;
  // A negative limit means no limit; the 64 bytes below 2^31 keep the buffer within QByteArray's
  // size.
  if (size > (qint64(1) << 31) - 64 || (limit >= 0 && size > limit)) return false;
  // Seeks to the start so the read begins at offset 0 whatever was read from this attachment
  // before.
  if (libpff_attachment_data_seek_offset(attachment, 0, SEEK_SET, nullptr) < 0) return false;
  data->resize(qsizetype(size));
  qint64 done = 0;
  // Reads until the whole size is in or a read returns nothing. Example: size 100, reads of 60 and
  // then 0 leave 60 bytes and return false.
  while (done < size) {
    const ssize_t read = libpff_attachment_data_read_buffer(
        attachment, reinterpret_cast<uint8_t*>(data->data()) + done, size_t(size - done), nullptr);
    if (read <= 0) break;
    done += read;
  }
  // A damaged stream keeps what could be read; the caller learns that it is incomplete.
  data->truncate(qsizetype(done));
  return done == size;
}

PffItem EmbeddedItem(libpff_item_t* attachment) {
  libpff_item_t* item = nullptr;
  if (libpff_attachment_get_item(attachment, &item, nullptr) != 1) return {};
  return PffItem(item);
}

const RawProperty* FindProperty(const PropertyList& props, uint32_t id) {
  // The first property with the id is returned; later ones with the same id are never seen.
  for (const RawProperty& p : props)
    if (p.id == id) return &p;
  return nullptr;
}

QString PropertyText(const RawProperty* prop) {
  // A null property and empty data both give an empty string.
  if (!prop || prop->data.isEmpty()) return {};
  const QByteArray& d = prop->data;
  // Type 0x001F is UTF-16; an odd final byte is dropped by the halving, and the text ends at the
  // first NUL.
  if (prop->type == 0x001F) {
    QString s = QString::fromUtf16(reinterpret_cast<const char16_t*>(d.constData()), d.size() / 2);
    const qsizetype nul = s.indexOf(QChar(0));
    return nul >= 0 ? s.left(nul) : s;
  }
  // Any other type is decoded as windows-1252 bytes, cut at the first NUL byte.
  QByteArray bytes = d;
  const qsizetype nul = bytes.indexOf('\0');
  if (nul >= 0) bytes.truncate(nul);
  return DecodeAnsi(bytes);
}

uint32_t PropertyULong(const RawProperty* prop) {
  // Fewer than 4 bytes give 0, the same as a stored zero.
  if (!prop || prop->data.size() < 4) return 0;
  uint32_t v = 0;
  // The 4 bytes are copied in the machine's byte order.
  std::memcpy(&v, prop->data.constData(), 4);
  return v;
}

}  // namespace pstengine
