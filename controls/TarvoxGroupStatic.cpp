/*
 * Sizes a dialog's caption control to the width of its text so it can sit on the group frame; the
 * dialog and id are stored even when the control cannot be found.
 */
#include "controls/TarvoxGroupStatic.h"

#include "controls/CheckBoxGridBase.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QLabel>
#include <QRegularExpression>

CTarvoxGroupStatic::CTarvoxGroupStatic(QWidget* parent) : QGroupBox(QStringLiteral(" "), parent) {}

void CTarvoxGroupStatic::FitCaptionControl(QWidget* dialog, int captionControlId, int extraWidth) {
  m_pCaptionDialog = dialog;
  m_nCaptionControlId = captionControlId;
  if (!dialog || captionControlId < 1) return;
  QWidget* caption = FindDialogControl(dialog, captionControlId);
  if (!caption) return;

  QString text;
  if (auto* button = qobject_cast<QAbstractButton*>(caption))
    text = button->text();
  else if (auto* label = qobject_cast<QLabel*>(caption))
    text = label->text();
  else
    text = caption->windowTitle();
  // A mnemonic marker is drawn as an underline, not as a character.
  text.remove(QRegularExpression(QStringLiteral("&(?!&)")));

  const int textWidth = QFontMetrics(caption->font()).horizontalAdvance(text);
  // Example: an extraWidth of 10 gives the text width plus 22, and 30 gives plus 30; left, top and
  // height stay as they were.
  const int extra = extraWidth <= 20 ? 22 : extraWidth;
  const QRect rect = caption->geometry();
  caption->setGeometry(rect.left(), rect.top(), textWidth + extra, rect.height());
  caption->update();
}
