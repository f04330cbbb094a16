#pragma once
// The bar above a frame's client view that shows one line of text.

#include <QColor>
#include <QWidget>

class QLabel;

class CaptionBar : public QWidget {
  Q_OBJECT

 public:
  explicit CaptionBar(QWidget* parent = nullptr);

  void SetText(const QString& text, Qt::Alignment alignment);
  QString Text() const;
  Qt::Alignment TextAlignment() const;
  // Flat looks draw a thin bottom border; the others a raised one.
  void SetFlatBorder(bool flat);
  bool IsFlatBorder() const { return m_flat; }
  void SetColors(const QColor& background, const QColor& text, const QColor& border);

 private:
  void Restyle();

  QLabel* m_label;
  bool m_flat = true;
  QColor m_background{240, 240, 240};
  QColor m_text{51, 51, 51};
  QColor m_border{213, 213, 213};
};
