#pragma once
// Text helpers: number and error texts, GUID texts and grid-cell values as text; the rule for
// names that become file or folder names is in util/FileNames.h.

#include "util/FileNames.h"  // the name rule belongs with these helpers

#include <QString>
#include <QVariant>
#include <QtGlobal>

// Decimal text with "," between groups of three digits: 1234567 -> "1,234,567", -1 -> "-1".
QString FormatThousands(qint64 n);

// The system's text for an errno value, in the user's language; empty for an unknown code.
QString GetSystemErrorText(int code);

// Why a file could not be made or written, in words a user reads ("the disk is full", "the path
// is too long"); the system's text for a code without words of its own.
QString FileErrorText(int code);

// A new GUID in registry form: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case.
QString NewGuidString();

// The text itself where it has at most limit characters; else cut after its last whole word
// that fits, with an ellipsis, limit characters in all (a word longer than that is cut).
QString CutAtWord(const QString& text, qsizetype limit);

// A text that is one line by nature (a person's name): each line break (CR-LF, CR, LF, NEL, the
// line and paragraph separators) and tab as one blank, other controls dropped. Written into the
// files a job saves, so the recovered text keeps its own characters otherwise.
QString SingleLineText(const QString& text);
// A name the program shows for the user to choose or check by (a directory entry's display name
// in the mapping, the status rows, the report): one line, and without the format characters
// that would make it show as another name (bidirectional controls, zero-width characters:
// WithoutFormatCharacters, the joiners kept), each surrogate without its other half shown as
// U+FFFD.
QString ShownName(const QString& text);

// A recovered subject as a message names its item: quoted, cut at a word to a bounded length,
// or "an item without a subject".
QString ItemNameInMessage(const QString& subject);

// A grid cell's value as text; an empty value gives an empty text. Throws OleException
// (DISP_E_TYPEMISMATCH) when the value has no text form.
QString VariantToText(const QVariant& value);
