#include "jobs/IncrementalExportLog.h"

#include "jobs/DataArchive.h"
#include "platform/Folders.h"
#include "platform/Keyring.h"
#include "platform/UiHooks.h"
#include "util/FileHelpers.h"
#include "util/UserKeys.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace {

const QString kProtectedPrefix = QStringLiteral("PLP1:");
// In place of the password: the PST has one, and it is in the keyring.
const QString kInKeyring = QStringLiteral("PLK1:keyring");
constexpr char kPstPasswords[] = "org.pelinor.IncrementalExport.PstPassword";
constexpr int kNonceSize = 16;
constexpr int kMacSize = 32;

// The user's protection key, made once.
QByteArray ProtectionKey() { return UserSecretKey(QStringLiteral("protect")); }

QByteArray KeyStream(const QByteArray& key, const QByteArray& nonce, int size) {
  QByteArray stream;
  for (quint32 block = 0; stream.size() < size; ++block) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(key);
    hash.addData(nonce);
    hash.addData(QByteArray(reinterpret_cast<const char*>(&block), sizeof block));
    stream += hash.result();
  }
  return stream.left(size);
}

QByteArray Mac(const QByteArray& key, const QByteArray& data) {
  return QMessageAuthenticationCode::hash(data, key, QCryptographicHash::Sha256);
}

// A bookkeeping folder in the target: a link planted at its name (which may lead out of the
// target) is passed over for a folder of its own, as the saves' folder levels are.
QString LogFolder(const QString& targetFolder, const QString& name) {
  // A target that cannot be made keeps its bookkeeping path inside it, where writing then fails.
  const QString folder = EnsureFolderExists(targetFolder);
  return folder.isEmpty() ? targetFolder + u'/' + name : MakeFolderLevel(folder, name);
}

}  // namespace

CIncrementalExportLog::~CIncrementalExportLog() { UnloadDatabaseLibrary(); }

QString CIncrementalExportLog::LegacyItemLogName(const QString& sourcePstPath) {
  const QString base = QFileInfo(sourcePstPath).completeBaseName();
  return base.isEmpty() ? QString::fromLatin1(kDefaultName) : base;
}

QString CIncrementalExportLog::ItemLogName(const QString& sourcePstPath) {
  const QString full = QFileInfo(sourcePstPath).absoluteFilePath();
  const QByteArray digest = QCryptographicHash::hash(full.toUtf8(), QCryptographicHash::Sha1).toHex().left(8);
  return LegacyItemLogName(sourcePstPath) + QLatin1Char('_') + QString::fromLatin1(digest);
}

QString CIncrementalExportLog::ItemLogPath(const QString& targetFolder, const QString& name) {
  return LogFolder(targetFolder, QStringLiteral("ItemLog")) + QLatin1Char('/') + name + QStringLiteral(".keys.dat");
}

QString CIncrementalExportLog::EarlierItemLogPath(const QString& targetFolder, const QString& name) {
  return LogFolder(targetFolder, QStringLiteral("ItemLog")) + QLatin1Char('/') + name + QStringLiteral(".dat");
}

QString CIncrementalExportLog::LastExportPath(const QString& targetFolder, const QString& name) {
  return LogFolder(targetFolder, QStringLiteral("FileLog")) + QLatin1Char('/') + name + QStringLiteral(".last");
}

void CIncrementalExportLog::AdoptLegacyLog(const QString& targetFolder, const QString& legacyName, const QString& name) {
  if (legacyName.isEmpty() || legacyName == name) return;
  const QString oldLog = EarlierItemLogPath(targetFolder, legacyName);
  const QString newLog = EarlierItemLogPath(targetFolder, name);
  if (QFileInfo::exists(oldLog) && !QFileInfo::exists(newLog)) QFile::rename(oldLog, newLog);
  const QString oldLast = LastExportPath(targetFolder, legacyName);
  const QString newLast = LastExportPath(targetFolder, name);
  if (QFileInfo::exists(oldLast) && !QFileInfo::exists(newLast)) QFile::rename(oldLast, newLast);
}

void CIncrementalExportLog::LoadDatabaseLibrary(const QString& path) {
  if (m_library.IsLoaded()) return;
  if (!m_library.Load(true, path)) m_strLoadError = m_library.LoadError();
}

void CIncrementalExportLog::UnloadDatabaseLibrary() {
  if (!m_library.IsLoaded()) return;
  CloseItemLog();
  m_library.Unload();
}

