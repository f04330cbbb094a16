#pragma once
// The status line of the live-export wizard pages; it keeps a font object of its own, which its
// owner sets up.

#include <QFont>
#include <QLabel>

class CStaticDescreption : public QLabel {
  Q_OBJECT

 public:
  explicit CStaticDescreption(QWidget* parent = nullptr) : QLabel(parent) {}

  QFont m_font;
};
