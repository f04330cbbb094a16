#pragma once
// A splitter whose bars can be locked: a locked bar shows no resize cursor and cannot be dragged.

#include <QSplitter>
#include <cstdint>

class CUsefulSplitterWnd : public QSplitter {
  Q_OBJECT

 public:
  explicit CUsefulSplitterWnd(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);

  std::int32_t m_bLocked = 1;

 protected:
  QSplitterHandle* createHandle() override;
};
