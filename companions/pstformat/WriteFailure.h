#pragma once

#include <cerrno>

namespace pelinor::pst {

// Why writing a file failed: the disk or the user's quota has no room left, or anything else.
enum class WriteFailure { None, Full, Other };

// The kind of a system call's failure with error as its errno.
inline WriteFailure WriteFailureOf(int error) {
  return error == ENOSPC || error == EDQUOT ? WriteFailure::Full : WriteFailure::Other;
}

}  // namespace pelinor::pst
