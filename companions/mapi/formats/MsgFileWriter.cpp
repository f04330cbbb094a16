#include "companions/mapi/formats/MsgFileWriter.h"

#include "companions/mapi/formats/CodePageText.h"
#include "companions/mapi/formats/ItemContent.h"

#include <QFile>
#include <QtEndian>

// GLib headers use "signals" as a name; Qt defines it as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-utils.h>
#pragma pop_macro("signals")

#include <array>
#include <mutex>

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
  void Collect(const MapiMessage& msg) {
    Add(msg.props);
    for (const MapiRecipient& r : msg.recipients) Add(r.props);
    for (const MapiAttachment& a : msg.attachments) {
      Add(a.props);
      if (a.embedded) Collect(*a.embedded);
    }
  }
  std::uint16_t IdOf(const NamedPropertyKey& key) const {
    for (size_t i = 0; i < m_keys.size(); ++i)
      if (m_keys[i] == key) return static_cast<std::uint16_t>(0x8000 + i);
    return 0;
  }
  bool Empty() const { return m_keys.empty(); }

  // Writes the name-to-id mapping storage.
  bool Write(GsfOutfile* root) const;

 private:
  void Add(const MapiPropertySet& props) {
    for (const auto& [key, value] : props.Named()) {
      Q_UNUSED(value);
      if (m_keys.size() >= 0x7FFF) return;
      if (IdOf(key) == 0) m_keys.push_back(key);
    }
  }
  std::vector<NamedPropertyKey> m_keys;
};

bool WriteStream(GsfOutfile* parent, const QString& name, const QByteArray& data) {
  GsfOutput* child = gsf_outfile_new_child(parent, name.toUtf8().constData(), FALSE);
  if (!child) return false;
  bool ok = data.isEmpty() || gsf_output_write(child, static_cast<size_t>(data.size()),
                                               reinterpret_cast<const guint8*>(data.constData()));
  ok = gsf_output_close(child) && ok;
  g_object_unref(child);
  return ok;
}

bool NamedIdMap::Write(GsfOutfile* root) const {
  GsfOutput* storage = gsf_outfile_new_child(root, "__nameid_version1.0", TRUE);
  if (!storage) return false;
  GsfOutfile* dir = GSF_OUTFILE(storage);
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
    const int bucket = static_cast<int>((hashBase ^ ((guidIndex << 1) | kind)) % 0x1F);
    buckets[bucket] += Le32(hashBase) + Le32(indexAndKind);
  }
  bool ok = WriteStream(dir, QStringLiteral("__substg1.0_00020102"), guids)
            && WriteStream(dir, QStringLiteral("__substg1.0_00030102"), entries)
            && WriteStream(dir, QStringLiteral("__substg1.0_00040102"), strings);
  for (const auto& [bucket, data] : buckets)
    ok = ok && WriteStream(dir, QStringLiteral("__substg1.0_") + HexName(((0x1000u + bucket) << 16) | 0x0102u), data);
  ok = gsf_output_close(storage) && ok;
  g_object_unref(storage);
  return ok;
}

class StorageWriter {
 public:
  StorageWriter(MsgFileWriter::Format format, int codePage, const NamedIdMap& named)
      : m_format(format), m_codePage(codePage), m_named(named) {}

