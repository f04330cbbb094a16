/*
 * Builds deterministic sample content for the PST writer's tests. Subjects, bodies and attachment
 * bytes are computed only from folder and message numbers, and MakeMessage assembles whole
 * messages from them under the counts in Options. A second part makes oversized plain, HTML and
 * compressed-RTF bodies and the three messages that carry them. Every value is a pure function of
 * its arguments, so a reader can rebuild what was written and compare it, and each run yields the
 * same messages.
 */
#include "PstSampleContent.h"

#include <QtEndian>

namespace pelinor::pst::sample {

// A fixed GUID, so named properties keyed by it keep the same identity in every run and every
// file.
QUuid SampleSet() { return QUuid(0x1B3C5D7E, 0x2468, 0x4ACE, 0x8B, 0x1D, 0x3F, 0x50, 0x72, 0x94, 0xB6, 0xD8); }

QString Subject(int folder, int index) {
  // Mixes accented Latin, typographic, check-mark and Japanese characters so subjects exercise
  // non-ASCII string storage; folder and index keep each subject unique, e.g. folder 2, index 3
  // puts "2/3" in the text.
  return QStringLiteral("Grüße %1/%2 – Ærø ✓ 日本").arg(folder).arg(index);
}

QString Body(int folder, int index, int length) {
  QString body = QStringLiteral("Body of message %1 in folder %2: Ünïcödé text ™ ").arg(index).arg(folder);
  while (body.size() < length) body += QStringLiteral("lorem ipsum dolor sit amet ");
  return body;
}

QByteArray AttachmentData(int folder, int index, int attachment, int size) {
  QByteArray data(size, '\0');
  // Seeds from all three numbers so each attachment's bytes differ, e.g. folder 2, index 3,
  // attachment 1 gives 15838 + 314187 + 31 + 1 = 330057.
  std::uint32_t x = static_cast<std::uint32_t>(folder * 7919 + index * 104729 + attachment * 31 + 1);
  for (int i = 0; i < size; ++i) {
    // Each step multiplies and adds modulo 2^32 and keeps the top byte; from seed 1 the state
    // becomes 1103527590 and the first byte is 1103527590 >> 24 = 65.
    x = x * 1103515245u + 12345u;
    data[i] = static_cast<char>(x >> 24);
  }
  return data;
}

PstMessage MakeMessage(int folder, int index, const Options& options) {
  PstMessage m;
  m.properties.Set(prop::kMessageClass, PropertyValue::String(QStringLiteral("IPM.Note")));
  m.properties.Set(prop::kSubject, PropertyValue::String(Subject(folder, index)));
  m.properties.Set(prop::kBody, PropertyValue::String(Body(folder, index, options.bodyBytes)));
  m.properties.Set(prop::kSenderName, PropertyValue::String(QStringLiteral("Sender Søren")));
  m.properties.Set(prop::kSentRepresentingName, PropertyValue::String(QStringLiteral("Sender Søren")));
  // Both times grow by 10,000,000 per index, so the times follow message order, and submit and
  // delivery time hold the same value.
  m.properties.Set(prop::kClientSubmitTime, PropertyValue::FileTime(132000000000000000ULL + static_cast<std::uint64_t>(index) * 10000000ULL));
  m.properties.Set(prop::kMessageDeliveryTime, PropertyValue::FileTime(132000000000000000ULL + static_cast<std::uint64_t>(index) * 10000000ULL));
  m.properties.Set(prop::kImportance, PropertyValue::Int32(1));
  // Odd indexes are marked read and even ones left unread, so both states appear in every folder.
  m.properties.Set(prop::kMessageFlags, PropertyValue::Int32(index % 2 ? static_cast<std::int32_t>(kMessageFlagRead) : 0));
  // Two named properties in the sample set, one keyed by name and one by number, whose values come
  // from the message's position so the reader can tell which message each belongs to.
  m.properties.SetNamed(NamedPropertyKey::ByName(SampleSet(), QStringLiteral("SampleKey")),
                        PropertyValue::String(QStringLiteral("key-%1-%2").arg(folder).arg(index)));
  m.properties.SetNamed(NamedPropertyKey::ById(SampleSet(), 0x1234), PropertyValue::Int32(index));
  for (int r = 0; r < options.recipients; ++r) {
    PstRecipient rec;
    rec.properties.Set(prop::kDisplayName, PropertyValue::String(QStringLiteral("Empfänger %1").arg(r)));
    rec.properties.Set(prop::kEmailAddress, PropertyValue::String(QStringLiteral("rcpt%1@example.org").arg(r)));
    rec.properties.Set(prop::kAddressType, PropertyValue::String(QStringLiteral("SMTP")));
    // Only the first recipient gets type 1; every further one gets 2.
    rec.properties.Set(prop::kRecipientType, PropertyValue::Int32(r == 0 ? 1 : 2));
    m.recipients.push_back(rec);
  }
  for (int a = 0; a < options.attachments; ++a) {
    PstAttachment att;
    // Each attachment's bytes come from its own seed, so a mix-up between attachments or between
    // messages shows in a comparison.
    att.data = AttachmentData(folder, index, a, options.attachmentBytes);
    att.properties.Set(prop::kAttachFilename, PropertyValue::String(QStringLiteral("file%1.bin").arg(a)));
    att.properties.Set(prop::kAttachLongFilename, PropertyValue::String(QStringLiteral("Datei %1 – ä.bin").arg(a)));
    att.properties.Set(prop::kDisplayName, PropertyValue::String(QStringLiteral("Datei %1 – ä.bin").arg(a)));
    m.attachments.push_back(att);
  }
  // The embedded message goes after the data attachments. Its attachment holds no data of its own,
  // only the inner message, which carries one recipient and one attachment so both kinds of child
  // are nested one level down.
  if (options.embedded) {
    PstAttachment att;
    auto inner = std::make_shared<PstMessage>();
    inner->properties.Set(prop::kMessageClass, PropertyValue::String(QStringLiteral("IPM.Note")));
    inner->properties.Set(prop::kSubject, PropertyValue::String(QStringLiteral("Eingebettet %1 ✉").arg(index)));
    inner->properties.Set(prop::kBody, PropertyValue::String(QStringLiteral("Inner body ö")));
    PstRecipient rec;
    rec.properties.Set(prop::kDisplayName, PropertyValue::String(QStringLiteral("Inner Recipient")));
    rec.properties.Set(prop::kEmailAddress, PropertyValue::String(QStringLiteral("inner@example.org")));
    inner->recipients.push_back(rec);
    PstAttachment innerAtt;
    innerAtt.data = QByteArray("inner attachment data");
    innerAtt.properties.Set(prop::kAttachLongFilename, PropertyValue::String(QStringLiteral("inner.txt")));
    inner->attachments.push_back(innerAtt);
    att.embedded = inner;
    att.properties.Set(prop::kDisplayName, PropertyValue::String(QStringLiteral("Eingebettet %1 ✉").arg(index)));
    m.attachments.push_back(att);
  }
  return m;
}

QByteArray CompressedRtf(const QByteArray& rtf) {
  QByteArray data;
  data.reserve(rtf.size() + rtf.size() / 8 + 1);
  // Puts a zero control byte, meaning eight literals, before each 8-byte chunk; a 20-byte RTF
  // becomes chunks of 8, 8 and 4 behind three control bytes, 23 bytes, which the reserve above
  // matches exactly (20 + 2 + 1).
  for (qsizetype i = 0; i < rtf.size(); i += 8) data += '\0' + rtf.mid(i, 8);  // a control byte of 8 literals
  quint32 crc = 0;  // as the format computes it: no start or final inversion
  // The CRC covers only the stream built above, not the header that follows.
  for (const char c : data) {
    crc ^= quint8(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (crc & 1 ? 0xEDB88320u : 0u);
  }
  // Header fields, little-endian: the size counted after the first field (stream plus the 12
  // remaining header bytes, 35 in the example), the raw RTF size (20), the magic and the CRC.
  QByteArray stored(16, '\0');
  qToLittleEndian<quint32>(quint32(data.size() + 12), stored.data());
  qToLittleEndian<quint32>(quint32(rtf.size()), stored.data() + 4);
  qToLittleEndian<quint32>(0x75465A4C, stored.data() + 8);  // "LZFu"
  qToLittleEndian<quint32>(crc, stored.data() + 12);
  return stored + data;
}

BigBodies MakeBigBodies(int bytes) {
  BigBodies bodies;
  bodies.text = QStringLiteral("BEGIN plain\r\n");
  bodies.html = "<html><head><meta charset=\"utf-8\"></head><body><p>BEGIN html</p>\r\n";
  bodies.rtf = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0 Arial;}}\\f0 BEGIN rtf\\par\r\n";
  // The text is stored as UTF-16, so its length is doubled against the byte target, while the HTML
  // and RTF loops count bytes directly; the END markers come after the loops, so each body ends
  // slightly past bytes.
  for (int line = 0; bodies.text.size() * 2 < bytes; ++line)
    bodies.text += QStringLiteral("Line %1: déjà vu – ✓ 日本\r\n").arg(line, 6, 10, QLatin1Char('0'));
  for (int line = 0; bodies.html.size() < bytes; ++line)
    bodies.html += QStringLiteral("<p>Line %1: déjà vu – ✓ 日本</p>\r\n").arg(line, 6, 10, QLatin1Char('0')).toUtf8();
  for (int line = 0; bodies.rtf.size() < bytes; ++line)
    bodies.rtf += "Line " + QByteArray::number(line).rightJustified(6, '0') + ": d\\'e9j\\'e0 vu\\par\r\n";
  bodies.text += QStringLiteral("END plain\r\n");
  bodies.html += "<p>END html</p></body></html>";
  bodies.rtf += "END rtf\\par}";
  return bodies;
}

std::vector<PstMessage> BigBodies::Messages() const {
  std::vector<PstMessage> messages;
  // The count of messages built so far picks the body: the first gets the text, the second the
  // HTML, the third the compressed RTF, so each message carries exactly one body kind.
  for (const char* subject : {"plain", "html", "rtf"}) {
    PstMessage m;
    m.properties.Set(prop::kMessageClass, PropertyValue::String(QStringLiteral("IPM.Note")));
    m.properties.Set(prop::kSubject, PropertyValue::String(QString::fromLatin1(subject)));
    // All three messages share one submit time.
    m.properties.Set(prop::kClientSubmitTime, PropertyValue::FileTime(132000000000000000ULL));
    if (messages.size() == 0) m.properties.Set(prop::kBody, PropertyValue::String(text));
    if (messages.size() == 1) {
      m.properties.Set(prop::kBodyHtml, PropertyValue::Binary(html));
      m.properties.Set(0x3FDE, PropertyValue::Int32(65001));  // the HTML's code page: UTF-8
    }
    if (messages.size() == 2) m.properties.Set(prop::kRtfCompressed, PropertyValue::Binary(CompressedRtf(rtf)));
    messages.push_back(std::move(m));
  }
  return messages;
}

}  // namespace pelinor::pst::sample
