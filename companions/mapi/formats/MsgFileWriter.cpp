/*
 * Builds an Outlook message file in memory with CompoundFileWriter and writes it out whole. Write
 * settles the 8-bit code page, and NamedIdMap gives every named key of the item and its embedded
 * items one shared id. StorageWriter then walks the item: its property stream, a storage per
 * recipient and per attachment, a substorage per embedded message, and, at the top level, the name
 * map storage. The Unicode format writes texts as UTF-16. The Ansi format writes each text in its
 * code page, or as UTF-16 where that page cannot hold it. The stream layout matches what
 * MsgFileReader reads.
 */
#include "companions/mapi/formats/MsgFileWriter.h"

#include "companions/mapi/formats/CodePageText.h"
#include "companions/mapi/formats/CompoundFileWriter.h"
#include "companions/mapi/formats/ItemContent.h"

#include <QFile>
#include <QtEndian>

#include <array>

namespace mapi {

namespace {

constexpr std::uint32_t kPropReadWrite = 0x00000006;
const QUuid kPsMapi(QStringLiteral("{00020328-0000-0000-C000-000000000046}"));
const QUuid kPsPublicStrings(QStringLiteral("{00020329-0000-0000-C000-000000000046}"));
const QUuid kMessageClassId(QStringLiteral("{00020D0B-0000-0000-C000-000000000046}"));

// A GUID in the Windows layout: the first three fields little-endian.
QByteArray GuidBytes(const QUuid& guid) {
  QByteArray b(16, 0);
  qToLittleEndian<quint32>(guid.data1, b.data());
  qToLittleEndian<quint16>(guid.data2, b.data() + 4);
  qToLittleEndian<quint16>(guid.data3, b.data() + 6);
  for (int i = 0; i < 8; ++i) b[8 + i] = static_cast<char>(guid.data4[i]);
  return b;
}

// CRC-32 with the reflected polynomial 0xEDB88320, an all-ones start and final inversion; it
// hashes string names for the name map buckets, and its table is built once.
std::uint32_t Crc32(const QByteArray& bytes) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (char ch : bytes) crc = table[(crc ^ static_cast<std::uint8_t>(ch)) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// Text as UTF-16 bytes in host order, without a terminator.
QByteArray Utf16(const QString& text) {
  return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

QString HexName(std::uint32_t value) { return QString::number(value, 16).toUpper().rightJustified(8, QLatin1Char('0')); }

QByteArray Le32(std::uint32_t value) {
  QByteArray b(4, 0);
  qToLittleEndian<quint32>(value, b.data());
  return b;
}

// The numbered ids the file gives to named properties, shared by the item and its embedded items.
class NamedIdMap {
 public:
  // Walks the item, its recipients, its attachments and, recursively, embedded items, so a key has
  // one id in the whole file; the first occurrence sets the id.
  void Collect(const MapiMessage& msg) {
    Add(msg.props);
    for (const MapiRecipient& r : msg.recipients) Add(r.props);
    for (const MapiAttachment& a : msg.attachments) {
      Add(a.props);
      if (a.embedded) Collect(*a.embedded);
    }
  }
  // A key's id is 0x8000 plus its position, found by linear search; 0 means the key has no id.
  std::uint16_t IdOf(const NamedPropertyKey& key) const {
    for (size_t i = 0; i < m_keys.size(); ++i)
      if (m_keys[i] == key) return static_cast<std::uint16_t>(0x8000 + i);
    return 0;
  }
  bool Empty() const { return m_keys.empty(); }

  // Writes the name-to-id mapping storage.
  void Write(CompoundFileWriter& file) const;

 private:
  void Add(const MapiPropertySet& props) {
    for (const auto& [key, value] : props.Named()) {
      Q_UNUSED(value);
      // At most 0x7FFF keys get ids, keeping ids in 0x8000 to 0xFFFE; further keys get none, and
      // WriteProperties leaves their values out.
      if (m_keys.size() >= 0x7FFF) return;
      if (IdOf(key) == 0) m_keys.push_back(key);
    }
  }
  std::vector<NamedPropertyKey> m_keys;
};

// GUIDs other than the two fixed ones are listed once each in first-use order, from index 3. Each
// entry packs the key's position in the high 16 bits, the GUID index shifted left by one, and the
// string bit. Example: the sixth key, a string under the second fixed GUID, gives 0x00050005. A
// string name is stored as its byte length plus its UTF-16 bytes, padded to a multiple of 4.
void NamedIdMap::Write(CompoundFileWriter& file) const {
  const int dir = file.AddStorage(CompoundFileWriter::kRoot, QStringLiteral("__nameid_version1.0"));
  QByteArray guids, entries, strings;
  std::vector<QUuid> guidList;
  std::map<int, QByteArray> buckets;
  for (size_t i = 0; i < m_keys.size(); ++i) {
    const NamedPropertyKey& key = m_keys[i];
    std::uint32_t guidIndex;
    if (key.guid == kPsMapi) {
      guidIndex = 1;
    } else if (key.guid == kPsPublicStrings) {
      guidIndex = 2;
    } else {
      size_t at = 0;
      while (at < guidList.size() && guidList[at] != key.guid) ++at;
      if (at == guidList.size()) {
        guidList.push_back(key.guid);
        guids += GuidBytes(key.guid);
      }
      guidIndex = static_cast<std::uint32_t>(3 + at);
    }
    const std::uint32_t kind = key.isString ? 1 : 0;
    const std::uint32_t indexAndKind = (static_cast<std::uint32_t>(i) << 16) | (guidIndex << 1) | kind;
    std::uint32_t nameOrOffset;
    std::uint32_t hashBase;
    if (key.isString) {
      nameOrOffset = static_cast<std::uint32_t>(strings.size());
      const QByteArray name = Utf16(key.name);
      strings += Le32(static_cast<std::uint32_t>(name.size())) + name;
      while (strings.size() % 4) strings.append('\0');
      hashBase = Crc32(name);
    } else {
      nameOrOffset = key.lid;
      hashBase = key.lid;
    }
    entries += Le32(nameOrOffset) + Le32(indexAndKind);
    // Entries are also grouped in buckets by hash modulo 31, each bucket a stream whose id part is
    // 0x1000 plus the bucket. Example: lid 0x100 under GUID index 3 gives (0x100 ^ 6) % 31 = 262 %
    // 31 = 14, so the stream is __substg1.0_100E0102.
    const int bucket = static_cast<int>((hashBase ^ ((guidIndex << 1) | kind)) % 0x1F);
    buckets[bucket] += Le32(hashBase) + Le32(indexAndKind);
  }
  file.AddStream(dir, QStringLiteral("__substg1.0_00020102"), guids);
  file.AddStream(dir, QStringLiteral("__substg1.0_00030102"), entries);
  file.AddStream(dir, QStringLiteral("__substg1.0_00040102"), strings);
  for (const auto& [bucket, data] : buckets)
    file.AddStream(dir, QStringLiteral("__substg1.0_") + HexName(((0x1000u + bucket) << 16) | 0x0102u), data);
}

class StorageWriter {
 public:
  StorageWriter(CompoundFileWriter& file, MsgFileWriter::Format format, int codePage, const NamedIdMap& named)
      : m_file(file), m_format(format), m_codePage(codePage), m_named(named) {}

  // kind: 0 top-level message, 1 embedded message, 2 recipient or attachment.
  void WriteProperties(int dir, const MapiPropertySet& props, int kind, const MapiMessage* counts,
                       const MapiAttachment* attachment) {
    // The header is 8 zero bytes; items add the recipient and attachment counts twice, and the top
    // level adds 8 more zero bytes. That gives 8, 24 and 32 bytes for kinds 2, 1 and 0, the sizes
    // the reader skips; counts is read only for kinds 0 and 1.
    QByteArray stream;
    if (kind == 2) {
      stream = QByteArray(8, 0);
    } else {
      stream = QByteArray(8, 0);
      const auto recips = static_cast<std::uint32_t>(counts->recipients.size());
      const auto attachs = static_cast<std::uint32_t>(counts->attachments.size());
      stream += Le32(recips) + Le32(attachs) + Le32(recips) + Le32(attachs);
      if (kind == 0) stream += QByteArray(8, 0);
    }
    for (const auto& [id, value] : props.All()) {
      // For an embedded item, a stored PR_ATTACH_DATA is skipped because the object entry below
      // takes its place.
      if (attachment && attachment->embedded && id == PR_ATTACH_DATA) continue;
      WriteProperty(dir, stream, id, value);
    }
    for (const auto& [key, value] : props.Named()) {
      const std::uint16_t id = m_named.IdOf(key);
      if (id) WriteProperty(dir, stream, id, value);
    }
    if (attachment && attachment->embedded) {
      // The object entry's size field is 0xFFFFFFFF. The item itself goes into a substorage with
      // the message class id, written as kind 1 with the 24-byte header.
      stream += Le32(Tag(PR_ATTACH_DATA, PT_OBJECT)) + Le32(kPropReadWrite) + Le32(0xFFFFFFFFu) + Le32(0);
      const int sub = m_file.AddStorage(dir, QStringLiteral("__substg1.0_3701000D"), GuidBytes(kMessageClassId));
      WriteMessage(sub, *attachment->embedded, 1);
    }
    m_file.AddStream(dir, QStringLiteral("__properties_version1.0"), stream);
  }

  void WriteMessage(int dir, const MapiMessage& source, int kind) {
    // Readers take an 8-bit text body in the internet code page where the item has one.
    const int outerBodyCodePage = m_bodyCodePage;
    const std::int32_t internet = source.props.Long(PR_INTERNET_CPID, 0);
    m_bodyCodePage = internet > 0 && internet != 1200 && internet != 20127 && internet != 28591 ? internet : m_codePage;
    WriteMessageProperties(dir, source, kind);
    m_bodyCodePage = outerBodyCodePage;
  }

 private:
  void WriteMessageProperties(int dir, const MapiMessage& source, int kind) {
    // Works on a copy, so the caller's item is not changed by the display lists, store mask, row
    // ids and attachment numbers set here.
    MapiMessage msg = source;
    msg.UpdateDisplayLists();
    // The Unicode bit of the store support mask follows the format, set for Unicode and cleared
    // for Ansi; other bits are kept.
    std::uint32_t mask = static_cast<std::uint32_t>(msg.props.Long(PR_STORE_SUPPORT_MASK, 0));
    if (m_format == MsgFileWriter::Format::Unicode)
      mask |= STORE_UNICODE_OK;
    else
      mask &= ~STORE_UNICODE_OK;
    msg.props.Set(PR_STORE_SUPPORT_MASK, MapiValue::Long(static_cast<std::int32_t>(mask)));

    WriteProperties(dir, msg.props, kind, &msg, nullptr);
    for (size_t i = 0; i < msg.recipients.size(); ++i) {
      MapiRecipient r = msg.recipients[i];
      if (!r.props.Has(PR_ROWID)) r.props.Set(PR_ROWID, MapiValue::Long(static_cast<std::int32_t>(i)));
      WriteChild(dir, QStringLiteral("__recip_version1.0_#") + HexName(static_cast<std::uint32_t>(i)), r.props,
                 nullptr);
    }
    for (size_t i = 0; i < msg.attachments.size(); ++i) {
      MapiAttachment a = msg.attachments[i];
      // Attachment numbers are always the index. The method is forced to embedded message when
      // there is an embedded item; otherwise an existing method is kept, or by-value is used when
      // there is none.
      a.props.Set(PR_ATTACH_NUM, MapiValue::Long(static_cast<std::int32_t>(i)));
      if (a.embedded) a.props.Set(PR_ATTACH_METHOD, MapiValue::Long(ATTACH_EMBEDDED_MSG));
      else if (!a.props.Has(PR_ATTACH_METHOD)) a.props.Set(PR_ATTACH_METHOD, MapiValue::Long(ATTACH_BY_VALUE));
      WriteChild(dir, QStringLiteral("__attach_version1.0_#") + HexName(static_cast<std::uint32_t>(i)), a.props,
                 &a);
    }
    // The name map is written once, at the top level, after everything that uses its ids.
    if (kind == 0 && !m_named.Empty()) m_named.Write(m_file);
  }

  void WriteChild(int dir, const QString& name, const MapiPropertySet& props, const MapiAttachment* attachment) {
    WriteProperties(m_file.AddStorage(dir, name), props, 2, nullptr, attachment);
  }

  int CodePageOf(std::uint16_t id) const { return id == PR_BODY ? m_bodyCodePage : m_codePage; }

  // PT_UNICODE and its multi-valued form give UTF-16; other types are encoded in the body code
  // page for PR_BODY and in the file code page otherwise.
  QByteArray EncodeText(const QString& text, std::uint16_t id, std::uint16_t type) const {
    if ((type & ~MV_FLAG) == PT_UNICODE) return Utf16(text);
    return EncodeCodePage(text, CodePageOf(id));
  }

  // The string type of a text property: an 8-bit file keeps a text its code page cannot hold
  // in the Unicode form rather than turn its characters into "?".
  std::uint16_t TextTypeOf(std::uint16_t id, const MapiValue& value) const {
    if (m_format == MsgFileWriter::Format::Unicode) return PT_UNICODE;
    const QStringList texts = value.IsMultiText() ? value.texts : QStringList{value.text};
    for (const QString& text : texts)
      if (!FitsCodePage(text, CodePageOf(id))) return PT_UNICODE;
    return PT_STRING8;
  }

  void WriteProperty(int dir, QByteArray& stream, std::uint16_t id, const MapiValue& value) {
    std::uint16_t type = value.type;
    // A text's stored type is chosen here, not taken from the value, so an Ansi file may still
    // hold PT_UNICODE texts.
    if (value.IsText()) type = TextTypeOf(id, value);
    if (value.IsMultiText()) type = MV_FLAG | TextTypeOf(id, value);
    const std::uint32_t tag = Tag(id, type);
    const QString streamName = QStringLiteral("__substg1.0_") + HexName(tag);
    const QByteArray head = Le32(tag) + Le32(kPropReadWrite);

    if (value.IsText()) {
      const QByteArray bytes = EncodeText(value.text, id, type);
      const int terminator = type == PT_UNICODE ? 2 : 1;
      // The entry's size counts a terminator that the stream does not hold. Example: "Hi" as
      // UTF-16 is a 4-byte stream with size 6; as 8-bit it is 2 bytes with size 3.
      stream += head + Le32(static_cast<std::uint32_t>(bytes.size() + terminator)) + Le32(0);
      m_file.AddStream(dir, streamName, bytes);
      return;
    }
    // Each element gets its own stream. The lengths stream lists 4 bytes per text element,
    // terminator included, or 8 bytes (size, then zero) per binary element, and the entry's size
    // is the lengths stream's size.
    if (value.IsMultiText() || type == PT_MV_BINARY) {
      QByteArray lengths;
      const qsizetype count = value.IsMultiText() ? value.texts.size() : value.binaries.size();
      for (qsizetype i = 0; i < count; ++i) {
        QByteArray element;
        if (value.IsMultiText()) {
          element = EncodeText(value.texts[i], id, type);
          element.append(QByteArray(type == PT_MV_UNICODE ? 2 : 1, 0));
          lengths += Le32(static_cast<std::uint32_t>(element.size()));
        } else {
          element = value.binaries[i];
          lengths += Le32(static_cast<std::uint32_t>(element.size())) + Le32(0);
        }
        m_file.AddStream(dir, streamName + QLatin1Char('-') + HexName(static_cast<std::uint32_t>(i)), element);
      }
      stream += head + Le32(static_cast<std::uint32_t>(lengths.size())) + Le32(0);
      m_file.AddStream(dir, streamName, lengths);
      return;
    }
    const int fixed = MapiValue::FixedSize(type);
    if (type == PT_BINARY || type == PT_CLSID || (type & MV_FLAG) || fixed == 0 || fixed > 8) {
      if (type == PT_OBJECT || type == PT_UNSPECIFIED || type == PT_NULL) return;  // nothing to store
      stream += head + Le32(static_cast<std::uint32_t>(value.data.size())) + Le32(0);
      m_file.AddStream(dir, streamName, value.data);
      return;
    }
    // Small fixed values sit in the entry itself, cut or zero-padded to 8 bytes.
    QByteArray inline8 = value.data.left(fixed);
    inline8.append(QByteArray(8 - inline8.size(), 0));
    stream += head + inline8;
  }

  CompoundFileWriter& m_file;
  MsgFileWriter::Format m_format;
  int m_codePage;
  int m_bodyCodePage = 0;  // of the message being written
  const NamedIdMap& m_named;
};

}  // namespace

bool MsgFileWriter::Write(const MapiMessage& msg, const QString& path, Format format, QString* error) {
  // The compound file is built in memory and written as every other format is, so that a killed
  // program leaves no partial file of another naming in the target.
  CompoundFileWriter file;
  file.SetClassId(CompoundFileWriter::kRoot, GuidBytes(kMessageClassId));
  NamedIdMap named;
  named.Collect(msg);
  // 8-bit texts are written in the code page the file declares for them (the message code
  // page); only the text body follows the internet code page. Texts labelled US-ASCII or
  // Latin-1 are written as Windows-1252, their superset, so that typographic quotes and dashes
  // survive; the labels follow.
  const std::int32_t declared = msg.props.Long(PR_MESSAGE_CODEPAGE, 0);
  // The file code page is the declared message code page, unless that is missing or UTF-16; then
  // the item's own code page is used.
  int codePage = declared > 0 && declared != 1200 ? declared : msg.CodePage();
  const MapiMessage* source = &msg;
  MapiMessage relabelled;
  // Only the Ansi format relabels, and only the top-level item's two labels. PR_MESSAGE_CODEPAGE
  // is then set to the page the texts are written in.
  if (format == Format::Ansi) {
    if (codePage == 20127 || codePage == 28591) codePage = 1252;
    relabelled = msg;
    for (std::uint16_t id : {PR_INTERNET_CPID, PR_MESSAGE_CODEPAGE})
      if (relabelled.props.Long(id, 0) == 20127 || relabelled.props.Long(id, 0) == 28591)
        relabelled.props.Set(id, MapiValue::Long(1252));
    relabelled.props.Set(PR_MESSAGE_CODEPAGE, MapiValue::Long(codePage));
    source = &relabelled;
  }
  // A single writer covers the whole tree and shares the name map, so embedded items use the same
  // ids.
  StorageWriter writer(file, format, codePage, named);
  writer.WriteMessage(CompoundFileWriter::kRoot, *source, 0);
  QByteArray bytes;
  // When the in-memory file cannot be finished, nothing is written to path.
  if (!file.Finish(&bytes)) {
    if (error) *error = QStringLiteral("Cannot write the message file \"%1\".").arg(path);
    return false;
  }
  return WriteWholeFile(path, bytes.constData(), bytes.size(), error);
}

}  // namespace mapi
