#include "platform/Settings.h"

#include "platform/OwnTemporaryFiles.h"
#include "platform/SettingsFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMap>
#include <QMutex>
#include <QSettings>
#include <QStandardPaths>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>
#include <utility>

namespace {
QMutex g_namesMutex;
QString g_registryKey = QStringLiteral("Tarvox Quomira Applications Settings 20.12");
QString g_profileName = QStringLiteral("Pelinor");

QStringList g_notices;

void SetAside(const QString& path, const QString& reason) {
  const QString aside = SetFileAside(path);
  const QString notice =
      aside.isEmpty()
          ? QStringLiteral("The settings file \"%1\" cannot be used (%2); the program goes on with its default settings.")
                .arg(path, reason)
          : QStringLiteral("The settings file \"%1\" cannot be used (%2). It is kept as \"%3\"; the program goes on "
                           "with its default settings.")
                .arg(path, reason, aside);
  QMutexLocker lock(&g_namesMutex);
  g_notices << notice;
}

// Opens the settings. Qt reads the user's file and the organisation's file at once, so anything
// at those names that is not a regular file (a FIFO would block the read for good) is set aside
// first; a file Qt cannot parse is set aside too, never written over.
std::unique_ptr<QSettings> OpenSettings(const QString& registryKey, const QString& profileName) {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  const QString own = folder + QLatin1Char('/') + registryKey + QLatin1Char('/') + profileName + QStringLiteral(".ini");
  for (const QString& path : {own, folder + QLatin1Char('/') + registryKey + QStringLiteral(".ini")})
    if (!IsMissingOrRegularFile(path)) SetAside(path, QStringLiteral("it is not a regular file"));
  auto settings = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, registryKey, profileName);
  if (settings->status() == QSettings::FormatError) {
    const QString path = settings->fileName();
    settings.reset();
    SetAside(path, QStringLiteral("it is damaged"));
    settings = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, registryKey, profileName);
  }
  return settings;
}

// A value read back from an INI file comes as text where a number went in.
bool SameValue(const QVariant& read, const QVariant& written) {
  return read == written || (read.canConvert<QString>() && written.canConvert<QString>() &&
                             read.typeId() == QMetaType::QString && read.toString() == written.toString());
}

bool SyncToDisk(const QString& path, int flags) {
  const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  return ::close(fd) == 0 && synced;
}

// Writes one value into the settings file at path whole or not at all. QSettings replaces its
// file through QSaveFile without checking the last flush, so on a full disk it would put a file
// cut short in the old one's place. The values go to a temporary file beside it instead, are
// read back under a second name (under the name it wrote, Qt answers from its cache, not the
// disk), and only a file that reads back whole is synced and renamed over the old one.
bool WriteSettingsValue(const QString& path, const QString& key, const QVariant& value) {
  const QFileInfo info(path);
  // A link to the settings file is kept; the file it names is replaced.
  const QString target = info.isSymLink() && !info.canonicalFilePath().isEmpty() ? info.canonicalFilePath() : path;
  // One change at a time, under the lock Qt's own settings writes take, so that none is lost.
  static QMutex writing;
  const QMutexLocker inProcess(&writing);
  QDir().mkpath(QFileInfo(target).absolutePath());
  QLockFile lock(target + QStringLiteral(".lock"));
  if (!lock.lock()) return false;
  RemoveStaleTemporaryFiles(target);
  QMap<QString, QVariant> values;
  {
    QSettings current(target, QSettings::IniFormat);
    if (current.status() != QSettings::NoError) return false;
    for (const QString& name : current.allKeys()) values.insert(name, current.value(name));
  }
  values.insert(key, value);
  const QString written = OwnTemporaryName(target);
  const QString checked = OwnTemporaryName(target);
  bool whole = false;
  {
    QSettings out(written, QSettings::IniFormat);
    for (auto it = values.cbegin(); it != values.cend(); ++it) out.setValue(it.key(), it.value());
    out.sync();
    whole = out.status() == QSettings::NoError;
  }
  whole = whole && ::rename(QFile::encodeName(written).constData(), QFile::encodeName(checked).constData()) == 0;
  if (whole) {
    const QSettings in(checked, QSettings::IniFormat);
    whole = in.status() == QSettings::NoError && in.allKeys().size() == values.size();
    for (auto it = values.cbegin(); whole && it != values.cend(); ++it) whole = SameValue(in.value(it.key()), it.value());
  }
  // The file replaced keeps its mode. Qt tells a changed file by its size and modification time
  // in milliseconds: the new file is given a later time than the old one, or a reader in this
  // process could be answered the old values from Qt's cache.
  struct stat old;
  if (whole && ::stat(QFile::encodeName(target).constData(), &old) == 0) {
    whole = ::chmod(QFile::encodeName(checked).constData(), old.st_mode & 07777) == 0;
    struct stat fresh;
    const auto millis = [](const timespec& t) { return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000; };
    if (whole && ::stat(QFile::encodeName(checked).constData(), &fresh) == 0 &&
        millis(fresh.st_mtim) <= millis(old.st_mtim)) {
      const qint64 later = millis(old.st_mtim) + 1;
      const timespec times[2] = {{0, UTIME_OMIT}, {time_t(later / 1000), long(later % 1000) * 1000000}};
      whole = ::utimensat(AT_FDCWD, QFile::encodeName(checked).constData(), times, 0) == 0;
    }
  }
  whole = whole && SyncToDisk(checked, O_RDONLY) &&
          ::rename(QFile::encodeName(checked).constData(), QFile::encodeName(target).constData()) == 0;
  if (whole) {
    SyncToDisk(QFileInfo(target).absolutePath(), O_RDONLY | O_DIRECTORY);
  } else {
    QFile::remove(written);
    QFile::remove(checked);
  }
  return whole;
}

