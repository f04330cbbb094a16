#include "util/UserKeys.h"

#include "platform/Folders.h"
#include "util/FileHelpers.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSaveFile>
#include <mutex>

QByteArray UserSecretKey(const QString& name) {
  constexpr int kKeySize = 32;
  static std::mutex lock;
  std::lock_guard guard(lock);
  const QString folder = MakeSubFolder(UserDataFolder(), QStringLiteral("Keys"));
  QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                    QFileDevice::ExeOwner);
  const QString path = folder + "/" + name + ".key";
  QFile file(path);
  if (file.open(QIODevice::ReadOnly)) {
    const QByteArray key = file.readAll();
    if (key.size() == kKeySize) return key;
    file.close();
  }
  QByteArray key(kKeySize, '\0');
  QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(key.data()),
                                       reinterpret_cast<quint32*>(key.data() + key.size()));
  QSaveFile out(path);
  if (out.open(QIODevice::WriteOnly)) {
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    out.write(key);
    out.commit();
  }
  return key;
}
