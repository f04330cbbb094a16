#pragma once
// The two failures an automation call can raise: a dispatch exception carrying the object's
// own error text, and an OLE status exception carrying only a status code.

#include <QString>
#include <cstdint>
#include <exception>

using SCODE = std::int32_t;
using HRESULT = std::int32_t;

constexpr SCODE S_OK = 0;
constexpr SCODE E_NOTIMPL = static_cast<SCODE>(0x80004001);
constexpr SCODE E_POINTER = static_cast<SCODE>(0x80004003);
constexpr SCODE E_FAIL = static_cast<SCODE>(0x80004005);
constexpr SCODE E_OUTOFMEMORY = static_cast<SCODE>(0x8007000E);
constexpr SCODE E_INVALIDARG = static_cast<SCODE>(0x80070057);
constexpr SCODE DISP_E_MEMBERNOTFOUND = static_cast<SCODE>(0x80020003);
constexpr SCODE DISP_E_TYPEMISMATCH = static_cast<SCODE>(0x80020005);
constexpr SCODE DISP_E_EXCEPTION = static_cast<SCODE>(0x80020009);
constexpr SCODE DISP_E_BADPARAMCOUNT = static_cast<SCODE>(0x8002000E);
constexpr SCODE CO_E_CLASSSTRING = static_cast<SCODE>(0x800401F3);
constexpr SCODE REGDB_E_CLASSNOTREG = static_cast<SCODE>(0x80040154);

// The system's message for a status code: the known texts, else "Unknown error 0x%08X".
QString StatusCodeText(SCODE sc);

class AutomationException : public std::exception {
 public:
  // The message the failure reports (empty when it has none).
  virtual QString GetErrorMessage() const = 0;
  const char* what() const noexcept override;

 private:
  mutable QByteArray m_what;
};

class OleException : public AutomationException {
 public:
  explicit OleException(SCODE sc = S_OK) : m_sc(sc) {}
  QString GetErrorMessage() const override;

  SCODE m_sc;
};

class DispatchException : public AutomationException {
 public:
  DispatchException(const QString& description, SCODE sc = DISP_E_EXCEPTION,
                    const QString& source = QString(), unsigned short code = 0)
      : m_wCode(code), m_strDescription(description), m_strSource(source), m_scError(sc) {}
  // The description, or the text of the status code when there is none.
  QString GetErrorMessage() const override;

  unsigned short m_wCode;
  QString m_strDescription;
  QString m_strSource;
  SCODE m_scError;
};
