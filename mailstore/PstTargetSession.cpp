#include "mailstore/PstTargetSession.h"

#include "mailstore/ComCallGuard.h"
#include "mailstore/DispatchFailure.h"
#include "util/FileHelpers.h"
#include "util/TextHelpers.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <malloc.h>

namespace {

Q_LOGGING_CATEGORY(lcPstTarget, "pelinor.pst.target")

// A failure as a person reads it: a full disk in plain words, anything else as it came.
QString Shown(const QString& failure, SCODE code) {
  const QString room = CPstTargetSession::RoomFailureShown(failure, code);
  return room.isEmpty() ? failure : room;
}

constexpr char kSessionProgId[] = "Redemption.RDOSession";
constexpr char kSessionClsid[] = "{29AB7A12-B531-450E-8F7A-EA94C2F3C05F}";

constexpr SCODE kLogonFailed = static_cast<SCODE>(0x80040111);  // MAPI_E_LOGON_FAILED
constexpr SCODE kNotEnoughDisk = static_cast<SCODE>(0x8004010D);  // MAPI_E_NOT_ENOUGH_DISK
constexpr DISPID kSessionLoggedOn = 0x2;
constexpr DISPID kSessionLogon = 0x4;
constexpr DISPID kSessionStores = 0x6;
constexpr DISPID kSessionLogoff = 0x12;
constexpr DISPID kSessionOutlookVersion = 0x6002001D;
constexpr DISPID kSessionCreatePstStore = 0x6002001F;
constexpr DISPID kSessionParentWindow = 0x6002002B;
constexpr DISPID kSessionOptionOn = 0x60020030;
constexpr DISPID kSessionOptionsOff[] = {0x6002002D, 0x60020029};

constexpr DISPID kStoresCount = 0x2;
constexpr DISPID kStoresItem = 0x0;
constexpr DISPID kStoresAddPst = 0x5;
constexpr DISPID kStoresAddPstWithPassword = 0x6002000E;

constexpr DISPID kStoreName = 0xA;
constexpr DISPID kStoreIpmRoot = 0x68;
constexpr DISPID kStoreRoot = 0x67;
constexpr DISPID kStoreFlush = 0x60040001;
constexpr DISPID kStoreCommit = 0x6;
constexpr DISPID kStoreSizeLimit = 0x60040100;
constexpr DISPID kStoreRemove = 0xB;
constexpr DISPID kStoreFields = 0x3;
constexpr int kRecordKeyTag = 0x0FF90102;  // PR_RECORD_KEY

constexpr int kUnicodePst = 2;

// A new file name in the user's temporary folder, unique to this session.
QString NewTempPstPath() {
  QString guid = NewGuidString();
  guid.remove(QLatin1Char('{')).remove(QLatin1Char('}'));
  return GetTempFolder() + QLatin1Char('/') + guid + QStringLiteral(".pst");
}

bool SamePath(const QString& a, const QString& b) {
  return QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath();
}

Variant WindowValue(HWND window) { return Variant(static_cast<int>(static_cast<std::uint32_t>(window.id()))); }

// Keeps a dispatch failure's text in *error and its status code in *code (when given); other
// failures are dropped.
void Guarded(const std::function<void()>& call, QString* error = nullptr, SCODE* code = nullptr) {
  QString text;
  SCODE failure = S_OK;
  if (ComCallGuard(call, &text, &failure) != ComCallOutcome::DispatchFailure) return;
  if (error) *error = text;
  if (code) *code = failure;
}

}  // namespace

