#pragma once
// The program's client of the mail session library mailbridge.so: it makes mail items from
// message records in the library's session on a temporary store.

#include "engine/PSTEngineLibrary.h"
#include "engine/records/QMRecords.h"
#include "platform/Library.h"
#include "platform/WinTypes.h"
#include "platform/automation/DispatchDriver.h"

#include <QString>

class CMailLibrary {
 public:
  // Loads mailbridge.so from the program folder; a failure is shown at once.
  CMailLibrary();
  // Loads the library at libraryPath instead (tests).
  explicit CMailLibrary(const QString& libraryPath);
  ~CMailLibrary();
  CMailLibrary(const CMailLibrary&) = delete;
  CMailLibrary& operator=(const CMailLibrary&) = delete;

  // Loads the library unless it is loaded; a failure sets m_strLoadError and shows it.
  void Load();

  void ClosePSTSession();
  void ReleaseRedemptionPointer(DispatchDriver* item);
  BYTE SaveRDOMailInMHTFormate(DispatchDriver* item, const QString& path);
  QString GetPSTError();
  // Opens the library's session on the temporary store; on 0, error holds the reason (or is
  // left as it was when the library lacks the function).
  BYTE OpenPSTSession(QString& error);
  // Builds a mail item from a filled record into the empty driver; 1 when built.
  BYTE CreateMailInPST(DispatchDriver* item, CQMMessageInfo* info, QString& error, int32_t flag = 0);

  LibraryHandle m_hModule = nullptr;
  QString m_strLoadError;

 private:
  void* Function(const char* name) const;

  QString m_strLibraryPath;
};

// Writes embedded messages as message files for the engine loader: a mail item built from the
// nested record, saved as EML where the file's name ends in ".eml", else as MSG Unicode and, when
// the item refuses that, as 8-bit MSG.
class CMailItemFileSaver : public EmbeddedMessageSaver {
 public:
  explicit CMailItemFileSaver(CMailLibrary& library) : m_library(library) {}
  bool SaveMessageFile(CQMMessageInfo& record, const QString& path) override;

 private:
  CMailLibrary& m_library;
};
