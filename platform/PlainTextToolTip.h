#pragma once
// Tooltips of text that comes from outside (recovered subjects, folder and attachment names, a
// server's words). Qt shows a tooltip as rich text as soon as it looks like markup, so such text
// goes through here: escaped, it shows as written, line ends and runs of blanks kept.

#include <QString>

// The tooltip that shows text as plain text; empty for an empty text (no tooltip).
QString PlainTextToolTip(const QString& text);
