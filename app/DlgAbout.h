#pragma once
// The modal "About" box: product name, version, the maker's notice and three link buttons.

#include <QDialog>

class QLabel;
class QPushButton;

class CDlgAbout : public QDialog {
  Q_OBJECT

 public:
  explicit CDlgAbout(QWidget* parent = nullptr);

  QLabel* m_wndProductName;
  QLabel* m_wndVersion;
  QLabel* m_wndNotice;
  QLabel* m_wndWebLink;
  QLabel* m_wndSupportLink;
  QLabel* m_wndSalesLink;

  // The two lines the dialog draws for a client area of the given height: their y positions.
  static int UpperLineY(int height) { return height / 2 + 10; }
  static int LowerLineY(int height) { return height - 50; }
  static constexpr int kLineLeft = 170;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool OnInitDialog();
  QLabel* MakeLink(int y, int width, const QString& text, const QString& target);
};
