#pragma once
// The work of the list save dialogs for one row: its item fetched from its own PST and saved as
// one file, or its attachments saved, below a folder hierarchy made from the row.

#include "browse/ListSaveLauncher.h"

#include <QString>

class CMailLibrary;
class CPSTEngineLibrary;
class CQMAttachmentInfo;
class CQMPropertyBag;
class DispatchDriver;

struct ListSaveSettings {
  QString m_strWorkFolder;  // the run writes below this folder
  bool m_bByFolderName = true;
  bool m_bByDate = false;
  bool m_bBySubject = false;  // attachments only
  QString m_strDateFormat;
  QString m_strWorkFolderProblem;  // why there is no work folder, when it is empty
};

// Gives the mail item the attachment's data as its data property, so that no file is written
// and read back for it. False when the engine cannot hand the data over in memory.
bool PutAttachmentDataInRecord(CPSTEngineLibrary& engine, CQMAttachmentInfo* attachment);

// The names as the levels of a path below folder, each cleaned into exactly one level (a name
// that cleans to nothing adds no level). Where they do not all fit with room for a file below
// them, the deepest levels that fit keep their names and the rest are folded into one level below
// them, named by the folded names (cut to fit) and a tag of them all, so that no two folded
// folders share a level. False when not even a folded level fits: then *fitted holds every level.
bool FitFolderLevels(const QString& folder, const QStringList& names, QStringList* fitted);

// folder/name1/name2/... as FitFolderLevels fits the names (a folder whose name differs only in
// case is used instead), every level created. Empty, with *error saying why, when a level cannot be
// made or the names cannot be fitted: then no folder is left that this call made. *made (when
// given) gets the levels this call made, outermost first.
QString AddFolderLevels(const QString& folder, const QStringList& names, QString* error, QStringList* made = nullptr);

// The levels an AddFolderLevels call went through below its folder: each fitted name and the
// folder it became, outermost first.
struct ST_FOLDER_LEVELS {
  QString m_strBase;
  QStringList m_lstNames;
  QStringList m_lstPaths;
};
// AddFolderLevels for a walk that makes folder after folder, most often each below the one
// before: the leading levels it shares with *last (the levels of the call before) are taken as
// they were made then, once the deepest of them is found to be a folder still, so that each call
// costs the disk only its new levels. *last becomes this call's levels.
QString AddFolderLevels(const QString& folder, const QStringList& names, QString* error, QStringList* made,
                        ST_FOLDER_LEVELS* last);

// Removes the folders of made (as AddFolderLevels gave them) that hold nothing, innermost first.
void RemoveEmptyFolders(const QStringList& made);

// Saves the mail item in the format (the engine's format number) as folder/<name>.<extension>,
// numbered when the name is taken. The item is written under a hidden temporary name beside the
// final one and renamed over it once complete, so the final name never holds a partial file;
// nothing is left behind when the save fails. True with *path when written, else *error.
bool SaveMailItemFile(DispatchDriver& item, const QString& folder, const QString& name, const QString& extension,
                      int format, QString* path, QString* error);
// The two halves of SaveMailItemFile. The first writes the whole file under a hidden name in
// the folder (made when missing): true with the folder and the hidden path. The second moves it
// to folder/<name>.<extension>, numbered when taken, or removes it and gives *error.
// *leftOut (when given) gets what of the item the file holds no place for, in sentences for the
// item's row (its attachments, an event's dates); empty when the file holds the whole item.
bool WriteMailItemHidden(DispatchDriver& item, const QString& folder, const QString& name, const QString& extension,
                         int format, QString* folderOut, QString* temp, QString* error, QString* leftOut = nullptr);
bool PlaceItemFile(const QString& temp, const QString& folder, const QString& name, const QString& extension,
                   QString* path, QString* error);

// Creates (when missing) and returns the row's folder: the work folder, then the row's folder
// names, its message date and (withSubject) its subject, each level only when its setting is on.
// Every name is cleaned into exactly one level. Empty with *error when a level cannot be made:
// the row's item is then saved nowhere else.
QString MakeRowFolder(const ST_SAVE_ROW& row, const ListSaveSettings& settings, const CQMPropertyBag* props,
                      bool withSubject, QString* error, QStringList* made = nullptr);

class CListRowSaver {
 public:
  CListRowSaver(CPSTEngineLibrary* engine, CMailLibrary* mail) : m_pEngine(engine), m_pMail(mail) {}

  // Saves the row's item in the format (the engine's format number) as one file named after its
  // subject; true when written, else false with *error. No partial or empty file is left.
  // With passedOver, an item the save type (index) does not hold is not saved and *passedOver set.
  // *lost, when given, gets what the engine could not recover of a saved item (see WriteItem).
  bool SaveItem(const ST_SAVE_ROW& row, const ListSaveSettings& settings, int format, const QString& extension,
                QString* error, int saveType = -1, bool* passedOver = nullptr, QString* lost = nullptr);
  // SaveItem's work up to the file written whole under a hidden name in *folder (*temp); the
  // caller moves it into place with PlaceItemFile. Safe on several threads at once for rows
  // that name no PST path (the engine finds the item by its locators alone).
  // *lost, when given, gets what the engine could not recover of the item (empty when whole) and
  // what of it the format holds no place for.
  // A failed write leaves none of the folder levels it made; *made, when given, gets those of a
  // written one, for the caller to take out again should the file not reach its place.
  bool WriteItem(const ST_SAVE_ROW& row, const ListSaveSettings& settings, int format, const QString& extension,
                 QString* folder, QString* temp, QString* error, QString* lost = nullptr, QStringList* made = nullptr);
  // Saves the row's attachments, each written under a hidden name and moved to its final name
  // once whole; returns how many were saved whole. Attachments that failed are counted in
  // *failed, those the engine could read only in part (saved marked " (incomplete)") in
  // *incomplete, with the last reason in *error; an item that cannot be read gives -1. *found
  // (when given) is how many of the item's attachments are the user's own.
  int SaveAttachments(const ST_SAVE_ROW& row, const ListSaveSettings& settings, int* failed, int* incomplete,
                      QString* error, int* found = nullptr);

 private:
  // Fetches the row's record from its own PST; false with *error when the engine gives nothing.
  bool Fetch(const ST_SAVE_ROW& row, class CQMMessageInfo* info, QString* error);

  CPSTEngineLibrary* m_pEngine;
  CMailLibrary* m_pMail;
};
