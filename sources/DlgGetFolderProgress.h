#pragma once
// "Folder Progress": the engine fills the folder tree below one item in a worker; during the
// recovery of deleted items the Cancel button becomes "Skip" and the message blinks.

#include "platform/Controls.h"
#include "platform/Thread.h"
#include "sources/SourceDialog.h"
#include "util/RunState.h"

#include <QColor>

class CPSTEngineLibrary;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

class CDlgGetFolderProgress : public CSourceDialog
{
    Q_OBJECT
public:
    static constexpr int kBlinkTimerId = 1245;

    explicit CDlgGetFolderProgress(QWidget* parent = nullptr);
    ~CDlgGetFolderProgress() override;

    void OnInitDialog() override;
    void OnOK() override {}
    void OnCancel() override;
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnJobFinished();
    void OnPstProgress(WPARAM code);
    void BlinkStep();
    // Stores the run state and hands it to the engine.
    void SetRunState(int state);

    QColor m_clrNormal;
    CRunState m_nRunState{RUN_STATE_RUNNING};
    // Set by the caller.
    CPSTEngineLibrary* m_pEngine = nullptr;
    TreeControl* m_pTree = nullptr;
    HTREEITEM m_hRootItem = nullptr;

    QProgressBar* m_wndProgress = nullptr;
    QLabel* m_wndStatusText = nullptr;
    QLabel* m_wndMessage = nullptr;
    QTimer* m_nBlinkTimer = nullptr;
    int m_nBlinkPhase = 5;
    // The engine's reason when the fill (or the deleted-item scan) failed; empty otherwise.
    QString m_strEngineError;

private:
    void FillFoldersThread();
    void ShowMessage(const QString& text, const QColor& color);

    QPushButton* m_wndCancel = nullptr;
    ProgressBar m_progressFacade;
    StaticText m_statusFacade;
    WorkerThread m_worker;
    bool m_bAsking = false;
    bool m_bJobEndPending = false;
};
