#include "util/CompanionLibrary.h"

#include "platform/UiHooks.h"

LibraryHandle LoadCompanionLibrary(const QString& path, const QString& libraryName,
                                   QString* loadError) {
  QString error;
  LibraryHandle library = LoadNamedLibrary(path, &error);
  if (library) {
    loadError->clear();
    return library;
  }
  const auto withName = [&libraryName](QString text) {
    return text.replace(QLatin1String("<<Dll_NAME>>"), libraryName);
  };
  *loadError = error.isEmpty()
                   ? withName(QStringLiteral("Failed to load \"<<Dll_NAME>>\" because the "
                                             "specified file cannot be found."))
                   : error;
  *loadError += QLatin1Char(' ');
  *loadError += withName(QStringLiteral(
      "(Please verify \"<<Dll_NAME>>\" in program file or reinstall the software)"));
  FrameworkMessageBox(*loadError, MB_OK);
  return nullptr;
}
