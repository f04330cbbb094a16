/*
 * Returns a per-name 32-byte key. It is read from the Keys folder, or, if the file is absent or
 * the wrong size, newly generated and written owner-only.
 */
#include "util/UserKeys.h"

#include "platform/Folders.h"
#include "platform/SettingsFile.h"
#include "util/FileHelpers.h"
#include "util/WholeFile.h"

#include <QFile>
#include <QRandomGenerator>
#include <mutex>

QByteArray UserSecretKey(const QString& name) {
  constexpr int kKeySize = 32;
  static std::mutex lock;
  // The process-wide mutex keeps two threads from generating and writing different keys for the
  // same name.
  std::lock_guard guard(lock);
  const QString folder = MakeSubFolder(UserDataFolder(), QStringLiteral("Keys"));
  QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                    QFileDevice::ExeOwner);
  const QString path = folder + "/" + name + ".key";
  QByteArray stored;
  if (ReadRegularFile(path, stored) == RegularFileRead::Read && stored.size() == kKeySize) return stored;
  QByteArray key(kKeySize, '\0');
  QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(key.data()),
                                       reinterpret_cast<quint32*>(key.data() + key.size()));
  WriteWholeFile(path, key, nullptr, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  return key;
}
