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
// The most bytes of a mailbox's whole name under its namespace prefix: maildir++ keeps the whole
// name, after a ".", as one file name, which file systems cut at 255 bytes.
constexpr int kMaxMailboxNameBytes = 254;
// A level placed away from its parent (its whole mailbox name would pass what a server takes):
// the escaped name, cut to fit a level with "~" and 8 hex digits of whole (the name it would have
// had) after it; always marked, so that it never meets a folder of the name itself.
QString MarkedFolderName(const QString& name, QChar delimiter, const QByteArray& whole);
QString UnescapeFolderName(const QString& name);

// The marker header's value: printable ASCII except "%" verbatim; every other UTF-8 byte, "%"
// and a leading or trailing blank as "%XX".
QByteArray EncodeMarkerHeader(const QString& value);
QString DecodeMarkerHeader(const QByteArray& value);

}  // namespace mapi
