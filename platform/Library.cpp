#include "platform/Library.h"

#include "platform/Folders.h"

#include <dlfcn.h>

LibraryHandle LoadNamedLibrary(const QString& path, QString* error) {
  const QString full = path.contains(QLatin1Char('/')) ? path : ProgramFolder() + QLatin1Char('/') + path;
  dlerror();
  void* handle = dlopen(full.toUtf8().constData(), RTLD_NOW | RTLD_LOCAL);
  if (!handle && error) {
    const char* text = dlerror();
    *error = text ? QString::fromLocal8Bit(text) : QStringLiteral("%1: cannot be loaded").arg(full);
  }
  return handle;
}

void* GetLibraryFunction(LibraryHandle library, const char* name) {
  if (!library || !name) return nullptr;
  return dlsym(library, name);
}

void FreeNamedLibrary(LibraryHandle library) {
  if (library) dlclose(library);
}
