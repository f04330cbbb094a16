#pragma once
// Writes recovered items into PST files: a mail session logged on through a temporary profile
// that the session makes for the purpose and deletes right after the logon, the target PST added
// to it (made first when missing), its root folder, and target folders found or made under it
// through the embedded engine. The item copy writes into m_engine.m_targetFolder.
//
// Order of use: OpenSession; per target PST ClosePst, OpenTargetPst; per source folder
// GetOrCreateTargetFolder, the copies, DropTargetFolder; at the end CloseAll.

#include "mailstore/TargetStoreEngine.h"

#include <chrono>
#include <map>
#include <tuple>
#include <vector>

class CPstTargetSession {
 public:
  // Display name of the scratch PST made at logon.
  static constexpr char kTempPstDisplayName[] = "Temp";

  CPstTargetSession();
  ~CPstTargetSession();
  CPstTargetSession(const CPstTargetSession&) = delete;
  CPstTargetSession& operator=(const CPstTargetSession&) = delete;

  // Creates the session object and logs on through a temporary profile. true only when logged
  // on; the reason is left in error otherwise.
  bool OpenSession(QString& error, HWND window);
  // Makes the PST when missing, adds it to the session and takes its root folder. true only when
  // that PST's root folder is held. With a sizeLimit the file never grows past it: an item that
  // would take it there is refused (the refusal says "the file is full", or the item is "too big"
  // for a file of that size).
  bool OpenTargetPst(QString pstPath, QString displayName, QString& error, QString password, qint64 sizeLimit = 0);
  // Whether the last OpenTargetPst failed for the file's password: none given, or a wrong one.
  bool PasswordRefused() const { return m_bPasswordRefused; }
  // What a person reads where the target PST had no room: an item it refused for its size, or a
  // full disk under it (on a write, a commit or a close). What happened and what to do, without
  // the call and code the failure names, which go to the log; empty for any other failure.
  // failure is the failure's text, code its status code.
  static QString RoomFailureShown(const QString& failure, SCODE code);
  // Whether a failure with that status code is a full disk (or quota) under the target, as the
  // file's writer tells it; the file's own size limit is not.
  static bool IsDiskFull(SCODE code);
  // Makes the folder of folderPath (names each followed by "<<QvFolderTag>>") the engine's
  // target folder, creating missing levels.
  // standardFolder (a StandardFolder): the path's first level is the source store's folder of
  // that kind, which lands in the PST's own folder of the kind. createMissing false: a folder
  // that is not there is not made (false), and the file is left as it was.
  bool GetOrCreateTargetFolder(QString folderPath, QString classPath, QString& error, int standardFolder = 0,
                               bool createMissing = true);
  // Where items go in a target PST: a folder as GetOrCreateTargetFolder takes it.
  struct FolderPlace {
    QString path;
    QString classes;
    int standardFolder = 0;
    bool operator<(const FolderPlace& other) const {
      return std::tie(path, classes, standardFolder) < std::tie(other.path, other.classes, other.standardFolder);
    }
  };
  // Reads back what the PST file pst holds (after a commit that failed, or a part of an earlier
  // run): the file is added to the session, which holds no other target meanwhile, each place's
  // folder is found (never made) and the markers its items carry are read; the file is closed
  // again. A file or folder that cannot be read holds none as far as the caller knows; *opened
  // tells whether the file opened.
  std::map<FolderPlace, ItemMarkerSet> ReadMarkersBack(const QString& pst, const QString& displayName,
                                                       const QString& password, const std::vector<FolderPlace>& places,
                                                       bool* opened = nullptr);
  // Releases the engine's Items and target folder; the register is not told.
  void DropTargetFolder();
  // Commits the open target PST: what was written into it is on the disk when this returns
  // true; false with the reason otherwise (what was written since the last commit is not kept).
  // A full disk is told as RoomFailureShown() tells it, here and by OpenTargetPst and ClosePst.
  // Every half minute or so it also gives the memory the writers let go of back to the system.
  bool CommitPst(QString& error);
  // The record key of the open target PST (empty when none is open or it cannot be read).
  QByteArray TargetRecordKey();
  // Commits and closes the open target PST; the session stays logged on. false with the reason
  // when the commit or the close failed (true when no PST was open).
  bool ClosePst(QString* error = nullptr);
  // Closes the PST, removes the stores this session added, logs off, releases the session
  // object and deletes the session's temporary files. false as ClosePst.
  bool CloseAll(QString* error = nullptr);

  bool IsLoggedOn();

  QString m_strOutlookVersion;
  CTargetStoreEngine m_engine;
  DispatchDriver m_session;
  DispatchDriver m_pstStore;
  DispatchDriver m_rootFolder;
  DispatchDriver m_stores;
  QString m_strPstPath;
  QString m_strDisplayName;
  QString m_strPassword;
  bool m_bPasswordRefused = false;
  qint64 m_nSizeLimit = 0;
  // The scratch PST and the temporary profile's PST of this session (GUID names), deleted at
  // CloseAll.
  QString m_strTempPstPath;
  QString m_strProfilePstPath;

 private:
  void OpenTargetRoot(QString& error, SCODE& code);
  // Returns the heap's free pages to the system at a commit, as often as its cost allows.
  void TrimFreedMemory();
  static constexpr int kTrimCostShare = 20;
  std::chrono::steady_clock::time_point m_lastTrim{};
  std::chrono::steady_clock::duration m_lastTrimTook{};
  void ApplySessionOptions(HWND window);
  void DeleteTempFiles();
};