bool CIncrementalExportLog::OpenItemLog(const QString& targetFolder, const QString& name, bool incremental) {
  m_strDatabaseName = name;
  const QString path = ItemLogPath(targetFolder, name);
  const QString earlier = EarlierItemLogPath(targetFolder, name);
  if (!incremental) {
    RemoveDatabaseFiles(path);
    RemoveDatabaseFiles(earlier);
    QFile::remove(TargetListPath(targetFolder, name));
  }
  m_bEarlierLog = QFileInfo::exists(earlier);
  if (!m_library.IsLoaded()) return false;
  m_bDatabaseOpen = m_library.CreateDataBase(path, name);
  if (!m_bDatabaseOpen)
    AddFailure(QStringLiteral("The item log \"%1\" could not be opened: %2").arg(path, m_library.LastError()));
  return m_bDatabaseOpen;
}

bool CIncrementalExportLog::IsItemLogged(const QString& key, const QString& table) {
  if (!m_library.IsLoaded() || !m_bLogEnabled || !m_bDatabaseOpen) return false;
  const QString normalised = NormaliseItemKey(key);
  if (normalised.isEmpty()) return false;
  const BYTE found = m_library.IsRowFound(CDupStoreLibrary::LookupByEidStatement(table), m_strDatabaseName, {normalised});
  if (found == CDupStoreLibrary::kFailed) {
    AddFailure(QStringLiteral("The item log \"%1\" could not be read: %2").arg(m_strDatabaseName, m_library.LastError()));
    return false;
  }
  return found == 1;
}

bool CIncrementalExportLog::IsItemLogged(const QString& key, const QString& table, const QString& folder) {
  if (!m_library.IsLoaded() || !m_bLogEnabled || !m_bDatabaseOpen) return false;
  const QString normalised = NormaliseItemKey(key);
  if (normalised.isEmpty()) return false;
  const BYTE found = m_library.IsRowFound(CDupStoreLibrary::LookupInFolderStatement(table), m_strDatabaseName,
                                          {normalised, NormaliseItemKey(folder)});
  if (found == CDupStoreLibrary::kFailed) {
    AddFailure(QStringLiteral("The item log \"%1\" could not be read: %2").arg(m_strDatabaseName, m_library.LastError()));
    return false;
  }
  return found == 1;
}

bool CIncrementalExportLog::LogItem(const QString& key, const QString& table) {
  if (!m_library.IsLoaded() || !m_bLogEnabled || !m_bDatabaseOpen) return false;
  const QString normalised = NormaliseItemKey(key);
  if (normalised.isEmpty()) return false;
  if (m_library.InsertRow(CDupStoreLibrary::InsertStatement(table), m_strDatabaseName, {QString(), normalised}))
    return true;
  AddFailure(QStringLiteral("The item log \"%1\" could not be written: %2").arg(m_strDatabaseName, m_library.LastError()));
  return false;
}

bool CIncrementalExportLog::LogItems(const QStringList& keys, const QString& table, const QStringList& folders) {
  if (!m_library.IsLoaded() || !m_bLogEnabled || !m_bDatabaseOpen) return false;
  constexpr int kRowsPerStatement = 200;  // 400 bound values, within every SQLite's limit
  QStringList values;
  int rows = 0;
  bool logged = true;
  const auto insert = [&] {
    if (rows == 0) return;
    if (!m_library.InsertRow(CDupStoreLibrary::InsertStatement(table, rows), m_strDatabaseName, values)) {
      AddFailure(QStringLiteral("The item log \"%1\" could not be written: %2").arg(m_strDatabaseName, m_library.LastError()));
      logged = false;
    }
    values.clear();
    rows = 0;
  };
  for (int i = 0; i < keys.size(); ++i) {
    const QString normalised = NormaliseItemKey(keys[i]);
    if (normalised.isEmpty()) continue;
    values << (i < folders.size() ? NormaliseItemKey(folders[i]) : QString()) << normalised;
    if (++rows == kRowsPerStatement) insert();
  }
  insert();
  return logged;
}

bool CIncrementalExportLog::CloseItemLog() {
  if (!m_library.IsLoaded()) return false;
  m_bDatabaseOpen = false;
  return m_library.DisconnectDataBase(m_strDatabaseName);
}

QString CIncrementalExportLog::TargetListPath(const QString& targetFolder, const QString& name) {
  return LogFolder(targetFolder, QStringLiteral("ItemLog")) + QLatin1Char('/') + name + QStringLiteral(".targets");
}

