/*
 * Reads an OLE compound file message into a MapiMessage through libgsf. Read opens the file and
 * runs one Reader. The Reader first loads the named-property map from the root, then ReadMessage
 * reads the item's property stream and its recipient and attachment storages, and recurses into
 * embedded messages stored as object attachments. Two pieces of Reader state persist across that
 * whole walk: the map from ids 0x8000 and up to named keys, used for the item and every embedded
 * item, and the current 8-bit code page, which a later storage inherits when it declares none.
 */
#include "companions/mapi/formats/MsgFileReader.h"

#include "companions/mapi/formats/CodePageText.h"

#include <QFile>
#include <QStringDecoder>
#include <QtEndian>

// GLib headers use "signals" as a name; Qt defines it as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-utils.h>
#pragma pop_macro("signals")

#include <mutex>

namespace mapi {

namespace {

// Streams of 2 GiB or more are not read; ReadChild gives empty bytes for them, as for a stream of
// size zero.
constexpr qint64 kMaxStream = qint64(1) << 31;

// Reads dir's named child stream whole and releases the child. found tells a missing stream apart
// from an empty one; a failed read also yields empty bytes.
QByteArray ReadChild(GsfInfile* dir, const QString& name, bool* found = nullptr) {
  GsfInput* input = gsf_infile_child_by_name(dir, name.toUtf8().constData());
  if (found) *found = input != nullptr;
  if (!input) return QByteArray();
  QByteArray data;
  const gsf_off_t size = gsf_input_size(input);
  if (size > 0 && size < kMaxStream) {
    data.resize(static_cast<qsizetype>(size));
    if (!gsf_input_read(input, static_cast<size_t>(size), reinterpret_cast<guint8*>(data.data()))) data.clear();
  }
  g_object_unref(input);
  return data;
}

// Eight upper-case hex digits, zero-padded, as used in stream names: 0xABC gives "00000ABC".
QString HexName(std::uint32_t value) { return QString::number(value, 16).toUpper().rightJustified(8, QLatin1Char('0')); }

// Inverse of GuidBytes' Windows layout: the first three fields little-endian, the last eight bytes
// in order; b must hold 16 bytes.
QUuid GuidFromBytes(const char* b) {
  return QUuid(qFromLittleEndian<quint32>(b), qFromLittleEndian<quint16>(b + 4), qFromLittleEndian<quint16>(b + 6),
               uchar(b[8]), uchar(b[9]), uchar(b[10]), uchar(b[11]), uchar(b[12]), uchar(b[13]), uchar(b[14]),
               uchar(b[15]));
}

// UTF-16 bytes as text, cut at the first NUL; an odd last byte is dropped.
QString Utf16Text(const QByteArray& bytes) {
  QString text(reinterpret_cast<const QChar*>(bytes.constData()), bytes.size() / 2);
  const qsizetype nul = text.indexOf(QChar(0));
  return nul >= 0 ? text.left(nul) : text;
}

class Reader {
 public:
  // Fills m_names from three streams: GUIDs, 8-byte entries and string names. An entry's high 16
  // bits give its id as an offset from 0x8000, bits 1 to 15 pick the GUID (1 and 2 fixed, 3 onward
  // indexing the GUID stream), and bit 0 marks a string name. Example: indexAndKind 0x00050005 is
  // a string name under GUID index 2, stored as id 0x8005. A missing storage is not an error.
  bool ReadNameMap(GsfInfile* root) {
    GsfInput* storage = gsf_infile_child_by_name(root, "__nameid_version1.0");
    if (!storage) return true;
    GsfInfile* dir = GSF_INFILE(storage);
    const QByteArray guids = ReadChild(dir, QStringLiteral("__substg1.0_00020102"));
    const QByteArray entries = ReadChild(dir, QStringLiteral("__substg1.0_00030102"));
    const QByteArray strings = ReadChild(dir, QStringLiteral("__substg1.0_00040102"));
    for (qsizetype at = 0; at + 8 <= entries.size(); at += 8) {
      const quint32 nameOrOffset = qFromLittleEndian<quint32>(entries.constData() + at);
      const quint32 indexAndKind = qFromLittleEndian<quint32>(entries.constData() + at + 4);
      NamedPropertyKey key;
      const quint32 guidIndex = (indexAndKind >> 1) & 0x7FFF;
      if (guidIndex == 1) key.guid = QUuid(QStringLiteral("{00020328-0000-0000-C000-000000000046}"));
      else if (guidIndex == 2) key.guid = QUuid(QStringLiteral("{00020329-0000-0000-C000-000000000046}"));
      else if (qsizetype(guidIndex - 3) * 16 + 16 <= guids.size()) key.guid = GuidFromBytes(guids.constData() + (guidIndex - 3) * 16);
      else continue;
      key.isString = indexAndKind & 1;
      if (key.isString) {
        // A string entry's offset points at a 32-bit byte length followed by that many UTF-16
        // bytes; an offset past the stream drops the entry.
        if (qsizetype(nameOrOffset) + 4 > strings.size()) continue;
        const quint32 length = qFromLittleEndian<quint32>(strings.constData() + nameOrOffset);
        key.name = Utf16Text(strings.mid(nameOrOffset + 4, length));
      } else {
        key.lid = nameOrOffset;
      }
      m_names[static_cast<std::uint16_t>(0x8000 + (indexAndKind >> 16))] = key;
    }
    g_object_unref(storage);
    return true;
  }