bool CTargetStoreEngine::CreatePstFile(QString path, QString displayName, QString password, QString& error,
                                       SCODE* errorCode) {
  DispatchDriver session;
  if (!CreateComObject(session, QString::fromLatin1(kSessionProgId), QString::fromLatin1(kSessionClsid), &error)) {
    if (errorCode) *errorCode = S_OK;
    return false;
  }
  QString text;
  SCODE code = S_OK;
  // Keeps the last call's failure as the one told.
  const auto keep = [&] {
    error = text;
    if (errorCode) *errorCode = code;
  };
  if (ComCallGuard([&] { m_strOutlookVersion = session.GetProperty(kSessionOutlookVersion).ToString(); }, &text,
                   &code) == ComCallOutcome::OleFailure)
    keep();
  DispatchDriver store;
  bool created = false;
  const ComCallOutcome made = ComCallGuard(
      [&] {
        store = session.InvokeObject(kSessionCreatePstStore, DISPATCH_METHOD,
                                     {Variant(path), Variant(kUnicodePst), Variant(displayName), Variant(password),
                                      Variant(0)});
      },
      &text, &code);
  if (made == ComCallOutcome::Ok) {
    created = true;
  } else if (made != ComCallOutcome::OtherFailure) {
    keep();
  }
  // A new file whose flush or close failed is not a file made.
  if (created) {
    for (int i = 0; i < 2; ++i)
      if (ComCallGuard([&] { store.InvokeHelper(kStoreFlush, DISPATCH_METHOD); }, &text, &code) != ComCallOutcome::Ok) {
        keep();
        created = false;
      }
  }
  if (store) {
    if (ComCallGuard([&] { store.InvokeHelper(kStoreRemove, DISPATCH_METHOD); }, &text, &code) != ComCallOutcome::Ok) {
      keep();
      created = false;
    }
    SafeReleaseDispatch(store);
  }
  DispatchDriver stores;
  if (ComCallGuard([&] { stores = session.InvokeObject(kSessionStores, DISPATCH_PROPERTYGET); }, &text, &code) !=
      ComCallOutcome::Ok)
    keep();
  int count = 0;
  if (stores &&
      ComCallGuard([&] { count = stores.GetProperty(kStoresCount).ToInt(); }, &text, &code) != ComCallOutcome::Ok)
    keep();
  // From the end, so that a removal does not move the stores still to be removed.
  for (int position = count; position >= 1; --position) {
    DispatchDriver other;
    if (ComCallGuard([&] {
          other = stores.InvokeObject(kStoresItem, DISPATCH_PROPERTYGET, {Variant(position)});
          other.InvokeHelper(kStoreRemove, DISPATCH_METHOD);
        }, &text, &code) != ComCallOutcome::Ok)
      keep();
    SafeReleaseDispatch(other);
  }
  SafeReleaseDispatch(stores);
  ComCallGuard([&] {
    if (session.GetProperty(kSessionLoggedOn).ToBool()) session.InvokeHelper(kSessionLogoff, DISPATCH_METHOD);
  });
  SafeReleaseDispatch(session);
  return created;
}

QString CPstTargetSession::RoomFailureShown(const QString& failure, SCODE code) {
  // A full disk is told by its code first: the text names the file, whose path may hold any words.
  if (IsDiskFull(code)) {
    qCWarning(lcPstTarget).noquote() << "target PST write failed:" << failure;
    return QStringLiteral(
        "The disk that holds the target PST file is full. Free some space on it, or choose a target on another disk, "
        "then run the export again; what was written into the file before is kept.");
  }
  // The store's refusal: "the file is full: the item would take it past ..." where a file of its
  // own would take the item, "the item is too big for a PST file of at most ..." where none would.
  static const QLatin1String full("the file is full: "), big("the item is too big for a PST file of ");
  if (const qsizetype at = failure.indexOf(big); at >= 0)
    return QStringLiteral("The item is too big for a PST file of %1. Save it with Save Items in another format, such as MSG or EML.")
        .arg(failure.mid(at + big.size()));
  if (const qsizetype at = failure.indexOf(full); at >= 0)
    return QStringLiteral("The target PST file is full: %1. Export into new PSTs split at a size, or into another PST file.")
        .arg(failure.mid(at + full.size()));
  return {};
}

bool CPstTargetSession::IsDiskFull(SCODE code) { return code == kNotEnoughDisk; }

CPstTargetSession::CPstTargetSession() = default;

CPstTargetSession::~CPstTargetSession() { CloseAll(); }

