#include "companions/mapi/stores/PstStore.h"

#include "companions/mapi/stores/PstExistingRows.h"
#include "companions/pstformat/Encoding.h"
#include "companions/pstformat/FileLayout.h"
#include "companions/pstformat/MessageStoreWriter.h"
#include "companions/pstformat/PstPassword.h"
#include "platform/Settings.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QtEndian>
#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mapi {

namespace pst = pelinor::pst;

namespace {

constexpr int kFlushEveryMessages = 100;
constexpr auto kFlushEvery = std::chrono::seconds(3);
// A flush holds the store while it writes the B-trees' changed pages and waits for the disk, so
// it takes longer as the file grows: after kFlushEveryMessages appends the next one waits until
// this many times its last duration has passed, and the appends keep nearly all of the time.
// kFlushEvery still bounds what a crash loses.
constexpr int kFlushCostShare = 40;

std::mutex& RegistryMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

// The open stores by canonical path. A store whose last holder let go stays listed, expired,
// until its file is closed: only then may the path be opened again.
struct RegisteredStore {
  std::weak_ptr<PstStore> store;
  const PstStore* raw = nullptr;
};

std::map<QString, RegisteredStore>& Registry() {
  static auto* registry = new std::map<QString, RegisteredStore>;
  return *registry;
}

std::condition_variable& StoreClosed() {
  static auto* closed = new std::condition_variable;
  return *closed;
}

// The live store registered at the canonical path, after waiting for a released one there to be
// closed; the registry mutex is held.
std::shared_ptr<PstStore> LiveStoreAt(const QString& canonical, std::unique_lock<std::mutex>& lock) {
  for (;;) {
    auto it = Registry().find(canonical);
    if (it == Registry().end()) return nullptr;
    if (std::shared_ptr<PstStore> live = it->second.store.lock()) return live;
    StoreClosed().wait(lock);
  }
}

std::uint64_t InodeOf(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_ino);
}

// EACCES, EPERM or EROFS when the file at path may not be opened for writing, else 0.
int WriteRefusal(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return 0;
  }
  return errno == EACCES || errno == EPERM || errno == EROFS ? errno : 0;
}

// Outlook's limit on a Unicode PST file, in MB: "MaxLargeFileSize" of its PST settings, else 50 GB.
std::uint64_t SizeCap() {
  constexpr int kDefaultMegabytes = 51200;
  const int megabytes = AppSettings(QStringLiteral("Microsoft"), QStringLiteral("Outlook"))
                            .GetProfileInt(QStringLiteral("PST"), QStringLiteral("MaxLargeFileSize"), kDefaultMegabytes);
  return static_cast<std::uint64_t>(megabytes > 0 ? megabytes : kDefaultMegabytes) << 20;
}

// Room kept for the flush that follows a message: the folders' tables, the indexes and the
// allocation maps it writes anew, and for each message placed since the last flush its row
// and index entries.
// How a size refusal begins: the part is full (a new one takes the item), or the item is too big
// for any PST file.
constexpr const char* kFileFull = "the file is full:";
constexpr const char* kTooBig = "the item is too big for a PST file of";

constexpr std::uint64_t kFlushReserve = 160 * 1024;
constexpr std::uint64_t kFlushBytesPerMessage = 1024;

// The shape of a new, empty file as Create() makes it (its size and where its used space
// ends), once one was made: what a message would need in a file of its own.
std::atomic<std::uint64_t> g_newFileEof{0};
std::atomic<std::uint64_t> g_newFileUsed{0};

QString SizeText(std::uint64_t bytes) {
  if (bytes % (1 << 20) == 0) return QStringLiteral("%1 MB").arg(bytes >> 20);
  return QStringLiteral("%L1 bytes").arg(bytes);
}

// A full disk or quota has a code of its own: MAPI_E_STORE_FULL is the store's refusal for its
// size limit.
MapiCode WriteFailureCode(pst::WriteFailure failure) {
  return failure == pst::WriteFailure::Full ? MapiCode::NotEnoughDisk : MapiCode::DiskError;
}

