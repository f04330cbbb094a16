/*
 * Builds the failure texts and dispatch exceptions for MAPI codes. MapiCodeName gives a code's
 * name, and MapiErrorText puts that name, the object, the member and the hex value into one line.
 * MapiError and ThrowMapi wrap that line in a DispatchException whose code is the MAPI value
 * itself, so a caller can match either the name in the text or the numeric code.
 */
#include "companions/mapi/objects/MapiError.h"

namespace mapi {

QString MapiCodeName(MapiCode code) {
  // Each enumerator has its own name; the two program-specific codes take theirs from the header
  // constants, so the text and the constants the program matches against stay the same.
  switch (code) {
    case MapiCode::NotFound: return QStringLiteral("MAPI_E_NOT_FOUND");
    case MapiCode::InvalidEntryId: return QStringLiteral("MAPI_E_INVALID_ENTRYID");
    case MapiCode::InvalidParameter: return QStringLiteral("MAPI_E_INVALID_PARAMETER");
    case MapiCode::NoAccess: return QStringLiteral("MAPI_E_NO_ACCESS");
    case MapiCode::LogonFailed: return QStringLiteral("MAPI_E_LOGON_FAILED");
    case MapiCode::UserCancel: return QStringLiteral("MAPI_E_USER_CANCEL");
    case MapiCode::NetworkError: return QStringLiteral("MAPI_E_NETWORK_ERROR");
    case MapiCode::Timeout: return QStringLiteral("MAPI_E_TIMEOUT");
    case MapiCode::StoreFull: return QStringLiteral("MAPI_E_STORE_FULL");
    case MapiCode::CorruptData: return QStringLiteral("MAPI_E_CORRUPT_DATA");
    case MapiCode::Collision: return QStringLiteral("MAPI_E_COLLISION");
    case MapiCode::NoSupport: return QStringLiteral("MAPI_E_NO_SUPPORT");
    case MapiCode::TooComplex: return QStringLiteral("MAPI_E_TOO_COMPLEX");
    case MapiCode::NotInitialized: return QStringLiteral("MAPI_E_NOT_INITIALIZED");
    case MapiCode::Unconfigured: return QStringLiteral("MAPI_E_UNCONFIGURED");
    case MapiCode::DiskError: return QStringLiteral("MAPI_E_DISK_ERROR");
    case MapiCode::NotEnoughDisk: return QStringLiteral("MAPI_E_NOT_ENOUGH_DISK");
    case MapiCode::SaveUnconfirmed: return QLatin1String(kSaveUnconfirmedName);
    case MapiCode::SaveUnconfirmedUnlooked: return QLatin1String(kSaveUnconfirmedUnlookedName);
  }
  // Reached only for a value outside the enumerators, such as one cast from a raw number, which
  // gets the generic name.
  return QStringLiteral("MAPI_E_CALL_FAILED");
}

QString MapiErrorText(const QString& object, const QString& member, MapiCode code, const QString& detail) {
  // The hex part is the code as unsigned, padded to eight digits and upper-cased: NotFound gives
  // "MAPI_E_NOT_FOUND (0x8004010F)".
  QString text = QStringLiteral("%1.%2: %3 (0x%4)")
                     .arg(object, member, MapiCodeName(code),
                          QString::number(static_cast<std::uint32_t>(code), 16).rightJustified(8, QLatin1Char('0')).toUpper());
  if (!detail.isEmpty()) {
    QString clean = detail;
    // Control characters such as newlines and tabs become blanks, so the whole failure stays on
    // one line.
    for (QChar& c : clean)
      if (c.category() == QChar::Other_Control) c = QLatin1Char(' ');
    text += QStringLiteral(": ") + clean;
  }
  return text;
}

DispatchException MapiError(const QString& object, const QString& member, MapiCode code, const QString& detail) {
  // The SCODE is the MAPI value reinterpreted as signed; every enumerator has its top bit set, so
  // each one is a failure code.
  return DispatchException(MapiErrorText(object, member, code, detail), static_cast<SCODE>(code),
                           QStringLiteral("Redemption"));
}

void ThrowMapi(const QString& object, const QString& member, MapiCode code, const QString& detail) {
  throw MapiError(object, member, code, detail);
}

}  // namespace mapi
