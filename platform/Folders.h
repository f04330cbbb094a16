#pragma once
// The program's folders, without trailing separators.

#include <QString>

// The folder of the running program's file.
QString ProgramFolder();
// The per-user data folder (XDG data home + "/Tarvox Pelinor"), created on demand.
QString UserDataFolder();
// The user's private folder for temporary and lock files (mode 0700, owned by the user), shared
// by the user's instances: "pelinor" in the runtime folder ($XDG_RUNTIME_DIR), else
// "pelinor-<uid>" in the temporary folder, else "tmp" in the user's cache folder. Never a
// folder that others can write to. Decided once per process.
QString UserTempFolder();
// This process's own temporary folder inside UserTempFolder(): opened message files, previews
// and extracted attachments go here. Decided once per process and removed with everything in
// it when the process exits; folders that crashed processes left behind are removed when the
// next process decides its own.
QString PrivateTempFolder();
// A new private folder (mode 0700, "pelinor-XXXXXX") inside parent, for temporary files the
// user asked to keep there; removed with everything in it when the process exits. Empty when
// parent is no folder or nothing can be created in it.
QString MakePrivateFolderIn(const QString& parent);

namespace platform_detail {
// The choice UserTempFolder() makes, from the runtime, temporary and cache folders given.
QString ChooseUserTempFolder(const QString& runtime, const QString& temp, const QString& cache);
// Removes the "run-*" folders in base whose process has ended (their ".lock" is not held).
void RemoveStaleRunFolders(const QString& base);
}  // namespace platform_detail
