#include "browse/ElidedTextToolTip.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QStyledItemDelegate>
#include <QToolTip>

namespace {

class ElidedTextToolTip : public QObject {
 public:
  explicit ElidedTextToolTip(QAbstractItemView* view) : QObject(view), m_view(view) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != m_view->viewport() || event->type() != QEvent::ToolTip) return false;
    auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex index = m_view->indexAt(help->pos());
    // A tooltip the model gives (what a damaged item lost) says more than the cell's text.
    if (index.isValid() && index.data(Qt::ToolTipRole).isValid()) return false;
    const QString text = index.isValid() ? index.data(Qt::DisplayRole).toString() : QString();
    // Cells without text keep their own tooltips (the image columns).
    if (text.isEmpty()) return false;
    if (!IsCutShort(index)) {
      QToolTip::hideText();
      event->ignore();
      return true;
    }
    // Recovered names are outside input: escaped, so that markup in them shows as written.
    QToolTip::showText(help->globalPos(),
                       QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text.toHtmlEscaped()),
                       m_view->viewport(), m_view->visualRect(index));
    return true;
  }

 private:
  bool IsCutShort(const QModelIndex& index) const {
    QStyleOptionViewItem option;
    option.initFrom(m_view->viewport());
    option.font = m_view->font();
    option.rect = m_view->visualRect(index);
    option.decorationSize = m_view->iconSize().isValid() ? m_view->iconSize() : QSize(16, 16);
    option.features |= QStyleOptionViewItem::HasDisplay;
    const QSize needed = m_view->itemDelegateForIndex(index)->sizeHint(option, index);
    return needed.width() > option.rect.width();
  }

  QAbstractItemView* m_view;
};

}  // namespace

void InstallElidedTextToolTips(QAbstractItemView* view) {
  if (!view) return;
  view->viewport()->installEventFilter(new ElidedTextToolTip(view));
}