namespace {

// The targets of a log as (absolute path, record key in hex; an empty key is not known); nullopt
// when the list is missing, one entry that matches nothing when it cannot be read.
std::optional<std::vector<std::pair<QString, QString>>> ReadTargetList(const QString& listPath) {
  QByteArray bytes;
  if (!LoadDataFile(listPath, bytes, nullptr)) return std::nullopt;
  std::vector<std::pair<QString, QString>> targets;
  CDataArchiveReader reader(bytes);
  qint32 count = 0;
  bool readable = reader.ReadInt32(count) && count >= 0;
  for (qint32 i = 0; readable && i < count; ++i) {
    std::pair<QString, QString> target;
    readable = reader.ReadText(target.first) && reader.ReadText(target.second);
    targets.push_back(target);
  }
  if (!readable) targets = {{QString(), QStringLiteral("unreadable")}};  // nothing can be trusted
  return targets;
}

}  // namespace

QStringList CIncrementalExportLog::KeptTargets(const QString& targetFolder, const QString& name) {
  QStringList paths;
  const auto listed = ReadTargetList(TargetListPath(targetFolder, name));
  if (!listed) return paths;
  for (const auto& target : *listed) {
    if (!QFileInfo(target.first).isFile()) return {};  // the log starts afresh: its targets are not taken up
    paths << target.first;
  }
  return paths;
}

QStringList CIncrementalExportLog::TargetsOfOtherLogs(const QString& targetFolder, const QString& name) {
  QStringList paths;
  const QString own = QFileInfo(TargetListPath(targetFolder, name)).fileName();
  const QDir logs(QFileInfo(TargetListPath(targetFolder, name)).absolutePath());
  for (const QFileInfo& list : logs.entryInfoList({QStringLiteral("*.targets")}, QDir::Files | QDir::NoSymLinks)) {
    if (list.fileName() == own) continue;
    if (const auto listed = ReadTargetList(list.absoluteFilePath()))
      for (const auto& target : *listed)
        if (!target.first.isEmpty()) paths << QFileInfo(target.first).absoluteFilePath();
  }
  return paths;
}

bool CIncrementalExportLog::ClaimTarget(const QString& targetFolder, const QString& name, const QString& targetPath,
                                        const QByteArray& recordKey, const QString& previousTarget) {
  using Target = std::pair<QString, QString>;
  const QString listPath = TargetListPath(targetFolder, name);
  QString error;
  std::vector<Target> targets;
  if (auto listed = ReadTargetList(listPath))
    targets = std::move(*listed);
  else if (!previousTarget.isEmpty())
    targets.push_back({QFileInfo(previousTarget).absoluteFilePath(), QString()});
  const QString path = QFileInfo(targetPath).absoluteFilePath();
  const QString key = QString::fromLatin1(recordKey.toHex());
  const bool stale = std::any_of(targets.begin(), targets.end(), [&](const Target& target) {
    if (!QFileInfo(target.first).isFile()) return true;
    return target.first == path && !target.second.isEmpty() && !key.isEmpty() && target.second != key;
  });
  if (stale) {
    targets.clear();
    CloseItemLog();
    OpenItemLog(targetFolder, name, false);
  }
  auto known = std::find_if(targets.begin(), targets.end(), [&](const Target& target) { return target.first == path; });
  if (known == targets.end()) targets.push_back({path, key});
  else if (!key.isEmpty()) known->second = key;
  CDataArchiveWriter writer;
  writer.WriteInt32(static_cast<qint32>(targets.size()));
  for (const Target& target : targets) {
    writer.WriteText(target.first);
    writer.WriteText(target.second);
  }
  if (SaveDataFile(listPath, writer.Bytes(), &error)) return true;
  // A log whose targets are not known is not written to: a later run would trust it.
  m_bLogEnabled = false;
  AddFailure(QStringLiteral("The list of targets of the item log \"%1\" could not be written: %2").arg(listPath, error));
  return false;
}

