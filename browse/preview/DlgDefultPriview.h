#pragma once
// The page the "Item Preview" pane shows while no item is shown: icon, maker, title and what the
// program does.

#include <QFont>
#include <QWidget>

class QLabel;

class CDlgDefultPriview : public QWidget {
  Q_OBJECT

 public:
  explicit CDlgDefultPriview(QWidget* parent = nullptr);

  int OnInitDialog();
  void SetTexts();

  QLabel* TitleLabel() const { return m_pTitle; }
  QLabel* CompanyLabel() const { return m_pCompany; }
  QLabel* DescriptionLabel() const { return m_pDescription; }

 private:
  QLabel* m_pTitle = nullptr;        // 1200
  QLabel* m_pCompany = nullptr;      // 1204
  QLabel* m_pDescription = nullptr;  // 1247
  QFont m_companyFont;
  QFont m_titleFont;
};
