#pragma once
// Text in a Windows code page ("ANSI" texts of 8-bit message files).

#include <QByteArray>
#include <QString>

namespace mapi {

// The text in the code page; characters it cannot hold become '?'. Unknown code pages use 1252.
QByteArray EncodeCodePage(const QString& text, int codePage);
QString DecodeCodePage(const QByteArray& bytes, int codePage);
// Whether the code page holds every character of text (it reads back unchanged).
bool FitsCodePage(const QString& text, int codePage);
// The charset name of a code page for MIME headers ("windows-1252", "utf-8", ...).
QByteArray CodePageCharset(int codePage);

}  // namespace mapi
