#pragma once

#include <QIcon>
#include <QString>

#include <vector>

#include "util/FileHelpers.h"  // IncompleteFileName

class CQMMessageInfo;
class CQMAttachmentInfo;

// The name an attachment row shows: the attachment's file name, with ".msg" appended to an
// embedded message whose name does not already end in ".msg" or ".eml". Empty for a null entry.
QString AttachmentRowName(const CQMAttachmentInfo* attachment);

// The name's text from its last "." on; empty without a dot or when the dot comes first.
QString AttachmentTypeText(const QString& name);

// Whether the attachment has a grid row: one of the user's own (engine/RecordAttachments) with a
// name.
bool IsListedAttachment(const CQMMessageInfo& record, const CQMAttachmentInfo& attachment);

// The attachment that the grid row of the record's attachment `index` stands for, provided it still
// has a row and its row name still equals `name`; null otherwise. The index is the attachment's own
// place in the record's attachment table, so rows left out shift no other row.
CQMAttachmentInfo* PairAttachmentWithRow(const CQMMessageInfo& record, int index, const QString& name);

// True when opening the file may run code: executables, scripts, launchers, packages and package
// references, shortcuts, files with a shebang and native binaries. Both the saved file's name and
// the attachment's name count, and so does the type its content shows (a launcher or a package
// under any name).
bool IsRunnableAttachment(const QString& path, const QString& name);

// Clears the execute (and set-id) bits of a regular file and keeps the rest of its mode.
bool ClearExecuteBits(const QString& path);

// Writes the file's data through to the disk (fdatasync); false when it cannot be opened or synced.
bool SyncFileData(const QString& path);

// Writes the folder's entries through to the disk, so that names renamed into it last.
bool SyncFolder(const QString& path);

// The desktop's icon for a file of this name; only the extension decides. Window thread only.
QIcon GetFileIcon(const QString& name);
