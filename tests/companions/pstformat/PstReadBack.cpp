/*
 * Reads a PST file through libpff into Store, Folder and Item trees: each folder is walked
 * recursively with its properties, and each message brings its recipients and attachments, with
 * embedded messages read recursively. Property maps are keyed by the entry type libpff reports;
 * named properties also go to a second map keyed by name or number plus GUID. CollectMessages
 * streams messages through a sink instead of keeping them, and checks what it got against each
 * folder's listed count. Digests hash everything read for a message so two reads can be compared
 * message by message.
 */
#include "PstReadBack.h"

#include <QCryptographicHash>
#include <QUuid>
#include <functional>
#include <libpff.h>

namespace pelinor::pst::readback {

namespace {

// Formats the error into a fixed 2048-byte buffer, then frees it, so the caller must not use
// `error` afterwards; a null error yields the fixed text.
QString ErrorText(libpff_error_t* error) {
  if (!error) return QStringLiteral("unknown libpff error");
  char buffer[2048] = {};
  libpff_error_sprint(error, buffer, sizeof buffer);
  libpff_error_free(&error);
  return QString::fromUtf8(buffer);
}

// An entry that cannot be fetched is skipped, and one whose size query fails or is zero stores
// empty data. A later entry with the same type overwrites the earlier one. `named` and `types` are
// optional; `props` is always filled.
void ReadRecordSet(libpff_record_set_t* set, std::map<std::uint32_t, QByteArray>& props,
                   std::map<QString, QByteArray>* named, std::map<std::uint32_t, std::uint32_t>* types) {
  int count = 0;
  libpff_record_set_get_number_of_entries(set, &count, nullptr);
  for (int i = 0; i < count; ++i) {
    libpff_record_entry_t* entry = nullptr;
    if (libpff_record_set_get_entry_by_index(set, i, &entry, nullptr) != 1) continue;
    std::uint32_t type = 0, valueType = 0;
    libpff_record_entry_get_entry_type(entry, &type, nullptr);
    libpff_record_entry_get_value_type(entry, &valueType, nullptr);
    size_t size = 0;
    QByteArray data;
    if (libpff_record_entry_get_data_size(entry, &size, nullptr) == 1 && size > 0) {
      data.resize(static_cast<int>(size));
      libpff_record_entry_get_data(entry, reinterpret_cast<uint8_t*>(data.data()), size, nullptr);
    }
    props[type] = data;
    if (types) (*types)[type] = valueType;
    libpff_name_to_id_map_entry_t* nameEntry = nullptr;
    // Named keys take the form "name@{guid}" for string names or "#hex@{guid}" for numbered ones,
    // e.g. number 0x8005 gives "#8005@{...}"; the value is the same data stored in `props`.
    if (named && libpff_record_entry_get_name_to_id_map_entry(entry, &nameEntry, nullptr) == 1 && nameEntry) {
      uint8_t kind = 0;
      libpff_name_to_id_map_entry_get_type(nameEntry, &kind, nullptr);
      uint8_t guid[16] = {};
      libpff_name_to_id_map_entry_get_guid(nameEntry, guid, 16, nullptr);
      // The GUID as stored: its first three fields little endian.
      const QUuid fixed(static_cast<uint>(guid[0] | (guid[1] << 8) | (guid[2] << 16) | (static_cast<uint>(guid[3]) << 24)),
                        static_cast<ushort>(guid[4] | (guid[5] << 8)), static_cast<ushort>(guid[6] | (guid[7] << 8)),
                        guid[8], guid[9], guid[10], guid[11], guid[12], guid[13], guid[14], guid[15]);
      QString key;
      if (kind == LIBPFF_NAME_TO_ID_MAP_ENTRY_TYPE_STRING) {
        size_t n = 0;
        libpff_name_to_id_map_entry_get_utf8_string_size(nameEntry, &n, nullptr);
        QByteArray s(static_cast<int>(n), '\0');
        libpff_name_to_id_map_entry_get_utf8_string(nameEntry, reinterpret_cast<uint8_t*>(s.data()), n, nullptr);
        // Reading through constData stops at the first NUL, so a terminator counted in the size
        // does not end up in the key.
        key = QString::fromUtf8(s.constData());
      } else {
        std::uint32_t number = 0;
        libpff_name_to_id_map_entry_get_number(nameEntry, &number, nullptr);
        key = QStringLiteral("#%1").arg(number, 0, 16);
      }
      (*named)[key + QLatin1Char('@') + fixed.toString()] = data;
    }
    // The entry is freed on every path after it was fetched; a skipped entry was never obtained,
    // so nothing leaks there.
    libpff_record_entry_free(&entry, nullptr);
  }
}

// Only the first record set (index 0) is read; any further sets of the item are ignored.
void ReadItemProps(libpff_item_t* item, std::map<std::uint32_t, QByteArray>& props, std::map<QString, QByteArray>* named,
                   std::map<std::uint32_t, std::uint32_t>* types) {
  libpff_record_set_t* set = nullptr;
  if (libpff_item_get_record_set_by_index(item, 0, &set, nullptr) == 1) {
    ReadRecordSet(set, props, named, types);
    libpff_record_set_free(&set, nullptr);
  }
}

// Recipients become one property map per record set of the recipients item, with no named or type
// maps.
void ReadMessage(libpff_item_t* message, Item& out) {
  ReadItemProps(message, out.props, &out.named, &out.types);
  libpff_item_t* recipients = nullptr;
  if (libpff_message_get_recipients(message, &recipients, nullptr) == 1 && recipients) {
    int sets = 0;
    libpff_item_get_number_of_record_sets(recipients, &sets, nullptr);
    for (int i = 0; i < sets; ++i) {
      libpff_record_set_t* set = nullptr;
      if (libpff_item_get_record_set_by_index(recipients, i, &set, nullptr) != 1) continue;
      std::map<std::uint32_t, QByteArray> r;
      ReadRecordSet(set, r, nullptr, nullptr);
      out.recipients.push_back(r);
      libpff_record_set_free(&set, nullptr);
    }
    libpff_item_free(&recipients, nullptr);
  }
  int attachments = 0;
  libpff_message_get_number_of_attachments(message, &attachments, nullptr);
  for (int i = 0; i < attachments; ++i) {
    libpff_item_t* attachment = nullptr;
    if (libpff_message_get_attachment(message, i, &attachment, nullptr) != 1) continue;
    Item::Attachment a;
    libpff_attachment_get_type(attachment, &a.type, nullptr);
    ReadItemProps(attachment, a.props, nullptr, nullptr);
    // Data attachments are read whole into `a.data`; other attachment types keep only their type
    // and properties unless they carry an item.
    if (a.type == LIBPFF_ATTACHMENT_TYPE_DATA) {
      size64_t size = 0;
      libpff_attachment_get_data_size(attachment, &size, nullptr);
      a.data.resize(static_cast<int>(size));
      if (size > 0) libpff_attachment_data_read_buffer(attachment, reinterpret_cast<uint8_t*>(a.data.data()), size, nullptr);
    } else if (a.type == LIBPFF_ATTACHMENT_TYPE_ITEM) {
      libpff_item_t* inner = nullptr;
      if (libpff_attachment_get_item(attachment, &inner, nullptr) == 1 && inner) {
        // An embedded message is read by the same function, so nesting of any depth is followed.
        a.embedded = std::make_shared<Item>();
        ReadMessage(inner, *a.embedded);
        libpff_item_free(&inner, nullptr);
      }
    }
    out.attachments.push_back(a);
    libpff_item_free(&attachment, nullptr);
  }
}

using MessageSink = std::function<void(const QString& folderPath, Item&& message)>;

// `here` is the slash-joined path from the root, whose own name is its first segment. With
// `withMessages` false, only the count is known: `messages` is filled with default Items so its
// size matches. With a sink, messages go to the sink and `out.messages` stays empty.
void ReadFolder(libpff_item_t* folder, Folder& out, bool withMessages, std::map<QString, int>* counts, const QString& path,
                const MessageSink* sink) {
  size_t n = 0;
  if (libpff_folder_get_utf8_name_size(folder, &n, nullptr) == 1 && n > 0) {
    QByteArray name(static_cast<int>(n), '\0');
    libpff_folder_get_utf8_name(folder, reinterpret_cast<uint8_t*>(name.data()), n, nullptr);
    out.name = QString::fromUtf8(name.constData());
  }
  ReadItemProps(folder, out.props, nullptr, nullptr);
  const QString here = path.isEmpty() ? out.name : path + QLatin1Char('/') + out.name;
  int messages = 0;
  libpff_folder_get_number_of_sub_messages(folder, &messages, nullptr);
  if (counts) (*counts)[here] = messages;
  if (withMessages) {
    for (int i = 0; i < messages; ++i) {
      libpff_item_t* message = nullptr;
      if (libpff_folder_get_sub_message(folder, i, &message, nullptr) != 1) continue;
      Item item;
      ReadMessage(message, item);
      if (sink)
        (*sink)(here, std::move(item));
      else
        out.messages.push_back(std::move(item));
      libpff_item_free(&message, nullptr);
    }
  } else {
    // Placeholder items: their maps are empty and carry nothing read from the file.
    out.messages.resize(static_cast<std::size_t>(messages));
  }
  int subfolders = 0;
  libpff_folder_get_number_of_sub_folders(folder, &subfolders, nullptr);
  for (int i = 0; i < subfolders; ++i) {
    libpff_item_t* sub = nullptr;
    if (libpff_folder_get_sub_folder(folder, i, &sub, nullptr) != 1) continue;
    Folder f;
    ReadFolder(sub, f, withMessages, counts, here, sink);
    out.subfolders.push_back(std::move(f));
    libpff_item_free(&sub, nullptr);
  }
}

// `ok` becomes true only once the root folder was walked; otherwise `error` holds libpff's text.
// After a successful open the file is closed and freed on every path.
Store ReadImpl(const QString& path, bool withMessages, std::map<QString, int>* counts, const MessageSink* sink = nullptr) {
  Store store;
  libpff_file_t* file = nullptr;
  libpff_error_t* error = nullptr;
  if (libpff_file_initialize(&file, &error) != 1) {
    store.error = ErrorText(error);
    return store;
  }
  if (libpff_file_open(file, path.toLocal8Bit().constData(), LIBPFF_OPEN_READ, &error) != 1) {
    store.error = ErrorText(error);
    libpff_file_free(&file, nullptr);
    return store;
  }
  // The corruption flag is recorded but does not stop reading.
  store.corrupted = libpff_file_is_corrupted(file, nullptr) == 1;
  libpff_item_t* messageStore = nullptr;
  if (libpff_file_get_message_store(file, &messageStore, nullptr) == 1 && messageStore) {
    ReadItemProps(messageStore, store.storeProps, nullptr, nullptr);
    libpff_item_free(&messageStore, nullptr);
  }
  libpff_item_t* root = nullptr;
  if (libpff_file_get_root_folder(file, &root, &error) == 1 && root) {
    ReadFolder(root, store.root, withMessages, counts, QString(), sink);
    libpff_item_free(&root, nullptr);
    store.ok = true;
  } else {
    store.error = ErrorText(error);
  }
  libpff_file_close(file, nullptr);
  libpff_file_free(&file, nullptr);
  return store;
}

// Each property adds its id and size as two 32-bit words in host byte order, then its bytes. The
// "|" ends the map, so properties of neighbouring maps cannot merge into one another.
void AddToDigest(QCryptographicHash& hash, const std::map<std::uint32_t, QByteArray>& props) {
  for (const auto& [id, value] : props) {
    const std::uint32_t head[2] = {id, static_cast<std::uint32_t>(value.size())};
    hash.addData(QByteArrayView(reinterpret_cast<const char*>(head), sizeof head));
    hash.addData(value);
  }
  hash.addData(QByteArrayView("|"));
}

// Hashing order is properties, named properties, recipient count and maps, attachment count, then
// for each attachment "type:size", data, properties and any embedded message. The `types` map is
// not hashed.
void AddToDigest(QCryptographicHash& hash, const Item& item) {
  AddToDigest(hash, item.props);
  for (const auto& [key, value] : item.named) {
    hash.addData(key.toUtf8());
    hash.addData(value);
  }
  hash.addData(QByteArray::number(static_cast<qulonglong>(item.recipients.size())));
  for (const auto& r : item.recipients) AddToDigest(hash, r);
  hash.addData(QByteArray::number(static_cast<qulonglong>(item.attachments.size())));
  for (const Item::Attachment& a : item.attachments) {
    hash.addData(QByteArray::number(a.type) + ':' + QByteArray::number(a.data.size()));
    hash.addData(a.data);
    AddToDigest(hash, a.props);
    if (a.embedded) AddToDigest(hash, *a.embedded);
  }
}

// Hands every message to `take`, one at a time; counts by folder what `take` kept, to name a
// folder whose messages could not all be read.
template <typename Value>
std::map<QString, std::vector<Value>> CollectMessages(const QString& path, QString* error,
                                                      const std::function<Value(const Item&)>& take) {
  std::map<QString, std::vector<Value>> values;
  // Each Item is turned into a value at once and then dropped, so no full message tree is held in
  // memory.
  const MessageSink sink = [&](const QString& folder, Item&& message) { values[folder].push_back(take(message)); };
  std::map<QString, int> counts;
  const Store s = ReadImpl(path, true, &counts, &sink);
  if (!s.ok && error) *error = s.error;
  // Only the first problem is kept: a failed read takes precedence, then the first folder in path
  // order whose count differs, e.g. "Inbox: 12 messages listed, 11 read". Indexing `values` adds
  // an empty vector for every counted folder, so folders without messages appear in the result
  // too.
  for (const auto& [folder, n] : counts) {
    const std::size_t read = values[folder].size();
    if (read != static_cast<std::size_t>(n) && error && error->isEmpty())
      *error = QStringLiteral("%1: %2 messages listed, %3 read").arg(folder).arg(n).arg(read);
  }
  return values;
}

}  // namespace

// One SHA-1 digest per message, kept in the order libpff lists them within each folder path.
std::map<QString, std::vector<QByteArray>> MessageDigests(const QString& path, QString* error) {
  return CollectMessages<QByteArray>(path, error, [](const Item& message) {
    QCryptographicHash hash(QCryptographicHash::Sha1);
    AddToDigest(hash, message);
    return hash.result();
  });
}

std::map<QString, std::vector<QString>> MessageSubjects(const QString& path, QString* error) {
  // Property 0x0037 is decoded as UTF-16; a message without it yields an empty string.
  return CollectMessages<QString>(path, error, [](const Item& message) { return message.String(0x0037); });
}

QString Utf16ToString(const QByteArray& data) {
  // The length is in UTF-16 units, so an odd trailing byte is dropped.
  return QString::fromUtf16(reinterpret_cast<const char16_t*>(data.constData()), data.size() / 2);
}

QString Item::String(std::uint32_t id) const {
  auto it = props.find(id);
  return it == props.end() ? QString() : Utf16ToString(it->second);
}

// Reads the first four bytes little endian and ignores any further bytes; a missing or shorter
// value gives `fallback`.
std::int32_t Item::Int32(std::uint32_t id, std::int32_t fallback) const {
  auto it = props.find(id);
  if (it == props.end() || it->second.size() < 4) return fallback;
  const auto* p = reinterpret_cast<const unsigned char*>(it->second.constData());
  return static_cast<std::int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<unsigned>(p[3]) << 24));
}

// Matches names exactly and returns the first match.
const Folder* Folder::Sub(const QString& name) const {
  for (const Folder& f : subfolders)
    if (f.name == name) return &f;
  return nullptr;
}

Store Read(const QString& path, bool withMessages) { return ReadImpl(path, withMessages, nullptr); }

// Walks folders without opening messages; `error` is set only when the read failed, and counts
// gathered before the failure are still returned.
std::map<QString, int> CountMessages(const QString& path, QString* error) {
  std::map<QString, int> counts;
  Store s = ReadImpl(path, false, &counts);
  if (!s.ok && error) *error = s.error;
  return counts;
}

}  // namespace pelinor::pst::readback