bool CPstTargetSession::OpenSession(QString& error, HWND window) {
  if (!CreateComObject(m_session, QString::fromLatin1(kSessionProgId), QString::fromLatin1(kSessionClsid), &error))
    return false;
  Guarded([&] { m_strOutlookVersion = m_session.GetProperty(kSessionOutlookVersion).ToString(); }, &error);
  Guarded([&] { m_session.SetProperty(kSessionOptionOn, Variant(true)); });

  // A scratch PST and the temporary profile's PST, both named for this session alone.
  DeleteTempFiles();
  m_strTempPstPath = NewTempPstPath();
  {
    QString scratchError;
    m_engine.CreatePstFile(m_strTempPstPath, QString::fromLatin1(kTempPstDisplayName), QString(), scratchError);
  }
  m_strProfilePstPath = NewTempPstPath();
  QString profileName;
  {
    CTargetStoreEngine profiles;
    profiles.CreatePstProfile(profileName, m_strProfilePstPath, QString(), 0, error);
  }
  if (profileName.isEmpty()) {
    // Without a profile of our own the logon would reach the user's profile: no logon.
    if (error.isEmpty()) error = QStringLiteral("The temporary Outlook profile could not be created.");
    CloseAll();
    return false;
  }
  Guarded([&] { m_session.SetProperty(kSessionParentWindow, WindowValue(window)); });
  QString logonError;
  const ComCallOutcome logon = ComCallGuard(
      [&] {
        m_session.InvokeHelper(kSessionLogon, DISPATCH_METHOD,
                               {Variant(profileName), Variant(QString()), Variant(1), Variant(1), WindowValue(window),
                                Variant(1)});
      },
      &logonError);
  ApplySessionOptions(window);
  {
    CTargetStoreEngine profiles;
    profiles.DeleteProfileByName(profileName);
  }
  if (logon != ComCallOutcome::Ok || !IsLoggedOn()) {
    error = logonError.isEmpty() ? QStringLiteral("The logon to the temporary Outlook profile failed.") : logonError;
    CloseAll();
    return false;
  }
  return true;
}

bool CPstTargetSession::IsLoggedOn() {
  bool loggedOn = false;
  ComCallGuard([&] { loggedOn = m_session.GetProperty(kSessionLoggedOn).ToBool(); });
  return loggedOn;
}

void CPstTargetSession::ApplySessionOptions(HWND window) {
  for (DISPID option : kSessionOptionsOff) Guarded([&] { m_session.SetProperty(option, Variant(false)); });
  Guarded([&] { m_session.SetProperty(kSessionParentWindow, WindowValue(window)); });
}

bool CPstTargetSession::OpenTargetPst(QString pstPath, QString displayName, QString& error, QString password,
                                      qint64 sizeLimit) {
  const QString previousPath = m_strPstPath;
  m_strPstPath = pstPath;
  m_nSizeLimit = sizeLimit;
  m_strDisplayName = displayName;
  m_strPassword = password;
  m_bPasswordRefused = false;
  if (pstPath.isEmpty()) return false;
  // A PST still open from before is closed, so that the new file is the one opened.
  if (m_rootFolder && !SamePath(previousPath, pstPath)) ClosePst();
  SCODE code = S_OK;
  if (!QFileInfo::exists(pstPath)) m_engine.CreatePstFile(pstPath, displayName, password, error, &code);
  OpenTargetRoot(error, code);
  error = Shown(error, code);
  return static_cast<bool>(m_rootFolder);
}

