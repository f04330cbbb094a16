/*
 * Creates and deletes mail profiles through a COM profile-manager object, driven by the dispatch
 * IDs listed below. Each function creates its own Profiles object, makes its calls through
 * ComCallGuard so that failures come back as outcomes, and releases the dispatch objects it
 * fetched before it returns. CreatePstProfile adds a profile, adds a PST service to it and
 * configures that service from a property bag that holds the file path and the display name. If a
 * later step fails, it deletes the profile it added and clears the name. Lookups match names by
 * ProfileKey.
 */
#include "mailstore/TargetStoreEngine.h"

#include "mailstore/ComCallGuard.h"
#include "util/FileHelpers.h"
#include "util/TextHelpers.h"

namespace {

constexpr char kProfilesProgId[] = "ProfMan.Profiles";
constexpr char kProfilesClsid[] = "{EBC7A7B5-C614-47B3-A579-27A2C2C98A13}";
constexpr char kBagProgId[] = "ProfMan.PropertyBag";
constexpr char kBagClsid[] = "{FC583D50-A2F5-4656-8B1D-360488B183D3}";

constexpr DISPID kProfilesCount = 0x1;
constexpr DISPID kProfilesItem = 0x2;
constexpr DISPID kProfilesAdd = 0x3;
constexpr DISPID kProfilesRemove = 0x4;
constexpr DISPID kProfileName = 0x1;
constexpr DISPID kProfileDelete = 0x3;
constexpr DISPID kProfileServices = 0x5;
constexpr DISPID kServicesAdd = 0x3;
constexpr DISPID kServiceConfigure = 0x7;
constexpr DISPID kBagAdd = 0x3;

// The PST path in its Unicode form, so that any path survives.
constexpr int PR_PST_PATH_W = 0x6700001F;
constexpr int PR_DISPLAY_NAME_A = 0x3001001E;

// " Work " and "WORK" both give "WORK", so matching ignores case and surrounding spaces.
QString ProfileKey(const QString& name) { return name.trimmed().toUpper(); }

bool CreateProfiles(DispatchDriver& profiles, QString* error) {
  return CreateComObject(profiles, QString::fromLatin1(kProfilesProgId), QString::fromLatin1(kProfilesClsid), error);
}

// Runs call; a dispatch or OLE failure's text goes into error. True when the call went through.
bool Kept(const std::function<void()>& call, QString& error) {
  QString text;
  const ComCallOutcome outcome = ComCallGuard(call, &text);
  // An OtherFailure outcome also returns false, but it leaves error unchanged.
  if (outcome == ComCallOutcome::DispatchFailure || outcome == ComCallOutcome::OleFailure) error = text;
  return outcome == ComCallOutcome::Ok;
}

// Positions are one-based, as the callers' loops show. A failed call returns an empty name, which
// never equals a non-empty key.
QString ProfileNameAt(DispatchDriver& profiles, int position) {
  QString name;
  ComCallGuard([&] {
    DispatchDriver profile = profiles.InvokeObject(kProfilesItem, DISPATCH_PROPERTYGET, {Variant(position)});
    name = profile.GetProperty(kProfileName).ToString();
    CTargetStoreEngine::SafeReleaseDispatch(profile);
  });
  return name;
}

}  // namespace

bool CTargetStoreEngine::CreateProfile(QString& name, QString& error) {
  DispatchDriver profiles;
  if (!CreateProfiles(profiles, &error)) return false;
  // The new GUID name is written back through the reference, so the caller learns which profile
  // was made.
  if (name.isEmpty()) name = NewGuidString();
  const bool added = Kept(
      [&] {
        DispatchDriver profile = profiles.InvokeObject(kProfilesAdd, DISPATCH_METHOD,
                                                       {Variant(name), Variant(false), Variant(false), Variant(0)});
      },
      error);
  SafeReleaseDispatch(profiles);
  return added;
}

