#pragma once
// Walking a folder tree on disk for the file search dialogs, and the path tests they share.

#include <QString>

#include <QSet>
#include <QStringList>
#include <QtGlobal>

#include <QElapsedTimer>
#include <functional>
#include <vector>

// The extension of a path: the text after its last ".", unless that dot starts the path;
// leading white space cut, upper-cased. Empty when there is none.
QString PathExtension(const QString& path);

// True for the Outlook data file extensions, in any letter case: PST, OST and NST.
bool IsOutlookDataExtension(const QString& extension);

// A chosen folder without its trailing separators ("/" itself stays).
QString StripTrailingSeparators(const QString& folder);

// Whether two paths name the same file as text: exact comparison of the cleaned paths (file
// names are case-sensitive).
bool IsSamePath(const QString& a, const QString& b);
// What IsSamePath compares: equal keys, same path (a key for a set of listed paths).
QString SamePathKey(const QString& path);

// A path whose bytes are not valid text cannot be opened by its decoded form (invalid bytes
// become U+FFFD). The path to open such a file by: a link in this process's temporary folder
// (removed at exit) to the file's bytes, its name the file's own with each byte that is not
// text shown as "\xHH". Any other path as decoded. Empty when no link can be made.
QString OpenablePath(const QByteArray& nativePath);

// The path of an existing file as a file dialog gives it back: the path itself, or for a decoded
// name that does not round-trip (U+FFFD in place of bytes), the OpenablePath of the one entry of
// its folder that decodes to it. Empty when there is none or more than one.
QString ChosenFilePath(const QString& chosen);

struct DiskSearchCallbacks
{
    // Tested before every entry; true ends the walk at every level.
    std::function<bool()> stopRequested;
    // Called with each folder as the walk enters it.
    std::function<void(const QString& folder)> enteringFolder;
    // Called with the path of each regular file (its OpenablePath).
    std::function<void(const QString& path)> foundFile;
    // Called with the shown path of a file whose name is not valid text and which no path to
    // open could be made for.
    std::function<void(const QString& shown)> passedOver;
};

// Walks folder (and its sub-folders when recurse is set), reading names as the bytes they are.
// Symbolic links are never followed, so a link loop cannot trap the walk; folders that cannot
// be read are passed over.
void SearchFolderTree(const QString& folder, bool recurse, const DiskSearchCallbacks& callbacks);

struct FoundFile
{
    QString path;
    qint64 size = 0;
};

// Gathers the files a walk finds and hands them on in batches (of some hundreds, or what came
// within a fifth of a second), so that a list fed from a folder of thousands is updated a few
// times, not once per file. The last batch goes on Flush.
class FoundFileBatches
{
public:
    explicit FoundFileBatches(std::function<void(const std::vector<FoundFile>&)> show);

    // Adds the file with its size on disk.
    void Add(const QString& path);
    void Flush();

private:
    std::function<void(const std::vector<FoundFile>&)> m_show;
    std::vector<FoundFile> m_batch;
    QElapsedTimer m_sinceShown;
};

// The result rows (path, size) of the files whose SamePathKey is not in listed yet; their keys
// are added to listed.
QList<QStringList> UnlistedFileRows(const std::vector<FoundFile>& files, QSet<QString>& listed);