void CPstTargetSession::OpenTargetRoot(QString& error, SCODE& code) {
  if (!m_session || m_rootFolder) return;
  if (!m_stores) Guarded([&] { m_stores = m_session.InvokeObject(kSessionStores, DISPATCH_PROPERTYGET); }, &error, &code);
  if (!m_stores) return;
  if (!m_pstStore) {
    const auto addPst = [&] {
      if (m_strPassword.isEmpty())
        return m_stores.InvokeObject(kStoresAddPst, DISPATCH_METHOD,
                                     {Variant(m_strPstPath), Variant(kUnicodePst), Variant(m_strDisplayName)});
      return m_stores.InvokeObject(kStoresAddPstWithPassword, DISPATCH_METHOD,
                                   {Variant(m_strPstPath), Variant(kUnicodePst), Variant(m_strDisplayName),
                                    Variant(m_strPassword), Variant(1), Variant(2)});
    };
    Guarded(
        [&] {
          try {
            m_pstStore = addPst();
          } catch (const DispatchException& e) {
            // The store refuses a missing or wrong password as a failed logon to the file.
            m_bPasswordRefused = e.m_scError == kLogonFailed;
            throw;
          }
        },
        &error, &code);
    // The file's refusal as a sentence; the call and its code go to the log.
    if (const DispatchFailureParts parts = FindDispatchFailure(error, true); !parts.code.isEmpty() && !parts.detail.isEmpty()) {
      qCWarning(lcPstTarget).noquote() << "target PST not opened:" << error;
      error = parts.detail;
    }
  }
  if (!m_pstStore) return;
  // Set on every open: the store may be open already, with another run's limit.
  Guarded([&] { m_pstStore.SetProperty(kStoreSizeLimit, Variant(static_cast<std::int64_t>(m_nSizeLimit))); });
  Guarded([&] { m_strDisplayName = m_pstStore.GetProperty(kStoreName).ToString(); }, &error, &code);
  Guarded([&] { m_rootFolder = m_pstStore.InvokeObject(kStoreIpmRoot, DISPATCH_PROPERTYGET); }, &error, &code);
  if (!m_rootFolder) {
    error.clear();
    code = S_OK;
    Guarded([&] { m_rootFolder = m_pstStore.InvokeObject(kStoreRoot, DISPATCH_PROPERTYGET); }, &error, &code);
  }
  Guarded([&] { m_pstStore.InvokeHelper(kStoreFlush, DISPATCH_METHOD); });
}

bool CPstTargetSession::GetOrCreateTargetFolder(QString folderPath, QString classPath, QString& error,
                                                int standardFolder, bool createMissing) {
  if (folderPath.isEmpty()) return false;
  SCODE code = S_OK;
  OpenTargetRoot(error, code);
  if (!m_rootFolder) return false;
  const QString tag = QString::fromLatin1(CTargetStoreEngine::kFolderTag);
  if (folderPath == m_strDisplayName + tag) {
    m_engine.SetTargetFolder(m_rootFolder);
  } else {
    m_engine.SetTargetFolder(DispatchDriver());
    if (m_pstStore) m_engine.m_pCurrentStore = &m_pstStore;
    m_engine.SetCreateMissingFolders(createMissing ? 1 : 0);
    m_engine.GetOrCreateFolderPath(folderPath, classPath, tag, m_rootFolder, standardFolder);
    m_engine.SetCreateMissingFolders(1);
    m_engine.m_pCurrentStore = nullptr;
  }
  if (m_engine.m_targetFolder) return true;
  QString shown = folderPath.replace(tag, QStringLiteral("\\"));
  while (shown.endsWith(QLatin1Char('\\'))) shown.chop(1);
  error = QStringLiteral("Can't find \"<<FN>>\" Folder").replace(QStringLiteral("<<FN>>"), shown);
  return false;
}

std::map<CPstTargetSession::FolderPlace, ItemMarkerSet> CPstTargetSession::ReadMarkersBack(
    const QString& pst, const QString& displayName, const QString& password, const std::vector<FolderPlace>& places,
    bool* opened) {
  std::map<FolderPlace, ItemMarkerSet> held;
  const QFileInfo file(pst);
  QString error;
  if (opened) *opened = false;
  if (!file.isFile() || file.size() == 0 || !OpenTargetPst(pst, displayName, error, password)) return held;
  if (opened) *opened = true;
  for (const FolderPlace& place : places) {
    if (held.count(place)) continue;
    ItemMarkerSet& markers = held[place];
    if (GetOrCreateTargetFolder(place.path, place.classes, error, place.standardFolder, false))
      if (auto read = CTargetStoreEngine::ReadFolderMarkers(m_engine.m_targetFolder)) markers = std::move(*read);
    DropTargetFolder();
  }
  ClosePst();
  return held;
}

