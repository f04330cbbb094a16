#pragma once
// The process log of an export into PST: a text file in the "ProcessLog" folder of the per-user
// data folder, named after the local time of its creation, holding only its header entry (its
// own path). UTF-16LE without byte-order mark; entries are separated by "\n\r\n\r".
//
// And the skip-incremental switch: the presence of "SkipIncremental.txt" in the data folder.

#include <QFile>
#include <QString>

class CProcessLog {
 public:
  // Creates the log file in the data folder (Create with an empty folder).
  CProcessLog();
  explicit CProcessLog(const QString& folder);
  ~CProcessLog();

  // folder/ProcessLog/ProcessLog_at_<d_m_Y_H_M_S>.txt; a log made in the same second gets
  // "_1", "_2", ... before ".txt" instead of replacing the other.
  void Create(const QString& folder);
  void WriteEntry(const QString& text);
  bool Open();
  void Close();

  QString m_strLogFolder;
  QString m_strLogPath;

 private:
  QFile m_file;
};

// True when "SkipIncremental.txt" (a file or a folder) exists in the data folder.
bool IsSkipIncrementalSet();