  // Files that hold their 8-bit body in the message code page although the internet code page
  // is UTF-8 exist too: bytes that are not UTF-8 are read in the message code page.
  static bool IsBodyText(const QByteArray& bytes, int codePage) {
    if (codePage != 65001) return true;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)utf8.decode(bytes);
    return !utf8.hasError();
  }

  // headerSize: 32 for the top-level message, 24 for an embedded one, 8 for recipients and attachments.
  bool ReadProperties(GsfInfile* dir, int headerSize, MapiPropertySet* props, std::shared_ptr<MapiMessage>* embedded) {
    // Each 16-byte entry after the header holds a tag, flags, and either the value itself or, for
    // variable types, a size whose data is in a stream named after the tag. Fails only when the
    // property stream is missing.
    bool found = false;
    const QByteArray stream = ReadChild(dir, QStringLiteral("__properties_version1.0"), &found);
    if (!found) return false;
    // The code page first: 8-bit texts are decoded with it. The message code page names the
    // 8-bit texts' code page; the internet code page stands in when it is missing.
    int internetCodePage = 0;
    int messageCodePage = 0;
    // A first pass reads just the code page entries, so the second pass decodes every text with
    // them whatever the entry order. Zero, negative and UTF-16 (1200) values are ignored.
    for (qsizetype at = headerSize; at + 16 <= stream.size(); at += 16) {
      const quint32 tag = qFromLittleEndian<quint32>(stream.constData() + at);
      const qint32 cp = qFromLittleEndian<qint32>(stream.constData() + at + 8);
      if (cp <= 0 || cp == 1200) continue;
      if (tag == Tag(PR_MESSAGE_CODEPAGE, PT_LONG)) messageCodePage = cp;
      if (tag == Tag(PR_INTERNET_CPID, PT_LONG)) internetCodePage = cp;
    }
    // When neither code page is declared, m_codePage keeps its earlier value (1252 at first), so
    // children inherit the item's code page.
    if (messageCodePage > 0) m_codePage = messageCodePage;
    else if (internetCodePage > 0) m_codePage = internetCodePage;
    // An 8-bit text body is in the internet code page where there is one.
    const int bodyCodePage = internetCodePage > 0 ? internetCodePage : m_codePage;
    for (qsizetype at = headerSize; at + 16 <= stream.size(); at += 16) {
      const quint32 tag = qFromLittleEndian<quint32>(stream.constData() + at);
      const std::uint16_t type = TagType(tag);
      std::uint16_t id = TagId(tag);
      const QString streamName = QStringLiteral("__substg1.0_") + HexName(tag);
      // An embedded message is a substorage read with the 24-byte header, taken only where the
      // caller asks for one; a failed read leaves *embedded as it was.
      if (id == PR_ATTACH_DATA && type == PT_OBJECT) {
        if (!embedded) continue;
        GsfInput* sub = gsf_infile_child_by_name(dir, streamName.toUtf8().constData());
        if (!sub) continue;
        auto inner = std::make_shared<MapiMessage>();
        if (ReadMessage(GSF_INFILE(sub), 24, inner.get())) *embedded = inner;
        g_object_unref(sub);
        continue;
      }
      MapiValue value;
      value.type = type;
      const int fixed = MapiValue::FixedSize(type);
      if (type == PT_UNICODE) {
        value.text = Utf16Text(ReadChild(dir, streamName));
      } else if (type == PT_STRING8) {
        QByteArray bytes = ReadChild(dir, streamName);
        const qsizetype nul = bytes.indexOf('\0');
        if (nul >= 0) bytes.truncate(nul);
        // Only PR_BODY can use the body code page, and only when IsBodyText accepts its bytes.
        value.text = DecodeCodePage(bytes, id == PR_BODY && IsBodyText(bytes, bodyCodePage) ? bodyCodePage : m_codePage);
      } else if (type == PT_MV_UNICODE || type == PT_MV_STRING8 || type == PT_MV_BINARY) {
        // The lengths stream sets the element count, at 8 bytes per binary entry and 4 per text.
        // Element i is its own stream, named with "-" and i in hex appended. Example: 12 bytes of
        // lengths for PT_MV_UNICODE mean elements -00000000 to -00000002.
        const QByteArray lengths = ReadChild(dir, streamName);
        const int step = type == PT_MV_BINARY ? 8 : 4;
        for (qsizetype i = 0; (i + 1) * step <= lengths.size(); ++i) {
          const QByteArray element = ReadChild(dir, streamName + QLatin1Char('-') + HexName(static_cast<std::uint32_t>(i)));
          if (type == PT_MV_BINARY) value.binaries << element;
          else if (type == PT_MV_UNICODE) value.texts << Utf16Text(element);
          else value.texts << DecodeCodePage(element.left(element.indexOf('\0') >= 0 ? element.indexOf('\0') : element.size()), m_codePage);
        }
      } else if (type == PT_BINARY || type == PT_CLSID || (type & MV_FLAG) || fixed == 0 || fixed > 8) {
        value.data = ReadChild(dir, streamName);
      } else {
        // A fixed value of size n is the first n of the entry's 8 value bytes.
        value.data = stream.mid(at + 8, fixed);
      }
      // A named id missing from the name map is dropped, since it has no key to be stored under.
      if (id >= 0x8000) {
        const auto name = m_names.find(id);
        if (name != m_names.end()) props->SetNamed(name->second, value);
        continue;
      }
      props->Set(id, value);
    }
    return true;
  }

