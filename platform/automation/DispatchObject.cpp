/*
 * Reference counting shared by every automation object, plus argument and error helpers for Invoke
 * implementations.
 */
#include "platform/automation/DispatchObject.h"

void DispatchObject::AddRef() { m_refs.fetch_add(1, std::memory_order_relaxed); }

void DispatchObject::Release() {
  // fetch_sub returns the old count, so 1 means that this call dropped the last reference.
  if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

const Variant& DispatchObject::Arg(const VariantList& args, std::size_t index) {
  if (index >= args.size()) ThrowBadParamCount();
  return args[index];
}

void DispatchObject::ThrowMemberNotFound() { throw OleException(DISP_E_MEMBERNOTFOUND); }

void DispatchObject::ThrowBadParamCount() { throw OleException(DISP_E_BADPARAMCOUNT); }
