#pragma once
// Folder paths below a PST: folder names joined by the folder tag, and their disk form.

#include <QString>

inline const QString kFolderTag = QStringLiteral("<<QvFolderTag>>");

// A folder name as it may stand in a tagged path: a tag inside the name is neutralised so that
// the name can never split into two levels.
QString FolderNameForPath(const QString& name);

// The disk form of a tagged path: every level cleaned to a valid file name ("_" when nothing
// is left) and joined by "/".
QString FolderPathToDiskPath(const QString& taggedPath);
