#include "platform/Settings.h"

#include <QMutex>
#include <QSettings>

namespace {
QMutex g_namesMutex;
QString g_registryKey = QStringLiteral("Tarvox Quomira Applications Settings 20.12");
QString g_profileName = QStringLiteral("Pelinor");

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

#define PELINOR_SETTINGS QSettings settings(QSettings::IniFormat, QSettings::UserScope, m_registryKey, m_profileName)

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