// Why an existing file could not be opened for adding: a password missing or wrong (the logon
// to the file failed), a file in use, a kind of file we do not add to, or damage.
MapiCode OpenFailureCode(pst::OpenRefusal refusal) {
  switch (refusal) {
    case pst::OpenRefusal::PasswordMissing:
    case pst::OpenRefusal::PasswordWrong:
      return MapiCode::LogonFailed;
    case pst::OpenRefusal::InUse:
      return MapiCode::NoAccess;
    case pst::OpenRefusal::NotSupported:
      return MapiCode::NoSupport;
    default:
      return MapiCode::CorruptData;
  }
}

void Fail(MapiFailure* failure, MapiCode code, const QString& detail) {
  if (failure) *failure = {code, detail};
}

pst::PropertyValue ToPstValue(const MapiValue& v) {
  if (v.IsText()) return pst::PropertyValue::String(v.text);
  if (v.IsMultiText()) return pst::PropertyValue::MultiString(v.texts);
  switch (v.type) {
    case PT_BOOLEAN:
      return pst::PropertyValue::Boolean(!v.data.isEmpty() && v.data[0] != 0);
    case PT_MV_BINARY:
      return pst::PropertyValue::MultiBinary(v.binaries);
    default:
      return pst::PropertyValue::Raw(v.type, v.data);
  }
}

pst::NamedPropertyKey ToPstKey(const NamedPropertyKey& key) {
  return key.isString ? pst::NamedPropertyKey::ByName(key.guid, key.name)
                      : pst::NamedPropertyKey::ById(key.guid, key.lid);
}

void CopyBag(const MapiPropertySet& from, pst::PropertyBag* to) {
  for (const auto& [id, value] : from.All()) {
    if (id >= pstformat::kFirstNamedId || value.type == PT_OBJECT) continue;
    to->Set(id, ToPstValue(value));
  }
  for (const auto& [key, value] : from.Named()) to->SetNamed(ToPstKey(key), ToPstValue(value));
}

// Store-bound properties a new copy never carries over.
bool IsStoreBound(std::uint16_t id) {
  switch (id) {
    case 0x0FFF:  // entry id
    case 0x0FF9:  // record key
    case 0x300B:  // search key
    case 0x0E09:  // parent entry id
    case 0x0FFB:  // store entry id
    case 0x0FFA:  // store record key
    case pstformat::kPidLtpRowId:
    case pstformat::kPidLtpRowVer:
      return true;
    default:
      return false;
  }
}

pst::PstMessage ToPstMessage(const MapiMessage& message) {
  pst::PstMessage out;
  CopyBag(message.props, &out.properties);
  for (std::uint16_t id : std::initializer_list<std::uint16_t>{0x0FFF, 0x0FF9, 0x300B, 0x0E09, 0x0FFB, 0x0FFA, pstformat::kPidLtpRowId,
                                                            pstformat::kPidLtpRowVer})
    if (IsStoreBound(id)) out.properties.Remove(id);
  for (const MapiRecipient& r : message.recipients) {
    pst::PstRecipient recipient;
    CopyBag(r.props, &recipient.properties);
    out.recipients.push_back(std::move(recipient));
  }
  for (const MapiAttachment& a : message.attachments) {
    pst::PstAttachment attachment;
    CopyBag(a.props, &attachment.properties);
    if (a.embedded) {
      attachment.properties.Remove(PR_ATTACH_DATA);
      attachment.embedded = std::make_shared<pst::PstMessage>(ToPstMessage(*a.embedded));
    } else if (const MapiValue* data = a.props.Find(PR_ATTACH_DATA)) {
      attachment.data = data->data;
      attachment.properties.Remove(PR_ATTACH_DATA);
    }
    out.attachments.push_back(std::move(attachment));
  }
  return out;
}

// The row a folder's contents keep of a message: what the tables and queries read of it, as rows
// read from the file keep it (the whole message would stay in memory while the store is open).
MapiPropertySet RowProperties(const MapiMessage& message) {
  MapiPropertySet row;
  for (const auto& [id, value] : message.props.All())
    if (KeptInContentRow(id) && value.text.size() <= 512 && value.data.size() <= 512) row.Set(id, value);
  for (const auto& [key, value] : message.props.Named())
    if (value.IsText() && value.text.size() <= 512) row.SetNamed(key, value);
  return row;
}

}  // namespace

