/*
 * Creates a uniquely named log file, writes its own path as the first entry and closes it again;
 * later entries need Open before WriteEntry, which does nothing on a closed file.
 */
#include "jobs/ProcessLog.h"

#include "platform/Folders.h"
#include "util/FileHelpers.h"

#include <QDateTime>
#include <QFileInfo>

CProcessLog::CProcessLog() { Create(QString()); }

CProcessLog::CProcessLog(const QString& folder) { Create(folder); }

CProcessLog::~CProcessLog() { Close(); }

void CProcessLog::Create(const QString& folder) {
  const QString base = folder.isEmpty() ? UserDataFolder() : folder;
  m_strLogFolder = MakeSubFolder(base, QStringLiteral("ProcessLog"));
  const QString stem = m_strLogFolder + QStringLiteral("/ProcessLog_at_") +
                       QDateTime::currentDateTime().toString(QStringLiteral("dd_MM_yyyy_HH_mm_ss"));
  m_strLogPath = stem + QStringLiteral(".txt");
  // If the stem's ".txt" and "_1.txt" both exist, the loop stops at "_2.txt".
  for (int n = 1; QFileInfo::exists(m_strLogPath); ++n) m_strLogPath = stem + QStringLiteral("_%1.txt").arg(n);
  if (!Open()) return;
  WriteEntry(QStringLiteral("Log File Path:\t%1").arg(m_strLogPath));
  WriteEntry(QString());
  Close();
}

bool CProcessLog::Open() {
  m_file.setFileName(m_strLogPath);
  return m_file.open(QIODevice::ReadWrite);
}

void CProcessLog::WriteEntry(const QString& text) {
  if (!m_file.isOpen()) return;
  // ReadWrite opens at offset 0, so without this seek an entry would overwrite the file's start.
  m_file.seek(m_file.size());
  const QString entry = QStringLiteral("\n\r\n\r") + text;
  QByteArray bytes;
  bytes.reserve(entry.size() * 2);
  for (QChar c : entry) {
    // Low byte first: 'A' (0x0041) becomes 0x41 then 0x00.
    bytes.append(char(c.unicode() & 0xFF));
    bytes.append(char(c.unicode() >> 8));
  }
  m_file.write(bytes);
}

void CProcessLog::Close() {
  if (m_file.isOpen()) m_file.close();
}

bool IsSkipIncrementalSet() { return QFileInfo::exists(UserDataFolder() + QStringLiteral("/SkipIncremental.txt")); }
