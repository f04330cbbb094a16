#include "sources/DiskSearch.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

QString PathExtension(const QString& path)
{
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return QString();
    QString ext = path.mid(dot + 1);
    qsizetype start = 0;
    while (start < ext.size() && ext.at(start).isSpace())
        ++start;
    return ext.mid(start).toUpper();
}

bool IsOutlookDataExtension(const QString& extension)
{
    const QString ext = extension.toUpper();
    return ext == QLatin1String("PST") || ext == QLatin1String("OST") || ext == QLatin1String("NST");
}

QString StripTrailingSeparators(const QString& folder)
{
    QString out = folder;
    while (out.size() > 1 && out.endsWith(QLatin1Char('/')))
        out.chop(1);
    return out;
}

bool IsSamePath(const QString& a, const QString& b)
{
    if (a.isEmpty() || b.isEmpty())
        return a == b;
    return QDir::cleanPath(a) == QDir::cleanPath(b);
}

void SearchFolderTree(const QString& folder, bool recurse, const DiskSearchCallbacks& callbacks)
{
    if (folder.isEmpty())
        return;
    if (callbacks.enteringFolder)
        callbacks.enteringFolder(folder);
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    const QString base = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    while (true) {
        if (callbacks.stopRequested && callbacks.stopRequested())
            return;
        if (!it.hasNext())
            return;
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink())
            continue;
        const QString path = base + info.fileName();
        if (info.isDir()) {
            if (recurse)
                SearchFolderTree(path, recurse, callbacks);
        } else if (info.isFile()) {
            if (callbacks.foundFile)
                callbacks.foundFile(path);
        }
    }
}