  // kind: 0 top-level message, 1 embedded message, 2 recipient or attachment.
  bool WriteProperties(GsfOutfile* dir, const MapiPropertySet& props, int kind,
                       const MapiMessage* counts, const MapiAttachment* attachment) {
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
    bool ok = true;
    for (const auto& [id, value] : props.All()) {
      if (attachment && attachment->embedded && id == PR_ATTACH_DATA) continue;
      ok = WriteProperty(dir, stream, id, value) && ok;
    }
    for (const auto& [key, value] : props.Named()) {
      const std::uint16_t id = m_named.IdOf(key);
      if (id) ok = WriteProperty(dir, stream, id, value) && ok;
    }
    if (attachment && attachment->embedded) {
      stream += Le32(Tag(PR_ATTACH_DATA, PT_OBJECT)) + Le32(kPropReadWrite) + Le32(0xFFFFFFFFu) + Le32(0);
      GsfOutput* sub = gsf_outfile_new_child(dir, "__substg1.0_3701000D", TRUE);
      if (!sub) return false;
      gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(sub),
                                     reinterpret_cast<const guint8*>(GuidBytes(kMessageClassId).constData()));
      ok = WriteMessage(GSF_OUTFILE(sub), *attachment->embedded, 1) && ok;
      ok = gsf_output_close(sub) && ok;
      g_object_unref(sub);
    }
    return WriteStream(dir, QStringLiteral("__properties_version1.0"), stream) && ok;
  }

  bool WriteMessage(GsfOutfile* dir, const MapiMessage& source, int kind) {
    // Readers take an 8-bit text body in the internet code page where the item has one.
    const int outerBodyCodePage = m_bodyCodePage;
    const std::int32_t internet = source.props.Long(PR_INTERNET_CPID, 0);
    m_bodyCodePage = internet > 0 && internet != 1200 && internet != 20127 && internet != 28591 ? internet : m_codePage;
    const bool written = WriteMessageProperties(dir, source, kind);
    m_bodyCodePage = outerBodyCodePage;
    return written;
  }

 private:
  bool WriteMessageProperties(GsfOutfile* dir, const MapiMessage& source, int kind) {
    MapiMessage msg = source;
    msg.UpdateDisplayLists();
    std::uint32_t mask = static_cast<std::uint32_t>(msg.props.Long(PR_STORE_SUPPORT_MASK, 0));
    if (m_format == MsgFileWriter::Format::Unicode)
      mask |= STORE_UNICODE_OK;
    else
      mask &= ~STORE_UNICODE_OK;
    msg.props.Set(PR_STORE_SUPPORT_MASK, MapiValue::Long(static_cast<std::int32_t>(mask)));

    bool ok = WriteProperties(dir, msg.props, kind, &msg, nullptr);
    for (size_t i = 0; i < msg.recipients.size(); ++i) {
      MapiRecipient r = msg.recipients[i];
      if (!r.props.Has(PR_ROWID)) r.props.Set(PR_ROWID, MapiValue::Long(static_cast<std::int32_t>(i)));
      ok = WriteChild(dir, QStringLiteral("__recip_version1.0_#") + HexName(static_cast<std::uint32_t>(i)),
                      r.props, nullptr) && ok;
    }
    for (size_t i = 0; i < msg.attachments.size(); ++i) {
      MapiAttachment a = msg.attachments[i];
      a.props.Set(PR_ATTACH_NUM, MapiValue::Long(static_cast<std::int32_t>(i)));
      if (a.embedded) a.props.Set(PR_ATTACH_METHOD, MapiValue::Long(ATTACH_EMBEDDED_MSG));
      else if (!a.props.Has(PR_ATTACH_METHOD)) a.props.Set(PR_ATTACH_METHOD, MapiValue::Long(ATTACH_BY_VALUE));
      ok = WriteChild(dir, QStringLiteral("__attach_version1.0_#") + HexName(static_cast<std::uint32_t>(i)),
                      a.props, &a) && ok;
    }
    if (kind == 0 && !m_named.Empty()) ok = m_named.Write(dir) && ok;
    return ok;
  }

  bool WriteChild(GsfOutfile* dir, const QString& name, const MapiPropertySet& props,
                  const MapiAttachment* attachment) {
    GsfOutput* child = gsf_outfile_new_child(dir, name.toUtf8().constData(), TRUE);
    if (!child) return false;
    bool ok = WriteProperties(GSF_OUTFILE(child), props, 2, nullptr, attachment);
    ok = gsf_output_close(child) && ok;
    g_object_unref(child);
    return ok;
  }

  int CodePageOf(std::uint16_t id) const { return id == PR_BODY ? m_bodyCodePage : m_codePage; }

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

  bool WriteProperty(GsfOutfile* dir, QByteArray& stream, std::uint16_t id, const MapiValue& value) {
    std::uint16_t type = value.type;
    if (value.IsText()) type = TextTypeOf(id, value);
    if (value.IsMultiText()) type = MV_FLAG | TextTypeOf(id, value);
    const std::uint32_t tag = Tag(id, type);
    const QString streamName = QStringLiteral("__substg1.0_") + HexName(tag);
    const QByteArray head = Le32(tag) + Le32(kPropReadWrite);

    if (value.IsText()) {
      const QByteArray bytes = EncodeText(value.text, id, type);
      const int terminator = type == PT_UNICODE ? 2 : 1;
      stream += head + Le32(static_cast<std::uint32_t>(bytes.size() + terminator)) + Le32(0);
      return WriteStream(dir, streamName, bytes);
    }
    if (value.IsMultiText() || type == PT_MV_BINARY) {
      QByteArray lengths;
      bool ok = true;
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
        ok = WriteStream(dir, streamName + QLatin1Char('-') + HexName(static_cast<std::uint32_t>(i)), element) && ok;
      }
      stream += head + Le32(static_cast<std::uint32_t>(lengths.size())) + Le32(0);
      return WriteStream(dir, streamName, lengths) && ok;
    }
    const int fixed = MapiValue::FixedSize(type);
    if (type == PT_BINARY || type == PT_CLSID || (type & MV_FLAG) || fixed == 0 || fixed > 8) {
      if (type == PT_OBJECT || type == PT_UNSPECIFIED || type == PT_NULL) return true;  // nothing to store
      stream += head + Le32(static_cast<std::uint32_t>(value.data.size())) + Le32(0);
      return WriteStream(dir, streamName, value.data);
    }
    QByteArray inline8 = value.data.left(fixed);
    inline8.append(QByteArray(8 - inline8.size(), 0));
    stream += head + inline8;
    return true;
  }

  MsgFileWriter::Format m_format;
  int m_codePage;
  int m_bodyCodePage = 0;  // of the message being written
  const NamedIdMap& m_named;
};

}  // namespace

