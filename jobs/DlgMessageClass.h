#pragma once
// "Message Class": the default message classes and the user's own, each with a check box; the
// checked classes come back joined by ";". The user's classes are kept in the list file.

#include <QDialog>
#include <QString>
#include <QStringList>

class CCheckBoxBCGPGridCtrl;
class QLineEdit;
class QPushButton;

class CDlgMessageClass : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kDefaultClass = 10;
  static constexpr int kUserClass = 11;

  explicit CDlgMessageClass(QWidget* parent = nullptr);

  // "Setting/MessageClass.dat" in the per-user data folder; the folder is created.
  static QString MessageClassFilePath();
  // The names in a class text: separators and blanks trimmed from both ends, empty names dropped.
  static QStringList SplitClassText(const QString& text);

  void OnInitDialog();
  void OnNewClassChange();
  void OnAddClass();
  void OnRemoveClass();
  void OnOK();

  int FindClassRow(const QString& name) const;
  void AddClassRow(const QString& name, int kind);
  QStringList UserClasses() const;

  CCheckBoxBCGPGridCtrl* m_grid = nullptr;
  QString m_strClasses;
  int m_bAddChecked = 0;
  QLineEdit* m_edNewClass = nullptr;
  QPushButton* m_btnAdd = nullptr;
  QPushButton* m_btnRemove = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  bool m_bInitialised = false;
};
