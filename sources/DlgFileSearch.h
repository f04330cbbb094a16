#pragma once
// "Search PST File(s)": finds files of one extension below a chosen folder; the user selects
// one of them.

#include "controls/CheckBoxReportCtrl.h"
#include "platform/Thread.h"
#include "sources/DiskSearch.h"
#include "sources/SourceDialog.h"

#include <QSet>

#include <atomic>
#include <vector>
#include <cstdint>

class QLabel;

class CDlgFileSearch : public CSourceDialog
{
    Q_OBJECT
public:
    explicit CDlgFileSearch(QWidget* parent = nullptr);
    ~CDlgFileSearch() override;

    void OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

    void OnSearch();
    void OnStop();
    void OnJobFinished();

    bool IsWantedFile(const QString& path) const;
    // Lists the files not listed yet, in one update of the grid.
    void AddFoundRows(const std::vector<FoundFile>& files);
    void EnableSearchControls(bool enable);

    QString m_strResult;
    std::uint8_t m_bSearching = 0;
    std::atomic<int> m_nRunState{0};
    CCheckBoxBCGPReportCtrl* m_wndResultGrid = nullptr;
    QString m_strFolder;
    int m_bSubFolders = 1;
    QLabel* m_wndSearchLabel = nullptr;
    // Wanted extension without the dot; with "OST", NST files match too.
    QString m_strExtension = QStringLiteral("OST");

private:
    void SearchFilesThread();
    void SearchFolder(const QString& folder);

    WorkerThread m_worker;
    // The listed paths by SamePathKey.
    QSet<QString> m_listedPaths;
};