bool MsgFileWriter::Write(const MapiMessage& msg, const QString& path, Format format, QString* error) {
  static std::once_flag gsfInit;
  std::call_once(gsfInit, [] { gsf_init(); });

  // The compound file is built in memory and written as every other format is: libgsf's own file
  // output would leave a hidden temporary file of its naming in the target when the program is
  // killed, which no later run knows to remove.
  GsfOutput* sink = gsf_output_memory_new();
  GsfOutfile* root = gsf_outfile_msole_new(sink);
  gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(root),
                                 reinterpret_cast<const guint8*>(GuidBytes(kMessageClassId).constData()));
  NamedIdMap named;
  named.Collect(msg);
  // 8-bit texts are written in the code page the file declares for them (the message code
  // page); only the text body follows the internet code page. Texts labelled US-ASCII or
  // Latin-1 are written as Windows-1252, their superset, so that typographic quotes and dashes
  // survive; the labels follow.
  const std::int32_t declared = msg.props.Long(PR_MESSAGE_CODEPAGE, 0);
  int codePage = declared > 0 && declared != 1200 ? declared : msg.CodePage();
  const MapiMessage* source = &msg;
  MapiMessage relabelled;
  if (format == Format::Ansi) {
    if (codePage == 20127 || codePage == 28591) codePage = 1252;
    relabelled = msg;
    for (std::uint16_t id : {PR_INTERNET_CPID, PR_MESSAGE_CODEPAGE})
      if (relabelled.props.Long(id, 0) == 20127 || relabelled.props.Long(id, 0) == 28591)
        relabelled.props.Set(id, MapiValue::Long(1252));
    relabelled.props.Set(PR_MESSAGE_CODEPAGE, MapiValue::Long(codePage));
    source = &relabelled;
  }
  StorageWriter writer(format, codePage, named);
  bool ok = writer.WriteMessage(root, *source, 0);
  ok = gsf_output_close(GSF_OUTPUT(root)) && ok;
  g_object_unref(root);
  if (!gsf_output_is_closed(sink)) ok = gsf_output_close(sink) && ok;
  if (ok) {
    const auto* bytes = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(sink));
    const auto size = gsf_output_size(sink);
    ok = WriteWholeFile(path, reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(size), error);
  } else if (error) {
    *error = QStringLiteral("Cannot write the message file \"%1\".").arg(path);
  }
  g_object_unref(sink);
  return ok;
}

}  // namespace mapi
