#pragma once
// Profiles: the session's profiles object and the profile manager's objects (profiles,
// profile, services, service, property bag), all over the stand-in's profile registry.

#include "companions/mapi/logon/ProfileRegistry.h"
#include "companions/mapi/objects/RdoCommon.h"

#include <map>
#include <mutex>

namespace mapi {

// The session's view of the profiles.
class RdoSessionProfiles : public DispatchObject {
 public:
  static constexpr DISPID kCount = 0x60020000;
  static constexpr DISPID kItem = 0x60020002;
  static constexpr DISPID kDefaultProfileName = 0x60020004;
  Variant Invoke(DISPID dispid, unsigned short flags, const VariantList& args) override;
};

// The mailbox accounts of the logged-on profile, with the dialogs that edit and add them.
class RdoAccounts : public DispatchObject {
 public:
  static constexpr DISPID kCount = 0x3;
  static constexpr DISPID kShowAccountSettings = 0x60020007;
  static constexpr DISPID kShowAddAccount = 0x60020008;
  explicit RdoAccounts(QString profile) : m_profile(std::move(profile)) {}
  Variant Invoke(DISPID dispid, unsigned short flags, const VariantList& args) override;

 private:
  // Edits the first account service of the profile, or adds one.
  void EditOrAdd(bool add);
  QString m_profile;  // empty: not logged on to a profile
};

// The profile manager's profiles class ("ProfMan.Profiles").
class ProfManProfiles : public DispatchObject {
 public:
  static constexpr char kProgId[] = "ProfMan.Profiles";
  static constexpr char kClsid[] = "{EBC7A7B5-C614-47B3-A579-27A2C2C98A13}";
  static constexpr DISPID kCount = 0x1;
  static constexpr DISPID kItem = 0x2;
  static constexpr DISPID kAdd = 0x3;
  static constexpr DISPID kRemove = 0x4;
  Variant Invoke(DISPID dispid, unsigned short flags, const VariantList& args) override;
};

class ProfManProfile : public DispatchObject {
 public:
  static constexpr DISPID kName = 0x1;
  static constexpr DISPID kDelete = 0x3;
  static constexpr DISPID kServices = 0x5;
  explicit ProfManProfile(QString name) : m_name(std::move(name)) {}
  Variant Invoke(DISPID dispid, unsigned short flags, const VariantList& args) override;

 private:
  QString m_name;
};

class ProfManServices : public DispatchObject {
 public:
  static constexpr DISPID kAdd = 0x3;
  explicit ProfManServices(QString profile) : m_profile(std::move(profile)) {}
  Variant Invoke(DISPID dispid, unsigned short flags, const VariantList& args) override;

 private:
  QString m_profile;
};

class ProfManService : public DispatchObject {
 public:
  static constexpr DISPID kConfigure = 0x7;
  ProfManService(QString profile, QString uid) : m_profile(std::move(profile)), m_uid(std::move(uid)) {}
  Variant Invoke(DISPID dispid, unsigned short flags, const VariantList& args) override;

 private:
  QString m_profile;
  QString m_uid;
};

// The property bag that configures a service ("ProfMan.PropertyBag").
class ProfManPropertyBag : public DispatchObject {
 public:
  static constexpr char kProgId[] = "ProfMan.PropertyBag";
  static constexpr char kClsid[] = "{FC583D50-A2F5-4656-8B1D-360488B183D3}";
  static constexpr DISPID kAdd = 0x3;
  Variant Invoke(DISPID dispid, unsigned short flags, const VariantList& args) override;
  // Tag (as "%08X") -> text.
  std::map<QString, QString> Properties() const;

 private:
  mutable std::mutex m_mutex;
  std::map<QString, QString> m_props;
};

// The utilities class of the item writers: creatable, with no member the program calls.
class RdoMapiUtils : public DispatchObject {
 public:
  static constexpr char kProgId[] = "Redemption.MAPIUtils";
  static constexpr char kClsid[] = "{4A5E947E-C407-4DCC-A0B5-5658E457153B}";
  Variant Invoke(DISPID dispid, unsigned short flags, const VariantList& args) override;
};

}  // namespace mapi
