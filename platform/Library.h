#pragma once
// Companion libraries loaded by name at run time.

#include <QString>

using LibraryHandle = void*;

// A path without "/" is taken from the program folder. Returns nullptr on failure with the
// loader's text in *error.
LibraryHandle LoadNamedLibrary(const QString& path, QString* error);
void* GetLibraryFunction(LibraryHandle library, const char* name);
void FreeNamedLibrary(LibraryHandle library);
