#pragma once
// The folder-mapping file "TarvoxFolderMapp.dat": UTF-16LE without a byte-order mark, one entry
// per pair: source, "<<Maping_To>>", target, then U+000A U+000D. No pairs give an empty file.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

using FolderMappingPairs = QList<QPair<QString, QString>>;

extern const QString kFolderMappingTag;  // "<<Maping_To>>"

// A source folder name as the file holds it: without CR, LF and the other control characters,
// and with each "<<" broken to "< <", which would split its entry (a recovered folder name may hold
// any of them). Names are compared in this form, so that a name mapped with them still finds its
// folder.
QString FolderMappingName(const QString& name);

// Each source name written in the form FolderMappingName gives; a target without controls.
QByteArray FormatFolderMapping(const FolderMappingPairs& pairs);

// The pairs of the file's text, untrimmed (a byte-order mark is skipped). Every line is trimmed; blank lines and lines without
// the tag after at least one character are skipped; a line is split at its first tag.
FolderMappingPairs ParseFolderMapping(const QByteArray& bytes);

// Writes through a temporary file renamed over the old one; false with the reason on failure.
bool WriteFolderMappingFile(const QString& path, const FolderMappingPairs& pairs, QString* error);
// False when the file is missing (error untouched) or cannot be read (error set).
bool ReadFolderMappingFile(const QString& path, FolderMappingPairs& pairs, QString* error);
