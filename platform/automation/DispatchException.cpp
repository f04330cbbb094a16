/*
 * Maps status codes to message text and builds the what() text of both exception types from
 * GetErrorMessage.
 */
#include "platform/automation/DispatchException.h"

QString StatusCodeText(SCODE sc) {
  switch (sc) {
    case S_OK: return QStringLiteral("The operation completed successfully.");
    case E_NOTIMPL: return QStringLiteral("Not implemented");
    case E_POINTER: return QStringLiteral("Invalid pointer");
    case E_FAIL: return QStringLiteral("Unspecified error");
    case E_OUTOFMEMORY: return QStringLiteral("Not enough memory resources are available to complete this operation.");
    case E_INVALIDARG: return QStringLiteral("The parameter is incorrect.");
    case DISP_E_MEMBERNOTFOUND: return QStringLiteral("Member not found.");
    case DISP_E_TYPEMISMATCH: return QStringLiteral("Type mismatch.");
    case DISP_E_EXCEPTION: return QStringLiteral("Exception occurred.");
    case DISP_E_BADPARAMCOUNT: return QStringLiteral("Invalid number of parameters.");
    case CO_E_CLASSSTRING: return QStringLiteral("Invalid class string");
    case REGDB_E_CLASSNOTREG: return QStringLiteral("Class not registered");
    default:
      // The cast prints a negative code as its unsigned 32-bit pattern; for example 0x1234 gives
      // "Unknown error 0x00001234".
      return QStringLiteral("Unknown error 0x")
          + QString::number(static_cast<std::uint32_t>(sc), 16).rightJustified(8, QLatin1Char('0')).toUpper();
  }
}

const char* AutomationException::what() const noexcept {
  try {
    // The text is cached in a member so the returned pointer stays valid after what() returns,
    // until the next call or destruction.
    m_what = GetErrorMessage().toUtf8();
  } catch (...) {
    // UTF-8 conversion can throw, so a fixed literal keeps the noexcept promise.
    return "automation error";
  }
  return m_what.constData();
}

QString OleException::GetErrorMessage() const { return StatusCodeText(m_sc); }

QString DispatchException::GetErrorMessage() const {
  // An empty description falls back to the status code's text.
  return m_strDescription.isEmpty() ? StatusCodeText(m_scError) : m_strDescription;
}
