#pragma once
// "Save Recovery Snapshots": the folder and the name of the snapshot file of one PST.

#include "sources/SourceDialog.h"

class QLabel;
class QLineEdit;

class CDlgSaveSnapShot : public CSourceDialog
{
    Q_OBJECT
public:
    explicit CDlgSaveSnapShot(QWidget* parent = nullptr);

    void OnInitDialog() override;
    void OnOK() override;
    void OnBrowseFolder();

    // The snapshot file the caller has the engine write: folder/name.svspt.
    QString GetSnapshotFilePath() const;

    QLabel* m_wndPstLabel = nullptr;
    // Set by the caller.
    QString m_strPSTPath;
    // Results after OK: trimmed, not empty; the name holds no separator.
    QString m_strFolder;
    QString m_strName;

private:
    void UpdateData(bool fromControls);

    QLineEdit* m_wndFolder = nullptr;
    QLineEdit* m_wndName = nullptr;
};
