#include "exchange/ADSILibrary.h"

#include "platform/Folders.h"
#include "util/CompanionLibrary.h"

namespace {
constexpr char kLibraryName[] = "dirquery.so";

using GetExchangeNameFn = int (*)(QString, QString, QString, QList<ST_EXCHANGE*>**, QString*);
using FillMailboxesFn = int (*)(ST_EXCHANGE*, QString*);
using CloseConnectionFn = void (*)();
using ReleasePointerFn = void (*)(QList<ST_EXCHANGE*>**);
}  // namespace

CADSILibrary::CADSILibrary() : CADSILibrary(ProgramFolder() + "/" + kLibraryName) {}

CADSILibrary::CADSILibrary(const QString& libraryPath) {
  m_hModule = LoadCompanionLibrary(libraryPath, QString::fromLatin1(kLibraryName), &m_strError);
}

CADSILibrary::~CADSILibrary() {
  if (m_hModule) FreeNamedLibrary(m_hModule);
}

void* CADSILibrary::Function(const char* name) const {
  return m_hModule ? GetLibraryFunction(m_hModule, name) : nullptr;
}

int CADSILibrary::GetExchangeName(const QString& domain, const QString& userName,
                                  const QString& password, QList<ST_EXCHANGE*>** groups,
                                  QString* error) {
  if (!m_hModule) {
    *error = m_strError;
    return 1;
  }
  auto fn = reinterpret_cast<GetExchangeNameFn>(Function("ADSIGetExchangeName"));
  // The texts go by value: the library works on copies of the page's fields.
  return fn ? fn(domain, userName, password, groups, error) : 1;
}

int CADSILibrary::FillMailboxes(ST_EXCHANGE* group, QString* error) {
  if (!m_hModule) {
    *error = m_strError;
    return 1;
  }
  auto fn = reinterpret_cast<FillMailboxesFn>(Function("ADSIFillExchangeMailboxsName"));
  return fn ? fn(group, error) : 1;
}

void CADSILibrary::CloseConnection() {
  if (auto fn = reinterpret_cast<CloseConnectionFn>(Function("ADSICloseConnection"))) fn();
}

void CADSILibrary::ReleaseList(QList<ST_EXCHANGE*>** groups) {
  if (auto fn = reinterpret_cast<ReleasePointerFn>(Function("ADSIReleasePointer"))) fn(groups);
}
