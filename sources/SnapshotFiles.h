#pragma once
// Saving and opening recovery snapshots so that every failure reaches the user: a snapshot is
// written beside its target and takes the target's name only once its header reads back.

#include <QString>

class CPSTEngineLibrary;

// Has the engine write the snapshot of pstPath to snapshotPath. An existing file there is
// replaced only by a snapshot that was written completely. False with the reason otherwise.
// A snapshot that was saved but lacks something (items that could not be read) is kept, and
// *warning says what it lacks; it is empty for a complete one.
bool SaveRecoverySnapshot(CPSTEngineLibrary* engine, const QString& pstPath, const QString& snapshotPath,
                          QString* error, QString* warning = nullptr);

// The PST path a snapshot file belongs to (a relative one taken from the snapshot's folder); false with the reason when the file cannot be
// opened or its header is damaged.
bool ReadSnapshotPstPath(const QString& snapshotPath, QString* pstPath, QString* error);

// The text shown when a snapshot could not be saved.
QString SnapshotSaveFailedText(const QString& pstPath, const QString& reason);
// The text shown when a snapshot was saved without some of its items.
QString SnapshotIncompleteText(const QString& pstPath, const QString& reason);
// The text shown when the engine could not load a snapshot: the reason says whether the snapshot
// is damaged, or its PST is missing, changed or cannot be opened.
QString SnapshotLoadFailedText(const QString& snapshotPath, const QString& reason);
// The text shown when a snapshot file could not be read.
QString SnapshotReadFailedText(const QString& snapshotPath, const QString& reason);
