#pragma once
// A frameless notification popup in the corner of the screen: icon, text and a link, in the
// colours its owner gives; it closes itself after a time.

#include <QColor>
#include <QIcon>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

struct PopupColors {
  QColor background{178, 34, 34};
  QColor text{255, 255, 255};
  QColor buttonHighlight{255, 192, 160};
  QColor link{255, 248, 220};
  QColor linkHover{254, 233, 148};
};

class PopupWindow : public QWidget {
  Q_OBJECT

 public:
  PopupWindow(const QIcon& icon, const QString& text, const QString& linkText, const PopupColors& colors,
              int autoCloseMs);

  // Shows the popup at the bottom right of the primary screen's work area.
  void ShowAtDefaultPosition();
  QString Text() const { return m_text; }
  QString LinkText() const { return m_linkText; }
  int AutoCloseMs() const { return m_autoCloseMs; }

 signals:
  void LinkActivated();

 private:
  QString m_text;
  QString m_linkText;
  int m_autoCloseMs;
  QTimer m_closeTimer;
};
