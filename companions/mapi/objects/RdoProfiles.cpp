/*
 * Implements the automation objects that list, add, remove and configure profiles and their
 * services, plus the accounts object that edits a profile's mailbox account through a dialog. Each
 * Invoke first reports the call to MapiStandInControl, then dispatches on the dispid and checks
 * the call kind with Expect. Reads go through ProfileRegistry::Read, and writes go through Change,
 * whose lambda edits a ProfileList. Each lambda records in captured flags what it found, and the
 * caller raises its own error after the update. Child objects keep only a profile name and a
 * service uid, so every call looks them up again and reports NotFound once they are gone.
 */
#include "companions/mapi/objects/RdoProfiles.h"

#include "companions/mapi/logon/AccountLogon.h"
#include "companions/mapi/logon/Credentials.h"
#include "companions/mapi/logon/MapiDialogs.h"
#include "companions/mapi/objects/MapiStandInControl.h"

#include <QUuid>

namespace mapi {

namespace {

// Object names passed to MapiStandInControl::Enter and to ThrowMapi in the errors these classes
// raise.
const QString kProfiles = QStringLiteral("Profiles");
const QString kProfile = QStringLiteral("Profile");
const QString kServices = QStringLiteral("Services");
const QString kService = QStringLiteral("Service");

// Formats a property tag as eight uppercase hex digits, zero-padded on the left, so that each tag
// has exactly one key. For example, 0xABC becomes "00000ABC" and 0x1F becomes "0000001F".
QString TagKey(std::uint32_t tag) { return QString::number(tag, 16).rightJustified(8, QLatin1Char('0')).toUpper(); }

// Runs a change of the registry; a registry that cannot be written is a disk failure.
void Change(const QString& object, const QString& member, const std::function<bool(ProfileList&)>& change) {
  QString error;
  if (!ProfileRegistry::Update(change, &error)) ThrowMapi(object, member, MapiCode::DiskError, error);
}

}  // namespace

Variant RdoSessionProfiles::Invoke(DISPID dispid, unsigned short flags, const VariantList& args) {
  MapiStandInControl::Instance().Enter(QStringLiteral("SessionProfiles"), dispid, flags, args);
  // The registry is read afresh on every call, so Count and Item always reflect the file as it is
  // at that moment.
  const ProfileList list = ProfileRegistry::Read();
  switch (dispid) {
    case kCount:
      Expect(flags, DISPATCH_PROPERTYGET);
      // A profile file set aside is said to the window that lists the profiles.
      if (!list.problem.isEmpty())
        ThrowMapi(QStringLiteral("SessionProfiles"), QStringLiteral("Count"), MapiCode::DiskError, list.problem);
      return Variant(static_cast<int>(list.profiles.size()));
    case kItem: {
      Expect(flags, DISPATCH_METHOD | DISPATCH_PROPERTYGET);
      const int position = Arg(args, 0).ToInt();
      // Item is 1-based. With three profiles, positions 1 to 3 map to indices 0 to 2, and 0 or 4
      // raise NotFound.
      if (position < 1 || position > static_cast<int>(list.profiles.size()))
        ThrowMapi(QStringLiteral("SessionProfiles"), QStringLiteral("Item"), MapiCode::NotFound,
                  QStringLiteral("no profile at position %1").arg(position));
      // The session's Item gives only the profile's name, not an object as ProfManProfiles::Item
      // does.
      return Variant(list.profiles[static_cast<std::size_t>(position - 1)].name);
    }
    case kDefaultProfileName:
      Expect(flags, DISPATCH_PROPERTYGET);
      return Variant(list.DefaultName());
    default:
      // Any dispid not handled above is reported as an unknown member.
      ThrowMemberNotFound();
  }
}

Variant ProfManProfiles::Invoke(DISPID dispid, unsigned short flags, const VariantList& args) {
  MapiStandInControl::Instance().Enter(kProfiles, dispid, flags, args);
  switch (dispid) {
    case kCount:
      Expect(flags, DISPATCH_PROPERTYGET);
      // Unlike the session's Count, this one does not raise the registry's problem text; it counts
      // whatever profiles were read.
      return Variant(static_cast<int>(ProfileRegistry::Read().profiles.size()));
    case kItem: {
      Expect(flags, DISPATCH_PROPERTYGET | DISPATCH_METHOD);
      const ProfileList list = ProfileRegistry::Read();
      const int position = Arg(args, 0).ToInt();
      if (position < 1 || position > static_cast<int>(list.profiles.size()))
        ThrowMapi(kProfiles, QStringLiteral("Item"), MapiCode::NotFound,
                  QStringLiteral("no profile at position %1").arg(position));
      // The object is bound to the profile's name, not to its position, so later removals before
      // it do not change which profile it means.
      return Hand(new ProfManProfile(list.profiles[static_cast<std::size_t>(position - 1)].name));
    }
    case kAdd: {
      Expect(flags, DISPATCH_METHOD);
      const QString name = Arg(args, 0).ToString();
      // A name made only of spaces is refused, but an accepted name is stored untrimmed.
      if (name.trimmed().isEmpty())
        ThrowMapi(kProfiles, QStringLiteral("Add"), MapiCode::InvalidParameter, QStringLiteral("the name is empty"));
      bool taken = false;
      // The duplicate check runs inside the update, against the list being written rather than an
      // earlier read. The lambda returns false so that nothing is added when the name is taken.
      Change(kProfiles, QStringLiteral("Add"), [&](ProfileList& list) {
        taken = list.Find(name) >= 0;
        if (taken) return false;
        // A new profile starts with no services; ProfManServices::Add gives it some.
        list.profiles.push_back(Profile{name, {}});
        return true;
      });
      // A duplicate name raises NoAccess rather than NotFound, so callers can tell the two
      // failures apart.
      if (taken)
        ThrowMapi(kProfiles, QStringLiteral("Add"), MapiCode::NoAccess,
                  QStringLiteral("a profile named \"%1\" exists").arg(name));
      return Hand(new ProfManProfile(name));
    }
    case kRemove: {
      Expect(flags, DISPATCH_METHOD);
      const int position = Arg(args, 0).ToInt();
      bool found = false;
      Change(kProfiles, QStringLiteral("Remove"), [&](ProfileList& list) {
        // The position is checked against the list inside the update. With two profiles, Remove(2)
        // erases index 1, and Remove(0) or Remove(3) leaves found false and raises NotFound.
        found = position >= 1 && position <= static_cast<int>(list.profiles.size());
        if (found) list.profiles.erase(list.profiles.begin() + (position - 1));
        return found;
      });
      if (!found)
        ThrowMapi(kProfiles, QStringLiteral("Remove"), MapiCode::NotFound,
                  QStringLiteral("no profile at position %1").arg(position));
      return Variant();
    }
    default:
      ThrowMemberNotFound();
  }
}

Variant ProfManProfile::Invoke(DISPID dispid, unsigned short flags, const VariantList& args) {
  MapiStandInControl::Instance().Enter(kProfile, dispid, flags, args);
  switch (dispid) {
    case kName:
      Expect(flags, DISPATCH_PROPERTYGET);
      // The stored name is returned without consulting the registry, so it still answers after the
      // profile has been deleted.
      return Variant(m_name);
    case kDelete: {
      Expect(flags, DISPATCH_METHOD);
      bool found = false;
      Change(kProfile, QStringLiteral("Delete"), [&](ProfileList& list) {
        // The profile is looked up by name at the time of the call. Deleting it a second time, or
        // after ProfManProfiles::Remove, finds nothing and raises NotFound.
        const int at = list.Find(m_name);
        found = at >= 0;
        if (found) list.profiles.erase(list.profiles.begin() + at);
        return found;
      });
      if (!found)
        ThrowMapi(kProfile, QStringLiteral("Delete"), MapiCode::NotFound,
                  QStringLiteral("the profile \"%1\" is gone").arg(m_name));
      return Variant();
    }
    case kServices:
      Expect(flags, DISPATCH_PROPERTYGET);
      // The services object is bound to the profile's name as well, and resolves it again on each
      // call.
      return Hand(new ProfManServices(m_name));
    default:
      ThrowMemberNotFound();
  }
}

Variant ProfManServices::Invoke(DISPID dispid, unsigned short flags, const VariantList& args) {
  MapiStandInControl::Instance().Enter(kServices, dispid, flags, args);
  // Add is the only member; every other dispid is unknown.
  if (dispid != kAdd) ThrowMemberNotFound();
  Expect(flags, DISPATCH_METHOD);
  const QString service = Arg(args, 0).ToString();
  // The display name is an optional second argument and is empty when it is absent.
  const QString displayName = args.size() > 1 ? args[1].ToString() : QString();
  // Only the PST service name and the account service name are accepted; any other name raises
  // NotFound before the registry is touched.
  if (service != QLatin1String(kPstService) && service != QLatin1String(kAccountService))
    ThrowMapi(kServices, QStringLiteral("Add"), MapiCode::NotFound, QStringLiteral("no service \"%1\"").arg(service));
  // A fresh braced, uppercase UUID identifies the service within its profile; ProfManService later
  // finds the service by it.
  const QString uid = QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
  bool found = false;
  Change(kServices, QStringLiteral("Add"), [&](ProfileList& list) {
    const int at = list.Find(m_profile);
    found = at >= 0;
    // The service is appended with both of its flags false and no properties. It remains
    // unconfigured until Configure is called.
    if (found) list.profiles[static_cast<std::size_t>(at)].services.push_back(ProfileService{uid, service, displayName, false, false, {}});
    return found;
  });
  if (!found)
    ThrowMapi(kServices, QStringLiteral("Add"), MapiCode::NotFound,
              QStringLiteral("the profile \"%1\" is gone").arg(m_profile));
  // The returned object carries the profile name and the uid, which is all Configure needs to find
  // this entry again.
  return Hand(new ProfManService(m_profile, uid));
}

Variant ProfManService::Invoke(DISPID dispid, unsigned short flags, const VariantList& args) {
  MapiStandInControl::Instance().Enter(kService, dispid, flags, args);
  if (dispid != kConfigure) ThrowMemberNotFound();
  Expect(flags, DISPATCH_METHOD);
  // Only the third argument is read, and it must be a ProfManPropertyBag; any other object, or
  // none, raises DISP_E_TYPEMISMATCH.
  auto* bag = dynamic_cast<ProfManPropertyBag*>(Arg(args, 2).ToDispatch());
  if (!bag) throw OleException(DISP_E_TYPEMISMATCH);
  // A copy of the bag's properties is taken under the bag's lock before the registry update, so
  // the lambda never touches the bag.
  const std::map<QString, QString> props = bag->Properties();
  bool found = false;
  bool unconfigured = false;
  Change(kService, QStringLiteral("Configure"), [&](ProfileList& list) {
    const int at = list.Find(m_profile);
    if (at < 0) return false;
    for (ProfileService& service : list.profiles[static_cast<std::size_t>(at)].services) {
      if (service.uid != m_uid) continue;
      found = true;
      // insert overwrites keys that are already present and keeps the others, so repeated
      // Configure calls accumulate properties.
      for (const auto& [tag, value] : props) service.props.insert(tag, value);
      // A PST service whose path is still empty stays unconfigured. The lambda still returns true,
      // so the new properties are written before the Unconfigured error is raised. An account
      // service always ends up configured here.
      unconfigured = service.service == QLatin1String(kPstService) &&
                     service.PstPath().isEmpty();
      service.configured = !unconfigured;
      return true;
    }
    // Reached when the profile exists but holds no service with this uid; found stays false and
    // NotFound follows.
    return false;
  });
  if (!found) ThrowMapi(kService, QStringLiteral("Configure"), MapiCode::NotFound);
  if (unconfigured)
    ThrowMapi(kService, QStringLiteral("Configure"), MapiCode::Unconfigured, QStringLiteral("the PST path is missing"));
  return Variant();
}

Variant ProfManPropertyBag::Invoke(DISPID dispid, unsigned short flags, const VariantList& args) {
  MapiStandInControl::Instance().Enter(QStringLiteral("PropertyBag"), dispid, flags, args);
  if (dispid != kAdd) ThrowMemberNotFound();
  Expect(flags, DISPATCH_METHOD);
  // The tag goes through int to uint32, so a negative argument wraps around: -1 becomes
  // "FFFFFFFF".
  const QString tag = TagKey(static_cast<std::uint32_t>(Arg(args, 0).ToInt()));
  std::lock_guard lock(m_mutex);
  // Adding the same tag again replaces its earlier value.
  m_props[tag] = Arg(args, 1).ToString();
  return Variant();
}

std::map<QString, QString> ProfManPropertyBag::Properties() const {
  std::lock_guard lock(m_mutex);
  // A copy is returned under the lock, so callers can use it while other threads keep adding.
  return m_props;
}

Variant RdoMapiUtils::Invoke(DISPID dispid, unsigned short flags, const VariantList& args) {
  MapiStandInControl::Instance().Enter(QStringLiteral("MAPIUtils"), dispid, flags, args);
  // Every member of this class is unknown; only the call report happens.
  ThrowMemberNotFound();
}

// Prefills the dialog from the first account service, writes the answer back through
// ProfileRegistry::Update, and then stores the typed password through Credentials.
void RdoAccounts::EditOrAdd(bool add) {
  const ProfileList list = ProfileRegistry::Read();
  const int at = list.Find(m_profile);
  if (at < 0) return;  // nothing to edit without a profile
  const Profile& profile = list.profiles[static_cast<std::size_t>(at)];
  const auto existing = std::find_if(profile.services.begin(), profile.services.end(),
                                     [](const ProfileService& s) { return s.service == QLatin1String(kAccountService); });
  // When the profile has no account service, the dialog adds one even if editing was asked for.
  add = add || existing == profile.services.end();
  AccountDialog::Settings settings;
  if (!add) {
    const QJsonObject& p = existing->props;
    const auto text = [&](const char* key) { return p.value(QLatin1String(key)).toString(); };
    // Keys missing from the service's properties come out as empty text in the dialog.
    settings = {text("address"), text("name"), text("imap"), text("login"), text("ldap"), text("baseDN")};
  }
  const auto answer = EditAccount(add ? QStringLiteral("Add Account") : QStringLiteral("Account Settings"), settings);
  if (!answer) return;  // cancelled: nothing changes
  // When editing, the existing uid is reused so that the update below finds and overwrites that
  // same service.
  const QString uid = add ? QUuid::createUuid().toString(QUuid::WithBraces).toUpper() : existing->uid;
  // A password an earlier version kept under the service's own reference stays bound to the
  // server, login and directory it was kept for, whatever the service names from now on.
  QJsonObject legacySecret;
  if (!add) {
    const QJsonObject& p = existing->props;
    QString keptFor = p.value(QLatin1String(kLegacySecretFor)).toString();
    QString directoryFor = p.value(QLatin1String(kLegacyDirectorySecretFor)).toString();
    // Without a recorded reference, the references are derived from the properties as they were
    // before this edit changes the server or login.
    if (const auto before = ServiceServer(p); keptFor.isEmpty() && before) {
      keptFor = AccountSecretRef(*before);
      if (const QString ldap = p.value(QLatin1String("ldap")).toString().trimmed(); !ldap.isEmpty())
        directoryFor = DirectorySecretRef(ldap, before->login);
    }
    if (!keptFor.isEmpty()) {
      const QString legacyRef = p.value(QLatin1String("secretRef")).toString();
      // When the service never recorded its own secretRef, its uid takes that role.
      legacySecret = {{QStringLiteral("secretRef"), legacyRef.isEmpty() ? uid : legacyRef},
                      {QString::fromLatin1(kLegacySecretFor), keptFor}};
      if (!directoryFor.isEmpty()) legacySecret.insert(QString::fromLatin1(kLegacyDirectorySecretFor), directoryFor);
    }
  }
  QString error;
  ProfileRegistry::Update(
      [&](ProfileList& current) {
        // The profile is looked up again inside the update; if it was deleted after the dialog
        // opened, nothing is written.
        const int index = current.Find(m_profile);
        if (index < 0) return false;
        Profile& target = current.profiles[static_cast<std::size_t>(index)];
        auto service = std::find_if(target.services.begin(), target.services.end(), [&](const ProfileService& s) { return s.uid == uid; });
        if (service == target.services.end()) {
          ProfileService made;
          made.uid = uid;
          made.service = QString::fromLatin1(kAccountService);
          // The first service added to an empty profile becomes its default.
          made.isDefault = target.services.empty();
          target.services.push_back(made);
          // push_back may reallocate, so the iterator is recomputed from the new end instead of
          // being kept.
          service = target.services.end() - 1;
        }
        const AccountDialog::Settings& s = answer->first;
        service->displayName = s.address;
        service->configured = true;
        // The properties are replaced wholesale, so keys other than these six are dropped, apart
        // from the legacy secret keys reinserted just below.
        service->props = QJsonObject{{QStringLiteral("address"), s.address}, {QStringLiteral("name"), s.name},
                                     {QStringLiteral("imap"), s.imap},       {QStringLiteral("login"), s.login},
                                     {QStringLiteral("ldap"), s.ldap},       {QStringLiteral("baseDN"), s.baseDn}};
        for (auto it = legacySecret.begin(); it != legacySecret.end(); ++it) service->props.insert(it.key(), it.value());
        return true;
      },
      &error);
  // The server used for the stored secret comes from the values just typed, not from the service's
  // previous settings.
  const QJsonObject typed{{QStringLiteral("imap"), answer->first.imap}, {QStringLiteral("login"), answer->first.login},
                          {QStringLiteral("address"), answer->first.address}};
  // An empty password stores nothing, which leaves any secret stored earlier in place.
  if (const auto server = ServiceServer(typed); server && !answer->second.isEmpty()) {
    Credentials().Store(AccountSecretRef(*server), answer->second);
    // The directory secret is stored with the same password, and only when a directory server was
    // given.
    if (!answer->first.ldap.trimmed().isEmpty())
      Credentials().Store(DirectorySecretRef(answer->first.ldap, server->login), answer->second);
  }
}

Variant RdoAccounts::Invoke(DISPID dispid, unsigned short flags, const VariantList& args) {
  MapiStandInControl::Instance().Enter(QStringLiteral("Accounts"), dispid, flags, args);
  switch (dispid) {
    case kCount: {
      Expect(flags, DISPATCH_PROPERTYGET);
      const ProfileList list = ProfileRegistry::Read();
      // Returns 0 both when the session is logged off (empty name) and when the profile has been
      // deleted.
      const int at = m_profile.isEmpty() ? -1 : list.Find(m_profile);
      if (at < 0) return Variant(0);
      const auto& services = list.profiles[static_cast<std::size_t>(at)].services;
      // Only account services are counted; PST services are ignored.
      return Variant(static_cast<int>(std::count_if(services.begin(), services.end(), [](const ProfileService& s) {
        return s.service == QLatin1String(kAccountService);
      })));
    }
    case kShowAccountSettings:
    case kShowAddAccount:
      Expect(flags, DISPATCH_METHOD);
      // Both members share EditOrAdd; the dispid chooses between editing and adding.
      EditOrAdd(dispid == kShowAddAccount);
      return Variant();
    default:
      ThrowMemberNotFound();
  }
}

}  // namespace mapi
