/*
 * Draws one line of plain text in a QLabel inside a horizontal layout. The colors and border style
 * are kept in members, and Restyle, called after every change, turns them into a stylesheet that
 * selects the widget and the label by their object names.
 */
#include "platform/ribbon/CaptionBar.h"

#include <QHBoxLayout>
#include <QLabel>

CaptionBar::CaptionBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("CaptionBar"));
  // Without this attribute a plain QWidget does not paint the stylesheet background.
  setAttribute(Qt::WA_StyledBackground);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(8, 4, 8, 4);
  m_label = new QLabel(this);
  m_label->setObjectName(QStringLiteral("CaptionBarText"));
  m_label->setTextFormat(Qt::PlainText);
  QFont font = m_label->font();
  // The caption is a quarter larger than the default font, for example 9 pt becomes 11.25 pt.
  font.setPointSizeF(font.pointSizeF() * 1.25);
  m_label->setFont(font);
  layout->addWidget(m_label);
  Restyle();
}

void CaptionBar::SetText(const QString& text, Qt::Alignment alignment) {
  m_label->setText(text);
  // Vertical centering is always added, and TextAlignment masks it away again, so it returns only
  // the horizontal part.
  m_label->setAlignment(alignment | Qt::AlignVCenter);
}

QString CaptionBar::Text() const { return m_label->text(); }

Qt::Alignment CaptionBar::TextAlignment() const { return m_label->alignment() & Qt::AlignHorizontal_Mask; }

void CaptionBar::SetFlatBorder(bool flat) {
  m_flat = flat;
  Restyle();
}

void CaptionBar::SetColors(const QColor& background, const QColor& text, const QColor& border) {
  m_background = background;
  m_text = text;
  m_border = border;
  Restyle();
}

void CaptionBar::Restyle() {
  // QColor::name() gives "#rrggbb", so with the default border color the flat style reads
  // "border-bottom: 1px solid #d5d5d5;".
  const QString border = m_flat ? QStringLiteral("border-bottom: 1px solid %1;").arg(m_border.name())
                                : QStringLiteral("border: 1px outset %1;").arg(m_border.name());
  setStyleSheet(QStringLiteral("#CaptionBar { background: %1; %2 } #CaptionBarText { color: %3; }")
                    .arg(m_background.name(), border, m_text.name()));
  // The border style changes the space around the label, so the size hint is recomputed.
  updateGeometry();
}
