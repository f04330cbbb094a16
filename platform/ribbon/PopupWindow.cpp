/*
 * Builds a small always-on-top, frameless tool window that shows an icon, a plain-text message and
 * an optional link in caller-given colours. The constructor lays out a title row (title label and
 * close button) over a body of icon and text column. ShowAtDefaultPosition sizes, places and shows
 * the window, then starts the one-shot close timer. Closing by button or timer deletes the window,
 * because it is marked delete-on-close.
 */
#include "platform/ribbon/PopupWindow.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

PopupWindow::PopupWindow(const QIcon& icon, const QString& text, const QString& linkText,
                         const PopupColors& colors, int autoCloseMs)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_text(text),
      m_linkText(linkText),
      m_autoCloseMs(autoCloseMs) {
  setObjectName(QStringLiteral("PopupWindow"));
  setAttribute(Qt::WA_DeleteOnClose);
  // Showing the popup does not take focus from the window the user is working in.
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_StyledBackground);
  setWindowOpacity(1.0);
  // The background runs from top to bottom, from a 25% lighter shade into the given colour. The
  // given colour also draws the 1px border.
  const QColor gradient = colors.background.lighter(125);
  setStyleSheet(QStringLiteral(
      "#PopupWindow { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %1, stop:1 %2);"
      "  border: 1px solid %2; }"
      "QLabel { color: %3; }"
      "#PopupClose { color: %3; border: none; background: transparent; font-weight: bold; }"
      "#PopupClose:hover { background: %4; color: #000000; }")
                    .arg(gradient.name(), colors.background.name(), colors.text.name(),
                         colors.buttonHighlight.name()));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 6, 6, 10);
  auto* top = new QHBoxLayout;
  auto* title = new QLabel(this);
  title->setObjectName(QStringLiteral("PopupTitle"));
  title->setStyleSheet(QStringLiteral("font-weight: bold;"));
  // The title label mirrors the window title, so calling setWindowTitle on the popup sets its
  // heading.
  connect(this, &QWidget::windowTitleChanged, title, &QLabel::setText);
  top->addWidget(title, 1);
  auto* close = new QToolButton(this);
  close->setObjectName(QStringLiteral("PopupClose"));
  close->setText(QStringLiteral("\u00d7"));
  connect(close, &QToolButton::clicked, this, &QWidget::close);
  top->addWidget(close);
  layout->addLayout(top);
  auto* body = new QHBoxLayout;
  auto* iconLabel = new QLabel(this);
  iconLabel->setPixmap(icon.pixmap(32, 32));
  iconLabel->setAlignment(Qt::AlignTop);
  body->addWidget(iconLabel);
  auto* textColumn = new QVBoxLayout;
  auto* textLabel = new QLabel(text, this);
  textLabel->setObjectName(QStringLiteral("PopupText"));
  textLabel->setWordWrap(true);
  // The text format is plain, so any markup in the message shows as written.
  textLabel->setTextFormat(Qt::PlainText);
  textColumn->addWidget(textLabel);
  if (!linkText.isEmpty()) {
    auto* link = new QLabel(this);
    link->setObjectName(QStringLiteral("PopupLink"));
    link->setTextFormat(Qt::RichText);
    link->setText(QStringLiteral("<a href=\"#\" style=\"color:%1\">%2</a>")
                      .arg(colors.link.name(), linkText.toHtmlEscaped()));
    connect(link, &QLabel::linkActivated, this, &PopupWindow::LinkActivated);
    // linkHovered reports an empty href when the pointer leaves the link, which switches the link
    // back to its normal colour. The whole label text is rebuilt each time because the colour
    // lives in its inline style.
    connect(link, &QLabel::linkHovered, link, [link, colors, linkText](const QString& href) {
      const QColor c = href.isEmpty() ? colors.link : colors.linkHover;
      link->setText(QStringLiteral("<a href=\"#\" style=\"color:%1\">%2</a>").arg(c.name(), linkText.toHtmlEscaped()));
    });
    textColumn->addWidget(link);
  }
  body->addLayout(textColumn, 1);
  layout->addLayout(body);
  setFixedWidth(320);

  m_closeTimer.setSingleShot(true);
  connect(&m_closeTimer, &QTimer::timeout, this, &QWidget::close);
}

void PopupWindow::ShowAtDefaultPosition() {
  // Sizing first gives the real height, which the position below depends on. Without a primary
  // screen, the window shows wherever the system puts it.
  adjustSize();
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.right() - width() - 12, area.bottom() - height() - 12);
  }
  show();
  // A delay of zero or less leaves the popup open until the user closes it.
  if (m_autoCloseMs > 0) m_closeTimer.start(m_autoCloseMs);
}
