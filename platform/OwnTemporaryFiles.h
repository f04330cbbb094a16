#pragma once
// Names for the temporary files the program makes beside a file it replaces:
// "<name>.~<pid>-<4 hex digits>", so that one a killed run left behind can be told from anything
// else in the folder and removed by the next write of the same file.

#include <QString>

// A fresh temporary name beside path, carrying this process's id.
QString OwnTemporaryName(const QString& path);

// Removes what earlier, ended runs left beside path: regular files of this user named exactly
// as OwnTemporaryName names them for path (or such a name with the six-character suffix of a
// temporary file made beside it), whose process is no longer alive. Nothing else is touched.
void RemoveStaleTemporaryFiles(const QString& path);
