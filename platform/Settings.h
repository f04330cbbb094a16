#pragma once
// The program's settings in an INI file of the user's configuration folder: organisation =
// the registry key, application = the profile name, group = section, key = entry.

#include <QByteArray>
#include <QString>
#include <QStringList>

class AppSettings {
 public:
  // Uses the process-wide registry key and profile name.
  AppSettings();
  AppSettings(const QString& registryKey, const QString& profileName);

  static void SetRegistryKey(const QString& registryKey);
  static void SetProfileName(const QString& profileName);
  static QString RegistryKey();
  static QString ProfileName();

  int GetProfileInt(const QString& section, const QString& entry, int defaultValue) const;
  QString GetProfileString(const QString& section, const QString& entry,
                           const QString& defaultValue = QString()) const;
  QByteArray GetProfileBinary(const QString& section, const QString& entry) const;
  bool WriteProfileInt(const QString& section, const QString& entry, int value);
  bool WriteProfileString(const QString& section, const QString& entry, const QString& value);
  bool WriteProfileBinary(const QString& section, const QString& entry, const QByteArray& value);
  QString FileName() const;

  // What happened to settings files that could not be used (each renamed aside, kept as it was),
  // for the user; emptied by the call.
  static QStringList TakeNotices();

 private:
  QString m_registryKey;
  QString m_profileName;
};
