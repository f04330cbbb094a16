/*
 * Turns values into the little-endian layout described in the header and back, and loads or saves
 * whole data files. The writer only appends to one growing buffer, which the caller takes from
 * Bytes(). The reader walks a cursor through its own copy of a buffer, and every read goes through
 * Take, which sets a failure flag that stays set. A caller can therefore chain reads and test
 * Failed() once at the end. The writer produces only the tagged UTF-16 text form, while the reader
 * also accepts 8-bit texts.
 */
#include "jobs/DataArchive.h"

#include "engine/records/TextDecoding.h"
#include "platform/Folders.h"
#include "platform/SettingsFile.h"
#include "util/TextHelpers.h"
#include "util/WholeFile.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <cstring>

namespace {
// Starts a tagged text, and inside a length field says that a wider length form follows.
constexpr quint8 kTagByte = 0xFF;
// Converted to little-endian before it is written, so it appears in the file as FE FF right after
// the leading tag byte.
constexpr quint16 kUnicodeTag = 0xFFFE;
}  // namespace

void CDataArchiveWriter::Append(const void* data, int size) {
  m_bytes.append(static_cast<const char*>(data), size);
}

void CDataArchiveWriter::WriteInt32(qint32 value) {
  const qint32 le = qToLittleEndian(value);
  Append(&le, sizeof le);
}

void CDataArchiveWriter::WriteInt64(qint64 value) {
  const qint64 le = qToLittleEndian(value);
  Append(&le, sizeof le);
}

// Example: a 300-unit text does not fit one length byte, so it becomes FF FE FF, then FF and 2C
// 01, then 600 bytes of code units. Each escape value (FF, FFFF, FFFFFFFF) is kept out of the
// field it escapes, so the reader can tell a length from an escape.
void CDataArchiveWriter::WriteText(const QString& text) {
  const quint64 units = static_cast<quint64>(text.size());
  const quint8 tag = kTagByte;
  const quint16 unicode = qToLittleEndian(kUnicodeTag);
  Append(&tag, 1);
  Append(&unicode, 2);
  if (units < 0xFF) {
    const quint8 n = static_cast<quint8>(units);
    Append(&n, 1);
  } else {
    Append(&tag, 1);
    if (units < 0xFFFE) {
      const quint16 n = qToLittleEndian(static_cast<quint16>(units));
      Append(&n, 2);
    } else {
      // An all-ones value reads the same in either byte order, so it is written unconverted.
      const quint16 all16 = 0xFFFF;
      Append(&all16, 2);
      if (units < 0xFFFFFFFFull) {
        const quint32 n = qToLittleEndian(static_cast<quint32>(units));
        Append(&n, 4);
      } else {
        const quint32 all32 = 0xFFFFFFFFu;
        Append(&all32, 4);
        const quint64 n = qToLittleEndian(units);
        Append(&n, 8);
      }
    }
  }
  // QString code units are written one by one, so a surrogate pair counts as two units in the
  // length.
  for (const QChar c : text) {
    const quint16 unit = qToLittleEndian(c.unicode());
    Append(&unit, 2);
  }
}

void CDataArchiveWriter::WriteTextList(const QStringList& texts) {
  WriteCount(static_cast<qint32>(texts.size()));
  for (const QString& text : texts) WriteText(text);
}

CDataArchiveReader::CDataArchiveReader(QByteArray bytes) : m_bytes(std::move(bytes)) {}

bool CDataArchiveReader::Fail() {
  m_failed = true;
  return false;
}

// Compares size with the bytes left instead of adding it to m_pos, so a huge or negative request
// cannot overflow the check. After any failure nothing more is copied and m_pos stays where it
// was.
bool CDataArchiveReader::Take(void* out, qint64 size) {
  if (m_failed) return false;
  if (size < 0 || size > m_bytes.size() - m_pos) return Fail();
  std::memcpy(out, m_bytes.constData() + m_pos, static_cast<size_t>(size));
  m_pos += size;
  return true;
}

bool CDataArchiveReader::ReadInt32(qint32& value) {
  qint32 le;
  if (!Take(&le, sizeof le)) return false;
  value = qFromLittleEndian(le);
  return true;
}