QString PstStore::CanonicalPath(const QString& path) {
  const QFileInfo info(path);
  const QString canonical = info.canonicalFilePath();
  return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

namespace {

// Failures of closes no caller waited for (the last holder let go), kept for CloseAll.
std::mutex& CloseFailuresMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

QStringList& CloseFailures() {
  static auto* failures = new QStringList;
  return *failures;
}

}  // namespace

PstStore::~PstStore() {
  QString error;
  if (!m_writer || m_writer->Close(&error)) return;
  std::lock_guard lock(CloseFailuresMutex());
  CloseFailures() << (error.isEmpty() ? QStringLiteral("\"%1\" could not be closed").arg(m_path) : error);
}

// The file at the path is still the one this writer made (not deleted, nor replaced by a file
// that happens to get the same inode).
bool PstStore::StillOnDisk() const {
  return m_inode != 0 && InodeOf(m_path) == m_inode &&
         static_cast<std::uint64_t>(QFileInfo(m_path).size()) == m_writer->FileSize();
}

std::shared_ptr<PstStore> PstStore::Create(const QString& path, const QString& displayName, const QString& password,
                                           MapiFailure* failure) {
  if (path.trimmed().isEmpty()) {
    Fail(failure, MapiCode::InvalidParameter, QStringLiteral("the path is empty"));
    return nullptr;
  }
  const QString canonical = CanonicalPath(path);
  std::shared_ptr<PstStore> stale;  // let go of after the registry is unlocked: its release locks it
  std::unique_lock lock(RegistryMutex());
  auto& registry = Registry();
  if (std::shared_ptr<PstStore> live = LiveStoreAt(canonical, lock)) {
    if (live->StillOnDisk()) return live;
    registry.erase(canonical);  // the file was deleted or replaced since: the old writer is dropped
    stale = std::move(live);
  }
  const QFileInfo info(canonical);
  const bool existing = info.exists();
  const QFileInfo folder(info.absolutePath());
  if (!existing && (!folder.isDir() || !folder.isWritable())) {
    Fail(failure, MapiCode::NoAccess, QStringLiteral("cannot write in the folder \"%1\"").arg(folder.filePath()));
    return nullptr;
  }
  std::shared_ptr<PstStore> store(new PstStore, &PstStore::Release);
  store->m_path = canonical;
  store->m_writer = std::make_unique<pst::PstWriter>();
  QString error;
  if (existing) {
    // A file this program may not write is said to be so, whatever its content.
    if (const int refused = WriteRefusal(canonical)) {
      store->m_writer.reset();
      Fail(failure, MapiCode::NoAccess,
           QStringLiteral("\"%1\" cannot be written: %2").arg(canonical, QString::fromLocal8Bit(std::strerror(refused))));
      return nullptr;
    }
    // An existing file is added to, never replaced; what was in it stays.
    pst::OpenRefusal refusal = pst::OpenRefusal::None;
    if (!store->m_writer->Open(canonical, password, &error, &refusal)) {
      store->m_writer.reset();
      Fail(failure, OpenFailureCode(refusal), error);
      return nullptr;
    }
  } else if (pst::WriteFailure kind = pst::WriteFailure::Other;
             !store->m_writer->Create(canonical, displayName, password, &error, &kind)) {
    store->m_writer.reset();
    QFile::remove(canonical);
    Fail(failure, WriteFailureCode(kind), error);
    return nullptr;
  }
  store->m_passwordCrc = password.isEmpty() ? 0 : pst::PasswordCrc(password);
  store->m_inode = InodeOf(canonical);
  store->m_lastFlush = std::chrono::steady_clock::now();
  store->m_sizeCap = SizeCap();
  if (!existing) {
    g_newFileEof = store->m_writer->FileSize();
    g_newFileUsed = store->m_writer->UsedEnd();
  }
  store->m_rowSpill = std::make_unique<RowSpill>(info.absolutePath());
  for (const pst::PstWriter::FolderInfo& f : store->m_writer->Folders()) {
    Folder& folder = store->m_folders[f.nid];
    folder.name = f.name;
    folder.containerClass = f.containerClass;
    folder.parent = f.parent;
    if (f.parent && store->m_folders.count(f.parent)) store->m_folders[f.parent].AddChild(f.nid, f.name);
  }
  if (existing) {
    // What the file held already joins the contents, so duplicate queries and indexes see it.
    std::vector<std::uint32_t> folders;
    for (const auto& [nid, folder] : store->m_folders) folders.push_back(nid);
    pst::PstWriter* writer = store->m_writer.get();
    ReadExistingRows(canonical, folders, [writer](std::uint32_t id) { return writer->EntryId(id); },
                     [&store](std::uint32_t folder, const ContentRow& row) {
                       store->m_folders[folder].rows.Add(row, store->m_rowSpill.get());
                       store->m_holdsMessages = true;
                     });
  }
  store->m_registered = true;
  registry[canonical] = RegisteredStore{store, store.get()};
  return store;
}

void PstStore::Release(PstStore* store) {
  const QString path = store->m_path;
  const bool registered = store->m_registered;
  delete store;  // the writer closes the file
  if (!registered) return;  // one that failed to open, let go of while the registry is locked
  {
    std::lock_guard lock(RegistryMutex());
    auto it = Registry().find(path);
    if (it != Registry().end() && it->second.raw == store) Registry().erase(it);
  }
  StoreClosed().notify_all();
}

std::shared_ptr<PstStore> PstStore::Add(const QString& path, const QString& displayName, const QString* password,
                                        MapiFailure* failure) {
  const QString canonical = CanonicalPath(path);
  std::shared_ptr<PstStore> store;
  {
    std::unique_lock lock(RegistryMutex());
    store = LiveStoreAt(canonical, lock);
  }
  if (store && !store->StillOnDisk()) store.reset();
  if (!store) return Create(path, displayName, password ? *password : QString(), failure);
  if (password && store->m_passwordCrc && !pst::PasswordMatches(*password, store->m_passwordCrc)) {
    Fail(failure, MapiCode::LogonFailed, QStringLiteral("the password of \"%1\" is wrong").arg(canonical));
    return nullptr;
  }
  return store;
}

bool PstStore::CloseAll(QString* error) {
  std::vector<std::shared_ptr<PstStore>> stores;
  {
    std::lock_guard lock(RegistryMutex());
    for (const auto& [path, entry] : Registry())
      if (std::shared_ptr<PstStore> live = entry.store.lock()) stores.push_back(std::move(live));
  }
  QStringList failures;
  for (const std::shared_ptr<PstStore>& store : stores) {
    MapiFailure failure{};
    if (!store->Flush(&failure)) failures << failure.detail;
  }
  {
    std::lock_guard lock(CloseFailuresMutex());
    failures << CloseFailures();
    CloseFailures().clear();
  }
  if (error) *error = failures.join(QLatin1Char('\n'));
  return failures.isEmpty();
}

QString PstStore::DisplayName() const { return m_writer->DisplayName(); }
QByteArray PstStore::RecordKey() const { return m_writer->RecordKey(); }
std::uint32_t PstStore::Root() const { return m_writer->RootFolder(); }
std::uint32_t PstStore::TopOfPersonalFolders() const { return m_writer->TopOfPersonalFolders(); }

bool PstStore::HasFolder(std::uint32_t nid) const {
  std::lock_guard lock(m_mutex);
  return m_folders.count(nid) != 0;
}

QString PstStore::FolderName(std::uint32_t nid) const {
  std::lock_guard lock(m_mutex);
  auto it = m_folders.find(nid);
  return it == m_folders.end() ? QString() : it->second.name;
}

QString PstStore::ContainerClass(std::uint32_t nid) const {
  std::lock_guard lock(m_mutex);
  auto it = m_folders.find(nid);
  return it == m_folders.end() ? QString() : it->second.containerClass;
}

std::uint32_t PstStore::Parent(std::uint32_t nid) const {
  std::lock_guard lock(m_mutex);
  auto it = m_folders.find(nid);
  return it == m_folders.end() ? 0 : it->second.parent;
}

std::vector<std::uint32_t> PstStore::Children(std::uint32_t nid) const {
  std::lock_guard lock(m_mutex);
  auto it = m_folders.find(nid);
  return it == m_folders.end() ? std::vector<std::uint32_t>() : it->second.children;
}

void PstStore::Folder::AddChild(std::uint32_t nid, const QString& childName) {
  children.push_back(nid);
  childByName.try_emplace(childName, nid);
  childByShownName.try_emplace(childName.trimmed(), nid);
}

std::uint32_t PstStore::FindChild(std::uint32_t parent, const QString& name) const {
  std::lock_guard lock(m_mutex);
  auto it = m_folders.find(parent);
  if (it == m_folders.end()) return 0;
  const auto child = it->second.childByName.find(name);
  return child == it->second.childByName.end() ? 0 : child->second;
}

std::uint32_t PstStore::FindChildShownAs(std::uint32_t parent, const QString& name) const {
  std::lock_guard lock(m_mutex);
  auto it = m_folders.find(parent);
  if (it == m_folders.end()) return 0;
  // The index's order is SameShownFolderName's comparison of the trimmed names.
  const auto child = it->second.childByShownName.find(name.trimmed());
  return child == it->second.childByShownName.end() ? 0 : child->second;
}

bool SameShownFolderName(const QString& a, const QString& b) {
  return QStringView(a).trimmed().compare(QStringView(b).trimmed(), Qt::CaseInsensitive) == 0;
}

std::uint32_t PstStore::AddFolder(std::uint32_t parent, const QString& name, const QString& containerClass,
                                  MapiFailure* failure) {
  std::lock_guard lock(m_mutex);
  auto it = m_folders.find(parent);
  if (it == m_folders.end()) {
    Fail(failure, MapiCode::NotFound, QStringLiteral("the parent folder is gone"));
    return 0;
  }
  if (it->second.childByName.count(name)) {
    Fail(failure, MapiCode::Collision, QStringLiteral("a folder named \"%1\" exists").arg(name));
    return 0;
  }
  QString error;
  const std::uint32_t nid = m_writer->CreateFolder(parent, name, containerClass, &error);
  if (!nid) {
    Fail(failure, name.isEmpty() ? MapiCode::InvalidParameter : MapiCode::DiskError, error);
    return 0;
  }
  Folder& folder = m_folders[nid];
  folder.name = name;
  folder.containerClass = containerClass;
  folder.parent = parent;
  it->second.AddChild(nid, name);
  return nid;
}

QByteArray PstStore::EntryId(std::uint32_t nid) const { return m_writer->EntryId(nid); }

std::uint32_t PstStore::NidOfEntryId(const QByteArray& entryId) const {
  if (entryId.size() != 24 || !entryId.startsWith(QByteArray(4, '\0'))) return 0;
  if (entryId.mid(4, 16) != RecordKey()) return 0;
  return qFromLittleEndian<quint32>(entryId.constData() + 20);
}

bool PstStore::AppendMessage(std::uint32_t folder, const MapiMessage& message, MapiFailure* failure) {
  // Converted, built and measured before the store is locked: many writers may be appending at
  // once. The size limit is checked before any of the message is written, so a message that
  // would pass it leaves no part of itself behind. Under the lock the message only gets its
  // place; its row and bytes are added after it, beside other writers' messages.
  pst::PstWriter::PreparedMessage prepared = m_writer->Prepare(ToPstMessage(message));
  const QByteArray row = ContentRows::Encode(RowProperties(message));
  const std::uint64_t bytes = prepared.Bytes();
  pst::PstWriter::PlacedMessage placed;
  QByteArray entryId;
  ContentRows* rows = nullptr;
  bool flushNow = false;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_folders.find(folder);
    if (it == m_folders.end()) {
      Fail(failure, MapiCode::NotFound, QStringLiteral("the folder is gone"));
      return false;
    }
    if (const QString refusal = SizeRefusalLocked(bytes); !refusal.isEmpty()) {
      Fail(failure, MapiCode::StoreFull, refusal);
      return false;
    }
    QString error;
    std::uint32_t nid = 0;
    pst::WriteFailure kind = pst::WriteFailure::Other;
    placed = m_writer->Place(folder, std::move(prepared), &error, &nid, &kind);
    if (!placed) {
      Fail(failure, WriteFailureCode(kind), error);
      return false;
    }
    m_holdsMessages = true;
    entryId = m_writer->EntryId(nid);
    rows = &it->second.rows;
    const auto sinceFlush = std::chrono::steady_clock::now() - m_lastFlush;
    // One writer takes the flush that is due; it flushes once its own message is written, as a
    // flush waits for every placed message.
    if (!m_flushTaken && ((++m_unflushed >= kFlushEveryMessages && sinceFlush >= m_lastFlushTook * kFlushCostShare) ||
                          sinceFlush >= kFlushEvery))
      flushNow = m_flushTaken = true;
  }
  {
    std::lock_guard lock(m_rowsMutex);
    rows->Add(entryId, row, m_rowSpill.get());
  }
  QString error;
  pst::WriteFailure kind = pst::WriteFailure::Other;
  if (!pst::PstWriter::WritePlaced(std::move(placed), &error, &kind)) {
    {
      std::lock_guard lock(m_rowsMutex);
      rows->Remove(entryId);
    }
    if (flushNow) {
      std::lock_guard lock(m_mutex);
      m_flushTaken = false;
    }
    Fail(failure, WriteFailureCode(kind), error);
    return false;
  }
  if (!flushNow) return true;
  // Most of a flush's wait is for the messages' bytes to reach the disk: they go there first,
  // while the other writers go on; the flush then holds the store only for what is left.
  m_writer->SyncWritten();
  return Flush(failure);
}

