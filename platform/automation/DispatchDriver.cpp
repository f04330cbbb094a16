/*
 * Owns at most one automation object through a raw pointer and an auto-release flag, which
 * together decide whether dropping the object calls Release. The create, attach and copy paths all
 * release the old object before holding the new one. The calls go through InvokeHelper, which
 * answers an empty Variant when no object is held.
 */
#include "platform/automation/DispatchDriver.h"

#include "platform/automation/ClassRegistry.h"

DispatchDriver::DispatchDriver(const DispatchDriver& other)
    : m_lpDispatch(other.m_lpDispatch), m_bAutoRelease(true) {
  if (m_lpDispatch) m_lpDispatch->AddRef();
}

DispatchDriver& DispatchDriver::operator=(const DispatchDriver& other) {
  if (this != &other) {
    // AddRef comes before ReleaseDispatch so that an object shared by both drivers, and holding
    // only that one reference, is not deleted before it is stored again.
    if (other.m_lpDispatch) other.m_lpDispatch->AddRef();
    ReleaseDispatch();
    m_lpDispatch = other.m_lpDispatch;
    m_bAutoRelease = true;
  }
  return *this;
}

DispatchDriver::~DispatchDriver() { ReleaseDispatch(); }

bool DispatchDriver::CreateDispatch(const QString& progIdOrClsid, OleException* error) {
  // Releasing first leaves the driver empty when creation fails.
  ReleaseDispatch();
  DispatchObject* object = ::CreateDispatch(progIdOrClsid, error);
  if (!object) return false;
  AttachDispatch(object, true);
  return true;
}

void DispatchDriver::AttachDispatch(DispatchObject* object, bool autoRelease) {
  ReleaseDispatch();
  m_lpDispatch = object;
  m_bAutoRelease = autoRelease;
}

DispatchObject* DispatchDriver::DetachDispatch() {
  DispatchObject* object = m_lpDispatch;
  m_lpDispatch = nullptr;
  return object;
}

void DispatchDriver::ReleaseDispatch() {
  DispatchObject* object = m_lpDispatch;
  // The pointer is cleared before Release, so code run while the object deletes itself finds this
  // driver already empty.
  m_lpDispatch = nullptr;
  if (object && m_bAutoRelease) object->Release();
}

Variant DispatchDriver::InvokeHelper(DISPID dispid, unsigned short flags, const VariantList& args) {
  if (!m_lpDispatch) return Variant();
  // Exceptions thrown by Invoke reach the caller unchanged.
  return m_lpDispatch->Invoke(dispid, flags, args);
}

Variant DispatchDriver::GetProperty(DISPID dispid) { return InvokeHelper(dispid, DISPATCH_PROPERTYGET); }

void DispatchDriver::SetProperty(DISPID dispid, const Variant& value) {
  const bool isObject = value.vt() == VT_DISPATCH;
  InvokeHelper(dispid, isObject ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT, {value});
}

DispatchDriver DispatchDriver::InvokeObject(DISPID dispid, unsigned short flags, const VariantList& args) {
  const Variant result = InvokeHelper(dispid, flags, args);
  DispatchDriver driver;
  if (DispatchObject* object = result.ToDispatch()) {
    // The result Variant releases its own reference when it goes out of scope, so the driver needs
    // a reference of its own: the count rises to 2, then falls back to 1 held by the driver.
    object->AddRef();
    driver.AttachDispatch(object, true);
  }
  return driver;
}