  // A missing property stream fails the item. A child whose properties fail to read is skipped.
  bool ReadMessage(GsfInfile* dir, int headerSize, MapiMessage* msg) {
    if (!ReadProperties(dir, headerSize, &msg->props, nullptr)) return false;
    const int count = gsf_infile_num_children(dir);
    std::map<QString, GsfInput*> children;  // in name order, which is the numbering order
    for (int i = 0; i < count; ++i) {
      const char* name = gsf_infile_name_by_index(dir, i);
      if (name) children[QString::fromUtf8(name)] = gsf_infile_child_by_index(dir, i);
    }
    for (auto& [name, child] : children) {
      if (!child) continue;
      if (name.startsWith(QLatin1String("__recip_version1.0_#"))) {
        MapiRecipient r;
        if (ReadProperties(GSF_INFILE(child), 8, &r.props, nullptr)) msg->recipients.push_back(r);
      } else if (name.startsWith(QLatin1String("__attach_version1.0_#"))) {
        MapiAttachment a;
        if (ReadProperties(GSF_INFILE(child), 8, &a.props, &a.embedded)) msg->attachments.push_back(a);
      }
      g_object_unref(child);
    }
    return true;
  }

 private:
  std::map<std::uint16_t, NamedPropertyKey> m_names;
  int m_codePage = 1252;
};

}  // namespace

bool MsgFileReader::Read(const QString& path, MapiMessage* msg, QString* error) {
  static std::once_flag gsfInit;
  std::call_once(gsfInit, [] { gsf_init(); });
  GError* gerr = nullptr;
  GsfInput* input = gsf_input_stdio_new(QFile::encodeName(path).constData(), &gerr);
  GsfInfile* root = input ? gsf_infile_msole_new(input, &gerr) : nullptr;
  bool ok = false;
  if (root) {
    Reader reader;
    *msg = MapiMessage();
    // The name map must be read first: ReadProperties resolves named ids against it.
    ok = reader.ReadNameMap(root) && reader.ReadMessage(root, 32, msg);
    g_object_unref(root);
  }
  if (input) g_object_unref(input);
  if (!ok && error)
    *error = QStringLiteral("Cannot read the message file \"%1\"%2").arg(path, gerr ? QStringLiteral(": ") + QString::fromUtf8(gerr->message) : QStringLiteral("."));
  if (gerr) g_error_free(gerr);
  return ok;
}

}  // namespace mapi
