#pragma once
// Holds one automation object and calls it. A driver without an object ignores calls and
// answers with an empty value.

#include "platform/automation/DispatchObject.h"

class DispatchDriver {
 public:
  DispatchDriver() = default;
  explicit DispatchDriver(DispatchObject* object, bool autoRelease = true)
      : m_lpDispatch(object), m_bAutoRelease(autoRelease) {}
  DispatchDriver(const DispatchDriver& other);  // shares the object with its own reference
  DispatchDriver& operator=(const DispatchDriver& other);
  ~DispatchDriver();

  // Creates by ProgID or braced CLSID, releasing any object held before. False on failure,
  // with the status in *error when given.
  bool CreateDispatch(const QString& progIdOrClsid, OleException* error = nullptr);
  // Takes over a reference the caller owns.
  void AttachDispatch(DispatchObject* object, bool autoRelease = true);
  // Hands the object and its reference to the caller; the driver becomes empty.
  DispatchObject* DetachDispatch();
  // Releases the object when auto-release is on; the driver becomes empty either way.
  void ReleaseDispatch();

  Variant InvokeHelper(DISPID dispid, unsigned short flags, const VariantList& args = {});
  Variant GetProperty(DISPID dispid);
  void SetProperty(DISPID dispid, const Variant& value);
  // A call whose result is an object: a new driver that owns it (empty when there is none).
  DispatchDriver InvokeObject(DISPID dispid, unsigned short flags, const VariantList& args = {});

  explicit operator bool() const { return m_lpDispatch != nullptr; }

  DispatchObject* m_lpDispatch = nullptr;
  bool m_bAutoRelease = true;
};
