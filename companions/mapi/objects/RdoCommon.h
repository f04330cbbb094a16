#pragma once
// Helpers shared by the stand-in's automation objects: references between objects, member
// checks, and property values as automation values.

#include "companions/mapi/objects/MapiError.h"
#include "companions/mapi/objects/MapiMessage.h"
#include "platform/automation/DispatchObject.h"

#include <optional>

namespace mapi {

// Holds one reference to an automation object.
template <class T>
class ObjectRef {
 public:
  ObjectRef() = default;
  explicit ObjectRef(T* object) : m_object(object) {
    if (m_object) m_object->AddRef();
  }
  ObjectRef(const ObjectRef& other) : ObjectRef(other.m_object) {}
  ObjectRef& operator=(const ObjectRef& other) {
    ObjectRef copy(other);
    std::swap(m_object, copy.m_object);
    return *this;
  }
  ~ObjectRef() {
    if (m_object) m_object->Release();
  }
  T* get() const { return m_object; }
  T* operator->() const { return m_object; }
  explicit operator bool() const { return m_object != nullptr; }

 private:
  T* m_object = nullptr;
};

// A new object handed out as a result: the variant takes the object's only reference.
inline Variant Hand(DispatchObject* object) {
  Variant v(object);
  object->Release();
  return v;
}

// Raises member-not-found unless the call is of one of the kinds in `allowed`.
inline void Expect(unsigned short flags, unsigned short allowed) {
  if (!(flags & allowed)) throw OleException(DISP_E_MEMBERNOTFOUND);
}

// The arguments as the call log may keep them: the password at `index` blanked.
inline VariantList WithoutPassword(const VariantList& args, std::size_t index) {
  VariantList logged = args;
  if (index < logged.size()) logged[index] = Variant(QString());
  return logged;
}

// A property value as an automation value: texts VT_BSTR, longs VT_I4, booleans VT_BOOL,
// times VT_DATE, binaries VT_ARRAY|VT_UI1.
Variant ToVariant(const MapiValue& value);
// An automation value as a property value of the tag's type; nothing when it cannot be one.
std::optional<MapiValue> FromVariant(const Variant& value, std::uint16_t type);

double FileTimeToOleDate(std::uint64_t filetime);
std::uint64_t OleDateToFileTime(double oleDate);

// The property set of the marker and other named properties given by GUID text.
std::optional<QUuid> GuidFromText(const QString& text);

// The named property that marks a copied item with its key.
NamedPropertyKey MarkerPropertyKey();

}  // namespace mapi