QString CIncrementalExportLog::GetTargetPath(const QString& targetFolder, const QString& name, const QString& extension,
                                             QString& password, qint64 sizeLimit) {
  ST_LAST_EXPORT_INFO info;
  QString error, passwordUnreadOf;
  const QString lastPath = LastExportPath(targetFolder, name);
  const bool read = ReadLastExport(lastPath, info, &error, &passwordUnreadOf);
  if (!passwordUnreadOf.isEmpty()) {
    // Only the target the record names cannot be taken up: one since removed, or outside the
    // target folder, is none of this export's.
    const QFileInfo unread(passwordUnreadOf);
    if (unread.isFile() && QFileInfo(unread.absolutePath()).canonicalFilePath() == QFileInfo(targetFolder).canonicalFilePath())
      AddPasswordNote(passwordUnreadOf, QStringLiteral("The PST file \"%1\" cannot be continued by an incremental export: %2.")
                                            .arg(passwordUnreadOf, error));
  } else if (!read && !error.isEmpty())
    AddFailure(QStringLiteral("The last-export file \"%1\" could not be read: %2").arg(lastPath, error));
  else if (!error.isEmpty())
    AddFailure(QStringLiteral("The password in the last-export file \"%1\" stays in its old protected form: %2")
                   .arg(lastPath, error));
  auto fresh = [&] {
    QString fileName = name, ext = extension;
    return GetUniqueFilePath(targetFolder, fileName, ext);
  };
  // The items of a target recorded under an earlier item log are not known to this log: a fresh
  // target takes them all once, instead of the old one taking them a second time.
  if (m_bEarlierLog || info.m_strTargetPstPath.isEmpty() || !QFileInfo::exists(info.m_strTargetPstPath))
    return fresh();
  // The last-export file lies in the target and anyone may have written it: a target it names is
  // reused only as a file of the chosen folder itself, never through a link.
  const QFileInfo stored(info.m_strTargetPstPath);
  const QString storedFolder = QFileInfo(stored.absolutePath()).canonicalFilePath();
  if (stored.isSymLink() || !stored.isFile() || storedFolder.isEmpty() ||
      storedFolder != QFileInfo(targetFolder).canonicalFilePath()) {
    AddFailure(QStringLiteral("The last-export file \"%1\" names \"%2\", which is not a file of the target folder; "
                              "a new file is started.")
                   .arg(lastPath, info.m_strTargetPstPath));
    return fresh();
  }
  const qint64 limit = qMax(sizeLimit, info.m_nSizeLimit);
  const qint64 size = GetFileSize64(info.m_strTargetPstPath);
  if (size > 0 && limit > 0 && size >= limit) return fresh();
  password = info.m_strPstPassword;
  return info.m_strTargetPstPath;
}

void CIncrementalExportLog::SaveLastExport(const QString& targetFolder, const QString& targetPstPath,
                                           const QString& name, const QString& password, qint64 sizeLimit) {
  m_bLogEnabled = false;
  if (targetFolder.isEmpty() || targetPstPath.isEmpty() || name.isEmpty()) return;
  m_bLogEnabled = true;
  ST_LAST_EXPORT_INFO info{targetFolder, targetPstPath, password, sizeLimit};
  QString keyringError;
  if (!password.isEmpty() && !KeepPstPassword(targetPstPath, password, &keyringError))
    AddPasswordNote(targetPstPath, QStringLiteral("The password of the PST file \"%1\" was not kept: %2; the next "
                                                  "incremental export starts a new PST file.")
                                       .arg(targetPstPath, keyringError));
  QString error;
  const QString path = LastExportPath(targetFolder, name);
  if (!WriteLastExport(path, info, &error)) {
    AddFailure(QStringLiteral("The last-export file \"%1\" could not be written: %2").arg(path, error));
    return;
  }
  // The new target is recorded: the earlier item log has served its purpose.
  if (m_bEarlierLog && name == m_strDatabaseName) {
    RemoveDatabaseFiles(EarlierItemLogPath(targetFolder, name));
    m_bEarlierLog = false;
  }
}

bool CIncrementalExportLog::ReadLastExport(const QString& path, ST_LAST_EXPORT_INFO& info, QString* error,
                                           QString* passwordUnreadOf) {
  info = ST_LAST_EXPORT_INFO();
  if (path.isEmpty() || !QFileInfo::exists(path)) return false;
  QByteArray bytes;
  if (!LoadDataFile(path, bytes, error)) return false;
  CDataArchiveReader reader(bytes);
  ST_LAST_EXPORT_INFO read;
  QString storedPassword, reserved;
  qint64 reserved64 = 0;
  qint32 reserved32 = 0;
  if (!reader.ReadText(read.m_strTargetFolder) || !reader.ReadText(read.m_strTargetPstPath) ||
      !reader.ReadText(storedPassword) || !reader.ReadInt64(read.m_nSizeLimit) || !reader.ReadText(reserved) ||
      !reader.ReadText(reserved) || !reader.ReadInt64(reserved64) || !reader.ReadInt32(reserved32) ||
      !reader.ReadInt32(reserved32)) {
    if (error) *error = QStringLiteral("the file is damaged or incomplete");
    return false;
  }
  if (storedPassword == kInKeyring) {
    QString reason;
    const std::optional<QString> password =
        keyring::Lookup(kPstPasswords, QFileInfo(read.m_strTargetPstPath).absoluteFilePath(), &reason);
    if (!password) {
      if (error)
        *error = reason.isEmpty() ? QStringLiteral("the password of the PST file is not in the keyring")
                                  : QStringLiteral("no keyring is reachable to read the password (%1)").arg(reason);
      if (passwordUnreadOf) *passwordUnreadOf = read.m_strTargetPstPath;
      return false;
    }
    read.m_strPstPassword = *password;
  } else if (!storedPassword.isEmpty()) {
    if (!UnprotectSecret(storedPassword, read.m_strPstPassword)) {
      // A password that cannot be recovered is never used as the password: start a new target.
      if (error) *error = QStringLiteral("the stored password cannot be read");
      return false;
    }
    // Written by an earlier version: the password moves into the keyring, once.
    QString reason;
    if (KeepPstPassword(read.m_strTargetPstPath, read.m_strPstPassword, &reason))
      WriteLastExport(path, read, &reason);
    if (error) *error = reason;
  }
  info = read;
  return true;
}

