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

// The attachments that have grid rows (those with a non-empty name), in fill order: a row's
// ordinal is its index here.
std::vector<CQMAttachmentInfo*> NamedAttachments(const CQMMessageInfo& record);

// The attachment that grid row `ordinal` stands for, provided its row name still equals `name`;
// null otherwise. The second form pairs from NamedAttachments computed once for many rows.
CQMAttachmentInfo* PairAttachmentWithRow(const CQMMessageInfo& record, int ordinal, const QString& name);
CQMAttachmentInfo* PairAttachmentWithRow(const std::vector<CQMAttachmentInfo*>& named, int ordinal,
                                         const QString& name);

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
