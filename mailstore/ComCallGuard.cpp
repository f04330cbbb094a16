/*
 * Turns exceptions from automation calls into outcome codes and texts, and builds the texts the
 * user sees when a class cannot be created or a MAPI error stops the folder index. ComCallGuard is
 * the single catch point, and CloseRecordset builds on it; CreateComObject formats the exception
 * text of a failed ProgID attempt.
 */
#include "mailstore/ComCallGuard.h"

#include "platform/automation/ClassRegistry.h"

#include "platform/Settings.h"

namespace {

// A null exception gives an empty text.
QString Message(const AutomationException* e) { return e ? e->GetErrorMessage() : QString(); }

constexpr char kInterruption[] = "Software is facing an interruption in finding folder items.";

}  // namespace

QString GetDispatchExceptionText(const DispatchException* e) { return Message(e); }

QString GetOleExceptionText(const OleException* e) { return Message(e); }

QString SupportContactText() {
  // The fixed contact is used when the setting is absent.
  return AppSettings().GetProfileString(QStringLiteral("Support"), QStringLiteral("Contact"),
                                        QStringLiteral("Tarvox support"));
}

QString FormatComCreateError(const OleException* e) {
  QString text = Message(e);
  // Line breaks and trailing dots are removed so that the guidance follows exactly one period.
  text.remove(QLatin1Char('\n'));
  text.remove(QLatin1Char('\r'));
  while (text.endsWith(QLatin1Char('.'))) text.chop(1);
  text += QStringLiteral(".\n\r\n\rSeems like Outlook is not installed in your system before installing Tarvox Software.");
  text += QStringLiteral("\n\rPlease install any version of Outlook 32 or 64 bit.");
  text += QStringLiteral("\n\r\n\rIn case if Outlook is installed after Tarvox Software installation, please reinstall Tarvox Software.");
  text += QStringLiteral("\n\rIn case if you still face any problem, please contact ") + SupportContactText()
      + QLatin1Char('.');
  return text;
}

bool ClassifyNetworkError(QString& errorText, unsigned char& networkFlag) {
  // Upper-cased unit by unit so positions in the copy match the text.
  QString upper = errorText;
  for (QChar& c : upper) c = c.toUpper();
  // The match must start at index 3 or later; for example "Err: MAPI_E_NETWORK_ERROR" finds it at
  // 10 and sets the flag.
  if (upper.indexOf(QLatin1String("E_NETWORK_ERROR")) > 2) {
    networkFlag = 1;
    errorText = QLatin1String(kInterruption) + QStringLiteral("\n\r")
        + QStringLiteral("Kindly check your network connection. MAPI_E_NETWORK_ERROR");
    return true;
  }
  const qsizetype at = upper.indexOf(QLatin1String("MAPI_E_"));
  // Other MAPI errors keep the text from "MAPI_E_" onward behind the interruption line and still
  // return false; with no code found the text is unchanged.
  if (at > 2) errorText = QLatin1String(kInterruption) + QStringLiteral("\n\r") + errorText.mid(at);
  return false;
}

void CloseRecordset(DispatchObject* recordset) {
  if (!recordset) return;
  // The recordset's Close method.
  constexpr DISPID kClose = 0x4c;
  // Close and Release are guarded separately, so the release still runs when Close fails.
  ComCallGuard([&] { recordset->Invoke(kClose, DISPATCH_METHOD, {}); });
  ComCallGuard([&] { recordset->Release(); });
}

ComCallOutcome ComCallGuard(const std::function<void()>& call, QString* errorText, SCODE* errorCode) {
  try {
    call();
    return ComCallOutcome::Ok;
  } catch (const DispatchException& e) {
    if (errorText) *errorText = GetDispatchExceptionText(&e);
    if (errorCode) *errorCode = e.m_scError;
    return ComCallOutcome::DispatchFailure;
  } catch (const OleException& e) {
    if (errorText) *errorText = GetOleExceptionText(&e);
    if (errorCode) *errorCode = e.m_sc;
    return ComCallOutcome::OleFailure;
  } catch (...) {
    if (errorText) errorText->clear();
    if (errorCode) *errorCode = S_OK;
    return ComCallOutcome::OtherFailure;
  }
}

bool CreateComObject(DispatchDriver& driver, const QString& progId, const QString& clsid,
                     QString* createError) {
  OleException failure;
  if (driver.CreateDispatch(progId, &failure)) return true;
  if (createError) *createError = FormatComCreateError(&failure);
  // The CLSID attempt's own failure text is not kept; its result is returned as it is.
  return driver.CreateDispatch(clsid);
}
