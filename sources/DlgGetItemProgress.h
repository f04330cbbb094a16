#pragma once
// "Item Progress": the engine lists the items of one folder in a worker, straight to the item
// list; the dialog counts them and moves its bar.

#include "platform/Controls.h"
#include "platform/Thread.h"
#include "sources/SourceDialog.h"
#include "util/RunState.h"

class CPSTEngineLibrary;
class QLabel;
class QProgressBar;
class QPushButton;

class CDlgGetItemProgress : public CSourceDialog
{
    Q_OBJECT
public:
    explicit CDlgGetItemProgress(QWidget* parent = nullptr);
    ~CDlgGetItemProgress() override;

    void OnInitDialog() override;
    void OnOK() override {}
    void OnCancel() override;
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnJobFinished();
    void OnPstProgress(WPARAM code, LPARAM value);
    void SetRunState(int state);

    CRunState m_nRunState{RUN_STATE_RUNNING};
    // Set by the caller.
    CPSTEngineLibrary* m_pEngine = nullptr;
    HWND m_hItemListWnd;
    HTREEITEM m_hFolderItem = nullptr;

    int m_nTotal = 0;
    int m_nCount = 0;
    QProgressBar* m_wndProgress = nullptr;
    QLabel* m_wndCount = nullptr;
    // The engine's reason when the listing failed or left items out; empty otherwise.
    QString m_strEngineError;

private:
    void ListItemsThread();

    QPushButton* m_wndCancel = nullptr;
    WorkerThread m_pThread;
    bool m_bAsking = false;
    bool m_bJobEndPending = false;
};