void CPstTargetSession::DropTargetFolder() {
  CTargetStoreEngine::SafeReleaseDispatch(m_engine.m_targetItems);
  CTargetStoreEngine::SafeReleaseDispatch(m_engine.m_targetFolder);
}

bool CPstTargetSession::CommitPst(QString& error) {
  if (!m_pstStore) {
    error = QStringLiteral("No target PST file is open.");
    return false;
  }
  QString text;
  SCODE code = S_OK;
  const bool committed =
      ComCallGuard([&] { m_pstStore.InvokeHelper(kStoreCommit, DISPATCH_METHOD); }, &text, &code) == ComCallOutcome::Ok;
  TrimFreedMemory();
  if (committed) return true;
  error = text.isEmpty() ? QStringLiteral("The PST file \"%1\" could not be written.").arg(m_strPstPath) : Shown(text, code);
  return false;
}

void CPstTargetSession::TrimFreedMemory() {
  // The writer threads build each item in memory of their own heap and let go of it on another
  // thread or after the commit: the allocator keeps what they freed for each thread's heap, and
  // an export of a big mailbox held hundreds of MB it no longer used.
  // A trim walks every writer's heap (a few hundred ms at a large export): it waits until the
  // time since the last one is kTrimCostShare times what that one took.
  const auto now = std::chrono::steady_clock::now();
  if (now - m_lastTrim < m_lastTrimTook * kTrimCostShare) return;
  malloc_trim(0);
  m_lastTrim = std::chrono::steady_clock::now();
  m_lastTrimTook = m_lastTrim - now;
}

QByteArray CPstTargetSession::TargetRecordKey() {
  QByteArray key;
  if (m_pstStore)
    ComCallGuard([&] { key = m_pstStore.InvokeHelper(kStoreFields, DISPATCH_PROPERTYGET, {Variant(kRecordKeyTag)}).ToBytes(); });
  return key;
}

bool CPstTargetSession::ClosePst(QString* error) {
  m_engine.ResetTarget();
  CTargetStoreEngine::SafeReleaseDispatch(m_rootFolder);
  if (!m_pstStore) return true;
  // The commit and the removal (which writes out what is left) are both tried; the first
  // failure is the one told.
  QString text;
  bool closed = CommitPst(text);
  QString removeText;
  SCODE removeCode = S_OK;
  if (ComCallGuard([&] { m_pstStore.InvokeHelper(kStoreRemove, DISPATCH_METHOD); }, &removeText, &removeCode) !=
      ComCallOutcome::Ok) {
    if (closed)
      text = removeText.isEmpty() ? QStringLiteral("The PST file \"%1\" could not be closed.").arg(m_strPstPath)
                                  : Shown(removeText, removeCode);
    closed = false;
  }
  CTargetStoreEngine::SafeReleaseDispatch(m_pstStore);
  if (!closed && error) *error = text;
  return closed;
}

bool CPstTargetSession::CloseAll(QString* error) {
  const bool closed = ClosePst(error);
  // Only the PST this session added is removed (by ClosePst); the profile's own store goes with
  // the logoff.
  CTargetStoreEngine::SafeReleaseDispatch(m_stores);
  if (m_session) {
    ComCallGuard([&] {
      if (m_session.GetProperty(kSessionLoggedOn).ToBool()) m_session.InvokeHelper(kSessionLogoff, DISPATCH_METHOD);
    });
    CTargetStoreEngine::SafeReleaseDispatch(m_session);
  }
  DeleteTempFiles();
  return closed;
}

void CPstTargetSession::DeleteTempFiles() {
  for (QString* path : {&m_strTempPstPath, &m_strProfilePstPath}) {
    if (!path->isEmpty()) QFile::remove(*path);
    path->clear();
  }
}