void PstStore::LimitSize(std::uint64_t bytes) {
  std::lock_guard lock(m_mutex);
  m_sizeLimit = bytes;
}

QString PstStore::SizeRefusalLocked(std::uint64_t bytes) const {
  const std::uint64_t limit = m_sizeLimit ? std::min(m_sizeLimit, m_sizeCap) : m_sizeCap;
  // The message's own index blocks come on top of its data blocks.
  const std::uint64_t alone = bytes + bytes / 32 + kFlushReserve + kFlushBytesPerMessage;
  const std::uint64_t after = m_writer->SizeAfterAdding(alone + static_cast<std::uint64_t>(m_unflushed) * kFlushBytesPerMessage);
  if (after <= limit) return {};
  // A file holding no message yet (a part made for it) takes it whole, past the size chosen where
  // the item alone is larger: a part of its own. Only the largest file a PST may be bounds it.
  if (!m_holdsMessages) {
    if (after <= m_sizeCap) return {};
  } else if (const std::uint64_t newEof = g_newFileEof;
             !newEof || pst::PstWriter::SizeAfterAdding(alone, newEof, g_newFileUsed) <= m_sizeCap) {
    return QStringLiteral("%1 the item would take it past its size limit of %2 (%3)")
        .arg(QLatin1String(kFileFull), SizeText(limit), QDir::toNativeSeparators(m_path));
  }
  return QStringLiteral("%1 at most %2 (it takes %L3 bytes)").arg(QLatin1String(kTooBig), SizeText(m_sizeCap)).arg(bytes);
}

