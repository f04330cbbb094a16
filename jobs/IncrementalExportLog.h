#pragma once
// The bookkeeping of incremental export into PST: per source PST, an item log (a database of
// dupstore.so in the target folder's "ItemLog" folder, one row per exported item) and a
// last-export file (an archive in the target folder's "FileLog" folder naming the target PST the
// last run wrote, whether it has a password, and the split size). The PST's password itself is
// kept in the desktop keyring; a file of an earlier version, which held it in protected form,
// has it moved there when it is first read.
//
// Failures that would lose the bookkeeping (an item log that cannot be opened, an insert or a
// lookup that fails, a last-export file that cannot be written) are collected and reported once.

#include "mailstore/DuplicateRegisterStore.h"
#include "util/ItemKey.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <vector>

struct ST_LAST_EXPORT_INFO {
  QString m_strTargetFolder;
  QString m_strTargetPstPath;
  QString m_strPstPassword;  // in the clear in memory; kept in the keyring, never in the file
  qint64 m_nSizeLimit = 0;
};

class CIncrementalExportLog {
 public:
  static constexpr const char* kDefaultName = "Tarvox_PST_File";

  CIncrementalExportLog() = default;
  ~CIncrementalExportLog();
  CIncrementalExportLog(const CIncrementalExportLog&) = delete;
  CIncrementalExportLog& operator=(const CIncrementalExportLog&) = delete;

  // The name of a source PST's item log and last-export file: its base name and a short digest
  // of its full path, so that two sources with one base name keep separate logs.
  static QString ItemLogName(const QString& sourcePstPath);
  // The name earlier runs used (the base name alone, or "Tarvox_PST_File").
  static QString LegacyItemLogName(const QString& sourcePstPath);
  // Moves a log and last-export file kept under the legacy name to the new name, once.
  static void AdoptLegacyLog(const QString& targetFolder, const QString& legacyName, const QString& name);

  // Loads dupstore.so (a path without "/" is taken from the program folder); a failure is
  // shown at once in the framework's message box.
  void LoadDatabaseLibrary(const QString& path = QString::fromLatin1(CDupStoreLibrary::kLibraryName));
  void UnloadDatabaseLibrary();
  bool OpenItemLog(const QString& targetFolder, const QString& name, bool incremental);
  bool IsItemLogged(const QString& key, const QString& table);
  // Whether the item of key was logged from this source folder (copies of one message filed in
  // two folders are two items); a row an earlier version logged without its folder counts for
  // every folder.
  bool IsItemLogged(const QString& key, const QString& table, const QString& folder);
  bool LogItem(const QString& key, const QString& table);
  // Logs many items of one table in few statements (one commit each) instead of one per item;
  // folders, when given, holds each item's source folder beside its key.
  bool LogItems(const QStringList& keys, const QString& table, const QStringList& folders = {});
  bool CloseItemLog();
  // Binds the open item log to the target PST it logs for (its path and record key) before any
  // item of it is logged. The log keeps the targets its items went into; when one of them is
  // gone or the file at the target's path is another PST, what the log holds is no longer in
  // the targets and the log starts afresh. previousTarget: the target an earlier run named
  // in its last-export file, for a log made before logs knew their targets. false (and nothing
  // is logged into this log) when the targets cannot be kept.
  bool ClaimTarget(const QString& targetFolder, const QString& name, const QString& targetPath,
                   const QByteArray& recordKey, const QString& previousTarget);
  static QString TargetListPath(const QString& targetFolder, const QString& name);
  // The targets (absolute paths) the log of name lists, while each of them is still there and the
  // log is kept; none when it starts afresh (see ClaimTarget) or lists none. The parts of a split
  // export are all of them.
  static QStringList KeptTargets(const QString& targetFolder, const QString& name);
  // The targets (absolute paths) the logs of the other sources exported into targetFolder list:
  // the items those files hold are another source's, never this one's.
  static QStringList TargetsOfOtherLogs(const QString& targetFolder, const QString& name);
  QString GetTargetPath(const QString& targetFolder, const QString& name, const QString& extension,
                        QString& password, qint64 sizeLimit);
  void SaveLastExport(const QString& targetFolder, const QString& targetPstPath, const QString& name,
                      const QString& password, qint64 sizeLimit);
  QString GetLoadError() const { return m_library.IsLoaded() ? QString() : m_strLoadError; }

  // The failures collected since the last call, joined in one text; empty when none.
  QString TakeFailures();
  // What the keyring could not do for a target's password since the last call: the log itself
  // is whole, but an incremental export cannot continue the file. Each is a sentence, with the
  // target PST it is about.
  struct PasswordNote {
    QString pstPath;
    QString text;
  };
  std::vector<PasswordNote> TakePasswordNotes();
  // Shows the collected failures once in the kit's message box; they are returned as TakeFailures gives them.
  QString ReportFailures();

  static QString LastExportPath(const QString& targetFolder, const QString& name);
  static QString ItemLogPath(const QString& targetFolder, const QString& name);
  // The item log of earlier versions, whose keys were upper-cased: its rows cannot tell items
  // apart that differ only in case, so it is never read. While it is there no target has been
  // chosen under the current log, and the next incremental run starts a fresh target.
  static QString EarlierItemLogPath(const QString& targetFolder, const QString& name);
  // Reads the record, the password from the keyring. A password still kept in the file in the
  // protected form is moved into the keyring and removed from the file; where no keyring is
  // reachable it stays as it was, the record is read, and error says so. A record whose password
  // the keyring cannot give is not read; *passwordUnreadOf then names the target it records.
  static bool ReadLastExport(const QString& path, ST_LAST_EXPORT_INFO& info, QString* error = nullptr,
                             QString* passwordUnreadOf = nullptr);
  // Writes the record; the file only notes that the PST has a password (see KeepPstPassword).
  static bool WriteLastExport(const QString& path, const ST_LAST_EXPORT_INFO& info, QString* error = nullptr);
  // Keeps the password of a target PST in the keyring; error says why it could not.
  static bool KeepPstPassword(const QString& targetPstPath, const QString& password, QString* error);

  // The per-user protection in which earlier versions stored the password in the file;
  // Unprotect fails on anything it did not make.
  static QString ProtectSecret(const QString& secret);
  static bool UnprotectSecret(const QString& stored, QString& secret);

  bool m_bLogEnabled = false;
  QString m_strDatabaseName;
  QString m_strLoadError;

 private:
  void AddFailure(const QString& text);
  void AddPasswordNote(const QString& pstPath, const QString& text);

  CDupStoreLibrary m_library;
  bool m_bDatabaseOpen = false;
  bool m_bEarlierLog = false;  // the opened name has an item log of an earlier version
  QStringList m_lstFailures;
  std::vector<PasswordNote> m_PasswordNotes;
};
