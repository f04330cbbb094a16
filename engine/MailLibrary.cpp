/*
 * Loads the mail session library on construction and looks up each exported function by name at
 * every call. A missing library or function yields 0, an empty string or nothing.
 * CMailItemFileSaver builds a mail item from a record through CreateMailInPST and saves it through
 * the item's dispatch interface.
 */
#include "engine/MailLibrary.h"

#include "platform/Folders.h"
#include "platform/UiHooks.h"
#include "platform/automation/DispatchException.h"
#include "util/CompanionLibrary.h"
#include "util/FileHelpers.h"

#include <QFileInfo>

namespace {

constexpr char kLibraryName[] = "mailbridge.so";

using ClosePSTSessionFn = void (*)();
using ReleaseRedemptionPointerFn = void (*)(DispatchDriver*);
using SaveRDOMailInMHTFormateFn = BYTE (*)(DispatchDriver*, QString);
using GetPSTErrorFn = void (*)(QString*);
using OpenPSTSessionFn = BYTE (*)(QString);
using CreateMailInPSTFn = BYTE (*)(DispatchDriver*, CQMMessageInfo*, int32_t);

}  // namespace

CMailLibrary::CMailLibrary() : CMailLibrary(ProgramFolder() + "/" + QString::fromLatin1(kLibraryName)) {}

CMailLibrary::CMailLibrary(const QString& libraryPath) : m_strLibraryPath(libraryPath) {
  m_strLoadError.clear();
  m_hModule = nullptr;
  Load();
}

CMailLibrary::~CMailLibrary() {
  // The session is closed while the library's functions can still be resolved.
  ClosePSTSession();
  if (m_hModule) FreeNamedLibrary(m_hModule);
  m_hModule = nullptr;
}

void CMailLibrary::Load() {
  if (m_hModule) return;
  m_hModule = LoadCompanionLibrary(m_strLibraryPath, QString::fromLatin1(kLibraryName), &m_strLoadError);
}

void* CMailLibrary::Function(const char* name) const {
  return m_hModule ? GetLibraryFunction(m_hModule, name) : nullptr;
}

void CMailLibrary::ClosePSTSession() {
  if (auto fn = reinterpret_cast<ClosePSTSessionFn>(Function("ClosePSTSession"))) fn();
}

void CMailLibrary::ReleaseRedemptionPointer(DispatchDriver* item) {
  if (auto fn = reinterpret_cast<ReleaseRedemptionPointerFn>(Function("ReleaseRedemptionPointer"))) fn(item);
}

BYTE CMailLibrary::SaveRDOMailInMHTFormate(DispatchDriver* item, const QString& path) {
  auto fn = reinterpret_cast<SaveRDOMailInMHTFormateFn>(Function("SaveRDOMailInMHTFormate"));
  return fn ? fn(item, path) : 0;
}

QString CMailLibrary::GetPSTError() {
  // Before the library is loaded, the load error is returned in place of the library's message.
  if (!m_hModule) return m_strLoadError;
  QString error;
  if (auto fn = reinterpret_cast<GetPSTErrorFn>(Function("GetPSTError"))) fn(&error);
  return error;
}

BYTE CMailLibrary::OpenPSTSession(QString& error) {
  // Load is tried again here, so a failed load at construction can succeed once the library is
  // present.
  Load();
  if (!m_hModule) {
    error = m_strLoadError;
    return 0;
  }
  // Every session uses the same store name in the temporary folder.
  const QString path = GetTempFolder() + QStringLiteral("/SESSPSTOST.Pst");
  auto fn = reinterpret_cast<OpenPSTSessionFn>(Function("OpenPSTSession"));
  if (!fn) return 0;
  const BYTE result = fn(path);
  if (result == 0) error = GetPSTError();
  return result;
}

BYTE CMailLibrary::CreateMailInPST(DispatchDriver* item, CQMMessageInfo* info, QString& error, int32_t flag) {
  if (!m_hModule) {
    error = m_strLoadError;
    return 0;
  }
  auto fn = reinterpret_cast<CreateMailInPSTFn>(Function("CreateMailInPST"));
  if (!fn) return 0;
  const BYTE result = fn(item, info, flag);
  if (result == 0) error = GetPSTError();
  return result;
}

bool CMailItemFileSaver::SaveMessageFile(CQMMessageInfo& record, const QString& path) {
  // The mail item's save-as and Outlook's "MSG Unicode", "MSG" and "EML" save types.
  constexpr DISPID kSaveAs = 72;
  constexpr int kMsgUnicode = 9;
  constexpr int kMsg = 3;
  constexpr int kEml = 1024;
  DispatchDriver item;
  QString error;
  // No item is saved unless the library answers exactly 1.
  if (m_library.CreateMailInPST(&item, &record, error, 0) != 1) return false;
  // A message attached under an .eml name is written as the Internet message its name says.
  const bool eml = path.endsWith(QLatin1String(".eml"), Qt::CaseInsensitive);
  try {
    item.InvokeHelper(kSaveAs, DISPATCH_METHOD, {Variant(path), Variant(eml ? kEml : kMsgUnicode)});
  } catch (...) {
    // Only the MSG path has a fallback; a failed EML save gets no second try.
    try {
      if (!eml) item.InvokeHelper(kSaveAs, DISPATCH_METHOD, {Variant(path), Variant(kMsg)});
    } catch (...) {
    }
  }
  item.ReleaseDispatch();
  const QFileInfo file(path);
  // Success is judged by the file, not by the calls: a save that threw but still wrote a non-empty
  // file counts as written.
  return file.isFile() && file.size() > 0;
}
