#include "sources/DiskSearch.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include "util/FileHelpers.h"

namespace {
constexpr std::size_t kRowsPerBatch = 500;
constexpr qint64 kBatchMilliseconds = 200;
}  // namespace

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

QString SamePathKey(const QString& path)
{
    return path.isEmpty() ? path : QDir::cleanPath(path);
}

bool IsSamePath(const QString& a, const QString& b)
{
    return SamePathKey(a) == SamePathKey(b);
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

FoundFileBatches::FoundFileBatches(std::function<void(const std::vector<FoundFile>&)> show)
    : m_show(std::move(show))
{
    m_sinceShown.start();
}

void FoundFileBatches::Add(const QString& path)
{
    m_batch.push_back({path, GetFileSize64(path)});
    if (m_batch.size() >= kRowsPerBatch || m_sinceShown.elapsed() >= kBatchMilliseconds)
        Flush();
}

void FoundFileBatches::Flush()
{
    if (!m_batch.empty())
        m_show(m_batch);
    m_batch.clear();
    m_sinceShown.restart();
}

QList<QStringList> UnlistedFileRows(const std::vector<FoundFile>& files, QSet<QString>& listed)
{
    QList<QStringList> rows;
    for (const FoundFile& file : files) {
        const QString key = SamePathKey(file.path);
        if (listed.contains(key))
            continue;
        listed.insert(key);
        rows << QStringList{file.path, FormatThousands(file.size)};
    }
    return rows;
}