// A folder found under the store's lock keeps its address: folders are never taken out.
const ContentRows* PstStore::RowsOf(std::uint32_t folder) const {
  std::lock_guard lock(m_mutex);
  auto it = m_folders.find(folder);
  return it == m_folders.end() ? nullptr : &it->second.rows;
}

std::vector<ContentRow> PstStore::Contents(std::uint32_t folder) const {
  const ContentRows* rows = RowsOf(folder);
  if (!rows) return {};
  std::lock_guard lock(m_rowsMutex);
  return rows->All();
}

void PstStore::VisitContents(std::uint32_t folder, const std::function<bool(const ContentRow&)>& visit) const {
  const ContentRows* rows = RowsOf(folder);
  if (!rows) return;
  std::lock_guard lock(m_rowsMutex);
  rows->Visit(visit);
}

int PstStore::ContentCount(std::uint32_t folder) const {
  const ContentRows* rows = RowsOf(folder);
  if (!rows) return 0;
  std::lock_guard lock(m_rowsMutex);
  return static_cast<int>(rows->Size());
}

bool PstStore::Flush(MapiFailure* failure) {
  std::lock_guard lock(m_mutex);
  return FlushLocked(failure);
}

bool PstStore::FlushLocked(MapiFailure* failure) {
  QString error;
  pst::WriteFailure kind = pst::WriteFailure::Other;
  const auto start = std::chrono::steady_clock::now();
  const bool flushed = m_writer->Flush(&error, &kind);
  m_unflushed = 0;
  m_flushTaken = false;
  m_lastFlush = std::chrono::steady_clock::now();
  m_lastFlushTook = m_lastFlush - start;
  if (flushed) return true;
  Fail(failure, WriteFailureCode(kind), error);
  return false;
}

}  // namespace mapi
