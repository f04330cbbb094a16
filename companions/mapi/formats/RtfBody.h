#pragma once
// The RTF body of a mail item: its compressed form and a rendering for web views.

#include <QByteArray>
#include <QString>

namespace mapi {

// Expands a compressed RTF body (or unwraps an uncompressed one); empty when the data is not
// a compressed RTF body or is damaged beyond its header.
QByteArray DecompressRtf(const QByteArray& compressed);

// HTML for an RTF document: the HTML it encapsulates when it was made from HTML, else its text,
// escaped. defaultCodePage applies when the document names none.
QString RtfToHtml(const QByteArray& rtf, int defaultCodePage);

// Plain text escaped for HTML, line breaks kept, inside a complete HTML document.
QString TextToHtml(const QString& text);

}  // namespace mapi
