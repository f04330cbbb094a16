#include "sources/SnapshotFiles.h"

#include "engine/PSTEngineLibrary.h"
#include "sources/SnapshotHeader.h"
#include "util/RelativePath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cstdio>

bool ReadSnapshotPstPath(const QString& snapshotPath, QString* pstPath, QString* error)
{
    CSnapshotReader reader;
    ST_SNAPSHOT_HEADER header;
    if (!reader.Open(snapshotPath) || !reader.ReadHeader(header)) {
        if (error)
            *error = reader.ErrorText();
        return false;
    }
    if (header.m_strPSTPath.isEmpty()) {
        if (error)
            *error = QStringLiteral("The snapshot file does not name a PST file.");
        return false;
    }
    if (pstPath)
        *pstPath = PathFromFileFolder(header.m_strPSTPath, snapshotPath);
    return true;
}

bool SaveRecoverySnapshot(CPSTEngineLibrary* engine, const QString& pstPath, const QString& snapshotPath,
                          QString* error, QString* warning)
{
    if (warning)
        warning->clear();
    auto fail = [&](const QString& reason) {
        if (error)
            *error = reason;
        return false;
    };
    if (!engine)
        return fail(QStringLiteral("The PST engine is not available."));
    const QFileInfo target(snapshotPath);
    if (!target.dir().exists())
        return fail(QStringLiteral("The folder \"%1\" does not exist.").arg(target.path()));
    const QString partial = target.dir().filePath(QStringLiteral(".%1.%2.part")
                                                      .arg(target.fileName(),
                                                           QUuid::createUuid().toString(QUuid::Id128).left(8)));
    const bool written = engine->SavePSTSnapIn(pstPath, partial);
    // After a successful write the engine's error text names what the snapshot lacks.
    const QString lacking = written ? engine->GetPSTErrorMessage() : QString();
    QString readBack;
    QString reason;
    if (!written || !ReadSnapshotPstPath(partial, &readBack, &reason) || readBack != pstPath) {
        if (written && reason.isEmpty())
            reason = QStringLiteral("The snapshot file names another PST file.");
        if (!written)
            reason = engine->GetPSTErrorMessage();
        if (reason.isEmpty())
            reason = QStringLiteral("The snapshot file could not be written.");
        QFile::remove(partial);
        return fail(reason);
    }
    // rename() replaces an existing target in one step: the old snapshot survives any failure.
    if (std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(snapshotPath).constData()) != 0) {
        QFile::remove(partial);
        return fail(QStringLiteral("The snapshot file could not be given the name \"%1\".").arg(snapshotPath));
    }
    if (warning)
        *warning = lacking;
    return true;
}

QString SnapshotSaveFailedText(const QString& pstPath, const QString& reason)
{
    return QStringLiteral("Save recovery snapshot of \"%1\" failed.\n\n%2").arg(pstPath, reason);
}

QString SnapshotIncompleteText(const QString& pstPath, const QString& reason)
{
    return QStringLiteral("The recovery snapshot of \"%1\" was saved without some of its items.\n\n%2")
        .arg(pstPath, reason);
}

QString SnapshotLoadFailedText(const QString& snapshotPath, const QString& reason)
{
    return QStringLiteral("The recovery snapshot \"%1\" could not be loaded.\n\n%2").arg(snapshotPath, reason);
}

QString SnapshotReadFailedText(const QString& snapshotPath, const QString& reason)
{
    return QStringLiteral("Can not read the recovery snapshot \"%1\".\n\n%2").arg(snapshotPath, reason);
}
