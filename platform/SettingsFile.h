#pragma once
// Reading the program's own settings and profile files safely: nothing but a regular file is
// read (a FIFO or a device at the name would block the program or feed it endless data), and a
// file that cannot be used is renamed aside, kept as it is for the user, never written over.

#include <QByteArray>
#include <QString>

enum class RegularFileRead { Missing, Read, NotRegular, Failed };

// Reads path whole when it is a regular file (a link to one is followed). Failed sets *code to
// the errno; NotRegular leaves the file unopened for reading (a FIFO is never waited on).
RegularFileRead ReadRegularFile(const QString& path, QByteArray& bytes, int* code = nullptr);

// True when nothing is at path or a regular file (or a link to one) is.
bool IsMissingOrRegularFile(const QString& path);

// Renames path to a free name beside it ("<name>.unusable-<date>-<time>") and gives that name;
// empty when it could not be renamed.
QString SetFileAside(const QString& path);