QString KeyOf(const QString& section, const QString& entry) {
  QString group = section;
  group.replace(QLatin1Char('\\'), QLatin1Char('/'));
  return group.isEmpty() ? entry : group + QLatin1Char('/') + entry;
}
}  // namespace

AppSettings::AppSettings() : m_registryKey(RegistryKey()), m_profileName(ProfileName()) {}

AppSettings::AppSettings(const QString& registryKey, const QString& profileName)
    : m_registryKey(registryKey), m_profileName(profileName) {}

void AppSettings::SetRegistryKey(const QString& registryKey) {
  QMutexLocker lock(&g_namesMutex);
  g_registryKey = registryKey;
}

void AppSettings::SetProfileName(const QString& profileName) {
  QMutexLocker lock(&g_namesMutex);
  g_profileName = profileName;
}

QString AppSettings::RegistryKey() {
  QMutexLocker lock(&g_namesMutex);
  return g_registryKey;
}

QString AppSettings::ProfileName() {
  QMutexLocker lock(&g_namesMutex);
  return g_profileName;
}

#define PELINOR_SETTINGS                                                  \
  const auto settingsOwner = OpenSettings(m_registryKey, m_profileName); \
  QSettings& settings = *settingsOwner

int AppSettings::GetProfileInt(const QString& section, const QString& entry, int defaultValue) const {
  PELINOR_SETTINGS;
  bool ok = false;
  const int value = settings.value(KeyOf(section, entry)).toInt(&ok);
  return ok ? value : defaultValue;
}

QString AppSettings::GetProfileString(const QString& section, const QString& entry,
                                      const QString& defaultValue) const {
  PELINOR_SETTINGS;
  const QVariant value = settings.value(KeyOf(section, entry));
  return value.isValid() ? value.toString() : defaultValue;
}

QByteArray AppSettings::GetProfileBinary(const QString& section, const QString& entry) const {
  PELINOR_SETTINGS;
  return settings.value(KeyOf(section, entry)).toByteArray();
}

bool AppSettings::WriteProfileInt(const QString& section, const QString& entry, int value) {
  PELINOR_SETTINGS;
  return WriteSettingsValue(settings.fileName(), KeyOf(section, entry), value);
}

bool AppSettings::WriteProfileString(const QString& section, const QString& entry, const QString& value) {
  PELINOR_SETTINGS;
  return WriteSettingsValue(settings.fileName(), KeyOf(section, entry), value);
}

bool AppSettings::WriteProfileBinary(const QString& section, const QString& entry, const QByteArray& value) {
  PELINOR_SETTINGS;
  return WriteSettingsValue(settings.fileName(), KeyOf(section, entry), value);
}

QString AppSettings::FileName() const {
  PELINOR_SETTINGS;
  return settings.fileName();
}

QStringList AppSettings::TakeNotices() {
  QMutexLocker lock(&g_namesMutex);
  return std::exchange(g_notices, {});
}
