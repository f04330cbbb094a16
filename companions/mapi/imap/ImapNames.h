#pragma once
// Mailbox names on the wire: modified UTF-7 (RFC 3501 5.1.3), and a reversible escape that
// keeps the hierarchy delimiter inside a recovered folder name from making a level.

#include <QByteArray>
#include <QString>

namespace mapi {

QByteArray EncodeModifiedUtf7(const QString& text);
QString DecodeModifiedUtf7(const QByteArray& text);

// "%" becomes "%25", the delimiter and "/" (which mail stores on disk refuse) "%XX", so the name
// is one level and decodes back; so do control characters and a leading "~", and a surrogate
// without its pair becomes "%uXXXX". A name whose wire form passes kMaxFolderLevelBytes is cut
// to fit and ends in "~" and 8 hex digits of its whole (it no longer decodes back).
QString EscapeFolderName(const QString& name, QChar delimiter);
constexpr int kMaxFolderLevelBytes = 120;
QString UnescapeFolderName(const QString& name);

// The marker header's value: printable ASCII except "%" verbatim; every other UTF-8 byte, "%"
// and a leading or trailing blank as "%XX".
QByteArray EncodeMarkerHeader(const QString& value);
QString DecodeMarkerHeader(const QByteArray& value);

}  // namespace mapi
