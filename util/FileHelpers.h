#pragma once
// File and folder helpers used by every part of the program that writes, creates or removes
// files. Paths use "/"; a folder argument may end in separators, which are removed before a
// name is appended. The helpers report nothing: a failed create or delete leaves the file
// system unchanged and only the returned path or flag shows it. No helper writes at the
// file-system root: an empty folder argument (or "/") is refused with an empty result.

#include "platform/Window.h"  // PumpPendingMessages belongs with these helpers
#include "util/FileNames.h"
#include "util/TextHelpers.h"

#include <QString>

#include <functional>
#include <QtGlobal>

// The functions that place files (GetUniqueFilePath, MoveToUniqueFilePath) and folder levels
// (MakeFolderLevel) remove, the first time a program places anything in a folder, the temporary
// files and folders a save left there when it ended unfinished: those named
// ".<32 hex digits>.part" or "<name>.<32 hex digits>.part" (or ".gsf-save-XXXXXX", which earlier
// versions left) and older than the program.

// Chooses a free file name in folder and creates that file, empty, so that no other thread or
// process can take the same name: folder/name.extension, then folder/name1.extension,
// folder/name2.extension, ... A name is taken also when an entry differs from it only in letter
// case, so that the files stay apart where they are copied to a case-blind file system. When the
// name itself is taken, numbering goes on from the last number this program used for it in the
// folder (a number freed since by another program is not used again). Name
// and extension are cleaned by the name rule (an empty name becomes "Unknown", dots are stripped
// from both ends of the extension) and cut so that the file name fits one path level; both are
// written back as the path uses them. A missing folder is created. The returned file already
// exists: open it for writing with truncation (or remove it first when a copy refuses existing
// targets). In a folder where nothing can be created, the first name that does not exist is
// returned without a file. Empty when the folder is empty or is a relative path that does not
// exist.
QString GetUniqueFilePath(const QString& folder, QString& name, QString& extension);
// As GetUniqueFilePath; each free name is handed to beforeReserving before it is reserved, so
// that a caller can record the name where a run stopped in between finds it (if the name is
// taken meanwhile, the next one is handed over in turn).
QString GetUniqueFilePath(const QString& folder, QString& name, QString& extension,
                          const std::function<void(const QString& path)>& beforeReserving);

// As GetUniqueFilePath for a file the user named, folder/name.extension: name and extension are
// used as typed, never cleaned or cut; a name is taken only by an entry of that very name (letter
// case counts), and a taken name is numbered as GetUniqueFilePath numbers it.
// Empty, with errno set, when folder does not exist or the file cannot be made there.
QString GetUniqueChosenFilePath(const QString& folder, const QString& name, const QString& extension);

// As GetUniqueFilePath, for a file name split at its last "." ("report.final.pdf" gives name
// "report.final" and extension "pdf"; ".profile" is a name without extension). The file name
// is written back as the path uses it.
QString GetUniqueFilePathFor(const QString& folder, QString& fileName);

// The name a partly recovered file is saved under: " (incomplete)" before the extension
// ("report (incomplete).pdf"), so that the file still opens with its program.
QString IncompleteFileName(const QString& name);

// Moves the file source to the name GetUniqueFilePath would choose, without reserving the name
// first: the move itself never replaces a file that exists, and the next number is tried
// instead. Returns the path, or empty with errno set (the file stays at source).
QString MoveToUniqueFilePath(const QString& source, const QString& folder, QString& name, QString& extension);

// parent/cleaned name, created when missing; a folder in parent whose name differs only in
// letter case is used instead. A symbolic link or a file of that name is never used as the
// level (a link planted in a target may lead out of it): the next free numbered name is made
// instead (name1, name2, ...). An empty cleaned name gives parent + "/". The first time a
// program uses parent, the temporary files a save left there unfinished are removed.
QString MakeFolderLevel(const QString& parent, const QString& name);

// Creates every missing level of an absolute path the user chose, each level as it is named
// ("." and ".." taken as a path means them, empty levels skipped): no name is cleaned, so the
// job and its bookkeeping use the folder the user named. Returns the path without a trailing
// separator, or an empty text with errno set when a level cannot be made, or for a relative or
// empty path.
QString CreateFolderPath(const QString& path);

// CreateFolderPath for a target the user chose, before a job starts: empty when the folder cannot
// be made or written into, with *problem a sentence saying why ("... cannot be made: the path is
// too long.", "... cannot be written: read-only file system.").
QString MakeChosenFolder(const QString& path, QString* problem);
// The first level of an absolute path that exists but is not a folder (the path itself, or a
// level above it that is a file); empty when there is none.
QString FileInFolderPath(const QString& path);
// Why a folder path that runs into a file cannot be used, as a sentence without its full stop:
// '"path" is a file, not a folder', or where a level above it is the file 'The folder "path"
// <missing>: "level" is a file, not a folder'; empty when no level of the path is a file.
QString FileInFolderPathProblem(const QString& path, const QString& missing);
// A sentence saying why a file cannot be made in the existing folder (a read-only file system, no
// right to write); empty where one can (a file is made and removed to know it).
QString FolderWriteProblem(const QString& folder);


// The path itself when it exists, else CreateFolderPath's result.
QString EnsureFolderExists(const QString& path);

// parent/cleaned name; when that does not exist, every missing level is created and the path
// as CreateFolderPath builds it is returned.
QString MakeSubFolder(const QString& parent, const QString& name);

// True when folder/name.extension (folder/name for an empty extension) exists; false when the
// folder or the name is empty or blank.
bool FileExistsIn(const QString& folder, const QString& name, const QString& extension);

// Deletes folder/fileName (a symbolic link itself, never its target). False when that fails or
// when fileName is not a plain name in folder (empty, ".", ".." or holding a "/").
bool DeleteFileIn(const QString& folder, const QString& fileName);

// Deletes parent/folderName with everything in it. Symbolic links are removed, never
// followed; failures are skipped.
void DeleteFolderContents(const QString& parent, const QString& folderName);

// Deletes the folder at path with everything in it. A path ending in "/" deletes nothing.
void DeleteFolderTree(const QString& path);

// The file's size in bytes (0 for a folder), -1 when it cannot be read.
qint64 GetFileSize64(const QString& path);

// The folder of the running program, without a trailing separator.
QString GetProgramFolder();

// The user's private temporary folder, without a trailing separator.
QString GetTempFolder();
