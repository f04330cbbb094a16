#pragma once
// Loading a companion library of the program folder the way every loader of the program does:
// a failure becomes the loader's text followed by the advice to reinstall, shown at once in the
// framework's message box and kept for every later call.

#include "platform/Library.h"

#include <QString>

// Loads `path`; on failure returns nullptr, sets *loadError and shows it. `libraryName` is the
// name the texts give the library.
LibraryHandle LoadCompanionLibrary(const QString& path, const QString& libraryName,
                                   QString* loadError);
