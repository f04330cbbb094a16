#pragma once
// Opening an item with the desktop's application: the engine reads the whole item by the
// row's locators, the mail session library builds a mail item from it, which is saved as a
// Unicode message file with a GUID name in a temporary sub-folder and handed to the opener.

#include "browse/ItemRow.h"

#include <QString>

class CMailLibrary;
class CPSTEngineLibrary;

// Sub-folders of the engine's temporary folder: the items opened from the item list, and from
// the search results, each under a name of its own; they stay for the rest of the run.
inline const QString kOpenItemFolder = QStringLiteral("OpenItem");
inline const QString kOpenSearchItemFolder = QStringLiteral("OpenQuomiraItem");

// Outlook's save type of a Unicode message file, and the mail item's save-as method.
constexpr int kSaveAsMsgUnicode = 9;
constexpr int kMailItemSaveAs = 72;

// Opens the row's item; loader is the engine with the row's PST current (null: nothing
// happens). Every failure is told to the user. Returns the file handed to the opener, or an
// empty text.
QString OpenItemOfRow(CPSTEngineLibrary* loader, CMailLibrary* mail, const ST_ITEM_ROW* row,
                      const QString& subFolder);