bool CDataArchiveReader::ReadInt64(qint64& value) {
  qint64 le;
  if (!Take(&le, sizeof le)) return false;
  value = qFromLittleEndian(le);
  return true;
}

// On any failure m_pos goes back to the start of the text, so Position() then points at the value
// that could not be read.
bool CDataArchiveReader::ReadText(QString& text) {
  if (m_failed) return false;
  const qint64 start = m_pos;
  auto failHere = [&] {
    m_pos = start;
    return Fail();
  };

  quint8 first;
  if (!Take(&first, 1)) return failHere();
  bool unicode = false;
  // A first byte below FF is the whole length of an 8-bit text.
  quint64 length = first;
  if (first == kTagByte) {
    quint16 word;
    if (!Take(&word, 2)) return failHere();
    word = qFromLittleEndian(word);
    bool wideLength = true;  // the length is in word, or in the forms that follow it
    // When a leading FF is not followed by the FFFE word, that word is itself the length of an
    // 8-bit text, or FFFF to escape to 32 bits.
    if (word == kUnicodeTag) {
      unicode = true;
      quint8 byte;
      if (!Take(&byte, 1)) return failHere();
      length = byte;
      // A length byte below FF is final; FF means a 16-bit length follows.
      wideLength = byte == kTagByte;
      if (wideLength) {
        if (!Take(&word, 2)) return failHere();
        word = qFromLittleEndian(word);
      }
    }
    if (wideLength) {
      if (word < 0xFFFF) {
        length = word;
      } else {
        quint32 dword;
        if (!Take(&dword, 4)) return failHere();
        dword = qFromLittleEndian(dword);
        if (dword < 0xFFFFFFFFu) {
          length = dword;
        } else {
          quint64 qword;
          if (!Take(&qword, 8)) return failHere();
          length = qFromLittleEndian(qword);
        }
      }
    }
  }

  // Compare against what is left before allocating: a damaged length must not allocate.
  const quint64 left = static_cast<quint64>(m_bytes.size() - m_pos);
  const quint64 unitSize = unicode ? 2 : 1;
  // Dividing avoids overflow: with 3 bytes left, a UTF-16 length of 2 needs 4 bytes and fails
  // because 2 > 3/2 = 1. Past this check, length * unitSize cannot exceed left.
  if (length > left / unitSize) return failHere();
  const qint64 byteCount = static_cast<qint64>(length * unitSize);
  const char* data = m_bytes.constData() + m_pos;
  if (unicode) {
    QString result(static_cast<qsizetype>(length), Qt::Uninitialized);
    for (quint64 i = 0; i < length; ++i) {
      quint16 unit;
      std::memcpy(&unit, data + 2 * i, 2);
      result[static_cast<qsizetype>(i)] = QChar(qFromLittleEndian(unit));
    }
    text = std::move(result);
  } else {
    // 8-bit texts are decoded with code page 1252.
    text = QMText::AnsiToUnicode(reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(length), 1252);
  }
  // The cursor moves past the text only after the text has been built.
  m_pos += byteCount;
  return true;
}

// A negative count reads no texts and returns true.
bool CDataArchiveReader::ReadTextList(QStringList& texts) {
  qint32 count;
  if (!ReadCount(count)) return false;
  for (qint32 i = 0; i < count; ++i) {
    QString text;
    if (!ReadText(text)) return false;
    texts.append(text);
  }
  return true;
}

QString DataFilePath(const QString& fileName) { return UserDataFolder() + QLatin1Char('/') + fileName; }

bool SaveDataFile(const QString& path, const QByteArray& bytes, QString* error) {
  return WriteWholeFile(path, bytes, error);
}

bool LoadDataFile(const QString& path, QByteArray& bytes, QString* error) {
  // Never waits on a FIFO or a device put in the file's place.
  int code = 0;
  switch (ReadRegularFile(path, bytes, &code)) {
    case RegularFileRead::Read:
      return true;
    // A missing file fails without touching error, so the caller can tell a missing file from one
    // that failed to read.
    case RegularFileRead::Missing:
      return false;
    case RegularFileRead::NotRegular:
      if (error) *error = QStringLiteral("it is not a regular file");
      return false;
    case RegularFileRead::Failed:
      break;
  }
  // Reached only from the Failed case, with code as ReadRegularFile set it.
  if (error) *error = FileErrorText(code);
  return false;
}
