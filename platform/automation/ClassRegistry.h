#pragma once
// The automation classes that can be created by name: filled by the stand-ins when they load.

#include "platform/automation/DispatchException.h"

#include <QString>
#include <functional>

class DispatchObject;

class ClassRegistry {
 public:
  // Creates a new object holding one reference for the caller.
  using Factory = std::function<DispatchObject*()>;

  static ClassRegistry& Instance();

  // Registers a class by ProgID and CLSID (braced, any letter case); a later registration of
  // the same ProgID or CLSID replaces the earlier one.
  void Register(const QString& progId, const QString& clsid, Factory factory);
  void Unregister(const QString& progId);
  bool IsRegistered(const QString& progIdOrClsid) const;

  // Creates an object from a ProgID or a braced CLSID. On failure returns null and sets *sc:
  // CO_E_CLASSSTRING for an unknown ProgID, REGDB_E_CLASSNOTREG for an unknown CLSID, or the
  // status the factory failed with.
  DispatchObject* Create(const QString& progIdOrClsid, SCODE* sc) const;

 private:
  ClassRegistry() = default;
  struct Impl;
  Impl& impl() const;
};

// Creates by ProgID, then by CLSID when the ProgID fails; null when both fail, with the first
// failure in *progIdError when given.
DispatchObject* CreateDispatch(const QString& progId, const QString& clsid,
                               OleException* progIdError = nullptr);
// Creates by ProgID or braced CLSID; null on failure with the status in *error when given.
DispatchObject* CreateDispatch(const QString& progIdOrClsid, OleException* error = nullptr);
