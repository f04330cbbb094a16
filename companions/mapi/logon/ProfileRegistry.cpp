/*
 * Keeps the profile list in a JSON file under the user data folder and serializes every access
 * through an advisory flock on a separate lock file. Read and Update each hold RegistryLock for
 * their whole run, and ReadUnlocked loads the file through Parse. Update then hands the list to
 * the caller's change function and, when that reports a change, writes Serialize's output back
 * whole with owner-only permissions. A file that cannot be parsed or is not a regular file is
 * moved aside and reported through ProfileList::problem, and Update writes nothing while a problem
 * is set.
 */
#include "companions/mapi/logon/ProfileRegistry.h"

#include "platform/Folders.h"
#include "platform/SettingsFile.h"
#include "util/TextHelpers.h"
#include "util/WholeFile.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace mapi {

namespace {

QString RegistryFolder() { return UserDataFolder() + QStringLiteral("/mapi"); }

// Holds the exclusive lock of the registry folder while alive.
class RegistryLock {
 public:
  // mkpath comes first because open cannot create the folder. O_CLOEXEC keeps the descriptor, and
  // with it the lock, out of programs this process executes.
  RegistryLock() {
    QDir().mkpath(RegistryFolder());
    const QByteArray path = QFile::encodeName(RegistryFolder() + QStringLiteral("/profiles.lock"));
    m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // flock blocks until every other descriptor holding the lock releases it, in this process or
    // another. Each RegistryLock opens its own descriptor, so two locks in one process also
    // exclude each other.
    if (m_fd >= 0) ::flock(m_fd, LOCK_EX);
  }
  ~RegistryLock() {
    if (m_fd >= 0) ::close(m_fd);  // closing releases the lock
  }
  // A failed open leaves the caller unlocked: Read still goes on, while Update stops.
  bool Held() const { return m_fd >= 0; }

 private:
  int m_fd = -1;
};

// False when bytes are not a registry this program can read.
bool Parse(const QByteArray& bytes, ProfileList& list) {
  // The list is cleared first so that earlier contents never mix with what is parsed.
  list = {};
  if (bytes.trimmed().isEmpty()) return true;  // an empty file holds no profile to lose
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
  // Only a JSON syntax error or a root that is not an object fails. Missing or mistyped keys fall
  // back to empty strings, false and empty objects, and the version key is never read.
  if (parseError.error != QJsonParseError::NoError || !document.isObject()) return false;
  const QJsonObject root = document.object();
  list.defaultName = root.value(QStringLiteral("default")).toString();
  // A profiles or services value that is not an array reads as empty. An entry that is not an
  // object becomes a profile or service with empty fields rather than being dropped.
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
  return true;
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
  // Writes version 1 beside the data. problem is never written, so it does not survive a save.
  const QJsonObject root{{QStringLiteral("version"), 1},
                         {QStringLiteral("default"), list.defaultName},
                         {QStringLiteral("profiles"), profiles}};
  return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// A registry file that cannot be read as one is renamed aside, kept as it is for the user, and
// the list starts empty with list.problem saying so: a change never writes over the profiles in it.
ProfileList ReadUnlocked() {
  // Expects the caller to hold RegistryLock. A missing file gives an empty list, and a readable
  // file that parses gives its list. A damaged or non-regular file is set aside, while a file that
  // fails to open is reported but left in place.
  ProfileList list;
  const QString path = ProfileRegistry::FilePath();
  QByteArray bytes;
  int code = 0;
  const RegularFileRead read = ReadRegularFile(path, bytes, &code);
  // reason is prepared for every outcome and replaced below for damaged content. For a missing
  // file it goes unused.
  QString reason = read == RegularFileRead::NotRegular ? QStringLiteral("it is not a regular file") : FileErrorText(code);
  // A missing file counts as a first run: an empty list with no problem, so Update creates the
  // file.
  if (read == RegularFileRead::Missing) return list;
  if (read == RegularFileRead::Read && Parse(bytes, list)) return list;
  if (read == RegularFileRead::Read) reason = QStringLiteral("it is damaged");
  // Resets the list so that no partial contents survive a failure.
  list = {};
  if (read == RegularFileRead::Failed) {
    // A file that could not be opened for a passing reason is left where it is.
    list.problem = QStringLiteral("The profile file \"%1\" could not be read: %2.").arg(path, reason);
    return list;
  }
  // SetFileAside returns the new name, or an empty name when the move failed. Either way problem
  // is set, so Update writes nothing this time. After a successful move, the next read finds the
  // file missing and starts fresh.
  const QString aside = SetFileAside(path);
  list.problem = aside.isEmpty()
                     ? QStringLiteral("The profile file \"%1\" cannot be used (%2) and could not be set aside.").arg(path, reason)
                     : QStringLiteral("The profile file \"%1\" cannot be used (%2). It is kept as \"%3\"; the "
                                      "profile list starts empty.")
                           .arg(path, reason, aside);
  return list;
}

}  // namespace

// Both sides are trimmed and compared without regard to case, so " Work " finds "work". The first
// match wins when names collide in those terms.
int ProfileList::Find(const QString& name) const {
  const QString wanted = name.trimmed();
  for (std::size_t i = 0; i < profiles.size(); ++i)
    if (profiles[i].name.trimmed().compare(wanted, Qt::CaseInsensitive) == 0) return static_cast<int>(i);
  return -1;
}

QString ProfileList::DefaultName() const {
  // The stored default is kept only while some profile still matches it, and that profile's own
  // spelling is returned. For example, defaultName "OUTLOOK" with a profile "Outlook" gives
  // "Outlook". Otherwise the result is the first profile's name, or empty when there are no
  // profiles.
  if (!defaultName.isEmpty() && Find(defaultName) >= 0) return profiles[Find(defaultName)].name;
  return profiles.empty() ? QString() : profiles.front().name;
}

QString ProfileRegistry::FilePath() { return RegistryFolder() + QStringLiteral("/profiles.json"); }

ProfileList ProfileRegistry::Read() {
  // The lock is taken even for reading because ReadUnlocked may move a bad file aside. A failed
  // lock does not stop the read.
  RegistryLock lock;
  return ReadUnlocked();
}

bool ProfileRegistry::Update(const std::function<bool(ProfileList&)>& change, QString* error) {
  RegistryLock lock;
  if (!lock.Held()) {
    if (error) *error = QStringLiteral("cannot lock the profile registry in \"%1\"").arg(RegistryFolder());
    return false;
  }
  // Reading under the same lock that covers the write means a change made by another process in
  // between cannot be lost.
  ProfileList list = ReadUnlocked();
  // The user hears of a file set aside before anything is written in its place.
  if (!list.problem.isEmpty()) {
    if (error) *error = list.problem;
    return false;
  }
  // A change that declines counts as success: true is returned and nothing is written.
  if (!change(list)) return true;
  // The lock stays held through the write, because it is released only when lock goes out of scope
  // at return.
  return WriteWholeFile(FilePath(), Serialize(list), error, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

}  // namespace mapi
