#pragma once
// "PST Files Search": finds Outlook data files below a chosen folder; the user checks the
// ones wanted.

#include "controls/CheckBoxReportCtrl.h"
#include "platform/Thread.h"
#include "sources/DiskSearch.h"
#include "sources/SourceDialog.h"

#include <QSet>
#include <QStringList>

#include <vector>

#include <atomic>
#include <cstdint>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;

class CDlgPstFileSearch : public CSourceDialog
{
    Q_OBJECT
public:
    explicit CDlgPstFileSearch(QWidget* parent = nullptr);
    ~CDlgPstFileSearch() override;

    void OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

    void OnSearch();
    void OnBrowseFolder();
    void OnStop();
    void OnSearchDone();

    bool IsPstFile(const QString& path) const;
    // Lists the files not listed yet, in one update of the grid.
    void AddFoundRows(const std::vector<FoundFile>& files);
    void EnableSearchControls(bool enable);

    QStringList m_lstFiles;
    CCheckBoxBCGPReportCtrl* m_wndResultGrid = nullptr;
    std::atomic<std::uint8_t> m_bStopRequested{0};
    std::uint8_t m_bSearching = 0;
    // PST files whose names are not valid text and could not be listed in a form that opens.
    std::atomic<int> m_nPassedOver{0};
    QString m_strFolder;
    QLabel* m_wndSearchLabel = nullptr;
    int m_bSubFolders = 1;
    QProgressBar* m_wndAnimation = nullptr;

private:
    void SearchPstThread();
    void SearchFolder(const QString& folder);
    void UpdateData(bool fromControls);

    QLineEdit* m_wndFolderEdit = nullptr;
    QCheckBox* m_wndSubFolders = nullptr;
    WorkerThread m_worker;
    // The listed paths by SamePathKey.
    QSet<QString> m_listedPaths;
};