bool CTargetStoreEngine::CreatePstProfile(QString& name, QString pstPath, QString displayName, int configuration,
                                          QString& error) {
  // Only the name is trimmed. The path is passed on as given.
  if (pstPath.isEmpty()) pstPath = GetTempFolder() + QStringLiteral("/SDravik.pst");
  name = name.trimmed();
  DispatchDriver profiles;
  if (!CreateProfiles(profiles, &error)) return false;
  if (name.isEmpty()) name = NewGuidString();

  DispatchDriver profile;
  DispatchDriver services;
  DispatchDriver service;
  const bool added = Kept(
      [&] {
        profile = profiles.InvokeObject(kProfilesAdd, DISPATCH_METHOD,
                                        {Variant(name), Variant(false), Variant(false), Variant(0)});
      },
      error);
  // The profile counts as made only when its PST service is added and configured.
  bool working = added && profile;
  // The && chain stops at the first failed step, so later calls are skipped and error keeps the
  // text of the failure that stopped it.
  working = working && Kept([&] { services = profile.InvokeObject(kProfileServices, DISPATCH_PROPERTYGET); }, error) &&
            services;
  working = working &&
            Kept(
                [&] {
                  service = services.InvokeObject(
                      kServicesAdd, DISPATCH_METHOD,
                      {Variant(QStringLiteral("MSPST MS")), Variant(QStringLiteral("Personal Folders")), Variant(false),
                       Variant(0)});
                },
                error) &&
            service;
  if (working) {
    DispatchDriver bag;
    // The bag is made only once the service exists, so a failed service add never creates it.
    working = CreateComObject(bag, QString::fromLatin1(kBagProgId), QString::fromLatin1(kBagClsid), &error);
    if (working) {
      if (displayName.isEmpty()) displayName = QStringLiteral("Personal Folders");
      working = Kept([&] { bag.InvokeHelper(kBagAdd, DISPATCH_METHOD, {Variant(PR_PST_PATH_W), Variant(pstPath)}); },
                     error) &&
                Kept(
                    [&] {
                      bag.InvokeHelper(kBagAdd, DISPATCH_METHOD, {Variant(PR_DISPLAY_NAME_A), Variant(displayName)});
                    },
                    error) &&
                Kept(
                    [&] {
                      // The bag's raw dispatch pointer is passed, so the configure call has to
                      // finish before the bag is released below.
                      service.InvokeHelper(kServiceConfigure, DISPATCH_METHOD,
                                           {Variant(0), Variant(configuration), Variant(bag.m_lpDispatch)});
                    },
                    error);
    }
    SafeReleaseDispatch(bag);
  }
  SafeReleaseDispatch(service);
  SafeReleaseDispatch(services);
  SafeReleaseDispatch(profile);
  SafeReleaseDispatch(profiles);
  if (!working) {
    // The delete runs only if this call added the profile, so a failure to add can never delete an
    // existing profile with the same name.
    if (added) DeleteProfileByName(name);
    name.clear();
  }
  return working;
}

void CTargetStoreEngine::DeleteProfileByName(QString name) {
  name = ProfileKey(name);
  // An empty or all-space name returns before any COM object is created.
  if (name.isEmpty()) return;
  DispatchDriver profiles;
  if (!CreateProfiles(profiles, nullptr)) return;
  int count = 0;
  // If the count cannot be read, count stays 0 and the loop does nothing.
  ComCallGuard([&] { count = profiles.GetProperty(kProfilesCount).ToInt(); });
  for (int position = 1; position <= count; ++position) {
    DispatchDriver profile;
    QString profileName;
    ComCallGuard([&] {
      profile = profiles.InvokeObject(kProfilesItem, DISPATCH_PROPERTYGET, {Variant(position)});
      profileName = profile.GetProperty(kProfileName).ToString();
    });
    // Only the first match is deleted. RemoveProfileByName removes every match.
    if (profile && ProfileKey(profileName) == name) {
      ComCallGuard([&] { profile.InvokeHelper(kProfileDelete, DISPATCH_METHOD); });
      SafeReleaseDispatch(profile);
      break;
    }
    SafeReleaseDispatch(profile);
  }
  SafeReleaseDispatch(profiles);
}

bool CTargetStoreEngine::RemoveProfileByName(QString name) {
  name = ProfileKey(name);
  if (name.isEmpty()) return false;
  DispatchDriver profiles;
  if (!CreateProfiles(profiles, nullptr)) return false;
  int count = 0;
  ComCallGuard([&] { count = profiles.GetProperty(kProfilesCount).ToInt(); });
  // From the end: a removal moves only the profiles already passed.
  for (int position = count; position >= 1; --position) {
    if (ProfileKey(ProfileNameAt(profiles, position)) != name) continue;
    ComCallGuard([&] { profiles.InvokeHelper(kProfilesRemove, DISPATCH_METHOD, {Variant(position)}); });
  }
  SafeReleaseDispatch(profiles);
  // True only means the Profiles object was created. It is returned even when nothing matched or a
  // removal failed.
  return true;
}
