/*
 * Wraps the directory library. The constructor loads it, from the program folder or a given path,
 * and keeps any load error. Each call looks its export up by name, casts it to the signature
 * declared here and forwards the arguments.
 */
#include "exchange/ADSILibrary.h"

#include "platform/Folders.h"
#include "util/CompanionLibrary.h"

namespace {
constexpr char kLibraryName[] = "dirquery.so";

using GetExchangeNameFn = int (*)(QString, QString, QString, QList<ST_EXCHANGE*>**, QString*);
using FillMailboxesFn = int (*)(ST_EXCHANGE*, QString*);
using CloseConnectionFn = void (*)();
using ReleasePointerFn = void (*)(QList<ST_EXCHANGE*>**);
using RequestStopFn = void (*)(int);
}  // namespace

// Delegates to the path constructor, using the library file next to the program.
CADSILibrary::CADSILibrary() : CADSILibrary(ProgramFolder() + "/" + kLibraryName) {}

CADSILibrary::CADSILibrary(const QString& libraryPath) {
  // A failed load leaves m_hModule null and puts the reason in m_strError, which later calls
  // report as their error.
  m_hModule = LoadCompanionLibrary(libraryPath, QString::fromLatin1(kLibraryName), &m_strError);
}

CADSILibrary::~CADSILibrary() {
  if (m_hModule) FreeNamedLibrary(m_hModule);
}

int CADSILibrary::MissingFunction(const char* name, QString* error) {
  if (error) *error = QStringLiteral("The directory library %1 has no function %2.").arg(QLatin1String(kLibraryName), QLatin1String(name));
  // Returns the same failure value the wrappers give when the library is not loaded.
  return 1;
}

void* CADSILibrary::Function(const char* name) const {
  // Gives null both when the library is not loaded and when it lacks the export, so callers test a
  // single pointer.
  return m_hModule ? GetLibraryFunction(m_hModule, name) : nullptr;
}

int CADSILibrary::GetExchangeName(const QString& domain, const QString& userName,
                                  const QString& password, QList<ST_EXCHANGE*>** groups,
                                  QString* error) {
  // Without a library, the load error is passed on as this call's error.
  if (!m_hModule) {
    *error = m_strError;
    return 1;
  }
  auto fn = reinterpret_cast<GetExchangeNameFn>(Function("ADSIGetExchangeName"));
  if (!fn) return MissingFunction("ADSIGetExchangeName", error);
  // The texts go by value: the library works on copies of the page's fields.
  return fn(domain, userName, password, groups, error);
}

int CADSILibrary::FillMailboxes(ST_EXCHANGE* group, QString* error) {
  if (!m_hModule) {
    *error = m_strError;
    return 1;
  }
  auto fn = reinterpret_cast<FillMailboxesFn>(Function("ADSIFillExchangeMailboxsName"));
  return fn ? fn(group, error) : MissingFunction("ADSIFillExchangeMailboxsName", error);
}

void CADSILibrary::CloseConnection() {
  // The void wrappers do nothing when the library or the export is missing.
  if (auto fn = reinterpret_cast<CloseConnectionFn>(Function("ADSICloseConnection"))) fn();
}

void CADSILibrary::RequestStop(bool stop) {
  // The flag crosses as an int: 1 to stop and 0 to clear.
  if (auto fn = reinterpret_cast<RequestStopFn>(Function("ADSIRequestStop"))) fn(stop ? 1 : 0);
}

void CADSILibrary::ReleaseList(QList<ST_EXCHANGE*>** groups) {
  if (auto fn = reinterpret_cast<ReleasePointerFn>(Function("ADSIReleasePointer"))) fn(groups);
}
