#pragma once
// The request Add PST Files hands to the add-files progress dialog: the chosen files, the
// engine's temporary folder and the advanced-scan choice.

#include <QList>
#include <QString>

struct ST_OST_PST_FILE_NAME
{
    int m_bOpened = 0;  // set to 1 when the engine opened the file
    QString m_strPath;
};

class CPSTFileList : public QList<ST_OST_PST_FILE_NAME*>
{
public:
    CPSTFileList() { Clear(); }
    // Frees the list's nodes, not the entries: the owner calls Clear first.
    ~CPSTFileList() = default;
    CPSTFileList(const CPSTFileList&) = delete;
    CPSTFileList& operator=(const CPSTFileList&) = delete;

    // Deletes every entry and resets the options.
    void Clear()
    {
        m_nAdvancedScan = 0;
        qDeleteAll(*this);
        QList::clear();
        m_strTempFolder.clear();
    }

    // Appends a new entry for the path.
    ST_OST_PST_FILE_NAME* AddPath(const QString& path)
    {
        auto* entry = new ST_OST_PST_FILE_NAME;
        entry->m_strPath = path;
        append(entry);
        return entry;
    }

    QString m_strTempFolder;
    int m_nAdvancedScan = 0;
};
