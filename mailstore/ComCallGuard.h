#pragma once
// Every call into a mail-store automation object runs inside ComCallGuard; failures become texts.

#include "platform/automation/DispatchDriver.h"

#include <QString>
#include <functional>

QString GetDispatchExceptionText(const DispatchException* e);
QString GetOleExceptionText(const OleException* e);
// The text shown when an automation class cannot be created.
QString FormatComCreateError(const OleException* e);
// Rewrites a MAPI error text for the folder index; true (and networkFlag = 1) for a network error.
bool ClassifyNetworkError(QString& errorText, unsigned char& networkFlag);
// Closes a query's recordset inside the guard (texts dropped) and releases it.
void CloseRecordset(DispatchObject* recordset);

// The support contact named at the end of FormatComCreateError's text (setting Support/Contact).
QString SupportContactText();

enum class ComCallOutcome { Ok, DispatchFailure, OleFailure, OtherFailure };

// Runs call; no exception leaves. On failure *errorText (when given) receives the dispatch or OLE
// exception's whole text (a row shows a reason whole, never cut); other exceptions give an empty text.
// *errorCode (when given) receives the failure's status code, 0 for other exceptions.
ComCallOutcome ComCallGuard(const std::function<void()>& call, QString* errorText = nullptr, SCODE* errorCode = nullptr);

// Creates an automation class by ProgID and, when that fails, by CLSID. When the ProgID fails,
// *createError receives FormatComCreateError of that failure (also when the CLSID then works).
bool CreateComObject(DispatchDriver& driver, const QString& progId, const QString& clsid,
                     QString* createError);
