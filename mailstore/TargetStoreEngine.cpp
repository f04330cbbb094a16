/*
 * Holds one copy job's target: the target folder and its Items collection, the register that is
 * lent those Items, the current store pointer and the cached Outlook version. ResetTarget resets
 * the register before it releases the Items and the folder. ReleaseAll also clears the e-mail
 * mapping and the register's caches, and the destructor calls it. Every COM call runs inside
 * ComCallGuard, so a failing call leaves the default value instead of throwing. The version text
 * is read once from a session object of its own and kept for later calls.
 */
#include "mailstore/TargetStoreEngine.h"

#include "mailstore/ComCallGuard.h"
#include "platform/Window.h"

namespace {

constexpr char kSessionProgId[] = "Redemption.RDOSession";
constexpr char kSessionClsid[] = "{29AB7A12-B531-450E-8F7A-EA94C2F3C05F}";
constexpr DISPID kSessionOutlookVersion = 0x6002001d;
constexpr DISPID kFolderItems = 0x11;
constexpr DISPID kFolderSave = 0x6;
constexpr DISPID kFolderHeldAs = 0x60030010;
constexpr int kPausePollMs = 300;

}  // namespace

int CountOccurrences(const QString& text, const QString& part) {
  if (text.isEmpty() || part.isEmpty()) return 0;
  int count = 0;
  // Each search starts after the end of the previous match, so "aaaa" holds "aa" twice, not three
  // times.
  for (qsizetype at = text.indexOf(part); at >= 0; at = text.indexOf(part, at + part.size())) ++count;
  return count;
}

CTargetStoreEngine& GlobalTargetStoreEngine() {
  static CTargetStoreEngine engine;
  return engine;
}

CTargetStoreEngine::CTargetStoreEngine() = default;

CTargetStoreEngine::~CTargetStoreEngine() { ReleaseAll(); }

void CTargetStoreEngine::ReleaseAll() {
  ClearEmailMapping();
  ResetTarget();
  m_duplicates.ClearCaches();
}

void CTargetStoreEngine::ResetTarget() {
  m_duplicates.Reset();
  SafeReleaseDispatch(m_targetItems);
  SafeReleaseDispatch(m_targetFolder);
  m_pCurrentStore = nullptr;
  m_duplicates.SetTargetQuery(nullptr);
}

bool CTargetStoreEngine::SaveTargetFolder(std::vector<mapi::LateCopyNote>* notes, QString* why) {
  return SaveFolder(m_targetFolder, notes, why);
}

bool CTargetStoreEngine::SaveFolder(DispatchDriver& folder, std::vector<mapi::LateCopyNote>* notes, QString* why) {
  if (notes) notes->clear();
  // With no folder there is nothing to save, so this counts as success and notes stay cleared.
  if (!folder) return true;
  Variant told;
  if (ComCallGuard([&] { told = folder.InvokeHelper(kFolderSave, DISPATCH_METHOD); }, why) != ComCallOutcome::Ok)
    return false;
  if (notes) *notes = mapi::LateCopyNotesOf(told);
  return true;
}

QString CTargetStoreEngine::TargetFolderHeldAs() {
  QString held;
  // The result stays empty when there is no target folder or the property read fails.
  if (m_targetFolder) ComCallGuard([&] { held = m_targetFolder.GetProperty(kFolderHeldAs).ToString(); });
  return held;
}

bool CTargetStoreEngine::GetTargetItems() {
  if (!m_targetItems && m_targetFolder) {
    ComCallGuard([&] { m_targetItems = m_targetFolder.InvokeObject(kFolderItems, DISPATCH_PROPERTYGET); });
  }
  // Items left without a folder are released so the register is never lent stale Items.
  if (!m_targetFolder) SafeReleaseDispatch(m_targetItems);
  LendTargetItems();
  return m_targetItems ? true : false;
}

int CTargetStoreEngine::WaitWhilePaused() {
  if (!m_hNotifyWnd) return 0;
  while (m_nRunState.load() == kPaused) ServingSleep(kPausePollMs);
  return m_nRunState.load();
}

int CTargetStoreEngine::GetOutlookMajorVersion(QString& version) {
  if (version.isEmpty()) version = m_strOutlookVersion;
  // A session object is made only when neither the argument nor the cache has text, and it is
  // released right after the read.
  if (version.isEmpty()) {
    DispatchDriver session;
    if (CreateComObject(session, QString::fromLatin1(kSessionProgId), QString::fromLatin1(kSessionClsid), nullptr)) {
      ComCallGuard([&] { m_strOutlookVersion = session.GetProperty(kSessionOutlookVersion).ToString(); });
      SafeReleaseDispatch(session);
    }
  }
  version = m_strOutlookVersion;
  if (version.isEmpty()) return 0;
  int major = 0;
  const qsizetype dot = version.indexOf(QLatin1Char('.'));
  // Only the digits before the first dot count: "16.0.4266" gives 16, while text with no dot or a
  // leading dot gives 0.
  if (dot > 0) {
    version.truncate(dot);
    for (QChar c : version) {
      // isDigit also accepts non-ASCII digits, so the 0x7F test keeps the arithmetic to ASCII
      // '0'-'9'.
      if (!c.isDigit() || c.unicode() > 0x7F) break;
      major = major * 10 + (c.unicode() - '0');
    }
  }
  m_nOutlookMajor = major;
  return major;
}

void CTargetStoreEngine::EnsureOutlookMajor() {
  // 0 means unknown, so a failed read is tried again on the next call.
  if (m_nOutlookMajor != 0) return;
  QString version;
  GetOutlookMajorVersion(version);
}

bool CTargetStoreEngine::UsesAnsiTags() const {
  // An unknown version (0) is a current Outlook: Unicode tags.
  return m_nOutlookMajor > 0 && m_nOutlookMajor <= 10;
}

void CTargetStoreEngine::SafeReleaseDispatch(DispatchDriver& driver) {
  if (!driver) return;
  // A driver that does not own its object is only emptied, not released.
  if (driver.m_bAutoRelease) {
    ComCallGuard([&] { driver.ReleaseDispatch(); });
  }
  driver.m_lpDispatch = nullptr;
}

bool CTargetStoreEngine::IsProfileUsable(const QString&) const { return true; }
