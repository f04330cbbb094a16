#pragma once
// A path that one file names (a snapshot naming its PST): a relative one is taken from the naming
// file's own folder, never from the program's current folder.

#include <QString>

QString PathFromFileFolder(const QString& path, const QString& namingFile);
