#pragma once
// "Add Files": the PST/OST files to open with a temporary folder and the advanced-scan option,
// or one recovery snapshot to load. The dialog itself opens nothing.

#include "controls/CheckBoxGridCtrl.h"
#include "controls/TarvoxGroupStatic.h"
#include "sources/SourceDialog.h"

#include <QStringList>

#include <cstdint>

class QCheckBox;
class QLineEdit;
class QRadioButton;

class CAddMultipleFiles : public CSourceDialog
{
    Q_OBJECT
public:
    explicit CAddMultipleFiles(QWidget* parent = nullptr);

    void OnInitDialog() override;
    void OnOK() override;

    void OnSelectPstList();
    void OnSelectSnapshot();
    void OnAddFiles();
    void OnRemoveFiles();
    void OnRemoveAllFiles();
    void OnSearchFiles();
    void OnBrowseTempPath();
    void OnBrowseSnapshot();
    void OnSearchSnapshot();

    void EnableModeControls(bool snapshotMode);
    void UpdateRemoveButtons();
    void AddFileRow(const QString& path);
    // Adds a checked row for each path not listed yet.
    void AddFileRows(const QStringList& paths);

    // Results after OK.
    QStringList m_lstFiles;
    std::uint8_t m_nMode = 0;  // 0 PST list, 1 snapshot
    CCheckBoxBCGPGridCtrl* m_wndFileGrid = nullptr;
    CTarvoxGroupStatic* m_wndPstGroup = nullptr;
    CTarvoxGroupStatic* m_wndSnapshotGroup = nullptr;
    QString m_strTempPath;
    // Made on OK inside m_strTempPath for the added files' temporary data; removed at exit.
    QString m_strPrivateTempFolder;
    QString m_strSnapshotPath;
    int m_bAdvancedScan = 0;

private:
    void UpdateData(bool fromControls);

    QRadioButton* m_wndPstRadio = nullptr;
    QRadioButton* m_wndSnapshotRadio = nullptr;
    QCheckBox* m_wndAdvanced = nullptr;
    QLineEdit* m_wndTempPath = nullptr;
    QLineEdit* m_wndSnapshotPath = nullptr;
};
