#pragma once
// The stand-in's own registry of profiles and their services, kept in the per-user data folder
// ("mapi/profiles.json", mode 0600). Every operation reads it fresh under an exclusive lock and
// a change rewrites it whole through a temporary file, so sessions of several threads or
// processes can add and delete profiles at once. Secrets are never kept here.

#include <QJsonObject>
#include <QString>
#include <functional>
#include <vector>

namespace mapi {

constexpr char kPstService[] = "MSPST MS";
constexpr char kAccountService[] = "PELINOR IMAP";

struct ProfileService {
  QString uid;
  QString service;
  QString displayName;
  bool configured = false;
  bool isDefault = false;
  QJsonObject props;  // PST services: "6700001F" or "6700001E" path, "3001001E" display name

  // The PST path of the service, given with the Unicode or the 8-bit tag.
  QString PstPath() const {
    const QString path = props.value(QStringLiteral("6700001F")).toString();
    return path.isEmpty() ? props.value(QStringLiteral("6700001E")).toString() : path;
  }
};

struct Profile {
  QString name;
  std::vector<ProfileService> services;
};

struct ProfileList {
  QString defaultName;
  std::vector<Profile> profiles;
  // Set when the file could not be used: what happened to it, for the user.
  QString problem;

  // Position of a profile by name (trimmed, letter case ignored), or -1.
  int Find(const QString& name) const;
  // The default profile's name: the one named default when it exists, else the first.
  QString DefaultName() const;
};

class ProfileRegistry {
 public:
  // The registry file; tests move it with the data folder.
  static QString FilePath();
  static ProfileList Read();
  // Runs change on the current list under the lock and writes the list when change returns true.
  // False with *error when the file cannot be read or written, or was just set aside as damaged
  // (the next change starts a new file).
  static bool Update(const std::function<bool(ProfileList&)>& change, QString* error);
};

}  // namespace mapi
