#pragma once
// A group frame whose caption is a radio button of its dialog: the frame carries a single blank
// as its own title and the radio button, fitted to its text, sits on the frame's top edge.

#include <QGroupBox>
#include <cstdint>

class CTarvoxGroupStatic : public QGroupBox {
  Q_OBJECT

 public:
  explicit CTarvoxGroupStatic(QWidget* parent = nullptr);

  // Gives the dialog's caption control (found by its id) the width of its text plus extraWidth;
  // an extra width of 20 or less counts as 22, the room of a radio button's circle.
  void FitCaptionControl(QWidget* dialog, int captionControlId, int extraWidth);

  QWidget* m_pCaptionDialog = nullptr;
  std::int32_t m_nCaptionControlId = 0;
};
