#include "sources/DiskSearch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include "platform/Folders.h"
#include "util/FileHelpers.h"

#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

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

namespace {

bool RoundTrips(const QByteArray& native)
{
    return QFile::encodeName(QFile::decodeName(native)) == native;
}

// The path as text, each byte that is not part of valid UTF-8 shown as "\xHH".
QString ShownPath(const QByteArray& native)
{
    QString shown;
    qsizetype start = 0;
    for (qsizetype i = 0; i < native.size();) {
        const uchar lead = uchar(native[i]);
        const qsizetype length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (length > 0 && i + length <= native.size() && RoundTrips(native.mid(i, length))) {
            i += length;
            continue;
        }
        shown += QString::fromUtf8(native.constData() + start, i - start);
        shown += QStringLiteral("\\x") + QString::number(lead, 16).rightJustified(2, QLatin1Char('0')).toUpper();
        start = ++i;
    }
    shown += QString::fromUtf8(native.constData() + start, native.size() - start);
    return shown;
}

std::mutex g_linksMutex;
QHash<QByteArray, QString> g_links;  // file's bytes -> its link, made once per process
int g_linkFolders = 0;

void SearchNativeFolder(const QByteArray& folder, bool recurse, const DiskSearchCallbacks& callbacks)
{
    if (callbacks.enteringFolder)
        callbacks.enteringFolder(ShownPath(folder));
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        return;
    const int fd = ::dirfd(dir);
    const QByteArray base = folder.endsWith('/') ? folder : folder + '/';
    while (const dirent* entry = ::readdir(dir)) {
        if (callbacks.stopRequested && callbacks.stopRequested())
            break;
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        struct stat st;
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const QByteArray path = base + name;
        if (S_ISDIR(st.st_mode)) {
            if (recurse)
                SearchNativeFolder(path, recurse, callbacks);
        } else if (S_ISREG(st.st_mode)) {
            const QString openable = OpenablePath(path);
            if (!openable.isEmpty()) {
                if (callbacks.foundFile)
                    callbacks.foundFile(openable);
            } else if (callbacks.passedOver) {
                callbacks.passedOver(ShownPath(path));
            }
        }
    }
    ::closedir(dir);
}

}  // namespace

QString OpenablePath(const QByteArray& nativePath)
{
    if (RoundTrips(nativePath))
        return QFile::decodeName(nativePath);
    std::lock_guard lock(g_linksMutex);
    if (const auto kept = g_links.constFind(nativePath); kept != g_links.cend())
        return *kept;
    const QString runFolder = PrivateTempFolder();
    if (runFolder.isEmpty())
        return {};
    // A folder of its own per link: two files of one shown name keep apart.
    const QString folder = runFolder + QStringLiteral("/names/%1").arg(++g_linkFolders);
    if (!QDir().mkpath(folder))
        return {};
    const QString name = ShownPath(nativePath.mid(nativePath.lastIndexOf('/') + 1));
    const QString link = folder + QLatin1Char('/') + name;
    // The link's target is read from the link's own folder: a relative path would miss.
    const QByteArray target = nativePath.startsWith('/') ? nativePath : QFile::encodeName(QDir::currentPath()) + '/' + nativePath;
    if (::symlink(target.constData(), QFile::encodeName(link).constData()) != 0)
        return {};
    g_links.insert(nativePath, link);
    return link;
}

QString ChosenFilePath(const QString& chosen)
{
    const QByteArray native = QFile::encodeName(chosen);
    struct stat st;
    if (chosen.isEmpty() || ::stat(native.constData(), &st) == 0 || !chosen.contains(QChar::ReplacementCharacter))
        return chosen;
    const qsizetype slash = chosen.lastIndexOf(QLatin1Char('/'));
    const QString folder = chosen.left(qMax<qsizetype>(slash, 1));
    const QString name = chosen.mid(slash + 1);
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return {};
    QByteArray match;
    int matches = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (QFile::decodeName(entry->d_name) == name) {
            match = entry->d_name;
            ++matches;
        }
    }
    ::closedir(dir);
    if (matches != 1)
        return {};
    QByteArray base = QFile::encodeName(folder);
    if (!base.endsWith('/'))
        base += '/';
    return OpenablePath(base + match);
}

void SearchFolderTree(const QString& folder, bool recurse, const DiskSearchCallbacks& callbacks)
{
    if (folder.isEmpty())
        return;
    SearchNativeFolder(QFile::encodeName(folder), recurse, callbacks);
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
