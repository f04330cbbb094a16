/*
 * Keeps the automation classes that can be created by name in three tables guarded by one mutex:
 * factories by ProgID, factories by normalized CLSID, and the CLSID each ProgID came with, so that
 * Unregister can drop both entries. Create looks a name up, runs the factory outside the lock and
 * turns any failure into a status code. The free CreateDispatch functions wrap Create.
 */
#include "platform/automation/ClassRegistry.h"

#include "platform/automation/DispatchObject.h"

#include <QHash>
#include <mutex>

namespace {

// Only a first character of '{' selects the CLSID tables, and the name is not trimmed before this
// test.
bool IsClsid(const QString& name) { return name.startsWith(QLatin1Char('{')); }

// Trimming and upper-casing give " {ab-12} " and "{AB-12}" the same key.
QString ClsidKey(const QString& clsid) { return clsid.trimmed().toUpper(); }

}  // namespace

struct ClassRegistry::Impl {
  mutable std::mutex mutex;
  QHash<QString, Factory> byProgId;
  QHash<QString, Factory> byClsid;
  QHash<QString, QString> clsidOfProgId;
};

ClassRegistry& ClassRegistry::Instance() {
  // Never destroyed: stand-ins may unregister from their own static destructors.
  static ClassRegistry* registry = new ClassRegistry;
  return *registry;
}

ClassRegistry::Impl& ClassRegistry::impl() const {
  static Impl* instance = new Impl;
  return *instance;
}

void ClassRegistry::Register(const QString& progId, const QString& clsid, Factory factory) {
  Impl& d = impl();
  std::lock_guard lock(d.mutex);
  if (!progId.isEmpty()) {
    d.byProgId.insert(progId, factory);
    d.clsidOfProgId.insert(progId, ClsidKey(clsid));
  }
  if (!clsid.isEmpty()) d.byClsid.insert(ClsidKey(clsid), factory);
}

void ClassRegistry::Unregister(const QString& progId) {
  Impl& d = impl();
  std::lock_guard lock(d.mutex);
  // take() yields the CLSID linked to the ProgID, or an empty string when the ProgID is unknown;
  // in that case no CLSID entry is touched.
  const QString clsid = d.clsidOfProgId.take(progId);
  d.byProgId.remove(progId);
  if (!clsid.isEmpty()) d.byClsid.remove(clsid);
}

bool ClassRegistry::IsRegistered(const QString& progIdOrClsid) const {
  Impl& d = impl();
  std::lock_guard lock(d.mutex);
  return IsClsid(progIdOrClsid) ? d.byClsid.contains(ClsidKey(progIdOrClsid))
                                : d.byProgId.contains(progIdOrClsid);
}

DispatchObject* ClassRegistry::Create(const QString& progIdOrClsid, SCODE* sc) const {
  // The factory is copied out under the lock and called after the lock is released, so a factory
  // can call back into the registry without locking the non-recursive mutex twice.
  Factory factory;
  {
    Impl& d = impl();
    std::lock_guard lock(d.mutex);
    if (IsClsid(progIdOrClsid)) {
      factory = d.byClsid.value(ClsidKey(progIdOrClsid));
      if (!factory && sc) *sc = REGDB_E_CLASSNOTREG;
    } else {
      factory = d.byProgId.value(progIdOrClsid);
      if (!factory && sc) *sc = CO_E_CLASSSTRING;
    }
  }
  if (!factory) return nullptr;
  // A null result without an exception reports E_FAIL; a thrown automation exception keeps its own
  // status.
  try {
    DispatchObject* object = factory();
    if (!object && sc) *sc = E_FAIL;
    if (object && sc) *sc = S_OK;
    return object;
  } catch (const OleException& e) {
    if (sc) *sc = e.m_sc;
  } catch (const DispatchException& e) {
    if (sc) *sc = e.m_scError;
  } catch (...) {
    if (sc) *sc = E_FAIL;
  }
  return nullptr;
}

DispatchObject* CreateDispatch(const QString& progIdOrClsid, OleException* error) {
  SCODE sc = S_OK;
  DispatchObject* object = ClassRegistry::Instance().Create(progIdOrClsid, &sc);
  if (!object && error) error->m_sc = sc;
  return object;
}

DispatchObject* CreateDispatch(const QString& progId, const QString& clsid, OleException* progIdError) {
  OleException first;
  if (DispatchObject* object = CreateDispatch(progId, &first)) return object;
  // The ProgID's failure is kept here because the CLSID attempt below reports nothing.
  if (progIdError) *progIdError = first;
  return CreateDispatch(clsid);
}
