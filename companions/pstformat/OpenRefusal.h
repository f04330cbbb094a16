#pragma once

namespace pelinor::pst {

// Why an existing file was not opened for adding to it.
enum class OpenRefusal { None, System, NotSupported, Damaged, InUse, PasswordMissing, PasswordWrong };

}  // namespace pelinor::pst
