#include "companions/mapi/logon/ProfileRegistry.h"

#include "platform/Folders.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace mapi {

namespace {

QString RegistryFolder() { return UserDataFolder() + QStringLiteral("/mapi"); }

// Holds the exclusive lock of the registry folder while alive.
class RegistryLock {
 public:
  RegistryLock() {
    QDir().mkpath(RegistryFolder());
    const QByteArray path = QFile::encodeName(RegistryFolder() + QStringLiteral("/profiles.lock"));
    m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd >= 0) ::flock(m_fd, LOCK_EX);
  }
  ~RegistryLock() {
    if (m_fd >= 0) ::close(m_fd);  // closing releases the lock
  }
  bool Held() const { return m_fd >= 0; }

 private:
  int m_fd = -1;
};

ProfileList Parse(const QByteArray& bytes) {
  ProfileList list;
  const QJsonObject root = QJsonDocument::fromJson(bytes).object();
  list.defaultName = root.value(QStringLiteral("default")).toString();
  for (const QJsonValue& p : root.value(QStringLiteral("profiles")).toArray()) {
    const QJsonObject po = p.toObject();
    Profile profile;
    profile.name = po.value(QStringLiteral("name")).toString();
    for (const QJsonValue& s : po.value(QStringLiteral("services")).toArray()) {
      const QJsonObject so = s.toObject();
      profile.services.push_back(ProfileService{so.value(QStringLiteral("uid")).toString(),
                                                so.value(QStringLiteral("service")).toString(),
                                                so.value(QStringLiteral("displayName")).toString(),
                                                so.value(QStringLiteral("configured")).toBool(),
                                                so.value(QStringLiteral("default")).toBool(),
                                                so.value(QStringLiteral("props")).toObject()});
    }
    list.profiles.push_back(std::move(profile));
  }
  return list;
}

QByteArray Serialize(const ProfileList& list) {
  QJsonArray profiles;
  for (const Profile& profile : list.profiles) {
    QJsonArray services;
    for (const ProfileService& s : profile.services)
      services.append(QJsonObject{{QStringLiteral("uid"), s.uid},
                                  {QStringLiteral("service"), s.service},
                                  {QStringLiteral("displayName"), s.displayName},
                                  {QStringLiteral("configured"), s.configured},
                                  {QStringLiteral("default"), s.isDefault},
                                  {QStringLiteral("props"), s.props}});
    profiles.append(QJsonObject{{QStringLiteral("name"), profile.name}, {QStringLiteral("services"), services}});
  }
  const QJsonObject root{{QStringLiteral("version"), 1},
                         {QStringLiteral("default"), list.defaultName},
                         {QStringLiteral("profiles"), profiles}};
  return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

ProfileList ReadUnlocked() {
  QFile file(ProfileRegistry::FilePath());
  if (!file.open(QIODevice::ReadOnly)) return {};
  return Parse(file.readAll());
}

}  // namespace

int ProfileList::Find(const QString& name) const {
  const QString wanted = name.trimmed();
  for (std::size_t i = 0; i < profiles.size(); ++i)
    if (profiles[i].name.trimmed().compare(wanted, Qt::CaseInsensitive) == 0) return static_cast<int>(i);
  return -1;
}

QString ProfileList::DefaultName() const {
  if (!defaultName.isEmpty() && Find(defaultName) >= 0) return profiles[Find(defaultName)].name;
  return profiles.empty() ? QString() : profiles.front().name;
}

QString ProfileRegistry::FilePath() { return RegistryFolder() + QStringLiteral("/profiles.json"); }

ProfileList ProfileRegistry::Read() {
  RegistryLock lock;
  return ReadUnlocked();
}

bool ProfileRegistry::Update(const std::function<bool(ProfileList&)>& change, QString* error) {
  RegistryLock lock;
  if (!lock.Held()) {
    if (error) *error = QStringLiteral("cannot lock the profile registry in \"%1\"").arg(RegistryFolder());
    return false;
  }
  ProfileList list = ReadUnlocked();
  if (!change(list)) return true;
  QSaveFile file(FilePath());
  if (!file.open(QIODevice::WriteOnly)) {
    if (error) *error = file.errorString();
    return false;
  }
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  file.write(Serialize(list));
  if (!file.commit()) {
    if (error) *error = file.errorString();
    return false;
  }
  return true;
}

}  // namespace mapi
