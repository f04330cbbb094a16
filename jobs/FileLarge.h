#pragma once
// A file opened for reading through a plain descriptor, with 64-bit sizes and offsets. Opened
// without sharing, it takes an exclusive lock, so a file that another program holds locked
// cannot be opened.

#include <QString>
#include <QtGlobal>

class CFileLarge {
 public:
  CFileLarge() = default;
  virtual ~CFileLarge();
  CFileLarge(const CFileLarge&) = delete;
  CFileLarge& operator=(const CFileLarge&) = delete;

  // Opens path for reading; true when the file is open and its size was read.
  bool Open(const QString& path, bool shareNone = true);
  // The size in bytes (read again when it was 0); -1 when it cannot be read.
  qint64 GetSize();
  // origin: SEEK_SET, SEEK_CUR or SEEK_END. The new position, or -1.
  qint64 Seek(qint64 offset, int origin);
  // Reads up to count bytes; returns how many were read (fewer only at the end of the file),
  // or -1 when reading failed (GetLastErrorText says why).
  qint64 Read(void* buffer, qint64 count);
  void Close();
  bool IsOpen() const { return m_hFile >= 0; }
  QString GetLastErrorText() const { return m_strLastError; }

  // The system's text for an error code up to its first line end, or "Unknown Error".
  static QString ErrorText(int code);

 private:
  int m_hFile = -1;
  QString m_strLastError;
  qint64 m_nSize = 0;
};
