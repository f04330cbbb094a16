#pragma once
// "Please wait...": opens several PST/OST files one after another in a worker, one status row
// per file, and adds a root with a placeholder child to the folder tree for each file opened.

#include "controls/CheckBoxReportCtrl.h"
#include "platform/Controls.h"
#include "platform/Thread.h"
#include "sources/PSTFileList.h"
#include "sources/SourceDialog.h"
#include "util/RunState.h"
#include "util/StatusRowColors.h"

#include <atomic>
#include <cstdint>

class CPSTEngineLibrary;
class QLabel;
class QPushButton;

class CDlgAddFilesProgress : public CSourceDialog
{
    Q_OBJECT
public:
    explicit CDlgAddFilesProgress(QWidget* parent = nullptr);
    ~CDlgAddFilesProgress() override;

    void OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnJobFinished();

    // Whether the path is already a root of the folder tree (exact path comparison).
    bool IsFileInTree(const QString& path) const;
    int WaitWhilePaused() const;
    void MarkStopped();
    void SetRunState(int state) { m_nRunState.SetRunState(state); }
    int GetRunState() const { return m_nRunState.Get(); }

    // The closing text for the outcome of the run.
    QString SummaryText() const;

    std::atomic<int> m_bAnyNotAdded{0};
    int m_bFinished = 0;
    std::uint8_t m_bStopped = 0;
    CRunState m_nRunState{RUN_STATE_RUNNING};
    // The main folder tree that receives the new roots; set by the caller.
    TreeControl* m_pFolderTree = nullptr;
    // The request; set and owned by the caller.
    CPSTFileList* m_pFileList = nullptr;
    CCheckBoxBCGPReportCtrl* m_wndStatusGrid = nullptr;
    // The whole status of the selected row, else of the last file refused: a reason is often
    // longer than its column.
    QLabel* m_wndDetails = nullptr;
    CStatusRowColors m_rowColors;
    // The main frame's engine loader; set by the caller.
    CPSTEngineLibrary* m_pEngine = nullptr;

    // Outcome counts: files handed over (non-empty entries visited), files the engine could not
    // open, files already in the tree.
    std::atomic<int> m_nProcessed{0};
    std::atomic<int> m_nFailed{0};
    std::atomic<int> m_nAlreadyAdded{0};

private:
    void AddFilesThread();
    void ShowDetails(const QTreeWidgetItem* row);

    QPushButton* m_wndCancel = nullptr;
    WorkerThread m_worker;
    // The worker's end can arrive while the stop question is open; it is handled after the answer.
    bool m_bAsking = false;
    bool m_bJobEndPending = false;
};
