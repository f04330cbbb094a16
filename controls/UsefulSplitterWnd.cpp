/*
 * Makes the splitter create handles that read their owner's lock flag on every event, so a change
 * to m_bLocked takes effect at once on existing bars. The flag starts at 1, so bars are locked
 * until it is cleared.
 */
#include "controls/UsefulSplitterWnd.h"

#include <QMouseEvent>
#include <QSplitterHandle>

namespace {

class LockableSplitterHandle : public QSplitterHandle {
 public:
  LockableSplitterHandle(Qt::Orientation orientation, CUsefulSplitterWnd* parent)
      : QSplitterHandle(orientation, parent), m_owner(parent) {}

 protected:
  bool event(QEvent* event) override {
    if (m_owner->m_bLocked) {
      switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove:
        case QEvent::MouseButtonDblClick:
          // Returning true keeps these events from the base handle, which would otherwise start or
          // continue a drag.
          event->ignore();
          return true;
        case QEvent::Enter:
        case QEvent::HoverEnter:
          setCursor(Qt::ArrowCursor);
          return true;
        default:
          break;
      }
    } else if (event->type() == QEvent::Enter || event->type() == QEvent::HoverEnter) {
      // An unlocked bar sets the resize cursor itself, since it may still show the arrow set while
      // it was locked.
      setCursor(orientation() == Qt::Horizontal ? Qt::SplitHCursor : Qt::SplitVCursor);
    }
    return QSplitterHandle::event(event);
  }

 private:
  CUsefulSplitterWnd* m_owner;
};

}  // namespace

CUsefulSplitterWnd::CUsefulSplitterWnd(Qt::Orientation orientation, QWidget* parent) : QSplitter(orientation, parent) {}

QSplitterHandle* CUsefulSplitterWnd::createHandle() { return new LockableSplitterHandle(orientation(), this); }
