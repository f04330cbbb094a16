#pragma once
// Text helpers: cleaning names that become file or folder names, number and error texts,
// GUID texts and grid-cell values as text.

#include <QString>
#include <QVariant>
#include <QtGlobal>

// Longest name one path level may have, in UTF-8 bytes (the file system's limit).
constexpr int kMaxPathLevelBytes = 255;

// The longest leading part of text whose UTF-8 form fits in maxBytes; never splits a
// surrogate pair.
QString LimitUtf8Bytes(const QString& text, int maxBytes);

// A name taken from mail data made fit to be one path level: line ends, tabs, the characters
// * / ? < > " | : \ and other control characters removed, white space trimmed, trailing dots
// removed (so "." and ".." become empty), cut to kMaxPathLevelBytes.
QString RemoveInvalidFileNameChars(QString text);

// Like RemoveInvalidFileNameChars, but each forbidden character (control characters included)
// becomes "_" instead of being dropped.
QString ReplaceInvalidPathChars(QString text);

// Decimal text with "," between groups of three digits: 1234567 -> "1,234,567", -1 -> "-1".
QString FormatThousands(qint64 n);

// The system's text for an errno value, in the user's language; empty for an unknown code.
QString GetSystemErrorText(int code);

// A new GUID in registry form: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case.
QString NewGuidString();

// A grid cell's value as text; an empty value gives an empty text. Throws OleException
// (DISP_E_TYPEMISMATCH) when the value has no text form.
QString VariantToText(const QVariant& value);