bool CIncrementalExportLog::KeepPstPassword(const QString& targetPstPath, const QString& password, QString* error) {
  QString reason;
  const QString ref = QFileInfo(targetPstPath).absoluteFilePath();
  if (keyring::Store(kPstPasswords, ref, QStringLiteral("Pelinor incremental export: password of %1").arg(ref),
                     password, &reason))
    return true;
  if (error) *error = QStringLiteral("no keyring is reachable (%1)").arg(reason);
  return false;
}

bool CIncrementalExportLog::WriteLastExport(const QString& path, const ST_LAST_EXPORT_INFO& info, QString* error) {
  CDataArchiveWriter writer;
  writer.WriteText(info.m_strTargetFolder);
  writer.WriteText(info.m_strTargetPstPath);
  writer.WriteText(info.m_strPstPassword.isEmpty() ? QString() : kInKeyring);
  writer.WriteInt64(info.m_nSizeLimit);
  writer.WriteText(QString());
  writer.WriteText(QString());
  writer.WriteInt64(0);
  writer.WriteInt32(0);
  writer.WriteInt32(0);
  return SaveDataFile(path, writer.Bytes(), error);
}

QString CIncrementalExportLog::ProtectSecret(const QString& secret) {
  const QByteArray key = ProtectionKey();
  QByteArray nonce(kNonceSize, '\0');
  QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(nonce.data()),
                                       reinterpret_cast<quint32*>(nonce.data() + nonce.size()));
  QByteArray data = secret.toUtf8();
  const QByteArray stream = KeyStream(key, nonce, int(data.size()));
  for (int i = 0; i < data.size(); ++i) data[i] = char(data[i] ^ stream[i]);
  const QByteArray body = nonce + data;
  return kProtectedPrefix + QString::fromLatin1((body + Mac(key, body)).toBase64());
}

bool CIncrementalExportLog::UnprotectSecret(const QString& stored, QString& secret) {
  if (!stored.startsWith(kProtectedPrefix)) return false;
  const QByteArray raw = QByteArray::fromBase64(stored.mid(kProtectedPrefix.size()).toLatin1());
  if (raw.size() < kNonceSize + kMacSize) return false;
  const QByteArray key = ProtectionKey();
  const QByteArray body = raw.left(raw.size() - kMacSize);
  if (Mac(key, body) != raw.right(kMacSize)) return false;
  QByteArray data = body.mid(kNonceSize);
  const QByteArray stream = KeyStream(key, body.left(kNonceSize), int(data.size()));
  for (int i = 0; i < data.size(); ++i) data[i] = char(data[i] ^ stream[i]);
  secret = QString::fromUtf8(data);
  return true;
}

void CIncrementalExportLog::AddFailure(const QString& text) {
  if (!m_lstFailures.contains(text)) m_lstFailures.append(text);
}

void CIncrementalExportLog::AddPasswordNote(const QString& pstPath, const QString& text) {
  for (const PasswordNote& note : m_PasswordNotes)
    if (note.text == text) return;
  m_PasswordNotes.push_back({pstPath, text});
}

std::vector<CIncrementalExportLog::PasswordNote> CIncrementalExportLog::TakePasswordNotes() {
  std::vector<PasswordNote> notes;
  notes.swap(m_PasswordNotes);
  return notes;
}

QString CIncrementalExportLog::TakeFailures() {
  const QString text = m_lstFailures.join(QLatin1Char('\n'));
  m_lstFailures.clear();
  return text;
}

QString CIncrementalExportLog::ReportFailures() {
  const QString text = TakeFailures();
  if (!text.isEmpty())
    KitMessageBox(QStringLiteral("The log of exported items is incomplete; a later incremental export may copy some "
                                 "items again.\n\n") + text,
                  MB_OK | MB_ICONWARNING);
  return text;
}
