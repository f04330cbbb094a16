#pragma once
// The archive encoding of the program's data files (the e-mail mapping, the last-export
// records, the mailbox-list cache): a bare sequence of values, little-endian, with no header.
//
//   int32, int64  4 or 8 bytes, two's complement
//   count         an int32
//   text          FF FE FF, the length in UTF-16 code units in the shortest of four forms
//                 (one byte up to 254; FF + 16 bits up to 65533; FF FF FF + 32 bits up to
//                 4294967294; FF FF FF FF FF FF FF + 64 bits), then the code units (UTF-16LE)
//
// The reader also takes untagged 8-bit texts (a length byte below FF, then that many bytes in
// the ANSI code page, Windows-1252 here).

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class CDataArchiveWriter {
 public:
  void WriteInt32(qint32 value);
  void WriteInt64(qint64 value);
  void WriteCount(qint32 count) { WriteInt32(count); }
  void WriteText(const QString& text);
  // The count, then every text.
  void WriteTextList(const QStringList& texts);

  const QByteArray& Bytes() const { return m_bytes; }

 private:
  void Append(const void* data, int size);

  QByteArray m_bytes;
};

// Reads values in order from a byte buffer. The first read that needs more bytes than are left
// fails, and every later read fails too; what a failed read would have produced is not kept.
class CDataArchiveReader {
 public:
  explicit CDataArchiveReader(QByteArray bytes);

  bool ReadInt32(qint32& value);
  bool ReadInt64(qint64& value);
  bool ReadCount(qint32& count) { return ReadInt32(count); }
  bool ReadText(QString& text);
  // Reads a count n, then appends n texts to texts; on failure the texts read before stay.
  bool ReadTextList(QStringList& texts);

  bool Failed() const { return m_failed; }
  bool AtEnd() const { return m_pos >= m_bytes.size(); }
  qint64 Position() const { return m_pos; }

 private:
  bool Take(void* out, qint64 size);
  bool Fail();

  QByteArray m_bytes;
  qint64 m_pos = 0;
  bool m_failed = false;
};

// The path of a data file in the per-user data folder (created on demand).
QString DataFilePath(const QString& fileName);

// Writes bytes to path whole or not at all (WriteWholeFile): a failure leaves the old content
// whole. A symbolic link at path (live or dangling) is refused, never written through. False
// with a reason on failure.
bool SaveDataFile(const QString& path, const QByteArray& bytes, QString* error = nullptr);

// Reads the whole file. False when it does not exist (error left as it was) or cannot be read
// (error set to the reason).
bool LoadDataFile(const QString& path, QByteArray& bytes, QString* error = nullptr);
