#include "platform/Settings.h"

#include "platform/SettingsFile.h"

#include <QMutex>
#include <QSettings>
#include <QStandardPaths>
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
  settings.setValue(KeyOf(section, entry), value);
  settings.sync();
  return settings.status() == QSettings::NoError;
}

bool AppSettings::WriteProfileString(const QString& section, const QString& entry, const QString& value) {
  PELINOR_SETTINGS;
  settings.setValue(KeyOf(section, entry), value);
  settings.sync();
  return settings.status() == QSettings::NoError;
}

bool AppSettings::WriteProfileBinary(const QString& section, const QString& entry, const QByteArray& value) {
  PELINOR_SETTINGS;
  settings.setValue(KeyOf(section, entry), value);
  settings.sync();
  return settings.status() == QSettings::NoError;
}

QString AppSettings::FileName() const {
  PELINOR_SETTINGS;
  return settings.fileName();
}

QStringList AppSettings::TakeNotices() {
  QMutexLocker lock(&g_namesMutex);
  return std::exchange(g_notices, {});
}
