#pragma once
// The small dialogs that edit one pair of a mapping grid: "Folder Mapping" (a source folder and
// its target folder) and "Email Translation" (a source name or address and its target SMTP
// address). OK trims both texts and refuses an empty source, an empty target and a target that
// equals the source without regard to case; "Email Translation" also a pair its rule refuses
// (EmailTranslationProblem).

#include <QDialog>
#include <QString>

class QLineEdit;

class CDlgMappingPair : public QDialog {
  Q_OBJECT

 public:
  void OnInitDialog();
  void OnOK();

  // Filled by the caller before an edit; read after OK.
  QString m_strSource;
  QString m_strTarget;
  QLineEdit* m_edSource = nullptr;
  QLineEdit* m_edTarget = nullptr;

 protected:
  struct Texts {
    const char* caption;
    const char* sourceLabel;
    const char* targetLabel;
    int sourceId;
    const char* emptySource;
    const char* emptyTarget;
    const char* same;
  };
  CDlgMappingPair(const Texts& texts, QWidget* parent);
  void showEvent(QShowEvent* event) override;
  // Why OK refuses the trimmed pair beyond the checks every pair has; empty when it is taken.
  virtual QString PairRefusal() const { return QString(); }

 private:
  void UpdateData(bool fromControls);

  Texts m_texts;
  bool m_bInitialised = false;
};

class CDlgFolderMapping : public CDlgMappingPair {
  Q_OBJECT

 public:
  explicit CDlgFolderMapping(QWidget* parent = nullptr);
};

class CDlgEmailTranslation : public CDlgMappingPair {
  Q_OBJECT

 public:
  explicit CDlgEmailTranslation(QWidget* parent = nullptr);

 protected:
  QString PairRefusal() const override;
};
