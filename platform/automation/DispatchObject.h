#pragma once
// An automation object: reference counted, called by dispatch identifier.

#include "platform/automation/DispatchException.h"
#include "platform/automation/Variant.h"

#include <atomic>

constexpr unsigned short DISPATCH_METHOD = 0x1;
constexpr unsigned short DISPATCH_PROPERTYGET = 0x2;
constexpr unsigned short DISPATCH_PROPERTYPUT = 0x4;
constexpr unsigned short DISPATCH_PROPERTYPUTREF = 0x8;

using DISPID = std::int32_t;

class DispatchObject {
 public:
  DispatchObject() = default;
  DispatchObject(const DispatchObject&) = delete;
  DispatchObject& operator=(const DispatchObject&) = delete;

  // A new object starts with one reference, owned by whoever created it.
  void AddRef();
  // Drops one reference; the object deletes itself at zero.
  void Release();
  long RefCount() const { return m_refs.load(); }

  // Calls the member dispid. args are in the order the caller writes them (first argument first).
  // Throws DispatchException or OleException on failure.
  virtual Variant Invoke(DISPID dispid, unsigned short flags, const VariantList& args) = 0;

 protected:
  virtual ~DispatchObject() = default;

  // Helpers for Invoke implementations.
  static const Variant& Arg(const VariantList& args, std::size_t index);
  [[noreturn]] static void ThrowMemberNotFound();
  [[noreturn]] static void ThrowBadParamCount();

 private:
  std::atomic<long> m_refs{1};
};
