#pragma once
// A mail store's failure text names the call and its code ("Items.Add: MAPI_E_STORE_FULL
// (0x8004060C): detail"), sometimes inside a sentence of the job's own.

#include <QString>

// One dispatch failure, "Object.Member: MAPI_E_NAME (0x8004xxxx)[: detail]", taken apart.
struct DispatchFailureParts {
  QString code;    // "MAPI_E_LOGON_FAILED"; empty for a text that holds no dispatch failure
  QString detail;  // what the component said, without call name and code
};

// The first dispatch failure in text; anchored: only one that begins the text (after blanks).
DispatchFailureParts FindDispatchFailure(const QString& text, bool anchored = false);
